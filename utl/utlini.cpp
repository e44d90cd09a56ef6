// Configuration files: reading ini text into a symbol table and writing a
// table back as ini text.
#include "utl/utlini.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "utl/utldate.h"
#include "utl/utlenv.h"
#include "utl/utlfile.h"
#include "utl/utlstr.h"
#include "utl/utltron.h"

static const char module_name[] = "utlini";

enum {
    INI_LINE_MAX = FILE_LINE_MAX, // a line as the line reader gives it; a key's full name
    INI_JOIN_MAX = 1023           // a quoted value's line with its continuations joined
};

static const char end_marker[] = "#*END";

// Shared by every operation; valid until the next call into the module.
static char iniline[INI_LINE_MAX + 1];
static char inisection[INI_LINE_MAX + 1];
static char inikeyword[INI_LINE_MAX + 1];
static char inivalue[INI_LINE_MAX + 1];
static char ininame[INI_LINE_MAX + 1];

// Copies at most size - 1 bytes and terminates.
static void copy_bounded(char *dest, const char *source, size_t size) {
    size_t length = strnlen(source, size - 1);
    memcpy(dest, source, length);
    dest[length] = '\0';
}

// The closing quote of a quoted value (text[0] is the opening one), a
// backslash protecting the character after it; NULL when there is none.
static char *closing_quote(char *text) {
    for (char *scan = text + 1; *scan; scan++) {
        if (*scan == '\\') {
            if (*++scan == '\0') break;
        } else if (*scan == '"')
            return scan;
    }
    return NULL;
}

// While a quoted value (which lies in iniline) has no closing quote and the
// line ends in "-", the "-" is replaced by the next line, up to INI_JOIN_MAX
// characters in all. A value closed on its line is never joined, whatever
// its comment ends with.
static void join_continuations(FILE *file, char *value) {
    size_t length = static_cast<size_t>(value - iniline) + strlen(value);
    while (!closing_quote(value) && iniline[length - 1] == '-' && length - 1 < INI_JOIN_MAX) {
        char next[INI_LINE_MAX + 1];
        if (!file_read(file, next)) break;
        strcrop(next);
        size_t room = INI_JOIN_MAX - (length - 1);
        size_t added = strnlen(next, room);
        memcpy(iniline + length - 1, next, added);
        length = length - 1 + added;
        iniline[length] = '\0';
    }
}

Bool ini_scan_section(FILE *file, char **keyword, char **value) {
    sys_check(file && keyword && value);
    while (file_read(file, iniline)) {
        strcrop(iniline);
        char *text = strskp(iniline);
        if (*text == '\0' || *text == ';' || *text == '#') continue;
        if (*text == '!') {
            trace("%s", strskp(text + 1));
            continue;
        }
        char *equals = strchr(text, '=');
        if (equals) {
            *equals = '\0';
            copy_bounded(inikeyword, text, sizeof inikeyword);
            strlwc(strcrop(inikeyword));
            char *start = strskp(equals + 1);
            if (*start == '"') {
                join_continuations(file, start);
                char *quote = closing_quote(start);
                if (quote) quote[1] = '\0';
            } else {
                char *comment = strpbrk(start, ";#");
                if (comment) *comment = '\0';
                strcrop(start);
            }
            copy_bounded(inivalue, start, sizeof inivalue);
            *keyword = inikeyword;
            *value = inivalue;
            return TRUE;
        }
        if (*text == '[') {
            char *name = text + 1;
            if (strcmp(text, "[]") == 0)
                *name = '\0';
            else if (*name == '\0')
                continue; // "[" alone names nothing
            else {
                // The name holds at least one character, even a "]".
                char *close = strchr(name + 1, ']');
                if (close) *close = '\0';
            }
            copy_bounded(inikeyword, name, sizeof inikeyword);
            strlwc(inikeyword);
            *keyword = inikeyword;
            *value = NULL;
            return FALSE;
        }
    }
    *keyword = NULL;
    *value = NULL;
    return FALSE;
}

Bool ini_find_section(FILE *file, const char *section, Bool top) {
    sys_check(file && section);
    if (top) rewind(file);
    char *keyword, *value;
    for (;;) {
        Bool is_key = ini_scan_section(file, &keyword, &value);
        if (!keyword) return FALSE;
        if (!is_key && lexcmp(keyword, section) == 0) return TRUE;
    }
}

// Substitutes $(NAME) from the environment and undoes the saver's escapes
// in a quoted value. A new tracked text, or NULL when memory is exhausted.
static char *process_value(const char *value, const SYMBOL_TABLE *environment) {
    char *text = tok_subst(value, environment);
    if (!text || text[0] != '"') return text;

    char *out = text;
    for (const char *in = text; *in; in++) {
        if (*in == '\\') {
            if (*++in == '\0') break; // a final backslash ends the value
            *out++ = *in == 'n' ? '\n' : *in;
        } else
            *out++ = *in;
    }
    *out = '\0';
    // Drop the closing quote (the last character, whatever it is) and the
    // opening one.
    size_t length = static_cast<size_t>(out - text);
    if (length >= 2) {
        memmove(text, text + 1, length - 2);
        text[length - 2] = '\0';
    } else
        text[0] = '\0';
    return text;
}

// Records the name the caller gave and that file's date and time (0 and 0
// when it does not exist under that name).
static void record_file(CONFIG_TABLE *table, const char *filename) {
    time_t file_time = get_file_time(filename);
    char number[24];
    sym_assume_symbol(table, "filename", filename);
    snprintf(number, sizeof number, "%ld", static_cast<long>(timer_to_date(file_time)));
    sym_assume_symbol(table, "filedate", number);
    snprintf(number, sizeof number, "%ld", static_cast<long>(timer_to_time(file_time)));
    sym_assume_symbol(table, "filetime", number);
}

// Reads the open file (or nothing for NULL) into the table, which is not
// NULL; records the file when it was found or when `record` asks for it.
static void load_file(CONFIG_TABLE *table, const char *filename, FILE *file, bool record) {
    if (file || record) record_file(table, filename);
    if (!file) return;

    SYMBOL_TABLE *environment = env2symb();
    bool in_section = false;
    char *keyword, *value;
    for (;;) {
        Bool is_key = ini_scan_section(file, &keyword, &value);
        if (!keyword) break;
        if (!is_key) {
            copy_bounded(inisection, keyword, sizeof inisection);
            in_section = true;
            sym_assume_symbol(table, inisection, "");
            continue;
        }
        if (!in_section) continue;
        int length = snprintf(ininame, sizeof ininame, "%s:%s", inisection, keyword);
        if (length < 0 || length > INI_LINE_MAX) continue; // name too long: skipped
        char *text = environment ? process_value(value, environment) : NULL;
        if (!text) continue;
        sym_assume_symbol(table, ininame, text);
        mem_free(text);
    }
    file_close(file);
    sym_delete_table(environment);
    sym_sort_table(table, NULL);
}

CONFIG_TABLE *ini_dyn_load(CONFIG_TABLE *table, const char *filename) {
    sys_check(filename);
    FILE *file = file_locate("PATH", filename, NULL);
    bool created = table == NULL;
    if (created) {
        table = sym_create_table();
        if (!table) {
            file_close(file);
            return NULL;
        }
    }
    load_file(table, filename, file, created);
    return table;
}

CONFIG_TABLE *ini_dyn_loade(CONFIG_TABLE *table, const char *filename) {
    sys_check(filename);
    FILE *file = file_locate("PATH", filename, NULL);
    if (!file) return NULL;
    if (!table) {
        table = sym_create_table();
        if (!table) {
            file_close(file);
            return NULL;
        }
    }
    load_file(table, filename, file, true);
    return table;
}

Bool ini_dyn_changed(CONFIG_TABLE *table) {
    if (!table) return FALSE;
    const char *filename = sym_get_value(table, "filename", NULL);
    if (!filename) return FALSE;
    const char *date = sym_get_value(table, "filedate", NULL);
    const char *time = sym_get_value(table, "filetime", NULL);
    return file_has_changed(filename, date ? atol(date) : 0, time ? atol(time) : 0);
}

Bool ini_dyn_refresh(CONFIG_TABLE *table) {
    if (!ini_dyn_changed(table)) return FALSE;
    char *filename = mem_strdup(sym_get_value(table, "filename", NULL));
    if (!filename) return FALSE;
    sym_empty_table(table);
    // Keep watching the file even if it vanished since the check.
    load_file(table, filename, file_locate("PATH", filename, NULL), true);
    mem_free(filename);
    return TRUE;
}

// Builds "section:key" (or the section alone) in lower case in ininame;
// FALSE when the name is longer than a key's name may be.
static bool build_name(const char *section, const char *keyword) {
    int length = keyword && *keyword ? snprintf(ininame, sizeof ininame, "%s:%s", section, keyword)
                                     : snprintf(ininame, sizeof ininame, "%s", section);
    if (length < 0 || length > INI_LINE_MAX) return false;
    strlwc(ininame);
    return true;
}

// A name's character as symbol names are stored: A-Z folded, all else kept.
static unsigned char folded(char ch) {
    auto code = static_cast<unsigned char>(ch);
    return code >= 'A' && code <= 'Z' ? static_cast<unsigned char>(code - 'A' + 'a') : code;
}

unsigned ini_key_sum(const char *text, size_t length) {
    sys_check(text || length == 0);
    unsigned sum = 0;
    for (size_t at = 0; at < length; at++) sum += folded(text[at]);
    return sum;
}

// TRUE when name begins with the length characters of text folded.
static bool begins_folded(const char *name, const char *text, size_t length) {
    for (size_t at = 0; at < length; at++)
        if (name[at] == '\0' || static_cast<unsigned char>(name[at]) != folded(text[at]))
            return false;
    return true;
}

void ini_section_open(INI_SECTION *keys, const CONFIG_TABLE *table, const char *section) {
    sys_check(keys && section);
    keys->table = table;
    keys->name = section;
    keys->length = strlen(section);
    keys->sum = ini_key_sum(section, keys->length);
}

// The value of the key in the bucket's symbols, newest first, as a look-up
// of the built name would walk them. Out of line: most keys looked for are
// absent, and their empty bucket is told at once.
[[gnu::noinline]] static const char *find_in_bucket(const SYMBOL_ENTRY *symbol,
                                                    const INI_SECTION *keys, const char *keyword,
                                                    size_t length, const char *default_value) {
    const size_t section = keys->length;
    const size_t total = length ? section + 1 + length : section;
    if (total > INI_LINE_MAX) return default_value;
    for (; symbol; symbol = symbol->h_next) {
        const char *name = symbol->name;
        if (!begins_folded(name, keys->name, section)) continue;
        if (length && (name[section] != ':' || !begins_folded(name + section + 1, keyword, length)))
            continue;
        if (name[total] == '\0') return symbol->value;
    }
    return default_value;
}

// A symbol's hash is the byte sum of its name, so the name "section:key"
// is never built: the sums of its parts give the bucket.
const char *ini_section_find(const INI_SECTION *keys, const char *keyword, size_t length,
                             unsigned sum, const char *default_value) {
    sys_check(keys && (keyword || length == 0));
    if (!keys->table) return default_value;
    const unsigned hash = (length ? keys->sum + ':' + sum : keys->sum) % SYM_HASH_SIZE;
    const SYMBOL_ENTRY *first = keys->table->hash[hash];
    return first ? find_in_bucket(first, keys, keyword, length, default_value) : default_value;
}

const char *ini_section_value(const INI_SECTION *keys, const char *keyword, size_t length,
                              const char *default_value) {
    return ini_section_find(keys, keyword, length, ini_key_sum(keyword, length), default_value);
}

const char *ini_dyn_value(CONFIG_TABLE *table, const char *section, const char *keyword,
                          const char *default_value) {
    sys_check(section);
    INI_SECTION keys;
    ini_section_open(&keys, table, section);
    return ini_section_value(&keys, keyword, keyword ? strlen(keyword) : 0, default_value);
}

TOKEN_LIST ini_dyn_values(CONFIG_TABLE *table, const char *section, const char *keyword,
                          const char *default_value) {
    sys_check(section && default_value);
    const char *value = ini_dyn_value(table, section, keyword, default_value);
    copy_bounded(iniline, value ? value : "", sizeof iniline);
    strconvch(iniline, ',', ' ');
    return tok_split(iniline);
}

const char *ini_dyn_default(CONFIG_TABLE *table, const char *section, const char *keyword,
                            const char *default_value) {
    sys_check(section);
    if (!table || !build_name(section, keyword)) return default_value;
    SYMBOL_ENTRY *symbol = sym_lookup_symbol(table, ininame);
    if (!symbol) symbol = sym_assume_symbol(table, ininame, default_value);
    return symbol ? symbol->value : default_value;
}

namespace {

// A temporary file beside the target that becomes the target only when
// complete; removed when it never does.
struct SaveFile {
    std::string name;
    FILE *stream = NULL;
    bool renamed = false;

    ~SaveFile() {
        if (stream) fclose(stream);
        if (!name.empty() && !renamed) unlink(name.c_str());
    }
};

bool write_line(FILE *stream, const char *line) {
    return file_write(stream, line) != NULL;
}

// First letter in upper case when it is a lower-case letter.
std::string capitalised(const char *text, size_t length) {
    std::string result(text, length);
    if (!result.empty() && result[0] >= 'a' && result[0] <= 'z')
        result[0] = static_cast<char>(result[0] - 'a' + 'A');
    return result;
}

// Copies the old file's lines above "#*END" when it has that line.
bool write_kept_text(FILE *stream, const char *filename) {
    FILE *old = file_open(filename, 'r');
    if (!old) return true; // nothing to keep
    char line[INI_LINE_MAX + 1];
    bool marked = false;
    while (!marked && file_read(old, line)) marked = strcmp(line, end_marker) == 0;
    bool ok = !ferror(old);
    if (ok && marked) {
        rewind(old);
        while (ok && file_read(old, line) && strcmp(line, end_marker) != 0)
            ok = write_line(stream, line);
        ok = ok && !ferror(old);
    }
    file_close(old);
    return ok;
}

// Four blanks, the key, " = " and the escaped value in quotes, carried on
// with "-" once a line holds more than 75 characters.
bool write_key(FILE *stream, const std::string &key, const char *value) {
    std::string line = "    " + key + " = \"";
    for (const char *scan = value ? value : ""; *scan; scan++) {
        if (line.size() > 75) {
            line += '-';
            if (!write_line(stream, line.c_str())) return false;
            line.clear();
        }
        switch (*scan) {
        case '\n':
            line += "\\n";
            break;
        case '"':
        case '\\':
        case '(':
            line += '\\';
            line += *scan;
            break;
        default:
            line += *scan;
        }
    }
    line += '"';
    return write_line(stream, line.c_str());
}

bool write_table(FILE *stream, CONFIG_TABLE *table) {
    if (!write_line(stream, end_marker)) return false;
    sym_sort_table(table, NULL);
    std::string last_section;
    bool first = true;
    for (SYMBOL_ENTRY *symbol = table->symbols; symbol; symbol = symbol->next) {
        const char *colon = strrchr(symbol->name, ':');
        if (!colon) continue; // sections and the file symbols
        std::string section(symbol->name, static_cast<size_t>(colon - symbol->name));
        // The unnamed section gets its "[]" header too, or a reload drops its keys.
        if (first || section != last_section) {
            first = false;
            std::string header = '[' + capitalised(section.data(), section.size()) + ']';
            if (!write_line(stream, "") || !write_line(stream, header.c_str())) return false;
            last_section = section;
        }
        if (!write_key(stream, capitalised(colon + 1, strlen(colon + 1)), symbol->value))
            return false;
    }
    return true;
}

// The file's permission bits, or those a new file would get.
mode_t file_permissions(const char *filename) {
    struct stat status;
    if (stat(filename, &status) == 0) return status.st_mode & 07777;
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

int save_table(CONFIG_TABLE *table, const char *filename) {
    // A symbolic link keeps pointing at the file it names.
    std::string target = filename;
    struct stat status;
    if (lstat(filename, &status) == 0 && S_ISLNK(status.st_mode)) {
        char *real = realpath(filename, NULL);
        if (real) {
            target = real;
            free(real);
        }
    }

    SaveFile save;
    std::string pattern = target + ".XXXXXX";
    int handle = mkstemp(pattern.data()); // O_EXCL, mode 0600
    if (handle < 0) return -1;
    save.name = pattern;
    save.stream = fdopen(handle, "wb");
    if (!save.stream) {
        close(handle);
        return -1;
    }

    if (!write_kept_text(save.stream, target.c_str()) || !write_table(save.stream, table))
        return -1;
    if (fflush(save.stream) != 0 || ferror(save.stream)) return -1;
    if (fchmod(handle, file_permissions(target.c_str())) != 0 || fsync(handle) != 0) return -1;
    FILE *stream = save.stream;
    save.stream = NULL;
    if (fclose(stream) != 0) return -1;
    if (rename(save.name.c_str(), target.c_str()) != 0) return -1;
    save.renamed = true;
    return 0;
}

} // namespace

int ini_dyn_save(CONFIG_TABLE *table, const char *filename) {
    sys_check(table && filename);
    try {
        return save_table(table, filename);
    } catch (const std::bad_alloc &) {
        return -1;
    }
}
