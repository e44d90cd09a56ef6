// Base64 (RFC 2045 alphabet, "=" padding) and the dates of mail and HTTP
// headers.
#pragma once

#include <cstddef>

#include "utl/utldate.h"
#include "utl/utlsyst.h"

// Writes 4 characters for every 3 bytes (the last group padded to 4) and a
// NUL: the target holds 4 * ceil(size / 3) + 1 bytes. The characters written.
size_t encode_base64(const void *source, char *target, size_t source_size);
// Decodes every whole group of 4 characters into 3 bytes (characters outside
// the alphabet, "=" too, count as 0) and adds a NUL: the target holds
// 3 * floor(size / 4) + 1 bytes. The bytes written, padding's included.
size_t decode_base64(const char *source, void *target, size_t source_size);

// Reads a date in the RFC 1123 ("Sun, 06 Nov 1994 08:49:37 GMT"), RFC 850
// ("Sunday, 06-Nov-94 08:49:37 GMT") or asctime ("Sun Nov  6 08:49:37 1994")
// form, all GMT, and stores it as local date and time. FALSE, storing
// nothing, when the text is no such date.
Bool decode_mime_time(const char *mime_string, LONG_DATE *date, LONG_TIME *time);
// The local date and time in GMT as "Sun, 06 Nov 1994 08:49:37 GMT", or "?"
// when it is no date; static buffer.
char *encode_mime_time(LONG_DATE date, LONG_TIME time);
