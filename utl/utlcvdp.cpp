// Date to text by picture.
#include "utl/utlcvdp.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "utl/utlsyst.h"

static const char module_name[] = "utlcvdp";

namespace {

// Callers get a pointer into this string, so a result must be copied before the next call if it is
// still needed.
std::string formatted; // the result, overwritten by every call

// At least `width` digits, zero-filled, or blank-padded when not `zeros`.
void put_number(long value, int width, bool zeros = true) {
    char digits[24];
    if (zeros)
        snprintf(digits, sizeof digits, "%0*ld", width, value);
    else
        snprintf(digits, sizeof digits, "%*ld", width, value);
    formatted += digits;
}

// "%d", or "%2d" right after a digit: the start of the text counts as one.
void put_short_number(long value) {
    // The blank keeps numbers apart and in columns: for 5 March, "md" gives " 3 5", while "m/d"
    // gives " 3/5", since the day follows a "/".
    const char before = formatted.empty() ? '0' : formatted.back();
    put_number(value, isdigit(static_cast<unsigned char>(before)) ? 2 : 1, false);
}

void put_name(const char *name, int run, bool capitals) {
    const std::string whole = name;
    // A run of 3 takes the first three letters, so "Tuesday" becomes "Tue"; the other run the
    // callers pass, 4, takes the whole name.
    std::string part = run == 3 ? whole.substr(0, 3) : whole;
    if (capitals)
        for (char &c : part) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    formatted += part;
}

} // namespace

char *conv_date_pict(LONG_DATE date, const char *picture) {
    sys_check(picture != NULL);
    conv_reason = CONV_NO_ERRORS;
    formatted.clear();
    // Date 0 means no date. It leaves before the range checks, which its month 0 would fail.
    if (date == 0) return formatted.data();

    // Works on the local copy and must come before the split, so that the year below includes its
    // century.
    default_century(&date);
    // 20240305 splits into year 2024, month 202403 % 100 = 3 and day 5.
    const long year = date / 10000;
    const int month = date / 100 % 100;
    const int day = date % 100;
    // The month later indexes the name table as month - 1, so it has to lie in 1 to 12.
    sys_check(month >= 1 && month <= 12);
    sys_check(day >= 1 && day <= 31);

    for (const char *scan = picture; *scan;) {
        const char ch = *scan;
        // Handled before runs are counted, so an escaped character never joins the run after it:
        // "\mmm" writes "m" and then the two-digit month. A backslash at the very end writes
        // nothing.
        if (ch == '\\') {
            if (scan[1]) formatted += scan[1];
            scan += scan[1] ? 2 : 1;
            continue;
        }
        // The run length selects the form. The count stops at the NUL at the latest, because ch is
        // never NUL here.
        int run = 1;
        while (scan[run] == ch) run++;
        // Cleared when the letter has no form for this run length, or is no picture letter at all.
        bool done = true;
        switch (ch) {
        case 'c':
            if (run == 2)
                put_number(year / 100, 2);
            else
                done = false;
            break;
        case 'y':
            if (run == 1)
                put_number(julian_date(date), 1);
            else if (run == 2)
                put_number(year % 100, 2);
            else if (run == 4)
                put_number(year, 4);
            else
                done = false;
            break;
        case 'm':
            if (run == 1)
                put_short_number(month);
            else if (run == 2)
                put_number(month, 2);
            else if (run == 3 || run == 4)
                put_name(utl::conv_month_name[month - 1], run, false);
            else
                done = false;
            break;
        case 'd':
            if (run == 1)
                put_short_number(day);
            else if (run == 2)
                put_number(day, 2);
            else if (run == 3 || run == 4)
                put_name(utl::conv_day_name[day_of_week(date)], run, false);
            else
                done = false;
            break;
        case 'M':
            if (run == 3 || run == 4)
                put_name(utl::conv_month_name[month - 1], run, true);
            else
                done = false;
            break;
        case 'D':
            if (run == 3 || run == 4)
                put_name(utl::conv_day_name[day_of_week(date)], run, true);
            else
                done = false;
            break;
        case 'w':
            // day_of_week counts from 0, hence the + 1 for a single "w".
            if (run == 1)
                put_number(day_of_week(date) + 1, 1);
            else if (run == 2)
                put_number(week_of_year(date), 2);
            else
                done = false;
            break;
        case 'q':
            if (run == 1)
                put_number(year_quarter(date), 1);
            else
                done = false;
            break;
        default:
            done = false;
        }
        // Copies the run unchanged, which covers separators such as "/" as well as runs like "yyy"
        // or "mmmmm".
        if (!done) formatted.append(scan, static_cast<size_t>(run));
        scan += run;
    }
    return formatted.data();
}
