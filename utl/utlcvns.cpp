// Number to text.
#include "utl/utlcvns.h"

#include <cctype>
#include <string>

#include "utl/utlsyst.h"

// Turns a number text into its display form in stages: take off the sign, check and split the
// digits, write the integer part, then the decimals, pad to the width, and put the sign in last.
// The sign waits because its place depends on where the padding left the figures. The returned
// pointer leads into one shared string, so a caller must copy the text before the next call.
// Errors go through failed, which leaves that string as it was.
static const char module_name[] = "utlcvns";

namespace {

const int MAX_WIDTH = 80;
const int MAX_DECIMALS = 100;

// The result, overwritten by every call; it grows with the number, since a
// width of 0 or less sets no limit.
std::string formatted;

char *failed(int reason) {
    conv_reason = reason;
    return NULL;
}

} // namespace

char *conv_number_str(const char *number, int flags, char dec_point, int decimals, int dec_format,
                      int width, int sign_format) {
    sys_check(number != NULL);
    sys_check(width <= MAX_WIDTH);
    sys_check(dec_point == '.' || dec_point == ',');
    conv_reason = CONV_NO_ERRORS;
    if (decimals > MAX_DECIMALS) return failed(CONV_ERR_DECS_OVERFLOW);
    const bool with_decimals = (flags & FLAG_N_DECIMALS) != 0;
    // Without the flag the count is ignored, so all digits of a text without a point are integer
    // digits. The range check comes after this, so a negative count is accepted then.
    if (!with_decimals) decimals = 0;
    sys_check(decimals >= 0);

    char sign = ' ';
    if (*number == ' ' || *number == '+' || *number == '-') sign = *number++;
    std::string digits = number;
    // One zero more than the decimals, so that the split below finds an integer digit: with 2
    // decimals "000" becomes "0" and "00". A sign alone ends up here too.
    if (digits.empty()) digits.assign(static_cast<size_t>(decimals) + 1, '0');

    // Split into integer digits and decimals.
    size_t point = std::string::npos;
    for (size_t i = 0; i < digits.size(); i++)
        if (digits[i] == '.') {
            if (point != std::string::npos) return failed(CONV_ERR_MULTIPLE_POINT);
            point = i;
        } else if (!isdigit(static_cast<unsigned char>(digits[i])))
            return failed(CONV_ERR_INVALID_INPUT);
    std::string whole, fraction;
    if (point != std::string::npos) {
        whole = digits.substr(0, point);
        fraction = digits.substr(point + 1);
    } else if (digits.size() > static_cast<size_t>(decimals)) {
        whole = digits.substr(0, digits.size() - static_cast<size_t>(decimals));
        fraction = digits.substr(whole.size());
    }
    // Both ".5" and a pointless text with no more digits than decimals end here: with 2 decimals
    // "12" fails, while "012" is 0.12.
    if (whole.empty()) return failed(CONV_ERR_DECS_MISSING);
    const bool zero = (whole + fraction).find_first_not_of('0') == std::string::npos;

    // Integer digits: leading zeros as blanks, thousands separators.
    const bool zero_fill = (flags & FLAG_N_ZERO_FILL) != 0;
    const bool left = (flags & FLAG_N_LEFT) != 0 && !zero_fill;
    const bool drop_blanks = (flags & FLAG_N_LEFT) != 0 || width <= 0;
    const bool grouped = (flags & FLAG_N_THOUSANDS) && !zero_fill;
    const char separator = dec_point == '.' ? ',' : '.';
    const size_t count = whole.size();
    // Size of the leftmost group: 7 digits start with 1, 6 digits with 3. "1234567" gets
    // separators after 1 and 4 digits, giving "1,234,567".
    const size_t first_group = count % 3 ? count % 3 : 3;
    std::string text;
    bool leading = true, last_blank = false;
    for (size_t i = 0; i < count; i++) {
        // The last digit is kept even when it is zero, so there is a figure for the sign to sit
        // beside.
        if (leading && whole[i] == '0' && i + 1 < count && !zero_fill) {
            if (!drop_blanks) text += ' ';
            last_blank = true;
        } else {
            leading = false;
            text += whole[i];
            last_blank = false;
        }
        const size_t done = i + 1;
        // Testing done >= first_group first keeps the unsigned subtraction from wrapping.
        // last_blank drops a separator that would follow a suppressed zero.
        if (grouped && done < count && done >= first_group && (done - first_group) % 3 == 0 &&
            !last_blank)
            text += separator;
    }

    // Decimals: completed with zeros, then trimmed as the format asks.
    // Without FLAG_N_DECIMALS no decimal is shown.
    if (with_decimals) {
        if (fraction.size() < static_cast<size_t>(decimals))
            fraction.append(static_cast<size_t>(decimals) - fraction.size(), '0');
        bool show_point = true;
        if (decimals > 0 && dec_format == DECS_DROP_ZEROS) {
            // "1.50" keeps "5"; for "2.00" nothing is found, npos + 1 is 0, and the whole fraction
            // goes, along with the point.
            fraction.erase(fraction.find_last_not_of('0') + 1);
            show_point = !fraction.empty();
        } else if (decimals > 0 && dec_format == DECS_HIDE_ALL) {
            fraction.clear();
            show_point = false;
        }
        if (show_point) {
            text += dec_point;
            text += fraction;
        }
    }

    // Padding, keeping room for the sign.
    const bool is_signed = (flags & FLAG_N_SIGNED) != 0;
    long length = static_cast<long>(text.size());
    // Brackets take two places, another sign one. The room is kept even when no sign will show, so
    // signed and unsigned figures line up.
    if (is_signed) length += sign_format == SIGN_FINANCIAL ? 2 : 1;
    if (length < width) {
        const size_t pad = static_cast<size_t>(width - length);
        if (left)
            text.append(pad, ' ');
        else
            text.insert(0, pad, zero_fill ? '0' : ' ');
    }

    if (is_signed) {
        const bool lead = sign_format == SIGN_NEG_LEAD || sign_format == SIGN_ALL_LEAD ||
                          sign_format == SIGN_FINANCIAL;
        const bool trail = sign_format == SIGN_NEG_TRAIL || sign_format == SIGN_ALL_TRAIL ||
                           sign_format == SIGN_FINANCIAL;
        if (lead) text.insert(0, 1, ' ');
        if (trail) text += ' ';
        // The sign goes on the blank next to the figures, wherever the
        // padding put them.
        const size_t before = text.find_first_not_of(' ') - 1;
        const size_t after = text.find_last_not_of(' ') + 1;
        if (!zero) switch (sign_format) {
            case SIGN_NEG_TRAIL:
                if (sign == '-') text[after] = '-';
                break;
            case SIGN_ALL_TRAIL:
                text[after] = sign;
                break;
            case SIGN_NEG_LEAD:
                if (sign == '-') text[before] = '-';
                break;
            case SIGN_ALL_LEAD:
                text[before] = sign;
                break;
            case SIGN_FINANCIAL:
                if (sign == '-') {
                    // Brackets take the outer ends, not the blanks next to the figures: -12 at
                    // width 6 gives "(  12)".
                    text.front() = '(';
                    text.back() = ')';
                }
                break;
            default:
                break;
            }
    }

    // Replaces the whole text, sign room and padding included.
    if ((flags & FLAG_N_ZERO_BLANK) && zero)
        text.assign(width > 0 ? static_cast<size_t>(width) : 0, ' ');
    if (width > 0 && static_cast<long>(text.size()) > width) return failed(CONV_ERR_NUM_OVERFLOW);
    formatted = text;
    return formatted.data();
}
