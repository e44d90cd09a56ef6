/*
 * Checks calendar arithmetic on dates held as YYYYMMDD and times held as HHMMSSCC, first against a
 * calendar counted by hand and then against tables of known values. Day numbers are the common
 * ground: weekdays, differences and moves across month ends are all compared through them. The
 * later tests share a fixture that switches the process's time zone, and each must select a zone
 * before it converts anything. One of them also replaces the clock with a function returning a
 * global variable, and has to remove it again before it ends.
 */
#include "utl/utldate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/testkit.h"

namespace {

// Walks every day from 1600-01-01 to 2400-12-31 with a calendar stepped by
// hand and checks the day-number arithmetic and everything built on it.
TEST(UtlDate, EveryDayFrom1600To2400RoundTripsThroughDayNumbers) {
    // February is held with 28 days; the leap day is added where the month's length is worked out.
    const int month_length[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    long day_number = 2305448; // 1600-01-01, 146097 days before 2000-01-01
    int weekday = 6;           // 1600-01-01 was a Saturday, like 2000-01-01
    // The range covers two full 400-year cycles and the year 2400, so it meets century years
    // without a leap day (1700, 1800, 1900) as well as those with one (1600, 2000, 2400).
    for (int year = 1600; year <= 2400; year++) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        ASSERT_EQ(leap_year(year), leap ? TRUE : FALSE) << year;
        int day_of_year = 0;
        for (int month = 1; month <= 12; month++) {
            const int days = month_length[month - 1] + (month == 2 && leap ? 1 : 0);
            // The day number and weekday advance here and are not reset by month or year, so a
            // single wrong month length would shift every later comparison. Only the day of the
            // year starts again each January.
            for (int day = 1; day <= days; day++, day_number++, weekday = (weekday + 1) % 7) {
                day_of_year++;
                // For example, 29 February 2000 becomes 20000229.
                const LONG_DATE date = year * 10000 + month * 100 + day;
                ASSERT_EQ(date_to_days(date), day_number) << date;
                ASSERT_EQ(days_to_date(day_number), date) << day_number;
                ASSERT_EQ(day_of_week(date), weekday) << date;
                ASSERT_EQ(julian_date(date), day_of_year) << date;
                ASSERT_TRUE(valid_date(date)) << date;
                ASSERT_EQ(year_quarter(date), (month - 1) / 3 + 1) << date;
                // Sunday-started weeks, the days before the first Sunday in week 0.
                ASSERT_EQ(week_of_year(date), (day_of_year + 6 - weekday) / 7) << date;
                // Friday (5) skips three days and Saturday (6) two, both landing on Monday; any
                // other day moves on by one.
                const long to_next = weekday == 5 ? 3 : weekday == 6 ? 2 : 1;
                // The mirror image: Monday (1) goes back three days and Sunday (0) two, both to
                // Friday.
                const long to_prev = weekday == 1 ? 3 : weekday == 0 ? 2 : 1;
                ASSERT_EQ(next_weekday(date), days_to_date(day_number + to_next)) << date;
                ASSERT_EQ(prev_weekday(date), days_to_date(day_number - to_prev)) << date;
                // The packed form keeps the year as seven bits counted from 1980, so 1980 + 127 =
                // 2107 is the last year that survives the round trip.
                if (year >= 1980 && year <= 2107) {
                    ASSERT_EQ(unpack_date(pack_date(date)), date) << date;
                }
            }
            // The day after the month's end is not a date of its own.
            ASSERT_FALSE(valid_date(year * 10000 + month * 100 + days + 1));
        }
    }
    // The walk covers 2 * 146097 + 366 = 292560 days, and 2305448 + 292560 = 2598008. This catches
    // a loop that skipped days.
    EXPECT_EQ(day_number, 2598008); // 2401-01-01
}

TEST(UtlDate, KnownValues) {
    // These are variables because default_century takes a pointer and writes the completed date
    // back. The two short dates lie on either side of the turning point: year 50 becomes 2050 and
    // year 51 becomes 1951.
    LONG_DATE short_date = 500101, late_short_date = 510101, full_date = 19990101;
    // Packed times keep seconds in steps of two: 37 seconds are stored as 18 and come back as 36,
    // and the centiseconds are lost. Unpacking does not check ranges, so 0xFFFF yields 31 hours,
    // 63 minutes and 62 seconds, or 31636200.
    const struct {
        const char *what;
        long got;
        long want;
    } cases[] = {
        {"date_to_days 20000101", date_to_days(20000101), 2451545},
        {"days_to_date 2451545", days_to_date(2451545), 20000101},
        {"date_to_days 19700101", date_to_days(19700101), 2440588},
        // A day past the month's end counts into the next month.
        {"date_to_days 20000230", date_to_days(20000230), date_to_days(20000301)},
        {"day_of_week 20000101", day_of_week(20000101), 6},
        {"day_of_week 20260305", day_of_week(20260305), 4},
        {"next_weekday 20000107", next_weekday(20000107), 20000110},
        {"next_weekday 20000108", next_weekday(20000108), 20000110},
        {"next_weekday 19991231", next_weekday(19991231), 20000103},
        {"prev_weekday 20000110", prev_weekday(20000110), 20000107},
        {"prev_weekday 20000109", prev_weekday(20000109), 20000107},
        {"julian_date 20001231", julian_date(20001231), 366},
        {"julian_date 19001231", julian_date(19001231), 365},
        {"julian_date 20000301", julian_date(20000301), 61},
        {"week_of_year 20000101", week_of_year(20000101), 0},
        {"week_of_year 20000103", week_of_year(20000103), 1},
        {"week_of_year 20001231", week_of_year(20001231), 53},
        {"year_quarter 20001001", year_quarter(20001001), 4},
        {"default_century 500101", default_century(&short_date), 20500101},
        {"default_century 510101", default_century(&late_short_date), 19510101},
        {"default_century 19990101", default_century(&full_date), 19990101},
        {"unpack_date 0", unpack_date(0), 19800000},
        {"pack_date 19800101", pack_date(19800101), 0x21},
        {"unpack_date pack_date 19800101", unpack_date(pack_date(19800101)), 19800101},
        {"pack_time 20523750", pack_time(20523750), 20 << 11 | 52 << 5 | 18},
        {"unpack_time pack_time 20523750", unpack_time(pack_time(20523750)), 20523600},
        {"unpack_time 0xFFFF", unpack_time(0xFFFF), 31636200},
        {"csecs_to_time 8639999", csecs_to_time(8639999), 23595999},
        {"time_to_csecs 23595999", time_to_csecs(23595999), 8639999},
        {"time_to_csecs 1020304", time_to_csecs(1020304), 372304},
    };
    for (const auto &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // The call made while the table was being built has already changed the variable.
    EXPECT_EQ(short_date, 20500101); // changed in place
}

// Covers all 8640000 values of a day. Assertions that end the test are used so that one fault does
// not produce millions of messages.
TEST(UtlDate, EveryCentisecondOfTheDayRoundTrips) {
    for (long csecs = 0; csecs < CSECS_PER_DAY; csecs++) {
        const LONG_TIME time = csecs_to_time(csecs);
        ASSERT_TRUE(valid_time(time)) << csecs;
        ASSERT_EQ(time_to_csecs(time), csecs);
    }
}

// Zero passes as a date although it has no month or day, since it stands for a missing date. The
// other rows break one part at a time, such as month 13, day 0 or a 29 February in 1900.
TEST(UtlDate, ValidDatesAndTimes) {
    const struct {
        long value;
        bool date_ok;
    } dates[] = {
        {0, true},         {20000229, true},  {19000229, false},  {24000229, true},
        {21000229, false}, {20000230, false}, {20000431, false},  {20001301, false},
        {20000001, false}, {20000100, false}, {-20000101, false}, {20001231, true},
    };
    // Compares with TRUE itself, so some other nonzero result would fail.
    for (const auto &d : dates) EXPECT_EQ(valid_date(d.value), d.date_ok ? TRUE : FALSE) << d.value;

    // Each part has its own limit: 24000000 breaks the hour, 23600000 the minute and 23596000 the
    // second, although all three are close to the valid 23595999.
    const struct {
        long value;
        bool time_ok;
    } times[] = {
        {0, true},         {23595999, true},  {24000000, false},
        {23600000, false}, {23596000, false}, {-1, false},
    };
    for (const auto &t : times) EXPECT_EQ(valid_time(t.value), t.time_ok ? TRUE : FALSE) << t.value;
}

TEST(UtlDate, MovesMomentsForwardAndBack) {
    const struct {
        LONG_DATE date;
        LONG_TIME time;
        // The move is given in days plus centiseconds, and the centiseconds may exceed a day. In
        // the first row 100000 of them are 16 minutes 40 seconds, which takes 23:59:00 on 31
        // December to 00:15:40 on 1 January.
        long days, csecs;
        bool forward;
        LONG_DATE want_date;
        LONG_TIME want_time;
    } cases[] = {
        {20001231, 23590000, 0, 100000, true, 20010101, 154000},
        {20010101, 154000, 0, 100000, false, 20001231, 23590000},
        {20000228, 12000000, 1, 0, true, 20000229, 12000000},
        {20000228, 12000000, 2, 0, true, 20000301, 12000000},
        {20000301, 0, 1, 0, false, 20000229, 0},
        {20000101, 100, 0, 3 * CSECS_PER_DAY + 1, true, 20000104, 101},
        {20000104, 101, 0, 3 * CSECS_PER_DAY + 1, false, 20000101, 100},
        {20000101, 100, 0, 101, false, 19991231, 23595999},
        {20000101, 0, -1, 0, true, 19991231, 0},
        {20001231, 0, 366, 0, false, 19991231, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.date) + " " + std::to_string(c.time));
        // Copies are needed because the functions write the moved moment back through the
        // pointers.
        LONG_DATE date = c.date;
        LONG_TIME time = c.time;
        if (c.forward)
            future_date(&date, &time, c.days, c.csecs);
        else
            past_date(&date, &time, c.days, c.csecs);
        EXPECT_EQ(date, c.want_date);
        EXPECT_EQ(time, c.want_time);
    }

    // A missing date or time counts as 0.
    LONG_DATE date = 20000228;
    // In the leap year 2000, two days after 28 February is 1 March.
    future_date(&date, NULL, 2, 0);
    EXPECT_EQ(date, 20000301);
    LONG_TIME time = 1000000;
    // 6000 centiseconds are one minute, so 01:00:00 goes back to 00:59:00. With no date to write
    // to, only the time is returned.
    past_date(NULL, &time, 0, 6000);
    EXPECT_EQ(time, 590000);

    // Both 0: the move starts from now.
    const LONG_DATE today = date_now();
    date = 0;
    time = 0;
    future_date(&date, &time, 1, 0);
    const LONG_DATE tomorrow = days_to_date(date_to_days(date_now()) + 1);
    EXPECT_TRUE(date == days_to_date(date_to_days(today) + 1) || date == tomorrow) << date;
    EXPECT_TRUE(valid_time(time));
}

// Days and centiseconds are subtracted separately, with no borrowing between them. Midnight on the
// 2nd less noon on the 1st gives 1 day and -4320000 centiseconds, which together make twelve
// hours. Callers have to add both parts and must expect them to differ in sign.
TEST(UtlDate, DifferencesAreNotNormalised) {
    long days = 0, csecs = 0;
    date_diff(20000102, 0, 20000101, 12000000, &days, &csecs);
    EXPECT_EQ(days, 1);
    EXPECT_EQ(csecs, -4320000);
    date_diff(19991231, 23595999, 20000301, 0, &days, &csecs);
    // 31 days of January, 29 of February and one more reach 1 March, negative because the first
    // date is the earlier one.
    EXPECT_EQ(days, -61);
    EXPECT_EQ(csecs, 8639999);
}

TEST(UtlDate, NowLiesBetweenPastAndFuture) {
    const LONG_DATE today = date_now();
    EXPECT_TRUE(valid_date(today));
    EXPECT_NE(today, 0);
    EXPECT_TRUE(valid_time(time_now()));
    // The clock is read in whole seconds, so the centisecond digits stay zero.
    EXPECT_EQ(time_now() % 100, 0);
    const LONG_DATE tomorrow = days_to_date(date_to_days(today) + 1);
    const LONG_DATE yesterday = days_to_date(date_to_days(today) - 1);
    // Midnight, the earliest time of tomorrow, must already count as the future; below, the last
    // centisecond of yesterday must count as past.
    EXPECT_TRUE(date_is_future(tomorrow, 0));
    EXPECT_FALSE(date_is_past(tomorrow, 0));
    EXPECT_TRUE(date_is_past(yesterday, 23595999));
    EXPECT_FALSE(date_is_future(yesterday, 23595999));
}

TEST(UtlDateDeathTest, CentisecondsBeyondOneDayAbort) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The first value past the end of the day; 8639999 is the last one accepted.
    EXPECT_DEATH(csecs_to_time(CSECS_PER_DAY), "Assertion failed: utldate, line");
    EXPECT_DEATH(csecs_to_time(-1), "Assertion failed: utldate, line");
}

// Runs a test in a given time zone and puts the process's zone back after.
class ZoneTest : public ::testing::Test {
  protected:
    static void use_zone(const char *tz) { testkit::ScopedZone::use(tz); }
    // The framework builds a new fixture for each test, so this member lives exactly as long as
    // one test and ends even when an assertion leaves the body early.
    testkit::ScopedZone zone;
};

// Standard time is one hour ahead of GMT. Summer time runs from the last Sunday in March at 02:00
// to the last Sunday in October at 03:00, both in local time.
const char *const CENTRAL_EUROPE = "CET-1CEST,M3.5.0,M10.5.0/3";
const time_t JAN_15_2000 = 947937600; // 2000-01-15 12:00:00 GMT
const time_t JUL_15_2000 = 963662400; // 2000-07-15 12:00:00 GMT

// The sign is the reverse of the one in the zone setting, which counts hours west of Greenwich as
// positive: "EST5" gives "-0500" and "IST-5:30" gives "+0530". The "XST0:30" row checks that the
// minus sign is kept when the hours are zero.
TEST_F(ZoneTest, TimezoneTextUsesTheOffsetInForceAtTheMoment) {
    const struct {
        const char *tz;
        time_t moment;
        const char *text;
    } cases[] = {
        {"UTC0", JUL_15_2000, "+0000"},
        {"EST5", JAN_15_2000, "-0500"},
        {CENTRAL_EUROPE, JAN_15_2000, "+0100"},
        {CENTRAL_EUROPE, JUL_15_2000, "+0200"},
        {"IST-5:30", JUL_15_2000, "+0530"},
        {"NST3:30", JAN_15_2000, "-0330"},
        {"NST3:30NDT,M3.2.0,M11.1.0", JUL_15_2000, "-0230"},
        {"XST0:30", JAN_15_2000, "-0030"},
        {"XST-12:45", JAN_15_2000, "+1245"},
    };
    for (const auto &c : cases) {
        use_zone(c.tz);
        EXPECT_STREQ(timezone_string_at(c.moment), c.text) << c.tz;
    }
    use_zone("EST5");
    EXPECT_STREQ(timezone_string(), "-0500");
    use_zone(CENTRAL_EUROPE);
    // Summer time may or may not be in force when the test runs, so either offset is accepted as
    // long as both functions agree.
    const std::string now_text = timezone_string();
    EXPECT_EQ(now_text, timezone_string_at(time(NULL)));
    EXPECT_TRUE(now_text == "+0100" || now_text == "+0200") << now_text;
}

TEST_F(ZoneTest, CalendarTimeConversions) {
    use_zone("UTC0");
    EXPECT_EQ(date_to_timer(20000101, 0), 946684800);
    EXPECT_EQ(date_to_timer(20000715, 12000000), JUL_15_2000);
    EXPECT_EQ(date_to_timer(21000101, 0), 4102444800); // past 2038
    EXPECT_EQ(timer_to_date(4102444800), 21000101);
    // A timer of 0 means no moment, so it gives 0 and not 1 January 1970.
    EXPECT_EQ(timer_to_date(0), 0);
    EXPECT_EQ(timer_to_time(0), 0);
    EXPECT_EQ(timer_to_gmdate(0), 0);
    EXPECT_EQ(timer_to_gmtime(0), 0);

    use_zone(CENTRAL_EUROPE);
    // Noon GMT is 14:00 in July and 13:00 in January, so the conversion has to find out for itself
    // whether summer time applies on the given date.
    EXPECT_EQ(date_to_timer(20000715, 14000000), JUL_15_2000);
    EXPECT_EQ(date_to_timer(20000115, 13000000), JAN_15_2000);
    EXPECT_EQ(timer_to_date(JUL_15_2000), 20000715);
    EXPECT_EQ(timer_to_time(JUL_15_2000), 14000000);
    EXPECT_EQ(timer_to_gmdate(JUL_15_2000), 20000715);
    EXPECT_EQ(timer_to_gmtime(JUL_15_2000), 12000000);
    EXPECT_EQ(timer_to_time(JUL_15_2000 + 59), 14005900);
    // Going there and back in December 2038 shows that local conversion also works past the 32-bit
    // limit.
    EXPECT_EQ(timer_to_date(date_to_timer(20381231, 23595900)), 20381231);
    EXPECT_EQ(timer_to_time(date_to_timer(20381231, 23595900)), 23595900);
}

TEST_F(ZoneTest, LocalAndGmtConvertBothWays) {
    use_zone(CENTRAL_EUROPE);
    // In the October rows 00:30 and 01:30 GMT both fall on 02:30 local time, first in summer time
    // and then in standard time.
    const struct {
        LONG_DATE gmt_date;
        LONG_TIME gmt_time;
        LONG_DATE date;
        LONG_TIME time;
    } cases[] = {
        {20000115, 11000000, 20000115, 12000000},
        {20000715, 10000000, 20000715, 12000000},
        {19991231, 23300000, 20000101, 300000},
        // The clocks go forward at 01:00 GMT on 26 March 2000 ...
        {20000326, 300000, 20000326, 1300000},
        {20000326, 1300000, 20000326, 3300000},
        // ... and back at 01:00 GMT on 29 October 2000.
        {20001029, 300000, 20001029, 2300000},
        {20001029, 1300000, 20001029, 2300000},
        {20381231, 22595900, 20381231, 23595900},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.gmt_date) + " " + std::to_string(c.gmt_time));
        LONG_DATE date = 0;
        LONG_TIME time = 0;
        gmt_to_local(c.gmt_date, c.gmt_time, &date, &time);
        EXPECT_EQ(date, c.date);
        EXPECT_EQ(time, c.time);
        // The local time that repeats in autumn is ambiguous; skip it.
        if (c.gmt_date == 20001029) continue;
        // Reuses the variables that hold the local result, so a call that wrote nothing would
        // leave the wrong values and fail.
        local_to_gmt(c.date, c.time, &date, &time);
        EXPECT_EQ(date, c.gmt_date);
        EXPECT_EQ(time, c.gmt_time);
    }
}

time_t clock_reading = 0;
// The clock is installed as a plain function without arguments, so the test passes the second to
// it through clock_reading.
time_t read_clock() {
    return clock_reading;
}

// Today and now come from the clock's second in the zone in force: a
// second after the last, the change of daylight saving and a change of
// zone within one second each give their own local time.
TEST_F(ZoneTest, LocalNowFollowsEachSecondAndZone) {
    const time_t BEFORE_MIDNIGHT = 1711843199;    // 2024-03-30 23:59:59 GMT
    const time_t BEFORE_SUMMER_TIME = 1711846799; // 2024-03-31 00:59:59 GMT
    // The order of the rows matters. Neighbouring rows change the zone, the second or both, and
    // the last one steps the clock back by a second, so a local time remembered from the row
    // before would show up.
    const struct {
        const char *tz;
        time_t clock;
        LONG_DATE date;
        LONG_TIME time;
        const char *offset;
    } cases[] = {
        {"UTC0", BEFORE_MIDNIGHT, 20240330, 23595900, "+0000"},
        {"UTC0", BEFORE_MIDNIGHT + 1, 20240331, 0, "+0000"},
        {CENTRAL_EUROPE, BEFORE_MIDNIGHT + 1, 20240331, 1000000, "+0100"},
        {CENTRAL_EUROPE, BEFORE_SUMMER_TIME, 20240331, 1595900, "+0100"},
        {CENTRAL_EUROPE, BEFORE_SUMMER_TIME + 1, 20240331, 3000000, "+0200"},
        {"EST5", BEFORE_SUMMER_TIME + 1, 20240330, 20000000, "-0500"},
        {CENTRAL_EUROPE, BEFORE_SUMMER_TIME + 1, 20240331, 3000000, "+0200"},
        {CENTRAL_EUROPE, BEFORE_SUMMER_TIME, 20240331, 1595900, "+0100"},
    };
    date_set_clock(read_clock);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " at " + std::to_string(c.clock));
        use_zone(c.tz);
        clock_reading = c.clock;
        // Read twice, with another second converted in between.
        for (int reading = 0; reading < 2; reading++) {
            // Converting a different second must not disturb what is reported for the current one.
            if (reading > 0) {
                EXPECT_EQ(timer_to_date(JAN_15_2000), 20000115);
            }
            EXPECT_EQ(date_now(), c.date);
            EXPECT_EQ(time_now(), c.time);
            EXPECT_EQ(csecs_now(), time_to_csecs(c.time));
            EXPECT_STREQ(timezone_string(), c.offset);
        }
    }
    // The replacement applies to the whole process, so without this line later tests would go on
    // reading the fixed second.
    date_set_clock(NULL);
}

TEST_F(ZoneTest, BrokenDownTimesPast2038) {
    use_zone("UTC0");
    // This is 2 to the power 31, the first second that a signed 32-bit timer cannot hold.
    const time_t after_2038 = 2147483648; // 2038-01-19 03:14:08 GMT
    const struct tm *gmt = safe_gmtime(&after_2038);
    ASSERT_NE(gmt, nullptr);
    // tm_year counts from 1900 and tm_mon from 0, so 138 and 0 mean January 2038.
    EXPECT_EQ(gmt->tm_year, 138);
    EXPECT_EQ(gmt->tm_mon, 0);
    EXPECT_EQ(gmt->tm_mday, 19);
    EXPECT_EQ(gmt->tm_hour, 3);
    EXPECT_EQ(gmt->tm_min, 14);
    EXPECT_EQ(gmt->tm_sec, 8);
    EXPECT_EQ(gmt->tm_wday, 2);

    use_zone(CENTRAL_EUROPE);
    const time_t year_2100 = 4102444800; // 2100-01-01 00:00:00 GMT, a Friday
    const struct tm *local = safe_localtime(&year_2100);
    EXPECT_EQ(local->tm_year, 200);
    EXPECT_EQ(local->tm_yday, 0);
    // Midnight GMT is already one o'clock in this zone, still on the first day of the year.
    EXPECT_EQ(local->tm_hour, 1);
    EXPECT_EQ(local->tm_wday, 5);
    // Wrapping the expected text in a string compares characters and not pointers.
    EXPECT_EQ(timezone_string_at(year_2100), std::string("+0100"));
}

} // namespace
