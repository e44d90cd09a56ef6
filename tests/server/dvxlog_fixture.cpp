// The log agent's test fixture: the driver agent, the clock and console the
// tests set, and the steps they take (dvxlog_fixture.h).
#include "tests/server/dvxlog_fixture.h"

#include <chrono>
#include <thread>
#include <utility>

#include "krn/krnmsg.h"
#include "server/dvxlogm.h"
#include "tests/krnkit.h"
#include "utl/utldate.h"
#include "utl/utldlg.h"

#define DRIVER_STATES(X) X(After_Init) X(Defaults)
#define DRIVER_EVENTS(X) X(Shutdown_Event) X(Step_Event)
#define DRIVER_MODULES(X)                                                                          \
    X(Run_Step, run_step)                                                                          \
    X(Terminate_The_Thread, terminate_the_thread)

// Both rows start and end in Defaults, so a driver can take one step after another until the
// shutdown event ends it.
DIALOG_DECLARE(driver_dlg, MODULE_FN, DRIVER_STATES, DRIVER_EVENTS, DRIVER_MODULES)

namespace {
namespace driver_dlg {
// clang-format off
constexpr Row rows[] = {
    {Defaults, Step_Event,     {Run_Step},             Defaults},
    {Defaults, Shutdown_Event, {Terminate_The_Thread}, Defaults},
};
// clang-format on
constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;
} // namespace driver_dlg
} // namespace

namespace dvxlog_test {

// The time the agents see. A test moves it by assignment, and it stands still otherwise, so dates
// and archive names are the same on each run.
time_t fake_now = 0;
// The work that the next STEP event will run. There is one slot for both drivers: step fills it
// and run_step empties it.
std::function<void(const QUEUE_ID &)> pending_step;

namespace {

time_t fake_clock() {
    return fake_now;
}

} // namespace

// "a\nb\n" gives a and b, and an empty text gives no lines. A last line without its line end is
// marked, so "a\nb" gives a and "b<no line end>" and cannot pass for a complete one.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start) + "<no line end>");
    return lines;
}

// Waits about five seconds at most, in 500 rounds of 10 ms. A child counts as ended when its stat
// file reads empty or its state is Z, so one that is not yet reaped will do.
bool child_ended(pid_t pid) {
    for (int i = 0; i < 500; i++) {
        const std::string stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
        // The command name stands in parentheses and may itself hold one, so the last ")" is
        // sought. The state letter is two places on: in "123 (cp) Z" the parenthesis is at 7 and
        // the Z at 9.
        const size_t close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The zone and the clock are set before the kernel starts, so that nothing the agents work out at
// their start comes from the real time.
void LogAgent::SetUp() {
    TempDirTest::SetUp();
    zone.use("UTC0");
    fake_now = MAY_15_10_00;
    date_set_clock(fake_clock);
    start_kernel();
}

void LogAgent::start_kernel() {
    ASSERT_EQ(krn_init(), 0);
    ASSERT_EQ(dvxlog_init(), 0);
    AGENT *driver = agent_declare("driver");
    ASSERT_NE(driver, nullptr);
    agent_attach_dialog(driver, driver_dlg::tables);
    driver->initialise = [](THREAD *) {};
    // Binds the name that step sends to the event whose row runs run_step.
    method_declare(driver, "STEP", driver_dlg::Step_Event, 0);
    method_declare(driver, SHUTDOWN, driver_dlg::Shutdown_Event, 0);
    ASSERT_NE(thread_create("driver", "one"), nullptr);
    ASSERT_NE(thread_create("driver", "two"), nullptr);
    krn_exec_full();
}

// A test may have shut the kernel down itself; then the driver is gone, and step would fail for
// want of it. The fake clock is taken out after krn_term, so that it does not last into other
// tests.
void LogAgent::TearDown() {
    if (krn_active() || thread_lookup("driver", "one")) shut_down();
    krn_term();
    date_set_clock(nullptr);
    TempDirTest::TearDown();
}

// Runs work inside a driver's thread and returns when the kernel has nothing left to do. Work may
// therefore capture the caller's locals by reference, and the test can look at the results at
// once. The event's body is a lone zero byte; the work itself travels in pending_step.
void LogAgent::step(const char *driver, std::function<void(const QUEUE_ID &)> work) {
    THREAD *thread = thread_lookup("driver", driver);
    ASSERT_NE(thread, nullptr);
    pending_step = std::move(work);
    const byte_t nul = 0;
    event_send(&thread->queue->qid, NULL, "STEP", &nul, 1, NULL, NULL, NULL, 0);
    krn_exec_full();
}

void LogAgent::shut_down() {
    step([](const QUEUE_ID &) { krn_shutdown(); });
    krn_exec_full();
}

// A log thread is named by the full path of its file. An unknown path gives the queue {0, 0}.
QUEUE_ID LogAgent::queue_of(const std::string &path) {
    THREAD *thread = thread_lookup("dvxlog", path.c_str());
    return thread ? thread->queue->qid : QUEUE_ID{0, 0};
}

// The block belongs to the thread and the pointer is good only as long as the thread is there, so
// fetch it again after a step. Null when no thread has the path.
DVXLOG_TCB *LogAgent::tcb_of(const std::string &path) {
    THREAD *thread = thread_lookup("dvxlog", path.c_str());
    return thread ? static_cast<DVXLOG_TCB *>(thread->tcb) : nullptr;
}

// Returns the path that names the log's thread, which the other steps take. The target holds bare
// pointers into o and directory, and both outlive the step. The name comes from the agent's own
// function, and the queue comparison proves that the thread is found under it.
std::string LogAgent::open(const Open &o, const char *driver) {
    std::string name;
    const std::string directory = o.directory.empty() ? dir : o.directory;
    step(driver, [&](const QUEUE_ID &me) {
        const DVXLOG_TARGET target = {directory.c_str(), o.file.c_str(),   o.format.c_str(),
                                      o.when.c_str(),    o.how.c_str(),    o.time.c_str(),
                                      o.day.c_str(),     o.size.c_str(),   o.lines.c_str(),
                                      o.argument.c_str(), o.translate};
        // No name server: a look-up fails at once, whatever the machine's DNS.
        const DVXLOG_SERVERS servers = {"", "", TRUE, FALSE};
        const QUEUE_ID to = dvxlog_open_target(&me, &target, &servers, NULL);
        name = dvxlog_file_name(directory.c_str(), o.file.c_str());
        EXPECT_EQ(to.ident, queue_of(name).ident);
    });
    return name;
}

void LogAgent::log(const std::string &path, const Request &r, const char *driver) {
    step(driver, [&](const QUEUE_ID &me) {
        const QUEUE_ID to = queue_of(path);
        lsend_log(&to, &me, NULL, NULL, NULL, 0, r.client, r.server, r.user, r.service, r.request,
                  r.query, r.method, r.status, r.received, r.sent, r.duration, r.referer, r.agent,
                  r.from, r.file, r.vhost);
    });
}

// The text goes without a line end; the agent adds it.
void LogAgent::put(const std::string &path, const char *text) {
    step([&](const QUEUE_ID &me) {
        const QUEUE_ID to = queue_of(path);
        lsend_put(&to, &me, NULL, NULL, NULL, 0, text);
    });
}

// Takes the senders that carry no arguments of their own, such as lsend_close, lsend_cycle and
// lsend_clear.
void LogAgent::signal(const std::string &path, Signal send) {
    step([&](const QUEUE_ID &me) {
        const QUEUE_ID to = queue_of(path);
        send(&to, &me, NULL, NULL, NULL, 0);
    });
}

// Sends the timer's event straight to the log's thread, so no test has to wait for a real one. It
// does not move the clock: set fake_now first where the check depends on the time.
void LogAgent::alarm(const std::string &path) {
    step([&](const QUEUE_ID &me) {
        const QUEUE_ID to = queue_of(path);
        const byte_t no_tag[2] = {0, 0};
        event_send(&to, &me, TIME_ALARM, no_tag, sizeof no_tag, NULL, NULL, NULL, 0);
    });
}

std::vector<std::string> LogAgent::lines_of(const std::string &name) const {
    return split_lines(testkit::read_file(at(name)));
}

// Names are relative to the test's directory, and a directory appears with a "/" and no content.
// Comparing the whole map thus also finds files that should not be there.
std::map<std::string, std::string> LogAgent::files() const {
    std::map<std::string, std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        if (entry.is_directory())
            found[name + "/"] = "";
        else
            found[name] = testkit::read_file(entry.path().string());
    }
    return found;
}

// A descriptor may be gone before its link is read, so errors are passed over. The "/" after dir
// keeps out a neighbour whose name merely begins the same way.
std::vector<std::string> LogAgent::open_in_dir() const {
    std::vector<std::string> open;
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (!error && target.rfind(dir + "/", 0) == 0) open.push_back(target);
    }
    return open;
}

std::string LogAgent::expand(const std::string &text) const {
    return testkit::replace_all(text, "{dir}", dir);
}

} // namespace dvxlog_test

// The slot is cleared by hand because a moved-from std::function may still hold something. It is
// empty before the work starts, and a STEP with no work set does nothing.
static void run_step(THREAD *thread) {
    auto work = std::move(dvxlog_test::pending_step);
    dvxlog_test::pending_step = nullptr;
    if (work) work(thread->queue->qid);
}

static void terminate_the_thread(THREAD *) {
    the_next_event = TERMINATE_EVENT;
}
