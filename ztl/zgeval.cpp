/*
 * Works out the value of a parse tree from the leaves up. evaluate_script_node is the single way
 * in for every node: it sets the node's layout, picks an evaluator from a table indexed by node
 * type, and records the layout that follows the result. An evaluator calls evaluate_script_node on
 * the operands it needs, then stores a type and a text or number in its own node. An undefined
 * operand is not a failure: it travels upwards with its culprit until a default or a safe
 * comparison absorbs it, or evaluate_script reports it at the root. Failures are reported where
 * they occur and come back as -1.
 */
#include "ztl/zgeval.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "utl/utlmem.h"
#include "utl/utlstr.h"
#include "ztl/zgfmt.h"
#include "ztl/zgfunc.h"
#include "ztl/zgpars.h"

static const char module_name[] = "zgeval";

namespace {

// An indirect operand whose value refers to itself would nest for ever.
enum { OPERAND_DEPTH_MAX = 64 };
// Counts the eval_operand calls now in progress across the whole tree. Each raise is undone right
// after the nested evaluation returns, also when that failed, so the count is back at 0 between
// top-level evaluations.
int operand_depth = 0;

// A repeated text is limited to what the layout's 32-bit counts can measure.
constexpr double REPEAT_MAX = INT32_MAX;

// An absent operand cannot change between passes, so it counts as constant.
bool constant_or_none(const SCRIPT_NODE *node) {
    return node == NULL || node->constant;
}

// A safe comparison gives 0 when an operand is undefined, where a plain one becomes undefined
// itself. The range test needs these operators to stay adjacent in their enumeration.
bool is_safe_comparison(int op) {
    return op >= OP_SAFE_EQUALS && op <= OP_SAFE_LESS_EQUAL;
}

bool is_comparison(int op) {
    return op >= OP_EQUALS && op <= OP_LESS_EQUAL;
}

// Operators that want numbers on both sides. eval_operator makes two exceptions for texts: a
// binary plus joins and a times with a number on the right repeats.
bool is_numeric_operator(int op) {
    switch (op) {
    case OP_TIMES:
    case OP_DIVIDE:
    case OP_PLUS:
    case OP_MINUS:
    case OP_NOT:
    case OP_OR:
    case OP_AND:
        return true;
    default:
        return false;
    }
}

// Hands a new tracked text to the node as its string result.
void take_string_result(SCRIPT_NODE *node, char *text) {
    // The old result goes first, so the caller must be done reading it, and text must not point
    // into it.
    drop_result_text(node);
    node->result_s = text;
    node->result_type = RESULT_STRING;
    node->result_n = 0;
    node->culprit = NULL;
}

// Turns an order below, equal to or above 0, as strcmp gives it, into 1 or 0 for op. The default
// branch stands for "less or equal", so callers must have made sure that op is a plain comparison.
int compare(int op, int order) {
    switch (op) {
    case OP_EQUALS:
        return order == 0;
    case OP_NOT_EQUALS:
        return order != 0;
    case OP_GREATER:
        return order > 0;
    case OP_LESS:
        return order < 0;
    case OP_GREATER_EQUAL:
        return order >= 0;
    default:
        return order <= 0;
    }
}

// NaN is unequal to everything, and neither greater nor less.
int compare_numbers(int op, double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return op == OP_NOT_EQUALS;
    // The two tests give 1, 0 or -1. A subtraction would not do: two equal infinities would give
    // NaN instead of 0.
    return compare(op, (a > b) - (a < b));
}

// A block for a text result of at most `length` characters and its NUL;
// NULL after a report. Every line of a page makes a result for each of its
// pieces and each join: each is built in place in its one block.
char *new_result_text(size_t length) {
    auto *text = static_cast<char *>(mem_alloc(length + 1));
    if (text == NULL) zg_no_memory();
    return text;
}

int eval_text(SCRIPT_NODE *node) {
    const char *sign = operator_text(node->operator_);
    const char *source = node->text ? node->text : "";
    node->constant = TRUE;
    // Most texts are their own value: the node lends its text, which lives
    // as long as the node and is never written through its result.
    if (*sign == '\0' && node->text && strchr(source, '\\') == NULL) {
        // take_string_result has to run before lent_result is set, because it drops the previous
        // result, to which the new value of the flag does not apply.
        take_string_result(node, node->text);
        node->lent_result = TRUE;
        return 0;
    }
    const size_t sign_length = strlen(sign);
    // Resolving the escapes never lengthens the text.
    char *text = new_result_text(sign_length + strlen(source));
    if (text == NULL) return -1;
    memcpy(text, sign, sign_length);
    char *out = text + sign_length;
    for (const char *scan = source; *scan; scan++) {
        if (*scan == '\\') {
            // A backslash before n gives a line break and before another character gives that
            // character, so a doubled backslash gives one. A lone backslash at the end of the text
            // is dropped.
            if (*++scan == '\0') break;
            *out++ = *scan == 'n' ? '\n' : *scan;
        } else
            *out++ = *scan;
    }
    *out = '\0';
    take_string_result(node, text);
    return 0;
}

// Rebuilds the number as text from its whole part (op1) and fraction (op2), then has it converted.
// With a minus, no whole part and the fraction 5, the text is "-0.5".
int eval_number(SCRIPT_NODE *node) {
    if (evaluate_script_node(node->op1) || evaluate_script_node(node->op2)) return -1;
    const char *whole, *fraction;
    if (optional_string(node->op1, "0", &whole) || optional_string(node->op2, NULL, &fraction))
        return -1;
    std::string text = node->operator_ == OP_MINUS ? "-" : "";
    text += whole;
    if (fraction) {
        text += '.';
        text += fraction;
    }
    if (set_string_result(node, text.c_str())) return -1;
    // Called for its effect on the node, not for its return value: it converts the text just
    // stored.
    number_result(node);
    node->constant = constant_or_none(node->op1) && constant_or_none(node->op2);
    return 0;
}

int eval_literal(SCRIPT_NODE *node) {
    SCRIPT_NODE *op1 = node->op1;
    if (evaluate_script_node(op1)) return -1;
    if (op1 == NULL) {
        if (set_string_result(node, "")) return -1;
        node->constant = TRUE;
        return 0;
    }
    // Start from an undefined result: if op1 has neither text nor number, nothing below stores a
    // text and only its type and culprit are passed on.
    set_undefined_result(node, op1->culprit);
    if (op1->result_type == RESULT_STRING || op1->result_type == RESULT_NUMBER) {
        const char *value = string_result(op1);
        if (value == NULL) return -1;
        // The indent worked out for op1 becomes real blanks here: an indent of 2 and the value
        // "ab" give "  ab".
        std::string text(size_t(op1->indent > 0 ? op1->indent : 0), ' ');
        text += value;
        if (set_string_result(node, text.c_str())) return -1;
    }
    // Set after the text, since storing a string also sets the type. A number thus remains a
    // number although its text may now begin with blanks.
    node->result_type = op1->result_type;
    node->result_n = op1->result_n;
    node->culprit = op1->culprit;
    node->constant = op1->constant;
    return 0;
}

// Looks the symbol up anew on each evaluation, as constant is not set here. An undefined part of
// the name makes the result undefined with that part as culprit; if the name is complete but has
// no value, the symbol itself is the culprit.
int eval_symbol(SCRIPT_NODE *node) {
    for (SCRIPT_NODE *part : {node->op1, node->op2}) {
        if (evaluate_script_node(part)) return -1;
        if (part && part->result_type == RESULT_UNDEFINED) {
            set_undefined_result(node, part->culprit);
            return 0;
        }
    }
    const char *value;
    if (symbol_value(node, &value)) return -1;
    if (value) return set_string_result(node, value);
    set_undefined_result(node, node);
    return 0;
}

// Yields no text or number, only RESULT_SCOPE when the parts present are defined. If both are
// undefined, the culprit comes from op2, which is tested first.
int eval_member(SCRIPT_NODE *node) {
    if (evaluate_script_node(node->op1) || evaluate_script_node(node->op2)) return -1;
    if (node->op2 && node->op2->result_type == RESULT_UNDEFINED)
        set_undefined_result(node, node->op2->culprit);
    else if (node->op1 && node->op1->result_type == RESULT_UNDEFINED)
        set_undefined_result(node, node->op1->culprit);
    else {
        set_undefined_result(node, NULL);
        node->result_type = RESULT_SCOPE;
    }
    node->constant = constant_or_none(node->op1) && constant_or_none(node->op2);
    return 0;
}

// Indirection: the value of the substitution in op2 is parsed as an
// expression (op3, kept while op2 stays constant) and evaluated.
int eval_operand(SCRIPT_NODE *node) {
    SCRIPT_NODE *source = node->op2;
    if (evaluate_script(source) != 0) return -1;
    // The parsed expression matches one particular text. Once the source may have changed, op3
    // must go, or the old expression would be evaluated again.
    if (!source->constant) {
        zg_free(node->op3);
        node->op3 = NULL;
    }
    const char *text = string_result(source);
    if (text == NULL) return -1;
    if (node->op3 == NULL) {
        node->op3 = zg_parse_expression(text);
        if (node->op3 == NULL) {
            zg_report_error('E', ztl::msg::error_in_operand, text);
            zg_report_error('E', ztl::msg::text, zg_error());
            return -1;
        }
        node->op3->parent = node;
    }
    if (operand_depth >= OPERAND_DEPTH_MAX) {
        zg_report_error('E', ztl::msg::error_in_operand, text);
        return -1;
    }
    // With 64 operands already open the next one is refused above, so the count never passes
    // OPERAND_DEPTH_MAX.
    operand_depth++;
    int rc = evaluate_script_node(node->op3);
    operand_depth--;
    if (rc || copy_result(node, node->op3)) return -1;
    node->indent = node->op3->indent;
    node->constant = source->constant && node->op3->constant;
    return 0;
}

// Finds the function by its name in lower case, checks the number of arguments and hands over the
// whole node. The table ends with a row whose name is empty; reaching it means the name is
// unknown.
int eval_call(SCRIPT_NODE *node) {
    if (evaluate_script_node(node->op2)) return -1;
    const char *written = string_result(node->op2);
    if (written == NULL) return -1;
    // Lowered in a copy: the name's node may lend its source text.
    std::string lowered = written;
    strlwc(lowered.data());
    const char *name = lowered.c_str();
    const ZTL_FUNCTION *row = ztl_functions;
    while (row->name[0] && strcmp(row->name, name) != 0) row++;
    if (row->name[0] == '\0') {
        zg_report_error('E', ztl::msg::unknown_function, name);
        return -1;
    }
    const int count = function_parameter_count(node->op3);
    if (count < row->min_args) {
        zg_report_error('E', ztl::msg::missing_parameter);
        return -1;
    }
    if (count > row->max_args) {
        zg_report_error('E', ztl::msg::too_many_parameters);
        return -1;
    }
    // Cleared before the call, so a function that stores no result leaves an undefined one, not
    // the value of an earlier pass.
    set_undefined_result(node, NULL);
    return row->function(node);
}

// The written name that sets the case of a substituted value (or none): an
// identifier's name part, also behind "?". 0, or -1 after a report.
int case_example(SCRIPT_NODE *expression, const char **example) {
    *example = NULL;
    // Without ignorecase the written case carries no freedom, so the value is left as it is.
    if (expression == NULL || !zg_run.ignorecase) return 0;
    if (expression->type == NODE_OPERATOR && expression->operator_ == OP_DEFAULT)
        expression = expression->op1;
    if (expression && expression->type == NODE_SYMBOL && expression->op2)
        return optional_string(expression->op2, NULL, example);
    return 0;
}

// The steps run in a fixed order: copy the value, apply the modifiers, escape for HTML, turn a
// missing value into an empty one where allowed, and last apply the format. The format therefore
// measures the escaped text, and its width also applies to the empty one.
int eval_substitute(SCRIPT_NODE *node) {
    SCRIPT_NODE *op1 = node->op1;
    const char *modifiers;
    if (evaluate_script_node(op1) || evaluate_script_node(node->pretty) ||
        evaluate_script_node(node->format) || optional_string(node->pretty, NULL, &modifiers))
        return -1;
    node->constant =
        constant_or_none(op1) && constant_or_none(node->pretty) && constant_or_none(node->format);
    if (copy_result(node, op1)) return -1;
    if (node->result_type == RESULT_STRING) {
        const char *example;
        if (case_example(op1, &example)) return -1;
        // Works in place on node->result_s, which relies on copy_result having given this node a
        // text of its own.
        pretty_print(node->result_s, modifiers, example);
        // Values that go into HTML: the last modifier, as it can lengthen the text.
        if (has_modifier(modifiers, "html")) {
            char *escaped = html_escape(node->result_s);
            if (escaped == NULL) return -1;
            take_string_result(node, escaped);
        }
    }
    // A default operator without a right side means "empty if undefined": the result becomes ""
    // instead of an error at the root.
    if (node->result_type == RESULT_UNDEFINED && op1 && op1->type == NODE_OPERATOR &&
        op1->operator_ == OP_DEFAULT && op1->op2 == NULL && set_string_result(node, ""))
        return -1;
    if (node->format) {
        char buffer[ZG_FORMAT_MAX];
        if (format_output(buffer, node) || set_string_result(node, buffer)) return -1;
    }
    return 0;
}

// Joins two values. A line break after op1 adds one newline, and only juxtaposition adds the
// indent of op2. For "ab" with a line break, then "cd" with indent 2, the block holds 2 + 1 + 2 +
// 2 = 7 characters and the NUL.
int concatenate(SCRIPT_NODE *node, SCRIPT_NODE *op1, SCRIPT_NODE *op2) {
    const char *left, *right = string_result(op2);
    if (optional_string(op1, "", &left) || right == NULL) return -1;
    const size_t left_length = strlen(left), right_length = strlen(right);
    const size_t newline = op1 && op1->line_break ? 1 : 0;
    const size_t indent =
        node->operator_ == OP_JUXTAPOSE && op2->indent > 0 ? size_t(op2->indent) : 0;
    char *text = new_result_text(left_length + newline + indent + right_length);
    if (text == NULL) return -1;
    memcpy(text, left, left_length);
    char *out = text + left_length;
    if (newline) *out++ = '\n';
    memset(out, ' ', indent);
    // The extra byte brings the NUL of the right text along, which ends the result.
    memcpy(out + indent, right, right_length + 1);
    take_string_result(node, text);
    // Overrides what eval_operator set. A constant node skips its evaluator, and then neither the
    // shuffle would pass from op1 to op2 nor the indent be renewed.
    node->constant = FALSE;
    return 0;
}

// The count is truncated toward zero, so "ab" times 2.9 gives "abab", while -0.5 and NaN give an
// empty text. From -1 down it is an error.
int repeat(SCRIPT_NODE *node, SCRIPT_NODE *op1, double count) {
    if (std::trunc(count) < 0) {
        zg_report_error('E', ztl::msg::negative_repeat);
        return -1;
    }
    const char *text = string_result(op1);
    if (text == NULL) return -1;
    const size_t length = strlen(text);
    const long long times = zg_clamp(count, 0, LLONG_MAX);
    if (length == 0 || times == 0) return set_string_result(node, "");
    // Multiplied as doubles, so that a huge count cannot wrap round before the test. An infinite
    // count arrives here as LLONG_MAX and is refused.
    if (double(length) * double(times) > REPEAT_MAX) {
        zg_report_error('E', ztl::msg::repeat_too_long);
        return -1;
    }
    auto *result = static_cast<char *>(mem_alloc(length * size_t(times) + 1));
    if (result == NULL) return zg_no_memory();
    for (long long copy = 0; copy < times; copy++)
        memcpy(result + length * size_t(copy), text, length);
    result[length * size_t(times)] = '\0';
    take_string_result(node, result);
    return 0;
}

// A one-sided operator has its operand in b and gets 0 for a, so minus 5 is computed as 0 - 5 and
// "not" looks at b only.
int eval_numbers(SCRIPT_NODE *node, int op, double a, double b) {
    double result;
    switch (op) {
    case OP_TIMES:
        result = a * b;
        break;
    case OP_DIVIDE:
        if (b == 0) {
            zg_report_error('E', ztl::msg::division_by_zero);
            return -1;
        }
        result = a / b;
        break;
    case OP_PLUS:
        result = a + b;
        break;
    case OP_MINUS:
        result = a - b;
        break;
    case OP_NOT:
        result = !zg_truth(b);
        break;
    case OP_OR:
        result = zg_truth(a) || zg_truth(b);
        break;
    case OP_AND:
        result = zg_truth(a) && zg_truth(b);
        break;
    default:
        if (!is_comparison(op)) {
            zg_report_error('E', ztl::msg::invalid_operator);
            return -1;
        }
        result = compare_numbers(op, a, b);
        break;
    }
    set_number_result(node, result);
    return 0;
}

int eval_operator(SCRIPT_NODE *node) {
    SCRIPT_NODE *op1 = node->op1, *op2 = node->op2;
    int op = node->operator_;
    // A node ends as its right operand ends, so a join further up sees the line break of the last
    // piece.
    node->line_break = op2 ? op2->line_break : FALSE;
    node->extend = op2 ? op2->extend : FALSE;
    set_undefined_result(node, NULL);

    // An argument separator only has both sides evaluated; it keeps the undefined result set
    // above.
    if (op == OP_NEXT_ARG) return evaluate_script_node(op1) || evaluate_script_node(op2) ? -1 : 0;

    // The column drift runs from left to right: op1 starts with the drift of the whole node, and
    // op2 below with what op1 leaves behind. op1 must be evaluated first, as its shuffle_out is
    // only then known.
    if (op == OP_JUXTAPOSE && op1) op1->shuffle_in = node->shuffle_in;
    if (evaluate_script_node(op1)) return -1;
    node->constant = constant_or_none(op1);
    if (op1) {
        if (op == OP_OR || op == OP_AND) {
            const double left = number_result(op1);
            // A numeric left side can settle the result without touching op2: 1 OR an undefined
            // symbol gives 1. The node's constant flag then rests on op1 alone, which is right
            // because op2 had no influence.
            if (op1->result_type == RESULT_NUMBER && (op == OP_OR ? left != 0 : left == 0)) {
                set_number_result(node, op == OP_OR ? 1 : 0);
                return 0;
            }
        }
        if (op1->result_type == RESULT_UNDEFINED) {
            if (op == OP_DEFAULT) {
                if (evaluate_script_node(op2)) return -1;
                node->constant = node->constant && constant_or_none(op2);
                return copy_result(node, op2);
            } else if (is_safe_comparison(op))
                set_number_result(node, 0);
            else
                set_undefined_result(node, op1->culprit);
            return 0;
        }
        if (op == OP_DEFAULT) return copy_result(node, op1);
    }

    if (op == OP_JUXTAPOSE && op2) op2->shuffle_in = op1 ? op1->shuffle_out : node->shuffle_in;
    if (evaluate_script_node(op2)) return -1;
    node->constant = node->constant && constant_or_none(op2);
    if (op2 == NULL) return 0;
    if (op2->result_type == RESULT_UNDEFINED) {
        if (is_safe_comparison(op))
            set_number_result(node, 0);
        else
            set_undefined_result(node, op2->culprit);
        return 0;
    }
    // Undefined operands are dealt with, so a safe comparison is now the plain one at the same
    // place in its group. This needs both groups of operators in the same order.
    if (is_safe_comparison(op)) op = op - OP_SAFE_EQUALS + OP_EQUALS;

    // Gives each text the chance to become a number; the result types are read only afterwards.
    if (op1) number_result(op1);
    number_result(op2);
    const bool text1 = op1 && op1->result_type != RESULT_NUMBER;
    const bool text2 = op2->result_type != RESULT_NUMBER;
    // A text gets through for a binary plus, or for times if the right side is a number: "ab" * 3
    // is fine, 3 * "ab" is an error, and so is a minus before a text.
    if (is_numeric_operator(op) && (text1 || text2) && !(op == OP_PLUS && op1) &&
        !(op == OP_TIMES && !text2)) {
        zg_report_error('E', ztl::msg::non_numeric);
        return -1;
    }
    if (op == OP_JUXTAPOSE || (op == OP_PLUS && op1 && (text1 || text2)))
        return concatenate(node, op1, op2);
    if (op == OP_TIMES && text1) return repeat(node, op1, op2->result_n);
    if (op1 && (text1 || text2)) {
        if (!is_comparison(op)) {
            zg_report_error('E', ztl::msg::invalid_operator);
            return -1;
        }
        // If only one side is a number, both are compared as texts, byte by byte: 10 is less than
        // "9a", because '1' comes before '9'.
        const char *left = string_result(op1), *right = string_result(op2);
        if (left == NULL || right == NULL) return -1;
        set_number_result(node, compare(op, strcmp(left, right)));
        return 0;
    }
    return eval_numbers(node, op, op1 ? op1->result_n : 0, op2->result_n);
}

// The node types that have a value, by type; the others are commands.
typedef int (*EVALUATOR)(SCRIPT_NODE *node);
// Indexed by node type, so the rows must stay in the order of the node types. COMMENT has no
// evaluator, and its result is left alone.
constexpr EVALUATOR evaluators[] = {
    NULL,            // COMMENT
    eval_text,       // TEXT
    eval_substitute, // SUBSTITUTE
    eval_operator,   // OPERATOR
    eval_literal,    // LITERAL
    eval_number,     // NUMBER
    eval_symbol,     // SYMBOL
    eval_member,     // MEMBER
    eval_call,       // CALL
    eval_operand,    // OPERAND
};
// Catches a row too many or too few, but not two rows that changed places.
static_assert(sizeof evaluators / sizeof evaluators[0] == NODE_OUTPUT);

} // namespace

// 65536 and 0.5 are false, 65537 and -1 are true. An infinity is true, since its remainder is NaN,
// which differs from 0.
Bool zg_truth(double value) {
    if (std::isnan(value)) return FALSE;
    return std::fmod(std::trunc(value), 65536.0) != 0;
}

long long zg_clamp(double value, long long low, long long high) {
    if (std::isnan(value)) return low;
    value = std::trunc(value);
    // Both bounds are tested before the cast, because casting a double that does not fit is
    // undefined. With LLONG_MAX as high, the bound rounds up to 2 to the power 63, and >= stops
    // that value too.
    if (value <= double(low)) return low;
    if (value >= double(high)) return high;
    return static_cast<long long>(value);
}

int evaluate_script_node(SCRIPT_NODE *node) {
    if (node == NULL) return 0;
    // Done for constant nodes as well: their value stays, but the drift coming from the left may
    // differ this time.
    layout_node(node);
    if (!node->constant && node->type >= 0 && node->type < NODE_OUTPUT) {
        const EVALUATOR evaluate = evaluators[node->type];
        if (evaluate && evaluate(node) != 0) return -1;
    }
    layout_node_out(node);
    return 0;
}

int evaluate_script(SCRIPT_NODE *tree) {
    if (tree == NULL) return 0;
    if (evaluate_script_node(tree)) return -1;
    // Only the root is tested; an undefined value deeper down may have been absorbed on the way
    // up.
    if (tree->result_type == RESULT_UNDEFINED) {
        undefined_expression_error(tree);
        return -1;
    }
    return 0;
}
