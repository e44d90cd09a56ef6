// Line ring: the most recent text lines in a fixed-size circular buffer.
// Appending a line drops the oldest lines it overwrites; the lines are read
// forwards from the oldest or backwards from the newest.
//
// A position is where a line starts in the buffer. Reading copies one line
// into a SIZED_BLOCK, at most its size less one characters and a NUL; a
// line cut short there still moves the position past its whole text.
#pragma once

#include <cstddef>

#include "utl/utlmem.h"

// Smallest buffer a ring may have, less one.
enum { LINEBUF_MIN = 1024 };

struct LINE_RING {
    char *buffer; // start of the text area
    char *head;   // where the next line goes
    char *tail;   // where the oldest line starts; head == tail: empty
    size_t size;  // bytes of the text area, more than LINEBUF_MIN
    char *top;    // buffer + size
};

// A new empty ring of `size` bytes (more than LINEBUF_MIN); NULL when
// memory runs out, with nothing left allocated.
LINE_RING *linebuf_create(size_t size);
void linebuf_destroy(LINE_RING *ring);
void linebuf_reset(LINE_RING *ring);
// Stores the line with its NUL. A line of size - 1 characters or more keeps
// its first size - 2, so the ring always holds it whole.
void linebuf_append(LINE_RING *ring, const char *line);
// Copies the oldest line; the position of the line after it, NULL when the
// ring is empty.
char *linebuf_first(const LINE_RING *ring, SIZED_BLOCK *block);
// Copies the line at the position; the position after it, NULL when the
// position is the head (no more lines).
char *linebuf_next(const LINE_RING *ring, SIZED_BLOCK *block, const char *position);
// Copies the newest line; its position, NULL when the ring is empty.
char *linebuf_last(const LINE_RING *ring, SIZED_BLOCK *block);
// Copies the line before the one at the position; that line's position,
// NULL when the position is the tail (no earlier line).
char *linebuf_prev(const LINE_RING *ring, SIZED_BLOCK *block, const char *position);
