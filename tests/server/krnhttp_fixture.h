// The HTTP agent in a real kernel with the operator, socket, timer,
// transfer and log agents, serving a small site from a scratch directory
// on a loopback port. Each client runs in a thread of its own with blocking
// sockets while the test's thread turns the kernel.
// The tests of the agent are split by area: krnhttp_test.cpp (requests and
// connections), krnhttp_site_test.cpp (updates, hosts and logs),
// krnhttp_wsx_test.cpp (extension agents), krnhttp_life_test.cpp (restart,
// shut-down, start-up and the dialog); krnhttp_fixture.cpp holds the
// fixture's longer parts.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/conskit.h"
#include "tests/krnkit.h"
#include "tests/testkit.h"

namespace krnhttp_test {

namespace fs = std::filesystem;

using testkit::body_of;
using testkit::console_has;
using testkit::console_lines;
using testkit::free_port;

// A blocking client connection with a bounded wait for every read.
class Client {
  public:
    explicit Client(int port);
    ~Client() { close(sock_); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connected() const { return connected_; }
    void send_text(const std::string &text);
    // Everything until the server closes (or the wait runs out).
    std::string read_all();
    // One response: the header, then as many body bytes as it announces
    // (none for a HEAD request).
    std::string read_response(bool head = false);
    // True when the server has closed the connection (a read sees the end).
    bool closed_by_server();

  private:
    int sock_ = -1;
    bool connected_ = false;
};

// A keep-alive connection that has had its answer and then waits, in a
// thread of its own, for the server to close it.
struct IdleConnection {
    explicit IdleConnection(int port);
    ~IdleConnection() {
        if (runner.joinable()) runner.join();
    }

    std::atomic<bool> idle{false}, closed{false}, finished{false};
    std::thread runner;
};

std::string status_line(const std::string &response);
// The header's lines without the status line, with Date and Last-modified
// values masked.
std::vector<std::string> header_lines(const std::string &response);
std::string error_page(const char *code, const char *text);
std::string bytes_of(size_t size, int seed);
// The lines of a file, once it holds at least count of them.
std::vector<std::string> file_lines(const std::string &name);

class HttpAgentTest : public testkit::TempDirTest {
  protected:
    HttpAgentTest() : TempDirTest("krnhttp", true) {}

    void SetUp() override;
    void TearDown() override;

    // What every test serves; a test adds files and keys before start().
    void write_site();
    // Writes dorvel.cfg from the sections set, loads it and starts the
    // agents; runs until the service runs (or the master has ended).
    void start(bool expect_running = true);
    void stop();

    // Turns the kernel until done says so; false when the loop ended first.
    static bool run_until(const std::function<bool()> &done) {
        return testkit::run_kernel_until(done);
    }

    // Runs the client in a thread of its own while the kernel turns.
    void with_client(const std::function<void()> &client);
    // One request on a connection of its own; the server's whole answer.
    std::string exchange(const std::string &request);
    // The requests one after another on one connection; an answer to each.
    std::vector<std::string> exchange_kept(const std::vector<std::string> &requests);
    static size_t console_count(const std::string &text);
    // An event built by hand (one NUL byte) to the master, as a connection
    // thread sends it.
    static void send_to_master(const char *name);
    // Listens on the test's port, so that the server cannot.
    void occupy_port();

    std::map<std::string, std::string> cfg; // section -> its key lines
    bool with_probe = false;                // the probe runs beside the server
    bool with_console = false;              // so does the console's stand-in
    int occupied = -1;
    int port = 0;
    bool started = false;
    // The console's lines, without the date prefix, from start() on.
    std::optional<testkit::ConsoleCapture> console;
};

} // namespace krnhttp_test
