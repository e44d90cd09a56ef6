// Host names in the logs: the log agent with the real resolver agent in a
// running kernel, its name-server list pointed at a UDP responder that a
// thread of the test serves on loopback (a high port, put into the list
// after "SET_RDNS" has set port 53). The responder names the addresses a
// case gives it, answers "no such name" for the rest, and holds back the
// answer to one question until the test releases it. The date functions
// and the kernel read clocks the tests set.
#include "server/dvxlog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krnrdnsl.h"
#include "server/dvxlogm.h"
#include "tests/krn/rdns_bytes.h"
#include "tests/conskit.h"
#include "tests/krnkit.h"
#include "tests/testkit.h"
#include "utl/utldate.h"

using namespace rdns_bytes;

namespace {

// 2024-05-15 10:00:00 in the zone UTC, for the lines' dates.
constexpr time_t MAY_15_10_00 = 1715767200;
time_t fake_date_now = MAY_15_10_00;
time_t fake_date() {
    return fake_date_now;
}
// The kernel's clock: time-outs and alarms move only when a test says.
time_t kernel_now = 1700000000;
void fake_kernel_clock(timespec *now) {
    now->tv_sec = kernel_now;
    now->tv_nsec = 0;
}

const char RESPONDER[] = "127.0.0.21";

// "10.0.0.5" as the name of its PTR question.
std::string reverse(const std::string &dotted) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        size_t dot = dotted.find('.', start);
        parts.insert(parts.begin(), dotted.substr(start, dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    std::string name;
    for (const std::string &part : parts) name += part + ".";
    return name + "in-addr.arpa";
}

// The question's name of a query, dotted.
std::string asked(const Bytes &query) {
    std::string text;
    for (size_t at = 12; at < query.size() && query[at]; at += 1 + query[at]) {
        if (!text.empty()) text += '.';
        text += query.substr(at + 1, static_cast<size_t>(query[at]));
    }
    return text;
}

// The answer to a PTR query: the host, or "no such name" for an empty one.
Bytes answer_to(const Bytes &query, const std::string &host) {
    const unsigned id =
        static_cast<unsigned char>(query[0]) << 8 | static_cast<unsigned char>(query[1]);
    const unsigned flags = 0x84 | (query[2] & 1);
    const Bytes records = host.empty() ? "" : rr(Bytes("\xC0\x0C", 2), 12, 600, name(host));
    return header(1, host.empty() ? 0 : 1, 0, 0, host.empty() ? 3 : 0, flags, id) +
           query.substr(12) + records;
}

// A name server on a high port of RESPONDER.
class Responder {
  public:
    bool open() {
        sock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = inet_addr(RESPONDER);
        if (sock < 0 || bind(sock, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0)
            return false;
        socklen_t size = sizeof where;
        getsockname(sock, reinterpret_cast<sockaddr *>(&where), &size);
        port = ntohs(where.sin_port);
        worker = testkit::helper_thread([this] { serve(); });
        return true;
    }
    ~Responder() {
        stop = true;
        if (worker.joinable()) worker.join();
        if (sock >= 0) close(sock);
    }
    // Names the address; an empty host answers "no such name". An address
    // never named gets no answer at all.
    void name(const std::string &dotted, const std::string &host) {
        std::lock_guard<std::mutex> lock(mutex);
        names[reverse(dotted)] = host;
    }
    // The answer to the address's first query waits for release().
    void hold(const std::string &dotted) {
        std::lock_guard<std::mutex> lock(mutex);
        held_question = reverse(dotted);
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        held_question.clear();
        if (!held_answer.empty())
            sendto(sock, held_answer.data(), held_answer.size(), 0,
                   reinterpret_cast<sockaddr *>(&held_peer), sizeof held_peer);
        held_answer.clear();
    }
    std::vector<std::string> questions() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

    uint16_t port = 0;

  private:
    void serve() {
        while (!stop) {
            pollfd entry = {sock, POLLIN, 0};
            if (poll(&entry, 1, 20) <= 0) continue;
            char data[2048];
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            const ssize_t got =
                recvfrom(sock, data, sizeof data, 0, reinterpret_cast<sockaddr *>(&peer), &size);
            if (got <= 0) continue;
            std::lock_guard<std::mutex> lock(mutex);
            const Bytes query(data, static_cast<size_t>(got));
            const std::string question = asked(query);
            seen.push_back(question);
            auto known = names.find(question);
            if (known == names.end()) continue;
            const Bytes reply = answer_to(query, known->second);
            if (question == held_question && held_answer.empty()) {
                held_answer = reply;
                held_peer = peer;
            } else
                sendto(sock, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&peer),
                       size);
        }
    }

    int sock = -1;
    std::thread worker;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::map<std::string, std::string> names;
    std::vector<std::string> seen;
    std::string held_question;
    Bytes held_answer;
    sockaddr_in held_peer{};
};

// An "OPEN" of a translated log in the test's directory.
struct Open {
    std::string file = "x.log";
    std::string format = "CLFX";
    std::string when = "manual";
    std::string time = "00:00";
    std::string argument = "old.log";
    Bool translate = TRUE;
};

// The CLFX line of a request for "/<n>" from the client, dated MAY_15_10_00.
std::string clfx(const std::string &client, int n) {
    return client + " - - [15/May/2024:10:00:00 +0000] \"GET /" + std::to_string(n) +
           " HTTP/1.1\" 200 123 \"ref\" \"ua\"";
}

class RdnsLog : public testkit::TempDirTest {
  public:
    RdnsLog() : TempDirTest("dvxlog_rdns") {}

    void SetUp() override {
        TempDirTest::SetUp();
        zone.use("UTC0");
        fake_date_now = MAY_15_10_00;
        date_set_clock(fake_date);
        kernel_now = 1700000000;
        krn_set_clock(fake_kernel_clock);
        // The resolver's hosts file and resolver file, both empty.
        testkit::write_file(at("hosts"), "");
        testkit::write_file(at("resolv.conf"), "");
        etc.set(dir.c_str());
        ASSERT_TRUE(responder.open());
        ASSERT_EQ(krn_init(), 0);
        started = true;
        ASSERT_EQ(dvxlog_init(), 0);
        krn_exec_full(); // the resolver's master settles
    }
    void TearDown() override {
        if (started) {
            krn_shutdown();
            krn_exec_full();
            krn_term();
        }
        dns_debug_mode = FALSE;
        krn_set_clock(NULL);
        date_set_clock(NULL);
        TempDirTest::TearDown();
    }

    // Kernel passes until the test holds; bounded in time.
    static bool run_until(const std::function<bool()> &done, int seconds = 20) {
        return testkit::run_kernel_until(done, seconds);
    }
    static THREAD *log_thread(const std::string &path) {
        return thread_lookup("dvxlog", path.c_str());
    }
    // The log thread waits in the state with nothing left in its own queue.
    static bool settled(const std::string &path, const char *state) {
        return run_until([&] {
            THREAD *thread = log_thread(path);
            return thread && thread->status == THREAD_WAITING && thread->queue->cur_events == 0 &&
                   strcmp(thread->queue->agent->sname_tbl[thread->state], state) == 0;
        });
    }
    static QUEUE_ID queue_of(const std::string &path) {
        THREAD *thread = log_thread(path);
        return thread ? thread->queue->qid : QUEUE_ID{0, 0};
    }
    static DVXLOG_TCB *tcb_of(const std::string &path) {
        THREAD *thread = log_thread(path);
        return thread ? static_cast<DVXLOG_TCB *>(thread->tcb) : nullptr;
    }

    // "SET_RDNS" as a virtual host sends it; then the responder's entries
    // get its port.
    void set_rdns(const std::string &path, const char *primary, const char *secondary,
                  Bool recursive = FALSE, Bool debug = FALSE) {
        const QUEUE_ID to = queue_of(path);
        lsend_set_rdns(&to, NULL, NULL, NULL, NULL, 0, primary, secondary, recursive, debug);
        run_until([&] {
            THREAD *thread = log_thread(path);
            return thread && thread->queue->cur_events == 0 && thread->status == THREAD_WAITING;
        });
    }
    static void point_at_responder() {
        for (int i = 0; i < server_list.count; i++)
            if (server_list.ns_addr[i].sin_addr.s_addr == inet_addr(RESPONDER))
                server_list.ns_addr[i].sin_port = htons(responder_port);
    }

    // Creates the thread, sets the responder as the name server and opens
    // the file; the thread's name.
    std::string open(const Open &o) {
        const std::string path = at(o.file);
        if (log_thread(path) == NULL) {
            EXPECT_NE(thread_create("dvxlog", path.c_str()), nullptr);
        }
        const QUEUE_ID to = queue_of(path);
        lsend_set_rdns(&to, NULL, NULL, NULL, NULL, 0, RESPONDER, "", FALSE, FALSE);
        lsend_open(&to, NULL, NULL, NULL, NULL, 0, dir.c_str(), o.file.c_str(), o.format.c_str(),
                   o.when.c_str(), "rename", o.time.c_str(), "0", "0", "0", o.argument.c_str(),
                   o.translate);
        EXPECT_TRUE(settled(path, "Logfile-Open"));
        responder_port = responder.port;
        point_at_responder();
        return path;
    }
    // A "LOG" of a request for "/<n>" from the client.
    static void log(const std::string &path, const std::string &client, int n) {
        const QUEUE_ID to = queue_of(path);
        const std::string request = "GET /" + std::to_string(n) + " HTTP/1.1";
        lsend_log(&to, NULL, NULL, NULL, NULL, 0, client.c_str(), "10.0.0.2", "", "HTTP",
                  request.c_str(), "", "GET", "200", 10, 123, 2500, "ref", "ua", "", "/x.htm", "");
    }
    static void send(const std::string &path, const char *event) {
        const QUEUE_ID to = queue_of(path);
        const byte_t no_tag[2] = {0, 0};
        event_send(&to, NULL, event, no_tag, sizeof no_tag, NULL, NULL, NULL, 0);
    }
    // Moves the kernel's clock on and lets the timer agent see it.
    static void later(time_t seconds) {
        kernel_now += seconds;
        const QUEUE_ID timeq = thread_lookup("krntime", "")->queue->qid;
        send_signal(&timeq, TIMER);
    }

    std::vector<std::string> lines_of(const std::string &name) const {
        std::vector<std::string> lines;
        const std::string text = testkit::read_file(at(name));
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        if (start < text.size()) lines.push_back(text.substr(start) + "<no line end>");
        return lines;
    }
    bool has_lines(const std::string &name, size_t count) const {
        return run_until([&] { return lines_of(name).size() >= count; });
    }

    Responder responder;
    static inline uint16_t responder_port = 0;

  private:
    testkit::ScopedZone zone;
    testkit::ConsoleCapture console; // keeps the output quiet
    testkit::ScopedEnv etc{"ETC"};
    bool started = false;
};

} // namespace

TEST_F(RdnsLog, TranslatedLinesNameTheClient) {
    responder.name("10.0.0.5", "host5.example");
    responder.name("192.168.9.9", ""); // no such name
    const struct {
        const char *what;
        std::string format;
        const char *client;
        std::string line;
    } cases[] = {
        {"a named address", "CLFX", "10.0.0.5", clfx("host5.example", 1)},
        {"an unnamed address stays as it is", "CLFX", "192.168.9.9", clfx("192.168.9.9", 1)},
        {"the address stays in ipcli", "$(client) $(ipcli)", "10.0.0.5", "host5.example 10.0.0.5"},
    };
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = "f" + std::to_string(number++) + ".log";
        const std::string path = open({.file = file, .format = c.format});
        log(path, c.client, 1);
        ASSERT_TRUE(has_lines(file, 1));
        EXPECT_EQ(lines_of(file), std::vector<std::string>{c.line});
    }
    // One query per address: later lines are named from the resolver's cache.
    EXPECT_EQ(responder.questions(),
              (std::vector<std::string>{reverse("10.0.0.5"), reverse("192.168.9.9")}));

    // A name does not stay for the next line.
    const std::string path = open({.file = "mixed.log"});
    log(path, "10.0.0.5", 1);
    log(path, "192.168.9.9", 2);
    log(path, "10.0.0.5", 3);
    ASSERT_TRUE(has_lines("mixed.log", 3));
    EXPECT_EQ(lines_of("mixed.log"),
              (std::vector<std::string>{clfx("host5.example", 1), clfx("192.168.9.9", 2),
                                        clfx("host5.example", 3)}));
}

TEST_F(RdnsLog, FailedLookUpsLeaveTheAddress) {
    const std::string path = open({});
    // The resolver's list is empty: "HOST_ERROR" at once, no query.
    set_rdns(path, "", "");
    log(path, "10.0.0.7", 1);
    ASSERT_TRUE(has_lines("x.log", 1));
    EXPECT_TRUE(responder.questions().empty());

    // A server that never answers: its wait runs out, and the look-up with
    // it. The clock moves on until it has, since the wait may begin only
    // after a move.
    set_rdns(path, RESPONDER, "");
    point_at_responder();
    log(path, "10.0.0.8", 2);
    ASSERT_TRUE(run_until([&] { return responder.questions().size() == 1; }));
    ASSERT_TRUE(settled(path, "Expect-Rdns-Reply"));
    for (int moves = 0; moves < 10 && lines_of("x.log").size() < 2; moves++) {
        later(61);
        run_until([&] { return lines_of("x.log").size() >= 2; }, 1);
    }
    ASSERT_TRUE(has_lines("x.log", 2));
    EXPECT_EQ(lines_of("x.log"),
              (std::vector<std::string>{clfx("10.0.0.7", 1), clfx("10.0.0.8", 2)}));
}

TEST_F(RdnsLog, HeldLookUpParksLaterEventsInOrder) {
    responder.name("10.0.0.5", "host5.example");
    responder.name("10.0.0.6", "host6.example");
    responder.name("192.168.9.9", "");
    responder.hold("10.0.0.5");
    const std::string path = open({});
    log(path, "10.0.0.5", 0);
    ASSERT_TRUE(run_until([&] { return responder.questions().size() == 1; }));
    ASSERT_TRUE(settled(path, "Expect-Rdns-Reply"));

    // 150 lines behind the held look-up, and a "PUT" and an "OPEN" that
    // are dropped meanwhile.
    const char *const clients[] = {"10.0.0.6", "192.168.9.9", "10.0.0.5"};
    const char *const names[] = {"host6.example", "192.168.9.9", "host5.example"};
    std::vector<std::string> expected = {clfx("host5.example", 0)};
    for (int n = 1; n <= 150; n++) {
        log(path, clients[n % 3], n);
        expected.push_back(clfx(names[n % 3], n));
        if (n == 50) {
            const QUEUE_ID to = queue_of(path);
            lsend_put(&to, NULL, NULL, NULL, NULL, 0, "put while looking up");
            lsend_open(&to, NULL, NULL, NULL, NULL, 0, dir.c_str(), "x.log", "CLF", "manual",
                       "rename", "", "", "", "", "", FALSE);
        }
    }
    ASSERT_TRUE(settled(path, "Expect-Rdns-Reply"));
    EXPECT_EQ(tcb_of(path)->parked->cur_events, 150);
    EXPECT_TRUE(lines_of("x.log").empty());

    responder.release();
    ASSERT_TRUE(has_lines("x.log", 151));
    ASSERT_TRUE(settled(path, "Logfile-Open"));
    EXPECT_EQ(lines_of("x.log"), expected);
    EXPECT_EQ(tcb_of(path)->parked->cur_events, 0);
    EXPECT_EQ(tcb_of(path)->lines_written, 151u);
}

TEST_F(RdnsLog, CloseDuringLookUpComesAfterTheLine) {
    responder.name("10.0.0.5", "host5.example");
    responder.hold("10.0.0.5");
    const std::string path = open({});
    log(path, "10.0.0.5", 1);
    ASSERT_TRUE(settled(path, "Expect-Rdns-Reply"));
    log(path, "10.0.0.5", 2);
    send(path, CLOSE);
    log(path, "10.0.0.5", 3);
    ASSERT_TRUE(settled(path, "Expect-Rdns-Reply"));
    responder.release();

    // The lines before the "CLOSE" are written, the one after it waits
    // parked for the next "OPEN".
    ASSERT_TRUE(settled(path, "Before-Opening"));
    EXPECT_EQ(lines_of("x.log"),
              (std::vector<std::string>{clfx("host5.example", 1), clfx("host5.example", 2)}));
    open({});
    ASSERT_TRUE(has_lines("x.log", 3));
    EXPECT_EQ(lines_of("x.log")[2], clfx("host5.example", 3));
}

TEST_F(RdnsLog, DailyCycleDueDuringLookUpStillHappens) {
    responder.name("10.0.0.5", "host5.example");
    responder.hold("10.0.0.5");
    fake_date_now = MAY_15_10_00 + 14 * 3600 - 30; // 23:59:30
    const std::string path = open({.when = "daily", .time = "00:00"});
    log(path, "10.0.0.5", 1);
    ASSERT_TRUE(settled(path, "Expect-Rdns-Reply"));

    // Midnight passes while the name is looked up; the minute's check comes.
    fake_date_now += 60;
    send(path, TIME_ALARM);
    ASSERT_TRUE(settled(path, "Expect-Rdns-Reply"));
    responder.release();
    ASSERT_TRUE(settled(path, "Logfile-Open"));
    EXPECT_FALSE(std::filesystem::exists(at("old.log")));

    // The first check after the line cycles the file.
    send(path, TIME_ALARM);
    ASSERT_TRUE(settled(path, "Logfile-Open"));
    log(path, "10.0.0.5", 2);
    ASSERT_TRUE(has_lines("x.log", 1));
    auto after_midnight = [](const std::string &line) {
        return std::regex_replace(line, std::regex("15/May/2024:10:00:00"), "16/May/2024:00:00:30");
    };
    EXPECT_EQ(lines_of("old.log"),
              std::vector<std::string>{after_midnight(clfx("host5.example", 1))});
    EXPECT_EQ(lines_of("x.log"),
              std::vector<std::string>{after_midnight(clfx("host5.example", 2))});
}

TEST_F(RdnsLog, TemplatesWithoutClientMakeNoQuery) {
    responder.name("10.0.0.5", "host5.example");
    const struct {
        const char *what;
        Open open;
        std::string line;
    } cases[] = {
        {"ipcli only", {.file = "a.log", .format = "$(ipcli) $(method)"}, "10.0.0.5 GET"},
        {"translate off", {.file = "b.log", .format = "$(client)", .translate = FALSE}, "10.0.0.5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = open(c.open);
        EXPECT_FALSE(tcb_of(path)->translate);
        log(path, "10.0.0.5", 1);
        ASSERT_TRUE(has_lines(c.open.file, 1));
        EXPECT_EQ(lines_of(c.open.file), std::vector<std::string>{c.line});
    }
    EXPECT_TRUE(responder.questions().empty());
}

TEST_F(RdnsLog, SetRdnsReplacesTheServerList) {
    const std::string other = "127.0.0.22";
    const struct {
        const char *what;
        const char *primary, *secondary;
        Bool recursive, debug;
        std::vector<std::string> servers;
    } cases[] = {
        {"empty secondary", RESPONDER, "", TRUE, FALSE, {RESPONDER}},
        {"invalid primary", "foo", RESPONDER, FALSE, FALSE, {RESPONDER}},
        {"both, in order", RESPONDER, other.c_str(), FALSE, TRUE, {RESPONDER, other}},
        {"neither dotted", "1.2.3", "10.0.0.256", FALSE, FALSE, {}},
        {"both empty", "", "", FALSE, FALSE, {}},
    };
    const std::string path = open({});
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        set_rdns(path, c.primary, c.secondary, c.recursive, c.debug);
        ASSERT_EQ(server_list.count, c.servers.size());
        for (size_t i = 0; i < c.servers.size(); i++) {
            EXPECT_EQ(server_list.ns_addr[i].sin_addr.s_addr, inet_addr(c.servers[i].c_str()));
            EXPECT_EQ(server_list.ns_addr[i].sin_port, htons(53));
            EXPECT_EQ(server_list.recursive[i], c.recursive);
        }
        EXPECT_EQ(dns_debug_mode, c.debug);

        // A line through that list: named when the responder is in it, else
        // written at once with its address and no query.
        const std::string client = "10.0.1." + std::to_string(++number);
        responder.name(client, "named.example");
        point_at_responder();
        const size_t asked_before = responder.questions().size();
        log(path, client, number);
        ASSERT_TRUE(has_lines("x.log", static_cast<size_t>(number)));
        EXPECT_EQ(lines_of("x.log").back(),
                  clfx(c.servers.empty() ? client : "named.example", number));
        EXPECT_EQ(responder.questions().size(), asked_before + (c.servers.empty() ? 0 : 1));
    }
}
