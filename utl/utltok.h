// Token lists and $(name) substitution.
//
// A TOKEN_LIST is a NULL-terminated array of words that all live, one after
// another with their NULs, in one tracked text block. The slot just before
// the first element holds that block's address, so a list is exactly two
// tracked allocations and must be released with tok_free.
#pragma once

#include <cstddef>

#include "utl/utlsymb.h"

typedef char **TOKEN_LIST;

// Words of the text split at white space; NULL text counts as "".
// NULL when memory is exhausted.
TOKEN_LIST tok_split(const char *text);
// Like tok_split, but a quote character (one of `quotes`) where a token
// starts opens a token that runs up to the same character or the end of the
// text; it may hold white space or be empty. The quotes are dropped.
TOKEN_LIST tok_split_rich(const char *text, const char *quotes);
// A new list with the text first and the old tokens after it; the old list
// is freed. NULL, with the old list left intact, when memory is exhausted.
TOKEN_LIST tok_push(TOKEN_LIST list, const char *text);
// Number of tokens.
int tok_size(TOKEN_LIST list);
// Bytes of all tokens, each counted with its NUL.
size_t tok_text_size(TOKEN_LIST list);
// Releases the text block and the array (NULL allowed).
void tok_free(TOKEN_LIST list);
// New tracked text with every "$(name)" replaced by the value of that symbol
// of the table, or removed when there is none. Values are not rescanned.
// NULL when memory is exhausted.
char *tok_subst(const char *text, const SYMBOL_TABLE *table);
