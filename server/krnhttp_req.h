// HTTP agent: the pieces of request text the connection dialog reads before
// the parser runs (the body's length and type), the "Range" list, and the
// header copy for the debug log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "utl/utlsyst.h"

namespace server {

// The body fields of a request header.
struct BODY_FIELDS {
    bool bad;                 // a "Content-Length" that is no number, too big, or repeated unlike
    bool has_length;          // a "Content-Length" line was found
    int32_t content_length;   // its value
    const char *content_type; // start of the "Content-Type" value, or NULL
};

// Reads "Content-Length" and "Content-Type" from the header text (length
// bytes: the request line and the header lines, without the blank line).
// A field counts only at the start of a header line, its name compared
// without case; the value follows the colon and any blanks.
BODY_FIELDS find_body_fields(const char *header, size_t length);

// The next satisfiable byte range at *cursor (the "Range" list after
// "bytes=") for a file of size bytes: TRUE with the first and last byte
// (the last cut to size - 1), the cursor moved past the specifier and its
// commas; FALSE at the end of the list, which a blank, or anything that is
// neither a digit nor "-", ends. Specifiers that fall outside the file are
// passed over.
bool next_byte_range(const char **cursor, long size, long *first, long *last);

// The header text for the debug log, with the values of "Authorization"
// and "Proxy-Authorization" replaced.
std::string masked_header(const char *header, size_t length);

} // namespace server
