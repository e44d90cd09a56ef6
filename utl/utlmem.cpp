#include "utl/utlmem.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>

static const char module_name[] = "utlmem";

namespace {

const char unknown[] = "<Unknown>";

// Rings: live blocks (oldest first), open transactions, scavengers.
RING_LINKS block_list = {&block_list, &block_list};
RING_LINKS trans_list = {&trans_list, &trans_list};
RING_LINKS scavenger_list = {&scavenger_list, &scavenger_list};

uint32_t total_size = 0;
long alloc_count = 0;
long free_count = 0;

const MEM_SYSTEM standard_system = {malloc, realloc, free};
MEM_SYSTEM system_calls = standard_system;

// Spare blocks: a small block given back is kept, cleared, on the free list
// of its size class and handed out again, so that the many small records a
// request makes and drops (events, messages, texts) cost no trip to the
// system allocator. Small blocks are made with their class's whole size, so
// any block of a class holds any request of it. Classes are 16 bytes apart
// up to 512 bytes and 256 apart from there to 4 KB, where a message or an
// event carries a page or a file's first kilobytes. Spares are not in use:
// mem_used() and the block list leave them out. They are kept only with the
// standard system functions (a test's own functions see every block come
// and go), and not at all in the sanitizer build, whose checks of freed
// memory need every block given back.
constexpr size_t SPARE_STEP = 16;
constexpr size_t SPARE_FINE_LARGEST = 512; // bytes of data
constexpr size_t SPARE_WIDE_STEP = 256;
constexpr size_t SPARE_LARGEST = 4096;
constexpr size_t SPARE_FINE_CLASSES = SPARE_FINE_LARGEST / SPARE_STEP;
constexpr size_t SPARE_CLASSES =
    SPARE_FINE_CLASSES + (SPARE_LARGEST - SPARE_FINE_LARGEST) / SPARE_WIDE_STEP;
static_assert(SPARE_FINE_LARGEST % SPARE_WIDE_STEP == 0);
constexpr int SPARES_PER_CLASS = 64;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool spares_wanted = false;
#else
constexpr bool spares_wanted = true;
#endif

struct SPARE_LIST {
    void *first; // a spare's first bytes point to the next one
    int count;
    size_t block_bytes; // bytes of each spare, header included
};
SPARE_LIST spares[SPARE_CLASSES];
// Whether blocks given back are kept: the standard functions are in use.
bool keep_spares = spares_wanted;

struct SCAVENGER_ENTRY {
    RING_LINKS links;
    SCAVENGER_FN function;
    void *argument;
};

constexpr size_t header_size = sizeof(TRACKED_BLOCK);
static_assert(header_size % alignof(std::max_align_t) == 0);

TRACKED_BLOCK *header_of(const void *data) {
    return reinterpret_cast<TRACKED_BLOCK *>(const_cast<char *>(static_cast<const char *>(data)) -
                                             header_size);
}
void *data_of(TRACKED_BLOCK *block) {
    return reinterpret_cast<char *>(block) + header_size;
}
const char *name_or_unknown(const char *file) {
    return file ? file : unknown;
}

[[noreturn]] void tag_error(TRACKED_BLOCK *block, const char *file, int line) {
    printf("Memory tag error - %p - %s (%ld)\n", static_cast<void *>(block), name_or_unknown(file),
           static_cast<long>(line));
    fflush(stdout);
    abort();
}

TRACKED_BLOCK *checked_header(const void *data, const char *file, int line) {
    TRACKED_BLOCK *block = header_of(data);
    if (block->tag != MEM_TAG_LIVE) tag_error(block, file, line);
    return block;
}

void run_scavengers() {
    for (void *node = scavenger_list.next; node != &scavenger_list;) {
        auto *entry = static_cast<SCAVENGER_ENTRY *>(node);
        node = entry->links.next; // a scavenger may free memory, never its own entry
        entry->function(entry->argument);
    }
}

// Sizes and the total stay 32-bit: anything larger counts as exhausted.
bool fits(size_t size, uint32_t released) {
    uint64_t total = uint64_t(total_size) - released + size;
    return size <= UINT32_MAX - header_size && total <= UINT32_MAX;
}

size_t round_up(size_t size, size_t step) {
    return (size + step - 1) / step * step;
}

// The data bytes a block of the size is made with: small sizes take their
// class's whole size.
size_t capacity_for(size_t size) {
    if (size <= SPARE_FINE_LARGEST) return round_up(size, SPARE_STEP);
    return size <= SPARE_LARGEST ? round_up(size, SPARE_WIDE_STEP) : size;
}

SPARE_LIST *spare_list(size_t size) {
    if (size <= SPARE_FINE_LARGEST) return &spares[(size - 1) / SPARE_STEP];
    if (size <= SPARE_LARGEST)
        return &spares[SPARE_FINE_CLASSES + (size - SPARE_FINE_LARGEST - 1) / SPARE_WIDE_STEP];
    return NULL;
}

void release_spares() {
    for (SPARE_LIST &list : spares) {
        while (list.first) {
            void *spare = list.first;
            list.first = *static_cast<void **>(spare);
            system_calls.release(spare);
        }
        list.count = 0;
    }
}

void *system_alloc(size_t size) {
    void *memory = system_calls.alloc(size);
    if (memory == NULL) {
        release_spares();
        run_scavengers();
        memory = system_calls.alloc(size);
    }
    return memory;
}

// A spare of the size's class, or NULL.
TRACKED_BLOCK *spare_block(size_t size) {
    SPARE_LIST *list = keep_spares ? spare_list(size) : NULL;
    if (list == NULL || list->first == NULL) return NULL;
    void *spare = list->first;
    list->first = *static_cast<void **>(spare);
    list->count--;
    return static_cast<TRACKED_BLOCK *>(spare);
}

// Linking is on every allocation and free, so it is done here inline
// rather than through the list module.
void link_before(RING_LINKS *node, RING_LINKS *follower) {
    RING_LINKS *before = static_cast<RING_LINKS *>(follower->prev);
    node->next = follower;
    node->prev = before;
    before->next = node;
    follower->prev = node;
}

void unlink(RING_LINKS *node) {
    static_cast<RING_LINKS *>(node->prev)->next = node->next;
    static_cast<RING_LINKS *>(node->next)->prev = node->prev;
    node->next = node->prev = node;
}

void append(RING_LINKS *list, TRACKED_BLOCK *block) {
    link_before(&block->links, list);
}

// Gives a block back; `clear` zeroes the data first (a plain free does,
// a rollback does not).
void release_block(TRACKED_BLOCK *block, bool clear) {
    if (clear) memset(data_of(block), 0, block->size);
    block->tag = MEM_TAG_FREED;
    total_size -= block->size;
    free_count++;
    unlink(&block->links);
    SPARE_LIST *list = keep_spares ? spare_list(block->size) : NULL;
    if (list && list->count < SPARES_PER_CLASS) {
        list->block_bytes = header_size + capacity_for(block->size);
        *reinterpret_cast<void **>(block) = list->first;
        list->first = block;
        list->count++;
        return;
    }
    system_calls.release(block);
}

void delete_transaction(MEMTRN *trn) {
    sys_check(list_empty(&trn->blocks));
    list_unlink(trn);
    system_calls.release(trn);
}

void display_blocks(FILE *stream, RING_LINKS *list) {
    int index = 0;
    for (void *node = list->next; node != list; node = list_next(node)) {
        auto *block = static_cast<TRACKED_BLOCK *>(node);
        fprintf(stream, "%-5d %6ld", index++, static_cast<long>(block->size));
        fprintf(stream, "  %s (%ld)", name_or_unknown(block->file), static_cast<long>(block->line));
        if (block->tag != MEM_TAG_LIVE) fputs(" INVALID", stream);
        fprintf(stream, " [%p]\n", data_of(block));
    }
}

void check_list(RING_LINKS *list, const char *file, int line) {
    for (void *node = list->next; node != list; node = list_next(node)) {
        auto *block = static_cast<TRACKED_BLOCK *>(node);
        if (block->tag != MEM_TAG_LIVE) {
            mem_display(stderr);
            tag_error(block, file, line);
        }
    }
}

} // namespace

namespace {

// Makes the block the caller's: its header, its list, the counts.
void *hand_out(TRACKED_BLOCK *block, MEMTRN *trn, size_t size, const char *file, int line) {
    block->tag = MEM_TAG_LIVE;
    block->size = static_cast<uint32_t>(size);
    block->file = file;
    block->line = line;
    append(trn ? &trn->blocks : &block_list, block);
    total_size += block->size;
    alloc_count++;
    return data_of(block);
}

// An allocation that no spare serves. Kept out of line: most allocations
// stop at a spare.
[[gnu::noinline]] void *alloc_new(MEMTRN *trn, size_t size, const char *file, int line) {
    auto *block = static_cast<TRACKED_BLOCK *>(system_alloc(header_size + capacity_for(size)));
    return block ? hand_out(block, trn, size, file, line) : NULL;
}

} // namespace

void *mem_alloc_(MEMTRN *trn, size_t size, const char *file, int line) {
    sys_check(size != 0);
    if (!fits(size, 0)) return NULL;
    if (TRACKED_BLOCK *block = spare_block(size)) return hand_out(block, trn, size, file, line);
    return alloc_new(trn, size, file, line);
}

void *mem_realloc_(void *data, size_t size, const char *file, int line) {
    sys_check(data != NULL);
    sys_check(size != 0);
    TRACKED_BLOCK *block = checked_header(data, file, line);
    if (!fits(size, block->size)) return NULL;

    void *follower = block->links.next;
    list_unlink(block);
    const size_t capacity = header_size + capacity_for(size);
    auto *resized = static_cast<TRACKED_BLOCK *>(system_calls.resize(block, capacity));
    if (resized == NULL) {
        release_spares();
        run_scavengers();
        resized = static_cast<TRACKED_BLOCK *>(system_calls.resize(block, capacity));
    }
    if (resized == NULL) {
        // The old block is untouched by a failed resize: it stays the
        // caller's, in its place, with its accounting as before.
        list_relink(list_prev(follower), block, follower);
        return NULL;
    }
    total_size -= resized->size;
    free_count++;
    resized->tag = MEM_TAG_LIVE;
    resized->size = static_cast<uint32_t>(size);
    resized->file = file;
    resized->line = line;
    list_reset(resized);
    list_relink(list_prev(follower), resized, follower);
    total_size += resized->size;
    alloc_count++;
    return data_of(resized);
}

char *mem_strdup_(MEMTRN *trn, const char *text, const char *file, int line) {
    if (text == NULL) return NULL;
    size_t length = strlen(text) + 1;
    auto *copy = static_cast<char *>(mem_alloc_(trn, length, file, line));
    if (copy != NULL) memcpy(copy, text, length);
    return copy;
}

void mem_free_(void *data, const char *file, int line) {
    if (data == NULL) return;
    release_block(checked_header(data, file, line), true);
}

void mem_strfree_(char **text, const char *file, int line) {
    sys_check(text != NULL);
    if (*text != NULL) {
        mem_free_(*text, file, line);
        *text = NULL;
    }
}

SIZED_BLOCK *mem_descr_(MEMTRN *trn, const void *data, size_t size, const char *file, int line) {
    if (size > UINT32_MAX) return NULL;
    auto *block =
        static_cast<SIZED_BLOCK *>(mem_alloc_(trn, sizeof(SIZED_BLOCK) + size, file, line));
    if (block == NULL) return NULL;
    block->size = static_cast<uint32_t>(size);
    block->data = reinterpret_cast<byte_t *>(block + 1);
    if (data != NULL && size > 0) memcpy(block->data, data, size);
    return block;
}

MEMTRN *mem_new_trans_(const char *file, int line) {
    auto *trn = static_cast<MEMTRN *>(system_calls.alloc(sizeof(MEMTRN)));
    if (trn == NULL) return NULL;
    trn->file = file;
    trn->line = line;
    list_reset(&trn->blocks);
    list_reset(trn);
    list_relink(trans_list.prev, trn, &trans_list);
    return trn;
}

void mem_commit_(MEMTRN *trn, const char *, int) {
    sys_check(trn != NULL);
    if (!list_empty(&trn->blocks)) {
        // Splice the whole ring in at the global tail, then drop its head.
        list_relink(block_list.prev, &trn->blocks, &block_list);
        list_unlink(&trn->blocks);
    }
    delete_transaction(trn);
}

void mem_rollback_(MEMTRN *trn, const char *, int) {
    sys_check(trn != NULL);
    while (!list_empty(&trn->blocks))
        release_block(static_cast<TRACKED_BLOCK *>(trn->blocks.next), false);
    delete_transaction(trn);
}

size_t mem_size_(const void *data, const char *file, int line) {
    if (data == NULL) return 0;
    return checked_header(data, file, line)->size;
}

void mem_check_(const void *data, const char *file, int line) {
    if (data != NULL) checked_header(data, file, line);
}

void mem_checkall_(const char *file, int line) {
    check_list(&block_list, file, line);
    for (void *node = trans_list.next; node != &trans_list; node = list_next(node))
        check_list(&static_cast<MEMTRN *>(node)->blocks, file, line);
}

void mem_display(FILE *stream) {
    fprintf(stream, "Index   Size  File(Line) - total size %lu\n",
            static_cast<unsigned long>(total_size));
    display_blocks(stream, &block_list);
    for (void *node = trans_list.next; node != &trans_list; node = list_next(node)) {
        auto *trn = static_cast<MEMTRN *>(node);
        fprintf(stream, "* Transaction %s (%ld)\n", name_or_unknown(trn->file),
                static_cast<long>(trn->line));
        display_blocks(stream, &trn->blocks);
    }
    fflush(stream);
}

void mem_assert_(const char *file, int line) {
    if (total_size == 0 && list_empty(&trans_list)) return;
    fflush(stdout);
    fprintf(stderr, "Clean-memory assertion failed - %s (%ld)\n", name_or_unknown(file),
            static_cast<long>(line));
    fprintf(stderr, "Details are in memtrace.lst\n");
    fflush(stderr);
    if (FILE *report = fopen("memtrace.lst", "w")) {
        mem_display(report);
        fclose(report);
    }
    abort();
}

uint32_t mem_used(void) {
    return total_size;
}
long mem_allocs(void) {
    return alloc_count;
}
long mem_frees(void) {
    return free_count;
}

int mem_scavenger(SCAVENGER_FN function, void *argument) {
    auto *entry = static_cast<SCAVENGER_ENTRY *>(mem_alloc(sizeof(SCAVENGER_ENTRY)));
    if (entry == NULL) return -1;
    entry->function = function;
    entry->argument = argument;
    list_reset(entry);
    list_relink(scavenger_list.prev, entry, &scavenger_list);
    return 0;
}

void mem_freeall(void) {
    // Scavenger entries are tracked blocks and go with the rest.
    list_reset(&scavenger_list);
    while (!list_empty(&block_list))
        release_block(static_cast<TRACKED_BLOCK *>(block_list.next), false);
    while (!list_empty(&trans_list)) {
        auto *trn = static_cast<MEMTRN *>(trans_list.next);
        while (!list_empty(&trn->blocks))
            release_block(static_cast<TRACKED_BLOCK *>(trn->blocks.next), false);
        delete_transaction(trn);
    }
    release_spares();
}

void mem_trim(void) {
    release_spares();
    // Only the standard allocator holds pages of its own to give back.
    if (system_calls.release == standard_system.release) malloc_trim(0);
}

size_t mem_spare_bytes(void) {
    size_t bytes = 0;
    for (const SPARE_LIST &list : spares) bytes += static_cast<size_t>(list.count) * list.block_bytes;
    return bytes;
}

void mem_set_system(const MEM_SYSTEM *system) {
    release_spares(); // to the functions that made them
    system_calls = system ? *system : standard_system;
    keep_spares = spares_wanted && system_calls.alloc == standard_system.alloc;
}
