// Date to text by format, order and flags.
#include "utl/utlcvds.h"

#include <gtest/gtest.h>

namespace {

// The flags add up: 1 writes the day with two digits, 2 the month with two digits, 4 the month as
// a name, 8 the year with four digits, and 0x10 puts the name in capitals. So 8 | 2 | 1 with
// format 1, order 2 and '/' turns 20000420 into "20/04/2000".
TEST(UtlCvds, Formats) {
    const struct {
        LONG_DATE date;
        // Order 1 is year-month-day, 2 day-month-year and 3 month-day-year; flags 0x20, 0x40 and
        // 0x80 force these in turn, and the lowest one set wins. Formats 0 to 3 write a full date,
        // 4 to 6 only month and year, 7 to 9 only month and day. The separator is used by formats
        // 1, 5 and 8.
        int flags, format, order;
        char separator;
        // The longest text allowed; "20/04/2000" fits in 10 and is refused at 9. It also chooses
        // the month's form: "April 20, 2000" has 14 characters and would fit in 16, yet the name
        // is written in full only from 17 on.
        int width;
        const char *text; // NULL: refused
    } cases[] = {
        {20000420, 8 | 2 | 1, 1, 2, '/', 10, "20/04/2000"},
        {20000420, 4 | 8, 3, 3, '/', 20, "April 20, 2000"},
        {20000420, 8 | 2 | 1, 1, 2, '/', 5, NULL},
        {20000420, 8 | 2 | 1, 1, 2, '/', 9, NULL},
        // A month name is abbreviated up to a width of 16.
        {20000420, 4 | 8, 3, 3, '/', 16, "Apr 20, 2000"},
        {20000420, 4 | 8 | 0x10, 3, 3, '/', 16, "APR 20, 2000"},
        {20000420, 4 | 8 | 0x10, 3, 3, '/', 17, "APRIL 20, 2000"},
        {20000420, 4 | 1, 3, 2, '/', 20, "20 April, 00"},
        {20000405, 4 | 1, 3, 1, '/', 12, "00, Apr 05"},
        // The order flags override the order, tested in sequence.
        {20000405, 0x20 | 8 | 2 | 1, 1, 2, '/', 10, "2000/04/05"},
        {20000405, 0x40 | 8 | 2 | 1, 1, 1, '/', 10, "05/04/2000"},
        {20000405, 0x80 | 8 | 2 | 1, 1, 1, '/', 10, "04/05/2000"},
        {20000405, 0x20 | 0x80 | 8 | 2 | 1, 1, 3, '/', 10, "2000/04/05"},
        {20000405, 0x40 | 0x80 | 2 | 1, 1, 1, '/', 10, "05/04/00"},
        // Every format; single-digit fields follow the picture's padding rule.
        {20000405, 0, 0, 1, '/', 10, "00 4 5"},
        {20000405, 2 | 1, 0, 1, '/', 10, "000405"},
        {20000405, 2 | 1, 0, 2, '/', 10, "050400"},
        {20000405, 0, 1, 3, '/', 10, " 4/5/00"},
        {20000405, 8 | 2 | 1, 2, 1, '/', 10, "2000 04 05"},
        {20000405, 2 | 8, 4, 2, '/', 10, "042000"},
        {20000405, 2, 5, 3, '/', 10, "04/00"},
        {20000405, 4, 6, 1, '/', 10, "00 Apr"},
        {20000405, 4, 6, 2, '/', 20, "April 00"},
        {20000405, 2 | 1, 7, 2, '/', 10, "0504"},
        {20000405, 2 | 1, 7, 3, '/', 10, "0405"},
        {20000405, 2 | 1, 8, 1, '-', 10, "04-05"},
        {20000405, 4 | 1, 9, 2, '/', 10, "05 Apr"},
        // The separator is written as it is, even a picture letter; 0 is none.
        {20000405, 8 | 2 | 1, 1, 1, 'd', 10, "2000d04d05"},
        {20000405, 8 | 2 | 1, 1, 1, '\\', 10, "2000\\04\\05"},
        {20000405, 8 | 2 | 1, 1, 1, 0, 10, "20000405"},
        {0, 8 | 2 | 1, 1, 1, '/', 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.date << " flags " << c.flags << " format " << c.format
                                        << " order " << c.order << " width " << c.width);
        conv_reason = 99;
        const char *text = conv_date_str(c.date, c.flags, c.format, c.order, c.separator, c.width);
        if (c.text) {
            EXPECT_STREQ(text, c.text);
            EXPECT_EQ(conv_reason, CONV_NO_ERRORS);
        } else {
            // A refusal is a null pointer with a reason, unlike the empty text for date 0, which
            // is a success even at width 0.
            EXPECT_EQ(text, nullptr);
            EXPECT_EQ(conv_reason, CONV_ERR_DATE_OVERFLOW);
        }
    }
}

// The values lie one step outside the accepted ranges, 0 to 9 for the format and 1 to 3 for the
// order. A wrong argument of this kind stops the program, while a result that is too wide is
// reported through conv_reason.
TEST(UtlCvdsDeathTest, FormatAndOrder) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(conv_date_str(20000420, 0, 10, 1, '/', 10), "Assertion failed: utlcvds, line");
    EXPECT_DEATH(conv_date_str(20000420, 0, -1, 1, '/', 10), "Assertion failed: utlcvds, line");
    EXPECT_DEATH(conv_date_str(20000420, 0, 1, 0, '/', 10), "Assertion failed: utlcvds, line");
    EXPECT_DEATH(conv_date_str(20000420, 0, 1, 4, '/', 10), "Assertion failed: utlcvds, line");
}

} // namespace
