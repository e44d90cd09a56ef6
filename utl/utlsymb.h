// Symbol tables: the system's dictionary of named text values.
//
// 256 hash buckets (byte sum of the name), a list of all symbols newest
// first, duplicates allowed (lookups find the newest). Tables travel in
// message bodies and environments as STRING_TABLEs packed into SIZED_BLOCKs.
// A table emptied and filled again for every request (sym_assume_packed,
// sym_empty_table) keeps the storage of its symbols between fills.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "utl/utlmem.h"

struct SYMBOL_ENTRY {
    SYMBOL_ENTRY *next; // table list, newest first; NULL-ended both ways
    SYMBOL_ENTRY *prev;
    SYMBOL_ENTRY *h_next; // hash chain of the bucket, newest first
    SYMBOL_ENTRY *h_prev;
    char *name;  // stored behind the record, same allocation
    char *value; // own tracked copy, or NULL
    void *data;  // for the owner; never read or freed here
    uint8_t hash;
    uint8_t packed; // value stored behind the name, in the record's block
    uint8_t stored; // the record lies in the table's store, not in a block of its own
};
typedef SYMBOL_ENTRY SYMBOL;

enum { SYM_HASH_SIZE = 256 };

struct SYMBOL_STORE; // blocks that packed symbols are carved from

struct SYMBOL_TABLE {
    SYMBOL_ENTRY *symbols; // newest symbol, or NULL
    SYMBOL_ENTRY *hash[SYM_HASH_SIZE];
    uint32_t size;
    SYMBOL_STORE *store;   // the newest store block, or NULL
    uint64_t name_lengths; // bit n % 64 set for each name of n characters
                           // added since the table was made or emptied
};

// NULL-terminated array of tracked texts, as a rule "name=value".
typedef char **STRING_TABLE;

// Called for each symbol by sym_exec_all with sym_exec_all's extra arguments.
typedef Bool (*SYMBOL_EXEC)(SYMBOL_ENTRY *symbol, va_list args);
// qsort comparator over two references to symbol pointers.
typedef int (*SYMBOL_SORT)(const void *a, const void *b);

SYMBOL_TABLE *sym_create_table_(const char *file, int line);
void sym_delete_table(SYMBOL_TABLE *table);
void sym_empty_table(SYMBOL_TABLE *table);
SYMBOL_ENTRY *sym_lookup_symbol(const SYMBOL_TABLE *table, const char *name);
// As sym_lookup_symbol, for a name already measured (it holds no NUL within
// its length, and need not end with one).
SYMBOL_ENTRY *sym_lookup_n(const SYMBOL_TABLE *table, const char *name, size_t length);
// FALSE when the table holds no name of length characters, so that a
// caller can skip preparing a name for the lookup (TRUE does not say that
// it holds one).
inline Bool sym_may_hold_length(const SYMBOL_TABLE *table, size_t length) {
    return table->name_lengths >> (length % 64) & 1 ? TRUE : FALSE;
}
SYMBOL_ENTRY *sym_create_symbol_(SYMBOL_TABLE *table, const char *name, const char *value,
                                 const char *file, int line);
SYMBOL_ENTRY *sym_assume_symbol_(SYMBOL_TABLE *table, const char *name, const char *value,
                                 const char *file, int line);
// As sym_assume_symbol, but a new symbol keeps its value behind its name,
// and both lie in a store the table owns: for tables filled in bulk, which
// sym_empty_table empties without giving the store back, so that filling
// them again allocates nothing. A later sym_set_value gives the symbol a
// value block of its own.
SYMBOL_ENTRY *sym_assume_packed_(SYMBOL_TABLE *table, const char *name, const char *value,
                                 const char *file, int line);
// As sym_assume_packed, for a parser that has measured the name and the
// value already (neither holds a NUL within its length, and neither need
// end with one).
SYMBOL_ENTRY *sym_assume_packed_n_(SYMBOL_TABLE *table, const char *name, size_t name_length,
                                   const char *value, size_t value_length, const char *file,
                                   int line);
// As sym_assume_packed_n, for a name whose sym_hash the caller has already
// (from sym_fold_name, or computed once for a name it inserts every time).
SYMBOL_ENTRY *sym_assume_hashed_(SYMBOL_TABLE *table, const char *name, size_t name_length,
                                 int hash, const char *value, size_t value_length, const char *file,
                                 int line);
// A measured name with its sym_hash and a measured value (neither holds a
// NUL within its length, and neither need end with one).
struct SYMBOL_TEXT {
    const char *name;
    size_t name_length;
    int hash;
    const char *value;
    size_t value_length;
};
// Adds a new packed symbol for each text, the last newest, duplicate names
// kept, all in one block of the table's store: for a table made anew from
// the same texts again and again. FALSE without memory (the symbols added
// until then stay).
Bool sym_create_packed_all_(SYMBOL_TABLE *table, const SYMBOL_TEXT *texts, size_t count,
                            const char *file, int line);
SYMBOL_ENTRY *sym_delete_symbol(SYMBOL_TABLE *table, SYMBOL_ENTRY *symbol);
void sym_set_value(SYMBOL_ENTRY *symbol, const char *value);
const char *sym_get_name(const SYMBOL_ENTRY *symbol);
const char *sym_get_value(const SYMBOL_TABLE *table, const char *name, const char *deflt);
long sym_get_number(const SYMBOL_TABLE *table, const char *name, long deflt);
Bool sym_get_boolean(const SYMBOL_TABLE *table, const char *name, Bool deflt);
int sym_merge_tables(SYMBOL_TABLE *target, const SYMBOL_TABLE *source);
int sym_exec_all(SYMBOL_TABLE *table, SYMBOL_EXEC function, ...);
void sym_sort_table(SYMBOL_TABLE *table, SYMBOL_SORT compare);
int sym_sort_by_name(const void *a, const void *b);
int sym_hash(const char *name);
// Lowers the name's A-Z in place (as strlwc does) and returns the sym_hash
// of the lowered name: one pass over it, for a table whose names are kept
// in lower case.
int sym_fold_name(char *name, size_t length);
STRING_TABLE symb2strt_(const SYMBOL_TABLE *table, const char *file, int line);
SYMBOL_TABLE *strt2symb_(const STRING_TABLE strings, const char *file, int line);
SIZED_BLOCK *symb2descr_(const SYMBOL_TABLE *table, const char *file, int line);
SYMBOL_TABLE *descr2symb_(const SIZED_BLOCK *block, const char *file, int line);
// Adds the block's texts to the table as descr2symb reads them: into a
// table emptied by sym_empty_table, they reuse its store. FALSE without
// memory (the symbols added until then stay).
Bool sym_add_descr_(SYMBOL_TABLE *table, const SIZED_BLOCK *block, const char *file, int line);
// As symb2descr, each character of the names written as name_map (256
// bytes) gives it; NULL copies the names as they are.
SIZED_BLOCK *sym_pack_mapped_(const SYMBOL_TABLE *table, const unsigned char *name_map,
                              const char *file, int line);

#define sym_create_table() sym_create_table_(module_name, __LINE__)
#define sym_create_symbol(table, name, val)                                                        \
    sym_create_symbol_((table), (name), (val), module_name, __LINE__)
#define sym_assume_symbol(table, name, val)                                                        \
    sym_assume_symbol_((table), (name), (val), module_name, __LINE__)
#define sym_assume_packed(table, name, val)                                                        \
    sym_assume_packed_((table), (name), (val), module_name, __LINE__)
#define sym_assume_packed_n(table, name, name_length, val, val_length)                             \
    sym_assume_packed_n_((table), (name), (name_length), (val), (val_length), module_name, __LINE__)
#define sym_assume_hashed(table, name, name_length, hash, val, val_length)                         \
    sym_assume_hashed_((table), (name), (name_length), (hash), (val), (val_length), module_name,   \
                       __LINE__)
#define sym_create_packed_all(table, texts, count)                                                 \
    sym_create_packed_all_((table), (texts), (count), module_name, __LINE__)
#define sym_pack_mapped(table, name_map) sym_pack_mapped_((table), (name_map), module_name, __LINE__)
#define symb2strt(table)   symb2strt_((table), module_name, __LINE__)
#define strt2symb(strings) strt2symb_((strings), module_name, __LINE__)
#define symb2descr(table)  symb2descr_((table), module_name, __LINE__)
#define descr2symb(block)  descr2symb_((block), module_name, __LINE__)
#define sym_add_descr(table, block) sym_add_descr_((table), (block), module_name, __LINE__)
