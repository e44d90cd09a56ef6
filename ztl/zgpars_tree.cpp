// The ZTL parser's trees apart from building them: the names of the node
// types and the operator table, which give the dump its words and the
// parser and the interpreter their operators' texts and priorities; and
// freeing, cleaning and dumping a tree. None of it touches the parser's
// state.
#include <cstdio>
#include <iterator>

#include "utl/utlmem.h"
#include "ztl/zgpars.h"
#include "ztl/zgpars_priv.h"

// Holds two constant tables, indexed by node type and by operator code, and three recursive walks
// over a script tree. Freeing, cleaning and dumping each follow the same five links, op1, op2,
// op3, pretty and format, so a further child link has to be added to all three. Freeing ends the
// nodes, cleaning drops only their results, and dumping changes nothing. Recursion goes as deep as
// the tree.
static const char module_name[] = "zgpars_tree";

// -- Tree tables ---------------------------------------------------------------

namespace {

// Indexed by the node's type, so the order must follow the type codes; the assertion below catches
// a wrong count but not two names swapped.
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
// The position is the operator code: "?>=" stands at 16. operator_token() keeps the longest text
// that matches, so on "?>=" it passes over "?" (5) and "?>" (14) whatever their order here. Entry
// 0 has no text but the highest priority, 8.
constexpr OPERATOR_INFO operators[] = {
    {"", 8},    {"*", 7},   {"/", 7},  {"+", 6},  {"-", 6},  {"?", 5},   {"=", 4},  {"<>", 4},
    {">", 4},   {"<", 4},   {">=", 4}, {"<=", 4}, {"?=", 4}, {"?<>", 4}, {"?>", 4}, {"?<", 4},
    {"?>=", 4}, {"?<=", 4}, {"!", 3},  {"|", 2},  {"&", 2},  {",", 1},
};
static_assert(std::size(operators) == OP_COUNT, "one entry per operator code");

} // namespace

// Any code outside the table, and 0, gives an empty string rather than NULL, so callers may read
// its first character or print it unchecked.
const char *operator_text(int code) {
    return code >= 1 && code < OP_COUNT ? operators[code].text : "";
}

// Unlike operator_text(), takes 0 as a real entry; 0 as a result means an unknown code, since the
// table's priorities run from 1 to 8.
int operator_priority(int code) {
    return code >= 0 && code < OP_COUNT ? operators[code].priority : 0;
}

// -- Trees --------------------------------------------------------------------------

void zg_free(SCRIPT_NODE *tree) {
    if (tree == NULL) return;
    // The result text and the children go before the node, because their pointers are read from
    // it.
    drop_result_text(tree);
    zg_free(tree->op1);
    zg_free(tree->op2);
    zg_free(tree->op3);
    zg_free(tree->pretty);
    zg_free(tree->format);
    // A parsed tree's nodes lie in the blocks its root holds, the root too.
    if (tree->in_tree_block)
        zgpars::free_node_blocks(tree->blocks);
    else
        mem_free(tree);
}

void zg_clean(SCRIPT_NODE *tree) {
    // A constant node ends the walk: it and everything below it keep their results.
    if (tree == NULL || tree->constant) return;
    tree->result_type = RESULT_UNDEFINED;
    drop_result_text(tree);
    zg_clean(tree->op1);
    zg_clean(tree->op2);
    zg_clean(tree->op3);
    zg_clean(tree->pretty);
    zg_clean(tree->format);
}

static void print_node(FILE *stream, const SCRIPT_NODE *node, int depth) {
    const int indent = 4 * depth;
    // A type outside the table prints an empty name instead of reading past the array.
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
