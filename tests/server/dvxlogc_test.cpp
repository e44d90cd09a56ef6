// When a log file falls due for cycling, as functions of the condition,
// the cycle time and day, and the moment.
#include "server/dvxlogc.h"

#include <gtest/gtest.h>

namespace {

// Packs a time as decimal digits, with two digits left below the seconds: 10:07:42 becomes
// 10074200. Times therefore compare as plain numbers, but adding to them does not carry from
// minutes to hours.
LONG_TIME hhmm(int hour, int minute, int second = 0) {
    return hour * 1000000 + minute * 10000 + second * 100;
}

// For the timed conditions the answer lies strictly after now: hourly at :30 asked at 10:30
// exactly gives 11:30, not 10:30. Otherwise a file just cycled would be due again at once. The
// other conditions give now with the seconds cut off, and startup does so even when a time and a
// day are passed.
TEST(DvxlogCycle, NextCycle) {
    const struct {
        const char *what;
        int when;
        LONG_TIME cycle_time;
        // For weekly, days count from Sunday as 0, so 3 is Wednesday. For monthly it is the day of
        // the month, with 0 taken as 1. A day the month lacks runs over into the next one: April
        // 31st becomes May 1st, and from January 31st the next is February 31st, which in 2024,
        // with 29 days, becomes March 2nd.
        long cycle_day;
        LONG_DATE today; // 2024-05-15 is a Wednesday, 2024-05-19 a Sunday
        LONG_TIME now;
        LONG_DATE date;
        LONG_TIME time;
    } cases[] = {
        {"hourly at :30 seen at 10:15", DVXLOG_CYCLE_HOURLY, hhmm(0, 30), 0, 20240515, hhmm(10, 15),
         20240515, hhmm(10, 30)},
        {"hourly at :30 seen at 10:45", DVXLOG_CYCLE_HOURLY, hhmm(0, 30), 0, 20240515, hhmm(10, 45),
         20240515, hhmm(11, 30)},
        {"hourly at :30 seen at 10:30 exactly", DVXLOG_CYCLE_HOURLY, hhmm(0, 30), 0, 20240515,
         hhmm(10, 30), 20240515, hhmm(11, 30)},
        {"hourly at :30 seen at 23:45 of the year's last day", DVXLOG_CYCLE_HOURLY, hhmm(0, 30), 0,
         20241231, hhmm(23, 45, 59), 20250101, hhmm(0, 30)},
        {"daily at 00:00 opened at 10:00", DVXLOG_CYCLE_DAILY, 0, 0, 20240515, hhmm(10, 0),
         20240516, 0},
        {"daily at 12:00 opened at 10:00", DVXLOG_CYCLE_DAILY, hhmm(12, 0), 0, 20240515,
         hhmm(10, 0), 20240515, hhmm(12, 0)},
        {"daily at 12:00 seen at 12:00:01", DVXLOG_CYCLE_DAILY, hhmm(12, 0), 0, 20240515,
         hhmm(12, 0, 1), 20240516, hhmm(12, 0)},
        {"weekly on Sunday opened on a Wednesday", DVXLOG_CYCLE_WEEKLY, 0, 0, 20240515, hhmm(10, 0),
         20240519, 0},
        {"weekly on Sunday opened on Sunday at 00:00", DVXLOG_CYCLE_WEEKLY, 0, 0, 20240519, 0,
         20240526, 0},
        {"weekly on Wednesday later that day", DVXLOG_CYCLE_WEEKLY, hhmm(18, 0), 3, 20240515,
         hhmm(10, 0), 20240515, hhmm(18, 0)},
        {"weekly on Monday seen on Wednesday", DVXLOG_CYCLE_WEEKLY, hhmm(6, 15), 1, 20240515,
         hhmm(10, 0), 20240520, hhmm(6, 15)},
        {"monthly on day 0 means the first", DVXLOG_CYCLE_MONTHLY, 0, 0, 20240415, hhmm(10, 0),
         20240501, 0},
        {"monthly on the 31st of a 30-day month", DVXLOG_CYCLE_MONTHLY, 0, 31, 20240415,
         hhmm(10, 0), 20240501, 0},
        {"monthly on the 20th seen on the 15th", DVXLOG_CYCLE_MONTHLY, hhmm(3, 0), 20, 20240515,
         hhmm(10, 0), 20240520, hhmm(3, 0)},
        {"monthly on the 15th in December after the time", DVXLOG_CYCLE_MONTHLY, hhmm(3, 0), 15,
         20241215, hhmm(10, 0), 20250115, hhmm(3, 0)},
        {"monthly on the 31st seen on January 31st at the time", DVXLOG_CYCLE_MONTHLY, 0, 31,
         20240131, 0, 20240302, 0},
        {"startup: now, to the minute", DVXLOG_CYCLE_STARTUP, hhmm(5, 0), 3, 20240515,
         hhmm(10, 7, 42), 20240515, hhmm(10, 7)},
        {"manual", DVXLOG_CYCLE_MANUAL, 0, 0, 20240515, hhmm(10, 7, 42), 20240515, hhmm(10, 7)},
        {"size", DVXLOG_CYCLE_SIZE, 0, 0, 20240515, hhmm(23, 59, 59), 20240515, hhmm(23, 59)},
        {"lines", DVXLOG_CYCLE_LINES, 0, 0, 20240515, hhmm(0, 0, 1), 20240515, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Values that no row expects, so an output the call failed to set is noticed.
        LONG_DATE date = -1;
        LONG_TIME time = -1;
        ASSERT_EQ(
            dvxlog_next_cycle(c.when, c.cycle_time, c.cycle_day, c.today, c.now, &date, &time), 0);
        EXPECT_EQ(date, c.date);
        EXPECT_EQ(time, c.time);
    }
    // A refused condition must leave both outputs as they were. 8 and -1 are the nearest numbers
    // on either side of the valid 0 to 7.
    LONG_DATE date = 7;
    LONG_TIME time = 7;
    EXPECT_EQ(dvxlog_next_cycle(8, 0, 0, 20240515, 0, &date, &time), -1);
    EXPECT_EQ(dvxlog_next_cycle(-1, 0, 0, 20240515, 0, &date, &time), -1);
    EXPECT_EQ(date, 7);
    EXPECT_EQ(time, 7);
}

TEST(DvxlogCycle, DueOnceTheMomentIsReached) {
    // All rows are held against midnight at the start of 2024-05-16. The moment itself counts as
    // due, and a later date is due whatever its time. The last row is one unit below 0, just short
    // of the moment on the same day.
    const struct {
        LONG_DATE today;
        LONG_TIME now;
        Bool due;
    } cases[] = {
        {20240515, hhmm(23, 59, 59), FALSE}, {20240516, 0, TRUE},
        {20240516, hhmm(0, 0, 30), TRUE},    {20240601, hhmm(0, 0), TRUE},
        {20240516, hhmm(0, 0) - 1, FALSE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dvxlog_cycle_due(20240516, 0, c.today, c.now), c.due) << c.today << " " << c.now;
}

TEST(DvxlogCycle, NamesAndNumbers) {
    // Each text is tried as a condition and as a method, with -1 for no match. Case does not
    // matter, but the rest must fit exactly: "daily " with its blank is refused. An index is
    // accepted as its single digit, so "4" fits both lists, "7" only the conditions, and "07"
    // neither.
    const struct {
        const char *name;
        int when, how;
    } cases[] = {
        {"startup", 0, -1}, {"HOURLY", 1, -1}, {"Daily", 2, -1},   {"weekly", 3, -1},
        {"monthly", 4, -1}, {"manual", 5, -1}, {"size", 6, -1},    {"lines", 7, -1},
        {"0", 0, 0},        {"4", 4, 4},       {"7", 7, -1},       {"8", -1, -1},
        {"07", -1, -1},     {"", -1, -1},      {"rename", -1, 0},  {"Delete", -1, 1},
        {"MOVE", -1, 2},    {"concat", -1, 3}, {"process", -1, 4}, {"daily ", -1, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dvxlog_cycle_when(c.name), c.when) << '"' << c.name << '"';
        EXPECT_EQ(dvxlog_cycle_how(c.name), c.how) << '"' << c.name << '"';
    }
    EXPECT_EQ(dvxlog_cycle_number("250"), 250);
    // Zero stands for empty, non-numeric and negative text alike, so a caller cannot tell these
    // apart from a given 0.
    EXPECT_EQ(dvxlog_cycle_number(""), 0);
    EXPECT_EQ(dvxlog_cycle_number("many"), 0);
    EXPECT_EQ(dvxlog_cycle_number("-5"), 0);
}

} // namespace
