// The time parser: any text gives -1 or a time of day whose parts are in
// range.
#include "fuzz/fuzzkit.h"
#include "utl/utlcvst.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input = fuzzkit::text(data, size);
    const LONG_TIME time = conv_str_time(input.c_str());
    if (time == -1) return 0;
    fuzzkit::require(time >= 0 && time / 1000000 < 24 && time / 10000 % 100 < 60 &&
                         time / 100 % 100 < 60,
                     "a time out of range", std::to_string(time));
    return 0;
}
