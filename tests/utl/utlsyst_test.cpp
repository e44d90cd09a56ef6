/*
 * Checks that a failed sys_check aborts with a message naming the module, after pending stdout,
 * and that sys_name gives its expected text.
 */
#include "utl/utlsyst.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

static const char module_name[] = "utlsyst_test";

// EXPECT_EXIT matches stderr only, so the child sends stdout there.
TEST(SystDeathTest, AssertionNamesModuleAndLineAfterPendingOutput) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(2, 1);
            setvbuf(stdout, nullptr, _IOFBF, 4096);
            printf("before");
            sys_check(1 + 1 == 3);
        },
        ::testing::KilledBySignal(SIGABRT),
        "^before\nAssertion failed: utlsyst_test, line [0-9]+\n$");
}

TEST(Syst, SystemName) {
    EXPECT_STREQ(sys_name(), "UNIX Type: L8");
}
