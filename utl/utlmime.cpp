// Base64 and the dates of mail and HTTP headers.
#include "utl/utlmime.h"

#include <array>
#include <cstdio>
#include <cstring>

// Converts bytes to and from base64, and header dates to and from local dates and times packed as
// decimal numbers. Both base64 directions rest on one alphabet, from which the reverse table is
// built at compile time. Reading a date drops the day name, picks one of three layouts from the
// first characters left, pulls the fields through a chain of Scanner calls, and checks all ranges
// together before packing the fields and converting them from GMT. Writing a date converts to GMT
// first and formats into a static buffer, so each call overwrites the text returned by the one
// before.
static const char module_name[] = "utlmime";

namespace {

constexpr char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Character to value; every character outside the alphabet is 0.
constexpr std::array<unsigned char, 256> base64_values = [] {
    std::array<unsigned char, 256> values{};
    // Stopping at 64 leaves out the NUL that ends the alphabet text, so its entry stays 0 and
    // every value fits in six bits.
    for (unsigned value = 0; value < 64; value++)
        values[static_cast<unsigned char>(base64_alphabet[value])] =
            static_cast<unsigned char>(value);
    return values;
}();

const char *const day_name[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by month number less one; reading and writing dates share this table.
const char *const month_name[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The month words are read into 20 bytes, the RFC 850 date word into 52.
const size_t MONTH_WORD = 20;
const size_t DATE_WORD = 52;

// A fixed set, whatever the locale. NUL is not in it, so loops that skip blanks stop at the end of
// the text.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads numbers and words one after the other, the way scanf's "%d", "%s"
// and literal characters do; after the first failure nothing more is read,
// so the fields not reached keep their values. Numbers stop growing at a
// billion, and words are cut to their buffer.
class Scanner {
  public:
    // Keeps only the pointer, so the text must outlive the chain of calls.
    explicit Scanner(const char *text) : at(text) {}

    Scanner &number(long *value) {
        if (failed) return *this;
        while (is_space(*at)) at++;
        // A digit must follow the sign at once: "- 5" fails and leaves the value as it was.
        const bool negative = *at == '-';
        if (*at == '-' || *at == '+') at++;
        if (!is_digit(*at)) {
            failed = true;
            return *this;
        }
        long result = 0;
        for (; is_digit(*at); at++)
            if (result < 1000000000L) result = result * 10 + (*at - '0');
        *value = negative ? -result : result;
        return *this;
    }
    Scanner &word(char *buffer, size_t size) {
        if (failed) return *this;
        while (is_space(*at)) at++;
        if (*at == '\0') {
            failed = true;
            return *this;
        }
        // The size must be at least 1, for the NUL. What does not fit stays in the text for the
        // next call: of a 25-letter word read into 20 bytes, 6 letters remain, and a number read
        // next fails on them.
        size_t length = 0;
        for (; *at && !is_space(*at) && length < size - 1; at++) buffer[length++] = *at;
        buffer[length] = '\0';
        return *this;
    }
    Scanner &literal(char expected) {
        // Unlike number and word, this skips no blanks: "08 :49" fails at the colon.
        if (failed) return *this;
        if (*at == expected)
            at++;
        else
            failed = true;
        return *this;
    }

  private:
    const char *at;
    bool failed = false;
};

// 1-12 for a month abbreviation (exact case), -1 for anything else.
long month_number(const char *word, size_t length) {
    for (long month = 0; month < 12; month++)
        if (length == 3 && memcmp(word, month_name[month], 3) == 0) return month + 1;
    return -1;
}

// The leading digits of at most `length` characters, as atoi reads them,
// stopping at a billion.
long leading_number(const char *text, size_t length) {
    // Takes neither blanks nor a sign. Text without a leading digit gives 0, which as a day fails
    // the caller's range check.
    long value = 0;
    for (size_t at = 0; at < length && is_digit(text[at]); at++)
        if (value < 1000000000L) value = value * 10 + text[at] - '0';
    return value;
}

} // namespace

size_t encode_base64(const void *source, char *target, size_t source_size) {
    sys_check(source != NULL && target != NULL);
    const unsigned char *in = static_cast<const unsigned char *>(source);
    char *out = target;
    for (size_t at = 0; at < source_size; at += 3) {
        const size_t left = source_size - at;
        // Packs up to three bytes into 24 bits, missing ones as 0, then cuts them into four 6-bit
        // indexes. "Ma" gives 19, 22 and 4, so "TWE" and one "=".
        const unsigned long group = static_cast<unsigned long>(in[at]) << 16 |
                                    (left > 1 ? static_cast<unsigned long>(in[at + 1]) << 8 : 0) |
                                    (left > 2 ? in[at + 2] : 0);
        *out++ = base64_alphabet[group >> 18 & 0x3F];
        *out++ = base64_alphabet[group >> 12 & 0x3F];
        *out++ = left > 1 ? base64_alphabet[group >> 6 & 0x3F] : '=';
        *out++ = left > 2 ? base64_alphabet[group & 0x3F] : '=';
    }
    *out = '\0';
    return static_cast<size_t>(out - target);
}

size_t decode_base64(const char *source, void *target, size_t source_size) {
    sys_check(source != NULL && target != NULL);
    const unsigned char *in = reinterpret_cast<const unsigned char *>(source);
    unsigned char *out = static_cast<unsigned char *>(target);
    // One to three characters left at the end are ignored. Each group is read whole before its
    // bytes are written, and output never overtakes input, so source and target may be the same
    // buffer.
    for (size_t at = 0; at + 4 <= source_size; at += 4) {
        const unsigned long group = static_cast<unsigned long>(base64_values[in[at]]) << 18 |
                                    static_cast<unsigned long>(base64_values[in[at + 1]]) << 12 |
                                    static_cast<unsigned long>(base64_values[in[at + 2]]) << 6 |
                                    base64_values[in[at + 3]];
        *out++ = static_cast<unsigned char>(group >> 16);
        *out++ = static_cast<unsigned char>(group >> 8);
        *out++ = static_cast<unsigned char>(group);
    }
    *out = '\0';
    return static_cast<size_t>(out - static_cast<unsigned char *>(target));
}

Bool decode_mime_time(const char *mime_string, LONG_DATE *date, LONG_TIME *time) {
    sys_check(mime_string != NULL && date != NULL && time != NULL);
    // The day name, up to the first blank, says nothing the date does not.
    const char *text = strpbrk(mime_string, " \t");
    if (text == NULL) return FALSE;
    while (is_space(*text)) text++;

    // Fields not read stay 0, but a date without its year is none.
    long day = 0, month = -1, year = -1, hour = 0, minute = 0, second = 0;
    // A letter means the month comes first; a "-" in third place means the dashed form; the rest
    // is read as day, month, year.
    if (is_letter(text[0])) {
        // asctime: "Nov  6 08:49:37 1994"
        char word[MONTH_WORD] = "";
        // The year comes last here, so a failure anywhere before it leaves -1 and the date is
        // refused.
        Scanner(text)
            .word(word, sizeof(word))
            .number(&day)
            .number(&hour)
            .literal(':')
            .number(&minute)
            .literal(':')
            .number(&second)
            .number(&year);
        month = month_number(word, strlen(word));
    } else if (text[0] && text[1] && text[2] == '-') {
        // RFC 850: "06-Nov-94 08:49:37 GMT", the word split by position.
        char word[DATE_WORD] = "";
        Scanner(text)
            .word(word, sizeof(word))
            .number(&hour)
            .literal(':')
            .number(&minute)
            .literal(':')
            .number(&second);
        // In "06-Nov-94" the day is at 0, the month at 3 and the year at 7. The length tests keep
        // a short word from being read past its end.
        const size_t length = strlen(word);
        day = leading_number(word, 2);
        month = length >= 6 ? month_number(word + 3, 3) : -1;
        year = length > 7 && is_digit(word[7]) ? leading_number(word + 7, length - 7) : -1;
    } else {
        // RFC 1123: "06 Nov 1994 08:49:37 GMT"
        char word[MONTH_WORD] = "";
        // The year is read before the time, so "06 Nov 1994" alone is accepted as midnight.
        Scanner(text)
            .number(&day)
            .word(word, sizeof(word))
            .number(&year)
            .number(&hour)
            .literal(':')
            .number(&minute)
            .literal(':')
            .number(&second);
        month = month_number(word, strlen(word));
    }
    // Two-digit years run from 1970 to 2069: 94 becomes 1994, 69 becomes 2069. A missing year, -1,
    // is left for the check below to refuse.
    if (year >= 0 && year < 100) year += year >= 70 ? 1900 : 2000;

    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59 || year < 0 || year > 9999)
        return FALSE;
    // 6 November 1994 packs to 19941106, and 08:49:37 to 8493700, whose last two digits, below the
    // seconds, are always 0 here.
    const LONG_DATE gmt_date = static_cast<LONG_DATE>(year * 10000 + month * 100 + day);
    const LONG_TIME gmt_time =
        static_cast<LONG_TIME>(hour * 1000000 + minute * 10000 + second * 100);
    gmt_to_local(gmt_date, gmt_time, date, time);
    return TRUE;
}

char *encode_mime_time(LONG_DATE date, LONG_TIME time) {
    static char buffer[50];
    LONG_DATE gmt_date;
    LONG_TIME gmt_time;
    local_to_gmt(date, time, &gmt_date, &gmt_time);
    const int month = gmt_date / 100 % 100;
    // The month is checked first because it also indexes month_name below; -1 leads to the "?"
    // text.
    const int weekday = month >= 1 && month <= 12 ? day_of_week(gmt_date) : -1;
    if (weekday < 0 || weekday > 6)
        snprintf(buffer, sizeof(buffer), "?");
    else
        snprintf(buffer, sizeof(buffer), "%s, %02d %s %04d %02d:%02d:%02d GMT", day_name[weekday],
                 gmt_date % 100, month_name[month - 1], gmt_date / 10000, gmt_time / 1000000,
                 gmt_time / 10000 % 100, gmt_time / 100 % 100);
    return buffer;
}
