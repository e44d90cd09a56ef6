// The operator's dialog, read back from its derived tables against a golden dump.
#include <gtest/gtest.h>

#include "tests/testkit.h"

#include <fstream>
#include <sstream>
#include <string>

#include "krn/krnoper_dlg.h"

// The operator's modules belong to krnoper.cpp; the dialog header wants
// them defined by whoever includes it.
static void enable_console_messages(THREAD *) {}
// The dialog tables hold the addresses of these functions, and no test body calls one, so empty
// bodies are enough. With the one above there are eight, which is the nbr_modules checked below.
static void terminate_the_thread(THREAD *) {}
static void disable_console_messages(THREAD *) {}
static void signal_error_message(THREAD *) {}
static void signal_warning_message(THREAD *) {}
static void signal_info_message(THREAD *) {}
static void use_specified_log_queue(THREAD *) {}
static void signal_shutdown_in_progress(THREAD *) {}

// Compares the whole table as text, so a changed row, name or order shows up as a difference
// between two dumps. The numeric checks in the next test pin the few values that other code would
// index by.
TEST(KrnoperDialog, DumpMatchesGolden) {
    EXPECT_EQ(dialog_dump(krnoper_dlg::tables), testkit::read_golden("krnoper.dlg"));
}

TEST(KrnoperDialog, NumbersAndShape) {
    using namespace krnoper_dlg;
    // The dialog's names are opened inside the test body and not at file level, because tables and
    // Defaults exist in more than one dialog namespace here and would be ambiguous.
    const AGENT_DIALOG &t = tables;
    EXPECT_EQ(t.nbr_states, 3);
    EXPECT_EQ(t.nbr_events, 9);
    EXPECT_EQ(t.nbr_modules, 8);
    EXPECT_EQ(t.defaults_state, Defaults);
    EXPECT_EQ(Defaults, 2);
    EXPECT_EQ(Disable_Event, 0);
    EXPECT_EQ(Ok_Event, 6);
    // With nine events the last index is 8, so the cell for Defaults and Warning_Event is 2 * 9 +
    // 8 = 26, the last of the 27 cells in the action table.
    EXPECT_EQ(Warning_Event, 8);
    // Eight distinct lists plus the empty one; Enable-Console-Messages and
    // Terminate-The-Thread are each one list used twice.
    EXPECT_EQ(t.nbr_actions, 9);
    // Equal cells mean that both transitions carry the same list number: identical module lists
    // are stored once and shared.
    EXPECT_EQ(t.action[After_Init * 9 + Error_Event], t.action[Defaults * 9 + Exception_Event]);
    EXPECT_EQ(t.action[After_Init * 9 + Ok_Event], t.action[Expect_Event * 9 + Enable_Event]);
    // Lists are numbered from 1, so 0 is no list at all. It differs from the empty list, which has
    // a number of its own and counts in nbr_actions.
    EXPECT_EQ(t.action[Expect_Event * 9 + Shutdown_Event], 0);
    // Checks that the lists lie end to end in vector: the one after list a must start right behind
    // the end marker of a. An empty list is just its marker, so its successor starts one place
    // further on.
    for (int a = 1; a <= t.nbr_actions; a++) {
        int end = t.offset[a];
        while (t.vector[end] != DIALOG_END_OF_LIST) end++;
        // The last list has no successor, so its end is found but not compared; an offset past
        // nbr_actions is not read.
        if (a < t.nbr_actions) {
            EXPECT_EQ(end + 1, t.offset[a + 1]);
        }
    }
    EXPECT_EQ(t.module[Terminate_The_Thread], &terminate_the_thread);
    // The printable name has hyphens where the enumerator has underscores. EXPECT_STREQ compares
    // the characters, not the pointers.
    EXPECT_STREQ(t.module_name[Use_Specified_Log_Queue], "Use-Specified-Log-Queue");
}

// The timer agent's dialog.
#include "krn/krntime_dlg.h"

// The tables in the included header point to these functions, which have internal linkage and so
// need their bodies in this same translation unit.
static void flush_requests_for_client(THREAD *) {}
static void create_single_alarm_request(THREAD *) {}
static void create_single_wakeup_request(THREAD *) {}
static void create_cycled_clock_request(THREAD *) {}
static void generate_response_events(THREAD *) {}
// Also used by the transfer dialog further down. One translation unit can hold only one definition
// of it, so both tables point to this function.
static void destroy_all_requests(THREAD *) {}

TEST(KrntimeDialog, DumpMatchesGolden) {
    EXPECT_EQ(dialog_dump(krntime_dlg::tables), testkit::read_golden("krntime.dlg"));
}

// The transfer agent's dialog. Terminate-The-Thread and Destroy-All-Requests
// have their stand-ins above.
#include "krn/krntran_dlg.h"

// Thirty-three bodies follow; with the two shared ones from above they make up the 35 modules that
// NumbersAndShape expects.
static void wait_for_pipe_refresh(THREAD *) {}
static void open_file_for_input(THREAD *) {}
static void read_file_data_buffer(THREAD *) {}
static void convert_ascii_to_net_if_reqd(THREAD *) {}
static void put_buffer_to_socket(THREAD *) {}
static void open_file_for_output(THREAD *) {}
static void get_buffer_from_socket(THREAD *) {}
static void create_put_file_thread(THREAD *) {}
static void process_transfer_requests(THREAD *) {}
static void get_next_event_from_queue(THREAD *) {}
static void create_get_file_thread(THREAD *) {}
static void create_put_block_request(THREAD *) {}
static void create_get_block_request(THREAD *) {}
static void create_put_huge_request(THREAD *) {}
static void create_get_huge_request(THREAD *) {}
static void create_transfer_pipe(THREAD *) {}
static void destroy_all_transfer_pipes(THREAD *) {}
static void okay_if_no_requests_left(THREAD *) {}
static void update_request_after_write(THREAD *) {}
static void update_request_after_writeh(THREAD *) {}
static void update_request_after_read(THREAD *) {}
static void update_request_after_readh(THREAD *) {}
static void update_request_after_closed(THREAD *) {}
static void update_request_after_error(THREAD *) {}
static void regenerate_alarm_event(THREAD *) {}
static void signal_socket_closed(THREAD *) {}
static void signal_socket_error(THREAD *) {}
static void convert_net_to_ascii_if_reqd(THREAD *) {}
static void write_file_data_buffer(THREAD *) {}
static void signal_get_file_okay(THREAD *) {}
static void refresh_all_pipes(THREAD *) {}
static void signal_put_file_okay(THREAD *) {}
static void check_thread_type(THREAD *) {}

TEST(KrntranDialog, DumpMatchesGolden) {
    EXPECT_EQ(dialog_dump(krntran_dlg::tables), testkit::read_golden("krntran.dlg"));
}

TEST(KrntranDialog, NumbersAndShape) {
    using namespace krntran_dlg;
    const AGENT_DIALOG &t = tables;
    EXPECT_EQ(t.nbr_states, 7);
    EXPECT_EQ(t.nbr_events, 24);
    EXPECT_EQ(t.nbr_modules, 35);
    EXPECT_EQ(t.defaults_state, Defaults);
    // Defaults is not the last state here, since End_Thread follows it. Code that needs the
    // defaults state must therefore read defaults_state and not take nbr_states - 1, which would
    // give 6 instead of 5.
    EXPECT_EQ(Defaults, 5);
    EXPECT_EQ(End_Thread, 6);
    // A thread's type is the event that chooses its end in End-Thread.
    for (int16_t type : {Master_Event, Pipe_Manager_Event, Put_File_Event, Get_File_Event})
        EXPECT_NE(t.action[End_Thread * t.nbr_events + type], 0) << t.event_name[type];
    EXPECT_EQ(t.module[Terminate_The_Thread], &terminate_the_thread);
}

// The pipe definition loader's dialog.
#include "krn/krnpipe_dlg.h"

// Five bodies for six modules: the remaining one already has its body further up in this
// translation unit.
static void load_pipe_definitions(THREAD *) {}
static void create_transfer_pipes(THREAD *) {}
static void sleep_for_a_while(THREAD *) {}
static void reload_pipes_if_changed(THREAD *) {}
static void drop_pipe_definitions(THREAD *) {}

TEST(KrnpipeDialog, DumpMatchesGolden) {
    EXPECT_EQ(dialog_dump(krnpipe_dlg::tables), testkit::read_golden("krnpipe.dlg"));
}

TEST(KrnpipeDialog, NumbersAndShape) {
    const AGENT_DIALOG &t = krnpipe_dlg::tables;
    EXPECT_EQ(t.nbr_states, 3);
    EXPECT_EQ(t.nbr_events, 5);
    EXPECT_EQ(t.nbr_modules, 6);
}
