// Date to text by format, order and flags.
#include "utl/utlcvds.h"

#include <string>

#include "utl/utlcvdp.h"
#include "utl/utlsyst.h"

static const char module_name[] = "utlcvds";

namespace {

// A copy of its own, so that a later direct call to conv_date_pict does not overwrite this result.
std::string formatted; // the result, overwritten by every call

// [format][order - 1]: "/" stands for the date separator.
const char *const date_template[10][3] = {
    {"ymd", "dmy", "mdy"},          {"y/m/d", "d/m/y", "m/d/y"}, {"y m d", "d m y", "m d y"},
    {"y, m d", "d m, y", "m d, y"}, {"ym", "my", "my"},          {"y/m", "m/y", "m/y"},
    {"y m", "m y", "m y"},          {"md", "dm", "md"},          {"m/d", "d/m", "m/d"},
    {"m d", "d m", "m d"},
};

} // namespace

// Builds a picture from the template and lets conv_date_pict do the formatting. With FLAG_D_DD,
// FLAG_D_MM and FLAG_D_CCYY, DATE_YMD_DELIM, day-month-year order and "/", 20240305 becomes
// "05/03/2024". The order argument must be valid even if a flag overrides it.
char *conv_date_str(LONG_DATE date, int flags, int format, int order, char datesep, int width) {
    sys_check(format >= 0 && format <= 9);
    sys_check(order >= 1 && order <= 3);
    if (flags & FLAG_D_ORDER_YMD)
        order = DATE_ORDER_YMD;
    else if (flags & FLAG_D_ORDER_DMY)
        order = DATE_ORDER_DMY;
    else if (flags & FLAG_D_ORDER_MDY)
        order = DATE_ORDER_MDY;

    std::string picture;
    for (const char *scan = date_template[format][order - 1]; *scan; scan++) switch (*scan) {
        case 'm':
            if (flags & FLAG_D_MONTH_NAME) {
                picture += flags & FLAG_D_UPPER ? "MMM" : "mmm";
                // The fourth letter asks for the full month name, used only when width is above
                // 16.
                if (width > 16) picture += flags & FLAG_D_UPPER ? "M" : "m";
            } else
                picture += flags & FLAG_D_MM ? "mm" : "m";
            break;
        case 'd':
            // A single letter may be blank-padded: "ymd" without flags gives "24 3 5" for
            // 20240305.
            picture += flags & FLAG_D_DD ? "dd" : "d";
            break;
        case 'y':
            picture += flags & FLAG_D_CCYY ? "yyyy" : "yy";
            break;
        // A zero datesep drops the separator altogether.
        case '/':
            // Escaped, so that a separator that is a picture letter stays itself.
            if (datesep) {
                picture += '\\';
                picture += datesep;
            }
            break;
        default:
            picture += *scan;
        }

    formatted = conv_date_pict(date, picture.c_str());
    conv_reason = CONV_NO_ERRORS;
    // The width is a limit, not a padding size. The cast keeps the comparison signed, so a
    // negative width is reported as overflow.
    if (static_cast<long>(formatted.size()) > width) {
        conv_reason = CONV_ERR_DATE_OVERFLOW;
        return NULL;
    }
    return formatted.data();
}
