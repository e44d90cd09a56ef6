// The console agent: its start-up and its dialog, read back from the
// tables the kernel holds.
#include <gtest/gtest.h>

#include "console/dvadmin.h"
#include "krn/krnlib.h"
#include "krn/krnoper.h"
#include "tests/krnkit.h"
#include "tests/testkit.h"
#include "utl/utlcons.h"

namespace {

class ConsoleAgent : public testkit::MemoryTest {
  protected:
    void SetUp() override {
        MemoryTest::SetUp();
        ASSERT_EQ(krn_init(), 0);
    }
    void TearDown() override {
        krn_term();
        console_send(nullptr, TRUE);
        MemoryTest::TearDown();
    }
};

TEST_F(ConsoleAgent, StartsOnceWithThreadMainAndItsDialog) {
    ASSERT_EQ(dvadmin_init(), 0);
    ASSERT_EQ(dvadmin_init(), 0);
    AGENT *agent = agent_lookup("dvadmin");
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->cur_threads, 1);
    EXPECT_EQ(agent->max_threads, 1);
    EXPECT_EQ(agent->priority, 100);
    EXPECT_NE(thread_lookup("dvadmin", "main"), nullptr);
    EXPECT_NE(agent_lookup("krnoper"), nullptr) << "the operator agent is started";
    const AGENT_DIALOG dialog = testkit::agent_dialog(agent);
    EXPECT_EQ(dialog.nbr_states, 31);
    EXPECT_EQ(dialog.nbr_events, 67);
    EXPECT_EQ(dialog.nbr_modules, 145);
    EXPECT_EQ(dialog_dump(dialog), testkit::read_golden("dvadmin.dlg"));
    krn_shutdown();
    krn_exec_full();
    EXPECT_EQ(thread_lookup("dvadmin", "main"), nullptr);
}

} // namespace
