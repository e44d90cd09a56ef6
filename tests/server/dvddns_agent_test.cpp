// The dynamic-DNS agent on a real kernel with the operator and socket
// agents; a keeper declared as "krntime" takes the clock requests, and the
// kernel's clock is the test's, so time-outs come when the test moves it.
// The providers are a thread of the test with blocking sockets on loopback.
#include "server/dvddns.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "krn/krnsock.h"
#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_set.h"
#include "tests/krn/keeper.h"
#include "tests/conskit.h"
#include "tests/krnkit.h"
#include "tests/testkit.h"
#include "utl/utlsymb.h"

static const char module_name[] = "dvddns_agent_test";

namespace {

// The clock requests that reached the keeper.
struct Kept {
    std::string name;
    std::string body;
};
// Filled by keep_message at the end of the file, emptied by SetUp and decoded by clocks.
std::vector<Kept> kept;

// The console's lines without the date prefix: the socket agent's trace,
// or the others.
std::vector<std::string> console_part(bool trace) {
    std::vector<std::string> part;
    // Both kinds of line arrive in one list, so a test that switches the socket trace on can still
    // compare the agent's lines exactly.
    for (const std::string &line : testkit::console_lines)
        if (line.starts_with("krnsock: ") == trace) part.push_back(line);
    return part;
}
std::vector<std::string> shown_lines() {
    return console_part(false);
}
std::vector<std::string> socket_trace() {
    return console_part(true);
}

// It has no Content-length, so the close after it is what marks its end.
const char GOOD[] = "HTTP/1.0 200 OK\r\n\r\nok";

// What a provider does with a connection once it has read the request.
struct Behaviour {
    std::string reply; // sent first
    enum { CLOSE, HOLD, RESET } then = CLOSE;
};

// A provider on a free loopback port: records each request and answers it
// as the next behaviour says (a 200 and a close when none is left). Held
// connections close when the provider stops.
class Provider {
  public:
    Provider() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The address has port 0, so bind picks a free port and getsockname tells which. Once
        // listen has succeeded, connections can queue even before the worker accepts.
        if (bind(listener_, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            ADD_FAILURE() << "no provider socket";
        port = ntohs(address.sin_port);
        // Started last, when the listener and the port are set; the members declared below worker_
        // are initialised before the constructor's body runs.
        worker_ = testkit::helper_thread([this] { serve(); });
    }
    ~Provider() {
        // Both loops of the worker look at stop_ at least every 20 ms or so, so the join is short.
        // The sockets are closed after it, when the worker can no longer use them.
        stop_ = true;
        worker_.join();
        for (int held : held_) close(held);
        close(listener_);
    }
    void then(Behaviour behaviour) {
        std::lock_guard<std::mutex> lock(mutex_);
        behaviours_.push_back(std::move(behaviour));
    }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // Waits (bounded) until the provider has answered that many requests,
    // since it runs beside the kernel; the requests then.
    std::vector<std::string> answered(size_t count) {
        // The kernel has to run during the wait, as the agent's request reaches the provider
        // through it. The count covers the provider's whole life, so a test with several passes
        // must pass a running total.
        testkit::run_kernel_until([&] { return answers_ >= count; }, 10);
        return requests();
    }

    int port = 0;

  private:
    void serve() {
        while (!stop_) {
            pollfd wait = {listener_, POLLIN, 0};
            // The short time-out brings the loop back to stop_ when nobody connects; a plain
            // accept would block the destructor's join.
            if (poll(&wait, 1, 20) <= 0) continue;
            const int client = accept(listener_, NULL, NULL);
            if (client < 0) continue;
            const std::string request = read_request(client);
            Behaviour behaviour;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Recorded before the reply is written, so a test that has seen the agent act on
                // the reply finds the request in the list without waiting.
                requests_.push_back(request);
                if (!behaviours_.empty()) {
                    behaviour = behaviours_.front();
                    behaviours_.pop_front();
                } else {
                    // With no behaviour queued the reply is GOOD, and then keeps its default,
                    // CLOSE.
                    behaviour.reply = GOOD;
                }
            }
            if (!behaviour.reply.empty())
                (void)!write(client, behaviour.reply.data(), behaviour.reply.size());
            // Counted after the write but before the close, so answered may return while the
            // connection is still open.
            answers_++;
            if (behaviour.then == Behaviour::HOLD) {
                // With the connection kept open, the agent sees no end of the answer and depends
                // on its time-out.
                held_.push_back(client);
                continue;
            }
            if (behaviour.then == Behaviour::RESET) {
                // Lingering switched on with a time of 0 makes close send a reset instead of an
                // orderly end.
                const linger abort = {1, 0};
                setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            }
            close(client);
        }
    }
    // Up to the blank line that ends every request of these tests.
    std::string read_request(int client) {
        std::string request;
        char buffer[4096];
        // A request may come in several pieces, so it is gathered until the blank line. If the
        // client closes first or the provider stops, what has come so far is returned, perhaps
        // nothing.
        while (!stop_ && request.find("\r\n\r\n") == std::string::npos) {
            pollfd wait = {client, POLLIN, 0};
            if (poll(&wait, 1, 20) <= 0) continue;
            const ssize_t got = read(client, buffer, sizeof buffer);
            if (got <= 0) break;
            request.append(buffer, static_cast<size_t>(got));
        }
        return request;
    }

    int listener_ = -1;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> answers_{0};
    std::mutex mutex_;
    std::deque<Behaviour> behaviours_;
    std::vector<std::string> requests_;
    std::vector<int> held_;
};

// A port on which nothing listens.
int dead_port() {
    // Binding to port 0 yields a number that was free, and closing the socket without a listen
    // leaves nobody there, so a connect is refused.
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(sock, reinterpret_cast<sockaddr *>(&address), size);
    getsockname(sock, reinterpret_cast<sockaddr *>(&address), &size);
    close(sock);
    return ntohs(address.sin_port);
}

// The signon template of definitions with the variables filled in for the profile that SetUp or
// second_profile writes; a change to either must be matched here.
std::string sign_on(const std::string &domain = "x.example") {
    return "GET /update?h=" + domain +
           "&ip=127.0.0.1 HTTP/1.0\r\nAuthorization: Basic dTpzM2NyZXQ=\r\n"
           "User-Agent: Dorvel DDNS Agent\r\nHost: 127.0.0.1\r\n\r\n";
}

// Each test runs passes of the agent on one kernel: it changes the profiles or the definition
// file, calls start, sends the agent a signal and waits for a named state. Then it compares the
// console's lines, the provider's requests and the clock requests kept. The provider is a member,
// so it outlives the TearDown and SetUp that some tests call for each case, and its requests add
// up.
class DdnsAgent : public testkit::TempDirTest {
  protected:
    DdnsAgent() : TempDirTest("dvddns_agent", true) {}

    void SetUp() override {
        TempDirTest::SetUp();
        // The list is global, so requests of an earlier test or case would otherwise show up in
        // clocks.
        kept.clear();
        // This clock stands still until a test adds to it, so no time-out comes just because a run
        // is slow.
        fake_now = 1700000000;
        krn_set_clock(fake_clock);
        http_settings_drop(&global_settings);
        table = sym_create_table();
        ASSERT_NE(table, nullptr);
        config = table;
        set("ddns:service", "fake");
        set("ddns:username", "u");
        set("ddns:password", "s3cret");
        set("ddns:domain", "x.example");
        // Needs the new working directory, and the provider's port, which is known since the
        // provider was constructed before SetUp runs.
        definitions("");
        ASSERT_EQ(krn_init(), 0);
        ASSERT_EQ(krnoper_init(), 0);
        ASSERT_EQ(krnsock_init(), 0);
        // The keeper has to be there before a test starts the agent, whose clock request goes to
        // "krntime" by name.
        ASSERT_NE(keeper("krntime", {CLOCK, ALARM, FLUSH}, keeper_dlg::Shutdown_Event), nullptr);
    }
    void TearDown() override {
        // This asks the agents to end; the full run after it lets them handle that before the
        // kernel is taken down.
        krn_shutdown();
        krn_exec_full();
        krn_term();
        krnsock_trace(FALSE);
        krn_set_clock(NULL);
        // Cleared before the table goes, so that the global pointer does not outlast what it
        // points to.
        config = NULL;
        sym_delete_table(table);
        TempDirTest::TearDown();
    }

    void set(const char *key, const std::string &value) {
        sym_assume_symbol(table, key, value.c_str());
    }
    // The profile "ddns1" for the service "fake" and the domain.
    void second_profile(const char *domain) {
        set("ddns1:service", "fake");
        set("ddns1:domain", domain);
        set("ddns1:username", "u");
        set("ddns1:password", "s3cret");
    }
    // ddnsdef.xml: the service "fake" on the provider, "dead" where
    // nothing listens, and the services given.
    void definitions(const std::string &more, const std::string &fake_attributes = "") {
        // In the raw strings \r\n stays as backslash pairs in the file, and the agent turns them
        // into line ends, as the requests expected show. The & of the query is written as &amp;
        // because the file is XML. What is passed in more comes after "fake" and "dead", which
        // matters to tests that add a broken element.
        testkit::write_file(
            "ddnsdef.xml",
            "<services><svc NAME=\"fake\" HOST=\"127.0.0.1\" PORT=\"" +
                std::to_string(provider.port) + "\" " + fake_attributes +
                R"~(><signon SEND="GET /update?h=$(domain)&amp;ip=$(ipaddr) HTTP/1.0\r\n$(httpauth)$(httpheaders)"/>)~"
                R"~(<signoff SEND="GET /off?h=$(domain) HTTP/1.0\r\n$(httpauth)$(httpheaders)"/></svc>)~"
                "<svc NAME=\"dead\" HOST=\"127.0.0.1\" PORT=\"" +
                std::to_string(dead_port()) +
                R"~("><signon SEND="x\r\n\r\n"/></svc>)~" + more + "</services>");
    }

    // NULL once the agent's thread has ended, so code that uses the result directly needs a
    // running agent.
    static THREAD *main_thread() { return thread_lookup("DVDDNS", "main"); }
    static std::string state() {
        THREAD *thread = main_thread();
        // The thread holds its state as an index; the agent's table gives the name by which the
        // tests wait.
        return thread ? thread->queue->agent->sname_tbl[thread->state] : "(none)";
    }
    // Runs the kernel until the agent waits in the state with nothing queued,
    // the socket agent has taken its requests (so that their time-outs run
    // from the clock as it is) and the operator has shown every line.
    static bool settles_in(const char *wanted) {
        return testkit::run_kernel_until([&] {
            THREAD *thread = main_thread();
            // The state's name alone is not enough: a thread can be in the wanted state and still
            // have an event queued that takes it out again.
            return thread && thread->status == THREAD_WAITING && thread->queue->cur_events == 0 &&
                   state() == wanted && requests_taken() &&
                   thread_lookup("krnoper", "")->queue->cur_events == 0 &&
                   thread_lookup("krnoper", "")->status == THREAD_WAITING;
        });
    }
    // No request waits in the socket agent's queue (it keeps events of its
    // own there).
    static bool requests_taken() {
        QUEUE *queue = thread_lookup("krnsock", "")->queue;
        // A request still queued here would be taken after the test has moved the clock, and its
        // time-out would then count from the later time.
        for (EVENT *event = event_iterate(queue, NULL); event; event = event_iterate(queue, event))
            for (const char *request : {CONNECT, WRITE, READ, FLUSH})
                if (strcmp(event->name, request) == 0) return false;
        return true;
    }
    // The state between passes, so waiting for it after a signal waits for the whole pass. It
    // fails if the thread has ended.
    static bool idle() { return settles_in("Server-Running"); }

    void start() {
        ASSERT_EQ(dvddns_init(), 0);
        // A second call must succeed as well and add nothing: a later test finds a single thread
        // after start.
        ASSERT_EQ(dvddns_init(), 0);
        // When "ddns:enabled" begins with "1", the sign-on at start-up is already over here;
        // otherwise the agent has sent nothing yet.
        ASSERT_TRUE(idle()) << state();
    }
    // Runs the kernel until the socket agent has read the reply's first
    // bytes, as its trace shows them.
    static bool read_by_socket_agent(const std::string &reply) {
        // An empty reply leaves no trace line to wait for.
        if (reply.empty()) return true;
        char bytes[64];
        unsigned b[8] = {};
        // Bytes past a short reply stay 0 and are expected as 00. A reply of forty "y" gives
        // "krnsock: 79 79 79 79 79 79 79 79...".
        for (size_t i = 0; i < 8 && i < reply.size(); i++) b[i] = static_cast<unsigned char>(reply[i]);
        snprintf(bytes, sizeof bytes, "krnsock: %02x %02x %02x %02x %02x %02x %02x %02x...", b[0],
                 b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
        // Works only with the socket trace on, and finds any matching line since the console was
        // last cleared, so a test clears it before each case.
        return testkit::run_kernel_until([&] {
            for (const std::string &line : socket_trace())
                if (line == bytes) return true;
            return false;
        });
    }
    static void send(const char *event) {
        // The signal goes straight to the agent's queue, as one from the console or the timer
        // would; the main thread must exist.
        send_signal(&main_thread()->queue->qid, event);
    }
    // The keeper's "CLOCK" requests, in centiseconds.
    static std::vector<qbyte> clocks() {
        std::vector<qbyte> found;
        for (const Kept &k : kept) {
            if (k.name != CLOCK) continue;
            KRN_TIME_CLOCK_RECORD *clock = NULL;
            // The body is the encoded record as the agent sent it, so it is decoded by its size
            // and not read as text.
            EXPECT_EQ(decode_krn_time_clock(reinterpret_cast<const byte_t *>(k.body.data()),
                                            k.body.size(), &clock),
                      0);
            // A failed EXPECT goes on, so a body that gave no record is skipped before its fields
            // are read.
            if (clock == NULL) continue;
            EXPECT_EQ(clock->days, 0u);
            EXPECT_EQ(clock->cycles, 0) << "for ever";
            found.push_back(clock->csecs);
            free_krn_time_clock(&clock);
        }
        return found;
    }

    Provider provider;
    testkit::ConsoleCapture console{testkit::ConsoleCapture::drop};
    CONFIG_TABLE *table = nullptr;
};

TEST_F(DdnsAgent, RefreshClockAtStartUp) {
    struct Case {
        const char *enabled, *refresh;
        std::vector<qbyte> clocks;
        size_t requests;
    };
    // The refresh is in seconds and the clock in hundredths: "3600" gives 360000 and "61" gives
    // 6100, while "10" and "59" are raised to a minute, 6000. With "0" the agent signs on once and
    // asks for no clock. Without a value that begins with "1" it does neither.
    const Case cases[] = {
        {"1", "3600", {360000}, 1},
        {"1", "10", {6000}, 1},
        {"1", "59", {6000}, 1},
        {"1", "61", {6100}, 1},
        {"1", "0", {}, 1},
        {"1x", NULL, {360000}, 1}, // the built-in hour; on when it begins with "1"
        {"0", "10", {}, 0},
        {NULL, "10", {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.enabled ? c.enabled : "-") + "/" + (c.refresh ? c.refresh : "-"));
        // The framework has already called SetUp, so each case first takes down the kernel before
        // it; the last one is left to the framework's own TearDown.
        TearDown();
        SetUp();
        if (c.enabled) set("ddns:enabled", c.enabled);
        if (c.refresh) set("ddns:refresh", c.refresh);
        // The provider lives through all cases, so each case counts from what was there before it.
        const size_t before = provider.requests().size();
        start();
        EXPECT_EQ(clocks(), c.clocks);
        const std::vector<std::string> requests = provider.requests();
        EXPECT_EQ(requests.size(), before + c.requests);
        if (c.requests) {
            EXPECT_EQ(requests.back(), sign_on());
        }
    }
}

TEST_F(DdnsAgent, RequestsFromTheConsoleStartNoClock) {
    set("ddns:refresh", "10");
    start();
    // The profile is complete but not enabled, so starting the agent sends nothing.
    EXPECT_TRUE(provider.requests().empty());
    send(DDNS_SIGNON);
    ASSERT_TRUE(idle());
    send(DDNS_SIGNOFF);
    ASSERT_TRUE(idle());
    EXPECT_EQ(provider.requests(),
              (std::vector<std::string>{sign_on(),
                                        "GET /off?h=x.example HTTP/1.0\r\nAuthorization: Basic "
                                        "dTpzM2NyZXQ=\r\nUser-Agent: Dorvel DDNS Agent\r\n"
                                        "Host: 127.0.0.1\r\n\r\n"}));
    // A refresh is configured, yet sign-ons asked for by signal set no clock; that belongs to the
    // start-up.
    EXPECT_TRUE(clocks().empty());
    // Sign-on and sign-off succeed alike.
    EXPECT_EQ(shown_lines(), (std::vector<std::string>{
                                 "dvddns: connecting to 127.0.0.1...",
                                 "dvddns: sending DDNS sign-on",
                                 "dvddns: domain 'x.example' registered",
                                 "dvddns: connecting to 127.0.0.1...",
                                 "dvddns: sending DDNS sign-off",
                                 "dvddns: domain 'x.example' registered",
                             }));
    // The timer's alarm starts a pass.
    send(TIME_ALARM);
    // Nothing in this test delivers a real alarm, since the keeper only records, so the signal
    // plays the timer's part.
    ASSERT_TRUE(idle());
    EXPECT_EQ(provider.requests().size(), 3u);
    EXPECT_EQ(provider.requests().back(), sign_on());
}

TEST_F(DdnsAgent, RequestsDuringAPassAreDropped) {
    // The held connection keeps the agent in the middle of its pass while further signals arrive.
    provider.then({"", Behaviour::HOLD});
    start();
    send(DDNS_SIGNON);
    ASSERT_TRUE(settles_in("Signon-Answer"));
    send(DDNS_SIGNOFF);
    send(DDNS_SIGNON);
    send(TIME_ALARM);
    // settles_in also demands an empty queue, so by now the agent has taken all three signals and
    // has stayed in its state.
    ASSERT_TRUE(settles_in("Signon-Answer"));
    EXPECT_EQ(provider.answered(1), std::vector<std::string>{sign_on()});
    // Takes the clock past the time-out of the waiting read; without this the pass would not end.
    fake_now += 31;
    ASSERT_TRUE(idle());
    // Still one request after the pass is over: the signals were dropped, not saved for later.
    EXPECT_EQ(provider.answered(1), std::vector<std::string>{sign_on()});
    EXPECT_TRUE(testkit::console_has("dvddns: no response from 127.0.0.1"));
}

TEST_F(DdnsAgent, AnswersAndTheirLines) {
    struct Case {
        const char *what;
        Behaviour behaviour;
        const char *line;
        bool timed; // the answer comes only with the time-out
    };
    // The 19 bytes of the status line and the blank line with 81 of "x" make the 100. The
    // kept-alive answer is complete by its Content-length, yet it is judged only at the time-out,
    // as no close comes. After a reset there is no text to show, so that line ends behind the
    // colon.
    const Case cases[] = {
        {"200 and a close", {GOOD}, "dvddns: domain 'x.example' registered", false},
        {"401", {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n"},
         "dvddns: '127.0.0.1': HTTP/1.1 401 Unauthorized", false},
        {"100 bytes and a close", {"HTTP/1.1 200 OK\r\n\r\n" + std::string(81, 'x')},
         "dvddns: domain 'x.example' registered", false},
        {"a reset", {"", Behaviour::RESET}, "dvddns: '127.0.0.1': ", false},
        {"a kept-alive answer", {"HTTP/1.1 200 OK\r\nContent-length: 2\r\n\r\nok", Behaviour::HOLD},
         "dvddns: domain 'x.example' registered", true},
        {"40 bytes and silence", {std::string(40, 'y'), Behaviour::HOLD},
         "dvddns: '127.0.0.1': yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy", true},
        {"silence", {"", Behaviour::HOLD}, "dvddns: no response from 127.0.0.1", true},
    };
    start();
    // read_by_socket_agent depends on the trace; shown_lines leaves it out, and TearDown switches
    // it off again.
    krnsock_trace(TRUE);
    size_t count = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both the last line and the search for the traced bytes must concern this case alone.
        testkit::console_lines.clear();
        provider.then(c.behaviour);
        send(DDNS_SIGNON);
        count++;
        if (c.timed) {
            // The clock may move only when the agent waits for the answer, the provider has
            // written it and the socket agent has read it. Moved earlier, the time-out could
            // overtake the bytes and the case would end as silence.
            ASSERT_TRUE(settles_in("Signon-Answer"));
            provider.answered(count);
            ASSERT_TRUE(read_by_socket_agent(c.behaviour.reply));
            // The answer has been read but not judged yet, which shows that the line below comes
            // from the time-out.
            EXPECT_FALSE(testkit::console_has(c.line));
            fake_now += 31;
        }
        ASSERT_TRUE(idle()) << state();
        EXPECT_EQ(shown_lines().back(), c.line);
    }
    EXPECT_EQ(provider.requests().size(), std::size(cases));
}

TEST_F(DdnsAgent, VerboseAndTraceSwitches) {
    struct Case {
        const char *attributes;
        std::vector<std::string> lines; // "N" stands for the socket's number
    };
    // The trace shows the request as sent, except that the credentials after "Basic" give way to
    // asterisks.
    const std::string masked_request = "GET /update?h=x.example&ip=127.0.0.1 HTTP/1.0\r\n"
                                       "Authorization: Basic ****\r\n"
                                       "User-Agent: Dorvel DDNS Agent\r\nHost: 127.0.0.1\r\n\r\n";
    // The two switches are independent: VERBOSE="0" removes the lines about connecting and the
    // result, and TRACE="1" adds the steps with the request and the answer. Tracing also words the
    // sending differently, "sending sign-on request" in place of "sending DDNS sign-on".
    const Case cases[] = {
        {"VERBOSE=\"0\"", {}},
        {"TRACE=\"1\"",
         {"dvddns: connecting to 127.0.0.1...", "dvddns: connected on socket N",
          "dvddns: sending sign-on request", masked_request,
          "dvddns: waiting for response from 127.0.0.1...",
          "dvddns: have response from DDNS server", GOOD,
          "dvddns: domain 'x.example' registered"}},
        {"TRACE=\"1\" VERBOSE=\"0\"",
         {"dvddns: connected on socket N", "dvddns: sending sign-on request", masked_request,
          "dvddns: waiting for response from 127.0.0.1...",
          "dvddns: have response from DDNS server", GOOD}},
    };
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attributes);
        // Rewritten while the agent runs: each pass must go by the file as it is then, without a
        // restart.
        definitions("", c.attributes);
        testkit::console_lines.clear();
        send(DDNS_SIGNON);
        ASSERT_TRUE(idle());
        std::vector<std::string> lines = shown_lines();
        // The socket's number differs from run to run. The fixed text is 28 characters long, so
        // from there on at least one character must follow and all must be digits; any other line
        // stays as it is and fails the comparison.
        for (std::string &line : lines)
            if (line.rfind("dvddns: connected on socket ", 0) == 0 &&
                line.find_first_not_of("0123456789", 28) == std::string::npos && line.size() > 28)
                line = "dvddns: connected on socket N";
        EXPECT_EQ(lines, c.lines);
        // Looks at the lines as shown, not at the altered copy, for the password as configured and
        // for the value sent in the header.
        for (const std::string &line : shown_lines()) {
            EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
            EXPECT_EQ(line.find("dTpzM2NyZXQ="), std::string::npos) << line;
        }
    }
    EXPECT_EQ(provider.requests().size(), std::size(cases));
}

TEST_F(DdnsAgent, EveryProfileIsServedWhateverBefallsTheOneBefore) {
    // The sink gives the services without a usable sign-on something to connect to, apart from the
    // provider whose requests are counted.
    Provider silent, sink;
    silent.then({"", Behaviour::HOLD});
    const std::string at_sink = "HOST=\"127.0.0.1\" PORT=\"" + std::to_string(sink.port) + "\"";
    // The element without NAME stands after "fake", "dead" and "silent", so a search for those
    // ends before it. A search for "nosend", "nosignon" or the undefined "nosuch" passes it and
    // reports the error.
    definitions("<svc NAME=\"silent\" HOST=\"127.0.0.1\" PORT=\"" + std::to_string(silent.port) +
                R"~("><signon SEND="x\r\n\r\n"/></svc><svc HOST="nameless"/>)~"
                "<svc NAME=\"nosend\" " + at_sink + R"~(><signon EXPECT="*"/></svc>)~"
                "<svc NAME=\"nosignon\" " + at_sink + "/>");
    // Before the next profile's lines; a refusal may show at the connect or
    // only at the write.
    struct Case {
        const char *service;
        std::vector<std::vector<std::string>> lines; // one of them
    };
    const Case cases[] = {
        {"nosuch",
         {{"dvddns: syntax error in definition file - no NAME",
           "dvddns: service 'nosuch' not defined"}}},
        {"dead",
         {{"dvddns: connecting to 127.0.0.1...", "dvddns: connection to 127.0.0.1 failed"},
          {"dvddns: connecting to 127.0.0.1...", "dvddns: sending DDNS sign-on",
           "dvddns: TCP/IP error: Connection refused"}}},
        // The element without NAME comes before these.
        {"nosend",
         {{"dvddns: syntax error in definition file - no NAME",
           "dvddns: connecting to 127.0.0.1...", "dvddns: SEND missing for '127.0.0.1'"}}},
        {"nosignon",
         {{"dvddns: syntax error in definition file - no NAME",
           "dvddns: connecting to 127.0.0.1..."}}},
    };
    // With "ddns1" set but no "ddns2", the row of profiles ends there, so the "ddns3" set next is
    // not served.
    second_profile("one.example");
    set("ddns3:service", "fake");
    start();
    size_t count = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.service);
        set("ddns:service", c.service);
        testkit::console_lines.clear();
        send(DDNS_SIGNON);
        ASSERT_TRUE(idle());
        count++;
        bool matched = false;
        // Each alternative gets the three lines of the next profile added and must then equal the
        // whole output, so an extra or missing line fails too.
        for (std::vector<std::string> lines : c.lines) {
            lines.push_back("dvddns: connecting to 127.0.0.1...");
            lines.push_back("dvddns: sending DDNS sign-on");
            lines.push_back("dvddns: domain 'one.example' registered");
            matched = matched || shown_lines() == lines;
        }
        EXPECT_TRUE(matched) << testing::PrintToString(shown_lines());
        // None of the failing services reaches this provider, so each case adds exactly one
        // request, that of "ddns1".
        const std::vector<std::string> requests = provider.answered(count);
        ASSERT_EQ(requests.size(), count) << "ddns3 is never reached";
        EXPECT_EQ(requests.back(), sign_on("one.example"));
    }

    // A socket error while the read waits: the profile ends, the next is served.
    set("ddns:service", "silent");
    testkit::console_lines.clear();
    send(DDNS_SIGNON);
    // The silent provider holds the connection, so the agent is waiting in a read when the error
    // arrives.
    ASSERT_TRUE(settles_in("Signon-Answer"));
    THREAD *main = main_thread();
    byte_t body[256];
    // The body is encoded by hand, the error's text followed by two numbers, and goes to the
    // agent's queue as if the socket agent had reported it.
    const int size = exdr_write(body, "sqq", "Connection reset by test", 0u, 0u);
    event_send(&main->queue->qid, NULL, SOCK_ERROR, body, static_cast<size_t>(size), NULL, NULL,
               NULL, 0);
    ASSERT_TRUE(idle());
    EXPECT_EQ(shown_lines(),
              (std::vector<std::string>{"dvddns: connecting to 127.0.0.1...",
                                        "dvddns: sending DDNS sign-on",
                                        "dvddns: TCP/IP error: Connection reset by test",
                                        "dvddns: connecting to 127.0.0.1...",
                                        "dvddns: sending DDNS sign-on",
                                        "dvddns: domain 'one.example' registered"}));
    EXPECT_EQ(silent.answered(1), std::vector<std::string>{"x\r\n\r\n"});
    // The count goes on from the loop: its four cases gave four requests and this pass makes the
    // fifth.
    EXPECT_EQ(provider.answered(++count).back(), sign_on("one.example"));

    // Without a service in "ddns", nothing is sent, though the built-in
    // defaults name one.
    sym_delete_symbol(table, sym_lookup_symbol(table, "ddns:service"));
    testkit::console_lines.clear();
    send(DDNS_SIGNON);
    ASSERT_TRUE(idle());
    // "ddns1" is still configured and is not served either: the pass ends at the first profile
    // without a service.
    EXPECT_EQ(provider.requests().size(), count);
    EXPECT_TRUE(shown_lines().empty());
}

TEST_F(DdnsAgent, AConnectThatTimesOutEndsItsProfile) {
    // A listener whose backlog is full: the connect waits.
    const int full = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(full, reinterpret_cast<sockaddr *>(&address), length), 0);
    // With the smallest backlog and no accept, a few connections are enough to fill the queue.
    ASSERT_EQ(listen(full, 0), 0);
    ASSERT_EQ(getsockname(full, reinterpret_cast<sockaddr *>(&address), &length), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 8; i++) {
        // Non-blocking, since the connects that find the queue full stay pending and would
        // otherwise stop the test. Their results are ignored because either outcome helps to fill
        // it.
        const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(filler, reinterpret_cast<sockaddr *>(&address), length);
        fillers.push_back(filler);
    }
    definitions("<svc NAME=\"full\" HOST=\"127.0.0.1\" PORT=\"" +
                std::to_string(ntohs(address.sin_port)) +
                R"~("><signon SEND="x\r\n\r\n"/></svc>)~");
    set("ddns:service", "full");
    // The profile after it uses the working service and the usual domain, so sign_on() without an
    // argument is the request to expect.
    second_profile("x.example");
    start();
    send(DDNS_SIGNON);
    // The agent is still connecting and not yet waiting for an answer, so the time-out below is
    // that of the connect.
    ASSERT_TRUE(settles_in("Signon-Connect"));
    fake_now += 31;
    ASSERT_TRUE(idle());
    EXPECT_EQ(shown_lines(), (std::vector<std::string>{"dvddns: connecting to 127.0.0.1...",
                                                       "dvddns: no response from 127.0.0.1",
                                                       "dvddns: connecting to 127.0.0.1...",
                                                       "dvddns: sending DDNS sign-on",
                                                       "dvddns: domain 'x.example' registered"}));
    EXPECT_EQ(provider.answered(1), std::vector<std::string>{sign_on()});
    for (int filler : fillers) close(filler);
    close(full);
}

TEST_F(DdnsAgent, ABadDefinitionFileEndsTheThread) {
    struct Case {
        const char *what;
        const char *content; // NULL: no file
        const char *line;    // its beginning
    };
    const Case cases[] = {
        {"not well-formed", "<services><svc NAME=\"x\"></services>",
         "dvddns: error in 'ddnsdef.xml': "},
        {"missing", NULL, "dvddns: cannot read 'ddnsdef.xml': "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The case before has ended the agent's thread, so each one needs a new kernel. SetUp also
        // writes a good definition file, which is then overwritten or removed.
        TearDown();
        SetUp();
        testkit::ScopedEnv path("PATH", dir.c_str()); // nothing else to find
        if (c.content)
            testkit::write_file("ddnsdef.xml", c.content);
        else
            std::filesystem::remove("ddnsdef.xml");
        // This succeeds in spite of the bad file, because an agent that is not enabled does not
        // read it until the first pass.
        start();
        send(DDNS_SIGNON);
        ASSERT_TRUE(testkit::run_kernel_until([] {
            THREAD *operator_thread = thread_lookup("krnoper", "");
            // The thread may be gone before its last line is on the console, so the operator's
            // queue must be empty as well.
            return main_thread() == nullptr && operator_thread->queue->cur_events == 0;
        }));
        ASSERT_FALSE(shown_lines().empty());
        // Compares the beginning, as what follows the colon is the parser's or the system's own
        // wording.
        EXPECT_EQ(shown_lines().back().rfind(c.line, 0), 0u) << shown_lines().back();
        EXPECT_TRUE(provider.requests().empty());
    }
}

TEST_F(DdnsAgent, ShutdownEndsTheThreadAndStrayEventsAreRefused) {
    start();
    // Names are found without case: the agent's own is in capitals.
    ASSERT_NE(thread_lookup("dvddns", "main"), nullptr);
    // start has called the agent's init twice, so the single thread also shows that the second
    // call made none.
    testkit::expect_started(
        {.name = "DVDDNS", .threads = 1, .max_threads = 1, .thread_names = {"main"}});
    // An event the agent's dialog does not declare; it must be reported on the console and not end
    // the thread or the kernel.
    send(WSX_REQUEST);
    krn_exec_full();
    krn_exec_full();
    EXPECT_TRUE(testkit::console_has("Event WSX_REQUEST not declared by DVDDNS"));
    krn_shutdown();
    krn_exec_full();
    // The thread is gone after one full run. TearDown then shuts the kernel down once more, which
    // has to be harmless.
    EXPECT_EQ(main_thread(), nullptr);
}

TEST_F(DdnsAgent, DialogMatchesGolden) {
    start();
    // A wanted change to the agent's states or events must be made in the recorded dialog too.
    testkit::expect_dialog_as_golden("DVDDNS", "dvddns.dlg");
}

} // namespace

// Copies the name and the body out of the thread's current event, so the tests can read them after
// the event is gone. The body is taken by its size, since it is binary and may hold zero bytes.
static void keep_message(THREAD *thread) {
    const EVENT *event = thread->event;
    kept.push_back({event->name, std::string(reinterpret_cast<const char *>(event->body),
                                             event->body_size)});
}
