// The template engine's shared types: the parse tree of a ZTL line (its
// nodes, node types, operators and result types).
#pragma once

#include <cstdint>

#include "utl/utlsyst.h"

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
    char *text;          // TEXT nodes: the source text, escapes unresolved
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
};
