// Date to text by picture.
#include "utl/utlcvdp.h"

#include <gtest/gtest.h>

namespace {

// The length of a run of letters selects the form: d is the plain day, dd two digits, ddd the
// short day name and dddd the full one, and capitals give the name in capitals. A single-digit d
// or m gets a leading blank at the start or right after a digit, so 5 April as "dm" is " 5 4", but
// as "d.m" it is " 5.4".
TEST(UtlCvdp, Pictures) {
    const struct {
        // Year, month and day in one number. Years below 100 get a century: 50 becomes 2050 and 51
        // becomes 1951, unlike conv_str_date, which reads 50 as 1950. 405 is year 0, month 4, day
        // 5, and so 5 April 2000. Date 0 gives an empty text.
        LONG_DATE date;
        const char *picture;
        const char *text;
    } cases[] = {
        {20000420, "dd mmm yyyy", "20 Apr 2000"},
        {20000405, "d/m/yy", " 5/4/00"}, // the start counts as a digit
        {20000405, "d.m", " 5.4"},
        {20000405, "dm", " 5 4"}, // a digit written just before pads with a blank
        {20000420, "m-d", " 4-20"},
        {20000420, "DDDD", "THURSDAY"},
        {20000420, "dddd", "Thursday"},
        {20000420, "ddd DDD", "Thu THU"},
        {20000420, "mmmm MMMM mmm MMM", "April APRIL Apr APR"},
        {20000101, "mmm ddd", "Jan Sat"},
        {20001231, "mmmm dddd", "December Sunday"},
        {20000420, "cc|yy|yyyy", "20|00|2000"},
        {19991231, "cc yy", "19 99"},
        {20000420, "y", "111"}, // day of the year
        {20000101, "y", "1"},
        {20000420, "w ww q", "5 16 2"},
        {20000101, "w ww q", "7 00 1"},
        {20001231, "q", "4"},
        {20000405, "mm/dd", "04/05"},
        // A backslash writes the next character; other runs stay as they are.
        {20000420, "\\d\\m dd\\", "dm 20"},
        {20000420, "\\\\yy", "\\00"},
        {20000420, "yyy mmmmm ddddd c ccc MM DD qq www x", "yyy mmmmm ddddd c ccc MM DD qq www x"},
        // Default century.
        {500101, "yyyy", "2050"},
        {510101, "yyyy", "1951"},
        {405, "dd/mm/yyyy", "05/04/2000"},
        {0, "dd mmm yyyy", ""},
        {20000420, "", ""},
    };
    for (const auto &c : cases) {
        // A value that success does not leave behind, so the check below shows that the call
        // itself cleared the reason.
        conv_reason = 99;
        EXPECT_STREQ(conv_date_pict(c.date, c.picture), c.text) << c.date << " " << c.picture;
        EXPECT_EQ(conv_reason, CONV_NO_ERRORS);
    }
}

// The result outgrows its picture: 2500 characters of picture become 4500 of text, because each
// five-character piece turns into nine.
TEST(UtlCvdp, LongPictureIsNotCut) {
    std::string picture, expected;
    for (int i = 0; i < 500; i++) {
        picture += "dddd-";
        expected += "Thursday-";
    }
    EXPECT_EQ(conv_date_pict(20000420, picture.c_str()), expected);
}

// Covers month 13, month 0, day 32 and day 0. The last matters to callers of conv_str_date, whose
// year-and-month formats return dates with day 0, such as 20000400.
TEST(UtlCvdpDeathTest, BadDates) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(conv_date_pict(20001305, "dd"), "Assertion failed: utlcvdp, line");
    EXPECT_DEATH(conv_date_pict(20000005, "dd"), "Assertion failed: utlcvdp, line");
    EXPECT_DEATH(conv_date_pict(20000432, "dd"), "Assertion failed: utlcvdp, line");
    EXPECT_DEATH(conv_date_pict(20000400, "dd"), "Assertion failed: utlcvdp, line");
}

} // namespace
