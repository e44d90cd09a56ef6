// The process environment: variables read with defaults, and the
// environment converted to and from packed blocks, string tables and
// symbol tables. Names are looked up in upper case.
#pragma once

#include "utl/utlmem.h"
#include "utl/utlsymb.h"
#include "utl/utlsyst.h"

// The value of the variable named in upper case (not copied), or deflt.
const char *env_get_string(const char *name, const char *deflt);
// The value read like atol, or deflt when the variable is not set.
long env_get_number(const char *name, long deflt);
// FALSE when the value begins with n, f or 0 (either case), TRUE for any
// other value, deflt when the variable is not set.
Bool env_get_boolean(const char *name, Bool deflt);

// The process environment packed into a new block ("name=value" texts
// with their NULs and one more NUL).
SIZED_BLOCK *env2descr(void);
// A new string table of the block's texts.
STRING_TABLE descr2env(const SIZED_BLOCK *block);
// A new symbol table of the environment: the text before the first "="
// upper-cased as the name, the rest as the value; entries without "="
// are skipped.
SYMBOL_TABLE *env2symb(void);
// The symbols env2symb makes, added to the table (a table emptied and
// filled again keeps its store); FALSE when memory runs out.
Bool env_add_to_symb(SYMBOL_TABLE *table);
// A new string table of "NAME=value" texts in table order (newest first);
// the name upper-cased, digits kept, every other character "_". NULL for
// a NULL table or when memory runs out (nothing is left allocated).
STRING_TABLE symb2env(const SYMBOL_TABLE *table);
// The texts symb2env makes, packed into a new block (as env2descr packs
// them) in one pass; NULL for a NULL table or when memory runs out.
SIZED_BLOCK *symb2envdescr(const SYMBOL_TABLE *table);
// A new string table of tracked copies of the table's texts (NULL: of the
// process environment); NULL when memory runs out.
STRING_TABLE env_copy(const STRING_TABLE table);
