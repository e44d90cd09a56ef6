#include "server/dvdktx.h"

#include "krn/krnmsg.h"
#include "server/dvstub.h"

static const char module_name[] = "dvdktx";

// Stand-in until the agent is built: thread "main" answers 501 and no
// port is opened.
int dvdktx_init(void) {
    static const STUB_METHOD methods[] = {
        {SHUTDOWN, 255},     {SOCK_INPUT_OK, 100},  {SOCK_CLOSED, 100},       {TRAN_CLOSED, 100},
        {SOCK_ERROR, 100},   {SOCK_TIMEOUT, 100},   {TRAN_ERROR, 100},        {SOCK_WRITE_OK, 100},
        {TRAN_PUTF_OK, 100}, {"_MASTER", 100},      {"_PEER", 100},           {"_ROUTER", 100},
        {WSX_REQUEST, 100},  {"DKTX_REQUEST", 100}, {"DKTX_PEERCLOSED", 100}, {"DKTX_JOBCOMP", 100},
    };
    return stub_agent_init(module_name, 0, methods);
}
