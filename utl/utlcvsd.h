// Text to date, and day names.
#pragma once

#include "utl/utlconv.h"
#include "utl/utldate.h"

// The date a text gives in a format 0-9 and order 1-3 (the FLAG_D_ORDER_
// flags override the order): digits, month names ("jan" to "dec", at least
// three letters), punctuation as delimiters and blanks. A two-digit year
// below 50 lies in 2000-2049, one of 50-99 in 1950-1999. Year-and-month
// formats give day 0, month-and-day formats year 0. 0 for a text without
// digits; -1 with conv_reason on error.
LONG_DATE conv_str_date(const char *string, int flags, int format, int order);

// 0 (Sunday) to 6 when the text's first three characters are, in any case,
// "sun" to "sat"; else -1.
int conv_str_day(const char *string);
