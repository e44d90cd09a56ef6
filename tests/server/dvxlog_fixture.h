// The log agent in a real kernel, with the operator and timer agents and a
// driver agent that sends the log messages in a scripted order. Each step
// runs inside the driver's thread and then lets every thread run until
// all wait again. "TIME_ALARM" is sent straight to a log thread to force
// a check; the date functions read a clock the tests set.
// The tests of the agent are split by area: dvxlog_lines_test.cpp (what
// the lines say), dvxlog_test.cpp (a thread's life and the dialog),
// dvxlog_cycle_test.cpp (cycling); dvxlog_fixture.cpp holds the driver.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

#include "krn/krnlib.h"
#include "server/dvxlog.h"
#include "tests/conskit.h"
#include "tests/testkit.h"

namespace dvxlog_test {

namespace fs = std::filesystem;

// 2024-05-15 10:00:00, a Wednesday, in the zone UTC.
constexpr time_t MAY_15_10_00 = 1715767200;
inline const std::string DATETIME = "15/May/2024:10:00:00 +0000";

// The clock the date functions read while a test runs.
extern time_t fake_now;
// The console's lines, without the date prefix.
using testkit::console_lines;
// The work the driver's next "STEP" runs.
extern std::function<void(const QUEUE_ID &)> pending_step;

// An "OPEN", with the file named in the test's directory unless given.
struct Open {
    std::string file = "x.log";
    std::string format = "CLFX";
    std::string when = "manual";
    std::string how = "rename";
    std::string argument = "ac%yy%mm%dd.log";
    std::string size = "0";
    std::string lines = "0";
    std::string time = "00:00";
    std::string day = "0";
    std::string directory = ""; // empty: the test's directory
    Bool translate = FALSE;
};

// A "LOG".
struct Request {
    const char *client = "127.0.0.1";
    const char *server = "10.0.0.2";
    const char *user = "";
    const char *service = "HTTP";
    const char *request = "GET /index.htm HTTP/1.1";
    const char *query = "";
    const char *method = "GET";
    const char *status = "200";
    qbyte received = 10;
    uint64_t sent = 123;
    qbyte duration = 2500;
    const char *referer = "ref";
    const char *agent = "ua";
    const char *from = "";
    const char *file = "/www/index.htm";
    const char *vhost = "";
};

// The text's lines; a last line without its line end is marked so.
std::vector<std::string> split_lines(const std::string &text);

// Waits, a few seconds at most, until the child has ended (and is a zombie
// or gone); TRUE when it has.
bool child_ended(pid_t pid);

class LogAgent : public testkit::TempDirTest {
  public:
    LogAgent() : TempDirTest("dvxlog") {}

    void SetUp() override;
    void TearDown() override;
    // The kernel with the log agent and the driver's threads "one" and "two".
    void start_kernel();

    // Runs the work in the driver's thread, then every thread until all wait.
    void step(const char *driver, std::function<void(const QUEUE_ID &)> work);
    void step(std::function<void(const QUEUE_ID &)> work) { step("one", std::move(work)); }
    void shut_down();

    static QUEUE_ID queue_of(const std::string &path);
    static DVXLOG_TCB *tcb_of(const std::string &path);

    // Opens the target as a virtual host does (its thread made when none
    // has the file yet); the thread's name.
    std::string open(const Open &o, const char *driver = "one");
    void log(const std::string &path, const Request &r, const char *driver = "one");
    void put(const std::string &path, const char *text);
    using Signal = int (*)(const QUEUE_ID *, const QUEUE_ID *, const char *, const char *,
                           const char *, dbyte);
    void signal(const std::string &path, Signal send);
    // The timer's answer, sent straight: the thread checks its file now.
    void alarm(const std::string &path);

    std::vector<std::string> lines_of(const std::string &name) const;
    // Every file below the directory by relative name, directories as "name/".
    std::map<std::string, std::string> files() const;
    // Descriptors of this process open on files in the directory.
    std::vector<std::string> open_in_dir() const;
    // The text with "{dir}" replaced by the test's directory.
    std::string expand(const std::string &text) const;

  private:
    testkit::ScopedZone zone;
    testkit::ConsoleCapture console{testkit::ConsoleCapture::drop};
};

} // namespace dvxlog_test
