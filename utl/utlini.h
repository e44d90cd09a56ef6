// Configuration files: ini-style text read into a symbol table, layered,
// watched for changes, looked up by section and key, and written back with
// the hand-written text above the "#*END" line kept.
//
// A CONFIG_TABLE holds one symbol per section (lower-case name, value ""),
// one per key ("section:key", lower case, processed value) and "filename",
// "filedate", "filetime" for the last file loaded. Keywords, values and
// built names are returned in static buffers valid until the next call.
#pragma once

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
