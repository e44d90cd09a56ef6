// HTTP library: the protocol vocabulary (status table, methods, protocol
// names, CGI error texts), the response header written from a context, full
// URLs, content types and error pages.
//
// The agent formats every response header into its connection buffer of
// HTTP_BUFFER_SIZE bytes (HTTP_BUFFER_MAX characters and a NUL). Everything
// written there is bounded: a header that cannot fit becomes a 500 with the
// built-in page.
#pragma once

#include <cstddef>

#include "utl/utlsyst.h"

struct HTTP_CONTEXT;
struct stat;

enum {
    HTTP_BUFFER_MAX = 32000,                // characters of the connection buffer
    HTTP_BUFFER_SIZE = HTTP_BUFFER_MAX + 1, // with its NUL
    HTTP_ERROR_TEXTS_MAX = 31500,           // error header + status text + footer
    HTTP_ERROR_PAGE_MAX = 31900,            // a page made by the error template
    HTTP_CUSTOM_HEADER_MAX = 1024,          // characters taken from a header file
};

// Rows of http_response: the status index kept in context->response.
enum {
    HTTP_200 = 0,
    HTTP_201,
    HTTP_202,
    HTTP_204,
    HTTP_206,
    HTTP_301,
    HTTP_302,
    HTTP_303,
    HTTP_304,
    HTTP_400,
    HTTP_401,
    HTTP_402,
    HTTP_403,
    HTTP_404,
    HTTP_412,
    HTTP_413,
    HTTP_500,
    HTTP_501,
    HTTP_502,
    HTTP_LAST_SUCCESS = HTTP_304, // rows above this one are errors
};

// Rows of http_methods and protocols.
enum { HTTP_GET = 0, HTTP_HEAD, HTTP_POST, HTTP_PUT, HTTP_DELETE, HTTP_MOVE, HTTP_COPY };
enum { HTTP_PROTOCOL = 0, HTTP_PROTOCOL_09, HTTP_PROTOCOL_10, HTTP_PROTOCOL_11 };

// Rows of error_msg (context->cgi_error).
enum {
    CGI_ERROR_NONE = 0,
    CGI_ERROR_RESOURCES = 1, // "Insufficient resources to run this CGI program"
    CGI_ERROR_ARGUMENTS = 2,
    CGI_ERROR_STDIN = 3,
    CGI_ERROR_NOT_FOUND = 4, // "Cannot create CGI process - program not found"
    CGI_ERROR_STATUS = 5,
    CGI_ERROR_INTERRUPTED = 6,
    CGI_ERROR_INTERNAL = 7,
};

struct HTTP_RESPONSE {
    const char *code; // "200"
    const char *text; // "Ok"
};

// The status table, ended by a row of two NULLs.
extern const HTTP_RESPONSE http_response[];
// "GET" .. "COPY", ended by "".
extern const char *const http_methods[];
// "HTTP", "HTTP/0.9", "HTTP/1.0", "HTTP/1.1", ended by "".
extern const char *const protocols[];
// The CGI error texts; row 0 is "".
extern const char *const error_msg[];
// The line end of every header line, "\r\n".
extern const char eoln[];
// The boundary between the parts of a multipart body of byte ranges.
extern const char byterange_boundary[];

// Writes the complete response header for the context into buffer
// (HTTP_BUFFER_SIZE bytes), with the page for an error status, and returns
// its length; *page_at (when page_at is not NULL) is where the page begins,
// just after the first empty line (the length when there is none). With
// cgi_header set the buffer is made empty and keep_alive cleared. An error answer, or one without keep_alive, clears keep_alive
// and, to an HTTP/1.1 request, says "Connection: close". A header that cannot fit is replaced
// by a 500 (response set to it) with the built-in page; error_count counts
// every error but 401.
size_t http_format_header(HTTP_CONTEXT *context, char *buffer, size_t *page_at);
// Each appends to the text in buffer (HTTP_BUFFER_SIZE bytes); FALSE when
// it did not fit (the buffer then holds what fitted).
// Server, Date, the keep-alive pair (or "Connection: close") and the
// no-cache pair.
Bool put_standard_headers(HTTP_CONTEXT *context, char *buffer);
// Content-type and Content-length defaults and, for program output
// (output_headers), its fields with their first letter upper-cased.
Bool put_dynamic_headers(HTTP_CONTEXT *context, char *buffer);
// The file "header" with the context's extension in "server:header-dir",
// at most HTTP_CUSTOM_HEADER_MAX characters of it.
Bool put_custom_headers(HTTP_CONTEXT *context, char *buffer);
// Content-length, Content-type, the empty line and the error page of the
// context's response; clears cgi_error once its text is on the page.
Bool format_error_header(HTTP_CONTEXT *context, char *buffer);
// The page made by the error template into page (size bytes).
void ztlgen_error_buffer(HTTP_CONTEXT *context, char *page, size_t size);

// The content type for the context's extension: "mime:<ext>" (or "mime:."
// without one), else "mime:default". Never NULL; valid until the next call.
const char *http_get_mime_type(HTTP_CONTEXT *context);
// The lines that head one part of a multipart body of byte ranges (the
// boundary, the file's type, the part's range of the context's file_size,
// the empty line), written into buffer (size bytes; cut to fit); their
// length.
size_t http_range_part_header(HTTP_CONTEXT *context, char *buffer, size_t size, long first,
                              long last);
// The absolute URL of path (a full URL stays as given) with the suffix
// (may be NULL) into buffer of size bytes, cut to fit; returns buffer.
char *format_full_url(HTTP_CONTEXT *context, char *buffer, size_t size, const char *path,
                      const char *suffix);
// The host name for URLs: the Host field without its port, else
// "server:hostname", else the machine's name. Owned elsewhere.
const char *http_hostname(HTTP_CONTEXT *context);
// "https" on the secure service, else "http".
const char *http_protocol(HTTP_CONTEXT *context);
// Fills file_date/file_time when file_date is 0 and file_size when it is 0,
// from file_name.
void get_file_properties(HTTP_CONTEXT *context);
// As get_file_properties, from the status of file_name that the caller has
// just looked up (NULL: it could not be examined).
void http_file_properties_of(HTTP_CONTEXT *context, const struct stat *info);
