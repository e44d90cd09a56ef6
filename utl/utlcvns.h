// Number to text.
#pragma once

#include "utl/utlconv.h"

// Formats a number text (an optional blank, "+" or "-", digits and an
// optional "."; without a point the last `decimals` digits are the
// decimals; "" is zero) by the FLAG_N_ flags: `dec_point` as the decimal
// point, `decimals` decimals with FLAG_N_DECIMALS (DECS_DROP_ZEROS and
// DECS_HIDE_ALL trim them), padded to `width` (none when 0 or less), and
// with FLAG_N_SIGNED the sign placed by `sign_format` (SIGN_NEG_TRAIL ...).
// NULL with conv_reason when the result is longer than a positive width or
// the number is malformed.
char *conv_number_str(const char *number, int flags, char dec_point, int decimals, int dec_format,
                      int width, int sign_format);
