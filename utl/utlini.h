// Configuration files: ini-style text read into a symbol table, layered,
// watched for changes, looked up by section and key, and written back with
// the hand-written text above the "#*END" line kept.
//
// A CONFIG_TABLE holds one symbol per section (lower-case name, value ""),
// one per key ("section:key", lower case, processed value) and "filename",
// "filedate", "filetime" for the last file loaded. Keywords, values and
// built names are returned in static buffers valid until the next call.
#pragma once

#include <cstddef>
#include <cstdio>

#include "utl/utlsymb.h"
#include "utl/utltok.h"

typedef SYMBOL_TABLE CONFIG_TABLE;

// Loads the file (under its name, then along PATH) into the table, or into
// a new one when table is NULL; NULL only when a new table cannot be made.
// A file not found gives a new table holding only the file symbols, or
// leaves an existing table as it was.
CONFIG_TABLE *ini_dyn_load(CONFIG_TABLE *table, const char *filename);
// As ini_dyn_load when the file is found; else NULL, the table untouched.
CONFIG_TABLE *ini_dyn_loade(CONFIG_TABLE *table, const char *filename);
// Writes the table as an ini file, keeping the lines above an existing
// "#*END". The old file is replaced only once the new one is complete:
// 0, or -1 (old file untouched) when anything fails.
int ini_dyn_save(CONFIG_TABLE *table, const char *filename);
// TRUE when the file last loaded exists and its modification date or time
// differs from the one recorded at the load.
Bool ini_dyn_changed(CONFIG_TABLE *table);
// When changed: empties the table, loads that file again, TRUE.
Bool ini_dyn_refresh(CONFIG_TABLE *table);
// Value of "section:key" (the section alone for a NULL or empty key),
// looked up in lower case; the default when absent or when the name is
// longer than 1024 characters.
const char *ini_dyn_value(CONFIG_TABLE *table, const char *section, const char *keyword,
                          const char *default_value);
// A section opened for many look-ups of its keys, so that no name is built
// for each: ini_section_open once, then ini_section_value per key.
struct INI_SECTION {
    const CONFIG_TABLE *table; // NULL: every look-up gives its default
    const char *name;          // the caller's text, unchanged while in use
    size_t length;             // of name
    unsigned sum;              // ini_key_sum of name
};
// Opens the section (not NULL) of the table (NULL for none).
void ini_section_open(INI_SECTION *keys, const CONFIG_TABLE *table, const char *section);
// As ini_dyn_value for the key made of the first length characters of
// keyword (the section alone for length 0).
const char *ini_section_value(const INI_SECTION *keys, const char *keyword, size_t length,
                              const char *default_value);
// The key sum of the first length characters of text: their byte sum in
// lower case. Sums of adjoining parts add up, so a caller probing the
// prefixes of one text sums it once and hands each prefix's sum on.
unsigned ini_key_sum(const char *text, size_t length);
// As ini_section_value, given the key's ini_key_sum.
const char *ini_section_find(const INI_SECTION *keys, const char *keyword, size_t length,
                             unsigned sum, const char *default_value);
namespace utl {
// A section that many look-ups open, named once: opening it in a table
// then costs no pass over its name.
struct ini_named_section {
    INI_SECTION keys;
    explicit ini_named_section(const char *name) { ini_section_open(&keys, nullptr, name); }
    INI_SECTION in(const CONFIG_TABLE *table) const {
        INI_SECTION opened = keys;
        opened.table = table;
        return opened;
    }
};
} // namespace utl
// The value (or the default, not NULL), at most 1024 characters of it,
// split at blanks and commas; the caller frees it with tok_free.
TOKEN_LIST ini_dyn_values(CONFIG_TABLE *table, const char *section, const char *keyword,
                          const char *default_value);
// The value, storing the default under the key first when it is absent.
const char *ini_dyn_default(CONFIG_TABLE *table, const char *section, const char *keyword,
                            const char *default_value);
// Reads up to the next key line or section header: TRUE with the keyword
// (lower case) and the value as written for a key line; FALSE with the
// section name and a NULL value for a header; FALSE with a NULL keyword at
// the end of the file.
Bool ini_scan_section(FILE *file, char **keyword, char **value);
// Rewinds when asked, then reads past the header of the section (name
// compared without case): TRUE, or FALSE at the end of the file.
Bool ini_find_section(FILE *file, const char *section, Bool top);
