// XML documents in memory: a tree of items, each with a name (none for a
// text item), a value, attributes in the order added and children in
// document order. Every record is a tracked block owned by the tree, with
// the name and value it was made with behind it in the same block (a page's
// data is hundreds of attributes made for one request, and each block is
// most of their cost). Attributes made together with their item, or added
// together to it, share one block, which goes with the item. A later name
// or value takes the place of the old one when no longer, else has a block
// of its own. The caller that made or loaded the root frees it with
// xml_free.
//
// The root of a loaded file carries "filename", "filedate" and "filetime"
// (set by the loader in utlxmll), which xml_changed and xml_refresh read;
// "pathsym", when a caller adds it, is the search path for a reload.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utl/utllist.h"
#include "utl/utlsyst.h"

struct XML_NODE;

struct XML_ATTRIBUTE {
    RING_LINKS links; // in the owning item's attribute ring
    XML_NODE *parent;
    char *name;                 // behind the record
    char *value;                // never NULL
    XML_ATTRIBUTE *same_bucket; // with the item's index: the next attribute
                                // of its bucket, in ring order
    uint32_t fold_hash;         // of the name folded to lower case
    bool own_value;             // value is a block of its own, not behind the name
    bool shared;                // in a block of several, which goes with the item
};

struct XML_NODE {
    RING_LINKS links; // in the parent's ring of children; self-linked without one
    XML_NODE *parent;
    char *name;               // NULL: a text item, a run of its parent's character data
    char *value;              // NULL for an element read from text
    bool own_name, own_value; // a block of its own, not behind the record
    RING_LINKS attrs;
    RING_LINKS children;
    unsigned attr_count; // attributes in the ring
    // Made by the first look-up of an item with many attributes, kept up to
    // date by every change after: chains of attributes by their fold_hash,
    // bucket_mask + 1 of them. NULL: look-ups walk the ring.
    XML_ATTRIBUTE **buckets;
    uint32_t bucket_mask;
    void *attr_blocks; // blocks of shared attributes, chained by their first word
};

// A name and a value, for attributes made together.
struct XML_PAIR {
    const char *name;
    const char *value;
};

// Creation and change. Every name and value stored is a copy; out of
// memory, nothing is made or changed and the result is NULL or -1.
XML_NODE *xml_create(const char *name, const char *value);
XML_NODE *xml_new(XML_NODE *parent, const char *name, const char *value);
// The same with the attributes, all in the item's one block. The names are
// distinct and none is NULL (nor a value).
XML_NODE *xml_new_with(XML_NODE *parent, const char *name, const char *value,
                       const XML_PAIR *attrs, size_t count);
// 0, or -1 out of memory.
int xml_modify_value(XML_NODE *item, const char *value);
int xml_rename(XML_NODE *item, const char *name);
// Moves the item to the end of the parent's children (NULL: only detaches).
void xml_attach_child(XML_NODE *parent, XML_NODE *item);
// Moves the item to just before the sibling, under the sibling's parent.
void xml_attach_sibling(XML_NODE *sibling, XML_NODE *item);
void xml_detach(XML_NODE *item);
// Frees the item with its attributes and everything below it, taking it
// out of its parent's children first.
void xml_free(XML_NODE *item);

// Navigation; NULL at either end.
const char *xml_item_name(XML_NODE *item);
const char *xml_item_value(XML_NODE *item);
XML_NODE *xml_parent(XML_NODE *item);
XML_NODE *xml_first_child(XML_NODE *item);
XML_NODE *xml_last_child(XML_NODE *item);
XML_NODE *xml_next_sibling(XML_NODE *item);
XML_NODE *xml_prev_sibling(XML_NODE *item);
XML_ATTRIBUTE *xml_first_attr(XML_NODE *item);
XML_ATTRIBUTE *xml_last_attr(XML_NODE *item);
XML_ATTRIBUTE *xml_next_attr(XML_ATTRIBUTE *attr);
XML_ATTRIBUTE *xml_prev_attr(XML_ATTRIBUTE *attr);
const char *xml_attr_name(XML_ATTRIBUTE *attr);
const char *xml_attr_value(XML_ATTRIBUTE *attr);

// Attributes, names compared exactly or, with ignore_case, by lexcmp; the
// first in order that matches is the one found.
XML_ATTRIBUTE *xml_attr_ic(XML_NODE *item, const char *name, Bool ignore_case);
const char *xml_get_attr_ic(XML_NODE *item, const char *name, const char *deflt, Bool ignore_case);
// 1 added; 0 replaced, removed (NULL value) or nothing to do; -1 out of
// memory, the item unchanged.
int xml_put_attr_ic(XML_NODE *item, const char *name, const char *value, Bool ignore_case);
void xml_free_attr(XML_ATTRIBUTE *attr);
// Appends the attributes in one block without looking for them: the caller
// knows that none of the names is the item's yet, nor twice among them
// (exactly; alike but for case may be). 0, or -1 out of memory with the
// item unchanged.
int xml_add_attrs(XML_NODE *item, const XML_PAIR *attrs, size_t count);

// File watch. TRUE when the root's file has a modification date or time
// other than the one recorded at loading; FALSE without "filename" or file.
Bool xml_changed(XML_NODE *root);
// Reloads a changed file: TRUE with *root the new tree, the old one freed.
// FALSE when unchanged or when the reload fails; after a failure the old
// tree stays, recording the failed file's date and time so that only a
// later change of the file is tried again (out of memory, nothing is
// recorded: the next call tries again).
Bool xml_refresh(XML_NODE **root);
