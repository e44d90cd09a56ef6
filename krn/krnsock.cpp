// The socket agent: one kernel thread keeps every open request, waits for
// all their sockets at once (krnsock_wait.h), reads, writes or signals each
// ready one once per cycle, and then yields to the other threads.
//
// The wait is told what each socket waits for as requests come and go: a
// socket waits for input when it has an input request, and for output
// when it has output requests; its writes go out one after the other, in
// the order they were asked for. The kernel's wake-up pipe ends the wait.
#include "krn/krnsock.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "krn/krnsock_dlg.h"
#include "krn/krnsock_wait.h"
#include "utl/utlexdr.h"
#include "utl/utlmem.h"
#include "utl/utlsock.h"
#include "utl/utlstr.h"

static const char module_name[] = "krnsock";

using namespace krnsock_dlg;
using krn::SOCK_READY;

// One open request.
struct SOCK_REQUEST {
    SOCK_REQUEST *next, *prev;
    QUEUE_ID reply_to;
    int input_socket;  // 0: none
    int output_socket; // 0: none
    byte_t *buffer;    // read buffer or data to write; NULL for a readiness wait
    qbyte maximum;
    qbyte done;
    qbyte minimum;
    dbyte timeout; // seconds as given; 0: none
    time_t expiry; // 0: none
    qbyte tag;
    Bool repeat;
    Bool huge;
    EVENT *event;              // the write request whose body holds the data, or NULL
    uint64_t serial;           // creation order
    bool waiting;              // entered in its socket's waits
    SOCK_REQUEST *next_output; // the socket's next output request
    bool connecting;           // a CONNECT: the socket is the agent's until it is connected
};

namespace {

const char TIMEOUT_SELF[] = "_TIMEOUT";
enum { WAIT_MS = 1000, REPLY_SIZE = 1024, TEXT_MAX = 256 };

// What one socket waits for. The entry stays while the socket has no
// requests, for the owner of its last ones: requests from another owner may
// name another descriptor that got the number.
struct SOCKET_WAITS {
    SOCK_REQUEST *input; // at most one
    SOCK_REQUEST *first_output;
    SOCK_REQUEST *last_output;
    QUEUE_ID owner;
    bool known; // the entry is in use
};

RING_LINKS requests = {&requests, &requests}; // in creation order
uint64_t request_tally = 0;
time_t earliest_expiry = 0; // no request expires before; 0: none known

// By socket number, as the wait keeps its own: numbers are small and
// reused, and a look-up is then one index.
std::vector<SOCKET_WAITS> sockets;
std::vector<SOCK_READY> ready; // the sockets of this cycle
std::vector<int> closed;       // sockets found not open by the last wait
bool woken = false;            // the last wait ended for a signal
size_t ready_position = 0;
SOCK_REQUEST *active = NULL; // the request being served
int failure = 0;             // errno of the failed read or write
uint64_t reads_done = 0;     // read calls made, for krnsock_reads

QUEUE_ID operq = {0, 0};
QUEUE_ID sockq = {0, 0};
Bool trace_on = FALSE;
Bool activity = FALSE; // a request came or a socket was ready since the last wait
// Something went to another queue in this run of the agent: the threads
// it woke must run before the agent sleeps.
bool sent = false;

byte_t reply_data[REPLY_SIZE];
SIZED_BLOCK reply_block = {REPLY_SIZE, reply_data};

// Blocks of ended requests, kept for the next ones of the same size: every
// read and write takes a request record, and a connection asks for one read
// after another, each of the same size. A block taken is its taker's to
// fill: a read buffer is read into, a record is cleared.
enum { SPARES = 64 };
void *spare_block[SPARES];
size_t spare_size[SPARES];
int spares = 0;

void *take_block(size_t size) {
    for (int i = spares - 1; i >= 0; i--)
        if (spare_size[i] == size) {
            void *block = spare_block[i];
            spares--;
            spare_block[i] = spare_block[spares];
            spare_size[i] = spare_size[spares];
            return block;
        }
    return mem_alloc(size);
}

void give_back_block(void *block, size_t size) {
    if (block == NULL) return;
    if (spares == SPARES) {
        mem_free(block);
        return;
    }
    spare_block[spares] = block;
    spare_size[spares++] = size;
}

void free_spare_blocks(void) {
    while (spares > 0) mem_free(spare_block[--spares]);
}

time_t clock_seconds() {
    timespec now;
    krn_clock(&now);
    return now.tv_sec;
}

// A trace line, made only while tracing is on: the agent traces at every
// step, and a call that formats nothing would still cost its arguments'
// passing on each.
#define TRACE(...) (trace_on ? trace_line(__VA_ARGS__) : (void)0)
void trace_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void trace_line(const char *format, ...) {
    char line[TEXT_MAX];
    va_list args;
    va_start(args, format);
    if (vsnprintf(line, sizeof line, format, args) < 0) line[0] = '\0';
    va_end(args);
    sendfmt(&operq, INFO, "%s", line);
    sent = true;
}

// The first eight bytes of a chunk read or written.
void trace_bytes(const byte_t *data, size_t size) {
    if (!trace_on) return;
    unsigned b[8] = {};
    for (size_t i = 0; i < 8 && i < size; i++) b[i] = data[i];
    trace_line("krnsock: %02x %02x %02x %02x %02x %02x %02x %02x...", b[0], b[1], b[2], b[3], b[4],
               b[5], b[6], b[7]);
}

// --- Replies ---------------------------------------------------------------------

void reply_ok(const QUEUE_ID *to, const char *name, int socket, qbyte tag) {
    int size = exdr_writed(&reply_block, "qq", static_cast<qbyte>(socket), tag);
    event_send(to, NULL, name, reply_data, static_cast<size_t>(size), NULL, NULL, NULL, 0);
    sent = true;
}

void reply_error(const QUEUE_ID *to, const char *text, qbyte socket, qbyte tag) {
    char cut[TEXT_MAX];
    snprintf(cut, sizeof cut, "%s", text ? text : "");
    int size = exdr_writed(&reply_block, "sqq", cut, socket, tag);
    event_send(to, NULL, SOCK_ERROR, reply_data, static_cast<size_t>(size), NULL, NULL, NULL, 0);
    sent = true;
}

int socket_of(const SOCK_REQUEST *request) {
    return request->input_socket ? request->input_socket : request->output_socket;
}

// "SOCK_CLOSED" or "SOCK_TIMEOUT" with the bytes done so far (the low 16
// bits of the count after a huge request).
void reply_with_data(const SOCK_REQUEST *request, const char *name) {
    dbyte size = static_cast<dbyte>(request->done);
    const byte_t *data = size ? request->buffer : NULL;
    qbyte socket = static_cast<qbyte>(socket_of(request));
    if (strcmp(name, SOCK_CLOSED) == 0)
        lsend_sock_closed(&request->reply_to, &sockq, NULL, NULL, NULL, 0, request->timeout, socket,
                          size, data, request->tag);
    else
        lsend_sock_timeout(&request->reply_to, &sockq, NULL, NULL, NULL, 0, request->timeout,
                           socket, size, data, request->tag);
    sent = true;
}

// --- Requests and the wait ----------------------------------------------------------

void update_waits(int socket, const SOCKET_WAITS &entry) {
    krn::sockwait_want(socket, entry.input != NULL, entry.first_output != NULL);
}

// The socket's entry, or NULL when none is in use.
SOCKET_WAITS *find_waits(int socket) {
    if (static_cast<size_t>(socket) >= sockets.size()) return NULL;
    SOCKET_WAITS &entry = sockets[static_cast<size_t>(socket)];
    return entry.known ? &entry : NULL;
}

// The number no longer names the descriptor it did: nothing known stays.
void forget_socket(int socket) {
    if (SOCKET_WAITS *entry = find_waits(socket)) *entry = SOCKET_WAITS{};
    krn::sockwait_forget(socket);
}

void enter_waits(SOCK_REQUEST *request) {
    int socket = socket_of(request);
    SOCKET_WAITS *found = find_waits(socket);
    if (found && found->input == NULL && found->first_output == NULL &&
        !same_queue(found->owner, request->reply_to)) {
        forget_socket(socket);
        found = NULL;
    }
    if (found == NULL) {
        if (static_cast<size_t>(socket) >= sockets.size())
            sockets.resize(static_cast<size_t>(socket) + 1);
        found = &sockets[static_cast<size_t>(socket)];
        *found = SOCKET_WAITS{NULL, NULL, NULL, request->reply_to, true};
    }
    SOCKET_WAITS &entry = *found;
    entry.owner = request->reply_to;
    if (request->input_socket)
        entry.input = request;
    else {
        if (entry.last_output)
            entry.last_output->next_output = request;
        else
            entry.first_output = request;
        entry.last_output = request;
    }
    // An entry goes only when no request waits in it.
    request->waiting = true;
    update_waits(socket, entry);
}

void leave_waits(SOCK_REQUEST *request) {
    SOCKET_WAITS &entry = sockets[static_cast<size_t>(socket_of(request))];
    if (entry.input == request)
        entry.input = NULL;
    else {
        SOCK_REQUEST *before = NULL;
        SOCK_REQUEST *output = entry.first_output;
        while (output != request) {
            sys_check(output != NULL);
            before = output;
            output = output->next_output;
        }
        if (before)
            before->next_output = request->next_output;
        else
            entry.first_output = request->next_output;
        if (entry.last_output == request) entry.last_output = before;
    }
    request->waiting = false;
    update_waits(socket_of(request), entry);
}

SOCK_REQUEST *create_request(THREAD *thread, dbyte timeout, qbyte tag) {
    auto *request = static_cast<SOCK_REQUEST *>(take_block(sizeof(SOCK_REQUEST)));
    if (request == NULL) return NULL;
    *request = SOCK_REQUEST{};
    list_reset(request);
    list_relink(requests.prev, request, &requests);
    request->reply_to = thread->event->sender;
    request->timeout = timeout;
    request->tag = tag;
    request->serial = ++request_tally;
    if (timeout) {
        request->expiry = clock_seconds() + timeout;
        if (earliest_expiry == 0 || request->expiry < earliest_expiry)
            earliest_expiry = request->expiry;
    }
    activity = TRUE;
    return request;
}

void destroy_request(SOCK_REQUEST *request) {
    if (request->waiting) leave_waits(request);
    list_unlink(request);
    if (request->event)
        event_destroy(request->event);
    else if (request->input_socket)
        give_back_block(request->buffer, request->maximum);
    else
        mem_free(request->buffer);
    if (active == request) active = NULL;
    give_back_block(request, sizeof(SOCK_REQUEST));
}

// Drops, without reply, the socket's input request and/or its output requests.
void drop_requests(int socket, bool inputs, bool outputs) {
    for (;;) {
        const SOCKET_WAITS *found = find_waits(socket);
        if (found == NULL) return;
        SOCK_REQUEST *victim = inputs && found->input ? found->input
                               : outputs              ? found->first_output
                                                      : NULL;
        if (victim == NULL) return;
        destroy_request(victim);
    }
}

// Every request goes, and the wait holds only the wake-up pipe.
void discard_requests(void) {
    while (!list_empty(&requests)) {
        auto *request = static_cast<SOCK_REQUEST *>(requests.next);
        request->waiting = false;
        destroy_request(request);
    }
    free_spare_blocks();
    sockets.clear();
    if (krn::sockwait_reset(krn_wakeup_fd()) != 0)
        sendfmt(&operq, ERROR, "krnsock: no epoll set: %s", strerror(errno));
    ready.clear();
    ready_position = 0;
    active = NULL;
    earliest_expiry = 0;
}

// A descriptor that is no longer open: every request on it is answered
// "SOCK_CLOSED", in the order the requests were made.
void close_requests(int socket) {
    std::vector<SOCK_REQUEST *> victims;
    krn::sockwait_forget(socket);
    const SOCKET_WAITS *found = find_waits(socket);
    if (found == NULL) return;
    if (found->input) victims.push_back(found->input);
    for (SOCK_REQUEST *output = found->first_output; output; output = output->next_output)
        victims.push_back(output);
    std::sort(victims.begin(), victims.end(),
              [](const SOCK_REQUEST *a, const SOCK_REQUEST *b) { return a->serial < b->serial; });
    for (SOCK_REQUEST *request : victims) {
        reply_with_data(request, SOCK_CLOSED);
        destroy_request(request);
    }
    forget_socket(socket);
}

// Waits for the sockets and the wake-up pipe; the ready sockets, or -1
// with errno. A signal ends the wait through the pipe even when it came
// just before the wait began.
int wait_for(int timeout) {
    return krn::sockwait_wait(ready, closed, timeout, &woken);
}

// Up to a second when nothing else is to run, else not at all.
int wait_timeout(int longest) {
    return sent ? 0 : longest;
}

// Drops the "FLUSH" requests for this number that wait in the queue: they
// were sent for the socket that had the number before a new one got it
// (its owner closes it right after sending), and must not drop the new
// socket's requests. No one can name the new socket before it is reported.
void drop_stale_flushes(QUEUE *queue, int socket) {
    for (EVENT *event = event_iterate(queue, NULL); event;) {
        EVENT *next = event_iterate(queue, event);
        KRN_SOCK_FLUSH_RECORD named;
        if (strcmp(event->name, FLUSH) == 0 &&
            view_krn_sock_flush(event->body, event->body_size, &named) == 0 &&
            named.socket == static_cast<qbyte>(socket))
            event_destroy(event_accept(queue, event));
        event = next;
    }
}

// Socket numbers that a request may name.
bool usable(qbyte socket) {
    return socket != 0 && socket <= static_cast<qbyte>(INT_MAX);
}

void create_read(THREAD *thread, Bool repeat, Bool huge) {
    EVENT *event = thread->event;
    dbyte timeout = 0;
    qbyte socket = 0, maximum = 0, minimum = 0, tag = 0;
    // A body that does not hold its format reads as all zeros: refused below.
    auto take = [&](const auto &asked) {
        timeout = asked.timeout, socket = asked.socket, tag = asked.tag;
        maximum = asked.max_size, minimum = asked.min_size;
    };
    if (huge) {
        KRN_SOCK_READH_RECORD asked;
        view_krn_sock_readh(event->body, event->body_size, &asked);
        take(asked);
    } else {
        KRN_SOCK_READ_RECORD asked;
        view_krn_sock_read(event->body, event->body_size, &asked);
        take(asked);
    }
    TRACE("krnsock: %s min=%ld max=%ld socket=%ld timeout=%d", huge ? "READH" : "READ",
          static_cast<long>(minimum), static_cast<long>(maximum), static_cast<long>(socket),
          timeout);
    if (maximum == 0 || !usable(socket)) {
        reply_error(&event->sender, "Null read request", socket, tag);
        return;
    }
    SOCK_REQUEST *request = create_request(thread, timeout, tag);
    if (request == NULL) {
        reply_error(&event->sender, "Out of memory", socket, tag);
        return;
    }
    drop_requests(static_cast<int>(socket), true, false);
    request->input_socket = static_cast<int>(socket);
    request->maximum = maximum;
    // A minimum above the maximum could never be reached.
    request->minimum = minimum == 0 || minimum > maximum ? maximum : minimum;
    request->repeat = repeat;
    request->huge = huge;
    request->buffer = static_cast<byte_t *>(take_block(maximum));
    if (request->buffer == NULL) {
        raise_exception(Exception_Event);
        return;
    }
    enter_waits(request);
}

// The data stays in the request's body, which the request takes over.
void create_write(THREAD *thread, Bool huge) {
    EVENT *event = thread->event;
    dbyte timeout = 0;
    qbyte socket = 0, size = 0, tag = 0;
    byte_t *data = NULL;
    // A body that does not hold its format reads as all zeros: refused below.
    auto take = [&](const auto &asked) {
        timeout = asked.timeout, socket = asked.socket, size = asked.size, data = asked.data;
        tag = asked.tag;
    };
    if (huge) {
        KRN_SOCK_WRITEH_RECORD asked;
        view_krn_sock_writeh(event->body, event->body_size, &asked);
        take(asked);
    } else {
        KRN_SOCK_WRITE_RECORD asked;
        view_krn_sock_write(event->body, event->body_size, &asked);
        take(asked);
    }
    if (trace_on) {
        unsigned b[4] = {};
        for (qbyte i = 0; i < 4 && i < size; i++) b[i] = data[i];
        if (huge)
            TRACE("krnsock: WRITEH size=%ld socket=%ld time=%d data=%x%x%x%x",
                  static_cast<long>(size), static_cast<long>(socket), timeout, b[0], b[1], b[2],
                  b[3]);
        else
            TRACE("krnsock: WRITE size=%d socket=%ld time=%d data=%x %x %x %x",
                  static_cast<int>(size), static_cast<long>(socket), timeout, b[0], b[1], b[2],
                  b[3]);
    }
    if (size == 0 || !usable(socket)) {
        reply_error(&event->sender, "Null write request", socket, tag);
        return;
    }
    SOCK_REQUEST *request = create_request(thread, timeout, tag);
    if (request == NULL) {
        reply_error(&event->sender, "Out of memory", socket, tag);
        return;
    }
    request->output_socket = static_cast<int>(socket);
    request->maximum = request->minimum = size;
    request->huge = huge;
    request->event = event;
    thread->event = NULL;
    request->buffer = data;
    enter_waits(request);
}

// An INPUT or OUTPUT request: a socket to wait on in one direction. The
// request, not yet waiting, or NULL when it was refused (already answered).
SOCK_REQUEST *create_wait(THREAD *thread, bool input) {
    EVENT *event = thread->event;
    // INPUT and OUTPUT share one format; a body that does not hold it
    // reads as all zeros: refused below.
    KRN_SOCK_INPUT_RECORD asked;
    view_krn_sock_input(event->body, event->body_size, &asked);
    const dbyte timeout = asked.timeout;
    const qbyte socket = asked.socket, tag = asked.tag;
    TRACE("krnsock: %s socket=%ld timeout=%d", input ? "INPUT" : "OUTPUT",
          static_cast<long>(socket), timeout);
    if (!usable(socket)) {
        reply_error(&event->sender, input ? "Null input request" : "Null output request", socket,
                    tag);
        return NULL;
    }
    SOCK_REQUEST *request = create_request(thread, timeout, tag);
    if (request == NULL) {
        reply_error(&event->sender, "Out of memory", socket, tag);
        return NULL;
    }
    drop_requests(static_cast<int>(socket), input, !input);
    (input ? request->input_socket : request->output_socket) = static_cast<int>(socket);
    return request;
}

void create_input(THREAD *thread, Bool repeat) {
    if (SOCK_REQUEST *request = create_wait(thread, true)) {
        request->repeat = repeat;
        enter_waits(request);
    }
}

} // namespace

// The initialiser belongs to no transition, so the dialog does not list it.
static void initialise_the_thread(THREAD *);

// Every connection is a descriptor: the soft limit on them goes up to the
// hard one, so that as many connections as the system allows are held.
static void raise_file_limit(void) {
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
    const unsigned long before = static_cast<unsigned long>(files.rlim_cur);
    files.rlim_cur = files.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &files) == 0)
        sendfmt(&operq, INFO, "krnsock: open-file limit raised from %lu to %lu", before,
                static_cast<unsigned long>(files.rlim_cur));
}

static void end_sockets(void) {
    sock_term();
}

// Requests still open when the kernel ends go with it.
static void end_agent(void) {
    discard_requests();
    krn::sockwait_end();
    sockq = {0, 0};
}

int krnsock_init(void) {
    if (agent_lookup(module_name) != NULL) return 0;
    static const METHOD_ROW methods[] = {
        {SHUTDOWN, Shutdown_Event, 255},    {READ, Read_Event, 100},
        {READR, Readr_Event, 100},          {READH, Readh_Event, 100},
        {READRH, Readrh_Event, 100},        {WRITE, Write_Event, 100},
        {WRITEH, Writeh_Event, 100},        {INPUT, Input_Event, 100},
        {INPUTR, Inputr_Event, 100},        {OUTPUT, Output_Event, 100},
        {CONNECT, Connect_Event, 100},      {FLUSH, Flush_Event, 100},
        {TIMEOUT_SELF, Timeout_Event, 100},
    };
    // Priority 50, the lowest: its wait runs only when no other thread is ready.
    if (agent_define(module_name, tables, initialise_the_thread, 0, 1, 50, methods) == NULL)
        return -1;
    static const SERVICE_ROW services[] = {{krnoper_init, "krnoper", &operq}};
    if (service_start(services) != 0) return -1;

    if (sock_init() != 0) {
        int error = connect_error();
        sendfmt(&operq, ERROR, "krnsock: could not initialise socket interface");
        sendfmt(&operq, ERROR, "krnsock: %s",
                connect_errlist[error >= 0 && error <= 8 ? error : 0]);
        return -1;
    }
    krn_atexit(end_sockets);
    krn_atexit(end_agent);
    raise_file_limit();
    ip_nonblock = TRUE;
    // Socket 0 means "none" in every request: keep descriptor 0 taken so
    // that no socket is ever given that number.
    if (fcntl(0, F_GETFD) == -1 && errno == EBADF) {
        int kept = open("/dev/null", O_RDONLY); // the lowest free number: 0
        (void)kept;
    }

    discard_requests();
    THREAD *thread = thread_create(module_name, "");
    if (thread == NULL) return -1;
    sockq = thread->queue->qid;
    return 0;
}

void krnsock_trace(Bool flag) {
    trace_on = flag;
}

void krnsock_read_done(int socket, ssize_t result, size_t asked) {
    krn::sockwait_owner_read(socket, result, asked);
}

uint64_t krnsock_reads(void) {
    return reads_done;
}

int krnsock_close(int socket) {
    if (socket > 0) lsend_flush(&sockq, NULL, NULL, NULL, NULL, 0, static_cast<qbyte>(socket));
    return close_socket(socket);
}

static void initialise_the_thread(THREAD *) {
    discard_requests();
    activity = FALSE;
    sent = false;
    the_next_event = Ok_Event;
}

// --- Taking requests -----------------------------------------------------------------

static void create_read_request(THREAD *thread) {
    create_read(thread, FALSE, FALSE);
}

static void create_read_repeat_request(THREAD *thread) {
    create_read(thread, TRUE, FALSE);
}

static void create_huge_read_request(THREAD *thread) {
    create_read(thread, FALSE, TRUE);
}

static void create_huge_read_repeat_request(THREAD *thread) {
    create_read(thread, TRUE, TRUE);
}

static void create_write_request(THREAD *thread) {
    create_write(thread, FALSE);
}

static void create_huge_write_request(THREAD *thread) {
    create_write(thread, TRUE);
}

static void create_input_request(THREAD *thread) {
    create_input(thread, FALSE);
}

static void create_input_repeat_request(THREAD *thread) {
    create_input(thread, TRUE);
}

static void create_output_request(THREAD *thread) {
    if (SOCK_REQUEST *request = create_wait(thread, false)) enter_waits(request);
}

static void create_connect_request(THREAD *thread) {
    EVENT *event = thread->event;
    dbyte timeout = 0, port = 0;
    qbyte address = 0, tag = 0;
    char *type = NULL, *host = NULL, *service = NULL;
    if (!exdr_fits(event->body, event->body_size, "dsssdqq")) {
        reply_error(&event->sender, connect_errlist[3], 0, 0); // nowhere to connect to
        return;
    }
    if (exdr_read(event->body, "dsssdqq", &timeout, &type, &host, &service, &port, &address,
                  &tag) != 0) {
        mem_free(type);
        mem_free(host);
        mem_free(service);
        raise_exception(Exception_Event);
        return;
    }
    TRACE("krnsock: CONNECT type=%s to=%s/%s nbr=%lx/%d timeout=%d", type, host, service,
          static_cast<unsigned long>(address), port, timeout);

    // The type in any case: "UDP" makes a datagram socket too.
    char protocol[16];
    snprintf(protocol, sizeof protocol, "%s", *type ? type : "tcp");
    strlwc(protocol);
    struct sockaddr_in end_point;
    build_sockaddr(&end_point, address, port);
    int socket = connect_socket(host, service, protocol, &end_point, 3, 0);
    mem_free(type);
    mem_free(host);
    mem_free(service);

    if (socket == -1) {
        // The library's own text where it knows the cause: errno says
        // nothing about an unknown host or service.
        int error = connect_error();
        reply_error(&event->sender, error > 0 && error <= 8 ? connect_errlist[error] : sockmsg(), 0,
                    tag);
        return;
    }
    sys_check(socket > 0);
    SOCK_REQUEST *request = create_request(thread, timeout, tag);
    if (request == NULL) {
        close(socket);
        reply_error(&event->sender, "Out of memory", 0, tag);
        return;
    }
    // The number is new: whatever still waits on it belonged to a socket
    // that was closed.
    drop_requests(socket, true, true);
    drop_stale_flushes(thread->queue, socket);
    forget_socket(socket);
    request->output_socket = socket;
    request->connecting = true;
    enter_waits(request);
}

static void flush_socket_requests(THREAD *thread) {
    KRN_SOCK_FLUSH_RECORD asked;
    view_krn_sock_flush(thread->event->body, thread->event->body_size, &asked);
    const qbyte socket = asked.socket;
    if (!usable(socket)) return;
    drop_requests(static_cast<int>(socket), true, true);
    forget_socket(static_cast<int>(socket));
}

// Takes the queue's events oldest first, straight from the queue.
static void get_next_event_from_queue(THREAD *thread) {
    QUEUE *queue = thread->queue;
    if (list_empty(&queue->events)) {
        the_next_event = Empty_Event;
        return;
    }
    auto *event = static_cast<EVENT *>(queue->events.next);
    const METHOD *method = method_match(queue->agent, event);
    if (method == NULL || method->event_number < 0) {
        event_reject(queue, event);
        the_next_event = Invalid_Event;
        return;
    }
    EVENT *taken = event_accept(queue, event);
    if (thread->event) event_destroy(thread->event);
    thread->event = taken;
    the_next_event = method->event_number;
}

// --- One cycle -------------------------------------------------------------------------

static void check_for_expired_requests(THREAD *) {
    time_t now = clock_seconds();
    if (earliest_expiry && now > earliest_expiry) {
        earliest_expiry = 0;
        for (auto *request = static_cast<SOCK_REQUEST *>(requests.next);
             request != static_cast<void *>(&requests);) {
            auto *next = request->next;
            if (request->expiry && now > request->expiry) {
                reply_with_data(request, SOCK_TIMEOUT);
                destroy_request(request);
            } else if (request->expiry &&
                       (earliest_expiry == 0 || request->expiry < earliest_expiry))
                earliest_expiry = request->expiry;
            request = next;
        }
    }
    if (list_empty(&requests)) {
        // Nothing to wait for but a signal: the agent runs only when no
        // other thread is ready, so it sleeps instead of spinning.
        wait_for(wait_timeout(WAIT_MS));
        activity = FALSE;
        raise_exception(No_Requests_Event);
    }
}

static void wait_for_socket_activity(THREAD *) {
    bool after_activity = activity;
    // The step is named for the trace lines alone: without them the next
    // step follows at once.
    if (trace_on && after_activity) {
        krn_set_step("prepare fd_sets");
        for (auto *request = static_cast<SOCK_REQUEST *>(requests.next);
             request != static_cast<void *>(&requests); request = request->next) {
            if (request->input_socket)
                trace_line("krnsock: wait for input on %d", request->input_socket);
            else
                trace_line("krnsock: wait for output on %d", request->output_socket);
        }
    }

    krn_set_step("sock_select");
    ready_position = 0;
    int count = wait_for(wait_timeout(WAIT_MS));
    int saved = errno;
    krn_set_step("after select");
    activity = FALSE;
    if (after_activity) TRACE("krnsock: return code from select() = %d", count);
    if (count < 0 && saved != EINTR) {
        sendfmt(&operq, ERROR, "krnsock: error on select(): %s", strerror(saved));
        TRACE("krnsock: error from select() = %d %s", saved, strerror(saved));
        raise_exception(Exception_Event);
        return;
    }
    // A descriptor that is no longer open ends its requests here.
    for (size_t i = 0; i < closed.size(); i++) close_requests(closed[i]);
    if (count <= 0 || ready.empty()) raise_exception(No_Activity_Event);
}

// The next ready side of the ready sockets; with both sides of one socket
// ready, the older request goes first.
static void check_next_socket_activity(THREAD *) {
    active = NULL;
    while (ready_position < ready.size()) {
        SOCK_READY &item = ready[ready_position];
        SOCK_REQUEST *input = NULL, *output = NULL;
        if (const SOCKET_WAITS *found = find_waits(item.socket)) {
            if (item.input) input = found->input;
            if (item.output) output = found->first_output;
        }
        if (input == NULL && output == NULL) {
            ready_position++;
            continue;
        }
        activity = TRUE;
        if (input && (output == NULL || input->serial < output->serial)) {
            item.input = false;
            active = input;
            TRACE("krnsock: -- input ready on %d", item.socket);
            the_next_event = input->buffer ? Read_Event : Input_Event;
        } else {
            item.output = false;
            active = output;
            TRACE("krnsock: -- output ready on %d", item.socket);
            the_next_event = output->buffer ? Write_Event : Output_Event;
        }
        return;
    }
    the_next_event = Finished_Event;
}

static void check_first_socket_activity(THREAD *thread) {
    ready_position = 0;
    check_next_socket_activity(thread);
}

static void send_timeout_event_to_self(THREAD *) {
    event_send_filled(&sockq, NULL, EVENT_NAME{TIMEOUT_SELF, sizeof TIMEOUT_SELF - 1}, 0, NULL,
                      NULL, NULL, NULL, NULL, 0);
    // The agent runs again only after every thread it woke has run.
    sent = false;
}

// --- Serving a ready request ------------------------------------------------------------

// The outcome of one read or write call.
static int16_t outcome(ssize_t result, const SOCK_REQUEST *request) {
    if (result > 0) return request->done >= request->minimum ? Finished_Event : Incomplete_Event;
    if (result == 0) return Closed_Event;
    switch (errno) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
        return Incomplete_Event;
    case EPIPE:
    case ECONNRESET:
        return Closed_Event;
    default:
        failure = errno;
        return Error_Event;
    }
}

static void read_data_from_socket(THREAD *) {
    SOCK_REQUEST *request = active;
    sys_check(request != NULL);
    qbyte wanted = request->maximum - request->done;
    TRACE("krnsock: reading %d bytes from %ld", static_cast<int>(wanted),
          static_cast<long>(request->input_socket));
    ssize_t result = read_TCP(request->input_socket, request->buffer + request->done, wanted);
    reads_done++;
    krn::sockwait_served(request->input_socket, true, result, wanted);
    if (result > 0) {
        trace_bytes(request->buffer + request->done, static_cast<size_t>(result));
        request->done += static_cast<qbyte>(result);
    }
    the_next_event = outcome(result, request);
}

static void write_data_to_socket(THREAD *) {
    SOCK_REQUEST *request = active;
    sys_check(request != NULL);
    qbyte remaining = request->maximum - request->done;
    TRACE("krnsock: writing %d bytes to %ld", static_cast<int>(remaining),
          static_cast<long>(request->output_socket));
    ssize_t result = write_TCP(request->output_socket, request->buffer + request->done, remaining);
    krn::sockwait_served(request->output_socket, false, result, remaining);
    if (result > 0) {
        trace_bytes(request->buffer + request->done, static_cast<size_t>(result));
        request->done += static_cast<qbyte>(result);
    }
    the_next_event = outcome(result, request);
}

static void signal_socket_ready_for_input(THREAD *) {
    if (active == NULL) return;
    krn::sockwait_signalled(active->input_socket, true);
    reply_ok(&active->reply_to, SOCK_INPUT_OK, active->input_socket, active->tag);
    if (!active->repeat) destroy_request(active);
}

// A connection that failed (refused, unreachable) shows as a socket ready
// for output too: its error is told instead, and the socket, never handed
// to the requester, is closed here, as when the connect fails at once.
static int connect_failure(int socket) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

static void signal_socket_ready_for_output(THREAD *) {
    if (active == NULL) return;
    const int socket = active->output_socket;
    krn::sockwait_signalled(socket, false);
    if (active->connecting) {
        if (const int error = connect_failure(socket)) {
            TRACE("krnsock: connect on %d failed: %s", socket, strerror(error));
            reply_error(&active->reply_to, strerror(error), 0, active->tag);
            destroy_request(active);
            drop_requests(socket, true, true);
            forget_socket(socket);
            close(socket);
            return;
        }
    }
    reply_ok(&active->reply_to, SOCK_OUTPUT_OK, socket, active->tag);
    destroy_request(active);
}

static void signal_socket_error(THREAD *) {
    if (active == NULL) return;
    reply_error(&active->reply_to, strerror(failure), static_cast<qbyte>(socket_of(active)),
                active->tag);
    destroy_request(active);
}

static void signal_read_complete(THREAD *) {
    SOCK_REQUEST *request = active;
    sys_check(request != NULL);
    if (request->huge)
        lsend_sock_readh_ok(&request->reply_to, &sockq, NULL, NULL, NULL, 0, request->timeout,
                            static_cast<qbyte>(request->input_socket), request->done,
                            request->buffer, request->tag);
    else
        lsend_sock_read_ok(&request->reply_to, &sockq, NULL, NULL, NULL, 0, request->timeout,
                           static_cast<qbyte>(request->input_socket),
                           static_cast<dbyte>(request->done), request->buffer, request->tag);
    sent = true;
    // A repeating read keeps its buffer and the expiry set when it was made.
    if (request->repeat)
        request->done = 0;
    else
        destroy_request(request);
}

static void signal_read_closed(THREAD *) {
    sys_check(active != NULL);
    reply_with_data(active, SOCK_CLOSED);
    destroy_request(active);
}

static void signal_write_complete(THREAD *) {
    SOCK_REQUEST *request = active;
    sys_check(request != NULL);
    if (request->huge)
        lsend_sock_writeh_ok(&request->reply_to, &sockq, NULL, NULL, NULL, 0,
                             static_cast<qbyte>(request->output_socket), request->tag);
    else
        lsend_sock_write_ok(&request->reply_to, &sockq, NULL, NULL, NULL, 0,
                            static_cast<qbyte>(request->output_socket), request->tag);
    sent = true;
    destroy_request(request);
}

static void signal_write_closed(THREAD *) {
    sys_check(active != NULL);
    reply_with_data(active, SOCK_CLOSED);
    destroy_request(active);
}

// --- Ending -----------------------------------------------------------------------------

static void destroy_all_requests(THREAD *) {
    discard_requests();
}

static void terminate_the_thread(THREAD *) {
    sockq = {0, 0}; // the queue goes with the thread
    the_next_event = TERMINATE_EVENT;
}
