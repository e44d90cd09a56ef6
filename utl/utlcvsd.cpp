// Text to date, and day names.
#include "utl/utlcvsd.h"

#include <cctype>
#include <cstring>

#include "utl/utlsyst.h"

// Reads a date by gathering the text into one string of at most eight digits, then cutting year,
// month and day out of it by position. Digit fields are padded to an even length and a month name
// adds two digits where it stands, so the parts must come in the order asked for. Only then are
// the positions, the century and the ranges worked out. The result is year * 10000 + month * 100 +
// day, with 0 for a part the format lacks. Day names are looked up separately by their first three
// letters.
static const char module_name[] = "utlcvsd";

namespace {

const char *const short_month[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};
const char *const short_day[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

const int MAX_DIGITS = 8;

// The digit string being built: every field and month name in turn.
struct digit_string {
    char digit[MAX_DIGITS + 1] = {};
    int count = 0;

    bool append(char ch) {
        if (count == MAX_DIGITS) return false;
        digit[count++] = ch;
        return true;
    }
    // Puts a "0" in front of the last digit, so that 5/4/00 reads as 050400.
    bool pad_last() {
        // Needs at least one digit already added, since it reads digit[count - 1].
        if (count == MAX_DIGITS) return false;
        digit[count] = digit[count - 1];
        digit[count - 1] = '0';
        count++;
        return true;
    }
    int number(int position, int length) const {
        int value = 0;
        for (int i = 0; i < length; i++) value = value * 10 + (digit[position + i] - '0');
        return value;
    }
};

LONG_DATE failed(int reason) {
    conv_reason = reason;
    return -1;
}

int lower(char ch) {
    return tolower(static_cast<unsigned char>(ch));
}

// The month of a word's first three letters, 0 when none.
int month_of(const char *word, size_t length) {
    // Keeps the three letters compared below inside the word. Letters after them are ignored, so
    // "jul" and "july" both give 7.
    if (length < 3) return 0;
    for (int month = 0; month < 12; month++)
        if (lower(word[0]) == short_month[month][0] && lower(word[1]) == short_month[month][1] &&
            lower(word[2]) == short_month[month][2])
            return month + 1;
    return 0;
}

} // namespace

LONG_DATE conv_str_date(const char *string, int flags, int format, int order) {
    sys_check(string != NULL);
    sys_check(format >= 0 && format <= 9);
    sys_check(order >= 1 && order <= 3);
    conv_reason = CONV_NO_ERRORS;
    // When several order flags are set, YMD wins over DMY, and DMY over MDY.
    if (flags & FLAG_D_ORDER_YMD)
        order = DATE_ORDER_YMD;
    else if (flags & FLAG_D_ORDER_DMY)
        order = DATE_ORDER_DMY;
    else if (flags & FLAG_D_ORDER_MDY)
        order = DATE_ORDER_MDY;
    const bool whole_date = format <= 3;
    const bool year_month = format >= 4 && format <= 6;
    const int max_delimiters = whole_date ? 2 : 1;

    digit_string digits;
    int field = 0; // digits in the current field
    int delimiters = 0;
    bool have_month_name = false;
    // The loop has no end test because the closing zero must also pass through the field check,
    // which pads the last field before the break.
    for (const char *scan = string;; scan++) {
        const unsigned char ch = static_cast<unsigned char>(*scan);
        if (isdigit(ch)) {
            if (!digits.append(static_cast<char>(ch))) return failed(CONV_ERR_DATE_SIZE);
            field++;
            continue;
        }
        // Any other character ends a digit field.
        if (field == 3 || field == 5) return failed(CONV_ERR_REJECT_3_5);
        if (field % 2 == 1 && !digits.pad_last()) return failed(CONV_ERR_DATE_SIZE);
        field = 0;
        if (ch == 0) break;

        if (isalpha(ch)) {
            if (have_month_name) return failed(CONV_ERR_MULTIPLE_MONTH);
            have_month_name = true;
            size_t length = 0;
            while (isalpha(static_cast<unsigned char>(scan[length]))) length++;
            const int month = month_of(scan, length);
            if (month == 0) return failed(CONV_ERR_BAD_MONTH);
            // "4 jul 99" builds "04", "07" and "99".
            if (!digits.append(static_cast<char>('0' + month / 10)) ||
                !digits.append(static_cast<char>('0' + month % 10)))
                return failed(CONV_ERR_DATE_SIZE);
            // One less than the word, as the loop's own step moves past its last letter.
            scan += length - 1;
        } else if (ispunct(ch)) {
            if (++delimiters > max_delimiters) return failed(CONV_ERR_MULTIPLE_DELIM);
        }
        // Blanks and other characters only end a field.
    }

    if (digits.count == 0) return 0;
    if (year_month) {
        // A day of 00 brings these formats to the same 6 or 8 digits as a whole date: "7/99"
        // becomes "079900".
        if (!digits.append('0') || !digits.append('0')) return failed(CONV_ERR_DATE_SIZE);
    }
    if (whole_date || year_month) {
        if (digits.count != 6 && digits.count != 8) return failed(CONV_ERR_DATE_SIZE);
    } else if (digits.count != 4)
        return failed(CONV_ERR_DATE_SIZE);

    // Where year, month and day sit in the digit string.
    const int year_size = digits.count == 8 ? 4 : 2;
    // Within a date, a position left at 0 belongs to the part that comes first, such as the day in
    // DMY order.
    int year_at = 0, month_at = 0, day_at = 0;
    if (whole_date) {
        if (order == DATE_ORDER_YMD) {
            month_at = year_size;
            day_at = year_size + 2;
        } else if (order == DATE_ORDER_DMY) {
            month_at = 2;
            year_at = 4;
        } else {
            day_at = 2;
            year_at = 4;
        }
    } else if (year_month) {
        if (order == DATE_ORDER_YMD)
            month_at = year_size;
        else
            year_at = 2;
        day_at = year_size + 2;
    } else if (order == DATE_ORDER_DMY)
        month_at = 2;
    else
        day_at = 2;

    int year = 0;
    if (whole_date || year_month) {
        year = digits.number(year_at, year_size);
        if (year < 50)
            year += 2000;
        else if (year < 100)
            year += 1900;
    }
    const int month = digits.number(month_at, 2);
    const int day = digits.number(day_at, 2);
    if (month < 1 || month > 12) return failed(CONV_ERR_OUT_OF_RANGE);
    if (!year_month) {
        static const int month_days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        if (day < 1 || day > month_days[month - 1]) return failed(CONV_ERR_OUT_OF_RANGE);
        // The table allows 29 days for February, so the year decides here. A month-and-day date
        // arrives with year 0, and leap_year(0) then settles whether 29 February passes.
        if (month == 2 && day == 29 && !leap_year(year)) return failed(CONV_ERR_OUT_OF_RANGE);
    }
    // "040799" in DMY order gives 1999 * 10000 + 7 * 100 + 4 = 19990704.
    return year * 10000 + month * 100 + day;
}

int conv_str_day(const char *string) {
    sys_check(string != NULL);
    conv_reason = CONV_NO_ERRORS;
    // A name that is not found gives -1 with conv_reason still CONV_NO_ERRORS, so callers must
    // test the result itself. "mon" and "Monday" both give 1.
    if (strlen(string) < 3) return -1;
    for (int day = 0; day < 7; day++)
        if (lower(string[0]) == short_day[day][0] && lower(string[1]) == short_day[day][1] &&
            lower(string[2]) == short_day[day][2])
            return day;
    return -1;
}
