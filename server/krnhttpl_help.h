// HTTP library: request helpers shared by the HTTP agent, the FTP server and
// the console: console capture, the server's last message, the transfer
// total, cleaning of request lines and host names, and the date tests of
// conditional requests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utl/utlsyst.h"

struct HTTP_CONTEXT;

enum { HTTP_REQUEST_LINE_MAX = 1024 }; // longest cleaned request line

// Starts capturing console output into "console:filename" in
// "server:log-dir" when "console:capture" is on (appending when
// "console:append" is on, else emptied first); stops capture otherwise.
void http_capture_console(void);
// Formats into server_message, cut to fit.
void http_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Adds bytes to a private remainder and moves its whole kilobytes into
// transfer_size.
void http_count_transfer(int32_t bytes);
// TRUE when the client's dotted address is the server's own: it begins
// with "127" or is one of the addresses (0-ended, may be NULL).
Bool http_local_client(const char *client, const qbyte *own_addresses);
// A new tracked copy of the request line with every blank but the first and
// the last written as "%20", cut to HTTP_REQUEST_LINE_MAX characters; NULL
// when memory runs out.
char *http_clean_request(const char *request);
// The length of the host part of a name: up to its last ":", without one
// final ".".
size_t http_hostname_length(const char *name);
// A new tracked copy of the host part in lower case; NULL when memory runs
// out.
char *http_clean_hostname(const char *name);
// TRUE when the request sent a field whose name begins with "if-": without
// one, no condition of a GET or an update can hold.
Bool http_sent_conditions(const HTTP_CONTEXT *context);
// FALSE only when the named request header holds a valid HTTP date and the
// context's file_date/file_time are not later than it; TRUE otherwise.
// file_name must be given but is not read.
Bool http_modified_since(HTTP_CONTEXT *context, const char *file_name, const char *header);
// FALSE only when the named request header holds a valid HTTP date and the
// context's file is later than it; TRUE otherwise.
Bool http_unmodified_since(HTTP_CONTEXT *context, const char *file_name, const char *header);
// TRUE only when the named request header holds a valid HTTP date equal to
// the context's file's.
Bool http_same_date(HTTP_CONTEXT *context, const char *file_name, const char *header);
