// The log agent in a real kernel, with the operator and timer agents and a
// driver agent that sends the log messages in a scripted order. Each step
// runs inside the driver's thread and then lets every thread run until
// all wait again. "TIME_ALARM" is sent straight to a log thread to force
// a check; the date functions read a clock the tests set.
#include "server/dvxlog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "krn/krnmsg.h"
#include "server/dvxlogm.h"
#include "tests/krnkit.h"
#include "tests/testkit.h"
#include "utl/utlcons.h"
#include "utl/utldate.h"
#include "utl/utldlg.h"

#define DRIVER_STATES(X) X(After_Init, "After-Init") X(Defaults, "Defaults")
#define DRIVER_EVENTS(X) X(Shutdown_Event, "Shutdown-Event") X(Step_Event, "Step-Event")
#define DRIVER_MODULES(X)                                                                          \
    X(Run_Step, "Run-Step", run_step)                                                              \
    X(Terminate_The_Thread, "Terminate-The-Thread", terminate_the_thread)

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

namespace {

namespace fs = std::filesystem;

// 2024-05-15 10:00:00, a Wednesday, in the zone UTC.
constexpr time_t MAY_15_10_00 = 1715767200;
const std::string DATETIME = "15/May/2024:10:00:00 +0000";

time_t fake_now = 0;
time_t fake_clock() {
    return fake_now;
}

std::vector<std::string> console_lines; // without the date prefix
void capture(const char *line) {
    const std::string text = line;
    console_lines.push_back(text.size() >= 21 ? text.substr(21) : text);
}

std::function<void(const QUEUE_ID &)> pending_step;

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
    qbyte sent = 123;
    qbyte duration = 2500;
    const char *referer = "ref";
    const char *agent = "ua";
    const char *from = "";
    const char *file = "/www/index.htm";
    const char *vhost = "";
};

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start) + "<no line end>");
    return lines;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Waits, a few seconds at most, until the child has ended (and is a zombie
// or gone); TRUE when it has.
bool child_ended(pid_t pid) {
    for (int i = 0; i < 500; i++) {
        const std::string stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class LogAgent : public testkit::TempDirTest {
  public:
    LogAgent() : TempDirTest("dvxlog") {}

    void SetUp() override {
        TempDirTest::SetUp();
        zone.use("UTC0");
        fake_now = MAY_15_10_00;
        date_set_clock(fake_clock);
        console_lines.clear();
        console_send(capture, FALSE);
        start_kernel();
    }
    // The kernel with the log agent and the driver's threads "one" and "two".
    void start_kernel() {
        ASSERT_EQ(krn_init(), 0);
        ASSERT_EQ(dvxlog_init(), 0);
        AGENT *driver = agent_declare("driver");
        ASSERT_NE(driver, nullptr);
        agent_attach_dialog(driver, driver_dlg::tables);
        driver->initialise = [](THREAD *) {};
        method_declare(driver, "STEP", driver_dlg::Step_Event, 0);
        method_declare(driver, SHUTDOWN, driver_dlg::Shutdown_Event, 0);
        ASSERT_NE(thread_create("driver", "one"), nullptr);
        ASSERT_NE(thread_create("driver", "two"), nullptr);
        krn_exec_full();
    }
    void TearDown() override {
        if (krn_active() || thread_lookup("driver", "one")) shut_down();
        krn_term();
        console_send(nullptr, TRUE);
        console_set_mode(0);
        date_set_clock(nullptr);
        TempDirTest::TearDown();
    }

    // Runs the work in the driver's thread, then every thread until all wait.
    void step(const char *driver, std::function<void(const QUEUE_ID &)> work) {
        THREAD *thread = thread_lookup("driver", driver);
        ASSERT_NE(thread, nullptr);
        pending_step = std::move(work);
        const byte_t nul = 0;
        event_send(&thread->queue->qid, NULL, "STEP", &nul, 1, NULL, NULL, NULL, 0);
        krn_exec_full();
    }
    void step(std::function<void(const QUEUE_ID &)> work) { step("one", std::move(work)); }

    void shut_down() {
        step([](const QUEUE_ID &) { krn_shutdown(); });
        krn_exec_full();
    }

    static QUEUE_ID queue_of(const std::string &path) {
        THREAD *thread = thread_lookup("dvxlog", path.c_str());
        return thread ? thread->queue->qid : QUEUE_ID{0, 0};
    }
    static DVXLOG_TCB *tcb_of(const std::string &path) {
        THREAD *thread = thread_lookup("dvxlog", path.c_str());
        return thread ? static_cast<DVXLOG_TCB *>(thread->tcb) : nullptr;
    }

    // Opens the target as a virtual host does (its thread made when none
    // has the file yet); the thread's name.
    std::string open(const Open &o, const char *driver = "one") {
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
    void log(const std::string &path, const Request &r, const char *driver = "one") {
        step(driver, [&](const QUEUE_ID &me) {
            const QUEUE_ID to = queue_of(path);
            lsend_log(&to, &me, NULL, NULL, NULL, 0, r.client, r.server, r.user, r.service,
                      r.request, r.query, r.method, r.status, r.received, r.sent, r.duration,
                      r.referer, r.agent, r.from, r.file, r.vhost);
        });
    }
    void put(const std::string &path, const char *text) {
        step([&](const QUEUE_ID &me) {
            const QUEUE_ID to = queue_of(path);
            lsend_put(&to, &me, NULL, NULL, NULL, 0, text);
        });
    }
    using Signal = int (*)(const QUEUE_ID *, const QUEUE_ID *, const char *, const char *,
                           const char *, dbyte);
    void signal(const std::string &path, Signal send) {
        step([&](const QUEUE_ID &me) {
            const QUEUE_ID to = queue_of(path);
            send(&to, &me, NULL, NULL, NULL, 0);
        });
    }
    // The timer's answer, sent straight: the thread checks its file now.
    void alarm(const std::string &path) {
        step([&](const QUEUE_ID &me) {
            const QUEUE_ID to = queue_of(path);
            const byte_t no_tag[2] = {0, 0};
            event_send(&to, &me, TIME_ALARM, no_tag, sizeof no_tag, NULL, NULL, NULL, 0);
        });
    }

    std::vector<std::string> lines_of(const std::string &name) const {
        return split_lines(testkit::read_file(at(name)));
    }
    // Every file below the directory by relative name, directories as "name/".
    std::map<std::string, std::string> files() const {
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
    // Descriptors of this process open on files in the directory.
    std::vector<std::string> open_in_dir() const {
        std::vector<std::string> open;
        for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::string target = fs::read_symlink(entry.path(), error).string();
            if (!error && target.rfind(dir + "/", 0) == 0) open.push_back(target);
        }
        return open;
    }
    std::string expand(const std::string &text) const { return replace_all(text, "{dir}", dir); }

  private:
    testkit::ScopedZone zone;
};

} // namespace

static void run_step(THREAD *thread) {
    auto work = std::move(pending_step);
    pending_step = nullptr;
    if (work) work(thread->queue->qid);
}

static void terminate_the_thread(THREAD *) {
    the_next_event = TERMINATE_EVENT;
}

// ---------------------------------------------------------------------------
// Lines

TEST_F(LogAgent, ClfxLineOfTheRequest) {
    date_set_clock(nullptr);
    const std::string path = open({.format = "CLFX"});
    log(path, {});
    const std::string text = testkit::read_file(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_TRUE(std::regex_match(
        text.substr(0, text.size() - 1),
        std::regex(R"(^127\.0\.0\.1 - - \[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] )"
                   R"("GET /index\.htm HTTP/1\.1" 200 123 "ref" "ua"$)")))
        << text;
}

TEST_F(LogAgent, Formats) {
    testkit::ScopedEnv quoted("DVXLOG_TEST", "say \"hi\"");
    const char *path_variable = getenv("PATH");
    ASSERT_NE(path_variable, nullptr);
    const std::string clf = "127.0.0.1 - - [" + DATETIME + "] \"GET /index.htm HTTP/1.1\" 200 123";
    const struct {
        const char *what;
        std::string format;
        Request request;
        std::string line;
        Bool translate = FALSE;
    } cases[] = {
        {"CLF, empty user as -", "CLF", {}, clf},
        {"format names compare without case", "clf", {}, clf},
        {"client addresses stay when the resolver has no server", "CLF", {}, clf, TRUE},
        {"CLFX", "CLFX", {}, clf + " \"ref\" \"ua\""},
        {"XCLF is CLFX",
         "xClf",
         {.user = "bob"},
         "127.0.0.1 - bob [" + DATETIME + "] \"GET /index.htm HTTP/1.1\" 200 123 \"ref\" \"ua\""},
        {"MS",
         "MS",
         {.user = "alice"},
         "127.0.0.1, alice, 05/15/2024, 10:00:00, HTTP, Dorvel, 10.0.0.2, 2.000000, 10, 123, 200, "
         "0, GET, /www/index.htm"},
        {"custom: empty host and user as -, unknown names give nothing",
         "$(ipcli)|$(method)|$(status)|$(vhost)|$(user)|$(nosuch)|$(time)",
         {},
         "127.0.0.1|GET|200|-|-||2500"},
        {"custom: durations", "$(stime) $(time_ms)", {.duration = 2999}, "2.000000 2999"},
        {"custom: the date",
         "$(datetime) $(yy) $(year) $(mon) $(day) $(hh):$(mm):$(ss)",
         {},
         DATETIME + " 24 2024 05 15 10:00:00"},
        {"custom: the rest of the fields",
         "$(client) $(ipsrv) $(recd) $(sent) $(file) $(agent) $(referer) $(from) $(service) "
         "$(vhost)",
         {.sent = 4294967295u, .from = "me@x", .vhost = "www"},
         "127.0.0.1 10.0.0.2 10 4294967295 /www/index.htm ua ref me@x HTTP www"},
        {"custom: the server's environment", "$(PATH)", {}, path_variable},
        {"custom: environment values are escaped too", "$(DVXLOG_TEST)", {}, "say \\\"hi\\\""},
        {"a query follows a ?",
         "$(request)$(query)",
         {.query = "a=1&b=2"},
         "GET /index.htm HTTP/1.1?a=1&b=2"},
        {"an empty query gives nothing", "$(request)$(query)", {}, "GET /index.htm HTTP/1.1"},
        {"an empty format writes empty lines", "", {}, ""},
        {"a $ without a reference stays", "cost $5 $$(x) $(client", {}, "cost $5 $$(x) $(client"},
        {"values are never substituted again", "$(agent)", {.agent = "$(PATH)"}, "$(PATH)"},
        {"CLFX escapes quotes, backslashes and control characters",
         "CLFX",
         {.referer = "C:\\x", .agent = "Mo\"zilla\t1"},
         clf + " \"C:\\\\x\" \"Mo\\\"zilla\\x091\""},
        {"custom templates escape like CLF",
         "<$(agent)>",
         {.agent = "a<&\"\\\x7f"},
         "<a<&\\\"\\\\\\x7F>"},
    };
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = 'f' + std::to_string(number++) + ".log";
        const std::string path = open({.file = name, .format = c.format, .translate = c.translate});
        log(path, c.request);
        log(path, c.request);
        EXPECT_EQ(lines_of(name), (std::vector<std::string>{c.line, c.line}));
    }
    EXPECT_TRUE(console_lines.empty());
}

// Each line of the file, parsed by a strict XML parser, as its tag and its
// attributes in order; fails the test when a line is not well formed.
std::vector<std::vector<std::pair<std::string, std::string>>>
parse_xml_lines(const std::string &file, const std::string &work) {
    const std::string script = work + "/parse.py";
    testkit::write_file(script, "import sys, xml.etree.ElementTree as ET\n"
                                "for line in open(sys.argv[1], encoding='utf-8'):\n"
                                "    element = ET.fromstring(line)\n"
                                "    print('<' + element.tag)\n"
                                "    for name, value in element.attrib.items():\n"
                                "        print(name + '=' + value)\n");
    FILE *pipe = popen(("python3 " + script + " " + file).c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) output += buffer;
    EXPECT_EQ(pipe ? pclose(pipe) : -1, 0) << "not well formed:\n" << testkit::read_file(file);
    std::vector<std::vector<std::pair<std::string, std::string>>> elements;
    for (const std::string &line : split_lines(output)) {
        if (line.rfind("<", 0) == 0)
            elements.emplace_back().emplace_back("", line.substr(1));
        else if (!elements.empty())
            elements.back().emplace_back(line.substr(0, line.find('=')),
                                         line.substr(line.find('=') + 1));
    }
    return elements;
}

TEST_F(LogAgent, XmlFormatsStayWellFormed) {
    const Request nasty = {.user = "a&b",
                           .request = "GET /<x> HTTP/1.1",
                           .status = "404",
                           .referer = "r\"f",
                           .agent = "Mo\"zilla <5> & co\x01",
                           .file = "/w/a&b.htm",
                           .vhost = "v<h>"};
    using Attributes = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char *format;
        Attributes attributes;
    } cases[] = {
        {"LML",
         {{"", "LOG"},
          {"DATE", DATETIME},
          {"CLIENT", "127.0.0.1"},
          {"REQUEST", "GET /<x> HTTP/1.1"},
          {"METHOD", "GET"},
          {"STATUS", "404"},
          {"SENT", "123"},
          {"FILENAME", "/w/a&b.htm"},
          {"USERNAME", "a&b"},
          {"SERVICE", "HTTP"}}},
        {"xlml",
         {{"", "LOG"},
          {"DATE", DATETIME},
          {"CLIENT", "127.0.0.1"},
          {"CLIENTIP", "127.0.0.1"},
          {"SERVERIP", "10.0.0.2"},
          {"REQUEST", "GET /<x> HTTP/1.1"},
          {"METHOD", "GET"},
          {"STATUS", "404"},
          {"RECEIVED", "10"},
          {"SENT", "123"},
          {"DURATION", "2500"},
          {"FILENAME", "/w/a&b.htm"},
          {"USERAGENT", "Mo\"zilla <5> & co\\x01"},
          {"REFERER", "r\"f"},
          {"USERNAME", "a&b"},
          {"SERVICE", "HTTP"},
          {"VHOST", "v<h>"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        const std::string path = open({.file = std::string(c.format) + ".log", .format = c.format});
        log(path, nasty);
        log(path, nasty);
        const auto elements = parse_xml_lines(path, dir);
        ASSERT_EQ(elements.size(), 2u);
        EXPECT_EQ(elements[0], c.attributes);
        EXPECT_EQ(elements[1], c.attributes);
    }
}

TEST_F(LogAgent, PutWritesTheTextAsItStands) {
    const std::string path = open({.format = "CLF"});
    put(path, "krnsock: 100% $(client) \"raw\"");
    put(path, "");
    EXPECT_EQ(testkit::read_file(path), "krnsock: 100% $(client) \"raw\"\n\n");
}

TEST_F(LogAgent, OperatorLinesReachTheServerLogWithoutTheirDate) {
    const std::string path = open({.file = "dorvel.log", .format = ""});
    step([&](const QUEUE_ID &me) {
        const QUEUE_ID operq = thread_lookup("krnoper", "")->queue->qid;
        lsend_set_log(&operq, &me, NULL, NULL, NULL, 0, "dvxlog", path.c_str());
    });
    step([](const QUEUE_ID &) {
        const QUEUE_ID operq = thread_lookup("krnoper", "")->queue->qid;
        sendfmt(&operq, ERROR, "%s", "krntest: something happened");
    });
    EXPECT_EQ(console_lines, std::vector<std::string>{"krntest: something happened"});
    EXPECT_EQ(testkit::read_file(path), "krntest: something happened\n");
}

TEST_F(LogAgent, LinesQueuedTogetherReachTheFileWholeAndInOrder) {
    const std::string path = open({.format = "$(status) $(agent)"});
    // Lines of some 100 bytes, so that they fill the memory kept for them
    // several times, and one longer than all of it.
    const std::string agent_text(100, 'a');
    const std::string long_agent(20000, 'u');
    std::vector<std::string> expected;
    step([&](const QUEUE_ID &me) {
        const QUEUE_ID to = queue_of(path);
        for (int i = 0; i < 400; i++) {
            const std::string status = std::to_string(i);
            const char *agent = i == 150 ? long_agent.c_str() : agent_text.c_str();
            lsend_log(&to, &me, NULL, NULL, NULL, 0, "127.0.0.1", "10.0.0.2", "", "HTTP",
                      "GET / HTTP/1.0", "", "GET", status.c_str(), 1, 2, 3, "", agent, "", "/f",
                      "");
            expected.push_back(status + " " + agent);
            if (i % 50 == 0) {
                const std::string text = "put " + status;
                lsend_put(&to, &me, NULL, NULL, NULL, 0, text.c_str());
                expected.push_back(text);
            }
        }
    });
    const std::string text = testkit::read_file(path);
    EXPECT_EQ(split_lines(text), expected);
    EXPECT_EQ(tcb_of(path)->bytes_written, text.size());
    EXPECT_EQ(tcb_of(path)->lines_written, expected.size());
}

TEST_F(LogAgent, LinesKeptBackAreWrittenWhenTheThreadEnds) {
    const struct {
        const char *what;
        std::function<void(LogAgent &)> end;
    } cases[] = {
        {"shut down",
         [](LogAgent &) {
             krn_shutdown();
             krn_exec_full();
         }},
        {"the kernel ends without a shut-down", [](LogAgent &) { krn_term(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path =
            open({.file = std::string(c.what) + ".log", .format = "$(status)"});
        // Three lines at once: the first waits in memory for the two behind it.
        THREAD *driver = thread_lookup("driver", "one");
        ASSERT_NE(driver, nullptr);
        pending_step = [&](const QUEUE_ID &me) {
            const QUEUE_ID to = queue_of(path);
            for (const char *status : {"201", "202", "203"})
                lsend_log(&to, &me, NULL, NULL, NULL, 0, "127.0.0.1", "10.0.0.2", "", "HTTP",
                          "GET / HTTP/1.0", "", "GET", status, 1, 2, 3, "", "", "", "/f", "");
        };
        const byte_t nul = 0;
        event_send(&driver->queue->qid, NULL, "STEP", &nul, 1, NULL, NULL, NULL, 0);
        for (int i = 0; i < 100 && tcb_of(path)->pending_size == 0; i++) krn_exec_step();
        ASSERT_GT(tcb_of(path)->pending_size, 0u);
        EXPECT_EQ(testkit::read_file(path), "");
        c.end(*this);
        EXPECT_EQ(testkit::read_file(path), "201\n") << "the lines still queued are not";
        EXPECT_TRUE(open_in_dir().empty());
        krn_term();
        start_kernel();
    }
}

// ---------------------------------------------------------------------------
// Life cycle

TEST_F(LogAgent, LinesBeforeOpenAndAfterCloseAreDropped) {
    const std::string path = at("x.log");
    step([&](const QUEUE_ID &) { ASSERT_NE(thread_create("dvxlog", path.c_str()), nullptr); });
    log(path, {});
    put(path, "early");
    EXPECT_FALSE(fs::exists(path));

    open({.format = "$(status)"});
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
    EXPECT_EQ(tcb_of(path)->bytes_written, 11u);
    EXPECT_EQ(tcb_of(path)->lines_written, 2u);
    EXPECT_TRUE(console_lines.empty());
}

TEST_F(LogAgent, SecondOpenOfAnOpenFileIsIgnored) {
    const std::string path = open({.format = "one $(status)"}, "one");
    open({.format = "two $(status)"}, "two");
    for (int i = 0; i < 3; i++) {
        log(path, {.status = "200"}, "one");
        log(path, {.status = "404"}, "two");
    }
    EXPECT_EQ(lines_of("x.log"), (std::vector<std::string>{"one 200", "one 404", "one 200",
                                                           "one 404", "one 200", "one 404"}));
}

TEST_F(LogAgent, CountersStartAtTheFilesSizeAndLines) {
    testkit::write_file(at("old.log"), "one\ntwo\nthree");
    const std::string old_path = open({.file = "old.log", .format = "$(status)"});
    const std::string new_path = open({.file = "new.log", .format = "$(status)"});
    EXPECT_EQ(tcb_of(old_path)->bytes_written, 13u);
    EXPECT_EQ(tcb_of(old_path)->lines_written, 2u);
    EXPECT_EQ(tcb_of(new_path)->bytes_written, 0u);
    EXPECT_EQ(tcb_of(new_path)->lines_written, 0u);
    log(old_path, {});
    EXPECT_EQ(tcb_of(old_path)->bytes_written, 17u);
    EXPECT_EQ(tcb_of(old_path)->lines_written, 3u);
    EXPECT_EQ(testkit::read_file(old_path), "one\ntwo\nthree200\n");
}

TEST_F(LogAgent, ErrorsEndTheThread) {
    fs::create_directory(at("taken.log"));
    const struct {
        const char *what;
        Open open;
        std::function<void(LogAgent &, const std::string &)> then;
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
             tcb_of(path)->cycle_how = 5;
             test.signal(path, lsend_cycle);
         },
         {"dvxlog: internal error 003"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        console_lines.clear();
        Open open_args = c.open;
        open_args.directory = expand(open_args.directory);
        const std::string path = open(open_args);
        if (c.then) {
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
    const std::string path = open({.format = "$(status)", .directory = directory});
    log(path, {});
    EXPECT_EQ(testkit::read_file(path), "200\n");
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(directory).permissions(),
              static_cast<fs::perms>(0755 & ~mask) & fs::perms::mask);
    EXPECT_TRUE(console_lines.empty());
}

TEST_F(LogAgent, StaleAlarmAfterReopenWithManualIsIgnored) {
    const std::string path = open({.format = "$(status)", .when = "daily"});
    EXPECT_TRUE(tcb_of(path)->alarm_armed);
    signal(path, lsend_close);
    open({.format = "$(status)", .when = "manual"});
    alarm(path); // the daily alarm, armed before the CLOSE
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
    signal(c, lsend_close);
    log(a, {});
    EXPECT_EQ(open_in_dir().size(), 2u);
    std::vector<QUEUE_ID> parked;
    for (const std::string &path : {a, b, c}) parked.push_back(tcb_of(path)->parked->qid);
    shut_down();
    for (const std::string &path : {a, b, c}) EXPECT_EQ(tcb_of(path), nullptr) << path;
    for (const QUEUE_ID &qid : parked) EXPECT_EQ(queue_lookup(&qid), nullptr);
    EXPECT_TRUE(open_in_dir().empty());
    EXPECT_EQ(lines_of("a.log").size(), 1u);
}

// ---------------------------------------------------------------------------
// Cycling

TEST_F(LogAgent, StartupCyclesAnExistingFileAtEveryOpen) {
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
        for (const auto &entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        testkit::write_file(at("x.log"), c.before);
        const std::string path = open(c.open);
        EXPECT_EQ(fs::exists(at("ac240515.log")), c.cycled_at_open);
        if (c.cycled_at_open) {
            EXPECT_EQ(testkit::read_file(at("ac240515.log")), c.before);
            EXPECT_EQ(testkit::read_file(path), "");
        } else {
            std::string expected = c.before;
            for (int i = 0; i < c.puts_until_due; i++) {
                alarm(path);
                EXPECT_FALSE(fs::exists(at("ac240515.log"))) << "not yet due after " << i;
                put(path, "fourteen bytes");
                expected += "fourteen bytes\n";
            }
            alarm(path);
            EXPECT_EQ(testkit::read_file(at("ac240515.log")), expected);
        }
        EXPECT_EQ(tcb_of(path)->bytes_written, 0u);
        put(path, "next");
        EXPECT_EQ(testkit::read_file(path), "next\n");
        signal(path, lsend_close);
    }
    EXPECT_TRUE(console_lines.empty());
}

TEST_F(LogAgent, DailyCyclesAtTheFirstCheckAfterMidnight) {
    const std::string path = open({.format = "$(status)", .when = "daily", .time = "00:00"});
    EXPECT_EQ(tcb_of(path)->next_cycle_date, 20240516);
    EXPECT_EQ(tcb_of(path)->next_cycle_time, 0);
    log(path, {});
    fake_now = MAY_15_10_00 + 14 * 3600 - 30; // 23:59:30
    alarm(path);
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"x.log", "200\n"}}));
    fake_now = MAY_15_10_00 + 14 * 3600 + 30; // 00:00:30 on the 16th
    alarm(path);
    EXPECT_EQ(files(),
              (std::map<std::string, std::string>{{"x.log", ""}, {"ac240516.log", "200\n"}}));
    EXPECT_EQ(tcb_of(path)->next_cycle_date, 20240517);
}

TEST_F(LogAgent, CycleMethods) {
    enum Action { CYCLE_OPEN, CYCLE_CLOSED, CLEAR_OPEN, CLEAR_CLOSED };
    using Files = std::map<std::string, std::string>;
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
        for (const auto &[name, content] : c.before)
            if (name.back() == '/')
                fs::create_directories(at(name));
            else
                testkit::write_file(at(name), content, 0644);
        console_lines.clear();

        const std::string path =
            open({.format = "$(status)", .how = c.how, .argument = expand(c.argument)});
        log(path, {.status = "a"});
        const bool closed = c.action == CYCLE_CLOSED || c.action == CLEAR_CLOSED;
        if (closed) signal(path, lsend_close);
        signal(path,
               c.action == CYCLE_OPEN || c.action == CYCLE_CLOSED ? lsend_cycle : lsend_clear);
        log(path, {.status = "b"});
        ASSERT_NE(tcb_of(path), nullptr) << "the thread goes on";
        if (!closed) {
            EXPECT_EQ(tcb_of(path)->bytes_written, testkit::read_file(path).size());
            EXPECT_EQ(tcb_of(path)->lines_written, lines_of("x.log").size());
        }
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

TEST_F(LogAgent, ProcessChildIsReleasedAtTheNextAlarm) {
    const std::string path = open({.format = "$(status)",
                                   .when = "daily",
                                   .how = "process",
                                   .argument = "/bin/cp %f " + at("cp.log")});
    log(path, {});
    signal(path, lsend_cycle);
    const pid_t child = tcb_of(path)->cycle_process;
    ASSERT_GT(child, 0);
    ASSERT_TRUE(child_ended(child));
    EXPECT_EQ(testkit::read_file(at("cp.log")), "200\n");
    alarm(path);
    errno = 0;
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1) << "no zombie is left";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(console_lines.empty());
}

// ---------------------------------------------------------------------------
// The dialog, read back from the agent's tables.

TEST_F(LogAgent, DialogMatchesGolden) {
    const AGENT *agent = agent_lookup("dvxlog");
    ASSERT_NE(agent, nullptr);
    const AGENT_DIALOG tables = testkit::agent_dialog(agent);
    EXPECT_EQ(agent->nbr_states, 8);
    EXPECT_EQ(agent->nbr_events, 23);
    EXPECT_EQ(agent->nbr_modules, 30);
    const std::string dump = dialog_dump(tables);
    std::cout << dump;
    EXPECT_EQ(dump, testkit::read_golden("dvxlog.dlg"));
}
