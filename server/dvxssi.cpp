#include "server/dvxssi.h"

#include "krn/krnmsg.h"
#include "server/dvstub.h"

static const char module_name[] = "dvxssi";

// Stand-in until the agent is built: thread "main" answers 501.
int dvxssi_init(void) {
    static const STUB_METHOD methods[] = {
        {SHUTDOWN, 255}, {WSX_REQUEST, 100}, {TIME_ALARM, 50},  {"_MASTER", 100},
        {"_FILE", 100},  {"_COMMAND", 100},  {"_INCLUDE", 100}, {"_CMD_END", 100},
    };
    return stub_agent_init(module_name, 0, methods);
}
