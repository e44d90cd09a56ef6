/*
 * Checks the base64 and date conversions of utl/utlmime.h. The base64 tests compare encoded and
 * decoded results with fixed tables, in buffers filled with '#' so that a missing NUL shows. The
 * date tests switch the process's time zone, because decode_mime_time hands out local date and
 * time while encode_mime_time takes local values and writes GMT text. The last test expects a NULL
 * argument to end the program with an assertion message.
 */
#include "utl/utlmime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/testkit.h"
#include "utl/utlmem.h"

namespace {

// Python's base64.b64encode of the first n bytes of python_input(), n = 0 to 64.
const char *const python_base64[] = {
    "",
    "Cw==",
    "CzA=",
    "CzBV",
    "CzBVeg==",
    "CzBVep8=",
    "CzBVep/E",
    "CzBVep/E6Q==",
    "CzBVep/E6Q4=",
    "CzBVep/E6Q4z",
    "CzBVep/E6Q4zWA==",
    "CzBVep/E6Q4zWH0=",
    "CzBVep/E6Q4zWH2i",
    "CzBVep/E6Q4zWH2ixw==",
    "CzBVep/E6Q4zWH2ix+w=",
    "CzBVep/E6Q4zWH2ix+wR",
    "CzBVep/E6Q4zWH2ix+wRNg==",
    "CzBVep/E6Q4zWH2ix+wRNls=",
    "CzBVep/E6Q4zWH2ix+wRNluA",
    "CzBVep/E6Q4zWH2ix+wRNluApQ==",
    "CzBVep/E6Q4zWH2ix+wRNluApco=",
    "CzBVep/E6Q4zWH2ix+wRNluApcrv",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFA==",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDk=",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDle",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDlegw==",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6g=",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8g==",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc=",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YQ==",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYY=",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0A==",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PU=",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUa",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaPw==",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2Q=",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJ",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrg==",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtM=",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HQ==",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUI=",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJn",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjA==",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLE=",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+w==",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yA=",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBF",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFag==",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao8=",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+0",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+02Q==",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+02f4=",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+02f4j",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+02f4jSA==",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+02f4jSG0=",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+02f4jSG2S",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+02f4jSG2Stw==",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+02f4jSG2St9w=",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+02f4jSG2St9wB",
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+02f4jSG2St9wBJg==",
};

// The bytes (i * 37 + 11) mod 256: every group shape, "+" and "/" included.
std::string python_input() {
    std::string bytes;
    // 37 is odd, so the 64 values all differ. The first four are 11, 48, 85 and 122, which the
    // table holds as "CzBVeg==".
    for (int i = 0; i < 64; i++) bytes += static_cast<char>((i * 37 + 11) % 256);
    return bytes;
}

TEST(UtlMime, Base64MatchesPythonForEveryLengthUpTo64) {
    const std::string input = python_input();
    // One entry for each length from 0 to 64; with a shorter table the loop would read past its
    // end, so the test stops here.
    ASSERT_EQ(sizeof(python_base64) / sizeof(python_base64[0]), 65u);
    for (size_t length = 0; length <= 64; length++) {
        SCOPED_TRACE(length);
        const std::string expected = python_base64[length];
        // Exactly the room the functions promise to need: the sanitizer
        // catches a byte written past it.
        std::vector<char> encoded(4 * ((length + 2) / 3) + 1, '#');
        // For length 4 the buffer has 4 * 2 + 1 = 9 characters: the 8 of "CzBVeg==" and the NUL.
        // The returned count leaves the NUL out.
        EXPECT_EQ(encode_base64(input.data(), encoded.data(), length), expected.size());
        EXPECT_EQ(std::string(encoded.data()), expected);

        const size_t text_length = expected.size();
        // Each whole group of 4 characters makes 3 bytes, padding included. Length 4 has 8
        // characters of text, so 6 bytes and a NUL: 7 in all.
        std::vector<char> decoded(3 * (text_length / 4) + 1, '#');
        EXPECT_EQ(decode_base64(expected.c_str(), decoded.data(), text_length),
                  3 * (text_length / 4));
        EXPECT_EQ(std::string(decoded.data(), length), input.substr(0, length));
        // The padding decodes to zero bytes, then the NUL.
        for (size_t at = length; at < decoded.size(); at++) EXPECT_EQ(decoded[at], '\0') << at;
    }
}

TEST(UtlMime, Base64Cases) {
    const struct {
        const char *bytes, *text;
    } encodes[] = {{"abc", "YWJj"}, {"a", "YQ=="}, {"ab", "YWI="}, {"", ""}};
    for (const auto &c : encodes) {
        char out[16];
        // The fill makes a missing NUL visible even for the empty input, where the NUL is the only
        // character expected.
        memset(out, '#', sizeof(out));
        EXPECT_EQ(encode_base64(c.bytes, out, strlen(c.bytes)), strlen(c.text));
        EXPECT_STREQ(out, c.text);
    }

    const struct {
        const char *text;
        size_t length;
        // A string with its own length, since decoded bytes can hold NULs; its size is also the
        // expected return value.
        std::string bytes;
    } decodes[] = {
        {"YWJj", 4, "abc"},
        {"YQ==", 4, std::string("a\0\0", 3)},
        {"YWJjZ", 5, "abc"}, // a group of less than 4 is ignored
        {"YW", 2, ""},
        {"", 0, ""},
        {"!!!!", 4, std::string("\0\0\0", 3)}, // outside the alphabet counts as 0
        {"YWJjYWJj", 4, "abc"},                // only the length given is read
        {"/+/+", 4, "\xFF\xEF\xFE"},
    };
    // In "/+/+" the characters stand for 63, 62, 63 and 62, whose 24 bits split into FF EF FE. A
    // length of 5 gives 5 / 4 = 1 group and so 3 bytes; a length of 2 gives none.
    for (const auto &c : decodes) {
        char out[16];
        memset(out, '#', sizeof(out));
        EXPECT_EQ(decode_base64(c.text, out, c.length), c.bytes.size()) << c.text;
        EXPECT_EQ(std::string(out, c.bytes.size()), c.bytes) << c.text;
        // The NUL follows the decoded bytes even when there are none, so a caller needs room for
        // one byte more than the returned count.
        EXPECT_EQ(out[c.bytes.size()], '\0') << c.text;
    }
}

// Runs a test in given time zones and puts the process's zone back after.
class MimeDateTest : public testkit::MemoryTest {
  protected:
    static void use_zone(const char *tz) { testkit::ScopedZone::use(tz); }
    testkit::ScopedZone zone;
};

TEST_F(MimeDateTest, EveryFormReadsAsGmtAndGoesBack) {
    const struct {
        const char *text;
        // Packed as year, month and day: 6 November 1994 is 19941106.
        LONG_DATE date; // GMT
        // Hour, minute and second, then two more digits that are zero in all these rows: 08:49:37
        // is 8493700.
        LONG_TIME time;
        const char *encoded; // encode_mime_time of the result
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 19941106, 8493700, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 19941106, 8493700, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"Sun Nov  6 08:49:37 1994", 19941106, 8493700, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"Wed, 15 Jul 2020 23:30:05 GMT", 20200715, 23300500, "Wed, 15 Jul 2020 23:30:05 GMT"},
        {"Wednesday, 15-Jul-20 23:30:05 GMT", 20200715, 23300500, "Wed, 15 Jul 2020 23:30:05 GMT"},
        {"Wed Jul 15 23:30:05 2020", 20200715, 23300500, "Wed, 15 Jul 2020 23:30:05 GMT"},
        // Two-digit years pivot at 70 in every form.
        {"Thursday, 01-Jan-70 00:00:01 GMT", 19700101, 100, "Thu, 01 Jan 1970 00:00:01 GMT"},
        {"Friday, 31-Dec-69 12:00:00 GMT", 20691231, 12000000, "Tue, 31 Dec 2069 12:00:00 GMT"},
        {"Sun, 06 Nov 94 08:49:37 GMT", 19941106, 8493700, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"Sat, 01 Jan 00 00:00:00 GMT", 20000101, 0, "Sat, 01 Jan 2000 00:00:00 GMT"},
        {"Sun Nov  6 08:49:37 94", 19941106, 8493700, "Sun, 06 Nov 1994 08:49:37 GMT"},
        // The day name is not checked; blanks between fields may be many.
        {"Xyz,   06 Nov 1994   08:49:37", 19941106, 8493700, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"Sun, 6 Nov 1994 8:9:7 GMT", 19941106, 8090700, "Sun, 06 Nov 1994 08:09:07 GMT"},
    };
    // Berlin is one hour east of GMT in winter and two in summer.
    for (const char *zone : {"UTC", "Europe/Berlin"}) {
        // Inside this loop zone is the name from the list and hides the fixture's member of that
        // name.
        use_zone(zone);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(zone) + ": " + c.text);
            // No row expects -1, so a result that was never stored fails the comparison below.
            LONG_DATE date = -1;
            LONG_TIME time = -1;
            ASSERT_TRUE(decode_mime_time(c.text, &date, &time));
            LONG_DATE local_date;
            LONG_TIME local_time;
            // The table is in GMT but the decoder answers in local time, so the expected values
            // are moved to the zone being tried. One table then serves both zones.
            gmt_to_local(c.date, c.time, &local_date, &local_time);
            EXPECT_EQ(date, local_date);
            EXPECT_EQ(time, local_time);
            // Encoding turns the local values back into GMT and writes the first form, whichever
            // form was read. The day name comes from the date: "Xyz" returns as "Sun".
            EXPECT_STREQ(encode_mime_time(date, time), c.encoded);
        }
    }
    // These expected values are written out, so they do not depend on gmt_to_local. 23:30:05 GMT
    // on 15 July becomes 01:30:05 on the 16th, so the date has to move with the time. The last two
    // rows lie one second apart across the start of summer time: 01:59:59 is followed by 03:00:00.
    use_zone("Europe/Berlin");
    const struct {
        const char *text;
        LONG_DATE date; // local
        LONG_TIME time;
    } berlin[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 19941106, 9493700},
        {"Wed, 15 Jul 2020 23:30:05 GMT", 20200716, 1300500},
        {"Sun, 29 Mar 2020 00:59:59 GMT", 20200329, 1595900},
        {"Sun, 29 Mar 2020 01:00:00 GMT", 20200329, 3000000},
    };
    for (const auto &c : berlin) {
        LONG_DATE date = 0;
        LONG_TIME time = 0;
        ASSERT_TRUE(decode_mime_time(c.text, &date, &time)) << c.text;
        EXPECT_EQ(date, c.date) << c.text;
        EXPECT_EQ(time, c.time) << c.text;
    }
    // The way back takes off one hour in November and two in July, where it also returns to the
    // day before.
    EXPECT_STREQ(encode_mime_time(19941106, 9493700), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_STREQ(encode_mime_time(20200716, 1300500), "Wed, 15 Jul 2020 23:30:05 GMT");
}

TEST_F(MimeDateTest, TextsThatAreNoDatesStoreNothing) {
    use_zone("UTC");
    // Far longer than any month name; it stands in the month's place in each of the three forms.
    const std::string long_word(300, 'x');
    const std::string cases[] = {
        "Sun, 99 Xyz 1994 99:99:99 GMT",
        "foo bar",
        "nospace",
        "",
        "Sun, 06 nov 1994 08:49:37 GMT",      // month words are exact
        "Sun, 06 November 1994 08:49:37 GMT", // too long for a month
        "Sun, 00 Nov 1994 08:49:37 GMT",
        "Sun, 32 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT",
        "Sun, 06 Nov 1994 08:60:00 GMT",
        "Sun, 06 Nov 1994 08:49:60 GMT",
        "Sun, 06 Nov 1994 -1:49:37 GMT",
        "Sun, 06 Nov 99999999999999999999 08:49:37 GMT",
        "Sun, 06 Nov 1994 99999999999999999999:00:00 GMT",
        "Sunday, 06-Xyz-94 08:49:37 GMT",
        "Sunday, 06-Nov-99999999999999999999999999999999999999 08:49:37 GMT",
        "Sunday, 06-Nov", // no year
        "Sun, 06 Nov",
        "Sun Nov  6 08:49:37",
        "Sunday, 06-" + long_word + " 08:49:37 GMT",
        "Sun " + long_word + " 6 08:49:37 1994",
        "Sun, 06 " + long_word + " 1994 08:49:37 GMT",
        "Sun Xyz  6 08:49:37 1994",
        "Sun Nov",
    };
    for (const std::string &text : cases) {
        // These marks must survive a refusal: the caller's variables keep their old values even
        // when some fields of the text were readable.
        LONG_DATE date = 12345678;
        LONG_TIME time = 1234567;
        EXPECT_FALSE(decode_mime_time(text.c_str(), &date, &time)) << text;
        EXPECT_EQ(date, 12345678) << text;
        EXPECT_EQ(time, 1234567) << text;
    }
}

TEST_F(MimeDateTest, EncodeGivesAQuestionMarkForNoDate) {
    use_zone("UTC");
    // Time 0 is a valid midnight, so it is the date 0 that brings the question mark below.
    EXPECT_STREQ(encode_mime_time(20000101, 0), "Sat, 01 Jan 2000 00:00:00 GMT");
    EXPECT_STREQ(encode_mime_time(0, 0), "?");
}

// Each call gets one NULL among otherwise usable arguments, so the assertion must come from that
// pointer. The expected text stops before the line number, which lets the tested source change.
// The style set here runs each statement in a freshly started copy of the test program instead of
// a bare fork.
TEST(UtlMimeDeathTest, MissingBuffersEndTheProgram) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    char out[8];
    LONG_DATE date;
    EXPECT_DEATH(encode_base64("abc", NULL, 3), "Assertion failed: utlmime, line");
    EXPECT_DEATH(decode_base64(NULL, out, 4), "Assertion failed: utlmime, line");
    EXPECT_DEATH(decode_mime_time("Sun, 06 Nov 1994 08:49:37 GMT", &date, NULL),
                 "Assertion failed: utlmime, line");
}

} // namespace
