// krnecho [-t] [-p port] [-d directory] [-f pipe-file]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/krn/echo/echo.h"
#include "utl/utlmem.h"

// Reads the options, brings up the kernel, sets up the echo program and stays in krn_exec_full
// until that returns. Bad options or a failed start give exit code 1; after a good start the code
// comes from krnecho_status, read once the kernel is down.
static const char module_name[] = "krnecho";

static bool parse(int argc, char *argv[], ECHO_OPTIONS *options) {
    for (int i = 1; i < argc; i++) {
        const char *option = argv[i];
        if (strcmp(option, "-t") == 0) {
            options->trace = TRUE;
            continue;
        }
        if (i + 1 == argc) return false;
        const char *value = argv[++i];
        if (strcmp(option, "-p") == 0) {
            char *end;
            options->port = strtol(value, &end, 10);
            // An empty value needs its own test, since strtol leaves end at the terminator there
            // too. With "80x" end stops at the x, so the value is refused.
            if (*value == '\0' || *end != '\0' || options->port < 0 || options->port > 65535)
                return false;
        } else if (strcmp(option, "-d") == 0 && *value != '\0')
            options->directory = value;
        else if (strcmp(option, "-f") == 0 && *value != '\0')
            options->pipe_file = value;
        else
            return false;
    }
    return true;
}

int main(int argc, char *argv[]) {
    static ECHO_OPTIONS options;
    if (!parse(argc, argv, &options)) {
        fprintf(stderr, "usage: krnecho [-t] [-p port] [-d directory] [-f pipe-file]\n");
        return 1;
    }
    if (krn_init() != 0) return 1;
    int result = krnecho_init(&options) == 0 ? 0 : 1;
    if (result == 0) krn_exec_full();
    krn_term();
    mem_assert();
    return result != 0 ? result : krnecho_status();
}
