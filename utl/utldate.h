// Dates and times as plain numbers that read like their digits.
//
// LONG_DATE is CCYYMMDD (0: no date); LONG_TIME is HHMMSSCC with
// centiseconds (0: midnight, also no time). Calendar times are the
// standard library's time_t. Day numbers are Julian day numbers
// (2000-01-01 is 2451545); centiseconds count from midnight.
#pragma once

#include <cstdint>
#include <ctime>

#include "utl/utlsyst.h"

typedef int32_t LONG_DATE;
typedef int32_t LONG_TIME;

enum : long { CSECS_PER_DAY = 8640000L };

// The clock every "now" of the date and time-stamp functions reads: the
// system clock, or for tests a function set here (NULL restores it).
typedef time_t (*DATE_CLOCK)(void);
void date_set_clock(DATE_CLOCK now);
time_t date_clock(void);
// Local times follow the zone TZ names when the first is worked out. After
// a change of TZ (tests make one) this reads it again, for every local time
// from then on.
void date_zone_changed(void);
// How often the zone has been read again so far: a local text made for a
// moment holds while this stays the same.
unsigned date_zone_serial(void);

// The monotonic clock's second: for spans that no setting of the system's
// clock may stretch or cut.
long monotonic_seconds(void);

LONG_DATE date_now(void);
LONG_TIME time_now(void); // centiseconds 0
// The same as centiseconds since midnight: time_to_csecs(time_now()).
long csecs_now(void);

Bool leap_year(int year);        // full four-digit year
int julian_date(LONG_DATE date); // day of the year, 1 to 366
int day_of_week(LONG_DATE date); // 0 Sunday to 6 Saturday
LONG_DATE next_weekday(LONG_DATE date);
LONG_DATE prev_weekday(LONG_DATE date);
int week_of_year(LONG_DATE date);
int year_quarter(LONG_DATE date); // 1 to 4
// Gives a date without century (below 1000000) its century: years 00-50
// become 2000-2050, 51-99 become 1951-1999. Returns the date.
LONG_DATE default_century(LONG_DATE *date);

// 16-bit packed forms: date as year-1980:7 month:4 day:5, time as
// hours:5 minutes:6 seconds/2:5.
dbyte pack_date(LONG_DATE date);
dbyte pack_time(LONG_TIME time);
LONG_DATE unpack_date(dbyte packdate);
LONG_TIME unpack_time(dbyte packtime);

long date_to_days(LONG_DATE date);
LONG_DATE days_to_date(long days);

// Calendar time of a local date and time; 0 when it cannot be represented.
time_t date_to_timer(LONG_DATE date, LONG_TIME time);
// Local / GMT date and time of a calendar time; 0 for a calendar time of 0.
LONG_DATE timer_to_date(time_t timer);
LONG_TIME timer_to_time(time_t timer);
LONG_DATE timer_to_gmdate(time_t timer);
LONG_TIME timer_to_gmtime(time_t timer);

// Inline: the server reads it for every request it logs.
inline long time_to_csecs(LONG_TIME time) {
    const long hours_minutes = time / 10000;
    return hours_minutes / 100 * 360000 + hours_minutes % 100 * 6000 + time % 10000;
}
LONG_TIME csecs_to_time(long csecs); // 0 <= csecs < CSECS_PER_DAY

// Move a moment forward / back. A NULL address stands for 0; when date and
// time are both 0 they start from now.
void future_date(LONG_DATE *date, LONG_TIME *time, long days, long csecs);
void past_date(LONG_DATE *date, LONG_TIME *time, long days, long csecs);
// days = days of 1 - days of 2, csecs = csecs of 1 - csecs of 2, each
// on its own (not normalised).
void date_diff(LONG_DATE date1, LONG_TIME time1, LONG_DATE date2, LONG_TIME time2, long *days,
               long *csecs);

Bool valid_date(LONG_DATE date); // TRUE for 0 too
Bool valid_time(LONG_TIME time);
Bool date_is_future(LONG_DATE date, LONG_TIME time);
Bool date_is_past(LONG_DATE date, LONG_TIME time);

// The local offset from GMT now, as "+HHMM" or "-HHMM", in a static buffer.
char *timezone_string(void);
// The same for the offset in force at a given moment.
char *timezone_string_at(time_t moment);

void local_to_gmt(LONG_DATE date, LONG_TIME time, LONG_DATE *gmt_date, LONG_TIME *gmt_time);
void gmt_to_local(LONG_DATE gmt_date, LONG_TIME gmt_time, LONG_DATE *date, LONG_TIME *time);

// Broken-down local / GMT time in a static struct tm. safe_localtime
// asserts on failure; safe_gmtime returns NULL.
struct tm *safe_localtime(const time_t *timer);
struct tm *safe_gmtime(const time_t *timer);
