// Token lists and $(name) substitution.
#include "utl/utltok.h"

#include <cctype>
#include <cstring>

#include "utl/utlmem.h"
#include "utl/utlsyst.h"

static const char module_name[] = "utltok";

namespace {

inline bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Makes the array for `count` words laid one after another in `block`.
// The array owns the block from here on; on failure the block is freed.
TOKEN_LIST make_list(char *block, size_t count) {
    char **array = static_cast<char **>(mem_alloc((count + 2) * sizeof(char *)));
    if (array == NULL) {
        mem_free(block);
        return NULL;
    }
    array[0] = block;
    char *word = block;
    for (size_t i = 0; i < count; i++) {
        array[i + 1] = word;
        word += strlen(word) + 1;
    }
    array[count + 1] = NULL;
    return array + 1;
}

// Splits into a block of strlen(text) + 1 bytes: every token's NUL is paid
// for by the white space or quote that ends or opens it, or by the extra
// byte at the end of the text, so the block never overflows.
TOKEN_LIST split(const char *text, const char *quotes) {
    if (text == NULL) text = "";
    char *block = static_cast<char *>(mem_alloc(strlen(text) + 1));
    if (block == NULL) return NULL;

    char *out = block;
    size_t count = 0;
    const char *p = text;
    for (;;) {
        while (is_space(*p)) p++;
        if (*p == '\0') break;
        if (quotes != NULL && strchr(quotes, *p) != NULL) {
            const char quote = *p++;
            while (*p != '\0' && *p != quote) *out++ = *p++;
            if (*p != '\0') p++; // the closing quote
        } else {
            while (*p != '\0' && !is_space(*p)) *out++ = *p++;
        }
        *out++ = '\0';
        count++;
    }
    return make_list(block, count);
}

// Collects the result of a substitution, or only measures it when `out` is
// NULL.
struct Sink {
    char *out;
    size_t capacity;
    size_t length;

    void put(const char *text, size_t size) {
        if (out != NULL) {
            sys_check(length + size <= capacity);
            memcpy(out + length, text, size);
        }
        length += size;
    }
};

// Looks the name [start, start + size) up. FALSE when no buffer could be
// had for a long name; *value is NULL for a missing symbol or one without
// a value.
Bool lookup_value(const SYMBOL_TABLE *table, const char *start, size_t size, const char **value) {
    char small[128];
    char *name = small;
    if (size >= sizeof(small)) {
        name = static_cast<char *>(mem_alloc(size + 1));
        if (name == NULL) return FALSE;
    }
    memcpy(name, start, size);
    name[size] = '\0';
    const SYMBOL_ENTRY *symbol = sym_lookup_symbol(table, name);
    *value = symbol != NULL ? symbol->value : NULL;
    if (name != small) mem_free(name);
    return TRUE;
}

// One pass over the text; FALSE when memory ran out.
Bool substitute(const char *text, const SYMBOL_TABLE *table, Sink *sink) {
    const char *pending = text; // start of the text not yet passed on
    const char *scan = text;
    const char *dollar;
    while ((dollar = strchr(scan, '$')) != NULL) {
        const char *close = NULL;
        if (dollar[1] == '(') close = strchr(dollar + 2, ')');
        if (close == NULL) {
            // Not a reference: the "$" stays and its next character is
            // never itself taken as a "$".
            if (dollar[1] == '\0') break;
            scan = dollar + 2;
            continue;
        }
        sink->put(pending, static_cast<size_t>(dollar - pending));
        const char *value;
        if (!lookup_value(table, dollar + 2, static_cast<size_t>(close - dollar - 2), &value))
            return FALSE;
        if (value != NULL) sink->put(value, strlen(value));
        pending = scan = close + 1;
    }
    sink->put(pending, strlen(pending));
    return TRUE;
}

} // namespace

TOKEN_LIST tok_split(const char *text) {
    return split(text, NULL);
}

TOKEN_LIST tok_split_rich(const char *text, const char *quotes) {
    return split(text, quotes);
}

TOKEN_LIST tok_push(TOKEN_LIST list, const char *text) {
    sys_check(list != NULL);
    sys_check(text != NULL);

    const size_t first_size = strlen(text) + 1;
    char *block = static_cast<char *>(mem_alloc(first_size + tok_text_size(list)));
    if (block == NULL) return NULL;

    memcpy(block, text, first_size);
    char *out = block + first_size;
    for (TOKEN_LIST token = list; *token != NULL; token++) {
        const size_t size = strlen(*token) + 1;
        memcpy(out, *token, size);
        out += size;
    }
    TOKEN_LIST pushed = make_list(block, static_cast<size_t>(tok_size(list)) + 1);
    if (pushed == NULL) return NULL;
    tok_free(list);
    return pushed;
}

int tok_size(TOKEN_LIST list) {
    sys_check(list != NULL);
    int count = 0;
    while (list[count] != NULL) count++;
    return count;
}

size_t tok_text_size(TOKEN_LIST list) {
    sys_check(list != NULL);
    size_t size = 0;
    for (; *list != NULL; list++) size += strlen(*list) + 1;
    return size;
}

void tok_free(TOKEN_LIST list) {
    if (list == NULL) return;
    char **array = list - 1;
    mem_free(array[0]);
    mem_free(array);
}

char *tok_subst(const char *text, const SYMBOL_TABLE *table) {
    sys_check(text != NULL);
    sys_check(table != NULL);

    // Measure first, then fill a block of exactly the right size.
    Sink measure = {NULL, 0, 0};
    if (!substitute(text, table, &measure)) return NULL;

    char *result = static_cast<char *>(mem_alloc(measure.length + 1));
    if (result == NULL) return NULL;
    Sink fill = {result, measure.length, 0};
    if (!substitute(text, table, &fill)) {
        mem_free(result);
        return NULL;
    }
    result[fill.length] = '\0';
    return result;
}
