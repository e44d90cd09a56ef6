// Dates and times as plain numbers that read like their digits.
#include "utl/utldate.h"

#include <cstdio>
#include <cstdlib>
#include <time.h>

static const char module_name[] = "utldate";

namespace {

// Days in each month, February counted with 29.
const int month_days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Day number of 1970-01-01, the start of calendar time.
const long EPOCH_DAYS = 2440588L;

long get_ccyy(long date) {
    return date / 10000;
}
long get_month(long date) {
    return date / 100 % 100;
}
long get_day(long date) {
    return date % 100;
}
long get_hour(long time) {
    return time / 1000000;
}
long get_minute(long time) {
    return time / 10000 % 100;
}
long get_second(long time) {
    return time / 100 % 100;
}

LONG_DATE make_date(long ccyy, long month, long day) {
    return static_cast<LONG_DATE>(ccyy * 10000 + month * 100 + day);
}
LONG_TIME make_time(long hour, long minute, long second, long centi) {
    return static_cast<LONG_TIME>(hour * 1000000 + minute * 10000 + second * 100 + centi);
}

long floor_div(long a, long b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

DATE_CLOCK clock_function = NULL; // NULL: the system clock

// The library reads TZ on its first conversion; do it once, up front.
void ensure_tz() {
    static bool ready = false;
    if (!ready) {
        tzset();
        ready = true;
    }
}

// The local time of the second converted last. The clock's readings repeat
// one second many times over, and a second's local time changes only with
// the zone, which is read once (date_zone_changed reads it again): the
// second is an exact key, across a change of daylight saving too.
struct LocalSecond {
    bool valid;
    time_t timer;
    struct tm fields;
};
LocalSecond last_local = {};
unsigned zone_serial = 0; // date_zone_changed's calls

// The local time of the second, valid until the next second is converted;
// NULL when it cannot be.
const struct tm *local_fields(time_t timer) {
    ensure_tz();
    if (!last_local.valid || last_local.timer != timer) {
        last_local.valid = localtime_r(&timer, &last_local.fields) != NULL;
        if (!last_local.valid) return NULL;
        last_local.timer = timer;
    }
    return &last_local.fields;
}

bool local_tm(time_t timer, struct tm *out) {
    const struct tm *fields = local_fields(timer);
    if (fields == NULL) return false;
    *out = *fields;
    return true;
}

bool gm_tm(time_t timer, struct tm *out) {
    ensure_tz();
    return gmtime_r(&timer, out) != NULL;
}

LONG_DATE tm_date(const struct tm &tm) {
    return make_date(tm.tm_year + 1900L, tm.tm_mon + 1L, tm.tm_mday);
}
LONG_TIME tm_time(const struct tm &tm) {
    return make_time(tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
}

// Today and the time now, read from one clock reading.
void local_now(LONG_DATE *date, LONG_TIME *time) {
    const struct tm *tm = local_fields(date_clock());
    if (tm == NULL) {
        *date = 0;
        *time = 0;
        return;
    }
    *date = tm_date(*tm);
    *time = tm_time(*tm);
}

// Moves a moment by signed days and centiseconds, carrying or borrowing
// whole days so the time of day stays within one day.
void move_moment(LONG_DATE *date, LONG_TIME *time, long days, long csecs) {
    LONG_DATE from_date = date != NULL ? *date : 0;
    LONG_TIME from_time = time != NULL ? *time : 0;
    if (from_date == 0 && from_time == 0) local_now(&from_date, &from_time);

    long day_number = date_to_days(from_date) + days;
    long centis = time_to_csecs(from_time) + csecs;
    const long carry = floor_div(centis, CSECS_PER_DAY);
    day_number += carry;
    centis -= carry * CSECS_PER_DAY;

    if (date != NULL) *date = days_to_date(day_number);
    if (time != NULL) *time = csecs_to_time(centis);
}

} // namespace

void date_set_clock(DATE_CLOCK now) {
    clock_function = now;
}

time_t date_clock(void) {
    return clock_function != NULL ? clock_function() : std::time(NULL);
}

void date_zone_changed(void) {
    tzset();
    last_local.valid = false;
    zone_serial++;
}

unsigned date_zone_serial(void) {
    return zone_serial;
}

long monotonic_seconds(void) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec);
}

LONG_DATE date_now(void) {
    const struct tm *tm = local_fields(date_clock());
    return tm != NULL ? tm_date(*tm) : 0;
}

LONG_TIME time_now(void) {
    const struct tm *tm = local_fields(date_clock());
    return tm != NULL ? tm_time(*tm) : 0;
}

long csecs_now(void) {
    const struct tm *tm = local_fields(date_clock());
    return tm != NULL ? (tm->tm_hour * 3600L + tm->tm_min * 60L + tm->tm_sec) * 100 : 0;
}

Bool leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? TRUE : FALSE;
}

// The distance from 1 January in day numbers: the same as the month table
// plus a leap day for every real date, and safe for any month value.
int julian_date(LONG_DATE date) {
    return static_cast<int>(date_to_days(date) - date_to_days(make_date(get_ccyy(date), 1, 1)) + 1);
}

int day_of_week(LONG_DATE date) {
    const long month = get_month(date);
    const long day = get_day(date);
    long year = get_ccyy(date);
    long e = 0;
    if (month == 1 || month == 2) {
        year--;
        e = 156;
    }
    return static_cast<int>((day + (13 * month - 27 + e) / 5 + year % 100 + year % 100 / 4 +
                             year / 400 - 2 * (year / 100) + 77) %
                            7);
}

LONG_DATE next_weekday(LONG_DATE date) {
    const int weekday = day_of_week(date);
    const long step = weekday == 5 ? 3 : weekday == 6 ? 2 : 1;
    return days_to_date(date_to_days(date) + step);
}

LONG_DATE prev_weekday(LONG_DATE date) {
    const int weekday = day_of_week(date);
    const long step = weekday == 1 ? 3 : weekday == 0 ? 2 : 1;
    return days_to_date(date_to_days(date) - step);
}

// Weeks start on Sunday; the days before the year's first Sunday are
// week 0. Anchored on the weekday of 1 January, which stays right in every
// century (a closed formula for it drifts by a day from 2001 to 2200).
int week_of_year(LONG_DATE date) {
    const long january_first = get_ccyy(date) * 10000 + 101;
    const long k = (day_of_week(january_first) + 6) % 7;
    return static_cast<int>((k + julian_date(date)) / 7);
}

int year_quarter(LONG_DATE date) {
    return static_cast<int>((get_month(date) - 1) / 3 + 1);
}

LONG_DATE default_century(LONG_DATE *date) {
    sys_check(date != NULL);
    if (*date < 1000000) *date += get_ccyy(*date) <= 50 ? 20000000 : 19000000;
    return *date;
}

dbyte pack_date(LONG_DATE date) {
    const unsigned long year = static_cast<unsigned long>(get_ccyy(date) - 1980);
    const unsigned long month = static_cast<unsigned long>(get_month(date));
    const unsigned long day = static_cast<unsigned long>(get_day(date));
    return static_cast<dbyte>((year & 0x7F) << 9 | (month & 0x0F) << 5 | (day & 0x1F));
}

dbyte pack_time(LONG_TIME time) {
    const unsigned long hour = static_cast<unsigned long>(get_hour(time));
    const unsigned long minute = static_cast<unsigned long>(get_minute(time));
    const unsigned long second = static_cast<unsigned long>(get_second(time));
    return static_cast<dbyte>((hour & 0x1F) << 11 | (minute & 0x3F) << 5 | (second / 2 & 0x1F));
}

LONG_DATE unpack_date(dbyte packdate) {
    return make_date(1980L + (packdate >> 9), packdate >> 5 & 0x0F, packdate & 0x1F);
}

LONG_TIME unpack_time(dbyte packtime) {
    return make_time(packtime >> 11, packtime >> 5 & 0x3F, (packtime & 0x1F) * 2L, 0);
}

// Julian day numbers after Fliegel and Van Flandern; the year counts from
// March so that the leap day falls at its end.
long date_to_days(LONG_DATE date) {
    long century = date / 1000000;
    long year = get_ccyy(date) % 100;
    long month = get_month(date);
    const long day = get_day(date);
    if (month == 1 || month == 2) {
        month += 9;
        if (year > 0) {
            year--;
        } else {
            year = 99;
            century--;
        }
    } else {
        month -= 3;
    }
    return day + 1721119 + (153 * month + 2) / 5 + 146097 * century / 4 + 1461 * year / 4;
}

LONG_DATE days_to_date(long days) {
    long n = 4 * (days - 1721119) - 1;
    long century = n / 146097;
    long r = floor_div(n - 146097 * century, 4);
    n = 4 * r + 3;
    long year = n / 1461;
    r = (n - 1461 * year + 4) / 4;
    n = 5 * r - 3;
    long month = n / 153;
    const long day = (n - 153 * month + 5) / 5;
    if (month < 10) {
        month += 3;
    } else {
        month -= 9;
        if (++year == 100) {
            year = 0;
            century++;
        }
    }
    return make_date(century * 100 + year, month, day);
}

time_t date_to_timer(LONG_DATE date, LONG_TIME time) {
    struct tm tm = {};
    tm.tm_year = static_cast<int>(get_ccyy(date) - 1900);
    tm.tm_mon = static_cast<int>(get_month(date) - 1);
    tm.tm_mday = static_cast<int>(get_day(date));
    tm.tm_hour = static_cast<int>(get_hour(time));
    tm.tm_min = static_cast<int>(get_minute(time));
    tm.tm_sec = static_cast<int>(get_second(time));
    tm.tm_isdst = -1; // let the library decide on daylight saving
    ensure_tz();
    const time_t timer = mktime(&tm);
    return timer == static_cast<time_t>(-1) ? 0 : timer;
}

LONG_DATE timer_to_date(time_t timer) {
    struct tm tm;
    if (timer == 0 || !local_tm(timer, &tm)) return 0;
    return tm_date(tm);
}

LONG_TIME timer_to_time(time_t timer) {
    struct tm tm;
    if (timer == 0 || !local_tm(timer, &tm)) return 0;
    return tm_time(tm);
}

LONG_DATE timer_to_gmdate(time_t timer) {
    struct tm tm;
    if (timer == 0) return 0;
    if (!gm_tm(timer, &tm) && !local_tm(timer, &tm)) return 0;
    return tm_date(tm);
}

LONG_TIME timer_to_gmtime(time_t timer) {
    struct tm tm;
    if (timer == 0) return 0;
    if (!gm_tm(timer, &tm) && !local_tm(timer, &tm)) return 0;
    return tm_time(tm);
}

// The last four digits, seconds and centiseconds, are the centiseconds of
// the minute already.
LONG_TIME csecs_to_time(long csecs) {
    sys_check(csecs >= 0 && csecs < CSECS_PER_DAY);
    return make_time(csecs / 360000, csecs / 6000 % 60, csecs / 100 % 60, csecs % 100);
}

void future_date(LONG_DATE *date, LONG_TIME *time, long days, long csecs) {
    move_moment(date, time, days, csecs);
}

void past_date(LONG_DATE *date, LONG_TIME *time, long days, long csecs) {
    move_moment(date, time, -days, -csecs);
}

void date_diff(LONG_DATE date1, LONG_TIME time1, LONG_DATE date2, LONG_TIME time2, long *days,
               long *csecs) {
    sys_check(days != NULL);
    sys_check(csecs != NULL);
    *days = date_to_days(date1) - date_to_days(date2);
    *csecs = time_to_csecs(time1) - time_to_csecs(time2);
}

Bool valid_date(LONG_DATE date) {
    if (date == 0) return TRUE;
    const long month = get_month(date);
    const long day = get_day(date);
    if (month < 1 || month > 12 || day < 1 || day > month_days[month - 1]) return FALSE;
    if (month == 2 && day == 29 && !leap_year(static_cast<int>(get_ccyy(date)))) return FALSE;
    return TRUE;
}

Bool valid_time(LONG_TIME time) {
    return time >= 0 && get_hour(time) < 24 && get_minute(time) < 60 && get_second(time) < 60
               ? TRUE
               : FALSE;
}

Bool date_is_future(LONG_DATE date, LONG_TIME time) {
    LONG_DATE today;
    LONG_TIME now;
    local_now(&today, &now);
    return date > today || (date == today && time > now) ? TRUE : FALSE;
}

Bool date_is_past(LONG_DATE date, LONG_TIME time) {
    LONG_DATE today;
    LONG_TIME now;
    local_now(&today, &now);
    return date < today || (date == today && time < now) ? TRUE : FALSE;
}

// The offset is the one in force at the moment, daylight saving included.
// The sign is written on its own so that zones less than an hour west of
// GMT keep their minus.
char *timezone_string_at(time_t moment) {
    static char zone[24];
    struct tm tm;
    const long east = local_tm(moment, &tm) ? tm.tm_gmtoff : 0;
    const long minutes = std::labs(east) / 60;
    snprintf(zone, sizeof(zone), "%c%02ld%02ld", east < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return zone;
}

char *timezone_string(void) {
    return timezone_string_at(date_clock());
}

void local_to_gmt(LONG_DATE date, LONG_TIME time, LONG_DATE *gmt_date, LONG_TIME *gmt_time) {
    sys_check(gmt_date != NULL);
    sys_check(gmt_time != NULL);
    const time_t timer = date_to_timer(date, time);
    *gmt_date = timer_to_gmdate(timer);
    *gmt_time = timer_to_gmtime(timer);
}

// The GMT moment is turned into calendar time directly, so no guess about
// daylight saving is needed, even on the day the clocks change.
void gmt_to_local(LONG_DATE gmt_date, LONG_TIME gmt_time, LONG_DATE *date, LONG_TIME *time) {
    sys_check(date != NULL);
    sys_check(time != NULL);
    const time_t timer = static_cast<time_t>((date_to_days(gmt_date) - EPOCH_DAYS) * 86400 +
                                             time_to_csecs(gmt_time) / 100);
    struct tm tm;
    if (!local_tm(timer, &tm)) {
        *date = 0;
        *time = 0;
        return;
    }
    *date = tm_date(tm);
    *time = tm_time(tm);
}

struct tm *safe_localtime(const time_t *timer) {
    static struct tm local;
    sys_check(timer != NULL);
    sys_check(local_tm(*timer, &local));
    return &local;
}

struct tm *safe_gmtime(const time_t *timer) {
    static struct tm gmt;
    sys_check(timer != NULL);
    return gm_tm(*timer, &gmt) ? &gmt : NULL;
}
