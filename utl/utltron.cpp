/*
 * Writes time-stamped lines to a trace file, or to standard output when none is open. The on/off
 * flag, its one saved copy and the file are shared by the whole module, and each trace call reads
 * flag and file afresh. Switching the flag leaves the file open, so the two can be set in either
 * order.
 */
#include "utl/utltron.h"

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "utl/utlfile.h"

static const char module_name[] = "utltron";

static Bool trace_state = FALSE;
static Bool pushed_state = FALSE;
static FILE *trace_file = nullptr;

void enable_trace(void) {
    trace_state = TRUE;
}
void disable_trace(void) {
    trace_state = FALSE;
}
Bool trace_enabled(void) {
    return trace_state;
}

void push_trace(Bool state) {
    // A second push before the pop overwrites the state saved by the first.
    pushed_state = trace_state;
    trace_state = state;
}

void pop_trace(void) {
    trace_state = pushed_state;
}

void set_trace_file(const char *name, char mode) {
    if (trace_file) {
        file_close(trace_file);
        trace_file = nullptr;
    }
    if (name == nullptr) return;

    sys_check(mode == 'w' || mode == 'a');
    trace_file = file_open(name, mode); // NULL leaves tracing on stdout
}

void print_time_str(FILE *stream) {
    sys_check(stream != nullptr);
    time_t now = time(nullptr);
    struct tm fields;
    // If the conversion fails, the zeroed fields print as 1900/01/00 with time 0:00:00.
    if (localtime_r(&now, &fields) == nullptr) memset(&fields, 0, sizeof fields);
    fprintf(stream, "%2d/%02d/%02d %2d:%02d:%02d", fields.tm_year + 1900, fields.tm_mon + 1,
            fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
}

void trace(const char *format, ...) {
    sys_check(format != nullptr);
    if (!trace_state) return;

    FILE *stream = trace_file ? trace_file : stdout;
    print_time_str(stream);
    fputs(": ", stream);
    va_list args;
    va_start(args, format);
    vfprintf(stream, format, args);
    va_end(args);
    fputc('\n', stream);
    // Flushing each line keeps it even if the process aborts next.
    fflush(stream);
}
