// The HTTP agent's connections, up to the answer: reading the request, and
// its body once the request is admitted (decoded from the chunked coding,
// spooled to a file when large), keeping what follows it for the next
// request, parsing it, choosing the host,
// checking the client's address, typing the URL and the file, and realms.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <strings.h>

#include "krn/krnmsg.h"
#include "krn/krnsock.h"
#include "krn/krnsslm.h"
#include "server/krnhttp_priv.h"
#include "server/krnhttp_req.h"
#include "utl/utldate.h"
#include "utl/utlsock.h"

static const char module_name[] = "krnhttp_request";

namespace krnhttp {

namespace {

// The data of the read reply that woke the thread (nothing for any other
// event, nor for a reply without data). The reply is viewed in place: its
// data is copied once, by use.
template <class Use> void take_read_reply(THREAD *thread, Use use) {
    const EVENT *event = thread->event;
    if (event == NULL || event->body_size == 0) return;
    if (strcmp(event->name, SOCK_READ_OK) == 0) {
        KRN_SOCK_READ_OK_RECORD reply;
        if (view_krn_sock_read_ok(event->body, event->body_size, &reply) == 0 && reply.size > 0)
            use(reply.data, static_cast<size_t>(reply.size));
    } else if (strcmp(event->name, SSL_READ_OK) == 0) {
        // From outside the system: a size beyond the body is not read.
        SSL_READ_OK_RECORD reply;
        if (view_ssl_read_ok(event->body, event->body_size, &reply) == 0 && reply.size > 0)
            use(reply.data, static_cast<size_t>(reply.size));
    }
}

// Parses what has arrived, so that the error page and the log show the
// request line; a request already parsed stays as it is.
void parse_what_arrived(void) {
    if (tcb->header_length > 0) return;
    tcb->buffer[tcb->bytes_read] = '\0';
    http_parse_request(&tcb->context, tcb->buffer, tcb->bytes_read);
    tcb->summary.request = tcb->context.request;
    tcb->summary.username = tcb->context.username;
}

// Appends read data to the buffer; false (Too-Large-Event raised) when the
// text would reach HTTP_BUFFER_MAX bytes.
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

// A first line of blanks and tabs directly followed by an empty line.
bool blank_request_line(const char *text, long length) {
    long at = 0;
    while (at < length && (text[at] == ' ' || text[at] == '\t')) at++;
    if (at == 0) return false;
    if (at < length && text[at] == '\r') at++;
    if (at >= length || text[at] != '\n') return false;
    at++;
    return (at < length && text[at] == '\n') ||
           (at + 1 < length && text[at] == '\r' && text[at + 1] == '\n');
}

// Asks the connection for up to wanted bytes within timeout seconds (0: no
// limit; a secure connection's service keeps its own).
void send_read(THREAD *thread, long wanted, dbyte timeout) {
    if (wanted < 1) wanted = 1;
    if (wanted > HTTP_BUFFER_MAX) wanted = HTTP_BUFFER_MAX;
    if (tcb->secure)
        lsend_ssl_read_request(&tcb->ssl_queue, self(thread), NULL, NULL, NULL, 0,
                               static_cast<qbyte>(wanted));
    else
        lsend_read(&sockq, self(thread), NULL, NULL, NULL, 0, timeout,
                   static_cast<qbyte>(tcb->socket), static_cast<dbyte>(wanted), 1, 0);
}

// The bytes from at on came after the request: they are the start of the
// connection's next one, kept aside while this one is answered in the
// buffer. False (Internal-Error-Event raised) without memory for them.
bool keep_pipelined(long at) {
    const long size = tcb->bytes_read - at;
    if (size <= 0) return true;
    tcb->pipelined = static_cast<char *>(mem_alloc(static_cast<size_t>(size)));
    if (tcb->pipelined == NULL) {
        raise_exception(Internal_Error_Event);
        return false;
    }
    memcpy(tcb->pipelined, tcb->buffer + at, static_cast<size_t>(size));
    tcb->pipelined_size = size;
    tcb->bytes_read = at;
    tcb->buffer[at] = '\0';
    return true;
}

// A spool that could not be written whole fails the request with 500,
// and the console hears why.
void spool_failed(void) {
    report_error("Could not write '%s' - %s", tcb->context.post_file, strerror(errno));
    raise_exception(Internal_Error_Event);
}

// Writes the bytes to the spool; false (the request failed) when they do
// not all go.
bool spool_write(const char *data, size_t size) {
    if (fwrite(data, 1, size, tcb->post_file) == size) return true;
    spool_failed();
    return false;
}

// A spool file for the body from here on, with the part already held in
// memory; false when none could be made (the body stays in memory), or
// when it could not be written (the request failed).
bool open_spool(void) {
    HTTP_CONTEXT &context = tcb->context;
    context.post_file = http_pipe(&context, "cgi");
    if (context.post_file) tcb->post_file = create_spool_file(context.post_file);
    if (tcb->post_file == NULL) {
        mem_strfree(&context.post_file);
        return false;
    }
    const size_t held = static_cast<size_t>(tcb->body_end - tcb->header_length);
    char *body = tcb->buffer + tcb->header_length;
    if (!spool_write(body, held)) return false; // closed with the request
    memmove(body, tcb->buffer + tcb->body_end,
            static_cast<size_t>(tcb->bytes_read - tcb->body_end));
    tcb->bytes_read -= static_cast<long>(held);
    tcb->body_end = tcb->header_length;
    tcb->buffer[tcb->bytes_read] = '\0';
    return true;
}

// The whole body has come: what follows it is kept for the next request,
// and a body in memory becomes the request's posted data.
bool finish_body(void) {
    tcb->body_coming = FALSE;
    if (!keep_pipelined(tcb->body_end)) return false;
    HTTP_CONTEXT &context = tcb->context;
    context.content_length = static_cast<int32_t>(tcb->body_received);
    if (tcb->chunked && context.headers) {
        // A program or an extension gets the body decoded: its length, and
        // no coding to undo.
        if (SYMBOL_ENTRY *coding = sym_lookup_symbol(context.headers, "transfer-encoding"))
            sym_delete_symbol(context.headers, coding);
        char length[16];
        snprintf(length, sizeof length, "%lu", static_cast<unsigned long>(tcb->body_received));
        if (sym_assume_symbol(context.headers, "content-length", length) == NULL) {
            raise_exception(Internal_Error_Event);
            return false;
        }
    }
    if (tcb->post_file) {
        if (close_post_file()) return true;
        spool_failed();
        return false;
    }
    const size_t size = static_cast<size_t>(tcb->body_end - tcb->header_length);
    mem_strfree(&context.post_data);
    context.post_data = static_cast<char *>(mem_alloc(size + 1));
    if (context.post_data == NULL) {
        raise_exception(Internal_Error_Event);
        return false;
    }
    memcpy(context.post_data, tcb->buffer + tcb->header_length, size);
    context.post_data[size] = '\0';
    return true;
}

// Takes the body bytes the buffer holds after the body so far: decoded
// into memory after the header, or into the spool file. False with an
// event raised when the body cannot be taken.
bool take_body(void) {
    char *raw = tcb->buffer + tcb->body_end;
    const size_t available = static_cast<size_t>(tcb->bytes_read - tcb->body_end);
    size_t taken, decoded;
    bool done;
    if (tcb->chunked) {
        taken = server::chunk_decode(&tcb->chunk, raw, available, &decoded);
        if (tcb->chunk.phase == server::CHUNK_BAD) {
            raise_exception(Bad_Request_Event);
            return false;
        }
        done = tcb->chunk.phase == server::CHUNK_DONE;
    } else {
        const size_t missing = tcb->content_length - tcb->body_received;
        taken = decoded = available < missing ? available : missing;
        done = decoded == missing;
    }
    if (static_cast<uint64_t>(tcb->body_received) + decoded > INT32_MAX) {
        raise_exception(Too_Large_Event);
        return false;
    }
    tcb->body_wire += static_cast<long>(taken);
    tcb->body_received += static_cast<qbyte>(decoded);
    if (tcb->post_file == NULL)
        tcb->body_end += static_cast<long>(decoded);
    else if (!spool_write(raw, decoded))
        return false;
    memmove(tcb->buffer + tcb->body_end, raw + taken, available - taken);
    tcb->bytes_read = tcb->body_end + static_cast<long>(available - taken);
    tcb->buffer[tcb->bytes_read] = '\0';
    if (done) return finish_body();
    // A chunked body that fills the buffer goes on in a spool file.
    if (tcb->bytes_read >= HTTP_BUFFER_MAX - 1 && (tcb->post_file || !open_spool())) {
        raise_exception(Too_Large_Event);
        return false;
    }
    return true;
}

// Beyond the idle limit between reads, a body as a whole must keep coming:
// after the read time-out's seconds from its start, at BODY_RATE bytes a
// second on average, so a client that drips it holds no connection for
// long. The time the next read may take (*timeout), or false once the
// body is late.
bool body_time_left(dbyte *timeout) {
    enum { BODY_RATE = 500 }; // bytes a second
    *timeout = tcb->read_timeout;
    if (*timeout == 0) return true; // no limits at all
    const long allowed = *timeout + tcb->body_wire / BODY_RATE;
    const long left = allowed - (monotonic_seconds() - tcb->body_since);
    if (left <= 0) return false;
    if (left < *timeout) *timeout = static_cast<dbyte>(left);
    return true;
}

// The client waits for "100 Continue" before it sends the body.
bool awaits_continue(void) {
    return !tcb->continue_sent && tcb->context.protocol == HTTP_PROTOCOL_11 &&
           tcb->body_received == 0 && tcb->bytes_read == tcb->body_end &&
           strcasecmp(header_value("expect"), "100-continue") == 0;
}

// The buffer while the connection waits for a request: room for an empty
// text and nothing more.
constexpr size_t IDLE_BUFFER_SIZE = 16;
// What the first read of a request asks for: most requests' whole text; a
// longer one comes in by further reads.
constexpr long FIRST_READ_SIZE = 4096;

// Full-size buffers that connections gave back as they went idle, for the
// next connection whose request arrives: under load a request's buffer
// then costs no trip to the system allocator, and idle connections still
// hold none. A few are kept, and none once the last connection has ended.
constexpr int SPARE_BUFFERS = 16;
char *spare_buffers[SPARE_BUFFERS];
int spare_count = 0;

void shrink_buffer(void) {
    const size_t size = mem_size(tcb->buffer);
    if (size <= IDLE_BUFFER_SIZE) return;
    char *smaller = NULL;
    if (size == HTTP_BUFFER_SIZE && spare_count < SPARE_BUFFERS) {
        smaller = static_cast<char *>(mem_alloc(IDLE_BUFFER_SIZE));
        if (smaller) spare_buffers[spare_count++] = tcb->buffer;
    }
    // A shrink that fails leaves the buffer as it was, which serves too.
    if (smaller == NULL) smaller = static_cast<char *>(mem_realloc(tcb->buffer, IDLE_BUFFER_SIZE));
    if (smaller) tcb->buffer = smaller;
    tcb->buffer[0] = '\0';
}

// The buffer at its full HTTP_BUFFER_SIZE bytes; false (Exception-Event
// raised: the connection ends) without memory for it.
bool grow_buffer(void) {
    const size_t size = mem_size(tcb->buffer);
    if (size >= HTTP_BUFFER_SIZE) return true;
    if (spare_count > 0) {
        char *spare = spare_buffers[--spare_count];
        memcpy(spare, tcb->buffer, size);
        mem_free(tcb->buffer);
        tcb->buffer = spare;
        return true;
    }
    char *larger = static_cast<char *>(mem_realloc(tcb->buffer, HTTP_BUFFER_SIZE));
    if (larger == NULL) {
        sendfmt(&operq, ERROR, "krnhttp: out of memory");
        raise_exception(Exception_Event);
        return false;
    }
    tcb->buffer = larger;
    return true;
}

} // namespace

void release_spare_buffers(void) {
    while (spare_count > 0) mem_free(spare_buffers[--spare_count]);
}

bool take_host(void) {
    Bool specific = FALSE;
    const char *value = header_value("host");
    // A connection's requests mostly name the host the one before named.
    VHOST_RESOURCES *host = vhost_chosen_again(&tcb->hold, value, &specific);
    const bool searched = host == NULL;
    if (searched) host = vhost_resolve(value, local_address(), &specific);
    if (host == NULL) return false;
    inherit_resources(&tcb->hold, &tcb->context, host);
    if (searched) vhost_keep_choice(&tcb->hold, value, specific);
    tcb->context.specific_vhost = specific;
    return true;
}

void prepare_client_thread(THREAD *) {
    tcb->buffer = static_cast<char *>(mem_alloc(IDLE_BUFFER_SIZE));
    if (tcb->buffer == NULL) {
        sendfmt(&operq, ERROR, "krnhttp: out of memory");
        raise_exception(Exception_Event);
        return;
    }
    tcb->buffer[0] = '\0';
}

void prepare_to_read_request(THREAD *) {
    tcb->bytes_read = 0;
    tcb->header_since = tcb->body_since = -1;
}

void start_next_request(void) {
    tcb->bytes_read = 0;
    tcb->header_since = tcb->body_since = -1;
    if (tcb->pipelined) {
        memcpy(tcb->buffer, tcb->pipelined, static_cast<size_t>(tcb->pipelined_size));
        tcb->bytes_read = tcb->pipelined_size;
        tcb->header_since = monotonic_seconds();
    }
    if (tcb->buffer) tcb->buffer[tcb->bytes_read] = '\0';
    if (tcb->pipelined) mem_free(tcb->pipelined);
    tcb->pipelined = NULL;
    tcb->pipelined_size = 0;
    tcb->header_length = tcb->body_end = tcb->body_wire = 0;
    tcb->body_coming = tcb->chunked = tcb->body_awaited = tcb->continue_sent = FALSE;
    tcb->content_length = tcb->body_received = 0;
}

void read_input_from_socket(THREAD *thread) {
    // The whole request text must come within the time-out of its first
    // byte: a client that drips it holds no connection for longer.
    dbyte timeout = tcb->read_timeout;
    if (timeout > 0 && tcb->header_since >= 0) {
        const long spent = monotonic_seconds() - tcb->header_since;
        if (spent >= timeout) {
            raise_exception(Sock_Timeout_Event);
            return;
        }
        timeout = static_cast<dbyte>(timeout - spent);
    }
    // A connection waiting for its next request holds no large buffer: its
    // own shrinks and the read asks for one request's usual size.
    if (tcb->bytes_read == 0) {
        shrink_buffer();
        send_read(thread, FIRST_READ_SIZE, timeout);
        return;
    }
    // The request text stays below HTTP_BUFFER_MAX bytes: a read that
    // could fill the buffer would be refused whatever the header's length.
    send_read(thread, HTTP_BUFFER_MAX - 1 - tcb->bytes_read, timeout);
}

void read_http_request_next(THREAD *thread) {
    take_read_reply(thread, [](const byte_t *data, size_t size) {
        if (!grow_buffer()) return;
        if (tcb->header_since < 0) tcb->header_since = monotonic_seconds();
        append_request_text(data, size);
    });
}

void check_if_request_complete(THREAD *) {
    // A connection's next request mostly begins with nothing held: it is
    // read first.
    if (tcb->bytes_read == 0) {
        tcb->buffer[0] = '\0';
        the_next_event = More_Event;
        return;
    }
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
    server::BODY_FIELDS fields;
    const size_t header_length =
        server::find_request_header(buffer, static_cast<size_t>(tcb->bytes_read), &fields);
    if (header_length == 0) {
        the_next_event = More_Event;
        return;
    }
    if (debug_on()) {
        size_t header_part = header_length; // without the line ends that close it
        while (header_part > 0 &&
               (buffer[header_part - 1] == '\n' || buffer[header_part - 1] == '\r'))
            header_part--;
        append_debug(request_log, server::masked_header(buffer, header_part) + "\n\n");
    }

    the_next_event = Finished_Event;
    if (fields.bad || fields.unknown_coding) {
        parse_what_arrived();
        raise_exception(fields.bad ? Bad_Request_Event : Not_Implemented_Event);
        return;
    }
    tcb->header_length = tcb->body_end = static_cast<long>(header_length);
    tcb->chunked = fields.chunked;
    server::chunk_start(&tcb->chunk);
    tcb->content_length = fields.has_length ? static_cast<qbyte>(fields.content_length) : 0;
    tcb->context.content_length = static_cast<int32_t>(tcb->content_length);
    // The body is read once the request has been admitted (Read-Http-Posted-Data).
    tcb->body_coming = tcb->chunked || tcb->content_length > 0;
    if (!tcb->body_coming) keep_pipelined(tcb->body_end);
}

void read_http_posted_data(THREAD *thread) {
    if (!tcb->body_coming) return;
    if (tcb->body_awaited) { // run again with the reply to the read, or to "100 Continue"
        tcb->body_awaited = FALSE;
        bool appended = true;
        take_read_reply(thread, [&appended](const byte_t *data, size_t size) {
            appended = append_request_text(data, size);
        });
        if (!appended) return;
    } else {
        // A body too large for the buffer with its header, or any multipart
        // one, goes to a spool file as it comes; a chunked one once it
        // fills the buffer. Without a spool it goes on in memory, within
        // the buffer's limits.
        const bool multipart = strncmp(header_value("content-type"), "multipart", 9) == 0;
        const bool fits =
            !tcb->chunked &&
            static_cast<size_t>(tcb->header_length) + tcb->content_length < HTTP_BUFFER_MAX;
        tcb->body_since = monotonic_seconds();
        if ((multipart || (!tcb->chunked && !fits)) && !open_spool() && tcb->post_file) return;
    }
    if (!take_body() || !tcb->body_coming) return;
    if (awaits_continue()) {
        // Only now: the request has passed every check that could refuse it.
        static const char go_on[] = "HTTP/1.1 100 Continue\r\n\r\n";
        tcb->continue_sent = TRUE;
        send_write(thread, reinterpret_cast<const byte_t *>(go_on), sizeof go_on - 1);
    } else {
        dbyte timeout = 0;
        if (!body_time_left(&timeout)) {
            raise_exception(Sock_Timeout_Event);
            return;
        }
        long wanted = HTTP_BUFFER_MAX - 1 - tcb->bytes_read;
        const long missing = static_cast<long>(tcb->content_length - tcb->body_received);
        if (!tcb->chunked && missing < wanted) wanted = missing;
        send_read(thread, wanted, timeout);
    }
    tcb->body_awaited = TRUE;
    event_wait_again();
}

void parse_http_request(THREAD *) {
    const Bool parsed = http_parse_request(&tcb->context, tcb->buffer, tcb->header_length);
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

void resolve_virtual_hostname(THREAD *) {
    HTTP_CONTEXT &context = tcb->context;
    // The context was made ready for this request from the record it
    // kept (settings records never change, and the hold keeps this one):
    // only a first request or another host's record gives it new values.
    const HTTP_SETTINGS *const read_before = context.settings;
    if (!take_host()) { // no base host: never served from a released one
        raise_exception(Internal_Error_Event);
        return;
    }
    if (tcb->first_request || read_before == NULL || context.settings != read_before)
        http_refresh_context(&context, tcb->first_request);
    // The parser decided with the global table's settings; the host's hold.
    if (context.keep_alive_max <= 1 || !tcb->hold.settings->server.keep_alive)
        context.keep_alive = FALSE;
}

void check_client_ip_allowed(THREAD *) {
    // A connection's requests mostly go to the host that let it in before.
    if (tcb->hold.permitted) return;
    const char *mask = tcb->context.webmask ? tcb->context.webmask : "*";
    if (strcmp(mask, "local") == 0) mask = local_address();
    if (socket_is_permitted(peer_address(), mask))
        tcb->hold.permitted = TRUE;
    else
        raise_exception(Forbidden_Event);
}

// ---------------------------------------------------------------------------
// Typing, checking and protecting

void get_url_type(THREAD *) {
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

void check_file_or_directory(THREAD *) {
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

void check_if_protected(THREAD *) {
    Bool update = FALSE;
    const VHOST_ACCESS access = ::check_if_protected(&tcb->context, &tcb->hold,
                                                     tcb->secure ? tcb->ssl_user : NULL, &update);
    tcb->update_right = update;
    const bool updates = tcb->context.method >= HTTP_PUT && tcb->context.method <= HTTP_COPY;
    switch (access) {
    case VHOST_ACCESS_OK:
        // An update the realm does not allow is refused before its body is read.
        the_next_event = updates && !update ? Forbidden_Event : Ok_Event;
        break;
    case VHOST_ACCESS_UNAUTHORIZED:
        the_next_event = Unauthorized_Event;
        break;
    default:
        the_next_event = Forbidden_Event;
    }
}

} // namespace krnhttp
