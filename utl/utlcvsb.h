// Text to Boolean.
#pragma once

#include "utl/utlconv.h"

// 1 when the text begins with "y", "t" or "1", 0 when it begins with "n",
// "f" or "0" (either case); else -1 with CONV_ERR_NOT_BOOLEAN.
int conv_str_bool(const char *string);
