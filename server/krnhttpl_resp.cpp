// HTTP library: status table, response headers, full URLs, content types
// and error pages.
#include "server/krnhttpl_resp.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>
#include <sys/stat.h>

#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_ctx.h"
#include "server/krnhttpl_file.h"
#include "server/krnhttpl_list.h"
#include "server/krnhttpl_url.h"
#include "utl/utlmem.h"
#include "utl/utlxmll.h"
#include "ztl/zgcode.h"
#include "utl/utlenv.h"
#include "utl/utlfile.h"
#include "utl/utlhttp.h"
#include "utl/utlmime.h"
#include "utl/utlsock.h"
#include "utl/utlstr.h"
#include "utl/utltext.h"

static const char module_name[] = "krnhttpl";

const HTTP_RESPONSE http_response[] = {
    {"200", "Ok"},
    {"201", "Created"},
    {"202", "Accepted"},
    {"204", "No content"},
    {"206", "Partial content"},
    {"301", "Moved"},
    {"302", "Found"},
    {"303", "Method"},
    {"304", "Not modified"},
    {"400", "Bad request"},
    {"401", "Unauthorized"},
    {"402", "Payment required"},
    {"403", "Forbidden"},
    {"404", "Not found"},
    {"412", "Precondition failed"},
    {"413", "Request entity too large"},
    {"500", "Internal error"},
    {"501", "Not implemented"},
    {"502", "Service temporarily overloaded"},
    {nullptr, nullptr},
};

const char *const http_methods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "MOVE", "COPY", ""};
const char *const protocols[] = {"HTTP", "HTTP/0.9", "HTTP/1.0", "HTTP/1.1", ""};

const char *const error_msg[] = {
    "",
    "Insufficient resources to run this CGI program",
    "CGI arguments are too long - request was refused",
    "Cannot create stdin stream for CGI",
    "Cannot create CGI process - program not found",
    "CGI process ended with an error status",
    "CGI process was interrupted before ending",
    "Internal server error while running CGI",
};

const char eoln[] = "\r\n";
const char byterange_boundary[] = "DORVEL_DELIVERS";

namespace {

const char BUILTIN_HEADER[] = "<HTML><TITLE>Error</TITLE><BODY><H2>";
const char BUILTIN_FOOTER[] = "</H2></BODY></HTML>";
const char SCRIPT_FAILED[] = "Error processing failed - problem with script";
const char NO_CACHE_EXPIRES[] = "Thu, 01 Dec 1994 16:00:00 GMT";

const int RESPONSE_ROWS = sizeof http_response / sizeof http_response[0] - 1;

const utl::ini_named_section mime_section("mime"); // the built-in content types

// The content type of the context's extension, as http_get_mime_type
// gives it, measured.
std::string_view content_type(HTTP_CONTEXT *context);

// A response's text, with where its page begins.
struct text_out : utl::text_builder {
    size_t page_at; // just after the header's empty line; 0 before it is written
    bool outside;   // holds text from outside (a program's fields, a header file)
};

text_out buffer_out(char *buffer) {
    return text_out{{buffer, HTTP_BUFFER_SIZE, strnlen(buffer, HTTP_BUFFER_MAX)}, 0, false};
}

inline void put_bytes(text_out &out, const char *text, size_t count) {
    out.put(text, count);
}

void put_text(text_out &out, const char *text) {
    put_bytes(out, text, strlen(text));
}

void put_string(text_out &out, const std::string &text) {
    put_bytes(out, text.data(), text.size());
}

// A text of the program's own, whose length is known when it is compiled.
template <size_t N> void put_literal(text_out &out, const char (&text)[N]) {
    put_bytes(out, text, N - 1);
}

// "Name: value" and the line end.
template <size_t N> void put_field(text_out &out, const char (&name)[N], std::string_view value) {
    put_literal(out, name);
    put_bytes(out, ": ", 2);
    put_bytes(out, value.data(), value.size());
    put_bytes(out, eoln, 2);
}

// The empty line that ends the header's fields; what follows is the page.
void end_fields(text_out &out) {
    put_bytes(out, eoln, 2);
    out.page_at = out.length;
}

void put_number(text_out &out, long value) {
    out.put_number(value);
}

__attribute__((format(printf, 2, 3))) void put_format(text_out &out, const char *format, ...) {
    va_list args;
    va_start(args, format);
    out.vprint(format, args);
    va_end(args);
}

// Text from outside written into a header field as %XX where it could end
// the line or, inside a quoted string (a realm), the string; in a URL
// blanks and double quotes are escaped as well.
void put_escaped(text_out &out, const char *text, bool quoted) {
    const char *start = text;
    for (; *text; text++) {
        unsigned char ch = static_cast<unsigned char>(*text);
        bool plain = quoted ? ch >= ' ' && ch != 0x7F && ch != '"' && ch != '\\'
                            : ch > ' ' && ch != 0x7F && ch != '"';
        if (plain) continue;
        put_bytes(out, start, static_cast<size_t>(text - start));
        put_format(out, "%%%02X", ch);
        start = text + 1;
    }
    put_bytes(out, start, static_cast<size_t>(text - start));
}

// The Last-modified field of a file's date; none for a date that is no
// date (an answer without a file), since a field carries a valid value or
// is left out. Converting the date is the dear part of a header, so the
// last field is kept: a file served again reuses it.
const std::string &last_modified(LONG_DATE date, LONG_TIME time) {
    static LONG_DATE made_date = 0;
    static LONG_TIME made_time = 0;
    static bool made = false;
    static std::string field;
    if (date != made_date || time != made_time || !made) {
        const char *text = encode_mime_time(date, time);
        field = strcmp(text, "?") == 0 ? std::string() : std::string("Last-modified: ") + text + eoln;
        made = true;
        made_date = date;
        made_time = time;
    }
    return field;
}

void put_last_modified(text_out &out, LONG_DATE date, LONG_TIME time) {
    put_string(out, last_modified(date, time));
}

// The fields of a delivered file: its type, its length and, when dated, its
// date. A site serves the same few files again and again, so the text made
// last is kept with what it was made of.
void put_file_fields(text_out &out, std::string_view type, long size, bool dated, LONG_DATE date,
                     LONG_TIME time) {
    static std::string made_type;
    static long made_size = 0;
    static bool made_dated = false;
    static LONG_DATE made_date = 0;
    static LONG_TIME made_time = 0;
    static std::string text;
    if (text.empty() || size != made_size || dated != made_dated || date != made_date ||
        time != made_time || type != made_type) {
        made_type = type;
        made_size = size;
        made_dated = dated;
        made_date = date;
        made_time = time;
        text = "Content-type: " + made_type + eoln + "Content-length: " + std::to_string(size) +
               eoln;
        if (dated) text += last_modified(date, time);
    }
    put_string(out, text);
}

void put_full_url(HTTP_CONTEXT *context, text_out &out, const char *path, const char *suffix) {
    if (path == nullptr) path = "";
    if (!is_full_url(path)) {
        put_text(out, http_protocol(context));
        put_literal(out, "://");
        put_escaped(out, http_hostname(context), false);
        // A secure connection came in on the secure port: a redirect leads back there.
        const int32_t port = context->secure ? context->ssl_port : context->port;
        if (port != 80) put_format(out, ":%d", port);
        if (*path != '/') put_literal(out, "/");
    }
    put_escaped(out, path, false);
    if (suffix) put_escaped(out, suffix, false);
}

void put_content_range(const HTTP_CONTEXT *context, text_out &out, long first, long last) {
    put_format(out, "Content-range: bytes %ld-%ld/%ld\r\n", first, last, context->file_size);
}

// The Server and Date fields. The date changes once a second: the text is
// made again only then (or for another server name).
const std::string &server_and_date(void) {
    static time_t made_at = 0;
    static std::string made_server;
    static std::string text;
    time_t now = date_clock();
    if (now != made_at || text.empty() || strcmp(made_server.c_str(), server_name) != 0) {
        made_server = server_name;
        text = "Server: " + made_server + eoln +
               "Date: " + encode_mime_time(timer_to_date(now), timer_to_time(now)) + eoln;
        made_at = now;
    }
    return text;
}

// The fields of a kept connection up to its count of requests left, for
// its time-out, which a site keeps: the text made last is kept.
const std::string &keep_alive_fields(long timeout) {
    static long made_for = 0;
    static std::string text;
    if (text.empty() || timeout != made_for) {
        text = "Connection: Keep-alive\r\nKeep-alive: timeout=" + std::to_string(timeout) +
               ", max=";
        made_for = timeout;
    }
    return text;
}

void standard_headers(HTTP_CONTEXT *context, text_out &out) {
    put_string(out, server_and_date());
    if (context->response <= HTTP_LAST_SUCCESS && context->keep_alive && context->file_size != -1) {
        put_string(out, keep_alive_fields(context->timeout));
        put_number(out, context->keep_alive_max);
        put_bytes(out, eoln, 2);
    } else if (context->response > HTTP_LAST_SUCCESS || !context->keep_alive) {
        // The connection ends after this answer. An HTTP/1.1 client would
        // take it as kept unless told.
        context->keep_alive = FALSE;
        if (context->protocol == HTTP_PROTOCOL_11) put_literal(out, "Connection: close\r\n");
    }
    if (context->no_cache)
        put_format(out, "Cache-control: no-cache\r\nExpires: %s\r\n", NO_CACHE_EXPIRES);
}

void dynamic_headers(HTTP_CONTEXT *context, text_out &out) {
    SYMBOL_TABLE *fields = context->output_headers ? context->headers : nullptr;
    // Request fields are never sent back: only a program's own fields are.
    if (fields == nullptr) {
        put_literal(out, "Content-type: text/html\r\n");
        if (context->file_size != -1)
            put_format(out, "Content-length: %ld\r\n", context->file_size);
        return;
    }
    if (sym_lookup_symbol(fields, "content-type") == nullptr)
        sym_assume_symbol(fields, "content-type", "text/html");
    // The length is always the body's own: a program's "Content-length"
    // that does not match its output would break the connection's framing.
    if (context->file_size != -1) {
        char size[32];
        snprintf(size, sizeof size, "%ld", context->file_size);
        sym_assume_symbol(fields, "content-length", size);
    }
    out.outside = true;
    for (SYMBOL_ENTRY *field = fields->symbols; field; field = field->next) {
        const char *name = field->name;
        put_format(out, "%c%s: %s\r\n", toupper(static_cast<unsigned char>(name[0])),
                   name[0] ? name + 1 : "", field->value ? field->value : "");
    }
}

// The name file_where gives the custom header of the context's extension,
// and whether that file has bytes. file_where looks at the directory each
// time: its answer is kept while the file cache drops none of the names it
// rests on and the requests come from the same settings record, whose
// directory it is. The directory itself is one of those names, watched
// from the time an answer is made: a name added to it drops it.
struct CustomHeaderMade {
    uint64_t at = UINT64_MAX; // the file cache's generation
    uint64_t serial = 0;      // of the settings record
    std::string extension, name;
    bool found = false;
};
CustomHeaderMade custom_made;

// custom_made for the context. Out of line: the answer kept mostly holds.
[[gnu::noinline]] void make_custom_header_name(HTTP_CONTEXT *context, uint64_t serial,
                                               const char *ext) {
    const server::settings_view settings(context);
    const char *directory = settings->server.header_dir;
    const char *listed = settings->server.header_dir_listed;
    struct stat info;
    http_file_stat(listed ? listed : directory, &info);
    const char *name = file_where('s', directory, "header", context->extension);
    custom_made.name = name ? name : "";
    custom_made.found = name && http_file_stat(name, &info) == 0 && info.st_size > 0;
    custom_made.serial = serial;
    custom_made.extension = ext;
    custom_made.at = http_file_generation();
}

const char *custom_header_name(HTTP_CONTEXT *context) {
    const char *extension = context->extension;
    const char *ext = extension ? extension : "";
    const uint64_t serial = context->settings ? context->settings->serial : 0;
    if (serial == 0 || serial != custom_made.serial || custom_made.at != http_file_generation() ||
        strcmp(custom_made.extension.c_str(), ext) != 0)
        make_custom_header_name(context, serial, ext);
    return custom_made.found ? custom_made.name.c_str() : nullptr;
}

void custom_headers(HTTP_CONTEXT *context, text_out &out) {
    const char *name = custom_header_name(context);
    if (name == nullptr) return;
    SIZED_BLOCK *text = file_load_data(name, HTTP_CUSTOM_HEADER_MAX);
    if (text == nullptr) return;
    put_text(out, reinterpret_cast<const char *>(text->data));
    out.outside = true;
    mem_free(text);
}

// One text of the error page: the configured value, or for "@name" that
// file's text. Falls back to the built-in piece when the file cannot be
// read; *used_builtin says whether it did.
std::string error_text(const char *value, const char *builtin, bool *used_builtin) {
    *used_builtin = false;
    if (*value != '@') return value;
    // One character more than may be used tells that the texts are too long.
    SIZED_BLOCK *text = file_load_data(value + 1, HTTP_ERROR_TEXTS_MAX + 1);
    if (text != nullptr) {
        std::string result(reinterpret_cast<const char *>(text->data));
        mem_free(text);
        return result;
    }
    if (get_file_size(value + 1) == 0 && file_is_readable(value + 1)) return "";
    *used_builtin = true;
    return builtin;
}

std::string builtin_status(int response) {
    return std::string("HTTP/1.1 ") + http_response[response].code + ": " +
           http_response[response].text;
}

// The setting of the status's own text ("server:text-404"); NULL for a
// status without one.
const char *status_text(const HTTP_SETTINGS &settings, int response) {
    const auto &server = settings.server;
    const struct {
        int response;
        const char *text;
    } texts[] = {
        {HTTP_400, server.text_400}, {HTTP_401, server.text_401}, {HTTP_402, server.text_402},
        {HTTP_403, server.text_403}, {HTTP_404, server.text_404}, {HTTP_412, server.text_412},
        {HTTP_413, server.text_413}, {HTTP_500, server.text_500}, {HTTP_501, server.text_501},
        {HTTP_502, server.text_502},
    };
    for (const auto &row : texts)
        if (row.response == response) return row.text;
    return nullptr;
}

std::string error_page(HTTP_CONTEXT *context) {
    if (context->response <= HTTP_LAST_SUCCESS) return "";
    const server::settings_view settings(context);
    if (settings->server.use_error_script) {
        std::string page(HTTP_ERROR_PAGE_MAX + 1, '\0');
        ztlgen_error_buffer(context, page.data(), page.size());
        page.resize(strlen(page.c_str()));
        return page;
    }
    bool builtin = false;
    const char *text = status_text(*settings, context->response);
    std::string header = error_text(settings->server.error_header, BUILTIN_HEADER, &builtin);
    std::string footer = error_text(settings->server.error_footer, BUILTIN_FOOTER, &builtin);
    std::string status = error_text(text ? text : "", "", &builtin);
    if (builtin) status = builtin_status(context->response);
    if (header.size() + status.size() + footer.size() > HTTP_ERROR_TEXTS_MAX) {
        header = BUILTIN_HEADER;
        footer = BUILTIN_FOOTER;
        status = builtin_status(context->response);
    }
    std::string page = header + eoln + status + eoln;
    if (context->cgi_error != CGI_ERROR_NONE) {
        sys_check(context->cgi_error > 0 && context->cgi_error <= CGI_ERROR_INTERNAL);
        page += std::string("<BR>") + error_msg[context->cgi_error];
        context->cgi_error = CGI_ERROR_NONE;
    }
    return page + footer;
}

int decimal_digits(size_t value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        digits++;
    }
    return digits;
}

void error_part(HTTP_CONTEXT *context, text_out &out) {
    static const char fields[] = "Content-length: \r\nContent-type: text/html\r\n\r\n";
    std::string page = error_page(context);
    size_t room = out.size - 1 - out.length;
    if (room < sizeof fields) { // not even an empty page fits
        out.full = true;
        return;
    }
    // A page cut to the room left says how much of it there is.
    size_t avail = room - (sizeof fields - 1);
    size_t length = page.size() < avail ? page.size() : avail;
    while (length + static_cast<size_t>(decimal_digits(length)) > avail) length--;
    put_format(out, "Content-length: %zu\r\nContent-type: text/html\r\n\r\n", length);
    out.page_at = out.length;
    put_bytes(out, page.data(), length);
}

// The local date and time of a modification time. Converting is dear, and
// a file served again has the same time: the last answer is kept, with the
// zone it was made in.
void local_date_time(time_t moment, LONG_DATE *date, LONG_TIME *time) {
    static time_t made_for = 0;
    static const char *made_zone[2] = {nullptr, nullptr};
    static long made_offset = 0;
    static LONG_DATE made_date = 0;
    static LONG_TIME made_time = 0;
    if (moment != made_for || tzname[0] != made_zone[0] || tzname[1] != made_zone[1] ||
        timezone != made_offset || moment == 0) {
        made_date = timer_to_date(moment);
        made_time = timer_to_time(moment);
        made_for = moment;
        // After the conversion: it reads the zone first.
        made_zone[0] = tzname[0];
        made_zone[1] = tzname[1];
        made_offset = timezone;
    }
    *date = made_date;
    *time = made_time;
}

// The properties from the file's status (NULL: it could not be examined),
// giving its current size (-1 when it could not be examined).
long properties_of(HTTP_CONTEXT *context, const struct stat *info) {
    if (info == nullptr) {
        if (context->file_size == 0) context->file_size = -1;
        return -1;
    }
    if (context->file_date == 0)
        local_date_time(info->st_mtime, &context->file_date, &context->file_time);
    if (context->file_size == 0) context->file_size = static_cast<long>(info->st_size);
    return static_cast<long>(info->st_size);
}

// get_file_properties, giving the file's current size (-1 when it cannot
// be examined) from the same look.
long file_properties(HTTP_CONTEXT *context) {
    if (context->file_name == nullptr) return context->file_size;
    return properties_of(context, http_file_status(context->file_name));
}

// "HTTP/1.1 200 Ok" and the line end for a row of the status table, made
// once for every row.
const std::string &status_line(int response) {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> made;
        for (int row = 0; row < RESPONSE_ROWS; row++)
            made.push_back(std::string("HTTP/1.1 ") + http_response[row].code + " " +
                           http_response[row].text + eoln);
        return made;
    }();
    return lines[static_cast<size_t>(response)];
}

void response_header(HTTP_CONTEXT *context, text_out &out) {
    if (context->cgi_status) {
        put_literal(out, "HTTP/1.1 ");
        put_text(out, context->cgi_status);
        out.outside = true;
        put_bytes(out, eoln, 2);
    } else {
        put_string(out, status_line(context->response));
    }
    standard_headers(context, out);

    switch (context->response) {
    case HTTP_200:
        if (context->url_type == URL_TYPE_CGI || context->url_type == URL_TYPE_WSX) {
            dynamic_headers(context, out);
        } else if (context->url_type == URL_TYPE_FILTER) {
            get_file_properties(context);
            dynamic_headers(context, out);
            if (!context->no_cache)
                put_last_modified(out, context->file_date, context->file_time);
        } else {
            // An update's answer carries no body, whatever the file's size is now.
            const bool update = context->method >= HTTP_PUT && context->method <= HTTP_COPY;
            long size = update ? 0 : file_properties(context);
            custom_headers(context, out);
            put_file_fields(out, content_type(context), size, !context->no_cache,
                            context->file_date, context->file_time);
        }
        end_fields(out);
        break;
    case HTTP_206:
        get_file_properties(context);
        custom_headers(context, out);
        put_last_modified(out, context->file_date, context->file_time);
        if (context->single_range) {
            // One range is the body itself, as the file's own type.
            put_field(out, "Content-type", content_type(context));
            put_content_range(context, out, context->range_first, context->range_last);
            put_literal(out, "Content-length: ");
            put_number(out, context->range_last - context->range_first + 1);
            put_bytes(out, eoln, 2);
        } else {
            put_format(out, "Content-type: multipart/byteranges; boundary=%s\r\n",
                       byterange_boundary);
        }
        end_fields(out);
        break;
    case HTTP_302:
        // A redirect of our own carries no body and none of the request's
        // fields; one given by program output carries that output's fields.
        if (context->output_headers) dynamic_headers(context, out);
        put_literal(out, "Location: ");
        put_full_url(context, out, context->url, nullptr);
        put_literal(out, eoln);
        if (!context->output_headers) put_literal(out, "Content-length: 0\r\n");
        end_fields(out);
        break;
    case HTTP_401:
        put_literal(out, "WWW-authenticate: Basic realm=\"");
        put_escaped(out, context->realm ? context->realm : context->url ? context->url : "", true);
        put_literal(out, "\"\r\n");
        error_part(context, out);
        break;
    default:
        error_part(context, out);
        break;
    }
}

// The content type of an extension (without its dot; "." for a name
// without one): a section, the host's table first, then the built-in rows.
const char *mime_type_of(HTTP_CONTEXT *context, const char *key) {
    if (defaults == nullptr) load_defaults_table();
    const INI_SECTION types[2] = {
        http_host_section(context, http_host_sections(context), HTTP_HOST_MIME),
        mime_section.in(context->config ? defaults : nullptr)};
    auto type_of = [&types](const char *name, size_t length) -> const char * {
        const unsigned sum = ini_key_sum(name, length);
        for (const INI_SECTION &section : types)
            if (const char *type = ini_section_find(&section, name, length, sum, nullptr))
                return type;
        return "";
    };
    const char *type = type_of(key, strlen(key));
    return *type ? type : type_of("default", strlen("default"));
}

// What is sent when the real header cannot fit: a 500 with the built-in
// page, closing the connection.
void overflow_header(HTTP_CONTEXT *context, text_out &out) {
    context->response = HTTP_500;
    context->keep_alive = FALSE;
    out = text_out{{out.data, out.size}, 0, false};
    put_format(out, "HTTP/1.1 %s %s\r\n", http_response[HTTP_500].code,
               http_response[HTTP_500].text);
    standard_headers(context, out);
    std::string page =
        std::string(BUILTIN_HEADER) + eoln + builtin_status(HTTP_500) + eoln + BUILTIN_FOOTER;
    put_format(out, "Content-length: %zu\r\nContent-type: text/html\r\n\r\n", page.size());
    out.page_at = out.length;
    put_text(out, page.c_str());
    sys_check(!out.full);
}

// Where the client finds the header's end: after its first empty line.
// Only text from outside can hold one before the line the header ends with.
size_t header_end(const text_out &out) {
    if (!out.outside) return out.page_at != 0 ? out.page_at : out.length;
    const char *end = strstr(out.data, "\r\n\r\n");
    return end ? static_cast<size_t>(end + 4 - out.data) : out.length;
}

} // namespace

size_t http_format_header(HTTP_CONTEXT *context, char *buffer, size_t *page_at) {
    sys_check(context != nullptr && buffer != nullptr);
    sys_check(context->response < RESPONSE_ROWS);
    text_out out{{buffer, HTTP_BUFFER_SIZE}, 0, false};
    if (context->cgi_header) {
        context->keep_alive = FALSE;
    } else {
        response_header(context, out);
        if (out.full) overflow_header(context, out);
        if (context->response > HTTP_LAST_SUCCESS && context->response != HTTP_401) error_count++;
    }
    if (page_at) *page_at = header_end(out);
    return out.length;
}

Bool put_standard_headers(HTTP_CONTEXT *context, char *buffer) {
    sys_check(context != nullptr && buffer != nullptr);
    text_out out = buffer_out(buffer);
    standard_headers(context, out);
    return out.full ? FALSE : TRUE;
}

Bool put_dynamic_headers(HTTP_CONTEXT *context, char *buffer) {
    sys_check(context != nullptr && buffer != nullptr);
    text_out out = buffer_out(buffer);
    dynamic_headers(context, out);
    return out.full ? FALSE : TRUE;
}

Bool put_custom_headers(HTTP_CONTEXT *context, char *buffer) {
    sys_check(context != nullptr && buffer != nullptr);
    text_out out = buffer_out(buffer);
    custom_headers(context, out);
    return out.full ? FALSE : TRUE;
}

Bool format_error_header(HTTP_CONTEXT *context, char *buffer) {
    sys_check(context != nullptr && buffer != nullptr);
    sys_check(context->response < RESPONSE_ROWS);
    text_out out = buffer_out(buffer);
    error_part(context, out);
    return out.full ? FALSE : TRUE;
}

void ztlgen_error_buffer(HTTP_CONTEXT *context, char *page, size_t size) {
    sys_check(context != nullptr && page != nullptr && size > 0);
    char name[32];
    snprintf(name, sizeof name, "err%05ld", static_cast<long>(context->socket));
    const server::settings_view settings(context);
    const char *where = file_where('s', settings->server.temp_dir, name, "htm");
    const std::string output = where ? where : "";    // file_where's buffer is shared
    if (!output.empty()) file_delete(output.c_str()); // no page of an earlier run

    XML_NODE *data = xml_create("error", "");
    if (data && !output.empty()) {
        xml_put_attr_ic(data, "script", settings->server.error_script, FALSE);
        xml_put_attr_ic(data, "tempfile", output.c_str(), FALSE);
        xml_put_attr_ic(data, "errorcode", http_response[context->response].code, FALSE);
        xml_put_attr_ic(data, "errortext", http_response[context->response].text, FALSE);
        xml_put_attr_ic(data, "message", error_msg[context->cgi_error], FALSE);
        xml_put_attr_ic(data, "urlbase", context->url ? context->url : "", FALSE);
        zg_send_stdout(nullptr, FALSE);
        process_ztl_script(context, data);
        if (server::settings_view()->server.debug) xml_save_file(data, "errors.xml");
    }
    if (data) xml_free(data);

    text_out out{{page, size}, 0, false};
    SIZED_BLOCK *text =
        output.empty() ? nullptr : file_load_data(output.c_str(), HTTP_ERROR_PAGE_MAX);
    if (text) {
        const size_t length =
            strnlen(reinterpret_cast<const char *>(text->data), HTTP_ERROR_PAGE_MAX);
        put_text(out, std::string(reinterpret_cast<const char *>(text->data), length).c_str());
        mem_free(text);
    } else {
        put_text(out, BUILTIN_HEADER);
        put_text(out, SCRIPT_FAILED);
        put_text(out, BUILTIN_FOOTER);
    }
    if (!output.empty()) file_delete(output.c_str());
}

const char *http_get_mime_type(HTTP_CONTEXT *context) {
    sys_check(context != nullptr);
    return content_type(context).data();
}

namespace {

// A page is mostly followed by more of its kind: the last answer is kept
// for the settings record it was found with, whose table changes only as a
// reload makes a new record.
struct ContentTypeMade {
    uint64_t serial = 0;
    std::string key, type;
};
ContentTypeMade type_made;

// The content type of the key, kept when the record has a serial. Out of
// line: the answer kept mostly holds.
[[gnu::noinline]] std::string_view make_content_type(HTTP_CONTEXT *context, uint64_t serial,
                                                     const char *key) {
    const char *type = mime_type_of(context, key);
    if (serial == 0) return type;
    type_made.serial = serial;
    type_made.key = key;
    type_made.type = type;
    return type_made.type;
}

std::string_view content_type(HTTP_CONTEXT *context) {
    const char *extension = context->extension;
    const char *key = "."; // a name without extension
    if (extension && *extension == '.' && extension[1]) key = extension + 1;
    const uint64_t serial = context->settings ? context->settings->serial : 0;
    if (serial != 0 && serial == type_made.serial && strcmp(type_made.key.c_str(), key) == 0)
        return type_made.type;
    return make_content_type(context, serial, key);
}

} // namespace

size_t http_range_part_header(HTTP_CONTEXT *context, char *buffer, size_t size, long first,
                              long last) {
    sys_check(context != nullptr && buffer != nullptr && size > 0);
    text_out out{{buffer, size}, 0, false};
    put_literal(out, "--");
    put_text(out, byterange_boundary);
    put_bytes(out, eoln, 2);
    put_field(out, "Content-type", content_type(context));
    put_content_range(context, out, first, last);
    put_bytes(out, eoln, 2);
    return out.length;
}

char *format_full_url(HTTP_CONTEXT *context, char *buffer, size_t size, const char *path,
                      const char *suffix) {
    sys_check(context != nullptr && buffer != nullptr && size > 0);
    text_out out{{buffer, size}, 0, false};
    put_full_url(context, out, path, suffix);
    return buffer;
}

const char *http_hostname(HTTP_CONTEXT *context) {
    sys_check(context != nullptr);
    static std::string machine;
    SYMBOL_ENTRY *host = context->headers ? sym_lookup_symbol(context->headers, "host") : nullptr;
    if (host && host->value && *host->value) {
        char *port = strchr(host->value, ':');
        if (port) *port = '\0';
        return host->value;
    }
    const server::settings_view settings(context);
    const char *name = settings->server.hostname;
    if (!*name) name = get_hostname();
    machine.assign(name ? name : "", strcspn(name ? name : "", ":"));
    return machine.c_str();
}

const char *http_protocol(HTTP_CONTEXT *context) {
    sys_check(context != nullptr);
    return context->secure ? "https" : "http";
}

void get_file_properties(HTTP_CONTEXT *context) {
    sys_check(context != nullptr);
    if (context->file_date == 0 || context->file_size == 0) file_properties(context);
}

void http_file_properties_of(HTTP_CONTEXT *context, const struct stat *info) {
    sys_check(context != nullptr && context->file_name != nullptr);
    if (context->file_date == 0 || context->file_size == 0) properties_of(context, info);
}
