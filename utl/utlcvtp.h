// Time to text by picture.
#pragma once

#include "utl/utlconv.h"
#include "utl/utldate.h"

// The time formatted by a picture read in runs of one repeated character:
// "h", "m", "s", "c" hours, minutes, seconds, centiseconds ("%2d" when the
// character written just before is a digit, the start counting as one),
// "hh", "mm", "ss", "cc" two digits; "a" / "aa" the first one or two
// letters of "am" / "pm", "A" / "AA" of "AM" / "PM" (a picture with either
// shows a 12-hour clock); a backslash writes the next character as it is;
// any other run is written as it is. "" for time 0.
char *conv_time_pict(LONG_TIME time, const char *picture);
