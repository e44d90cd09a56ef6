// Console output: operator lines with an optional date/time prefix, copied
// to a capture file, a callback and standard output.
#pragma once

#include "utl/utlsyst.h"

// Receives every console line (without line end) and every coputc character.
typedef void (*CONSOLE_FCT)(const char *line);

void console_send(CONSOLE_FCT callback, Bool echo);
void console_enable(void);
void console_disable(void);
// 0: no prefix, 1: date and time, 2: time.
void console_set_mode(int mode);
// Stops any capture; with a name (not NULL or empty) starts capturing to
// that file, mode 'w' or 'a'. 0, or -1 when the file cannot be opened.
int console_capture(const char *name, char mode);

// Formats and delivers one console line; its length, 0 when nothing was sent.
int coprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Delivers the text as one console line; never read as a format. Returns 1.
int coputs(const char *text);
// Writes one character, no prefix and no line end. Returns the character.
int coputc(int ch);

// Current local date "yyyy/mm/dd" and time "hh:mm:ss" in static buffers.
char *date_str(void);
char *time_str(void);
