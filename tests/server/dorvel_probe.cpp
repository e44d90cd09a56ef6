// dorvel_probe: the whole dorvel, started by its own start-up code, with the
// test agents beside it; the command line is dorvel's.
#include <cstdlib>

#include "server/main/dvstart.h"
#include "tests/server/krnssl_standin.h"
#include "tests/server/wsxprobe.h"

// An agent that cannot start when DORVEL_PROBE_REFUSE is set, after the
// others have started; otherwise it declares nothing.
static int refusing_init(void) {
    return getenv("DORVEL_PROBE_REFUSE") ? -1 : 0;
}

// They start before the server's own agents, so that those find them.
static const DORVEL_AGENT test_agents[] = {
    {"wsxprobe", wsxprobe_init},
    {"krnssl", krnssl_standin_init},
    {"refusing", refusing_init},
    {NULL, NULL},
};

int main(int argc, char *argv[]) {
    return dorvel_main(argc, argv, test_agents);
}
