// The FTP control agent's dialog, read back from the declared agent's
// tables against a golden dump.
#include <gtest/gtest.h>

#include "tests/krnkit.h"
#include "tests/testkit.h"

#include "ftp/krnftpc.h"
#include "krn/krnoper.h"

TEST(KrnftpcDialog, DumpMatchesGolden) {
    ASSERT_EQ(krn_init(), 0);
    ASSERT_EQ(krnftpc_init("./ftproot"), 0);
    const AGENT *agent = agent_lookup(KRNFTPC_AGENT);
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->stack_size, 20);
    const AGENT_DIALOG tables = testkit::agent_dialog(agent);
    EXPECT_EQ(dialog_dump(tables), testkit::read_golden("krnftpc.dlg"));
    krn_term();
}
