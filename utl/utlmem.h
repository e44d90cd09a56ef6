// Tracked memory: every block carries its size, a validity tag and the
// module and line that made it, so leaks are reported by origin and
// double frees are caught. Allocations can be grouped in transactions.
// Small blocks given back are kept for reuse until mem_trim(); mem_used()
// counts only the blocks in use.
//
// Callers use the short wrappers below (mem_alloc, mem_free, ...), which
// pass the calling module's `module_name` and __LINE__.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "utl/utllist.h"

// The header in front of every tracked block, padded so the data behind it
// keeps the platform's strictest alignment.
struct alignas(alignof(std::max_align_t)) TRACKED_BLOCK {
    RING_LINKS links; // place in the global list or a transaction's list
    uint16_t tag;     // MEM_TAG_LIVE or MEM_TAG_FREED
    uint32_t size;    // bytes the caller asked for
    const char *file; // allocating module (static text)
    int32_t line;
};

enum : uint16_t { MEM_TAG_LIVE = 0xA55A, MEM_TAG_FREED = 0x5AA5 };

// A group of allocations that is committed or rolled back as a whole.
struct ALLOC_TRANSACTION {
    RING_LINKS links;
    const char *file;
    int32_t line;
    RING_LINKS blocks; // oldest first
};
typedef ALLOC_TRANSACTION MEMTRN;

// A size and its data in one tracked allocation; the size counts data bytes.
struct SIZED_BLOCK {
    uint32_t size;
    byte_t *data;
};

typedef void (*SCAVENGER_FN)(void *argument);

void *mem_alloc_(MEMTRN *trn, size_t size, const char *file, int line);
void *mem_realloc_(void *block, size_t size, const char *file, int line);
char *mem_strdup_(MEMTRN *trn, const char *text, const char *file, int line);
void mem_free_(void *block, const char *file, int line);
void mem_strfree_(char **text, const char *file, int line);
SIZED_BLOCK *mem_descr_(MEMTRN *trn, const void *data, size_t size, const char *file, int line);
MEMTRN *mem_new_trans_(const char *file, int line);
void mem_commit_(MEMTRN *trn, const char *file, int line);
void mem_rollback_(MEMTRN *trn, const char *file, int line);
size_t mem_size_(const void *block, const char *file, int line);
void mem_check_(const void *block, const char *file, int line);
void mem_checkall_(const char *file, int line);
void mem_assert_(const char *file, int line);
void mem_display(FILE *stream);
uint32_t mem_used(void);
long mem_allocs(void);
long mem_frees(void);
int mem_scavenger(SCAVENGER_FN function, void *argument);
// Gives every spare block back and lets the system allocator return the
// free pages it holds to the system: for a server whose load has ended.
void mem_trim(void);
// Bytes held in spare blocks, headers included.
size_t mem_spare_bytes(void);
void mem_freeall(void);

// Test hook: replaces the system allocation functions (NULL restores
// malloc, realloc and free). Lets a test fail an allocation on purpose
// and look at a block's bytes as it is given back.
struct MEM_SYSTEM {
    void *(*alloc)(size_t);
    void *(*resize)(void *, size_t);
    void (*release)(void *);
};
void mem_set_system(const MEM_SYSTEM *system);

// Records free their texts field by field, most of them never set: a text
// that is NULL already costs no call.
inline void mem_strfree_unless_null(char **text, const char *file, int line) {
    if (text == NULL || *text != NULL) mem_strfree_(text, file, line);
}

// Replaces the text a field owns with a copy of value (NULL: none); out of
// memory the field is left NULL.
inline void mem_strreplace_(char **field, const char *value, const char *file, int line) {
    mem_strfree_unless_null(field, file, line);
    if (value) *field = mem_strdup_(NULL, value, file, line);
}

#define mem_alloc(size)          mem_alloc_(NULL, (size), module_name, __LINE__)
#define mem_realloc(block, size) mem_realloc_((block), (size), module_name, __LINE__)
#define mem_strdup(text)         mem_strdup_(NULL, (text), module_name, __LINE__)
#define mem_free(block)          mem_free_((block), module_name, __LINE__)
#define mem_strfree(text)        mem_strfree_unless_null((text), module_name, __LINE__)
#define mem_strreplace(field, value) mem_strreplace_((field), (value), module_name, __LINE__)
#define mem_descr(data, size)    mem_descr_(NULL, (data), (size), module_name, __LINE__)
#define mem_new_trans()          mem_new_trans_(module_name, __LINE__)
#define mem_commit(trn)          mem_commit_((trn), module_name, __LINE__)
#define mem_rollback(trn)        mem_rollback_((trn), module_name, __LINE__)
#define mem_size(block)          mem_size_((block), module_name, __LINE__)
#define mem_check(block)         mem_check_((block), module_name, __LINE__)
#define mem_checkall()           mem_checkall_(module_name, __LINE__)
#define mem_assert()             mem_assert_(module_name, __LINE__)
// Allocation inside a transaction.
#define memt_alloc(trn, size)       mem_alloc_((trn), (size), module_name, __LINE__)
#define memt_strdup(trn, text)      mem_strdup_((trn), (text), module_name, __LINE__)
#define memt_descr(trn, data, size) mem_descr_((trn), (data), (size), module_name, __LINE__)

namespace utl {
// Owns a tracked block in C++ code.
struct mem_deleter {
    void operator()(const void *block) const noexcept {
        mem_free_(const_cast<void *>(block), "utlmem", __LINE__);
    }
};
template <class T> using mem_ptr = std::unique_ptr<T, mem_deleter>;
} // namespace utl
