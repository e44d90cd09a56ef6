/*
 * Carries out the commands that change or save the data tree: assigning values, opening new items,
 * deleting, moving, copying, sorting, loading and saving. A command evaluates its operands, looks
 * up the items they name and then does its work. Those that put an item at a chosen place call
 * parse_locator first, which leaves the place in two static variables for place_item to use. Scope
 * blocks point into the same tree, so deleting clears such pointers before memory is freed, and
 * .new keeps a scope block on its item until .endnew.
 */
#include "ztl/zgdata.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include "utl/utlmem.h"
#include "utl/utlxmll.h"
#include "ztl/zgctrl.h"
#include "ztl/zgeval.h"
#include "ztl/zgpars.h"
#include "ztl/zgsrc.h"

static const char module_name[] = "zgdata";

namespace {

// The place parse_locator found: the item goes before the sibling, or at
// the end of the parent's children without one.
XML_NODE *insert_parent = NULL;
// After parse_locator succeeds the parent is set even when a sibling is; place_item relies on that
// when there is no sibling.
XML_NODE *insert_sibling = NULL;

// Evaluates a command's operands that are present.
int evaluate_operands(std::initializer_list<SCRIPT_NODE *> operands) {
    for (SCRIPT_NODE *operand : operands)
        if (evaluate_script(operand)) return -1;
    return 0;
}

int evaluate_placing(SCRIPT_NODE *command) {
    return evaluate_operands(
        {command->op1, command->op2, command->op3, command->pretty, command->format});
}

// The item a .move or .copy takes, with the place it goes to (op1 the
// scope); none after a report.
XML_NODE *item_to_place(SCRIPT_NODE *command) {
    if (evaluate_placing(command)) return NULL;
    XML_NODE *item = lookup_from_xml(command->op1);
    if (item == NULL || parse_locator(command)) return NULL;
    return item;
}

// The scope operand written out, for a message; "" after a report.
std::string scope_text(SCRIPT_NODE *scope) {
    char *text = extended_scope_string(scope);
    std::string copy = text ? text : "";
    mem_free(text);
    return copy;
}

void place_item(XML_NODE *item) {
    if (insert_sibling)
        xml_attach_sibling(insert_sibling, item);
    else
        xml_attach_child(insert_parent, item);
}

bool lies_within(XML_NODE *node, XML_NODE *item) {
    for (; node; node = xml_parent(node))
        if (node == item) return true;
    return false;
}

// Every scope that stands for the item, or for anything inside it, loses it.
void forget_scopes_of(XML_NODE *item) {
    for (SCOPE_BLOCK *block = last_scope_block(); block; block = outer_scope_block(block)) {
        // A block without an item list, such as that of .new, points at its item directly. In the
        // others the items are cleared one by one, and the block's own pointer is then taken again
        // from its current item.
        if (list_empty(&block->items)) {
            if (lies_within(block->xml_item, item)) block->xml_item = NULL;
            continue;
        }
        for (void *scan = block->items.next; scan != &block->items; scan = list_next(scan)) {
            auto *scope_item = static_cast<SCOPE_ITEM *>(scan);
            if (lies_within(scope_item->xml_item, item)) scope_item->xml_item = NULL;
        }
        block->xml_item = block->current_item ? block->current_item->xml_item : NULL;
    }
}

// The value an assignment keeps: the expression's, or with an operator
// "target operator expression", evaluated in a node of its own that the
// caller frees (the expression stays in the line's tree).
// None after a report.
SCRIPT_NODE *new_node(int32_t type) {
    auto *node = static_cast<SCRIPT_NODE *>(mem_alloc(sizeof(SCRIPT_NODE)));
    if (node == NULL) {
        zg_no_memory();
        return NULL;
    }
    memset(node, 0, sizeof *node);
    node->type = type;
    return node;
}

// None after a report.
SCRIPT_NODE *combined_value(SCRIPT_NODE *command, XML_NODE *target, const char *name) {
    // For x ?= 5 where x has no value, the result is an OP_DEFAULT node with an undefined op1 and
    // 5 as op2, which the caller then evaluates like a plain expression.
    const char *old = NULL;
    if (name)
        old = xml_get_attr_ic(target, name, NULL, zg_run.ignorecase);
    else if (compound_item_value(target, &old))
        return NULL;
    SCRIPT_NODE *current = new_node(NODE_TEXT);
    if (current == NULL) return NULL;
    current->constant = TRUE; // holds its value; never evaluated
    if (old == NULL)
        set_undefined_result(current, command);
    else if (set_string_result(current, old)) {
        zg_free(current);
        return NULL;
    }
    SCRIPT_NODE *combined = new_node(NODE_OPERATOR);
    if (combined == NULL) {
        zg_free(current);
        return NULL;
    }
    combined->operator_ = command->operator_;
    combined->op1 = current;
    // Borrowed from the line's tree, not copied; free_combined_value must take it out again before
    // the node is freed.
    combined->op2 = command->op3;
    return combined;
}

void free_combined_value(SCRIPT_NODE *combined) {
    // Detached first, so that the expression survives for the next time the line runs.
    combined->op2 = NULL;
    zg_free(combined);
}

// "x = y ?" (or "x ?= y ?"): an undefined y removes the value.
bool undefined_allowed(SCRIPT_NODE *command) {
    SCRIPT_NODE *value = command->op3;
    return (command->operator_ == OP_JUXTAPOSE || command->operator_ == OP_DEFAULT) && value &&
           value->type == NODE_OPERATOR && value->operator_ == OP_DEFAULT && value->op2 == NULL;
}

int copy_attributes(XML_NODE *dest, XML_NODE *source) {
    // FALSE asks for exact names, so attributes that differ only in case are copied as two.
    for (XML_ATTRIBUTE *attr = xml_first_attr(source); attr; attr = xml_next_attr(attr))
        if (zg_put_attr(dest, xml_attr_name(attr), xml_attr_value(attr), FALSE)) return -1;
    return 0;
}

// The new text is made before the old ones go, so that a failure changes
// nothing.
int set_own_value(XML_NODE *target, const char *text) {
    XML_NODE *value = NULL;
    if (text && (value = xml_create(NULL, text)) == NULL) return zg_no_memory();
    // Only unnamed children, the text, are replaced; named items stay. The new text goes to the
    // end: "a", item b, "c" set to "x" becomes item b, "x".
    for (XML_NODE *child = xml_first_child(target); child;) {
        XML_NODE *next = xml_next_sibling(child);
        if (xml_item_name(child) == NULL) xml_free(child);
        child = next;
    }
    if (value) xml_attach_child(target, value);
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Assignment

int store_symbol_definition(void) {
    SCRIPT_NODE *command = zg_run.script_root;
    // The value in op3 is evaluated later, because with an operator it must first be combined with
    // the target's old value.
    if (evaluate_operands({command->op1, command->op2})) return -1;
    XML_NODE *target = assignment_target(command);
    const char *name;
    if (target == NULL || optional_string(command->op2, NULL, &name)) return -1;

    SCRIPT_NODE *value = command->op3;
    SCRIPT_NODE *combined = NULL;
    if (command->operator_ != OP_JUXTAPOSE) {
        if (value == NULL) {
            zg_report_error('E', ztl::msg::missing_operand);
            return -1;
        }
        if ((combined = combined_value(command, target, name)) == NULL) return -1;
        value = combined;
    }
    int rc = evaluate_script_node(value);
    const bool undefined = value && value->result_type == RESULT_UNDEFINED;
    if (rc == 0 && undefined && !undefined_allowed(command)) {
        undefined_expression_error(value);
        rc = -1;
    }
    const char *text = NULL;
    if (rc == 0 && value && !undefined && (text = string_result(value)) == NULL) rc = -1;
    // text is NULL both without a value and for an allowed undefined one. An attribute gets NULL
    // in both cases; an item's own value is removed in the first and becomes an empty text in the
    // second.
    if (rc == 0) {
        if (name)
            rc = zg_put_attr(target, name, text, zg_run.ignorecase);
        else
            rc = set_own_value(target, text ? text : value ? "" : NULL);
    }
    // Freed last, because text may point into the node's result.
    if (combined) free_combined_value(combined);
    return rc;
}

// ---------------------------------------------------------------------------
// Placing items

int parse_locator(SCRIPT_NODE *command) {
    SCRIPT_NODE *to = command->op2, *before = command->pretty, *after = command->format;
    insert_parent = NULL;
    insert_sibling = NULL;
    if (to && (insert_parent = lookup_from_xml(to)) == NULL) return -1;
    if (before && after) {
        zg_report_error('E', ztl::msg::before_and_after);
        return -1;
    }
    SCRIPT_NODE *near = before ? before : after;
    if (near == NULL) {
        if (to == NULL && (insert_parent = lookup_from_xml(NULL)) == NULL) return -1;
        return 0;
    }
    XML_NODE *sibling = lookup_from_xml(near);
    if (sibling == NULL) return -1;
    if (to) {
        if (xml_parent(sibling) != insert_parent) {
            zg_report_error('E', ztl::msg::not_a_child, scope_text(near).c_str(),
                            scope_text(to).c_str());
            return -1;
        }
    } else if ((insert_parent = xml_parent(sibling)) == NULL) {
        zg_report_error('E', ztl::msg::no_parent, scope_text(near).c_str());
        return -1;
    }
    // "after" is turned into "before the next one": among a, b, c, after b gives c, and after c
    // gives none, which place_item takes as the end of the parent.
    insert_sibling = after ? xml_next_sibling(sibling) : sibling;
    return 0;
}

// Without recursion, so that no depth of the data can exhaust the stack.
int copy_xml(XML_NODE *dest, XML_NODE *source) {
    if (copy_attributes(dest, source)) return -1;
    XML_NODE *from = xml_first_child(source);
    XML_NODE *into = dest; // the copy of from's parent
    // from walks the source in document order while into follows in the copy. For children a
    // (holding a1) and b: a goes into dest, a1 into the copy of a, then the climb below brings
    // into back to dest for b.
    while (from) {
        XML_NODE *copy = xml_new(into, xml_item_name(from), xml_item_value(from));
        if (copy == NULL) return zg_no_memory();
        if (copy_attributes(copy, from)) return -1;
        if (xml_first_child(from)) {
            from = xml_first_child(from);
            into = copy;
            continue;
        }
        // The climb stops at source itself, so the siblings of source are never copied.
        while (from != source && xml_next_sibling(from) == NULL) {
            from = xml_parent(from);
            into = xml_parent(into);
        }
        from = from == source ? NULL : xml_next_sibling(from);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// .new ... .endnew

int initialise_new_block(void) {
    SCRIPT_NODE *command = zg_run.script_root;
    if (evaluate_placing(command) || parse_locator(command)) return -1;
    const char *name, *alias;
    if (optional_string(command->op1, "", &name) || optional_string(command->op3, name, &alias))
        return -1;
    XML_NODE *item = xml_create(name, NULL);
    if (item == NULL) return zg_no_memory();
    // The block is made before the item is placed, so that on failure the item is still detached
    // and can be freed alone.
    SCOPE_BLOCK *block = create_scope_block(alias);
    if (block == NULL) {
        xml_free(item);
        return -1;
    }
    place_item(item);
    block->visible = TRUE;
    block->xml_item = item; // the tree's, not the block's
    return push_control(CONTROL_NEW, 0);
}

int close_new_block(void) {
    SCRIPT_CONTROL control;
    if (pop_matching_control(CONTROL_NEW, CONTROL_NEW, &control)) return -1;
    end_new_block();
    return 0;
}

void end_new_block(void) {
    // The innermost scope must be the one .new pushed. unwind_to_loop calls this too, when .next
    // or .last leaves the block early.
    SCOPE_BLOCK *block = last_scope_block();
    sys_check(block != NULL && !block->owns_item);
    block->xml_item = NULL;
    destroy_scope_block();
}

// ---------------------------------------------------------------------------
// .delete, .move, .copy, .sort

int delete_xml_item(void) {
    SCRIPT_NODE *scope = zg_run.script_root->op1;
    if (evaluate_script(scope)) return -1;
    XML_NODE *item = lookup_from_xml(scope);
    if (item == NULL) return -1;
    // The caller frees the data root.
    if (item == zg_run.data) {
        zg_report_error('E', ztl::msg::cannot_delete_root);
        return -1;
    }
    // Done before the free, as finding scopes inside the item climbs parent links; a scope left
    // pointing there would lead to freed memory.
    forget_scopes_of(item);
    xml_free(item);
    return 0;
}

int move_xml_item(void) {
    SCRIPT_NODE *command = zg_run.script_root;
    XML_NODE *item = item_to_place(command);
    if (item == NULL) return -1;
    // Also true when the item is its own new parent. Placed inside itself, it would be cut off
    // from the rest of the tree.
    if (lies_within(insert_parent, item)) {
        zg_report_error('E', ztl::msg::own_child);
        return -1;
    }
    // Renamed first: an item that cannot take its new name stays where it was.
    const char *name;
    if (optional_string(command->op3, NULL, &name)) return -1;
    if (name && xml_rename(item, name)) return zg_no_memory();
    // An item cannot be placed before itself. Moving b after a among a, b, c gives b as the
    // sibling; taking c instead leaves the order as it is.
    if (insert_sibling == item) insert_sibling = xml_next_sibling(item);
    place_item(item);
    return 0;
}

int copy_xml_item(void) {
    SCRIPT_NODE *command = zg_run.script_root;
    XML_NODE *item = item_to_place(command);
    const char *name;
    if (item == NULL || optional_string(command->op3, xml_item_name(item), &name)) return -1;
    XML_NODE *copy = xml_create(name, NULL);
    if (copy == NULL) return zg_no_memory();
    // The copy is built detached from the tree, so an item can be copied into itself without the
    // walk meeting its own copies, and a failure leaves the tree as it was.
    if (copy_xml(copy, item)) {
        xml_free(copy);
        return -1;
    }
    place_item(copy);
    return 0;
}

int sort_xml_items(void) {
    SCRIPT_NODE *command = zg_run.script_root;
    if (evaluate_operands({command->op1, command->op2, command->op3})) return -1;
    XML_NODE *parent = lookup_from_xml(command->op1);
    const char *name, *alias;
    if (parent == NULL || optional_string(command->op2, NULL, &name) ||
        optional_string(command->op3, name, &alias))
        return -1;
    SCOPE_BLOCK *block = create_scope_block(alias ? alias : "");
    if (block == NULL) return -1;
    block->visible = TRUE;
    // Items are collected first and moved afterwards, since moving children while walking them
    // would change the list being walked. Each goes to the end in turn: x, r3, y, r1 with only the
    // r items sorted gives x, y, r1, r3.
    const int rc = select_scope_items(block, parent, name, NULL, command->format);
    if (rc == 0)
        for (void *scan = block->items.next; scan != &block->items; scan = list_next(scan))
            xml_attach_child(parent, static_cast<SCOPE_ITEM *>(scan)->xml_item);
    destroy_scope_block();
    return rc;
}

// ---------------------------------------------------------------------------
// .xml and .load, .save

int load_source_xml(void) {
    SCRIPT_NODE *command = zg_run.script_root;
    // op1 is left out, as its evaluation depends on its kind: a source with a file name in its
    // op1, a source with the end marker of the following lines in its op2, or an expression giving
    // the XML text.
    if (evaluate_operands({command->op2, command->op3, command->pretty, command->format}) ||
        parse_locator(command))
        return -1;
    SCRIPT_NODE *source = command->op1;
    const char *name, *text;
    if (optional_string(command->op3, NULL, &name)) return -1;
    XML_NODE *holder = NULL;
    int rc;
    if (source && source->type == NODE_SOURCE && source->op1) {
        if (evaluate_script(source->op1) || (text = string_result(source->op1)) == NULL) return -1;
        rc = xml_load_file(&holder, "PATH", text, TRUE);
    } else if (source && source->type == NODE_SOURCE) {
        if (evaluate_script(source->op2) || (text = string_result(source->op2)) == NULL) return -1;
        char *lines = NULL;
        if (collect_source_text(&lines, text)) return -1;
        rc = xml_load_string(&holder, lines, TRUE);
        mem_free(lines);
    } else {
        if (evaluate_script(source) || optional_string(source, "", &text)) return -1;
        rc = xml_load_string(&holder, text, TRUE);
    }
    if (rc != 0) zg_report_error('E', ztl::msg::text, xml_error_line()); // one line in a log
    // Every item takes its new name before any is placed, so that a failure
    // places none.
    for (XML_NODE *item = holder ? xml_first_child(holder) : NULL; item && rc == 0;
         item = xml_next_sibling(item))
        if (name && xml_item_name(item) && xml_rename(item, name)) rc = zg_no_memory();
    // Each item is placed before the same sibling, so they keep their order: a and b loaded before
    // c give a, b, c. The next one is read first, because placing takes the item out of holder.
    for (XML_NODE *item = holder && rc == 0 ? xml_first_child(holder) : NULL; item;) {
        XML_NODE *next = xml_next_sibling(item);
        if (xml_item_name(item)) place_item(item);
        item = next;
    }
    // What is left, such as unnamed text, goes with the holder, after a failure too.
    if (holder) xml_free(holder);
    return rc == 0 ? 0 : -1;
}

int save_xml_file(void) {
    SCRIPT_NODE *command = zg_run.script_root;
    if (evaluate_operands({command->op1, command->op2})) return -1;
    XML_NODE *item = lookup_from_xml(command->op1);
    if (item == NULL) return -1;
    std::string file;
    if (command->op2) {
        const char *name = string_result(command->op2);
        if (name == NULL) return -1;
        file = name;
    } else {
        char *scope = extended_scope_string(command->op1);
        if (scope == NULL) return -1;
        file = std::string(scope) + ".xml";
        mem_free(scope);
    }
    // A file that cannot be written gives a warning only, and the run goes on.
    if (xml_save_file(item, file.c_str()) != 0)
        zg_report_error('W', ztl::msg::cant_open_output, file.c_str());
    return 0;
}
