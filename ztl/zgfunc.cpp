/*
 * Implements the functions an expression can call, and the table that ties each name to its
 * argument limits and its handler. A handler fetches its arguments by place from the call's op3,
 * evaluates them itself and writes the result onto the call node. Returning 0 without setting a
 * result leaves the call undefined, which is how several of them answer "no value". Handlers about
 * scopes resolve their optional argument through one shared lookup, and the text functions mark
 * the call constant only when their inputs are constant.
 */
#include "ztl/zgfunc.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utl/utldate.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "utl/utlstr.h"
#include "ztl/zgeval.h"
#include "ztl/zgpars.h"

static const char module_name[] = "zgfunc";

namespace {

// Positions and counts beyond any text are all alike.
constexpr long long POSITION_MAX = 1LL << 40;

// A comma node holds everything before its last argument in op1 and that last argument in op2, so
// a list leans to the left. Any other node is a single argument.
bool is_argument_list(const SCRIPT_NODE *node) {
    return node && node->type == NODE_OPERATOR && node->operator_ == OP_NEXT_ARG;
}

// An omitted argument counts as constant, since there is nothing in it that could change between
// two evaluations.
bool is_constant(const SCRIPT_NODE *node) {
    return node == NULL || node->constant;
}

// A node's text for a message; "" without one or after a report.
const char *text_or_empty(SCRIPT_NODE *node) {
    const char *text;
    return optional_string(node, "", &text) ? "" : text;
}

// A whole number not below 0; an undefined node is reported.
bool node_is_countable(SCRIPT_NODE *node) {
    // An omitted node is refused without a report here, so the caller has to give its own message.
    if (node == NULL) return false;
    if (node->result_type == RESULT_UNDEFINED) {
        undefined_expression_error(node);
        return false;
    }
    // The type is tested only after number_result has run, so it is the type the node has once its
    // value was asked for; keep this order. 3 passes, while 2.5 fails the trunc test and an
    // infinite value fails isfinite.
    const double value = number_result(node);
    return node->result_type == RESULT_NUMBER && std::isfinite(value) && value >= 0 &&
           value == std::trunc(value);
}

// The scope block a function's optional scope argument names; none after a
// report.
SCOPE_BLOCK *lookup_data_scope_from_parameter(SCRIPT_NODE *call) {
    SCRIPT_NODE *argument = function_parameter(call->op3, 1);
    if (argument == NULL) {
        SCOPE_BLOCK *block = visible_scope_block();
        if (block == NULL) zg_report_error('E', ztl::msg::no_data_scope);
        return block;
    }
    SCRIPT_NODE *name;
    switch (argument->type) {
    case NODE_SYMBOL:
    case NODE_OPERAND:
        // Only the name part is evaluated, not the argument as a whole, so a bare identifier
        // serves as the name of a scope instead of being looked up as data.
        name = argument->op2;
        if (evaluate_script_node(name)) return NULL;
        // op1 is the part in front of the name, the one eval_count resolves to a parent item. The
        // name of a scope cannot have such a part.
        if (argument->type == NODE_SYMBOL && argument->op1) {
            zg_report_error('E', ztl::msg::invalid_scope);
            return NULL;
        }
        break;
    // A number is taken too: its text is looked up in the same way as a name.
    case NODE_NUMBER:
        name = argument;
        if (evaluate_script_node(name)) return NULL;
        break;
    default:
        zg_report_error('E', ztl::msg::not_a_legal_identifier);
        return NULL;
    }
    const char *text;
    if (optional_string(name, "", &text)) return NULL;
    SCOPE_BLOCK *block = lookup_scope_block(text);
    if (block == NULL) zg_report_error('E', ztl::msg::unknown_scope, text);
    return block;
}

// The single argument of a one-argument function, evaluated.
SCRIPT_NODE *evaluated_argument(SCRIPT_NODE *call, int *rc) {
    // The outcome goes to *rc, and callers must test it before they use the result of the returned
    // node.
    SCRIPT_NODE *argument = function_parameter(call->op3, 1);
    *rc = evaluate_script_node(argument);
    return argument;
}

// A child without a name never matches, even when no name is asked for; a NULL name accepts every
// child that has one.
bool child_matches(XML_NODE *child, const char *name) {
    const char *child_name = xml_item_name(child);
    if (child_name == NULL) return false;
    if (name == NULL) return true;
    return zg_run.ignorecase ? lexcmp(child_name, name) == 0 : strcmp(child_name, name) == 0;
}

// Counts the children of one item that carry the identifier's name, and with a second argument
// only those whose condition gives a nonzero number. The identifier is not evaluated as a whole:
// its op1 selects the parent item and its op2 gives the name to match, or none for children of any
// name.
int eval_count(SCRIPT_NODE *call) {
    SCRIPT_NODE *identifier = function_parameter(call->op3, 1);
    SCRIPT_NODE *condition = function_parameter(call->op3, 2);
    if (identifier == NULL || identifier->type != NODE_SYMBOL) {
        zg_report_error('E', ztl::msg::not_an_identifier);
        return -1;
    }
    if (evaluate_script_node(identifier->op1) || evaluate_script_node(identifier->op2)) return -1;
    XML_NODE *parent = lookup_from_xml(identifier->op1);
    const char *name;
    if (parent == NULL || optional_string(identifier->op2, NULL, &name)) return -1;

    long count = 0;
    if (condition == NULL) {
        for (XML_NODE *child = xml_first_child(parent); child; child = xml_next_sibling(child))
            if (child_matches(child, name)) count++;
        set_number_result(call, double(count));
        return 0;
    }
    // Each match becomes the current item of a scope of its own, so that
    // the condition sees its attributes first.
    SCOPE_BLOCK *block = create_scope_block("count");
    if (block == NULL) return -1;
    block->visible = TRUE;
    int rc = 0;
    int32_t position = 0;
    for (XML_NODE *child = xml_first_child(parent); child && rc == 0;
         child = xml_next_sibling(child)) {
        if (!child_matches(child, name)) continue;
        // The position advances on matches only: among children A, B, A, a count of A sees
        // positions 1 and 2, not 1 and 3.
        if ((block->current_item = create_scope_item(block, child, ++position)) == NULL) {
            rc = -1;
            break;
        }
        block->xml_item = child;
        block->index = position;
        rc = evaluate_script(condition);
        // A condition that ends up as anything but a number leaves the child uncounted and does
        // not stop the loop.
        if (rc == 0 && number_result(condition) != 0 && condition->result_type == RESULT_NUMBER)
            count++;
        // The same condition tree is evaluated again for the next child, so the results of this
        // child are cleared first.
        zg_clean(condition);
    }
    // The scope goes away before rc is tested, so a failing condition does not leave it on the
    // scope stack.
    destroy_scope_block();
    if (rc) return -1;
    set_number_result(call, double(count));
    return 0;
}

// A variable that is not set gives an empty text, not an undefined result; only an undefined name
// makes the call undefined.
int eval_env(SCRIPT_NODE *call) {
    int rc;
    SCRIPT_NODE *argument = evaluated_argument(call, &rc);
    if (rc) return -1;
    if (argument->result_type == RESULT_UNDEFINED) {
        set_undefined_result(call, argument);
        return 0;
    }
    const char *name = string_result(argument);
    if (name == NULL) return -1;
    const char *value = getenv(name);
    return set_string_result(call, value ? value : "");
}

int eval_index(SCRIPT_NODE *call) {
    SCOPE_BLOCK *block = lookup_data_scope_from_parameter(call);
    if (block == NULL) return -1;
    // An index of 0 sets no result, so the call stays undefined, whereas eval_item answers 0 when
    // the scope has no current item.
    if (block->index != 0) set_number_result(call, block->index);
    return 0;
}

int eval_item(SCRIPT_NODE *call) {
    SCOPE_BLOCK *block = lookup_data_scope_from_parameter(call);
    if (block == NULL) return -1;
    set_number_result(call, block->current_item ? block->current_item->position : 0);
    return 0;
}

int eval_name(SCRIPT_NODE *call) {
    SCOPE_BLOCK *block = lookup_data_scope_from_parameter(call);
    if (block == NULL) return -1;
    // A scope without an item, or whose item has no name, leaves the call undefined and is not an
    // error.
    if (block->xml_item && xml_item_name(block->xml_item))
        return set_string_result(call, xml_item_name(block->xml_item));
    return 0;
}

int eval_exists(SCRIPT_NODE *call) {
    int rc;
    SCRIPT_NODE *argument = evaluated_argument(call, &rc);
    const char *name;
    if (rc || (name = string_result(argument)) == NULL) return -1;
    set_number_result(call, file_exists(name) ? 1 : 0);
    return 0;
}

int eval_timestamp(SCRIPT_NODE *call) {
    int rc;
    SCRIPT_NODE *argument = evaluated_argument(call, &rc);
    const char *name;
    if (rc || (name = string_result(argument)) == NULL) return -1;
    const time_t modified = get_file_time(name);
    // A file time of 0 means that no time is to be had: the call stays undefined and the run goes
    // on.
    if (modified == 0) return 0;
    char text[32];
    snprintf(text, sizeof text, "%ld%ld", static_cast<long>(timer_to_date(modified)),
             static_cast<long>(timer_to_time(modified)));
    return set_string_result(call, text);
}

int eval_length(SCRIPT_NODE *call) {
    int rc;
    SCRIPT_NODE *value = evaluated_argument(call, &rc);
    if (rc) return -1;
    // Undefined input is passed on together with its culprit, so that a later message can still
    // point at the node that caused it.
    if (value->result_type == RESULT_UNDEFINED) {
        set_undefined_result(call, value->culprit);
        return 0;
    }
    const char *text = string_result(value);
    if (text == NULL) return -1;
    // strlen counts bytes, so a character stored in several bytes adds more than one to the
    // length.
    set_number_result(call, double(strlen(text)));
    // The mark needs both the call's op2 and the value to be constant. Functions that depend on
    // the state of the run, such as index, env or macro, do not set it.
    call->constant = is_constant(call->op2) && value->constant;
    return 0;
}

int eval_defined(SCRIPT_NODE *call) {
    int rc;
    SCRIPT_NODE *value = evaluated_argument(call, &rc);
    if (rc) return -1;
    // An undefined argument is an ordinary answer of 0 here, while a failed evaluation still fails
    // the call.
    set_number_result(call, value->result_type != RESULT_UNDEFINED);
    return 0;
}

int eval_deleted(SCRIPT_NODE *call) {
    SCOPE_BLOCK *block = lookup_data_scope_from_parameter(call);
    if (block == NULL) return -1;
    set_number_result(call, block->xml_item == NULL);
    return 0;
}

// Cuts a piece out of a text by one or two of start, end and length. Positions count from 0 and
// the end is inclusive. The arguments keep fixed places, so those not wanted are left empty.
int eval_substr(SCRIPT_NODE *call) {
    SCRIPT_NODE *string = function_parameter(call->op3, 1);
    if (evaluate_script_node(string)) return -1;
    if (string == NULL || string->result_type == RESULT_UNDEFINED) {
        set_undefined_result(call, string ? string->culprit : NULL);
        return 0;
    }
    struct {
        SCRIPT_NODE *node;
        long long value;
    } start = {function_parameter(call->op3, 2), 0}, end = {function_parameter(call->op3, 3), 0},
      length = {function_parameter(call->op3, 4), 0};
    // Any two of the three fix the piece, so a third could contradict them; with none there is
    // nothing to cut by.
    if (start.node && end.node && length.node) {
        zg_report_error('E', ztl::msg::substr_too_many);
        return -1;
    }
    if (!start.node && !end.node && !length.node) {
        zg_report_error('E', ztl::msg::substr_not_enough);
        return -1;
    }
    bool constant = is_constant(call->op2) && string->constant;
    // The address of the field tells which of the three is at hand, and so which message fits a
    // bad value.
    for (auto *field : {&start, &end, &length}) {
        if (field->node == NULL) continue;
        if (evaluate_script_node(field->node)) return -1;
        if (!node_is_countable(field->node)) {
            zg_report_error('E',
                            field == &start ? ztl::msg::illegal_start
                            : field == &end ? ztl::msg::illegal_end
                                            : ztl::msg::illegal_len,
                            text_or_empty(field->node));
            return -1;
        }
        // The limit lies beyond any text, yet is small enough that the sums and differences below
        // cannot overflow a long long.
        field->value = zg_clamp(number_result(field->node), 0, POSITION_MAX);
        constant = constant && field->node->constant;
    }
    if (start.node && end.node && start.value > end.value) {
        zg_report_error('E', ztl::msg::substr_end_before_start);
        return -1;
    }
    const char *text = string_result(string);
    if (text == NULL) return -1;
    const long long size = static_cast<long long>(strlen(text));
    long long first, count;
    // With "abcdef", start 1 and end 3 give first 1, count 3 and "bcd". End 3 and length 2 give
    // first 2 and "cd". End 2 alone counts from the beginning, "abc", and length 2 alone counts
    // from the back, first 4 and "ef".
    if (start.node) {
        first = start.value;
        count = length.node ? length.value : end.node ? end.value - start.value + 1 : size - first;
    } else if (end.node) {
        count = length.node ? length.value : end.value + 1;
        first = end.value - count + 1;
    } else {
        count = length.value;
        first = size - count;
    }
    // A first position outside the text gives an empty piece. The test also catches a negative
    // count: start 8 alone on six characters makes count -2, but first is past the text. Otherwise
    // the count is cut to what remains, so start 4 with length 9 yields two characters.
    const std::string piece =
        first < 0 || first >= size
            ? std::string()
            : std::string(text + first, size_t(std::min(count, size - first)));
    if (set_string_result(call, piece.c_str())) return -1;
    call->constant = constant;
    return 0;
}

int eval_trim(SCRIPT_NODE *call) {
    int rc;
    SCRIPT_NODE *value = evaluated_argument(call, &rc);
    // Copying the whole result carries numbers and undefined values through as they are; only a
    // result held as text is trimmed, in place, on the call's own copy.
    if (rc || copy_result(call, value)) return -1;
    if (call->result_s) trim(call->result_s);
    call->constant = is_constant(call->op2) && value->constant;
    return 0;
}

int eval_justify(SCRIPT_NODE *call) {
    SCRIPT_NODE *text = function_parameter(call->op3, 1);
    SCRIPT_NODE *width = function_parameter(call->op3, 2);
    SCRIPT_NODE *prefix = function_parameter(call->op3, 3);
    for (SCRIPT_NODE *argument : {text, prefix, width})
        if (evaluate_script_node(argument)) return -1;
    // The width is checked before the text, so a bad width is reported even when the text is
    // undefined.
    if (!node_is_countable(width)) {
        zg_report_error('E', ztl::msg::illegal_width, text_or_empty(width));
        return -1;
    }
    if (text == NULL || text->result_type == RESULT_UNDEFINED) {
        set_undefined_result(call, text ? text->culprit : NULL);
        return 0;
    }
    const char *lead, *words = string_result(text);
    // An undefined prefix is treated like an omitted one, as no prefix at all, while undefined
    // text makes the whole call undefined.
    if (optional_string(prefix && prefix->result_type != RESULT_UNDEFINED ? prefix : NULL, "",
                        &lead) ||
        words == NULL)
        return -1;
    // A prefix as wide as the lines leaves no room for any word.
    const long long columns = zg_clamp(number_result(width), 0, INT_MAX);
    // With a prefix of three characters, the narrowest width accepted is 4.
    if (columns <= static_cast<long long>(strlen(lead))) {
        zg_report_error('E', ztl::msg::illegal_width, text_or_empty(width));
        return -1;
    }
    char *wrapped = strreformat(words, static_cast<int>(columns), lead);
    if (wrapped == NULL) return zg_no_memory();
    const int rc = set_string_result(call, wrapped);
    // The wrapped text belongs to this function and is freed before rc is tested, so neither
    // outcome leaks it.
    mem_free(wrapped);
    if (rc) return -1;
    call->constant =
        is_constant(call->op2) && is_constant(text) && is_constant(width) && is_constant(prefix);
    return 0;
}

int eval_macro(SCRIPT_NODE *call) {
    int rc;
    SCRIPT_NODE *name = evaluated_argument(call, &rc);
    const char *text;
    if (rc || (text = string_result(name)) == NULL) return -1;
    // Tells whether the name is defined at this moment of the run; without a macro table the
    // answer is 0.
    const bool defined = zg_run.macros && sym_lookup_symbol(zg_run.macros, text) != NULL;
    set_number_result(call, defined);
    return 0;
}

} // namespace

// The limits are in places between commas, as function_parameter_count counts them, so an argument
// left empty still takes a place. That is why handlers check for missing nodes themselves: justify
// needs three places, but its prefix may be empty.
const ZTL_FUNCTION ztl_functions[] = {
    {"count", 1, 2, eval_count},
    {"env", 1, 1, eval_env},
    {"index", 0, 1, eval_index},
    {"item", 0, 1, eval_item},
    {"name", 0, 1, eval_name},
    {"exists", 1, 1, eval_exists},
    {"timestamp", 1, 1, eval_timestamp},
    {"length", 1, 1, eval_length},
    {"defined", 1, 1, eval_defined},
    {"deleted", 0, 1, eval_deleted},
    {"substr", 2, 4, eval_substr},
    {"trim", 1, 1, eval_trim},
    {"justify", 3, 3, eval_justify},
    {"macro", 1, 1, eval_macro},
    {"", 0, 0, NULL},
};

// Each comma adds one to the first argument: a, b, c has two commas and gives 3. A lone node that
// is no comma counts as 1.
int function_parameter_count(SCRIPT_NODE *list) {
    if (list == NULL) return 0;
    int count = 1;
    for (; is_argument_list(list); list = list->op1) count++;
    return count;
}

// The list a, b, c is stored as ((a, b), c). For n = 3 no step is taken and op2 gives c; for n = 2
// one step down reaches (a, b), whose op2 is b; for n = 1 two steps reach a itself, which is no
// comma and is returned as it stands.
SCRIPT_NODE *function_parameter(SCRIPT_NODE *list, int n) {
    const int count = function_parameter_count(list);
    if (n < 1 || n > count) return NULL;
    // The last argument is the top comma's op2, the first the leftmost op1.
    for (int step = count; step > n; step--) list = list->op1;
    return is_argument_list(list) ? list->op2 : list;
}
