// Text toolbox and packed string tables.
#include "utl/utlstr.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

// Edits, compares and searches NUL-terminated text, for the most part in the caller's own buffer,
// and packs string tables into single blocks. Functions that lengthen text in place never check
// capacity, so the caller must leave room for the growth and the NUL. Shortening goes largely
// through cut, case folding through lower and upper, and list parsing through field_walk or
// find_field. xstrcpy_file, xstrcpy_line and soundex_buffer are process-wide state, overwritten
// from call to call. Tables packed by strt2descr are unpacked by descr2strt, whose result is
// released with strtfree.
static const char module_name[] = "utlstr";

// Origin that xstrcpy hands to mem_alloc_ when it has to allocate. That call resets both variables
// afterwards, so they must be set again before each allocating call.
const char *xstrcpy_file = "";
dbyte xstrcpy_line = 0;

namespace {

// The ctype functions are undefined for negative values other than EOF, which a plain char above
// 127 can be, so characters pass through here first.
unsigned char uc(char c) {
    return static_cast<unsigned char>(c);
}
// isspace of the C locale, which the programs never leave: without the
// library's call, since request fields are trimmed with it.
bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_alpha(char c) {
    return isalpha(uc(c)) != 0;
}

// Case folding touches A-Z and a-z only.
int lower(char c) {
    // Working on the unsigned value makes bytes above 127 sort after ASCII in the differences
    // lexcmp and its relatives return.
    unsigned char u = uc(c);
    return (u >= 'A' && u <= 'Z') ? u - 'A' + 'a' : u;
}
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Removes `count` characters at `at`, shifting the rest of the text left.
void cut(char *at, size_t count) {
    // The extra 1 carries the NUL along. The count must not reach beyond the end of the text.
    memmove(at, at + count, strlen(at + count) + 1);
}

// True when the first `length` characters match, ignoring case.
bool starts_icase(const char *text, const char *prefix, size_t length) {
    // Texts compared are mostly in one case: equal bytes need no folding.
    for (size_t i = 0; i < length; i++)
        if (text[i] != prefix[i] && lower(text[i]) != lower(prefix[i])) return false;
    return true;
}

// Returns a view into the caller's memory, valid only as long as that memory is unchanged. A field
// of blanks alone comes back with length 0.
std::string_view trimmed(const char *start, size_t length) {
    while (length > 0 && is_space(*start)) start++, length--;
    while (length > 0 && is_space(start[length - 1])) length--;
    return std::string_view(start, length);
}

// Walks the fields of a list split by a set of delimiters; each is trimmed
// and seen in place (the walk copies nothing: request fields are walked).
class field_walk {
  public:
    field_walk(const char *list, const char *delims) : next_(list), delims_(delims) {}
    // Returns empty fields too: "a,,b" gives "a", "" and "b", and "a," gives "a" and "". A null
    // next_ marks the end, so an empty list still yields one empty field before the walk stops.
    bool next(std::string_view &field) {
        if (!next_) return false;
        size_t length = strcspn(next_, delims_);
        field = trimmed(next_, length);
        next_ = next_[length] ? next_ + length + 1 : nullptr;
        return true;
    }

  private:
    const char *next_;
    const char *delims_;
};

// Locates field `field` of the text from `offset`: its start and length.
bool find_field(const char *text, int field, int offset, const char *delims, const char **start,
                size_t *length) {
    // Unlike field_walk, this leaves blanks around the field in place. In "a,b,c" with "," as
    // delimiter, field 1 starts at position 2 with length 1, while field 3 fails because the text
    // ends before a third delimiter is passed.
    if (field < 0) return false;
    size_t text_length = strlen(text);
    // An offset outside the text is pulled to its nearest end, so the scan starts on the text or
    // on its NUL.
    const char *p = text + (offset < 0 ? 0 : (size_t)offset > text_length ? text_length : offset);
    for (int i = 0; i < field; i++) {
        p += strcspn(p, delims);
        if (!*p) return false;
        p++;
    }
    *start = p;
    *length = strcspn(p, delims);
    return true;
}

// Negative positions become 0 and those past the end become the length, which makes insertion
// there an append.
size_t clamp_position(int position, size_t length) {
    if (position < 0) return 0;
    return (size_t)position > length ? length : (size_t)position;
}

} // namespace

// ---------------------------------------------------------------------------
// Copies and concatenation

char *strdupl(const char *text) {
    // The copy comes from malloc, not from mem_alloc, so it has to be released with free or
    // strfree. NULL gives NULL.
    if (!text) return NULL;
    size_t size = strlen(text) + 1;
    char *copy = static_cast<char *>(malloc(size));
    if (copy) memcpy(copy, text, size);
    return copy;
}

// Takes the address of the pointer so that it can be cleared after the release, which makes a
// second call on the same variable harmless.
char **strfree(char **text) {
    sys_check(text);
    if (*text) {
        free(*text);
        *text = NULL;
    }
    return text;
}

// The argument list must end with a null char pointer, since nothing else stops the loop. Tracking
// the length avoids measuring the growing destination again for every piece.
char *xstrcat(char *dest, ...) {
    sys_check(dest);
    size_t length = strlen(dest);
    va_list args;
    va_start(args, dest);
    for (const char *src = va_arg(args, const char *); src; src = va_arg(args, const char *)) {
        size_t size = strlen(src) + 1;
        memmove(dest + length, src, size);
        length += size - 1;
    }
    va_end(args);
    return dest;
}

// With a null dest the pieces are measured first and a block of exactly that size plus the NUL is
// allocated, which the caller then owns. The parentheses around the name would stop a
// function-like macro of the same name from expanding here. The list must end with a null char
// pointer.
char *(xstrcpy)(char *dest, ...) {
    va_list args;
    va_start(args, dest);
    if (!dest) {
        va_list count;
        // The arguments are walked twice, once to measure and once to copy, and a va_list that has
        // been read cannot be rewound.
        va_copy(count, args);
        size_t total = 0;
        for (const char *src = va_arg(count, const char *); src; src = va_arg(count, const char *))
            total += strlen(src);
        va_end(count);
        dest = static_cast<char *>(mem_alloc_(NULL, total + 1, xstrcpy_file, xstrcpy_line));
        xstrcpy_file = "";
        xstrcpy_line = 0;
        if (!dest) {
            va_end(args);
            return NULL;
        }
    }
    // Each piece is moved with its NUL, so the destination may be a source.
    size_t length = 0;
    const char *src = va_arg(args, const char *);
    // Without any source the loop never writes a NUL, so the empty text is made here.
    if (!src) dest[0] = '\0';
    for (; src; src = va_arg(args, const char *)) {
        size_t size = strlen(src) + 1;
        memmove(dest + length, src, size);
        length += size - 1;
    }
    va_end(args);
    return dest;
}

// ---------------------------------------------------------------------------
// Case, classes and single characters

char *strlwc(char *text) {
    if (text)
        for (char *p = text; *p; p++) *p = static_cast<char>(lower(*p));
    return text;
}

char *strupc(char *text) {
    if (text)
        for (char *p = text; *p; p++) *p = upper(*p);
    return text;
}

// A NUL as the new character splits the text in place: the loop has already stepped past each
// replaced character before it tests for the end, so all occurrences are still reached.
char *strconvch(char *text, char from, char to) {
    if (text && from)
        for (char *p = text; *p; p++)
            if (*p == from) *p = to;
    return text;
}

int strcntch(const char *text, char ch) {
    sys_check(text);
    int count = 0;
    if (ch)
        for (; *text; text++)
            if (*text == ch) count++;
    return count;
}

char *strcset(char *text, char ch) {
    sys_check(text);
    memset(text, ch, strlen(text));
    return text;
}

// Compares with the last character kept rather than the last one read, so a run of any length
// shrinks to one: "a---b" becomes "a-b" for '-'. Other repeated characters stay.
char *strunique(char *text, char ch) {
    sys_check(text);
    if (!ch) return text;
    char *out = text;
    for (const char *in = text; *in; in++)
        if (!(*in == ch && out > text && out[-1] == ch)) *out++ = *in;
    *out = '\0';
    return text;
}

// The loop ends before the NUL is looked up, which matters because strchr would find it as the
// terminator of any set.
char *removechars(char *text, const char *set) {
    sys_check(text && set);
    char *out = text;
    for (const char *in = text; *in; in++)
        if (!strchr(set, *in)) *out++ = *in;
    *out = '\0';
    return text;
}

char *replacechrswith(char *text, const char *set, char ch) {
    sys_check(text && set);
    for (char *p = text; *p; p++)
        if (strchr(set, *p)) *p = ch;
    return text;
}

// ---------------------------------------------------------------------------
// Trimming, padding and shifting

char *strskp(const char *text) {
    // Skips blanks only, not tabs or line ends, and returns a pointer into the text instead of
    // moving anything.
    sys_check(text);
    while (*text == ' ') text++;
    return const_cast<char *>(text);
}

char *strcrop(char *text) {
    if (text) {
        size_t length = strlen(text);
        while (length > 0 && is_space(text[length - 1])) length--;
        text[length] = '\0';
    }
    return text;
}

// Moves the text down instead of returning a later pointer, so the address stays the one the
// caller allocated and can release.
char *ltrim(char *text) {
    sys_check(text);
    size_t skip = 0;
    while (is_space(text[skip])) skip++;
    if (skip) cut(text, skip);
    return text;
}

char *trim(char *text) {
    sys_check(text);
    return strcrop(ltrim(text));
}

char *strpad(char *text, char ch, int length) {
    return rightfill(text, ch, length);
}

// Pads on the left up to the given length: "42" with '0' and 5 becomes "00042". The buffer must
// hold length + 1 bytes, and a text already that long is left uncut.
char *leftfill(char *text, char ch, int length) {
    sys_check(text);
    size_t current = strlen(text);
    if (length > 0 && (size_t)length > current) {
        size_t add = (size_t)length - current;
        memmove(text + add, text, current + 1);
        memset(text, ch, add);
    }
    return text;
}

char *rightfill(char *text, char ch, int length) {
    sys_check(text);
    size_t current = strlen(text);
    if (length > 0 && (size_t)length > current) {
        memset(text + current, ch, (size_t)length - current);
        text[length] = '\0';
    }
    return text;
}

// Opens a blank at the front. With align, a later pair of blanks absorbs the shift so the columns
// after it stay put: "ab  c" becomes " ab c", still five long. Otherwise the text grows by one.
char *stropen(char *text, Bool align) {
    sys_check(text);
    if (align) {
        // Shift only up to the first pair of blanks, which gives up one blank.
        if (char *pair = strstr(text, "  ")) {
            memmove(text + 1, text, (size_t)(pair - text));
            text[0] = ' ';
            return text;
        }
    }
    memmove(text + 1, text, strlen(text) + 1);
    text[0] = ' ';
    return text;
}

// Drops the first character. With align, the text before the first pair of blanks moves left and
// the gap widens, keeping later columns in place: "xab  c" becomes "ab   c". The search starts at
// the second character because the first one is going away.
char *strclose(char *text, Bool align) {
    sys_check(text);
    if (!*text) return text;
    if (align) {
        // Shift only up to the first pair of blanks, which gains one blank.
        if (char *pair = strstr(text + 1, "  ")) {
            memmove(text, text + 1, (size_t)(pair - text - 1));
            pair[-1] = ' ';
            return text;
        }
    }
    cut(text, 1);
    return text;
}

// The insert must not lie inside the text, since the tail is shifted before the insert is read.
// The buffer needs room for both lengths and the NUL.
char *insertstring(char *text, const char *insert, int position) {
    sys_check(text && insert);
    size_t length = strlen(text);
    size_t at = clamp_position(position, length);
    size_t add = strlen(insert);
    memmove(text + at + add, text + at, length - at + 1);
    memcpy(text + at, insert, add);
    return text;
}

char *insertchar(char *text, char ch, int position) {
    sys_check(text);
    size_t length = strlen(text);
    size_t at = clamp_position(position, length);
    memmove(text + at + 1, text + at, length - at + 1);
    text[at] = ch;
    return text;
}

// Repeats until no occurrence is left, including ones formed by the removal itself. Deleting "ab"
// from "aabb" first leaves "ab"; the search then resumes one character back and removes that as
// well.
char *deletestring(char *text, const char *substring, Bool case_sensitive) {
    sys_check(text && substring);
    size_t length = strlen(substring);
    if (!length) return text;
    char *from = text;
    for (;;) {
        char *found = case_sensitive ? strstr(from, substring) : stricstr(from, substring);
        if (!found) break;
        cut(found, length);
        // A removal can join the text around it into a new occurrence.
        from = (size_t)(found - text) >= length - 1 ? found - (length - 1) : text;
    }
    return text;
}

// Ignores case through stricstr. The search resumes after the inserted text, so a replacement
// containing the search text, such as "a" to "aa", is not replaced again and the loop ends. The
// tail moves first, before a longer replacement can overwrite it.
char *searchreplace(char *text, const char *search, const char *replace) {
    sys_check(text && search && replace);
    size_t search_length = strlen(search);
    if (!search_length) return text;
    size_t replace_length = strlen(replace);
    for (char *p = text; (p = stricstr(p, search)) != NULL; p += replace_length) {
        memmove(p + replace_length, p + search_length, strlen(p + search_length) + 1);
        memcpy(p, replace, replace_length);
    }
    return text;
}

// Applies comma-separated "from|to" pairs one after another, each to the result of the previous
// ones, so "a|b,b|c" turns "a" into "c". Items without a bar are skipped, and only the first bar
// divides an item.
char *stringreplace(char *text, const char *list) {
    sys_check(text && list);
    std::string item;
    for (const char *p = list;;) {
        size_t length = strcspn(p, ",");
        item.assign(p, length);
        size_t bar = item.find('|');
        if (bar != std::string::npos) {
            std::string from = item.substr(0, bar), to = item.substr(bar + 1);
            searchreplace(text, from.c_str(), to.c_str());
        }
        if (!p[length]) break;
        p += length + 1;
    }
    return text;
}

// ---------------------------------------------------------------------------
// Comparison and search

int lexcmp(const char *text1, const char *text2) {
    sys_check(text1 && text2);
    for (;; text1++, text2++) {
        int c1 = lower(*text1), c2 = lower(*text2);
        if (c1 != c2 || c1 == 0) return c1 - c2;
    }
}

int lexncmp(const char *text1, const char *text2, int count) {
    sys_check(text1 && text2);
    for (;; text1++, text2++) {
        int c1 = lower(*text1), c2 = lower(*text2);
        if (c1 != c2 || c1 == 0) return c1 - c2;
        if (--count <= 0) return 0;
    }
}

// Ignores case and returns 0 for a match. A '*' after the first position accepts whatever remains,
// so "ab*" matches "abcd", and '?' stands for one character.
int lexwcmp(const char *text, const char *pattern) {
    sys_check(text && pattern);
    for (size_t i = 0;; i++) {
        char t = text[i], p = pattern[i];
        if (p == '*' && i > 0) return 0;
        if (p == '?' || p == '*') {
            if (!t) return 0; // the text ended at a wildcard
            continue;
        }
        int c1 = lower(t), c2 = lower(p);
        if (c1 != c2 || c1 == 0) return c1 - c2;
    }
}

Bool strprefixed(const char *text, const char *prefix) {
    sys_check(text && prefix);
    if (*text != *prefix) return FALSE; // also an empty prefix of a text
    // A byte at a time: most texts part from the prefix within a few bytes
    // (URLs from the CGI prefix after the "/"), and it is not measured.
    while (*prefix != '\0' && *text == *prefix) text++, prefix++;
    return *prefix == '\0' ? TRUE : FALSE;
}

// Returns the rest of the text after the prefix, as a pointer into the text, or NULL when the
// prefix does not match. Case counts.
char *strdefix(const char *text, const char *prefix) {
    sys_check(text && prefix);
    size_t length = strlen(prefix);
    return strncmp(text, prefix, length) == 0 ? const_cast<char *>(text + length) : NULL;
}

// Returns an allocated copy of what precedes the first delimiter, owned by the caller. NULL means
// either that no delimiter occurs or that memory ran out.
char *strprefix(const char *text, const char *delims) {
    sys_check(text && delims);
    size_t length = strcspn(text, delims);
    if (!text[length]) return NULL;
    char *copy = static_cast<char *>(mem_alloc(length + 1));
    if (copy) {
        memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

char *stricstr(const char *text, const char *pattern) {
    sys_check(text && pattern);
    // Differs from strstr, which finds an empty pattern at the start. Here it is never found.
    if (!*pattern) return NULL;
    size_t length = strlen(pattern);
    for (const char *p = text; *p; p++)
        if (starts_icase(p, pattern, length)) return const_cast<char *>(p);
    return NULL;
}

// The table must end with an entry whose key is NULL. The value of that entry is returned for an
// unknown key, so it serves as the default.
const char *strlookup(const STRLOOKUP *table, const char *key) {
    sys_check(table && key);
    while (table->key && strcmp(table->key, key) != 0) table++;
    return table->value;
}

// Returns 0 for a match and 1 at the first mismatch. The comparison stops when either side ends,
// so a text shorter or longer than the template can still match.
int strtempcmp(const char *text, const char *templ) {
    sys_check(text && templ);
    for (; *text && *templ; text++, templ++) {
        unsigned char c = uc(*text);
        bool matches;
        switch (*templ) {
        case ' ':
            matches = isspace(c);
            break;
        case '#':
        case '9':
            matches = isdigit(c);
            break;
        case '@':
            matches = isalnum(c);
            break;
        case 'A':
        case '_':
            matches = isalpha(c);
            break;
        case '\\':
            // The character after the backslash is compared literally and with case. A template
            // ending in the backslash has nothing more to test and counts as a match.
            if (!*++templ) return 0;
            matches = *text == *templ;
            break;
        default:
            matches = true;
            break;
        }
        if (!matches) return 1;
    }
    return 0;
}

qbyte strhash(const char *text) {
    sys_check(text);
    uint32_t hash = 0;
    for (; *text; text++) {
        // Going through signed char gives bytes above 127 the same hash whether plain char is
        // signed or not. For "ab" the steps are 97, then 97 * 16 + 98 = 1650.
        hash = (hash << 4) +
               static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*text)));
        // The top four bits are folded into lower ones and cleared before the next shift would
        // lose them, so the result stays below 2^28.
        uint32_t high = hash & 0xF0000000u;
        if (high) hash ^= high >> 24;
        hash &= ~high;
    }
    return hash;
}

// Returns the zero-based position of the field equal to the text, or -1. List fields are trimmed
// but the text is not, so a text with outer blanks finds nothing.
int matchtable(const char *text, const char *list, const char *delims, Bool case_sensitive) {
    sys_check(text && list && delims);
    field_walk fields(list, delims);
    const size_t length = strlen(text);
    std::string_view field;
    for (int index = 0; fields.next(field); index++) {
        if (field.size() != length) continue;
        // Neither holds a NUL within length: the library's comparison folds
        // as starts_icase does in the C locale.
        if (case_sensitive ? field == text : strncasecmp(field.data(), text, length) == 0)
            return index;
    }
    return -1;
}

// Leaves the file at the start of the matching line, so the caller can read that line again, and
// an identical call would find it again. The counter grows for each non-blank line read, the match
// included. The buffer must take up to 1024 bytes, and a longer line is treated as several pieces.
char *findstrinfile(FILE *file, const char *text, char *buffer, int *counter) {
    sys_check(file && text && buffer);
    char line[1024];
    for (;;) {
        long start = ftell(file);
        if (!fgets(line, sizeof line, file)) break;
        trim(line);
        if (!*line) continue;
        if (counter) (*counter)++;
        if (stricstr(line, text)) {
            strcpy(buffer, line);
            fseek(file, start, SEEK_SET);
            return buffer;
        }
    }
    buffer[0] = '\0';
    return buffer;
}

// ---------------------------------------------------------------------------
// Fields

char *getstrfld(const char *text, int field, int offset, const char *delims, char *buffer) {
    sys_check(text && delims && buffer);
    // An empty text leaves the buffer as it was, whereas a field that is not there empties it.
    if (!*text) return buffer;
    const char *start;
    size_t length;
    if (find_field(text, field, offset, delims, &start, &length)) {
        memmove(buffer, start, length);
        buffer[length] = '\0';
    } else
        buffer[0] = '\0';
    return buffer;
}

// The result includes the NUL, so it is the buffer size getstrfld needs. An empty field gives 1,
// while 0 means there is no such field or no text.
int getstrfldlen(const char *text, int field, int offset, const char *delims) {
    sys_check(text && delims);
    const char *start;
    size_t length;
    if (!*text || !find_field(text, field, offset, delims, &start, &length)) return 0;
    return (int)length + 1;
}

char *setstrfld(char *text, int field, int offset, const char *delims, const char *insert) {
    sys_check(text && delims && insert);
    const char *start;
    size_t length;
    // A text with fewer fields is left as it is.
    if (!find_field(text, field, offset, delims, &start, &length)) return text;
    size_t end = (size_t)(start - text) + length;
    // Nothing is overwritten: the insert goes behind the field and its delimiter. In "a,b",
    // inserting "X," at field 0 gives "a,X,b", so the insert has to bring its own delimiter.
    insertstring(text, insert, (int)(text[end] ? end + 1 : end));
    return text;
}

// Copies what follows the first '=' and returns NULL, with the buffer untouched, when there is
// none. Blanks after the '=' are also removed from the source text itself, while trailing ones
// stay.
char *getequval(char *text, char *buffer) {
    sys_check(text && buffer);
    char *equals = strchr(text, '=');
    if (!equals) return NULL;
    ltrim(equals + 1);
    memmove(buffer, equals + 1, strlen(equals + 1) + 1);
    return buffer;
}

// ---------------------------------------------------------------------------
// Words, wrapping, sounds and similarity

namespace {

// Lays the words out (into `out` when given) and returns the length.
size_t reformat(const char *text, size_t width, const char *prefix, char *out) {
    size_t prefix_length = strlen(prefix);
    size_t total = 0;
    // With a null out this only counts, so the measuring pass and the writing pass share the same
    // layout code and cannot disagree about the size.
    auto put = [&](const char *from, size_t count) {
        if (out) memcpy(out + total, from, count);
        total += count;
    };
    put(prefix, prefix_length);
    size_t line = prefix_length;
    for (const char *p = text;;) {
        while (is_space(*p)) p++;
        if (!*p) break;
        const char *word = p;
        while (*p && !is_space(*p)) p++;
        size_t length = (size_t)(p - word);
        // A line holds the prefix and each word with its blank.
        if (line + length + 1 > width) {
            // The blank behind each word counts towards the width: at width 6, "aa bb cc" fills
            // the first line with "aa bb " and starts a new one for "cc". Words are never split.
            put("\n", 1);
            put(prefix, prefix_length);
            line = prefix_length;
        }
        put(word, length);
        put(" ", 1);
        line += length + 1;
    }
    if (out) out[total] = '\0';
    return total;
}

} // namespace

char *strreformat(const char *text, int width, const char *prefix) {
    sys_check(text);
    if (!prefix) prefix = "";
    // Widths come from templates: a prefix that leaves no room is refused.
    if (width <= 0 || strlen(prefix) >= (size_t)width) return NULL;
    // The first pass measures and the second writes into a block of that size, which the caller
    // owns. NULL also reports a failed allocation.
    size_t length = reformat(text, (size_t)width, prefix, NULL);
    char *result = static_cast<char *>(mem_alloc(length + 1));
    if (result) reformat(text, (size_t)width, prefix, result);
    return result;
}

// Wraps in place after turning existing line ends into blanks. At width 8, "hello world" is
// scanned back from position 8 to the blank at 5, which is replaced by a line end. Where a break
// has no blank to give up, the text grows by one character, so the buffer needs spare room.
char *wordwrapstr(char *text, int width) {
    sys_check(text && width > 0);
    static const char breaks[] = " .?;!,";
    strconvch(text, '\n', ' ');
    size_t limit = (size_t)width;
    for (char *rest = text; strlen(rest) > limit;) {
        // A break at the very start of the rest would make no progress.
        size_t at = limit;
        while (at > 0 && !strchr(breaks, rest[at])) at--;
        if (at == 0)
            at = limit;
        else {
            size_t blanks = 0;
            while (is_space(rest[at + blanks])) blanks++;
            if (blanks) cut(rest + at, blanks);
        }
        insertchar(rest, '\n', (int)at);
        rest += at + 1;
    }
    return text;
}

namespace {

// Built at compile time and indexed by the unsigned byte. Letters of the six groups get '1' to '6'
// in both cases; vowels, H, W, Y and all non-letters keep '0'.
struct soundex_table {
    char code[256];
    constexpr soundex_table() : code() {
        for (char &c : code) c = '0';
        const char *groups[] = {"BFPV", "CGJKQSXZ", "DT", "L", "MN", "R"};
        for (int digit = 0; digit < 6; digit++)
            for (const char *p = groups[digit]; *p; p++) {
                code[(unsigned char)*p] = static_cast<char>('1' + digit);
                code[(unsigned char)(*p - 'A' + 'a')] = static_cast<char>('1' + digit);
            }
    }
};
constexpr soundex_table soundex_codes;

// Holds the longest code, 100 characters, and its NUL. Each call overwrites the previous result,
// so a caller comparing two codes must copy the first.
char soundex_buffer[101];

} // namespace

char *soundex(const char *text) {
    return soundexn(text, 4, FALSE);
}

// Codes the text as its first letter and group digits, padded with '0' to the size: "Robert" gives
// "R163" at size 4. An empty text gives an empty code without padding.
char *soundexn(const char *text, int size, Bool first_digit) {
    sys_check(text && size >= 1 && size <= 100);
    int n = 0;
    if (*text) {
        soundex_buffer[n++] = upper(*text);
        char previous = soundex_codes.code[uc(*text)];
        if (first_digit && n < size) soundex_buffer[n++] = previous;
        for (const char *p = text + 1; *p && n < size; p++) {
            char digit = soundex_codes.code[uc(*p)];
            if (digit != '0' && digit != previous) soundex_buffer[n++] = digit;
            // Updated for '0' codes too, so equal digits are merged only when adjacent. In
            // "Pfister" the f repeats the code of P and is dropped, giving "P236".
            previous = digit;
        }
        while (n < size) soundex_buffer[n++] = '0';
    }
    soundex_buffer[n] = '\0';
    return soundex_buffer;
}

// Scores similarity without regard to case, higher being closer; the result is not a percentage,
// as "a" against "a" gives 900. An empty text2 gives 0.
int strmatch(const char *text1, const char *text2) {
    sys_check(text1 && text2);
    static const long weights[30] = {20, 15, 13, 11, 10, 9, 8, 8, 7, 7, 7, 6, 6, 6, 6,
                                     6,  5,  5,  5,  5,  5, 4, 4, 4, 4, 4, 4, 4, 4, 4};
    long len1 = (long)strlen(text1), len2 = (long)strlen(text2);
    if (len2 == 0) return 0;
    long diff = len1 > len2 ? len1 - len2 : len2 - len1;
    long longest = len1 > len2 ? len1 : len2;
    long score = 0, count = 0;
    for (long i = 0; i < len1; i++) {
        int c = lower(text1[i]);
        long best = 0;
        long j = 0;
        while (j < len2) {
            while (j < len2 && lower(text2[j]) != c) j++;
            long k = i, run = 0;
            // At the end of text1, k rests on its NUL, which no character of text2 within len2
            // equals, so the run stops there.
            while (j < len2 && lower(text2[j]) == lower(text1[k])) {
                if (j == k) count++;
                j++;
                if (k < len1) {
                    k++;
                    run++;
                }
            }
            // The count carries over from one character of text1 to the next, so early matches
            // weigh in all later steps. For "a" against "a" it becomes 1 + 3 * 1 + 3 = 7, and the
            // score (0 + 2 * (1 + 1 + 7)) / 2 = 9.
            count += 3 * run + 3;
            if (run > best) best = run;
        }
        score = (score + 2 * (best + 1 + count)) / (len1 + 1);
    }
    long weight = longest * (len1 < 30 ? weights[len1] : 3);
    // The weight is never below 15, because longest is at least 1 and at least len1, so the
    // divisor is at least 1.
    return (int)(score * 100 / (weight / 10 + 2 * diff / longest));
}

// ---------------------------------------------------------------------------
// Eating words from the front of a text

int istoken(char **text, const char *token, int *was_token) {
    sys_check(text && *text && token && was_token);
    size_t length = strlen(token);
    char *t = *text;
    if (starts_icase(t, token, length) && !is_alpha(t[length]) && t[length] != '_') {
        cut(t, length);
        *was_token = 1;
        return 1;
    }
    *was_token = 0;
    return 0;
}

// Leading blanks are removed even when the token is absent and NULL is returned.
char *eatstr(char **text, const char *token) {
    sys_check(text && *text && token);
    ltrim(*text);
    int was_token;
    return istoken(text, token, &was_token) ? *text : NULL;
}

char *eatstrpast(char **text, const char *set) {
    sys_check(text && *text && set);
    ltrim(*text);
    size_t skip = 0;
    while ((*text)[skip] && strchr(set, (*text)[skip])) skip++;
    if (skip) cut(*text, skip);
    return *text;
}

// Removes everything up to and including the first ch. When ch is missing or NUL, the whole text
// is consumed.
char *movestrpast(char **text, char ch) {
    sys_check(text && *text);
    ltrim(*text);
    char *found = ch ? strchr(*text, ch) : NULL;
    if (found)
        cut(*text, (size_t)(found - *text) + 1);
    else
        (*text)[0] = '\0';
    return *text;
}

char *eatchar(char **text, char ch) {
    sys_check(text && *text);
    ltrim(*text);
    if (ch && (*text)[0] == ch) cut(*text, 1);
    return *text;
}

// Numbers the tokens from 1, leaving 0 for no match. The walk ends at the first empty field, so
// tokens listed behind one are not tried.
int isoneoftokens(char **text, const char *list, const char *delims, int *index) {
    sys_check(text && *text && list && delims && index);
    field_walk fields(list, delims);
    std::string_view field;
    for (int number = 1; fields.next(field) && !field.empty(); number++) {
        char *t = *text;
        if (!starts_icase(t, field.data(), field.size())) continue;
        char after = t[field.size()];
        if (is_alpha(after) || after == '_') return 0;
        cut(t, field.size());
        *index = number;
        return number;
    }
    *index = 0;
    return 0;
}

// ---------------------------------------------------------------------------
// Packed string tables

SIZED_BLOCK *strt2descr(const STRING_TABLE table) {
    sys_check(table);
    size_t size = 1;
    for (char **text = table; *text; text++) size += strlen(*text) + 1;
    sys_check(size <= UINT32_MAX);
    SIZED_BLOCK *block = mem_descr(NULL, size);
    if (!block) return NULL;
    byte_t *out = block->data;
    for (char **text = table; *text; text++) {
        size_t length = strlen(*text) + 1;
        memcpy(out, *text, length);
        out += length;
    }
    *out = 0;
    return block;
}

// Counts the strings first, then copies each into its own allocation. The caller owns the table
// and releases it with strtfree. A block without data gives a table holding only the closing NULL.
STRING_TABLE descr2strt(const SIZED_BLOCK *block) {
    sys_check(block);
    const char *data = reinterpret_cast<const char *>(block->data);
    size_t size = data ? block->size : 0;
    // Never read past the block, even when its last NUL is missing.
    size_t count = 0;
    for (size_t at = 0; at < size && data[at]; at += strnlen(data + at, size - at) + 1) count++;
    auto table = static_cast<STRING_TABLE>(mem_alloc((count + 1) * sizeof(char *)));
    if (!table) return NULL;
    size_t at = 0;
    for (size_t i = 0; i < count; i++) {
        size_t length = strnlen(data + at, size - at);
        table[i] = static_cast<char *>(mem_alloc(length + 1));
        if (!table[i]) {
            // The entry that failed is NULL and so ends the table for strtfree, which releases
            // just the strings made so far and never reads the unset entries behind it.
            strtfree(table);
            return NULL;
        }
        memcpy(table[i], data + at, length);
        table[i][length] = '\0';
        at += length + 1;
    }
    table[count] = NULL;
    return table;
}

void strtfree(STRING_TABLE table) {
    if (!table) return;
    // Each string must be a separate tracked allocation, as descr2strt makes them; the strings go
    // first because their pointers live in the table.
    for (char **text = table; *text; text++) mem_free(*text);
    mem_free(table);
}
