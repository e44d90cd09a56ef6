/*
 * Keeps the run's state and implements the scope stack, the lookups that resolve names against it,
 * the node results that lookups read and the reports they give on failure. A run pushes a hidden
 * global block and then the data root's block, and loops or calls can push more on top. Lookups
 * turn evaluated scope operands into XML items by taking the text of each operand with
 * string_result, picking a block and stepping down through named children. Failures report through
 * zg_report_error, which also marks the run as failed, so a caller that gets -1 or NULL passes it
 * up without a second report. The stack and zg_run are module state, so blocks must be closed in
 * the reverse order of opening.
 */
#include "ztl/zgcomm.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "utl/utlcons.h"
#include "utl/utlmem.h"
#include "utl/utlstr.h"
#include "ztl/zgsrc.h"

static const char module_name[] = "zgcomm";

ZG_RUN zg_run = {};

namespace {

// The scope stack, innermost first.
RING_LINKS scope_stack = {&scope_stack, &scope_stack};

// REPORT_MAX counts the terminating NUL, so a report holds 1023 characters; SCOPE_TEXT_MAX counts
// characters alone, because it bounds a std::string.
enum { REPORT_MAX = 1024, SCOPE_TEXT_MAX = 1024 };

bool names_match(const char *name, const char *wanted) {
    return zg_run.ignorecase ? lexcmp(name, wanted) == 0 : strcmp(name, wanted) == 0;
}

// Turns a ring position into a block, with the ring's head standing for "no block". The cast
// relies on links being the first member of SCOPE_BLOCK; moving it would break every walk over the
// stack.
SCOPE_BLOCK *block_of(void *links) {
    return links == &scope_stack ? NULL : static_cast<SCOPE_BLOCK *>(links);
}

// Plain ASCII ranges, so that which names are legal does not depend on the locale.
bool is_letter(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

bool is_digit(char ch) {
    return ch >= '0' && ch <= '9';
}

// Leading white space, a sign and decimal digits, moving the text on; the
// value stops growing past the 32-bit range. FALSE without digits.
bool read_decimal(const char **text, long long *value) {
    const char *scan = *text;
    while (isspace(static_cast<unsigned char>(*scan))) scan++;
    const bool negative = *scan == '-';
    if (*scan == '+' || *scan == '-') scan++;
    const char *digits = scan;
    // Growth stops once the number exceeds INT32_MAX, while the remaining digits are still
    // consumed. For "99999999999" the tenth digit gives 9999999999 and the eleventh is skipped, so
    // long long cannot overflow and the value is still recognizably out of range.
    long long number = 0;
    for (; is_digit(*scan); scan++)
        if (number <= INT32_MAX) number = number * 10 + (*scan - '0');
    *value = negative ? -number : number;
    *text = scan;
    return scan > digits;
}

// A scope number: a whole decimal integer and nothing after it.
bool scope_number(const char *name, long long *number) {
    // Leading blanks and a sign are accepted, trailing ones are not: " +2" is a number, "2 " is
    // not. The scan moves only the local copy of the pointer.
    return read_decimal(&name, number) && *name == '\0';
}

bool is_identifier(const char *name) {
    if (!is_letter(*name)) return false;
    for (name++; *name; name++)
        if (!is_letter(*name) && !is_digit(*name) && *name != '_') return false;
    return true;
}

// The leftmost operand of a scope chain, and the block it names (or none):
// a chain that starts with "->" means the innermost visible block. 0, or -1
// after a report.
int chain_block(SCRIPT_NODE *scope, SCOPE_BLOCK **block) {
    // Members nest to the left, so following op1 reaches the start of the chain: in a->b->c it
    // passes the two members and ends at a. A member without op1 is a chain that starts with "->",
    // and the loop stops on it.
    SCRIPT_NODE *leftmost = scope;
    while (leftmost && leftmost->type == NODE_MEMBER && leftmost->op1) leftmost = leftmost->op1;
    if (leftmost == NULL || leftmost->type == NODE_MEMBER) {
        *block = visible_scope_block();
        return 0;
    }
    const char *name = string_result(leftmost);
    if (name == NULL) return -1;
    *block = lookup_scope_block(name);
    return 0;
}

// The chain's member steps from the left.
std::vector<SCRIPT_NODE *> member_steps(SCRIPT_NODE *scope) {
    // Walking op1 meets the steps from the right, hence the reversal: a->b->c is collected as c, b
    // and returned as b, c. The leftmost operand is not a step; a leading "->" is one, since its
    // node is a member too.
    std::vector<SCRIPT_NODE *> steps;
    for (; scope && scope->type == NODE_MEMBER; scope = scope->op1) steps.push_back(scope);
    std::reverse(steps.begin(), steps.end());
    return steps;
}

// The first match in sibling order wins when several children share the name. Text children have
// no name and are skipped.
XML_NODE *named_child(XML_NODE *item, const char *name) {
    for (XML_NODE *child = xml_first_child(item); child; child = xml_next_sibling(child))
        if (xml_item_name(child) && names_match(xml_item_name(child), name)) return child;
    return NULL;
}

bool has_text_child(XML_NODE *item) {
    for (XML_NODE *child = xml_first_child(item); child; child = xml_next_sibling(child))
        if (xml_item_name(child) == NULL) return true;
    return false;
}

// A numeric text: [+-] digits [. digits], digits possibly none on both sides.
bool numeric_text(const char *text, double *value) {
    // No digit is demanded, so "", "-" and "." all count as numeric and give zero, while a blank
    // or any other character makes the text non-numeric. The value is written only on success.
    const char *scan = text;
    bool negative = *scan == '-';
    if (*scan == '+' || *scan == '-') scan++;
    double number = 0;
    for (; is_digit(*scan); scan++) number = number * 10 + (*scan - '0');
    if (*scan == '.') {
        // Each fraction digit is weighted by its place: "2.75" gives 2, then 2 + 7 * 0.1, then 5 *
        // 0.01 more.
        double factor = 0.1;
        for (scan++; is_digit(*scan); scan++) {
            number += (*scan - '0') * factor;
            factor /= 10;
        }
    }
    if (*scan != '\0') return false;
    *value = negative ? -number : number;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Run state

int32_t zg_decimal(const char *text) {
    long long value = 0;
    // The return value can be ignored, because read_decimal stores 0 when it finds no digits.
    if (text) read_decimal(&text, &value);
    return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

XML_NODE *global_item(void) {
    SCOPE_BLOCK *global = first_scope_block();
    return global ? global->xml_item : NULL;
}

const char *global_attr(const char *name) {
    XML_NODE *global = global_item();
    return global ? xml_get_attr_ic(global, name, NULL, FALSE) : NULL;
}

int32_t global_decimal(const char *name) {
    return zg_decimal(global_attr(name));
}

int zg_put_attr(XML_NODE *item, const char *name, const char *value, Bool ignore_case) {
    return xml_put_attr_ic(item, name, value, ignore_case) < 0 ? zg_no_memory() : 0;
}

int put_global_attr(const char *name, const char *value) {
    XML_NODE *global = global_item();
    return global ? zg_put_attr(global, name, value, FALSE) : 0;
}

// The settings are cached in zg_run, so a change to either global attribute has no effect on name
// matching or layout until this runs again.
void zg_read_settings(void) {
    zg_run.ignorecase = global_decimal("ignorecase") != 0;
    zg_run.shuffle = global_decimal("shuffle");
}

// ---------------------------------------------------------------------------
// Reports

int zg_no_memory(void) {
    zg_report_error('E', "%s", ztl::msg::out_of_memory);
    return -1;
}

void *zg_named_record(size_t size, const char *name, char **name_copy) {
    // Both allocations are made before either is tested, so one failure path releases whichever
    // succeeded.
    void *record = mem_alloc(size);
    *name_copy = mem_strdup(name);
    if (record == NULL || *name_copy == NULL) {
        mem_free(record);
        mem_strfree(name_copy);
        zg_no_memory();
        return NULL;
    }
    memset(record, 0, size);
    return record;
}

void zg_report_error(char message_class, const char *format, ...) {
    char message[REPORT_MAX];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);

    // Before the global scope exists there is no "me" attribute, and the message starts with an
    // empty name.
    const char *me = global_attr("me");
    if (me == NULL) me = "";
    const char *source = NULL;
    // "<End>" stays when no line is current: current is then NULL or the ring's head, which is a
    // position and holds no line of its own.
    char line[16] = "<End>";
    if (cur_script_file) {
        source = cur_script_file->name ? cur_script_file->name : "";
        SCRIPT_LINE *current = cur_script_file->current;
        if (current && current != &cur_script_file->lines)
            snprintf(line, sizeof line, "%u", current->line_number);
    }
    // The buffer is split in place: each newline becomes a NUL that ends the piece, and the scan
    // goes on behind it. "a\n\nb" prints two lines, for a and b.
    for (char *piece = message; *piece;) {
        char *end = strchr(piece, '\n');
        if (end) *end = '\0';
        if (*piece) {
            if (source)
                coprintf("%s %c: (%s %s) %s", me, message_class, source, line, piece);
            else
                coprintf("%s %c: %s", me, message_class, piece);
        }
        if (end == NULL) break;
        piece = end + 1;
    }
    // Set for warnings as well as errors, and even when the message had no piece to print.
    zg_run.feedback = -1;
}

// ---------------------------------------------------------------------------
// The scope stack

void reset_scope_stack(void) {
    // Only empties the ring; blocks still on it are not freed, so close_run_scopes has to come
    // first if there are any.
    list_reset(&scope_stack);
}

SCOPE_BLOCK *create_scope_block(const char *name) {
    sys_check(name != NULL);
    char *copy;
    auto *block = static_cast<SCOPE_BLOCK *>(zg_named_record(sizeof(SCOPE_BLOCK), name, &copy));
    if (block == NULL) return NULL;
    block->name = copy;
    list_reset(&block->items);
    list_reset(&block->links);
    // Inserting between the head and its next makes the block innermost. That leaves the oldest
    // block at the head's prev, where first_scope_block finds it.
    list_relink(&scope_stack, block, scope_stack.next);
    return block;
}

void destroy_scope_block(void) {
    SCOPE_BLOCK *block = last_scope_block();
    sys_check(block != NULL);
    // The block leaves the stack before its parts are freed, so the ring does not point at a
    // half-freed block.
    list_unlink(block);
    while (!list_empty(&block->items))
        destroy_scope_item(static_cast<SCOPE_ITEM *>(block->items.next));
    // Blocks that merely refer to caller data, such as the data root's, have owns_item unset and
    // leave their item alone.
    if (block->owns_item && block->xml_item) xml_free(block->xml_item);
    mem_free(block->name);
    mem_free(block);
}

SCOPE_BLOCK *first_scope_block(void) {
    return block_of(scope_stack.prev);
}

SCOPE_BLOCK *last_scope_block(void) {
    return block_of(scope_stack.next);
}

SCOPE_BLOCK *outer_scope_block(SCOPE_BLOCK *block) {
    return block_of(block->links.next);
}

SCOPE_BLOCK *inner_scope_block(SCOPE_BLOCK *block) {
    return block_of(block->links.prev);
}

SCOPE_BLOCK *visible_scope_block(void) {
    for (SCOPE_BLOCK *block = last_scope_block(); block; block = outer_scope_block(block))
        if (block->visible) return block;
    return NULL;
}

SCOPE_ITEM *create_scope_item(SCOPE_BLOCK *block, XML_NODE *xml_item, int32_t position) {
    sys_check(block != NULL);
    auto *item = static_cast<SCOPE_ITEM *>(mem_alloc(sizeof(SCOPE_ITEM)));
    if (item == NULL) {
        zg_no_memory();
        return NULL;
    }
    memset(item, 0, sizeof *item);
    item->xml_item = xml_item;
    item->position = position;
    list_reset(&item->links);
    // Linking in front of the ring's head appends, so items are walked in the order of creation.
    list_relink(block->items.prev, item, &block->items);
    return item;
}

// Does not touch the block's current_item, so a block whose current item is destroyed must not be
// stepped from it afterwards.
void destroy_scope_item(SCOPE_ITEM *item) {
    list_unlink(item);
    mem_strfree(&item->sort_key_s);
    mem_free(item);
}

// Keeps current_item and xml_item in step. Reaching the ring's head means the walk is over and
// clears both, so lookups during that state see a scope without an item.
static int make_current(SCOPE_BLOCK *block, void *links) {
    if (links == &block->items) {
        block->current_item = NULL;
        block->xml_item = NULL;
        return 0;
    }
    block->current_item = static_cast<SCOPE_ITEM *>(links);
    block->xml_item = block->current_item->xml_item;
    return 1;
}

int first_scope_item(SCOPE_BLOCK *block) {
    block->index = 1;
    return make_current(block, block->items.next);
}

// The index goes up even when the step runs off the end: after three items it stands at 4. A block
// already past its last item stays there instead of starting again at the first.
int next_scope_item(SCOPE_BLOCK *block) {
    block->index++;
    if (block->current_item == NULL) return make_current(block, &block->items);
    return make_current(block, block->current_item->links.next);
}

// The global scope: a block that owns a fresh item with the switches'
// attributes. 0, or -1 after a report.
static int open_global_scope(XML_NODE *switches) {
    // The block stays invisible, so scope numbers skip it and the name "global" does not find it.
    // Unscoped names still reach it, because symbol_value does not test visibility.
    SCOPE_BLOCK *block = create_scope_block("global");
    if (block == NULL) return -1;
    block->xml_item = xml_create("global", NULL);
    if (block->xml_item == NULL) return zg_no_memory();
    // Set as soon as the item exists, so that a failure while copying attributes still gets it
    // freed when the caller closes the scopes.
    block->owns_item = TRUE;
    if (switches)
        for (XML_ATTRIBUTE *attr = xml_first_attr(switches); attr; attr = xml_next_attr(attr))
            if (zg_put_attr(block->xml_item, xml_attr_name(attr), xml_attr_value(attr), FALSE))
                return -1;
    return 0;
}

int open_run_scopes(XML_NODE *data, XML_NODE *switches) {
    sys_check(data != NULL);
    // The global block has to be pushed first: global_item takes the outermost block for it.
    if (open_global_scope(switches) == 0) {
        const char *name = xml_item_name(data);
        SCOPE_BLOCK *block = create_scope_block(name ? name : "");
        // The data root is set up as a loop of one item, so the same stepping functions serve it.
        if (block && create_scope_item(block, data, 1)) {
            block->visible = TRUE;
            first_scope_item(block);
            return 0;
        }
    }
    // Clears whatever part was opened, and with it anything else on the stack, so this expects to
    // start from an empty one.
    close_run_scopes();
    return -1;
}

void close_run_scopes(void) {
    while (last_scope_block()) destroy_scope_block();
}

// ---------------------------------------------------------------------------
// Lookups

SCOPE_BLOCK *lookup_scope_block(const char *name) {
    sys_check(name != NULL);
    if (*name == '\0') return visible_scope_block();

    long long number;
    if (scope_number(name, &number)) {
        SCOPE_BLOCK *block = number > 0 ? first_scope_block() : last_scope_block();
        // Positive numbers count inward from the outermost visible block, the others outward from
        // the innermost: 0 becomes a count of 1 and -1 a count of 2. With the hidden global, the
        // data root and one loop open, "1" and "-1" both give the data root and "0" the loop.
        long long count = number > 0 ? number : 1 - number;
        for (; block; block = number > 0 ? inner_scope_block(block) : outer_scope_block(block))
            if (block->visible && --count == 0) return block;
        return NULL;
    }
    if (!is_identifier(name)) {
        zg_report_error('W', ztl::msg::illegal_scope, name);
        return NULL;
    }
    // The first block of the name decides, visible or not: a call block
    // hides a loop of its name.
    for (SCOPE_BLOCK *block = last_scope_block(); block; block = outer_scope_block(block))
        if (names_match(block->name, name)) return block->visible ? block : NULL;
    return NULL;
}

int extended_scope_xml(SCRIPT_NODE *scope, XML_NODE **item) {
    *item = NULL;
    SCOPE_BLOCK *block;
    // An illegal or unknown scope name is not a failure here: it leaves no block, and the function
    // returns 0 with no item. Only a text that could not be made returns -1.
    if (chain_block(scope, &block)) return -1;
    if (block == NULL) return 0;
    XML_NODE *found = block->xml_item;
    if (found == NULL) {
        zg_report_error('W', ztl::msg::scope_deleted);
        return 0;
    }
    for (SCRIPT_NODE *step : member_steps(scope)) {
        // A child that does not exist ends the walk quietly with no item; it is for the caller to
        // decide whether that is an error.
        if (found == NULL) break;
        const char *name = string_result(step->op2);
        if (name == NULL) return -1;
        found = named_child(found, name);
    }
    *item = found;
    return 0;
}

XML_NODE *lookup_from_xml(SCRIPT_NODE *scope) {
    XML_NODE *item;
    if (extended_scope_xml(scope, &item)) return NULL;
    if (item == NULL) {
        // The name is written out only for the message. If that fails, the lack of memory has
        // already been reported and takes its place.
        char *text = extended_scope_string(scope);
        if (text) zg_report_error('E', ztl::msg::unknown_scope, text);
        mem_free(text);
    }
    return item;
}

char *extended_scope_string(SCRIPT_NODE *scope) {
    std::string text;
    if (scope) {
        SCRIPT_NODE *leftmost = scope;
        while (leftmost->type == NODE_MEMBER && leftmost->op1) leftmost = leftmost->op1;
        // A chain that starts with "->" has no leftmost name, so its text begins with the empty
        // string and then the arrow, as in "->b".
        const char *piece = leftmost->type != NODE_MEMBER ? string_result(leftmost) : "";
        if (piece == NULL) return NULL;
        text = piece;
        for (SCRIPT_NODE *step : member_steps(scope)) {
            if (text.size() >= SCOPE_TEXT_MAX) break;
            if ((piece = string_result(step->op2)) == NULL) return NULL;
            text += "->";
            text += piece;
        }
    }
    // The loop checks the length before a step is added, so the last piece can overshoot and is
    // cut here.
    if (text.size() > SCOPE_TEXT_MAX) text.resize(SCOPE_TEXT_MAX);
    char *copy = mem_strdup(text.c_str());
    if (copy == NULL) zg_no_memory();
    return copy;
}

// Reading a named item's value changes the item: the joined text is stored in it, which gives the
// returned pointer an owner. Text children around a named child are joined without it, so "ab", an
// element and "cd" give "abcd". Having no text children stores no value, which differs from an
// empty text.
int compound_item_value(XML_NODE *item, const char **value) {
    *value = NULL;
    if (item == NULL) return 0;
    if (xml_item_name(item) == NULL) {
        *value = xml_item_value(item);
        return 0;
    }
    std::string joined;
    bool any = false;
    for (XML_NODE *child = xml_first_child(item); child; child = xml_next_sibling(child))
        if (xml_item_name(child) == NULL) {
            any = true;
            if (xml_item_value(child)) joined += xml_item_value(child);
        }
    if (xml_modify_value(item, any ? joined.c_str() : NULL)) return zg_no_memory();
    *value = xml_item_value(item);
    return 0;
}

// With a scope the answer comes from that item alone. Without one, blocks are searched outward,
// hidden ones included, and the innermost attribute of the name wins. A value that is not found
// returns 0 with NULL, so callers must test both.
int symbol_value(SCRIPT_NODE *node, const char **value) {
    *value = NULL;
    SCRIPT_NODE *scope = node->op1, *name = node->op2;
    const char *key;
    if (optional_string(name, NULL, &key)) return -1;
    if (scope) {
        XML_NODE *item;
        if (extended_scope_xml(scope, &item)) return -1;
        if (item == NULL) return 0;
        if (key == NULL) return compound_item_value(item, value);
        *value = xml_get_attr_ic(item, key, NULL, zg_run.ignorecase);
        return 0;
    }
    for (SCOPE_BLOCK *block = last_scope_block(); block; block = outer_scope_block(block)) {
        // A block whose item was deleted, or whose loop has ended, is passed over so that outer
        // scopes can still answer.
        if (block->xml_item == NULL) continue;
        // Without a name there is no further search: the innermost block that has an item decides,
        // even if its value is none.
        if (key == NULL) return compound_item_value(block->xml_item, value);
        *value = xml_get_attr_ic(block->xml_item, key, NULL, zg_run.ignorecase);
        if (*value) return 0;
    }
    return 0;
}

// Mirrors the search of symbol_value so that an assignment changes the value a read would find. An
// explicit scope must exist.
XML_NODE *assignment_target(SCRIPT_NODE *node) {
    SCRIPT_NODE *scope = node->op1, *name = node->op2;
    if (scope) return lookup_from_xml(scope);
    const char *key;
    if (optional_string(name, NULL, &key)) return NULL;

    SCOPE_BLOCK *chosen = NULL;
    for (SCOPE_BLOCK *block = last_scope_block(); block && !chosen;
         block = outer_scope_block(block)) {
        if (block->xml_item == NULL) continue;
        if (key ? xml_attr_ic(block->xml_item, key, zg_run.ignorecase) != NULL
                : has_text_child(block->xml_item))
            chosen = block;
    }
    // A new name becomes a global attribute, while an assignment without a name goes to the
    // innermost block. With x set only in an outer loop, assigning x changes it there; if no block
    // has x, the global item gets it.
    if (chosen == NULL) chosen = name ? first_scope_block() : last_scope_block();
    if (chosen == NULL || chosen->xml_item == NULL) {
        zg_report_error('E', ztl::msg::scope_deleted);
        return NULL;
    }
    return chosen->xml_item;
}

// ---------------------------------------------------------------------------
// Node results

void drop_result_text(SCRIPT_NODE *node) {
    // Lent text belongs to the node and must not be freed here. The flag is cleared along with the
    // pointer, since the next text stored will be a block of its own.
    if (!node->lent_result) mem_free(node->result_s);
    node->result_s = NULL;
    node->lent_result = FALSE;
}

int set_string_result(SCRIPT_NODE *node, const char *text) {
    sys_check(text != NULL);
    // Copied before the old text is dropped, so the text may be the node's own result, and a
    // failed copy leaves the node as it was.
    char *copy = mem_strdup(text);
    if (copy == NULL) return zg_no_memory();
    drop_result_text(node);
    node->result_s = copy;
    node->result_type = RESULT_STRING;
    node->result_n = 0;
    node->culprit = NULL;
    return 0;
}

void set_number_result(SCRIPT_NODE *node, double number) {
    drop_result_text(node);
    node->result_type = RESULT_NUMBER;
    node->result_n = number;
    node->culprit = NULL;
}

void set_undefined_result(SCRIPT_NODE *node, SCRIPT_NODE *culprit) {
    drop_result_text(node);
    node->result_type = RESULT_UNDEFINED;
    node->result_n = 0;
    node->culprit = culprit;
}

const char *string_result(SCRIPT_NODE *node) {
    // The text is made once and kept, so a repeated call returns the same pointer and a changed
    // number has to go through a setter that drops it.
    if (node->result_s) return node->result_s;
    char text[400];
    text[0] = '\0';
    // Below 2 to the power 53 a whole double converts to long long exactly. Negative zero is kept
    // out of the fast path, since the cast would lose its sign; it goes through printf and comes
    // out as "-0". NaN fails the comparison with its own truncation and goes that way too.
    const double number = node->result_n;
    if (node->result_type == RESULT_NUMBER && number == std::trunc(number) &&
        std::fabs(number) < 9007199254740992.0 && !(number == 0 && std::signbit(number))) {
        // Whole numbers are most results; their digits come without printf.
        *std::to_chars(text, text + sizeof text - 1, static_cast<long long>(number)).ptr = '\0';
    } else if (node->result_type == RESULT_NUMBER) {
        // The buffer holds the largest double, with 309 digits before the point and 9 behind it.
        snprintf(text, sizeof text, "%.9f", number);
        if (strchr(text, '.')) {
            // Trailing zeros go first and then a bare point: 2.500000000 becomes "2.5", and
            // 0.0000000001, rounded to 0.000000000, becomes "0".
            size_t length = strlen(text);
            while (length > 0 && text[length - 1] == '0') length--;
            if (length > 0 && text[length - 1] == '.') length--;
            text[length] = '\0';
        }
    }
    node->result_s = mem_strdup(text);
    if (node->result_s == NULL) zg_no_memory();
    return node->result_s;
}

int optional_string(SCRIPT_NODE *node, const char *fallback, const char **text) {
    *text = node ? string_result(node) : fallback;
    // A NULL text is a failure only when there is a node; a NULL fallback is a valid answer and
    // returns 0.
    return node && *text == NULL ? -1 : 0;
}

double number_result(SCRIPT_NODE *node) {
    if (node->result_type == RESULT_NUMBER) return node->result_n;
    double value;
    if (node->result_type == RESULT_STRING && node->type != NODE_LITERAL &&
        numeric_text(node->result_s ? node->result_s : "", &value)) {
        // The text stays beside the number, so "007" counts as 7 in arithmetic and still prints as
        // "007".
        node->result_type = RESULT_NUMBER;
        node->result_n = value;
        return value;
    }
    return 0;
}

int copy_result(SCRIPT_NODE *dest, SCRIPT_NODE *source) {
    if (source == NULL) {
        set_undefined_result(dest, NULL);
        return 0;
    }
    char *copy = NULL;
    // The copy is made before dest is touched, and dest owns it even when the source's text was
    // lent.
    if (source->result_s && (copy = mem_strdup(source->result_s)) == NULL) return zg_no_memory();
    drop_result_text(dest);
    dest->result_s = copy;
    dest->result_type = source->result_type;
    dest->result_n = source->result_n;
    dest->culprit = source->culprit;
    return 0;
}

int put_numeric_attr(XML_NODE *item, const char *name, long value) {
    // Every output line sets "line": its digits come without printf.
    char text[24];
    *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0';
    return zg_put_attr(item, name, text, FALSE);
}

// Without memory for its texts the warning is not given: the report of
// the memory stands in its place.
void undefined_expression_error(SCRIPT_NODE *node) {
    SCRIPT_NODE *culprit = node->culprit;
    // Only a symbol or definition with a scope or a name can be named in the warning; any other
    // culprit gets the general message.
    if (culprit && (culprit->type == NODE_SYMBOL || culprit->type == NODE_DEFINE) &&
        (culprit->op1 || culprit->op2)) {
        const char *name;
        if (optional_string(culprit->op2, "", &name)) return;
        char *scope = extended_scope_string(culprit->op1);
        if (scope == NULL) return;
        // The point appears when a scope was written or the name is missing: scope a and name b
        // give "a.b", name b alone gives "b", and scope a alone gives "a.".
        zg_report_error('W', ztl::msg::undefined_identifier, scope,
                        culprit->op1 || culprit->op2 == NULL ? "." : "", name);
        mem_free(scope);
    } else
        zg_report_error('W', ztl::msg::undefined_expression);
}
