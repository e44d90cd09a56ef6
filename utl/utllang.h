// Language tables and time stamps: number words, tens, day and month
// names for a current user language, and the present date and time
// formatted through a "%" picture.
//
// Languages by number and code: 0 "--", 1 "DA", 2 "DE", 3 "EN", 4 "ES",
// 5 "FB", 6 "FR", 7 "IS", 8 "IT", 9 "NL", 10 "NO", 11 "PO", 12 "SV".
// English is in use until another is chosen. Texts come as stored: "/"
// and a capital letter marks an accent on the letter after it, and a few
// words hold a code-page 850 byte.
#pragma once

#include "utl/utlsyst.h"

enum { USERLANG_COUNT = 13 };

// 0, or -1 (the language unchanged) for a number / code not in the list.
// Codes match exactly; an empty code selects 0.
int set_userlang(int language);
int set_userlang_str(const char *code);
int get_userlang(void);
const char *get_userlang_str(void);

// Only stored: no text depends on it.
void set_accents(Bool accents);
Bool get_accents(void);

const char *get_units_name(int units); // 0 to 19
const char *get_tens_name(int number); // 10 to 99: the word of its tens
const char *get_day_name(int day);     // 0 Sunday to 6
const char *get_month_name(int month); // 1 to 12
// The first three characters of the name, in capitals when asked, in a
// static buffer (one per function) that the next call overwrites.
const char *get_day_abbrev(int day, Bool capitals);
const char *get_month_abbrev(int month, Bool capitals);
// The hook every name passes through; gives the text unchanged.
const char *handle_accents(const char *text);

// Formats the present local date and time through the picture. A "%" and
// a run of one letter is a code: %yy %yyyy (year), %y (day of the year,
// three digits), %mm (month), %mmm %MMM %mmmm %MMMM (month abbreviation /
// name, capitals for M), %dd (day), %ddd %DDD %dddd %DDDD (weekday
// abbreviation / name), %h %m %s %c (hours, minutes, seconds,
// centiseconds: two digits each), %w (weekday, 1 Sunday to 7), %ww (week
// of the year, two digits), %q (quarter); "%%" gives "%". Any other run
// gives its letters without the "%"; other characters are copied.
// The result never needs more than twice the picture's length (at least
// one byte) and is cut to that. Without a buffer it goes into a new
// tracked one of that size (NULL when memory is short). Returns the buffer.
char *timestamp_string(char *buffer, const char *picture);
