// Block and text search with the Quick Search algorithm (D. Sunday).
//
// A skip table holds one shift per byte value and is built for one pattern.
// The *_rb functions take the caller's table and an optional built flag so
// that repeated searches for one pattern build it once. memfind and strfind
// keep one table each in the module: their repeat flag is the caller's
// promise that the pattern is the one last searched for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utl/utlsyst.h"

enum { FIND_TABLE_SIZE = 256 };

// First occurrence of the pattern in the block, or NULL. The table is built
// unless `built` is given and TRUE; `built`, when given, is then set TRUE.
void *memfind_rb(const void *block, size_t block_size, const void *pattern, size_t pattern_size,
                 uint32_t *shift, Bool *built);
// The same with the module's table, rebuilt unless `repeat_find` is TRUE.
void *memfind(const void *block, size_t block_size, const void *pattern, size_t pattern_size,
              Bool repeat_find);
// The same with a fresh table of its own; keeps no state.
void *memfind_r(const void *block, size_t block_size, const void *pattern, size_t pattern_size);

// The same over NUL-terminated texts (strfind has its own module table).
char *strfind(const char *text, const char *pattern, Bool repeat_find);
char *strfind_r(const char *text, const char *pattern);
char *strfind_rb(const char *text, const char *pattern, uint32_t *shift, Bool *built);

// First occurrence of the pattern in the text ignoring the case of the
// letters A-Z, or NULL.
char *txtfind(const char *text, const char *pattern);
