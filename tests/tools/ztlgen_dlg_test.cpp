// The generator's dialog, read back from its derived tables against a golden dump.
#include <gtest/gtest.h>

#include "tests/testkit.h"

#include "tools/main/ztlgen_dlg.h"

// The modules belong to ztlgen.cpp; the dialog header wants them defined by
// whoever includes it.
namespace ztlgen {
#define ZTLGEN_STAND_IN(constant, function)                                                        \
    static void function(void) {}
ZTLGEN_MODULES(ZTLGEN_STAND_IN)
#undef ZTLGEN_STAND_IN
} // namespace ztlgen

TEST(ZtlgenDialog, DumpMatchesGolden) {
    using namespace ztlgen::ztlgen_dlg;
    EXPECT_EQ(dialog_dump(tables, dialog::state_name, dialog::event_name, dialog::module_name),
              testkit::read_golden("ztlgen.dlg"));
}
