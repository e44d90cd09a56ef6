// The conversions' error texts: what conv_reason_text[conv_reason] tells
// after a conversion failed.
#include "utl/utlconv.h"

#include <gtest/gtest.h>

#include "utl/utlcvds.h"
#include "utl/utlcvns.h"
#include "utl/utlcvsb.h"
#include "utl/utlcvsd.h"
#include "utl/utlcvsn.h"
#include "utl/utlcvst.h"

namespace {

// Reads the shared conv_reason at the moment of the call, so it must be called before another
// conversion overwrites it. The value is used as an index unchecked; a caller has to know it is in
// range.
const char *message() {
    return conv_reason_text[conv_reason];
}

// Each failing conversion leaves the text that describes its fault.
TEST(UtlConv, FailedConversionIsDescribed) {
    // The conversions take different arguments, so each case wraps its call in a lambda without
    // captures. This also delays the call until the loop has reset conv_reason.
    struct Case {
        const char *what;
        void (*convert)();
        const char *text;
    };
    // The inputs break one rule at a time, so that the reason is unambiguous. For the date that is
    // too wide, even the abbreviated "Apr 00" needs 6 characters and the width is 5. For "5" with
    // two decimals, digits without a point are taken to include the decimals, and one digit is too
    // few for two.
    const Case cases[] = {
        {"bool maybe", [] { conv_str_bool("maybe"); }, "Not a yes/no or true/false value"},
        {"date 31 February", [] { conv_str_date("31/02/00", 0, 1, 2); },
         "Value out of valid range"},
        {"date 4/5", [] { conv_str_date("4/5", 0, 1, 2); }, "Too few or too many digits"},
        {"date 1/2/3/4", [] { conv_str_date("1/2/3/4", 0, 1, 2); }, "Too many delimiters"},
        {"date xyz", [] { conv_str_date("4 xyz 2000", 0, 2, 2); }, "Unknown month name"},
        {"date 123/4/00", [] { conv_str_date("123/4/00", 0, 1, 2); },
         "3/5 digits in a row not allowed"},
        {"date apr may", [] { conv_str_date("apr may 2000", 0, 2, 3); },
         "More than one month name"},
        {"time am pm", [] { conv_str_time("1 am pm"); }, "More than one 'am' or 'pm'"},
        {"date too wide", [] { conv_date_str(20000405, 4, 6, 2, '/', 5); },
         "Result too large for output"},
        {"number 12a", [] { conv_str_number("12a", 0, '.', 0, 0, 5); },
         "Unrecognised char in input"},
        {"number +-5", [] { conv_str_number("+-5", FLAG_N_SIGNED, '.', 0, 0, 5); },
         "More than one sign character"},
        {"number -5 unsigned", [] { conv_str_number("-5", 0, '.', 0, 0, 5); },
         "Sign not allowed if unsigned"},
        {"number 5)", [] { conv_str_number("5)", FLAG_N_SIGNED, '.', 0, 0, 5); },
         "Malformed financial negative"},
        {"number 1.2.3", [] { conv_str_number("1.2.3", FLAG_N_DECIMALS, '.', 2, 1, 8); },
         "More than one decimal point"},
        {"number 1.2 integer", [] { conv_str_number("1.2", 0, '.', 0, 0, 5); },
         "Decimals not allowed if integer"},
        {"number 1.2 hidden",
         [] { conv_str_number("1.2", FLAG_N_DECIMALS, '.', 2, DECS_HIDE_ALL, 8); },
         "Decimals not allowed if hidden"},
        {"number 1.234", [] { conv_str_number("1.234", FLAG_N_DECIMALS, '.', 2, 1, 8); },
         "Too many decimal positions"},
        {"number 123456 in 5", [] { conv_str_number("123456", 0, '.', 0, 0, 5); },
         "Too many digits for number"},
        {"format 5 with decimals", [] { conv_number_str("5", FLAG_N_DECIMALS, '.', 2, 1, 10, 0); },
         "Not enough decimals supplied"},
        {"format too wide", [] { conv_number_str("12345678901", 0, '.', 0, 0, 10, 0); },
         "Result too large for output"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this reset, a conversion that forgot to set a reason could pass on the code left
        // by the case before it.
        conv_reason = CONV_NO_ERRORS;
        c.convert();
        // Both bounds are assertions because message() uses the value as an index; a bad one has
        // to end the test before the table is read.
        ASSERT_GT(conv_reason, CONV_NO_ERRORS);
        ASSERT_LT(conv_reason, CONV_MAX_ERRORS);
        EXPECT_STREQ(message(), c.text);
    }
}

// A conversion that succeeds clears the last failure's text.
TEST(UtlConv, SuccessAfterFailureReadsNoErrors) {
    // The failure comes first on purpose: "No errors" after the second call then proves that
    // success resets the reason, and not that it was never set.
    conv_str_bool("maybe");
    ASSERT_STRNE(message(), "No errors");
    EXPECT_EQ(conv_str_bool("yes"), 1);
    EXPECT_STREQ(message(), "No errors");
}

// Every error number has a text to show, so none leaves a caller with NULL.
TEST(UtlConv, EveryReasonHasAText) {
    for (int reason = 0; reason < CONV_MAX_ERRORS; reason++) {
        SCOPED_TRACE(reason);
        // The null check is needed beside the next one, since GoogleTest treats a null pointer and
        // "" as different strings and would let a missing text pass there.
        ASSERT_NE(conv_reason_text[reason], nullptr);
        EXPECT_STRNE(conv_reason_text[reason], "");
    }
}

} // namespace
