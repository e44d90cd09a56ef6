// dvxlat: rewrites the client addresses of web-server logs into host names.
#include "krn/krnlib.h"
#include "tools/krnhlog.h"
#include "utl/utlmem.h"

static const char module_name[] = "dvxlat";

int main(int argc, char **argv) {
    if (krn_init() != 0) return 1;
    krnhlog_init(argc, argv);
    krn_exec_full();
    krn_term();
    mem_assert();
    return krnhlog_exit_status();
}
