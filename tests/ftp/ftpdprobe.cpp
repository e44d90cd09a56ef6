// ftpdprobe [-t] [-b base] [-f pipe-file] port
//
// Puts the FTP data agent on a real network for tests. Its own agent
// listens on the loopback port given (and says "ftpdprobe: listening on
// port N" once it does); each connection acts as an FTP control
// connection whose control id is its thread's number. Command lines, one
// answer line per data-agent reply:
//
//   PASV first addr                                  PASS_OK <addr> <port> or ERROR
//   PUT pasv type file offset host port [pipe]       CONNECTED, then END, ERROR or ABORTED
//   GET pasv type file offset host port limit [pipe] the same (limit -1: none)
//   APPEND pasv type file host port limit [pipe]     the same
//   ABORT                                            ABORTED (or ERROR)
//   CLOSE                                            SENT, or NONE without a data thread
//
// A line it cannot read gets BAD. The listener of a PASV lets in this
// connection's client address alone. -b sets the port base of the data
// agent's listeners, -f loads throughput pipes, -t traces the socket agent.
// SIGTERM ends it through "SHUTDOWN" and the clean-memory assertion.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ftp/krnftpd.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "krn/krnpipe.h"
#include "krn/krnsock.h"
#include "tests/ftp/ftpdprobe_dlg.h"
#include "utl/utlmem.h"
#include "utl/utlsock.h"

static const char module_name[] = "ftpdprobe";

using namespace ftpdprobe_dlg;

namespace {

enum { LINE_MAX_SIZE = 1024, READ_SIZE = 1024, WORDS_MAX = 10 };

struct PROBE_TCB {
    int socket; // the master's listener, or the connection
    size_t line_size;
    char line[LINE_MAX_SIZE + 1];
};

struct OPTIONS {
    long port = 0;
    long base = 0;
    const char *pipe_file = NULL;
    Bool trace = FALSE;
};

OPTIONS options;
PROBE_TCB *tcb = NULL;
QUEUE_ID operq, sockq, ftpdq;
int status = 0;

void sent(int result) {
    if (result != 0) raise_exception(Exception_Event);
}

void say(THREAD *thread, const char *format, ...) __attribute__((format(printf, 2, 3)));
void say(THREAD *thread, const char *format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(text, sizeof text - 1, format, args);
    va_end(args);
    if (length < 0) length = 0;
    if (static_cast<size_t>(length) > sizeof text - 2) length = sizeof text - 2;
    text[length++] = '\n';
    sent(lsend_write(&sockq, self(thread), NULL, NULL, NULL, 0, 0, static_cast<qbyte>(tcb->socket),
                     static_cast<dbyte>(length), reinterpret_cast<const byte_t *>(text), 0));
}

bool number(const char *text, unsigned long long most, qbyte *value) {
    char *end;
    errno = 0;
    unsigned long long result = strtoull(text, &end, 10);
    if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || result > most) return false;
    *value = static_cast<qbyte>(result);
    return true;
}

// A size limit: a number, or -1 for none.
bool limit_value(const char *text, qbyte *value) {
    if (strcmp(text, "-1") != 0) return number(text, UINT32_MAX, value);
    *value = FTPD_NO_LIMIT;
    return true;
}

bool address(const char *text, qbyte *value) {
    struct in_addr parsed;
    if (inet_pton(AF_INET, text, &parsed) != 1) return false;
    *value = ntohl(parsed.s_addr);
    return true;
}

// The data thread of this connection, named by its control id.
THREAD *data_thread(THREAD *thread) {
    char name[24];
    snprintf(name, sizeof name, "%ld", thread->thread_id);
    return thread_lookup(KRNFTPD_AGENT, name);
}

// One command line: the request it stands for, or BAD.
void serve_line(THREAD *thread, char *line) {
    char *words[WORDS_MAX];
    int count = 0;
    for (char *scan = strtok(line, " \t"); scan && count < WORDS_MAX; scan = strtok(NULL, " \t"))
        words[count++] = scan;
    if (count == 0) return;
    const qbyte id = static_cast<qbyte>(thread->thread_id);
    const char *verb = words[0];
    qbyte passive = 0, type = 0, offset = 0, host = 0, port = 0, limit = FTPD_NO_LIMIT;
    bool good = false;
    int result = 0;
    if (strcmp(verb, "PASV") == 0 && count == 3) {
        struct sockaddr_in peer, local;
        good = number(words[1], 0xFFFF, &port) && address(words[2], &host) &&
               get_peer_addr(tcb->socket, &peer, NULL, 0) == 0 &&
               get_sock_addr(tcb->socket, &local, NULL, 0) == 0;
        if (good)
            result = lsend_ftpd_passive(&ftpdq, self(thread), NULL, NULL, NULL, 0, id,
                                        static_cast<dbyte>(port), host,
                                        ntohl(peer.sin_addr.s_addr), ntohl(local.sin_addr.s_addr));
    } else if (strcmp(verb, "PUT") == 0 && (count == 7 || count == 8)) {
        good = number(words[1], 1, &passive) && number(words[2], 0xFFFF, &type) &&
               number(words[4], UINT32_MAX, &offset) && address(words[5], &host) &&
               number(words[6], 0xFFFF, &port);
        if (good)
            result = lsend_ftpd_put_file(&ftpdq, self(thread), NULL, NULL, NULL, 0, id,
                                         static_cast<dbyte>(passive), static_cast<dbyte>(type),
                                         words[3], offset, host, static_cast<dbyte>(port),
                                         count == 8 ? words[7] : "");
    } else if (strcmp(verb, "GET") == 0 && (count == 8 || count == 9)) {
        good = number(words[1], 1, &passive) && number(words[2], 0xFFFF, &type) &&
               number(words[4], UINT32_MAX, &offset) && address(words[5], &host) &&
               number(words[6], 0xFFFF, &port) && limit_value(words[7], &limit);
        if (good)
            result = lsend_ftpd_get_file(&ftpdq, self(thread), NULL, NULL, NULL, 0, id,
                                         static_cast<dbyte>(passive), static_cast<dbyte>(type),
                                         words[3], offset, host, static_cast<dbyte>(port), limit,
                                         count == 9 ? words[8] : "");
    } else if (strcmp(verb, "APPEND") == 0 && (count == 7 || count == 8)) {
        good = number(words[1], 1, &passive) && number(words[2], 0xFFFF, &type) &&
               address(words[4], &host) && number(words[5], 0xFFFF, &port) &&
               limit_value(words[6], &limit);
        if (good)
            result = lsend_ftpd_append_file(&ftpdq, self(thread), NULL, NULL, NULL, 0, id,
                                            static_cast<dbyte>(passive), static_cast<dbyte>(type),
                                            words[3], host, static_cast<dbyte>(port), limit,
                                            count == 8 ? words[7] : "");
    } else if (strcmp(verb, "ABORT") == 0 && count == 1) {
        good = true;
        result = lsend_ftpd_abort(&ftpdq, self(thread), NULL, NULL, NULL, 0, id);
    } else if (strcmp(verb, "CLOSE") == 0 && count == 1) {
        // As the control agent does when its connection ends: a signal
        // straight to the data thread.
        good = true;
        THREAD *data = data_thread(thread);
        if (data) result = send_signal(&data->queue->qid, FTPD_CLOSECTRL, self(thread));
        say(thread, "%s", data ? "SENT" : "NONE");
    }
    if (!good) say(thread, "BAD");
    sent(result);
}

} // namespace

// -- Start-up --------------------------------------------------------------------------

static void initialise_the_thread(THREAD *thread);

static int ftpdprobe_init(void) {
    static const METHOD_ROW methods[] = {
        {SHUTDOWN, Shutdown_Event, 255},    {"_MASTER", Master_Event, 100},
        {"_CLIENT", Client_Event, 100},     {SOCK_INPUT_OK, Input_Ok_Event, 100},
        {SOCK_READ_OK, Read_Ok_Event, 100}, {SOCK_WRITE_OK, NO_EVENT, 100},
        {SOCK_CLOSED, Closed_Event, 100},   {SOCK_TIMEOUT, Closed_Event, 100},
        {SOCK_ERROR, Closed_Event, 100},    {FTPD_PASS_OK, Reply_Event, 100},
        {FTPD_CONNECTED, Reply_Event, 100}, {FTPD_END, Reply_Event, 100},
        {FTPD_ERROR, Reply_Event, 100},     {FTPD_ABORTED, Reply_Event, 100},
    };
    if (agent_define(module_name, tables, initialise_the_thread, sizeof(PROBE_TCB), 0, 100,
                     methods) == NULL)
        return -1;
    static const SERVICE_ROW services[] = {
        {krnoper_init, "krnoper", &operq},
        {krnsock_init, "krnsock", &sockq},
        {krnftpd_init, KRNFTPD_AGENT, &ftpdq},
    };
    if (service_start(services) != 0) return -1;
    if (options.trace) krnsock_trace(TRUE);
    if (options.pipe_file != NULL && krnpipe_init(options.pipe_file) != 0) return -1;

    THREAD *master = thread_create(module_name, "main");
    if (master == NULL) return -1;
    memset(master->tcb, 0, sizeof(PROBE_TCB));
    return send_signal(&master->queue->qid, "_MASTER");
}

static void initialise_the_thread(THREAD *) {}

static Bool before_module(THREAD *thread) {
    tcb = static_cast<PROBE_TCB *>(thread->tcb);
    return TRUE;
}

// -- The master ------------------------------------------------------------------------------

// The probe's own port is on loopback and not shifted by the port base,
// which is the data agent's.
static void open_master_socket(THREAD *) {
    char port[8];
    snprintf(port, sizeof port, "%ld", options.port);
    const int32_t base = ip_portbase;
    ip_portbase = 0;
    ip_passive = htonl(INADDR_LOOPBACK);
    const int sock = passive_TCP(port, 64);
    ip_portbase = base;
    if (sock < 0) {
        sendfmt(&operq, ERROR, "ftpdprobe: could not open port %s: %s", port, sockmsg());
        status = 1;
        krn_shutdown();
        raise_exception(Exception_Event);
        return;
    }
    tcb->socket = sock;
    sendfmt(&operq, INFO, "ftpdprobe: listening on port %s", port);
}

static void wait_for_socket_input(THREAD *thread) {
    sent(lsend_input(&sockq, self(thread), NULL, NULL, NULL, 0, 0, static_cast<qbyte>(tcb->socket),
                     0));
}

static void accept_client_connection(THREAD *) {
    const int sock = accept_socket(tcb->socket);
    if (sock < 0) return; // gone before it was taken, or no descriptor: the next one may do
    THREAD *client = thread_create(module_name, "");
    if (client == NULL) {
        close_socket(sock);
        return;
    }
    auto *context = static_cast<PROBE_TCB *>(client->tcb);
    memset(context, 0, sizeof *context);
    context->socket = sock;
    send_signal(&client->queue->qid, "_CLIENT");
}

// -- A control connection ------------------------------------------------------------------

static void read_command_input(THREAD *thread) {
    sent(lsend_read(&sockq, self(thread), NULL, NULL, NULL, 0, 0, static_cast<qbyte>(tcb->socket),
                    READ_SIZE, 1, 0));
}

static void take_command_input(THREAD *thread) {
    KRN_SOCK_READ_OK_RECORD *reply = NULL;
    if (decode_krn_sock_read_ok(thread->event->body, thread->event->body_size, &reply) != 0) {
        raise_exception(Exception_Event);
        return;
    }
    for (dbyte i = 0; i < reply->size; i++) {
        const char c = static_cast<char>(reply->data[i]);
        if (c != '\n') {
            if (tcb->line_size < LINE_MAX_SIZE) tcb->line[tcb->line_size++] = c;
            continue;
        }
        if (tcb->line_size > 0 && tcb->line[tcb->line_size - 1] == '\r') tcb->line_size--;
        tcb->line[tcb->line_size] = '\0';
        tcb->line_size = 0;
        serve_line(thread, tcb->line);
    }
    free_krn_sock_read_ok(&reply);
}

static void write_data_agent_reply(THREAD *thread) {
    const EVENT *event = thread->event;
    if (strcmp(event->name, FTPD_PASS_OK) != 0) {
        // "FTPD_CONNECTED" is CONNECTED, and so on.
        say(thread, "%s", event->name + strlen("FTPD_"));
        return;
    }
    KRN_FTPD_PASS_OK_RECORD *reply = NULL;
    if (decode_krn_ftpd_pass_ok(event->body, event->body_size, &reply) == 0)
        say(thread, "PASS_OK %s %u", sock_ntoa(htonl(reply->host)), reply->port);
    else
        say(thread, "BAD");
    free_krn_ftpd_pass_ok(&reply);
}

// A control connection that ends takes its data thread with it.
static void terminate_the_thread(THREAD *thread) {
    if (tcb->socket > 0) {
        THREAD *data = strcmp(thread->name, "main") == 0 ? NULL : data_thread(thread);
        if (data) send_signal(&data->queue->qid, FTPD_CLOSECTRL, self(thread));
        krnsock_close(tcb->socket);
    }
    tcb->socket = 0;
    the_next_event = TERMINATE_EVENT;
}

// -- main ------------------------------------------------------------------------------------

static bool parse(int argc, char *argv[]) {
    for (int i = 1; i < argc; i++) {
        const char *option = argv[i];
        long *target = &options.port;
        if (strcmp(option, "-t") == 0) {
            options.trace = TRUE;
            continue;
        }
        if (strcmp(option, "-f") == 0 || strcmp(option, "-b") == 0) {
            if (++i == argc) return false;
            if (option[1] == 'f') {
                options.pipe_file = argv[i];
                continue;
            }
            target = &options.base;
            option = argv[i];
        }
        char *end;
        *target = strtol(option, &end, 10);
        if (*option == '\0' || *end != '\0' || *target < 0 || *target > 65535) return false;
    }
    return options.port > 0;
}

int main(int argc, char *argv[]) {
    if (!parse(argc, argv)) {
        fprintf(stderr, "usage: ftpdprobe [-t] [-b base] [-f pipe-file] port\n");
        return 1;
    }
    ip_portbase = static_cast<int32_t>(options.base);
    if (krn_init() != 0) return 1;
    int result = ftpdprobe_init() == 0 ? 0 : 1;
    if (result == 0) {
        agent_before_module(agent_lookup(module_name), before_module);
        krn_exec_full();
    }
    krn_term();
    mem_assert();
    return result != 0 ? result : status;
}
