/*
 * Tests the process functions of utl/utlproc.h by starting a real probe program, directly or
 * through scripts, and comparing what the child saw with what was asked for. Most specs go through
 * ProcessTest::run, which sends the output to files in the test's directory; parse_report then
 * turns the probe's text into a Report. The fixture plants descriptors, signal settings and a PATH
 * before each test, and checks the caller's standard handles and directory afterwards. Tests must
 * collect the children they start, because no_child_left looks at all children of the process. The
 * last tests cover command text and argument lists.
 */
#include "utl/utlproc.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/testkit.h"
#include "utl/utlmem.h"
#include "utl/utlsymb.h"

#ifndef UTL_PROBE
#error "UTL_PROBE must name the probe program"
#endif

static const char module_name[] = "utlproc_test";

namespace {

const std::string probe = UTL_PROBE;

using testkit::read_file;

// Makes the missing directories on the way too, and gives the file the mode.
void write_file(const std::string &path, const std::string &data, mode_t mode = 0644) {
    // The default mode has no execute bit, so a script written without a mode has to go through an
    // interpreter.
    testkit::write_file(path, data, mode);
}

// What the probe's "report" printed.
struct Report {
    std::vector<std::string> args, fds, env;
    std::string sig_ign, sig_blk, uid, gid, groups, cwd;
    long pid = 0, sid = 0;
    // Set by the line "end"; while it is false the report may be cut short, and an empty field
    // proves nothing.
    bool complete = false;

    std::string joined_args() const {
        std::string text;
        for (const std::string &arg : args) text += (text.empty() ? "" : "|") + arg;
        return text;
    }
};

std::string field(const std::string &line) {
    // Takes what follows the first tab and keeps later tabs, so a "Uid:" line gives all its ids in
    // one text. A line without a tab gives an empty text.
    size_t tab = line.find('\t');
    return tab == std::string::npos ? "" : line.substr(tab + 1);
}

Report parse_report(const std::string &text) {
    Report report;
    std::istringstream in(text);
    // rfind with position 0 finds a prefix only at the start of the line. Lines that match nothing
    // are dropped; "fd0 /dev/null" is one, as a digit stands where "fd " has its blank.
    for (std::string line; std::getline(in, line);) {
        auto rest = [&](size_t skip) { return line.substr(skip); };
        if (line.rfind("arg ", 0) == 0)
            report.args.push_back(rest(4));
        else if (line.rfind("fd ", 0) == 0)
            report.fds.push_back(rest(3));
        else if (line.rfind("env ", 0) == 0)
            report.env.push_back(rest(4));
        else if (line.rfind("SigIgn:", 0) == 0)
            report.sig_ign = field(line);
        else if (line.rfind("SigBlk:", 0) == 0)
            report.sig_blk = field(line);
        else if (line.rfind("Uid:", 0) == 0)
            report.uid = field(line);
        else if (line.rfind("Gid:", 0) == 0)
            report.gid = field(line);
        else if (line.rfind("Groups:", 0) == 0)
            report.groups = field(line);
        else if (line.rfind("pid ", 0) == 0)
            report.pid = atol(rest(4).c_str());
        else if (line.rfind("sid ", 0) == 0)
            report.sid = atol(rest(4).c_str());
        else if (line.rfind("cwd ", 0) == 0)
            report.cwd = rest(4);
        else if (line == "end")
            report.complete = true;
    }
    return report;
}

// Polls until the child has ended; its process_status, or 0 when it still
// runs after 20 seconds.
int wait_end(PROCESS pid) {
    for (int tries = 0; tries < 20000; tries++) {
        int status = process_status(pid);
        // Any value but 0 ends the wait, including the -1 for a process that is not our child. The
        // caller must keep the value: the call that reports the end also collects the child, and
        // asking again gives -1.
        if (status != 0) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

// Waits until the file holds the text (a child writes it); FALSE after 20 s.
bool wait_for_text(const std::string &path, const std::string &text) {
    // 2000 rounds of 10 milliseconds. Tests that parse the file wait for "end", so that the report
    // is whole when they read it.
    for (int tries = 0; tries < 2000; tries++) {
        if (read_file(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// TRUE when no child of ours is left, zombies included.
bool no_child_left() {
    // With WNOHANG the call gives 0 while children still run and a process id when it has just
    // collected a zombie; only -1 with ECHILD means there was none. A zombie found here is
    // therefore gone after the failed check.
    return waitpid(-1, NULL, WNOHANG) == -1 && errno == ECHILD;
}

// TRUE when the process is gone or only a zombie waiting for its parent.
bool has_ended(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The program name in parentheses may hold a parenthesis itself, so the last one is searched.
    // The state letter follows it, as in "42 (a) b) Z". Text without a parenthesis means there was
    // nothing to read, and the process counts as gone.
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs in a fresh directory, holding an extra socket and pipe, ignoring
// SIGPIPE and the first real-time signal and blocking SIGUSR1, with the
// probe's directory first on PATH: none of it may reach a child, whether
// it shares the caller's memory until its program runs or is a copy.
class ProcessTest : public testkit::TempDirTest {
  protected:
    ProcessTest() : TempDirTest("utlproc", true) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        // Other users must be able to pass through the directory: the identity test runs a program
        // in it as nobody.
        chmod(dir.c_str(), 0755);

        // These descriptors lack the close-on-exec flag, so they would stay open in the new
        // program unless the start closes them.
        extra_socket = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(extra_socket, 0);
        ASSERT_EQ(pipe(extra_pipe), 0);
        // An ignored signal stays ignored across exec, unlike one with a handler, so these
        // settings reach the child unless the start resets them.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &old_sigpipe);
        sigaction(SIGRTMIN, &ignore, &old_sigrtmin);
        sigset_t usr1;
        sigemptyset(&usr1);
        // The signal mask survives exec as well; the caller's old mask is kept for TearDown.
        sigaddset(&usr1, SIGUSR1);
        sigprocmask(SIG_BLOCK, &usr1, &old_mask);

        const char *path = getenv("PATH");
        old_path = path ? path : "";
        std::string probe_dir = std::filesystem::path(probe).parent_path();
        // The probe's directory goes in front, so the bare name "probe" finds this program first
        // while cat and sh are still found along the rest.
        setenv("PATH", (probe_dir + ":" + old_path).c_str(), 1);

        for (int handle = 0; handle < 3; handle++) std_handles[handle] = identify(handle);
    }

    void TearDown() override {
        // Checked first, while the directory still exists and nothing has been put back.
        expect_caller_unchanged();
        setenv("PATH", old_path.c_str(), 1);
        sigprocmask(SIG_SETMASK, &old_mask, NULL);
        sigaction(SIGPIPE, &old_sigpipe, NULL);
        sigaction(SIGRTMIN, &old_sigrtmin, NULL);
        close(extra_socket);
        close(extra_pipe[0]);
        close(extra_pipe[1]);
        TempDirTest::TearDown();
    }

    // Device and inode identify the open file itself, so a handle that was closed and reopened on
    // another file shows up although its number is the same. A closed handle gets a text of its
    // own and can be compared too.
    static std::string identify(int handle) {
        struct stat info;
        if (fstat(handle, &info) < 0) return "closed";
        return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    }

    void expect_caller_unchanged() {
        for (int handle = 0; handle < 3; handle++)
            EXPECT_EQ(identify(handle), std_handles[handle]) << "standard handle " << handle;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        EXPECT_EQ(cwd, dir);
    }

    std::string expand(const char *text) const {
        return testkit::replace_all(testkit::replace_all(text, "@PROBE@", probe), "@DIR@", dir);
    }

    // Starts the process described with its output going to out.txt (emptied) and its
    // error to err.txt (appended to), both holding older text first, and
    // waits until the child has ended.
    struct Run {
        // 0 when the start failed; error then tells why, and status is -1 because there was no
        // child to wait for.
        PROCESS pid;
        int error;
        int status;
        std::string out, err;
    };
    // Takes the spec by value: the handles opened here stay in the copy, so a test can change one
    // field of its own spec and run it again.
    Run run(PROCESS_SPEC child) {
        write_file(at("out.txt"), "stale output\n");
        write_file(at("err.txt"), "earlier error\n");
        // TRUE empties the output file and FALSE appends to the error file; the older text written
        // above makes both visible.
        EXPECT_EQ(process_setinfo(&child, NULL, "out.txt", TRUE, "err.txt", FALSE), 0);
        Run result;
        result.pid = process_create_full(&child);
        result.error = child.error;
        EXPECT_EQ(child.pid, result.pid);
        process_close_io(&child);
        // The same value process_open_io gives for a missing name: no redirection.
        EXPECT_EQ(child.out, -2);
        result.status = result.pid ? wait_end(result.pid) : -1;
        result.out = read_file(at("out.txt"));
        result.err = read_file(at("err.txt"));
        return result;
    }

    // A child for the probe whose trace line goes to a file of its own.
    PROCESS_SPEC probe_process(const std::string &command) {
        // The spec keeps a pointer into command, so the caller's string must live as long as the
        // spec is used; a temporary would leave the pointer dangling.
        PROCESS_SPEC child = process_default;
        child.filename = command.c_str();
        child.err = open(at("trace.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        return child;
    }

    // Starts a probe that says "ready" before it sleeps; its pid.
    PROCESS start_ready(const char *mode) {
        std::string command = probe + " " + mode;
        PROCESS_SPEC child = probe_process(command);
        // Emptied at each start: a "ready" left by an earlier child would end the wait too soon,
        // and a signal could then reach the probe before it is prepared for it.
        child.out = open(at("ready.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        PROCESS pid = process_create_full(&child);
        process_close_io(&child);
        EXPECT_GT(pid, 0) << strerror(child.error);
        EXPECT_TRUE(wait_for_text(at("ready.txt"), "ready\n"));
        return pid;
    }

    std::string old_path;
    std::string std_handles[3];
    int extra_socket = -1;
    int extra_pipe[2] = {-1, -1};
    struct sigaction old_sigpipe = {};
    struct sigaction old_sigrtmin = {};
    sigset_t old_mask;
};

// The first "sh" along PATH, as the program search finds it.
std::string sh_along_path() {
    std::string list = getenv("PATH");
    // Runs up to and including list.size(), because an empty last entry counts. For "/a:" the
    // second round starts at 3, which is the size, and tries "sh" in the current directory.
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string entry = list.substr(start, end - start);
        std::string candidate =
            entry.empty() ? "sh" : entry + (entry.back() == '/' ? "" : "/") + "sh";
        if (access(candidate.c_str(), F_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// One row names the file to make, the command to run and what must come of it. Rows with an error
// leave trace and args NULL, since the test moves on before reading them; rows without one must
// fill in both.
struct StartCase {
    const char *label;
    const char *script;  // file made in the work directory, or NULL
    const char *content; // @PROBE@ and @DIR@ expanded
    mode_t mode;
    const char *command;
    Bool useshell;
    int error;         // 0: the child runs and reports
    const char *trace; // after "About to run: "; @SH@ is the "sh" along PATH
    const char *args;  // the probe's arguments, joined by "|"
};

// Has no interpreter line, so the .sh extension has to lead to the shell. exec puts the probe in
// the shell's place, so the process that was started is the one that reports, and the quoted "$@"
// keeps arguments with blanks whole.
const char run_probe[] = "exec @PROBE@ report \"$@\"\n";
const char sh_run_probe[] = "#!/bin/sh\nexec @PROBE@ report \"$@\"\n";

// A trace shows the program file in parentheses, then each argument in brackets. For "t1 a b" that
// is /bin/sh with the script's full path before a and b. The interpreter of t3 is missing, so the
// sh along PATH runs it, with -e kept. The byte 1b stands for a blank inside a word; its literal
// is split because the d that follows would be read as a hex digit. Plain text gives ENOENT, but
// with the execute bit it gets as far as exec and gives ENOEXEC.
const StartCase start_cases[] = {
    {"program along PATH", NULL, NULL, 0, "probe report a", FALSE, 0,
     "(@PROBE@) [probe] [report] [a] ", "probe|report|a"},
    {"#! line, no execute bit", "t1", sh_run_probe, 0644, "t1 a b", FALSE, 0,
     "(/bin/sh) [/bin/sh] [@DIR@/t1] [a] [b] ", "@PROBE@|report|a|b"},
    {"#! line with execute bit runs by itself", "t2", sh_run_probe, 0755, "t2 a", FALSE, 0,
     "(@DIR@/t2) [t2] [a] ", "@PROBE@|report|a"},
    {"#! interpreter missing, its base name along PATH", "t3",
     "#!/no/such/dir/sh -e\nexec @PROBE@ report \"$@\"\n", 0644, "t3 c", FALSE, 0,
     "(@SH@) [sh] [-e] [@DIR@/t3] [c] ", "@PROBE@|report|c"},
    {"/*! line", "t4.rex", "/*! @PROBE@ report */\nsay 'hello'\n", 0644, "t4.rex x", FALSE, 0,
     "(@PROBE@) [@PROBE@] [report] [@DIR@/t4.rex] [x] ", "@PROBE@|report|@DIR@/t4.rex|x"},
    {"EXTPROC line in any case", "t5.txt", "ExtProc @PROBE@ report\nrest\n", 0644, "t5.txt y",
     FALSE, 0, "(@PROBE@) [@PROBE@] [report] [@DIR@/t5.txt] [y] ", "@PROBE@|report|@DIR@/t5.txt|y"},
    {".sh without interpreter line", "t6.sh", run_probe, 0644, "t6.sh z", FALSE, 0,
     "(/bin/sh) [/bin/sh] [@DIR@/t6.sh] [z] ", "@PROBE@|report|z"},
    {".sh found by its extension", "t7.sh", run_probe, 0644, "t7 z", FALSE, 0,
     "(/bin/sh) [/bin/sh] [@DIR@/t7.sh] [z] ", "@PROBE@|report|z"},
    {"blank in the script's path", "sub dir/t8", sh_run_probe, 0644,
     "sub\x1b"
     "dir/t8 q",
     FALSE, 0, "(/bin/sh) [/bin/sh] [@DIR@/sub dir/t8] [q] ", "@PROBE@|report|q"},
    {"request words stay separate arguments", "t9.sh", run_probe, 0644, "t9.sh x;touch @DIR@/pwn",
     FALSE, 0, "(/bin/sh) [/bin/sh] [@DIR@/t9.sh] [x;touch] [@DIR@/pwn] ",
     "@PROBE@|report|x;touch|@DIR@/pwn"},
    {"shell flag", NULL, NULL, 0, "exec @PROBE@ report 'a b' $((1+2))", TRUE, 0,
     "(/bin/sh) [/bin/sh] [-c] [exec @PROBE@ report 'a b' $((1+2))] ", "@PROBE@|report|a b|3"},
    {"missing program", NULL, NULL, 0, "nosuch a", FALSE, ENOENT, NULL, NULL},
    {"plain text", "plain.txt", "just text\n", 0644, "plain.txt", FALSE, ENOENT, NULL, NULL},
    {"plain text without extension", "plain", "just text\n", 0644, "plain", FALSE, ENOENT, NULL,
     NULL},
    {"interpreter that exists nowhere", "t10", "#!/no/such/interpreter\necho\n", 0644, "t10", FALSE,
     ENOENT, NULL, NULL},
    {"plain text with execute bit", "plainx", "just text\n", 0755, "plainx", FALSE, ENOEXEC, NULL,
     NULL},
};

TEST_F(ProcessTest, StartsProgramsAndScripts) {
    for (const StartCase &test : start_cases) {
        SCOPED_TRACE(test.label);
        if (test.script) write_file(at(test.script), expand(test.content), test.mode);
        std::string command = expand(test.command);
        PROCESS_SPEC child = process_default;
        child.filename = command.c_str();
        child.useshell = test.useshell;
        Run result = run(child);
        expect_caller_unchanged();
        // One row passes "x;touch" and this path as arguments; a shell that parsed them as
        // commands would have made the file.
        EXPECT_FALSE(std::filesystem::exists(at("pwn")));

        if (test.error) {
            EXPECT_EQ(result.pid, 0);
            EXPECT_EQ(result.error, test.error) << strerror(result.error);
            // A failed start must not leave a child behind either, not even a zombie.
            EXPECT_TRUE(no_child_left());
            continue;
        }
        ASSERT_GT(result.pid, 0) << strerror(result.error);
        EXPECT_EQ(result.error, 0);
        EXPECT_EQ(result.status, 1);
        std::string trace = testkit::replace_all(expand(test.trace), "@SH@", sh_along_path());
        // The trace follows the older text, so the error file was appended to and nothing else was
        // written to it.
        EXPECT_EQ(result.err, "earlier error\nAbout to run: " + trace + "\n");
        Report report = parse_report(result.out);
        ASSERT_TRUE(report.complete) << result.out;
        EXPECT_EQ(result.out.find("stale"), std::string::npos);
        EXPECT_EQ(report.joined_args(), expand(test.args));
        // The socket and pipe from SetUp must not be among the child's open descriptors.
        EXPECT_EQ(report.fds, (std::vector<std::string>{"0", "1", "2"}));
        // Sixteen hex digits hold one bit for each of 64 signals. All zero means that SIGPIPE and
        // SIGRTMIN are no longer ignored and, in the next check, that SIGUSR1 is no longer
        // blocked.
        EXPECT_EQ(report.sig_ign, "0000000000000000");
        EXPECT_EQ(report.sig_blk, "0000000000000000");
        EXPECT_TRUE(no_child_left());
    }
}

TEST_F(ProcessTest, CreateEmptiesOutputAndAppendsToError) {
    write_file(at("in.txt"), "from the input file\n");
    write_file(at("out.txt"), "stale output that is longer than the new\n");
    write_file(at("err.txt"), "earlier error\n");
    PROCESS pid = process_create("cat", NULL, NULL, "in.txt", "out.txt", "err.txt", NULL, FALSE);
    ASSERT_GT(pid, 0) << strerror(errno);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(wait_end(pid), 1);
    EXPECT_EQ(read_file(at("out.txt")), "from the input file\n");
    std::string err = read_file(at("err.txt"));
    // Only the start and the end are compared, as the directory that holds cat depends on the
    // system. The last 7 characters are "[cat]", a blank and the newline.
    EXPECT_EQ(err.rfind("earlier error\nAbout to run: (/", 0), 0u) << err;
    EXPECT_EQ(err.substr(err.size() - 7), "[cat] \n") << err;
}

TEST_F(ProcessTest, MissingInputFailsBeforeAnythingStarts) {
    testing::internal::CaptureStderr();
    PROCESS pid = process_create("probe report", NULL, NULL, "missing.txt", "new.txt", "err.txt",
                                 NULL, FALSE);
    // Saved at once, because fetching the captured text can change errno.
    int error = errno;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error opening redirection stream: No such file or directory\n");
    EXPECT_EQ(pid, 0);
    EXPECT_EQ(error, ENOENT);
    // The missing input stops the call before the output file is made, so a failed start leaves no
    // empty file.
    EXPECT_FALSE(std::filesystem::exists(at("new.txt")));
    EXPECT_TRUE(no_child_left());

    // New redirection files are the owner's alone.
    int handle = process_open_io("new.txt", 'a');
    ASSERT_GE(handle, 0);
    close(handle);
    struct stat info;
    ASSERT_EQ(stat(at("new.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(process_open_io("", 'r'), -2);
    EXPECT_EQ(process_open_io(NULL, 'w'), -2);
}

TEST_F(ProcessTest, DirectoriesAreEnteredInTheChildOnly) {
    std::filesystem::create_directories(at("root/work dir"));
    PROCESS_SPEC child = process_default;
    std::string command = probe + " report";
    child.filename = command.c_str();
    std::string root = at("root");
    child.rootdir = root.c_str();
    child.workdir = "work dir"; // relative to the root directory
    // The output still lands in the test's own directory: run names out.txt relative to the
    // caller, and only the child moves.
    Run result = run(child);
    ASSERT_GT(result.pid, 0) << strerror(result.error);
    EXPECT_EQ(parse_report(result.out).cwd, at("root/work dir"));

    child.workdir = "nosuch";
    // Only the child enters the directory, yet its failure must come back to the caller as pid 0
    // and ENOENT.
    result = run(child);
    EXPECT_EQ(result.pid, 0);
    EXPECT_EQ(result.error, ENOENT);
    EXPECT_TRUE(no_child_left());
}

TEST_F(ProcessTest, EnvironmentGetsAdditionsWithoutRemovals) {
    // Stands in for the inherited environment; none of the test program's own variables may appear
    // in the report.
    const char *envv[] = {"ONLY=1", "DROP=x", "KEEP=old", NULL};
    SYMBOL_TABLE *add = sym_create_table();
    sym_create_symbol(add, "ADDED", "2");
    // KEEP is also in envv, so the added value must replace the old one and not stand beside it.
    sym_create_symbol(add, "KEEP", "new");
    SYMBOL_TABLE *remove = sym_create_table();
    sym_create_symbol(remove, "DROP", NULL);

    PROCESS_SPEC child = process_default;
    std::string command = probe + " report";
    child.filename = command.c_str();
    child.envv = envv;
    child.envadd = add;
    child.envrm = remove;
    Run result = run(child);
    ASSERT_GT(result.pid, 0) << strerror(result.error);
    std::vector<std::string> env = parse_report(result.out).env;
    // Compared as sets, so the order after the merge does not matter; a leftover KEEP=old or
    // DROP=x would be one element too many.
    EXPECT_EQ(std::set<std::string>(env.begin(), env.end()),
              (std::set<std::string>{"ONLY=1", "KEEP=new", "ADDED=2"}));

    // Without changes the given environment goes as it is.
    child.envadd = child.envrm = NULL;
    result = run(child);
    env = parse_report(result.out).env;
    EXPECT_EQ(env, (std::vector<std::string>{"ONLY=1", "DROP=x", "KEEP=old"}));

    // The spec only points to the tables, so they are deleted after the last run.
    sym_delete_table(add);
    sym_delete_table(remove);
}

TEST_F(ProcessTest, WaitFlagGivesTheExitCode) {
    std::string command = probe + " exit 3";
    PROCESS_SPEC child = probe_process(command);
    child.wait = TRUE;
    PROCESS pid = process_create_full(&child);
    process_close_io(&child);
    ASSERT_GT(pid, 0);
    // The call itself waited for the child and collected it, so the exit code is in the spec at
    // once.
    EXPECT_EQ(child.returncode, 3);
    EXPECT_TRUE(no_child_left());
}

TEST_F(ProcessTest, DetachedChildIsNoChildOfTheServer) {
    std::string command = probe + " report";
    PROCESS_SPEC child = probe_process(command);
    child.createdaemon = TRUE;
    child.out = open(at("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    PROCESS pid = process_create_full(&child);
    process_close_io(&child);
    ASSERT_GT(pid, 0) << strerror(child.error);
    // The child is not ours, so process_status cannot follow it; the last line of its report is
    // the sign that the file is complete.
    ASSERT_TRUE(wait_for_text(at("out.txt"), "end\n"));
    Report report = parse_report(read_file(at("out.txt")));
    EXPECT_EQ(report.pid, pid);
    EXPECT_NE(report.sid, getsid(0));
    EXPECT_EQ(process_status(pid), -1);
    EXPECT_TRUE(no_child_left());
}

TEST_F(ProcessTest, StatusTellsHowAChildEnded) {
    // Status 1 is an exit with code 0, 2 an exit with another code, and 3 an end by a signal.
    struct {
        const char *mode;
        int status;
        int32_t code; // process_errno afterwards
    } cases[] = {{"exit 0", 1, -1}, {"exit 3", 2, 3}, {"kill", 3, -1}};
    for (const auto &test : cases) {
        SCOPED_TRACE(test.mode);
        // Shows whether a code was stored: only the row "exit 3" may change the -1.
        process_errno = -1;
        std::string command = probe + " " + test.mode;
        PROCESS_SPEC child = probe_process(command);
        PROCESS pid = process_create_full(&child);
        process_close_io(&child);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(wait_end(pid), test.status);
        EXPECT_EQ(process_errno, test.code);
        EXPECT_EQ(process_status(pid), -1); // reaped: no longer ours
    }
    EXPECT_TRUE(no_child_left());
    // To waitpid, 0 and -1 would mean a whole group of children or any child, so they must be
    // answered like the id of a stranger.
    EXPECT_EQ(process_status(0), -1);
    EXPECT_EQ(process_status(-1), -1);
    EXPECT_EQ(process_status(getppid()), -1);
}

TEST_F(ProcessTest, StoppedChildCountsAsRunning) {
    PROCESS pid = start_ready("sleep");
    EXPECT_EQ(process_status(pid), 0);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    siginfo_t info = {};
    // Waits until the stop has taken place. WNOWAIT leaves the report pending, so process_status
    // meets it next and must not take it for an end.
    ASSERT_EQ(waitid(P_PID, (id_t)pid, &info, WSTOPPED | WNOWAIT), 0);
    EXPECT_EQ(process_status(pid), 0);

    // Ended at once, though stopped when the termination signal came.
    auto start = std::chrono::steady_clock::now();
    // A stopped process does not act on the termination signal until it is continued, so the
    // signal alone would use up the five seconds.
    EXPECT_EQ(process_kill(pid), 0);
    EXPECT_LT(seconds_since(start), 4.0);
    EXPECT_TRUE(no_child_left());
}

TEST_F(ProcessTest, KillEndsChildrenWithoutZombies) {
    // Obeys the termination signal: no wait for the bound.
    PROCESS pid = start_ready("sleep");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(process_kill(pid), 0);
    EXPECT_LT(seconds_since(start), 4.0);
    EXPECT_TRUE(no_child_left());

    // Ignores it: the kill signal after the five seconds.
    pid = start_ready("ignore-term");
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(process_kill(pid), 0);
    // Just under the five seconds, so that a small timing difference does not fail the test.
    EXPECT_GE(seconds_since(start), 4.9);
    EXPECT_TRUE(has_ended(pid));
    EXPECT_TRUE(no_child_left());
}

TEST_F(ProcessTest, KillOfAProcessNotOurChildDoesNotLoop) {
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    // The middle process exits at once and leaves the grandchild without its parent. The
    // grandchild runs on, but waitpid cannot collect it here, so process_kill must not wait for
    // that. Its id comes back through the pipe.
    pid_t middle = fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        pid_t grandchild = fork();
        if (grandchild == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(probe.c_str(), "probe", "sleep", (char *)NULL);
            // _exit keeps the forked copy from flushing buffers and running exit handlers that
            // belong to the test program.
            _exit(127);
        }
        ssize_t written = write(channel[1], &grandchild, sizeof grandchild);
        _exit(written == sizeof grandchild ? 0 : 1);
    }
    pid_t grandchild = 0;
    ASSERT_EQ(read(channel[0], &grandchild, sizeof grandchild), (ssize_t)sizeof grandchild);
    close(channel[0]);
    close(channel[1]);
    ASSERT_EQ(waitpid(middle, NULL, 0), middle);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(process_kill(grandchild), 0);
    EXPECT_LT(seconds_since(start), 4.0);
    // Makes sure that the grandchild does not outlive the test, whatever process_kill achieved.
    kill(grandchild, SIGKILL);
}

TEST_F(ProcessTest, AlarmArmsTheMillisecondsAsked) {
    sigset_t alarm_set, saved;
    sigemptyset(&alarm_set);
    sigaddset(&alarm_set, SIGALRM);
    // While blocked, SIGALRM stays pending instead of ending the test program, and sigtimedwait
    // can pick it up below.
    sigprocmask(SIG_BLOCK, &alarm_set, &saved);

    struct itimerval timer;
    for (long delay : {500L, 2500L}) {
        EXPECT_TRUE(process_alarm(delay));
        ASSERT_EQ(getitimer(ITIMER_REAL, &timer), 0);
        // The time left in milliseconds: 2500 is armed as 2 seconds and 500000 microseconds, less
        // what has passed since. It may therefore lie a little under the delay but never above it.
        long armed = timer.it_value.tv_sec * 1000 + timer.it_value.tv_usec / 1000;
        EXPECT_LE(armed, delay);
        EXPECT_GT(armed, delay - 100);
        EXPECT_EQ(timer.it_interval.tv_sec, 0);
        EXPECT_EQ(timer.it_interval.tv_usec, 0);
    }

    // Nothing at all still arms the shortest alarm; it goes off.
    process_alarm(0);
    struct timespec limit = {5, 0};
    // A timer value of zero would switch the timer off, so the arrival of the signal shows that
    // the delay 0 was raised.
    EXPECT_EQ(sigtimedwait(&alarm_set, NULL, &limit), SIGALRM);

    // A timer still running when the old mask returns could end the test program, so it is stopped
    // first.
    memset(&timer, 0, sizeof timer);
    setitimer(ITIMER_REAL, &timer, NULL);
    sigprocmask(SIG_SETMASK, &saved, NULL);
}

TEST_F(ProcessTest, ServerCopyCarriesOnInItsOwnSessionAwayFromTheTerminal) {
    std::filesystem::create_directory(at("rel"));
    PROCESS_SPEC child = process_default;
    std::string command = probe + " server rel copy.txt";
    child.filename = command.c_str();
    // This waits for the original only; the copy goes on by itself and is followed through the
    // file it writes.
    Run result = run(child);
    ASSERT_GT(result.pid, 0) << strerror(result.error);
    EXPECT_EQ(result.status, 1); // the original ended with status 0

    // The copy entered the directory once, with the original.
    ASSERT_TRUE(wait_for_text(at("rel/copy.txt"), "end\n"));
    const std::string copy_text = read_file(at("rel/copy.txt"));
    Report copy = parse_report(copy_text);
    // Nothing of it reaches the terminal that started it.
    EXPECT_NE(copy_text.find("fd0 /dev/null\nfd1 /dev/null\nfd2 /dev/null\n"), std::string::npos)
        << copy_text;
    EXPECT_NE(copy.pid, result.pid);
    // The process that makes a session leads it, so the session id equals the copy's own id.
    EXPECT_EQ(copy.sid, copy.pid);
    EXPECT_EQ(copy.cwd, at("rel"));
    // Output buffered before the move is written once, by the original.
    EXPECT_EQ(result.out, "before\n");
    // The copy could still flush buffered output when it exits, so its end is awaited before
    // out.txt is read again.
    for (int tries = 0; tries < 2000 && !has_ended((pid_t)copy.pid); tries++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(at("out.txt")), "before\n");
}

// Root only: the child's user and group are taken before the program runs,
// or the start fails.
TEST_F(ProcessTest, ChildTakesTheNamedIdentity) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to change identity";
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // Copied out at once, because later lookups may reuse the storage behind the pointer.
    uid_t nobody_uid = nobody->pw_uid;
    gid_t nobody_gid = nobody->pw_gid;
    struct group *daemon_group = getgrnam("daemon");
    ASSERT_NE(daemon_group, nullptr);
    gid_t daemon_gid = daemon_group->gr_gid;

    // A copy of the probe where that user may run it.
    std::string runnable = at("probe");
    std::filesystem::copy_file(probe, runnable);
    chmod(runnable.c_str(), 0755);
    std::string command = runnable + " report";

    // Without a group name the user's primary group is expected. A name that does not exist must
    // fail the start with EPERM and not let the child run on as root.
    struct {
        const char *user, *group;
        int error;
        gid_t gid;
    } cases[] = {
        {"nobody", NULL, 0, nobody_gid},
        {"nobody", "daemon", 0, daemon_gid},
        {"no-such-user-dorvel", NULL, EPERM, 0},
        {"nobody", "no-such-group-dorvel", EPERM, 0},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(std::string(test.user) + "/" + (test.group ? test.group : ""));
        PROCESS_SPEC child = process_default;
        child.filename = command.c_str();
        child.username = test.user;
        child.groupname = test.group;
        child.password = "never used";
        Run result = run(child);
        if (test.error) {
            EXPECT_EQ(result.pid, 0);
            EXPECT_EQ(result.error, test.error);
            EXPECT_EQ(result.out, "");
            EXPECT_TRUE(no_child_left());
            continue;
        }
        ASSERT_GT(result.pid, 0) << strerror(result.error);
        Report report = parse_report(result.out);
        ASSERT_TRUE(report.complete);
        std::string uid = std::to_string(nobody_uid), gid = std::to_string(test.gid);
        // The four ids are real, effective, saved and file system. All must change, because a
        // saved id of root would let the child become root again.
        EXPECT_EQ(report.uid, uid + "\t" + uid + "\t" + uid + "\t" + uid);
        EXPECT_EQ(report.gid, gid + "\t" + gid + "\t" + gid + "\t" + gid);
        // nobody's own groups, and none of root's.
        std::vector<gid_t> expected(64);
        // On entry the room in expected, on return the number of groups found; a negative result
        // means that the room was too small.
        int count = 64;
        ASSERT_GE(getgrouplist("nobody", test.gid, expected.data(), &count), 0);
        std::set<std::string> want, got;
        for (int index = 0; index < count; index++) want.insert(std::to_string(expected[index]));
        std::istringstream words(report.groups);
        for (std::string word; words >> word;) got.insert(word);
        EXPECT_EQ(got, want);
    }
}

TEST_F(ProcessTest, InterpreterCommandText) {
    // The rows with 1000 and 1100 characters of arguments must be refused as a whole, not cut
    // short.
    std::string long_arguments(1000, 'a');
    struct {
        const char *script;
        std::string content;
        const char *shell;
        const char *name; // as asked for
        const char *text; // NULL: refused
    } cases[] = {
        {"t.cgi", "#!/bin/sh -e -u  \n", NULL, "t.cgi", "/bin/sh -e -u @DIR@/t.cgi"},
        {"w.cgi", "#!\\bin\\sh\n", NULL, "w.cgi", "/bin/sh @DIR@/w.cgi"},
        {"job.sh", "echo\n", NULL, "job.sh", "/bin/sh @DIR@/job.sh"},
        {"job.SH", "echo\n", "/bin/dash", "job.SH", "/bin/dash @DIR@/job.SH"},
        {"job.sh", "echo\n", NULL, "job", "/bin/sh @DIR@/job.sh"},
        {"x.cgi", "#!/bin/sh " + long_arguments + "\n", NULL, "x.cgi", NULL},
        {"y.cgi", "#!/bin/sh " + std::string(1100, 'a') + "\n", NULL, "y.cgi", NULL},
        {"z.txt", "plain\n", NULL, "z.txt", NULL},
        {"z.txt", "plain\n", NULL, "missing", NULL},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        write_file(at(test.script), test.content);
        // Blanks after the last argument are dropped, and backslashes in the interpreter's path
        // become slashes. The name "job" finds job.sh by its extension, and a shell given by the
        // caller takes the place of /bin/sh. Files stay from row to row, so "missing" is looked up
        // among existing scripts.
        char *text = redirect_via_interpreter(test.name, TRUE, NULL, NULL, test.shell);
        if (test.text)
            EXPECT_STREQ(text, expand(test.text).c_str());
        else
            EXPECT_EQ(text, nullptr);
    }
}

TEST(ProcessArguments, ListKeepsOrderAtBothEnds) {
    // Compared again at the end: the memory taken by the list and the table must all have been
    // given back.
    uint32_t mem_start = mem_used();
    ARGLIST *list = arglist_create();
    ASSERT_NE(list, nullptr);
    const char *front[] = {"x", "y", NULL};
    const char *back[] = {"c", "d", NULL};
    EXPECT_EQ(arglist_add(list, "b", FALSE), 0);
    EXPECT_EQ(arglist_add(list, "a", TRUE), 0);
    EXPECT_EQ(arglist_add_table(list, back, FALSE), 0);
    // A table goes in as a block in its own order, which gives x, y, a, b, c, d and not y, x, a.
    // Then e and f follow, split at blanks and tabs, and removing the first entry takes x away.
    EXPECT_EQ(arglist_add_table(list, front, TRUE), 0);
    EXPECT_EQ(arglist_add_string(list, "  e\tf  "), 0);
    arglist_remove_first(list);

    char **table = arglist_to_table(list);
    ASSERT_NE(table, nullptr);
    std::vector<std::string> got;
    for (char **arg = table; *arg; arg++) got.push_back(*arg);
    EXPECT_EQ(got, (std::vector<std::string>{"y", "a", "b", "c", "d", "e", "f"}));
    mem_free(table);
    arglist_free(list);
    EXPECT_EQ(mem_used(), mem_start);
}

TEST(ProcessArguments, BlanksSurviveEscaping) {
    uint32_t mem_start = mem_used();
    // With NULL the result is new memory that the caller frees; with a buffer, as further down,
    // the text goes there.
    char *escaped = process_esc(NULL, "/opt/my programs/run it");
    ASSERT_NE(escaped, nullptr);
    EXPECT_STREQ(escaped, "/opt/my\x1bprograms/run\x1bit");
    // Works in place: each escape byte becomes one blank, so the length does not change.
    EXPECT_EQ(process_unesc(escaped, escaped), escaped);
    EXPECT_STREQ(escaped, "/opt/my programs/run it");
    char buffer[32];
    EXPECT_STREQ(process_esc(buffer, "a b"), "a\x1b"
                                             "b");
    mem_free(escaped);
    EXPECT_EQ(mem_used(), mem_start);
}

} // namespace
