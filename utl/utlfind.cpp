// Block and text search with the Quick Search algorithm (D. Sunday).
#include "utl/utlfind.h"

#include <cstring>

#include "utl/utlsyst.h"

static const char module_name[] = "utlfind";

namespace {

// The tables of memfind and strfind. A table counts as built only after a
// search really built it: a search that ends before building (pattern
// longer than the block) leaves the table of an older pattern behind, and
// a later repeat must not trust it.
uint32_t mem_shift[FIND_TABLE_SIZE];
Bool mem_built = FALSE;
uint32_t str_shift[FIND_TABLE_SIZE];
Bool str_built = FALSE;

struct Exact {
    static unsigned char key(unsigned char c) { return c; }
};
// Folds only A-Z, whatever the locale.
struct Folded {
    static unsigned char key(unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
    }
};

template <class Key>
bool window_matches(const unsigned char *window, const unsigned char *pattern, size_t size) {
    for (size_t i = 0; i < size; i++)
        if (Key::key(window[i]) != Key::key(pattern[i])) return false;
    return true;
}

template <class Key>
const unsigned char *quick_search(const unsigned char *block, size_t block_size,
                                  const unsigned char *pattern, size_t pattern_size,
                                  uint32_t *shift, Bool *built) {
    if (pattern_size > block_size) return NULL;
    if (pattern_size == 0) return block;

    if (built == NULL || !*built) {
        sys_check(pattern_size < UINT32_MAX);
        for (int i = 0; i < FIND_TABLE_SIZE; i++)
            shift[i] = static_cast<uint32_t>(pattern_size + 1);
        for (size_t i = 0; i < pattern_size; i++)
            shift[Key::key(pattern[i])] = static_cast<uint32_t>(pattern_size - i);
        if (built != NULL) *built = TRUE;
    }

    // The byte after the window is read only while the window ends before
    // the block does: a window flush with the end is the last one.
    const size_t last = block_size - pattern_size; // offset of the last window
    size_t offset = 0;
    for (;;) {
        if (window_matches<Key>(block + offset, pattern, pattern_size)) return block + offset;
        if (offset == last) return NULL;
        const size_t step = shift[Key::key(block[offset + pattern_size])];
        if (step > last - offset) return NULL;
        offset += step;
    }
}

} // namespace

void *memfind_rb(const void *block, size_t block_size, const void *pattern, size_t pattern_size,
                 uint32_t *shift, Bool *built) {
    sys_check(block != NULL);
    sys_check(pattern != NULL);
    sys_check(shift != NULL);
    const unsigned char *found = quick_search<Exact>(
        static_cast<const unsigned char *>(block), block_size,
        static_cast<const unsigned char *>(pattern), pattern_size, shift, built);
    return const_cast<unsigned char *>(found);
}

void *memfind(const void *block, size_t block_size, const void *pattern, size_t pattern_size,
              Bool repeat_find) {
    sys_check(block != NULL);
    sys_check(pattern != NULL);
    Bool built = repeat_find && mem_built;
    void *found = memfind_rb(block, block_size, pattern, pattern_size, mem_shift, &built);
    mem_built = built;
    return found;
}

void *memfind_r(const void *block, size_t block_size, const void *pattern, size_t pattern_size) {
    uint32_t shift[FIND_TABLE_SIZE];
    return memfind_rb(block, block_size, pattern, pattern_size, shift, NULL);
}

char *strfind(const char *text, const char *pattern, Bool repeat_find) {
    sys_check(text != NULL);
    sys_check(pattern != NULL);
    Bool built = repeat_find && str_built;
    void *found = memfind_rb(text, strlen(text), pattern, strlen(pattern), str_shift, &built);
    str_built = built;
    return static_cast<char *>(found);
}

char *strfind_r(const char *text, const char *pattern) {
    sys_check(text != NULL);
    sys_check(pattern != NULL);
    return static_cast<char *>(memfind_r(text, strlen(text), pattern, strlen(pattern)));
}

char *strfind_rb(const char *text, const char *pattern, uint32_t *shift, Bool *built) {
    sys_check(text != NULL);
    sys_check(pattern != NULL);
    return static_cast<char *>(
        memfind_rb(text, strlen(text), pattern, strlen(pattern), shift, built));
}

char *txtfind(const char *text, const char *pattern) {
    sys_check(text != NULL);
    sys_check(pattern != NULL);
    uint32_t shift[FIND_TABLE_SIZE];
    const unsigned char *found = quick_search<Folded>(
        reinterpret_cast<const unsigned char *>(text), strlen(text),
        reinterpret_cast<const unsigned char *>(pattern), strlen(pattern), shift, NULL);
    return reinterpret_cast<char *>(const_cast<unsigned char *>(found));
}
