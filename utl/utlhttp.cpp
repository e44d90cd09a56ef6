// Text conversions of the web and CGI helpers.
#include "utl/utlhttp.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utl/utldate.h"
#include "utl/utlfile.h"
#include "utl/utlfind.h"
#include "utl/utlstr.h"

// Converts text to and from URL escapes and HTML entities, splits queries and CGI input into
// fields, and turns a multipart form body into one URL-style query. The query functions build on
// http_query2strt, which splits first and unescapes afterwards. For a multipart body, BodyReader
// feeds decode_parts, which writes uploads to files and puts the escaped fields in a symbol table
// that http_multipart2url joins into text. The cgi_fld functions work on the still escaped input
// and decode a field only when asked for it. Results are new blocks or go to the caller's buffers,
// except for the static text of http_time_str.
static const char module_name[] = "utlhttp";

namespace {

bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The value of an ASCII hexadecimal digit, -1 for anything else.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Shared by http_escape and http_escape_hex. With outmax 0 the size comes from http_escape_size,
// so a caller that passes its own buffer with 0 must have that much room. With a smaller outmax
// the text is cut before the first character whose whole escape does not fit, never inside an
// escape.
char *escape(const char *text, char *result, size_t outmax, Bool hex_spaces) {
    sys_check(text != NULL);
    if (outmax == 0) outmax = http_escape_size(text);
    if (result == NULL) {
        result = static_cast<char *>(mem_alloc(outmax));
        if (result == NULL) return NULL;
    }
    char *out = result;
    // One byte is held back for the closing NUL, so an explicit outmax must be at least 1.
    size_t room = outmax - 1;
    for (const char *in = text; *in;) {
        size_t written = http_escape_char(*in, out, room, hex_spaces);
        if (written == 0) break;
        out += written;
        room -= written;
        // One "%0A%0D" stands for a whole CR LF or LF CR pair.
        if (is_line_end(in[0]) && is_line_end(in[1]) && in[0] != in[1])
            in += 2;
        else
            in++;
    }
    *out = '\0';
    return result;
}

// Works in place when result is NULL. That is possible because a decoded character is never longer
// than its source, so out cannot overtake in. With drop_cr the "%0A%0D" written by escape comes
// back as a single LF.
char *unescape(char *text, char *result, bool plus_is_blank, bool drop_cr) {
    sys_check(text != NULL);
    char *out = result ? result : text;
    const char *in = text;
    while (*in) {
        // The tests run left to right and stop at a NUL, so a "%" at the very end never reads past
        // the text. A "%" without two hex digits behind it is copied as it stands.
        if (in[0] == '%' && hex_value(in[1]) >= 0 && hex_value(in[2]) >= 0) {
            in++;
            const char code = static_cast<char>(decode_hex(&in, 2));
            if (code == '\0') break; // an escaped NUL ends the text
            // decode_hex has already moved past both digits, so leaving the CR out needs no
            // further step.
            if (code == '\r' && drop_cr) continue;
            *out++ = code;
        } else if (in[0] == '+' && plus_is_blank) {
            *out++ = ' ';
            in++;
        } else
            *out++ = *in++;
    }
    *out = '\0';
    return result ? result : text;
}

} // namespace

// ---------------------------------------------------------------------------
// URL escaping

char *http_escape(const char *text, char *result, size_t outmax) {
    return escape(text, result, outmax, FALSE);
}

char *http_escape_hex(const char *text, char *result, size_t outmax) {
    return escape(text, result, outmax, TRUE);
}

// Counts the closing NUL and follows the line end pairing of escape. A blank counts as 3, which is
// exact for "%20" and more than enough for "+". For "a b" and CR LF the sum is 1 + 1 + 3 + 1 + 6 =
// 12.
size_t http_escape_size(const char *text) {
    sys_check(text != NULL);
    size_t size = 1;
    for (const char *in = text; *in; in++) {
        if (is_alnum(*in))
            size += 1;
        else if (is_line_end(*in)) {
            size += 6;
            if (is_line_end(in[1]) && in[1] != in[0]) in++;
        } else
            size += 3;
    }
    return size;
}

// Writes one character's escape without a NUL and returns its length, or 0 with nothing written
// when it does not fit. Either CR or LF alone becomes the full "%0A%0D"; joining a pair into one
// escape is left to the caller.
size_t http_escape_char(char code, char *result, size_t outmax, Bool hex_spaces) {
    static const char hex_digit[] = "0123456789ABCDEF";
    sys_check(result != NULL);
    if (is_alnum(code) || (code == ' ' && !hex_spaces)) {
        if (outmax < 1) return 0;
        *result = code == ' ' ? '+' : code;
        return 1;
    }
    if (is_line_end(code)) {
        if (outmax < 6) return 0;
        memcpy(result, "%0A%0D", 6);
        return 6;
    }
    if (outmax < 3) return 0;
    // Plain char may be signed, and a byte above 127 would then give a negative index into
    // hex_digit.
    const unsigned char byte = static_cast<unsigned char>(code);
    result[0] = '%';
    result[1] = hex_digit[byte >> 4];
    result[2] = hex_digit[byte & 0x0F];
    return 3;
}

char *http_unescape(char *text, char *result) {
    return unescape(text, result, true, true);
}

char *http_unescape_hex(char *text, char *result) {
    return unescape(text, result, false, false);
}

// Reads at most outmax digits, or as many as there are when outmax is 0, and leaves *input at the
// first character not used. "1F" gives 1 * 16 + 15 = 31. No digit at all gives 0 with *input
// unmoved, and digits beyond the width of unsigned long push the highest ones out.
unsigned long decode_hex(const char **input, size_t outmax) {
    sys_check(input != NULL && *input != NULL);
    unsigned long value = 0;
    const char *in = *input;
    for (size_t count = 0; outmax == 0 || count < outmax; count++, in++) {
        const int digit = hex_value(*in);
        if (digit < 0) break;
        value = value * 16 + static_cast<unsigned long>(digit);
    }
    *input = in;
    return value;
}

// ---------------------------------------------------------------------------
// Entities

namespace {

// Serves both directions: encode_meta_char copies the text whole, while decode_meta_charn compares
// only the name between "&" and ";".
const struct {
    const char *text; // "&" name ";"
    char code;
} entities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};

// An ampersand with no semicolon this close to the end may be an entity cut
// by the caller's buffer.
const size_t ENTITY_TAIL = 11;

} // namespace

// Returns the characters written, or 0 when they would not leave a byte free for the caller's NUL:
// "&lt;" has 4 characters and so needs an outmax of at least 5. With html TRUE the text counts as
// markup already and each character passes unchanged.
size_t encode_meta_char(char *output, char code, size_t outmax, Bool html) {
    sys_check(output != NULL);
    const char *entity = NULL;
    if (!html)
        for (const auto &known : entities)
            if (known.code == code) entity = known.text;
    if (entity) {
        const size_t length = strlen(entity);
        if (length >= outmax) return 0;
        memcpy(output, entity, length);
        return length;
    }
    if (outmax <= 1) return 0;
    *output = code;
    return 1;
}

// Stops before the first character that does not fit and leaves *input there, so a long text can
// be encoded in several calls with the same pointer. Since encode_meta_char never uses up the last
// byte of room, the NUL has a place.
size_t http_encode_meta(char *output, const char **input, size_t outmax, Bool html) {
    sys_check(output != NULL && input != NULL && *input != NULL);
    if (outmax == 0) return 0;
    char *out = output;
    size_t room = outmax;
    while (**input) {
        const size_t written = encode_meta_char(out, **input, room, html);
        if (written == 0) break;
        out += written;
        room -= written;
        (*input)++;
    }
    *out = '\0';
    return static_cast<size_t>(out - output);
}

// The counterpart of http_encode_meta, but a full output does not stop it: the input is read on
// and the surplus dropped. With outmax 0 nothing is stored, not even the NUL, and the result is 0.
size_t http_decode_meta(char *output, const char **input, size_t outmax) {
    sys_check(output != NULL && input != NULL && *input != NULL);
    char *out = output;
    char *const last = outmax ? output + outmax - 1 : output;
    // Once the output is full the input is still consumed.
    auto put = [&](char code) {
        if (out < last) *out++ = code;
    };
    const char *in = *input;
    while (*in) {
        if (*in != '&') {
            put(*in++);
            continue;
        }
        const char *semicolon = strchr(in + 1, ';');
        if (semicolon == NULL) {
            // Fewer than 11 characters from the ampersand on may be the start of an entity, so
            // *input stays at the ampersand and the caller can try again with more text behind it.
            // A text ending in "AT&T" therefore stops before "&T". With 11 or more left the
            // ampersand is ordinary text.
            if (strnlen(in, ENTITY_TAIL) < ENTITY_TAIL) break;
            put(*in++);
            continue;
        }
        const char code = decode_meta_charn(in + 1, static_cast<size_t>(semicolon - in - 1));
        // Not an entity: only the ampersand is copied, and the characters behind it go through the
        // loop again, where another entity may begin.
        if (code == '\0')
            put(*in++);
        else {
            put(code);
            in = semicolon + 1;
        }
    }
    if (outmax) *out = '\0';
    *input = in;
    return static_cast<size_t>(out - output);
}

// Takes the part between "&" and ";" and returns its character, or NUL when it is unknown. A
// number that comes to 0 therefore looks the same as an unknown name, and http_decode_meta copies
// it literally.
char decode_meta_charn(const char *input, size_t length) {
    sys_check(input != NULL);
    if (length > 0 && input[0] == '#') {
        const bool hex = length > 1 && input[1] == 'x';
        const unsigned base = hex ? 16 : 10;
        unsigned value = 0;
        for (size_t at = hex ? 2 : 1; at < length; at++) {
            const int digit = hex_value(input[at]);
            if (digit < 0 || static_cast<unsigned>(digit) >= base) return '\0';
            // Keeps the low byte only, which also stops a long number from overflowing. "#321"
            // goes 3, 32, 321 % 256 = 65, the letter A.
            value = (value * base + static_cast<unsigned>(digit)) % 256;
        }
        return static_cast<char>(value);
    }
    // The stored text is two characters longer than the name, for "&" and ";". Comparing the
    // lengths first keeps memcmp within both texts.
    for (const auto &known : entities)
        if (strlen(known.text) == length + 2 && memcmp(known.text + 1, input, length) == 0)
            return known.code;
    return '\0';
}

// ---------------------------------------------------------------------------
// Queries and forms

STRING_TABLE http_query2strt(const char *query) {
    sys_check(query != NULL);
    if (*query == '&') query++;
    // Escaped separators survive the split and are decoded afterwards.
    std::vector<std::string> fields(1);
    for (const char *in = query; *in; in++) {
        if (*in == '&' || *in == ';')
            fields.emplace_back();
        else
            fields.back() += *in;
    }
    auto table = static_cast<STRING_TABLE>(mem_alloc((fields.size() + 1) * sizeof(char *)));
    if (table == NULL) return NULL;
    size_t count = 0;
    table[0] = NULL;
    for (std::string &field : fields) {
        http_unescape(field.data(), NULL);
        table[count] = mem_strdup(field.c_str());
        if (table[count] == NULL) {
            strtfree(table);
            return NULL;
        }
        // The table is closed after every string, so strtfree can release a partly filled one when
        // the next copy fails.
        table[++count] = NULL;
    }
    return table;
}

SYMBOL_TABLE *http_query2symb(const char *query) {
    STRING_TABLE strings = http_query2strt(query);
    if (strings == NULL) return NULL;
    SYMBOL_TABLE *table = strt2symb_(strings, module_name, __LINE__);
    strtfree(strings);
    return table;
}

SIZED_BLOCK *http_query2descr(const char *query) {
    STRING_TABLE strings = http_query2strt(query);
    if (strings == NULL) return NULL;
    SIZED_BLOCK *block = strt2descr(strings);
    strtfree(strings);
    return block;
}

// Stores each "name=value" field under prefix + name and returns how many were stored. Fields
// without "=" are passed over. The split is at the first "=", so a value may contain more of them.
int cgi_parse_query_vars(SYMBOL_TABLE *symtab, const char *query, const char *prefix) {
    sys_check(symtab != NULL && query != NULL);
    STRING_TABLE strings = http_query2strt(query);
    if (strings == NULL) return 0;
    int count = 0;
    std::string name;
    for (char **field = strings; *field; field++) {
        const char *equals = strchr(*field, '=');
        if (equals == NULL) continue;
        name = prefix ? prefix : "";
        name.append(*field, static_cast<size_t>(equals - *field));
        if (sym_assume_symbol(symtab, name.c_str(), equals + 1)) count++;
    }
    strtfree(strings);
    return count;
}

int cgi_parse_file_vars(SYMBOL_TABLE *symtab, FILE *file, const char *prefix, size_t size) {
    sys_check(symtab != NULL && file != NULL && size <= 65535);
    char *data = static_cast<char *>(mem_alloc(size + 1));
    if (data == NULL) return 0;
    // The NUL goes where the read ended, so a file shorter than size is parsed for what it holds.
    data[fread(data, 1, size, file)] = '\0';
    const int count = cgi_parse_query_vars(symtab, data, prefix);
    mem_free(data);
    return count;
}

// Runs over the symbols twice, first for the exact size and then to copy, so both loops must count
// the same parts. A symbol a with value 1 and a symbol b without a value give "a=1&b=", which is 6
// characters and a NUL, size 7. Values are copied as they stand, since decode_parts has escaped
// them already.
SIZED_BLOCK *http_multipart2url(const SYMBOL_TABLE *symtab) {
    if (symtab == NULL) return NULL;
    size_t size = 1;
    for (const SYMBOL_ENTRY *symbol = symtab->symbols; symbol; symbol = symbol->next)
        size += strlen(symbol->name) + 1 + (symbol->value ? strlen(symbol->value) : 0) +
                (symbol->next ? 1 : 0);
    SIZED_BLOCK *block = mem_descr(NULL, size);
    if (block == NULL) return NULL;
    char *out = reinterpret_cast<char *>(block->data);
    for (const SYMBOL_ENTRY *symbol = symtab->symbols; symbol; symbol = symbol->next) {
        const size_t name_length = strlen(symbol->name);
        memcpy(out, symbol->name, name_length);
        out += name_length;
        *out++ = '=';
        if (symbol->value) {
            const size_t value_length = strlen(symbol->value);
            memcpy(out, symbol->value, value_length);
            out += value_length;
        }
        if (symbol->next) *out++ = '&';
    }
    *out = '\0';
    return block;
}

// ---------------------------------------------------------------------------
// Multipart form bodies

namespace {

const size_t MULTIPART_BLOCK = 16384;
// The longest boundary kept from the first line. The CR LF put before it in the separator comes on
// top of that.
const size_t BOUNDARY_MAX = 77;
const size_t HEADER_MAX = 16384; // a longer part header is not a form's

// Reads the body file in blocks; the bytes not yet used lie in
// buffer[start, end).
class BodyReader {
  public:
    // keep is extra room beyond one block, for bytes still waiting when the next block is read. It
    // is not a hard limit, since fill enlarges a full buffer.
    BodyReader(FILE *file, size_t keep) : file(file), buffer(MULTIPART_BLOCK + keep) {}

    // At least `count` bytes ready unless the file ends first; how many are.
    size_t want(size_t count) {
        while (end - start < count && !at_eof) fill();
        return end - start;
    }
    // Valid only for offsets below what want has just returned.
    char peek(size_t offset = 0) const { return buffer[start + offset]; }
    void skip(size_t count) { start += count; }

    // Passes the bytes up to the pattern to `sink` (which may refuse them)
    // and moves past the pattern. FALSE when the file ends first (its rest
    // went to the sink) or the sink refused.
    template <class Sink>
    bool copy_until(const std::string &pattern, uint32_t *shift, Bool *built, Sink sink) {
        // One round per buffer load, so the sink may be called many times for one part, and also
        // with 0 bytes. The pattern must not be empty, and shift and built must belong to this
        // pattern alone, because the table is kept from round to round and from call to call.
        for (;;) {
            const char *data = buffer.data() + start;
            const size_t ready = end - start;
            const char *hit = static_cast<const char *>(
                memfind_rb(data, ready, pattern.data(), pattern.size(), shift, built));
            if (hit) {
                const size_t before = static_cast<size_t>(hit - data);
                start += before + pattern.size();
                return sink(data, before);
            }
            // The pattern may begin in the last bytes: they wait for more.
            const size_t held = at_eof ? 0 : std::min(ready, pattern.size() - 1);
            if (!sink(data, ready - held)) return false;
            start += ready - held;
            if (at_eof) return false;
            fill();
        }
    }

  private:
    // Moves the unused bytes to the front before reading, so pointers into the buffer are invalid
    // afterwards. copy_until takes its data pointer anew in each round for that reason.
    void fill() {
        if (start > 0) {
            memmove(buffer.data(), buffer.data() + start, end - start);
            end -= start;
            start = 0;
        }
        // Without free space fread would be asked for 0 bytes and return 0, which the test below
        // would take for the end of the file.
        if (end == buffer.size()) buffer.resize(buffer.size() * 2);
        const size_t got = fread(buffer.data() + end, 1, buffer.size() - end, file);
        end += got;
        if (got == 0) at_eof = true;
    }

    FILE *file;
    std::vector<char> buffer;
    size_t start = 0, end = 0;
    bool at_eof = false;
};

// The header items of one part, as name and value.
typedef std::vector<std::pair<std::string, std::string>> HEADER_ITEMS;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Each header line, and each ";"-separated item in it, gives a name (before
// ": " or "=") and a value (unquoted, unescaped).
HEADER_ITEMS parse_part_header(const std::string &header) {
    HEADER_ITEMS items;
    std::string_view rest(header);
    while (!rest.empty()) {
        const size_t line_end = rest.find('\n');
        std::string_view line = rest.substr(0, line_end);
        rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 1);
        while (!line.empty()) {
            const size_t semicolon = line.find(';');
            std::string_view item = trimmed(line.substr(0, semicolon));
            line = semicolon == std::string_view::npos ? std::string_view()
                                                       : line.substr(semicolon + 1);
            const size_t colon = item.find(": "), equals = item.find('=');
            // npos is the largest size_t, so the smaller value is whichever separator comes first,
            // and npos remains only when neither is present.
            const size_t split = std::min(colon, equals);
            if (split == std::string_view::npos) continue;
            std::string_view value = trimmed(item.substr(split + (split == colon ? 2 : 1)));
            if (!value.empty() && value.front() == '"') {
                value.remove_prefix(1);
                if (!value.empty() && value.back() == '"') value.remove_suffix(1);
            }
            std::string decoded(value);
            // http_unescape works in the string's own storage and returns that same text, whose
            // new length is then set on the string.
            decoded.resize(strlen(http_unescape(decoded.data(), NULL)));
            items.emplace_back(std::string(trimmed(item.substr(0, split))), std::move(decoded));
        }
    }
    return items;
}

// Gives the first item of exactly that name, with case respected. An item with an empty value
// still gives a pointer, so filename="" counts as a file field. The pointer is good as long as the
// items are unchanged.
const std::string *header_item(const HEADER_ITEMS &items, const char *name) {
    for (const auto &item : items)
        if (item.first == name) return &item.second;
    return NULL;
}

// The format with its first "%s" replaced by the name, as plain text: the
// name comes from the client and must never act as a format.
std::string format_name(const char *format, const std::string &name) {
    std::string result(format);
    const size_t at = result.find("%s");
    if (at != std::string::npos) result.replace(at, 2, name);
    return result;
}

// Sets the symbol to the escaped text; FALSE when memory runs out.
bool set_escaped(SYMBOL_TABLE *table, const std::string &name, const char *text) {
    char *escaped = http_escape(text, NULL, 0);
    if (escaped == NULL) return false;
    const bool done = sym_assume_symbol(table, name.c_str(), escaped) != NULL;
    mem_free(escaped);
    return done;
}

// A new upload file in the directory: get_tmp_file_name creates it
// exclusively (mode 0600), and it is opened again without following a link,
// so a file or link planted at its name is never written. Its tracked name
// with *handle open for writing, or NULL.
char *create_upload(const char *store_path, qbyte *counter, int *handle) {
    char *name = get_tmp_file_name(store_path, counter, "tmp");
    if (name == NULL) return NULL;
    *handle = open(name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    // The check is made on the open handle and not on the name, so it concerns the very file that
    // will be written.
    if (*handle >= 0 && fstat(*handle, &info) == 0 && S_ISREG(info.st_mode)) return name;
    if (*handle >= 0) close(*handle);
    *handle = -1;
    // get_tmp_file_name has already created the file, so giving up here must remove it as well as
    // release the name.
    unlink(name);
    mem_free(name);
    return NULL;
}

// Reads the parts of the body into the table; FALSE when memory runs out.
bool decode_parts(BodyReader &reader, const std::string &separator, const char *store_path,
                  const char *local_format, SYMBOL_TABLE *table) {
    static const std::string header_end = "\r\n\r\n";
    uint32_t separator_shift[FIND_TABLE_SIZE], header_shift[FIND_TABLE_SIZE];
    Bool separator_built = FALSE, header_built = FALSE;
    qbyte counter = 1;

    for (;;) {
        // Just past a separator: "--" ends the body.
        if (reader.want(2) >= 2 && reader.peek(0) == '-' && reader.peek(1) == '-') return true;
        while (reader.want(1) && is_line_end(reader.peek())) reader.skip(1);
        if (reader.want(1) == 0) return true;

        std::string header;
        const bool header_whole = reader.copy_until(header_end, header_shift, &header_built,
                                                    [&](const char *data, size_t size) {
                                                        if (header.size() + size > HEADER_MAX)
                                                            return false;
                                                        header.append(data, size);
                                                        return true;
                                                    });
        if (!header_whole) return true;
        const HEADER_ITEMS items = parse_part_header(header);
        const std::string *name = header_item(items, "name");
        const std::string *filename = header_item(items, "filename");

        if (name && filename) {
            // create_upload does not touch the handle when it gets no name, so -1 has to be set
            // here for the test before close.
            int handle = -1;
            char *stored = create_upload(store_path, &counter, &handle);
            bool written = stored != NULL;
            size_t size = 0;
            const bool complete = reader.copy_until(
                separator, separator_shift, &separator_built, [&](const char *data, size_t count) {
                    // After a failed write, or with no file at all, the sink still accepts the
                    // data, because the body must be read up to the separator for the next part to
                    // be found.
                    if (written) written = file_write_all(handle, data, count) == count;
                    size += count;
                    return true;
                });
            // Some write errors are reported only by close, so its result decides as well whether
            // the upload counts as stored.
            if (handle >= 0 && close(handle) != 0) written = false;
            // An empty, failed or cut-off upload leaves no file and no name.
            if (stored && (size == 0 || !written || !complete)) {
                unlink(stored);
                // Only the text is emptied. The block is still passed on as an empty path and
                // released further down.
                stored[0] = '\0';
            }
            bool done = true;
            // A complete file part sets two symbols: the field's own name gets the client's file
            // name, and the name made from local_format gets the path of the stored file, empty
            // when nothing was stored.
            if (complete)
                done = set_escaped(table, *name, filename->c_str()) &&
                       set_escaped(table, format_name(local_format, *name), stored ? stored : "");
            if (stored) mem_free(stored);
            if (!done) return false;
            if (!complete) return true;
        } else {
            std::string body;
            const bool complete = reader.copy_until(separator, separator_shift, &separator_built,
                                                    [&](const char *data, size_t count) {
                                                        // A part without a name is read to its end but not
                                                        // kept. This includes one that has only a filename.
                                                        if (name) body.append(data, count);
                                                        return true;
                                                    });
            if (!complete) return true;
            if (name && !set_escaped(table, *name, body.c_str())) return false;
        }
    }
}

} // namespace

SIZED_BLOCK *http_multipart_decode(const char *mime_file, const char *store_path,
                                   const char *local_format) {
    sys_check(mime_file != NULL && store_path != NULL && local_format != NULL);
    // Without "%s" every upload would set its path under the same symbol, whatever the field's
    // name.
    if (strstr(local_format, "%s") == NULL) return NULL;
    FILE *file = file_open(mime_file, 'r');
    if (file == NULL) return NULL;

    // The first line is the boundary; parts end at CR LF and the boundary.
    BodyReader reader(file, BOUNDARY_MAX + 8);
    std::string separator = "\r\n";
    // A first line "--XYZ" gives the separator CR LF "--XYZ". The CR LF belongs to it so that the
    // line end before a boundary does not become part of the field's data.
    while (reader.want(1) && reader.peek() != '\n') {
        if (reader.peek() != '\r' && separator.size() < BOUNDARY_MAX + 2)
            separator += reader.peek();
        reader.skip(1);
    }
    if (reader.want(1)) reader.skip(1);

    SYMBOL_TABLE *table = sym_create_table();
    SIZED_BLOCK *result = NULL;
    if (table) {
        // Size 2 means that the first line was empty or the file had no bytes. No parts are read
        // then, and the result is the empty text of an empty table, not NULL.
        if (separator.size() == 2 ||
            decode_parts(reader, separator, store_path, local_format, table))
            result = http_multipart2url(table);
        sym_delete_table(table);
    }
    file_close(file);
    return result;
}

// ---------------------------------------------------------------------------
// URLs and time

Bool is_full_url(const char *url) {
    sys_check(url != NULL);
    const char *scan = url;
    while (is_alnum(*scan) || *scan == '+' || *scan == '-' || *scan == '.') scan++;
    return scan > url && *scan == ':';
}

char *build_full_url(const char *uri, const char *base_uri) {
    sys_check(uri != NULL && base_uri != NULL);
    if (is_full_url(uri) || *uri == '/') return mem_strdup(uri);
    const char *slash = strrchr(base_uri, '/');
    const char *base = slash ? base_uri : "/";
    const size_t base_length = slash ? static_cast<size_t>(slash - base_uri) + 1 : 1;
    const size_t uri_length = strlen(uri);
    char *result = static_cast<char *>(mem_alloc(base_length + uri_length + 1));
    if (result == NULL) return NULL;
    memcpy(result, base, base_length);
    memcpy(result + base_length, uri, uri_length + 1);
    return result;
}

char *http_time_str(void) {
    static const char *const month_name[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The next call overwrites this text. With a four-digit year the part up to and including the
    // blank takes 21 characters, which leaves 8 for the zone and one for the NUL; a longer zone is
    // cut by snprintf.
    static char buffer[30];
    const time_t now = date_clock();
    const struct tm local = *safe_localtime(&now);
    snprintf(buffer, sizeof(buffer), "%02d/%s/%04d:%02d:%02d:%02d %s", local.tm_mday,
             month_name[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
             local.tm_sec, timezone_string_at(now));
    return buffer;
}

// ---------------------------------------------------------------------------
// CGI program helpers

namespace {

// CONTENT_LENGTH as a number: decimal digits only, at most INT_MAX; -1 when
// it is anything else.
long content_length(const char *text) {
    if (text == NULL || *text == '\0') return -1;
    long value = 0;
    for (const char *scan = text; *scan; scan++) {
        if (*scan < '0' || *scan > '9') return -1;
        value = value * 10 + (*scan - '0');
        // Tested after every digit, so the value never grows past ten times INT_MAX plus 9, which
        // a 64-bit long holds however many digits follow.
        if (value > INT_MAX) return -1;
    }
    return value;
}

// The fields of a CGI input: texts between "&", up to the first empty one.
std::vector<std::string> cgi_fields(const char *input) {
    std::vector<std::string> fields;
    for (const char *scan = input; *scan;) {
        const size_t length = strcspn(scan, "&");
        if (length == 0) break;
        fields.emplace_back(scan, length);
        scan += length;
        if (*scan) scan++;
    }
    return fields;
}

// The unescaped text after the field's first "=", without leading white
// space; empty when there is no "=".
std::string cgi_value(const std::string &field) {
    // getequval gets a copy of the field to work on, and a value buffer as large as the field with
    // its NUL.
    std::string text = field, value(field.size() + 1, '\0');
    if (getequval(text.data(), value.data()) == NULL) return std::string();
    http_unescape(value.data(), NULL);
    value.resize(strlen(value.c_str()));
    return value;
}

// A field without "=" is all name, as find then gives npos. The name stays escaped.
std::string cgi_name(const std::string &field) {
    return field.substr(0, field.find('='));
}

} // namespace

// Method 0 takes QUERY_STRING, 1 reads the body from stdin, and 2 chooses the body unless
// CONTENT_LENGTH is unset or zero. NULL stands for no input as well as for a failure. The body is
// a plain malloc block, and reading it uses up stdin, so it can be fetched once.
char *cgi_get_input(int method) {
    sys_check(method >= 0 && method <= 2);
    const char *length_text = getenv("CONTENT_LENGTH");
    // An unusable length comes back as -1 and so selects the body, where the length test then
    // gives NULL instead of falling back to the query.
    if (method == 2) method = length_text && content_length(length_text) != 0 ? 1 : 0;
    if (method == 0) {
        const char *query = getenv("QUERY_STRING");
        return query && *query ? strdupl(query) : NULL;
    }
    const long length = content_length(length_text);
    if (length <= 0) return NULL;
    char *data = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
    if (data == NULL) return NULL;
    // A body shorter than announced is refused as a whole, so callers never see a cut-off form.
    if (fread(data, 1, static_cast<size_t>(length), stdin) != static_cast<size_t>(length)) {
        free(data);
        return NULL;
    }
    data[length] = '\0';
    return data;
}

// Trims the caller's name in place. Each matching field replaces the value found before, so the
// last one wins, and without a match result becomes an empty text. The result buffer must be large
// enough, as no size is passed.
char *cgi_fld_by_name(char *name, const char *input, char *result) {
    sys_check(name != NULL && input != NULL && result != NULL);
    trim(name);
    const int length = static_cast<int>(strlen(name));
    std::string value;
    for (const std::string &field : cgi_fields(input))
        if (lexncmp(field.c_str(), name, length) == 0) value = cgi_value(field);
    memcpy(result, value.c_str(), value.size() + 1);
    return result;
}

// Counts fields from 0. An index out of range gives empty texts, so that case looks like a field
// without a value. Buffer sizes can be had beforehand from cgi_fld_len_by_index, plus one byte
// each for the NUL.
char *cgi_fld_by_index(int index, const char *input, char *value, char *name) {
    sys_check(input != NULL && value != NULL);
    const std::vector<std::string> fields = cgi_fields(input);
    value[0] = '\0';
    if (name) name[0] = '\0';
    if (index >= 0 && static_cast<size_t>(index) < fields.size()) {
        const std::string &field = fields[static_cast<size_t>(index)];
        const std::string text = cgi_value(field);
        memcpy(value, text.c_str(), text.size() + 1);
        if (name) {
            const std::string field_name = cgi_name(field);
            memcpy(name, field_name.c_str(), field_name.size() + 1);
        }
    }
    return value;
}

// Gives the lengths that cgi_fld_by_index would store, without the NUL. For "a=1&b=x%20y" and
// index 1 the value "x y" has length 3 and the name 1. Both sizes are optional, and an index out
// of range gives 0.
int cgi_fld_len_by_index(int index, const char *input, int *value_size, int *name_size) {
    sys_check(input != NULL);
    const std::vector<std::string> fields = cgi_fields(input);
    int value_length = 0, name_length = 0;
    if (index >= 0 && static_cast<size_t>(index) < fields.size()) {
        const std::string &field = fields[static_cast<size_t>(index)];
        value_length = static_cast<int>(cgi_value(field).size());
        name_length = static_cast<int>(cgi_name(field).size());
    }
    if (value_size) *value_size = value_length;
    if (name_size) *name_size = name_length;
    return value_length;
}

// Prints the file to stdout with the replacements of list, a comma-separated series of "old|new"
// items. Returns 1 when the file cannot be opened, otherwise 0.
int displayform(const char *filename, const char *list) {
    enum { PIECE_MAX = 1023 };
    sys_check(filename != NULL && list != NULL);
    FILE *file = file_open(filename, 'r');
    if (file == NULL) return 1;
    std::string line;
    std::vector<char> work;
    for (int ch = 0; ch != EOF;) {
        line.clear();
        while ((ch = getc(file)) != EOF && ch != '\n') line += static_cast<char>(ch);
        // A final LF adds no empty line to the output, while a last line without one is still
        // printed.
        if (ch == EOF && line.empty()) break;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A longer line is printed in pieces of the most a line may hold.
        for (size_t at = 0; at == 0 || at < line.size(); at += PIECE_MAX) {
            // A line of 2500 characters gives pieces of 1023, 1023 and 454. An empty line passes
            // once with length 0, so its line end is still printed.
            const size_t length = std::min<size_t>(PIECE_MAX, line.size() - at);
            // stringreplace writes in place: room for every replacement to grow.
            size_t room = length + 1;
            // Each item is sized on the room left by the ones before it, because it may also match
            // text they put in. For 10 characters room is 11, and "ab|wxyz" can match at most 11 /
            // 2 = 5 times at 4 characters each, which makes 31.
            for (const char *item = list; *item;) {
                const size_t item_length = strcspn(item, ",");
                const char *bar = static_cast<const char *>(memchr(item, '|', item_length));
                // An item without "|" adds no room, and one with nothing before the "|" is left
                // out because its length is the divisor.
                if (bar && bar > item)
                    room += (room / static_cast<size_t>(bar - item)) *
                            (item_length - static_cast<size_t>(bar - item) - 1);
                item += item_length;
                if (*item) item++;
            }
            work.assign(room, '\0');
            memcpy(work.data(), line.data() + at, length);
            strcrop(work.data());
            if (*list) stringreplace(work.data(), list);
            fputs(work.data(), stdout);
            fputc('\n', stdout);
        }
    }
    file_close(file);
    return 0;
}
