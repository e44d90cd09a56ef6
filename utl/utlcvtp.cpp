// Time to text by picture.
#include "utl/utlcvtp.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "utl/utlsyst.h"

static const char module_name[] = "utlcvtp";

namespace {

std::string formatted; // the result, overwritten by every call

// One value: "%02d" for a run of two, else "%d", or "%2d" right after a
// digit (the start of the text counts as one).
void put_number(int value, int run) {
    char digits[16];
    if (run == 2)
        snprintf(digits, sizeof digits, "%02d", value);
    else {
        const char before = formatted.empty() ? '0' : formatted.back();
        snprintf(digits, sizeof digits, "%*d", isdigit(static_cast<unsigned char>(before)) ? 2 : 1,
                 value);
    }
    formatted += digits;
}

// TRUE when the picture shows am or pm: an "a" or "A" not escaped.
bool has_am_pm(const char *picture) {
    for (const char *scan = picture; *scan; scan++)
        if (*scan == '\\') {
            if (!*++scan) break;
        } else if (*scan == 'a' || *scan == 'A')
            return true;
    return false;
}

} // namespace

char *conv_time_pict(LONG_TIME time, const char *picture) {
    sys_check(picture != NULL);
    conv_reason = CONV_NO_ERRORS;
    formatted.clear();
    if (time == 0) return formatted.data();
    sys_check(time > 0);

    int hour = time / 1000000;
    const int minute = time / 10000 % 100;
    const int second = time / 100 % 100;
    const int centisecond = time % 100;
    sys_check(hour >= 0 && hour < 24);
    sys_check(minute >= 0 && minute < 60);
    sys_check(second >= 0 && second < 60);
    const bool pm = hour >= 12;
    if (has_am_pm(picture) && hour > 12) hour -= 12;

    for (const char *scan = picture; *scan;) {
        const char ch = *scan;
        if (ch == '\\') {
            if (scan[1]) formatted += scan[1];
            scan += scan[1] ? 2 : 1;
            continue;
        }
        int run = 1;
        while (scan[run] == ch) run++;
        bool done = run <= 2;
        if (done) switch (ch) {
            case 'h':
                put_number(hour, run);
                break;
            case 'm':
                put_number(minute, run);
                break;
            case 's':
                put_number(second, run);
                break;
            case 'c':
                put_number(centisecond, run);
                break;
            case 'a':
                formatted.append(pm ? "pm" : "am", static_cast<size_t>(run));
                break;
            case 'A':
                formatted.append(pm ? "PM" : "AM", static_cast<size_t>(run));
                break;
            default:
                done = false;
            }
        if (!done) formatted.append(scan, static_cast<size_t>(run));
        scan += run;
    }
    return formatted.data();
}
