// Text to Boolean.
#include "utl/utlcvsb.h"

#include <gtest/gtest.h>

namespace {

// Nothing after the first character is looked at, so "10" and "nope" are accepted. "on" and "off"
// start alike and are refused, as is " yes" for its leading blank.
TEST(UtlCvsb, FirstCharacterDecides) {
    const struct {
        const char *text;
        int result;
    } cases[] = {
        {"Yes", 1},  {"y", 1}, {"T", 1},     {"true", 1},  {"1", 1},   {"10", 1},
        {"no", 0},   {"N", 0}, {"f", 0},     {"False", 0}, {"0", 0},   {"nope", 0},
        {"off", -1}, {"", -1}, {" yes", -1}, {"2", -1},    {"on", -1},
    };
    for (const auto &c : cases) {
        conv_reason = 99;
        EXPECT_EQ(conv_str_bool(c.text), c.result) << '"' << c.text << '"';
        EXPECT_EQ(conv_reason, c.result < 0 ? CONV_ERR_NOT_BOOLEAN : CONV_NO_ERRORS) << c.text;
    }
}

} // namespace
