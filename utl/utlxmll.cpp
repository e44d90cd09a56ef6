#include "utl/utlxmll.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "utl/utlcons.h"
#include "utl/utldate.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "utl/utlxmll_dlg.h"

static const char module_name[] = "utlxmll";

// -- Character classes -------------------------------------------------------------

namespace {

enum : unsigned char {
    CLASS_NAME = 1,       // letters, digits, "_", ":", ".", "-"
    CLASS_NAME_START = 2, // letters, "_", ":"
    CLASS_QUOTE = 4,      // the double and the single quote
    CLASS_BLANK = 8,      // between tokens: space, tab, CR, LF
    CLASS_WHITE = 16,     // what makes a text run empty: the blanks, VT and FF
};

constexpr std::array<unsigned char, 256> make_classes() {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; c++) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        unsigned char bits = 0;
        if (letter || digit || c == '_' || c == ':' || c == '.' || c == '-') bits |= CLASS_NAME;
        if (letter || c == '_' || c == ':') bits |= CLASS_NAME_START;
        if (c == '"' || c == '\'') bits |= CLASS_QUOTE;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') bits |= CLASS_BLANK;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f')
            bits |= CLASS_WHITE;
        table[static_cast<size_t>(c)] = bits;
    }
    return table;
}
constexpr std::array<unsigned char, 256> char_class = make_classes();

inline bool has_class(char ch, unsigned char bits) {
    return (char_class[static_cast<unsigned char>(ch)] & bits) != 0;
}
inline bool is_name(char ch) {
    return has_class(ch, CLASS_NAME);
}
inline bool is_name_start(char ch) {
    return has_class(ch, CLASS_NAME_START);
}
inline bool is_quote(char ch) {
    return has_class(ch, CLASS_QUOTE);
}
inline bool is_blank(char ch) {
    return has_class(ch, CLASS_BLANK);
}

bool all_white(const std::string &text) {
    for (char ch : text)
        if (!has_class(ch, CLASS_WHITE)) return false;
    return true;
}

const char out_of_memory[] = "Out of memory.";

enum {
    XML_NAME_MAX = 1023,           // characters of an element or attribute name
    LINE_SHOWN_MAX = 1024,         // characters of the failing line shown in an error
    ERROR_MAX = 4096,              // the error text: room for a shown line and the message
    LINE_SIZE = FILE_LINE_MAX + 2, // a line from file_read, the LF added, the NUL
};

} // namespace

// -- Loader state ------------------------------------------------------------------

static DIALOG_DRIVER driver;
static int16_t start_event;     // what the entry point asks of the dialog
static XML_NODE *root_item;     // the caller's root
static XML_NODE *item;          // the item being filled
static XML_NODE *top_item;      // the top-level item being read, freed on error
static int depth;               // elements open
static Bool extended;           // any number of top-level items, no file attributes
static const char *search_path; // as given
static const char *file_name;   // as given
static std::string found_name;  // the full name file_where found
static FILE *input;             // the open file of a file load

// Input. A file is read line by line with file_read into cur_line, each
// line ended by a LF of our own (unless file_read cut it: the rest of the
// physical line follows without one). A text is read in place.
static char line_one[LINE_SIZE], line_two[LINE_SIZE], line_three[LINE_SIZE];
static char *cur_line = line_one;      // the line being read
static char *spare_line = line_two;    // where the next line goes
static char *marked_line = line_three; // the line a literal or comment began on, once left
static size_t cur_length;              // of cur_line, with its LF
static const char *text_start;         // text mode: the text; NULL in file mode
static const char *pos;                // the next character
static bool input_ended;               // no character comes any more
static long line_nbr;                  // file mode: physical lines read
static bool line_was_cut;              // the current line goes on in the next one
static char last_visible;              // the last non-blank character of the lines left

// Where a literal, comment, instruction or section began: the line an
// error about its end names.
static bool mark_set;
static bool mark_saved; // file mode: the line was left and sits in marked_line
static long mark_nbr;
static const char *mark_at; // text mode

static char name_buffer[XML_NAME_MAX + 1]; // the last element or attribute name read
static std::string literal;                // the last literal read, entities decoded
static char error_text[ERROR_MAX];

// -- Reading -----------------------------------------------------------------------

// Records the last non-blank character of the line being left, for an
// error at the end of the input.
static void remember_visible(const char *line, size_t length) {
    while (length > 0 && is_blank(line[length - 1])) length--;
    if (length > 0) last_visible = line[length - 1];
}

static char end_of_input(void) {
    input_ended = true;
    driver.the_next_event = utlxmll_dlg::End_Of_File_Event;
    return 0;
}

static char get_next_char_slow(void) {
    if (input_ended || text_start || input == NULL) return end_of_input();
    if (!file_read(input, spare_line)) return end_of_input();

    size_t length = strlen(spare_line);
    const bool cut = length == FILE_LINE_MAX;
    if (!cut) {
        spare_line[length++] = '\n';
        spare_line[length] = '\0';
    }
    if (!line_was_cut) line_nbr++;
    line_was_cut = cut;
    remember_visible(cur_line, cur_length);

    char *left = cur_line;
    cur_line = spare_line;
    if (mark_set && !mark_saved) {
        // Keep the line the mark is on: an error may have to show it.
        spare_line = marked_line;
        marked_line = left;
        mark_saved = true;
    } else
        spare_line = left;
    cur_length = length;
    pos = cur_line;
    return *pos++;
}

// The next character, or NUL with End-Of-File-Event at the end of the
// input.
static inline char get_next_char(void) {
    const char ch = *pos;
    if (ch != '\0') {
        pos++;
        return ch;
    }
    return get_next_char_slow();
}

// Gives back the character just read; nothing when the read found the end.
static inline void step_back(void) {
    if (!input_ended) pos--;
}

static char get_next_non_white_char(void) {
    char ch;
    do ch = get_next_char();
    while (is_blank(ch));
    return ch;
}

// Marks the line of the character just read (back 1) or about to be read
// (back 0).
static void set_mark(int back) {
    mark_set = true;
    mark_saved = false;
    mark_nbr = line_nbr;
    mark_at = pos - (pos > (text_start ? text_start : cur_line) ? back : 0);
}

// The line an error names: its number (0: none), text and length.
static void error_line(bool at_mark, long *number, const char **text, size_t *length) {
    if (text_start) {
        const char *at = at_mark && mark_set ? mark_at : pos > text_start ? pos - 1 : pos;
        const char *start = at;
        while (start > text_start && start[-1] != '\n') start--;
        long count = 1;
        for (const char *scan = text_start; scan < start; scan++)
            if (*scan == '\n') count++;
        *number = count;
        *text = start;
    } else if (at_mark && mark_set) {
        *number = mark_nbr;
        *text = mark_saved ? marked_line : cur_line;
    } else {
        *number = line_nbr;
        *text = cur_line;
    }
    const char *end = strchr(*text, '\n');
    *length = end ? static_cast<size_t>(end - *text) : strlen(*text);
}

// Writes the error text and raises Error-Event: "<file> <line>: <text>",
// a LF, the message and a LF; no line part before a line was read, no
// file name when loading from a text.
static void report_error(bool at_mark, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
static void report_error(bool at_mark, const char *format, ...) {
    char message[XML_NAME_MAX + 200];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);

    long number;
    const char *text;
    size_t length;
    error_line(at_mark, &number, &text, &length);
    std::string full;
    if (number > 0) {
        if (text_start == NULL) {
            full += file_name;
            full += ' ';
        }
        full += std::to_string(number);
        full += ": ";
        full.append(text, std::min<size_t>(length, LINE_SHOWN_MAX));
        full += '\n';
    }
    full += message;
    full += '\n';
    // A very long file name is cut; the message is kept.
    if (full.size() >= sizeof error_text) full.erase(0, full.size() - (sizeof error_text - 1));
    memcpy(error_text, full.c_str(), full.size() + 1);
    driver.raise_exception(utlxmll_dlg::Error_Event);
}

// The character an error about an unexpected one shows: the last one
// read, or at the end of the input the last non-blank one.
static char last_char_read(void) {
    const char *begin = text_start ? text_start : cur_line;
    if (!input_ended) return pos > begin ? pos[-1] : ' ';
    const char *scan = pos;
    if (text_start == NULL) scan = cur_line + cur_length;
    while (scan > begin && is_blank(scan[-1])) scan--;
    if (scan > begin) return scan[-1];
    return last_visible ? last_visible : ' ';
}

// Reads name characters after the first into the name buffer, leaving the
// first other character unread. FALSE (an error raised) for a name too long.
static bool collect_name(char first) {
    size_t length = 0;
    name_buffer[length++] = first;
    for (;;) {
        const char ch = get_next_char();
        if (!is_name(ch)) {
            step_back();
            break;
        }
        if (length == XML_NAME_MAX) {
            report_error(false, "Name longer than %d characters.", XML_NAME_MAX);
            return false;
        }
        name_buffer[length++] = ch;
    }
    name_buffer[length] = '\0';
    return true;
}

// Decodes "&#nnn;", "&#xhh;" (the code modulo 256; 0 is left as it is),
// "&amp;", "&lt;", "&gt;" and "&quot;" in place; anything else stays.
static void decode_entities(std::string &text) {
    size_t from = text.find('&');
    if (from == std::string::npos) return;
    char *data = text.data();
    const size_t size = text.size();
    size_t to = from;
    while (from < size) {
        const char ch = data[from];
        if (ch != '&') {
            data[to++] = ch;
            from++;
            continue;
        }
        size_t scan = from + 1;
        int code = -1;
        if (scan < size && data[scan] == '#') {
            scan++;
            const bool hex = scan < size && data[scan] == 'x';
            if (hex) scan++;
            const size_t digits = scan;
            unsigned value = 0;
            for (; scan < size; scan++) {
                const char d = data[scan];
                unsigned digit;
                if (d >= '0' && d <= '9')
                    digit = static_cast<unsigned>(d - '0');
                else if (hex && d >= 'a' && d <= 'f')
                    digit = static_cast<unsigned>(d - 'a' + 10);
                else if (hex && d >= 'A' && d <= 'F')
                    digit = static_cast<unsigned>(d - 'A' + 10);
                else
                    break;
                value = (value * (hex ? 16 : 10) + digit) % 256;
            }
            if (scan > digits && scan < size && data[scan] == ';' && value != 0) {
                code = static_cast<int>(value);
                scan++;
            }
        } else {
            static const struct {
                const char *name;
                size_t length;
                char ch;
            } named[] = {{"amp;", 4, '&'}, {"lt;", 3, '<'}, {"gt;", 3, '>'}, {"quot;", 5, '"'}};
            for (const auto &entity : named)
                if (size - scan >= entity.length &&
                    memcmp(data + scan, entity.name, entity.length) == 0) {
                    code = static_cast<unsigned char>(entity.ch);
                    scan += entity.length;
                    break;
                }
        }
        if (code < 0) {
            data[to++] = '&';
            from++;
        } else {
            data[to++] = static_cast<char>(code);
            from = scan;
        }
    }
    text.resize(to);
}

// Reads a literal up to the terminator: a quote is taken, a "<" left for
// the next token. Lines are joined as they come, of any number. FALSE (an
// error raised) when the input ends first.
static bool collect_literal(char terminator) {
    const char stops[] = {terminator, '\0'};
    literal.clear();
    for (;;) {
        const char *stop = pos + strcspn(pos, stops);
        literal.append(pos, static_cast<size_t>(stop - pos));
        pos = stop;
        if (*stop == terminator) {
            if (terminator != '<') pos++;
            break;
        }
        if (get_next_char() == '\0') {
            report_error(true, "File end inside literal.");
            mark_set = false;
            return false;
        }
        step_back();
    }
    mark_set = false;
    decode_entities(literal);
    return true;
}

static void set_event(int16_t event) {
    driver.the_next_event = event;
}

// -- The dialog's modules ------------------------------------------------------------

static void initialise_the_program(void) {
    driver.the_next_event = start_event;
    driver.feedback = 0;
    input = NULL;
    depth = 0;
    item = root_item;
    top_item = NULL;
    input_ended = false;
    mark_set = false;
    line_was_cut = false;
    last_visible = 0;
    line_nbr = 0;
    cur_line[0] = '\0';
    cur_length = 0;
    pos = text_start ? text_start : cur_line;
}

static void get_external_event(void) {}

static void open_xml_file(void) {
    const char *where = file_where('r', search_path, file_name, "xml");
    if (where == NULL) {
        driver.feedback = 1;
        report_error(false, "Could not find XML file: %s", file_name);
        return;
    }
    found_name = where;
    input = file_open(found_name.c_str(), 'r');
    if (input == NULL) {
        driver.feedback = 1;
        report_error(false, "Could not open XML file: %s", file_name);
    }
}

static void initialise_xml_tree(void) {
    if (input && !extended) {
        const time_t stamp = get_file_time(found_name.c_str());
        char number[24];
        xml_put_attr_ic(root_item, "filename", found_name.c_str(), FALSE);
        snprintf(number, sizeof number, "%ld", static_cast<long>(timer_to_date(stamp)));
        xml_put_attr_ic(root_item, "filedate", number, FALSE);
        snprintf(number, sizeof number, "%ld", static_cast<long>(timer_to_time(stamp)));
        xml_put_attr_ic(root_item, "filetime", number, FALSE);
    }
    item = root_item;
}

static void get_content_token(void) {
    using namespace utlxmll_dlg;
    const char ch = get_next_char();
    if (ch == '\0') return; // End-Of-File-Event stands
    if (ch == '<') {
        const char next = get_next_char();
        if (next == '?')
            set_event(Processing_Event);
        else if (next == '/')
            set_event(Close_Event);
        else if (next == '!') {
            // "<!--" is a comment, any other "<!" a section.
            if (get_next_char() == '-') {
                if (get_next_char() == '-')
                    set_event(Comment_Event);
                else {
                    step_back();
                    set_event(Section_Event);
                }
            } else {
                step_back();
                set_event(Section_Event);
            }
        } else {
            step_back();
            set_event(Open_Tag_Event);
        }
    } else if (is_blank(ch))
        set_event(Spaces_Event);
    else
        set_event(Text_Event);
}

static void get_tag_token(void) {
    using namespace utlxmll_dlg;
    const char ch = get_next_non_white_char();
    if (ch == '\0') return; // End-Of-File-Event stands
    if (ch == '/')
        set_event(Empty_Close_Event);
    else if (ch == '>')
        set_event(Close_Event);
    else if (ch == '<') {
        if (get_next_char() == '!' && get_next_char() == '-' && get_next_char() == '-')
            set_event(Comment_Event);
        else
            report_error(false, "Unrecognised token: %c", ch);
    } else if (is_name_start(ch)) {
        if (collect_name(ch)) set_event(Attribute_Event);
    } else
        report_error(false, "Unrecognised token: %c", ch);
}

static void expect_name(void) {
    const char ch = get_next_non_white_char();
    if (!is_name(ch)) {
        report_error(false, "Did not find a name.");
        return;
    }
    collect_name(ch);
}

// A load without memory for its tree ends as on an error in the text; the
// message names no line, as the text is not at fault.
static void set_no_memory_text(void) {
    snprintf(error_text, sizeof error_text, "%s\n", out_of_memory);
}

static void report_no_memory(void) {
    set_no_memory_text();
    driver.raise_exception(utlxmll_dlg::Error_Event);
}

static void attach_new_item(void) {
    XML_NODE *child = xml_new(item, name_buffer, NULL);
    if (child == NULL) {
        report_no_memory();
        return;
    }
    item = child;
    depth++;
}

static void note_top_level_item(void) {
    top_item = item;
}

// Skips blanks and takes the wanted character; the end of the input goes
// on as End-Of-File-Event in the same state.
static void expect_token(char wanted) {
    const char ch = get_next_non_white_char();
    if (ch == wanted) return;
    if (ch == '\0')
        driver.raise_exception(utlxmll_dlg::End_Of_File_Event);
    else
        report_error(false, "Unexpected token: %c", ch);
}

static void expect_equals_token(void) {
    expect_token('=');
}

static void expect_close(void) {
    expect_token('>');
}

static void expect_literal(void) {
    const char ch = get_next_non_white_char();
    if (ch == '\0') {
        driver.raise_exception(utlxmll_dlg::End_Of_File_Event);
        return;
    }
    if (!is_quote(ch)) {
        report_error(false, "Invalid literal opening quote: %c", ch);
        return;
    }
    set_mark(1);
    collect_literal(ch);
}

static void attach_new_attribute(void) {
    if (xml_attr_ic(item, name_buffer, FALSE)) {
        report_error(false, "Duplicate attribute name: %s", name_buffer);
        return;
    }
    if (xml_put_attr_ic(item, name_buffer, literal.c_str(), FALSE) < 0) report_no_memory();
}

// The run of character data that the content token began. A run of blanks
// only is not kept: the closing tag would remove it, and an element left
// open fails the load.
static void collect_item_value(void) {
    step_back();
    set_mark(0);
    if (!collect_literal('<')) return;
    if (all_white(literal)) return;
    if (xml_new(item, NULL, literal.c_str()) == NULL) report_no_memory();
}

static void confirm_item_name(void) {
    if (item->name == NULL || strcmp(item->name, name_buffer) != 0)
        report_error(false, "Incorrect closing tag name: %s", name_buffer);
}

static void remove_values_if_all_white_space(void) {
    XML_NODE *child = xml_first_child(item);
    while (child) {
        XML_NODE *next = xml_next_sibling(child);
        if (child->name == NULL && (child->value == NULL || all_white(child->value)))
            xml_free(child);
        child = next;
    }
}

static void close_the_item(void) {
    if (item->parent == NULL) {
        report_error(false, "Incorrect closing tag name: %s", name_buffer);
        return;
    }
    item = item->parent;
    depth--;
}

static void check_for_open_item(void) {
    using namespace utlxmll_dlg;
    if (depth > 0)
        set_event(Item_Open_Event);
    else if (extended) {
        top_item = NULL; // complete: it stays whatever follows
        set_event(More_Items_Event);
    } else
        set_event(Top_Closed_Event);
}

static void expect_end_of_file(void) {
    if (get_next_non_white_char() != '\0') report_error(false, "End of file expected.");
}

static void skip_rest_of_processing(void) {
    set_mark(1);
    for (;;) {
        const char ch = get_next_char();
        if (ch == '\0') {
            report_error(true, "File end inside tag.");
            break;
        }
        if (ch == '?') {
            if (get_next_char() == '>') break;
            step_back();
        }
    }
    mark_set = false;
}

static void skip_rest_of_comment(void) {
    set_mark(1);
    int dashes = 0;
    for (;;) {
        const char ch = get_next_char();
        if (ch == '\0') {
            report_error(true, "File end inside comment.");
            break;
        }
        if (ch == '>' && dashes >= 2) break;
        dashes = ch == '-' ? dashes + 1 : 0;
    }
    mark_set = false;
}

static void skip_rest_of_section(void) {
    set_mark(1);
    for (;;) {
        const char ch = get_next_char();
        if (ch == '\0') {
            report_error(true, "File end inside tag.");
            break;
        }
        if (ch == '>') break;
    }
    mark_set = false;
}

static void skip_spaces(void) {
    while (is_blank(get_next_char())) {
    }
    step_back();
}

static void report_no_xml(void) {
    report_error(false, "File contains no XML items.");
}

static void unexpected_token_error(void) {
    report_error(false, "Unexpected character: %c", last_char_read());
}

static void close_xml_file(void) {
    if (input == NULL) return;
    FILE *stream = input;
    input = NULL;
    if (file_close(stream) != 0) report_error(false, "Error closing file.");
}

static void free_partial_xml_tree(void) {
    if (top_item) xml_free(top_item);
    top_item = NULL;
    item = root_item;
}

static void return_error_feedback(void) {
    driver.feedback = 2;
}

static void terminate_the_program(void) {
    driver.the_next_event = TERMINATE_EVENT;
}

// -- Entry points ----------------------------------------------------------------------

static int run_loader(int16_t event) {
    start_event = event;
    const int result =
        execute_dialog(utlxmll_dlg::tables, driver, initialise_the_program, get_external_event);
    // Only a broken dialog leaves the file open.
    if (input) {
        file_close(input);
        input = NULL;
    }
    text_start = NULL;
    pos = cur_line;
    cur_line[0] = '\0';
    if (literal.capacity() > 65536) std::string().swap(literal);
    return result;
}

// The caller's root, or a new one; false out of memory, with the error text.
static bool prepare_root(XML_NODE **root) {
    sys_check(root != NULL);
    if (*root == NULL) *root = xml_create("root", "");
    if (*root == NULL) {
        set_no_memory_text();
        return false;
    }
    root_item = *root;
    return true;
}

int xml_load_file(XML_NODE **root, const char *path, const char *name, Bool extended_load) {
    sys_check(name != NULL);
    if (!prepare_root(root)) return 2;
    search_path = path;
    file_name = name;
    extended = extended_load;
    text_start = NULL;
    return run_loader(utlxmll_dlg::Load_File_Event);
}

int xml_load_string(XML_NODE **root, const char *text, Bool extended_load) {
    sys_check(text != NULL);
    if (!prepare_root(root)) return 2;
    search_path = NULL;
    file_name = NULL;
    extended = extended_load;
    text_start = text;
    return run_loader(utlxmll_dlg::Load_Text_Event);
}

const char *xml_error(void) {
    return error_text;
}

const char *xml_error_line(void) {
    // Each line end becomes "; ", and "; " is no longer than the room the
    // error text has, so the line fits twice the text's buffer.
    static char line[2 * ERROR_MAX];
    size_t length = strlen(error_text);
    while (length > 0 && (error_text[length - 1] == '\n' || error_text[length - 1] == '\r'))
        length--;
    size_t at = 0;
    for (size_t from = 0; from < length; from++) {
        if (error_text[from] == '\n') {
            line[at++] = ';';
            line[at++] = ' ';
        } else {
            line[at++] = error_text[from];
        }
    }
    line[at] = '\0';
    return line;
}

int xml_seems_to_be(const char *path, const char *name) {
    sys_check(name != NULL);
    root_item = NULL;
    search_path = path;
    file_name = name;
    extended = FALSE;
    text_start = NULL;
    return run_loader(utlxmll_dlg::Check_File_Event);
}

// -- Saving ------------------------------------------------------------------------

namespace {

// Collects the text; a file's sink writes it out in large pieces.
struct Sink {
    std::string text;
    FILE *file = nullptr;
    bool failed = false;

    void flush() {
        if (file && !text.empty()) {
            if (fwrite(text.data(), 1, text.size(), file) != text.size()) failed = true;
            text.clear();
        }
    }
    void maybe_flush() {
        if (file && text.size() >= 65536) flush();
    }
    void indent(int level) {
        text += '\n';
        text.append(static_cast<size_t>(level) * 4, ' ');
    }
};

// Whether the loader reads the name back as it stands: name characters
// only, and an attribute's first one a name-start character.
bool readable_name(const char *name, bool attribute) {
    if (name == NULL || *name == '\0') return false;
    if (attribute && !is_name_start(*name)) return false;
    for (const char *scan = name; *scan; scan++)
        if (!is_name(*scan)) return false;
    return true;
}

// A name as the saver writes it: as stored ("a:b", "xmlns" included)
// whenever the loader reads it back. Only a name it could not read (with a
// blank, markup, a quote or another character no name holds) is changed:
// each such character becomes "_", and "_" goes first where the first
// character may not begin the name; the console tells of it.
void safe_name(const char *name, bool attribute, std::string &out) {
    if (readable_name(name, attribute)) {
        out = name;
        return;
    }
    out.clear();
    if (name == NULL || *name == '\0') out += '_';
    for (const char *scan = name ? name : ""; *scan; scan++) {
        const char ch = is_name(*scan) ? *scan : '_';
        if (scan == name && attribute && !is_name_start(ch)) out += '_';
        out += ch;
    }
    coprintf("xml: an %s name that could not be read back is saved as '%s'",
             attribute ? "attribute" : "element", out.c_str());
}

// The value with "&", "<", ">" and '"' as entities.
void put_encoded(std::string &out, const char *value) {
    for (;;) {
        const size_t run = strcspn(value, "&<>\"");
        out.append(value, run);
        value += run;
        switch (*value) {
        case '\0':
            return;
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += "&quot;";
        }
        value++;
    }
}

// "<name" and the attributes. Two attributes whose names come out alike
// are written once, the first: a parser refuses a repeated name.
void put_start_tag(Sink &sink, XML_NODE *node, int level, bool pretty) {
    static std::string name;
    static std::vector<std::string> written;
    safe_name(node->name, false, name);
    sink.text += '<';
    sink.text += name;
    written.clear();
    bool renamed = false;
    for (XML_ATTRIBUTE *attr = xml_first_attr(node); attr; attr = xml_next_attr(attr)) {
        safe_name(attr->name, true, name);
        const bool changed = attr->name == NULL || name != attr->name;
        if ((changed || renamed) &&
            std::find(written.begin(), written.end(), name) != written.end())
            continue;
        renamed = renamed || changed;
        written.push_back(name);
        if (pretty) {
            sink.indent(level + 1);
            sink.text += name;
            sink.text += " = \"";
        } else {
            sink.text += ' ';
            sink.text += name;
            sink.text += "=\"";
        }
        put_encoded(sink.text, attr->value ? attr->value : "");
        sink.text += '"';
    }
}

void put_end_tag(Sink &sink, XML_NODE *node) {
    static std::string name;
    safe_name(node->name, false, name);
    sink.text += "</";
    sink.text += name;
    sink.text += '>';
}

// The item and everything below it, without recursion. In the pretty form
// an element starts a line of its own, indented 4 blanks a level, unless
// character data comes just before it.
void put_tree(Sink &sink, XML_NODE *top, bool pretty) {
    XML_NODE *node = top;
    int level = 0;
    for (;;) {
        // Enter the node.
        if (node->name == NULL) {
            if (node->value) put_encoded(sink.text, node->value);
        } else {
            put_start_tag(sink, node, level, pretty);
            XML_NODE *child = xml_first_child(node);
            if (child) {
                sink.text += '>';
                level++;
                if (pretty && child->name) sink.indent(level);
                node = child;
                continue;
            }
            sink.text += "/>";
        }
        sink.maybe_flush();
        // Leave it, and every parent whose last child it ends.
        for (;;) {
            if (node == top) return;
            XML_NODE *next = xml_next_sibling(node);
            if (next) {
                if (pretty && next->name && node->name) sink.indent(level);
                node = next;
                break;
            }
            XML_NODE *parent = node->parent;
            level--;
            if (pretty && node->name) sink.indent(level);
            put_end_tag(sink, parent);
            node = parent;
        }
    }
}

} // namespace

int xml_save_file(XML_NODE *item_to_save, const char *filename) {
    sys_check(item_to_save != NULL && filename != NULL);
    Sink sink;
    sink.file = file_open(filename, 'w');
    if (sink.file == NULL) return 1;
    sink.text = "<?xml version=\"1.0\"?>\n";
    put_tree(sink, item_to_save, true);
    sink.text += '\n';
    sink.flush();
    if (fflush(sink.file) != 0 || ferror(sink.file)) sink.failed = true;
    if (file_close(sink.file) != 0) sink.failed = true;
    return sink.failed ? 1 : 0;
}

char *xml_save_string(XML_NODE *item_to_save) {
    sys_check(item_to_save != NULL);
    Sink sink;
    put_tree(sink, item_to_save, false);
    auto *text = static_cast<char *>(mem_alloc(sink.text.size() + 1));
    if (text == NULL) return NULL;
    memcpy(text, sink.text.c_str(), sink.text.size() + 1);
    return text;
}
