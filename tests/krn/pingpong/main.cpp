// krnpingpong [-r rounds] [-m halt|loop|crash]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/krn/pingpong/pingpong.h"
#include "utl/utlmem.h"

// Reads the command line into the shared options, then starts the kernel, declares the three
// agents and runs them until krn_exec_full returns. mem_assert comes after krn_term, so it looks
// at memory once the kernel has ended.
static const char module_name[] = "krnpingpong";

static bool parse(int argc, char *argv[]) {
    static const struct {
        const char *name;
        Mode mode;
    } modes[] = {{"halt", Mode::halt}, {"loop", Mode::loop}, {"crash", Mode::crash}};
    for (int i = 1; i < argc; i++) {
        // Each option needs a value, so an option in last place is refused: for "-r 5 -m", i is 3
        // and argc is 4.
        if (i + 1 == argc) return false;
        if (strcmp(argv[i], "-r") == 0) {
            char *end;
            options.rounds = strtol(argv[++i], &end, 10);
            // The whole word must be a number, so "3x" is refused.
            if (*end != '\0' || options.rounds < 0) return false;
        } else if (strcmp(argv[i], "-m") == 0) {
            const char *name = argv[++i];
            bool known = false;
            for (const auto &m : modes)
                if (strcmp(name, m.name) == 0) options.mode = m.mode, known = true;
            if (!known) return false;
        } else
            return false;
    }
    return true;
}

int main(int argc, char *argv[]) {
    if (!parse(argc, argv)) {
        fprintf(stderr, "usage: krnpingpong [-r rounds] [-m halt|loop|crash]\n");
        return 1;
    }
    if (krn_init() != 0) return 1;
    ping_init();
    pong_init();
    idle_init();
    krn_exec_full();
    krn_term();
    mem_assert();
    return 0;
}
