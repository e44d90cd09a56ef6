// The HTTP agent: master thread and connection threads.
#include "server/krnhttp.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "krn/krnsock.h"
#include "krn/krnsslm.h"
#include "krn/krntime.h"
#include "krn/krntran.h"
#include "server/dvxlogm.h"
#include "server/krnhttp_dlg.h"
#include "server/krnhttp_req.h"
#include "server/krnhttpl_list.h"
#include "server/krnhttpl_update.h"
#include "utl/utldir.h"
#include "utl/utlfile.h"
#include "utl/utlhttp.h"
#include "utl/utlsock.h"
#include "utl/utlstr.h"
#include "utl/utltron.h"
#include "utl/utluid.h"

static const char module_name[] = "krnhttp";

struct WSX_DEFERRED {
    WSX_DEFERRED *next;
    int16_t event; // the dialog event of the reply
    size_t size;   // of the body, which follows the record
    byte_t *body() { return reinterpret_cast<byte_t *>(this + 1); }
};

using namespace krnhttp_dlg;

namespace {

enum {
    WRITE_MAX = 0xFFFF,         // bytes one "WRITE" carries
    SMALL_FILE_MAX = 16 * 1024, // a file up to this size goes in the header's write
    REQUEST_BLOCK_MAX = 0xFFFF, // bytes of a "WSX_REQUEST" block, whose size has 16 bits
    REDIRECT_MAX = 10,          // local redirections one request may take
    HTTP_PORT = 80,
    LISTEN_QUEUE = 5,
    RESTART_PAUSE = 100, // centiseconds with new connections refused
    ACCEPT_PAUSE = 50,   // centiseconds without accepting once descriptors run out
    REFRESH_MIN = 1000,  // centiseconds between refresh ticks at least
};

const char master_port[] = "80";
const char ssl_agent[] = "KRNSSL";
const char console_agent[] = "dvadmin"; // served only inside a realm
const char byterange_boundary[] = "DORVEL_DELIVERS";

AGENT *this_agent = NULL;
HTTP_TCB *tcb = NULL; // the running thread's block
QUEUE_ID operq, sockq, timeq, tranq, sslq;
QUEUE_ID mainq; // the master's own queue
QUEUE_ID clogq; // the server log's thread
Bool server_secure = FALSE;
Bool server_logging = FALSE;
char *rootdir = NULL; // owned copies of what krnhttp_init was given
char *cgidir = NULL;
qbyte ssl_port = 0;
qbyte *hostaddrs = NULL; // the host's own addresses, 0-ended; may be NULL
char *request_log = NULL;
char *header_log = NULL;
int exit_status = 0;
Bool accept_paused = FALSE;     // the master waits out a shortage of descriptors
Bool application_ended = FALSE; // the master has asked the kernel to shut down

bool is_on(const char *value) {
    return *value == '1';
}

const QUEUE_ID *self(THREAD *thread) {
    return &thread->queue->qid;
}

// An event that only signals, built by hand: one NUL byte, no sender.
void send_signal(const QUEUE_ID *to, const char *name) {
    static const byte_t nul[1] = {0};
    event_send(to, NULL, name, nul, 1, NULL, NULL, NULL, 0);
}

// The queue of an agent's thread, or the null queue when it does not exist.
QUEUE_ID thread_queue(const char *agent, const char *name) {
    THREAD *thread = thread_lookup(agent, name);
    return thread ? thread->queue->qid : QUEUE_ID{0, 0};
}

// The server message, also as an "ERROR" line to the operator.
__attribute__((format(printf, 1, 2))) void report_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char text[SERVER_MESSAGE_SIZE];
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    http_message("%s", text);
    sendfmt(&operq, ERROR, "%s", server_message);
}

void replace_copy(char **field, const char *value) {
    mem_strfree(field);
    if (value) *field = mem_strdup(value);
}

// Appends the text to a debug file.
void append_debug(const char *name, const std::string &text) {
    if (name == NULL) return;
    if (FILE *file = file_open(name, 'a')) {
        fwrite(text.data(), 1, text.size(), file);
        file_close(file);
    }
}

bool debug_on(void) {
    return is_on(http_config(config, "server:debug"));
}

bool is_wsx_reply(int16_t event) {
    switch (event) {
    case Wsx_Ok_Event:
    case Wsx_Binary_Event:
    case Wsx_Multi_Event:
    case Wsx_Multibin_Event:
    case Wsx_Error_Event:
    case Wsx_Redirect_Event:
    case Wsx_Restart_Event:
    case Wsx_Kill_Event:
        return true;
    default:
        return false;
    }
}

// Waits for the next event and then runs the running module again.
void wait_again(THREAD *thread) {
    thread->list_position--; // the interpreter steps past the module on return
    event_wait();
}

// TRUE when the body holds every value of the exdr format: a block no
// longer than what follows its size, a text ended within the body. Bodies
// from outside the system are measured with this before they are decoded.
bool body_fits(const EVENT *event, const char *format) {
    const size_t size = event ? event->body_size : 0;
    const byte_t *body = event ? event->body : NULL;
    size_t at = 0;
    size_t block = 0; // the last block size read
    auto take = [&](size_t count) {
        if (count > size - at) return false;
        at += count;
        return true;
    };
    for (const char *letter = format; *letter; letter++) {
        bool fits = true;
        switch (*letter) {
        case 'c':
        case 'b':
            fits = take(1);
            break;
        case 'd':
        case 'w':
        case 'B':
            fits = take(2);
            break;
        case 'l':
        case 'q':
            fits = take(4);
            break;
        case 'm':
            fits = take(2);
            if (fits) block = static_cast<size_t>(body[at - 2]) << 8 | body[at - 1];
            break;
        case 'h':
            fits = take(4);
            if (fits)
                block = static_cast<size_t>(body[at - 4]) << 24 |
                        static_cast<size_t>(body[at - 3]) << 16 |
                        static_cast<size_t>(body[at - 2]) << 8 | body[at - 1];
            break;
        case 'M':
        case 'H':
            fits = take(block);
            break;
        case 's': {
            const auto *end =
                static_cast<const byte_t *>(at < size ? memchr(body + at, '\0', size - at) : NULL);
            fits = end != NULL && take(static_cast<size_t>(end - (body + at)) + 1);
            break;
        }
        default:
            break;
        }
        if (!fits) return false;
    }
    return true;
}

bool same_queue(const QUEUE_ID &left, const QUEUE_ID &right) {
    return left.node == right.node && left.ident == right.ident;
}

// The event comes from a thread of the SSL agent, and the server was
// found secure at start: only then do its announcements count.
bool from_ssl_agent(const THREAD *thread, const char *what) {
    const EVENT *event = thread->event;
    const QUEUE *queue = event ? queue_lookup(&event->sender) : NULL;
    if (server_secure && queue && queue->agent && strcmp(queue->agent->name, ssl_agent) == 0)
        return true;
    sendfmt(&operq, WARNING, "krnhttp: %s not sent by %s - dropped", what, ssl_agent);
    return false;
}

// A reply of the SSL agent that is not from the connection's own SSL
// queue: the master and plain connections have none.
bool foreign_ssl_reply(const THREAD *thread) {
    const EVENT *event = thread->event;
    if (event == NULL) return false;
    for (const char *reply : {SSL_READ_OK, SSL_WRITE_OK, SSL_PUT_SLICE_OK, SSL_ERROR})
        if (strcmp(event->name, reply) == 0)
            return !tcb->secure || !same_queue(event->sender, tcb->ssl_queue);
    return false;
}

// The running module is the first of its action list.
bool at_list_start(const THREAD *thread) {
    const AGENT *agent = thread->queue->agent;
    return thread->list_position == agent->offset_tbl[thread->action];
}

// Keeps a copy of the extension's reply that woke the thread, after those
// kept before it.
void defer_reply(THREAD *thread) {
    const EVENT *event = thread->event;
    auto *kept = static_cast<WSX_DEFERRED *>(mem_alloc(sizeof(WSX_DEFERRED) + event->body_size));
    if (kept == NULL) return; // lost, as any event is without memory
    kept->next = NULL;
    kept->event = the_external_event;
    kept->size = event->body_size;
    if (event->body_size) memcpy(kept->body(), event->body, event->body_size);
    WSX_DEFERRED **last = &tcb->deferred;
    while (*last) last = &(*last)->next;
    *last = kept;
}

void free_deferred(WSX_DEFERRED **list) {
    while (WSX_DEFERRED *kept = *list) {
        *list = kept->next;
        mem_free(kept);
    }
}

// Every module begins here: it takes the thread's block and, when the
// module follows a write or transfer whose reply it waited for, ends the
// connection on an event that means the connection is gone or must end.
// An extension's reply that overtakes the awaited one is kept for later
// and the wait goes on, so that the parts of a reply never interleave.
//
// A reply from an SSL queue other than the connection's own is dropped:
// inside an action list the module waits on for the next event; at the
// start of a transition the next event is raised again in the state the
// dropped one found, as if that had never come.
bool begin(THREAD *thread) {
    tcb = static_cast<HTTP_TCB *>(thread->tcb);
    if (tcb->redispatch) {
        tcb->redispatch = FALSE;
        raise_exception(the_external_event);
        return false;
    }
    if (foreign_ssl_reply(thread)) {
        tcb->redispatch = at_list_start(thread);
        wait_again(thread);
        return false;
    }
    if (!tcb->reply_pending) return true;
    if (is_wsx_reply(the_external_event)) {
        defer_reply(thread);
        wait_again(thread);
        return false;
    }
    tcb->reply_pending = FALSE;
    switch (the_external_event) {
    case Shutdown_Event:
    case Cancel_Event:
    case Sock_Closed_Event:
    case Sock_Error_Event:
    case Ssl_Error_Event:
        raise_exception(the_external_event);
        return false;
    default:
        return true;
    }
}

// Writes to the connection (a plain or a secure one); the reply is awaited
// by the caller.
void send_write(THREAD *thread, const byte_t *data, size_t size) {
    sys_check(size <= WRITE_MAX);
    if (tcb->secure)
        lsend_ssl_write_request(&tcb->ssl_queue, self(thread), NULL, NULL, NULL, 0, 0,
                                static_cast<qbyte>(tcb->socket), static_cast<dbyte>(size), data, 0);
    else
        lsend_write(&sockq, self(thread), NULL, NULL, NULL, 0, tcb->write_timeout,
                    static_cast<qbyte>(tcb->socket), static_cast<dbyte>(size), data, 0);
    tcb->reply_pending = TRUE;
}

// Writes and waits for the reply in the middle of the action list.
void write_and_wait(THREAD *thread, const char *data, size_t size) {
    send_write(thread, reinterpret_cast<const byte_t *>(data), size);
    event_wait();
}

// Asks for the bytes of the file from start to end (0: to its end).
void send_file_part(THREAD *thread, long start, long end) {
    const qbyte socket = static_cast<qbyte>(tcb->socket);
    if (tcb->secure)
        lsend_ssl_put_slice(&tcb->ssl_queue, self(thread), NULL, NULL, NULL, 0, socket,
                            tcb->context.file_name, static_cast<qbyte>(start),
                            static_cast<qbyte>(end));
    else
        lsend_put_file(&tranq, self(thread), NULL, NULL, NULL, 0, socket, tcb->context.file_name, 0,
                       static_cast<qbyte>(start), static_cast<qbyte>(end),
                       http_config(config, "server:pipe"));
}

// A new spool file for a request body, readable by the server's user only.
FILE *create_spool_file(const char *name) {
    file_delete(name);
    const int handle = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (handle < 0) return NULL;
    FILE *stream = fdopen(handle, "wb");
    if (stream == NULL) close(handle);
    return stream;
}

void close_post_file(void) {
    if (tcb->post_file == NULL) return;
    fputc('\n', tcb->post_file);
    file_close(tcb->post_file);
    tcb->post_file = NULL;
}

// The request's header field, or "".
const char *header_value(const char *name) {
    return tcb->context.headers ? http_header_value(&tcb->context, name) : "";
}

// The connection's addresses do not change while it lasts: each is asked of
// the socket once, and again only when the answer was the unknown address.
const char *connection_address(char *cache, const char *(*query)(int)) {
    if (tcb->addr_socket != tcb->socket) {
        tcb->addr_socket = tcb->socket;
        tcb->local_addr[0] = tcb->peer_addr[0] = '\0';
    }
    if (cache[0] != '\0') return cache;
    const char *address = query(tcb->socket);
    if (strcmp(address, "0.0.0.0") == 0) return address;
    snprintf(cache, sizeof tcb->local_addr, "%s", address);
    return cache;
}

const char *local_address(void) {
    return connection_address(tcb->local_addr, socket_localaddr);
}

const char *peer_address(void) {
    return connection_address(tcb->peer_addr, socket_peeraddr);
}

void release_reply(void) {
    if (tcb->wsx_reply) mem_free(tcb->wsx_reply);
    tcb->wsx_reply = NULL;
    tcb->body_written = 0;
}

// What one request leaves behind of extension replies and redirections.
void clear_request_state(void) {
    release_reply();
    free_deferred(&tcb->deferred);
    free_deferred(&tcb->replay);
    tcb->redirects = 0;
    tcb->wsx_multipart = FALSE;
    tcb->wsx_header_sent = FALSE;
    tcb->body_sent = FALSE;
}

} // namespace

// ---------------------------------------------------------------------------
// Start-up

// The initialiser belongs to no transition, so the dialog does not list it.
static void initialise_the_thread(THREAD *thread);

int krnhttp_init(const char *root, const char *cgi) {
    sys_check(root != NULL && cgi != NULL);
    if (agent_lookup(module_name) != NULL) return 0;
    static const METHOD_ROW methods[] = {
        {SHUTDOWN, Shutdown_Event, 255},
        {SOCK_INPUT_OK, Ok_Event, 100},
        {SOCK_OUTPUT_OK, Ok_Event, 100},
        {SOCK_READ_OK, Ok_Event, 100},
        {SOCK_WRITE_OK, Ok_Event, 100},
        {SOCK_CLOSED, Sock_Closed_Event, 100},
        {SOCK_ERROR, Sock_Error_Event, 100},
        {SOCK_TIMEOUT, Sock_Timeout_Event, 100},
        {TRAN_PUTF_OK, Finished_Event, 100},
        {TRAN_CLOSED, Sock_Closed_Event, 100},
        {TRAN_ERROR, Sock_Error_Event, 100},
        {WSX_INSTALL, Wsx_Install_Event, 100},
        {WSX_CANCEL, Wsx_Cancel_Event, 100},
        {WSX_OK, Wsx_Ok_Event, 100},
        {WSX_MULTIPART, Wsx_Multi_Event, 100},
        {WSX_BIN, Wsx_Binary_Event, 100},
        {WSX_MBIN, Wsx_Multibin_Event, 100},
        {WSX_ERROR, Wsx_Error_Event, 100},
        {WSX_REDIRECT, Wsx_Redirect_Event, 100},
        {WSX_RESTART, Wsx_Restart_Event, 100},
        {WSX_KILL, Wsx_Kill_Event, 100},
        {TIME_ALARM, Timer_Event, 50},
        {"_MASTER", Master_Event, 100},
        {"_CLIENT", Client_Event, 100},
        {"_CANCEL", Cancel_Event, 100},
        {"_RESTART", Restart_Event, 100},
        {SSL_ACCEPTED, New_Ssl_Client_Event, 100},
        {SSL_READ_OK, Ok_Event, 100},
        {SSL_WRITE_OK, Ok_Event, 100},
        {SSL_OPEN_OK, Ssl_Open_Event, 100},
        {SSL_ERROR, Ssl_Error_Event, 100},
        {SSL_PUT_SLICE_OK, Finished_Event, 100},
    };
    AGENT *agent =
        agent_define(module_name, tables, initialise_the_thread, sizeof(HTTP_TCB), 0, 100, methods);
    if (agent == NULL) return -1;
    static const SERVICE_ROW services[] = {
        {krnoper_init, "krnoper", &operq},
        {krnsock_init, "krnsock", &sockq},
        {krntime_init, "krntime", &timeq},
        {krntran_init, "krntran", &tranq},
    };
    if (service_start(services) != 0) return -1;
    sslq = thread_queue(ssl_agent, "main");
    server_secure = sslq.ident != 0;

    THREAD *master = thread_create(module_name, "main");
    if (master == NULL) return -1;
    send_signal(&master->queue->qid, "_MASTER");
    auto *block = static_cast<HTTP_TCB *>(master->tcb);
    block->thread_kind = Master_Event;
    block->socket = 0;

    this_agent = agent;
    mainq = master->queue->qid;
    clogq = {0, 0};
    server_logging = FALSE;
    ssl_port = 0;
    exit_status = 0;
    accept_paused = FALSE;
    application_ended = FALSE;
    http_init();
    replace_copy(&rootdir, root);
    replace_copy(&cgidir, cgi);
    if (hostaddrs) mem_free(hostaddrs);
    hostaddrs = get_hostaddrs();
    mem_strfree(&request_log);
    mem_strfree(&header_log);
    return 0;
}

int krnhttp_exit_status(void) {
    return exit_status;
}

static void initialise_the_thread(THREAD *thread) {
    tcb = static_cast<HTTP_TCB *>(thread->tcb);
    tcb->buffer = NULL;
    tcb->wsx_reply = NULL;
    tcb->post_file = NULL;
    tcb->hold = VHOST_HOLD{NULL, config, NULL, NULL, NULL};
    memset(&tcb->context, 0, sizeof tcb->context);
    tcb->context.config = config;
    http_init_context(&tcb->context);
    tcb->bytes_read = 0;
    tcb->content_length = 0;
    tcb->body_received = 0;
    tcb->range_first = tcb->range_last = 0;
    tcb->range_cursor = NULL;
    tcb->cgi_flag = FALSE;
    tcb->update_right = FALSE;
    tcb->first_request = TRUE;
    tcb->reply_pending = FALSE;
    tcb->redispatch = FALSE;
    tcb->deferred = tcb->replay = NULL;
    tcb->addr_socket = -1;
    clear_request_state();
    tcb->summary = CONNECTION_SUMMARY{0, tcb->socket, NULL, NULL};

    if (tcb->thread_kind == Client_Event) {
        tcb->read_timeout = tcb->context.timeout;
        tcb->write_timeout = 0;
        tcb->context.port = HTTP_PORT + ip_portbase;
        tcb->context.socket = tcb->socket;
        tcb->context.secure = tcb->secure;
        tcb->context.ssl_port = static_cast<int32_t>(ssl_port);
        tcb->summary.connection = 1;
        tcb->start_time = time_now();
    } else {
        tcb->read_timeout = tcb->write_timeout = 0;
        tcb->context.port = 0;
        tcb->secure = FALSE;
        tcb->ssl_user = NULL;
        tcb->ssl_queue = {0, 0};
        tcb->start_time = time_now();
        mainq = thread->queue->qid;
        const int limit = atoi(http_config(config, "server:limit"));
        if (limit > 0) this_agent->max_threads = limit + 1; // the master is one of them
    }
}

// ---------------------------------------------------------------------------
// The master

namespace {

void set_timer_refresh(THREAD *thread) {
    long interval = atol(http_config(config, "server:refresh")) * 100;
    event_send(&timeq, self(thread), FLUSH, NULL, 0, NULL, NULL, NULL, 0);
    if (interval <= 0) return;
    if (interval < REFRESH_MIN) interval = REFRESH_MIN;
    lsend_clock(&timeq, self(thread), NULL, NULL, NULL, 0, 0, static_cast<qbyte>(interval), 0, 0,
                NULL);
}

void send_socket_input(THREAD *thread) {
    lsend_input(&sockq, self(thread), NULL, NULL, NULL, 0, tcb->read_timeout,
                static_cast<qbyte>(tcb->socket), 0);
}

VHOST_AGENT host_agent(THREAD *thread) {
    return VHOST_AGENT{*self(thread), operq, rootdir, cgidir};
}

// Empties the global table and loads it again when its last file changed.
bool reload_global_table(void) {
    if (config == NULL || !ini_dyn_changed(config)) return false;
    sym_empty_table(config);
    ini_dyn_load(config, "dorvel.cfg");
    // Each name is copied: loading replaces the texts that name the files.
    const std::string defaults_file = http_config(config, "server:defaults");
    if (!defaults_file.empty()) ini_dyn_load(config, defaults_file.c_str());
    const std::string base_host = http_config(config, "server:base-host");
    if (!base_host.empty()) ini_dyn_load(config, base_host.c_str());
    return true;
}

// A restart or reload message to the FTP server, when it runs.
void tell_ftp_server(const char *name) {
    const QUEUE_ID ftp = thread_queue("krnftpc", "main");
    if (ftp.ident != 0) send_signal(&ftp, name);
}

void fatal(void) {
    exit_status = 1;
    raise_exception(Fatal_Event);
}

// A connection thread for the socket, counted and sent "_CLIENT" (a plain
// connection until the caller says otherwise); NULL when the thread limit
// is reached or memory runs out.
HTTP_TCB *new_connection(int sock) {
    THREAD *client = thread_create(module_name, "");
    if (client == NULL) return NULL;
    send_signal(&client->queue->qid, "_CLIENT");
    auto *block = static_cast<HTTP_TCB *>(client->tcb);
    block->thread_kind = Client_Event;
    block->socket = sock;
    block->secure = FALSE;
    block->ssl_user = NULL;
    block->ssl_queue = {0, 0};
    connect_count++;
    cur_connects++;
    if (max_connects < cur_connects) max_connects = cur_connects;
    return block;
}

} // namespace

static void open_server_log_file(THREAD *thread) {
    if (!begin(thread)) return;
    const std::string name = http_config(config, "serverlog:filename");
    const std::string log_dir = http_config(config, "server:log-dir");
    server_logging = is_on(http_config(config, "serverlog:enabled"));
    clogq = {0, 0};
    if (server_logging && !name.empty()) {
        // Named by its full path, as every sender and the console find it.
        const char *full_name = file_where('s', log_dir.c_str(), name.c_str(), NULL);
        const std::string thread_name = full_name ? full_name : name;
        THREAD *log = thread_lookup("dvxlog", thread_name.c_str());
        if (log == NULL) log = thread_create("dvxlog", thread_name.c_str());
        sys_check(log != NULL);
        clogq = log->queue->qid;
        auto key = [](const char *key) { return http_config(config, key); };
        lsend_open(&clogq, self(thread), NULL, NULL, NULL, 0, log_dir.c_str(), name.c_str(), NULL,
                   key("serverlog:cycle"), key("serverlog:cycle-how"), key("serverlog:cycle-time"),
                   key("serverlog:cycle-day"), key("serverlog:cycle-size"),
                   key("serverlog:cycle-lines"), key("serverlog:cycle-arg"), FALSE);
        lsend_set_log(&operq, NULL, NULL, NULL, NULL, 0, "dvxlog", thread_name.c_str());
        send_signal(&operq, ENABLE);
    } else {
        send_signal(&operq, DISABLE);
    }
    set_timer_refresh(thread);
    const std::string debug_dir = http_config(config, "server:debug-dir");
    replace_copy(&request_log, file_where('s', debug_dir.c_str(), "request.log", NULL));
    replace_copy(&header_log, file_where('s', debug_dir.c_str(), "header.log", NULL));
}

static void load_virtual_hosts(THREAD *thread) {
    if (!begin(thread)) return;
    const VHOST_AGENT agent = host_agent(thread);
    if (load_virtual_hosts(&agent, &tcb->hold) != 0) fatal();
}

static void check_rootdir_exists(THREAD *thread) {
    if (!begin(thread)) return;
    struct stat info;
    int error = ENOTDIR;
    if (stat(rootdir, &info) != 0)
        error = errno;
    else if (S_ISDIR(info.st_mode))
        return;
    report_error("webpages directory '%s' not found - %s", rootdir, strerror(error));
    fatal();
}

static void open_ssl_socket_if_needed(THREAD *thread) {
    if (!begin(thread)) return;
    if (server_secure)
        lsend_ssl_open(&sslq, self(thread), NULL, NULL, NULL, 0,
                       http_config(config, "ssl-http:config-file"));
}

static void open_master_socket(THREAD *thread) {
    if (!begin(thread)) return;
    const std::string address = http_config(config, "server:ipaddress");
    if (address[0] == '*') {
        for (const qbyte *host = hostaddrs; host && *host; host++)
            sendfmt(&operq, INFO, "krnhttp: web server binding to address %s", sock_ntoa(*host));
        sendfmt(&operq, INFO, "krnhttp: web server binding to address %s", "127.0.0.1");
        ip_passive = 0;
    } else {
        sendfmt(&operq, INFO, "krnhttp: web server binding to address %s", address.c_str());
        ip_passive = inet_addr(address.c_str());
    }
    if (ip_portbase == 0) ip_portbase = atoi(http_config(config, "server:portbase"));

    const int port = HTTP_PORT + ip_portbase;
    tcb->context.port = port;
    accept_paused = FALSE;
    const int sock = passive_TCP(master_port, LISTEN_QUEUE);
    sendfmt(&operq, INFO, "krnhttp: opening HTTP service on port %d...", port);
    if (sock >= 0) {
        tcb->socket = sock;
        tcb->summary.socket = sock;
        sendfmt(&operq, INFO, "krnhttp: HTTP service is now running");
        http_message("HTTP service started at %s", http_time_str());
        return;
    }
    const std::string socket_error = sockmsg();
    const char *connect_text = connect_errlist[connect_error_value];
    sendfmt(&operq, ERROR, "krnhttp: could not open port %d", port);
    sendfmt(&operq, ERROR, "krnhttp: %s", connect_text);
    sendfmt(&operq, ERROR, "krnhttp: %s", socket_error.c_str());
    http_message("Could not open port %d - %s (%s)", port, connect_text, socket_error.c_str());
    fatal();
}

static void set_server_process_state(THREAD *thread) {
    if (!begin(thread)) return;
    http_set_priority();
    if (!is_on(http_config(config, "security:setuid"))) return;
    const std::string user = http_config(config, "security:setuid-user");
    const std::string group = http_config(config, "security:setuid-group");
    set_uid_root();
    const int result = set_uid_gid(user.c_str(), group.c_str());
    if (result == 0) {
        sendfmt(&operq, INFO, "krnhttp: user/group set to %s/%s", user.c_str(), group.c_str());
        return;
    }
    if (result == -1)
        sendfmt(&operq, ERROR, "krnhttp: no such user/group: %s/%s", user.c_str(), group.c_str());
    else
        sendfmt(&operq, ERROR, "krnhttp: unable to setuid to %s/%s", user.c_str(), group.c_str());
    set_uid_user();
    // Serving on as the privileged user is no option.
    fatal();
}

static void wait_for_socket_input(THREAD *thread) {
    if (!begin(thread)) return;
    if (!accept_paused) send_socket_input(thread);
}

static void accept_client_connection(THREAD *thread) {
    if (!begin(thread)) return;
    const int sock = accept_socket(tcb->socket);
    if (sock < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) return; // nothing was pending
        // A client that gave up first is no reason to stop serving.
        http_message("Network problem: %s", strerror(error));
        sendfmt(&operq, ERROR, "krnhttp: could not accept connection: %s", strerror(error));
        if (error == EMFILE || error == ENFILE) {
            // The pending connection stays ready: wait before trying again.
            accept_paused = TRUE;
            lsend_alarm(&timeq, self(thread), NULL, NULL, NULL, 0, 0, ACCEPT_PAUSE, 0, NULL);
        }
        return;
    }
    if (new_connection(sock) == NULL) close_socket(sock); // over the limit, or no memory
}

static void create_ssl_child_thread(THREAD *thread) {
    if (!begin(thread)) return;
    if (!from_ssl_agent(thread, SSL_ACCEPTED)) return;
    const EVENT *event = thread->event;
    SSL_ACCEPTED_RECORD *accepted = NULL;
    HTTP_TCB *block = NULL;
    if (body_fits(event, "qssd") && get_ssl_accepted(event->body, &accepted) == 0)
        block = new_connection(static_cast<int>(accepted->socket));
    if (block) {
        block->ssl_queue = event->sender;
        block->secure = TRUE;
        block->ssl_user = *accepted->user ? mem_strdup(accepted->user) : NULL;
    } else {
        // Over the limit, out of memory or unreadable: the SSL agent closes
        // the connection, as an over-limit plain one is closed at once.
        lsend_ssl_close(&event->sender, self(thread), NULL, NULL, NULL, 0);
    }
    free_ssl_accepted(&accepted);
}

static void reject_client_connection(THREAD *thread) {
    if (!begin(thread)) return;
    const int sock = accept_socket(tcb->socket);
    if (sock >= 0) close_socket(sock);
}

static void reload_config_if_needed(THREAD *thread) {
    if (!begin(thread)) return;
    if (accept_paused) { // the pause's alarm, which replaced the refresh clock
        accept_paused = FALSE;
        set_timer_refresh(thread);
        send_socket_input(thread);
        return;
    }
    // Hosts whose profile changed are built again; names are copied first,
    // since rebuilding changes vhosts.
    std::vector<std::pair<std::string, std::string>> changed;
    for (SYMBOL *symbol = vhosts ? vhosts->symbols : NULL; symbol; symbol = symbol->next) {
        const auto *host = static_cast<const VHOST_RESOURCES *>(symbol->data);
        if (ini_dyn_changed(host->table)) changed.emplace_back(host->name, host->profile);
    }
    const VHOST_AGENT agent = host_agent(thread);
    for (const auto &[name, profile] : changed) {
        if (SYMBOL *symbol = sym_lookup_symbol(vhosts, name.c_str())) vhost_free(symbol);
        VHOST_RESOURCES *host = vhost_new(&agent, name.c_str(), profile.c_str());
        if (host != NULL && name == VHOST_BASE) inherit_resources(&tcb->hold, NULL, host);
    }
    if (reload_global_table()) set_timer_refresh(thread);
    tell_ftp_server(RELOAD);
    http_set_priority();
}

static void free_all_server_resources(THREAD *thread) {
    if (!begin(thread)) return;
    free_virtual_hosts(self(thread));
    release_resources(&tcb->hold);
    if (server_logging) lsend_close(&clogq, self(thread), NULL, NULL, NULL, 0);
    server_logging = FALSE;
}

static void kill_all_active_connections(THREAD *thread) {
    if (!begin(thread)) return;
    for (auto *queue = static_cast<QUEUE *>(this_agent->queues.next);
         queue != static_cast<void *>(&this_agent->queues); queue = queue->next)
        send_signal(&queue->qid, "_CANCEL");
}

static void prepare_to_close_master_socket(THREAD *thread) {
    if (!begin(thread)) return;
    if (tcb->context.port == 0) return;
    sendfmt(&operq, INFO, "krnhttp: closing HTTP service on port %d", tcb->context.port);
    if (tcb->socket != 0)
        lsend_flush(&sockq, self(thread), NULL, NULL, NULL, 0, static_cast<qbyte>(tcb->socket));
}

static void wait_for_connections_to_close(THREAD *thread) {
    if (!begin(thread)) return;
    lsend_alarm(&timeq, self(thread), NULL, NULL, NULL, 0, 0, RESTART_PAUSE, 0, NULL);
}

static void close_master_socket(THREAD *thread) {
    if (!begin(thread)) return;
    // A request left on a closed socket would come back as "SOCK_CLOSED".
    if (tcb->socket != 0) krnsock_close(tcb->socket);
    tcb->socket = 0;
    tcb->summary.socket = 0;
}

static void reload_config_if_changed(THREAD *thread) {
    if (!begin(thread)) return;
    reload_global_table();
}

static void restart_ftp_server_if_reqd(THREAD *thread) {
    if (!begin(thread)) return;
    tell_ftp_server(RESTART);
}

static void restart_ssl_agent_if_reqd(THREAD *thread) {
    if (!begin(thread)) return;
    if (server_secure) lsend_ssl_restart(&sslq, self(thread), NULL, NULL, NULL, 0);
}

static void get_ssl_master_port(THREAD *thread) {
    if (!begin(thread)) return;
    if (!from_ssl_agent(thread, SSL_OPEN_OK) || !body_fits(thread->event, "d")) return;
    SSL_OPEN_OK_RECORD *opened = NULL;
    if (get_ssl_open_ok(thread->event->body, &opened) == 0) ssl_port = opened->port;
    free_ssl_open_ok(&opened);
}

static void signal_socket_closed(THREAD *thread) {
    if (!begin(thread)) return;
    report_error("HTTP socket was closed: %s", sockmsg());
}

static void signal_socket_error(THREAD *thread) {
    if (!begin(thread)) return;
    // "SOCK_ERROR" and "TRAN_ERROR" both begin with the error's text.
    char *message = NULL;
    const EVENT *event = thread->event;
    if (event != NULL && event->body_size > 0 &&
        memchr(event->body, '\0', event->body_size) != NULL)
        exdr_read(event->body, "s", &message);
    sendfmt(&operq, ERROR, "krnhttp: error on socket %d: %s", tcb->socket, message ? message : "");
    if (message) mem_free(message);
}

static void check_socket_type(THREAD *thread) {
    if (!begin(thread)) return;
    the_next_event = tcb->thread_kind;
}

static void shutdown_the_application(THREAD *thread) {
    if (!begin(thread)) return;
    mem_strfree(&request_log);
    mem_strfree(&header_log);
    if (hostaddrs) mem_free(hostaddrs);
    hostaddrs = NULL;
    mem_strfree(&rootdir);
    mem_strfree(&cgidir);
    // The library's state goes with the last thread of the agent.
    application_ended = TRUE;
    krn_shutdown();
}

// ---------------------------------------------------------------------------
// Connections: reading the request

namespace {

// The data of the read reply that woke the thread (nothing for any other event).
template <class Use> void take_read_reply(THREAD *thread, Use use) {
    const EVENT *event = thread->event;
    if (event == NULL || event->body_size == 0) return;
    if (strcmp(event->name, SOCK_READ_OK) == 0) {
        KRN_SOCK_READ_OK_RECORD *reply = NULL;
        if (get_krn_sock_read_ok(event->body, &reply) == 0 && reply->data)
            use(reply->data, static_cast<size_t>(reply->size));
        free_krn_sock_read_ok(&reply);
    } else if (strcmp(event->name, SSL_READ_OK) == 0 && body_fits(event, "mM")) {
        // From outside the system: a size beyond the body is not read.
        SSL_READ_OK_RECORD *reply = NULL;
        if (get_ssl_read_ok(event->body, &reply) == 0 && reply->data)
            use(reply->data, static_cast<size_t>(reply->size));
        free_ssl_read_ok(&reply);
    }
}

// Parses what has arrived, so that the error page and the log show the
// request line.
void parse_what_arrived(void) {
    tcb->buffer[tcb->bytes_read] = '\0';
    http_parse_request(&tcb->context, tcb->buffer, tcb->bytes_read);
    tcb->summary.request = tcb->context.request;
    tcb->summary.username = tcb->context.username;
}

// Appends read data to the request text; false (Too-Large-Event raised)
// when the text would reach HTTP_BUFFER_MAX bytes.
bool append_request_text(const byte_t *data, size_t size) {
    if (static_cast<size_t>(tcb->bytes_read) + size > HTTP_BUFFER_MAX - 1) {
        parse_what_arrived();
        raise_exception(Too_Large_Event);
        return false;
    }
    memcpy(tcb->buffer + tcb->bytes_read, data, size);
    tcb->bytes_read += static_cast<long>(size);
    tcb->buffer[tcb->bytes_read] = '\0';
    return true;
}

// The host of the request: by "Host", else by the local address, else the
// base host. False when there is no base host.
bool take_host(void) {
    const std::string local = local_address();
    Bool specific = FALSE;
    VHOST_RESOURCES *host = vhost_resolve(header_value("host"), local.c_str(), &specific);
    if (host == NULL) return false;
    inherit_resources(&tcb->hold, &tcb->context, host);
    tcb->context.specific_vhost = specific;
    return true;
}

} // namespace

static void prepare_client_thread(THREAD *thread) {
    if (!begin(thread)) return;
    tcb->buffer = static_cast<char *>(mem_alloc(HTTP_BUFFER_SIZE));
    if (tcb->buffer == NULL) {
        sendfmt(&operq, ERROR, "krnhttp: out of memory");
        raise_exception(Exception_Event);
        return;
    }
    memset(tcb->buffer, 0, HTTP_BUFFER_SIZE);
}

static void prepare_to_read_request(THREAD *thread) {
    if (!begin(thread)) return;
    tcb->bytes_read = 0;
}

static void read_input_from_socket(THREAD *thread) {
    if (!begin(thread)) return;
    // The request text stays below HTTP_BUFFER_MAX bytes: a read that
    // could fill the buffer would be refused whatever the header's length.
    long wanted = HTTP_BUFFER_MAX - 1 - tcb->bytes_read;
    if (tcb->post_file != NULL) {
        wanted = static_cast<long>(tcb->content_length) - static_cast<long>(tcb->body_received);
        if (wanted > HTTP_BUFFER_MAX) wanted = HTTP_BUFFER_MAX;
    }
    if (wanted < 1) wanted = 1;
    if (tcb->secure)
        lsend_ssl_read_request(&tcb->ssl_queue, self(thread), NULL, NULL, NULL, 0,
                               static_cast<qbyte>(wanted));
    else
        lsend_read(&sockq, self(thread), NULL, NULL, NULL, 0, tcb->read_timeout,
                   static_cast<qbyte>(tcb->socket), static_cast<dbyte>(wanted), 1, 0);
}

static void read_http_request_next(THREAD *thread) {
    if (!begin(thread)) return;
    take_read_reply(thread,
                    [](const byte_t *data, size_t size) { append_request_text(data, size); });
}

// A first line of blanks and tabs directly followed by an empty line.
static bool blank_request_line(const char *text, long length) {
    long at = 0;
    while (at < length && (text[at] == ' ' || text[at] == '\t')) at++;
    if (at == 0) return false;
    if (at < length && text[at] == '\r') at++;
    if (at >= length || text[at] != '\n') return false;
    at++;
    return (at < length && text[at] == '\n') ||
           (at + 1 < length && text[at] == '\r' && text[at + 1] == '\n');
}

static void check_if_request_complete(THREAD *thread) {
    if (!begin(thread)) return;
    char *buffer = tcb->buffer;
    long skip = 0;
    // White space before the request line is dropped, except a request line
    // of blanks ended by the blank line: that one goes to the parser as a bad
    // request instead of leaving the connection waiting for more.
    while (skip < tcb->bytes_read && (buffer[skip] == '\r' || buffer[skip] == '\n')) skip++;
    const bool blank = blank_request_line(buffer + skip, tcb->bytes_read - skip);
    if (!blank)
        while (skip < tcb->bytes_read && isspace(static_cast<unsigned char>(buffer[skip]))) skip++;
    if (skip > 0) {
        memmove(buffer, buffer + skip, static_cast<size_t>(tcb->bytes_read - skip));
        tcb->bytes_read -= skip;
    }
    if (blank) buffer[0] = '\0'; // the parser answers an empty request line 500
    buffer[tcb->bytes_read] = '\0';

    // The search goes over every byte received, so that a NUL in the text
    // cannot hide the blank line.
    const size_t received = static_cast<size_t>(tcb->bytes_read);
    size_t blank_line = 4;
    auto *end = static_cast<const char *>(memmem(buffer, received, "\r\n\r\n", 4));
    if (end == NULL) {
        end = static_cast<const char *>(memmem(buffer, received, "\n\n", 2));
        blank_line = 2;
    }
    if (end == NULL) {
        the_next_event = More_Event;
        return;
    }
    const size_t header_part = static_cast<size_t>(end - buffer);
    if (debug_on()) append_debug(request_log, server::masked_header(buffer, header_part) + "\n\n");

    the_next_event = Finished_Event;
    const server::BODY_FIELDS fields = server::find_body_fields(buffer, header_part);
    if (fields.bad) {
        parse_what_arrived();
        raise_exception(Bad_Request_Event);
        return;
    }
    if (!fields.has_length) return;

    const size_t header_length = header_part + blank_line;
    tcb->content_length = static_cast<qbyte>(fields.content_length);
    tcb->body_received = static_cast<qbyte>(received - header_length);
    tcb->context.content_length = fields.content_length;

    const bool multipart =
        fields.content_type != NULL && strncmp(fields.content_type, "multipart", 9) == 0;
    if (header_length + tcb->content_length <= HTTP_BUFFER_MAX && !multipart) {
        if (tcb->content_length > 0 && tcb->body_received < tcb->content_length)
            the_next_event = Post_Event;
        return;
    }
    // Too large to hold, or multipart: the body goes to a spool file.
    the_next_event = Post_Event;
    tcb->context.post_file = http_pipe(&tcb->context, "cgi");
    if (tcb->context.post_file) tcb->post_file = create_spool_file(tcb->context.post_file);
    if (tcb->post_file == NULL) { // the body goes on into memory, within its limits
        mem_strfree(&tcb->context.post_file);
        return;
    }
    size_t already = tcb->body_received;
    if (already > tcb->content_length) already = tcb->content_length;
    fwrite(buffer + header_length, 1, already, tcb->post_file);
}

static void check_if_post_data_complete(THREAD *thread) {
    if (!begin(thread)) return;
    if (tcb->body_received < tcb->content_length) {
        the_next_event = More_Event;
        return;
    }
    the_next_event = Finished_Event;
    close_post_file();
}

static void read_http_posted_data(THREAD *thread) {
    if (!begin(thread)) return;
    take_read_reply(thread, [](const byte_t *data, size_t size) {
        if (tcb->post_file == NULL) {
            if (append_request_text(data, size)) tcb->body_received += static_cast<qbyte>(size);
            return;
        }
        tcb->body_received += static_cast<qbyte>(size);
        tcb->bytes_read += static_cast<long>(size);
        if (fwrite(data, 1, size, tcb->post_file) != size) raise_exception(Internal_Error_Event);
    });
}

static void parse_http_request(THREAD *thread) {
    if (!begin(thread)) return;
    const Bool parsed = http_parse_request(&tcb->context, tcb->buffer, tcb->bytes_read);
    HTTP_CONTEXT &context = tcb->context;
    if (parsed && context.username == NULL && tcb->ssl_user != NULL)
        context.username = mem_strdup(tcb->ssl_user);
    tcb->summary.request = context.request;
    tcb->summary.username = context.username;
    if (!parsed) {
        raise_exception(Error_Event);
        return;
    }
    switch (context.method) {
    case HTTP_GET:
    case HTTP_HEAD:
        the_next_event = Get_Request_Event;
        break;
    case HTTP_POST:
        the_next_event = Post_Request_Event;
        break;
    case HTTP_PUT:
    case HTTP_DELETE:
    case HTTP_MOVE:
    case HTTP_COPY:
        the_next_event = Update_Request_Event;
        break;
    default:
        raise_exception(Error_Event);
    }
}

static void resolve_virtual_hostname(THREAD *thread) {
    if (!begin(thread)) return;
    if (!take_host()) { // no base host: never served from a released one
        raise_exception(Internal_Error_Event);
        return;
    }
    HTTP_CONTEXT &context = tcb->context;
    http_refresh_context(&context, tcb->first_request);
    // The parser decided with the global table's settings; the host's hold.
    if (context.keep_alive_max <= 1 || !is_on(http_config(context.config, "server:keep-alive")))
        context.keep_alive = FALSE;
}

static void check_client_ip_allowed(THREAD *thread) {
    if (!begin(thread)) return;
    std::string mask = tcb->context.webmask ? tcb->context.webmask : "*";
    if (mask == "local") mask = local_address();
    const std::string client = peer_address();
    if (!socket_is_permitted(client.c_str(), mask.c_str())) raise_exception(Forbidden_Event);
}

// ---------------------------------------------------------------------------
// Typing, checking and protecting

static void get_url_type(THREAD *thread) {
    if (!begin(thread)) return;
    const int type = http_get_url_type(&tcb->context);
    tcb->cgi_flag = type == HTTP_URL_CGI;
    switch (type) {
    case HTTP_URL_NONE:
        the_next_event = Not_Found_Event;
        break;
    case HTTP_URL_PLAIN:
        the_next_event = Html_Event;
        break;
    case HTTP_URL_CGI:
        the_next_event = Cgi_Event;
        break;
    case HTTP_URL_WSX:
        the_next_event = Wsx_Event;
        break;
    case HTTP_URL_FILTER:
        the_next_event = Filter_Event;
        break;
    default:
        the_next_event = Error_Event;
    }
}

static void check_file_or_directory(THREAD *thread) {
    if (!begin(thread)) return;
    switch (http_check_file(&tcb->context)) {
    case HTTP_FILE_READABLE:
        the_next_event = File_Event;
        break;
    case HTTP_FILE_DIRECTORY:
        the_next_event = Directory_Event;
        break;
    case HTTP_FILE_EXECUTABLE:
        the_next_event = Executable_Event;
        break;
    case HTTP_FILE_NOT_FOUND:
        the_next_event = Not_Found_Event;
        break;
    default: // the check's own status: 302 for a directory without "/", 403 ...
        the_next_event = Error_Event;
    }
}

static void check_if_protected(THREAD *thread) {
    if (!begin(thread)) return;
    Bool update = FALSE;
    const VHOST_ACCESS access =
        check_if_protected(&tcb->context, &tcb->hold, tcb->secure ? tcb->ssl_user : NULL, &update);
    tcb->update_right = update;
    switch (access) {
    case VHOST_ACCESS_OK:
        the_next_event = Ok_Event;
        break;
    case VHOST_ACCESS_UNAUTHORIZED:
        the_next_event = Unauthorized_Event;
        break;
    default:
        the_next_event = Forbidden_Event;
    }
}

// ---------------------------------------------------------------------------
// Response headers, logging and the error answers

namespace {

bool is_local_client(const char *client) {
    if (strncmp(client, "127", 3) == 0) return true;
    for (const qbyte *host = hostaddrs; host && *host; host++)
        if (strcmp(client, sock_ntoa(*host)) == 0) return true;
    return false;
}

// Milliseconds since the connection began; a time of day below the start
// is on the next day.
qbyte elapsed_ms(void) {
    long start = time_to_csecs(tcb->start_time);
    long now = time_to_csecs(time_now());
    if (now < start) now += CSECS_PER_DAY;
    return static_cast<qbyte>((now - start) * 10);
}

void send_log_entry(THREAD *thread, const LOG_QUEUE_BLOCK *block, const std::string &client,
                    const std::string &server) {
    if (block == NULL) return;
    const HTTP_CONTEXT &context = tcb->context;
    const long sent = context.file_size > 0 ? context.file_size : 0;
    lsend_log(&block->queue, self(thread), NULL, NULL, NULL, 0, client.c_str(), server.c_str(),
              context.username, "HTTP", context.request, context.query,
              http_methods[context.method], http_response[context.response].code,
              static_cast<qbyte>(tcb->bytes_read), static_cast<qbyte>(sent), elapsed_ms(),
              context.referer, header_value("user-agent"), header_value("from"), context.file_name,
              context.vhost);
}

// One access-log entry per header written, and an error-log entry for an
// error other than 401.
void log_request(THREAD *thread) {
    const std::string client = peer_address();
    const std::string server = local_address();
    const bool local = is_local_client(client.c_str());
    const CONFIG_TABLE *table = tcb->hold.table;
    if (!local || is_on(http_config(table, "accesslog:local")))
        send_log_entry(thread, tcb->hold.access_log, client, server);
    const dbyte response = tcb->context.response;
    if ((response == HTTP_400 || response > HTTP_401) &&
        (!local || is_on(http_config(table, "errorlog:local"))))
        send_log_entry(thread, tcb->hold.error_log, client, server);
}

// A whole small file on a plain connection goes out in the header's write:
// one write instead of two, and the client is woken once.
bool body_joins_header(const THREAD *thread, size_t header_length) {
    const HTTP_CONTEXT &context = tcb->context;
    if (thread->state != Get_Range_Header && thread->state != Get_Range_If_Header) return false;
    if (tcb->secure || context.method == HTTP_HEAD || context.response != HTTP_200) return false;
    if (context.url_type != URL_TYPE_FILE || context.file_name == NULL) return false;
    if (context.body_offset != 0 || context.file_size <= 0 || context.file_size > SMALL_FILE_MAX)
        return false;
    // One byte more than the file is read to see that it ends there.
    if (header_length + static_cast<size_t>(context.file_size) + 1 > HTTP_BUFFER_MAX) return false;
    return *http_config(config, "server:pipe") == '\0';
}

// Reads the file after the header in the buffer; false when it could not
// be read or its size is no longer the one the header gives. A short read
// of a plain file is its end.
bool append_file_body(size_t header_length) {
    const int handle = open(tcb->context.file_name, O_RDONLY | O_CLOEXEC);
    if (handle < 0) return false;
    const size_t want = static_cast<size_t>(tcb->context.file_size);
    size_t got = 0;
    while (got < want + 1) {
        const size_t ask = want + 1 - got;
        const ssize_t count = read(handle, tcb->buffer + header_length + got, ask);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        got += static_cast<size_t>(count);
        if (static_cast<size_t>(count) < ask) break;
    }
    close(handle);
    return got == want;
}

void write_header(THREAD *thread, bool with_body = false) {
    // An answer given before the host was chosen still goes to a host's log.
    if (tcb->hold.host == NULL && tcb->thread_kind == Client_Event) take_host();
    http_format_header(&tcb->context, tcb->buffer);
    if (tcb->hold.access_log) log_request(thread);
    const size_t length = strlen(tcb->buffer);
    if (length == 0) return;
    if (debug_on()) {
        std::string text(tcb->buffer, length);
        if (text.back() != '\n') text += "\n\n";
        append_debug(header_log, text);
    }
    size_t total = length;
    if (with_body && body_joins_header(thread, length) && append_file_body(length)) {
        total += static_cast<size_t>(tcb->context.file_size);
        tcb->body_sent = TRUE;
    }
    write_and_wait(thread, tcb->buffer, total);
}

void answer(THREAD *thread, int status) {
    tcb->context.response = static_cast<dbyte>(status);
    write_header(thread);
}

void signal_status(THREAD *thread, int status) {
    if (begin(thread)) answer(thread, status);
}

} // namespace

static void write_http_header(THREAD *thread) {
    if (!begin(thread)) return;
    HTTP_CONTEXT &context = tcb->context;
    if (tcb->wsx_header_sent) return; // a later part of an extension's reply
    if (!tcb->wsx_multipart) {
        write_header(thread, true);
        return;
    }
    // The first of several parts: the length of the whole is not known, so
    // the header gives none and the connection ends after the last part.
    const long body_size = context.file_size;
    context.file_size = -1;
    context.keep_alive = FALSE;
    tcb->wsx_header_sent = TRUE;
    write_header(thread);
    context.file_size = body_size;
}

static void signal_partial_content(THREAD *thread) {
    if (!begin(thread)) return;
    // A multipart body carries no length: the connection ends after it.
    tcb->context.keep_alive = FALSE;
    answer(thread, HTTP_206);
}

static void signal_not_modified(THREAD *thread) {
    signal_status(thread, HTTP_304);
}

static void signal_bad_request(THREAD *thread) {
    signal_status(thread, HTTP_400);
}

static void signal_url_unauthorized(THREAD *thread) {
    signal_status(thread, HTTP_401);
}

static void signal_url_forbidden(THREAD *thread) {
    signal_status(thread, HTTP_403);
}

static void signal_url_not_found(THREAD *thread) {
    signal_status(thread, HTTP_404);
}

static void signal_precondition(THREAD *thread) {
    signal_status(thread, HTTP_412);
}

static void signal_too_large(THREAD *thread) {
    signal_status(thread, HTTP_413);
}

static void signal_internal_error(THREAD *thread) {
    signal_status(thread, HTTP_500);
}

static void signal_not_implemented(THREAD *thread) {
    signal_status(thread, HTTP_501);
}

static void signal_overloaded(THREAD *thread) {
    signal_status(thread, HTTP_502);
}

// ---------------------------------------------------------------------------
// Files and ranges

static void check_for_conditional_get(THREAD *thread) {
    if (!begin(thread)) return;
    HTTP_CONTEXT &context = tcb->context;
    if (context.default_page && *http_config(context.config, "server:cache-defaults") == '0')
        return;
    const char *file = context.file_name ? context.file_name : "";
    if (!http_modified_since(&context, file, "If-Modified-Since"))
        raise_exception(Not_Modified_Event);
    else if (!http_unmodified_since(&context, file, "If-Unmodified-Since"))
        raise_exception(Precondition_Event);
}

static void look_for_range_header(THREAD *thread) {
    if (!begin(thread)) return;
    the_next_event = Not_Found_Event;
    const char *value = header_value("range");
    if (strncmp(value, "bytes=", 6) != 0) return;
    // A list without one range inside the file gets the whole file.
    get_file_properties(&tcb->context);
    const char *probe = value + 6;
    long first, last;
    if (!server::next_byte_range(&probe, tcb->context.file_size, &first, &last)) return;
    tcb->range_cursor = value + 6;
    the_next_event = Ok_Event;
}

static void look_for_range_if_header(THREAD *thread) {
    if (!begin(thread)) return;
    const char *file = tcb->context.file_name ? tcb->context.file_name : "";
    the_next_event =
        http_unmodified_since(&tcb->context, file, "If-Range") ? Ok_Event : Modified_Event;
}

static void get_next_range_specifier(THREAD *thread) {
    if (!begin(thread)) return;
    long first, last;
    if (tcb->context.method != HTTP_HEAD && tcb->range_cursor != NULL &&
        server::next_byte_range(&tcb->range_cursor, tcb->context.file_size, &first, &last)) {
        tcb->range_first = first;
        tcb->range_last = last;
        the_next_event = More_Event;
    } else {
        the_next_event = Finished_Event;
    }
}

static void write_http_range_header(THREAD *thread) {
    if (!begin(thread)) return;
    const HTTP_CONTEXT &context = tcb->context;
    const int written = snprintf(
        tcb->buffer, HTTP_BUFFER_SIZE,
        "--%s\r\nContent-type: %s\r\nContent-range: bytes %ld-%ld/%ld\r\n\r\n", byterange_boundary,
        http_get_mime_type(&tcb->context), tcb->range_first, tcb->range_last, context.file_size);
    size_t length = written < 0 ? 0 : static_cast<size_t>(written);
    if (length > HTTP_BUFFER_MAX - 1) length = HTTP_BUFFER_MAX - 1;
    if (tcb->range_last == 0) {
        // The transfer agent reads an end of 0 as the end of the file: the
        // first byte alone goes with the part's header.
        FILE *file = file_open(context.file_name, 'r');
        const int byte = file ? fgetc(file) : EOF;
        if (file) file_close(file);
        if (byte == EOF) {
            raise_exception(Exception_Event);
            return;
        }
        tcb->buffer[length++] = static_cast<char>(byte);
    }
    write_and_wait(thread, tcb->buffer, length);
}

static void write_http_range_body(THREAD *thread) {
    if (!begin(thread)) return;
    trace("Transfer range=%s from=%ld to=%ld", tcb->context.file_name, tcb->range_first,
          tcb->range_last);
    http_count_transfer(static_cast<int32_t>(tcb->range_last - tcb->range_first + 1));
    if (tcb->range_last == 0) {
        the_next_event = Finished_Event; // sent with the part's header
        return;
    }
    send_file_part(thread, tcb->range_first, tcb->range_last);
}

static void write_http_range_footer(THREAD *thread) {
    if (!begin(thread)) return;
    const char *probe = tcb->range_cursor;
    long first, last;
    const bool more =
        probe != NULL && server::next_byte_range(&probe, tcb->context.file_size, &first, &last);
    const int written =
        more ? snprintf(tcb->buffer, HTTP_BUFFER_SIZE, "\r\n")
             : snprintf(tcb->buffer, HTTP_BUFFER_SIZE, "\r\n--%s--\r\n", byterange_boundary);
    write_and_wait(thread, tcb->buffer, static_cast<size_t>(written));
}

// The transfer's end is awaited here when modules follow the sending: the
// next part of an extension's reply, or the restart or shut-down it asks for.
static bool awaits_transfer(const THREAD *thread) {
    return thread->state == Process_Wsx_Multipart || thread->state == Process_Wsx_Restart ||
           thread->state == Process_Wsx_Kill;
}

static void send_file_to_browser(THREAD *thread) {
    if (!begin(thread)) return;
    HTTP_CONTEXT &context = tcb->context;
    the_next_event = Finished_Event; // when nothing is to be sent
    if (context.response > HTTP_LAST_SUCCESS) {
        // The header became an error page (program output that could not
        // be used): no body, and the connection ends.
        context.keep_alive = FALSE;
        return;
    }
    if (context.method == HTTP_HEAD) return;
    // Program output, or an extension's file, may have no body at all.
    if (context.url_type != URL_TYPE_FILE && context.file_size <= 0) return;
    the_next_event = NO_EVENT;
    sys_check(context.file_name != NULL);
    trace("Transfer file=%s size=%ld from=%ld", context.file_name, context.file_size,
          context.body_offset);
    if (tcb->body_sent) {
        tcb->body_sent = FALSE;
        http_count_transfer(static_cast<int32_t>(context.file_size));
        the_next_event = Finished_Event;
        return;
    }
    send_file_part(thread, context.body_offset, 0);
    if (context.file_size > 0) http_count_transfer(static_cast<int32_t>(context.file_size));
    if (awaits_transfer(thread)) {
        tcb->reply_pending = TRUE;
        event_wait();
    }
}

static void check_if_keep_alive(THREAD *thread) {
    if (!begin(thread)) return;
    the_next_event =
        tcb->context.keep_alive ? Ok_Event : Close_Event; // a closed socket fails the next read
}

static void update_resource_from_request(THREAD *thread) {
    if (!begin(thread)) return;
    if (!tcb->update_right)
        raise_exception(Forbidden_Event);
    else if (http_update_resource(&tcb->context) != 0)
        raise_exception(Error_Event);
}

// ---------------------------------------------------------------------------
// Directories

static void get_default_web_page(THREAD *thread) {
    if (!begin(thread)) return;
    the_next_event = http_get_default_page(&tcb->context) ? File_Event : Not_Found_Event;
}

static void make_directory_listing(THREAD *thread) {
    if (!begin(thread)) return;
    if (!http_dirlist_allowed(&tcb->context, tcb->cgi_flag))
        raise_exception(Forbidden_Event);
    else if (!http_list_directory(&tcb->context))
        // A template that wrote no page is the server's fault, not a refusal.
        raise_exception(tcb->context.response == HTTP_500 ? Internal_Error_Event : Forbidden_Event);
}

// ---------------------------------------------------------------------------
// CGI and filter programs

namespace {

// The deadline of a child started now: "cgi:timeout" seconds of the host
// table, 0 or no number meaning an hour.
void set_cgi_timeout(void) {
    HTTP_CONTEXT &context = tcb->context;
    long seconds = atol(http_config(context.config, "cgi:timeout"));
    if (seconds <= 0) seconds = 3600;
    context.cgi_deadline_date = 0;
    context.cgi_deadline_time = 0;
    const long day = CSECS_PER_DAY / 100;
    future_date(&context.cgi_deadline_date, &context.cgi_deadline_time, seconds / day,
                seconds % day * 100);
}

void start_child(int (*start)(HTTP_CONTEXT *)) {
    if (start(&tcb->context) != 0)
        raise_exception(Internal_Error_Event); // the page names the CGI error
    else
        set_cgi_timeout();
}

// After the output asked for a local redirection: the request starts again
// as a GET of the new URL, up to REDIRECT_MAX times, then is answered 500.
void take_local_redirect(void) {
    HTTP_CONTEXT &context = tcb->context;
    if (++tcb->redirects > REDIRECT_MAX) {
        context.response = HTTP_500;
        context.cgi_error = CGI_ERROR_NONE;
        return;
    }
    if (context.method != HTTP_HEAD) context.method = HTTP_GET;
    context.body_offset = 0; // the new URL's file is sent whole
    context.file_size = 0;
    release_reply();
    raise_exception(Redirect_Event);
}

} // namespace

static void create_cgi_process(THREAD *thread) {
    if (begin(thread)) start_child(http_create_cgi_process);
}

static void create_filter_process(THREAD *thread) {
    if (begin(thread)) start_child(http_create_filter_process);
}

static void wait_process_end(THREAD *thread) {
    if (!begin(thread)) return;
    HTTP_CONTEXT &context = tcb->context;
    switch (http_process_state(&context)) {
    case 0:
        break;
    case 1:
        the_next_event = Finished_Event;
        return;
    default:
        the_next_event = Internal_Error_Event;
        return;
    }
    if (date_is_past(context.cgi_deadline_date, context.cgi_deadline_time)) {
        // The child is killed when the context is released.
        the_next_event = Overloaded_Event;
        return;
    }
    const long monitor = atol(http_config(context.config, "cgi:monitor"));
    lsend_alarm(&timeq, self(thread), NULL, NULL, NULL, 0, 0,
                static_cast<qbyte>(monitor > 0 ? monitor / 10 : 0), 0, NULL);
}

static void close_child_process(THREAD *thread) {
    if (!begin(thread)) return;
    http_close_process(&tcb->context);
}

static void reparse_process_output(THREAD *thread) {
    if (!begin(thread)) return;
    HTTP_CONTEXT &context = tcb->context;
    if (tcb->wsx_header_sent) {
        // A later part of an extension's reply goes as it stands.
        const int64_t size = get_file_size(context.file_name);
        context.body_offset = 0;
        context.file_size = size > 0 ? static_cast<long>(size) : 0;
        return;
    }
    if (http_reparse_output(&context) == 1) take_local_redirect();
}

// ---------------------------------------------------------------------------
// Extension agents

namespace {

// A block for "WSX_REQUEST"; NULL (response 500) for one missing or too
// large, which is never cut.
SIZED_BLOCK *request_block(SIZED_BLOCK *block) {
    if (block != NULL && block->size <= REQUEST_BLOCK_MAX) return block;
    if (block) mem_free(block);
    tcb->context.response = HTTP_500;
    return NULL;
}

// A body held in memory that begins with "@" goes to a spool file first:
// the agents read "@" as the name of a file holding the body.
bool spool_posted_at(void) {
    HTTP_CONTEXT &context = tcb->context;
    if (context.post_file || context.post_data == NULL || context.post_data[0] != '@') return true;
    context.post_file = http_pipe(&context, "cgi");
    FILE *spool = context.post_file ? create_spool_file(context.post_file) : NULL;
    if (spool == NULL) return false;
    const size_t size =
        context.content_length > 0 ? static_cast<size_t>(context.content_length) : 0;
    const bool written = fwrite(context.post_data, 1, size, spool) == size;
    return file_close(spool) == 0 && written;
}

struct REPLY {
    const byte_t *body;
    size_t size;
};

// The extension's reply being handled: one kept while a part was sent, or
// the event that woke the thread.
REPLY current_reply(const THREAD *thread) {
    if (tcb->replay) return REPLY{tcb->replay->body(), tcb->replay->size};
    const EVENT *event = thread->event;
    if (event == NULL) return REPLY{NULL, 0};
    return REPLY{event->body, event->body_size};
}

// Takes up the first reply kept while parts were sent, as the next event.
void take_deferred_reply(void) {
    free_deferred(&tcb->replay);
    WSX_DEFERRED *kept = tcb->deferred;
    if (kept == NULL) return;
    tcb->deferred = kept->next;
    kept->next = NULL;
    tcb->replay = kept;
    the_next_event = kept->event;
}

// Forgets the file of a part sent before, deleting it as the context would.
void drop_sent_file(void) {
    HTTP_CONTEXT &context = tcb->context;
    if (context.delete_file && context.file_name &&
        *http_config(context.config, "cgi:debug") == '0')
        file_delete(context.file_name);
    mem_strfree(&context.file_name);
}

// The reply's text ("s"), a new tracked text, or NULL when the body holds none.
char *reply_text(const REPLY &reply) {
    char *text = NULL;
    if (reply.size == 0 || memchr(reply.body, '\0', reply.size) == NULL) return NULL;
    if (exdr_read(reply.body, "s", &text) != 0) {
        if (text) mem_free(text);
        return NULL;
    }
    return text;
}

// The first part of a reply says whether more parts follow.
void count_part(THREAD *thread) {
    if (!tcb->wsx_header_sent)
        tcb->wsx_multipart =
            thread->the_event == Wsx_Multi_Event || thread->the_event == Wsx_Multibin_Event;
}

// The key of a run-time binding: the host ("<any>" for every host), ":"
// and the path less its leading "/" (except "/" alone), in lower case.
std::string binding_key(const char *host, const char *path) {
    std::string key = host && *host ? host : VHOST_BASE;
    key += ':';
    key += path[0] == '/' && path[1] != '\0' ? path + 1 : path;
    for (char &ch : key) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return key;
}

// A body of at least count texts.
bool holds_texts(const EVENT *event, int count) {
    const byte_t *body = event->body;
    for (size_t at = 0; at < event->body_size && count > 0; at++)
        if (body[at] == '\0') count--;
    return count == 0;
}

} // namespace

static void pass_request_to_wsx_agent(THREAD *thread) {
    if (!begin(thread)) return;
    HTTP_CONTEXT &context = tcb->context;
    const char *agent_name = context.wsx_agent ? context.wsx_agent : "";
    // The console serves only requests a realm has admitted.
    if (lexcmp(agent_name, console_agent) == 0 && context.realm == NULL) {
        raise_exception(Forbidden_Event);
        return;
    }
    // Only an agent that takes requests gets one: any other would leave
    // the connection waiting for ever.
    THREAD *main_thread = thread_lookup(agent_name, "main");
    if (main_thread == NULL || method_lookup(main_thread->queue->agent, WSX_REQUEST) == NULL) {
        raise_exception(Not_Implemented_Event);
        return;
    }
    if (!spool_posted_at()) {
        raise_exception(Internal_Error_Event);
        return;
    }
    utl::mem_ptr<SIZED_BLOCK> symbols(request_block(http_wsx_symbols(&context)));
    utl::mem_ptr<SIZED_BLOCK> settings(symbols ? request_block(symb2descr(context.config)) : NULL);
    if (settings == NULL) {
        raise_exception(Error_Event); // with the status set above
        return;
    }
    const std::string posted = context.post_file   ? std::string("@") + context.post_file
                               : context.post_data ? context.post_data
                                                   : "";
    const char *host = context.vhost && strcmp(context.vhost, VHOST_BASE) != 0 ? context.vhost : "";
    lsend_wsx_request(&main_thread->queue->qid, self(thread), NULL, NULL, NULL, 0, context.url,
                      context.query, host, context.file_name, posted.c_str(),
                      static_cast<dbyte>(symbols->size), symbols->data,
                      static_cast<dbyte>(settings->size), settings->data);
}

static void get_wsx_return_fields(THREAD *thread) {
    if (!begin(thread)) return;
    HTTP_CONTEXT &context = tcb->context;
    char *text = reply_text(current_reply(thread));
    free_deferred(&tcb->replay);
    release_reply();
    count_part(thread);
    if (text == NULL) {
        text = mem_strdup("");
        if (text == NULL) {
            raise_exception(Exception_Event);
            return;
        }
    }
    if (text[0] == '@') {
        // A file to send and then delete; one sent before goes first.
        char *name = mem_strdup(text + 1);
        mem_free(text);
        if (name == NULL) {
            raise_exception(Exception_Event);
            return;
        }
        drop_sent_file();
        context.file_name = name;
        context.delete_file = TRUE;
        the_next_event = Wsx_Redirect_Event;
        return;
    }
    tcb->wsx_reply = reinterpret_cast<byte_t *>(text);
    context.file_size = static_cast<long>(strlen(text));
    context.body_offset = 0;
    the_next_event = Wsx_Ok_Event;
}

static void get_wsx_bin_return_fields(THREAD *thread) {
    if (!begin(thread)) return;
    HTTP_CONTEXT &context = tcb->context;
    const REPLY reply = current_reply(thread);
    qbyte size = 0;
    byte_t *data = NULL;
    if (reply.size >= 4) {
        exdr_read(reply.body, "h", &size);
        if (size > reply.size - 4) size = 0; // a block longer than its body
        if (size > 0) exdr_read(reply.body, "hM", NULL, &data);
    }
    free_deferred(&tcb->replay);
    release_reply();
    count_part(thread);
    if (data == NULL) { // every reply gets storage of its own, an empty one too
        size = 0;
        data = static_cast<byte_t *>(mem_alloc(1));
        if (data == NULL) {
            raise_exception(Exception_Event);
            return;
        }
    }
    tcb->wsx_reply = data;
    context.file_size = static_cast<long>(size);
    context.body_offset = 0;
    the_next_event = Wsx_Ok_Event;
}

static void get_wsx_error_fields(THREAD *thread) {
    if (!begin(thread)) return;
    const REPLY reply = current_reply(thread);
    dbyte status = HTTP_500;
    if (reply.size >= 2) exdr_read(reply.body, "d", &status);
    free_deferred(&tcb->replay);
    // A row outside the table is no status of ours.
    tcb->context.response = status <= HTTP_502 ? status : static_cast<dbyte>(HTTP_500);
}

static void get_wsx_redirect_fields(THREAD *thread) {
    if (!begin(thread)) return;
    HTTP_CONTEXT &context = tcb->context;
    char *url = reply_text(current_reply(thread));
    free_deferred(&tcb->replay);
    if (url == NULL) {
        context.response = HTTP_500;
        return;
    }
    mem_strfree(&context.url);
    context.url = url;
    context.extension = NULL; // pointed into the old URL
    context.response = HTTP_302;
}

static void reparse_http_body(THREAD *thread) {
    if (!begin(thread)) return;
    HTTP_CONTEXT &context = tcb->context;
    if (tcb->wsx_header_sent) return; // a later part goes as it stands
    if (http_reparse_buffer(&context, reinterpret_cast<char *>(tcb->wsx_reply)) == 1)
        take_local_redirect();
}

static void write_http_body(THREAD *thread) {
    if (!begin(thread)) return;
    HTTP_CONTEXT &context = tcb->context;
    if (context.response > HTTP_LAST_SUCCESS) context.keep_alive = FALSE; // an error page went
    const size_t size = context.file_size > 0 ? static_cast<size_t>(context.file_size) : 0;
    if (tcb->wsx_reply == NULL || context.method == HTTP_HEAD ||
        context.response > HTTP_LAST_SUCCESS || tcb->body_written >= size) {
        release_reply();
        return;
    }
    // One "WRITE" carries at most WRITE_MAX bytes: a longer body goes in
    // several, each awaited, in order.
    size_t part = size - tcb->body_written;
    if (part > WRITE_MAX) part = WRITE_MAX;
    send_write(thread, tcb->wsx_reply + context.body_offset + tcb->body_written, part);
    http_count_transfer(static_cast<int32_t>(part));
    tcb->body_written += part;
    if (tcb->body_written < size) {
        wait_again(thread);
        return;
    }
    release_reply();
    event_wait();
}

static void wait_for_part_sent(THREAD *thread) {
    if (!begin(thread)) return;
    the_next_event = NO_EVENT;
    // An error page in place of the first part ends the connection.
    if (tcb->context.response > HTTP_LAST_SUCCESS) {
        raise_exception(Exception_Event);
        return;
    }
    take_deferred_reply();
}

static void install_wsx_alias(THREAD *thread) {
    if (!begin(thread)) return;
    KRN_WSX_INSTALL_RECORD *binding = NULL;
    if (holds_texts(thread->event, 3) && get_krn_wsx_install(thread->event->body, &binding) == 0 &&
        *binding->path && *binding->agent) {
        const char *host = *binding->virtual_host ? binding->virtual_host : VHOST_BASE;
        sym_assume_symbol(wsx_aliases, binding_key(host, binding->path).c_str(), binding->agent);
        sym_assume_symbol(wsx_aliases, host, "");
        sym_sort_table(wsx_aliases, NULL);
    }
    free_krn_wsx_install(&binding);
}

static void cancel_wsx_alias(THREAD *thread) {
    if (!begin(thread)) return;
    KRN_WSX_CANCEL_RECORD *binding = NULL;
    if (holds_texts(thread->event, 2) && get_krn_wsx_cancel(thread->event->body, &binding) == 0 &&
        *binding->path) {
        const std::string key = binding_key(binding->virtual_host, binding->path);
        if (SYMBOL *symbol = sym_lookup_symbol(wsx_aliases, key.c_str()))
            sym_delete_symbol(wsx_aliases, symbol);
    }
    free_krn_wsx_cancel(&binding);
}

static void send_master_thread_restart(THREAD *thread) {
    if (!begin(thread)) return;
    send_signal(&mainq, "_RESTART");
}

static void send_master_thread_shutdown(THREAD *thread) {
    if (!begin(thread)) return;
    send_signal(&mainq, SHUTDOWN);
}

// ---------------------------------------------------------------------------
// The next request, and the end

static void partial_clear_http_context(THREAD *thread) {
    if (!begin(thread)) return;
    memset(tcb->buffer, 0, HTTP_BUFFER_MAX);
    tcb->bytes_read = 0;
    const int32_t requests_left = tcb->context.keep_alive_max;
    close_post_file();
    http_free_context(&tcb->context);
    http_init_context(&tcb->context); // keeps the last host's table
    tcb->context.port = HTTP_PORT + ip_portbase;
    tcb->context.socket = tcb->socket;
    tcb->context.keep_alive_max = requests_left - 1;
    tcb->summary.request = tcb->summary.username = NULL;
    tcb->update_right = FALSE;
    tcb->cgi_flag = FALSE;
    tcb->content_length = tcb->body_received = 0;
    tcb->range_cursor = NULL;
    tcb->first_request = FALSE;
    clear_request_state();
}

static void flush_socket_requests(THREAD *thread) {
    if (!begin(thread)) return;
    if (tcb->socket != 0 && !tcb->secure)
        lsend_flush(&sockq, self(thread), NULL, NULL, NULL, 0, static_cast<qbyte>(tcb->socket));
}

static void terminate_the_thread(THREAD *thread) {
    if (!begin(thread)) return;
    if (tcb->buffer) mem_free(tcb->buffer);
    tcb->buffer = NULL;
    clear_request_state();
    mem_strfree(&tcb->ssl_user);
    // A secure connection's socket belongs to the SSL agent, which closes it.
    if (tcb->secure)
        lsend_ssl_close(&tcb->ssl_queue, self(thread), NULL, NULL, NULL, 0);
    else if (tcb->socket != 0)
        krnsock_close(tcb->socket);
    tcb->socket = 0;
    close_post_file();
    if (tcb->thread_kind == Client_Event) cur_connects--;
    http_free_context(&tcb->context);
    release_resources(&tcb->hold);
    tcb->summary = CONNECTION_SUMMARY{tcb->summary.connection, 0, NULL, NULL};
    // The library's state outlives every thread that may read it.
    if (application_ended && this_agent->cur_threads == 1) http_term();
    the_next_event = TERMINATE_EVENT;
}
