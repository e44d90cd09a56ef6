// The ZTL parser's tree building: new nodes, and the insertion cursor, the
// slot where the next node goes with the node above it. A node put next to
// the one in the slot joins it under an operator; climbing takes the cursor
// up to the slot that holds its parent. The dialog's modules (zgpars.cpp)
// move the cursor through these. The nodes lie in a few blocks that the
// tree's root holds: a page's script is parsed on every request, a hundred
// nodes and more, and a tracked block made and cleared for each was a good
// part of the page.
#include <cstddef>
#include <cstring>

#include "ztl/zgpars_priv.h"

static const char module_name[] = "zgpars_build";

namespace zgpars {

// The tree being built (zgpars_priv.h says what each holds).
int brackets;
int deferred_length, deferred_spaces;
SCRIPT_NODE *the_root, *the_parent;
SCRIPT_NODE **the_node_ptr;

namespace {

// The nodes of a parse lie in a few blocks, each twice the size of the one
// before up to the largest that the allocator keeps spares of; a block
// begins with this header.
struct NODE_BLOCK {
    NODE_BLOCK *next;
    size_t size;
};
enum : size_t {
    FIRST_BLOCK = 512,
    LARGEST_BLOCK = 4096,
    ALIGN = alignof(std::max_align_t),
    HEADER = (sizeof(NODE_BLOCK) + ALIGN - 1) / ALIGN * ALIGN,
};

NODE_BLOCK *first_block, *last_block; // of the parse under way
size_t block_used;                    // bytes of the last block in use

// A node with room for `text_room` bytes behind it; NULL without memory.
SCRIPT_NODE *block_node(int32_t type, size_t text_room) {
    const size_t size = (sizeof(SCRIPT_NODE) + text_room + ALIGN - 1) / ALIGN * ALIGN;
    if (last_block == NULL || block_used + size > last_block->size) {
        size_t want = last_block == NULL ? FIRST_BLOCK : last_block->size * 2;
        if (want > LARGEST_BLOCK) want = LARGEST_BLOCK;
        if (want < HEADER + size) want = HEADER + size;
        auto *block = static_cast<NODE_BLOCK *>(mem_alloc(want));
        if (block == NULL) {
            no_memory();
            return NULL;
        }
        block->next = NULL;
        block->size = want;
        (last_block ? last_block->next : first_block) = block;
        last_block = block;
        block_used = HEADER;
    }
    auto *node = reinterpret_cast<SCRIPT_NODE *>(reinterpret_cast<char *>(last_block) + block_used);
    block_used += size;
    *node = SCRIPT_NODE{};
    node->type = type;
    node->in_tree_block = TRUE;
    return node;
}

// A TEXT node; NULL text for none. The text lies behind the node.
SCRIPT_NODE *new_text_node(const char *from, int length) {
    if (from == NULL) return new_node(NODE_TEXT);
    SCRIPT_NODE *node = block_node(NODE_TEXT, size_t(length) + 1);
    if (node == NULL) return NULL;
    node->text = reinterpret_cast<char *>(node + 1);
    memcpy(node->text, from, length);
    node->text[length] = '\0';
    return node;
}

} // namespace

SCRIPT_NODE *new_node(int32_t type) {
    return block_node(type, 0);
}

void keep_node_blocks(SCRIPT_NODE *root) {
    if (root)
        root->blocks = first_block;
    else
        free_node_blocks(first_block);
    first_block = last_block = NULL;
}

void drop_node_blocks(void) {
    free_node_blocks(first_block);
    first_block = last_block = NULL;
}

void free_node_blocks(void *blocks) {
    for (auto *block = static_cast<NODE_BLOCK *>(blocks); block;) {
        NODE_BLOCK *next = block->next;
        mem_free(block);
        block = next;
    }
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
        driver.raise_exception(dialog_event.internal_error);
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
        driver.raise_exception(dialog_event.internal_error);
        return false;
    }
    the_node_ptr = slot;
    the_parent = grand;
    return true;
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
    if (*the_node_ptr == NULL) driver.raise_exception(dialog_event.internal_error);
    return *the_node_ptr;
}

// The node in the slot becomes the parent; the cursor moves to its field.
void ready_for(SCRIPT_NODE *SCRIPT_NODE::*field) {
    SCRIPT_NODE *node = slot_node();
    if (node == NULL) return;
    the_parent = node;
    the_node_ptr = &(node->*field);
}

} // namespace zgpars
