// HTTP library: the per-request context of a connection thread and the
// request parser that fills it. A context lives as long as its connection:
// http_init_context when the thread starts, http_free_context followed by
// http_init_context between keep-alive requests, http_free_context at the
// end. Every text field is a tracked text owned by the context unless its
// comment says otherwise.
#pragma once

#include <cstdint>
#include <cstring>

#include "server/krnhttpl_set.h"
#include "utl/utldate.h"
#include "utl/utlini.h"
#include "utl/utlproc.h"
#include "utl/utlsymb.h"
#include "utl/utlsyst.h"

// Kinds of URL (context url_type).
enum {
    URL_TYPE_FILE = 0,   // plain file, page or directory
    URL_TYPE_CGI = 1,    // CGI program
    URL_TYPE_WSX = 2,    // extension agent
    URL_TYPE_FILTER = 3, // filter program
};

enum {
    HTTP_URL_MAX = 1024,      // longest URL path after unescaping
    HTTP_URL_LOGGED = 80,     // what is kept of a longer one, for the log
    HTTP_AUTH_ENCODED = 1000, // Base64 characters of Basic credentials read
};

// A connection's two addresses, asked of its socket once: they do not
// change while it lasts.
struct HTTP_ADDRESSES {
    int32_t socket; // the socket the two below belong to
    char local[16]; // dotted, or "" until asked
    char peer[16];  // dotted, or "" until asked
};

struct HTTP_CONTEXT {
    dbyte response;         // row of http_response to answer with; 0 (200) after parsing
    int32_t method;         // row of http_methods
    int32_t protocol;       // row of protocols: 0 "HTTP" .. 3 "HTTP/1.1"
    int32_t keep_alive_max; // requests still allowed on this connection
    int32_t port;           // HTTP port as listened on; set by the agent
    int32_t ssl_port;       // secure port; set by the agent
    int32_t url_type;       // URL_TYPE_...
    int32_t cgi_error;      // row of error_msg; 0 none
    int32_t socket;         // the connection; set by the agent
    char *request;          // request line, cleaned for the log
    char *url;              // URL path: unescaped, folded, without the query
    char *query;            // text after the first "?" (not unescaped), or NULL
    char *extension;        // not owned: last "." of url (or of file_name), or NULL
    char *file_name;        // the file to send
    char *username;         // Basic credentials, lower case
    char *password;
    char *realm; // protecting realm; set by the agent
    // Not owned, like the three texts of the host below: the name of the
    // virtual host serving the request, whose record the agent holds until
    // the request ends; set by the agent.
    const char *vhost;
    char *script_path;
    char *script_name;
    char *path_info;
    char *post_data;              // body held in memory (content_length bytes and a NUL)
    char *referer;                // the whole "Referer" value, query included
    char *user_agent;             // the "User-Agent" value, copied for the log when the
                                  // request's header table goes (http_user_agent)
    char *from;                   // the "From" value, likewise (http_from)
    // Not owned: the two values in the request's header table, or NULL.
    const char *table_user_agent;
    const char *table_from;
    char *post_file;              // file holding a spooled body or process input
    char *cgi_status;             // "Status" line given by a program
    char *write_failure;          // "Could not write '<file>' - <reason>" for the console when
                                  // a file the answer needed could not be written whole
    STRING_TABLE cgi_environment; // environment of the running child
    char *wsx_agent;              // extension agent bound to the URL
    const char *rootdir;          // not owned: the virtual host's web root
    const char *cgidir;           // not owned: the virtual host's CGI root
    const char *webmask;          // not owned: the virtual host's address mask
    Bool delete_file;             // file_name is temporary: delete it when freed
    Bool keep_alive;              // the connection stays open after this response
    Bool specific_vhost;          // virtual host found by name or address
    Bool default_page;            // 1 after init; see http_get_default_page
    Bool no_cache;                // generated response: not to be cached
    Bool cgi_header;              // program output carries its own full header
    Bool output_headers;          // headers holds the fields of program output (set by the reparse)
    Bool secure;                  // connection runs through the secure service
    long file_size;               // body bytes to send; -1 not given, 0 not yet looked up
    LONG_DATE file_date;          // modification date of file_name; 0 not known
    LONG_TIME file_time;
    long body_offset;            // start of the body inside program output
    long range_first;            // the byte range being sent (inclusive); set by the agent
    long range_last;             //
    Bool single_range;           // a 206 answer sends one range, the one above, as its
                                 // body; otherwise a multipart body. Set by the agent
    LONG_DATE cgi_deadline_date; // when a running child times out
    LONG_TIME cgi_deadline_time;
    int32_t content_length; // the request's Content-Length; set by the agent
    CONFIG_TABLE *config;   // not owned: the virtual host's (or global) table
    // Not owned: the record of that table, held by the agent for the
    // request; NULL for a caller outside the agent (see settings_view).
    const HTTP_SETTINGS *settings;
    SYMBOL_TABLE *headers;  // request fields (names lower case); after a
                            // reparse, the response fields of program output
    dbyte timeout;          // read time-out in seconds ("server:timeout")
    dbyte write_timeout;    // write time-out in seconds; 0 = none
    PROCESS process;        // the running CGI or filter child, 0 none
    HTTP_ADDRESSES addresses; // the connection's, kept from request to request
};

// Clears the context (keeping ssl_port, specific_vhost, secure, the CGI
// deadline, keep_alive_max, config, settings and the addresses asked), sets default_page and refreshes it
// as for a connection's first request.
void http_init_context(HTTP_CONTEXT *context);
// As http_init_context for a connection's next request, keeping also the
// time-out and keep_alive_max: the settings record they were read from is
// the one the context keeps, so reading them again would change nothing.
void http_next_context(HTTP_CONTEXT *context);
// timeout from "server:timeout" of the context's config; on a connection's
// first request also keep_alive_max from "server:keep-alive-max". The agent
// calls it again once the virtual host is known, saying which request it is.
void http_refresh_context(HTTP_CONTEXT *context, Bool first_request);
// The local and the peer address of the context's socket, dotted: asked
// of the socket once per connection, and again only while the answer is
// the unknown address "0.0.0.0".
const char *http_local_address(HTTP_CONTEXT *context);
const char *http_peer_address(HTTP_CONTEXT *context);
// http_close_cgi, then http_free_strings.
void http_free_context(HTTP_CONTEXT *context);
// Deletes headers (keeping user_agent and from of the request's table for
// the log), frees cgi_environment (both NULL after), then closes the child
// process (http_close_process).
void http_close_cgi(HTTP_CONTEXT *context);
// Answers 500 because the file could not be written whole, noting
// write_failure for the agent to show on the console.
void http_write_failed(HTTP_CONTEXT *context, const char *file, int error);
// Frees every owned text. A post_file is deleted unless "cgi:debug" is on
// (does not begin with "0"); a file_name with delete_file set is deleted
// when url_type is 0 or "cgi:debug" begins with "0".
void http_free_strings(HTTP_CONTEXT *context);
// The length of a request header at the start of text (its lines and the
// empty line that ends them), or 0 while no empty line has come. The first
// empty line ends the header, whether it and the line before end in CR LF
// or in a bare LF: the agent and the parser both take this rule, so that no
// body line is read as a header field.
size_t http_header_length(const char *text, size_t length);
// As http_header_length, calling visit(line, size) on the way for each line
// of the header, the request line first, without its LF (the CR before it
// stays): for a caller that reads the lines as it finds their end.
template <class Visit> size_t http_header_lines(const char *text, size_t length, Visit visit) {
    const char *const end = text + length;
    for (const char *line = text; line < end;) {
        const char *feed =
            static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
        if (feed == nullptr) break;
        visit(line, static_cast<size_t>(feed - line));
        line = feed + 1;
        if (line < end && *line == '\n') return static_cast<size_t>(line + 1 - text);
        if (line + 1 < end && line[0] == '\r' && line[1] == '\n')
            return static_cast<size_t>(line + 2 - text);
    }
    return 0;
}
// Parses the request text (modified in place) into the context: request
// line, method, protocol, url, query, extension, header fields, a body that
// follows the header, keep-alive and Basic credentials. The header lines end
// at the first empty line (http_header_length). The header fields
// are read also when the request line is refused. length is the
// number of bytes received in request (the header ends at a NUL in any
// case); the body is taken by it, binary-safe: post_data holds at most
// content_length bytes of it and a NUL, never bytes past the ones received,
// and content_length is lowered to what was taken. A negative length (the
// default) means the text ends at its first NUL. FALSE with response set
// (500 no token, 501 unknown method, 413 URL too long).
Bool http_parse_request(HTTP_CONTEXT *context, char *request, long length = -1);
// The value of the request header (name compared without case), or "".
const char *http_header_value(HTTP_CONTEXT *context, const char *name);
// The request's "User-Agent" and "From" values for the log, "" for none:
// read from the request's header table while it lasts, from the copies
// kept when program output replaced it.
const char *http_user_agent(const HTTP_CONTEXT *context);
const char *http_from(const HTTP_CONTEXT *context);
