// The ZTL parser: a table-driven dialog (zgpars_dlg.h) run by the standalone
// dialog driver. Token readers turn the characters at the read position into
// events; action modules build the tree through an insertion cursor (the
// slot where the next node goes) and a stack of return points that says
// which construct continues when a nested one ends.
#include "ztl/zgpars.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "utl/utlmem.h"
#include "ztl/zgpars_dlg.h"

static const char module_name[] = "zgpars";

// -- Tree tables ---------------------------------------------------------------

namespace {

constexpr const char *node_type_name[] = {
    "COMMENT", "TEXT",       "SUBSTITUTE", "OPERATOR",     "LITERAL",      "NUMBER", "SYMBOL",
    "MEMBER",  "CALL",       "OPERAND",    "OUTPUT",       "APPEND",       "CLOSE",  "IF",
    "ELSIF",   "ELSE",       "END_IF",     "FOR",          "END_FOR",      "NEW",    "END_NEW",
    "DELETE",  "MOVE",       "COPY",       "WHILE",        "END_WHILE",    "NEXT",   "LAST",
    "MACRO",   "END_MACRO",  "FUNCTION",   "END_FUNCTION", "RETURN",       "ZTL",    "DIRECT",
    "XML",     "JAVASCRIPT", "SOURCE",     "TEMPLATE",     "END_TEMPLATE", "ECHO",   "ABORT",
    "DEFINE",  "SAVE",       "SORT",       "UNDEFINED",
};
static_assert(std::size(node_type_name) == NODE_UNDEFINED + 1, "one name per node type");

struct OPERATOR_INFO {
    const char *text;
    int priority;
};
constexpr OPERATOR_INFO operators[] = {
    {"", 8},    {"*", 7},   {"/", 7},  {"+", 6},  {"-", 6},  {"?", 5},   {"=", 4},  {"<>", 4},
    {">", 4},   {"<", 4},   {">=", 4}, {"<=", 4}, {"?=", 4}, {"?<>", 4}, {"?>", 4}, {"?<", 4},
    {"?>=", 4}, {"?<=", 4}, {"!", 3},  {"|", 2},  {"&", 2},  {",", 1},
};
static_assert(std::size(operators) == OP_COUNT, "one entry per operator code");

} // namespace

const char *operator_text(int code) {
    return code >= 1 && code < OP_COUNT ? operators[code].text : "";
}

int operator_priority(int code) {
    return code >= 0 && code < OP_COUNT ? operators[code].priority : 0;
}

// -- Trees --------------------------------------------------------------------------

void zg_free(SCRIPT_NODE *tree) {
    if (tree == NULL) return;
    mem_free(tree->result_s);
    mem_free(tree->text);
    zg_free(tree->op1);
    zg_free(tree->op2);
    zg_free(tree->op3);
    zg_free(tree->pretty);
    zg_free(tree->format);
    mem_free(tree);
}

void zg_clean(SCRIPT_NODE *tree) {
    if (tree == NULL || tree->constant) return;
    tree->result_type = RESULT_UNDEFINED;
    mem_strfree(&tree->result_s);
    zg_clean(tree->op1);
    zg_clean(tree->op2);
    zg_clean(tree->op3);
    zg_clean(tree->pretty);
    zg_clean(tree->format);
}

static void print_node(FILE *stream, const SCRIPT_NODE *node, int depth) {
    const int indent = 4 * depth;
    const bool named = node->type >= 0 && node->type <= NODE_UNDEFINED;
    fprintf(stream, "%*s%s  length: %u", indent, "", named ? node_type_name[node->type] : "",
            static_cast<unsigned>(node->length));
    if (node->brackets) fprintf(stream, "  brackets: %u", static_cast<unsigned>(node->brackets));
    if (node->spaces) fprintf(stream, "  spaces: %u", static_cast<unsigned>(node->spaces));
    if (node->extend) fputs("  extend: TRUE", stream);
    if (node->line_break) fputs("  line break: TRUE", stream);
    if (node->operator_) fprintf(stream, "  operator: %s", operator_text(node->operator_));
    if (node->text) fprintf(stream, "  text: %s", node->text);
    fputc('\n', stream);

    const struct {
        const char *label;
        const SCRIPT_NODE *child;
    } children[] = {{"op1", node->op1},
                    {"op2", node->op2},
                    {"op3", node->op3},
                    {"pretty", node->pretty},
                    {"format", node->format}};
    for (const auto &child : children)
        if (child.child) {
            fprintf(stream, "%*s  %s:\n", indent, "", child.label);
            print_node(stream, child.child, depth + 1);
        }
}

void zg_print(FILE *stream, const SCRIPT_NODE *tree) {
    sys_check(stream != NULL);
    if (tree) print_node(stream, tree, 0);
}

// -- Parser state ----------------------------------------------------------------

namespace zgpars {

using namespace zgpars_dlg;

namespace {

enum { REPORT_SIZE = 1032, REPORT_MAX = 1023, CALL_STACK_SIZE = 20 };

const char unexpected_token[] = "Unexpected token.";
const char mismatched_brackets[] = "Mismatched brackets.";
const char duplicate_modifier[] = "Duplicate modifier";
const char unexpected_end_of_file[] = "Unexpected end of file.";
const char internal_error[] = "Internal parser error.";

// The command keywords and clause words, in byte order for the search.
struct KEYWORD {
    const char *name;
    int16_t event;
};
constexpr KEYWORD command_keywords[] = {
    {"abort", Abort_Event},
    {"append", Append_Event},
    {"close", Close_Event},
    {"copy", Copy_Event},
    {"define", Define_Event},
    {"delete", Delete_Event},
    {"echo", Echo_Event},
    {"else", Else_Event},
    {"elsif", Elsif_Event},
    {"endfor", End_For_Event},
    {"endfunction", End_Function_Event},
    {"endif", End_If_Event},
    {"endmacro", End_Macro_Event},
    {"endnew", End_New_Event},
    {"endtemplate", End_Template_Event},
    {"endwhile", End_While_Event},
    {"for", For_Event},
    {"function", Function_Event},
    {"if", If_Event},
    {"include", Include_Event},
    {"invoke", Invoke_Event},
    {"javascript", Javascript_Event},
    {"last", Last_Event},
    {"literal", Direct_Event},
    {"load", Load_Event},
    {"macro", Macro_Event},
    {"move", Move_Event},
    {"new", New_Event},
    {"next", Next_Event},
    {"output", Output_Event},
    {"return", Return_Event},
    {"save", Save_Event},
    {"sort", Sort_Event},
    {"template", Template_Event},
    {"while", While_Event},
    {"xml", Xml_Event},
    {"ztl", Ztl_Event},
};
constexpr KEYWORD clause_keywords[] = {
    {"after", After_Event}, {"as", As_Event}, {"before", Before_Event}, {"by", By_Event},
    {"from", From_Event},   {"to", To_Event}, {"where", Where_Event},
};

constexpr bool in_byte_order(const char *one, const char *two) {
    for (; *one && *one == *two; one++, two++) {
    }
    return static_cast<unsigned char>(*one) < static_cast<unsigned char>(*two);
}
template <size_t N> constexpr bool sorted(const KEYWORD (&table)[N]) {
    for (size_t i = 1; i < N; i++)
        if (!in_byte_order(table[i - 1].name, table[i].name)) return false;
    return true;
}
static_assert(std::size(command_keywords) == 37 && sorted(command_keywords),
              "the command keywords must be in byte order");
static_assert(std::size(clause_keywords) == 7 && sorted(clause_keywords),
              "the clause words must be in byte order");

DIALOG_DRIVER driver;
int16_t start_event;                 // what the entry point asks of the dialog
int16_t call_stack[CALL_STACK_SIZE]; // states of the comment calls
int call_depth;
Bool parsing;

// The line and the last token.
SCRIPT_READER script_read;
char line_buffer[ZG_LINE_MAX + 1];
const char *script_line; // line_buffer, or the caller's text
int script_ptr;          // read position
int prev_posn;           // where the last reader started
int prev_pending;        // and the blanks pending there
int token_posn;
int token_length;
int token_spaces;
int pending_spaces; // blanks read for the next token
char the_token;
int the_operator;
int the_sign;

// The tree being built.
int brackets; // "(" read and not yet given to a node
int deferred_length;
int deferred_spaces;
MEMTRN *transaction;
SCRIPT_NODE *the_root;
SCRIPT_NODE *the_parent;          // none: the slot is the root
SCRIPT_NODE **the_node_ptr;       // the slot
std::vector<int16_t> state_stack; // return points, innermost last
std::vector<char> quote_stack;    // open strings' quotes, innermost last
SCRIPT_NODE *feedback;
char error_message[REPORT_SIZE];

// -- Reports -----------------------------------------------------------------------

// The report: the line with a caret under the token, then the message. A
// line too long for the report is cut to a piece around the token, so that
// the whole message always fits.
void build_report(const char *message) {
    const int line_length = static_cast<int>(strlen(script_line));
    if (line_length == 0) {
        snprintf(error_message, sizeof error_message, "%s\n", message);
        return;
    }
    const int position = token_posn < line_length ? token_posn : line_length;
    // The line, its newline, the caret's blanks, "^", a newline, the
    // message and its newline.
    const int room = REPORT_MAX - static_cast<int>(strlen(message)) - 4;
    int start = 0;
    int width = line_length;
    if (line_length + position > room) {
        width = room / 2;
        start = position > width / 2 ? position - width / 2 : 0;
        if (start + width > line_length) start = line_length - width;
    }
    snprintf(error_message, sizeof error_message, "%.*s\n%*s^\n%s\n", width, script_line + start,
             position - start, "", message);
}

void error_exception(const char *message) {
    build_report(message);
    driver.raise_exception(Error_Event);
}

// -- The run ------------------------------------------------------------------------

// The dialog starts on the entry point's event.
void initialise_the_program(void) {
    driver.the_next_event = start_event;
}

SCRIPT_NODE *zg_start_parsing(int16_t event) {
    sys_check(!parsing);
    parsing = TRUE;
    feedback = NULL;
    error_message[0] = '\0';
    script_ptr = prev_posn = prev_pending = 0;
    token_posn = token_length = token_spaces = pending_spaces = 0;
    the_token = '\0';
    the_operator = the_sign = 0;
    brackets = deferred_length = deferred_spaces = 0;
    the_root = the_parent = NULL;
    the_node_ptr = &the_root;
    state_stack.clear();
    quote_stack.clear();
    call_depth = 0;

    transaction = mem_new_trans();
    if (transaction == NULL) {
        snprintf(error_message, sizeof error_message, "%s\n", ztl::msg::out_of_memory);
        parsing = FALSE;
        return NULL;
    }
    start_event = event;
    execute_dialog(tables, driver, initialise_the_program, NULL);
    if (transaction) { // the dialog failed: nothing of this parse stays
        mem_rollback(transaction);
        transaction = NULL;
        feedback = NULL;
        if (error_message[0] == '\0')
            snprintf(error_message, sizeof error_message, "%s\n", internal_error);
    }
    state_stack.clear();
    quote_stack.clear();
    parsing = FALSE;
    return feedback;
}

// -- Recognisers ----------------------------------------------------------------------

// Each matches at the read position, sets the event and the token, moves
// past it and returns true; or returns false and changes nothing.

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

bool fixed(const char *text, int16_t event) {
    const size_t length = strlen(text);
    if (strncmp(script_line + script_ptr, text, length) != 0) return false;
    return take(event, static_cast<int>(length));
}

bool spaces(void) {
    int length = 0;
    while (script_line[script_ptr + length] == ' ') length++;
    if (length == 0) return false;
    token_posn = script_ptr;
    token_length = length;
    pending_spaces += length;
    script_ptr += length;
    driver.the_next_event = Spaces_Event;
    return true;
}

bool with_operator(int code, int16_t event, int length) {
    the_operator = code;
    return take(event, length);
}

bool sign(void) {
    const char c = script_line[script_ptr];
    if (c != '+' && c != '-') return false;
    return with_operator(c == '+' ? OP_PLUS : OP_MINUS, Sign_Event, 1);
}

bool unary(void) {
    return script_line[script_ptr] == '!' && with_operator(OP_NOT, Unary_Operator_Event, 1);
}

bool next_argument(void) {
    return script_line[script_ptr] == ',' && with_operator(OP_NEXT_ARG, Next_Argument_Event, 1);
}

// The longest operator text that the line continues with; "?" alone is
// the default operator.
bool operator_token(void) {
    int best = 0;
    size_t best_length = 0;
    for (int code = OP_TIMES; code < OP_NEXT_ARG; code++) {
        const char *text = operators[code].text;
        const size_t length = strlen(text);
        if (length > best_length && strncmp(script_line + script_ptr, text, length) == 0) {
            best = code;
            best_length = length;
        }
    }
    if (best_length == 0) return false;
    return with_operator(best, best == OP_DEFAULT ? Default_Event : Operator_Event,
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
    if (c == '=') return with_operator(OP_JUXTAPOSE, Assign_Event, 1);
    if (c == '\0' || script_line[script_ptr + 1] != '=') return false;
    for (const auto &a : assignments)
        if (a.c == c) return with_operator(a.code, Assign_Event, 2);
    return false;
}

bool number(void) {
    int length = 0;
    while (script_line[script_ptr + length] >= '0' && script_line[script_ptr + length] <= '9')
        length++;
    return length > 0 && take(Number_Event, length);
}

bool quote(void) {
    const char c = script_line[script_ptr];
    return (c == '\'' || c == '"') && take(Quote_Event, 1);
}

bool closing_quote(void) {
    if (quote_stack.empty() || script_line[script_ptr] != quote_stack.back()) return false;
    quote_stack.pop_back();
    return take(Quote_Event, 1);
}

bool extend(void) {
    return script_line[script_ptr] == '\\' && script_line[script_ptr + 1] == '\0' &&
           take(Extend_Event, 1);
}

bool end_of_line(void) {
    return script_line[script_ptr] == '\0' && take(End_Of_Line_Event, 0);
}

bool other(void) {
    return take(Other_Event, 0);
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

// Template or string text: up to a blank, "$(" or the stop character.
bool text(char stop) {
    const int length = run_length([stop](int i) {
        const char c = script_line[i];
        return c == ' ' || (stop && c == stop) || substitution_at(i);
    });
    return length > 0 && take(Text_Event, length);
}

// The text of «[...]»: up to "]" or "$(".
bool bracketed_text(void) {
    const int length =
        run_length([](int i) { return script_line[i] == ']' || substitution_at(i); });
    return length > 0 && take(Literal_Event, length);
}

bool modifier_text(void) {
    const int length = run_length([](int i) {
        const char c = script_line[i];
        return c == ':' || c == '%' || c == ')' || c == ' ' || substitution_at(i);
    });
    return length > 0 && take(Text_Event, length);
}

bool comment_text(void) {
    const char *rest = script_line + script_ptr;
    const char *end = strstr(rest, "*/");
    const int length = static_cast<int>(end ? end - rest : strlen(rest));
    return length > 0 && take(Text_Event, length);
}

bool name_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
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
    return i > script_ptr && take(Literal_Event, i - script_ptr);
}

template <size_t N> int16_t find_keyword(const KEYWORD (&table)[N]) {
    const char *token = script_line + token_posn;
    size_t low = 0, high = N;
    while (low < high) {
        const size_t middle = (low + high) / 2;
        const char *name = table[middle].name;
        const size_t name_length = strlen(name);
        const size_t common = name_length < size_t(token_length) ? name_length : token_length;
        int order = memcmp(name, token, common);
        if (order == 0)
            order = name_length == size_t(token_length)  ? 0
                    : name_length < size_t(token_length) ? -1
                                                         : 1;
        if (order == 0) return table[middle].event;
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return NO_EVENT;
}

// A name, which may be a command keyword or a clause word.
bool name(bool commands, bool clauses) {
    if (!literal()) return false;
    int16_t event = NO_EVENT;
    if (commands) event = find_keyword(command_keywords);
    if (event == NO_EVENT && clauses) event = find_keyword(clause_keywords);
    if (event != NO_EVENT) driver.the_next_event = event;
    return true;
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

// -- Tree building --------------------------------------------------------------------

// A parse without memory for its tree fails as on an error in the line,
// the transaction taking back what it had made.
void no_memory(void) {
    snprintf(error_message, sizeof error_message, "%s\n", ztl::msg::out_of_memory);
    driver.raise_exception(Error_Event);
}

SCRIPT_NODE *new_node(int32_t type) {
    auto *node = static_cast<SCRIPT_NODE *>(memt_alloc(transaction, sizeof(SCRIPT_NODE)));
    if (node == NULL) {
        no_memory();
        return NULL;
    }
    *node = SCRIPT_NODE{};
    node->type = type;
    return node;
}

// A TEXT node; NULL text for none.
SCRIPT_NODE *new_text_node(const char *from, int length) {
    SCRIPT_NODE *node = new_node(NODE_TEXT);
    if (node == NULL || from == NULL) return node;
    node->text = static_cast<char *>(memt_alloc(transaction, length + 1));
    if (node->text == NULL) {
        no_memory();
        return NULL;
    }
    memcpy(node->text, from, length);
    node->text[length] = '\0';
    return node;
}

void take_deferred(SCRIPT_NODE *node) {
    node->length += deferred_length;
    node->spaces += deferred_spaces;
    deferred_length = deferred_spaces = 0;
}

// Climbs from the slot to the slot that holds its parent; false when that
// failed (an event is raised).
bool return_one_level(void) {
    SCRIPT_NODE *node = *the_node_ptr;
    if (brackets > 0) {
        error_exception(unexpected_token);
        return false;
    }
    if (node && node->brackets > 0) {
        error_exception(mismatched_brackets);
        return false;
    }
    SCRIPT_NODE *parent = the_parent;
    if (parent == NULL) {
        driver.raise_exception(Internal_Error_Event);
        return false;
    }
    if (node) parent->length += node->spaces + node->length;
    parent->length += deferred_spaces + deferred_length;
    deferred_length = deferred_spaces = 0;

    SCRIPT_NODE *grand = parent->parent;
    SCRIPT_NODE **slot = NULL;
    if (grand == NULL)
        slot = the_root == parent ? &the_root : NULL;
    else
        for (SCRIPT_NODE **field :
             {&grand->op1, &grand->op2, &grand->op3, &grand->pretty, &grand->format})
            if (*field == parent) slot = field;
    if (slot == NULL) {
        driver.raise_exception(Internal_Error_Event);
        return false;
    }
    the_node_ptr = slot;
    the_parent = grand;
    return true;
}

// Climbs while the parent is of the kind asked for.
template <class Kind> void climb_while(Kind kind) {
    while (the_parent && kind(the_parent) && return_one_level()) {
    }
}

bool is_operator(const SCRIPT_NODE *node, bool (*code_fits)(int32_t)) {
    return node->type == NODE_OPERATOR && code_fits(node->operator_);
}

// Puts a node (or, for a binary operator, none) into the slot. A piece of
// text written next to the node in the slot, or an operator, makes an
// OPERATOR of the node there and the new one, after climbing over the
// operators that bind at least as tightly.
void insert_the_node(SCRIPT_NODE *node, int code) {
    if (code == OP_JUXTAPOSE && *the_node_ptr == NULL) {
        node->parent = the_parent;
        take_deferred(node);
        *the_node_ptr = node;
        return;
    }
    const int priority = operator_priority(code);
    while (the_parent && *the_node_ptr && (*the_node_ptr)->brackets == 0 &&
           the_parent->type == NODE_OPERATOR &&
           (operator_priority(the_parent->operator_) >= priority || the_parent->op1 == NULL))
        if (!return_one_level()) return;

    SCRIPT_NODE *op = new_node(NODE_OPERATOR);
    if (op == NULL) return;
    op->operator_ = code;
    op->parent = the_parent;
    take_deferred(op);
    if (SCRIPT_NODE *op1 = *the_node_ptr) {
        op->op1 = op1;
        op->spaces += op1->spaces;
        op->length += op1->length;
        op->brackets = op1->brackets;
        op1->spaces = 0;
        op1->brackets = 0;
        op1->parent = op;
    }
    *the_node_ptr = op;
    if (node) {
        op->op2 = node;
        node->parent = op;
        the_parent = op;
        the_node_ptr = &op->op2;
    }
}

// A node of the type, taking the pending "(", into the slot.
void insert_typed_node(int32_t type) {
    SCRIPT_NODE *node = new_node(type);
    if (node == NULL) return;
    node->brackets = brackets;
    brackets = 0;
    insert_the_node(node, OP_JUXTAPOSE);
}

void insert_text(const char *from, int length, int spaces_in_front) {
    SCRIPT_NODE *node = new_text_node(from, length);
    if (node == NULL) return;
    node->spaces = spaces_in_front;
    node->brackets = brackets;
    brackets = 0;
    insert_the_node(node, OP_JUXTAPOSE);
}

// The node in the slot, for a module that needs one.
SCRIPT_NODE *slot_node(void) {
    if (*the_node_ptr == NULL) driver.raise_exception(Internal_Error_Event);
    return *the_node_ptr;
}

// The node in the slot becomes the parent; the cursor moves to its field.
void ready_for(SCRIPT_NODE *SCRIPT_NODE::*field) {
    SCRIPT_NODE *node = slot_node();
    if (node == NULL) return;
    the_parent = node;
    the_node_ptr = &(node->*field);
}

void push_return_point(int16_t event) {
    state_stack.push_back(event);
}

} // namespace

// -- Action modules -----------------------------------------------------------------

// Token readers.

static void get_template_token(void) {
    start_reader(true);
    (void)(text('\0') || fixed("$(", Substitute_Event) || extend() || end_of_line() || other());
}

static void get_script_command_token(void) {
    start_reader(true);
    (void)(fixed("#", Comment_Event) || fixed("[", Open_Bracket_Event) ||
           fixed(".", Period_Event) || fixed("->", Member_Event) ||
           fixed("/*", Open_Comment_Event) || sign() || number() || fixed("$(", Substitute_Event) ||
           extend() || end_of_line() || name(true, true) || other());
}

static void get_expression_token(void) {
    start_reader(false);
    (void)(spaces() || fixed("#", Comment_Event) || fixed("(", Open_Event) ||
           fixed(")", Close_Event) || fixed("[", Open_Bracket_Event) ||
           fixed("]", Close_Bracket_Event) || fixed(".", Period_Event) ||
           fixed("->", Member_Event) || fixed("/*", Open_Comment_Event) || unary() || sign() ||
           operator_token() || next_argument() || number() || quote() ||
           fixed("$(", Substitute_Event) || fixed("<<", Inline_Event) || extend() ||
           end_of_line() || name(false, true) || other());
}

static void get_script_token(void) {
    start_reader(false);
    (void)(spaces() || fixed("#", Comment_Event) || fixed("(", Open_Event) ||
           fixed(")", Close_Event) || fixed("[", Open_Bracket_Event) ||
           fixed("]", Close_Bracket_Event) || fixed(".", Period_Event) ||
           fixed("->", Member_Event) || fixed("/*", Open_Comment_Event) || assign() || sign() ||
           number() || quote() || fixed("$(", Substitute_Event) || fixed("<<", Inline_Event) ||
           extend() || end_of_line() || name(false, true) || other());
}

static void get_bracketed_identifier_token(void) {
    start_reader(false);
    (void)(bracketed_text() || fixed("]", Close_Bracket_Event) || fixed("$(", Substitute_Event) ||
           other());
}

static void get_quoted_token(void) {
    start_reader(true);
    (void)(fixed("$(", Substitute_Event) || extend() || end_of_line() || closing_quote() ||
           text(quote_stack.empty() ? '\0' : quote_stack.back()) || other());
}

static void get_modifier_token(void) {
    start_reader(true);
    (void)(fixed(":", Modifier_Event) || fixed("%", Modifier_Event) || fixed(")", Close_Event) ||
           fixed("$(", Substitute_Event) || extend() || modifier_text() || other());
}

static void get_comment_token(void) {
    start_reader(true);
    (void)(fixed("*/", Close_Comment_Event) || end_of_line() || comment_text());
}

// Line start.

static void read_script_line(void) {
    script_ptr = prev_posn = prev_pending = pending_spaces = 0;
    script_line = line_buffer;
    if (script_read && script_read(line_buffer)) {
        line_buffer[ZG_LINE_MAX] = '\0';
        return;
    }
    line_buffer[0] = '\0';
    token_posn = token_length = token_spaces = 0;
    driver.raise_exception(End_Of_File_Event);
}

static void generate_script_exception(void) {
    if (script_line[script_ptr] != '.') return;
    script_ptr++;
    driver.raise_exception(Script_Event);
}

static void generate_comment_exception(void) {
    if (script_line[script_ptr] != '-') return;
    script_ptr++;
    driver.raise_exception(Comment_Event);
}

static void generate_text_exception(void) {
    int i = script_ptr;
    while (script_line[i] == ' ') i++;
    if (script_line[i] != '>') return;
    script_ptr = i + 1;
    driver.raise_exception(Text_Event);
}

// The insertion family: a node of each type into the slot.

#define ZGPARS_INSERTERS(X)                                                                        \
    X(insert_comment_node, NODE_COMMENT)                                                           \
    X(insert_substitute_node, NODE_SUBSTITUTE)                                                     \
    X(insert_literal_node, NODE_LITERAL)                                                           \
    X(insert_number_node, NODE_NUMBER)                                                             \
    X(insert_symbol_node, NODE_SYMBOL)                                                             \
    X(insert_unknown_operand_node, NODE_OPERAND)                                                   \
    X(insert_output_node, NODE_OUTPUT)                                                             \
    X(insert_append_node, NODE_APPEND)                                                             \
    X(insert_close_node, NODE_CLOSE)                                                               \
    X(insert_if_node, NODE_IF)                                                                     \
    X(insert_elsif_node, NODE_ELSIF)                                                               \
    X(insert_else_node, NODE_ELSE)                                                                 \
    X(insert_end_if_node, NODE_END_IF)                                                             \
    X(insert_for_node, NODE_FOR)                                                                   \
    X(insert_end_for_node, NODE_END_FOR)                                                           \
    X(insert_new_node, NODE_NEW)                                                                   \
    X(insert_end_new_node, NODE_END_NEW)                                                           \
    X(insert_delete_node, NODE_DELETE)                                                             \
    X(insert_move_node, NODE_MOVE)                                                                 \
    X(insert_copy_node, NODE_COPY)                                                                 \
    X(insert_while_node, NODE_WHILE)                                                               \
    X(insert_end_while_node, NODE_END_WHILE)                                                       \
    X(insert_next_node, NODE_NEXT)                                                                 \
    X(insert_last_node, NODE_LAST)                                                                 \
    X(insert_macro_node, NODE_MACRO)                                                               \
    X(insert_end_macro_node, NODE_END_MACRO)                                                       \
    X(insert_function_node, NODE_FUNCTION)                                                         \
    X(insert_end_function_node, NODE_END_FUNCTION)                                                 \
    X(insert_call_node, NODE_CALL)                                                                 \
    X(insert_ztl_node, NODE_ZTL)                                                                   \
    X(insert_direct_node, NODE_DIRECT)                                                             \
    X(insert_xml_node, NODE_XML)                                                                   \
    X(insert_javascript_node, NODE_JAVASCRIPT)                                                     \
    X(insert_source_node, NODE_SOURCE)                                                             \
    X(insert_template_node, NODE_TEMPLATE)                                                         \
    X(insert_end_template_node, NODE_END_TEMPLATE)                                                 \
    X(insert_echo_node, NODE_ECHO)                                                                 \
    X(insert_abort_node, NODE_ABORT)                                                               \
    X(insert_define_node, NODE_DEFINE)                                                             \
    X(insert_save_node, NODE_SAVE)                                                                 \
    X(insert_sort_node, NODE_SORT)

#define ZGPARS_DEFINE_INSERTER(function, type)                                                     \
    static void function(void) {                                                                   \
        insert_typed_node(type);                                                                   \
    }
ZGPARS_INSERTERS(ZGPARS_DEFINE_INSERTER)
#undef ZGPARS_DEFINE_INSERTER

static void insert_text_node(void) {
    insert_text(script_line + token_posn, token_length, 0);
}

static void insert_empty_text_node(void) {
    insert_text(NULL, 0, 0);
}

// The blanks in front of the token, as a piece of their own; they are then
// counted there only.
static void insert_spaces_only_node(void) {
    if (token_spaces == 0 && *the_node_ptr != NULL) return;
    insert_text(NULL, 0, token_spaces);
    token_spaces = 0;
}

static void insert_empty_node_if_needed(void) {
    if (*the_node_ptr == NULL) insert_text("", 0, 0);
}

static void insert_unary_operator_node(void) {
    SCRIPT_NODE *node = new_node(NODE_OPERATOR);
    if (node == NULL) return;
    node->operator_ = the_operator;
    node->brackets = brackets;
    brackets = 0;
    insert_the_node(node, OP_JUXTAPOSE);
}

static void insert_operator_node(void) {
    insert_the_node(NULL, the_operator);
    if (driver.exception_raised) return;
    (*the_node_ptr)->brackets += brackets;
    brackets = 0;
}

// The node in the slot becomes op1 of a MEMBER put in its place.
static void insert_member_node(void) {
    SCRIPT_NODE *member = new_node(NODE_MEMBER);
    if (member == NULL) return;
    member->parent = the_parent;
    if (SCRIPT_NODE *base = *the_node_ptr) {
        member->op1 = base;
        member->spaces = base->spaces;
        member->length = base->length;
        member->brackets = base->brackets;
        base->brackets = 0;
        base->parent = member;
    } else
        take_deferred(member);
    *the_node_ptr = member;
}

// The cursor.

static void ready_for_op1_field(void) {
    ready_for(&SCRIPT_NODE::op1);
}
static void ready_for_op2_field(void) {
    ready_for(&SCRIPT_NODE::op2);
}
static void ready_for_op3_field(void) {
    ready_for(&SCRIPT_NODE::op3);
}
static void ready_for_pretty_field(void) {
    ready_for(&SCRIPT_NODE::pretty);
}
static void ready_for_format_field(void) {
    ready_for(&SCRIPT_NODE::format);
}

// ":" gives the modifiers, "%" the format, each once.
static void ready_for_modifier_field(void) {
    SCRIPT_NODE *node = slot_node();
    if (node == NULL) return;
    SCRIPT_NODE **field = the_token == ':'   ? &node->pretty
                          : the_token == '%' ? &node->format
                                             : NULL;
    if (field == NULL)
        driver.raise_exception(Internal_Error_Event);
    else if (*field != NULL)
        error_exception(duplicate_modifier);
    else {
        the_parent = node;
        the_node_ptr = field;
    }
}

static void move_op1_to_op2(void) {
    SCRIPT_NODE *node = slot_node();
    if (node == NULL) return;
    if (node->op2 != NULL) {
        driver.raise_exception(Internal_Error_Event);
        return;
    }
    node->op2 = node->op1;
    node->op1 = NULL;
}

static void change_operand_to_symbol_node(void) {
    SCRIPT_NODE *node = slot_node();
    if (node == NULL || (node->type != NODE_OPERAND && node->type != NODE_NUMBER)) return;
    node->type = NODE_SYMBOL;
    if (node->op1) node->op1->operator_ = node->operator_;
    node->operator_ = 0;
}

// A name followed by "(" is a call, unless it has a scope part.
static void change_to_call_node(void) {
    SCRIPT_NODE *node = slot_node();
    if (node == NULL) return;
    if (node->op1 != NULL)
        error_exception(unexpected_token);
    else
        node->type = NODE_CALL;
}

static void copy_the_operator(void) {
    if (SCRIPT_NODE *node = slot_node()) node->operator_ = the_operator;
}

static void save_the_sign(void) {
    the_sign = the_operator;
}

static void restore_the_sign(void) {
    the_operator = the_sign;
}

static void set_extend_flag(void) {
    if (SCRIPT_NODE *node = slot_node()) node->extend = TRUE;
}

static void set_line_break_flag(void) {
    if (SCRIPT_NODE *node = slot_node()) node->line_break = TRUE;
}

static void count_token_length(void) {
    if (SCRIPT_NODE *node = *the_node_ptr) {
        node->length += token_length;
        node->spaces += token_spaces;
    } else {
        deferred_length += token_length;
        deferred_spaces += token_spaces;
    }
}

static void count_spaces_and_token_length(void) {
    if (SCRIPT_NODE *node = *the_node_ptr)
        node->length += token_spaces + token_length;
    else
        deferred_length += token_spaces + token_length;
}

static void add_one_bracket(void) {
    brackets++;
}

// A ")" closes the "(" of the node in the slot or of an operator above it
// within the expression; without one the expression ends there, and the
// construct around it reads the ")".
static void close_one_bracket(void) {
    SCRIPT_NODE *node = *the_node_ptr;
    if (node == NULL) {
        if (brackets > 0)
            error_exception(unexpected_token);
        else
            driver.raise_exception(No_Bracket_Event);
        return;
    }
    while (node->brackets == 0 && the_parent && the_parent->type == NODE_OPERATOR &&
           the_parent->operator_ != OP_NEXT_ARG) {
        if (!return_one_level()) return;
        node = *the_node_ptr;
    }
    if (node->brackets > 0)
        node->brackets--;
    else
        driver.raise_exception(No_Bracket_Event);
}

// Climbing.

static void return_one_more(void) {
    if (the_parent) return_one_level();
}

// At the root a "(" left open is as mismatched as below it (an
// expression's root has no parent to climb to).
static void return_to_root_node(void) {
    climb_while([](const SCRIPT_NODE *) { return true; });
    if (!driver.exception_raised && the_root && the_root->brackets > 0)
        error_exception(mismatched_brackets);
}

static void return_to_operand(void) {
    climb_while([](const SCRIPT_NODE *parent) {
        return is_operator(parent, [](int32_t code) { return code == OP_JUXTAPOSE; });
    });
}

static void return_to_expression(void) {
    climb_while([](const SCRIPT_NODE *parent) {
        return is_operator(parent, [](int32_t code) { return code != OP_NEXT_ARG; });
    });
}

static void return_to_arguments(void) {
    climb_while([](const SCRIPT_NODE *parent) {
        return is_operator(parent, [](int32_t code) { return code == OP_NEXT_ARG; });
    });
}

static void return_to_scope(void) {
    climb_while([](const SCRIPT_NODE *parent) { return parent->type == NODE_MEMBER; });
}

static void return_to_operator(void) {
    if (the_parent == NULL) return;
    const int32_t type = the_parent->type;
    if (type == NODE_LITERAL || type == NODE_NUMBER || type == NODE_SYMBOL || type == NODE_OPERAND)
        return_one_level();
}

// Return points: each raises its event when popped.

#define ZGPARS_RETURN_POINTS(X)                                                                    \
    X(push_expression_state, Expression_Event)                                                     \
    X(push_text_state, Text_Event)                                                                 \
    X(push_substitute_state, Substitute_Event)                                                     \
    X(push_operand_state, Operand_Event)                                                           \
    X(push_simple_operand_state, Simple_Operand_Event)                                             \
    X(push_bracketed_identifier_state, Bracketed_Identifier_Event)                                 \
    X(push_continue_attribute_state, Continue_Attribute_Event)                                     \
    X(push_continue_scope_state, Continue_Scope_Event)                                             \
    X(push_continue_scope_or_attribute_state, Continue_Scope_Or_Attribute_Event)                   \
    X(push_quoted_state, Quoted_Event)                                                             \
    X(push_identifier_state, Identifier_Event)                                                     \
    X(push_call_state, Call_Event)                                                                 \
    X(push_arguments_state, Arguments_Event)                                                       \
    X(push_modifier_state, Modifier_Event)                                                         \
    X(push_define_state, Define_Event)                                                             \
    X(push_macro_state, Macro_Event)                                                               \
    X(push_invoke_state, Invoke_Event)                                                             \
    X(push_save_state, Save_Event)                                                                 \
    X(push_for_state, For_Event)                                                                   \
    X(push_implicit_assign_or_invoke_state, Implicit_Assign_Or_Invoke_Event)                       \
    X(push_locator_state, Locator_Event)                                                           \
    X(push_load_state, Load_Event)                                                                 \
    X(push_xml_state, Xml_Event)                                                                   \
    X(push_sort_state, Sort_Event)

#define ZGPARS_DEFINE_RETURN_POINT(function, event)                                                \
    static void function(void) {                                                                   \
        push_return_point(event);                                                                  \
    }
ZGPARS_RETURN_POINTS(ZGPARS_DEFINE_RETURN_POINT)
#undef ZGPARS_DEFINE_RETURN_POINT

// The popped point's event is the next event, which After-Return-Point
// takes.
static void pop_previous_state(void) {
    if (state_stack.empty()) {
        driver.the_next_event = Empty_Stack_Event;
        return;
    }
    driver.the_next_event = state_stack.back();
    state_stack.pop_back();
}

static void push_quote_character(void) {
    quote_stack.push_back(the_token);
}

static void rewind_to_same_token(void) {
    script_ptr = prev_posn;
    pending_spaces = prev_pending;
}

// Comments are a call one level deep: the state is kept and given back
// with Return-Event.

static void dialog_call(void) {
    if (call_depth == CALL_STACK_SIZE) {
        printf("State %d - Dialog-Call overflow\n", driver.the_state);
        exit(1);
    }
    call_stack[call_depth++] = driver.the_state;
}

static void dialog_return(void) {
    if (call_depth == 0) {
        printf("State %d - Dialog-Return underflow\n", driver.the_state);
        exit(1);
    }
    driver.the_state = call_stack[--call_depth];
    driver.raise_exception(Return_Event);
}

// Ending.

static void expect_end_of_line(void) {
    while (script_line[script_ptr] == ' ') script_ptr++;
    if (script_line[script_ptr] == '\0') return;
    token_posn = script_ptr;
    token_length = 0;
    driver.raise_exception(Other_Event);
}

static void error_if_empty_expression(void) {
    if (the_root == NULL) error_exception(unexpected_token);
}

static void confirm_modifier_specified(void) {}

static void commit_memory_allocations(void) {
    mem_commit(transaction);
    transaction = NULL;
    feedback = the_root;
}

static void rollback_memory_allocations(void) {
    if (transaction) mem_rollback(transaction);
    transaction = NULL;
    state_stack.clear();
    quote_stack.clear();
    the_root = NULL;
    feedback = NULL;
}

static void signal_invalid_token(void) {
    error_exception(unexpected_token);
}

static void signal_unexpected_end_of_file(void) {
    error_exception(unexpected_end_of_file);
}

static void signal_internal_error(void) {
    snprintf(error_message, sizeof error_message, "%s\n", internal_error);
}

static void terminate_the_program(void) {
    driver.the_next_event = TERMINATE_EVENT;
}

} // namespace zgpars

// -- Entry points -------------------------------------------------------------------

SCRIPT_NODE *zg_parse_template(SCRIPT_READER reader) {
    zgpars::script_read = reader;
    zgpars::script_line = zgpars::line_buffer;
    zgpars::line_buffer[0] = '\0';
    return zgpars::zg_start_parsing(zgpars::Template_Event);
}

SCRIPT_NODE *zg_parse_ztl(SCRIPT_READER reader) {
    zgpars::script_read = reader;
    zgpars::script_line = zgpars::line_buffer;
    zgpars::line_buffer[0] = '\0';
    return zgpars::zg_start_parsing(zgpars::Ztl_Event);
}

SCRIPT_NODE *zg_parse_expression(const char *text) {
    sys_check(text != NULL);
    zgpars::script_read = NULL;
    zgpars::script_line = text;
    return zgpars::zg_start_parsing(zgpars::Expression_Event);
}

const char *zg_error(void) {
    return zgpars::error_message;
}
