// Text to time.
#pragma once

#include "utl/utlconv.h"
#include "utl/utldate.h"

// The time of day a text gives: up to four numbers of one or two digits
// (hour, minutes, seconds, centiseconds) between any delimiters, with an
// optional "a"/"am" or "p"/"pm". "" is midnight (0). -1 with conv_reason
// on error.
LONG_TIME conv_str_time(const char *string);
