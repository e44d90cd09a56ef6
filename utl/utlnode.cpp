#include "utl/utlnode.h"

#include <cstring>

#include "utl/utlmem.h"

static const char module_name[] = "utlnode";

namespace {
RING_LINKS *links(void *item) {
    return static_cast<RING_LINKS *>(item);
}
} // namespace

// Exchanges left's next with node's next and right's previous with node's
// previous: links a lone node between neighbours, or unlinks a linked node
// when given its own neighbours.
void *node_relink(void *left, void *node, void *right) {
    void *swap = links(left)->next;
    links(left)->next = links(node)->next;
    links(node)->next = swap;
    swap = links(right)->prev;
    links(right)->prev = links(node)->prev;
    links(node)->prev = swap;
    return node;
}

void *node_unlink(void *node) {
    return node_relink(links(node)->prev, node, links(node)->next);
}

void *node_relink_after(void *node, void *after) {
    return node_relink(after, node, links(after)->next);
}

void *node_relink_before(void *node, void *before) {
    return node_relink(links(before)->prev, node, before);
}

void *node_create(void *after, size_t size) {
    sys_check(size != 0);
    void *node = mem_alloc(size);
    if (node == NULL) return NULL;
    memset(node, 0, size);
    list_reset(node);
    if (after != NULL) node_relink_after(node, after);
    return node;
}

void node_destroy(void *node) {
    sys_check(node != NULL);
    node_unlink(node);
    mem_free(node);
}
