// The template engine's shared types and state: the parse tree of a ZTL
// line (its nodes, node types, operators and result types), the run state,
// the scope stack with its data lookups and result conversions, the script
// sources, and the engine's reports with their texts.
//
// All engine state is module-level: one run at a time per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "utl/utllist.h"
#include "utl/utlsymb.h"
#include "utl/utlsyst.h"
#include "utl/utlxml.h"

// Node types; the dump prints them by name (COMMENT ... UNDEFINED).
enum SCRIPT_NODE_TYPE : int32_t {
    NODE_COMMENT,
    NODE_TEXT,
    NODE_SUBSTITUTE,
    NODE_OPERATOR,
    NODE_LITERAL,
    NODE_NUMBER,
    NODE_SYMBOL,
    NODE_MEMBER,
    NODE_CALL,
    NODE_OPERAND,
    NODE_OUTPUT,
    NODE_APPEND,
    NODE_CLOSE,
    NODE_IF,
    NODE_ELSIF,
    NODE_ELSE,
    NODE_END_IF,
    NODE_FOR,
    NODE_END_FOR,
    NODE_NEW,
    NODE_END_NEW,
    NODE_DELETE,
    NODE_MOVE,
    NODE_COPY,
    NODE_WHILE,
    NODE_END_WHILE,
    NODE_NEXT,
    NODE_LAST,
    NODE_MACRO,
    NODE_END_MACRO,
    NODE_FUNCTION,
    NODE_END_FUNCTION,
    NODE_RETURN,
    NODE_ZTL,
    NODE_DIRECT,
    NODE_XML,
    NODE_JAVASCRIPT,
    NODE_SOURCE,
    NODE_TEMPLATE,
    NODE_END_TEMPLATE,
    NODE_ECHO,
    NODE_ABORT,
    NODE_DEFINE,
    NODE_SAVE,
    NODE_SORT,
    NODE_UNDEFINED,
};

// Operator codes. On NUMBER and TEXT nodes OP_PLUS and OP_MINUS are the
// sign written in front; on DEFINE nodes the code is the assignment's.
enum SCRIPT_OPERATOR : int32_t {
    OP_JUXTAPOSE,          // ""    two pieces of text side by side
    OP_TIMES,              // "*"
    OP_DIVIDE,             // "/"
    OP_PLUS,               // "+"
    OP_MINUS,              // "-"
    OP_DEFAULT,            // "?"
    OP_EQUALS,             // "="
    OP_NOT_EQUALS,         // "<>"
    OP_GREATER,            // ">"
    OP_LESS,               // "<"
    OP_GREATER_EQUAL,      // ">="
    OP_LESS_EQUAL,         // "<="
    OP_SAFE_EQUALS,        // "?="
    OP_SAFE_NOT_EQUALS,    // "?<>"
    OP_SAFE_GREATER,       // "?>"
    OP_SAFE_LESS,          // "?<"
    OP_SAFE_GREATER_EQUAL, // "?>="
    OP_SAFE_LESS_EQUAL,    // "?<="
    OP_NOT,                // "!"
    OP_OR,                 // "|"
    OP_AND,                // "&"
    OP_NEXT_ARG,           // ","
    OP_COUNT
};

enum SCRIPT_RESULT_TYPE : int32_t {
    RESULT_UNDEFINED,
    RESULT_STRING,
    RESULT_NUMBER,
    RESULT_SCOPE, // a scope reference (MEMBER nodes only)
};

// One node of a line's parse tree. Nodes and their texts belong to the
// tree; results belong to their node; parent and culprit are references.
struct SCRIPT_NODE {
    int32_t type;        // SCRIPT_NODE_TYPE; NODE_UNDEFINED while being built
    SCRIPT_NODE *parent; // none for the root
    int32_t brackets;    // "(" in front of the node not matched yet
    int32_t length;      // source characters spanned, from the first non-blank
    int32_t spaces;      // blanks in front of the node
    int32_t indent;      // blanks to output in front of its value
    int32_t shuffle_in;  // output longer (+) or shorter (-) than source, before
    int32_t shuffle_out; // the same, behind the node
    int32_t result_type; // SCRIPT_RESULT_TYPE
    char *result_s;      // the result as text
    double result_n;     // the result as a number
    char *text;          // TEXT nodes: the source text, escapes unresolved, behind the node
    SCRIPT_NODE *op1;
    SCRIPT_NODE *op2;
    SCRIPT_NODE *op3;
    SCRIPT_NODE *pretty;  // modifiers of a substitution, or a clause
    SCRIPT_NODE *format;  // format of a substitution, or a clause
    SCRIPT_NODE *culprit; // the node whose value was missing
    int32_t operator_;    // SCRIPT_OPERATOR (a C++ keyword without the "_")
    Bool extend;          // the line ended with "\": its output line goes on
    Bool line_break;      // a string went on to the next line after this node
    Bool constant;        // the result cannot change between evaluations
    Bool in_tree_block;   // parsed: lies in its tree's blocks, freed with them
    void *blocks;         // a parsed tree's root: the blocks its nodes lie in
    Bool lent_result;     // result_s is the node's own text, not a block of its own
};

// ---------------------------------------------------------------------------
// Run state

struct ZG_RUN {
    XML_NODE *data;           // the caller's data item; never freed here
    XML_NODE *switches;       // the caller's switches item; only read
    int32_t feedback;         // 0, or -1 once anything was reported
    SYMBOL_TABLE *macros;     // the run's macros and functions, by exact name
    SCRIPT_NODE *script_root; // the tree of the line being interpreted
    Bool ignorecase;          // names compared without regard to case
    int32_t shuffle;          // layout threshold of substitutions
};
extern ZG_RUN zg_run;

// A decimal value as the engine reads its settings: leading blanks and a
// sign, then digits up to the first other character; 0 without digits.
// Clamped to the 32-bit range.
int32_t zg_decimal(const char *text);
// The global scope's item (none before the scopes exist or once it is
// deleted), an attribute of it (NULL when absent), and that attribute read
// with zg_decimal (0 when absent).
XML_NODE *global_item(void);
const char *global_attr(const char *name);
int32_t global_decimal(const char *name);
// Sets (or, with NULL, removes) an attribute: 0, or -1 after reporting that
// the memory for it ran out (the item unchanged).
int zg_put_attr(XML_NODE *item, const char *name, const char *value, Bool ignore_case);
// The same for a global attribute; nothing without scopes.
int put_global_attr(const char *name, const char *value);
// Re-reads `ignorecase` and `shuffle` from the global scope.
void zg_read_settings(void);

// ---------------------------------------------------------------------------
// Reports

// Running out of memory ends the run like any other error: the function
// whose allocation failed undoes what it had built, reports "Out of
// memory." and returns its failure, which its callers pass up. Always -1.
int zg_no_memory(void);
// A new zeroed record of the size and a copy of its name, both tracked;
// none (and nothing made) after a report.
void *zg_named_record(size_t size, const char *name, char **name_copy);

// Writes the message to the console, a line per "\n"-separated piece (empty
// pieces dropped), as "<me> <class>: (<source> <line>) <piece>" while a
// script source is current, else "<me> <class>: <piece>"; the message is
// cut to 1023 characters. Every report sets the run's result to -1.
// Texts from scripts or data go in through "%s", never as the format.
void zg_report_error(char message_class, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// The engine's messages. Warnings ('W'): illegal_scope, scope_deleted (in
// lookups), undefined_identifier, undefined_expression and the three format
// messages; every other message is an error ('E').
namespace ztl::msg {
inline constexpr char no_xml_data[] = "No XML data.";
inline constexpr char out_of_memory[] = "Out of memory.";
inline constexpr char no_script[] = "No script specified.";
inline constexpr char cant_open_script[] = "Can't open script file %s";
inline constexpr char segmentation_violation[] = "Segmentation violation";
inline constexpr char abort_signal[] = "Abort";
inline constexpr char unknown_signal[] = "Unknown signal";
inline constexpr char illegal_ztl_source[] = "Illegal ZTL source.";
inline constexpr char end_of_text[] = "End of text not found.";
inline constexpr char text[] = "%s";
inline constexpr char unknown_construct[] = "Unknown script construct";
inline constexpr char unmatched_control_at[] = "Unmatched control at (%s %u).";
inline constexpr char unmatched_control[] = "Unmatched control.";
inline constexpr char no_loop_next[] = "No loop for .next";
inline constexpr char no_loop_last[] = "No loop for .last";
inline constexpr char unknown_scope[] = "Unknown data scope: %s";
inline constexpr char illegal_scope[] = "Illegal scope: %s";
inline constexpr char scope_deleted[] = "Scope has been deleted.";
inline constexpr char undefined_identifier[] = "Undefined identifier: %s%s%s";
inline constexpr char undefined_expression[] = "Undefined expression.";
inline constexpr char missing_operand[] = "Missing operand.";
inline constexpr char before_and_after[] = "Only one of 'before' and 'after' may be specified.";
inline constexpr char not_a_child[] = "Scope %s is not a child of scope %s";
inline constexpr char no_parent[] = "Scope %s has no parent.";
inline constexpr char own_child[] = "Attempt to make object its own child.";
inline constexpr char cant_open_output[] = "Can't open output file %s";
inline constexpr char cant_open_literal[] = "Can't open literal file %s";
inline constexpr char no_javascript[] = "Javascript not supported.";
inline constexpr char undefined_macro[] = "Undefined macro: %s";
inline constexpr char mismatched_parameters[] = "Mismatched parameters.";
inline constexpr char error_in_operand[] = "Error in operand: %s";
inline constexpr char unknown_function[] = "Unknown function: %s";
inline constexpr char missing_parameter[] = "Missing function parameter.";
inline constexpr char too_many_parameters[] = "Too many function parameters.";
inline constexpr char not_an_identifier[] = "Function argument must be an identifier.";
inline constexpr char not_a_legal_identifier[] = "Argument must be a legal identifier.";
inline constexpr char invalid_scope[] = "Invalid scope.";
inline constexpr char no_data_scope[] = "No data scope.";
inline constexpr char illegal_width[] = "Illegal 'Width' value: %s";
inline constexpr char illegal_start[] = "Illegal 'Start' value: %s";
inline constexpr char illegal_end[] = "Illegal 'End' value: %s";
inline constexpr char illegal_len[] = "Illegal 'Len' value: %s";
inline constexpr char substr_too_many[] = "Too many parameters for function 'substr'.";
inline constexpr char substr_not_enough[] = "Not enough parameters for function 'substr'.";
inline constexpr char substr_end_before_start[] = "'End' must be at least 'Start' in 'substr'";
inline constexpr char division_by_zero[] = "Division by zero.";
inline constexpr char non_numeric[] = "Non-numeric operand to numeric operator.";
inline constexpr char negative_repeat[] = "String repeat count is negative.";
inline constexpr char repeat_too_long[] = "String repeat result too long.";
inline constexpr char invalid_operator[] = "Invalid operator.";
inline constexpr char format_too_long[] = "Format string too long: %s";
inline constexpr char invalid_format[] = "Invalid format string: %s";
inline constexpr char substitution_too_long[] = "Substitution too long.";
inline constexpr char line_limit[] = "Line limit reached.";
} // namespace ztl::msg

// ---------------------------------------------------------------------------
// Scopes

// One item a loop or a sort walks through.
struct SCOPE_ITEM {
    RING_LINKS links;      // in the block's items
    XML_NODE *xml_item;    // not owned; none once the item was deleted
    int32_t position;      // among the loop's candidates, from 1, before "where"
    int32_t sort_key_type; // SCRIPT_RESULT_TYPE of the key: 1 text, 2 number
    char *sort_key_s;      // owned
    double sort_key_n;
};

// One open scope. The stack is a ring, innermost first; the outermost block
// is the global scope, the next the data root's.
struct SCOPE_BLOCK {
    RING_LINKS links;
    char *name;               // owned; may be empty
    RING_LINKS items;         // SCOPE_ITEMs; empty for blocks of one item
    SCOPE_ITEM *current_item; // the current iteration's, or none
    XML_NODE *xml_item;       // what the scope stands for; none once deleted
    int32_t index;            // 1 for the first item, plus 1 for every step
    Bool visible;             // only visible blocks can be named or numbered
    Bool owns_item;           // xml_item is freed with the block (global, call)
};

void reset_scope_stack(void);
// Pushes a new innermost block: a copy of the name, no items, no item,
// index 0, not visible, owning nothing. None after a report.
SCOPE_BLOCK *create_scope_block(const char *name);
// Pops the innermost block, freeing its items (not their XML items) and,
// when it owns it, its XML item.
void destroy_scope_block(void);
SCOPE_BLOCK *first_scope_block(void); // the outermost (global) block
SCOPE_BLOCK *last_scope_block(void);  // the innermost block
// The next block outward / inward; none past either end.
SCOPE_BLOCK *outer_scope_block(SCOPE_BLOCK *block);
SCOPE_BLOCK *inner_scope_block(SCOPE_BLOCK *block);
// The innermost visible block, or none.
SCOPE_BLOCK *visible_scope_block(void);
// A new last item of the block; none after a report.
SCOPE_ITEM *create_scope_item(SCOPE_BLOCK *block, XML_NODE *xml_item, int32_t position);
void destroy_scope_item(SCOPE_ITEM *item);
// Make the first / next item current (index 1 / plus 1); 0 when there is
// none, leaving no current item and no XML item.
int first_scope_item(SCOPE_BLOCK *block);
int next_scope_item(SCOPE_BLOCK *block);

// The global scope over a fresh item holding the switches' attributes, and
// the data root's scope, as a run opens them (0, or -1 after a report with
// none left open); and every block closed, innermost first, as a run ends.
int open_run_scopes(XML_NODE *data, XML_NODE *switches);
void close_run_scopes(void);

// A visible block by name or number ("" the innermost, 1 the outermost
// visible, 0 the innermost, -1 the next outward); none when there is no such
// block. A name that is neither is warned about ("Illegal scope: %s").
SCOPE_BLOCK *lookup_scope_block(const char *name);
// The XML item an evaluated scope operand (a name, a number or a "->"
// chain; none: the innermost visible scope) stands for, or none: 0, or -1
// after a report.
int extended_scope_xml(SCRIPT_NODE *scope, XML_NODE **item);
// The item, or none after reporting "Unknown data scope: %s" (or why not).
XML_NODE *lookup_from_xml(SCRIPT_NODE *scope);
// The scope operand written out, "->" between steps, at most 1024
// characters; a new tracked text for the caller to free, or none after a
// report.
char *extended_scope_string(SCRIPT_NODE *scope);
// The value of an evaluated identifier (op1 scope, op2 name), or none: 0,
// or -1 after a report.
int symbol_value(SCRIPT_NODE *node, const char **value);
// An item's own value: a named item's text children joined (and stored as
// its value), or a text item's value; none without any. 0, or -1 after a
// report.
int compound_item_value(XML_NODE *item, const char **value);
// The item an assignment (op1 scope, op2 name, evaluated) writes to; none
// after reporting why.
XML_NODE *assignment_target(SCRIPT_NODE *node);

// Node results. A result's text, once made, stays with the node until the
// result changes; making it is the only thing here that can fail.
// The result as text (stored in the node); "" for undefined results. None
// after a report.
const char *string_result(SCRIPT_NODE *node);
// The same for a node that may be missing, which gives the fallback: 0, or
// -1 after a report.
int optional_string(SCRIPT_NODE *node, const char *fallback, const char **text);
// The result as a number, turning a numeric text (not a quoted literal)
// into a number in place; 0 for anything else.
double number_result(SCRIPT_NODE *node);
// Type, a copy of the text, number and culprit; no source: undefined. 0, or
// -1 after a report (the node unchanged).
int copy_result(SCRIPT_NODE *dest, SCRIPT_NODE *source);
// Gives up the node's result text, a block of its own or its text lent to
// it, and leaves none.
void drop_result_text(SCRIPT_NODE *node);
// Result setters; the text is copied (0, or -1 after a report with the node
// unchanged).
int set_string_result(SCRIPT_NODE *node, const char *text);
void set_number_result(SCRIPT_NODE *node, double number);
void set_undefined_result(SCRIPT_NODE *node, SCRIPT_NODE *culprit);
// Stores the number as an attribute in "%ld" form: 0, or -1 after a report.
int put_numeric_attr(XML_NODE *item, const char *name, long value);
// Warns why the node's result is undefined.
void undefined_expression_error(SCRIPT_NODE *node);

// ---------------------------------------------------------------------------
// Script sources

struct SCRIPT_FILE;

// One line read from a source, parsed or raw.
struct SCRIPT_LINE {
    RING_LINKS links;     // in its source's lines
    SCRIPT_FILE *source;  // the owning source
    SCRIPT_NODE *tree;    // none for a raw line or a failed parse
    char *text;           // raw lines only: the line as read
    uint32_t line_number; // of its first source line
};

// One source: a script file or a script text.
struct SCRIPT_FILE {
    RING_LINKS links;      // in the script cache, newest first
    char *name;            // as written by the script or the caller
    FILE *stream;          // file sources, until they end
    char *text;            // text sources, until they end
    size_t read_offset;    // start of a text source's next line
    SCRIPT_LINE lines;     // the ring of lines read; as a position, the
                           // place before the first (and after the last) line
    SCRIPT_LINE *current;  // the line being interpreted, or &lines
    uint32_t line_counter; // number of the next line to read
    Bool end_of_source;
    Bool text_source; // made from a text: never found again by name
};

// One open control construct of the interpreter.
struct SCRIPT_CONTROL {
    RING_LINKS links;
    int32_t type;          // 1 if ... 8 template
    intptr_t data;         // a condition node, or a template mode
    SCRIPT_LINE *position; // the line that opened it
};

// The interpreter's context saved across an include or a call.
struct SCRIPT_BLOCK {
    RING_LINKS links;      // in the script stack, newest first
    SCRIPT_LINE *position; // where to go on when restored
    RING_LINKS controls;   // SCRIPT_CONTROLs, newest first
    int32_t template_mode; // 0 script mode, otherwise template mode
};
