// The operator's dialog, read back from its derived tables against a golden dump.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "krn/krnoper_dlg.h"

// The operator's modules belong to krnoper.cpp; the dialog header wants
// them defined by whoever includes it.
static void enable_console_messages(THREAD *) {}
static void terminate_the_thread(THREAD *) {}
static void disable_console_messages(THREAD *) {}
static void signal_error_message(THREAD *) {}
static void signal_warning_message(THREAD *) {}
static void signal_info_message(THREAD *) {}
static void use_specified_log_queue(THREAD *) {}
static void signal_shutdown_in_progress(THREAD *) {}

static std::string read_golden(const char *name) {
    std::string path = __FILE__;
    path = path.substr(0, path.find_last_of('/') + 1) + "data/" + name;
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file.good()) << path;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(KrnoperDialog, DumpMatchesGolden) {
    EXPECT_EQ(dialog_dump(krnoper_dlg::tables), read_golden("krnoper.dlg"));
}

TEST(KrnoperDialog, NumbersAndShape) {
    using namespace krnoper_dlg;
    const AGENT_DIALOG &t = tables;
    EXPECT_EQ(t.nbr_states, 3);
    EXPECT_EQ(t.nbr_events, 9);
    EXPECT_EQ(t.nbr_modules, 8);
    EXPECT_EQ(t.defaults_state, Defaults);
    EXPECT_EQ(Defaults, 2);
    EXPECT_EQ(Disable_Event, 0);
    EXPECT_EQ(Ok_Event, 6);
    EXPECT_EQ(Warning_Event, 8);
    // Eight distinct lists plus the empty one; Enable-Console-Messages and
    // Terminate-The-Thread are each one list used twice.
    EXPECT_EQ(t.nbr_actions, 9);
    EXPECT_EQ(t.action[After_Init * 9 + Error_Event], t.action[Defaults * 9 + Exception_Event]);
    EXPECT_EQ(t.action[After_Init * 9 + Ok_Event], t.action[Expect_Event * 9 + Enable_Event]);
    EXPECT_EQ(t.action[Expect_Event * 9 + Shutdown_Event], 0);
    for (int a = 1; a <= t.nbr_actions; a++) {
        int end = t.offset[a];
        while (t.vector[end] != DIALOG_END_OF_LIST) end++;
        if (a < t.nbr_actions) {
            EXPECT_EQ(end + 1, t.offset[a + 1]);
        }
    }
    EXPECT_EQ(t.module[Terminate_The_Thread], &terminate_the_thread);
    EXPECT_STREQ(t.module_name[Use_Specified_Log_Queue], "Use-Specified-Log-Queue");
}
