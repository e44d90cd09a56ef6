#include "utl/utllbuf.h"

#include <cstring>

#include "utl/utlsyst.h"

static const char module_name[] = "utllbuf";

// The byte after p, wrapping at the top.
static char *forward(const LINE_RING *ring, const char *p) {
    p++;
    return const_cast<char *>(p == ring->top ? ring->buffer : p);
}

// The byte before p, wrapping at the start.
static char *backward(const LINE_RING *ring, const char *p) {
    return const_cast<char *>(p == ring->buffer ? ring->top - 1 : p - 1);
}

// The top stands for the start of the area.
static const char *normal(const LINE_RING *ring, const char *p) {
    return p == ring->top ? ring->buffer : p;
}

// Writes count bytes at the head, wrapping at the top, and moves the head.
static void put(LINE_RING *ring, const char *data, size_t count) {
    size_t room = static_cast<size_t>(ring->top - ring->head);
    if (count >= room) {
        memcpy(ring->head, data, room);
        data += room;
        count -= room;
        ring->head = ring->buffer;
    }
    memcpy(ring->head, data, count);
    ring->head += count;
}

// Copies the line at p into the block (cut to fit); the position after its NUL.
static char *copy_line(const LINE_RING *ring, SIZED_BLOCK *block, const char *p) {
    size_t copied = 0;
    for (; *p != '\0'; p = forward(ring, p))
        if (copied + 1 < block->size) block->data[copied++] = static_cast<byte_t>(*p);
    if (block->size > 0) block->data[copied] = '\0';
    return forward(ring, p);
}

static void clear_block(SIZED_BLOCK *block) {
    if (block->size > 0) block->data[0] = '\0';
}

// Where the line before the one at p starts: back past the NUL that ends it
// to the byte after the NUL before that, or to the tail.
static char *line_before(const LINE_RING *ring, const char *p) {
    char *start = backward(ring, p); // the previous line's NUL
    while (start != ring->tail) {
        char *before = backward(ring, start);
        if (*before == '\0') break;
        start = before;
    }
    return start;
}

LINE_RING *linebuf_create(size_t size) {
    sys_check(size > LINEBUF_MIN);
    auto *ring = static_cast<LINE_RING *>(mem_alloc(sizeof(LINE_RING)));
    if (ring == NULL) return NULL;
    ring->buffer = static_cast<char *>(mem_alloc(size));
    if (ring->buffer == NULL) {
        mem_free(ring);
        return NULL;
    }
    ring->size = size;
    ring->top = ring->buffer + size;
    linebuf_reset(ring);
    return ring;
}

void linebuf_destroy(LINE_RING *ring) {
    sys_check(ring != NULL);
    mem_free(ring->buffer);
    mem_free(ring);
}

void linebuf_reset(LINE_RING *ring) {
    sys_check(ring != NULL);
    ring->head = ring->tail = ring->buffer;
}

void linebuf_append(LINE_RING *ring, const char *line) {
    sys_check(ring != NULL && line != NULL);
    // One byte always stays free: a line that filled the ring would leave
    // the head on the tail, which reads as empty.
    size_t length = strlen(line);
    if (length > ring->size - 2) length = ring->size - 2;
    const size_t n = length + 1;

    const size_t ahead = static_cast<size_t>(ring->tail - ring->head + ring->size) % ring->size;
    const bool covers_tail = ahead != 0 && ahead <= n;

    put(ring, line, length);
    put(ring, "", 1);

    if (covers_tail) {
        // The oldest whole line left starts after the next NUL; the byte
        // before the old head is one, so the search ends before the new line.
        const char *p = ring->head;
        while (*p != '\0') p = forward(ring, p);
        ring->tail = forward(ring, p);
    }
}

char *linebuf_first(const LINE_RING *ring, SIZED_BLOCK *block) {
    sys_check(ring != NULL && block != NULL);
    if (ring->head == ring->tail) {
        clear_block(block);
        return NULL;
    }
    return copy_line(ring, block, ring->tail);
}

char *linebuf_next(const LINE_RING *ring, SIZED_BLOCK *block, const char *position) {
    sys_check(ring != NULL && block != NULL && position != NULL);
    position = normal(ring, position);
    if (position == ring->head) {
        clear_block(block);
        return NULL;
    }
    return copy_line(ring, block, position);
}

char *linebuf_last(const LINE_RING *ring, SIZED_BLOCK *block) {
    sys_check(ring != NULL && block != NULL);
    if (ring->head == ring->tail) {
        clear_block(block);
        return NULL;
    }
    char *start = line_before(ring, ring->head);
    copy_line(ring, block, start);
    return start;
}

char *linebuf_prev(const LINE_RING *ring, SIZED_BLOCK *block, const char *position) {
    sys_check(ring != NULL && block != NULL && position != NULL);
    position = normal(ring, position);
    if (position == ring->tail) {
        clear_block(block);
        return NULL;
    }
    char *start = line_before(ring, position);
    copy_line(ring, block, start);
    return start;
}
