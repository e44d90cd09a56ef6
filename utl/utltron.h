// Trace output: time-stamped lines written while tracing is on, to a trace
// file or standard output.
#pragma once

#include <cstdio>

#include "utl/utlsyst.h"

void enable_trace(void);
void disable_trace(void);
// TRUE while tracing is on.
Bool trace_enabled(void);
// Saves the current trace state (one level only) and sets the given one.
void push_trace(Bool state);
void pop_trace(void);
// Closes any trace file; with a name, opens it in mode 'w' or 'a'. Tracing
// goes to standard output when there is no trace file.
void set_trace_file(const char *name, char mode);
// Writes the local time as "yyyy/mm/dd hh:mm:ss" (hour padded with a blank).
void print_time_str(FILE *stream);
// Writes a stamped line while tracing is on.
void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
