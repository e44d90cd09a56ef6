// The HTTP agent's life: restart, shut-down and ending events, start-up
// failures, failed accepts, and its dialog.
#include "tests/server/krnhttp_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "server/krnhttp.h"
#include "utl/utlsock.h"

using namespace krnhttp_test;

namespace {

// -- Restart and shut-down ------------------------------------------------------------------

TEST_F(HttpAgentTest, RestartClosesConnectionsAndReloads) {
    cfg["accesslog"] = "format=custom\n";
    auto profile = [](const char *name) {
        // A plain line: a configuration file substitutes "$(...)" itself.
        testkit::write_file("basehost.cfg", std::string("[accesslog]\ncustom=") + name +
                                                " line\n[server]\ntext-404=" + name + " is gone\n");
    };
    profile("first");
    with_probe = true;
    start();
    for (const char *name : {"first", "second", "third"}) {
        SCOPED_TRACE(name);
        const std::string page = body_of(exchange("GET /nothere HTTP/1.0\r\n\r\n"));
        EXPECT_NE(page.find(std::string(name) + " is gone"), std::string::npos) << page;
        ASSERT_TRUE(run_until([&] {
            const std::vector<std::string> lines = file_lines("logs/access.log");
            return !lines.empty() && lines.back() == std::string(name) + " line";
        })) << testkit::read_file("logs/access.log");

        // An idle connection is closed without an answer, and the service
        // comes back with the profile as it is now.
        IdleConnection idle(port);
        ASSERT_TRUE(run_until([&] { return idle.idle.load(); }));
        profile(name == std::string("first") ? "second" : "third");
        const size_t running = console_count("krnhttp: HTTP service is now running");
        // Once by the master's own event, once by an extension's reply,
        // whose connection gets its page first.
        if (name == std::string("first"))
            send_to_master("_RESTART");
        else
            EXPECT_EQ(body_of(exchange("GET /probe?restart HTTP/1.0\r\n\r\n")), "restarting");
        EXPECT_TRUE(run_until([&] { return idle.finished.load(); }));
        EXPECT_TRUE(idle.closed);
        EXPECT_TRUE(run_until(
            [&] { return console_count("krnhttp: HTTP service is now running") > running; }));
        if (name == std::string("third")) break;
    }
    EXPECT_EQ(cur_connects, 0);
}

TEST_F(HttpAgentTest, ShutdownEndsIdleConnections) {
    start();
    IdleConnection idle(port);
    ASSERT_TRUE(run_until([&] { return idle.idle.load(); }));
    krn_shutdown();
    krn_exec_full();
    idle.runner.join();
    EXPECT_TRUE(idle.closed);
    EXPECT_EQ(thread_lookup("krnhttp", "main"), nullptr);
    EXPECT_EQ(krnhttp_exit_status(), 0);
    EXPECT_EQ(cur_connects, 0);
}

// A connection thread that waits for a write's reply in the middle of its
// action list, or NULL.
THREAD *connection_awaiting_write() {
    AGENT *agent = agent_lookup("krnhttp");
    for (auto *queue = static_cast<QUEUE *>(agent->queues.next);
         queue != static_cast<void *>(&agent->queues); queue = queue->next)
        for (auto *thread = static_cast<THREAD *>(queue->threads.next);
             thread != static_cast<void *>(&queue->threads); thread = thread->next)
            if (thread->status == THREAD_WAIT_LIST) return thread;
    return nullptr;
}

// "SHUTDOWN" overtakes the reply of the header's write: the connection ends
// there instead of sending the file after all.
TEST_F(HttpAgentTest, EndingEventAfterAWriteEndsTheConnection) {
    start();
    std::atomic<bool> done{false};
    std::string answer;
    std::thread runner = testkit::helper_thread([&] {
        Client client(port);
        client.send_text("GET /f.txt HTTP/1.0\r\n\r\n");
        answer = client.read_all();
        done = true;
        kill(getpid(), SIGALRM);
    });
    THREAD *waiting = nullptr;
    ASSERT_TRUE(run_until([&] { return (waiting = connection_awaiting_write()) != nullptr; }));
    byte_t cause[2] = {0, 2};
    event_send(&waiting->queue->qid, NULL, SHUTDOWN, cause, sizeof cause, NULL, NULL, NULL, 0);
    EXPECT_TRUE(run_until([&] { return done.load(); }));
    runner.join();
    // The header may or may not have gone out; the file never does.
    EXPECT_EQ(answer.find(bytes_of(1000, 2)), std::string::npos);
    EXPECT_EQ(body_of(answer), "");
    EXPECT_TRUE(run_until([] { return cur_connects == 0; }));
    EXPECT_EQ(status_line(exchange("GET /one.txt HTTP/1.0\r\n\r\n")), "HTTP/1.1 200 Ok");
}

// -- Start-up failures -----------------------------------------------------------------------

TEST_F(HttpAgentTest, FatalStartUpErrorsStopTheServer) {
    struct Case {
        const char *what;
        std::function<void()> prepare;
        std::function<std::string(int)> line; // the console line that says why, from the port
    } cases[] = {
        {"no web root", [] { fs::remove_all("webpages"); },
         [](int) {
             return std::string("webpages directory './webpages' not found - "
                                "No such file or directory");
         }},
        {"no password file", [] { fs::remove("dorvel.aut"); },
         [](int) { return std::string("For security reasons, you must define a password file"); }},
        {"port in use", [this] { occupy_port(); },
         [](int port) { return "krnhttp: could not open port " + std::to_string(port); }},
        {"unknown user",
         [this] {
             cfg["security"] = "setuid=1\nsetuid-user=no-such-user-x\nsetuid-group=nogroup\n";
         },
         [](int) { return std::string("krnhttp: no such user/group: no-such-user-x/nogroup"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_site();
        cfg.erase("security");
        c.prepare();
        start(false);
        EXPECT_TRUE(run_until([] { return !krn_active(); }));
        EXPECT_TRUE(console_has(c.line(port)));
        EXPECT_EQ(thread_lookup("krnhttp", "main"), nullptr);
        EXPECT_EQ(krnhttp_exit_status(), 1);
        stop();
        if (occupied >= 0) close(occupied);
        occupied = -1;
    }
}

TEST_F(HttpAgentTest, AcceptFailuresKeepTheServiceListening) {
    start();
    std::atomic<bool> sent{false}, done{false};
    std::string answer;
    std::thread runner = testkit::helper_thread([&] {
        Client client(port);
        client.send_text("GET /one.txt HTTP/1.0\r\n\r\n");
        sent = true;
        answer = client.read_all();
        done = true;
        kill(getpid(), SIGALRM);
    });
    while (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Every descriptor below the lowest free one is in use: with that as
    // the limit, the next accept finds none.
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest_free = dup(0);
    close(lowest_free);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const bool refused = run_until(
        [] { return console_has("krnhttp: could not accept connection: Too many open files"); });
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(run_until([&] { return done.load(); }));
    runner.join();
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 Ok");
    EXPECT_NE(thread_lookup("krnhttp", "main"), nullptr);
}

// -- The dialog -------------------------------------------------------------------------------

TEST_F(HttpAgentTest, DialogMatchesGolden) {
    start();
    const AGENT *agent = agent_lookup("krnhttp");
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->nbr_states, 36);
    EXPECT_EQ(agent->nbr_events, 53);
    EXPECT_EQ(agent->nbr_modules, 80);
    const AGENT_DIALOG tables = testkit::agent_dialog(agent);
    EXPECT_EQ(dialog_dump(tables), testkit::read_golden("krnhttp.dlg"));
}

} // namespace
