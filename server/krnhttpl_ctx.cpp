// HTTP library: the request context and the request parser.
#include "server/krnhttpl_ctx.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <strings.h>

#include "server/krnhttpl_cgi.h"
#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_help.h"
#include "server/krnhttpl_resp.h"
#include "utl/utldir.h"
#include "utl/utlfile.h"
#include "utl/utlhttp.h"
#include "utl/utlmime.h"
#include "utl/utlsock.h"
#include "utl/utlstr.h"

static const char module_name[] = "krnhttpl";

namespace {

Bool is_blank(char ch) {
    return ch == ' ' || ch == '\t';
}

template <class T> T clamped(long value, long low, long high) {
    return static_cast<T>(value < low ? low : value > high ? high : value);
}

// Replaces *field by a tracked copy of count characters of text.
Bool set_text(char **field, const char *text, size_t count) {
    mem_strfree(field);
    char *copy = static_cast<char *>(mem_alloc(count + 1));
    if (copy == nullptr) return FALSE;
    memcpy(copy, text, count);
    copy[count] = '\0';
    *field = copy;
    return TRUE;
}

// The row of http_methods naming the method, compared without case (the
// row of "" for none); a method in capitals, as clients send it, is found
// without folding.
int method_row(const char *method) {
    int row = 0;
    while (*http_methods[row] && strcmp(method, http_methods[row]) != 0) row++;
    if (*http_methods[row]) return row;
    row = 0;
    while (*http_methods[row] && lexcmp(method, http_methods[row]) != 0) row++;
    return row;
}

// Runs of "/" become one, in place.
void collapse_slashes(char *path) {
    char *out = path;
    for (const char *in = path; *in; in++)
        if (*in != '/' || out == path || out[-1] != '/') *out++ = *in;
    *out = '\0';
}

// A field's value, or "" for none.
const char *value_of(const SYMBOL_ENTRY *symbol) {
    return symbol && symbol->value ? symbol->value : "";
}

// The request fields the parser reads itself: the symbols of the header
// table that hold them once the header is in, NULL for a field not sent.
struct READ_FIELDS {
    SYMBOL_ENTRY *connection;
    SYMBOL_ENTRY *authorization;
};

// Header lines from text up to the first empty line, CR LF or a bare LF
// (text is modified in place); a NUL ends the text. Returns where the body
// begins, or NULL when the header did not end with such a line.
char *http_parse_header(HTTP_CONTEXT *context, char *text, READ_FIELDS &read) {
    // Fields the parser looks at: those the log names (the referer copied,
    // since the table's value goes without its query; the others noted
    // where the table holds them, see http_user_agent) and those it reads
    // itself.
    struct NOTED {
        const char *name;
        size_t length;
        char *HTTP_CONTEXT::*copy;              // or NULL
        const char *HTTP_CONTEXT::*table_value; // or NULL
        SYMBOL_ENTRY *READ_FIELDS::*symbol;     // or NULL
    };
    static constexpr NOTED noted[] = {
        {"referer", 7, &HTTP_CONTEXT::referer, nullptr, nullptr},
        {"user-agent", 10, nullptr, &HTTP_CONTEXT::table_user_agent, nullptr},
        {"from", 4, nullptr, &HTTP_CONTEXT::table_from, nullptr},
        {"connection", 10, nullptr, nullptr, &READ_FIELDS::connection},
        {"authorization", 13, nullptr, nullptr, &READ_FIELDS::authorization},
    };
    // Their names begin with different letters: the first letter of a
    // field's name tells which of them it can be (the row + 1, 0 none).
    static constexpr auto noted_by_letter = [] {
        std::array<uint8_t, 256> rows{};
        for (size_t row = 0; row < std::size(noted); row++)
            rows[static_cast<unsigned char>(noted[row].name[0])] = static_cast<uint8_t>(row + 1);
        return rows;
    }();
    static_assert([] {
        for (size_t row = 0; row < std::size(noted); row++)
            if (noted_by_letter[static_cast<unsigned char>(noted[row].name[0])] != row + 1)
                return false;
        return true;
    }());
    read = READ_FIELDS{nullptr, nullptr};
    static const char length_field[] = "content-length";
    static const int length_hash = sym_hash(length_field);
    sym_assume_hashed(context->headers, length_field, sizeof length_field - 1, length_hash, "0", 1);
    // The header mostly ends before the text does (a body may follow it):
    // lines are found without measuring the text first.
    char *line = text;
    while (*line) {
        char *end = strchrnul(line, '\n');
        const bool last = *end == '\0';
        if (end == line || (end == line + 1 && *line == '\r')) return last ? end : end + 1;
        char *next = last ? end : end + 1;
        char *colon = static_cast<char *>(memchr(line, ':', static_cast<size_t>(end - line)));
        if (colon != nullptr) {
            char *cr = static_cast<char *>(memchr(colon, '\r', static_cast<size_t>(end - colon)));
            char *value_end = cr ? cr : end;
            *value_end = *end = '\0';
            *colon = '\0';
            char *value = colon + 1;
            while (is_blank(*value)) value++;
            const size_t name_length = static_cast<size_t>(colon - line);
            const int hash = sym_fold_name(line, name_length);
            const uint8_t row = noted_by_letter[static_cast<unsigned char>(*line)];
            const NOTED *field = row != 0 && name_length == noted[row - 1].length &&
                                         memcmp(line, noted[row - 1].name, name_length) == 0
                                     ? &noted[row - 1]
                                     : nullptr;
            if (field && field->copy) {
                set_text(&(context->*field->copy), value, static_cast<size_t>(value_end - value));
                // The table's referer is without its query.
                if (field->copy == &HTTP_CONTEXT::referer)
                    if (char *query = strchr(value, '?')) {
                        *query = '\0';
                        value_end = query;
                    }
            }
            // A name given again keeps its symbol, which takes the new value.
            SYMBOL_ENTRY *symbol = sym_assume_hashed(context->headers, line, name_length, hash,
                                                     value, static_cast<size_t>(value_end - value));
            if (field && field->symbol) read.*field->symbol = symbol;
            // A value given again may have moved to a block of its own.
            if (field && field->table_value && symbol) context->*field->table_value = symbol->value;
        }
        line = next;
    }
    return nullptr;
}

// The "Connection" field is a list of tokens, which HTTP compares without
// regard to case: "keep-alive" keeps the connection as "Keep-Alive" does.
void set_keep_alive(HTTP_CONTEXT *context, const HTTP_SETTINGS &settings, const char *connection) {
    // Clients send the one token alone: the list is walked only otherwise.
    const bool asked = strcasecmp(connection, "keep-alive") == 0 ||
                       matchtable("keep-alive", connection, ", \t", FALSE) >= 0;
    context->keep_alive =
        settings.server.keep_alive && asked && context->keep_alive_max > 1 ? TRUE : FALSE;
    if (context->keep_alive && context->socket > 0) socket_nodelay(context->socket);
}

void parse_authorization(HTTP_CONTEXT *context, const HTTP_SETTINGS &settings, const char *value) {
    sys_check(context->username == nullptr && context->password == nullptr);
    if (strncmp(value, "Basic ", 6) != 0) return;
    const char *encoded = value + 6;
    size_t length = strnlen(encoded, HTTP_AUTH_ENCODED);
    char decoded[HTTP_AUTH_ENCODED / 4 * 3 + 1];
    decode_base64(encoded, decoded, length);
    char *colon = strchr(decoded, ':');
    if (colon != nullptr) {
        set_text(&context->username, decoded, static_cast<size_t>(colon - decoded));
        context->password = mem_strdup(colon + 1);
        if (context->username) strlwc(context->username);
        if (context->password && !settings.security.password_case) strlwc(context->password);
    }
    explicit_bzero(decoded, sizeof decoded); // it held a password
}

// The URL and protocol of the request line's rest (NUL-terminated, in
// place). FALSE with response set when the URL cannot be taken.
Bool parse_url(HTTP_CONTEXT *context, char *rest) {
    size_t length = strlen(rest);
    context->protocol = HTTP_PROTOCOL_10;
    if (length >= 8 && memcmp(rest + length - 8, "HTTP/", 5) == 0) {
        char *tail = rest + length - 8;
        const std::string_view given(tail, 8);
        for (int row = 0; *protocols[row]; row++)
            if (given == protocols[row]) {
                context->protocol = row;
                break;
            }
        *tail = '\0';
        while (tail > rest && is_blank(tail[-1])) *--tail = '\0';
        length = static_cast<size_t>(tail - rest);
    }
    mem_strfree(&context->query);
    if (char *query = static_cast<char *>(memchr(rest, '?', length))) {
        *query = '\0';
        context->query = mem_strdup(query + 1);
        length = static_cast<size_t>(query - rest);
    }
    // Escapes and backslashes are rare: the path is walked for them only
    // when it holds one.
    if (memchr(rest, '%', length)) {
        http_unescape_hex(rest, nullptr);
        length = strlen(rest);
    }
    if (memchr(rest, '\\', length)) strconvch(rest, '\\', '/');

    mem_strfree(&context->url);
    context->extension = nullptr;
    if (length > HTTP_URL_MAX) {
        set_text(&context->url, rest, HTTP_URL_LOGGED);
        context->response = HTTP_413;
        return FALSE;
    }
    // Runs of "/" are collapsed, and the path is folded when a component
    // begins with "." (folding changes only components made of dots):
    // one walk over its slashes tells whether either is needed.
    bool doubled = false, dotted = *rest == '.';
    for (char *slash = static_cast<char *>(memchr(rest, '/', length)); slash != nullptr;
         slash = static_cast<char *>(memchr(slash + 1, '/', length - size_t(slash + 1 - rest)))) {
        doubled = doubled || slash[1] == '/';
        dotted = dotted || slash[1] == '.';
    }
    if (doubled) {
        collapse_slashes(rest);
        length = strlen(rest);
    }
    if (dotted)
        context->url = resolve_path(rest);
    else
        set_text(&context->url, rest, length);
    if (context->url == nullptr) {
        context->response = HTTP_500;
        return FALSE;
    }
    context->extension = strrchr(context->url, '.');
    return TRUE;
}

// The body that follows the header in text: content_length bytes of it and
// a NUL, never past the length bytes received (a negative length: the
// text's NUL ends it). The body may hold NUL bytes.
void take_post_data(HTTP_CONTEXT *context, const char *body, const char *text, long length) {
    if (body == nullptr || context->post_file != nullptr) return;
    size_t wanted = context->content_length > 0 ? static_cast<size_t>(context->content_length) : 0;
    size_t received;
    if (length < 0) {
        if (*body == '\0') return;
        received = strnlen(body, wanted);
    } else {
        size_t offset = static_cast<size_t>(body - text);
        if (offset >= static_cast<size_t>(length)) return;
        received = static_cast<size_t>(length) - offset;
    }
    size_t taken = wanted < received ? wanted : received;
    if (set_text(&context->post_data, body, taken))
        context->content_length = static_cast<int32_t>(taken);
}

// Fields the log names that the context keeps a copy of only once the
// request's header table goes (program output replaces it): until then
// the table's text, which the parser notes, serves, and a request costs
// no copy.
struct LOGGED {
    char *HTTP_CONTEXT::*copy;
    const char *HTTP_CONTEXT::*table_value;
};
constexpr LOGGED logged_user_agent{&HTTP_CONTEXT::user_agent, &HTTP_CONTEXT::table_user_agent};
constexpr LOGGED logged_from{&HTTP_CONTEXT::from, &HTTP_CONTEXT::table_from};

// The request's value of the field, NULL when it was not sent.
const char *request_field(const HTTP_CONTEXT *context, const LOGGED &field) {
    if (const char *copy = context->*field.copy) return copy;
    // The noted text is the request table's: it goes with the table.
    if (context->headers == nullptr || context->output_headers) return nullptr;
    return context->*field.table_value;
}

// Copies the logged fields out of the request's table before it goes
// (with `keep`), and forgets where the table held them.
void release_logged_fields(HTTP_CONTEXT *context, bool keep) {
    for (const LOGGED *field : {&logged_user_agent, &logged_from}) {
        if (keep && context->*field->copy == nullptr)
            if (const char *value = request_field(context, *field))
                context->*field->copy = mem_strdup(value);
        context->*field->table_value = nullptr;
    }
}

} // namespace

namespace {

// Clears the context, keeping what the connection keeps (and with
// `keep_read` the read time-out and the requests left); every other field
// starts empty.
void clear_context(HTTP_CONTEXT *context, bool keep_read) {
    const auto ssl_port = context->ssl_port;
    const auto specific_vhost = context->specific_vhost;
    const auto secure = context->secure;
    const auto cgi_deadline_date = context->cgi_deadline_date;
    const auto cgi_deadline_time = context->cgi_deadline_time;
    const auto keep_alive_max = context->keep_alive_max;
    const auto timeout = context->timeout;
    CONFIG_TABLE *const config = context->config;
    const HTTP_SETTINGS *const settings = context->settings;
    const HTTP_ADDRESSES addresses = context->addresses;
    *context = HTTP_CONTEXT{};
    context->addresses = addresses;
    context->ssl_port = ssl_port;
    context->specific_vhost = specific_vhost;
    context->secure = secure;
    context->cgi_deadline_date = cgi_deadline_date;
    context->cgi_deadline_time = cgi_deadline_time;
    context->keep_alive_max = keep_alive_max;
    if (keep_read) context->timeout = timeout;
    context->config = config;
    context->settings = settings;
    context->response = HTTP_200;
    context->url_type = URL_TYPE_FILE;
    context->cgi_error = CGI_ERROR_NONE;
    context->default_page = TRUE;
}

} // namespace

void http_init_context(HTTP_CONTEXT *context) {
    sys_check(context != nullptr);
    clear_context(context, false);
    http_refresh_context(context, TRUE);
}

void http_next_context(HTTP_CONTEXT *context) {
    sys_check(context != nullptr);
    clear_context(context, true);
}

void http_refresh_context(HTTP_CONTEXT *context, Bool first_request) {
    sys_check(context != nullptr);
    const server::settings_view settings(context);
    context->timeout = clamped<dbyte>(settings->server.timeout.count(), 0, 0xFFFF);
    if (first_request)
        context->keep_alive_max =
            clamped<int32_t>(settings->server.keep_alive_max, INT32_MIN, INT32_MAX);
}

namespace {

const char *connection_address(HTTP_CONTEXT *context, char (&cache)[16],
                               const char *(*query)(int)) {
    HTTP_ADDRESSES &addresses = context->addresses;
    if (addresses.socket != context->socket) {
        addresses.socket = context->socket;
        addresses.local[0] = addresses.peer[0] = '\0';
    }
    if (cache[0] != '\0') return cache;
    const char *address = query(context->socket);
    if (strcmp(address, "0.0.0.0") == 0) return address;
    snprintf(cache, sizeof cache, "%s", address);
    return cache;
}

} // namespace

const char *http_local_address(HTTP_CONTEXT *context) {
    sys_check(context != nullptr);
    return connection_address(context, context->addresses.local, socket_localaddr);
}

const char *http_peer_address(HTTP_CONTEXT *context) {
    sys_check(context != nullptr);
    return connection_address(context, context->addresses.peer, socket_peeraddr);
}

void http_free_context(HTTP_CONTEXT *context) {
    sys_check(context != nullptr);
    // The request ends with its fields: none is kept for the log.
    release_logged_fields(context, false);
    if (context->headers) sym_delete_table(context->headers);
    context->headers = nullptr;
    http_close_cgi(context);
    http_free_strings(context);
}

void http_close_cgi(HTTP_CONTEXT *context) {
    sys_check(context != nullptr);
    release_logged_fields(context, true);
    if (context->headers) sym_delete_table(context->headers);
    context->headers = nullptr;
    context->output_headers = FALSE;
    if (context->cgi_environment) strtfree(context->cgi_environment);
    context->cgi_environment = nullptr;
    http_close_process(context);
}

void http_write_failed(HTTP_CONTEXT *context, const char *file, int error) {
    sys_check(context != nullptr && file != nullptr);
    context->response = HTTP_500;
    char text[FILENAME_MAX + 128];
    snprintf(text, sizeof text, "Could not write '%s' - %s", file, strerror(error));
    mem_strfree(&context->write_failure);
    context->write_failure = mem_strdup(text);
}

void http_free_strings(HTTP_CONTEXT *context) {
    sys_check(context != nullptr);
    static constexpr char *HTTP_CONTEXT::*owned[] = {
        &HTTP_CONTEXT::request,       &HTTP_CONTEXT::url,         &HTTP_CONTEXT::query,
        &HTTP_CONTEXT::username,      &HTTP_CONTEXT::password,    &HTTP_CONTEXT::realm,
        &HTTP_CONTEXT::script_path,   &HTTP_CONTEXT::script_name, &HTTP_CONTEXT::path_info,
        &HTTP_CONTEXT::post_data,     &HTTP_CONTEXT::referer,     &HTTP_CONTEXT::cgi_status,
        &HTTP_CONTEXT::wsx_agent,     &HTTP_CONTEXT::user_agent,  &HTTP_CONTEXT::from,
        &HTTP_CONTEXT::write_failure,
    };
    for (char *HTTP_CONTEXT::*text : owned) mem_strfree(&(context->*text));
    // The host's texts are its record's, which the agent releases.
    context->vhost = context->rootdir = context->cgidir = context->webmask = nullptr;
    context->extension = nullptr;
    // Only a file to delete asks the settings whether it stays.
    if (context->post_file == nullptr && (context->file_name == nullptr || !context->delete_file)) {
        mem_strfree(&context->file_name);
        return;
    }
    const server::settings_view settings(context);
    const bool keep_files = settings->cgi.debug;
    if (context->post_file) {
        if (!keep_files) file_delete(context->post_file);
        mem_strfree(&context->post_file);
    }
    if (context->file_name) {
        // With "cgi:debug" on, program output stays on disk for a look.
        if (context->delete_file && (context->url_type == URL_TYPE_FILE || !keep_files))
            file_delete(context->file_name);
        mem_strfree(&context->file_name);
        context->delete_file = FALSE;
    }
}

size_t http_header_length(const char *text, size_t length) {
    sys_check(text != nullptr);
    return http_header_lines(text, length, [](const char *, size_t) {});
}

Bool http_parse_request(HTTP_CONTEXT *context, char *request, long length) {
    sys_check(context != nullptr && request != nullptr);
    if (context->headers == nullptr) context->headers = sym_create_table();
    if (context->headers == nullptr) {
        context->response = HTTP_500;
        return FALSE;
    }
    // The first line, cleaned, for the log.
    char *line_end = request + strcspn(request, "\r\n");
    char saved = *line_end;
    *line_end = '\0';
    mem_strfree(&context->request);
    context->request = http_clean_request(request);
    *line_end = saved;
    // Where the header lines begin, for a request refused for its first
    // line: its fields are still read for the log.
    char *after_line = line_end + (saved == '\r' && line_end[1] == '\n' ? 2 : saved ? 1 : 0);

    context->response = HTTP_200;
    char *scan = request;
    while (is_blank(*scan)) scan++;
    if (*scan == '\0') {
        context->response = HTTP_500;
        return FALSE;
    }
    char *method = scan;
    while (*scan && !is_blank(*scan)) scan++;
    if (*scan) *scan++ = '\0';
    const int row = method_row(method);
    READ_FIELDS read;
    if (!*http_methods[row]) {
        context->response = HTTP_501;
        http_parse_header(context, after_line, read);
        return FALSE;
    }
    context->method = row;

    while (*scan == '\r' || *scan == '\n') scan++;
    char *header = scan;
    if (*scan) {
        // Within the request line, its end is known already.
        char *rest_end = scan < line_end ? line_end : scan + strcspn(scan, "\r\n");
        header = *rest_end == '\0'                            ? rest_end
                 : rest_end[0] == '\r' && rest_end[1] == '\n' ? rest_end + 2
                                                              : rest_end + 1;
        *rest_end = '\0';
        if (!parse_url(context, scan)) {
            http_parse_header(context, header, read);
            return FALSE;
        }
    } else {
        context->protocol = HTTP_PROTOCOL;
    }
    take_post_data(context, http_parse_header(context, header, read), request, length);
    const server::settings_view settings(context);
    set_keep_alive(context, *settings, value_of(read.connection));
    if (read.authorization) parse_authorization(context, *settings, value_of(read.authorization));
    context->body_offset = 0;
    return TRUE;
}

const char *http_user_agent(const HTTP_CONTEXT *context) {
    sys_check(context != nullptr);
    const char *value = request_field(context, logged_user_agent);
    return value ? value : "";
}

const char *http_from(const HTTP_CONTEXT *context) {
    sys_check(context != nullptr);
    const char *value = request_field(context, logged_from);
    return value ? value : "";
}

const char *http_header_value(HTTP_CONTEXT *context, const char *name) {
    sys_check(context != nullptr && name != nullptr);
    sys_check(context->headers != nullptr);
    // The table's names are in lower case. The name is measured once, and
    // looked at only when the table holds a name of its length (most fields
    // asked for are not sent); callers mostly ask in lower case, so only a
    // name with a capital letter is looked up as a lower-case copy.
    const size_t length = strlen(name);
    if (!sym_may_hold_length(context->headers, length)) return "";
    if (std::none_of(name, name + length, [](char ch) { return ch >= 'A' && ch <= 'Z'; }))
        return value_of(sym_lookup_n(context->headers, name, length));
    char key[64];
    std::string long_key;
    char *lower = key;
    if (length < sizeof key) {
        memcpy(key, name, length);
    } else {
        long_key.assign(name, length);
        lower = long_key.data();
    }
    sym_fold_name(lower, length);
    return value_of(sym_lookup_n(context->headers, lower, length));
}
