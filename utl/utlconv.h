// Conversions between texts and dates, times, numbers and Booleans: the
// shared error number, its texts and the flag values the conversion
// functions take. Each conversion lives in a module of its own
// (utlcvsb, utlcvsd, utlcvst, utlcvsn, utlcvdp, utlcvds, utlcvtp, utlcvts,
// utlcvns); the formatting functions return a static buffer of their
// module that the next call to them overwrites.
#pragma once

// Set to 0 by every conversion and to one of the numbers below when it
// fails; conv_reason_text[conv_reason] describes it.
extern int conv_reason;
extern const char *const conv_reason_text[];

enum : int {
    CONV_NO_ERRORS = 0,
    CONV_ERR_INVALID_INPUT = 1,
    CONV_ERR_OUT_OF_RANGE = 2,
    CONV_ERR_NOT_BOOLEAN = 3,
    CONV_ERR_MULTIPLE_AM = 4,
    CONV_ERR_DATE_OVERFLOW = 5, // date and time formatting
    CONV_ERR_DATE_SIZE = 6,
    CONV_ERR_MULTIPLE_DELIM = 7,
    CONV_ERR_BAD_MONTH = 8,
    CONV_ERR_REJECT_3_5 = 9,
    CONV_ERR_MULTIPLE_MONTH = 10,
    CONV_ERR_DECS_MISSING = 11,
    CONV_ERR_NUM_OVERFLOW = 12, // number formatting
    CONV_ERR_MULTIPLE_SIGN = 13,
    CONV_ERR_SIGN_REJECTED = 14,
    CONV_ERR_SIGN_BAD_FIN = 15,
    CONV_ERR_MULTIPLE_POINT = 16,
    CONV_ERR_DECS_REJECTED = 17,
    CONV_ERR_DECS_HIDDEN = 18,
    CONV_ERR_DECS_OVERFLOW = 19,
    CONV_ERR_TOO_MANY_DIGITS = 20,
    CONV_MAX_ERRORS = 21 // entries in conv_reason_text
};

// Date flags, shared by conv_date_str and conv_str_date. The order bits
// override the order argument and are tested in this sequence.
enum : int {
    FLAG_D_DD = 0x01,         // day as two digits
    FLAG_D_MM = 0x02,         // month as two digits
    FLAG_D_MONTH_NAME = 0x04, // month as a name
    FLAG_D_CCYY = 0x08,       // year as four digits
    FLAG_D_UPPER = 0x10,      // month name in capitals
    FLAG_D_ORDER_YMD = 0x20,
    FLAG_D_ORDER_DMY = 0x40,
    FLAG_D_ORDER_MDY = 0x80
};

// Date orders.
enum : int { DATE_ORDER_YMD = 1, DATE_ORDER_DMY = 2, DATE_ORDER_MDY = 3 };

// Date formats: 0-3 whole dates, 4-6 year and month, 7-9 month and day.
enum : int {
    DATE_YMD_COMPACT = 0,
    DATE_YMD_DELIM = 1,
    DATE_YMD_SPACE = 2,
    DATE_YMD_COMMA = 3,
    DATE_YM_COMPACT = 4,
    DATE_YM_DELIM = 5,
    DATE_YM_SPACE = 6,
    DATE_MD_COMPACT = 7,
    DATE_MD_DELIM = 8,
    DATE_MD_SPACE = 9
};

// Number flags, shared by conv_number_str and conv_str_number.
enum : int {
    FLAG_N_SIGNED = 0x01,
    FLAG_N_DECIMALS = 0x02,
    FLAG_N_LEFT = 0x04,
    FLAG_N_ZERO_FILL = 0x08,
    FLAG_N_ZERO_BLANK = 0x10,
    FLAG_N_THOUSANDS = 0x20 // not with FLAG_N_ZERO_FILL
};

// Decimal formats; any other value shows every decimal.
enum : int { DECS_SHOW_ALL = 1, DECS_DROP_ZEROS = 2, DECS_HIDE_ALL = 3 };

// Sign formats for signed numbers.
enum : int {
    SIGN_NEG_TRAIL = 1, // "123-" for negatives
    SIGN_ALL_TRAIL = 2, // "123+", "123-"
    SIGN_NEG_LEAD = 3,  // "-123" for negatives
    SIGN_ALL_LEAD = 4,  // "+123", "-123"
    SIGN_FINANCIAL = 5  // "(123)" for negatives
};

// Time flags for conv_time_str.
enum : int {
    FLAG_T_HH = 0x01,      // hour as two digits
    FLAG_T_MM = 0x02,      // minutes as two digits
    FLAG_T_SS = 0x04,      // seconds as two digits
    FLAG_T_CC = 0x08,      // centiseconds as two digits
    FLAG_T_COMPACT = 0x10, // no separator
    FLAG_T_12_HOUR = 0x20  // with am/pm
};

namespace utl {

// The fixed English names the conversions use, whatever the language.
extern const char *const conv_month_name[12]; // "January" ...
extern const char *const conv_day_name[7];    // "Sunday" ...

} // namespace utl
