// The conversions' shared error number and texts.
#include "utl/utlconv.h"

// One number for the whole program, so read it before the next conversion resets it.
int conv_reason = 0;

// Indexed by the CONV_ERR_ numbers, so the order must follow that enum. One text appears twice
// because 5 (dates) and 12 (numbers) are separate errors.
const char *const conv_reason_text[CONV_MAX_ERRORS] = {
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

namespace utl {

// Indexed by month - 1. The extern declaration in the header is what makes these const arrays
// visible to other modules.
const char *const conv_month_name[12] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};
// Indexed by day_of_week, with Sunday at 0.
const char *const conv_day_name[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

} // namespace utl
