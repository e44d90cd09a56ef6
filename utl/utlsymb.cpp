// Symbol tables: named text values with hashed lookup and a table list.
#include "utl/utlsymb.h"

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utl/utlcvsb.h"
#include "utl/utlstr.h"

static const char module_name[] = "utlsymb";

// A block of the table's store: packed symbols are carved from its bytes
// one after the other, and given back only all together.
struct SYMBOL_STORE {
    SYMBOL_STORE *older; // the blocks filled before this one
    size_t size;         // bytes that follow this record
    size_t used;
};

namespace {

constexpr size_t STORE_FIRST = 1024; // bytes of a table's first store block

// The sanitizer build gives every packed symbol a block of its own, so
// that its checks see a symbol that is used after its table was emptied.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool store_wanted = false;
#else
constexpr bool store_wanted = true;
#endif

void free_symbol(SYMBOL_ENTRY *symbol) {
    if (!symbol->packed) mem_free(symbol->value);
    if (!symbol->stored) mem_free(symbol);
}

// Gives back the store blocks from store on.
void free_stores(SYMBOL_STORE *store) {
    while (store) {
        SYMBOL_STORE *older = store->older;
        mem_free(store);
        store = older;
    }
}

// A record's size rounded up so that the next record is aligned too.
size_t aligned(size_t size) {
    return (size + alignof(SYMBOL_ENTRY) - 1) / alignof(SYMBOL_ENTRY) * alignof(SYMBOL_ENTRY);
}

// The newest store block with at least size bytes free, a new one when it
// is full (twice its size, or as large as needed); NULL without memory.
SYMBOL_STORE *room_for(SYMBOL_TABLE *table, size_t size, const char *file, int line) {
    SYMBOL_STORE *store = table->store;
    if (store && store->size - store->used >= size) return store;
    size_t wanted = store ? store->size * 2 : STORE_FIRST;
    if (wanted < size) wanted = size;
    auto *added =
        static_cast<SYMBOL_STORE *>(mem_alloc_(NULL, sizeof(SYMBOL_STORE) + wanted, file, line));
    if (!added) return NULL;
    *added = SYMBOL_STORE{store, wanted, 0};
    return table->store = added;
}

// size bytes of the table's store; NULL without memory.
void *carve(SYMBOL_TABLE *table, size_t size, const char *file, int line) {
    size = aligned(size);
    SYMBOL_STORE *store = room_for(table, size, file, line);
    if (!store) return NULL;
    void *at = reinterpret_cast<char *>(store + 1) + store->used;
    store->used += size;
    return at;
}

// Eight bytes summed, in four 16-bit lanes of byte pairs that cannot
// overflow.
unsigned word_sum(uint64_t word) {
    const uint64_t bytes = 0x00FF00FF00FF00FFULL;
    const uint64_t pairs = (word & bytes) + ((word >> 8) & bytes);
    return static_cast<unsigned>((pairs * 0x0001000100010001ULL) >> 48);
}

// sym_hash of a name of known length, summed eight bytes at a time (the
// last eight bytes may overlap the word before them).
int hash_of(const char *name, size_t length) {
    unsigned sum = 0;
    if (length < 8) {
        for (size_t at = 0; at < length; at++) sum += static_cast<unsigned char>(name[at]);
        return static_cast<int>(sum % SYM_HASH_SIZE);
    }
    auto word_at = [name](size_t at) {
        uint64_t word;
        memcpy(&word, name + at, 8);
        return word;
    };
    size_t at = 0;
    for (; at + 8 <= length; at += 8) sum += word_sum(word_at(at));
    if (at < length) {
        // The last eight bytes, without those the words before summed.
        const uint64_t word = word_at(length - 8);
        const unsigned counted = static_cast<unsigned>(8 - (length - at)) * 8;
        sum += word_sum(std::endian::native == std::endian::little ? word >> counted
                                                                   : word << counted);
    }
    return static_cast<int>(sum % SYM_HASH_SIZE);
}

// Each byte with A-Z in lower case, as strlwc does.
constexpr std::array<unsigned char, 256> lower_case = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned ch = 0; ch < table.size(); ch++)
        table[ch] = static_cast<unsigned char>(ch >= 'A' && ch <= 'Z' ? ch + ('a' - 'A') : ch);
    return table;
}();

// A text and its length; the text need not end with a NUL there.
struct MEASURED {
    const char *text;
    size_t length;
};

MEASURED measured(const char *text) {
    return {text, text ? strlen(text) : 0};
}

// Whether a text (or NULL) is the measured one.
bool same_text(const char *text, MEASURED other) {
    if (!text || !other.text) return text == other.text;
    return strncmp(text, other.text, other.length) == 0 && text[other.length] == '\0';
}

// The newest symbol of the bucket whose name is_name says is the one.
template <class Is_name>
SYMBOL_ENTRY *lookup_hashed(const SYMBOL_TABLE *table, int hash, Is_name is_name) {
    for (SYMBOL_ENTRY *symbol = table->hash[hash]; symbol; symbol = symbol->h_next)
        if (is_name(symbol->name)) return symbol;
    return NULL;
}

// A tracked copy of the text, NULL for none or without memory. No block
// holds 4 GB, so a longer text has no copy: saying so before adding the
// NUL's byte also shows the compiler that the length cannot wrap.
char *copy_of(MEASURED text) {
    if (!text.text || text.length >= UINT32_MAX) return NULL;
    char *copy = static_cast<char *>(mem_alloc(text.length + 1));
    if (copy) {
        memcpy(copy, text.text, text.length);
        copy[text.length] = '\0';
    }
    return copy;
}

// The symbol's value becomes a copy of value in a block of its own.
void set_value(SYMBOL_ENTRY *symbol, MEASURED value) {
    // Copy before freeing: the new value may be the old one.
    char *copy = copy_of(value);
    if (!symbol->packed) mem_free(symbol->value);
    symbol->value = copy;
    symbol->packed = 0;
}

// A new symbol, newest in the table and in its bucket (hash is the name's
// sym_hash); with `packed` its value is copied behind the name, in the
// same block.
inline SYMBOL_ENTRY *new_symbol(SYMBOL_TABLE *table, MEASURED name, int hash, MEASURED value,
                                bool packed, const char *file, int line) {
    size_t name_size = name.length + 1;
    size_t value_size = packed && value.text ? value.length + 1 : 0;
    const size_t size = sizeof(SYMBOL_ENTRY) + name_size + value_size;
    const bool stored = packed && store_wanted;
    auto *symbol = static_cast<SYMBOL_ENTRY *>(stored ? carve(table, size, file, line)
                                                      : mem_alloc_(NULL, size, file, line));
    if (!symbol) return NULL;
    symbol->stored = stored;
    symbol->name = reinterpret_cast<char *>(symbol + 1);
    memcpy(symbol->name, name.text, name.length);
    symbol->name[name.length] = '\0';
    symbol->packed = value_size > 0;
    if (symbol->packed) {
        symbol->value = symbol->name + name_size;
        memcpy(symbol->value, value.text, value.length);
        symbol->value[value.length] = '\0';
    } else {
        symbol->value = copy_of(value); // no value when the copy fails
    }
    symbol->data = NULL;
    symbol->hash = static_cast<uint8_t>(hash);

    symbol->prev = NULL;
    symbol->next = table->symbols;
    if (table->symbols) table->symbols->prev = symbol;
    table->symbols = symbol;

    SYMBOL_ENTRY *&bucket = table->hash[symbol->hash];
    symbol->h_prev = NULL;
    symbol->h_next = bucket;
    if (bucket) bucket->h_prev = symbol;
    bucket = symbol;

    table->size++;
    table->name_lengths |= uint64_t{1} << (name.length % 64);
    return symbol;
}

// hash is the name's sym_hash. Inline in its two callers: a parser calls
// one of them for every field it reads.
inline SYMBOL_ENTRY *assume_symbol(SYMBOL_TABLE *table, MEASURED name, int hash, MEASURED value,
                                   bool packed, const char *file, int line) {
    sys_check(table && name.text);
    SYMBOL_ENTRY *symbol =
        sym_may_hold_length(table, name.length)
            ? lookup_hashed(table, hash, [name](const char *text) { return same_text(text, name); })
            : NULL;
    if (!symbol) return new_symbol(table, name, hash, value, packed, file, line);
    if (!same_text(symbol->value, value)) set_value(symbol, value);
    return symbol;
}

// assume_symbol for NUL-ended texts.
SYMBOL_ENTRY *assume_named(SYMBOL_TABLE *table, const char *name, const char *value, bool packed,
                           const char *file, int line) {
    const MEASURED measured_name = measured(name);
    return assume_symbol(table, measured_name, hash_of(name, measured_name.length), measured(value),
                         packed, file, line);
}

// Frees every symbol and clears the buckets that held them: a table emptied
// for reuse costs its symbols, not its 256 buckets.
void free_symbols(SYMBOL_TABLE *table) {
    for (SYMBOL_ENTRY *symbol = table->symbols; symbol;) {
        SYMBOL_ENTRY *next = symbol->next;
        table->hash[symbol->hash] = NULL;
        free_symbol(symbol);
        symbol = next;
    }
    table->symbols = NULL;
}

// ":" sorts as code 1, below every printable character.
unsigned char sort_code(char c) {
    return c == ':' ? 1 : static_cast<unsigned char>(c);
}

} // namespace

SYMBOL_TABLE *sym_create_table_(const char *file, int line) {
    auto *table = static_cast<SYMBOL_TABLE *>(mem_alloc_(NULL, sizeof(SYMBOL_TABLE), file, line));
    if (table) memset(table, 0, sizeof *table);
    return table;
}

void sym_delete_table(SYMBOL_TABLE *table) {
    if (!table) return;
    free_symbols(table);
    free_stores(table->store);
    mem_free(table); // clears the record too
}

void sym_empty_table(SYMBOL_TABLE *table) {
    if (!table) return;
    free_symbols(table);
    table->size = 0;
    table->name_lengths = 0;
    // The newest store block is the largest: the next fill starts in it.
    if (SYMBOL_STORE *store = table->store) {
        free_stores(store->older);
        *store = SYMBOL_STORE{NULL, store->size, 0};
    }
}

SYMBOL_ENTRY *sym_lookup_symbol(const SYMBOL_TABLE *table, const char *name) {
    sys_check(table && name);
    // Measured once, the name is summed a word at a time.
    return sym_lookup_n(table, name, strlen(name));
}

SYMBOL_ENTRY *sym_lookup_n(const SYMBOL_TABLE *table, const char *name, size_t length) {
    sys_check(table && name);
    if (!sym_may_hold_length(table, length)) return NULL;
    const MEASURED measured_name{name, length};
    return lookup_hashed(table, hash_of(name, length), [measured_name](const char *text) {
        return same_text(text, measured_name);
    });
}

SYMBOL_ENTRY *sym_create_symbol_(SYMBOL_TABLE *table, const char *name, const char *value,
                                 const char *file, int line) {
    sys_check(table && name);
    const MEASURED measured_name = measured(name);
    return new_symbol(table, measured_name, hash_of(name, measured_name.length), measured(value),
                      false, file, line);
}

SYMBOL_ENTRY *sym_assume_symbol_(SYMBOL_TABLE *table, const char *name, const char *value,
                                 const char *file, int line) {
    return assume_named(table, name, value, false, file, line);
}

SYMBOL_ENTRY *sym_assume_packed_(SYMBOL_TABLE *table, const char *name, const char *value,
                                 const char *file, int line) {
    return assume_named(table, name, value, true, file, line);
}

SYMBOL_ENTRY *sym_assume_packed_n_(SYMBOL_TABLE *table, const char *name, size_t name_length,
                                   const char *value, size_t value_length, const char *file,
                                   int line) {
    return sym_assume_hashed_(table, name, name_length, hash_of(name, name_length), value,
                              value_length, file, line);
}

SYMBOL_ENTRY *sym_assume_hashed_(SYMBOL_TABLE *table, const char *name, size_t name_length,
                                 int hash, const char *value, size_t value_length, const char *file,
                                 int line) {
    sys_check(hash >= 0 && hash < SYM_HASH_SIZE);
    return assume_symbol(table, {name, name_length}, hash, {value, value_length}, true, file, line);
}

Bool sym_create_packed_all_(SYMBOL_TABLE *table, const SYMBOL_TEXT *texts, size_t count,
                            const char *file, int line) {
    sys_check(table && (texts || count == 0));
    // One block for them all.
    size_t size = 0;
    for (size_t at = 0; at < count; at++)
        size += aligned(sizeof(SYMBOL_ENTRY) + texts[at].name_length + texts[at].value_length + 2);
    if (store_wanted && count > 0 && !room_for(table, size, file, line)) return FALSE;
    for (size_t at = 0; at < count; at++) {
        const SYMBOL_TEXT &text = texts[at];
        sys_check(text.name && text.value && text.hash >= 0 && text.hash < SYM_HASH_SIZE);
        if (!new_symbol(table, {text.name, text.name_length}, text.hash,
                        {text.value, text.value_length}, true, file, line))
            return FALSE;
    }
    return TRUE;
}

SYMBOL_ENTRY *sym_delete_symbol(SYMBOL_TABLE *table, SYMBOL_ENTRY *symbol) {
    sys_check(table && symbol);
    SYMBOL_ENTRY *duplicate = symbol->h_next;
    while (duplicate && strcmp(duplicate->name, symbol->name) != 0) duplicate = duplicate->h_next;

    if (symbol->prev)
        symbol->prev->next = symbol->next;
    else
        table->symbols = symbol->next;
    if (symbol->next) symbol->next->prev = symbol->prev;

    if (symbol->h_prev)
        symbol->h_prev->h_next = symbol->h_next;
    else
        table->hash[symbol->hash] = symbol->h_next;
    if (symbol->h_next) symbol->h_next->h_prev = symbol->h_prev;

    table->size--;
    free_symbol(symbol);
    return duplicate;
}

void sym_set_value(SYMBOL_ENTRY *symbol, const char *value) {
    sys_check(symbol);
    set_value(symbol, measured(value));
}

const char *sym_get_name(const SYMBOL_ENTRY *symbol) {
    sys_check(symbol);
    return symbol->name;
}

const char *sym_get_value(const SYMBOL_TABLE *table, const char *name, const char *deflt) {
    sys_check(table && name);
    const SYMBOL_ENTRY *symbol = sym_lookup_symbol(table, name);
    return symbol ? symbol->value : deflt;
}

long sym_get_number(const SYMBOL_TABLE *table, const char *name, long deflt) {
    const char *value = sym_get_value(table, name, NULL);
    if (!value) return deflt;
    // Like atol, but out-of-range values stop at LONG_MIN / LONG_MAX.
    return strtol(value, NULL, 10);
}

Bool sym_get_boolean(const SYMBOL_TABLE *table, const char *name, Bool deflt) {
    const char *value = sym_get_value(table, name, NULL);
    if (!value) return deflt;
    return conv_str_bool(value) == 0 ? FALSE : TRUE;
}

int sym_merge_tables(SYMBOL_TABLE *target, const SYMBOL_TABLE *source) {
    sys_check(target && source);
    int done = 0;
    for (SYMBOL_ENTRY *symbol = source->symbols; symbol; symbol = symbol->next) {
        if (!sym_assume_symbol(target, symbol->name, symbol->value)) return -done;
        done++;
    }
    return done;
}

int sym_exec_all(SYMBOL_TABLE *table, SYMBOL_EXEC function, ...) {
    sys_check(table && function);
    int count = 0;
    va_list args;
    va_start(args, function);
    for (SYMBOL_ENTRY *symbol = table->symbols; symbol;) {
        SYMBOL_ENTRY *next = symbol->next; // the callback may delete its symbol
        va_list each;
        va_copy(each, args);
        Bool carry_on = function(symbol, each);
        va_end(each);
        if (!carry_on) {
            count = -count;
            break;
        }
        count++;
        symbol = next;
    }
    va_end(args);
    return count;
}

void sym_sort_table(SYMBOL_TABLE *table, SYMBOL_SORT compare) {
    sys_check(table);
    if (!table->symbols || table->size == 0) return;
    auto **array = static_cast<SYMBOL_ENTRY **>(mem_alloc(table->size * sizeof(SYMBOL_ENTRY *)));
    if (!array) return;
    size_t count = 0;
    for (SYMBOL_ENTRY *symbol = table->symbols; symbol && count < table->size;
         symbol = symbol->next)
        array[count++] = symbol;
    qsort(array, count, sizeof *array, compare ? compare : sym_sort_by_name);
    for (size_t i = 0; i < count; i++) {
        array[i]->prev = i > 0 ? array[i - 1] : NULL;
        array[i]->next = i + 1 < count ? array[i + 1] : NULL;
    }
    table->symbols = array[0];
    mem_free(array);
}

int sym_sort_by_name(const void *a, const void *b) {
    const char *name1 = (*static_cast<SYMBOL_ENTRY *const *>(a))->name;
    const char *name2 = (*static_cast<SYMBOL_ENTRY *const *>(b))->name;
    for (;; name1++, name2++) {
        int c1 = sort_code(*name1), c2 = sort_code(*name2);
        if (c1 != c2 || c1 == 0) return c1 - c2;
    }
}

int sym_hash(const char *name) {
    sys_check(name);
    return hash_of(name, strlen(name));
}

int sym_fold_name(char *name, size_t length) {
    sys_check(name);
    unsigned sum = 0;
    for (size_t at = 0; at < length; at++) {
        const unsigned char folded = lower_case[static_cast<unsigned char>(name[at])];
        name[at] = static_cast<char>(folded);
        sum += folded;
    }
    return static_cast<int>(sum % SYM_HASH_SIZE);
}

STRING_TABLE symb2strt_(const SYMBOL_TABLE *table, const char *file, int line) {
    if (!table) return NULL;
    auto strings =
        static_cast<STRING_TABLE>(mem_alloc_(NULL, (table->size + 1) * sizeof(char *), file, line));
    if (!strings) return NULL;
    size_t count = 0;
    for (SYMBOL_ENTRY *symbol = table->symbols; symbol && count < table->size;
         symbol = symbol->next) {
        const char *value = symbol->value ? symbol->value : "";
        size_t size = strlen(symbol->name) + strlen(value) + 2;
        char *text = static_cast<char *>(mem_alloc_(NULL, size, file, line));
        if (!text) {
            // A table cut short would pass for the whole one.
            strings[count] = NULL;
            strtfree(strings);
            return NULL;
        }
        snprintf(text, size, "%s=%s", symbol->name, value);
        strings[count++] = text;
    }
    strings[count] = NULL;
    return strings;
}

SYMBOL_TABLE *strt2symb_(const STRING_TABLE strings, const char *file, int line) {
    if (!strings) return NULL;
    SYMBOL_TABLE *table = sym_create_table_(file, line);
    if (!table) return NULL;
    std::string name;
    for (char **text = strings; *text; text++) {
        const char *equals = strchr(*text, '=');
        if (!equals) continue;
        name.assign(*text, (size_t)(equals - *text));
        if (!sym_assume_symbol_(table, name.c_str(), equals + 1, file, line)) {
            sym_delete_table(table);
            return NULL;
        }
    }
    return table;
}

SIZED_BLOCK *symb2descr_(const SYMBOL_TABLE *table, const char *file, int line) {
    return sym_pack_mapped_(table, NULL, file, line);
}

// Packs the texts "name=value" straight into the block: a table that
// travels with every extension request is copied once, not through a
// string table.
SIZED_BLOCK *sym_pack_mapped_(const SYMBOL_TABLE *table, const unsigned char *name_map,
                              const char *file, int line) {
    if (!table) return NULL;
    size_t size = 1;
    size_t count = 0;
    for (const SYMBOL_ENTRY *symbol = table->symbols; symbol && count < table->size;
         symbol = symbol->next, count++)
        // A packed value lies right behind its name's NUL.
        size += (symbol->packed ? static_cast<size_t>(symbol->value - symbol->name) - 1
                                : strlen(symbol->name)) +
                strlen(symbol->value ? symbol->value : "") + 2;
    sys_check(size <= UINT32_MAX);
    SIZED_BLOCK *block = mem_descr_(NULL, NULL, size, file, line);
    if (!block) return NULL;
    char *out = reinterpret_cast<char *>(block->data);
    count = 0;
    // Each text is copied in one pass over it, measured as it goes.
    for (const SYMBOL_ENTRY *symbol = table->symbols; symbol && count < table->size;
         symbol = symbol->next, count++) {
        if (name_map) {
            for (const char *at = symbol->name; *at; at++)
                *out++ = static_cast<char>(name_map[static_cast<unsigned char>(*at)]);
        } else {
            out = stpcpy(out, symbol->name);
        }
        *out++ = '=';
        out = stpcpy(out, symbol->value ? symbol->value : "") + 1;
    }
    *out = '\0';
    return block;
}

// Reads the block's texts in place into packed symbols, as strt2symb
// would take them: a text without "=" is skipped, an empty one ends the
// table, and nothing past the block is read even when its last NUL is
// missing.
Bool sym_add_descr_(SYMBOL_TABLE *table, const SIZED_BLOCK *block, const char *file, int line) {
    const char *data = reinterpret_cast<const char *>(block->data);
    const size_t size = data ? block->size : 0;
    for (size_t at = 0; at < size && data[at];) {
        const char *text = data + at;
        const size_t length = strnlen(text, size - at);
        at += length + 1;
        const auto *equals = static_cast<const char *>(memchr(text, '=', length));
        if (!equals) continue;
        const size_t name_length = static_cast<size_t>(equals - text);
        if (!sym_assume_packed_n_(table, text, name_length, equals + 1, length - name_length - 1,
                                  file, line))
            return FALSE;
    }
    return TRUE;
}

SYMBOL_TABLE *descr2symb_(const SIZED_BLOCK *block, const char *file, int line) {
    if (!block) return NULL;
    SYMBOL_TABLE *table = sym_create_table_(file, line);
    if (table && !sym_add_descr_(table, block, file, line)) {
        sym_delete_table(table);
        return NULL;
    }
    return table;
}
