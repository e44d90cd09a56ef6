// HTTP library: the status and the bytes of the files the server delivers,
// kept between requests.
//
// A name looked up once is answered from memory until anything changes it:
// each cached name has an inotify watch on its directory (a name created,
// removed or renamed there) and one on the file itself (written, truncated,
// its mode or times changed, removed), and every change reported drops the
// names it touches before the next look-up. The watches are read again
// whenever a socket was read since the last look-up, so that a change made
// before a request was sent is always seen by that request.
//
// What cannot be watched is not cached: a name whose directory cannot be
// watched, a name ending in "/", a file that is neither regular nor a
// directory. A change above a file's own directory (a parent renamed, a
// link in the path pointed elsewhere) is seen only when the directory
// itself is moved or removed; then the whole cache goes. Relative names
// are taken in the working directory, which the server sets once at its
// start; before the first read from a socket (in a program that serves no
// request, such as a test of the library) every look-up goes to stat().
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

enum {
    HTTP_FILE_BYTES_MAX = 16 * 1024, // a regular file up to this size is kept whole
};

// stat() through the cache: 0 with *info, or -1 with errno.
int http_file_stat(const char *name, struct stat *info);
// As http_file_stat, without the copy: the status, valid until the next
// call into the cache, or NULL with errno.
const struct stat *http_file_status(const char *name);

// The whole of a regular file of at most HTTP_FILE_BYTES_MAX bytes, and its
// size in *size; NULL when the file is larger, cannot be read, or changed
// while it was read. The bytes stay valid until the next call into the
// cache.
const char *http_file_bytes(const char *name, size_t *size);

// A number that grows whenever a cached name is dropped, the changes
// reported so far read first: an answer made from names looked up through
// the cache holds while it stays the same.
uint64_t http_file_generation(void);

// Drops every name and watch; until the next read from a socket every
// look-up then goes to stat() (at the end of the program, and in tests that
// change the working directory).
void http_file_cache_clear(void);
