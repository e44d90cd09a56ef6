// The supervisor on a real kernel with the operator, timer and log agents:
// scratch directories stand in http_dirs, the test sets cur_connects, and
// each hourly check is forced by sending "TIME_ALARM" straight to the
// thread "main", as the timer would.
#include "server/dvsuper.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "server/dvxlog.h"
#include "server/krnhttpl_conf.h"
#include "tests/conskit.h"
#include "tests/krnkit.h"
#include "tests/testkit.h"
#include "utl/utlsymb.h"

static const char module_name[] = "dvsuper_test";

namespace {

namespace fs = std::filesystem;

constexpr time_t HOUR = 3600, DAY = 24 * HOUR;

using testkit::console_lines; // without the date prefix

// A file or directory of the scratch directory, made this long ago.
struct Entry {
    const char *name; // ending in "/" for a directory
    time_t age;
    mode_t mode = 0644;
};

class Supervisor : public testkit::TempDirTest {
  protected:
    Supervisor() : TempDirTest("dvsuper", true) {}

    void SetUp() override {
        TempDirTest::SetUp();
        fs::create_directory("temp");
        fs::create_directory("logs");
        // As the virtual hosts name them.
        http_dirs = sym_create_table();
        ASSERT_NE(http_dirs, nullptr);
        sym_assume_symbol(http_dirs, "temp", "<any>");
        sym_assume_symbol(http_dirs, "./logs", "<any>");
        cur_connects = 0;
        ASSERT_EQ(krn_init(), 0);
        ASSERT_EQ(dvsuper_init(), 0);
        ASSERT_EQ(dvsuper_init(), 0);
        ASSERT_EQ(dvxlog_init(), 0);
        inbox = queue_create(nullptr, 0);
        ASSERT_NE(inbox, nullptr);
        krn_exec_full();
    }
    void TearDown() override {
        queue_destroy(inbox);
        krn_term();
        sym_delete_table(http_dirs);
        http_dirs = NULL;
        cur_connects = 0;
        TempDirTest::TearDown();
    }

    static void make(const std::vector<Entry> &entries) {
        const time_t now = time(NULL);
        for (const Entry &entry : entries) {
            const std::string name = entry.name;
            if (name.back() == '/')
                fs::create_directory(name);
            else
                testkit::write_file(name, "x");
            testkit::set_mtime(name, now - entry.age);
            chmod(name.c_str(), entry.mode);
        }
    }
    // What is left of the names.
    static std::vector<std::string> left(const std::vector<Entry> &entries) {
        std::vector<std::string> found;
        for (const Entry &entry : entries)
            if (fs::exists(entry.name)) found.push_back(entry.name);
        return found;
    }
    // The hourly check, as the timer's answer starts it.
    void alarm() {
        const byte_t no_tag[2] = {0, 0};
        THREAD *main = thread_lookup("dvsuper", "main");
        ASSERT_NE(main, nullptr);
        event_send(&main->queue->qid, NULL, TIME_ALARM, no_tag, sizeof no_tag, NULL, NULL, NULL,
                   0);
        krn_exec_full();
    }
    testkit::ConsoleCapture console{testkit::ConsoleCapture::drop};

    QUEUE *inbox = nullptr;
};

const std::vector<Entry> site = {
    {"temp/pipe0001.cgo", 2 * DAY},
    {"temp/PIPE0003.CGO", 2 * DAY},
    {"temp/pipe0002.cgi", 23 * HOUR},
    {"temp/pipe.d/", 30 * DAY},
    {"logs/old.log", 15 * DAY},
    {"logs/error.log", 13 * DAY},
    {"logs/x.log_000", 30 * DAY},
};
const std::vector<std::string> site_kept = {"temp/pipe0002.cgi", "temp/pipe.d/", "logs/error.log",
                                            "logs/x.log_000"};
const std::vector<std::string> site_report = {"2 files deleted in directory 'temp'",
                                              "1 files deleted in directory './logs'"};

TEST_F(Supervisor, OneThreadThatAsksForAnHourlyAlarm) {
    const AGENT *agent = testkit::expect_started(
        {.name = "dvsuper", .threads = 1, .max_threads = 1, .thread_names = {"main"}});
    ASSERT_NE(agent, nullptr);
    THREAD *main = thread_lookup("dvsuper", "main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->status, THREAD_WAITING);
    EXPECT_STREQ(agent->sname_tbl[main->state], "Have-Alarm");
    EXPECT_TRUE(console_lines.empty());
}

TEST_F(Supervisor, AnIdleAlarmDeletesOldFiles) {
    make(site);
    alarm();
    EXPECT_EQ(left(site), site_kept);
    EXPECT_EQ(console_lines, site_report);
    // Nothing old is left: the next alarm says nothing.
    console_lines.clear();
    alarm();
    EXPECT_EQ(left(site), site_kept);
    EXPECT_TRUE(console_lines.empty());
}

TEST_F(Supervisor, PatternsAndAgesInEveryDirectory) {
    struct Case {
        Entry entry;
        bool kept;
    };
    const Case cases[] = {
        {{"logs/pipe9.flt", 25 * HOUR}, false},  // temporary files in the log directory too
        {{"temp/t.log", 15 * DAY}, false},       // and logs in the temporary directory
        {{"temp/pipe", 2 * DAY}, true},          // "pipe*" wants a character after "pipe"
        {{"temp/apipe1.cgo", 2 * DAY}, true},
        {{"temp/pipe5.cgo", 2 * DAY, 0200}, true}, // hidden (no read bit)
        {{"temp/pipe6.cgo", 2 * DAY, 0400}, false},
        {{"logs/a.b.log", 30 * DAY}, true},      // the match does not backtrack
        {{"logs/LOUD.LOG", 15 * DAY}, false},
        {{"logs/old.log/", 30 * DAY}, true},     // a directory
        {{"logs/fresh.log", 14 * DAY - HOUR}, true},
        {{"temp/future.log", -30 * DAY}, true},
    };
    std::vector<Entry> entries;
    std::vector<std::string> kept;
    for (const Case &c : cases) {
        entries.push_back(c.entry);
        if (c.kept) kept.push_back(c.entry.name);
    }
    make(entries);
    alarm();
    EXPECT_EQ(left(entries), kept);
    EXPECT_EQ(console_lines, (std::vector<std::string>{"1 files deleted in directory './logs'",
                                                       "1 files deleted in directory 'temp'",
                                                       "1 files deleted in directory './logs'",
                                                       "1 files deleted in directory 'temp'"}));
}

TEST_F(Supervisor, BusyAlarmsPutTheCleanUpOffForADayAtMost) {
    cur_connects = 1;
    make(site);
    for (int check = 1; check <= 24; check++) alarm();
    EXPECT_EQ(left(site).size(), site.size());
    EXPECT_TRUE(console_lines.empty());
    alarm(); // the 25th in a row
    EXPECT_EQ(left(site), site_kept);
    EXPECT_EQ(console_lines, site_report);

    // The count starts again after the clean-up, and after an idle check.
    console_lines.clear();
    make(site);
    for (int check = 1; check <= 10; check++) alarm();
    cur_connects = 0;
    alarm();
    EXPECT_EQ(left(site), site_kept);
    make(site);
    console_lines.clear();
    cur_connects = 3;
    for (int check = 1; check <= 24; check++) alarm();
    EXPECT_EQ(left(site).size(), site.size());
    EXPECT_TRUE(console_lines.empty());
    alarm();
    EXPECT_EQ(left(site), site_kept);
}

// A log file the server writes stays, however old, and goes on taking lines.
TEST_F(Supervisor, AnOpenLogFileStays) {
    const std::string logs = dir + "/logs";
    const DVXLOG_TARGET target = {logs.c_str(), "held.log", "CLF", "manual", "rename", "00:00",
                                  "0",          "0",        "0",   "",       FALSE};
    const QUEUE_ID held = dvxlog_open_target(&inbox->qid, &target, NULL, NULL);
    ASSERT_NE(held.ident, 0u);
    krn_exec_full();
    ASSERT_TRUE(fs::exists("logs/held.log"));
    make({{"logs/old.log", 15 * DAY}});
    testkit::set_mtime("logs/held.log", time(NULL) - 15 * DAY);

    alarm();
    EXPECT_FALSE(fs::exists("logs/old.log"));
    ASSERT_TRUE(fs::exists("logs/held.log"));
    EXPECT_EQ(console_lines,
              (std::vector<std::string>{"1 files deleted in directory './logs'"}));

    lsend_log(&held, &inbox->qid, NULL, NULL, NULL, 0, "127.0.0.1", "127.0.0.1", "", "HTTP",
              "GET /later HTTP/1.1", "", "GET", "200", 0, 5, 1, "", "", "", "/later", "");
    krn_exec_full();
    const std::string text = testkit::read_file("logs/held.log");
    EXPECT_NE(text.find("\"GET /later HTTP/1.1\" 200 5\n"), std::string::npos) << text;
}

TEST_F(Supervisor, ShutdownEndsTheThread) {
    krn_shutdown();
    krn_exec_full();
    EXPECT_EQ(thread_lookup("dvsuper", "main"), nullptr);
    EXPECT_FALSE(krn_active());
}

TEST_F(Supervisor, DialogMatchesGolden) {
    testkit::expect_dialog_as_golden("dvsuper", "dvsuper.dlg");
}

} // namespace
