// The process environment: variables with defaults and conversions.
#include "utl/utlenv.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "utl/utlcvsb.h"
#include "utl/utlstr.h"

static const char module_name[] = "utlenv";

namespace {

char upper(char ch) {
    return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}

// A name as a program's environment spells it: letters in upper case,
// digits kept, every other character "_".
constexpr std::array<unsigned char, 256> environment_name = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned ch = 0; ch < table.size(); ch++)
        table[ch] = ch >= 'a' && ch <= 'z'   ? static_cast<unsigned char>(ch - 'a' + 'A')
                    : (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ? static_cast<unsigned char>(ch)
                                                                         : '_';
    return table;
}();

// The process environment; an empty one when it has been cleared.
STRING_TABLE process_environment() {
    static char *empty[] = {NULL};
    return environ != NULL ? environ : empty;
}

// The process environment as the texts of its symbols, made again only
// when its entries change: every extension request and CGI program gets
// the environment, which rarely changes while the server runs. Untracked
// memory, as it outlives whoever asked first.
class EnvironmentTexts {
  public:
    const std::vector<SYMBOL_TEXT> &texts() {
        if (!same_entries()) make();
        return texts_;
    }

  private:
    // Whether the entries are byte for byte those the texts were made of.
    bool same_entries() const {
        size_t at = 0;
        for (char **entry = process_environment(); *entry; entry++) {
            const size_t size = strlen(*entry) + 1;
            if (entries_.size() - at < size || memcmp(entries_.data() + at, *entry, size) != 0)
                return false;
            at += size;
        }
        return made_ && at == entries_.size();
    }

    void make() {
        entries_.clear();
        for (char **entry = process_environment(); *entry; entry++)
            entries_.append(*entry, strlen(*entry) + 1);
        names_ = entries_;
        for (char &ch : names_) ch = upper(ch);
        texts_.clear();
        for (size_t at = 0; at < entries_.size();) {
            const char *entry = entries_.data() + at;
            const size_t length = strlen(entry);
            if (const char *equals = static_cast<const char *>(memchr(entry, '=', length))) {
                char *name = names_.data() + at;
                const size_t name_length = static_cast<size_t>(equals - entry);
                name[name_length] = '\0';
                texts_.push_back({name, name_length, sym_hash(name), equals + 1,
                                  length - name_length - 1});
            }
            at += length + 1;
        }
        made_ = true;
    }

    std::string entries_; // each entry with its NUL, as last seen
    std::string names_;    // the same upper-cased, where the names are read
    std::vector<SYMBOL_TEXT> texts_;
    bool made_ = false;
};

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

Bool env_add_to_symb(SYMBOL_TABLE *table) {
    sys_check(table != NULL);
    static EnvironmentTexts environment;
    const std::vector<SYMBOL_TEXT> &texts = environment.texts();
    return sym_create_packed_all(table, texts.data(), texts.size());
}

SYMBOL_TABLE *env2symb(void) {
    SYMBOL_TABLE *table = sym_create_table();
    if (table == NULL) return NULL;
    if (!env_add_to_symb(table)) {
        sym_delete_table(table);
        return NULL;
    }
    return table;
}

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
        const char *value = symbol->value != NULL ? symbol->value : "";
        const size_t name_length = strlen(symbol->name);
        const size_t value_length = strlen(value);
        char *text = static_cast<char *>(memt_alloc(trn, name_length + value_length + 2));
        if (text == NULL) {
            mem_rollback(trn);
            return NULL;
        }
        for (size_t i = 0; i < name_length; i++)
            text[i] = static_cast<char>(environment_name[static_cast<unsigned char>(symbol->name[i])]);
        text[name_length] = '=';
        memcpy(text + name_length + 1, value, value_length + 1);
        strings[index++] = text;
    }
    strings[index] = NULL;
    mem_commit(trn);
    return strings;
}

SIZED_BLOCK *symb2envdescr(const SYMBOL_TABLE *table) {
    return sym_pack_mapped(table, environment_name.data());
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
