// Base64 and the dates of mail and HTTP headers: decoding takes any text
// and stays within its buffer; bytes encoded decode to themselves; a date
// read and written again reads back as the same date.
#include <string>
#include <vector>

#include "fuzz/fuzzkit.h"
#include "utl/utlmime.h"

namespace {

void base64(const std::string &input) {
    std::vector<char> decoded(input.size() / 4 * 3 + 1);
    const size_t length = decode_base64(input.data(), decoded.data(), input.size());
    fuzzkit::require(length == input.size() / 4 * 3, "base64 decoded length");

    std::vector<char> encoded((input.size() + 2) / 3 * 4 + 1);
    const size_t written = encode_base64(input.data(), encoded.data(), input.size());
    std::vector<char> back(written / 4 * 3 + 1);
    const size_t back_length = decode_base64(encoded.data(), back.data(), written);
    fuzzkit::require(back_length >= input.size() &&
                         std::string(back.data(), input.size()) == input,
                     "base64 round trip");
}

void mime_date(const std::string &input) {
    LONG_DATE date = 0;
    LONG_TIME time = 0;
    if (!decode_mime_time(input.c_str(), &date, &time)) return;
    const std::string first = encode_mime_time(date, time);
    if (first == "?") return;
    LONG_DATE again_date = 0;
    LONG_TIME again_time = 0;
    fuzzkit::require(decode_mime_time(first.c_str(), &again_date, &again_time) == TRUE,
                     "a written date does not read", first);
    fuzzkit::require(first == encode_mime_time(again_date, again_time),
                     "a written date reads as another", first);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input = fuzzkit::text(data, size);
    base64(input);
    mime_date(input);
    return 0;
}
