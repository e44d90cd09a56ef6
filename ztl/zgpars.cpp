// The ZTL parser: a table-driven dialog (zgpars_dlg.h) run by the standalone
// dialog driver. Token readers turn the characters at the read position into
// events; action modules build the tree through an insertion cursor (the
// slot where the next node goes) and a stack of return points that says
// which construct continues when a nested one ends. This file holds the
// parser's state, its reports, the run and the dialog's modules; the
// recognisers, the tree building and the tree functions have files of their
// own (zgpars_priv.h lists them).
#include "ztl/zgpars.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "utl/utlmem.h"
#include "ztl/zgpars_dlg.h"
#include "ztl/zgpars_priv.h"

static const char module_name[] = "zgpars";

// -- Parser state ----------------------------------------------------------------

namespace zgpars {

using namespace zgpars_dlg;

// The events the other files give, by the dialog's numbers.
const PARSER_EVENTS dialog_event = {
    .spaces = Spaces_Event,
    .sign = Sign_Event,
    .unary_operator = Unary_Operator_Event,
    .next_argument = Next_Argument_Event,
    .operator_ = Operator_Event,
    .default_ = Default_Event,
    .assign = Assign_Event,
    .number = Number_Event,
    .quote = Quote_Event,
    .extend = Extend_Event,
    .end_of_line = End_Of_Line_Event,
    .other = Other_Event,
    .text = Text_Event,
    .literal = Literal_Event,
    .internal_error = Internal_Error_Event,
};

// The action modules steer the dialog through two members of this object: the_next_event answers
// with an event in the normal course, while raise_exception breaks off the current step with an
// event of its own. A module may still be running after it raised one, so it returns at once or
// tests exception_raised, as insert_operator_node does.
DIALOG_DRIVER driver;

namespace {

// build_report keeps a cut report within REPORT_MAX characters; REPORT_SIZE leaves room above that
// for the NUL. CALL_STACK_SIZE bounds the nesting of dialog_call.
enum { REPORT_SIZE = 1032, REPORT_MAX = 1023, CALL_STACK_SIZE = 20 };

const char duplicate_modifier[] = "Duplicate modifier";
const char unexpected_end_of_file[] = "Unexpected end of file.";
const char internal_error[] = "Internal parser error.";

// The dialog's start function takes no argument, so zg_start_parsing leaves the event here for
// initialise_the_program to pick up.
int16_t start_event;                 // what the entry point asks of the dialog
int16_t call_stack[CALL_STACK_SIZE]; // states of the comment calls
int call_depth;
// Set for the whole of zg_start_parsing. All state here is shared, so a reader function that
// started another parse from inside a parse would overwrite it; the sys_check at the start tests
// for that.
Bool parsing;

// The line as the reader gives it; script_line points here unless the
// caller gave the text.
SCRIPT_READER script_read;
char line_buffer[ZG_LINE_MAX + 1];
// The operator code held between save_the_sign and restore_the_sign. There is one place only, so a
// second save overwrites the first.
int the_sign;

// Each entry is the event to give when the nested construct ends, not a dialog state; the states
// of comment calls lie in call_stack instead.
std::vector<int16_t> state_stack; // return points, innermost last
// The result of the parse. It stays NULL until commit_memory_allocations sets it to the root, so a
// tree that was only half built is never returned.
SCRIPT_NODE *feedback;
bool committed; // the dialog finished the tree
// Holds the last report for zg_error. Each parse empties it first, and a text still empty after a
// failure tells zg_start_parsing that no module reported anything.
char error_message[REPORT_SIZE];

// -- Reports -----------------------------------------------------------------------

// The report: the line with a caret under the token, then the message. A
// line too long for the report is cut to a piece around the token, so that
// the whole message always fits.
void build_report(const char *message) {
    // The report shows script_line as it is at this moment, so an error must be reported before
    // the next line is read into the buffer.
    const int line_length = static_cast<int>(strlen(script_line));
    if (line_length == 0) {
        snprintf(error_message, sizeof error_message, "%s\n", message);
        return;
    }
    // A token position at or past the end is drawn as one column after the last character, which
    // is where the caret belongs for an end of line.
    const int position = token_posn < line_length ? token_posn : line_length;
    // The line, its newline, the caret's blanks, "^", a newline, the
    // message and its newline.
    const int room = REPORT_MAX - static_cast<int>(strlen(message)) - 4;
    int start = 0;
    int width = line_length;
    // The line and the caret's blanks share the room, since the blanks repeat the columns in front
    // of the token. With a message of 23 characters room is 1023 - 23 - 4 = 996, so a line of 900
    // with its token at 600 needs 1500 and is cut.
    if (line_length + position > room) {
        // Half the room goes to the piece and half to the caret's blanks, which never exceed the
        // piece's width. In the example width is 498 and start 600 - 249 = 351, with the caret
        // after 249 blanks. With the token at 880 the piece would run past the end, so start moves
        // back from 631 to 900 - 498 = 402 and the caret follows 478 blanks.
        width = room / 2;
        start = position > width / 2 ? position - width / 2 : 0;
        if (start + width > line_length) start = line_length - width;
    }
    // The precision in "%.*s" cuts the line to the piece, and "%*s" with an empty string yields
    // just the caret's blanks, none when the token starts the piece.
    snprintf(error_message, sizeof error_message, "%.*s\n%*s^\n%s\n", width, script_line + start,
             position - start, "", message);
}

} // namespace

// Writes the report before raising the event, so the text is in place whatever the dialog does on
// Error_Event. A later call in the same parse replaces the earlier text, which is why
// return_to_root_node first tests for a pending exception.
void error_exception(const char *message) {
    build_report(message);
    driver.raise_exception(Error_Event);
}

// A parse without memory for its tree fails as on an error in the line,
// its blocks given back.
void no_memory(void) {
    // Gives the message alone, without the source line and caret that build_report would add.
    snprintf(error_message, sizeof error_message, "%s\n", ztl::msg::out_of_memory);
    driver.raise_exception(Error_Event);
}

namespace {

// -- The run ------------------------------------------------------------------------

// The dialog starts on the entry point's event.
void initialise_the_program(void) {
    driver.the_next_event = start_event;
}

// Runs one parse from start to end. The entry point must have set script_read and script_line
// beforehand, as they are not reset here; everything else the parser keeps between tokens is. The
// modules called by execute_dialog report success only through committed, and that flag decides
// whether the node blocks are kept with the tree or dropped.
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
    // The cursor starts on the root itself: the first node inserted becomes the_root, and a NULL
    // the_parent marks that there is nothing to climb to.
    the_node_ptr = &the_root;
    state_stack.clear();
    quote_stack.clear();
    call_depth = 0;

    // Must be cleared before the dialog runs, or the success of an earlier parse would count for
    // this one.
    committed = false;
    start_event = event;
    execute_dialog(tables, driver, initialise_the_program, NULL);
    // Tested only after the dialog has ended, because rollback_memory_allocations can still
    // withdraw a commit while it runs.
    if (committed)
        keep_node_blocks(feedback);
    else { // the dialog failed: nothing of this parse stays
        // Frees the nodes in one go by their blocks, so no module has to take a partial tree apart
        // on an error.
        drop_node_blocks();
        feedback = NULL;
        // A dialog that fails without a report still leaves a text for zg_error, so a NULL result
        // never comes with an empty message.
        if (error_message[0] == '\0')
            snprintf(error_message, sizeof error_message, "%s\n", internal_error);
    }
    state_stack.clear();
    quote_stack.clear();
    parsing = FALSE;
    return feedback;
}

// -- Keywords ------------------------------------------------------------------------

// A name the line reads may be a keyword, which gives an event of its own;
// the words name so many of the dialog's events that they stay beside it.
// The command keywords and clause words, in byte order for the search.
struct KEYWORD {
    const char *name;
    int16_t event;
};
// The word and the event need not share a name: "literal" gives Direct_Event, since Literal_Event
// already stands for a plain name. A new word goes in at its place in byte order, and the count in
// the assertion below grows with it.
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

// Usable at compile time, where memcmp is not. Comparing as unsigned char gives the same order as
// the memcmp in find_keyword, and a word that is the beginning of another sorts first because its
// NUL is the smaller byte.
constexpr bool in_byte_order(const char *one, const char *two) {
    for (; *one && *one == *two; one++, two++) {
    }
    return static_cast<unsigned char>(*one) < static_cast<unsigned char>(*two);
}
// Asks for a strictly rising order, so a word entered twice fails as well as one out of place.
template <size_t N> constexpr bool sorted(const KEYWORD (&table)[N]) {
    for (size_t i = 1; i < N; i++)
        if (!in_byte_order(table[i - 1].name, table[i].name)) return false;
    return true;
}
// An unsorted table would compile and run, but the binary search would miss some words without
// notice; this turns such an edit into a build error.
static_assert(std::size(command_keywords) == 37 && sorted(command_keywords),
              "the command keywords must be in byte order");
static_assert(std::size(clause_keywords) == 7 && sorted(clause_keywords),
              "the clause words must be in byte order");

// Binary search over the half-open range from low to high, for the token just read. The match is
// exact, upper and lower case included. For "to" among the seven clause words, middle is first 3
// ("by", too small), so low becomes 4, then middle is 5 and "to" is found.
template <size_t N> int16_t find_keyword(const KEYWORD (&table)[N]) {
    const char *token = script_line + token_posn;
    size_t low = 0, high = N;
    while (low < high) {
        const size_t middle = (low + high) / 2;
        const char *name = table[middle].name;
        const size_t name_length = strlen(name);
        // The token is a stretch of the line without a NUL of its own, so only the characters both
        // words have are compared.
        const size_t common = name_length < size_t(token_length) ? name_length : token_length;
        int order = memcmp(name, token, common);
        // Equal so far means that one is the beginning of the other, and the shorter sorts first.
        // The token "format" agrees with "for" in three characters, but 3 is less than 6, so the
        // search goes on to the right and "format" remains a name.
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
    // literal() has to succeed first: it sets the token's position and length, which find_keyword
    // reads.
    if (!literal()) return false;
    int16_t event = NO_EVENT;
    if (commands) event = find_keyword(command_keywords);
    // Clause words are looked up only when no command keyword matched.
    if (event == NO_EVENT && clauses) event = find_keyword(clause_keywords);
    // Replaces the event only on a match; a word in neither table keeps the one literal() left.
    if (event != NO_EVENT) driver.the_next_event = event;
    return true;
}

} // namespace

// -- Action modules -----------------------------------------------------------------

// Token readers.

static void get_template_token(void) {
    // Each token reader is a chain of recognisers in which the first that accepts wins and the
    // rest are not tried, so the order is part of the grammar. The result is cast away because the
    // event is passed on through the driver.
    start_reader(true);
    (void)(text('\0') || fixed("$(", Substitute_Event) || extend() || end_of_line() || other());
}

// The only reader that looks up command keywords, so a word such as "if" is a command here and a
// plain name inside an expression. "->" stands before sign(), so that its "-" is not read as a
// sign of its own.
static void get_script_command_token(void) {
    start_reader(true);
    (void)(fixed("#", Comment_Event) || fixed("[", Open_Bracket_Event) ||
           fixed(".", Period_Event) || fixed("->", Member_Event) ||
           fixed("/*", Open_Comment_Event) || sign() || number() || fixed("$(", Substitute_Event) ||
           extend() || end_of_line() || name(true, true) || other());
}

// Clause words are still recognised here, so "where" or "to" can end an expression within a
// command, while command keywords are plain names. "->" comes before unary(), sign() and
// operator_token(), which would otherwise be offered its "-" first.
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

// Differs from get_expression_token in trying assign() where that one tries unary(),
// operator_token() and next_argument().
static void get_script_token(void) {
    start_reader(false);
    (void)(spaces() || fixed("#", Comment_Event) || fixed("(", Open_Event) ||
           fixed(")", Close_Event) || fixed("[", Open_Bracket_Event) ||
           fixed("]", Close_Bracket_Event) || fixed(".", Period_Event) ||
           fixed("->", Member_Event) || fixed("/*", Open_Comment_Event) || assign() || sign() ||
           number() || quote() || fixed("$(", Substitute_Event) || fixed("<<", Inline_Event) ||
           extend() || end_of_line() || name(false, true) || other());
}

// Neither extend() nor end_of_line() is in this chain, so a bracketed name is not carried over to
// another line by this reader.
static void get_bracketed_identifier_token(void) {
    start_reader(false);
    (void)(bracketed_text() || fixed("]", Close_Bracket_Event) || fixed("$(", Substitute_Event) ||
           other());
}

// closing_quote() is tried before text(), and text() is given the innermost open quote as the
// character to stop at. With quotes nested through substitutions, the outer quote character is
// therefore ordinary text within the inner string. An empty stack gives '\0', as in
// get_template_token.
static void get_quoted_token(void) {
    start_reader(true);
    (void)(fixed("$(", Substitute_Event) || extend() || end_of_line() || closing_quote() ||
           text(quote_stack.empty() ? '\0' : quote_stack.back()) || other());
}

// Both ":" and "%" give Modifier_Event; ready_for_modifier_field tells them apart afterwards by
// the_token.
static void get_modifier_token(void) {
    start_reader(true);
    (void)(fixed(":", Modifier_Event) || fixed("%", Modifier_Event) || fixed(")", Close_Event) ||
           fixed("$(", Substitute_Event) || extend() || modifier_text() || other());
}

// There is no other() at the end: whatever is neither the end of the comment nor the end of the
// line is left to comment_text().
static void get_comment_token(void) {
    start_reader(true);
    (void)(fixed("*/", Close_Comment_Event) || end_of_line() || comment_text());
}

// Line start.

static void read_script_line(void) {
    // Reading starts again at column 0 of the new line, and blanks pending from the old one are
    // forgotten.
    script_ptr = prev_posn = prev_pending = pending_spaces = 0;
    // Also takes the place of a caller's text. An expression has no reader, so when it wants a
    // further line it ends in End_Of_File_Event with the empty buffer as its line.
    script_line = line_buffer;
    if (script_read && script_read(line_buffer)) {
        // Ends the line even if the reader filled all ZG_LINE_MAX characters without writing a
        // NUL.
        line_buffer[ZG_LINE_MAX] = '\0';
        return;
    }
    // With an empty line build_report gives the message alone, so a report at the end of the file
    // does not show the previous line again.
    line_buffer[0] = '\0';
    token_posn = token_length = token_spaces = 0;
    driver.raise_exception(End_Of_File_Event);
}

// Takes the "." only if it is the very next character; otherwise the read position stays and the
// dialog goes on without an exception.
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
    // The skipped blanks are consumed only together with a ">". For "  >abc" the position moves
    // from 0 to 3 and the text starts at "abc"; for "  abc" it stays at 0, so the blanks still
    // count.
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

// Modules take no arguments, so each node type gets a function of its own with the type built in.
// The same list could be expanded again with another macro, which is why the macro is passed in as
// a parameter.
#define ZGPARS_DEFINE_INSERTER(function, type)                                                     \
    static void function(void) {                                                                   \
        insert_typed_node(type);                                                                   \
    }
ZGPARS_INSERTERS(ZGPARS_DEFINE_INSERTER)
#undef ZGPARS_DEFINE_INSERTER

static void insert_text_node(void) {
    // Passes 0 for the blanks: those in front of the token are not counted with this piece, and
    // insert_spaces_only_node can give them a piece of their own beforehand.
    insert_text(script_line + token_posn, token_length, 0);
}

static void insert_empty_text_node(void) {
    insert_text(NULL, 0, 0);
}

// The blanks in front of the token, as a piece of their own; they are then
// counted there only.
static void insert_spaces_only_node(void) {
    // An empty slot gets a piece even without blanks; a filled one is left alone when there are
    // none to add.
    if (token_spaces == 0 && *the_node_ptr != NULL) return;
    insert_text(NULL, 0, token_spaces);
    // Without this, a following count_token_length would add the same blanks a second time.
    token_spaces = 0;
}

static void insert_empty_node_if_needed(void) {
    if (*the_node_ptr == NULL) insert_text("", 0, 0);
}

// The "(" signs read before the operator belong to it, so the pending count moves to the new node
// and is cleared before the node goes in, which keeps them from being counted twice.
static void insert_unary_operator_node(void) {
    SCRIPT_NODE *node = new_node(NODE_OPERATOR);
    if (node == NULL) return;
    node->operator_ = the_operator;
    node->brackets = brackets;
    brackets = 0;
    insert_the_node(node, OP_JUXTAPOSE);
}

static void insert_operator_node(void) {
    // No new node is passed, only the operator code; afterwards the slot holds the node that takes
    // the pending "(" signs.
    insert_the_node(NULL, the_operator);
    // After a failure the slot may be empty, and the next line would follow a NULL pointer.
    if (driver.exception_raised) return;
    (*the_node_ptr)->brackets += brackets;
    // The count is added rather than assigned above, since that node may already hold open "("
    // signs; here it is cleared because the node now owns it.
    brackets = 0;
}

// The node in the slot becomes op1 of a MEMBER put in its place.
static void insert_member_node(void) {
    // Wraps what has been read so far, so that a chain of members grows outwards with the latest
    // one on top. The cursor stays on the same slot, which now holds the MEMBER, and the_parent is
    // unchanged.
    SCRIPT_NODE *member = new_node(NODE_MEMBER);
    if (member == NULL) return;
    member->parent = the_parent;
    if (SCRIPT_NODE *base = *the_node_ptr) {
        member->op1 = base;
        member->spaces = base->spaces;
        member->length = base->length;
        member->brackets = base->brackets;
        // The open "(" signs now belong to the outer node. Left on both, a "(a" that became a
        // member would need two ")" to close, and the inner one would count as mismatched.
        base->brackets = 0;
        base->parent = member;
    } else
        take_deferred(member);
    *the_node_ptr = member;
}

// The cursor.

static void ready_for_op1_field(void) {
    // The field is given as a pointer to member, so that one ready_for serves all five fields of a
    // node.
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
    // The cursor must be on the node being modified, not on one of its children, or the modifier
    // would be hung on the child.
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
        // From here on nodes are inserted beneath this one, until a climb brings the cursor back
        // to it.
        the_parent = node;
        the_node_ptr = field;
    }
}

static void move_op1_to_op2(void) {
    SCRIPT_NODE *node = slot_node();
    if (node == NULL) return;
    // Moving would lose the subtree already in op2, so a filled op2 counts as an error of the
    // parser itself.
    if (node->op2 != NULL) {
        driver.raise_exception(Internal_Error_Event);
        return;
    }
    // The child keeps its parent, which is this same node; op1 is then free for the next operand.
    node->op2 = node->op1;
    node->op1 = NULL;
}

static void change_operand_to_symbol_node(void) {
    SCRIPT_NODE *node = slot_node();
    // Nodes of other types are passed over without an error, so the dialog can call this without
    // knowing what was read.
    if (node == NULL || (node->type != NODE_OPERAND && node->type != NODE_NUMBER)) return;
    node->type = NODE_SYMBOL;
    // A code stored on the node by copy_the_operator moves down to op1, as the SYMBOL itself
    // carries none. Without an op1 it is simply cleared.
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

// Keeps blanks and characters apart: a token of 3 characters after 2 blanks adds 3 to length and 2
// to spaces. With no node in the slot yet, the counts wait in the deferred variables until a node
// takes them over.
static void count_token_length(void) {
    if (SCRIPT_NODE *node = *the_node_ptr) {
        node->length += token_length;
        node->spaces += token_spaces;
    } else {
        deferred_length += token_length;
        deferred_spaces += token_spaces;
    }
}

// Counts the blanks as part of the item's own length: the same token of 3 characters after 2
// blanks adds 5 to length and nothing to spaces.
static void count_spaces_and_token_length(void) {
    if (SCRIPT_NODE *node = *the_node_ptr)
        node->length += token_spaces + token_length;
    else
        deferred_length += token_spaces + token_length;
}

// Counts a "(" for which there is no node yet; the next operator or operand put into the tree
// takes the count over.
static void add_one_bracket(void) {
    brackets++;
}

// A ")" closes the "(" of the node in the slot or of an operator above it
// within the expression; without one the expression ends there, and the
// construct around it reads the ")".
static void close_one_bracket(void) {
    // For "(a + b)" with the "(" held by the operator, the cursor is on b, which has none; one
    // climb reaches the operator, whose count falls from 1 to 0. The count that is left at the end
    // tells whether a "(" was never closed.
    SCRIPT_NODE *node = *the_node_ptr;
    if (node == NULL) {
        // Nothing was read since the last "(", as in "()", which is an error; with no "(" pending,
        // the ")" belongs to the construct outside.
        if (brackets > 0)
            error_exception(unexpected_token);
        else
            driver.raise_exception(No_Bracket_Event);
        return;
    }
    // The climb stops below an argument separator and below any parent that is not an operator, so
    // the ")" that ends a call is not matched with a "(" outside its argument.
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

namespace {

// Climbs while the parent is of the kind asked for.
template <class Kind> void climb_while(Kind kind) {
    // The parent is tested before each step, so the cursor ends on the topmost node of the chain,
    // just below the first parent of another kind. A failed return_one_level also ends the loop.
    while (the_parent && kind(the_parent) && return_one_level()) {
    }
}

bool is_operator(const SCRIPT_NODE *node, bool (*code_fits)(int32_t)) {
    return node->type == NODE_OPERATOR && code_fits(node->operator_);
}

} // namespace

static void return_one_more(void) {
    if (the_parent) return_one_level();
}

// At the root a "(" left open is as mismatched as below it (an
// expression's root has no parent to climb to).
static void return_to_root_node(void) {
    climb_while([](const SCRIPT_NODE *) { return true; });
    // The exception test keeps the first report when the climb itself failed. An empty expression
    // has no root to look at.
    if (!driver.exception_raised && the_root && the_root->brackets > 0)
        error_exception(mismatched_brackets);
}

static void return_to_operand(void) {
    climb_while([](const SCRIPT_NODE *parent) {
        return is_operator(parent, [](int32_t code) { return code == OP_JUXTAPOSE; });
    });
}

// Climbs over operators of every priority but stops at the separator: in "a, b + c" the cursor
// goes from c to the "+" and stays below the comma.
static void return_to_expression(void) {
    climb_while([](const SCRIPT_NODE *parent) {
        return is_operator(parent, [](int32_t code) { return code != OP_NEXT_ARG; });
    });
}

// Passes separators only, so from inside an operand such as "b + c" it does not move; the cursor
// has to be brought up to the whole argument first.
static void return_to_arguments(void) {
    climb_while([](const SCRIPT_NODE *parent) {
        return is_operator(parent, [](int32_t code) { return code == OP_NEXT_ARG; });
    });
}

static void return_to_scope(void) {
    climb_while([](const SCRIPT_NODE *parent) { return parent->type == NODE_MEMBER; });
}

// One level at most, out of a part of a name, number or operand to that node itself; under any
// other parent the cursor stays.
static void return_to_operator(void) {
    if (the_parent == NULL) return;
    const int32_t type = the_parent->type;
    if (type == NODE_LITERAL || type == NODE_NUMBER || type == NODE_SYMBOL || type == NODE_OPERAND)
        return_one_level();
}

// Return points: each raises its event when popped.

namespace {

void push_return_point(int16_t event) {
    state_stack.push_back(event);
}

} // namespace

// A construct pushes its point before it starts a nested one, and the points come back in reverse:
// after push_arguments_state and push_expression_state, the expression's event is given first and
// that of the arguments next.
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
    // Running out of points is not an error here but an event, so the dialog decides whether the
    // construct may end at this place.
    if (state_stack.empty()) {
        driver.the_next_event = Empty_Stack_Event;
        return;
    }
    driver.the_next_event = state_stack.back();
    state_stack.pop_back();
}

// Must run while the_token is still the opening quote, as the stack's last entry tells
// get_quoted_token where its text ends.
static void push_quote_character(void) {
    quote_stack.push_back(the_token);
}

// Lets another token reader read the same characters under its own rules. The blanks pending at
// that time come back too, or they would be lost from the counts. One earlier position is kept, so
// this goes back by a single token.
static void rewind_to_same_token(void) {
    script_ptr = prev_posn;
    pending_spaces = prev_pending;
}

// Comments are a call one level deep: the state is kept and given back
// with Return-Event.

static void dialog_call(void) {
    // Twenty nested calls fit; one more ends the whole process, not just the parse.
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
    // The state is put back before Return_Event is raised, so that the event is looked up in the
    // calling state, not in that of the comment.
    driver.the_state = call_stack[--call_depth];
    driver.raise_exception(Return_Event);
}

// Ending.

static void expect_end_of_line(void) {
    while (script_line[script_ptr] == ' ') script_ptr++;
    if (script_line[script_ptr] == '\0') return;
    // Puts the caret under the first character too many; as the token is empty, nothing of the
    // line counts as read.
    token_posn = script_ptr;
    token_length = 0;
    driver.raise_exception(Other_Event);
}

static void error_if_empty_expression(void) {
    if (the_root == NULL) error_exception(unexpected_token);
}

static void confirm_modifier_specified(void) {}

// The tree is kept or dropped, with its blocks, when the dialog ends.
static void commit_memory_allocations(void) {
    // Only marks the success and hands over the root; the blocks are attached to the tree once the
    // dialog has ended.
    committed = true;
    feedback = the_root;
}

static void rollback_memory_allocations(void) {
    // Lets go of the tree without freeing it: with committed false, zg_start_parsing drops the
    // blocks after the dialog.
    committed = false;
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
    // Writes the text directly and raises no event, unlike error_exception, so the dialog goes on
    // with its next step.
    snprintf(error_message, sizeof error_message, "%s\n", internal_error);
}

static void terminate_the_program(void) {
    // The event on which execute_dialog ends and returns to zg_start_parsing.
    driver.the_next_event = TERMINATE_EVENT;
}

} // namespace zgpars

// -- Entry points -------------------------------------------------------------------

SCRIPT_NODE *zg_parse_template(SCRIPT_READER reader) {
    // No line is read yet: the buffer is emptied so that no earlier line can show up in a report,
    // and the dialog calls the reader when it gets to read_script_line.
    zgpars::script_read = reader;
    zgpars::script_line = zgpars::line_buffer;
    zgpars::line_buffer[0] = '\0';
    return zgpars::zg_start_parsing(zgpars::Template_Event);
}

// Prepares the same way as zg_parse_template; only the start event, and with it the part of the
// dialog entered first, differs.
SCRIPT_NODE *zg_parse_ztl(SCRIPT_READER reader) {
    zgpars::script_read = reader;
    zgpars::script_line = zgpars::line_buffer;
    zgpars::line_buffer[0] = '\0';
    return zgpars::zg_start_parsing(zgpars::Ztl_Event);
}

SCRIPT_NODE *zg_parse_expression(const char *text) {
    sys_check(text != NULL);
    zgpars::script_read = NULL;
    // The text is read in place, not copied to line_buffer, so it has to stay unchanged until the
    // parse returns, and it is not held to ZG_LINE_MAX.
    zgpars::script_line = text;
    return zgpars::zg_start_parsing(zgpars::Expression_Event);
}

const char *zg_error(void) {
    // Points at the parser's own buffer, which the next parse overwrites; a caller that needs the
    // report longer must copy it.
    return zgpars::error_message;
}
