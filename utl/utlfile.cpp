/*
 * Gathers file work on POSIX systems: line reading, file names and extensions, properties, path
 * searches, copying, temporary files, handle input and output, and log renaming. Searches build
 * candidate names from a path list and an extension, test them on disk and give back the first
 * match in a static string, which the next search overwrites. Temporary files take their names
 * from a counter, are created exclusively and are kept in a shared ring until they are closed.
 * These statics have no lock, so the calls that use them belong to one thread at a time.
 */
#include "utl/utlfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utl/utldir.h"
#include "utl/utlenv.h"
#include "utl/utllist.h"

static const char module_name[] = "utlfile";

Bool file_crlf = FALSE;
const char file_eoln[] = "\n";

// CTRL_Z is treated as an old end-of-text mark: file_readn stops at it, safe_to_extend cuts it off
// and file_set_eoln drops it. COPY_BLOCK is the number of bytes copy_stream moves at a time.
enum { CTRL_Z = 0x1A, COPY_BLOCK = 32767 };

// ---------------------------------------------------------------------------
// Reading lines

Bool file_read(FILE *stream, char *string) {
    // The buffer must hold FILE_LINE_MAX characters and the terminating null.
    return file_readn(stream, string, FILE_LINE_MAX);
}

// Reads one line without its line end, and expands tabs to stops of eight columns. The string
// needs line_max + 1 bytes, because the null is written after at most line_max characters. FALSE
// means that the input ended before any character of a line was stored.
Bool file_readn(FILE *stream, char *string, int line_max) {
    sys_check(stream != nullptr);
    sys_check(string != nullptr);
    sys_check(line_max >= 0);

    // A stream is read from one thread only, so each character comes
    // straight from the stream's buffer without a locked call; blanks are
    // written only where a tab leaves a gap.
    int column = 0;
    while (column < line_max) {
        int ch = getc_unlocked(stream);
        switch (ch) {
        case '\t': {
            // The next multiple of eight after the column: from column 5 the stop is 8, and from
            // column 8 it is 16. It is held to line_max so that the blanks cannot run past the
            // buffer.
            int stop = (column / 8 + 1) * 8;
            if (stop > line_max) stop = line_max;
            memset(string + column, ' ', static_cast<size_t>(stop - column));
            column = stop;
            break;
        }
        case '\r':
            file_crlf = TRUE;
            break;
        case '\n':
            string[column] = '\0';
            return TRUE;
        case EOF:
        case CTRL_Z:
            string[column] = '\0';
            // A last line without a line end still counts as a line; at the end of the file the
            // next call finds column 0 and gives FALSE.
            return column > 0 ? TRUE : FALSE;
        default:
            string[column++] = static_cast<char>(ch);
        }
    }
    // Cut here: the rest of the physical line comes with the next call.
    string[line_max] = '\0';
    return TRUE;
}

// ---------------------------------------------------------------------------
// Names and extensions

// The start of the last component (after the last "/").
static const char *last_component(const char *name) {
    const char *slash = strrchr(name, '/');
    return slash ? slash + 1 : name;
}

// Looks at the last component only, so the dot in "lib.d/file" is not taken for an extension.
static Bool has_extension(const char *name) {
    return strchr(last_component(name), '.') ? TRUE : FALSE;
}

// Adds the extension only when the name has none: "a" with "c" becomes "a.c", while "a.b" stays as
// it is. dest needs room for the name, a dot, the extension and the null, and it may be the same
// buffer as src.
char *default_extension(char *dest, const char *src, const char *ext) {
    sys_check(dest != nullptr);
    sys_check(src != nullptr);
    // memmove, because src may point into the buffer that dest also uses.
    if (dest != src) memmove(dest, src, strlen(src) + 1);
    if (ext && *ext && !has_extension(dest)) {
        if (*ext != '.') strcat(dest, ".");
        strcat(dest, ext);
    }
    return dest;
}

// Replaces the last extension, or adds one when there is none. With an empty or null ext the old
// extension is still removed.
char *fixed_extension(char *dest, const char *src, const char *ext) {
    sys_check(dest != nullptr);
    sys_check(src != nullptr);
    if (dest != src) memmove(dest, src, strlen(src) + 1);
    strip_extension(dest);
    // Appended whatever dots remain: "a.b.c" becomes "a.b.x", not "a.b".
    if (ext && *ext) {
        if (*ext != '.') strcat(dest, ".");
        strcat(dest, ext);
    }
    return dest;
}

// A leading dot in ext chooses the behaviour: "a.b" with ".c" is forced to "a.c", while "a.b" with
// "c" keeps its own extension. An empty or null ext copies the name unchanged.
char *add_extension(char *dest, const char *src, const char *ext) {
    sys_check(dest != nullptr);
    sys_check(src != nullptr);
    if (ext == nullptr || *ext == '\0') {
        if (dest != src) memmove(dest, src, strlen(src) + 1);
        return dest;
    }
    return *ext == '.' ? fixed_extension(dest, src, ext) : default_extension(dest, src, ext);
}

char *strip_extension(char *name) {
    sys_check(name != nullptr);
    char *dot = strrchr(name, '.');
    char *slash = strrchr(name, '/');
    // The dot must come after the last slash; otherwise "dir.d/file" would be cut down to "dir".
    if (dot && (slash == nullptr || dot > slash)) *dot = '\0';
    return name;
}

// Shortens the name in place, so "dir/file" becomes "file"; a name that ends in a slash becomes
// empty.
char *strip_file_path(char *name) {
    sys_check(name != nullptr);
    const char *rest = last_component(name);
    if (rest != name) memmove(name, rest, strlen(rest) + 1);
    return name;
}

// Gives the directory part in a static string that the next call overwrites; a name without a
// slash gives ".". The part is copied to a local string before the result is assigned, so name may
// itself be an earlier result.
char *strip_file_name(const char *name) {
    static std::string result;
    sys_check(name != nullptr);
    const char *slash = strrchr(name, '/');
    if (slash == nullptr) {
        result = '.';
    } else {
        // The root's directory part is the root itself.
        std::string directory(name, static_cast<size_t>(slash - name) + (slash == name ? 1 : 0));
        result = clean_path(directory.c_str());
    }
    return result.data();
}

// The name with the extension applied as add_extension does.
static std::string with_extension(const std::string &name, const char *ext) {
    // Two bytes beyond both lengths leave room for a dot that add_extension may insert and for its
    // null.
    std::string work(name.size() + (ext ? strlen(ext) : 0) + 2, '\0');
    add_extension(work.data(), name.c_str(), ext);
    // Cuts the string to its real length. The spare zero bytes would otherwise count as part of
    // the name and end up in the middle of a later join.
    work.resize(strlen(work.c_str()));
    return work;
}

// Tries "name_000", "name_001" and so on until one does not exist; after 999 the number simply
// grows a digit. The file is not created, and the caller releases the returned copy with mem_free.
char *get_new_filename(const char *name) {
    sys_check(name != nullptr);
    std::string candidate;
    for (unsigned number = 0;; number++) {
        char suffix[16];
        snprintf(suffix, sizeof suffix, "_%03u", number);
        candidate = std::string(name) + suffix;
        if (!file_exists(candidate.c_str())) break;
    }
    return mem_strdup(candidate.c_str());
}

// Creates the next free name of the family exclusively; the open handle,
// or -1 (errno kept) when a name cannot be created for any other reason
// than existing. *name gets a tracked copy of the name created.
static int reserve_tmp_file(const char *path, qbyte *index, const char *ext, char **name) {
    for (;;) {
        char number[16];
        // Eight hexadecimal digits: an index of 31 gives "0000001F". The index moves on before the
        // file is tried, so a taken number is passed over and the next call starts after the last
        // one used.
        snprintf(number, sizeof number, "%08lX", static_cast<unsigned long>(*index));
        (*index)++;
        std::string candidate;
        if (path) candidate = std::string(path) + "/";
        candidate += number;
        if (ext) candidate += std::string(".") + ext;

        // A file or symbolic link planted at the name makes the next
        // number tried instead.
        int handle = file_create_private(candidate.c_str());
        if (handle < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        *name = mem_strdup(candidate.c_str());
        // Without a name to hand back, the caller could not remove the file, so it is deleted
        // here.
        if (*name == nullptr) {
            close(handle);
            unlink(candidate.c_str());
            return -1;
        }
        return handle;
    }
}

// The empty file stays on disk after the handle is closed, which keeps the name taken for the
// caller. The caller owns both the file and the returned string; nullptr means that nothing was
// reserved.
char *get_tmp_file_name(const char *path, qbyte *index, const char *ext) {
    sys_check(index != nullptr);
    char *name = nullptr;
    int handle = reserve_tmp_file(path, index, ext, &name);
    if (handle < 0) return nullptr;
    close(handle);
    return name;
}

// ---------------------------------------------------------------------------
// File properties

// stat() that gives FALSE for an empty name.
static bool examine(const char *name, struct stat *info) {
    return *name != '\0' && stat(name, info) == 0;
}

// Zero stands for a name that cannot be examined. An existing file gives a nonzero value even with
// no permissions set, because the mode also holds the file type bits.
dbyte file_mode(const char *name) {
    sys_check(name != nullptr);
    struct stat info;
    return examine(name, &info) ? static_cast<dbyte>(info.st_mode) : 0;
}

// True for directories too. Since stat follows symbolic links, a link whose target is missing
// counts as not existing.
Bool file_exists(const char *name) {
    return file_mode(name) != 0 ? TRUE : FALSE;
}

Bool file_is_directory(const char *name) {
    sys_check(name != nullptr);
    return S_ISDIR(file_mode(clean_path(name))) ? TRUE : FALSE;
}

// Tests a bit in the mode of the file, not what the calling process may do; the callers pass the
// owner's bits. A name that ends in a slash but is no directory gives FALSE.
static Bool has_mode_bit(const char *name, unsigned bit) {
    sys_check(name != nullptr);
    if (file_is_directory(name)) return (file_mode(clean_path(name)) & bit) ? TRUE : FALSE;
    size_t length = strlen(name);
    if (length > 0 && name[length - 1] == '/') return FALSE;
    return (file_mode(name) & bit) ? TRUE : FALSE;
}

Bool file_is_readable(const char *name) {
    return has_mode_bit(name, S_IRUSR);
}

Bool file_is_writeable(const char *name) {
    return has_mode_bit(name, S_IWUSR);
}

// Accepts a regular file that the process may execute, or a file whose first two bytes are "#!",
// even if its execute permission is not set.
Bool file_is_executable(const char *name) {
    sys_check(name != nullptr);
    struct stat info;
    if (!examine(name, &info)) return FALSE;
    if (S_ISREG(info.st_mode) && access(name, X_OK) == 0) return TRUE;

    FILE *stream = fopen(name, "rb");
    if (stream == nullptr) return FALSE;
    char start[2];
    // A file shorter than two bytes fails the count test first, so start is not examined unless it
    // was filled.
    bool script = fread(start, 1, 2, stream) == 2 && start[0] == '#' && start[1] == '!';
    fclose(stream);
    return script ? TRUE : FALSE;
}

// Gives the name itself if it can be executed, otherwise the first match along PATH, otherwise
// nullptr. The result is static and holds until a later call finds another program.
char *file_exec_name(const char *name) {
    static std::string result;
    sys_check(name != nullptr);
    std::string given = name; // name may be a previous result
    if (file_is_executable(given.c_str())) {
        result = given;
        return result.data();
    }
    // A name with a slash states its own place, so PATH is not searched for it.
    if (given.empty() || given.find('/') != std::string::npos) return nullptr;

    const char *list = env_get_string("PATH", "");
    for (const char *entry = list; *entry;) {
        const char *end = strchr(entry, ':');
        size_t length = end ? static_cast<size_t>(end - entry) : strlen(entry);
        std::string candidate(entry, length);
        // A slash is added only where the entry lacks one. An empty entry leaves the bare name,
        // which stands for the current directory.
        if (!candidate.empty() && candidate.back() != '/') candidate += '/';
        candidate += given;
        if (file_is_executable(candidate.c_str())) {
            result = candidate;
            return result.data();
        }
        // Moves to the colon or the final null, then past the colon; at the null the loop ends.
        entry += length;
        if (*entry == ':') entry++;
    }
    return nullptr;
}

Bool file_is_program(const char *name) {
    return file_exec_name(name) ? TRUE : FALSE;
}

Bool file_is_legal(const char *name) {
    sys_check(name != nullptr);
    return TRUE;
}

// An empty file gives 0 and a name that cannot be examined gives -1, so callers can tell the two
// apart.
int64_t get_file_size(const char *name) {
    sys_check(name != nullptr);
    struct stat info;
    return examine(name, &info) ? static_cast<int64_t>(info.st_size) : -1;
}

time_t get_file_time(const char *name) {
    sys_check(name != nullptr);
    struct stat info;
    return examine(name, &info) ? info.st_mtime : 0;
}

// Counts line feed characters, so a last line without one is not included: "a\nb" counts as 1. A
// file that cannot be opened gives 0, the same as an empty one.
long get_file_lines(const char *name) {
    sys_check(name != nullptr);
    FILE *stream = file_open(name, 'r');
    if (stream == nullptr) return 0;
    long lines = 0;
    char buffer[8192];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, stream)) > 0)
        for (const char *scan = buffer;
             (scan = static_cast<const char *>(memchr(scan, '\n', got - (scan - buffer)))) !=
             nullptr;
             scan++)
            lines++;
    fclose(stream);
    return lines;
}

// Compares the modification time with a date and time noted earlier. A file that cannot be
// examined is reported as unchanged.
Bool file_has_changed(const char *name, LONG_DATE old_date, LONG_TIME old_time) {
    sys_check(name != nullptr);
    struct stat info;
    if (!examine(name, &info)) return FALSE;
    // Any difference counts: a file restored from an older copy is new too.
    return (timer_to_date(info.st_mtime) != old_date || timer_to_time(info.st_mtime) != old_time)
               ? TRUE
               : FALSE;
}

// ---------------------------------------------------------------------------
// Search

static std::string where_result;

// Keeps the found name in where_result; the pointer is good until the next successful search.
static char *where_found(const std::string &name) {
    where_result = name;
    return where_result.data();
}

static bool fully_specified(const std::string &name) {
    return !name.empty() && name[0] == '/';
}

// One entry of a path list joined with a name; an empty entry gives the
// name alone.
static std::string join_entry(const std::string &entry, const std::string &name) {
    if (entry.empty()) return name;
    return entry.back() == '/' ? entry + name : entry + "/" + name;
}

// Splits at colons and keeps empty entries between them: "a::b" gives "a", "" and "b". A colon at
// the very end adds no entry.
static std::vector<std::string> split_list(const std::string &list) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        entries.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

// Finds or builds a name according to mode. 'w' applies the first extension without searching, and
// 's' also puts the name in the listed directory if there is one. 'r' demands an existing file,
// while other modes may get the last candidate tried, even though it does not exist. The ext array
// ends with nullptr.
char *file_where_ext(char mode, const char *path, const char *name, const char **ext) {
    sys_check(name != nullptr);
    // Copies first: any argument may be a previous static result.
    std::string base = name;
    std::vector<const char *> extensions;
    for (const char **scan = ext; scan && *scan; scan++) extensions.push_back(*scan);
    // A single null extension keeps the loops below running once, with the name as it was given.
    if (extensions.empty()) extensions.push_back(nullptr);

    // A path is first taken as a variable's name; only then is the name
    // also tried as it stands.
    std::string list;
    bool try_name = true;
    if (path && *path) {
        const char *value = env_get_string(path, nullptr);
        if (value) {
            list = value;
        } else {
            list = path;
            try_name = false;
        }
    }

    if (mode == 'w') return where_found(with_extension(base, extensions[0]));
    if (mode == 's') {
        std::string work = with_extension(base, extensions[0]);
        if (fully_specified(work)) return where_found(work);
        // Here the list is tested as one directory name and is not split at colons.
        if (!list.empty() && file_is_directory(list.c_str()))
            return where_found(join_entry(list, work));
        return where_found(work);
    }

    if (try_name) {
        for (const char *extension : extensions) {
            std::string work = with_extension(base, extension);
            if (!file_exists(work.c_str())) continue;
            if (fully_specified(work)) return where_found(work);
            char *current = get_curdir();
            if (current == nullptr) return nullptr;
            // No slash is added, so the join relies on get_curdir ending its result with one.
            std::string full = std::string(current) + work;
            mem_free(current);
            return where_found(full);
        }
    }
    std::string last;
    bool tried = false;
    for (const std::string &entry : split_list(list)) {
        // All extensions are tried in one directory before the next. With entries "/a" and "/b"
        // and extensions "x" and "y", the order for "n" is /a/n.x, /a/n.y, /b/n.x, /b/n.y.
        for (const char *extension : extensions) {
            last = join_entry(entry, with_extension(base, extension));
            tried = true;
            if (file_exists(last.c_str())) return where_found(last);
        }
    }
    if (mode == 'r' || !tried) return nullptr;
    return where_found(last);
}

// A null ext makes the array empty at once, which file_where_ext takes as no extension.
char *file_where(char mode, const char *path, const char *name, const char *ext) {
    const char *extensions[] = {ext, nullptr};
    return file_where_ext(mode, path, name, extensions);
}

// ---------------------------------------------------------------------------
// Opening, closing, writing

FILE *file_open(const char *name, char mode) {
    sys_check(name != nullptr);
    file_crlf = TRUE;
    switch (mode) {
    case 'r':
        return fopen(name, "rb");
    case 'w':
        return fopen(name, "wb");
    case 'a':
        // Must run before the file is opened for appending, so that new text follows the old text
        // and not a Ctrl-Z.
        safe_to_extend(name);
        return fopen(name, "ab");
    default:
        return nullptr;
    }
}

FILE *file_locate(const char *path, const char *name, const char *ext) {
    sys_check(name != nullptr);
    const char *found = file_where('r', path, name, ext);
    return found ? file_open(found, 'r') : nullptr;
}

// A null stream counts as closed, so callers can pass the result of a failed open.
int file_close(FILE *stream) {
    return stream ? fclose(stream) : 0;
}

// Writes the line followed by file_eoln, so the line should not bring its own line end. Success
// gives back the same pointer, and a failed write gives nullptr.
const char *file_write(FILE *stream, const char *line) {
    sys_check(stream != nullptr);
    sys_check(line != nullptr);
    // Any failed piece fails the line, not only the line end.
    bool ok = fputs(line, stream) >= 0;
    ok = fputs(file_eoln, stream) >= 0 && ok;
    return ok ? line : nullptr;
}

// Removes one Ctrl-Z from the end of the file. A file that cannot be opened for update, such as
// one that does not exist yet, is left alone, and the result is TRUE in either case.
Bool safe_to_extend(const char *name) {
    sys_check(name != nullptr);
    FILE *stream = fopen(name, "r+b");
    if (stream == nullptr) return TRUE;
    // Seeking to one byte before the end fails on an empty file, which skips the cut.
    if (fseek(stream, -1L, SEEK_END) == 0 && fgetc(stream) == CTRL_Z) {
        // Reading the last byte has moved the position to the end, so ftell gives the size: with
        // 10 bytes it gives 10, and the file is cut to 9.
        long size = ftell(stream);
        if (size > 0 && fflush(stream) == 0 && ftruncate(fileno(stream), size - 1) != 0) {
            // Left as it is: text appended after a Ctrl-Z is still written.
        }
    }
    fclose(stream);
    return TRUE;
}

// Copies up to src_size characters or to the null, dropping carriage returns and Ctrl-Z. With
// add_cr each line feed gains a carriage return, so "a\nb" becomes "a\r\nb" and the result is 4.
// In the worst case dest needs twice src_size plus one byte, and with add_cr it must not overlap
// src.
dbyte file_set_eoln(char *dest, const char *src, dbyte src_size, Bool add_cr) {
    sys_check(dest != nullptr);
    sys_check(src != nullptr);
    char *out = dest;
    for (dbyte i = 0; i < src_size && src[i]; i++) {
        switch (src[i]) {
        case '\n':
            if (add_cr) *out++ = '\r';
            *out++ = '\n';
            break;
        case '\r':
        case CTRL_Z:
            break;
        default:
            *out++ = src[i];
        }
    }
    *out = '\0';
    return static_cast<dbyte>(out - dest);
}

// ---------------------------------------------------------------------------
// Copying and file system operations

// Copies the rest of one stream to the other; -1 on a read error or a
// short write.
static int copy_stream(FILE *from, FILE *to) {
    byte_t *buffer = static_cast<byte_t *>(mem_alloc(COPY_BLOCK));
    if (buffer == nullptr) return -1;
    int result = 0;
    size_t got;
    while ((got = fread(buffer, 1, COPY_BLOCK, from)) > 0) {
        if (fwrite(buffer, 1, got, to) != got) {
            result = -1;
            break;
        }
    }
    // fread gives 0 both at the end and on an error; ferror tells the two apart.
    if (ferror(from)) result = -1;
    mem_free(buffer);
    return result;
}

// Gives 0 when copied, 1 when dest already exists and is left untouched, and -1 on failure.
int file_copy(const char *dest, const char *src, char mode) {
    sys_check(dest != nullptr);
    sys_check(src != nullptr);
    (void)mode; // text and binary are the same here
    if (file_exists(dest)) return 1;

    FILE *from = fopen(src, "rb");
    if (from == nullptr) return -1;
    FILE *to = fopen(dest, "wb");
    if (to == nullptr) {
        fclose(from);
        return -1;
    }
    int result = copy_stream(from, to);
    fclose(from);
    // Buffered data may reach the disk only at this close, so a full disk can first show up here.
    if (fclose(to) != 0) result = -1;
    // A destination that holds only part of the source is not a copy.
    if (result != 0) unlink(dest);
    return result;
}

// Appends src to the end of dest, creating dest if needed. Note that the arguments run source
// first, the reverse of file_copy. After a failure, whatever was already appended stays in dest.
int file_concat(const char *src, const char *dest) {
    sys_check(src != nullptr);
    sys_check(dest != nullptr);
    FILE *from = fopen(src, "rb");
    if (from == nullptr) return -1;
    FILE *to = fopen(dest, "ab");
    if (to == nullptr) {
        fclose(from);
        return -1;
    }
    int result = copy_stream(from, to);
    fclose(from);
    if (fclose(to) != 0) result = -1;
    return result;
}

// The system call replaces an existing newname without asking, so callers that must keep it check
// first, as file_cycle does.
int file_rename(const char *oldname, const char *newname) {
    sys_check(oldname != nullptr);
    sys_check(newname != nullptr);
    return rename(oldname, newname);
}

int file_delete(const char *name) {
    sys_check(name != nullptr);
    return unlink(name);
}

// ---------------------------------------------------------------------------
// Whole files

SIZED_BLOCK *file_load_data(const char *name, size_t limit) {
    sys_check(name != nullptr);
    int64_t size = get_file_size(name);
    if (size <= 0) return nullptr;
    uint64_t wanted = static_cast<uint64_t>(size);
    if (limit > 0 && wanted > limit) wanted = limit;
    // The block's size is stored in 32 bits and includes the added null, so wanted + 1 must still
    // fit.
    if (wanted >= UINT32_MAX) return nullptr;

    FILE *stream = fopen(name, "rb");
    if (stream == nullptr) return nullptr;
    SIZED_BLOCK *block = mem_descr(nullptr, wanted + 1);
    if (block == nullptr) {
        fclose(stream);
        return nullptr;
    }
    size_t got = fread(block->data, 1, wanted, stream);
    bool failed = ferror(stream) != 0 || got == 0;
    fclose(stream);
    if (failed) {
        mem_free(block);
        return nullptr;
    }
    // A file that shrank since it was sized gives what it still holds.
    block->data[got] = 0;
    // The size counts the null: a file of 5 bytes gives a size of 6.
    block->size = static_cast<uint32_t>(got + 1);
    return block;
}

// A longer file is cut at 65535 bytes, not refused; use file_slurpl for the whole file.
SIZED_BLOCK *file_slurp(const char *name) {
    return file_load_data(name, 65535);
}

SIZED_BLOCK *file_slurpl(const char *name) {
    return file_load_data(name, 0);
}

// ---------------------------------------------------------------------------
// Temporary files

namespace {
// One open temporary file. links must stay the first member, because ftmp_close casts ring nodes
// directly to this type. The record owns its name.
struct TEMP_FILE {
    RING_LINKS links;
    FILE *stream;
    char *name;
};
// The head points to itself when the ring is empty, which is also what ends the walk in
// ftmp_close.
RING_LINKS temp_files = {&temp_files, &temp_files};
qbyte temp_counter;
bool temp_seeded = false;
} // namespace

// Creates a temporary file in the directory named by TEMP, else TMP, else the current one, and
// opens it for reading and writing. Close it with ftmp_close, which also deletes it. If pathname
// is given, it receives a copy that the caller frees; on failure it is nullptr.
FILE *ftmp_open(char **pathname) {
    if (pathname) *pathname = nullptr;
    const char *directory = env_get_string("TEMP", nullptr);
    if (directory == nullptr) directory = env_get_string("TMP", ".");
    if (!temp_seeded) {
        srand(static_cast<unsigned>(time(nullptr)));
        // The first number lies between 0 and 32766, and later calls count on from there. A clash
        // with an existing file is settled by reserve_tmp_file.
        temp_counter = static_cast<qbyte>(rand() % 32767);
        temp_seeded = true;
    }

    char *name = nullptr;
    int handle = reserve_tmp_file(directory, &temp_counter, "tmp", &name);
    if (handle < 0) return nullptr;
    FILE *stream = fdopen(handle, "w+b");
    auto *record = static_cast<TEMP_FILE *>(mem_alloc(sizeof(TEMP_FILE)));
    // A separate copy for the caller, because ftmp_close frees the record's name.
    char *copy = pathname ? mem_strdup(name) : nullptr;
    if (stream == nullptr || record == nullptr || (pathname && copy == nullptr)) {
        // Once fdopen succeeds the stream owns the handle, so exactly one of the two is closed.
        if (stream)
            fclose(stream);
        else
            close(handle);
        unlink(name);
        mem_free(name);
        mem_free(record);
        mem_free(copy);
        return nullptr;
    }
    record->stream = stream;
    record->name = name;
    list_reset(record);
    // Links the record between the last node and the head, which puts it at the end of the ring.
    list_relink(temp_files.prev, record, &temp_files);
    if (pathname) *pathname = copy;
    return stream;
}

// Closes the stream, then deletes its file and record. A stream that is not in the ring is just
// closed.
void ftmp_close(FILE *tempstream) {
    sys_check(tempstream != nullptr);
    fclose(tempstream);
    for (void *node = temp_files.next; node != &temp_files; node = list_next(node)) {
        auto *record = static_cast<TEMP_FILE *>(node);
        // After fclose the stream pointer serves only for comparison and is not followed.
        if (record->stream != tempstream) continue;
        list_unlink(record);
        unlink(record->name);
        mem_free(record->name);
        mem_free(record);
        // The record has been freed, so the walk must stop before list_next would read it.
        break;
    }
}

// ---------------------------------------------------------------------------
// New files and whole buffers on handles

// O_EXCL: a file or a symbolic link already at the name makes the call fail
// with EEXIST instead of being followed or reused.
static int create_new(const char *name, mode_t mode) {
    // O_CLOEXEC keeps the handle from passing to programs started with exec. The umask still
    // narrows the mode given here.
    return open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

// Gives the new file the mode, unless it has it already: a file system
// that refuses mode changes still takes files the umask made right.
static int set_new_mode(int handle, const char *name, mode_t mode) {
    struct stat info;
    if (fstat(handle, &info) == 0 && (info.st_mode & 0777) == mode) return handle;
    if (fchmod(handle, mode) == 0) return handle;
    // close and unlink may change errno, so the reason for the failure is saved across them.
    const int saved = errno;
    close(handle);
    unlink(name);
    errno = saved;
    return -1;
}

int file_create_private(const char *name) {
    sys_check(name != nullptr);
    // Made 0600, which the umask can only narrow: never open to others,
    // not even before the mode is set.
    const int handle = create_new(name, S_IRUSR | S_IWUSR);
    return handle < 0 ? -1 : set_new_mode(handle, name, S_IRUSR | S_IWUSR);
}

// Creates a work file in the same directory as target, so that it can later be renamed onto target
// within one file system. Gives the open handle and a name that the caller frees, or -1 with *name
// left null.
int file_create_beside(const char *target, char **name) {
    enum { NAME_TRIES = 100 }; // names tried before giving up
    static unsigned counter = 0;
    sys_check(target != nullptr);
    sys_check(name != nullptr);
    *name = nullptr;
    struct stat info;
    const bool replacing = stat(target, &info) == 0;
    const char *slash = strrchr(target, '/');
    // Keeps the slash: "conf/app.ini" gives "conf/", and a bare name gives an empty string, so the
    // base name can be appended directly.
    const std::string directory(target, slash ? static_cast<size_t>(slash - target) + 1 : 0);
    for (int attempt = 0; attempt < NAME_TRIES; attempt++) {
        char base[64];
        // The process number separates running processes, and the static counter separates calls
        // and repeated attempts within one process.
        snprintf(base, sizeof base, ".dorvel%ld-%u.tmp", static_cast<long>(getpid()), ++counter);
        const std::string candidate = directory + base;
        // A replacement starts private and takes the target's permissions;
        // a new file gets what the umask leaves of 0666.
        int handle = replacing ? file_create_private(candidate.c_str())
                               : create_new(candidate.c_str(), 0666);
        if (handle < 0 && errno == EEXIST) continue;
        if (handle >= 0 && replacing)
            handle = set_new_mode(handle, candidate.c_str(), info.st_mode & 0777);
        if (handle < 0) return -1;
        *name = mem_strdup(candidate.c_str());
        if (*name != nullptr) return handle;
        close(handle);
        unlink(candidate.c_str());
        errno = ENOMEM;
        return -1;
    }
    return -1;
}

// Repeats write until everything is out: if 6 of 10 bytes are taken, the next call offers the
// remaining 4. A result below size means failure, with the reason in errno.
size_t file_write_all(int handle, const void *data, size_t size) {
    sys_check(data != nullptr || size == 0);
    const char *from = static_cast<const char *>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t written = write(handle, from + done, size - done);
        // A signal interrupted the call before anything was written, so the same piece is tried
        // again.
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) break;
        // A write that takes nothing sets no error, and repeating it could loop forever; EIO gives
        // the caller a reason.
        if (written == 0) {
            errno = EIO;
            break;
        }
        done += static_cast<size_t>(written);
    }
    return done;
}

// Reads until the buffer is full or the input ends, so a count below size means the end was
// reached. On an error the result is -1, even if some bytes had already arrived.
ssize_t file_read_all(int handle, void *buffer, size_t size) {
    sys_check(buffer != nullptr || size == 0);
    char *into = static_cast<char *>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t got = read(handle, into + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// ---------------------------------------------------------------------------
// Standard handles

int file_fhredirect(int new_handle, int std_handle) {
    int saved = dup(std_handle);
    if (saved < 0) return -1;
    if (dup2(new_handle, std_handle) < 0) {
        close(saved);
        return -1;
    }
    return saved;
}

void file_fhrestore(int saved_handle, int std_handle) {
    // Lets a failed file_fhredirect be followed by the restore call without harm to std_handle.
    if (saved_handle < 0) return;
    dup2(saved_handle, std_handle);
    // If both numbers are the same, closing would shut the very handle that is to stay open.
    if (saved_handle != std_handle) close(saved_handle);
}

// ---------------------------------------------------------------------------
// Log dating

Bool file_cycle_needed(const char *name, int how) {
    sys_check(name != nullptr);
    struct stat info;
    if (!examine(name, &info)) return FALSE;
    LONG_DATE file_date = timer_to_date(info.st_mtime);
    LONG_TIME file_time = timer_to_time(info.st_mtime);
    LONG_DATE today = date_now();
    LONG_TIME now = time_now();
    // Each period is compared whole, so the same hour of another day or
    // the same month of another year is due as well.
    switch (how) {
    case 0:
        return TRUE;
    case 1:
        // Times hold the hour in front of six lower digits: 14300000 / 1000000 gives 14.
        return (file_date != today || file_time / 1000000 != now / 1000000) ? TRUE : FALSE;
    case 2:
        return file_date != today ? TRUE : FALSE;
    case 3:
        // Dates are numbers of the form YYYYMMDD, so dividing by 10000 leaves the year. The day
        // count also catches two dates in one year that share a week number although they lie a
        // week or more apart.
        return (file_date / 10000 != today / 10000 ||
                week_of_year(file_date) != week_of_year(today) ||
                date_to_days(today) - date_to_days(file_date) >= 7)
                   ? TRUE
                   : FALSE;
    case 4:
        // Dividing by 100 drops the day and leaves year and month.
        return file_date / 100 != today / 100 ? TRUE : FALSE;
    default:
        return FALSE;
    }
}

// Renames a log that is due to a name carrying its date. TRUE also means that nothing was due or
// that there was no file; FALSE means that no name was free or the rename failed.
Bool file_cycle(const char *name, int how) {
    sys_check(name != nullptr);
    if (!file_cycle_needed(name, how)) return TRUE;

    std::string old_name = name;
    size_t file_start = old_name.rfind('/');
    file_start = file_start == std::string::npos ? 0 : file_start + 1;
    std::string file_part = old_name.substr(file_start);
    // Searched in the file part only, so a dot in a directory name is not taken for an extension.
    size_t dot = file_part.rfind('.');
    std::string extension = dot == std::string::npos ? "" : file_part.substr(dot);

    char digits[16];
    // The remainder drops the century and leaves YYMMDD. The date is that of the last change to
    // the file, not today's.
    snprintf(digits, sizeof digits, "%06d",
             static_cast<int>(timer_to_date(get_file_time(name)) % 1000000));
    // The directory, the first two characters of the file name and the date: "logs/server.log"
    // gives "logs/se" followed by six digits, and then ".log" again.
    std::string stem = old_name.substr(0, file_start) + file_part.substr(0, 2) + digits;
    std::string new_name = stem + extension;
    if (file_exists(new_name.c_str())) {
        bool found = false;
        // When the dated name is taken, a number from ".000" to ".999" replaces the extension.
        // Looking for a free name matters because the rename would overwrite an existing file.
        for (int number = 0; number < 1000 && !found; number++) {
            char suffix[16];
            snprintf(suffix, sizeof suffix, ".%03d", number);
            new_name = stem + suffix;
            found = !file_exists(new_name.c_str());
        }
        if (!found) return FALSE;
    }
    return file_rename(name, new_name.c_str()) == 0 ? TRUE : FALSE;
}
