#include "utl/utlfile.h"

#include <cctype>
#include <cstring>

#include <unistd.h>

static const char module_name[] = "utlfile";

Bool file_crlf = FALSE;

enum { CTRL_Z = 0x1A };

// Folds A-Z only, whatever the locale says.
static char fold_lower(char ch) {
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// TRUE when the component (length given) without its extension is one of
// the reserved device names. Callers rely on the refusal even where the
// host has no such devices, so names stay portable and safe.
static Bool is_device_component(const char *component, size_t length) {
    const char *dot = nullptr;
    for (size_t i = 0; i < length; i++)
        if (component[i] == '.') dot = component + i;
    size_t base = dot ? static_cast<size_t>(dot - component) : length;

    char name[5];
    size_t i;
    for (i = 0; i < base && i < 4; i++) name[i] = fold_lower(component[i]);
    name[i] = '\0';

    if (base == 3)
        return strcmp(name, "aux") == 0 || strcmp(name, "con") == 0 || strcmp(name, "nul") == 0 ||
               strcmp(name, "prn") == 0;
    if (base >= 4 && (strncmp(name, "com", 3) == 0 || strncmp(name, "lpt", 3) == 0))
        return isdigit(static_cast<unsigned char>(name[3])) ? TRUE : FALSE;
    return FALSE;
}

// TRUE when any component of the path, split on "/" or "\\", is a device.
static Bool is_device_name(const char *name) {
    const char *start = name;
    for (const char *scan = name;; scan++) {
        if (*scan == '/' || *scan == '\\' || *scan == '\0') {
            if (is_device_component(start, static_cast<size_t>(scan - start))) return TRUE;
            if (*scan == '\0') break;
            start = scan + 1;
        }
    }
    return FALSE;
}

FILE *file_open(const char *name, char mode) {
    sys_check(name != nullptr);
    file_crlf = TRUE;
    if (is_device_name(name)) return nullptr;

    switch (mode) {
    case 'r':
        return fopen(name, "rb");
    case 'w':
        return fopen(name, "wb");
    case 'a':
        safe_to_extend(name);
        return fopen(name, "ab");
    default:
        return nullptr;
    }
}

int file_close(FILE *stream) {
    return stream ? fclose(stream) : 0;
}

const char *file_write(FILE *stream, const char *line) {
    sys_check(stream != nullptr);
    sys_check(line != nullptr);
    // Any failed piece fails the line, not only the final line feed.
    bool ok = fputs(line, stream) >= 0;
    if (file_crlf) ok = (fputc('\r', stream) != EOF) && ok;
    ok = (fputc('\n', stream) != EOF) && ok;
    return ok ? line : nullptr;
}

Bool safe_to_extend(const char *name) {
    sys_check(name != nullptr);
    if (is_device_name(name)) return FALSE;

    FILE *stream = fopen(name, "r+b");
    if (stream == nullptr) return TRUE;
    if (fseek(stream, -1L, SEEK_END) == 0 && fgetc(stream) == CTRL_Z) {
        long size = ftell(stream);
        if (size > 0 && fflush(stream) == 0 && ftruncate(fileno(stream), size - 1) != 0) {
            // Left as it is: text appended after a Ctrl-Z is still written.
        }
    }
    fclose(stream);
    return TRUE;
}
