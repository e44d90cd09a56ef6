/*
 * Computes where values stand on a line and how they are written. layout_node must run before a
 * node is evaluated, as parents use its indent, and layout_node_out after it, as it measures the
 * result. For a substitution, pretty_print changes the value in place, html_escape makes a longer
 * copy, and format_output prints it through a checked printf format. Both modifier functions split
 * the modifier list with modifier_words, so they agree on what a word is.
 */
#include "ztl/zgfmt.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "utl/utlhttp.h"
#include "utl/utlmem.h"

static const char module_name[] = "zgfmt";

namespace {

enum {
    FORMAT_TEXT_MAX = 30, // format text and its leading blanks
    FIELD_MAX = 1023,     // width or precision
};

// Stops at the limits instead of wrapping, so a very large drift keeps its sign.
int32_t clamp32(long long value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

bool is_upper(char ch) {
    return ch >= 'A' && ch <= 'Z';
}
bool is_lower(char ch) {
    return ch >= 'a' && ch <= 'z';
}
bool is_letter(char ch) {
    return is_upper(ch) || is_lower(ch);
}
bool is_digit(char ch) {
    return ch >= '0' && ch <= '9';
}

// Letters only change case; everything else stays.
char *to_upper(char *text) {
    for (char *scan = text; *scan; scan++)
        if (is_lower(*scan)) *scan = static_cast<char>(*scan - 'a' + 'A');
    return text;
}
char *to_lower(char *text) {
    for (char *scan = text; *scan; scan++)
        if (is_upper(*scan)) *scan = static_cast<char>(*scan - 'A' + 'a');
    return text;
}

// An identifier for C ("_") or COBOL ("-"): a letter first, then letters
// and digits, every other character replaced.
void to_identifier(char *text, char replacement) {
    if (*text && !is_letter(*text)) *text = replacement;
    for (char *scan = text; *scan; scan++)
        if (!is_letter(*scan) && !is_digit(*scan)) *scan = replacement;
}

// The value follows the case of the written name, when that shows one.
void follow_example(char *value, const char *example) {
    if (strlen(example) < 2) return;
    bool lower_anywhere = false, upper_after_first = false;
    for (const char *scan = example; *scan; scan++) {
        if (is_lower(*scan)) lower_anywhere = true;
        if (scan > example && is_upper(*scan)) upper_after_first = true;
    }
    if (is_upper(*example) && !lower_anywhere)
        to_upper(value);
    else if (is_upper(*example) && !upper_after_first)
        strneat(value);
    else if (is_lower(*example) && !upper_after_first)
        to_lower(value);
}

// The low 32 bits of the value truncated toward zero, as a signed number;
// 0 for NaN and the infinities.
long low_32_bits(double value) {
    if (!std::isfinite(value)) return 0;
    // The remainder is taken first because casting a double outside the target's range is
    // undefined. 3000000000 comes out as -1294967296, and -1 passes through 4294967295 back to -1.
    double low = std::fmod(std::trunc(value), 4294967296.0);
    if (low < 0) low += 4294967296.0;
    return static_cast<int32_t>(static_cast<uint32_t>(low));
}

// The format is built from the whitelist of format_output only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int print_long(char *buffer, const char *format, long value) {
    return snprintf(buffer, ZG_FORMAT_MAX, format, value);
}
int print_unsigned(char *buffer, const char *format, unsigned long value) {
    return snprintf(buffer, ZG_FORMAT_MAX, format, value);
}
int print_char(char *buffer, const char *format, int value) {
    return snprintf(buffer, ZG_FORMAT_MAX, format, value);
}
int print_double(char *buffer, const char *format, double value) {
    return snprintf(buffer, ZG_FORMAT_MAX, format, value);
}
int print_text(char *buffer, const char *format, const char *value) {
    return snprintf(buffer, ZG_FORMAT_MAX, format, value);
}
#pragma GCC diagnostic pop

// Reads decimal digits into the format; the field's value, held below a
// bound well above the largest accepted one.
long copy_digits(const char **scan, std::string &format) {
    long value = 0;
    for (; is_digit(**scan); (*scan)++) {
        format += **scan;
        // Growth stops once the value is above FIELD_MAX, so it reaches 10239 at most however many
        // digits follow, and a field that is too large is still seen as such.
        if (value <= FIELD_MAX) value = value * 10 + (**scan - '0');
    }
    return value;
}

} // namespace

// Shrinks a wide gap to make up for text on its left that grew. Gaps up to the threshold stay.
// With threshold 2, a gap of 10 and a drift of 3 give indent 7 and drift 0; a gap of 5 and a drift
// of 4 can only shrink to 3, the least still above the threshold, which leaves a drift of 2. A
// negative drift widens the gap.
void layout_node(SCRIPT_NODE *node) {
    const long long spaces = node->spaces, threshold = zg_run.shuffle;
    long long shuffle = node->shuffle_in, indent = spaces;
    if (spaces > threshold) {
        if (spaces - shuffle > threshold) {
            indent = spaces - shuffle;
            shuffle = 0;
        } else {
            indent = threshold + 1;
            shuffle = shuffle + 1 - (spaces - threshold);
        }
    }
    node->indent = indent < 0 ? 0 : clamp32(indent);
    node->shuffle_in = clamp32(shuffle);
}

// A text result always has its text: nothing is made here.
void layout_node_out(SCRIPT_NODE *node) {
    // A new line starts without drift. Otherwise a text adds the difference between its own length
    // and node->length: drift 2, 9 characters and a length of 6 give 5. For other result types
    // shuffle_out keeps its value.
    if (node->line_break)
        node->shuffle_out = 0;
    else if (node->result_type == RESULT_STRING)
        node->shuffle_out = clamp32(
            static_cast<long long>(node->shuffle_in) +
            static_cast<long long>(node->result_s ? strlen(node->result_s) : 0) - node->length);
}

// Capitalises each run of letters and lowers the rest of it. Any other character ends the run:
// "ab1cd EF" becomes "Ab1Cd Ef".
char *strneat(char *text) {
    bool in_word = false;
    for (char *scan = text; *scan; scan++) {
        if (!is_letter(*scan))
            in_word = false;
        else if (in_word) {
            if (is_upper(*scan)) *scan = static_cast<char>(*scan - 'A' + 'a');
        } else {
            if (is_lower(*scan)) *scan = static_cast<char>(*scan - 'a' + 'A');
            in_word = true;
        }
    }
    return text;
}

namespace {

// The modifier words, in lower case, split at commas and blanks.
std::vector<std::string> modifier_words(const char *modifiers) {
    std::vector<std::string> list;
    std::string words = modifiers;
    to_lower(words.data());
    for (size_t start = 0; start < words.size();) {
        size_t end = words.find_first_of(", \t", start);
        if (end == std::string::npos) end = words.size();
        list.push_back(words.substr(start, end - start));
        // Steps over one separator only, so "upper, c" also yields an empty word between comma and
        // blank. It equals no modifier and does no harm.
        start = end + 1;
    }
    return list;
}

} // namespace

// Applies the words in the order written and never changes the length, so it can work in place. An
// explicit case word, "html" or an empty modifier text switches the example off; "c" and "cobol"
// leave it on: "1st name" with "c" and the example "NAME" becomes "_ST_NAME".
void pretty_print(char *value, const char *modifiers, const char *case_example) {
    if (value == NULL || *value == '\0') return;
    if (modifiers) {
        if (*modifiers == '\0') case_example = NULL;
        for (const std::string &word : modifier_words(modifiers)) {
            if (word == "lower" || word == "upper" || word == "neat") {
                case_example = NULL;
                if (word == "lower")
                    to_lower(value);
                else if (word == "upper")
                    to_upper(value);
                else
                    strneat(value);
            } else if (word == "c")
                to_identifier(value, '_');
            else if (word == "cobol")
                to_identifier(value, '-');
            else if (word == "html") // escaped afterwards, as it stands
                case_example = NULL;
        }
    }
    if (case_example) follow_example(value, case_example);
}

// The list is lowered before the comparison, so word must be given in lower case.
Bool has_modifier(const char *modifiers, const char *word) {
    if (modifiers == NULL) return FALSE;
    for (const std::string &each : modifier_words(modifiers))
        if (each == word) return TRUE;
    return FALSE;
}

// Returns a new block that passes to the caller, or NULL after a report; text itself is not
// changed.
char *html_escape(const char *text) {
    std::string escaped;
    for (const char *scan = text; *scan; scan++) {
        if (*scan == '\'') {
            escaped += "&#39;";
            continue;
        }
        char entity[8];
        // The return value serves as the number of characters to append; the call fills entity
        // before append reads it.
        escaped.append(entity, encode_meta_char(entity, *scan, sizeof entity, FALSE));
    }
    char *copy = mem_strdup(escaped.c_str());
    if (copy == NULL) zg_no_memory();
    return copy;
}

// Prints the value of substitute into buffer, which must hold ZG_FORMAT_MAX bytes: 0, or -1 after
// a report.
int format_output(char *buffer, SCRIPT_NODE *substitute) {
    SCRIPT_NODE *format_node = substitute->format;
    sys_check(buffer != NULL && format_node != NULL);
    const char *text = string_result(format_node);
    if (text == NULL) return -1;
    const long blanks = format_node->spaces > 0 ? format_node->spaces : 0;
    if (strlen(text) + size_t(blanks) > FORMAT_TEXT_MAX) {
        zg_report_error('W', ztl::msg::format_too_long, text);
        return -1;
    }
    std::string format = "%";
    // Blanks before the format act as printf's blank flag, for which one is enough however many
    // were written.
    if (blanks > 0) format += ' ';
    const char *scan = text;
    while (*scan && strchr("#0- +", *scan)) format += *scan++;
    const long width = copy_digits(&scan, format);
    long precision = 0;
    if (*scan == '.') {
        format += *scan++;
        precision = copy_digits(&scan, format);
    }
    const char conversion = *scan;
    // Just one conversion may stand there, and it must be the last character, so the format takes
    // exactly the one argument passed. The NUL is tested first because strchr would find it in the
    // list.
    if (conversion == '\0' || scan[1] != '\0' || !strchr("diouxXeEfgcs", conversion)) {
        zg_report_error('W', ztl::msg::invalid_format, text);
        return -1;
    }
    if (width > FIELD_MAX || precision > FIELD_MAX) {
        zg_report_error('W', ztl::msg::substitution_too_long);
        return -1;
    }
    // The integer helpers pass a long, so an 'l' goes in before the conversion: "5d" is printed
    // with "%5ld".
    int length;
    if (strchr("di", conversion))
        length = print_long(buffer, (format + 'l' + conversion).c_str(),
                            low_32_bits(number_result(substitute)));
    else if (strchr("ouxX", conversion))
        length = print_unsigned(buffer, (format + 'l' + conversion).c_str(),
                                static_cast<unsigned long>(low_32_bits(number_result(substitute))));
    else if (strchr("eEfg", conversion))
        length = print_double(buffer, (format + conversion).c_str(), number_result(substitute));
    else if (conversion == 'c')
        length = print_char(buffer, (format + conversion).c_str(),
                            static_cast<int>(low_32_bits(number_result(substitute))));
    else {
        const char *value = string_result(substitute);
        if (value == NULL) return -1;
        length = print_text(buffer, (format + conversion).c_str(), value);
    }
    // snprintf returns the length the full text would have had, so a value at or above the buffer
    // size means that it was cut.
    if (length < 0 || length >= ZG_FORMAT_MAX) {
        zg_report_error('W', ztl::msg::substitution_too_long);
        return -1;
    }
    return 0;
}
