// The process environment: variables with defaults and conversions.
#include "utl/utlenv.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "utl/utlcvsb.h"
#include "utl/utlstr.h"

static const char module_name[] = "utlenv";

namespace {

char upper(char ch) {
    return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}

bool is_letter_or_digit(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

// The process environment; an empty one when it has been cleared.
STRING_TABLE process_environment() {
    static char *empty[] = {NULL};
    return environ != NULL ? environ : empty;
}

} // namespace

// The entries are compared with the name in upper case as they stand: a
// look-up needs no memory, so that it never takes a lack of memory for a
// missing variable.
const char *env_get_string(const char *name, const char *deflt) {
    sys_check(name != NULL);
    const size_t length = strlen(name);
    for (STRING_TABLE entry = process_environment(); *entry; entry++) {
        const char *text = *entry;
        size_t same = 0;
        while (same < length && text[same] == upper(name[same])) same++;
        if (same == length && text[same] == '=') return text + length + 1;
    }
    return deflt;
}

long env_get_number(const char *name, long deflt) {
    const char *value = env_get_string(name, NULL);
    return value != NULL ? atol(value) : deflt;
}

Bool env_get_boolean(const char *name, Bool deflt) {
    const char *value = env_get_string(name, NULL);
    if (value == NULL) return deflt;
    return conv_str_bool(value) == 0 ? FALSE : TRUE;
}

SIZED_BLOCK *env2descr(void) {
    return strt2descr(process_environment());
}

STRING_TABLE descr2env(const SIZED_BLOCK *block) {
    return descr2strt(block);
}

SYMBOL_TABLE *env2symb(void) {
    SYMBOL_TABLE *table = sym_create_table();
    if (table == NULL) return NULL;
    std::string name;
    for (char **entry = process_environment(); *entry; entry++) {
        const char *equals = strchr(*entry, '=');
        if (equals == NULL) continue;
        name.assign(*entry, static_cast<size_t>(equals - *entry));
        for (char &ch : name) ch = upper(ch);
        // Packed in the table's store: the table is most often made for
        // one request and dropped.
        SYMBOL_ENTRY *symbol = sym_create_packed(table, name.c_str(), equals + 1);
        // A symbol whose value could not be copied would pass for unset.
        if (symbol == NULL || symbol->value == NULL) {
            sym_delete_table(table);
            return NULL;
        }
    }
    return table;
}

namespace {

// The bytes of the symbol's "NAME=value" text with its NUL.
size_t env_text_size(const SYMBOL_ENTRY *symbol) {
    return strlen(symbol->name) + strlen(symbol->value ? symbol->value : "") + 2;
}

// Writes the symbol's "NAME=value" text with its NUL at out; the bytes written.
size_t write_env_text(const SYMBOL_ENTRY *symbol, char *out) {
    const char *value = symbol->value != NULL ? symbol->value : "";
    size_t at = 0;
    for (const char *name = symbol->name; *name; name++)
        out[at++] = is_letter_or_digit(*name) ? upper(*name) : '_';
    out[at++] = '=';
    const size_t value_length = strlen(value);
    memcpy(out + at, value, value_length + 1);
    return at + value_length + 1;
}

} // namespace

STRING_TABLE symb2env(const SYMBOL_TABLE *table) {
    if (table == NULL) return NULL;
    size_t count = 0;
    for (const SYMBOL_ENTRY *symbol = table->symbols; symbol; symbol = symbol->next) count++;

    MEMTRN *trn = mem_new_trans();
    if (trn == NULL) return NULL;
    auto strings = static_cast<STRING_TABLE>(memt_alloc(trn, (count + 1) * sizeof(char *)));
    if (strings == NULL) {
        mem_rollback(trn);
        return NULL;
    }
    size_t index = 0;
    for (const SYMBOL_ENTRY *symbol = table->symbols; symbol; symbol = symbol->next) {
        char *text = static_cast<char *>(memt_alloc(trn, env_text_size(symbol)));
        if (text == NULL) {
            mem_rollback(trn);
            return NULL;
        }
        write_env_text(symbol, text);
        strings[index++] = text;
    }
    strings[index] = NULL;
    mem_commit(trn);
    return strings;
}

SIZED_BLOCK *symb2envdescr(const SYMBOL_TABLE *table) {
    if (table == NULL) return NULL;
    size_t size = 1;
    for (const SYMBOL_ENTRY *symbol = table->symbols; symbol; symbol = symbol->next)
        size += env_text_size(symbol);
    SIZED_BLOCK *block = mem_descr(NULL, size);
    if (block == NULL) return NULL;
    auto *out = reinterpret_cast<char *>(block->data);
    for (const SYMBOL_ENTRY *symbol = table->symbols; symbol; symbol = symbol->next)
        out += write_env_text(symbol, out);
    *out = '\0';
    return block;
}

STRING_TABLE env_copy(const STRING_TABLE table) {
    STRING_TABLE source = table != NULL ? table : process_environment();
    size_t count = 0;
    while (source[count] != NULL) count++;

    MEMTRN *trn = mem_new_trans();
    if (trn == NULL) return NULL;
    auto copy = static_cast<STRING_TABLE>(memt_alloc(trn, (count + 1) * sizeof(char *)));
    if (copy == NULL) {
        mem_rollback(trn);
        return NULL;
    }
    for (size_t i = 0; i < count; i++) {
        copy[i] = memt_strdup(trn, source[i]);
        if (copy[i] == NULL) {
            mem_rollback(trn);
            return NULL;
        }
    }
    copy[count] = NULL;
    mem_commit(trn);
    return copy;
}
