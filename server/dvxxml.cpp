#include "server/dvxxml.h"

#include "krn/krnmsg.h"
#include "server/dvstub.h"

static const char module_name[] = "dvxxml";

// Stand-in until the agent is built: thread "main" answers 501.
int dvxxml_init(void) {
    static const STUB_METHOD methods[] = {{SHUTDOWN, 255}, {WSX_REQUEST, 100}};
    return stub_agent_init(module_name, 1, methods);
}
