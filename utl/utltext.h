// Text built in a caller's buffer of known size: what does not fit is cut
// and marks the text full, and the buffer always ends with a NUL where the
// text does. Response headers, FTP replies and time stamps are built so.
#pragma once

#include <charconv>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace utl {

struct text_builder {
    char *data;
    size_t size;       // bytes, the NUL included; at least 1
    size_t length;     // of the text, below size
    bool full = false; // something was cut

    // Builds on from length (cut to the room), and ends the buffer there.
    text_builder(char *buffer, size_t bytes, size_t from = 0)
        : data(buffer), size(bytes), length(from < bytes ? from : bytes - 1) {
        data[length] = '\0';
    }

    // A text mostly fits, and then one whose length is known when it is
    // compiled is copied without a call; the cut is out of line.
    void put(const char *text, size_t count) {
        if (count >= size - length) {
            put_cut(text, count);
            return;
        }
        memcpy(data + length, text, count);
        length += count;
        data[length] = '\0';
    }
    void put(std::string_view text) { put(text.data(), text.size()); }
    void put(char ch) { put(&ch, 1); }

    void put_number(long value) {
        enum { DIGITS_MAX = 24 }; // a long's digits and sign
        if (size - length > DIGITS_MAX) { // room enough: written in place
            char *at = data + length;
            char *end = std::to_chars(at, at + DIGITS_MAX, value).ptr;
            *end = '\0';
            length = static_cast<size_t>(end - data);
            return;
        }
        char digits[DIGITS_MAX];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        put(digits, static_cast<size_t>(result.ptr - digits));
    }

    void print(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void vprint(const char *format, va_list args) __attribute__((format(printf, 2, 0)));

    // The text now ends at to (cut to the room): what another writer put
    // in the buffer up to there is kept, what stood behind it dropped.
    void at(size_t to) {
        length = to < size ? to : size - 1;
        data[length] = '\0';
    }

  private:
    void put_cut(const char *text, size_t count);
};

} // namespace utl
