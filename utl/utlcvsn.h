// Text to number.
#pragma once

#include "utl/utlconv.h"

// Reads a number as a person types it (digits, `dec_point`, thousands
// separators with FLAG_N_THOUSANDS, "+", "-" or "(...)" with FLAG_N_SIGNED)
// and gives it as exactly `width` characters: the digits right-aligned
// with leading zeros, `decimals` of them decimals (implied, no point),
// and with FLAG_N_SIGNED a first position of "+", "-" or, for zero, a
// blank. Reading stops at the end or at a blank after a digit. NULL with
// conv_reason on error.
char *conv_str_number(const char *string, int flags, char dec_point, int decimals, int dec_format,
                      int width);
