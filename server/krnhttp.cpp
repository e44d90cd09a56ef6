// The HTTP agent: its start-up, the hook that runs before every module, the
// writes every area shares, and the end of a request and of a thread. The
// agent's other files are listed in server/krnhttp_priv.h.
#include "server/krnhttp.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "krn/krnchild.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "krn/krnsock.h"
#include "krn/krnsslm.h"
#include "krn/krntime.h"
#include "krn/krntran.h"
#include "server/krnhttp_priv.h"
#include "utl/utlfile.h"
#include "utl/utlsock.h"

static const char module_name[] = "krnhttp";

namespace krnhttp {

const char ssl_agent[] = "KRNSSL";

AGENT *this_agent = NULL;
HTTP_TCB *tcb = NULL;
QUEUE_ID operq, sockq, timeq, tranq, sslq;
QUEUE_ID mainq;
QUEUE_ID clogq;
Bool server_secure = FALSE;
Bool server_logging = FALSE;
char *rootdir = NULL;
char *cgidir = NULL;
qbyte ssl_port = 0;
qbyte *hostaddrs = NULL;
char *request_log = NULL;
char *header_log = NULL;
SYMBOL_TABLE *wsx_symbols = NULL;
int exit_status = 0;
Bool application_ended = FALSE;

// The dialog's tables are derived here only: the other files need its names.
constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

bool list_ends_thread(const THREAD *thread) {
    const dbyte action = tables.action[thread->state * tables.nbr_events + thread->the_event];
    for (const dbyte *module = tables.vector + tables.offset[action]; *module != DIALOG_END_OF_LIST;
         module++)
        if (tables.module[*module] == terminate_the_thread) return true;
    return false;
}

QUEUE_ID thread_queue(const char *agent, const char *name) {
    THREAD *thread = thread_lookup(agent, name);
    return thread ? thread->queue->qid : QUEUE_ID{0, 0};
}

void report_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char text[SERVER_MESSAGE_SIZE];
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    http_message("%s", text);
    sendfmt(&operq, ERROR, "%s", server_message);
}

void append_debug(const char *name, const std::string &text) {
    if (name == NULL) return;
    if (FILE *file = file_open(name, 'a')) {
        fwrite(text.data(), 1, text.size(), file);
        file_close(file);
    }
}

bool debug_on(void) {
    return global_settings->server.debug;
}

namespace {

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

// Runs before every module: it takes the thread's block and, when the
// module follows a write or transfer whose reply it waited for, ends the
// connection on an event that means the connection is gone or must end.
// An extension's reply that overtakes the awaited one is kept for later
// and the wait goes on, so that the parts of a reply never interleave. A
// reply from an SSL queue other than the connection's own, and a late
// timer or child-end event, are dropped, as if they had never come.
Bool before_module(THREAD *thread) {
    tcb = static_cast<HTTP_TCB *>(thread->tcb);
    if (foreign_ssl_reply(thread)) {
        event_wait_again();
        return FALSE;
    }
    if (!tcb->reply_pending) return TRUE;
    // A program's end or the monitor's alarm that comes after the program
    // was seen to end is no reply: dropped, as if it had never come.
    if (the_external_event == Timer_Event) {
        event_wait_again();
        return FALSE;
    }
    if (is_wsx_reply(the_external_event)) {
        defer_reply(thread);
        event_wait_again();
        return FALSE;
    }
    tcb->reply_pending = FALSE;
    switch (the_external_event) {
    case Shutdown_Event:
    case Cancel_Event:
    case Sock_Closed_Event:
    case Sock_Error_Event:
    case Ssl_Error_Event:
        raise_exception(the_external_event);
        return FALSE;
    default:
        return TRUE;
    }
}

} // namespace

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

void write_and_wait(THREAD *thread, const char *data, size_t size) {
    send_write(thread, reinterpret_cast<const byte_t *>(data), size);
    event_wait();
}

void send_file_part(THREAD *thread, long start, long end) {
    const qbyte socket = static_cast<qbyte>(tcb->socket);
    if (tcb->secure)
        lsend_ssl_put_slice(&tcb->ssl_queue, self(thread), NULL, NULL, NULL, 0, socket,
                            tcb->context.file_name, static_cast<qbyte>(start),
                            static_cast<qbyte>(end));
    else
        lsend_put_file(&tranq, self(thread), NULL, NULL, NULL, 0, socket, tcb->context.file_name, 0,
                       static_cast<qbyte>(start), static_cast<qbyte>(end),
                       global_settings->server.pipe);
}

FILE *create_spool_file(const char *name) {
    file_delete(name);
    const int handle = file_create_private(name);
    if (handle < 0) return NULL;
    FILE *stream = fdopen(handle, "wb");
    if (stream == NULL) close(handle);
    return stream;
}

bool close_post_file(void) {
    if (tcb->post_file == NULL) return true;
    const bool ended = fputc('\n', tcb->post_file) != EOF;
    const bool closed = file_close(tcb->post_file) == 0;
    tcb->post_file = NULL;
    return ended && closed;
}

const char *header_value(const char *name) {
    return tcb->context.headers ? http_header_value(&tcb->context, name) : "";
}

const char *local_address(void) {
    tcb->context.socket = tcb->socket;
    return http_local_address(&tcb->context);
}

const char *peer_address(void) {
    tcb->context.socket = tcb->socket;
    return http_peer_address(&tcb->context);
}

void release_reply(void) {
    if (tcb->wsx_reply) mem_free(tcb->wsx_reply);
    tcb->wsx_reply = NULL;
    tcb->body_written = 0;
}

void clear_request_state(void) {
    release_reply();
    mem_strfree(&tcb->range_list);
    tcb->range_cursor = NULL;
    free_deferred(&tcb->deferred);
    free_deferred(&tcb->replay);
    tcb->redirects = 0;
    tcb->wsx_multipart = FALSE;
    tcb->wsx_header_sent = FALSE;
    tcb->body_sent = FALSE;
}

// ---------------------------------------------------------------------------
// Start-up

namespace {

// The initialiser belongs to no transition, so the dialog does not list it.
void initialise_the_thread(THREAD *thread) {
    tcb = static_cast<HTTP_TCB *>(thread->tcb);
    tcb->buffer = NULL;
    tcb->wsx_reply = NULL;
    tcb->post_file = NULL;
    tcb->hold = VHOST_HOLD{NULL, config, NULL, NULL, NULL, NULL, {}, FALSE};
    memset(&tcb->context, 0, sizeof tcb->context);
    tcb->context.config = config;
    // A connection reads the global record until it knows its host.
    if (tcb->thread_kind == Client_Event) tcb->hold.settings = http_settings_take(global_settings);
    tcb->context.settings = tcb->hold.settings;
    http_init_context(&tcb->context);
    tcb->pipelined = NULL;
    tcb->range_list = NULL;
    start_next_request();
    tcb->range_body = 0;
    tcb->range_cursor = NULL;
    tcb->cgi_flag = FALSE;
    tcb->update_right = FALSE;
    tcb->first_request = TRUE;
    tcb->reply_pending = FALSE;
    tcb->deferred = tcb->replay = NULL;
    tcb->context.addresses.socket = -1; // no address asked yet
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
        const long limit = global_settings->server.limit;
        if (limit > 0 && limit < INT_MAX) // the master is one of them
            this_agent->max_threads = static_cast<int>(limit) + 1;
    }
}

} // namespace

void release_agent_texts(void) {
    mem_strfree(&request_log);
    mem_strfree(&header_log);
    sym_delete_table(wsx_symbols);
    wsx_symbols = NULL;
    if (hostaddrs) mem_free(hostaddrs);
    hostaddrs = NULL;
    mem_strfree(&rootdir);
    mem_strfree(&cgidir);
}

} // namespace krnhttp

using namespace krnhttp;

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
        {CHILD_END, Timer_Event, 50},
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
    // An agent started after this one may fail, and the kernel then ends
    // without the master's shutdown.
    if (krn_atexit(release_agent_texts) != 0) return -1;
    agent_before_module(agent, before_module);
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
    application_ended = FALSE;
    http_init();
    if (global_settings == NULL) return -1; // no memory for the settings
    mem_strreplace(&rootdir, root);
    mem_strreplace(&cgidir, cgi);
    if (hostaddrs) mem_free(hostaddrs);
    hostaddrs = get_hostaddrs();
    mem_strfree(&request_log);
    mem_strfree(&header_log);
    return 0;
}

int krnhttp_exit_status(void) {
    return krnhttp::exit_status;
}

void krnhttp_set_exit_status(int status) {
    krnhttp::exit_status = status;
}

// ---------------------------------------------------------------------------
// The next request, and the end

namespace krnhttp {

void partial_clear_http_context(THREAD *) {
    // Each text in the buffer ends with a NUL where it ends: an empty text
    // is enough, and no request pays for clearing the whole buffer.
    tcb->buffer[0] = '\0';
    start_next_request();
    const int32_t requests_left = tcb->context.keep_alive_max;
    close_post_file();
    // The table of header fields is emptied for the next request rather
    // than made again: it is a large record, and every request needs one.
    SYMBOL_TABLE *fields = tcb->context.headers;
    tcb->context.headers = NULL;
    http_free_context(&tcb->context);
    http_next_context(&tcb->context); // keeps the last host's table
    sym_empty_table(fields);
    tcb->context.headers = fields;
    tcb->context.port = HTTP_PORT + ip_portbase;
    tcb->context.socket = tcb->socket;
    tcb->context.keep_alive_max = requests_left - 1;
    tcb->summary.request = tcb->summary.username = NULL;
    tcb->update_right = FALSE;
    tcb->cgi_flag = FALSE;
    tcb->range_cursor = NULL;
    tcb->first_request = FALSE;
    clear_request_state();
}

void flush_socket_requests(THREAD *thread) {
    if (tcb->socket != 0 && !tcb->secure)
        lsend_flush(&sockq, self(thread), NULL, NULL, NULL, 0, static_cast<qbyte>(tcb->socket));
}

void terminate_the_thread(THREAD *thread) {
    if (tcb->buffer) mem_free(tcb->buffer);
    tcb->buffer = NULL;
    if (tcb->pipelined) mem_free(tcb->pipelined);
    tcb->pipelined = NULL;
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
    if (tcb->thread_kind == Client_Event && cur_connects == 0) trim_memory(true);
    tcb->summary = CONNECTION_SUMMARY{tcb->summary.connection, 0, NULL, NULL};
    // The library's state outlives every thread that may read it.
    if (application_ended && this_agent->cur_threads == 1) {
        release_spare_buffers();
        http_term();
    }
    the_next_event = TERMINATE_EVENT;
}

} // namespace krnhttp
