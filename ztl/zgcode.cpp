#include "ztl/zgcode.h"

static const char module_name[] = "zgcode";

namespace {
// Process-wide, kept across runs.
ZG_OUTPUT_FCT stdout_fct = nullptr;
Bool stdout_echo = TRUE;
} // namespace

// Stand-in until the engine is built: nothing is run, the items are left
// as they are, and the result tells the caller so.
int zg_code(XML_NODE *data, XML_NODE *switches) {
    (void)data;
    (void)switches;
    return 1;
}

void zg_send_stdout(ZG_OUTPUT_FCT function, Bool echo) {
    stdout_fct = function;
    stdout_echo = echo;
}
