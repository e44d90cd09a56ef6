// Time to text by flags.
#include "utl/utlcvts.h"

#include <string>

#include "utl/utlcvtp.h"
#include "utl/utlsyst.h"

namespace {

// Builds a picture from the flags and the room the width leaves, then has conv_time_pict format
// the time by it. Parts are added from the hour down while they fit; hour and minutes are the
// least accepted. The text is copied here so that a later conv_time_pict call cannot change it.
std::string formatted; // the result, overwritten by every call

} // namespace

char *conv_time_str(LONG_TIME time, int flags, char timesep, int width) {
    conv_reason = CONV_NO_ERRORS;
    // Escaped, so that a separator that is a picture letter stays itself.
    std::string separator;
    if (!(flags & FLAG_T_COMPACT) && timesep) {
        separator += '\\';
        separator += timesep;
    }
    const int separator_size = separator.empty() ? 0 : 1;
    int room = width;
    if (flags & FLAG_T_12_HOUR) room--;

    std::string picture = flags & FLAG_T_HH ? "hh" : "h";
    room -= 2;
    if (room < separator_size + 2) {
        conv_reason = CONV_ERR_DATE_OVERFLOW;
        return NULL;
    }
    picture += separator + (flags & FLAG_T_MM ? "mm" : "m");
    room -= separator_size + 2;
    // With ":" and width 8, hour and minutes leave 3, just enough for the seconds.
    if (room >= separator_size + 2) {
        picture += separator + (flags & FLAG_T_SS ? "ss" : "s");
        room -= separator_size + 2;
        if (room >= separator_size + 2) {
            picture += separator + (flags & FLAG_T_CC ? "cc" : "c");
            room -= separator_size + 2;
        }
    }
    if (flags & FLAG_T_12_HOUR) picture += room > 0 ? "aa" : "a";

    formatted = conv_time_pict(time, picture.c_str());
    return formatted.data();
}
