// The console's operator pages in a running kernel: the panel's values from
// the server's counters and the log threads' context blocks, the actions on
// every log, the messages page and the connection list, read back from the
// pages' fields. The agents whose records the pages read are stand-ins
// declared by the test, their context blocks set by it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "console/dvadmin_dlg.h"
#include "console/dvadmin_priv.h"
#include "console/forms/dvadm21.gen.hpp"
#include "console/forms/dvadm22.gen.hpp"
#include "console/forms/dvadm24.gen.hpp"
#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "server/dvxlog.h"
#include "server/krnhttp.h"
#include "server/krnhttpl_conf.h"
#include "tests/testkit.h"
#include "utl/utllbuf.h"
#include "utl/utlsock.h"
#include "utl/utlsymb.h"

static const char module_name[] = "dvadmin_operator_test";

namespace {

void initialise_nothing(THREAD *) {}

class OperatorPages : public testkit::MemoryTest {
  protected:
    void SetUp() override {
        MemoryTest::SetUp();
        ASSERT_EQ(krn_init(), 0);
        ASSERT_TRUE(dvadmin::forms_init());
    }
    void TearDown() override {
        dvadmin::forms_term();
        if (dvadmin::messages_buffer) linebuf_destroy(dvadmin::messages_buffer);
        dvadmin::messages_buffer = NULL;
        dvadmin::messages_invert = false;
        for (int sock : unconnected) close(sock);
        krn_term();
        MemoryTest::TearDown();
    }

    // An agent of the name whose threads have context blocks of the size.
    static AGENT *stand_in(const char *name, size_t tcb_size) {
        AGENT *agent = agent_declare(name);
        if (agent) {
            agent->initialise = initialise_nothing;
            agent->tcb_size = tcb_size;
        }
        return agent;
    }
    // A new thread of the agent, on a queue of its own; its context block.
    template <class Block> static Block *thread_block(const char *agent) {
        THREAD *thread = thread_create(agent, "");
        EXPECT_NE(thread, nullptr);
        if (thread == NULL) return NULL;
        memset(thread->tcb, 0, sizeof(Block));
        return static_cast<Block *>(thread->tcb);
    }
    // A socket that was never connected.
    int unconnected_socket() {
        unconnected.push_back(socket(AF_INET, SOCK_STREAM, 0));
        return unconnected.back();
    }

    static std::string text(int field, int row = 0) {
        const char *value = fxgetn_text(field, row);
        return value ? value : "(null)";
    }

    testkit::Loopback loopback; // its server side's peer is 127.0.0.1
    std::vector<int> unconnected;
};

// The server's counters as the panel shows them; the data sent in the unit
// that keeps it at most 10000, whole units only.
TEST_F(OperatorPages, PanelShowsTheCountersAndTheDataInItsUnit) {
    struct Case {
        int32_t kilobytes;
        const char *amount, *unit;
    };
    const Case cases[] = {
        {0, "0", "Kb"},
        {10000, "10000", "Kb"},
        {10001, "9", "Mb"},
        {10240000, "10000", "Mb"},
        {10241023, "10000", "Mb"},
        {10241024, "9", "Gb"},
        {20000000, "19", "Gb"},
    };
    config = sym_create_table();
    ASSERT_NE(config, nullptr);
    sym_assume_symbol(config, "ftp:port", "2121");
    ip_portbase = 1000;
    date_started = 20261217;
    time_started = 9413000;
    snprintf(server_message, sizeof server_message, "krnhttp: something went wrong");
    cur_connects = 3;
    max_connects = 7;
    connect_count = 12345;
    error_count = 17;
    ASSERT_TRUE(dvadmin::open_form(dvadmin::PAGE_CONSOLE_PANEL));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kilobytes);
        transfer_size = c.kilobytes;
        dvadmin::put_panel_values();
        EXPECT_EQ(text(dvadm21::data_amount), c.amount);
        EXPECT_EQ(text(dvadm21::data_unit), c.unit);
    }
    EXPECT_EQ(fxgetn_date(dvadm21::start_date, 0), 20261217);
    EXPECT_EQ(fxgetn_time(dvadm21::start_time, 0), 9413000);
    EXPECT_EQ(text(dvadm21::server_message), "krnhttp: something went wrong");
    EXPECT_EQ(text(dvadm21::http_port), "1080");
    EXPECT_EQ(text(dvadm21::ftp_port), "3121");
    EXPECT_EQ(text(dvadm21::open_connections), "3");
    EXPECT_EQ(text(dvadm21::highest_connections), "7");
    EXPECT_EQ(text(dvadm21::total_hits), "12345");
    EXPECT_EQ(text(dvadm21::total_errors), "17");

    // Clear leaves the open connections, and the last message stays.
    dvadmin::clear_console_panel_statistics(nullptr);
    dvadmin::put_panel_values();
    EXPECT_EQ(text(dvadm21::open_connections), "3");
    for (int field : {dvadm21::highest_connections, dvadm21::total_hits, dvadm21::total_errors,
                      dvadm21::data_amount})
        EXPECT_EQ(text(field), "0") << field;
    EXPECT_EQ(text(dvadm21::server_message), "krnhttp: something went wrong");

    server_message[0] = '\0';
    cur_connects = 0;
    ip_portbase = 0;
    sym_delete_table(config);
    config = NULL;
    http_term(); // the built-in defaults that the table falls back on
}

// Files, lines and kilobytes of every log thread: the bytes below a whole
// kilobyte carry on from one file to the next.
TEST_F(OperatorPages, LogStatisticsSumTheLogThreads) {
    ASSERT_TRUE(dvadmin::open_form(dvadmin::PAGE_CONSOLE_PANEL));
    dvadmin::put_panel_values();
    EXPECT_EQ(text(dvadm21::log_files), "0") << "no log agent";
    EXPECT_EQ(text(dvadm21::log_lines), "0");
    EXPECT_EQ(text(dvadm21::log_kilobytes), "0");

    ASSERT_NE(stand_in(DVXLOG_AGENT, sizeof(DVXLOG_TCB)), nullptr);
    const struct { qbyte bytes, lines; } files[] = {{1000, 1}, {1000, 20}, {2148, 300}};
    for (const auto &file : files) {
        DVXLOG_TCB *tcb = thread_block<DVXLOG_TCB>(DVXLOG_AGENT);
        ASSERT_NE(tcb, nullptr);
        tcb->bytes_written = file.bytes;
        tcb->lines_written = file.lines;
    }
    dvadmin::put_panel_values();
    EXPECT_EQ(text(dvadm21::log_files), "3");
    EXPECT_EQ(text(dvadm21::log_lines), "321");
    EXPECT_EQ(text(dvadm21::log_kilobytes), "4") << "4148 bytes in all";
}

// Cycle and Empty signal every log thread, with no sender, and say so on
// the panel; without the log agent they say that and send nothing.
TEST_F(OperatorPages, CycleAndEmptyReachEveryLogThread) {
    struct Case {
        void (*module)(THREAD *);
        const char *event, *message;
    };
    const Case cases[] = {
        {dvadmin::cycle_all_active_logfiles, CYCLE, "Cycled all log files"},
        {dvadmin::clear_all_active_logfiles, CLEAR, "Cleared all log files"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event);
        ASSERT_TRUE(dvadmin::open_form(dvadmin::PAGE_CONSOLE_MESSAGES));
        c.module(nullptr);
        EXPECT_EQ(dvadmin::current_page(), dvadmin::PAGE_CONSOLE_PANEL);
        EXPECT_EQ(text(dvadmin::MESSAGE_FIELD), "Logging agent is not running");
    }

    AGENT *agent = stand_in(DVXLOG_AGENT, sizeof(DVXLOG_TCB));
    ASSERT_NE(agent, nullptr);
    for (int file = 0; file < 3; file++) ASSERT_NE(thread_block<DVXLOG_TCB>(DVXLOG_AGENT), nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event);
        c.module(nullptr);
        EXPECT_EQ(dvadmin::current_page(), dvadmin::PAGE_CONSOLE_PANEL);
        EXPECT_EQ(text(dvadmin::MESSAGE_FIELD), c.message);
        for (QUEUE *queue = queue_iterate(agent, NULL); queue;
             queue = queue_iterate(agent, queue)) {
            std::vector<std::string> names;
            while (EVENT *event = event_iterate(queue, NULL)) {
                names.push_back(event->name);
                EXPECT_EQ(event->sender.ident, 0u);
                event_destroy(event);
            }
            EXPECT_EQ(names, std::vector<std::string>{c.event});
        }
    }
}

// The lines oldest first, newest first after Invert, oldest first again
// after a second; Clear empties them.
TEST_F(OperatorPages, MessagesShowTheLinesInEitherOrder) {
    dvadmin::messages_buffer = linebuf_create(4000);
    ASSERT_NE(dvadmin::messages_buffer, nullptr);
    for (const char *line : {"one", "two <b>&", "three"})
        linebuf_append(dvadmin::messages_buffer, line);
    ASSERT_TRUE(dvadmin::open_form(dvadmin::PAGE_CONSOLE_MESSAGES));
    const std::string oldest_first = "one\ntwo <b>&\nthree";
    const std::string newest_first = "three\ntwo <b>&\none";
    for (const std::string &expected : {oldest_first, newest_first, oldest_first}) {
        dvadmin::put_message_lines();
        EXPECT_EQ(text(dvadm22::messages), expected);
        dvadmin::invert_console_data(nullptr);
    }
    dvadmin::clear_console_messages(nullptr);
    dvadmin::put_message_lines();
    EXPECT_EQ(text(dvadm22::messages), "");
}

// Lines whose escaped text would pass the page's end lose their oldest
// until the page fits whole, in either order.
TEST_F(OperatorPages, MessagesLeaveOutTheOldestLinesUntilThePageFits) {
    dvadmin::messages_buffer = linebuf_create(4000);
    ASSERT_NE(dvadmin::messages_buffer, nullptr);
    std::vector<std::string> lines;
    for (char mark = 'a'; mark <= 'd'; mark++) {
        lines.push_back(mark + std::string(900, '&'));
        linebuf_append(dvadmin::messages_buffer, lines.back().c_str());
    }
    ASSERT_TRUE(dvadmin::open_form(dvadmin::PAGE_CONSOLE_MESSAGES));
    for (bool invert : {false, true}) {
        SCOPED_TRACE(invert ? "newest first" : "oldest first");
        dvadmin::messages_invert = invert;
        dvadmin::put_message_lines();
        EXPECT_TRUE(dvadmin::page_fits());
        std::vector<std::string> shown;
        const std::string box = text(dvadm22::messages);
        for (size_t start = 0, end; start < box.size(); start = end + 1) {
            end = std::min(box.find('\n', start), box.size());
            shown.push_back(box.substr(start, end - start));
        }
        if (invert) std::reverse(shown.begin(), shown.end());
        ASSERT_FALSE(shown.empty());
        EXPECT_LT(shown.size(), lines.size()) << "all four lines do not fit once escaped";
        EXPECT_TRUE(std::equal(shown.begin(), shown.end(), lines.end() - shown.size()))
            << "the newest lines are kept whole";
    }
}

// Rows of the HTTP, then the FTP control agent's connection threads, 20 at
// most; the masters' threads give none.
TEST_F(OperatorPages, ConnectionRowsComeFromTheConnectionThreads) {
    struct Summary {
        const char *agent;
        dbyte connection;
        bool peer;
        const char *request, *user;
    };
    struct Row {
        std::string type, address, request, user;
        bool operator==(const Row &) const = default;
    };
    struct Case {
        const char *what;
        int http, ftp; // connections with a peer and both texts
        std::vector<Summary> more;
        std::vector<Row> rows; // with the first http and ftp rows as made
    };
    const Case cases[] = {
        {"25 HTTP and 3 FTP connections", 25, 3, {}, {}},
        {"masters, no peer, empty texts",
         1,
         1,
         {{"krnhttp", 0, true, "GET /master HTTP/1.0", "m"},
          {"krnhttp", 1, false, NULL, NULL},
          {"krnftpc", 1, true, "(Logging in)", ""},
          {"krnftpc", 0, true, "master", "m"}},
         {{"Http", "127.0.0.1", "GET /x HTTP/1.0", "bob"},
          {"Http", "0.0.0.0", "(None)", "(None)"},
          {"Ftp", "127.0.0.1", "GET /x HTTP/1.0", "bob"},
          {"Ftp", "127.0.0.1", "(Logging in)", "(None)"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(krn_term(), 0);
        ASSERT_EQ(krn_init(), 0);
        ASSERT_NE(stand_in("krnhttp", sizeof(CONNECTION_SUMMARY)), nullptr);
        ASSERT_NE(stand_in("krnftpc", sizeof(CONNECTION_SUMMARY)), nullptr);
        std::vector<Summary> summaries(c.http, {"krnhttp", 1, true, "GET /x HTTP/1.0", "bob"});
        summaries.insert(summaries.end(), c.ftp, {"krnftpc", 1, true, "GET /x HTTP/1.0", "bob"});
        summaries.insert(summaries.end(), c.more.begin(), c.more.end());
        for (const Summary &summary : summaries) {
            auto *block = thread_block<CONNECTION_SUMMARY>(summary.agent);
            ASSERT_NE(block, nullptr);
            *block = {summary.connection, summary.peer ? loopback.server() : unconnected_socket(),
                      summary.request, summary.user};
        }
        ASSERT_TRUE(dvadmin::open_form(dvadmin::PAGE_CONNECTION_LIST));
        dvadmin::put_connection_rows();
        std::vector<Row> rows;
        for (int row = 0; row < fxgetn_int(dvadm24::client_list, 0); row++)
            rows.push_back({text(dvadm24::client_type, row), text(dvadm24::client_address, row),
                            text(dvadm24::client_request, row), text(dvadm24::client_user, row)});
        if (c.rows.empty()) {
            EXPECT_EQ(rows.size(), 20u);
            for (const Row &row : rows)
                EXPECT_EQ(row, (Row{"Http", "127.0.0.1", "GET /x HTTP/1.0", "bob"}));
        } else {
            // Each agent's rows in any order, HTTP before FTP.
            auto http = [](const Row &row) { return row.type == "Http"; };
            EXPECT_TRUE(std::is_partitioned(rows.begin(), rows.end(), http));
            auto sorted = [](std::vector<Row> list) {
                std::sort(list.begin(), list.end(), [](const Row &a, const Row &b) {
                    return std::tie(a.type, a.address, a.request, a.user) <
                           std::tie(b.type, b.address, b.request, b.user);
                });
                return list;
            };
            EXPECT_EQ(sorted(rows), sorted(c.rows));
        }
        for (int row = static_cast<int>(rows.size()); row < 20; row++)
            EXPECT_EQ(text(dvadm24::client_type, row), "") << "row " << row << " is left empty";
        dvadmin::close_form(dvadmin::PAGE_CONNECTION_LIST);
    }
}

} // namespace
