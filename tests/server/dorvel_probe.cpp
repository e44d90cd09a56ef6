// dorvel_probe: the whole dorvel, started by its own start-up code, with the
// test agents beside it; the command line is dorvel's.
#include "server/main/dvstart.h"
#include "tests/server/krnssl_standin.h"
#include "tests/server/wsxprobe.h"
#include "utl/utlsyst.h"

static const char module_name[] = "dorvel_probe";

// Runs before the server's own agents start, so that they find these.
static void declare_test_agents(void) {
    sys_check(wsxprobe_init() == 0);
    sys_check(krnssl_standin_init() == 0);
}

int main(int argc, char *argv[]) {
    return dorvel_main(argc, argv, declare_test_agents);
}
