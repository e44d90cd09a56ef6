#include "utl/utlxml.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utl/utldate.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "utl/utlstr.h"
#include "utl/utlsymb.h"
#include "utl/utlxmll.h"

static const char module_name[] = "utlxml";

// -- Index of attribute names ----------------------------------------------------
//
// An item with many attributes (a page's data holds the whole CGI
// environment) is looked up by name far more often than it changes, so its
// first look-up indexes it. The index holds each name folded to lower case
// once; the attributes of that name, exact and case-blind alike, are a
// chain in ring order from its symbol. Attributes are only ever added at
// the ring's end, which keeps every chain in order. The index only speeds
// look-ups: without memory for it an item goes back to walking its ring.

namespace {

// An index costs at least its table's 256 buckets: items with fewer
// attributes walk them, so that a document of many small records takes no
// more memory than before.
constexpr unsigned INDEX_FROM = 32;

struct Folded {
    const std::string &text;
    int hash;
};

// The name in lower case, in a buffer reused until the next call.
Folded fold(const char *name) {
    static std::string folded;
    folded.assign(name);
    const int hash = sym_fold_name(folded.data(), folded.size());
    return {folded, hash};
}

SYMBOL_ENTRY *indexed(XML_NODE *item, const char *name) {
    const Folded key = fold(name);
    return sym_lookup_n(item->attr_index, key.text.data(), key.text.size());
}

void drop_index(XML_NODE *item) {
    sym_delete_table(item->attr_index);
    item->attr_index = NULL;
}

// Adds the attribute, the newest of the item, at the end of its name's
// chain; false without memory.
bool index_attr(SYMBOL_TABLE *index, XML_ATTRIBUTE *attr) {
    attr->same_fold = NULL;
    if (attr->name == NULL) return true; // found by no name
    const Folded key = fold(attr->name);
    // The name's symbol, made without data when it is new.
    SYMBOL_ENTRY *symbol =
        sym_assume_hashed(index, key.text.data(), key.text.size(), key.hash, NULL, 0);
    if (symbol == NULL) return false;
    if (symbol->data == NULL) {
        symbol->data = attr;
        return true;
    }
    auto *last = static_cast<XML_ATTRIBUTE *>(symbol->data);
    while (last->same_fold) last = last->same_fold;
    last->same_fold = attr;
    return true;
}

void build_index(XML_NODE *item) {
    item->attr_index = sym_create_table();
    if (item->attr_index == NULL) return;
    for (XML_ATTRIBUTE *attr = xml_first_attr(item); attr; attr = xml_next_attr(attr))
        if (!index_attr(item->attr_index, attr)) {
            drop_index(item);
            return;
        }
}

void unindex_attr(XML_NODE *item, XML_ATTRIBUTE *attr) {
    if (item->attr_index == NULL || attr->name == NULL) return;
    SYMBOL_ENTRY *symbol = indexed(item, attr->name);
    sys_check(symbol != NULL);
    auto *first = static_cast<XML_ATTRIBUTE *>(symbol->data);
    if (first == attr) {
        if (attr->same_fold)
            symbol->data = attr->same_fold;
        else
            sym_delete_symbol(item->attr_index, symbol);
        return;
    }
    XML_ATTRIBUTE *before = first;
    while (before->same_fold != attr) before = before->same_fold;
    before->same_fold = attr->same_fold;
}

// A record of `size` bytes with copies of the texts (NULL: none) behind it
// in one block; NULL without memory.
void *packed(size_t size, const char *first, char **first_copy, const char *second,
             char **second_copy) {
    const size_t first_size = first ? strlen(first) + 1 : 0;
    const size_t second_size = second ? strlen(second) + 1 : 0;
    auto *record = static_cast<char *>(mem_alloc(size + first_size + second_size));
    if (record == NULL) return NULL;
    char *texts = record + size;
    *first_copy = first ? static_cast<char *>(memcpy(texts, first, first_size)) : NULL;
    *second_copy =
        second ? static_cast<char *>(memcpy(texts + first_size, second, second_size)) : NULL;
    return record;
}

// Forgets a record's text, freeing it when it has a block of its own.
void drop_text(char **text, bool *own) {
    if (*own) mem_strfree(text);
    *text = NULL;
    *own = false;
}

// Gives a record's text a copy of the fresh one (NULL: none): over the old
// text when it is no longer (a script's counters and line numbers change
// all the time, mostly to as many digits), else in a block of its own.
// Copies first: the fresh text may be a part of the old one. 0, or -1 out
// of memory with the text unchanged.
int replace_text(char **text, bool *own, const char *fresh) {
    if (fresh && *text) {
        const size_t length = strlen(fresh);
        if (length <= strlen(*text)) {
            memmove(*text, fresh, length + 1);
            return 0;
        }
    }
    char *copy = fresh ? mem_strdup(fresh) : NULL;
    if (fresh && copy == NULL) return -1;
    drop_text(text, own);
    *text = copy;
    *own = copy != NULL;
    return 0;
}

} // namespace

// -- Creation and change ---------------------------------------------------------

XML_NODE *xml_create(const char *name, const char *value) {
    char *name_copy, *value_copy;
    auto *item =
        static_cast<XML_NODE *>(packed(sizeof(XML_NODE), name, &name_copy, value, &value_copy));
    if (item == NULL) return NULL;
    list_reset(&item->links);
    item->parent = NULL;
    item->name = name_copy;
    item->value = value_copy;
    item->own_name = item->own_value = false;
    list_reset(&item->attrs);
    list_reset(&item->children);
    item->attr_count = 0;
    item->attr_index = NULL;
    return item;
}

XML_NODE *xml_new(XML_NODE *parent, const char *name, const char *value) {
    XML_NODE *item = xml_create(name, value);
    if (item && parent) xml_attach_child(parent, item);
    return item;
}

int xml_modify_value(XML_NODE *item, const char *value) {
    sys_check(item != NULL);
    if (value && item->value && strcmp(value, item->value) == 0) return 0;
    return replace_text(&item->value, &item->own_value, value);
}

int xml_rename(XML_NODE *item, const char *name) {
    sys_check(item != NULL);
    return replace_text(&item->name, &item->own_name, name);
}

void xml_detach(XML_NODE *item) {
    sys_check(item != NULL);
    list_unlink(&item->links);
    item->parent = NULL;
}

void xml_attach_child(XML_NODE *parent, XML_NODE *item) {
    sys_check(item != NULL);
    sys_check(item != parent);
    xml_detach(item);
    if (parent == NULL) return;
    item->parent = parent;
    list_relink(parent->children.prev, item, &parent->children);
}

void xml_attach_sibling(XML_NODE *sibling, XML_NODE *item) {
    sys_check(sibling != NULL && item != NULL);
    sys_check(sibling != item);
    xml_detach(item);
    item->parent = sibling->parent;
    list_relink(sibling->links.prev, item, sibling);
}

static void free_attrs(XML_NODE *item) {
    drop_index(item);
    while (!list_empty(&item->attrs)) xml_free_attr(static_cast<XML_ATTRIBUTE *>(item->attrs.next));
}

// Depth first without recursion, so that no nesting depth of a loaded
// document can exhaust the stack.
void xml_free(XML_NODE *item) {
    sys_check(item != NULL);
    XML_NODE *current = item;
    for (;;) {
        free_attrs(current);
        if (!list_empty(&current->children)) {
            current = static_cast<XML_NODE *>(current->children.next);
            continue;
        }
        XML_NODE *parent = current->parent;
        list_unlink(&current->links);
        drop_text(&current->name, &current->own_name);
        drop_text(&current->value, &current->own_value);
        mem_free(current);
        if (current == item) break;
        current = parent;
    }
}

// -- Navigation ------------------------------------------------------------------

const char *xml_item_name(XML_NODE *item) {
    sys_check(item != NULL);
    return item->name;
}

const char *xml_item_value(XML_NODE *item) {
    sys_check(item != NULL);
    return item->value;
}

XML_NODE *xml_parent(XML_NODE *item) {
    sys_check(item != NULL);
    return item->parent;
}

XML_NODE *xml_first_child(XML_NODE *item) {
    sys_check(item != NULL);
    return list_empty(&item->children) ? NULL : static_cast<XML_NODE *>(item->children.next);
}

XML_NODE *xml_last_child(XML_NODE *item) {
    sys_check(item != NULL);
    return list_empty(&item->children) ? NULL : static_cast<XML_NODE *>(item->children.prev);
}

XML_NODE *xml_next_sibling(XML_NODE *item) {
    sys_check(item != NULL);
    if (item->parent == NULL || item->links.next == &item->parent->children) return NULL;
    return static_cast<XML_NODE *>(item->links.next);
}

XML_NODE *xml_prev_sibling(XML_NODE *item) {
    sys_check(item != NULL);
    if (item->parent == NULL || item->links.prev == &item->parent->children) return NULL;
    return static_cast<XML_NODE *>(item->links.prev);
}

XML_ATTRIBUTE *xml_first_attr(XML_NODE *item) {
    sys_check(item != NULL);
    return list_empty(&item->attrs) ? NULL : static_cast<XML_ATTRIBUTE *>(item->attrs.next);
}

XML_ATTRIBUTE *xml_last_attr(XML_NODE *item) {
    sys_check(item != NULL);
    return list_empty(&item->attrs) ? NULL : static_cast<XML_ATTRIBUTE *>(item->attrs.prev);
}

XML_ATTRIBUTE *xml_next_attr(XML_ATTRIBUTE *attr) {
    sys_check(attr != NULL);
    if (attr->links.next == &attr->parent->attrs) return NULL;
    return static_cast<XML_ATTRIBUTE *>(attr->links.next);
}

XML_ATTRIBUTE *xml_prev_attr(XML_ATTRIBUTE *attr) {
    sys_check(attr != NULL);
    if (attr->links.prev == &attr->parent->attrs) return NULL;
    return static_cast<XML_ATTRIBUTE *>(attr->links.prev);
}

const char *xml_attr_name(XML_ATTRIBUTE *attr) {
    sys_check(attr != NULL);
    return attr->name;
}

const char *xml_attr_value(XML_ATTRIBUTE *attr) {
    sys_check(attr != NULL);
    return attr->value;
}

// -- Attributes ------------------------------------------------------------------

XML_ATTRIBUTE *xml_attr_ic(XML_NODE *item, const char *name, Bool ignore_case) {
    sys_check(item != NULL && name != NULL);
    if (item->attr_index == NULL && item->attr_count >= INDEX_FROM) build_index(item);
    if (item->attr_index) {
        SYMBOL_ENTRY *symbol = indexed(item, name);
        auto *attr = static_cast<XML_ATTRIBUTE *>(symbol ? symbol->data : NULL);
        while (attr && !ignore_case && strcmp(attr->name, name) != 0) attr = attr->same_fold;
        return attr;
    }
    for (void *scan = item->attrs.next; scan != &item->attrs; scan = list_next(scan)) {
        auto *attr = static_cast<XML_ATTRIBUTE *>(scan);
        if (attr->name == NULL) continue;
        if (ignore_case ? lexcmp(attr->name, name) == 0 : strcmp(attr->name, name) == 0)
            return attr;
    }
    return NULL;
}

const char *xml_get_attr_ic(XML_NODE *item, const char *name, const char *deflt, Bool ignore_case) {
    XML_ATTRIBUTE *attr = xml_attr_ic(item, name, ignore_case);
    return attr ? attr->value : deflt;
}

int xml_put_attr_ic(XML_NODE *item, const char *name, const char *value, Bool ignore_case) {
    XML_ATTRIBUTE *attr = xml_attr_ic(item, name, ignore_case);
    if (attr) {
        if (value == NULL) {
            xml_free_attr(attr);
            return 0;
        }
        if (strcmp(attr->value, value) != 0 &&
            replace_text(&attr->value, &attr->own_value, value) < 0)
            return -1;
        return 0;
    }
    if (value == NULL) return 0;

    char *name_copy, *value_copy;
    attr = static_cast<XML_ATTRIBUTE *>(
        packed(sizeof(XML_ATTRIBUTE), name, &name_copy, value, &value_copy));
    if (attr == NULL) return -1;
    attr->name = name_copy;
    attr->value = value_copy;
    attr->own_value = false;
    attr->parent = item;
    list_reset(&attr->links);
    list_relink(item->attrs.prev, attr, &item->attrs);
    item->attr_count++;
    if (item->attr_index && !index_attr(item->attr_index, attr)) drop_index(item);
    return 1;
}

void xml_free_attr(XML_ATTRIBUTE *attr) {
    sys_check(attr != NULL);
    unindex_attr(attr->parent, attr);
    attr->parent->attr_count--;
    list_unlink(&attr->links);
    drop_text(&attr->value, &attr->own_value);
    mem_free(attr);
}

// -- File watch ------------------------------------------------------------------

Bool xml_changed(XML_NODE *root) {
    sys_check(root != NULL);
    const char *filename = xml_get_attr_ic(root, "filename", NULL, FALSE);
    if (filename == NULL) return FALSE;
    const LONG_DATE date =
        static_cast<LONG_DATE>(atol(xml_get_attr_ic(root, "filedate", "0", FALSE)));
    const LONG_TIME time =
        static_cast<LONG_TIME>(atol(xml_get_attr_ic(root, "filetime", "0", FALSE)));
    return file_has_changed(filename, date, time);
}

Bool xml_refresh(XML_NODE **root) {
    sys_check(root != NULL && *root != NULL);
    if (!xml_changed(*root)) return FALSE;

    // Without memory for the names the reload waits for a later call.
    const char *pathsym = xml_get_attr_ic(*root, "pathsym", NULL, FALSE);
    char *path = mem_strdup(pathsym);
    char *filename = mem_strdup(xml_get_attr_ic(*root, "filename", NULL, FALSE));
    if (filename == NULL || (pathsym && path == NULL)) {
        mem_strfree(&path);
        mem_strfree(&filename);
        return FALSE;
    }

    // The new tree is built beside the old one, which stays the caller's
    // until the reload has succeeded.
    XML_NODE *fresh = NULL;
    const int result = xml_load_file(&fresh, path, filename, FALSE);
    Bool loaded = FALSE;
    if (result == 0) {
        xml_free(*root);
        *root = fresh;
        loaded = TRUE;
    } else {
        // Remember the broken file's date and time: it is not tried again
        // until it changes once more.
        const char *date = xml_get_attr_ic(fresh, "filedate", NULL, FALSE);
        const char *time = xml_get_attr_ic(fresh, "filetime", NULL, FALSE);
        if (date && time) {
            xml_put_attr_ic(*root, "filedate", date, FALSE);
            xml_put_attr_ic(*root, "filetime", time, FALSE);
        }
        xml_free(fresh);
    }
    mem_strfree(&path);
    mem_strfree(&filename);
    return loaded;
}
