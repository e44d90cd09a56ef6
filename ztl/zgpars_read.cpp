// The ZTL parser's recognisers: each looks at the line from the read
// position for one kind of token. The token readers of the dialog
// (zgpars.cpp) try them in turn, so each either takes its token (the
// event, the token's place, length and blanks, the read position past it)
// or leaves everything as it was for the next one. The events they give
// are the dialog's, bound by zgpars.cpp in dialog_event.
#include <array>
#include <cstring>

#include "ztl/zgpars_priv.h"

namespace zgpars {

// The line and the last token (zgpars_priv.h says what each holds).
const char *script_line;
int script_ptr, prev_posn, prev_pending;
int token_posn, token_length, token_spaces, pending_spaces;
char the_token;
int the_operator;
std::vector<char> quote_stack;

namespace {

bool take(int16_t event, int length) {
    token_posn = script_ptr;
    token_length = length;
    token_spaces = pending_spaces;
    pending_spaces = 0;
    the_token = script_line[script_ptr];
    script_ptr += length;
    driver.the_next_event = event;
    return true;
}

bool with_operator(int code, int16_t event, int length) {
    the_operator = code;
    return take(event, length);
}

// Length of the run from the read position up to a character for which
// ends() holds; "\" and the character after it go together, except that a
// "\" ending the line ends the run.
template <class Ends> int run_length(Ends ends) {
    int i = script_ptr;
    for (;;) {
        const char c = script_line[i];
        if (c == '\0' || ends(i)) break;
        if (c == '\\') {
            if (script_line[i + 1] == '\0') break;
            i += 2;
        } else
            i++;
    }
    return i - script_ptr;
}

bool substitution_at(int i) {
    return script_line[i] == '$' && script_line[i + 1] == '(';
}

bool name_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

// The readers try a dozen or more fixed texts in turn at each token; the
// first character turns nearly all of them away before any comparison.
bool fixed(const char *text, int16_t event) {
    const char *at = script_line + script_ptr;
    if (*at != *text) return false;
    int length = 1;
    for (; text[length]; length++)
        if (at[length] != text[length]) return false;
    return take(event, length);
}

bool spaces(void) {
    int length = 0;
    while (script_line[script_ptr + length] == ' ') length++;
    if (length == 0) return false;
    token_posn = script_ptr;
    token_length = length;
    pending_spaces += length;
    script_ptr += length;
    driver.the_next_event = dialog_event.spaces;
    return true;
}

bool sign(void) {
    const char c = script_line[script_ptr];
    if (c != '+' && c != '-') return false;
    return with_operator(c == '+' ? OP_PLUS : OP_MINUS, dialog_event.sign, 1);
}

bool unary(void) {
    return script_line[script_ptr] == '!' && with_operator(OP_NOT, dialog_event.unary_operator, 1);
}

bool next_argument(void) {
    return script_line[script_ptr] == ',' &&
           with_operator(OP_NEXT_ARG, dialog_event.next_argument, 1);
}

// The longest operator text that the line continues with; "?" alone is
// the default operator.
bool operator_token(void) {
    // The characters an operator begins with, from the operator table:
    // most tokens are turned away by their first character.
    static const std::array<bool, 256> starts = [] {
        std::array<bool, 256> table{};
        for (int code = OP_TIMES; code < OP_NEXT_ARG; code++)
            table[static_cast<unsigned char>(operator_text(code)[0])] = true;
        return table;
    }();
    const char *at = script_line + script_ptr;
    if (!starts[static_cast<unsigned char>(*at)]) return false;
    int best = 0;
    size_t best_length = 0;
    for (int code = OP_TIMES; code < OP_NEXT_ARG; code++) {
        const char *text = operator_text(code);
        if (*text != *at) continue;
        const size_t length = strlen(text);
        if (length > best_length && strncmp(at, text, length) == 0) {
            best = code;
            best_length = length;
        }
    }
    if (best_length == 0) return false;
    return with_operator(best, best == OP_DEFAULT ? dialog_event.default_ : dialog_event.operator_,
                         static_cast<int>(best_length));
}

// "=", or one of "*/+-?|&" followed by "=".
bool assign(void) {
    static const struct {
        char c;
        int code;
    } assignments[] = {{'*', OP_TIMES},   {'/', OP_DIVIDE}, {'+', OP_PLUS}, {'-', OP_MINUS},
                       {'?', OP_DEFAULT}, {'|', OP_OR},     {'&', OP_AND}};
    const char c = script_line[script_ptr];
    if (c == '=') return with_operator(OP_JUXTAPOSE, dialog_event.assign, 1);
    if (c == '\0' || script_line[script_ptr + 1] != '=') return false;
    for (const auto &a : assignments)
        if (a.c == c) return with_operator(a.code, dialog_event.assign, 2);
    return false;
}

bool number(void) {
    int length = 0;
    while (script_line[script_ptr + length] >= '0' && script_line[script_ptr + length] <= '9')
        length++;
    return length > 0 && take(dialog_event.number, length);
}

bool quote(void) {
    const char c = script_line[script_ptr];
    return (c == '\'' || c == '"') && take(dialog_event.quote, 1);
}

bool closing_quote(void) {
    if (quote_stack.empty() || script_line[script_ptr] != quote_stack.back()) return false;
    quote_stack.pop_back();
    return take(dialog_event.quote, 1);
}

bool extend(void) {
    return script_line[script_ptr] == '\\' && script_line[script_ptr + 1] == '\0' &&
           take(dialog_event.extend, 1);
}

bool end_of_line(void) {
    return script_line[script_ptr] == '\0' && take(dialog_event.end_of_line, 0);
}

bool other(void) {
    return take(dialog_event.other, 0);
}

// Template or string text: up to a blank, "$(" or the stop character.
bool text(char stop) {
    const int length = run_length([stop](int i) {
        const char c = script_line[i];
        return c == ' ' || (stop && c == stop) || substitution_at(i);
    });
    return length > 0 && take(dialog_event.text, length);
}

// The text of «[...]»: up to "]" or "$(".
bool bracketed_text(void) {
    const int length =
        run_length([](int i) { return script_line[i] == ']' || substitution_at(i); });
    return length > 0 && take(dialog_event.literal, length);
}

bool modifier_text(void) {
    const int length = run_length([](int i) {
        const char c = script_line[i];
        return c == ':' || c == '%' || c == ')' || c == ' ' || substitution_at(i);
    });
    return length > 0 && take(dialog_event.text, length);
}

bool comment_text(void) {
    const char *rest = script_line + script_ptr;
    const char *end = strstr(rest, "*/");
    const int length = static_cast<int>(end ? end - rest : strlen(rest));
    return length > 0 && take(dialog_event.text, length);
}

// A name: letters, digits, "_" and escapes.
bool literal(void) {
    int i = script_ptr;
    for (;;) {
        if (name_character(script_line[i]))
            i++;
        else if (script_line[i] == '\\' && script_line[i + 1] != '\0')
            i += 2;
        else
            break;
    }
    return i > script_ptr && take(dialog_event.literal, i - script_ptr);
}

void start_reader(bool collect_blanks) {
    prev_posn = script_ptr;
    prev_pending = pending_spaces;
    driver.the_next_event = NO_EVENT;
    if (collect_blanks)
        while (script_line[script_ptr] == ' ') {
            script_ptr++;
            pending_spaces++;
        }
}

} // namespace zgpars
