// The echo agent: a master thread that accepts connections on a loopback
// port and one client thread per connection, which reads the command line
// a byte at a time (what follows belongs to the command: file data, a
// block) and serves it through the socket, timer and transfer agents.
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "krn/krnpipe.h"
#include "krn/krnsock.h"
#include "krn/krntime.h"
#include "krn/krntran.h"
#include "tests/krn/echo/echo.h"
#include "tests/krn/echo/echo_dlg.h"
#include "utl/utlsock.h"

// Runs a small command server as a set of action modules that a dialog table calls; the table
// decides the order, and the modules only send requests and read replies. One master thread
// accepts connections and starts a client thread for each. A client thread collects its command
// line, parse_command turns it into an event, and that event selects the module that serves the
// command. Each thread keeps its state in an ECHO_TCB, reached through the global tcb, which a
// module sets before it uses the helpers. krnecho_init must run first, since it declares the agent
// and fills the queue ids.
static const char module_name[] = "krnecho";

using namespace echo_dlg;

namespace {

// ECHO_BLOCK and READ_MOST travel in 16-bit sizes, and a READ that ends early is sent back behind
// a header in one write. The largest case is "TIMEOUT 32768" with its line feed, 14 + 32768 =
// 32782 bytes, which stays below the limit of 65535 in write_to_client.
enum {
    COMMAND_MAX = 512,   // longest command line
    ECHO_BLOCK = 32768,  // most bytes an ECHO read takes
    READ_MOST = 32768,   // most bytes a READ command asks for
    LISTEN_QUEUE = 4096, // connections waiting to be accepted
    ERROR_TEXT_MAX = 256 // of an error text taken from a reply
};

// Thread context block; the master's socket is the listening socket.
struct ECHO_TCB {
    int socket; // 0: none
    int peer;   // the socket CONNECT made; 0: none
    // Bytes collected in line so far, at most COMMAND_MAX. The array has one place more, so the
    // closing NUL fits even behind a full line of 512.
    size_t line_size;
    char line[COMMAND_MAX + 1];
    // The command's arguments, checked when the line was complete.
    const char *problem; // why the command was refused
    char path[PATH_MAX];
    const char *pipe; // points into line
    qbyte start, end, limit, centiseconds;
    dbyte size, timeout, port;
    Bool ascii, append;
};

const ECHO_OPTIONS *options = NULL;
// There is one pointer for all threads, so a module sets it from thread->tcb before it calls
// refuse, answer or another helper that reads it. Without that, a helper could work on the block
// of whichever thread ran before.
ECHO_TCB *tcb = NULL; // the running thread's context
// Filled through the services table in krnecho_init. The modules address their requests to these
// queues, so no thread may be signalled before service_start has succeeded.
QUEUE_ID operq, sockq, timeq, tranq;
int status = 0;
Bool accept_pause = FALSE; // an accept failed: wait a second before the next

// A request that could not be sent would leave the thread waiting for
// ever; it ends the connection instead.
void sent(int result) {
    if (result != 0) raise_exception(Exception_Event);
}

// The size goes out as a dbyte, so a larger value would be cut by the cast and an empty write has
// no use here; both stop at the check. The result comes back later as an event for the calling
// thread.
void write_to_client(THREAD *thread, const byte_t *data, size_t size) {
    sys_check(size > 0 && size <= 0xFFFF);
    sent(lsend_write(&sockq, self(thread), NULL, NULL, NULL, 0, 0, static_cast<qbyte>(tcb->socket),
                     static_cast<dbyte>(size), data, 0));
}

void answer(THREAD *thread, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Formats one answer line into a fixed buffer and sends it as a single write. The longest error
// answer is 6 + 255 + 1 = 262 characters, well within the 512 bytes.
void answer(THREAD *thread, const char *format, ...) {
    char text[COMMAND_MAX];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0) length = 0;
    // vsnprintf returns the length the full text would have had, not what was stored. Without this
    // cap a long text would make the write run past the end of the buffer.
    if (static_cast<size_t>(length) >= sizeof text) length = sizeof text - 1;
    write_to_client(thread, reinterpret_cast<const byte_t *>(text), static_cast<size_t>(length));
}

// Asks for between least and most bytes and returns at once; the data arrives later as a
// Read_Ok_Event. The timeout is 0 for the command and echo reads, and only READ passes its own.
void read_from_client(THREAD *thread, dbyte timeout, dbyte most, dbyte least) {
    sent(lsend_read(&sockq, self(thread), NULL, NULL, NULL, 0, timeout,
                    static_cast<qbyte>(tcb->socket), most, least, 0));
}

// -- The command line ---------------------------------------------------------------

bool number(const char *text, unsigned long long most, unsigned long long *value) {
    // strtoull would also take leading blanks and a sign, and would turn "-1" into a huge positive
    // number. Insisting on a digit first rules out both, and the empty string as well.
    if (!isdigit(static_cast<unsigned char>(*text))) return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise make a good number look bad.
    errno = 0;
    char *end;
    unsigned long long result = strtoull(text, &end, 10);
    // Text left over, as in "12x", overflow, and a value above most are all refused, and *value is
    // then left untouched. With most = 65535, "65535" passes and "65536" does not.
    if (*end != '\0' || errno != 0 || result > most) return false;
    *value = result;
    return true;
}

// Range check and narrowing in one step. The cast loses nothing as long as the caller passes a
// most that fits the field's type, as the calls in parse_command do with 0xFFFF for dbyte and
// UINT32_MAX for qbyte.
template <class T>
bool number_into(const char *text, unsigned long long least, unsigned long long most, T *field) {
    unsigned long long value;
    if (!number(text, most, &value) || value < least) return false;
    *field = static_cast<T>(value);
    return true;
}

bool mode_into(const char *text, Bool *ascii) {
    if (strcmp(text, "A") != 0 && strcmp(text, "B") != 0) return false;
    *ascii = *text == 'A' ? TRUE : FALSE;
    return true;
}

// A bare file name in the directory: the client reaches no other file.
bool path_into(const char *name, char *path, size_t size) {
    if (*name == '\0' || strchr(name, '/') != NULL || strcmp(name, ".") == 0 ||
        strcmp(name, "..") == 0)
        return false;
    const char *directory = options->directory;
    size_t length = strlen(directory);
    // Adds a separator only if the directory does not end in one: "data" and "data/" both give
    // "data/a.txt" for the name "a.txt".
    const char *slash = length > 0 && directory[length - 1] == '/' ? "" : "/";
    int written = snprintf(path, size, "%s%s%s", directory, slash, name);
    // snprintf returns the length it needed, so a value equal to size already means that the last
    // character was cut. Such a path would name a different file and is refused.
    return written > 0 && static_cast<size_t>(written) < size;
}

// Stores the reason in the thread's block and returns the event, so that a caller can return both
// in one statement. write_bad_command sends the text later; problem keeps only the pointer, so
// pass a string literal.
int16_t refuse(const char *problem) {
    tcb->problem = problem;
    return Bad_Command_Event;
}

// Splits the line into words and checks the command's arguments; the
// command's event, or Bad-Command-Event with the problem noted.
int16_t parse_command(void) {
    enum { WORDS_MAX = 8 };
    char *words[WORDS_MAX];
    int count = 0;
    for (char *cursor = tcb->line;;) {
        while (*cursor == ' ' || *cursor == '\t') cursor++;
        if (*cursor == '\0') break;
        // The longest command has seven words, so eight places are enough. A ninth word ends the
        // split here with "bad arguments", before the command name has been looked at.
        if (count == WORDS_MAX) return refuse("bad arguments");
        words[count++] = cursor;
        while (*cursor != '\0' && *cursor != ' ' && *cursor != '\t') cursor++;
        // Words are cut in place by writing a NUL over the blank behind them. They point into
        // tcb->line, which is why tcb->pipe stays usable for the life of the thread. At the end of
        // the line the cursor must stay on the NUL, or the scan would run past it.
        if (*cursor != '\0') *cursor++ = '\0';
    }
    // The word counts are checked before any argument is read, so the switch below may index words
    // up to least - 1 freely and needs a test on count only for the optional pipe.
    static const struct {
        const char *name;
        int least, most; // words, the command included
        int16_t event;
    } commands[] = {
        {"ECHO", 1, 1, Echo_Command_Event},       {"READ", 3, 3, Read_Command_Event},
        {"GET", 5, 6, Get_Command_Event},         {"PUT", 6, 7, Put_Command_Event},
        {"BLOCK", 1, 1, Block_Command_Event},     {"WAIT", 2, 2, Wait_Command_Event},
        {"CONNECT", 2, 2, Connect_Command_Event},
    };
    if (count == 0) return refuse("unknown command");
    int16_t event = NO_EVENT;
    for (const auto &command : commands)
        if (strcmp(words[0], command.name) == 0) {
            if (count < command.least || count > command.most) return refuse("bad arguments");
            event = command.event;
        }
    if (event == NO_EVENT) return refuse("unknown command");

    // The checks are joined with &&, so the first bad argument stops the rest. Fields set before
    // that keep their new values, which does no harm because Bad_Command_Event leads only to the
    // error answer.
    bool good = true;
    switch (event) {
    case Read_Command_Event:
        good = number_into(words[1], 1, READ_MOST, &tcb->size) &&
               number_into(words[2], 0, 0xFFFF, &tcb->timeout);
        break;
    case Get_Command_Event:
        if (!path_into(words[1], tcb->path, sizeof tcb->path)) return refuse("bad file name");
        good = number_into(words[2], 0, UINT32_MAX, &tcb->start) &&
               number_into(words[3], 0, UINT32_MAX, &tcb->end) && mode_into(words[4], &tcb->ascii);
        tcb->pipe = count > 5 ? words[5] : "";
        break;
    case Put_Command_Event:
        if (!path_into(words[1], tcb->path, sizeof tcb->path)) return refuse("bad file name");
        good = mode_into(words[2], &tcb->ascii) &&
               number_into(words[3], 0, UINT32_MAX, &tcb->start) &&
               number_into(words[4], 0, 1, &tcb->append);
        // A limit of -1 needs its own test, since number_into accepts no sign. It becomes
        // UINT32_MAX, the same value as the largest limit that can be typed. The good && in the
        // other branch keeps an earlier failure from being overwritten.
        if (strcmp(words[5], "-1") == 0)
            tcb->limit = UINT32_MAX;
        else
            good = good && number_into(words[5], 0, UINT32_MAX, &tcb->limit);
        tcb->pipe = count > 6 ? words[6] : "";
        break;
    case Wait_Command_Event:
        good = number_into(words[1], 0, 8640000, &tcb->centiseconds); // a day at most
        break;
    case Connect_Command_Event:
        good = number_into(words[1], 1, 0xFFFF, &tcb->port);
        break;
    default:
        break;
    }
    return good ? event : refuse("bad arguments");
}

// Writes the header line and the bytes of a read that ended early.
void answer_with_bytes(THREAD *thread, const char *word) {
    KRN_SOCK_READ_OK_RECORD *reply = NULL;
    // The body belongs to a SOCK_CLOSED or SOCK_TIMEOUT event here, and both are decoded with the
    // read reply's layout to get at the bytes that did arrive.
    if (get_krn_sock_read_ok(thread->event->body, &reply) != 0) {
        free_krn_sock_read_ok(&reply);
        raise_exception(Exception_Event);
        return;
    }
    char header[32];
    int length = snprintf(header, sizeof header, "%s %u\n", word, reply->size);
    size_t size = static_cast<size_t>(length) + reply->size;
    // Header and bytes go into one block because the Answering state closes the socket on the
    // first Write_Ok_Event; a second write could be lost. For five bytes before a time-out the
    // client gets "TIMEOUT 5", a line feed and the five bytes.
    auto *block = static_cast<byte_t *>(mem_alloc(size));
    if (block == NULL) {
        free_krn_sock_read_ok(&reply);
        raise_exception(Exception_Event);
        return;
    }
    memcpy(block, header, static_cast<size_t>(length));
    if (reply->size > 0) memcpy(block + length, reply->data, reply->size);
    write_to_client(thread, block, size);
    mem_free(block);
    free_krn_sock_read_ok(&reply);
}

// Zeroing the number makes a repeated call do nothing, and the > 0 test skips a socket that was
// not opened. The Defaults rows rely on both, as they close peer and client socket whatever the
// thread had reached.
void close_socket_of(int *socket) {
    if (*socket > 0) krnsock_close(*socket);
    *socket = 0;
}

} // namespace

// -- Start-up ----------------------------------------------------------------------------

// The initialiser belongs to no transition, so the dialog does not list it.
static void initialise_the_thread(THREAD *);

int krnecho_init(const ECHO_OPTIONS *given) {
    // An agent that is already declared counts as success. A second call returns here, so its
    // options are ignored and the first ones stay in force.
    if (agent_lookup(module_name) != NULL) return 0;
    sys_check(given != NULL);
    options = given;
    // Maps message names to the dialog's events. Several messages share one event, such as the
    // three replies that become Done_Event; the state the thread is in tells which reply it is,
    // and so which record may be decoded from the body.
    static const METHOD_ROW methods[] = {
        {SHUTDOWN, Shutdown_Event, 255},        {"_MASTER", Master_Event, 100},
        {"_CLIENT", Client_Event, 100},         {SOCK_INPUT_OK, Input_Ok_Event, 100},
        {SOCK_OUTPUT_OK, Output_Ok_Event, 100}, {SOCK_READ_OK, Read_Ok_Event, 100},
        {SOCK_WRITE_OK, Write_Ok_Event, 100},   {SOCK_CLOSED, Closed_Event, 100},
        {SOCK_TIMEOUT, Timeout_Event, 100},     {SOCK_ERROR, Error_Event, 100},
        {TRAN_ERROR, Error_Event, 100},         {TIME_ERROR, Error_Event, 100},
        {TRAN_PUTF_OK, Done_Event, 100},        {TRAN_GETF_OK, Done_Event, 100},
        {TRAN_PUTB_OK, Done_Event, 100},        {TRAN_GETB_OK, Block_Event, 100},
        {TRAN_CLOSED, Tran_Closed_Event, 100},  {TIME_ALARM, Alarm_Event, 100},
    };
    if (agent_define(module_name, tables, initialise_the_thread, sizeof(ECHO_TCB), 0, 100,
                     methods) == NULL)
        return -1;
    static const SERVICE_ROW services[] = {
        {krnoper_init, "krnoper", &operq},
        {krnsock_init, "krnsock", &sockq},
        {krntime_init, "krntime", &timeq},
        {krntran_init, "krntran", &tranq},
    };
    // The agents must be running before the trace switch, the pipe loader and the master thread
    // that follow, as the master sends its first requests to them.
    if (service_start(services) != 0) return -1;
    if (options->trace) krnsock_trace(TRUE);
    if (options->pipe_file != NULL && krnpipe_init(options->pipe_file) != 0) return -1;

    // The master's block is zeroed before the signal goes out, so a socket of 0 means none if the
    // start fails. "_MASTER" is what makes this thread the listener: client threads are made from
    // the same agent and differ only in the signal they get.
    THREAD *master = thread_create(module_name, "main");
    if (master == NULL) return -1;
    auto *context = static_cast<ECHO_TCB *>(master->tcb);
    memset(context, 0, sizeof *context);
    status = 0;
    accept_pause = FALSE;
    return send_signal(&master->queue->qid, "_MASTER");
}

int krnecho_status(void) {
    return status;
}

// Every thread waits for its start event; its creator has filled its block.
static void initialise_the_thread(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
}

// -- The master ---------------------------------------------------------------------------

static void open_master_socket(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose. getsockname below overwrites address with the port really
    // bound, so the "listening" message shows a usable number in that case too.
    address.sin_port = htons(static_cast<uint16_t>(options->port));
    socklen_t size = sizeof address;
    const int on = 1;
    // The listening socket must not block: a connection can vanish between the input event and the
    // accept, and a blocking accept would then hold up every thread of the process.
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The calls run from left to right and stop at the first failure, so errno still belongs to
    // the call that failed. SO_REUSEADDR has to be set before bind to have its effect on it.
    if (sock == -1 || setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 ||
        listen(sock, LISTEN_QUEUE) != 0 ||
        getsockname(sock, reinterpret_cast<struct sockaddr *>(&address), &size) != 0) {
        // The error text is taken before close, which may change errno. The status is set before
        // shutdown is asked for, so krnecho_status reports 1 for this case.
        sendfmt(&operq, ERROR, "krnecho: could not open port %ld: %s", options->port,
                strerror(errno));
        if (sock != -1) close(sock);
        status = 1;
        krn_shutdown();
        raise_exception(Exception_Event);
        return;
    }
    sys_check(sock > 0); // descriptor 0 stays taken
    tcb->socket = sock;
    sendfmt(&operq, INFO, "krnecho: listening on port %d", ntohs(address.sin_port));
}

static void wait_for_socket_input(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    // The flag is cleared as the alarm is requested. The alarm, 100 centiseconds later, runs this
    // module again through the Master_Input row, and that time it goes back to waiting for input.
    if (accept_pause) {
        accept_pause = FALSE;
        sent(lsend_alarm(&timeq, self(thread), NULL, NULL, NULL, 0, 0, 100, 0, NULL));
    } else
        sent(lsend_input(&sockq, self(thread), NULL, NULL, NULL, 0, 0,
                         static_cast<qbyte>(tcb->socket), 0));
}

// Accepts one connection per input event. The dialog runs wait_for_socket_input after this module,
// so further clients in the queue are taken in later rounds, and a plain return is enough to carry
// on.
static void accept_client_connection(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    int sock = accept_socket(tcb->socket);
    if (sock == -1) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR)
            return; // nobody waiting after all
        // Out of descriptors, for instance: the next try waits a second
        // rather than spin on a socket that stays ready.
        sendfmt(&operq, ERROR, "krnecho: could not accept connection: %s", strerror(errno));
        accept_pause = TRUE;
        return;
    }
    sys_check(sock > 0);
    THREAD *client = thread_create(module_name, "");
    if (client == NULL) {
        close_socket(sock); // the client sees the connection closed
        return;
    }
    // The new thread's block is reached through client->tcb, as the global tcb stands for the
    // thread now running. It must be zeroed and given its socket before "_CLIENT" is sent, because
    // the first module of the client reads from that socket.
    auto *context = static_cast<ECHO_TCB *>(client->tcb);
    memset(context, 0, sizeof *context);
    context->socket = sock;
    send_signal(&client->queue->qid, "_CLIENT");
}

// Does not end the thread or ask for input again. The thread stays in Master_Input, and its socket
// is closed by the Defaults row when Shutdown_Event arrives.
static void report_master_failure(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    sendfmt(&operq, ERROR, "krnecho: the listening socket failed");
    status = 1;
    krn_shutdown();
}

// -- A connection -------------------------------------------------------------------------

static void read_command_byte(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    read_from_client(thread, 0, 1, 1);
}

// Adds the reply to the line and picks the next event only when the line is complete or refused.
// Until then it asks for one more byte, and the dialog stays in Reading_Command.
static void take_command_byte(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    KRN_SOCK_READ_OK_RECORD *reply = NULL;
    if (get_krn_sock_read_ok(thread->event->body, &reply) != 0) {
        free_krn_sock_read_ok(&reply);
        raise_exception(Exception_Event);
        return;
    }
    bool complete = false;
    // Stops at the line feed and would drop whatever followed it in the same reply. That is why
    // the reads ask for one byte: with more, the start of file data or of a block could be lost.
    for (dbyte i = 0; i < reply->size && !complete; i++) {
        char c = static_cast<char>(reply->data[i]);
        if (c == '\n')
            complete = true;
        else if (tcb->line_size < COMMAND_MAX)
            tcb->line[tcb->line_size++] = c;
        else {
            // The reply is released on this path too, since the return skips the common release
            // below. A line of 512 characters still passes; the 513th leads here unless it is the
            // line feed.
            free_krn_sock_read_ok(&reply);
            the_next_event = refuse("line too long");
            return;
        }
    }
    free_krn_sock_read_ok(&reply);
    if (!complete) {
        read_from_client(thread, 0, 1, 1);
        return;
    }
    if (tcb->line_size > 0 && tcb->line[tcb->line_size - 1] == '\r') tcb->line_size--;
    tcb->line[tcb->line_size] = '\0';
    // parse_command works on C strings and would stop at an embedded NUL, silently ignoring the
    // rest of the line. With "ECHO", NUL, "x", strlen gives 4 against a line_size of 6.
    if (strlen(tcb->line) != tcb->line_size) {
        the_next_event = refuse("bad arguments"); // a NUL in the line
        return;
    }
    the_next_event = parse_command();
}

static void write_bad_command(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    answer(thread, "ERROR %s\n", tcb->problem);
}

// The text at the start of a "SOCK_ERROR", "TRAN_ERROR" or "TIME_ERROR" body.
static void write_error_answer(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    char text[ERROR_TEXT_MAX] = "";
    const EVENT *event = thread->event;
    if (event->body != NULL) {
        // The body need not end in a NUL, so the search is bounded by body_size. The text is then
        // cut to 255 characters, and an event without a body gives an answer with an empty text.
        size_t size = strnlen(reinterpret_cast<const char *>(event->body), event->body_size);
        if (size >= sizeof text) size = sizeof text - 1;
        memcpy(text, event->body, size);
        text[size] = '\0';
    }
    answer(thread, "ERROR %s\n", text);
}

// A minimum of 1 lets data be echoed as soon as some of it is there instead of waiting for a full
// ECHO_BLOCK.
static void read_echo_data(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    read_from_client(thread, 0, ECHO_BLOCK, 1);
}

static void write_echo_data(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    KRN_SOCK_READ_OK_RECORD *reply = NULL;
    // An empty reply is turned into an exception here because write_to_client accepts no size of 0
    // and would fail its check.
    if (get_krn_sock_read_ok(thread->event->body, &reply) != 0 || reply->size == 0) {
        free_krn_sock_read_ok(&reply);
        raise_exception(Exception_Event);
        return;
    }
    write_to_client(thread, reply->data, reply->size);
    free_krn_sock_read_ok(&reply);
}

// The two values were checked by parse_command, size to 1..32768 and timeout to 0..65535. A full
// read is answered with the bare bytes; one that ends early goes through answer_with_bytes, which
// puts a count in front.
static void read_requested_bytes(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    read_from_client(thread, tcb->timeout, tcb->size, 0);
}

// Same work as for ECHO, but the dialog moves on to Answering and closes the connection after the
// write, where Echo_Writing would read again.
static void write_bytes_read(THREAD *thread) {
    write_echo_data(thread);
}

static void write_closed_answer(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    answer_with_bytes(thread, "CLOSED");
}

static void write_timeout_answer(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    answer_with_bytes(thread, "TIMEOUT");
}

// The names are seen from this program's side: the client's GET is a put to the transfer agent. On
// success the socket is just closed, so the file's bytes are not followed by an answer line.
static void send_file_to_client(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    sent(lsend_put_file(&tranq, self(thread), NULL, NULL, NULL, 0, static_cast<qbyte>(tcb->socket),
                        tcb->path, tcb->ascii, tcb->start, tcb->end, tcb->pipe));
}

static void get_file_from_client(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    sent(lsend_get_file(&tranq, self(thread), NULL, NULL, NULL, 0, static_cast<qbyte>(tcb->socket),
                        tcb->path, tcb->ascii, tcb->start, 0, tcb->append, tcb->limit, tcb->pipe));
}

// Reached only from Getting_File, so the Done_Event here stems from a TRAN_GETF_OK message and its
// body can be decoded as that record.
static void write_count_answer(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    KRN_TRAN_GETF_OK_RECORD *reply = NULL;
    if (get_krn_tran_getf_ok(thread->event->body, &reply) != 0) {
        free_krn_tran_getf_ok(&reply);
        raise_exception(Exception_Event);
        return;
    }
    answer(thread, "OK %u\n", reply->size);
    free_krn_tran_getf_ok(&reply);
}

static void get_block_from_client(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    sent(lsend_get_block(&tranq, self(thread), NULL, NULL, NULL, 0, static_cast<qbyte>(tcb->socket),
                         ""));
}

// Sends the received block back from the decoded reply, so the reply must not be released before
// the request has been made.
static void put_block_to_client(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    KRN_TRAN_GETB_OK_RECORD *reply = NULL;
    if (get_krn_tran_getb_ok(thread->event->body, &reply) != 0) {
        free_krn_tran_getb_ok(&reply);
        raise_exception(Exception_Event);
        return;
    }
    sent(lsend_put_block(&tranq, self(thread), NULL, NULL, NULL, 0, static_cast<qbyte>(tcb->socket),
                         reply->size, reply->data, ""));
    free_krn_tran_getb_ok(&reply);
}

static void ask_for_alarm(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    sent(lsend_alarm(&timeq, self(thread), NULL, NULL, NULL, 0, 0, tcb->centiseconds, 0, NULL));
}

static void write_tick(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    answer(thread, "TICK\n");
}

static void connect_to_port(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    sent(lsend_connect(&sockq, self(thread), NULL, NULL, NULL, 0, 0, "tcp", "", "", tcb->port,
                       INADDR_LOOPBACK, 0));
}

// Runs once the connection to the port is ready for output; the event carries the number of the
// new socket. A number of 0 is refused, as 0 stands for none in the block.
static void say_hello(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    KRN_SOCK_OK_RECORD *reply = NULL;
    if (get_krn_sock_ok(thread->event->body, &reply) != 0 || reply->socket == 0) {
        free_krn_sock_ok(&reply);
        raise_exception(Exception_Event);
        return;
    }
    // Stored before the write is requested, so that the Close_Peer_Socket steps of Saying_Hello
    // and Defaults can find the socket if the write fails or the program shuts down.
    tcb->peer = static_cast<int>(reply->socket);
    free_krn_sock_ok(&reply);
    static const char hello[] = "HELLO";
    // sizeof counts the closing NUL, so sizeof hello - 1 sends the five letters only.
    sent(lsend_write(&sockq, self(thread), NULL, NULL, NULL, 0, 0, static_cast<qbyte>(tcb->peer),
                     sizeof hello - 1, reinterpret_cast<const byte_t *>(hello), 0));
}

static void write_connected(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    answer(thread, "CONNECTED\n");
}

// The text is fixed because Closed_Event is not one of the error messages whose body starts with a
// text. The answer goes to the client's socket, which is still open when the peer's has gone.
static void write_peer_failure(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    answer(thread, "ERROR Connection closed\n");
}

static void close_peer_socket(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    close_socket_of(&tcb->peer);
}

static void close_client_socket(THREAD *thread) {
    tcb = static_cast<ECHO_TCB *>(thread->tcb);
    close_socket_of(&tcb->socket);
}

// Ends the thread through the dialog and releases nothing itself, so the action lists place it
// last, after the modules that close the sockets.
static void terminate_the_thread(THREAD *) {
    the_next_event = TERMINATE_EVENT;
}
