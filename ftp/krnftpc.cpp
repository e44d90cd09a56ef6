#include "ftp/krnftpc.h"

#include "krn/krnmsg.h"
#include "server/dvstub.h"
#include "utl/utlsyst.h"

static const char module_name[] = "krnftpc";

// Stand-in until the FTP server is built: thread "main" opens no port and
// takes "RELOAD" and "RESTART" without doing anything.
int krnftpc_init(const char *rootdir) {
    sys_check(rootdir != NULL);
    static const STUB_METHOD methods[] = {
        {SHUTDOWN, 255},       {RESTART, 100},      {RELOAD, 100},        {SOCK_INPUT_OK, 100},
        {SOCK_OUTPUT_OK, 100}, {SOCK_READ_OK, 100}, {SOCK_WRITE_OK, 100}, {SOCK_CLOSED, 100},
        {SOCK_ERROR, 100},     {SOCK_TIMEOUT, 100}, {TIME_ALARM, 50},     {FTPD_CONNECTED, 50},
        {FTPD_ERROR, 50},      {FTPD_END, 200},     {FTPD_PASS_OK, 50},   {FTPD_ABORTED, 200},
        {"_MASTER", 100},      {"_CLIENT", 100},    {"_CANCEL", 100},
    };
    return stub_agent_init(module_name, 0, methods);
}
