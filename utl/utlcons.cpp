/*
 * Turns operator messages into console lines and hands each one to up to three outputs: a capture
 * file, a callback and stdout. Formatted and plain text meet in deliver_text, which adds the
 * prefix for the current mode, and deliver_line then serves the outputs that are switched on.
 * Single characters take a separate path without a prefix. The settings are plain static variables
 * without locking, shared by all callers, and disabling the console silences all three outputs but
 * leaves the settings as they were.
 */
#include "utl/utlcons.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "utl/utlfile.h"
#include "utl/utlmem.h"

static const char module_name[] = "utlcons";

enum { CONSOLE_LINE_MAX = 1024 }; // formatted text, with its NUL

static Bool console_active = TRUE;
static Bool console_echo = TRUE;
static CONSOLE_FCT console_callback = nullptr;
static int console_mode = 0;
static FILE *console_file = nullptr;

// Wide enough for any int field, so the formats can never be cut.
static char date_buffer[40];
// Separate from date_buffer, so that one snprintf call can use both results, as mode 1 does.
static char time_buffer[40];

// If the conversion fails, the zeroed fields still print: the date becomes "1900/01/00" and the
// time "00:00:00".
static struct tm local_now() {
    time_t now = time(nullptr);
    struct tm fields;
    if (localtime_r(&now, &fields) == nullptr) memset(&fields, 0, sizeof fields);
    return fields;
}

char *date_str(void) {
    struct tm now = local_now();
    snprintf(date_buffer, sizeof date_buffer, "%4d/%02d/%02d", now.tm_year + 1900, now.tm_mon + 1,
             now.tm_mday);
    return date_buffer;
}

char *time_str(void) {
    struct tm now = local_now();
    snprintf(time_buffer, sizeof time_buffer, "%02d:%02d:%02d", now.tm_hour, now.tm_min,
             now.tm_sec);
    return time_buffer;
}

// A null callback switches that output off. The capture file is not affected by either argument.
void console_send(CONSOLE_FCT callback, Bool echo) {
    console_callback = callback;
    console_echo = echo;
}

void console_enable(void) {
    console_active = TRUE;
}
void console_disable(void) {
    console_active = FALSE;
}

void console_set_mode(int mode) {
    sys_check(mode >= 0 && mode <= 2);
    console_mode = mode;
}

// The old capture is closed before the new name is looked at, so a failed open leaves no capture
// running. The mode is checked only when there is a name.
int console_capture(const char *name, char mode) {
    if (console_file) {
        file_close(console_file);
        console_file = nullptr;
    }
    if (name == nullptr || *name == '\0') return 0;

    sys_check(mode == 'w' || mode == 'a');
    console_file = file_open(name, mode);
    return console_file ? 0 : -1;
}

// Sends a finished line to the capture file, the callback and stdout.
static void deliver_line(const char *line) {
    if (console_file) {
        file_write(console_file, line);
        // Flushed line by line, so that text does not wait in the stdio buffer if the program
        // stops abruptly.
        fflush(console_file);
    }
    if (console_callback) console_callback(line);
    if (console_echo) {
        fputs(line, stdout);
        fputc('\n', stdout);
        fflush(stdout);
    }
}

// Adds the mode's prefix and delivers the line; the delivered length.
// Without memory for the prefixed copy the text goes out bare.
static int deliver_text(const char *text) {
    // Holds both buffers' longest texts, the blank, the ": " and the NUL. It stays empty in mode
    // 0, which the test below relies on.
    char prefix[sizeof date_buffer + sizeof time_buffer + 4] = "";
    if (console_mode == 1)
        snprintf(prefix, sizeof prefix, "%s %s: ", date_str(), time_str());
    else if (console_mode == 2)
        snprintf(prefix, sizeof prefix, "%s: ", time_str());

    if (prefix[0] == '\0') {
        deliver_line(text);
        return static_cast<int>(strlen(text));
    }
    size_t size = strlen(prefix) + strlen(text) + 1;
    char *line = static_cast<char *>(mem_alloc(size));
    if (line == nullptr) {
        deliver_line(text);
        return static_cast<int>(strlen(text));
    }
    snprintf(line, size, "%s%s", prefix, text);
    deliver_line(line);
    // The size without its NUL: in mode 2, "hello" gives "12:30:05: hello", so size is 16 and the
    // result 15.
    int length = static_cast<int>(size - 1);
    // The line lives only during delivery, so a callback that wants to keep it must copy it.
    mem_free(line);
    return length;
}

int coprintf(const char *format, ...) {
    sys_check(format != nullptr);
    if (!console_active) return 0;

    char *text = static_cast<char *>(mem_alloc(CONSOLE_LINE_MAX));
    if (text == nullptr) return 0;
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters, and the returned length counts the cut text plus any
    // prefix.
    if (vsnprintf(text, CONSOLE_LINE_MAX, format, args) < 0) text[0] = '\0';
    va_end(args);

    int length = deliver_text(text);
    mem_free(text);
    return length;
}

// The text goes to deliver_text directly, so the CONSOLE_LINE_MAX limit does not apply here.
int coputs(const char *text) {
    sys_check(text != nullptr);
    if (console_active) deliver_text(text);
    return 1;
}

int coputc(int ch) {
    if (!console_active) return ch;
    if (console_file) {
        fputc(ch, console_file);
        fflush(console_file);
    }
    if (console_callback) {
        char single[2] = {static_cast<char>(ch), '\0'};
        console_callback(single);
    }
    if (console_echo) {
        fputc(ch, stdout);
        fflush(stdout);
    }
    return ch;
}
