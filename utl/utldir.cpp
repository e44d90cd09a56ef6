/*
 * Scans directories entry by entry, formats and sorts listings, works out paths as text, and
 * creates, removes and measures directories. A scan runs open_dir, which already reads the first
 * entry, then read_dir until it returns FALSE, then close_dir; load_dir_list and walk_dir both
 * follow that path. During a scan an entry borrows its strings; fix_dir swaps them for copies that
 * free_dir releases, which is how list items outlive the scan. Sorting hands its key to the
 * comparison through the shared sort_key, and format_dir and clean_path return static storage that
 * their next call overwrites.
 */
#include "utl/utldir.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utl/utldate.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "utl/utlnode.h"
#include "utl/utlstr.h"
#include "utl/utluid.h"

static const char module_name[] = "utldir";

// Both limits leave out the terminating NUL; the buffers add one for it.
enum { LINE_MAX_TEXT = 1023, NAME_MAX_TEXT = 263 };

// What owner, group and file name of a freed entry point at.
static const char empty_text[] = "";

// ---------------------------------------------------------------------------
// Scanning

Bool open_dir(DIRECTORY_ENTRY *dir, const char *dir_name) {
    sys_check(dir != nullptr);
    // Clearing first leaves handle NULL on the early returns below, so close_dir may follow
    // whatever the outcome.
    memset(dir, 0, sizeof *dir);
    dir->owner = dir->group = dir->file_name = empty_text;

    std::string name = dir_name && *dir_name ? dir_name : ".";
    // One trailing slash goes: "src/" becomes "src", and "/" becomes empty, which the opendir call
    // turns back into "/".
    if (name.back() == '/') name.pop_back();
    // The root is stored empty, so that "dir_name/file" is "/file".
    dir->dir_name = mem_strdup(name.c_str());
    if (dir->dir_name == nullptr) return FALSE;
    dir->handle = opendir(name.empty() ? "/" : name.c_str());
    if (dir->handle == nullptr) {
        mem_strfree(&dir->dir_name);
        return FALSE;
    }
    // FALSE can also mean that the directory was opened but has no entry to report. The handle is
    // then still open, so callers must call close_dir after FALSE too.
    return read_dir(dir);
}

// Moves on to the next entry that can be examined. file_name points into the record readdir
// returned, so it holds only until the next read or close_dir unless fix_dir copies it. The end of
// the directory and a failing readdir both give FALSE.
Bool read_dir(DIRECTORY_ENTRY *dir) {
    sys_check(dir != nullptr);
    if (dir->handle == nullptr) return FALSE;
    // Copies made by fix_dir are released before their pointers are overwritten, so a caller may
    // fix entries during a scan without freeing each one.
    if (dir->owned) free_dir(dir);
    for (;;) {
        dir->raw = readdir(dir->handle);
        if (dir->raw == nullptr) return FALSE;
        const char *name = dir->raw->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;

        struct stat info;
        // An entry that cannot be examined (a dangling link, one removed
        // meanwhile) is left out; the scan goes on.
        if (fstatat(dirfd(dir->handle), name, &info, 0) != 0) continue;

        dir->file_name = name;
        dir->file_time = info.st_mtime;
        dir->file_size = static_cast<int64_t>(info.st_size);
        dir->file_mode = static_cast<uint32_t>(info.st_mode);
        dir->file_nlink = static_cast<long>(info.st_nlink);
        dir->owner = get_uid_name(info.st_uid);
        dir->group = get_gid_name(info.st_gid);
        dir->file_attrs = 0;
        // Hidden and read-only follow from the owner's permission bits alone, whoever runs the
        // program; a leading dot in the name does not count.
        if (!(info.st_mode & S_IRUSR)) dir->file_attrs |= ATTR_HIDDEN;
        if (!(info.st_mode & S_IWUSR)) dir->file_attrs |= ATTR_RDONLY;
        if (S_ISDIR(info.st_mode)) dir->file_attrs |= ATTR_SUBDIR;
        return TRUE;
    }
}

Bool close_dir(DIRECTORY_ENTRY *dir) {
    sys_check(dir != nullptr);
    if (dir->handle == nullptr) return FALSE;
    mem_strfree(&dir->dir_name);
    int result = closedir(dir->handle);
    dir->handle = nullptr;
    dir->raw = nullptr;
    // closedir ends the life of the readdir record, so a borrowed file_name must stop pointing at
    // it. Copies made by fix_dir stay and still need free_dir.
    if (!dir->owned) dir->file_name = empty_text;
    return result == 0 ? TRUE : FALSE;
}

int fix_dir(DIRECTORY_ENTRY *dir) {
    sys_check(dir != nullptr);
    // The entry is changed only once all three copies exist, so after -1 it still holds the
    // strings it had.
    char *owner = mem_strdup(dir->owner);
    char *group = mem_strdup(dir->group);
    char *file_name = mem_strdup(dir->file_name);
    if (owner == nullptr || group == nullptr || file_name == nullptr) {
        mem_free(owner);
        mem_free(group);
        mem_free(file_name);
        return -1;
    }
    dir->owner = owner;
    dir->group = group;
    dir->file_name = file_name;
    dir->owned = TRUE;
    return 0;
}

int free_dir(DIRECTORY_ENTRY *dir) {
    sys_check(dir != nullptr);
    // Borrowed strings are not this function's to free, hence the check. Afterwards the fields
    // point at empty_text, so they can still be read as strings.
    sys_check(dir->owned);
    mem_free(const_cast<char *>(dir->owner));
    mem_free(const_cast<char *>(dir->group));
    mem_free(const_cast<char *>(dir->file_name));
    dir->owner = dir->group = dir->file_name = empty_text;
    dir->owned = FALSE;
    return 0;
}

// ---------------------------------------------------------------------------
// Listing lines

static const char *const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Now less the days of the six calendar months before the current one.
static time_t six_months_ago(time_t now) {
    static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    struct tm local;
    localtime_r(&now, &local);
    int year = local.tm_year + 1900;
    int month = local.tm_mon; // 0-11
    long days = 0;
    for (int i = 0; i < 6; i++) {
        if (--month < 0) {
            month = 11;
            year--;
        }
        // The year has been stepped back along with the month, so February gets the length of its
        // own year. From 15 March 2024 the months are Feb 29, Jan 31, Dec 31, Nov 30, Oct 31 and
        // Sep 30, 182 days in all, which leads to 15 September 2023.
        days += month_days[month] + (month == 1 && leap_year(year) ? 1 : 0);
    }
    return now - static_cast<time_t>(days) * 86400;
}

// Writes ten characters and a NUL, so text needs 11 bytes. The set-id bits replace the execute
// letter, in upper case when execute itself is off: 04755 on a file gives "-rwsr-xr-x", 02644
// gives "-rw-r-Sr--".
static void mode_text(uint32_t mode, char *text) {
    text[0] = S_ISDIR(mode) ? 'd' : '-';
    static const uint32_t bits[9] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP,
                                     S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
    static const char letters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; i++) text[i + 1] = (mode & bits[i]) ? letters[i] : '-';
    if (mode & S_ISUID) text[3] = (mode & S_IXUSR) ? 's' : 'S';
    if (mode & S_ISGID) text[6] = (mode & S_IXGRP) ? 's' : 'S';
    text[10] = '\0';
}

char *format_dir(const DIRECTORY_ENTRY *dir, Bool full_name) {
    static char line[LINE_MAX_TEXT + 1];
    sys_check(dir != nullptr);

    char mode[11];
    mode_text(dir->file_mode, mode);

    // The boundary moves with the clock: a long-running server keeps
    // showing times for files of the last six months.
    time_t now = time(nullptr);
    time_t boundary = six_months_ago(now);
    struct tm local;
    time_t file_time = dir->file_time;
    localtime_r(&file_time, &local);
    char when[40];
    // A file dated in the future shows its year as well. Both forms are 12 characters wide, as in
    // "Mar  5 14:30" and "Mar  5  2024", so the names stay aligned.
    if (file_time >= boundary && file_time <= now)
        snprintf(when, sizeof when, "%s %2d %02d:%02d", month_names[local.tm_mon], local.tm_mday,
                 local.tm_hour, local.tm_min);
    else
        snprintf(when, sizeof when, "%s %2d  %4d", month_names[local.tm_mon], local.tm_mday,
                 local.tm_year + 1900);

    char name[NAME_MAX_TEXT + 1];
    size_t length = 0;
    auto put = [&](const char *text, size_t count) {
        // Text that does not fit is cut here, which keeps length within NAME_MAX_TEXT and leaves
        // room for the NUL.
        if (length + count > NAME_MAX_TEXT) count = NAME_MAX_TEXT - length;
        memcpy(name + length, text, count);
        length += count;
    };
    for (const char *scan = dir->file_name; *scan && length < NAME_MAX_TEXT; scan++) {
        // Without the cast, bytes above 0x7F would be negative where char is signed and would be
        // taken for control characters.
        unsigned char ch = static_cast<unsigned char>(*scan);
        if (ch < 0x20) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\%03o", ch);
            // An escape is four characters long: a tab becomes \011.
            put(escape, 4);
        } else {
            put(scan, 1);
        }
    }
    if (full_name) {
        if (S_ISDIR(dir->file_mode))
            put("/", 1);
        else if (dir->file_mode & S_IXUSR)
            put("*", 1);
    }
    name[length] = '\0';

    snprintf(line, sizeof line, "%s %3ld %-8.8s %-8.8s %8" PRId64 " %s %s", mode, dir->file_nlink,
             dir->owner, dir->group, dir->file_size, when, name);
    return line;
}

// ---------------------------------------------------------------------------
// Lists

DIRECTORY_LIST_ITEM *add_dir_list(RING_LINKS *list, const DIRECTORY_ENTRY *dir) {
    sys_check(list != nullptr);
    sys_check(dir != nullptr);
    auto *item =
        static_cast<DIRECTORY_LIST_ITEM *>(node_create(nullptr, sizeof(DIRECTORY_LIST_ITEM)));
    if (item == nullptr) return nullptr;
    // The copy shares the scan's strings until fix_dir below replaces them, so the item is dropped
    // if that fails.
    item->dir = *dir;
    // The item keeps the entry's values, not the scan.
    item->dir.handle = nullptr;
    item->dir.raw = nullptr;
    item->dir.dir_name = nullptr;
    if (fix_dir(&item->dir) != 0) {
        node_destroy(item);
        return nullptr;
    }
    item->is_directory = (dir->file_attrs & ATTR_SUBDIR) ? TRUE : FALSE;
    // The place before the head is the end of the ring, so items keep the order of the scan.
    node_relink_before(item, list);
    return item;
}

// NULL means that memory ran out. A directory that cannot be opened gives an empty list, just like
// one without entries. The caller releases the list with free_dir_list.
RING_LINKS *load_dir_list(const char *dir_name, const char *sort) {
    auto *list = static_cast<RING_LINKS *>(mem_alloc(sizeof(RING_LINKS)));
    if (list == nullptr) return nullptr;
    list_reset(list);

    DIRECTORY_ENTRY dir;
    long count = 0;
    if (open_dir(&dir, dir_name)) {
        do {
            if (add_dir_list(list, &dir) == nullptr) {
                close_dir(&dir);
                free_dir_list(list);
                return nullptr;
            }
            count++;
        } while (read_dir(&dir));
    }
    close_dir(&dir);
    if (sort && count >= 2) sort_dir_list(list, sort);
    return list;
}

namespace {
// Set by sort_dir_list and read by compare_items, whose signature has no room for it; one sort
// must end before the next begins.
std::string sort_key;

// Local date and time to the minute, for comparing by time.
long long minute_of(time_t timer) {
    // 14:30:15 on 2024-03-05 gives 20240305 * 10000 + 14301500 / 10000 = 202403051430. That is
    // beyond 32 bits, hence the wide type.
    return static_cast<long long>(timer_to_date(timer)) * 10000 + timer_to_time(timer) / 10000;
}

// Comparing instead of subtracting avoids overflow and the loss of high bits when 64-bit sizes are
// reduced to an int.
template <class T> int order(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// TRUE when the earlier item must come after the later one.
Bool compare_items(void *earlier, void *later) {
    const auto *a = static_cast<const DIRECTORY_LIST_ITEM *>(earlier);
    const auto *b = static_cast<const DIRECTORY_LIST_ITEM *>(later);
    // Directories come before files whatever the key says, in descending order too.
    if (a->is_directory != b->is_directory) return b->is_directory ? TRUE : FALSE;
    // Each letter decides only between items equal under the letters before it, and unknown
    // letters are skipped. "tN" puts the oldest first and, within one minute, the names in
    // descending order.
    for (char key : sort_key) {
        int difference;
        switch (key) {
        case 'n':
        case 'N':
            difference = lexcmp(a->dir.file_name, b->dir.file_name);
            break;
        case 's':
        case 'S':
            difference = order(a->dir.file_size, b->dir.file_size);
            break;
        case 't':
        case 'T':
            difference = order(minute_of(a->dir.file_time), minute_of(b->dir.file_time));
            break;
        case 'x':
        case 'X': {
            // The extension starts at the first dot, so "a.tar.gz" is compared as ".tar.gz". When
            // either name has no dot, the next letter decides.
            const char *ext_a = strchr(a->dir.file_name, '.');
            const char *ext_b = strchr(b->dir.file_name, '.');
            if (ext_a == nullptr || ext_b == nullptr) continue;
            difference = lexcmp(ext_a, ext_b);
            break;
        }
        default:
            continue;
        }
        if (difference != 0) {
            bool ascending = key >= 'a' && key <= 'z';
            return (ascending ? difference > 0 : difference < 0) ? TRUE : FALSE;
        }
    }
    // Equal items give FALSE both ways round, which is how sort_as_array finds ties.
    return FALSE;
}
// A key that leaves no two items equal gives one order, however it is
// reached: then the items are sorted as an array, in a fraction of the
// comparisons of the list's comb sort. The extension key orders only names
// that have one, so it need not give one order at all; with it, or with
// items equal under the key, the list keeps the comb sort's order, as it
// always had. FALSE when the list was left for the comb sort.
bool sort_as_array(RING_LINKS *list) {
    if (sort_key.find_first_of("xX") != std::string::npos) return false;
    size_t count = 0;
    for (void *node = list_next(list); node != list; node = list_next(node)) count++;
    if (count < 2) return true;
    auto **items = static_cast<DIRECTORY_LIST_ITEM **>(mem_alloc(count * sizeof(void *)));
    if (items == nullptr) return false;
    size_t index = 0;
    for (void *node = list_next(list); node != list; node = list_next(node))
        items[index++] = static_cast<DIRECTORY_LIST_ITEM *>(node);
    // a before b: b must come after a
    std::sort(items, items + count, [](DIRECTORY_LIST_ITEM *a, DIRECTORY_LIST_ITEM *b) {
        return compare_items(b, a) != FALSE;
    });
    bool single = true;
    // In a sorted array equal items are neighbours, so checking adjacent pairs is enough.
    for (size_t i = 1; single && i < count; i++)
        single = compare_items(items[i], items[i - 1]) != FALSE;
    if (single) {
        // The links are untouched up to this point, so when a tie was found the comb sort starts
        // from the original order.
        list_reset(list);
        for (size_t i = 0; i < count; i++) {
            list_reset(items[i]);
            node_relink_before(items[i], list);
        }
    }
    mem_free(items);
    return single;
}
} // namespace

void sort_dir_list(RING_LINKS *list, const char *sort) {
    sys_check(list != nullptr);
    sys_check(sort != nullptr);
    sort_key = sort;
    if (!sort_as_array(list)) list_sort(list, compare_items);
}

void free_dir_list(RING_LINKS *list) {
    sys_check(list != nullptr);
    // Takes the first item each time, so the loop relies on node_destroy unlinking what it frees.
    // The head is freed last, and the list must not be used afterwards.
    while (!list_empty(list)) {
        auto *item = static_cast<DIRECTORY_LIST_ITEM *>(list_next(list));
        if (item->dir.owned) free_dir(&item->dir);
        node_destroy(item);
    }
    mem_free(list);
}

// ---------------------------------------------------------------------------
// Paths

char *resolve_path(const char *path) {
    // Works on the text alone and never looks at the file system. The result is allocated and
    // belongs to the caller.
    sys_check(path != nullptr);
    std::string out;
    // An absolute path keeps its leading "/" whatever ".." asks.
    size_t floor = path[0] == '/' ? 1 : 0;
    size_t length = strlen(path);
    for (size_t i = 0; i < length;) {
        bool component_start = i == 0 || path[i - 1] == '/';
        if (component_start && path[i] == '.') {
            // A component made only of dots climbs one level fewer than it has dots: "." stays,
            // ".." climbs one, "..." two. A name such as ".profile" has another character after
            // the dots and is copied as it is.
            size_t run = 0;
            while (path[i + run] == '.') run++;
            char after = path[i + run];
            if (after == '/' || after == '\0') {
                i += run + (after == '/' ? 1 : 0);
                for (size_t cut = 1; cut < run && out.size() > floor; cut++) {
                    // Drop the last component and its separator.
                    out.pop_back();
                    // For "a/b/../c", out is "a/b/" at the dots; losing the slash and cutting
                    // after the one before leaves "a/", and the result is "a/c". A relative path
                    // that climbs past its start becomes empty, so "../x" gives "x".
                    size_t slash = out.rfind('/');
                    out.resize(slash == std::string::npos || slash + 1 < floor ? floor : slash + 1);
                }
                continue;
            }
        }
        out += path[i++];
    }
    return mem_strdup(out.c_str());
}

char *locate_path(const char *root, const char *path) {
    sys_check(root != nullptr);
    sys_check(path != nullptr);
    std::string joined;
    // An absolute path ignores root. The result ends in "/" unless it is empty, and the caller
    // frees it.
    if (path[0] == '/') {
        joined = path;
    } else {
        joined = root;
        if (!joined.empty() && joined.back() != '/') joined += '/';
        joined += path;
    }
    char *resolved = resolve_path(joined.c_str());
    if (resolved == nullptr) return nullptr;
    size_t length = strlen(resolved);
    if (length == 0 || resolved[length - 1] == '/') return resolved;
    char *result = static_cast<char *>(mem_alloc(length + 2));
    if (result != nullptr) {
        memcpy(result, resolved, length);
        result[length] = '/';
        result[length + 1] = '\0';
    }
    mem_free(resolved);
    return result;
}

char *clean_path(const char *path) {
    static std::string result;
    sys_check(path != nullptr);
    result = path;
    // The size test keeps "/" itself whole.
    if (result.size() > 1 && result.back() == '/') result.pop_back();
    return result.data();
}

Bool path_delimiter(char delim) {
    return (delim == '/' || delim == '\0') ? TRUE : FALSE;
}

char *get_curdir(void) {
    std::string current(256, '\0');
    // ERANGE means that the buffer is too small, so it doubles until the name fits.
    while (getcwd(current.data(), current.size()) == nullptr) {
        if (errno != ERANGE) {
            // No name for the current directory: names stay relative to it.
            current = '.';
            break;
        }
        current.resize(current.size() * 2);
    }
    // Cuts off the unused NULs of the buffer, so that back() sees the last real character.
    current.resize(strlen(current.c_str()));
    if (current.empty() || current.back() != '/') current += '/';
    return mem_strdup(current.c_str());
}

int set_curdir(const char *path) {
    // No path counts as success and leaves the current directory alone.
    if (path == nullptr || *path == '\0') return 0;
    return chdir(path);
}

// Folds a-z to upper case only.
static char fold_upper(char ch) {
    return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
}

Bool file_matches(const char *filename, const char *pattern) {
    sys_check(filename != nullptr);
    sys_check(pattern != nullptr);
    // The pattern must cover the whole name. With "*.c" and "main.c" the star skips "main", then
    // ".c" matches character by character.
    const char *name = filename;
    const char *wild = pattern;
    for (;;) {
        if (*wild == '\0') return *name == '\0' ? TRUE : FALSE;
        if (*name == '\0') return FALSE;
        if (*wild == '?' || fold_upper(*wild) == fold_upper(*name)) {
            wild++;
            name++;
        } else if (*wild == '*') {
            // Only the first occurrence of the next character is tried.
            wild++;
            while (*name && *name != *wild) name++;
        } else {
            return FALSE;
        }
    }
}

// ---------------------------------------------------------------------------
// Directories

int make_dir(const char *path) {
    sys_check(path != nullptr);
    std::string work = path;
    // Creates missing parents from the left: "a/b/c" tries "a", "a/b" and "a/b/c". Starting at 1
    // keeps the root's slash from giving an empty prefix. A failure stops the loop and leaves the
    // parents already made.
    for (size_t i = 1; i <= work.size(); i++) {
        if (i < work.size() && work[i] != '/') continue;
        std::string prefix = work.substr(0, i);
        if (file_is_directory(prefix.c_str())) continue;
        int result = mkdir(prefix.c_str(), 0775);
        if (result != 0) return result;
    }
    return 0;
}

int remove_dir(const char *path) {
    sys_check(path != nullptr);
    if (!file_is_directory(path)) return -1;
    // rmdir removes only an empty directory.
    return rmdir(path);
}

// TRUE when the scan's current entry is a directory reached without a
// symbolic link, so that descending into it cannot loop.
static bool real_directory(const DIRECTORY_ENTRY *dir) {
    if (!(dir->file_attrs & ATTR_SUBDIR)) return false;
    struct stat info;
    // The scan followed links when it filled file_attrs, so the entry itself is examined again.
    // This needs the scan's handle still open.
    return fstatat(dirfd(dir->handle), dir->file_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(info.st_mode);
}

// Walks the directory: add gets every counted entry.
template <class Add> static void walk_dir(const char *path, Bool recursive, Add add) {
    DIRECTORY_ENTRY dir;
    if (open_dir(&dir, path)) {
        do {
            // In a do-while loop, continue goes on to the read_dir condition, so the scan moves to
            // the next entry. A hidden directory is left out with all it contains.
            if (dir.file_attrs & ATTR_HIDDEN) continue;
            if (recursive && real_directory(&dir)) {
                char *sub = locate_path(path, dir.file_name);
                // With recursive set, a real subdirectory is replaced by its contents and not
                // passed to add itself; a link to a directory is passed as a single entry.
                if (sub) walk_dir(sub, recursive, add);
                mem_free(sub);
            } else {
                add(dir);
            }
        } while (read_dir(&dir));
    }
    // Needed after a FALSE from open_dir as well, since a directory without entries leaves its
    // handle open.
    close_dir(&dir);
}

int64_t dir_usage(const char *path, Bool recursive) {
    sys_check(path != nullptr);
    int64_t total = 0;
    // Adds up file lengths, not the disk blocks used. Without recursive, subdirectories add their
    // own size.
    walk_dir(path, recursive, [&](const DIRECTORY_ENTRY &dir) { total += dir.file_size; });
    return total;
}

long dir_files(const char *path, Bool recursive) {
    sys_check(path != nullptr);
    long count = 0;
    walk_dir(path, recursive, [&](const DIRECTORY_ENTRY &) { count++; });
    return count;
}
