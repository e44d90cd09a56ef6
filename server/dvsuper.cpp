#include "server/dvsuper.h"

#include "krn/krnmsg.h"
#include "server/dvstub.h"

static const char module_name[] = "dvsuper";

// Stand-in until the agent is built: thread "main" removes nothing and
// waits for "SHUTDOWN".
int dvsuper_init(void) {
    static const STUB_METHOD methods[] = {{SHUTDOWN, 255}, {TIME_ALARM, 100}};
    return stub_agent_init(module_name, 1, methods);
}
