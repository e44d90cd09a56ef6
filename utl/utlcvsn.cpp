// Text to number.
#include "utl/utlcvsn.h"

#include <cctype>
#include <cstring>
#include <string>

#include "utl/utlsyst.h"

// Collects the typed digits without sign, point or separators, fills up the missing decimals, and
// writes them right-aligned into a fixed buffer with zeros in front. With FLAG_N_SIGNED the first
// position is then taken for the sign. "-12.5" with 2 decimals and width 6 passes through "1250"
// and "001250" to "-01250". The buffer is shared by all calls, and a failed call may already have
// overwritten it.
static const char module_name[] = "utlcvsn";

namespace {

const int MAX_WIDTH = 80;
char formatted[MAX_WIDTH + 1]; // the result, overwritten by every call

char *failed(int reason) {
    conv_reason = reason;
    return NULL;
}

} // namespace

char *conv_str_number(const char *string, int flags, char dec_point, int decimals, int dec_format,
                      int width) {
    sys_check(string != NULL);
    sys_check(width >= 1 && width <= MAX_WIDTH);
    sys_check(dec_point == '.' || dec_point == ',');
    sys_check(!(flags & FLAG_N_DECIMALS) || (decimals >= 0 && decimals < width));
    sys_check(!(flags & FLAG_N_SIGNED) || width >= 2);
    conv_reason = CONV_NO_ERRORS;
    const char thousands = dec_point == '.' ? ',' : '.';

    std::string digits;
    int decimals_read = 0;
    bool have_point = false, have_digit = false;
    bool open_bracket = false;
    char sign = 0; // the sign read: '+', '-' or 0
    for (const char *scan = string; *scan; scan++) {
        const char ch = *scan;
        if (isdigit(static_cast<unsigned char>(ch))) {
            digits += ch;
            have_digit = true;
            if (have_point) decimals_read++;
        } else if (ch == ' ') {
            // Blanks before the first digit are skipped, and the first one after it ends the
            // reading, so "12 34" gives 12 and a closing bracket must follow its digits directly.
            if (have_digit) break;
        } else if (ch == dec_point) {
            if (have_point) return failed(CONV_ERR_MULTIPLE_POINT);
            if (!(flags & FLAG_N_DECIMALS)) return failed(CONV_ERR_DECS_REJECTED);
            have_point = true;
        } else if (ch == '+' || ch == '-' || ch == '(') {
            if (!(flags & FLAG_N_SIGNED)) return failed(CONV_ERR_SIGN_REJECTED);
            // A sign may stand before or after the digits, but just once; a closed bracket counts
            // as "-".
            if (sign || open_bracket) return failed(CONV_ERR_MULTIPLE_SIGN);
            if (ch == '(')
                open_bracket = true;
            else
                sign = ch;
        } else if (ch == ')') {
            if (!open_bracket) return failed(CONV_ERR_SIGN_BAD_FIN);
            open_bracket = false;
            sign = '-';
        } else if (ch == thousands && (flags & FLAG_N_THOUSANDS))
            continue;
        else
            return failed(CONV_ERR_INVALID_INPUT);
    }

    if (flags & FLAG_N_DECIMALS) {
        if (dec_format == DECS_HIDE_ALL && have_point) return failed(CONV_ERR_DECS_HIDDEN);
        // Must come before the padding, whose count would otherwise be negative.
        if (decimals_read > decimals) return failed(CONV_ERR_DECS_OVERFLOW);
        digits.append(static_cast<size_t>(decimals - decimals_read), '0');
    }
    // Typed leading zeros count as well: "0012" does not fit a width of 3.
    if (static_cast<int>(digits.size()) > width) return failed(CONV_ERR_TOO_MANY_DIGITS);
    const size_t lead = static_cast<size_t>(width) - digits.size();
    memset(formatted, '0', lead);
    memcpy(formatted + lead, digits.data(), digits.size());
    formatted[width] = 0;

    if (flags & FLAG_N_SIGNED) {
        // The sign overwrites this position, so no figure other than zero may stand there.
        if (formatted[0] != '0') return failed(CONV_ERR_TOO_MANY_DIGITS);
        if (open_bracket) return failed(CONV_ERR_SIGN_BAD_FIN);
        if (strspn(formatted, "0") == static_cast<size_t>(width))
            formatted[0] = ' ';
        else
            formatted[0] = sign == '-' ? '-' : '+';
    }
    return formatted;
}
