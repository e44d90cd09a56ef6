// Text to Boolean.
#include "utl/utlcvsb.h"

#include <cstddef>

#include "utl/utlsyst.h"

// Maps a text to 1, 0 or -1 by its first character alone, so "yesterday" gives 1 and an empty text
// gives -1.
static const char module_name[] = "utlcvsb";

int conv_str_bool(const char *string) {
    sys_check(string != NULL);
    conv_reason = CONV_NO_ERRORS;
    switch (string[0]) {
    case 'y':
    case 'Y':
    case 't':
    case 'T':
    case '1':
        return 1;
    case 'n':
    case 'N':
    case 'f':
    case 'F':
    case '0':
        return 0;
    default:
        conv_reason = CONV_ERR_NOT_BOOLEAN;
        return -1;
    }
}
