// Text to number.
#include "utl/utlcvsn.h"

#include <gtest/gtest.h>

namespace {

// Rows of text, options and expected result go through conv_str_number. In these rows flag 1 goes
// with accepted signs, 2 with accepted decimals and 0x20 with accepted thousands separators. The
// result holds bare digits: "-1,234.5" with two decimals becomes 1234.50, loses its point and is
// zero-filled to "-0123450", eight characters wide.
TEST(UtlCvsn, Numbers) {
    const struct {
        const char *text;
        int flags;
        char point;
        // The width includes the sign position when flag 1 is set: "5" in width 3 gives "+05", so
        // "123" no longer fits. With dec_format 3 a typed decimal is refused, yet "12" still gains
        // its two decimal zeros and gives "001200".
        int decimals, dec_format, width;
        const char *number; // NULL: refused
        int reason;
    } cases[] = {
        {"-1,234.5", 1 | 2 | 0x20, '.', 2, 1, 8, "-0123450", 0},
        {"1.2.3", 2, '.', 2, 1, 8, NULL, CONV_ERR_MULTIPLE_POINT},
        {"123", 0, '.', 0, 0, 5, "00123", 0},
        {"  42  junk", 0, '.', 0, 0, 5, "00042", 0}, // a blank after a digit ends it
        {"", 0, '.', 0, 0, 3, "000", 0},
        {"12a", 0, '.', 0, 0, 5, NULL, CONV_ERR_INVALID_INPUT},
        {"1.2", 0, '.', 0, 0, 5, NULL, CONV_ERR_DECS_REJECTED},
        // Signs.
        {"-5", 0, '.', 0, 0, 5, NULL, CONV_ERR_SIGN_REJECTED},
        {"(5)", 0, '.', 0, 0, 5, NULL, CONV_ERR_SIGN_REJECTED},
        {"+-5", 1, '.', 0, 0, 5, NULL, CONV_ERR_MULTIPLE_SIGN},
        {"(-5)", 1, '.', 0, 0, 5, NULL, CONV_ERR_MULTIPLE_SIGN},
        {"(5)-", 1, '.', 0, 0, 5, NULL, CONV_ERR_MULTIPLE_SIGN},
        {"5)", 1, '.', 0, 0, 5, NULL, CONV_ERR_SIGN_BAD_FIN},
        {"(5", 1, '.', 0, 0, 3, NULL, CONV_ERR_SIGN_BAD_FIN},
        {"(5)", 1, '.', 0, 0, 3, "-05", 0},
        {"(1,234.50)", 1 | 2 | 0x20, '.', 2, 1, 8, "-0123450", 0},
        {"+5", 1, '.', 0, 0, 3, "+05", 0},
        {"5", 1, '.', 0, 0, 3, "+05", 0},
        {"  -5", 1, '.', 0, 0, 3, "-05", 0},
        {"5-", 1, '.', 0, 0, 3, "-05", 0},
        {"5 -", 1, '.', 0, 0, 3, "+05", 0},
        {"0", 1, '.', 0, 0, 3, " 00", 0},
        {"-0", 1, '.', 0, 0, 3, " 00", 0},
        {"123", 1, '.', 0, 0, 3, NULL, CONV_ERR_TOO_MANY_DIGITS}, // no room for the sign
        // Digits and decimals.
        {"123456", 0, '.', 0, 0, 5, NULL, CONV_ERR_TOO_MANY_DIGITS},
        {"1.2", 2, '.', 2, 3, 8, NULL, CONV_ERR_DECS_HIDDEN},
        {"12", 2, '.', 2, 3, 6, "001200", 0},
        {"1.234", 2, '.', 2, 1, 8, NULL, CONV_ERR_DECS_OVERFLOW},
        {"1.", 2, '.', 2, 1, 4, "0100", 0},
        {".5", 2, '.', 2, 1, 4, "0050", 0},
        {"1234.56", 2, '.', 2, 1, 5, NULL, CONV_ERR_TOO_MANY_DIGITS},
        // Separators follow the decimal point.
        {"1,5", 2, ',', 1, 1, 4, "0015", 0},
        {"1.234,5", 2 | 0x20, ',', 1, 1, 8, "00012345", 0},
        {"1,234", 0, '.', 0, 0, 5, NULL, CONV_ERR_INVALID_INPUT},
        {"1.234", 0x20, ',', 0, 0, 5, "01234", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" flags " << c.flags << " point "
                                        << c.point << " decimals " << c.decimals << " format "
                                        << c.dec_format << " width " << c.width);
        // A value planted beforehand makes a row expecting 0 pass only if the call itself resets
        // conv_reason.
        conv_reason = 99;
        const char *number =
            conv_str_number(c.text, c.flags, c.point, c.decimals, c.dec_format, c.width);
        // EXPECT_STREQ accepts a null pointer, so an unexpected refusal is reported as a failure
        // instead of crashing the test.
        if (c.number)
            EXPECT_STREQ(number, c.number);
        else
            EXPECT_EQ(number, nullptr);
        EXPECT_EQ(conv_reason, c.reason);
    }
}

TEST(UtlCvsnDeathTest, Preconditions) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The pattern stops before the line number, so edits to the module that move the assertion
    // don't break the test.
    const char *message = "Assertion failed: utlcvsn, line";
    // Widths 0 and 81 both have to abort.
    EXPECT_DEATH(conv_str_number("1", 0, '.', 0, 0, 0), message);
    EXPECT_DEATH(conv_str_number("1", 0, '.', 0, 0, 81), message);
    EXPECT_DEATH(conv_str_number("1", 0, ';', 0, 0, 5), message);
    // Five decimals would fill the whole width of five.
    EXPECT_DEATH(conv_str_number("1", 2, '.', 5, 0, 5), message);
    // With signs on, a width of one would leave no position for a digit.
    EXPECT_DEATH(conv_str_number("1", 1, '.', 0, 0, 1), message);
}

} // namespace
