#include "utl/utlxml.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utl/utldate.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "utl/utlstr.h"
#include "utl/utlxmll.h"

static const char module_name[] = "utlxml";

// -- Index of attribute names ----------------------------------------------------
//
// An item with many attributes (a page's data holds the whole CGI
// environment) is looked up by name far more often than it changes. Each
// attribute carries a hash of its name folded to lower case, so that a
// look-up compares names only where the hashes agree, exact and case-blind
// alike; the first look-up of a large item indexes it by that hash, one
// block of buckets whose chains keep ring order. Attributes are only ever
// added at the ring's end, which keeps every chain in order. The index only
// speeds look-ups: without memory for it an item goes back to walking its
// ring.

namespace {

// Smaller items walk their ring, so that a document of many small records
// takes no more memory than before; the index has at least as many buckets
// as the item has attributes.
constexpr uint32_t INDEX_FROM = 32;

// FNV-1a over the name with the letters folded as lexcmp folds them.
uint32_t fold_hash(const char *name) {
    uint32_t hash = 2166136261u;
    for (const char *scan = name; *scan; scan++) {
        unsigned ch = static_cast<unsigned char>(*scan);
        if (ch >= 'A' && ch <= 'Z') ch += 'a' - 'A';
        hash = (hash ^ ch) * 16777619u;
    }
    return hash;
}

bool named(const XML_ATTRIBUTE *attr, uint32_t hash, const char *name, Bool ignore_case) {
    return attr->fold_hash == hash &&
           (ignore_case ? lexcmp(attr->name, name) == 0 : strcmp(attr->name, name) == 0);
}

XML_ATTRIBUTE **bucket_of(XML_NODE *item, uint32_t hash) {
    return &item->buckets[hash & item->bucket_mask];
}

void drop_index(XML_NODE *item) {
    mem_free(item->buckets);
    item->buckets = NULL;
    item->bucket_mask = 0;
}

// Indexes the item afresh, sized for its attributes; without memory it has
// no index.
void build_index(XML_NODE *item) {
    drop_index(item);
    uint32_t size = INDEX_FROM;
    while (size < item->attr_count) size *= 2;
    item->buckets = static_cast<XML_ATTRIBUTE **>(mem_alloc(size * sizeof(XML_ATTRIBUTE *)));
    if (item->buckets == NULL) return;
    memset(item->buckets, 0, size * sizeof(XML_ATTRIBUTE *));
    item->bucket_mask = size - 1;
    // From the last back, each in front of its chain: chains in ring order.
    for (XML_ATTRIBUTE *attr = xml_last_attr(item); attr; attr = xml_prev_attr(attr)) {
        XML_ATTRIBUTE **head = bucket_of(item, attr->fold_hash);
        attr->same_bucket = *head;
        *head = attr;
    }
}

// The item's newest attribute joins the end of its chain; an item grown
// past its index is indexed afresh.
void index_attr(XML_NODE *item, XML_ATTRIBUTE *attr) {
    if (item->buckets == NULL) return;
    if (item->attr_count > item->bucket_mask + 1) {
        build_index(item);
        return;
    }
    attr->same_bucket = NULL;
    XML_ATTRIBUTE **link = bucket_of(item, attr->fold_hash);
    while (*link) link = &(*link)->same_bucket;
    *link = attr;
}

void unindex_attr(XML_NODE *item, XML_ATTRIBUTE *attr) {
    if (item->buckets == NULL) return;
    XML_ATTRIBUTE **link = bucket_of(item, attr->fold_hash);
    while (*link != attr) link = &(*link)->same_bucket;
    *link = attr->same_bucket;
}

// A record of `size` bytes with copies of the texts (NULL: none) behind it
// and `extra` bytes more behind them, which start at *rest, in one block;
// NULL without memory.
void *packed(size_t size, const char *first, char **first_copy, const char *second,
             char **second_copy, size_t extra = 0, char **rest = NULL) {
    const size_t first_size = first ? strlen(first) + 1 : 0;
    const size_t second_size = second ? strlen(second) + 1 : 0;
    auto *record = static_cast<char *>(mem_alloc(size + first_size + second_size + extra));
    if (record == NULL) return NULL;
    char *texts = record + size;
    *first_copy = first ? static_cast<char *>(memcpy(texts, first, first_size)) : NULL;
    *second_copy =
        second ? static_cast<char *>(memcpy(texts + first_size, second, second_size)) : NULL;
    if (rest) *rest = texts + first_size + second_size;
    return record;
}

// Bytes of the attributes' records and texts, laid out by lay_out.
size_t attr_bytes(const XML_PAIR *attrs, size_t count, size_t *texts) {
    *texts = 0;
    for (size_t i = 0; i < count; i++)
        *texts += strlen(attrs[i].name) + strlen(attrs[i].value) + 2;
    return count * sizeof(XML_ATTRIBUTE);
}

// The attribute at the end of the item's ring, its hash made (the index is
// the caller's to keep).
void append_attr(XML_NODE *item, XML_ATTRIBUTE *attr, bool shared) {
    attr->fold_hash = fold_hash(attr->name);
    attr->same_bucket = NULL;
    attr->own_value = false;
    attr->shared = shared;
    attr->parent = item;
    list_reset(&attr->links);
    list_relink(item->attrs.prev, attr, &item->attrs);
    item->attr_count++;
}

// The attributes made in the records, their texts copied from `texts` on,
// and appended to the item.
void lay_out(XML_NODE *item, XML_ATTRIBUTE *records, const XML_PAIR *attrs, size_t count,
             char *texts) {
    for (size_t i = 0; i < count; i++) {
        XML_ATTRIBUTE *attr = &records[i];
        attr->name = texts;
        texts = stpcpy(texts, attrs[i].name) + 1;
        attr->value = texts;
        texts = stpcpy(texts, attrs[i].value) + 1;
        append_attr(item, attr, true);
    }
    if (item->buckets) build_index(item);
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

XML_NODE *xml_new_with(XML_NODE *parent, const char *name, const char *value,
                       const XML_PAIR *attrs, size_t count) {
    size_t text_size;
    const size_t records = attr_bytes(attrs, count, &text_size);
    char *name_copy, *value_copy, *texts;
    auto *item = static_cast<XML_NODE *>(packed(sizeof(XML_NODE) + records, name, &name_copy,
                                                value, &value_copy, text_size, &texts));
    if (item == NULL) return NULL;
    list_reset(&item->links);
    item->parent = NULL;
    item->name = name_copy;
    item->value = value_copy;
    item->own_name = item->own_value = false;
    list_reset(&item->attrs);
    list_reset(&item->children);
    item->attr_count = 0;
    item->buckets = NULL;
    item->bucket_mask = 0;
    item->attr_blocks = NULL;
    lay_out(item, reinterpret_cast<XML_ATTRIBUTE *>(item + 1), attrs, count, texts);
    if (parent) xml_attach_child(parent, item);
    return item;
}

XML_NODE *xml_create(const char *name, const char *value) {
    return xml_new_with(NULL, name, value, NULL, 0);
}

XML_NODE *xml_new(XML_NODE *parent, const char *name, const char *value) {
    return xml_new_with(parent, name, value, NULL, 0);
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
    while (void *block = item->attr_blocks) {
        item->attr_blocks = *static_cast<void **>(block);
        mem_free(block);
    }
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

// The first attribute in ring order of the name with the hash.
static XML_ATTRIBUTE *find_attr(XML_NODE *item, const char *name, uint32_t hash,
                                Bool ignore_case) {
    if (item->buckets == NULL && item->attr_count >= INDEX_FROM) build_index(item);
    if (item->buckets) {
        XML_ATTRIBUTE *attr = *bucket_of(item, hash);
        while (attr && !named(attr, hash, name, ignore_case)) attr = attr->same_bucket;
        return attr;
    }
    for (void *scan = item->attrs.next; scan != &item->attrs; scan = list_next(scan)) {
        auto *attr = static_cast<XML_ATTRIBUTE *>(scan);
        if (named(attr, hash, name, ignore_case)) return attr;
    }
    return NULL;
}

XML_ATTRIBUTE *xml_attr_ic(XML_NODE *item, const char *name, Bool ignore_case) {
    sys_check(item != NULL && name != NULL);
    return find_attr(item, name, fold_hash(name), ignore_case);
}

const char *xml_get_attr_ic(XML_NODE *item, const char *name, const char *deflt, Bool ignore_case) {
    XML_ATTRIBUTE *attr = xml_attr_ic(item, name, ignore_case);
    return attr ? attr->value : deflt;
}

int xml_put_attr_ic(XML_NODE *item, const char *name, const char *value, Bool ignore_case) {
    sys_check(item != NULL && name != NULL);
    XML_ATTRIBUTE *attr = find_attr(item, name, fold_hash(name), ignore_case);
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
    append_attr(item, attr, false);
    index_attr(item, attr);
    return 1;
}

int xml_add_attrs(XML_NODE *item, const XML_PAIR *attrs, size_t count) {
    sys_check(item != NULL);
    if (count == 0) return 0;
    // The block's first word chains it to the item's others.
    constexpr size_t header = sizeof(void *);
    static_assert(alignof(XML_ATTRIBUTE) <= header);
    size_t text_size;
    const size_t records = attr_bytes(attrs, count, &text_size);
    auto *block = static_cast<char *>(mem_alloc(header + records + text_size));
    if (block == NULL) return -1;
    *reinterpret_cast<void **>(block) = item->attr_blocks;
    item->attr_blocks = block;
    lay_out(item, reinterpret_cast<XML_ATTRIBUTE *>(block + header), attrs, count,
            block + header + records);
    return 0;
}

void xml_free_attr(XML_ATTRIBUTE *attr) {
    sys_check(attr != NULL);
    unindex_attr(attr->parent, attr);
    attr->parent->attr_count--;
    list_unlink(&attr->links);
    drop_text(&attr->value, &attr->own_value);
    if (!attr->shared) mem_free(attr);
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
