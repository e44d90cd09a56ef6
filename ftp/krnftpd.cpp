// The FTP data agent's start-up and its dialog's modules: the master takes
// the control side's requests and starts or feeds the data threads; a data
// thread connects to the client or listens for it, hands the file to the
// transfer agent and answers the control thread once it has ended.
#include "ftp/krnftpd.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>

#include "ftp/krnftpd_dlg.h"
#include "krn/krnaccept.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "krn/krnsock.h"
#include "krn/krntime.h"
#include "krn/krntran.h"
#include "utl/utlmem.h"
#include "utl/utlsock.h"
#include "utl/utlsymb.h"

static const char module_name[] = "krnftpd";

using namespace krnftpd_dlg;

namespace {

enum {
    PASSIVE_ATTEMPTS = 200, // listeners tried before a PASV fails
    PORT_USED = 7           // the socket layer's "Port is already used by another server"
};

QUEUE_ID operq, sockq, timeq, tranq;
// Every passive listener of the agent: a shortage is told once for all.
KRN_LISTENER listener = {KRNFTPD_AGENT, &operq, &timeq, -1};
FTPD_TCB *tcb = NULL; // the running thread's context
// The passive ports in use by this agent, without the port base, as
// decimal text: one symbol per open listener. The master deletes it.
SYMBOL_TABLE *pasv_port = NULL;

// A signal to the control thread: a body of one NUL byte.
void answer(THREAD *thread, const char *name) {
    send_signal(&tcb->reply_queue, name, self(thread));
}

// A request to another agent that could not be sent would leave the
// thread waiting for ever: the control side hears of the failure and the
// thread ends.
void request_sent(THREAD *thread, int result) {
    if (result == 0) return;
    answer(thread, FTPD_ERROR);
    raise_exception(Exception_Event);
}

void release_names(FTPD_TCB *context) {
    mem_strfree(&context->file_name);
    mem_strfree(&context->pipe_name);
}

void close_socket_held(void) {
    if (tcb->socket > 0) krnsock_close(tcb->socket);
    tcb->socket = 0;
}

void port_key(char *key, size_t size, dbyte port) {
    snprintf(key, size, "%u", static_cast<unsigned>(port));
}

// The running thread no longer listens on its passive port: the next
// PASV may have it, while a transfer on the connection taken from it may
// still go on (a slow one, or one that a restart is ending).
void give_port_back(void) {
    if (tcb->entered_port != 0 && pasv_port != NULL) {
        char key[8];
        port_key(key, sizeof key, tcb->entered_port);
        if (SYMBOL_ENTRY *symbol = sym_lookup_symbol(pasv_port, key))
            sym_delete_symbol(pasv_port, symbol);
    }
    tcb->entered_port = 0;
}

// The data thread of a control connection.
void thread_name(char *name, size_t size, qbyte control_id) {
    snprintf(name, size, "%ld", static_cast<long>(control_id));
}

// Releases what the agent's threads and module state still hold when the
// kernel ends without having shut them down.
void release_module_state(void) {
    if (AGENT *agent = agent_lookup(KRNFTPD_AGENT))
        for (QUEUE *queue = queue_iterate(agent, NULL); queue; queue = queue_iterate(agent, queue))
            for (auto *thread = static_cast<THREAD *>(queue->threads.next);
                 thread != static_cast<void *>(&queue->threads); thread = thread->next)
                if (thread->tcb) release_names(static_cast<FTPD_TCB *>(thread->tcb));
    if (pasv_port) sym_delete_table(pasv_port);
    pasv_port = NULL;
}

Bool before_module(THREAD *thread) {
    tcb = static_cast<FTPD_TCB *>(thread->tcb);
    return TRUE;
}

} // namespace

// -- Start-up ------------------------------------------------------------------------

// The initialiser belongs to no transition, so the dialog does not list it.
static void initialise_the_thread(THREAD *thread);

int krnftpd_init(void) {
    if (agent_lookup(KRNFTPD_AGENT) != NULL) return 0;
    static const METHOD_ROW methods[] = {
        {SHUTDOWN, Shutdown_Event, 255},       {SOCK_INPUT_OK, Ok_Event, 100},
        {SOCK_OUTPUT_OK, Ok_Event, 100},       {SOCK_READ_OK, Ok_Event, 100},
        {SOCK_WRITE_OK, Ok_Event, 100},        {SOCK_CLOSED, Sock_Closed_Event, 100},
        {SOCK_ERROR, Sock_Error_Event, 100},   {SOCK_TIMEOUT, Sock_Timeout_Event, 100},
        {TRAN_PUTF_OK, Finished_Event, 200},   {TRAN_GETF_OK, Finished_Event, 200},
        {TRAN_CLOSED, Sock_Closed_Event, 200}, {TRAN_ERROR, Sock_Error_Event, 200},
        {FTPD_PASSIVE, Passive_Event, 50},     {FTPD_PUT_FILE, Put_File_Event, 100},
        {FTPD_GET_FILE, Get_File_Event, 100},  {FTPD_APPEND_FILE, Append_File_Event, 100},
        {FTPD_ABORT, Abort_Event, 200},        {FTPD_CLOSECTRL, Close_Control_Event, 200},
        {"_MASTER", Master_Event, 100},        {TIME_ALARM, Alarm_Event, 100},
    };
    AGENT *agent = agent_define(KRNFTPD_AGENT, tables, initialise_the_thread, sizeof(FTPD_TCB), 0,
                                100, methods);
    if (agent == NULL) return -1;
    agent_before_module(agent, before_module);
    static const SERVICE_ROW services[] = {
        {krnoper_init, "krnoper", &operq},
        {krnsock_init, "krnsock", &sockq},
        {krntime_init, "krntime", &timeq},
        {krntran_init, "krntran", &tranq},
    };
    if (service_start(services) != 0) return -1;

    if (pasv_port == NULL) pasv_port = sym_create_table();
    if (pasv_port == NULL) return -1;
    krn_atexit(release_module_state);

    THREAD *master = thread_create(KRNFTPD_AGENT, "");
    if (master == NULL) return -1;
    auto *context = static_cast<FTPD_TCB *>(master->tcb);
    memset(context, 0, sizeof *context);
    context->start_event = Master_Event;
    if (send_signal(&master->queue->qid, "_MASTER") != 0) {
        thread_destroy(master, TRUE);
        return -1;
    }
    return 0;
}

// The master starts from nothing; a data thread from what its creator
// copied into its block.
static void initialise_the_thread(THREAD *thread) {
    tcb = static_cast<FTPD_TCB *>(thread->tcb);
    if (tcb->start_event == Master_Event) {
        memset(tcb, 0, sizeof *tcb);
        tcb->start_event = Master_Event;
    }
    tcb->socket = 0;
}

// -- Requests from the control side ------------------------------------------------

namespace {

// Takes the fields of a file request into the running thread's block. A
// body that does not hold the request is answered as failed.
template <class Record>
void take_file_request(THREAD *thread, int mode, krn::msg::decoder<Record> decode,
                       krn::msg::releaser<Record> release) {
    const EVENT *event = thread->event;
    release_names(tcb);
    // The master answers whoever asked; a data thread keeps its control thread.
    if (tcb->start_event == Master_Event) tcb->reply_queue = event->sender;
    Record *request = NULL;
    if (decode(event->body, event->body_size, &request) != 0) {
        const QUEUE_ID to = event->sender;
        send_signal(&to, FTPD_ERROR, self(thread));
        raise_exception(Bad_Request_Event);
        return;
    }
    tcb->mode = mode;
    tcb->control_id = request->control_id;
    tcb->passive = request->passive;
    tcb->type = request->filetype;
    tcb->host = request->host;
    tcb->port = request->port;
    tcb->start_offset = 0;
    tcb->size_limit = FTPD_NO_LIMIT;
    if constexpr (requires { request->offset; }) tcb->start_offset = request->offset;
    if constexpr (requires { request->maxsize; }) tcb->size_limit = request->maxsize;
    tcb->file_name = request->file_name;
    tcb->pipe_name = request->pipe;
    request->file_name = request->pipe = NULL;
    release(&request);
}

} // namespace

static void get_message_put_file(THREAD *thread) {
    take_file_request(thread, FTPD_MODE_SEND, decode_krn_ftpd_putf, free_krn_ftpd_putf);
}

static void get_message_get_file(THREAD *thread) {
    take_file_request(thread, FTPD_MODE_RECEIVE, decode_krn_ftpd_getf, free_krn_ftpd_getf);
}

static void get_message_append_file(THREAD *thread) {
    take_file_request(thread, FTPD_MODE_APPEND, decode_krn_ftpd_append, free_krn_ftpd_append);
}

static void get_message_passive(THREAD *thread) {
    const EVENT *event = thread->event;
    release_names(tcb);
    tcb->reply_queue = event->sender;
    KRN_FTPD_PASSIVE_RECORD *request = NULL;
    if (decode_krn_ftpd_passive(event->body, event->body_size, &request) != 0) {
        answer(thread, FTPD_ERROR);
        raise_exception(Bad_Request_Event);
        return;
    }
    tcb->mode = FTPD_MODE_PASSIVE;
    tcb->passive = 1;
    tcb->control_id = request->control_id;
    tcb->port = request->port;
    tcb->host = request->host;
    tcb->client = request->client;
    tcb->local = request->local;
    free_krn_ftpd_passive(&request);
}

static void get_message_abort(THREAD *thread) {
    const EVENT *event = thread->event;
    tcb->reply_queue = event->sender;
    KRN_FTPD_ABORT_RECORD *request = NULL;
    if (decode_krn_ftpd_abort(event->body, event->body_size, &request) != 0) {
        answer(thread, FTPD_ABORTED);
        raise_exception(Bad_Request_Event);
        return;
    }
    tcb->control_id = request->control_id;
    free_krn_ftpd_abort(&request);
}

static void check_connection_type(THREAD *) {
    the_next_event = tcb->passive ? Passive_Event : Active_Event;
}

// A data thread for the request in the master's block: it gets a copy of
// the block, the names (each keeps one owner) and the request itself.
static void create_child_thread(THREAD *thread) {
    static const struct {
        int mode;
        int16_t event;
        const char *name;
    } starts[] = {
        {FTPD_MODE_SEND, Put_File_Event, FTPD_PUT_FILE},
        {FTPD_MODE_RECEIVE, Get_File_Event, FTPD_GET_FILE},
        {FTPD_MODE_APPEND, Append_File_Event, FTPD_APPEND_FILE},
        {FTPD_MODE_PASSIVE, Passive_Event, FTPD_PASSIVE},
    };
    int16_t event = NO_EVENT;
    const char *event_name = NULL;
    for (const auto &start : starts)
        if (start.mode == tcb->mode) event = start.event, event_name = start.name;
    sys_check(event_name != NULL);

    char name[24];
    thread_name(name, sizeof name, tcb->control_id);
    // The name is taken while the control connection's data thread lives.
    THREAD *child = thread_create(KRNFTPD_AGENT, name);
    if (child == NULL) {
        answer(thread, FTPD_ERROR);
        return;
    }
    auto *context = static_cast<FTPD_TCB *>(child->tcb);
    *context = *tcb;
    context->start_event = event;
    context->socket = 0;
    context->entered_port = 0;
    context->abort_asked = FALSE;
    tcb->file_name = tcb->pipe_name = NULL;
    const EVENT *request = thread->event;
    if (event_send(&child->queue->qid, &tcb->reply_queue, event_name, request->body,
                   request->body_size, NULL, NULL, NULL, 0) != 0) {
        release_names(context);
        thread_destroy(child, TRUE);
        answer(thread, FTPD_ERROR);
    }
}

// Passes the request on to the control connection's data thread. Without
// one the control side would wait for ever: it hears that the file cannot
// be moved, or that nothing is left to abort.
static void send_event_to_child_thread(THREAD *thread) {
    char name[24];
    thread_name(name, sizeof name, tcb->control_id);
    THREAD *child = thread_lookup(KRNFTPD_AGENT, name);
    const EVENT *request = thread->event;
    const Bool abort = strcmp(request->name, FTPD_ABORT) == 0 ? TRUE : FALSE;
    if (child == NULL || child == thread) {
        answer(thread, abort ? FTPD_ABORTED : FTPD_ERROR);
        return;
    }
    if (event_send(&child->queue->qid, &tcb->reply_queue, request->name, request->body,
                   request->body_size, NULL, NULL, NULL, 0) != 0 &&
        !abort)
        answer(thread, FTPD_ERROR);
}

// -- Passive listeners ----------------------------------------------------------------

// Looks for a free port from the one asked for, on the address the client
// reached: ports this agent already listens on are passed over, and so are
// ports another program holds, up to 200 tries. Any other failure ends the
// search.
static void open_listen_socket(THREAD *) {
    tcb->mode = FTPD_MODE_NONE;
    if (pasv_port == NULL) { // the master has ended: the agent is going
        the_next_event = Error_Event;
        return;
    }
    long port = tcb->port;
    // A port above the base is taken as already shifted.
    if (port > ip_portbase) port -= ip_portbase;
    int attempts = 0;
    int listener = -1;
    while (attempts < PASSIVE_ATTEMPTS && port > 0 && port <= 0xFFFF) {
        char key[8];
        port_key(key, sizeof key, static_cast<dbyte>(port));
        if (sym_lookup_symbol(pasv_port, key) == NULL) {
            attempts++;
            ip_passive = htonl(tcb->local); // 0: every address
            listener = passive_TCP(key, LISTEN_QUEUE_MAX);
            if (listener >= 0 || connect_error() != PORT_USED) break;
        }
        port++;
    }
    if (listener < 0) {
        the_next_event = Error_Event;
        return;
    }
    char key[8];
    port_key(key, sizeof key, static_cast<dbyte>(port));
    if (sym_create_symbol(pasv_port, key, key) == NULL) {
        close_socket(listener);
        the_next_event = Error_Event;
        return;
    }
    tcb->socket = listener;
    tcb->entered_port = static_cast<dbyte>(port);
    tcb->port = static_cast<dbyte>(port + ip_portbase);
    the_next_event = Ok_Event;
}

static void signal_passive_open(THREAD *thread) {
    lsend_ftpd_pass_ok(&tcb->reply_queue, self(thread), NULL, NULL, NULL, 0, tcb->host, tcb->port);
}

static void wait_for_socket_input(THREAD *thread) {
    request_sent(thread, lsend_input(&sockq, self(thread), NULL, NULL, NULL, 0, 0,
                                     static_cast<qbyte>(tcb->socket), 0));
}

// Lets in the control connection's client alone: a connection from any
// other address is closed and the listener waits on, as it does when the
// connection went away before it was taken. Out of descriptors, it waits
// for the pause's alarm first.
static void accept_client_connection(THREAD *thread) {
    const KRN_ACCEPTED accepted = krn_accept(&listener, tcb->socket, self(thread));
    switch (accepted.outcome) {
    case KRN_ACCEPT_TAKEN:
        break;
    case KRN_ACCEPT_NONE:
        raise_exception(Retry_Event);
        return;
    case KRN_ACCEPT_PAUSED:
        raise_exception(Pause_Event);
        return;
    case KRN_ACCEPT_FAILED:
        raise_exception(Error_Event);
        return;
    }
    const int data = accepted.socket;
    struct sockaddr_in peer;
    if (get_peer_addr(data, &peer, NULL, 0) != 0 || ntohl(peer.sin_addr.s_addr) != tcb->client) {
        close_socket(data);
        raise_exception(Retry_Event);
        return;
    }
    krnsock_close(tcb->socket);
    give_port_back();
    tcb->socket = data;
}

static void set_transfer_mode(THREAD *) {
    switch (tcb->mode) {
    case FTPD_MODE_SEND:
        the_next_event = Put_File_Mode_Event;
        break;
    case FTPD_MODE_RECEIVE:
        the_next_event = Get_File_Mode_Event;
        break;
    case FTPD_MODE_APPEND:
        the_next_event = Append_File_Mode_Event;
        break;
    default:
        break; // the request is still to come
    }
}

// -- Active connections -------------------------------------------------------------

// Outgoing connections are not shifted by the port base.
static void connect_to_client(THREAD *thread) {
    request_sent(thread, lsend_connect(&sockq, self(thread), NULL, NULL, NULL, 0, 0, "TCP", "", "",
                                       tcb->port, tcb->host, 0));
}

// The socket agent reports a connect done once the socket is writable,
// which a refused connect is too: its own error says which.
static void get_connection_handle(THREAD *thread) {
    KRN_SOCK_OK_RECORD *reply = NULL;
    if (decode_krn_sock_ok(thread->event->body, thread->event->body_size, &reply) == 0)
        tcb->socket = static_cast<int>(reply->socket);
    free_krn_sock_ok(&reply);
    int error = 0;
    socklen_t size = sizeof error;
    if (tcb->socket <= 0 || getsockopt(tcb->socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
        error != 0)
        raise_exception(Sock_Error_Event);
}

static void signal_connection_failed(THREAD *thread) {
    sendfmt(&operq, ERROR, "krnftpd: could not connect to %s:%d", sock_ntoa(htonl(tcb->host)),
            tcb->port);
    answer(thread, FTPD_ERROR);
}

// -- Transfers ---------------------------------------------------------------------------

static void signal_connection_to_control(THREAD *thread) {
    answer(thread, FTPD_CONNECTED);
}

static dbyte ascii_flag(void) {
    return tcb->type & 1 ? 1 : 0;
}

static void put_file(THREAD *thread) {
    request_sent(thread, lsend_put_file(&tranq, self(thread), NULL, NULL, NULL, 0,
                                        static_cast<qbyte>(tcb->socket), tcb->file_name,
                                        ascii_flag(), tcb->start_offset, 0, tcb->pipe_name));
}

static void receive_file(THREAD *thread, Bool append) {
    request_sent(thread, lsend_get_file(&tranq, self(thread), NULL, NULL, NULL, 0,
                                        static_cast<qbyte>(tcb->socket), tcb->file_name,
                                        ascii_flag(), append ? 0 : tcb->start_offset, 0, append,
                                        tcb->size_limit, tcb->pipe_name));
}

static void get_file(THREAD *thread) {
    receive_file(thread, FALSE);
}

static void append_file(THREAD *thread) {
    receive_file(thread, TRUE);
}

// An upload that went past its limit was cut: the control side must not
// take it for a whole one.
static void signal_end_of_transfer(THREAD *thread) {
    const EVENT *event = thread->event;
    Bool cut = FALSE;
    if (strcmp(event->name, TRAN_GETF_OK) == 0 && tcb->size_limit != FTPD_NO_LIMIT) {
        KRN_TRAN_GETF_OK_RECORD *reply = NULL;
        if (decode_krn_tran_getf_ok(event->body, event->body_size, &reply) == 0)
            cut = reply->size > tcb->size_limit ? TRUE : FALSE;
        free_krn_tran_getf_ok(&reply);
    }
    answer(thread, cut ? FTPD_ERROR : FTPD_END);
}

static void signal_error(THREAD *thread) {
    answer(thread, FTPD_ERROR);
}

// -- Aborts and ends ---------------------------------------------------------------------

static void note_abort_request(THREAD *) {
    tcb->abort_asked = TRUE;
}

// The transfer agent still works on the socket: shutting it down makes
// the agent's next step fail, and its answer comes back here. Closing it
// now would let a new socket take its number under the transfer.
static void shut_down_data_connection(THREAD *) {
    if (tcb->socket > 0) shutdown(tcb->socket, SHUT_RDWR);
}

static void signal_abort_if_requested(THREAD *thread) {
    if (tcb->abort_asked) answer(thread, FTPD_ABORTED);
}

static void close_data_connection(THREAD *) {
    close_socket_held();
}

static void signal_abort_to_control(THREAD *thread) {
    answer(thread, FTPD_ABORTED);
}

static void terminate_the_thread(THREAD *) {
    close_socket_held();
    release_names(tcb);
    if (tcb->start_event == Master_Event) {
        if (pasv_port) sym_delete_table(pasv_port);
        pasv_port = NULL;
    } else {
        give_port_back();
    }
    the_next_event = TERMINATE_EVENT;
}
