// The log agent's cycling: at start-up, by size, lines and time, and by
// each method on an open and a closed file. The fixture and its driver are
// in dvxlog_fixture.h.
#include <cerrno>
#include <chrono>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "server/dvxlogm.h"
#include "tests/server/dvxlog_fixture.h"
#include "tests/testkit.h"

using namespace dvxlog_test;

// ---------------------------------------------------------------------------
// Cycling

TEST_F(LogAgent, StartupCyclesAnExistingFileAtEveryOpen) {
    // With "$(status)" a log line is just the status, so the content of an archive tells which
    // opening wrote it. The close between the rounds makes the next open a new start. The first
    // archive takes the dated name; later ones on the same day find it taken and get _000, then
    // _001.
    const std::string path = at("x.log");
    const Open startup = {.format = "$(status)", .when = "startup"};
    open(startup);
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"x.log", ""}})) << "nothing to cycle";
    const std::vector<std::string> statuses = {"200", "301", "404"};
    for (const std::string &status : statuses) {
        log(path, {.status = status.c_str()});
        signal(path, lsend_close);
        open(startup);
    }
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"x.log", ""},
                                                           {"ac240515.log", "200\n"},
                                                           {"ac240515.log_000", "301\n"},
                                                           {"ac240515.log_001", "404\n"}}));
    EXPECT_TRUE(console_lines.empty());
}

TEST_F(LogAgent, SizeAndLinesCycleAtOpenAndAtTheNextCheck) {
    const struct {
        const char *what;
        Open open;
        std::string before; // the file at "OPEN"
        bool cycled_at_open;
        int puts_until_due; // lines of 15 bytes written before the check cycles
    } cases[] = {
        {"size 0 at 1024 bytes", {.when = "size"}, std::string(1024, 'x'), true, 0},
        {"size 0 below 1024 bytes", {.when = "size"}, std::string(1023, 'x'), false, 1},
        {"size 1 fills up", {.when = "size", .size = "1"}, std::string(2000, 'x'), false, 4},
        {"lines 2 at 3 lines", {.when = "lines", .lines = "2"}, "1\n2\n3\n", true, 0},
        {"lines 2 at 2 lines", {.when = "lines", .lines = "2"}, "1\n2\n", false, 1},
        {"lines 0 at one line", {.when = "lines"}, "1\n", true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share the names x.log and ac240515.log, so leftovers would turn the next
        // archive into ac240515.log_000. The case before has closed its file by now.
        for (const auto &entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        testkit::write_file(at("x.log"), c.before);
        const std::string path = open(c.open);
        EXPECT_EQ(fs::exists(at("ac240515.log")), c.cycled_at_open);
        if (c.cycled_at_open) {
            EXPECT_EQ(testkit::read_file(at("ac240515.log")), c.before);
            EXPECT_EQ(testkit::read_file(path), "");
        } else {
            std::string expected = c.before;
            // The alarm comes before the put, so round i checks the file with i lines added and
            // must find it not yet due. The alarm after the loop sees the last put and must cycle.
            for (int i = 0; i < c.puts_until_due; i++) {
                alarm(path);
                EXPECT_FALSE(fs::exists(at("ac240515.log"))) << "not yet due after " << i;
                put(path, "fourteen bytes");
                expected += "fourteen bytes\n";
            }
            alarm(path);
            EXPECT_EQ(testkit::read_file(at("ac240515.log")), expected);
        }
        // The count has to start again with the new file; if the old size stayed, the next check
        // would find the empty file due. The put then shows that the agent writes to the new x.log
        // and not to the renamed one.
        EXPECT_EQ(tcb_of(path)->bytes_written, 0u);
        put(path, "next");
        EXPECT_EQ(testkit::read_file(path), "next\n");
        signal(path, lsend_close);
    }
    EXPECT_TRUE(console_lines.empty());
}

TEST_F(LogAgent, DailyCyclesAtTheFirstCheckAfterMidnight) {
    // The clock stands at 10:00 on 15 May, when today's 00:00 is already past, so the first cycle
    // falls on the 16th.
    const std::string path = open({.format = "$(status)", .when = "daily", .time = "00:00"});
    EXPECT_EQ(tcb_of(path)->next_cycle_date, 20240516);
    EXPECT_EQ(tcb_of(path)->next_cycle_time, 0);
    log(path, {});
    fake_now = MAY_15_10_00 + 14 * 3600 - 30; // 23:59:30
    alarm(path);
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"x.log", "200\n"}}));
    // The archive is named for the day of the cycle, the 16th, though its line was logged on the
    // 15th. The next date then moves on by one day, to the 17th.
    fake_now = MAY_15_10_00 + 14 * 3600 + 30; // 00:00:30 on the 16th
    alarm(path);
    EXPECT_EQ(files(),
              (std::map<std::string, std::string>{{"x.log", ""}, {"ac240516.log", "200\n"}}));
    EXPECT_EQ(tcb_of(path)->next_cycle_date, 20240517);
}

TEST_F(LogAgent, CycleMethods) {
    // OPEN and CLOSED tell whether the log file is open when the action comes; CYCLE sends
    // lsend_cycle and CLEAR sends lsend_clear.
    enum Action { CYCLE_OPEN, CYCLE_CLOSED, CLEAR_OPEN, CLEAR_CLOSED };
    using Files = std::map<std::string, std::string>;
    // A name ending in "/" stands for a directory, and "{dir}" for the test's directory. A method
    // may be given as a word in either case or as a number: "2" moves and "4" runs a process. When
    // rename, move or concat fails, the old line must stay and "b" follow it in the same file. A
    // process works on a file already renamed to x.log_000, so that file stays even if the command
    // cannot start.
    const struct {
        const char *what;
        const char *how;
        std::string argument;
        Files before; // besides x.log, which holds "a\n" when the action comes
        Action action;
        Files after; // "b\n" is written after the action
        std::vector<std::string> console;
    } cases[] = {
        {"rename to the dated name",
         "rename",
         "ac%yy%mm%dd.log",
         {},
         CYCLE_OPEN,
         {{"x.log", "b\n"}, {"ac240515.log", "a\n"}},
         {}},
        {"rename when the name is taken",
         "rename",
         "old.log",
         {{"old.log", "1\n"}, {"old.log_000", "2\n"}},
         CYCLE_OPEN,
         {{"x.log", "b\n"}, {"old.log", "1\n"}, {"old.log_000", "2\n"}, {"old.log_001", "a\n"}},
         {}},
        {"rename to the file's own name",
         "rename",
         "x.log",
         {},
         CYCLE_OPEN,
         {{"x.log", "a\nb\n"}},
         {"Can't rename '{dir}/x.log' to '{dir}/x.log'"}},
        {"rename into a missing directory",
         "rename",
         "gone/old.log",
         {},
         CYCLE_OPEN,
         {{"x.log", "a\nb\n"}},
         {"Could not rename '{dir}/x.log' to '{dir}/gone/old.log'", "No such file or directory"}},
        {"delete", "delete", "", {}, CYCLE_OPEN, {{"x.log", "b\n"}}, {}},
        {"move",
         "move",
         "{dir}/arch",
         {{"arch/", ""}},
         CYCLE_OPEN,
         {{"x.log", "b\n"}, {"arch/", ""}, {"arch/x.log", "a\n"}},
         {}},
        {"move when the name is taken",
         "2",
         "{dir}/arch/",
         {{"arch/x.log", "1\n"}},
         CYCLE_OPEN,
         {{"x.log", "b\n"}, {"arch/", ""}, {"arch/x.log", "1\n"}, {"arch/x.log_000", "a\n"}},
         {}},
        {"move into a missing directory",
         "MOVE",
         "{dir}/none",
         {},
         CYCLE_OPEN,
         {{"x.log", "a\nb\n"}},
         {"Could not move '{dir}/x.log' to '{dir}/none/x.log'", "No such file or directory"}},
        {"concat grows its target",
         "concat",
         "{dir}/all.log",
         {{"all.log", "old\n"}},
         CYCLE_OPEN,
         {{"x.log", "b\n"}, {"all.log", "old\na\n"}},
         {}},
        {"concat makes its dated target",
         "concat",
         "{dir}/all%yy.log",
         {},
         CYCLE_OPEN,
         {{"x.log", "b\n"}, {"all24.log", "a\n"}},
         {}},
        {"concat keeps the file when the target cannot be written",
         "concat",
         "{dir}/all.log",
         {{"all.log/", ""}},
         CYCLE_OPEN,
         {{"x.log", "a\nb\n"}, {"all.log/", ""}},
         {"Could not write to '{dir}/all.log'", "Is a directory"}},
        {"process runs on the old lines",
         "process",
         "/bin/cp %f {dir}/cp.log",
         {},
         CYCLE_OPEN,
         {{"x.log", "b\n"}, {"x.log_000", "a\n"}, {"cp.log", "a\n"}},
         {}},
        {"process expands the pictures of its words",
         "process",
         "/bin/cp %f {dir}/cp%yy%%.log",
         {},
         CYCLE_OPEN,
         {{"x.log", "b\n"}, {"x.log_000", "a\n"}, {"cp24%.log", "a\n"}},
         {}},
        {"process that cannot run",
         "4",
         "{dir}/no-program %f",
         {},
         CYCLE_OPEN,
         {{"x.log", "b\n"}, {"x.log_000", "a\n"}},
         {"Can't run '{dir}/no-program {dir}/x.log_000'", "No such file or directory"}},
        {"rename a closed file", "rename", "old.log", {}, CYCLE_CLOSED, {{"old.log", "a\n"}}, {}},
        {"delete a closed file", "delete", "", {}, CYCLE_CLOSED, {}, {}},
        {"move a closed file",
         "move",
         "{dir}/arch",
         {{"arch/", ""}},
         CYCLE_CLOSED,
         {{"arch/", ""}, {"arch/x.log", "a\n"}},
         {}},
        {"concat a closed file",
         "concat",
         "{dir}/all.log",
         {},
         CYCLE_CLOSED,
         {{"all.log", "a\n"}},
         {}},
        {"concat keeps a closed file",
         "concat",
         "{dir}/all.log",
         {{"all.log/", ""}},
         CYCLE_CLOSED,
         {{"x.log", "a\n"}, {"all.log/", ""}},
         {"Could not write to '{dir}/all.log'", "Is a directory"}},
        {"process a closed file",
         "process",
         "/bin/cp %f {dir}/cp.log",
         {},
         CYCLE_CLOSED,
         {{"x.log_000", "a\n"}, {"cp.log", "a\n"}},
         {}},
        {"clear an open file", "rename", "old.log", {}, CLEAR_OPEN, {{"x.log", "b\n"}}, {}},
        {"clear a closed file", "rename", "old.log", {}, CLEAR_CLOSED, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        // These files exist before the cycle, so the agent meets them as names already taken, as a
        // target to grow, or as a directory standing where a file should go.
        for (const auto &[name, content] : c.before)
            if (name.back() == '/')
                fs::create_directories(at(name));
            else
                testkit::write_file(at(name), content, 0644);
        console_lines.clear();

        const std::string path =
            open({.format = "$(status)", .how = c.how, .argument = expand(c.argument)});
        log(path, {.status = "a"});
        // A closed file is closed after "a" is written, so the cycle or clear has to work on the
        // file by its name alone.
        const bool closed = c.action == CYCLE_CLOSED || c.action == CLEAR_CLOSED;
        if (closed) signal(path, lsend_close);
        signal(path,
               c.action == CYCLE_OPEN || c.action == CYCLE_CLOSED ? lsend_cycle : lsend_clear);
        // On an open file this line shows where writing goes on after the action. On a closed one
        // it must leave no trace: the expected files of the closed cases hold no "b".
        log(path, {.status = "b"});
        ASSERT_NE(tcb_of(path), nullptr) << "the thread goes on";
        // The counters have to agree with the file on disk whatever became of the cycle: 2 bytes
        // and 1 line after a good one, 4 bytes and 2 lines when the file was kept and "b" was
        // added to "a".
        if (!closed) {
            EXPECT_EQ(tcb_of(path)->bytes_written, testkit::read_file(path).size());
            EXPECT_EQ(tcb_of(path)->lines_written, lines_of("x.log").size());
        }
        // The command runs beside the test, so its copy may not be complete yet. Wait for its end
        // before comparing the files.
        if (PROCESS child = tcb_of(path)->cycle_process) {
            EXPECT_TRUE(child_ended(child));
        }
        EXPECT_EQ(files(), c.after);
        std::vector<std::string> console;
        for (const std::string &line : c.console) console.push_back(expand(line));
        EXPECT_EQ(console_lines, console);
        signal(path, lsend_close);
    }
}

namespace {

// Runs the kernel until the agent has reaped the child, twenty seconds at
// most, and then until every thread waits; whether it has. WNOWAIT looks
// without reaping: ECHILD once the agent has reaped it.
bool agent_reaps(pid_t child) {
    // waitid gives 0 while the child runs and also when it has ended but is not yet reaped, so
    // only -1 with ECHILD counts. A pid that is not a child of this process gives ECHILD too, so
    // pass the pid of a child that was really started.
    const auto reaped = [child] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == -1 &&
               errno == ECHILD;
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // It sleeps only when the kernel had nothing to do, which keeps the wait from spinning while
    // the command runs.
    while (!reaped() && std::chrono::steady_clock::now() < limit)
        if (!krn_exec_step()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The reaping may leave events behind it. They are worked off here so that the caller can
    // compare the console lines at once.
    while (krn_exec_step()) {
    }
    return reaped();
}

} // namespace

// A command that makes a name from the old file's (gzip's ".gz") finds
// that the next cycle's old file has another name: every cycle leaves one
// more archive and no old file. A command that fails says so, with what it
// wrote, in the lines that go to the server log.
TEST_F(LogAgent, ProcessCyclesToNamesTheCommandsNamesDoNotTake) {
    // In the gzip case x.log_000 is gone after the first cycle and only x.log_000.gz is left.
    // Taking the first free name would give x.log_000 again, and gzip would meet its own earlier
    // archive; the second cycle has to choose x.log_001. In the failing case the old files stay as
    // they were.
    const struct {
        const char *what;
        std::string command;
        std::map<std::string, std::string> after; // the files besides x.log and fail.sh
        std::vector<std::string> console;          // after each cycle
    } cases[] = {
        {"gzip on every cycle",
         "/bin/gzip %f",
         {{"x.log_000.gz", ""}, {"x.log_001.gz", ""}, {"x.log_002.gz", ""}},
         {}},
        {"a command that fails",
         "{dir}/fail.sh %f",
         {{"x.log_000", "0\n"}, {"x.log_001", "1\n"}, {"x.log_002", "2\n"}},
         {"Command '{dir}/fail.sh {dir}/x.log_00N' failed with status 3",
          "cannot take {dir}/x.log_00N"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        // The script is written anew for each case because the loop has just emptied the
        // directory. Its exit status 3 and its line on stderr are what the expected console lines
        // repeat.
        testkit::write_file(at("fail.sh"), "#!/bin/sh\necho \"cannot take $1\" >&2\nexit 3\n",
                            0755);
        const std::string path = open(
            {.format = "$(status)", .when = "manual", .how = "process", .argument = expand(c.command)});
        for (int cycle = 0; cycle < 3; cycle++) {
            SCOPED_TRACE(cycle);
            console_lines.clear();
            log(path, {.status = std::to_string(cycle).c_str()});
            signal(path, lsend_cycle);
            // The child must be done before the next cycle, since the name chosen then depends on
            // the files the command has left.
            ASSERT_TRUE(agent_reaps(tcb_of(path)->cycle_process));
            std::vector<std::string> console;
            // The line is a copy because it is edited: in cycle 1, "x.log_00N" becomes
            // "x.log_001". An expected line without "00N" would make replace throw.
            for (std::string line : c.console) {
                line.replace(line.find("00N"), 3, "00" + std::to_string(cycle));
                console.push_back(expand(line));
            }
            EXPECT_EQ(console_lines, console);
        }
        std::map<std::string, std::string> after = files();
        // erase returns 1 for a name it found, so the sum of 2 proves that both files are there
        // while taking them out of the comparison.
        EXPECT_EQ(after.erase("x.log") + after.erase("fail.sh"), 2u);
        // Compressed bytes are not compared; for the archives the names are enough.
        for (auto &[name, content] : after)
            if (name.ends_with(".gz")) content.clear();
        EXPECT_EQ(after, c.after);
        signal(path, lsend_close);
    }
}

// No timer comes under a manual condition: the child's end alone must
// bring its release.
TEST_F(LogAgent, ProcessChildIsReleasedWhenItEnds) {
    const std::string path = open({.format = "$(status)",
                                   .when = "manual",
                                   .how = "process",
                                   .argument = "/bin/cp %f " + at("cp.log")});
    log(path, {});
    signal(path, lsend_cycle);
    // The pid is taken while the thread's block still holds it. The check above zero makes sure
    // that a child was started, as agent_reaps has to be given a real one.
    const pid_t child = tcb_of(path)->cycle_process;
    ASSERT_GT(child, 0);
    EXPECT_TRUE(agent_reaps(child)) << "no zombie is left";
    // Once the child has been reaped its copy is complete, so the file can be read without a
    // further wait.
    EXPECT_EQ(testkit::read_file(at("cp.log")), "200\n");
    EXPECT_TRUE(console_lines.empty());
}
