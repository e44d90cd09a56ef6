// How the log agent makes a request's line: its template is compiled once
// per "OPEN" (the environment's values in, the request variables marked)
// and cut at the marks, and each "LOG" fills the pieces with the record's
// values, escaped for the line's kind.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "server/dvxlog.h"
#include "utl/utlsymb.h"

namespace dvxlog {

// The line being written, with its line end, in a buffer kept from line to
// line that only grows: making a line costs no allocation, and its pieces
// go in without a string's bookkeeping.
// The line being written, with its line end, in a buffer kept from line to
// line that only grows: making a line costs no allocation, and its pieces
// go in without a string's bookkeeping.
class Line {
  public:
    const char *data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    void clear() { size_ = 0; }
    void append(const char *text, size_t length) {
        if (length > room_ - size_) grow(length);
        memcpy(bytes_.get() + size_, text, length);
        size_ += length;
    }
    void append(std::string_view text) { append(text.data(), text.size()); }

  private:
    void grow(size_t length) {
        const size_t room = 2 * (size_ + length);
        auto bytes = std::make_unique<char[]>(room);
        memcpy(bytes.get(), bytes_.get(), size_);
        bytes_ = std::move(bytes);
        room_ = room;
    }
    size_t room_ = 256;
    std::unique_ptr<char[]> bytes_ = std::make_unique<char[]>(room_);
    size_t size_ = 0;
};

// The template with every reference resolved as substitution would do it
// (unknown names give nothing), the environment's values escaped and the
// request variables marked: a new tracked text, NULL without memory.
char *compile_template(const char *line, const SYMBOL_TABLE *environment, Bool xml);

// The compiled template cut at the marks of its request variables, so that
// a line is made without looking for them: a new tracked array, NULL
// without memory.
DVXLOG_PIECE *cut_template(const char *compiled);

// The thread's compiled template with its request's values (tcb->log_record,
// which must be set) in place of its marks, into line.
void fill_line(const DVXLOG_TCB *tcb, Line &line);

} // namespace dvxlog
