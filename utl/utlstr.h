// Text toolbox: copies, case folding, trimming and padding, in-place
// insertion and deletion, case-insensitive comparison and search, delimited
// fields, word wrapping, phonetic codes, a similarity score, functions that
// eat words from the front of a text, and packed string tables.
//
// Most functions work in place on the caller's buffer and return it. Those
// that make a text longer (xstrcat, xstrcpy with a destination,
// searchreplace, stringreplace, insertstring, insertchar, leftfill,
// rightfill, strpad, stropen without align, setstrfld, wordwrapstr) write
// past the current end: the caller provides the room.
#pragma once

#include <cstdio>

#include "utl/utlmem.h"
#include "utl/utlsyst.h"

// NULL-terminated array of tracked texts, as a rule "name=value".
typedef char **STRING_TABLE;

// One {key, value} pair of a strlookup table; the table ends with a NULL key.
struct STRLOOKUP {
    const char *key;
    const char *value;
};

// Where xstrcpy(NULL, ...) attributes its new text; reset to "" and 0 by
// every allocation it makes. The xstrcpy macro below sets them.
extern const char *xstrcpy_file;
extern dbyte xstrcpy_line;

// Copies and concatenation.
char *strdupl(const char *text); // malloc'd copy, released with free()
char **strfree(char **text);     // free()s *text, sets it NULL
char *xstrcat(char *dest, ...) __attribute__((sentinel));
char *xstrcpy(char *dest, ...) __attribute__((sentinel));
// Attribute a new text made by xstrcpy(NULL, ...) to the calling module.
#define xstrcpy(...)                                                                               \
    (xstrcpy_file = module_name, xstrcpy_line = (dbyte)__LINE__, (xstrcpy)(__VA_ARGS__))

// Case, classes and single characters.
char *strlwc(char *text);
char *strupc(char *text);
char *strconvch(char *text, char from, char to);
int strcntch(const char *text, char ch);
char *strcset(char *text, char ch);
char *strunique(char *text, char ch);
char *removechars(char *text, const char *set);
char *replacechrswith(char *text, const char *set, char ch);

// Trimming, padding and shifting.
char *strskp(const char *text);
char *strcrop(char *text);
char *ltrim(char *text);
char *trim(char *text);
char *strpad(char *text, char ch, int length);
char *leftfill(char *text, char ch, int length);
char *rightfill(char *text, char ch, int length);
char *stropen(char *text, Bool align);
char *strclose(char *text, Bool align);
char *insertstring(char *text, const char *insert, int position);
char *insertchar(char *text, char ch, int position);
char *deletestring(char *text, const char *substring, Bool case_sensitive);
char *searchreplace(char *text, const char *search, const char *replace);
char *stringreplace(char *text, const char *list);

// Comparison and search.
int lexcmp(const char *text1, const char *text2);
int lexncmp(const char *text1, const char *text2, int count);
int lexwcmp(const char *text, const char *pattern);
Bool strprefixed(const char *text, const char *prefix);
char *strdefix(const char *text, const char *prefix);
char *strprefix(const char *text, const char *delims); // tracked copy
char *stricstr(const char *text, const char *pattern);
const char *strlookup(const STRLOOKUP *table, const char *key);
int strtempcmp(const char *text, const char *templ);
qbyte strhash(const char *text);
int matchtable(const char *text, const char *list, const char *delims, Bool case_sensitive);
// The buffer holds at least 1024 bytes.
char *findstrinfile(FILE *file, const char *text, char *buffer, int *counter);

// Delimited fields, numbered from 0 starting at an offset into the text.
char *getstrfld(const char *text, int field, int offset, const char *delims, char *buffer);
int getstrfldlen(const char *text, int field, int offset, const char *delims);
char *setstrfld(char *text, int field, int offset, const char *delims, const char *insert);
char *getequval(char *text, char *buffer);

// Words, wrapping, sounds and similarity.
char *strreformat(const char *text, int width, const char *prefix); // tracked text
char *wordwrapstr(char *text, int width);
char *soundex(const char *text);
char *soundexn(const char *text, int size, Bool first_digit);
int strmatch(const char *text1, const char *text2);

// Eating words from the front of *text (the text shifts, the pointer stays).
int istoken(char **text, const char *token, int *was_token);
char *eatstr(char **text, const char *token);
char *eatstrpast(char **text, const char *set);
char *movestrpast(char **text, char ch);
char *eatchar(char **text, char ch);
int isoneoftokens(char **text, const char *list, const char *delims, int *index);

// Packed string tables: the texts with their NULs and one more NUL.
SIZED_BLOCK *strt2descr(const STRING_TABLE table);
STRING_TABLE descr2strt(const SIZED_BLOCK *block);
void strtfree(STRING_TABLE table);
