// The file layer above the standard streams: opening text files in binary
// mode, writing lines with the system's line ends, and the device-name
// refusal shared by every operation that touches a file.
#pragma once

#include <cstdio>

#include "utl/utlsyst.h"

// TRUE once any file has been opened (or a CR read): file_write then ends
// lines with CR LF. Nothing clears it.
extern Bool file_crlf;

// Opens a file in binary mode: 'r' read, 'w' create or truncate, 'a' append
// (after safe_to_extend). NULL for a device name or any other mode.
FILE *file_open(const char *name, char mode);
// Closes the stream; 0 for NULL.
int file_close(FILE *stream);
// Writes the line and its line end; the line, or NULL when writing failed.
const char *file_write(FILE *stream, const char *line);
// Drops a final Ctrl-Z so that appended text is not hidden behind it.
// FALSE for a device name, else TRUE (also when the file does not exist).
Bool safe_to_extend(const char *name);
