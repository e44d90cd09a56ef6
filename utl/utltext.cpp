// Bounded text building: the cut and formatted text (utltext.h).
#include "utl/utltext.h"

#include <cstdio>

namespace utl {

void text_builder::put_cut(const char *text, size_t count) {
    // One byte stays reserved for the NUL: with size 8 and length 5 the room is 2, so "abc" is cut
    // to "ab".
    const size_t room = size - 1 - length;
    if (count > room) {
        count = room;
        full = true;
    }
    memcpy(data + length, text, count);
    length += count;
    data[length] = '\0';
}

void text_builder::print(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vprint(format, args);
    va_end(args);
}

void text_builder::vprint(const char *format, va_list args) {
    const size_t room = size - length;
    const int written = vsnprintf(data + length, room, format, args);
    if (written < 0) {
        // A failed format may have written something, so the text is ended again at its old
        // length.
        data[length] = '\0';
        full = true;
    } else if (static_cast<size_t>(written) >= room) {
        length = size - 1;
        full = true;
    } else {
        length += static_cast<size_t>(written);
    }
}

} // namespace utl
