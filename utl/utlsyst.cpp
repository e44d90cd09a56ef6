/*
 * Ends the process on a failed check, flushing standard output first because abort may not, and
 * supplies the system-type text.
 */
#include "utl/utlsyst.h"

#include <cstdio>
#include <cstdlib>

void sys_assert(const char *file, unsigned line) {
    fflush(stdout);
    fprintf(stderr, "\nAssertion failed: %s, line %u\n", file, line);
    fflush(stderr);
    abort();
}

const char *sys_name(void) {
    return "UNIX Type: L8";
}
