// Date to text by format, order and flags.
#pragma once

#include "utl/utlconv.h"
#include "utl/utldate.h"

// The date in one of the formats 0-9 (DATE_YMD_COMPACT ...) and orders 1-3
// (DATE_ORDER_YMD ...), shaped by the FLAG_D_ flags; `datesep` replaces
// "/" in the format (0: none). A month name is abbreviated up to a width
// of 16 and written in full when wider. NULL with CONV_ERR_DATE_OVERFLOW
// when the result is longer than `width`.
char *conv_date_str(LONG_DATE date, int flags, int format, int order, char datesep, int width);
