// Number to text.
#include "utl/utlcvns.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NumberCase {
    // Without a point, the last digits count as the decimals: "1234567" with two decimals is
    // 12345.67. With a point the text is taken as written, so "12.5" is filled up to "12.50" and
    // "12.345" keeps its third decimal.
    const char *number;
    // 1 shows the sign, 2 shows decimals, 4 justifies left, 8 fills with zeros, 0x10 leaves a zero
    // value blank and 0x20 groups thousands. Zero filling wins over both left justification and
    // grouping.
    int flags;
    // Also settles the thousands separator, which is the other one of '.' and ','.
    char point;
    // Decimal format 1 shows the decimals, 2 drops trailing zeros ("1250" with two decimals gives
    // "12.5", "1200" gives "12") and 3 hides them. A width of 0 or less means neither padding nor
    // a limit.
    int decimals, dec_format, width, sign_format;
    const char *text; // NULL: refused
    int reason;
};

// The trace is needed because all cases fail at the same lines in here; it names the one that was
// running.
void check(const NumberCase &c) {
    SCOPED_TRACE(testing::Message() << '"' << c.number << "\" flags " << c.flags << " decimals "
                                    << c.decimals << " format " << c.dec_format << " width "
                                    << c.width << " sign " << c.sign_format);
    conv_reason = 99;
    const char *text = conv_number_str(c.number, c.flags, c.point, c.decimals, c.dec_format,
                                       c.width, c.sign_format);
    // Null and empty must be told apart: "" is a proper result, given for a zero with flag 0x10 at
    // width 0.
    if (c.text)
        EXPECT_STREQ(text, c.text);
    else
        EXPECT_EQ(text, nullptr);
    EXPECT_EQ(conv_reason, c.reason);
}

TEST(UtlCvns, Formats) {
    // In the first row the grouped "12,345.67" has 9 characters, so width 12 puts 3 blanks in
    // front, and the same number at width 8 is refused. Sign format 5 places its parentheses at
    // the outer edges: "-500" fills width 6 as "( 500)" and is refused at 4, as "(500)" needs 5. A
    // single "5" is too short for two decimals, but an empty text counts as zero and gives "0.00".
    const NumberCase cases[] = {
        {"1234567", 0x20 | 2, '.', 2, 1, 12, 0, "   12,345.67", 0},
        {"-500", 1, '.', 0, 0, 6, 5, "( 500)", 0},
        {"0", 0x10, '.', 0, 0, 4, 0, "    ", 0},
        {"1234567", 0x20 | 2, ',', 2, 1, 12, 0, "   12.345,67", 0},
        // Thousands: a group of 1 to 3 first, then threes, none after a blank.
        {"100", 0x20, '.', 0, 0, 0, 0, "100", 0},
        {"1000", 0x20, '.', 0, 0, 0, 0, "1,000", 0},
        {"100000", 0x20, '.', 0, 0, 0, 0, "100,000", 0},
        {"1000000", 0x20, '.', 0, 0, 0, 0, "1,000,000", 0},
        {"0001234", 0x20, '.', 0, 0, 0, 0, "1,234", 0},
        {"0001234", 0x20, '.', 0, 0, 10, 0, "     1,234", 0},
        {"0001234", 0x20 | 4, '.', 0, 0, 10, 0, "1,234     ", 0},
        {"0001234", 8, '.', 0, 0, 10, 0, "0000001234", 0},
        {"0001234", 8 | 0x20, '.', 0, 0, 10, 0, "0000001234", 0}, // no separators when filled
        {"007", 0, '.', 0, 0, 0, 0, "7", 0},
        {"000", 0, '.', 0, 0, 0, 0, "0", 0},
        {"123", 4, '.', 0, 0, 6, 0, "123   ", 0},
        {"123", 4 | 8, '.', 0, 0, 6, 0, "000123", 0},
        {"123", 0, '.', 0, 0, 3, 0, "123", 0},
        // Decimals: completed, dropped when zero, hidden.
        {"12.5", 2, '.', 2, 1, 0, 0, "12.50", 0},
        {"12.", 2, '.', 2, 1, 0, 0, "12.00", 0},
        {"12.345", 2, '.', 2, 1, 0, 0, "12.345", 0},
        {"1250", 2, '.', 2, 2, 0, 0, "12.5", 0},
        {"1200", 2, '.', 2, 2, 0, 0, "12", 0},
        {"1234", 2, '.', 2, 3, 0, 0, "12", 0},
        {"1234", 2, '.', 2, 3, 5, 0, "   12", 0},
        {"0050", 2, '.', 2, 1, 6, 0, "  0.50", 0},
        {"12.5", 0, '.', 2, 1, 0, 0, "12", 0}, // no decimals asked: none shown
        {"125", 0, '.', 2, 1, 0, 0, "125", 0},
        {"", 2, '.', 2, 1, 0, 0, "0.00", 0},
        {"", 0, '.', 0, 0, 3, 0, "  0", 0},
        {"+12.5", 2, '.', 1, 1, 0, 0, "12.5", 0},
        {" 12", 0, '.', 0, 0, 0, 0, "12", 0},
        // Refusals.
        {"5", 2, '.', 2, 1, 10, 0, NULL, CONV_ERR_DECS_MISSING},
        {".5", 2, '.', 2, 1, 10, 0, NULL, CONV_ERR_DECS_MISSING},
        {"12345678901", 0, '.', 0, 0, 10, 0, NULL, CONV_ERR_NUM_OVERFLOW},
        {"1234567", 0x20 | 2, '.', 2, 1, 8, 0, NULL, CONV_ERR_NUM_OVERFLOW},
        {"-500", 1, '.', 0, 0, 4, 5, NULL, CONV_ERR_NUM_OVERFLOW},
        {"1", 2, '.', 101, 1, 0, 0, NULL, CONV_ERR_DECS_OVERFLOW},
        {"1x", 0, '.', 0, 0, 0, 0, NULL, CONV_ERR_INVALID_INPUT},
        {"--1", 0, '.', 0, 0, 0, 0, NULL, CONV_ERR_INVALID_INPUT},
        {"1.2.3", 2, '.', 2, 1, 0, 0, NULL, CONV_ERR_MULTIPLE_POINT},
        {"0", 0x10, '.', 0, 0, 0, 0, "", 0},
        {"0.00", 0x10 | 2, '.', 2, 1, 6, 0, "      ", 0},
        {"0.01", 0x10 | 2, '.', 2, 1, 6, 0, "  0.01", 0},
    };
    for (const NumberCase &c : cases) check(c);
}

// Each sign format on a negative, a positive, an unsigned and a zero value.
TEST(UtlCvns, SignFormats) {
    // Formats 1 and 2 put the sign behind the number, 3 and 4 in front, and 5 uses parentheses.
    // Formats 2 and 4 also show a plus, but only if the input has one. Except for format 3, a
    // value without a visible sign keeps a blank in its place, so columns line up: "0" in format 4
    // at width 0 is " 0". A zero loses its sign, and zero filling goes between a leading sign and
    // the digits.
    const NumberCase cases[] = {
        {"-500", 1, '.', 0, 0, 8, 1, "    500-", 0},
        {"+500", 1, '.', 0, 0, 8, 1, "    500 ", 0},
        {"0", 1, '.', 0, 0, 8, 1, "      0 ", 0},
        {"-500", 1, '.', 0, 0, 8, 2, "    500-", 0},
        {"+500", 1, '.', 0, 0, 8, 2, "    500+", 0},
        {"500", 1, '.', 0, 0, 8, 2, "    500 ", 0},
        {"-0", 1, '.', 0, 0, 8, 2, "      0 ", 0},
        {"-500", 1, '.', 0, 0, 8, 3, "    -500", 0},
        {"+500", 1, '.', 0, 0, 8, 3, "     500", 0},
        {"0", 1, '.', 0, 0, 8, 3, "       0", 0},
        {"-500", 1, '.', 0, 0, 8, 4, "    -500", 0},
        {"+500", 1, '.', 0, 0, 8, 4, "    +500", 0},
        {"500", 1, '.', 0, 0, 8, 4, "     500", 0},
        {"-0", 1, '.', 0, 0, 8, 4, "       0", 0},
        {"-500", 1, '.', 0, 0, 8, 5, "(   500)", 0},
        {"+500", 1, '.', 0, 0, 8, 5, "    500 ", 0},
        {"0", 1, '.', 0, 0, 8, 5, "      0 ", 0},
        // Left-justified, zero-filled and unpadded.
        {"-500", 1 | 4, '.', 0, 0, 8, 1, "500-    ", 0},
        {"+500", 1 | 4, '.', 0, 0, 8, 2, "500+    ", 0},
        {"-500", 1 | 4, '.', 0, 0, 8, 3, "-500    ", 0},
        {"+500", 1 | 4, '.', 0, 0, 8, 4, "+500    ", 0},
        {"-500", 1 | 4, '.', 0, 0, 8, 5, "(500   )", 0},
        {"-500", 1 | 8, '.', 0, 0, 8, 1, "0000500-", 0},
        {"-500", 1 | 8, '.', 0, 0, 8, 3, "-0000500", 0},
        {"+500", 1 | 8, '.', 0, 0, 8, 4, "+0000500", 0},
        {"-500", 1 | 8, '.', 0, 0, 8, 5, "(000500)", 0},
        {"-500", 1, '.', 0, 0, 0, 1, "500-", 0},
        {"-500", 1, '.', 0, 0, 0, 3, "-500", 0},
        {"-500", 1, '.', 0, 0, 0, 5, "(500)", 0},
        {"0", 1, '.', 0, 0, 0, 4, " 0", 0},
        // The sign stays next to the figures when leading zeros turn to blanks,
        // as in the texts conv_str_number gives.
        {"-0000500", 1, '.', 0, 0, 10, 3, "      -500", 0},
        {"+0000500", 1, '.', 0, 0, 10, 4, "      +500", 0},
        {"-1234567", 1 | 2 | 0x20, '.', 2, 1, 12, 3, "  -12,345.67", 0},
        {"-1234567", 1 | 2 | 0x20, '.', 2, 1, 12, 1, "  12,345.67-", 0},
    };
    for (const NumberCase &c : cases) check(c);
}

// Thousands separators put in by hand: before every third digit from the right.
std::string grouped(const std::string &digits) {
    std::string text;
    for (size_t i = 0; i < digits.size(); i++) {
        // A comma goes in when the number of digits still to come is a multiple of three: in
        // "12345" at index 2 three remain, giving "12,345". The test for i > 0 prevents a leading
        // comma when the whole length is such a multiple, as in "123456".
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

// A width of 0 or less sets no limit: the result holds all of a long number.
TEST(UtlCvns, LongNumberAtWidthZero) {
    std::string digits;
    // Runs through 1 to 9 and leaves out 0, so no leading zero is dropped and a lost or shifted
    // digit shows up.
    for (int i = 0; i < 300; i++) digits += static_cast<char>('1' + i % 9);
    const std::string negative = "-" + digits;
    const std::string all_grouped = grouped(digits);
    // With two decimals, the last 2 of the 300 digits go behind the point and only the 298 before
    // it are grouped.
    const std::string financial =
        '(' + grouped(digits.substr(0, 298)) + '.' + digits.substr(298) + ')';
    // The cases hold bare pointers into the strings above, which must stay alive and unchanged
    // until the loop is done. Without flag 1 the minus is left out of the result, so the plain
    // digits are expected there.
    const NumberCase cases[] = {
        {negative.c_str(), 0, '.', 0, 0, 0, 0, digits.c_str(), 0},
        {negative.c_str(), 0x20, '.', 0, 0, 0, 0, all_grouped.c_str(), 0},
        {negative.c_str(), 0x20, '.', 0, 0, -5, 0, all_grouped.c_str(), 0},
        {negative.c_str(), 1 | 2 | 0x20, '.', 2, 1, 0, 5, financial.c_str(), 0},
        {negative.c_str(), 0x20, '.', 0, 0, 10, 0, NULL, CONV_ERR_NUM_OVERFLOW},
        {negative.c_str(), 0x20, '.', 0, 0, 80, 0, NULL, CONV_ERR_NUM_OVERFLOW},
    };
    for (const NumberCase &c : cases) check(c);
    // Checks the helper itself: 300 digits form 100 groups with 99 commas between them.
    EXPECT_EQ(all_grouped.size(), 399u);
}

// A width above 80, a point other than '.' or ',', and negative decimals together with the
// decimals flag stop the program. Too many decimals, such as 101, are only refused with
// CONV_ERR_DECS_OVERFLOW.
TEST(UtlCvnsDeathTest, Preconditions) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const char *message = "Assertion failed: utlcvns, line";
    EXPECT_DEATH(conv_number_str("1", 0, '.', 0, 0, 81, 0), message);
    EXPECT_DEATH(conv_number_str("1", 0, ';', 0, 0, 5, 0), message);
    EXPECT_DEATH(conv_number_str("1", 2, '.', -1, 0, 5, 0), message);
}

} // namespace
