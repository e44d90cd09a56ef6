// Time to text by picture.
#include "utl/utlcvtp.h"

#include <gtest/gtest.h>

namespace {

TEST(UtlCvtp, Pictures) {
    const struct {
        LONG_TIME time;
        const char *picture;
        const char *text;
    } cases[] = {
        {20523750, "hh:mm:ss", "20:52:37"},
        {20523750, "h:mm:ssa", " 8:52:37p"},
        {20523750, "hh:mm:ss.cc", "20:52:37.50"},
        {20523750, "h:m:s.c", "20:52:37.50"},
        {8050500, "h:m:s", " 8:5:5"},
        {8050500, "hms", " 8 5 5"}, // a digit written just before pads with a blank
        {8050500, "hh:mm", "08:05"},
        {20523750, "h:mmaa", " 8:52pm"},
        {20523750, "h:mm AA", " 8:52 PM"},
        {20523750, "h:mm A", " 8:52 P"},
        {8050500, "h:mm aa", " 8:05 am"},
        // A 12-hour clock only with an am/pm marker in the picture.
        {13000000, "hh", "13"},
        {13000000, "hha", "01p"},
        {12000000, "h:mma", "12:00p"},
        {500, "h:mm:ssaa", " 0:00:05am"},
        {23595999, "hh:mm:ss.cc AA", "11:59:59.99 PM"},
        // A backslash writes the next character; other runs stay as they are.
        {20523750, "\\h hh\\", "h 20"},
        {20523750, "hhh mmm sss ccc aaa AAA x", "hhh mmm sss ccc aaa AAA x"},
        {20523750, "\\a hh", "a 20"}, // an escaped "a" is no marker
        {0, "hh:mm", ""},
        {20523750, "", ""},
    };
    for (const auto &c : cases) {
        conv_reason = 99;
        EXPECT_STREQ(conv_time_pict(c.time, c.picture), c.text) << c.time << " " << c.picture;
        EXPECT_EQ(conv_reason, CONV_NO_ERRORS);
    }
}

TEST(UtlCvtpDeathTest, BadTimes) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const char *message = "Assertion failed: utlcvtp, line";
    EXPECT_DEATH(conv_time_pict(24000000, "hh"), message);
    EXPECT_DEATH(conv_time_pict(10600000, "hh"), message);
    EXPECT_DEATH(conv_time_pict(10006000, "hh"), message);
    EXPECT_DEATH(conv_time_pict(-1, "hh"), message);
}

} // namespace
