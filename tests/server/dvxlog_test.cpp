// The log agent's threads: what they do before "OPEN" and after "CLOSE",
// their counters, the errors that end them and the shut-down; and the
// agent's dialog. The fixture and its driver are in dvxlog_fixture.h; the
// lines are tested in dvxlog_lines_test.cpp, cycling in dvxlog_cycle_test.cpp.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "krn/krnmsg.h"
#include "server/dvxlogm.h"
#include "tests/krnkit.h"
#include "tests/server/dvxlog_fixture.h"
#include "tests/testkit.h"
#include "utl/utldlg.h"

using namespace dvxlog_test;

// ---------------------------------------------------------------------------
// Life cycle

TEST_F(LogAgent, LinesBeforeOpenAndAfterCloseAreDropped) {
    const std::string path = at("x.log");
    // The thread gets the file's path as its argument but no "OPEN", so both lines that follow
    // reach a living thread and must not even create the file.
    step([&](const QUEUE_ID &) { ASSERT_NE(thread_create("dvxlog", path.c_str()), nullptr); });
    log(path, {});
    put(path, "early");
    EXPECT_FALSE(fs::exists(path));

    open({.format = "$(status)"});
    // The text of a "PUT" is written as it stands, plus a newline; had the format been applied,
    // the line would read "200".
    put(path, "open");
    signal(path, lsend_close);
    put(path, "closed");
    log(path, {});
    EXPECT_EQ(testkit::read_file(path), "open\n");
    EXPECT_NE(tcb_of(path), nullptr) << "the thread waits for the next OPEN";
    EXPECT_TRUE(open_in_dir().empty());

    // The next "OPEN" opens the file again, appending, with its own format.
    open({.format = "<$(status)>"});
    log(path, {});
    EXPECT_EQ(testkit::read_file(path), "open\n<200>\n");
    // The counters cover the whole file, not just what was written since the last "OPEN": 5 bytes
    // for "open\n" and 6 for "<200>\n" make 11, in 2 lines.
    EXPECT_EQ(tcb_of(path)->bytes_written, 11u);
    EXPECT_EQ(tcb_of(path)->lines_written, 2u);
    EXPECT_TRUE(console_lines.empty());
}

TEST_F(LogAgent, SecondOpenOfAnOpenFileIsIgnored) {
    const std::string path = open({.format = "one $(status)"}, "one");
    // The first format stays in force for both senders: had this "OPEN" been taken, some lines
    // below would begin with "two".
    open({.format = "two $(status)"}, "two");
    for (int i = 0; i < 3; i++) {
        log(path, {.status = "200"}, "one");
        log(path, {.status = "404"}, "two");
    }
    EXPECT_EQ(lines_of("x.log"), (std::vector<std::string>{"one 200", "one 404", "one 200",
                                                           "one 404", "one 200", "one 404"}));
}

TEST_F(LogAgent, CountersStartAtTheFilesSizeAndLines) {
    // 3 + 1 + 3 + 1 + 5 = 13 bytes but only 2 newlines. The unfinished "three" counts as bytes and
    // not as a line.
    testkit::write_file(at("old.log"), "one\ntwo\nthree");
    const std::string old_path = open({.file = "old.log", .format = "$(status)"});
    const std::string new_path = open({.file = "new.log", .format = "$(status)"});
    EXPECT_EQ(tcb_of(old_path)->bytes_written, 13u);
    EXPECT_EQ(tcb_of(old_path)->lines_written, 2u);
    EXPECT_EQ(tcb_of(new_path)->bytes_written, 0u);
    EXPECT_EQ(tcb_of(new_path)->lines_written, 0u);
    log(old_path, {});
    // "200\n" adds 4 bytes and one newline, giving 17 and 3. No newline is put in front of it, so
    // the text joins the unfinished line as "three200".
    EXPECT_EQ(tcb_of(old_path)->bytes_written, 17u);
    EXPECT_EQ(tcb_of(old_path)->lines_written, 3u);
    EXPECT_EQ(testkit::read_file(old_path), "one\ntwo\nthree200\n");
}

TEST_F(LogAgent, ErrorsEndTheThread) {
    fs::create_directory(at("taken.log"));
    const struct {
        const char *what;
        Open open;
        // Run after "OPEN" for the errors that need a living thread. With nullptr, the "OPEN"
        // itself must end the thread.
        std::function<void(LogAgent &, const std::string &)> then;
        // The exact console lines in order, where "{dir}" stands for the test's directory and is
        // filled in by expand() in the loop. A failed open of the file takes two lines, the second
        // being the system's reason.
        std::vector<std::string> console;
    } cases[] = {
        {"unknown condition",
         {.when = "sometimes"},
         nullptr,
         {"Invalid cycle condition: sometimes"}},
        {"unknown method", {.how = "shred"}, nullptr, {"Invalid cycle method: shred"}},
        {"a log directory that cannot be made",
         {.directory = "{dir}/nowhere/deeper"},
         nullptr,
         {"Log path '{dir}/nowhere/deeper' is not accessible"}},
        {"a directory in the file's place",
         {.file = "taken.log"},
         nullptr,
         {"Could not open {dir}/taken.log", "Is a directory"}},
        {"a missing directory in the file's name",
         {.file = "sub/x.log"},
         nullptr,
         {"Could not open {dir}/sub/x.log", "No such file or directory"}},
        {"a condition index out of range at the timer",
         {.file = "c1.log"},
         [](LogAgent &test, const std::string &path) {
             // An unknown name is refused at "OPEN", so a bad index can only be had by writing it
             // into the running thread's block. Conditions run from 0 to 7, which makes 8 the
             // first one outside.
             tcb_of(path)->cycle_when = 8;
             test.alarm(path);
         },
         {"dvxlog: internal error 001"}},
        {"an alarm that nobody armed",
         {.file = "c2.log", .when = "manual"},
         [](LogAgent &test, const std::string &path) { test.alarm(path); },
         {"dvxlog: internal error 002"}},
        {"a method index out of range",
         {.file = "c3.log"},
         [](LogAgent &test, const std::string &path) {
             // Methods run from 0 to 4, so 5 is the first one outside. The index is looked at when
             // a cycle is asked for, hence the signal.
             tcb_of(path)->cycle_how = 5;
             test.signal(path, lsend_cycle);
         },
         {"dvxlog: internal error 003"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The console is shared by all rows, and each one compares it whole, so lines left from
        // the row before would fail this one.
        console_lines.clear();
        // The table is const and its directory may hold "{dir}", so the expansion is done on a
        // copy.
        Open open_args = c.open;
        open_args.directory = expand(open_args.directory);
        const std::string path = open(open_args);
        if (c.then) {
            // An ASSERT here, because the step that follows writes through the thread's block.
            ASSERT_NE(tcb_of(path), nullptr);
            c.then(*this, path);
        }
        std::vector<std::string> expected;
        for (const std::string &line : c.console) expected.push_back(expand(line));
        EXPECT_EQ(console_lines, expected);
        EXPECT_EQ(tcb_of(path), nullptr) << "the thread has ended";
        // A later line for that file finds no thread and is lost.
        log(path, {});
    }
    EXPECT_TRUE(open_in_dir().empty());
}

TEST_F(LogAgent, MissingLogDirectoryIsMade) {
    const std::string directory = at("logs");
    // Only the last part of the path is missing here, and it gets made. With two levels missing,
    // as in "{dir}/nowhere/deeper" above, the thread gives up instead.
    const std::string path = open({.format = "$(status)", .directory = directory});
    log(path, {});
    EXPECT_EQ(testkit::read_file(path), "200\n");
    // umask() can only be read by setting it, so it is set to 0 and put back at once, before
    // anything else creates a file.
    const mode_t mask = umask(0);
    umask(mask);
    // The directory is made with 0755 less the bits of the umask: 022 leaves 0755, while 077
    // leaves 0700.
    EXPECT_EQ(fs::status(directory).permissions(),
              static_cast<fs::perms>(0755 & ~mask) & fs::perms::mask);
    EXPECT_TRUE(console_lines.empty());
}

TEST_F(LogAgent, StaleAlarmAfterReopenWithManualIsIgnored) {
    const std::string path = open({.format = "$(status)", .when = "daily"});
    // An alarm armed here is still to come after the "CLOSE". The manual "OPEN" must let that one
    // pass, but only that one: the second alarm below ends in error 002.
    EXPECT_TRUE(tcb_of(path)->alarm_armed);
    signal(path, lsend_close);
    open({.format = "$(status)", .when = "manual"});
    alarm(path); // the daily alarm, armed before the CLOSE
    // Shows that the thread outlived the stale alarm and that the file was not cycled, since the
    // line lands in it alone.
    log(path, {});
    EXPECT_EQ(testkit::read_file(path), "200\n");
    EXPECT_TRUE(console_lines.empty());
    alarm(path); // nobody armed this one
    EXPECT_EQ(console_lines, std::vector<std::string>{"dvxlog: internal error 002"});
}

TEST_F(LogAgent, CycleAndClearBeforeTheFirstOpenAreIgnored) {
    const std::string path = at("x.log");
    testkit::write_file(path, "kept\n");
    step([&](const QUEUE_ID &) { ASSERT_NE(thread_create("dvxlog", path.c_str()), nullptr); });
    signal(path, lsend_cycle);
    signal(path, lsend_clear);
    alarm(path);
    // By hand, with a body of one NUL byte, as the console sends them.
    step([&](const QUEUE_ID &me) {
        const QUEUE_ID to = queue_of(path);
        const byte_t nul = 0;
        event_send(&to, &me, CYCLE, &nul, 1, NULL, NULL, NULL, 0);
        event_send(&to, &me, CLEAR, &nul, 1, NULL, NULL, NULL, 0);
    });
    // The whole directory is compared, so a renamed copy left by "CYCLE" would show up as well as
    // a file emptied by "CLEAR".
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"x.log", "kept\n"}}));
    open({.format = "$(status)"});
    log(path, {});
    EXPECT_EQ(testkit::read_file(path), "kept\n200\n");
    EXPECT_TRUE(console_lines.empty());
}

TEST_F(LogAgent, ShutdownEndsEveryThreadWithItsFileClosed) {
    const std::string a = open({.file = "a.log", .when = "daily"});
    const std::string b = open({.file = "b.log", .when = "size"});
    const std::string c = open({.file = "c.log"});
    // The shut-down has to deal with three states: a file open with an alarm armed, a file open
    // without a timed cycle, and a thread waiting for its next "OPEN".
    signal(c, lsend_close);
    log(a, {});
    EXPECT_EQ(open_in_dir().size(), 2u);
    std::vector<QUEUE_ID> parked;
    // The ids are copied now because the blocks they are read from are gone after the shut-down.
    for (const std::string &path : {a, b, c}) parked.push_back(tcb_of(path)->parked->qid);
    shut_down();
    for (const std::string &path : {a, b, c}) EXPECT_EQ(tcb_of(path), nullptr) << path;
    // Ending the thread is not enough: the queue it was parked on must be destroyed too, or its id
    // could still be looked up.
    for (const QUEUE_ID &qid : parked) EXPECT_EQ(queue_lookup(&qid), nullptr);
    EXPECT_TRUE(open_in_dir().empty());
    EXPECT_EQ(lines_of("a.log").size(), 1u);
}

// ---------------------------------------------------------------------------
// The dialog, read back from the agent's tables.

TEST_F(LogAgent, DialogMatchesGolden) {
    const AGENT *agent = testkit::expect_dialog_as_golden("dvxlog", "dvxlog.dlg");
    ASSERT_NE(agent, nullptr);
    // A state, event or module added to the dialog changes these totals, so they have to be
    // updated together with the golden file.
    EXPECT_EQ(agent->nbr_states, 8);
    EXPECT_EQ(agent->nbr_events, 24);
    EXPECT_EQ(agent->nbr_modules, 31);
}
