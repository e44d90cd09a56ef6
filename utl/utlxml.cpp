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

// -- Creation and change ---------------------------------------------------------

XML_NODE *xml_create(const char *name, const char *value) {
    auto *item = static_cast<XML_NODE *>(mem_alloc(sizeof(XML_NODE)));
    if (item == NULL) return NULL;
    list_reset(&item->links);
    item->parent = NULL;
    item->name = NULL;
    item->value = NULL;
    list_reset(&item->attrs);
    list_reset(&item->children);
    if (name) {
        item->name = mem_strdup(name);
        if (item->name == NULL) {
            mem_free(item);
            return NULL;
        }
    }
    if (value) {
        item->value = mem_strdup(value);
        if (item->value == NULL) {
            mem_strfree(&item->name);
            mem_free(item);
            return NULL;
        }
    }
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
    // Copy first: the new value may be a part of the old one.
    char *copy = value ? mem_strdup(value) : NULL;
    if (value && copy == NULL) return -1;
    mem_strfree(&item->value);
    item->value = copy;
    return 0;
}

int xml_rename(XML_NODE *item, const char *name) {
    sys_check(item != NULL);
    char *copy = name ? mem_strdup(name) : NULL;
    if (name && copy == NULL) return -1;
    mem_strfree(&item->name);
    item->name = copy;
    return 0;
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
        mem_strfree(&current->name);
        mem_strfree(&current->value);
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
        if (strcmp(attr->value, value) != 0) {
            char *copy = mem_strdup(value);
            if (copy == NULL) return -1;
            mem_free(attr->value);
            attr->value = copy;
        }
        return 0;
    }
    if (value == NULL) return 0;

    attr = static_cast<XML_ATTRIBUTE *>(mem_alloc(sizeof(XML_ATTRIBUTE)));
    if (attr == NULL) return -1;
    attr->name = mem_strdup(name);
    attr->value = mem_strdup(value);
    if (attr->name == NULL || attr->value == NULL) {
        mem_strfree(&attr->name);
        mem_strfree(&attr->value);
        mem_free(attr);
        return -1;
    }
    attr->parent = item;
    list_reset(&attr->links);
    list_relink(item->attrs.prev, attr, &item->attrs);
    return 1;
}

void xml_free_attr(XML_ATTRIBUTE *attr) {
    sys_check(attr != NULL);
    list_unlink(&attr->links);
    mem_strfree(&attr->name);
    mem_strfree(&attr->value);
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
