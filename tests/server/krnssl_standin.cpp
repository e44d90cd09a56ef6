// The tests' stand-in for the outside SSL agent "KRNSSL" (see the header).
#include "tests/server/krnssl_standin.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krnsock.h"
#include "krn/krnsslm.h"
#include "krn/krntran.h"
#include "utl/utlsock.h"

// Plays the SSL agent's part with one state table that serves two kinds of thread, told apart by
// the event that takes them out of After_Init. Thread "main" owns the listening socket and, for
// each connection accepted, creates a thread, fills its block and sends it a first event. A
// connection's thread turns an HTTP agent request into a request to the socket or transfer agent,
// remembers the sender in its block, and answers when the result event arrives. The block carries
// what one module leaves for a later one, while settings and counters are shared by all threads.
// krnssl_standin_init must run first, since it fills the queue ids the modules send to.
#define STANDIN_STATES(X)                                                                          \
    X(After_Init)                                                                                  \
    X(Listening)                                                                                   \
    X(Serving)                                                                                     \
    X(Reading)                                                                                     \
    X(Writing)                                                                                     \
    X(Sending)                                                                                     \
    X(Broken)                                                                                      \
    X(Defaults)

#define STANDIN_EVENTS(X)                                                                          \
    X(Accepted_Event)                                                                              \
    X(Close_Event)                                                                                 \
    X(Error_Event)                                                                                 \
    X(Finished_Event)                                                                              \
    X(Input_Event)                                                                                 \
    X(Ok_Event)                                                                                    \
    X(Open_Event)                                                                                  \
    X(Put_Slice_Event)                                                                             \
    X(Read_Request_Event)                                                                          \
    X(Restart_Event)                                                                               \
    X(Shutdown_Event)                                                                              \
    X(Write_Request_Event)

// Each pair ties the name used in the table's rows to the function that does the work. The modules
// of a row run in the order written, and some rely on it: Close_Service stands before Open_Service
// because opening overwrites the socket number in the block, and the old socket could then no
// longer be closed.
#define STANDIN_MODULES(X)                                                                         \
    X(Log_The_Event, log_the_event)                                                                \
    X(Open_Service, open_service)                                                                  \
    X(Wait_For_Connection, wait_for_connection)                                                    \
    X(Accept_Connection, accept_connection)                                                        \
    X(Close_Service, close_service)                                                                \
    X(Announce_Connection, announce_connection)                                                    \
    X(Start_Read, start_read)                                                                      \
    X(Reply_Read, reply_read)                                                                      \
    X(Start_Write, start_write)                                                                    \
    X(Reply_Write, reply_write)                                                                    \
    X(Start_Slice, start_slice)                                                                    \
    X(Reply_Slice, reply_slice)                                                                    \
    X(Signal_Peer_Gone, signal_peer_gone)                                                          \
    X(Close_Connection, close_connection)

DIALOG_DECLARE(standin_dlg, MODULE_FN, STANDIN_STATES, STANDIN_EVENTS, STANDIN_MODULES)

namespace {
namespace standin_dlg {
// clang-format off
constexpr Row rows[] = {
    // The thread "main": the listening socket.
    {After_Init, Open_Event,
        {Log_The_Event, Open_Service, Wait_For_Connection}, Listening},
    {After_Init, Restart_Event, {Log_The_Event}, After_Init},
    {Listening, Input_Event,
        {Log_The_Event, Accept_Connection, Wait_For_Connection}, Listening},
    {Listening, Open_Event,
        {Log_The_Event, Close_Service, Open_Service, Wait_For_Connection}, Listening},
    {Listening, Restart_Event, {Log_The_Event, Close_Service}, After_Init},

    // A connection's thread: one request of the HTTP agent at a time.
    {After_Init, Accepted_Event, {Log_The_Event, Announce_Connection}, Serving},
    {Serving, Read_Request_Event, {Log_The_Event, Start_Read}, Reading},
    {Serving, Write_Request_Event, {Log_The_Event, Start_Write}, Writing},
    {Serving, Put_Slice_Event, {Log_The_Event, Start_Slice}, Sending},
    {Serving, Close_Event, {Log_The_Event, Close_Connection}, Serving},
    {Reading, Ok_Event, {Log_The_Event, Reply_Read}, Serving},
    {Reading, Error_Event, {Log_The_Event, Signal_Peer_Gone}, Broken},
    {Reading, Close_Event, {Log_The_Event, Close_Connection}, Reading},
    {Writing, Ok_Event, {Log_The_Event, Reply_Write}, Serving},
    {Writing, Error_Event, {Log_The_Event, Signal_Peer_Gone}, Broken},
    {Writing, Close_Event, {Log_The_Event, Close_Connection}, Writing},
    {Sending, Finished_Event, {Log_The_Event, Reply_Slice}, Serving},
    {Sending, Error_Event, {Log_The_Event, Signal_Peer_Gone}, Broken},
    {Sending, Close_Event, {Log_The_Event, Close_Connection}, Sending},
    // The peer has gone: every request fails until the HTTP agent closes.
    {Broken, Read_Request_Event, {Log_The_Event, Signal_Peer_Gone}, Broken},
    {Broken, Write_Request_Event, {Log_The_Event, Signal_Peer_Gone}, Broken},
    {Broken, Put_Slice_Event, {Log_The_Event, Signal_Peer_Gone}, Broken},
    {Broken, Close_Event, {Log_The_Event, Close_Connection}, Broken},

    {Defaults, Shutdown_Event, {Log_The_Event, Close_Connection}, Defaults},
    {Defaults, Every_Other_Event, {Log_The_Event}, Defaults},
};
// clang-format on
constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;
} // namespace standin_dlg
} // namespace

using namespace standin_dlg;

namespace {

const char agent_name[] = "KRNSSL";
// Sent only by accept_connection to a thread it has just made, never by another agent. It moves
// that thread from After_Init to Serving.
const char accepted_event[] = "_ACCEPTED";
const int listen_queue = 5;
const qbyte read_max = 32000; // bytes asked of the socket agent at most

// Every thread's block: the listening socket and the HTTP master for
// "main", the connection's socket, its number and the HTTP connection
// being served for the others.
struct STANDIN_TCB {
    // Owned by this thread and given up only through close_own_socket, which puts the 0 back.
    int socket;      // 0: none
    long serial;     // 0 for "main", n for the n-th connection
    // A connection gets a copy of main's value when it is accepted, so a later "SSL_OPEN" from
    // another sender does not redirect connections already made.
    QUEUE_ID http;   // the sender of "SSL_OPEN": every "SSL_ACCEPTED" goes there
    // Set when a request starts and read when its result comes, because the result event is sent
    // by the socket or transfer agent and not by the requester.
    QUEUE_ID client; // the sender of the request being served
};

// Filled in by service_start during the agent's declaration; the modules address their socket and
// file work to these queues.
QUEUE_ID sockq, tranq;
std::vector<int> ports; // from DORVEL_SSL_PORTS
// Counts the attempts to open, so it may run past the end of the list; open_service limits the
// index and not this counter.
size_t next_port = 0;
std::string user_name; // from DORVEL_SSL_USER
std::string log_name;  // from DORVEL_SSL_LOG
long log_order = 0;    // lines written
long connections = 0;  // connections accepted

// The kernel holds the block as untyped memory of the size given to agent_define. It is filled by
// plain assignment after thread_create, so the struct should stay a simple aggregate.
STANDIN_TCB *block(THREAD *thread) {
    return static_cast<STANDIN_TCB *>(thread->tcb);
}

// The file is opened for appending and closed again for each line, so a test can read what has
// been logged while the agent is still running. The number is shared by all threads and starts at
// 1, which gives their lines one common order, as in "3 c1 sent SSL_ACCEPTED".
void log_line(THREAD *thread, const std::string &text) {
    if (log_name.empty()) return;
    const long serial = block(thread)->serial;
    std::ofstream log(log_name, std::ios::app);
    log << ++log_order << ' ' << (serial ? 'c' + std::to_string(serial) : "main") << ' ' << text
        << '\n';
}

// Closes a socket of ours; a close that fails is logged.
void close_own_socket(THREAD *thread) {
    STANDIN_TCB *tcb = block(thread);
    if (tcb->socket == 0) return;
    // Checking first makes a descriptor that was already closed elsewhere show up in the log with
    // its own text, apart from a close that was tried and failed.
    if (!socket_is_alive(tcb->socket))
        log_line(thread, "fail close " + std::to_string(tcb->socket) + ": not an open socket");
    else if (krnsock_close(tcb->socket) != 0)
        log_line(thread, "fail close " + std::to_string(tcb->socket) + ": " + strerror(errno));
    // Cleared even after a failed close, so that a second call does nothing. Otherwise it might
    // close an unrelated socket that had since been given the same number.
    tcb->socket = 0;
}

// A listening socket on the loopback address; -1 when it cannot be made.
int listen_on(int port) {
    const int sock = create_socket("tcp");
    if (sock < 0) return -1;
    sockaddr_in address;
    build_sockaddr(&address, INADDR_LOOPBACK, static_cast<dbyte>(port));
    if (bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(sock, listen_queue) != 0) {
        // The caller gets only -1 and no descriptor, so the socket must be released here.
        close(sock);
        return -1;
    }
    return sock;
}

} // namespace

static void initialise_the_thread(THREAD *thread);

int krnssl_standin_init(void) {
    // A repeated call returns before the environment is read, so changed settings have no effect
    // while the agent exists.
    if (agent_lookup(agent_name) != NULL) return 0;
    // Several messages share one event where the table treats them alike. A finished read and a
    // finished write are both Ok_Event, and the state, Reading or Writing, decides which reply is
    // sent. Failures from the socket and the transfer agent all become Error_Event.
    static const METHOD_ROW methods[] = {
        {SHUTDOWN, Shutdown_Event, 255},
        {SSL_OPEN, Open_Event, 100},
        {SSL_RESTART, Restart_Event, 100},
        {SSL_READ_REQUEST, Read_Request_Event, 100},
        {SSL_WRITE_REQUEST, Write_Request_Event, 100},
        {SSL_PUT_SLICE, Put_Slice_Event, 100},
        {SSL_CLOSE, Close_Event, 100},
        {accepted_event, Accepted_Event, 100},
        {SOCK_INPUT_OK, Input_Event, 100},
        {SOCK_READ_OK, Ok_Event, 100},
        {SOCK_WRITE_OK, Ok_Event, 100},
        {SOCK_CLOSED, Error_Event, 100},
        {SOCK_ERROR, Error_Event, 100},
        {SOCK_TIMEOUT, Error_Event, 100},
        {TRAN_PUTF_OK, Finished_Event, 100},
        {TRAN_CLOSED, Error_Event, 100},
        {TRAN_ERROR, Error_Event, 100},
    };
    if (agent_define(agent_name, tables, initialise_the_thread, sizeof(STANDIN_TCB), 0, 100,
                     methods) == NULL)
        return -1;
    // Must succeed before "main" exists, as its modules send to the queues whose ids are stored
    // here.
    static const SERVICE_ROW services[] = {
        {krnsock_init, "krnsock", &sockq},
        {krntran_init, "krntran", &tranq},
    };
    if (service_start(services) != 0) return -1;

    // These variables outlive a kernel, so they are reset for a process that declares the agent
    // again: the first port is used again and connections count from 1.
    ports.clear();
    next_port = 0;
    const char *list = getenv("DORVEL_SSL_PORTS");
    for (const char *at = list ? list : ""; *at;) {
        char *end = NULL;
        const long port = strtol(at, &end, 10);
        // Text that is not a number ends the list: "8080,x,8081" gives only 8080. A number out of
        // range is merely skipped, so "0,70000,8080" also gives 8080.
        if (end == at) break;
        if (port > 0 && port < 65536) ports.push_back(static_cast<int>(port));
        // Steps over one comma. A trailing comma therefore ends the loop cleanly, and since strtol
        // skips blanks, "8080 8081" gives both ports.
        at = *end == ',' ? end + 1 : end;
    }
    const char *user = getenv("DORVEL_SSL_USER");
    user_name = user ? user : "";
    const char *log = getenv("DORVEL_SSL_LOG");
    log_name = log ? log : "";
    log_order = 0;
    connections = 0;

    THREAD *main_thread = thread_create(agent_name, "main");
    if (main_thread == NULL) return -1;
    *block(main_thread) = STANDIN_TCB{0, 0, {0, 0}, {0, 0}};
    return 0;
}

// The creator has filled the block.
static void initialise_the_thread(THREAD *) {
    // A new thread has nothing to do of its own accord; it waits for "SSL_OPEN" or, on a
    // connection, for the accepted event.
    the_next_event = NO_EVENT;
}

// Stands first in every row, so the "recv" line precedes any line the event's other modules write.
static void log_the_event(THREAD *thread) {
    const EVENT *event = thread->event;
    log_line(thread, std::string("recv ") + event->name + " " + std::to_string(event->body_size));
}

// When no socket can be opened, the block's socket stays 0 and only the log tells of it. The
// thread still moves to Listening, where wait_for_connection then asks for nothing and another
// "SSL_OPEN" can try again.
static void open_service(THREAD *thread) {
    STANDIN_TCB *tcb = block(thread);
    tcb->http = thread->event->sender;
    if (ports.empty()) {
        log_line(thread, "fail listen: no port in DORVEL_SSL_PORTS");
        return;
    }
    // With two ports listed, the first open takes index 0, the second index 1, and the third and
    // later ones index 1 again.
    const int port = ports[next_port < ports.size() ? next_port : ports.size() - 1];
    // Advanced before the attempt, so a port that fails to open is used up as well.
    next_port++;
    const int sock = listen_on(port);
    if (sock < 0) {
        log_line(thread, "fail listen " + std::to_string(port) + ": " + strerror(errno));
        return;
    }
    tcb->socket = sock;
    log_line(thread, "open " + std::to_string(port));
    lsend_ssl_open_ok(&tcb->http, self(thread), NULL, NULL, NULL, 0, static_cast<dbyte>(port));
}

// Asks the socket agent to report input on the listening socket, which here means a connection to
// accept. The table runs this again after each accept, so that the next connection is noticed too.
static void wait_for_connection(THREAD *thread) {
    const STANDIN_TCB *tcb = block(thread);
    if (tcb->socket != 0)
        lsend_input(&sockq, self(thread), NULL, NULL, NULL, 0, 0, static_cast<qbyte>(tcb->socket),
                    0);
}

static void accept_connection(THREAD *thread) {
    const STANDIN_TCB *tcb = block(thread);
    const int sock = accept_socket(tcb->socket);
    // A failed accept creates no thread and uses no number; the row goes on to wait for the next
    // connection.
    if (sock < 0) return;
    THREAD *connection = thread_create(agent_name, "");
    if (connection == NULL) {
        // No thread has taken over the new socket yet, so it is closed here.
        close_socket(sock);
        return;
    }
    *block(connection) = STANDIN_TCB{sock, ++connections, tcb->http, {0, 0}};
    const byte_t nul = 0;
    // The announcement is left to the new thread, so that "SSL_ACCEPTED" comes from the
    // connection's own queue and the HTTP agent can address its requests there. The body is a
    // single zero byte, logged as "recv _ACCEPTED 1".
    event_send(self(connection), NULL, accepted_event, &nul, 1, NULL, NULL, NULL, 0);
}

static void close_service(THREAD *thread) {
    close_own_socket(thread);
}

static void announce_connection(THREAD *thread) {
    const STANDIN_TCB *tcb = block(thread);
    lsend_ssl_accepted(&tcb->http, self(thread), NULL, NULL, NULL, 0,
                       static_cast<qbyte>(tcb->socket), user_name.c_str(), "", 0);
    log_line(thread, std::string("sent ") + SSL_ACCEPTED);
}

static void start_read(THREAD *thread) {
    STANDIN_TCB *tcb = block(thread);
    tcb->client = thread->event->sender;
    SSL_READ_REQUEST_RECORD *request = NULL;
    // A request of size 0, or one that cannot be decoded, still asks for one byte. Sizes between 1
    // and 32000 pass unchanged, and 50000 becomes 32000, all before the value is narrowed for the
    // socket agent.
    qbyte wanted = 1;
    if (get_ssl_read_request(thread->event->body, &request) == 0 && request->size > 0)
        wanted = request->size < read_max ? request->size : read_max;
    free_ssl_read_request(&request);
    lsend_read(&sockq, self(thread), NULL, NULL, NULL, 0, 0, static_cast<qbyte>(tcb->socket),
               static_cast<dbyte>(wanted), 1, 0);
}

static void reply_read(THREAD *thread) {
    const STANDIN_TCB *tcb = block(thread);
    KRN_SOCK_READ_OK_RECORD *reply = NULL;
    // The reply passes on the size and data that the socket agent reported, not the size that was
    // requested. The record is freed only after the send, which reads from it.
    if (get_krn_sock_read_ok(thread->event->body, &reply) == 0)
        lsend_ssl_read_ok(&tcb->client, self(thread), NULL, NULL, NULL, 0, reply->size,
                          reply->data);
    free_krn_sock_read_ok(&reply);
}

static void start_write(THREAD *thread) {
    STANDIN_TCB *tcb = block(thread);
    tcb->client = thread->event->sender;
    SSL_WRITE_REQUEST_RECORD *request = NULL;
    if (get_ssl_write_request(thread->event->body, &request) == 0)
        lsend_write(&sockq, self(thread), NULL, NULL, NULL, 0, 0, static_cast<qbyte>(tcb->socket),
                    request->size, request->data, 0);
    free_ssl_write_request(&request);
}

// The answer carries the connection's socket number, not a count of bytes written.
static void reply_write(THREAD *thread) {
    const STANDIN_TCB *tcb = block(thread);
    lsend_ssl_write_ok(&tcb->client, self(thread), NULL, NULL, NULL, 0,
                       static_cast<qbyte>(tcb->socket), 0);
}

// Only the file's name and the start and end of the slice pass through here; the transfer agent is
// given the socket and sends the bytes itself.
static void start_slice(THREAD *thread) {
    STANDIN_TCB *tcb = block(thread);
    tcb->client = thread->event->sender;
    SSL_PUT_SLICE_RECORD *request = NULL;
    if (get_ssl_put_slice(thread->event->body, &request) == 0)
        lsend_put_file(&tranq, self(thread), NULL, NULL, NULL, 0, static_cast<qbyte>(tcb->socket),
                       request->file_name, 0, request->start, request->end, "");
    free_ssl_put_slice(&request);
}

static void reply_slice(THREAD *thread) {
    const STANDIN_TCB *tcb = block(thread);
    lsend_ssl_put_slice_ok(&tcb->client, self(thread), NULL, NULL, NULL, 0, 0);
}

// Serves two cases. When a read, write or slice fails, the event comes from the agent doing the
// work, so the error goes to the client remembered at the start. In Broken, a new request is
// refused at once without touching the socket.
static void signal_peer_gone(THREAD *thread) {
    STANDIN_TCB *tcb = block(thread);
    // A request that came while broken is answered where it came from.
    if (strncmp(thread->event->name, "SSL_", 4) == 0) tcb->client = thread->event->sender;
    lsend_ssl_error(&tcb->client, self(thread), NULL, NULL, NULL, 0, 0);
    log_line(thread, std::string("sent ") + SSL_ERROR);
}

// Reached by "SSL_CLOSE" in each of a connection's working states, even with a request still under
// way, and by a shutdown. It sends no reply. For "main", a shutdown closes the listening socket in
// the same way.
static void close_connection(THREAD *thread) {
    close_own_socket(thread);
    the_next_event = TERMINATE_EVENT;
}
