// The resolver agent's dialog, read back from its derived tables against a golden dump.
#include <gtest/gtest.h>

#include "tests/testkit.h"

#include "krn/krnrdns_dlg.h"

// The modules belong to krnrdns.cpp; the dialog header wants them defined
// by whoever includes it.
static void add_bad_result_to_cache(THREAD *) {}
static void add_to_cache(THREAD *) {}
static void add_user_data_in_client_thread(THREAD *) {}
static void check_if_answer_is_complete(THREAD *) {}
static void check_recursive_value(THREAD *) {}
static void check_request_in_invalid_server_table(THREAD *) {}
static void check_server_address(THREAD *) {}
static void check_thread_type(THREAD *) {}
static void clean_previous_request_resource(THREAD *) {}
static void connect_to_server(THREAD *) {}
static void create_host_request(THREAD *) {}
static void create_ip_request(THREAD *) {}
static void create_request_thread(THREAD *) {}
static void create_timeout_alarm(THREAD *) {}
static void flush_timeout_alarm(THREAD *) {}
static void free_all_server_resources(THREAD *) {}
static void get_answer_result(THREAD *) {}
static void get_current_request_type(THREAD *) {}
static void get_host_message_value(THREAD *) {}
static void get_ip_message_value(THREAD *) {}
static void get_main_request_type(THREAD *) {}
static void get_next_request(THREAD *) {}
static void get_number_of_rr(THREAD *) {}
static void get_socket_handle(THREAD *) {}
static void load_host_file_in_cache(THREAD *) {}
static void load_name_server_config(THREAD *) {}
static void lookup_host_in_cache(THREAD *) {}
static void lookup_ip_in_cache(THREAD *) {}
static void make_ip_query_buffer(THREAD *) {}
static void make_reverse_query_buffer(THREAD *) {}
static void prepare_client_thread(THREAD *) {}
static void purge_equivalent_request_from_stack(THREAD *) {}
static void read_answer_from_server(THREAD *) {}
static void refresh_cache(THREAD *) {}
static void search_thread_for_request(THREAD *) {}
static void send_cached_value(THREAD *) {}
static void send_host_name_value(THREAD *) {}
static void send_ip_address_value(THREAD *) {}
static void send_query_to_server(THREAD *) {}
static void set_new_value_of_recursive(THREAD *) {}
static void set_refresh_cache_timer(THREAD *) {}
static void signal_end_of_search(THREAD *) {}
static void signal_error(THREAD *) {}
static void signal_timeout(THREAD *) {}
static void terminate_the_thread(THREAD *) {}
static void wait_for_socket_input(THREAD *) {}

// Compares the whole dialog as text, so any change to its states, events, modules or transitions
// shows up as a difference and needs a new golden file. The stubs above only give the tables
// something to point to: no kernel is started here, so no module runs.
TEST(KrnrdnsDialog, DumpMatchesGolden) {
    EXPECT_EQ(dialog_dump(krnrdns_dlg::tables), testkit::read_golden("krnrdns.dlg"));
}

// Pins the sizes and those numbers that other code relies on, so that a renumbered dialog is
// noticed even if the golden file was renewed with it.
TEST(KrnrdnsDialog, NumbersAndShape) {
    using namespace krnrdns_dlg;
    const AGENT_DIALOG &t = tables;
    EXPECT_EQ(t.nbr_states, 19);
    EXPECT_EQ(t.nbr_events, 28);
    // One for each of the stubs above.
    EXPECT_EQ(t.nbr_modules, 46);
    EXPECT_EQ(t.defaults_state, 17);
    // The thread kinds are these event numbers.
    EXPECT_EQ(Client_Event, 2);
    EXPECT_EQ(Master_Event, 16);
    // The action table is flat, with one row of nbr_events entries for each state: the client
    // entry of a state s is at s * 28 + 2, the master entry at s * 28 + 16. Both kinds of thread
    // need an entry other than 0 in End_Thread.
    for (int16_t kind : {Client_Event, Master_Event})
        EXPECT_NE(t.action[End_Thread * t.nbr_events + kind], 0) << t.event_name[kind];
    // Modules are numbered from 0 in alphabetical order, so the last of the 46 has number 45.
    EXPECT_EQ(Wait_For_Socket_Input, 45);
}
