// The file layer above the standard streams: finding a file along a search
// path, reading and writing text lines, copying and appending, names and
// extensions, file properties, whole-file loads, temporary files, private
// new files and whole buffers on system handles, standard handle
// redirection and dating old log files.
//
// "/" is the only path separator; path lists split on ":". Functions that
// return a static name overwrite it on the next call; the names grow as
// needed, so there is no fixed limit on their length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include <sys/types.h>

#include "utl/utldate.h"
#include "utl/utlmem.h"
#include "utl/utlsyst.h"

// TRUE once any file has been opened or a CR read. Lines are written with
// LF alone whatever it says; it only records what was seen.
extern Bool file_crlf;

// The line end file_write puts after every line.
extern const char file_eoln[];

enum { FILE_LINE_MAX = 1024 }; // file_read's line; its buffer holds one more byte

// Opening, reading, writing.
// Opens in binary mode: 'r' read, 'w' create or truncate, 'a' append (after
// safe_to_extend). NULL for any other mode.
FILE *file_open(const char *name, char mode);
// file_where in mode 'r', then file_open 'r' of the name found.
FILE *file_locate(const char *path, const char *name, const char *ext);
// Closes the stream; 0 for NULL.
int file_close(FILE *stream);
// Reads one line into a buffer of FILE_LINE_MAX + 1 bytes: tabs expanded to
// multiples of 8, CR dropped, LF, end of file or Ctrl-Z ending the line; a
// longer line arrives in pieces. FALSE at the end of the file.
Bool file_read(FILE *stream, char *string);
// The same with a limit of line_max characters (a buffer of line_max + 1).
Bool file_readn(FILE *stream, char *string, int line_max);
// Writes the line and file_eoln; the line, or NULL when writing failed.
const char *file_write(FILE *stream, const char *line);
// Drops a final Ctrl-Z so that appended text is not hidden behind it.
// TRUE, also when the file does not exist.
Bool safe_to_extend(const char *name);
// Copies at most src_size characters up to a NUL: LF becomes CR LF (add_cr)
// or LF, CR and Ctrl-Z are dropped. The number of characters written.
dbyte file_set_eoln(char *dest, const char *src, dbyte src_size, Bool add_cr);

// Copying and file system operations.
// 'b' binary or 't' text (the same here). 1 when the destination exists
// (nothing done); -1 when a file cannot be opened, read or written.
int file_copy(const char *dest, const char *src, char mode);
// Appends the source to the destination; 0, or -1 on any failure.
int file_concat(const char *src, const char *dest);
int file_rename(const char *oldname, const char *newname);
int file_delete(const char *name);
Bool file_exists(const char *name);
// The system's mode bits; 0 for an empty name or one that cannot be examined.
dbyte file_mode(const char *name);
Bool file_is_directory(const char *name);
Bool file_is_readable(const char *name);
Bool file_is_writeable(const char *name);
// A regular file with execute permission, or a file beginning with "#!".
Bool file_is_executable(const char *name);
// TRUE when file_exec_name finds the program.
Bool file_is_program(const char *name);
// The executable file of that name: the name as given, then, for a name
// without "/", each directory of PATH. Static; NULL when there is none.
char *file_exec_name(const char *name);
Bool file_is_legal(const char *name);
// Size in bytes; -1 when the file cannot be examined.
int64_t get_file_size(const char *name);
// Modification time; 0 when the file cannot be examined.
time_t get_file_time(const char *name);
// The number of LF bytes; 0 when the file cannot be opened.
long get_file_lines(const char *name);
// TRUE when the file exists and its modification date or time differs from
// the recorded one (earlier or later).
Bool file_has_changed(const char *name, LONG_DATE old_date, LONG_TIME old_time);

// Whole files: the first min(size, limit) bytes and a NUL, the block's size
// counting the NUL; NULL for a missing, empty or unreadable file.
SIZED_BLOCK *file_load_data(const char *name, size_t limit); // 0: no limit
SIZED_BLOCK *file_slurp(const char *name);                   // limit 65535
SIZED_BLOCK *file_slurpl(const char *name);                  // no limit

// Names and extensions. The destination may be the source itself and must
// have room for the result.
// Adds the extension when the name has none.
char *default_extension(char *dest, const char *src, const char *ext);
// Replaces the name's extension (the part from its last ".") by this one.
char *fixed_extension(char *dest, const char *src, const char *ext);
// fixed_extension for ".ext", default_extension for "ext", a copy for none.
char *add_extension(char *dest, const char *src, const char *ext);
char *strip_extension(char *name);
char *strip_file_path(char *name);
// The directory part of the name, cleaned, or "."; static.
char *strip_file_name(const char *name);
// A new tracked text: name + "_%03d", the first number without a file.
char *get_new_filename(const char *name);
// Creates a new empty file "dir/%08lX.ext" (mode 0600, never an existing
// name, the counter moving on after every candidate) and returns its name
// as a new tracked text; NULL when it cannot be created.
char *get_tmp_file_name(const char *path, qbyte *index, const char *ext);

// Search. Mode 'r' reads, 's' says where to store, 'w' gives the name as
// it stands; path is an environment variable's name or a ":"-separated
// list of directories. A static full name, or NULL.
char *file_where(char mode, const char *path, const char *name, const char *ext);
// The same with a NULL-terminated list of extensions tried in order.
char *file_where_ext(char mode, const char *path, const char *name, const char **ext);

// Temporary files in TEMP, TMP or ".": open for reading and writing,
// deleted by ftmp_close. *pathname (when given) receives a tracked copy of
// the name, or NULL on failure.
FILE *ftmp_open(char **pathname);
void ftmp_close(FILE *tempstream);

// New files that nobody else can have opened or planted first. Both create
// exclusively (an existing name, also a symbolic link, is never followed or
// reused), open for reading and writing, closed on exec.
// The file readable and writeable by its owner alone: mode 0600 whatever
// the umask. The handle, or -1 with errno set (EEXIST: the name is taken).
int file_create_private(const char *name);
// A new file in target's directory under a hidden name no file has yet,
// meant to be renamed over target once written. It has target's
// permissions when target exists, else what the umask leaves of 0666, as
// any file newly made there. The handle with *name a new tracked text, or
// -1 with errno set and *name NULL.
int file_create_beside(const char *target, char **name);

// Whole buffers on system handles, going on after short transfers and
// after a call interrupted by a signal (EINTR).
// The number of bytes written: size, or less when a write failed (errno
// set; EIO for a write that took nothing); what went before is written.
size_t file_write_all(int handle, const void *data, size_t size);
// The number of bytes read: size, or less when the end of the file came
// first (0 when it was there at once); -1 with errno set when a read failed.
ssize_t file_read_all(int handle, void *buffer, size_t size);

// Standard handles for child processes: the saved copy of std_handle, or
// -1 with nothing changed.
int file_fhredirect(int new_handle, int std_handle);
void file_fhrestore(int saved_handle, int std_handle);

// Dating old log files. how: 0 always, 1 new hour, 2 new day, 3 new week,
// 4 new month, other never.
Bool file_cycle(const char *name, int how);
Bool file_cycle_needed(const char *name, int how);
