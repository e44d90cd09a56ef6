// The FTP control agent on the kernel, without a network: its virtual
// hosts, built from a working directory of configuration files, and the log
// targets they open and close, seen by a recording agent declared as
// "dvxlog"; its master, which runs beside the web server only and, while
// the service is switched off, waits through everything but "RESTART" and
// "SHUTDOWN".
#include "ftp/krnftpc.h"
#include "ftp/krnftpc_vhost.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "krn/krnoper.h"
#include "krn/krnmsg.h"
#include "server/dvxlogm.h"
#include "server/krnhttpl.h"
#include "tests/conskit.h"
#include "tests/logkit.h"
#include "tests/testkit.h"

static const char module_name[] = "krnftpc_vhost_test";

namespace {

using testkit::console_lines;

// Two FTP hosts over the base host. www.one.com logs to a file of its own
// and keeps its error log off; 127.0.0.2 and the base host log where the
// web server's hosts do by default.
const std::map<std::string, std::string> site = {
    {"dorvel.cfg", "[virtual-hosts]\n"
                   "www.one.com = one.cfg\n"
                   "127.0.0.2 = two.cfg\n"
                   "[rdns]\n"
                   "primary-server = 10.0.0.53\n"
                   "secondary-server = 10.0.0.54\n"
                   "recurse-lookups = 1\n"},
    {"defaults.cfg", ""},
    {"basehost.cfg", "[ftp]\nroot = base-root\n"},
    {"one.cfg", "[ftp]\n"
                "root = one-root\n"
                "webmask = 10.*\n"
                "[ftplog]\n"
                "filename = ftp-one.log\n"
                "format = custom\n"
                "custom = one template\n"
                "cycle = weekly\n"
                "cycle-how = move\n"
                "cycle-time = 03:30\n"
                "cycle-day = 2\n"
                "cycle-size = 100\n"
                "cycle-lines = 200\n"
                "cycle-arg = old\n"
                "translate = 1\n"
                "[ftperrlog]\n"
                "enabled = 0\n"},
    {"two.cfg", "[server]\nhostname = two.example\n"},
};

// A kernel with the operator agent, the site's files in a working
// directory and its global table.
class FtpKernelTest : public testkit::TempDirTest {
  protected:
    explicit FtpKernelTest(const char *prefix) : TempDirTest(prefix, true) {}
    void SetUp() override {
        if (defaults == nullptr) load_defaults_table(); // shared, built once
        TempDirTest::SetUp();
        saved_config = config;
        for (const auto &[name, text] : site) testkit::write_file(name, text);
        mkdir("logs", 0755);
        config = ini_dyn_load(nullptr, "dorvel.cfg");
        ASSERT_NE(config, nullptr);
        ini_dyn_load(config, "defaults.cfg");
        log_events.clear();
        console.emplace(testkit::ConsoleCapture::drop);
        ASSERT_EQ(krn_init(), 0);
        ASSERT_EQ(krnoper_init(), 0);
    }
    void TearDown() override {
        krn_term();
        console.reset();
        sym_delete_table(config);
        config = saved_config;
        TempDirTest::TearDown();
    }

    CONFIG_TABLE *saved_config = nullptr;
    std::optional<testkit::ConsoleCapture> console; // lines without the date
};

class FtpVhostTest : public FtpKernelTest {
  protected:
    FtpVhostTest() : FtpKernelTest("krnftpc_vhost") {}
    void SetUp() override {
        FtpKernelTest::SetUp();
        declare_logger();
        master = queue_create(nullptr, 0);
        ASSERT_NE(master, nullptr);
        agent.self = master->qid;
        agent.operq = thread_lookup("krnoper", "")->queue->qid;
        agent.rootdir = "/agent/root";
        krn_exec_full();
    }
    void TearDown() override {
        ftpc_free_virtual_hosts(&agent.self);
        ftpc_forget_log_threads();
        krn_exec_full();
        queue_destroy(master);
        FtpKernelTest::TearDown();
    }

    static void declare_logger() { ASSERT_NE(declare_log_keeper(), nullptr); }
    // Load-Virtual-Hosts, then the kernel delivers what it sent.
    FTP_VHOST *load() {
        FTP_VHOST *base = ftpc_load_virtual_hosts(&agent);
        krn_exec_full();
        return base;
    }
    void release() {
        ftpc_free_virtual_hosts(&agent.self);
        krn_exec_full();
    }
    // The events of one log thread, by name.
    static std::vector<std::string> events_of(const std::string &thread) {
        std::vector<std::string> found;
        for (const LogEvent &s : log_events)
            if (s.thread == thread) found.push_back(s.event);
        return found;
    }
    static const LogEvent *first(const std::string &thread, const char *event) {
        for (const LogEvent &s : log_events)
            if (s.thread == thread && s.event == event) return &s;
        return nullptr;
    }

    QUEUE *master = nullptr;
    FTP_VHOST_AGENT agent{};
};

} // namespace

TEST_F(FtpVhostTest, HostsTakeTheirRootMaskAndTables) {
    testkit::write_file("ftpusers.aut", "[anonymous]\npassword = *\n");
    const FTP_VHOST *base = load();
    ASSERT_NE(base, nullptr);
    const struct {
        const char *name, *root, *webmask, *hostname;
    } cases[] = {
        {"www.one.com", "one-root", "10.*", "www.one.com"}, // its own root and mask
        {"127.0.0.2", "/agent/root", "*", "two.example"},   // the agent's root
        {"<any>", "/agent/root", "*", ""},                  // the agent's, not the file's
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const FTP_VHOST *host = ftpc_vhost_lookup(c.name);
        ASSERT_NE(host, nullptr);
        EXPECT_STREQ(host->name, c.name);
        EXPECT_STREQ(host->root, c.root);
        EXPECT_STREQ(host->webmask, c.webmask);
        EXPECT_STREQ(http_config(host->table, "server:hostname"), c.hostname);
        EXPECT_STREQ(sym_get_value(host->users, "anonymous:password", "(none)"), "*");
        ASSERT_NE(host->directories, nullptr);
        EXPECT_EQ(host->references, 1);
    }
    EXPECT_EQ(base, ftpc_vhost_lookup("<any>"));
    EXPECT_EQ(ftpc_vhost_resolve("127.0.0.2"), ftpc_vhost_lookup("127.0.0.2"));
    EXPECT_EQ(ftpc_vhost_resolve("127.0.0.9"), base);
    EXPECT_EQ(ftpc_vhost_resolve("<any>"), base);
    EXPECT_TRUE(console_lines.empty());
}

TEST_F(FtpVhostTest, TheBuiltInRootLetsTheBaseHostFileNameIt) {
    agent.rootdir = "./ftproot";
    const FTP_VHOST *base = load();
    ASSERT_NE(base, nullptr);
    EXPECT_STREQ(base->root, "base-root");
    // Hosts made before it keep the root the agent was given.
    EXPECT_STREQ(ftpc_vhost_lookup("127.0.0.2")->root, "./ftproot");
}

TEST_F(FtpVhostTest, DuplicateAndUnreadableHostsAreReportedAndSkipped) {
    testkit::write_file("dorvel.cfg",
                        site.at("dorvel.cfg") + "[virtual-hosts]\nwww.x.com = x.cfg\n");
    sym_delete_table(config);
    config = ini_dyn_load(nullptr, "dorvel.cfg");
    // A second row for a host already named.
    sym_create_symbol(config, "virtual-hosts:www.one.com", "one.cfg");
    ASSERT_NE(load(), nullptr);
    krn_exec_full();
    EXPECT_EQ(console_lines, (std::vector<std::string>{
                                 "Duplicate host 'www.one.com'",
                                 "Config file 'x.cfg' not found - No such file or directory"}));
    EXPECT_EQ(ftpc_vhost_lookup("www.x.com"), nullptr);
    for (const char *name : {"www.one.com", "127.0.0.2", "<any>"})
        EXPECT_NE(ftpc_vhost_lookup(name), nullptr) << name;
}

TEST_F(FtpVhostTest, EnabledLogsGetSetRdnsThenOpenWithTheHostsKeys) {
    ASSERT_NE(load(), nullptr);
    const std::vector<std::string> servers = {"10.0.0.53", "10.0.0.54", "1", "0"};

    const FTP_VHOST *one = ftpc_vhost_lookup("www.one.com");
    EXPECT_STREQ(one->access_log.file_name, "./logs/ftp-one.log");
    EXPECT_EQ(events_of("./logs/ftp-one.log"), (std::vector<std::string>{SET_RDNS, OPEN}));
    EXPECT_EQ(first("./logs/ftp-one.log", SET_RDNS)->fields, servers);
    EXPECT_EQ(first("./logs/ftp-one.log", OPEN)->fields,
              (std::vector<std::string>{"./logs", "ftp-one.log", "one template", "weekly", "move",
                                        "03:30", "2", "100", "200", "old", "1"}));
    // Its error log is off: the null queue, and nothing sent.
    EXPECT_EQ(one->error_log.queue.ident, 0u);
    EXPECT_EQ(one->error_log.created, FALSE);
    EXPECT_EQ(thread_lookup("dvxlog", "./logs/errors.log")->queue->qid.ident,
              ftpc_vhost_lookup("<any>")->error_log.queue.ident);

    // The built-in values of the base host's access log.
    EXPECT_EQ(first("./logs/access.log", OPEN)->fields,
              (std::vector<std::string>{"./logs", "access.log", "CLFX", "daily", "rename", "00:00",
                                        "0", "0", "0", "ac%yy%mm%dd.log", "0"}));
}

TEST_F(FtpVhostTest, OnlyTheThreadsItMadeAreClosedAtEveryRelease) {
    // The web server's host made the access log's thread first.
    THREAD *web_log = thread_create("dvxlog", "./logs/access.log");
    ASSERT_NE(web_log, nullptr);
    const int threads_before = agent_lookup("dvxlog")->cur_threads;

    for (int round = 1; round <= 3; round++) {
        SCOPED_TRACE("load " + std::to_string(round));
        log_events.clear();
        ASSERT_NE(load(), nullptr);
        // The web server's thread is used, not made again.
        EXPECT_EQ(ftpc_vhost_lookup("<any>")->access_log.queue.ident, web_log->queue->qid.ident);
        EXPECT_EQ(ftpc_vhost_lookup("<any>")->access_log.created, FALSE);
        EXPECT_EQ(first("./logs/access.log", OPEN) != nullptr, true);
        // The FTP-only files are opened again after every rebuild.
        EXPECT_NE(first("./logs/ftp-one.log", OPEN), nullptr);
        EXPECT_NE(first("./logs/errors.log", OPEN), nullptr);
        EXPECT_EQ(agent_lookup("dvxlog")->cur_threads, threads_before + 2);
        if (round == 3) break;

        log_events.clear();
        release();
        std::map<std::string, int> closes;
        for (const LogEvent &s : log_events) {
            EXPECT_EQ(s.event, CLOSE);
            closes[s.thread]++;
        }
        // Once each, though two hosts share errors.log; never the web server's.
        EXPECT_EQ(closes, (std::map<std::string, int>{{"./logs/ftp-one.log", 1},
                                                      {"./logs/errors.log", 1}}));
        EXPECT_EQ(ftpc_vhost_lookup("<any>"), nullptr);
        release(); // a second release finds nothing
        EXPECT_EQ(log_events.size(), 2u);
    }
}

namespace {

// The web server's base host writes access.log and errors.log, as every
// FTP host but www.one.com does by default, with a format and cycle that
// every host's defaults give. 127.0.0.2's own web log writes a file of its
// own, so only another host's web log shares its FTP log's file.
class SharedLogTest : public FtpVhostTest {
  protected:
    void SetUp() override {
        FtpVhostTest::SetUp();
        testkit::write_file("two.cfg", "[server]\nhostname = two.example\n"
                                       "[accesslog]\nfilename = two.log\n");
        testkit::write_file("defaults.cfg", "[security]\nfilename = \"\"\n"
                                            "[accesslog]\nformat = custom\ncustom = web template\n"
                                            "cycle = weekly\n");
        testkit::set_mtime("defaults.cfg", time(nullptr) + 10); // a change the loader sees
        web_queue = queue_create(nullptr, 0);
        ASSERT_NE(web_queue, nullptr);
        web = {web_queue->qid, agent.operq, "/web/root", "/web/cgi"};
    }
    void TearDown() override {
        free_virtual_hosts(&web.self);
        krn_exec_full();
        queue_destroy(web_queue);
        FtpVhostTest::TearDown();
    }
    void load_web() {
        ASSERT_NE(vhost_new(&web, "<any>", "basehost.cfg"), nullptr);
        krn_exec_full();
    }

    QUEUE *web_queue = nullptr;
    VHOST_AGENT web{};
};

} // namespace

TEST_F(SharedLogTest, TheWebServersSettingsHoldWhicheverAgentOpensFirst) {
    for (const bool ftp_first : {true, false}) {
        SCOPED_TRACE(ftp_first ? "FTP first" : "web server first");
        log_events.clear();
        if (ftp_first) {
            ASSERT_NE(load(), nullptr);
        }
        load_web();
        if (!ftp_first) {
            ASSERT_NE(load(), nullptr);
        }
        // The log thread takes the first "OPEN" only: it is the web log's.
        const LogEvent *open = first("./logs/access.log", OPEN);
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->fields[2], "web template");
        EXPECT_EQ(open->fields[3], "weekly");
        // A file of FTP's own keeps FTP's settings.
        EXPECT_EQ(first("./logs/ftp-one.log", OPEN)->fields[2], "one template");
        release();
        free_virtual_hosts(&web.self);
        krn_exec_full();
    }
}

TEST_F(SharedLogTest, FtpsReleaseLeavesOpenTheThreadsTheWebServerUses) {
    ASSERT_NE(load(), nullptr); // FTP makes access.log's and errors.log's threads
    load_web();
    log_events.clear();
    release();
    std::map<std::string, int> closes;
    for (const LogEvent &s : log_events) closes[s.thread] += s.event == CLOSE;
    EXPECT_EQ(closes, (std::map<std::string, int>{{"./logs/ftp-one.log", 1}}));

    // Once the web server no longer logs there, they are FTP's to close.
    ASSERT_NE(load(), nullptr);
    free_virtual_hosts(&web.self);
    krn_exec_full();
    log_events.clear();
    release();
    closes.clear();
    for (const LogEvent &s : log_events) closes[s.thread] += s.event == CLOSE;
    EXPECT_EQ(closes, (std::map<std::string, int>{{"./logs/access.log", 1},
                                                  {"./logs/errors.log", 1},
                                                  {"./logs/ftp-one.log", 1}}));
}

TEST_F(FtpVhostTest, AHostTakenOutlivesItsRelease) {
    ASSERT_NE(load(), nullptr);
    FTP_VHOST *held = ftpc_vhost_take(ftpc_vhost_lookup("127.0.0.2"));
    EXPECT_EQ(held->references, 2);
    release();
    EXPECT_EQ(ftpc_vhost_lookup("127.0.0.2"), nullptr);
    EXPECT_EQ(held->references, 1);
    EXPECT_STREQ(held->name, "127.0.0.2");
    EXPECT_STREQ(http_config(held->table, "server:hostname"), "two.example");
    ftpc_vhost_drop(&held);
    EXPECT_EQ(held, nullptr);
}

TEST_F(FtpVhostTest, AReloadTakesAChangedProfileInPlace) {
    ASSERT_NE(load(), nullptr);
    FTP_VHOST *one = ftpc_vhost_lookup("www.one.com");
    const CONFIG_TABLE *table = one->table;
    const HTTP_SETTINGS *before = http_settings_take(one->settings);
    testkit::write_file("one.cfg", "[ftp]\nwebmask = *\nroot = new-root\n");
    testkit::set_mtime("one.cfg", time(nullptr) + 10);
    testkit::write_file("ftpusers.aut", "[joe]\npassword = x\n");
    testkit::set_mtime("ftpusers.aut", time(nullptr) + 10);
    log_events.clear();
    ftpc_reload_virtual_hosts(&agent);
    krn_exec_full();
    EXPECT_EQ(one->table, table);
    EXPECT_STREQ(one->webmask, "*");
    EXPECT_STREQ(one->root, "new-root");
    EXPECT_NE(one->settings, before);
    EXPECT_STREQ(before->ftp.webmask, "10.*"); // a holder's record stays as it was
    EXPECT_STREQ(sym_get_value(one->users, "joe:password", "(none)"), "x");
    EXPECT_TRUE(log_events.empty()) << "the log targets stay";
    http_settings_drop(&before);
}

// ---------------------------------------------------------------------------
// The master

namespace {

class FtpMasterTest : public FtpKernelTest {
  protected:
    FtpMasterTest() : FtpKernelTest("krnftpc_master") {}
    void SetUp() override {
        FtpKernelTest::SetUp();
        sym_assume_symbol(config, "ftp:enabled", "0");
    }
    // The web server's thread "main", as far as the FTP master looks.
    static void declare_web_server() {
        ASSERT_NE(keeper("krnhttp", {}, NO_EVENT, "main"), nullptr);
    }
    static void signal(const char *name) {
        THREAD *master = thread_lookup(KRNFTPC_AGENT, "main");
        ASSERT_NE(master, nullptr) << "before " << name;
        send_signal(&master->queue->qid, name);
        krn_exec_full();
    }
    static bool ftp_said_anything() { return testkit::console_contains("krnftpc"); }
};

} // namespace

TEST_F(FtpMasterTest, WithoutTheWebServerTheMasterEndsSilently) {
    ASSERT_EQ(krnftpc_init("./ftproot"), 0);
    EXPECT_EQ(krnftpc_init("./ftproot"), 0) << "a second start does nothing";
    EXPECT_EQ(agent_lookup(KRNFTPC_AGENT)->cur_threads, 1);
    krn_exec_full();
    EXPECT_EQ(thread_lookup(KRNFTPC_AGENT, "main"), nullptr);
    EXPECT_FALSE(ftp_said_anything());
}

TEST_F(FtpMasterTest, SwitchedOffTheMasterKeepsOnlyRestartAndShutdown) {
    declare_web_server();
    ASSERT_EQ(krnftpc_init("./ftproot"), 0);
    krn_exec_full();
    // Stray events, and a restart's own cancel, leave it waiting; so does a
    // restart while the service is still switched off.
    for (const char *name : {SOCK_CLOSED, SOCK_ERROR, SOCK_TIMEOUT, SOCK_INPUT_OK, "_CANCEL",
                             TIME_ALARM, RELOAD, FTPD_ERROR, RESTART}) {
        SCOPED_TRACE(name);
        signal(name);
        ASSERT_NE(thread_lookup(KRNFTPC_AGENT, "main"), nullptr);
    }
    EXPECT_FALSE(ftp_said_anything());
    signal(SHUTDOWN);
    EXPECT_EQ(thread_lookup(KRNFTPC_AGENT, "main"), nullptr);
    EXPECT_FALSE(ftp_said_anything());
}
