/*
 * Runs the branch, loop and template commands of a script as operations on the control stack in
 * cur_script_block. An opening command whose body runs pushes a control holding its type, one
 * datum and its own line; the closing command pops it and, for a loop that goes on, uses the
 * stored line to jump back. Blocks that do not run are passed over by skip_control_block, which
 * parses line by line on a script block of its own and leaves the closing line in
 * zg_run.script_root. A .for loop also has a scope block, destroyed when the loop ends.
 */
#include "ztl/zgctrl.h"

#include <climits>
#include <cstring>
#include <string>

#include "utl/utlmem.h"
#include "utl/utlstr.h"
#include "ztl/zgdata.h"
#include "ztl/zgeval.h"
#include "ztl/zgpars.h"
#include "ztl/zgsrc.h"

static const char module_name[] = "zgctrl";

namespace {

RING_LINKS *controls(void) {
    return &cur_script_block.controls;
}

// The new control goes right behind the ring's head, where pop_control takes it. The position is a
// parameter because a loop that goes round again must keep the line of its opening command, not
// the current one.
int push_control_at(int32_t type, intptr_t data, SCRIPT_LINE *position) {
    auto *control = static_cast<SCRIPT_CONTROL *>(mem_alloc(sizeof(SCRIPT_CONTROL)));
    if (control == NULL) return zg_no_memory();
    control->type = type;
    control->data = data;
    control->position = position;
    list_reset(&control->links);
    list_relink(controls(), control, controls()->next);
    return 0;
}

// Pushes a loop's control again, where it was.
int push_again(const SCRIPT_CONTROL &control) {
    return push_control_at(control.type, control.data, control.position);
}

SCRIPT_NODE *current_tree(void) {
    SCRIPT_LINE *line = script_position();
    return line ? line->tree : NULL;
}

// Evaluates a condition as .while and "where" test it: NaN is false, else
// the truncated value's low 16 bits. 1, 0, or -1 after a report.
int condition_holds(SCRIPT_NODE *condition) {
    // For example 0.5 truncates to 0 and 65536 has 0 in its low 16 bits, so both are false. The
    // node is cleaned after use, as it is tested again for the next item or round.
    if (evaluate_script(condition)) return -1;
    const Bool holds = zg_truth(number_result(condition));
    zg_clean(condition);
    return holds ? 1 : 0;
}

bool child_selected(XML_NODE *child, const char *name) {
    const char *child_name = xml_item_name(child);
    if (child_name == NULL) return false;
    if (name == NULL) return true;
    return zg_run.ignorecase ? lexcmp(child_name, name) == 0 : strcmp(child_name, name) == 0;
}

// Numbers sort before texts, NaN first among numbers, texts by unsigned
// bytes: one total order, so that the sort always ends.
int key_order(const SCOPE_ITEM *one, const SCOPE_ITEM *two) {
    const bool number_one = one->sort_key_type == RESULT_NUMBER;
    const bool number_two = two->sort_key_type == RESULT_NUMBER;
    if (number_one != number_two) return number_one ? -1 : 1;
    if (number_one) {
        const double a = one->sort_key_n, b = two->sort_key_n;
        // NaN is unequal to itself: for a = NaN and b = 1 this gives 0 - 1 = -1, and two NaNs give
        // 0. Without this line NaN would count as equal to every number, which is no consistent
        // order.
        if (a != a || b != b) return (a == a) - (b == b);
        return (a > b) - (a < b);
    }
    return strcmp(one->sort_key_s ? one->sort_key_s : "", two->sort_key_s ? two->sort_key_s : "");
}

Bool sort_compare(void *earlier, void *later) {
    return key_order(static_cast<SCOPE_ITEM *>(earlier), static_cast<SCOPE_ITEM *>(later)) > 0
               ? TRUE
               : FALSE;
}

// Reads a heredoc's raw lines up to and with its terminator line, when the
// skipped line has one, so that they are never parsed.
int skip_heredoc(SCRIPT_NODE *tree) {
    SCRIPT_NODE *source = tree->op1;
    if (source == NULL || source->type != NODE_SOURCE || source->op2 == NULL) return 0;
    if (evaluate_script(source->op2)) return -1;
    const char *end = string_result(source->op2);
    if (end == NULL) return -1;
    // Copied because the loop still needs the marker after the node is cleaned. Only as many bytes
    // as the marker has are compared, so with END as marker a line "END of list" ends the text
    // too.
    const std::string terminator = end;
    zg_clean(source->op2);
    int got;
    while ((got = read_raw_line()) > 0) {
        const char *text = script_position()->text;
        if (strncmp(text ? text : "", terminator.c_str(), terminator.size()) == 0) break;
    }
    return got < 0 ? -1 : 0;
}

// The effect of one skipped line on the skip's own control stack.
int match_one_line(SCRIPT_NODE *tree) {
    SCRIPT_CONTROL control;
    switch (tree->type) {
    case NODE_IF:
        return push_control(CONTROL_IF, 0);
    case NODE_ELSIF:
    case NODE_ELSE:
        // Only a CONTROL_IF may be on top, so a second .else is unmatched. When the pop empties
        // the stack, the line belongs to the skipped .if itself and the skip ends here; otherwise
        // it belongs to a nested .if, which gets a control for its next branch.
        if (pop_matching_control(CONTROL_IF, CONTROL_IF, &control)) return -1;
        if (list_empty(controls())) return 0;
        return push_control(tree->type == NODE_ELSIF ? CONTROL_IF : CONTROL_ELSE, 0);
    case NODE_END_IF:
        return pop_matching_control(CONTROL_IF, CONTROL_ELSE, &control);
    case NODE_FOR:
        return push_control(CONTROL_FOR, 0);
    case NODE_END_FOR:
        return pop_matching_control(CONTROL_FOR, CONTROL_FOR, &control);
    case NODE_WHILE:
        return push_control(CONTROL_WHILE, 0);
    case NODE_END_WHILE:
        return pop_matching_control(CONTROL_WHILE, CONTROL_WHILE, &control);
    // A body is read in its own mode also where its definition is skipped.
    case NODE_MACRO:
    case NODE_FUNCTION:
        if (push_control(tree->type == NODE_MACRO ? CONTROL_MACRO : CONTROL_FUNCTION,
                         cur_script_block.template_mode))
            return -1;
        cur_script_block.template_mode = tree->type == NODE_MACRO ? 1 : 0;
        return 0;
    case NODE_END_MACRO:
    case NODE_END_FUNCTION: {
        const int32_t type = tree->type == NODE_END_MACRO ? CONTROL_MACRO : CONTROL_FUNCTION;
        if (pop_matching_control(type, type, &control)) return -1;
        cur_script_block.template_mode = static_cast<int32_t>(control.data);
        return 0;
    }
    case NODE_NEW:
        return push_control(CONTROL_NEW, 0);
    case NODE_END_NEW:
        return pop_matching_control(CONTROL_NEW, CONTROL_NEW, &control);
    case NODE_TEMPLATE:
        // Runs the real command, operand included, since the mode decides how the following lines
        // are parsed.
        return push_template_control();
    case NODE_END_TEMPLATE:
        return pop_template_control();
    default:
        return 0;
    }
}

// Pops the controls above the innermost loop, undoing what they opened,
// and the loop's own: 0, or -1 after the message when there is no loop.
int unwind_to_loop(SCRIPT_CONTROL *loop, const char *message) {
    // Works from the inside out, so that the scope of a .new is the innermost one when
    // end_new_block destroys it, and the outermost .template is undone last, giving back the mode
    // from before it.
    while (!list_empty(controls())) {
        *loop = pop_control();
        if (loop->type == CONTROL_FOR || loop->type == CONTROL_WHILE) return 0;
        if (loop->type == CONTROL_NEW)
            end_new_block();
        else if (loop->type == CONTROL_TEMPLATE)
            cur_script_block.template_mode = static_cast<int32_t>(loop->data);
    }
    zg_report_error('E', "%s", message);
    return -1;
}

// Goes back to the line of the innermost loop, the controls above it closed.
int back_to_loop(SCRIPT_CONTROL *loop, const char *message) {
    if (unwind_to_loop(loop, message)) return -1;
    // The position returns to the loop's own line, so that a following skip starts outside nested
    // blocks. From a .next inside an .if, the skip would meet that .endif first and report it as
    // unmatched.
    restore_position(loop->position);
    zg_run.script_root = current_tree();
    return 0;
}

// A .while loop goes on while its condition holds, its control pushed
// again: 1, 0 when it ends, -1 after a report.
int while_goes_on(const SCRIPT_CONTROL &loop) {
    // The data is the address of the condition node in the .while line's tree, so it can be tested
    // without going back to that line first.
    const int holds = condition_holds(reinterpret_cast<SCRIPT_NODE *>(loop.data));
    if (holds > 0 && push_again(loop)) return -1;
    return holds;
}

// Skips a .for loop from its line on and closes its scope.
int end_for_loop(void) {
    const int rc = skip_control_block(CONTROL_FOR);
    if (rc == 0) destroy_scope_block();
    return rc;
}

} // namespace

// ---------------------------------------------------------------------------
// The control stack

int push_control(int32_t type, intptr_t data) {
    return push_control_at(type, data, script_position());
}

SCRIPT_CONTROL pop_control(void) {
    SCRIPT_CONTROL copy = {};
    if (list_empty(controls())) return copy;
    auto *control = static_cast<SCRIPT_CONTROL *>(list_unlink(controls()->next));
    copy.type = control->type;
    copy.data = control->data;
    copy.position = control->position;
    mem_free(control);
    return copy;
}

int pop_matching_control(int32_t type, int32_t other_type, SCRIPT_CONTROL *control) {
    *control = pop_control();
    if (control->type == type || control->type == other_type) return 0;
    unmatched_control_error(control);
    return -1;
}

void unmatched_control_error(const SCRIPT_CONTROL *control) {
    // The line named is where the popped control was opened, not the one that failed to match it.
    // Without a position the short message is used.
    SCRIPT_LINE *position = control->position;
    if (position && position->source)
        zg_report_error('E', ztl::msg::unmatched_control_at, position->source->name,
                        static_cast<unsigned>(position->line_number));
    else
        zg_report_error('E', ztl::msg::unmatched_control);
}

// ---------------------------------------------------------------------------
// Skipping

int read_raw_line(void) {
    const int got = read_next_script_line();
    if (got != 0) return got;
    RING_LINKS *lines = &cur_script_file->lines.links;
    if (!list_empty(lines)) restore_position(static_cast<SCRIPT_LINE *>(lines->prev));
    return 0;
}

int skip_control_block(int32_t type) {
    // A separate script block gives the skip an empty stack of its own: skipped lines cannot match
    // the controls of the constructs running outside, and once the stack is empty again the
    // skipped block is closed.
    if (push_script_block()) return -1;
    // This control stands for the construct being skipped: with CONTROL_IF an .elsif, .else or
    // .endif ends the skip, with CONTROL_ELSE only .endif does.
    int rc = push_control(type, cur_script_block.template_mode);
    while (rc == 0 && !list_empty(controls())) {
        const int got = parse_next_script_line();
        if (got < 0) {
            rc = -1;
            break;
        }
        if (got == 0) {
            SCRIPT_CONTROL control = pop_control();
            unmatched_control_error(&control);
            rc = -1;
            break;
        }
        SCRIPT_NODE *tree = current_tree();
        // Set before the line is matched, as push_template_control reads its operand from the
        // root.
        zg_run.script_root = tree;
        if (tree == NULL) {
            zg_report_error('E', ztl::msg::text, zg_error());
            rc = -1;
        } else if (match_one_line(tree) || skip_heredoc(tree))
            rc = -1;
    }
    pop_script_block();
    zg_run.script_root = current_tree();
    return rc;
}

// ---------------------------------------------------------------------------
// Item selection

int select_scope_items(SCOPE_BLOCK *block, XML_NODE *parent, const char *name, SCRIPT_NODE *where,
                       SCRIPT_NODE *by) {
    int32_t position = 0;
    for (XML_NODE *child = xml_first_child(parent); child; child = xml_next_sibling(child)) {
        if (!child_selected(child, name)) continue;
        // Positions count the children of the right name before "where" is applied: if it rejects
        // the second of three, the items left have positions 1 and 3.
        SCOPE_ITEM *item = create_scope_item(block, child, ++position);
        if (item == NULL) return -1;
        // The candidate is the innermost scope while "where" and "by" see it.
        block->current_item = item;
        block->xml_item = child;
        if (where) {
            const int holds = condition_holds(where);
            if (holds < 0) return -1;
            if (holds == 0) {
                destroy_scope_item(item);
                continue;
            }
        }
        if (by) {
            if (evaluate_script(by)) return -1;
            const char *key = string_result(by);
            if (key == NULL) return -1;
            if ((item->sort_key_s = mem_strdup(key)) == NULL) return zg_no_memory();
            item->sort_key_n = number_result(by);
            item->sort_key_type = by->result_type == RESULT_NUMBER ? RESULT_NUMBER : RESULT_STRING;
            zg_clean(by);
        }
    }
    // The last candidate may have been rejected and destroyed, so the block must not keep pointing
    // at it.
    block->current_item = NULL;
    block->xml_item = NULL;
    if (by) list_sort(&block->items, sort_compare);
    return 0;
}

// ---------------------------------------------------------------------------
// Conditions

int skip_if_block_if_false(void) {
    // Tries .if and then each .elsif until a condition is not 0. With .if 0, .elsif 0 and .else it
    // skips twice and then pushes CONTROL_ELSE for the last body.
    SCRIPT_NODE *condition = zg_run.script_root->op1;
    for (;;) {
        if (evaluate_script(condition)) return -1;
        // Any number but 0 runs the branch, NaN too.
        if (number_result(condition) != 0) return push_control(CONTROL_IF, 0);
        if (skip_control_block(CONTROL_IF)) return -1;
        SCRIPT_NODE *stop = zg_run.script_root;
        if (stop->type == NODE_ELSIF) {
            condition = stop->op1;
            continue;
        }
        return stop->type == NODE_ELSE ? push_control(CONTROL_ELSE, 0) : 0;
    }
}

int skip_elsif_block_always(void) {
    SCRIPT_CONTROL control;
    // The branch before this line has run, so the rest is skipped, without testing a condition,
    // until the stop is .endif.
    if (pop_matching_control(CONTROL_IF, CONTROL_IF, &control)) return -1;
    do {
        if (skip_control_block(CONTROL_IF)) return -1;
    } while (zg_run.script_root->type == NODE_ELSIF || zg_run.script_root->type == NODE_ELSE);
    return 0;
}

int skip_else_block_always(void) {
    SCRIPT_CONTROL control;
    if (pop_matching_control(CONTROL_IF, CONTROL_IF, &control)) return -1;
    return skip_control_block(CONTROL_ELSE);
}

int close_if_block(void) {
    SCRIPT_CONTROL control;
    return pop_matching_control(CONTROL_IF, CONTROL_ELSE, &control);
}

// ---------------------------------------------------------------------------
// Loops

int initialise_for_block(void) {
    SCRIPT_NODE *root = zg_run.script_root;
    // "where" and "by", held in pretty and format, are left out here: select_scope_items evaluates
    // them anew for its candidates.
    if (evaluate_script(root->op1) || evaluate_script(root->op2) || evaluate_script(root->op3))
        return -1;
    XML_NODE *parent = lookup_from_xml(root->op1);
    if (parent == NULL) return -1;
    const char *name, *alias;
    if (optional_string(root->op2, NULL, &name) || optional_string(root->op3, name, &alias))
        return -1;
    SCOPE_BLOCK *block = create_scope_block(alias ? alias : "");
    if (block == NULL) return -1;
    block->visible = TRUE;
    if (select_scope_items(block, parent, name, root->pretty, root->format)) return -1;
    if (!first_scope_item(block)) return end_for_loop();
    return push_control(CONTROL_FOR, 0);
}

int iterate_for_block(void) {
    SCRIPT_CONTROL control;
    if (pop_matching_control(CONTROL_FOR, CONTROL_FOR, &control)) return -1;
    if (!next_scope_item(last_scope_block())) {
        destroy_scope_block();
        return 0;
    }
    // push_again keeps the .for line as the position, where push_control would record this
    // .endfor. Going back there makes the line after .for the next to run, so the items are not
    // selected again.
    if (push_again(control)) return -1;
    restore_position(control.position);
    return 0;
}

int initialise_while_block(void) {
    SCRIPT_NODE *condition = zg_run.script_root->op1;
    const int holds = condition_holds(condition);
    if (holds < 0) return -1;
    if (holds == 0) return skip_control_block(CONTROL_WHILE);
    return push_control(CONTROL_WHILE, reinterpret_cast<intptr_t>(condition));
}

int iterate_while_block(void) {
    SCRIPT_CONTROL control;
    if (pop_matching_control(CONTROL_WHILE, CONTROL_WHILE, &control)) return -1;
    const int goes_on = while_goes_on(control);
    if (goes_on > 0) restore_position(control.position);
    return goes_on < 0 ? -1 : 0;
}

int iterate_for_or_while_block(void) {
    SCRIPT_CONTROL loop;
    if (back_to_loop(&loop, ztl::msg::no_loop_next)) return -1;
    if (loop.type == CONTROL_FOR)
        return next_scope_item(last_scope_block()) ? push_again(loop) : end_for_loop();
    // Unlike at .endwhile, the position is on the .while line here, so a loop that ends must still
    // skip its body.
    const int goes_on = while_goes_on(loop);
    return goes_on < 0 ? -1 : goes_on == 0 ? skip_control_block(CONTROL_WHILE) : 0;
}

int terminate_for_or_while_block(void) {
    SCRIPT_CONTROL loop;
    if (back_to_loop(&loop, ztl::msg::no_loop_last)) return -1;
    return loop.type == CONTROL_FOR ? end_for_loop() : skip_control_block(CONTROL_WHILE);
}

// ---------------------------------------------------------------------------
// Template mode

int push_template_control(void) {
    SCRIPT_NODE *value = zg_run.script_root->op1;
    if (evaluate_script(value)) return -1;
    // Without an operand the mode is 1. The clamp keeps the conversion to int32_t in range: 1e10
    // becomes 2147483647.
    const int32_t mode =
        value ? static_cast<int32_t>(zg_clamp(number_result(value), INT32_MIN, INT32_MAX)) : 1;
    // The control saves the old mode. From mode 0, .template 2 saves 0 and a nested .template 1
    // saves 2; the two ends restore 2 and then 0.
    if (push_control(CONTROL_TEMPLATE, cur_script_block.template_mode)) return -1;
    cur_script_block.template_mode = mode;
    return 0;
}

int pop_template_control(void) {
    SCRIPT_CONTROL control;
    if (pop_matching_control(CONTROL_TEMPLATE, CONTROL_TEMPLATE, &control)) return -1;
    cur_script_block.template_mode = static_cast<int32_t>(control.data);
    return 0;
}

int verify_all_controls_closed(void) {
    if (list_empty(controls())) return 0;
    SCRIPT_CONTROL control = pop_control();
    unmatched_control_error(&control);
    return -1;
}
