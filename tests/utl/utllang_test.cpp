/*
 * Checks the language tables and the timestamp pictures built on them, always against a clock held
 * at a chosen moment. A test moves the clock with pin, chooses a language by number or code, and
 * compares the text it gets with text written out in the test. Each picture can be formatted in
 * two ways, into a buffer the library allocates and into one the caller supplies, and both must
 * hold twice the picture's length. The clock, the language and the accent setting belong to the
 * whole process, so the fixture puts them back after each test.
 */
#include "utl/utllang.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/testkit.h"
#include "utl/utldate.h"
#include "utl/utlmem.h"

// Not named again here: the tracked-memory calls such as mem_free pick it up, with the line
// number, as the place of the call.
static const char module_name[] = "utllang_test";

namespace {

// Seconds as time_t, written by pin and read back through pinned_clock. It sits outside the
// fixture because the clock is installed as a plain function pointer, which can carry no object.
time_t pinned_moment;
time_t pinned_clock() {
    return pinned_moment;
}

// Pins the clock (2000-04-20 20:52:37 local unless moved) and puts the
// language back to English afterwards.
class LangTest : public testkit::MemoryTest {
  protected:
    // The moment is set before the clock is installed, so the date module never reads an unset
    // one. The time is written HHMMSScc: 20523700 is 20:52:37 and no hundredths.
    void SetUp() override {
        MemoryTest::SetUp();
        pin(20000420, 20523700);
        date_set_clock(pinned_clock);
    }
    // NULL brings back the real clock, as PinnedClockReachesTheDateModule shows. Without the other
    // two calls the next test would start in whatever language and accent setting this one ended
    // with.
    void TearDown() override {
        date_set_clock(NULL);
        set_userlang(0);
        set_accents(FALSE);
        MemoryTest::TearDown();
    }
    // Takes local date and time as YYYYMMDD and HHMMSScc. The assertion leaves only this function,
    // not the calling test, so after a failed conversion the test runs on with a zero clock and
    // its later comparisons fail as well.
    static void pin(LONG_DATE date, LONG_TIME time) {
        pinned_moment = date_to_timer(date, time);
        ASSERT_NE(pinned_moment, 0);
    }
    // The picture formatted into a new tracked buffer.
    static std::string stamp(const char *picture) {
        // A NULL buffer asks timestamp_string to allocate one, which the caller then owns and must
        // give back with mem_free.
        char *text = timestamp_string(NULL, picture);
        EXPECT_NE(text, nullptr) << picture;
        if (text == NULL) return "";
        // Twice the length is enough for the longest English name: "%dddd" has 5 characters, so 10
        // bytes, and "Wednesday" with its NUL takes just 10. An empty picture would give 0, hence
        // the minimum of 1 for the NUL.
        EXPECT_EQ(mem_size(text), std::max<size_t>(2 * strlen(picture), 1)) << picture;
        // The text is copied out first, since the buffer is gone after mem_free.
        std::string result = text;
        mem_free(text);
        return result;
    }
    // The picture formatted into a caller's buffer of exactly twice its
    // length (one byte for an empty picture), on the heap so that the
    // sanitizer sees any byte written past it.
    static std::string stamp_exact(const char *picture) {
        const size_t size = std::max<size_t>(2 * strlen(picture), 1);
        std::unique_ptr<char[]> buffer(new char[size]);
        // With a buffer given, the result must be that same buffer and not a new block, which
        // nobody here would free.
        EXPECT_EQ(timestamp_string(buffer.get(), picture), buffer.get()) << picture;
        return std::string(buffer.get());
    }
};

// A run of one letter after "%" is taken as a whole, and its length picks the code. "%mmd" is the
// run "mm" and then a plain "d", giving "04d"; "%dm" is a run of one "d", which has no code, so
// the letters come out without the "%". A "%" before something other than a letter stays. "%y" is
// the day of the year, 31 + 29 + 31 + 20 = 111, and "%w" counts from Sunday as 1, so Thursday is
// 5.
TEST_F(LangTest, TimestampCodes) {
    struct Case {
        const char *picture;
        const char *expected;
    };
    // Thursday 20 April 2000, day 111, week 16 (Sunday-started weeks), quarter 2.
    const Case cases[] = {
        {"%yyyy%mm%dd", "20000420"},
        {"%DDD %dd %MMM %h:%m:%s", "THU 20 APR 20:52:37"},
        {"log%yy%mm%dd.txt", "log000420.txt"},
        {"%yy", "00"},
        {"%yyyy", "2000"},
        {"%y", "111"},
        {"%mm", "04"},
        {"%mmm", "Apr"},
        {"%MMM", "APR"},
        {"%mmmm", "April"},
        {"%MMMM", "APRIL"},
        {"%dd", "20"},
        {"%ddd", "Thu"},
        {"%DDD", "THU"},
        {"%dddd", "Thursday"},
        {"%DDDD", "THURSDAY"},
        {"%h", "20"},
        {"%m", "52"},
        {"%s", "37"},
        {"%c", "00"},
        {"%w", "5"},
        {"%ww", "16"},
        {"%q", "2"},
        {"%h%m%s", "205237"},
        // "%" itself.
        {"%%", "%"},
        {"100%%", "100%"},
        {"100%", "100%"},
        {"%", "%"},
        {"%%%%", "%%"},
        {"%%y", "%y"},
        {"%5d", "%5d"},
        {"a % b", "a % b"},
        {"", ""},
        {"plain text", "plain text"},
        // Letters without a code, and run lengths without one: the letters.
        {"%d", "d"},
        {"%dm", "dm"},
        {"%x", "x"},
        {"%Y", "Y"},
        {"%H", "H"},
        {"%yyy", "yyy"},
        {"%yyyyy", "yyyyy"},
        {"%M", "M"},
        {"%MM", "MM"},
        {"%MMMMM", "MMMMM"},
        {"%mmmmm", "mmmmm"},
        {"%D", "D"},
        {"%DD", "DD"},
        {"%ddddd", "ddddd"},
        {"%hh", "hh"},
        {"%ss", "ss"},
        {"%cc", "cc"},
        {"%www", "www"},
        {"%qq", "qq"},
        {"%mmd", "04d"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(stamp(c.picture), c.expected) << '"' << c.picture << '"';
        EXPECT_EQ(stamp_exact(c.picture), c.expected) << '"' << c.picture << '"';
    }
}

// The date and time come from one reading of the clock at the call.
TEST_F(LangTest, TimestampFollowsTheClock) {
    // The last second of the year, a Friday: weekday 6, day 365. The 52nd Sunday of 1999 was 26
    // December, so the week is 52.
    pin(19991231, 23595900);
    EXPECT_EQ(stamp("%yyyy-%mm-%dd %h:%m:%s %y %ww %q %w"), "1999-12-31 23:59:59 365 52 4 6");
    // Time 0 is midnight. 1 January 2000 was a Saturday, before the year's first Sunday, so the
    // week is 00 and the weekday 7.
    pin(20000101, 0);
    EXPECT_EQ(stamp("%yyyy-%mm-%dd %h:%m:%s %y %ww %q %w"), "2000-01-01 00:00:00 001 00 1 7");
}

// The longest names fill a buffer of twice the picture's length to the
// last byte: every day and month in every language.
// The pinned clock is the one every "now" of the date module reads too.
TEST_F(LangTest, PinnedClockReachesTheDateModule) {
    EXPECT_EQ(date_clock(), pinned_moment);
    EXPECT_EQ(date_now(), 20000420);
    EXPECT_EQ(time_now(), 20523700);
    // The pinned time ends in 37 seconds, so one second later counts as future and one second
    // earlier as past.
    EXPECT_TRUE(date_is_future(20000420, 20523800));
    EXPECT_TRUE(date_is_past(20000420, 20523600));
    LONG_DATE date = 0;
    LONG_TIME time = 0;
    // Adds one day to the pinned now and leaves the time of day alone, so 20 April becomes 21
    // April at 20:52:37.
    future_date(&date, &time, 1, 0);
    EXPECT_EQ(date, 20000421);
    EXPECT_EQ(time, 20523700);
    EXPECT_STREQ(timezone_string(), timezone_string_at(pinned_moment));
    // Without a clock of its own the module goes back to real time. The exact date can't be known
    // here, so the test only asks for one well after the pinned year.
    date_set_clock(NULL);
    EXPECT_GT(date_now(), 20200101);
}

TEST_F(LangTest, NamesFitTwiceThePicture) {
    for (int language = 0; language < USERLANG_COUNT; language++) {
        ASSERT_EQ(set_userlang(language), 0);
        for (int day = 16; day <= 22; day++) { // Sunday 16 to Saturday 22 April 2000
            // 20000400 + 16 is 20000416, a Sunday, so day - 16 runs from 0 for Sunday to 6 for
            // Saturday, the numbering get_day_name uses.
            pin(20000400 + day, 120000);
            const int weekday = day - 16;
            EXPECT_EQ(stamp_exact("%dddd"), get_day_name(weekday)) << language << " " << day;
            EXPECT_EQ(stamp_exact("%ddd"), get_day_abbrev(weekday, FALSE)) << language;
        }
        for (int month = 1; month <= 12; month++) {
            // Gives the 15th of each month: month 4 makes 20000415. The 15th exists in every
            // month, so no date is invalid.
            pin(20000015 + month * 100, 120000);
            EXPECT_EQ(stamp_exact("%mmmm"), get_month_name(month)) << language << " " << month;
            EXPECT_EQ(stamp_exact("%MMM"), get_month_abbrev(month, TRUE)) << language;
        }
    }
}

TEST_F(LangTest, LanguageTables) {
    struct Case {
        int number;
        const char *code;
        const char *five, *eight, *seventy, *ninety, *sunday, *march, *august;
    };
    // A hex escape in a C++ string runs on for as long as hex digits follow. "f\x81nf" and
    // "mar\x87o" work because "n" and "o" are not hex digits; before a letter from a to f the
    // literal would have to be split. Where a row expects "Sunday", that language answers with the
    // English day name.
    const Case cases[] = {
        {0, "--", "five", "eight", "seventy", "ninety", "Sunday", "March", "August"},
        {1, "DA", "fem", "otte", "halvfjerds", "halvfems", "Sunday", "marts", "august"},
        {2, "DE", "f\x81nf", "acht", "siebzig", "neunzig", "Sunday", "Marsch", "August"},
        {3, "EN", "five", "eight", "seventy", "ninety", "Sunday", "March", "August"},
        {4, "ES", "cinco", "ocho", "setenta", "noventa", "Sunday", "marzo", "agosto"},
        {5, "FB", "cinq", "huit", "septante", "nonante", "Dimanche", "mars", "ao/Cut"},
        {6, "FR", "cinq", "huit", "soixante", "quatre-vingt", "Dimanche", "mars", "ao/Cut"},
        {7, "IS", "fimm", "atta", "sj/Uotiu", "niutiu", "Sunday", "marz", "agust"},
        {8, "IT", "cinque", "otto", "settanta", "novanta", "Sunday", "marzo", "agosto"},
        {9, "NL", "vijf", "acht", "zeventig", "negentig", "Zondag", "mars", "augustus"},
        {10, "NO", "fem", "/Ratte", "sytti", "nitti", "Sunday", "mars", "august"},
        {11, "PO", "cinco", "oito", "setenta", "noventa", "Sunday", "mar\x87o", "agosto"},
        {12, "SV", "fem", "/Ratta", "sjuttio", "nittio", "Sunday", "mars", "augusti"},
    };
    for (const Case &c : cases) {
        // Each language is chosen by its code first, with the number read back, and at the end of
        // the loop by its number, with the code read back. The two lists must therefore stay in
        // the same order.
        ASSERT_EQ(set_userlang_str(c.code), 0) << c.code;
        EXPECT_EQ(get_userlang(), c.number) << c.code;
        EXPECT_STREQ(get_userlang_str(), c.code);
        EXPECT_STREQ(get_units_name(5), c.five) << c.code;
        EXPECT_STREQ(get_units_name(8), c.eight) << c.code;
        EXPECT_STREQ(get_tens_name(70), c.seventy) << c.code;
        // Only the tens digit counts: 70 and 79 give the same name, and 99 gives the name for 90.
        EXPECT_STREQ(get_tens_name(79), c.seventy) << c.code;
        EXPECT_STREQ(get_tens_name(99), c.ninety) << c.code;
        EXPECT_STREQ(get_day_name(0), c.sunday) << c.code;
        EXPECT_STREQ(get_month_name(3), c.march) << c.code;
        EXPECT_STREQ(get_month_name(8), c.august) << c.code;
        ASSERT_EQ(set_userlang(c.number), 0);
        EXPECT_STREQ(get_userlang_str(), c.code);
    }

    // The ends of each table.
    set_userlang(3);
    EXPECT_STREQ(get_units_name(0), "zero");
    EXPECT_STREQ(get_units_name(19), "nineteen");
    EXPECT_STREQ(get_tens_name(10), "ten");
    EXPECT_STREQ(get_day_name(6), "Saturday");
    EXPECT_STREQ(get_month_name(1), "January");
    EXPECT_STREQ(get_month_name(12), "December");
    set_userlang_str("DE");
    EXPECT_STREQ(get_units_name(12), "zw/Uolf");
    EXPECT_STREQ(get_tens_name(30), "drei/Bsig");
}

TEST_F(LangTest, ChoosingALanguage) {
    ASSERT_EQ(set_userlang_str("FR"), 0);
    // Out of the list: -1 and the language stays.
    for (int number : {13, -1, 100}) EXPECT_EQ(set_userlang(number), -1) << number;
    // A code must match exactly, in capitals, at full length and without a trailing blank.
    for (const char *code : {"en", "fr", "F", "FRA", "FR ", "XX"})
        EXPECT_EQ(set_userlang_str(code), -1) << code;
    // After nine refused choices the language is still 6, the "FR" set at the start.
    EXPECT_EQ(get_userlang(), 6);
    EXPECT_STREQ(get_month_name(8), "ao/Cut");
    // The empty code is language 0.
    EXPECT_EQ(set_userlang_str(""), 0);
    EXPECT_EQ(get_userlang(), 0);
    EXPECT_STREQ(get_userlang_str(), "--");

    // Accents are only remembered; names come as stored either way.
    set_userlang_str("FR");
    set_accents(TRUE);
    EXPECT_EQ(get_accents(), TRUE);
    EXPECT_STREQ(get_month_name(8), "ao/Cut");
    set_accents(FALSE);
    EXPECT_EQ(get_accents(), FALSE);
    const char text[] = "d/Eej/Ga";
    // This compares addresses, not text: the argument itself comes back, neither copied nor
    // changed.
    EXPECT_EQ(handle_accents(text), text);
}

// An abbreviation is the first three bytes of the stored name, with accent marks counted as bytes.
// "ao/Cut" therefore gives "ao/", and the capitals give "AO/".
TEST_F(LangTest, Abbreviations) {
    struct Case {
        const char *code;
        bool month; // else a day
        int number;
        Bool capitals;
        const char *expected;
    };
    const Case cases[] = {
        {"EN", false, 0, TRUE, "SUN"},  {"EN", false, 0, FALSE, "Sun"},
        {"EN", false, 3, TRUE, "WED"},  {"EN", true, 5, FALSE, "May"},
        {"EN", true, 9, TRUE, "SEP"},   {"FR", true, 8, FALSE, "ao/"},
        {"FR", true, 8, TRUE, "AO/"},   {"FR", false, 3, TRUE, "MER"},
        {"NL", false, 4, FALSE, "Don"}, {"DA", true, 5, TRUE, "MAJ"},
        {"PO", true, 3, FALSE, "mar"},  {"PO", true, 3, TRUE, "MAR"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(set_userlang_str(c.code), 0);
        const char *abbrev =
            c.month ? get_month_abbrev(c.number, c.capitals) : get_day_abbrev(c.number, c.capitals);
        EXPECT_STREQ(abbrev, c.expected) << c.code << " " << c.number;
    }
    // Capitals touch only A-Z: the code-page byte and the accent marks stay.
    set_userlang_str("PO");
    pin(20000315, 0);
    EXPECT_EQ(stamp("%MMMM"), "MAR\x87O");
    set_userlang_str("FR");
    pin(20000815, 0);
    EXPECT_EQ(stamp("%MMMM %mmmm"), "AO/CUT ao/Cut");
}

// Each call lies just outside a table: units run from 0 to 19, tens from 10 to 99, days from 0 to
// 6 and months from 1 to 12. The calls die in a child process, so the test itself goes on.
TEST_F(LangTest, NumbersOutOfRangeAreBrokenInvariants) {
    EXPECT_DEATH(get_units_name(20), "Assertion failed: utllang, line");
    EXPECT_DEATH(get_units_name(-1), "Assertion failed: utllang, line");
    EXPECT_DEATH(get_tens_name(9), "Assertion failed: utllang, line");
    EXPECT_DEATH(get_tens_name(100), "Assertion failed: utllang, line");
    EXPECT_DEATH(get_day_name(7), "Assertion failed: utllang, line");
    EXPECT_DEATH(get_day_abbrev(-1, FALSE), "Assertion failed: utllang, line");
    EXPECT_DEATH(get_month_name(0), "Assertion failed: utllang, line");
    EXPECT_DEATH(get_month_abbrev(13, TRUE), "Assertion failed: utllang, line");
}

} // namespace
