// HTTP agent: the pieces of request text the connection dialog reads before
// the parser runs (the body's framing and type), the chunked coding, the
// "Range" list, and the header copy for the debug log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "utl/utlsyst.h"

namespace server {

// The body fields of a request header.
struct BODY_FIELDS {
    bool bad;                 // framing that cannot be trusted: a "Content-Length" that is no
                              // number, too big or repeated unlike; "Transfer-Encoding" twice
                              // or beside a "Content-Length"; a field name with a blank
                              // before its colon
    bool unknown_coding;      // a transfer coding other than "chunked"
    bool chunked;             // the body comes in chunks
    bool has_length;          // a "Content-Length" line was found
    int32_t content_length;   // its value
    const char *content_type; // start of the "Content-Type" value, or NULL
};

// Reads "Content-Length", "Transfer-Encoding" and "Content-Type" from the
// header text (length bytes: the request line and the header lines, with
// or without the blank line). A field counts only at the start of a header
// line, its name compared without case; the value follows the colon and
// any blanks.
BODY_FIELDS find_body_fields(const char *header, size_t length);
// The request header at the start of text (length bytes received, NUL
// bytes among them): its length as http_header_length finds it, or 0 while
// it has not ended; once it has, *fields as find_body_fields reads them
// from the header without the line ends that close it. One walk over the
// lines does both.
size_t find_request_header(const char *text, size_t length, BODY_FIELDS *fields);

// A body in the chunked transfer coding, decoded as it arrives. Chunk
// extensions and trailer lines are read and dropped.
struct CHUNK_DECODER {
    int phase;      // where in the coding the next byte falls (CHUNK_...)
    uint64_t left;  // data bytes left of the current chunk, or the size being read
    size_t line;    // bytes of the current size or trailer line
    size_t trailer; // bytes of trailer lines so far
    bool digits;    // the size line has begun with a digit
    bool cr;        // a CR was read: the line end's LF must follow
};
enum {
    CHUNK_SIZE,      // the chunk size's hex digits
    CHUNK_EXTENSION, // after them, up to the line end
    CHUNK_DATA,      // the chunk's data
    CHUNK_DATA_END,  // the line end after the data
    CHUNK_TRAILER,   // trailer lines, up to an empty one
    CHUNK_DONE,      // the last chunk and the trailer have come
    CHUNK_BAD,       // the coding is broken: the request is refused
};
void chunk_start(CHUNK_DECODER *decoder);
// Decodes the bytes at data (size of them) in place: the decoded body
// bytes move to the start of data and their count goes to *decoded. Returns
// the bytes taken; fewer than size only once the body has ended (the rest
// belongs to the next request) or the coding is broken.
size_t chunk_decode(CHUNK_DECODER *decoder, char *data, size_t size, size_t *decoded);

// The next satisfiable byte range at *cursor (the "Range" list after
// "bytes=") for a file of size bytes: TRUE with the first and last byte
// (the last cut to size - 1), the cursor moved past the specifier and its
// commas; FALSE at the end of the list, which a blank, or anything that is
// neither a digit nor "-", ends. Specifiers that fall outside the file are
// passed over.
bool next_byte_range(const char **cursor, long size, long *first, long *last);

// The ranges to send of a "Range" list (after "bytes="), for a file of
// size bytes, as a list of the same form: "first-last" each, in the order
// of their first bytes, overlapping and adjacent ones merged. "" when the
// whole file is the better answer: no range lies inside the file, there
// are more than RANGES_MAX of them, or together they ask for more bytes
// than the file holds.
enum { RANGES_MAX = 100 };
std::string merged_byte_ranges(const char *list, long size);

// The header text for the debug log, with the values of "Authorization"
// and "Proxy-Authorization" replaced.
std::string masked_header(const char *header, size_t length);

} // namespace server
