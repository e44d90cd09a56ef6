// Text to time, read by a small table-driven dialog.
#include "utl/utlcvst.h"

#include <cctype>

#include "utl/utlcvst_dlg.h"
#include "utl/utlsyst.h"

// Parses a time by feeding events to the dialog in utlcvst_dlg.h. get_next_component turns the
// next piece of text into an event, the table picks the functions to run for it, and the rows that
// go on reading call get_next_component again. The functions pass values through the variables
// below, so only one text can be parsed at a time. A parse ends with driver.feedback holding the
// time, or -1 when it fails.
static const char module_name[] = "utlcvst";

using namespace utlcvst_dlg;

namespace {

DIALOG_DRIVER driver; // feedback: the result

const char *scan;    // the rest of the text
int component;       // value of the last Number
char component_char; // the last character read, lower-cased
int hour, minute, second, centisecond;
bool have_am, have_pm;

void get_external_event(void) {} // the text supplies every event

} // namespace

static void initialise_the_program(void) {
    // Parts the text leaves out stay 0, so "3pm" is 15:00.
    hour = minute = second = centisecond = 0;
    have_am = have_pm = false;
    conv_reason = CONV_NO_ERRORS;
    driver.feedback = 0;
    driver.the_next_event = Ok_Event;
}

static void get_next_component(void) {
    const unsigned char ch = static_cast<unsigned char>(*scan);
    if (ch == 0) {
        driver.the_next_event = Finished_Event;
        return;
    }
    scan++;
    component_char = static_cast<char>(tolower(ch));
    if (isdigit(ch)) {
        component = ch - '0';
        // At most two digits make one number, so "1230" reads as 12 and 30 without a delimiter.
        if (isdigit(static_cast<unsigned char>(*scan)))
            component = component * 10 + (*scan++ - '0');
        driver.the_next_event = Number_Event;
    } else if (component_char == 'a' || component_char == 'p')
        driver.the_next_event = Am_Pm_Event;
    else
        driver.the_next_event = Delimiter_Event;
}

static void have_hour(void) {
    hour = component;
}

static void have_minute(void) {
    minute = component;
}

static void have_second(void) {
    second = component;
}

static void have_centisecond(void) {
    centisecond = component;
}

static void have_am_pm_indicator(void) {
    if (have_am || have_pm) {
        conv_reason = CONV_ERR_MULTIPLE_AM;
        driver.raise_exception(Error_Event);
        return;
    }
    if (component_char == 'a')
        have_am = true;
    else
        have_pm = true;
    if (tolower(static_cast<unsigned char>(*scan)) == 'm') scan++;
}

static void have_delimiter(void) {}

// The am/pm shift comes before the range check: 12am becomes 0 and 3pm 15, while 12pm stays 12.
// Centiseconds need no check, having two digits at most. 15:30 gives 15300000.
static void have_complete_time(void) {
    if (have_pm && hour < 12)
        hour += 12;
    else if (have_am && hour == 12)
        hour = 0;
    if (hour >= 24 || minute >= 60 || second >= 60) {
        conv_reason = CONV_ERR_OUT_OF_RANGE;
        driver.raise_exception(Error_Event);
        return;
    }
    driver.feedback = hour * 1000000 + minute * 10000 + second * 100 + centisecond;
}

static void have_invalid_time(void) {
    // A component too many or out of place has no reason of its own yet.
    if (conv_reason == CONV_NO_ERRORS) conv_reason = CONV_ERR_INVALID_INPUT;
    driver.feedback = -1;
}

static void terminate_the_program(void) {
    driver.the_next_event = TERMINATE_EVENT;
}

LONG_TIME conv_str_time(const char *string) {
    sys_check(string != NULL);
    // Set before the dialog starts, since its first row already reads a component.
    scan = string;
    return execute_dialog(tables, driver, initialise_the_program, get_external_event);
}
