#include "utl/utllist.h"

#include <cstring>

#include "utl/utlmem.h"

static const char module_name[] = "utllist";

namespace {
RING_LINKS *links(void *item) {
    return static_cast<RING_LINKS *>(item);
}

// A data node: the links, then the caller's data.
size_t data_size(void *node) {
    return mem_size(node) - sizeof(RING_LINKS);
}
void *data_of(void *node) {
    return links(node) + 1;
}
} // namespace

void *list_unlink(void *item) {
    RING_LINKS *node = links(item);
    links(node->prev)->next = node->next;
    links(node->next)->prev = node->prev;
    node->next = node->prev = item;
    return item;
}

// One exchange of four pointers: splices the ring that begins at item
// (a lone item, or a head with all its elements) between left and right.
void *list_relink(void *left, void *item, void *right) {
    RING_LINKS *node = links(item);
    void *last = node->prev;
    void *old_left_next = links(left)->next;
    void *old_right_prev = links(right)->prev;
    links(left)->next = item;
    links(last)->next = old_left_next;
    links(right)->prev = last;
    node->prev = old_right_prev;
    return item;
}

void *list_add(void *list, const void *data, size_t size) {
    void *node = mem_alloc(sizeof(RING_LINKS) + size);
    if (node == NULL) return NULL;
    list_reset(node);
    list_relink(list, node, links(list)->next);
    if (size > 0) memcpy(data_of(node), data, size);
    return node;
}

void list_remove(void *list, void *data, size_t size) {
    sys_check(!list_empty(list));
    void *node = links(list)->next;
    sys_check(data_size(node) == size);
    if (size > 0) memcpy(data, data_of(node), size);
    list_unlink(node);
    mem_free(node);
}

namespace {
// Exchanges the places of two nodes of one ring, `first` before `second`.
void exchange(void *first, void *second) {
    void *before_first = links(first)->prev;
    list_unlink(first);
    list_relink(second, first, links(second)->next);
    list_unlink(second);
    list_relink(before_first, second, links(before_first)->next);
}
} // namespace

// Comb sort in place: no allocation, not stable.
void list_sort(void *list, LIST_COMPARE compare) {
    size_t count = 0;
    for (void *node = links(list)->next; node != list; node = links(node)->next) count++;
    if (count < 2) return;

    size_t gap = count;
    bool exchanged = true;
    while (gap > 1 || exchanged) {
        gap = (gap * 10 + 3) / 13;
        if (gap == 0) gap = 1;
        exchanged = false;
        void *first = links(list)->next;
        void *second = first;
        for (size_t i = 0; i < gap; i++) second = links(second)->next;
        while (second != list) {
            if (compare(first, second)) {
                exchange(first, second);
                // The walk goes on from the same positions: the nodes now there.
                void *tmp = first;
                first = second;
                second = tmp;
                exchanged = true;
            }
            first = links(first)->next;
            second = links(second)->next;
        }
    }
}
