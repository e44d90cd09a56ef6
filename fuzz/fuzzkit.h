// What the harnesses share: the input as text, a property check that stops
// the run the way a sanitizer does, a private scratch folder, and the
// tracked-memory balance of one input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "utl/utlmem.h"

namespace fuzzkit {

// The input bytes as a string (NUL bytes kept).
inline std::string text(const uint8_t *data, size_t size) {
    return std::string(reinterpret_cast<const char *>(data), size);
}

// A broken property: prints why and aborts, which libFuzzer records as a
// finding and the replay as a failed test.
[[noreturn]] void fail(const char *why, const std::string &detail = "");
inline void require(bool holds, const char *why, const std::string &detail = "") {
    if (!holds) fail(why, detail);
}

// A fresh private folder under TMPDIR (or /tmp), made once per process
// and removed at its normal end; files the parsers are given are written
// there. Its absolute name. The working folder stays: libFuzzer reads the
// corpus folders it was given relative to it.
const std::string &scratch_folder();
// The absolute name of a file in the scratch folder.
std::string at(const std::string &name);
// Writes the bytes to the file of the scratch folder.
void write_file(const std::string &name, const std::string &bytes);

// Every input leaves the tracked memory as it found it.
class Balance {
  public:
    Balance() : start_(mem_used()) {}
    ~Balance() { require(mem_used() == start_, "tracked memory left behind"); }
    Balance(const Balance &) = delete;
    Balance &operator=(const Balance &) = delete;

  private:
    uint32_t start_;
};

} // namespace fuzzkit
