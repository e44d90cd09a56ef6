// Directories: scanning entry by entry, sorted directory lists, long
// listing lines, folding and joining paths, creating, removing and
// measuring directories. "/" is the only path separator.
#pragma once

#include <cstdint>
#include <ctime>

#include <dirent.h>

#include "utl/utllist.h"
#include "utl/utlsyst.h"

// Attribute bits of an entry, derived from its mode.
enum : byte_t {
    ATTR_RDONLY = 0x01, // no owner-write bit
    ATTR_HIDDEN = 0x02, // no owner-read bit
    ATTR_SUBDIR = 0x10,
};

// A directory scan and its current entry. In a live scan owner, group and
// file_name point into storage the next read_dir replaces; fix_dir makes
// them the entry's own tracked copies (owned).
struct DIRECTORY_ENTRY {
    Bool owned;
    DIR *handle;
    struct dirent *raw;
    char *dir_name; // tracked; the scanned path without a trailing "/"
    const char *owner;
    const char *group;
    const char *file_name;
    time_t file_time;
    int64_t file_size;
    uint32_t file_mode;
    byte_t file_attrs;
    long file_nlink;
};

// One node of a directory list; the list head is a bare RING_LINKS.
struct DIRECTORY_LIST_ITEM {
    RING_LINKS links;
    DIRECTORY_ENTRY dir;
    Bool is_directory;
};

// Scanning. Call close_dir after open_dir whatever open_dir returned.
Bool open_dir(DIRECTORY_ENTRY *dir, const char *dir_name); // NULL or "": "."
Bool read_dir(DIRECTORY_ENTRY *dir);
Bool close_dir(DIRECTORY_ENTRY *dir);
// One long listing line; static. With full_name a directory's name gets
// "/" and an executable's "*".
char *format_dir(const DIRECTORY_ENTRY *dir, Bool full_name);
int fix_dir(DIRECTORY_ENTRY *dir);
int free_dir(DIRECTORY_ENTRY *dir);

// Lists. Sort keys: n/N name, s/S size, t/T time, x/X extension, lower case
// ascending; directories always come first.
RING_LINKS *load_dir_list(const char *dir_name, const char *sort);
DIRECTORY_LIST_ITEM *add_dir_list(RING_LINKS *list, const DIRECTORY_ENTRY *dir);
void sort_dir_list(RING_LINKS *list, const char *sort);
void free_dir_list(RING_LINKS *list);

// Paths.
// A tracked copy with "." and ".." components folded.
char *resolve_path(const char *path);
// A tracked text: the path, or root + "/" + path when it is relative,
// folded and ending in "/".
char *locate_path(const char *root, const char *path);
// Static copy without a trailing "/" (a lone "/" stays).
char *clean_path(const char *path);
Bool path_delimiter(char delim);
// A tracked text: the current directory, ending in "/".
char *get_curdir(void);
int set_curdir(const char *path);
// Wildcards "?" and "*" (no backtracking); letters match without case.
Bool file_matches(const char *filename, const char *pattern);

// Directories.
int make_dir(const char *path);
int remove_dir(const char *path);
int64_t dir_usage(const char *path, Bool recursive);
long dir_files(const char *path, Bool recursive);
