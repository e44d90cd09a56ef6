// Time to text by flags.
#pragma once

#include "utl/utlconv.h"
#include "utl/utldate.h"

// The time as hours and minutes, then seconds and centiseconds as far as
// `width` holds them, shaped by the FLAG_T_ flags: two digits or "%d"
// each, `timesep` between them (none with FLAG_T_COMPACT or when 0), and
// "a"/"am" or "p"/"pm" with FLAG_T_12_HOUR. NULL with
// CONV_ERR_DATE_OVERFLOW when the width cannot hold hours and minutes.
char *conv_time_str(LONG_TIME time, int flags, char timesep, int width);
