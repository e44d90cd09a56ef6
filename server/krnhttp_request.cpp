// The HTTP agent's connections, up to the answer: reading the request and
// its body (spooled to a file when large), parsing it, choosing the host,
// checking the client's address, typing the URL and the file, and realms.
#include <cctype>
#include <cstring>
#include <string>

#include "krn/krnmsg.h"
#include "krn/krnsock.h"
#include "krn/krnsslm.h"
#include "server/krnhttp_priv.h"
#include "server/krnhttp_req.h"
#include "utl/utlsock.h"

static const char module_name[] = "krnhttp_request";

namespace krnhttp {

namespace {

// The data of the read reply that woke the thread (nothing for any other event).
template <class Use> void take_read_reply(THREAD *thread, Use use) {
    const EVENT *event = thread->event;
    if (event == NULL || event->body_size == 0) return;
    if (strcmp(event->name, SOCK_READ_OK) == 0) {
        KRN_SOCK_READ_OK_RECORD *reply = NULL;
        if (decode_krn_sock_read_ok(event->body, event->body_size, &reply) == 0 && reply->data)
            use(reply->data, static_cast<size_t>(reply->size));
        free_krn_sock_read_ok(&reply);
    } else if (strcmp(event->name, SSL_READ_OK) == 0) {
        // From outside the system: a size beyond the body is not read.
        SSL_READ_OK_RECORD *reply = NULL;
        if (decode_ssl_read_ok(event->body, event->body_size, &reply) == 0 && reply->data)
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

} // namespace

bool take_host(void) {
    const std::string local = local_address();
    Bool specific = FALSE;
    VHOST_RESOURCES *host = vhost_resolve(header_value("host"), local.c_str(), &specific);
    if (host == NULL) return false;
    inherit_resources(&tcb->hold, &tcb->context, host);
    tcb->context.specific_vhost = specific;
    return true;
}

void prepare_client_thread(THREAD *) {
    tcb->buffer = static_cast<char *>(mem_alloc(HTTP_BUFFER_SIZE));
    if (tcb->buffer == NULL) {
        sendfmt(&operq, ERROR, "krnhttp: out of memory");
        raise_exception(Exception_Event);
        return;
    }
    memset(tcb->buffer, 0, HTTP_BUFFER_SIZE);
}

void prepare_to_read_request(THREAD *) {
    tcb->bytes_read = 0;
}

void read_input_from_socket(THREAD *thread) {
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

void read_http_request_next(THREAD *thread) {
    take_read_reply(thread,
                    [](const byte_t *data, size_t size) { append_request_text(data, size); });
}

void check_if_request_complete(THREAD *) {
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

void check_if_post_data_complete(THREAD *) {
    if (tcb->body_received < tcb->content_length) {
        the_next_event = More_Event;
        return;
    }
    the_next_event = Finished_Event;
    close_post_file();
}

void read_http_posted_data(THREAD *thread) {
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

void parse_http_request(THREAD *) {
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

void resolve_virtual_hostname(THREAD *) {
    if (!take_host()) { // no base host: never served from a released one
        raise_exception(Internal_Error_Event);
        return;
    }
    HTTP_CONTEXT &context = tcb->context;
    http_refresh_context(&context, tcb->first_request);
    // The parser decided with the global table's settings; the host's hold.
    if (context.keep_alive_max <= 1 || !tcb->hold.settings->server.keep_alive)
        context.keep_alive = FALSE;
}

void check_client_ip_allowed(THREAD *) {
    std::string mask = tcb->context.webmask ? tcb->context.webmask : "*";
    if (mask == "local") mask = local_address();
    const std::string client = peer_address();
    if (!socket_is_permitted(client.c_str(), mask.c_str())) raise_exception(Forbidden_Event);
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

} // namespace krnhttp
