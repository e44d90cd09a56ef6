// Option lists of select fields: per field and row, entries 1 ... count of
// a key and a label, kept in the instance's symbol table under
// "field.row.entry.kind" in hexadecimal: kind "h" (entry 0) holds the
// count, "k" an entry's key, "v" its label.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/formio_priv.h"

static const char module_name[] = "formio_list";

using namespace formio;

namespace {

enum { LIST_MAX = 999 }; // the count is kept in three digits

struct Name {
    char text[40];
    Name(int field, int row, int entry, char kind) {
        snprintf(text, sizeof text, "%02x.%02x.%02x.%c", field, row, entry, kind);
    }
};

// The current form's list table; the program ends when it has none.
SYMBOL_TABLE *lists(void) {
    FORM_INSTANCE *form = current_form();
    sys_check(form->option_lists != nullptr);
    return form->option_lists;
}

// The list's count symbol, NULL for a list never reset.
SYMBOL_ENTRY *count_of(SYMBOL_TABLE *table, int field, int row) {
    return sym_lookup_symbol(table, Name(field, row, 0, 'h').text);
}

int count_value(const SYMBOL_ENTRY *count) {
    return count && count->value ? static_cast<int>(text_number(count->value)) : 0;
}

void delete_entry(SYMBOL_TABLE *table, int field, int row, int entry, char kind) {
    if (SYMBOL_ENTRY *symbol = sym_lookup_symbol(table, Name(field, row, entry, kind).text))
        sym_delete_symbol(table, symbol);
}

// Gives the list a new count symbol and drops the old one (when there was
// one), so that the old count stays when memory runs out. FALSE then.
bool set_count(SYMBOL_TABLE *table, int field, int row, SYMBOL_ENTRY *old, int count) {
    char number[16];
    snprintf(number, sizeof number, "%d", count);
    SYMBOL_ENTRY *made = sym_create_symbol(table, Name(field, row, 0, 'h').text, number);
    if (made == nullptr || made->value == nullptr) {
        if (made) sym_delete_symbol(table, made);
        return false;
    }
    if (old) sym_delete_symbol(table, old);
    return true;
}

const char *entry_text(FORM_INSTANCE *form, int field, int row, long entry, char kind) {
    if (form->option_lists == nullptr || entry < 1 || entry > LIST_MAX) return "";
    const char *text =
        sym_get_value(form->option_lists, Name(field, row, static_cast<int>(entry), kind).text, "");
    return text ? text : "";
}

// The key or the label of the entry the field's value chooses.
const char *chosen(int field, int row, char kind) {
    FORM_INSTANCE *form = current_form();
    if (!has_field(form, field)) return "";
    return entry_text(form, field, row, text_number(text_at(form, field, row)), kind);
}

} // namespace

const char *formio::option_label(FORM_INSTANCE *form, int field, int row, int entry) {
    return entry_text(form, field, row, entry, 'v');
}

int fxlist_reset(int field, int row) {
    FORM_INSTANCE *form = current_form();
    sys_check(has_field(form, field));
    if (form->option_lists == nullptr) form->option_lists = sym_create_table();
    SYMBOL_TABLE *table = form->option_lists;
    if (table == nullptr) return -1;
    SYMBOL_ENTRY *count = count_of(table, field, row);
    const int entries = count_value(count);
    if (!set_count(table, field, row, count, 0)) return -1;
    for (int entry = entries; entry >= 1; entry--) {
        delete_entry(table, field, row, entry, 'k');
        delete_entry(table, field, row, entry, 'v');
    }
    return 0;
}

int fxlist_append(int field, int row, const char *key, const char *label) {
    sys_check(key != nullptr && label != nullptr);
    SYMBOL_TABLE *table = lists();
    SYMBOL_ENTRY *count = count_of(table, field, row);
    if (count == nullptr) return 0;
    const int entry = count_value(count) + 1;
    if (entry > LIST_MAX) return LIST_MAX;
    // The entry, then its new count; when memory runs out on the way, what
    // was made goes again and the list stays as it was.
    SYMBOL_ENTRY *k = sym_create_symbol(table, Name(field, row, entry, 'k').text, key);
    SYMBOL_ENTRY *v = sym_create_symbol(table, Name(field, row, entry, 'v').text, label);
    if (k && k->value && v && v->value && set_count(table, field, row, count, entry)) return entry;
    if (k) sym_delete_symbol(table, k);
    if (v) sym_delete_symbol(table, v);
    return 0;
}

int fxlist_size(int field, int row) {
    FORM_INSTANCE *form = current_form();
    if (form->option_lists == nullptr) return 0;
    return count_value(count_of(form->option_lists, field, row));
}

const char *fxlist_key(int field, int row) {
    return chosen(field, row, 'k');
}
const char *fxlist_value(int field, int row) {
    return chosen(field, row, 'v');
}

void fxlist_set(int field, int row, const char *key) {
    sys_check(key != nullptr);
    SYMBOL_TABLE *table = lists();
    int found = 0;
    for (int entry = count_value(count_of(table, field, row)); entry > 0 && !found; entry--) {
        const char *text = sym_get_value(table, Name(field, row, entry, 'k').text, nullptr);
        if (text && strcmp(text, key) == 0) found = entry;
    }
    fxputn_int(field, row, found);
}
