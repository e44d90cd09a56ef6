// Text to date, and day names.
#include "utl/utlcvsd.h"

#include <gtest/gtest.h>

namespace {

// In the first row, order 2 reads "20/4/00" as day 20, month 4 and year 00. The year becomes 2000,
// and 2000 * 10000 + 4 * 100 + 20 gives 20000420.
TEST(UtlCvsd, Dates) {
    const struct {
        const char *text;
        // Order and format use the same numbers as in conv_date_str, and flags 0x20, 0x40 and 0x80
        // override the order in the same sequence. Formats 0 to 3 expect a full date, 4 to 6 year
        // and month, and 7 to 9 month and day. The part that is not asked for is returned as 0,
        // and supplying it anyway is an error.
        int flags, format, order;
        // Failure is -1 and not 0: an empty text, or one with only delimiters such as "--", is a
        // valid empty date and returns 0 without an error. Month-and-day results are small
        // numbers, 405 for 5 April, and 29 February is accepted there although no year is given.
        LONG_DATE date;
        int reason;
    } cases[] = {
        {"20/4/00", 0, 1, 2, 20000420, 0},
        {"4 apr 2000", 0, 2, 2, 20000404, 0},
        {"31/02/00", 0, 1, 2, -1, CONV_ERR_OUT_OF_RANGE},
        {"1/2/3/4", 0, 1, 2, -1, CONV_ERR_MULTIPLE_DELIM},
        {"", 0, 1, 2, 0, 0},
        {"5/4/00", 0, 1, 2, 20000405, 0},
        // Orders, short and long years.
        {"00/4/5", 0, 1, 1, 20000405, 0},
        {"2000/4/5", 0, 1, 1, 20000405, 0},
        {"4/5/2000", 0, 1, 3, 20000405, 0},
        {"000405", 0, 0, 1, 20000405, 0},
        {"20000405", 0, 0, 1, 20000405, 0},
        {"050400", 0, 0, 2, 20000405, 0},
        {"00/4/5", 0x20, 1, 2, 20000405, 0}, // order flag overrides
        {"5/4/00", 0x40 | 0x80, 1, 1, 20000405, 0},
        {"4/5/00", 0x80, 1, 1, 20000405, 0},
        // The year window: 00-49 in 2000, 50-99 in 1900, also with four digits.
        {"4/5/49", 0, 1, 3, 20490405, 0},
        {"4/5/50", 0, 1, 3, 19500405, 0},
        {"4/5/0049", 0, 1, 3, 20490405, 0},
        {"4/5/0099", 0, 1, 3, 19990405, 0},
        {"4/5/1950", 0, 1, 3, 19500405, 0},
        // Month names: at least three letters, any case, one per text.
        {"April 5, 2000", 0, 3, 3, 20000405, 0},
        {"APRIL 4 2000", 0, 2, 3, 20000404, 0},
        {"5dec99", 0, 0, 2, 19991205, 0},
        {"4 ap 2000", 0, 2, 2, -1, CONV_ERR_BAD_MONTH},
        {"4 xyz 2000", 0, 2, 2, -1, CONV_ERR_BAD_MONTH},
        {"apr may 2000", 0, 2, 3, -1, CONV_ERR_MULTIPLE_MONTH},
        // Ranges and leap years.
        {"29/2/00", 0, 1, 2, 20000229, 0},
        {"29/2/01", 0, 1, 2, -1, CONV_ERR_OUT_OF_RANGE},
        {"29/2/1900", 0, 1, 2, -1, CONV_ERR_OUT_OF_RANGE},
        {"31/4/00", 0, 1, 2, -1, CONV_ERR_OUT_OF_RANGE},
        {"30/4/00", 0, 1, 2, 20000430, 0},
        {"0/4/00", 0, 1, 2, -1, CONV_ERR_OUT_OF_RANGE},
        {"5/13/00", 0, 1, 2, -1, CONV_ERR_OUT_OF_RANGE},
        {"5/0/00", 0, 1, 2, -1, CONV_ERR_OUT_OF_RANGE},
        // Digit counts.
        {"123/4/00", 0, 1, 2, -1, CONV_ERR_REJECT_3_5},
        {"12345/00", 0, 1, 2, -1, CONV_ERR_REJECT_3_5},
        {"4/5", 0, 1, 2, -1, CONV_ERR_DATE_SIZE},
        {"123456789", 0, 0, 1, -1, CONV_ERR_DATE_SIZE},
        {"12345678/1", 0, 0, 1, -1, CONV_ERR_DATE_SIZE},
        {"1234567/", 0, 0, 1, -1, CONV_ERR_OUT_OF_RANGE}, // padded to 12345607: month 56
        {"2000/4/5/", 0, 1, 1, -1, CONV_ERR_MULTIPLE_DELIM},
        {"--", 0, 1, 1, 0, 0},
        {":::", 0, 1, 1, -1, CONV_ERR_MULTIPLE_DELIM},
        {"apr", 0, 1, 1, -1, CONV_ERR_DATE_SIZE},
        // Year and month: day 0.
        {"4/2000", 0, 5, 2, 20000400, 0},
        {"00/4", 0, 5, 1, 20000400, 0},
        {"7/4", 0, 5, 1, 20070400, 0},
        {"apr 99", 0, 6, 3, 19990400, 0},
        {"13/4", 0, 5, 3, -1, CONV_ERR_OUT_OF_RANGE},
        {"1/2/3", 0, 5, 1, -1, CONV_ERR_MULTIPLE_DELIM},
        {"200004", 0, 4, 1, 20000400, 0},
        // Month and day: year 0.
        {"4/5", 0, 8, 1, 405, 0},
        {"4/5", 0, 8, 2, 504, 0},
        {"4/5", 0, 8, 3, 405, 0},
        {"29/2", 0, 8, 2, 229, 0},
        {"5 apr", 0, 9, 2, 405, 0},
        {"4/5/00", 0, 8, 1, -1, CONV_ERR_MULTIPLE_DELIM},
        {"040500", 0, 7, 1, -1, CONV_ERR_DATE_SIZE},
        {"4/31", 0, 8, 1, -1, CONV_ERR_OUT_OF_RANGE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" flags " << c.flags << " format "
                                        << c.format << " order " << c.order);
        conv_reason = 99;
        EXPECT_EQ(conv_str_date(c.text, c.flags, c.format, c.order), c.date);
        // The reason is compared for successes too, which must replace the 99 with 0.
        EXPECT_EQ(conv_reason, c.reason);
    }
}

// Days count from Sunday as 0, one less than the picture letter w of conv_date_pict writes:
// Thursday is 4 here and 5 there. At least three letters are needed, in any case, and a leading
// blank is not skipped.
TEST(UtlCvsd, DayNames) {
    const struct {
        const char *text;
        int day;
    } cases[] = {
        {"sun", 0},      {"Monday", 1}, {"TUE", 2}, {"wEdnesday", 3}, {"thu", 4},   {"fri", 5},
        {"Saturday", 6}, {"su", -1},    {"", -1},   {"xyz", -1},      {" sun", -1},
    };
    for (const auto &c : cases) {
        conv_reason = 99;
        EXPECT_EQ(conv_str_day(c.text), c.day) << c.text;
        // An unknown name is reported only by the -1; conv_reason says no error even then, so
        // callers have to test the result.
        EXPECT_EQ(conv_reason, CONV_NO_ERRORS) << c.text;
    }
}

// Format 10 and the orders 0 and 4 lie just outside the accepted ranges. They are mistakes in the
// calling code and not in the text, so they stop the program instead of setting a reason.
TEST(UtlCvsdDeathTest, FormatAndOrder) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(conv_str_date("1/1/00", 0, 10, 1), "Assertion failed: utlcvsd, line");
    EXPECT_DEATH(conv_str_date("1/1/00", 0, 1, 0), "Assertion failed: utlcvsd, line");
    EXPECT_DEATH(conv_str_date("1/1/00", 0, 1, 4), "Assertion failed: utlcvsd, line");
}

} // namespace
