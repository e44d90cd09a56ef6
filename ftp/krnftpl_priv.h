// What the FTP library's files share; not for use outside the library.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "ftp/krnftpl.h"

namespace ftpl {

// A reply being built in the caller's buffer from a given length on; what
// does not fit is cut, and the buffer stays ended.
class Reply {
  public:
    Reply(char *buffer, size_t size, size_t length = 0)
        : buffer_(buffer), size_(size), length_(length < size ? length : size - 1) {
        buffer_[length_] = '\0';
    }
    void add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        vadd(format, args);
        va_end(args);
    }
    void vadd(const char *format, va_list args) __attribute__((format(printf, 2, 0))) {
        if (length_ + 1 >= size_) return;
        const int written = vsnprintf(buffer_ + length_, size_ - length_, format, args);
        if (written > 0)
            length_ = length_ + static_cast<size_t>(written) < size_
                          ? length_ + static_cast<size_t>(written)
                          : size_ - 1;
    }
    // The reply now ends at length: what another writer added up to there
    // is kept, what stood behind it dropped.
    void at(size_t length) {
        length_ = length < size_ ? length : size_ - 1;
        buffer_[length_] = '\0';
    }
    size_t length() const { return length_; }

  private:
    char *buffer_;
    size_t size_;
    size_t length_;
};

// The host's settings; the built-in ones for a record without a host.
inline const HTTP_SETTINGS &settings_of(const FTP_CONNECTION *connection) {
    return connection->settings ? *connection->settings : server::builtin_settings();
}

// The user's name, or "" before USER.
inline const char *user_of(const FTP_CONNECTION *connection) {
    return connection->user_name ? connection->user_name : "";
}

} // namespace ftpl
