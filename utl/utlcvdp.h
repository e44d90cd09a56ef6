// Date to text by picture.
#pragma once

#include "utl/utlconv.h"
#include "utl/utldate.h"

// The date formatted by a picture read in runs of one repeated character:
// "cc" century; "y" day of the year; "yy" / "yyyy" year; "m" / "d" month /
// day ("%2d" when the character written just before is a digit, the start
// counting as one), "mm" / "dd" two digits, "mmm" / "ddd" first three
// letters of the name, "mmmm" / "dddd" the name, "MMM", "MMMM", "DDD",
// "DDDD" the same in capitals; "w" day of the week (1 Sunday to 7); "ww"
// week of the year; "q" quarter; a backslash writes the next character as
// it is; any other run is written as it is. A date without century gets
// its default century. "" for date 0.
char *conv_date_pict(LONG_DATE date, const char *picture);
