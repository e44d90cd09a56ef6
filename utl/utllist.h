// Doubly linked rings: list heads with data nodes, splicing and a sort.
//
// Every list head and every node begins with RING_LINKS. An empty ring,
// and a node on no ring, points to itself both ways. The functions take
// untyped pointers so that any record starting with the two links works.
#pragma once

#include <cstddef>

#include "utl/utlsyst.h"

struct RING_LINKS {
    void *next;
    void *prev;
};

// TRUE when the two nodes (earlier first) are out of order.
typedef Bool (*LIST_COMPARE)(void *earlier, void *later);

void *list_unlink(void *item);
void *list_relink(void *left, void *item, void *right);
void *list_add(void *list, const void *data, size_t size);
void list_remove(void *list, void *data, size_t size);
void list_sort(void *list, LIST_COMPARE compare);

// Make a head an empty ring; test it for emptiness.
inline void list_reset(void *list) {
    static_cast<RING_LINKS *>(list)->next = list;
    static_cast<RING_LINKS *>(list)->prev = list;
}
inline bool list_empty(const void *list) {
    return static_cast<const RING_LINKS *>(list)->next == list;
}
inline void *list_next(const void *node) {
    return static_cast<const RING_LINKS *>(node)->next;
}
inline void *list_prev(const void *node) {
    return static_cast<const RING_LINKS *>(node)->prev;
}
