// The FTP data agent's dialog, read back from its derived tables against a
// golden dump.
#include <gtest/gtest.h>

#include "tests/testkit.h"

#include "ftp/krnftpd_dlg.h"

// The modules belong to ftp/krnftpd.cpp; the dialog header wants them
// defined by whoever includes it.
static void connect_to_client(THREAD *) {}
static void open_listen_socket(THREAD *) {}
static void get_message_put_file(THREAD *) {}
static void check_connection_type(THREAD *) {}
static void get_message_get_file(THREAD *) {}
static void get_message_append_file(THREAD *) {}
static void get_message_passive(THREAD *) {}
static void create_child_thread(THREAD *) {}
static void get_message_abort(THREAD *) {}
static void send_event_to_child_thread(THREAD *) {}
static void signal_passive_open(THREAD *) {}
static void wait_for_socket_input(THREAD *) {}
static void signal_error(THREAD *) {}
static void terminate_the_thread(THREAD *) {}
static void accept_client_connection(THREAD *) {}
static void set_transfer_mode(THREAD *) {}
static void signal_connection_to_control(THREAD *) {}
static void put_file(THREAD *) {}
static void get_file(THREAD *) {}
static void append_file(THREAD *) {}
static void get_connection_handle(THREAD *) {}
static void signal_connection_failed(THREAD *) {}
static void signal_end_of_transfer(THREAD *) {}
static void note_abort_request(THREAD *) {}
static void shut_down_data_connection(THREAD *) {}
static void signal_abort_if_requested(THREAD *) {}
static void close_data_connection(THREAD *) {}
static void signal_abort_to_control(THREAD *) {}

TEST(KrnftpdDialog, DumpMatchesGolden) {
    EXPECT_EQ(dialog_dump(krnftpd_dlg::tables), testkit::read_golden("krnftpd.dlg"));
}
