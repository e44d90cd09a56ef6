// Time to text by flags.
#include "utl/utlcvts.h"

#include <gtest/gtest.h>

namespace {

TEST(UtlCvts, Flags) {
    const struct {
        LONG_TIME time;
        int flags;
        char separator;
        int width;
        const char *text; // NULL: no room for hours and minutes
    } cases[] = {
        {20523750, 1 | 2 | 4, ':', 8, "20:52:37"},
        {20523750, 2 | 4 | 0x20, ':', 9, " 8:52:37p"},
        {20523750, 1 | 2 | 4, ':', 4, NULL},
        {20523750, 1 | 2, ':', 5, "20:52"},
        // Without flags hours and minutes take "%d".
        {8050000, 0, ':', 5, " 8:5"},
        {8050000, 1 | 2, ':', 5, "08:05"},
        {20523750, 1 | 2 | 4 | 8, ':', 11, "20:52:37:50"},
        {20523750, 1 | 2 | 4 | 8, ':', 10, "20:52:37"},
        {20523750, 1 | 2 | 4 | 8, ':', 7, "20:52"},
        {20523750, 1 | 2 | 4 | 8, ':', 40, "20:52:37:50"},
        // No separator.
        {20523750, 0x10 | 1 | 2 | 4 | 8, ':', 8, "20523750"},
        {20523750, 0x10 | 1 | 2, ':', 4, "2052"},
        {20523750, 0x10 | 1 | 2, ':', 3, NULL},
        {20523750, 1 | 2, 0, 4, "2052"},
        // am/pm: one position kept for it, two letters when there is room.
        {20523750, 1 | 2 | 0x20, ':', 7, "08:52pm"},
        {20523750, 1 | 2 | 0x20, ':', 6, "08:52p"},
        {20523750, 1 | 2 | 0x20, ':', 5, NULL},
        {8523700, 1 | 2 | 4 | 0x20, ':', 10, "08:52:37am"},
        // A separator that is a picture letter stays itself.
        {20523750, 1 | 2, 'h', 5, "20h52"},
        {20523750, 1 | 2, '\\', 5, "20\\52"},
        {0, 1 | 2, ':', 5, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.time << " flags " << c.flags << " width " << c.width);
        conv_reason = 99;
        const char *text = conv_time_str(c.time, c.flags, c.separator, c.width);
        if (c.text) {
            EXPECT_STREQ(text, c.text);
            EXPECT_EQ(conv_reason, CONV_NO_ERRORS);
        } else {
            EXPECT_EQ(text, nullptr);
            EXPECT_EQ(conv_reason, CONV_ERR_DATE_OVERFLOW);
        }
    }
}

} // namespace
