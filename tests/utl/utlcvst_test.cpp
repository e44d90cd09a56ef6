// Text to time, and the parser's dialog.
#include "utl/utlcvst.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/testkit.h"
#include "utl/utlcvst_dlg.h"

// The dialog's modules belong to utlcvst.cpp; the dialog header wants them
// defined by whoever includes it.
static void get_next_component(void) {}
// Empty bodies are enough, because the tests here read the dialog's tables and names and don't run
// the dialog.
static void have_hour(void) {}
static void have_minute(void) {}
static void have_second(void) {}
static void have_centisecond(void) {}
static void have_am_pm_indicator(void) {}
static void have_delimiter(void) {}
static void have_complete_time(void) {}
static void have_invalid_time(void) {}
static void terminate_the_program(void) {}

namespace {

// A time is one number, HHMMSSCC: "10:30 pm" is 22:30:00.00, or 22300000. Missing parts count as
// zero, and a point separates like a colon, so "8.5" is 8:05 and not half past eight. A refused
// text gives -1 with its reason, while an empty text gives 0 without an error.
TEST(UtlCvst, Times) {
    const struct {
        const char *text;
        LONG_TIME time;
        int reason;
    } cases[] = {
        {"10:30 pm", 22300000, 0},
        {"12am", 0, 0},
        {"25:00", -1, CONV_ERR_OUT_OF_RANGE},
        {"1 am pm", -1, CONV_ERR_MULTIPLE_AM},
        {"", 0, 0},
        {"20:52:37.50", 20523750, 0},
        {"8:52:37p", 20523700, 0},
        {"8.5", 8050000, 0},
        {"123", 12030000, 0}, // two digits at most per number
        {"12pm", 12000000, 0},
        {"12:00 AM", 0, 0},
        {"11:59 PM", 23590000, 0},
        {"0:1:2:3", 10203, 0},
        {"10:30 p.m.", 22300000, 0}, // the "m" after "." is a delimiter
        {"pm 1", 13000000, 0},
        {"1:2:3:4 am", 1020304, 0},
        {"1:2:3:4 pm ", 13020304, 0},
        {" 23 : 59 ", 23590000, 0},
        {"24:00", -1, CONV_ERR_OUT_OF_RANGE},
        {"12:60", -1, CONV_ERR_OUT_OF_RANGE},
        {"1:2:60", -1, CONV_ERR_OUT_OF_RANGE},
        {"13 pm", 13000000, 0},
        {"1pm2am", -1, CONV_ERR_MULTIPLE_AM},
        // A component too many.
        {"1:2:3:4:5", -1, CONV_ERR_INVALID_INPUT},
        {"1:2:3:4 pm 5", -1, CONV_ERR_INVALID_INPUT},
        {"1:2:3:4 pm am", -1, CONV_ERR_INVALID_INPUT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        conv_reason = 99;
        // The capture is opened and read back once per row, so any stray output of the parser
        // fails under the text that caused it.
        testing::internal::CaptureStdout();
        EXPECT_EQ(conv_str_time(c.text), c.time);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(conv_reason, c.reason);
    }
}

TEST(UtlCvstDialog, DumpMatchesGolden) {
    using namespace utlcvst_dlg;
    // The whole dump is compared, so a change to the dialog's states, events or modules has to be
    // matched in the stored text.
    EXPECT_EQ(dialog_dump(tables, dialog::state_name, dialog::event_name, dialog::module_name),
              testkit::read_golden("utlcvst.dlg"));
    EXPECT_EQ(tables.nbr_states, 8);
    EXPECT_EQ(tables.nbr_events, 6);
    // One for each of the empty module functions at the top.
    EXPECT_EQ(tables.nbr_modules, 10);
    EXPECT_EQ(tables.defaults_state, Defaults);
}

} // namespace
