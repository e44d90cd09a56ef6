// The conversions' error texts.
#include "utl/utlconv.h"

#include <gtest/gtest.h>

namespace {

TEST(UtlConv, ReasonTexts) {
    const char *const expected[] = {
        "No errors",
        "Unrecognised char in input",
        "Value out of valid range",
        "Not a yes/no or true/false value",
        "More than one 'am' or 'pm'",
        "Result too large for output",
        "Too few or too many digits",
        "Too many delimiters",
        "Unknown month name",
        "3/5 digits in a row not allowed",
        "More than one month name",
        "Not enough decimals supplied",
        "Result too large for output",
        "More than one sign character",
        "Sign not allowed if unsigned",
        "Malformed financial negative",
        "More than one decimal point",
        "Decimals not allowed if integer",
        "Decimals not allowed if hidden",
        "Too many decimal positions",
        "Too many digits for number",
    };
    static_assert(std::size(expected) == CONV_MAX_ERRORS);
    for (int reason = 0; reason < CONV_MAX_ERRORS; reason++)
        EXPECT_STREQ(conv_reason_text[reason], expected[reason]) << reason;
    EXPECT_EQ(CONV_ERR_DATE_OVERFLOW, 5);
    EXPECT_EQ(CONV_ERR_NUM_OVERFLOW, 12);
    EXPECT_EQ(CONV_ERR_TOO_MANY_DIGITS, 20);
}

} // namespace
