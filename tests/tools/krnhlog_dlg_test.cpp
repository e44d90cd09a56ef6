// The log translator's dialog, read back from its derived tables against a golden dump.
#include <gtest/gtest.h>

#include "tests/testkit.h"

#include "tools/krnhlog_dlg.h"

// The modules belong to krnhlog.cpp; the dialog header wants them defined
// by whoever includes it.
static void initialise_dns_library(THREAD *) {}
// Empty bodies are enough, as the test starts no agent thread and only hands the tables to
// dialog_dump.
static void get_next_argument(THREAD *) {}
static void send_request_to_resolver(THREAD *) {}
static void set_debug_mode(THREAD *) {}
static void set_verbose_mode(THREAD *) {}
static void set_recursive_mode(THREAD *) {}
static void set_server_ip_value(THREAD *) {}
static void check_dns_config(THREAD *) {}
static void open_log_file(THREAD *) {}
static void show_help(THREAD *) {}
static void check_thread_type(THREAD *) {}
static void read_next_line(THREAD *) {}
static void create_request(THREAD *) {}
static void partial_initialisation(THREAD *) {}
static void create_request_thread(THREAD *) {}
static void check_stack_level(THREAD *) {}
static void write_current_line_to_output(THREAD *) {}
static void show_processing_statistics(THREAD *) {}
static void set_end_file_flag(THREAD *) {}
static void check_if_first_request_complete(THREAD *) {}
static void store_line_to_output(THREAD *) {}
// The spelling, "form" included, has to match the name the dialog header uses.
static void remove_request_form_stack(THREAD *) {}
static void store_host_name(THREAD *) {}
static void set_feedback_to_error(THREAD *) {}
static void set_feedback_to_not_found(THREAD *) {}
static void set_feedback_to_timeout(THREAD *) {}
static void terminate_the_thread(THREAD *) {}
static void shutdown_application(THREAD *) {}
static void display_result_to_console(THREAD *) {}
static void send_request_complete(THREAD *) {}

// read_golden looks beside the calling source, so the text comes from
// tests/tools/data/krnhlog.dlg. An unreadable file fails there with its path, and the comparison
// then runs against an empty text. An intended change to the dialog needs the golden file changed
// with it.
TEST(KrnhlogDialog, DumpMatchesGolden) {
    EXPECT_EQ(dialog_dump(krnhlog_dlg::tables), testkit::read_golden("krnhlog.dlg"));
}
