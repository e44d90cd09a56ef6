#include "server/dvddns.h"

#include "krn/krnmsg.h"
#include "server/dvstub.h"

// The agent's name is in capitals.
static const char agent_name[] = "DVDDNS";

// Stand-in until the agent is built: thread "main" signs on nowhere and
// waits for "SHUTDOWN".
int dvddns_init(void) {
    static const STUB_METHOD methods[] = {
        {SHUTDOWN, 255},      {"SIGNON", 100},       {TIME_ALARM, 100},   {"SIGNOFF", 100},
        {SOCK_INPUT_OK, 100}, {SOCK_OUTPUT_OK, 100}, {SOCK_READ_OK, 100}, {SOCK_WRITE_OK, 100},
        {SOCK_CLOSED, 100},   {SOCK_ERROR, 100},     {SOCK_TIMEOUT, 100},
    };
    return stub_agent_init(agent_name, 1, methods);
}
