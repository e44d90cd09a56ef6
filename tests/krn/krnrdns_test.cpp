// The resolver agent in a running kernel under a clock the test moves: a
// stand-in requester sends it look-ups, and UDP responders on loopback,
// served by a thread of the test, answer its queries as each case says.
#include <gtest/gtest.h>

#include "tests/conskit.h"
#include "tests/krnkit.h"
#include "tests/testkit.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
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
#include "krn/krnrdns.h"
#include "krn/krnrdnsl.h"
#include "tests/krn/keeper.h"
#include "tests/krn/rdns_bytes.h"
#include "utl/utlmem.h"

using namespace rdns_bytes;

// --- The requester: every reply is kept --------------------------------------

namespace {

// One reply as the requester saw it. For a failure the address, host and tag keep their defaults,
// because such an event carries no record.
struct Reply {
    std::string name;
    bool has_sender = false;
    qbyte address = 0;
    std::string host;
    qbyte tag = 0;
};
// In order of arrival. Tests may clear it midway, so an index counts from the last clearing.
std::vector<Reply> replies;

} // namespace

static void keep_message(THREAD *thread) {
    const EVENT *event = thread->event;
    Reply reply;
    reply.name = event->name;
    reply.has_sender = event->sender.ident != 0;
    if (reply.name == HOST_NAME || reply.name == HOST_IP) {
        KRN_HOST_NAME_RECORD *record = NULL;
        ASSERT_EQ(get_krn_host_name(event->body, &record), 0);
        reply.address = record->address;
        reply.host = record->host_name;
        reply.tag = record->tag;
        // The fields were copied into the reply above, so the record can go; keeping it would also
        // disturb the tests that watch mem_used.
        free_krn_host_name(&record);
    } else {
        EXPECT_EQ(event->body_size, 1u);
    }
    replies.push_back(reply);
}

namespace {

// --- Responders --------------------------------------------------------------

struct Query {
    int server; // index of the responder socket
    Bytes bytes;
};

// The table's server answers on a high port of 127.0.0.8; referred
// servers are asked on port 53 of 127.0.0.8 and 127.0.0.9.
enum { TABLE_SERVER = 0, REFERRED_8 = 1, REFERRED_9 = 2 };

// One worker thread serves up to three UDP sockets: it records each query, lets the handler build
// the answers and sends them. The test's thread looks at the record through queries() and can
// answer later through release(). The mutex guards the handler and the record but not the sockets
// and ports, so every open() has to come before start().
class Responders {
  public:
    using Handler = std::function<std::vector<Bytes>(int server, const Bytes &query)>;

    bool open(int index, const char *address, uint16_t port) {
        int sock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = inet_addr(address);
        // Fails for port 53 without the needed rights, for example; the caller decides whether
        // that skips the test.
        if (bind(sock, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0) {
            close(sock);
            return false;
        }
        socklen_t size = sizeof where;
        // With port 0 the system picks a free one, and only this call tells which.
        getsockname(sock, reinterpret_cast<sockaddr *>(&where), &size);
        socks[index] = sock;
        ports[index] = ntohs(where.sin_port);
        return true;
    }
    void start() {
        worker = testkit::helper_thread([this] { serve(); });
    }
    ~Responders() {
        stop = true;
        // The worker looks at the flag at least every 20 ms, between polls. The sockets are closed
        // after it has ended, so it cannot use a descriptor that is already gone.
        if (worker.joinable()) worker.join();
        for (int sock : socks)
            if (sock >= 0) close(sock);
    }
    // Takes effect from the next query on. While no handler is set, queries are recorded but stay
    // unanswered, which is how tests hold one back for release().
    void set(Handler h) {
        std::lock_guard<std::mutex> lock(mutex);
        handler = std::move(h);
    }
    std::vector<Query> queries() {
        std::lock_guard<std::mutex> lock(mutex);
        // A copy without the peers, so the caller can go through it while the worker adds more.
        return std::vector<Query>(seen.begin(), seen.end());
    }
    // Answers a query held back (the last one unless said), built by the function.
    void release(const std::function<Bytes(const Bytes &)> &answer, int which = -1) {
        // Held until the answer is sent, because the query below is a reference into the record,
        // which may move when the worker adds to it.
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_FALSE(seen.empty());
        const Seen &query = which < 0 ? seen.back() : seen.at(static_cast<size_t>(which));
        Bytes reply = answer(query.bytes);
        // Goes out through the socket the query came in on, so the answer bears the address and
        // port that were asked.
        sendto(socks[query.server], reply.data(), reply.size(), 0,
               reinterpret_cast<const sockaddr *>(&query.peer), sizeof query.peer);
    }

    // The value -1 marks a slot that is not open; serve() and the destructor pass over it.
    int socks[3] = {-1, -1, -1};
    uint16_t ports[3] = {};

  private:
    void serve() {
        while (!stop) {
            pollfd entries[3];
            // Maps a poll entry back to its responder. With slots 0 and 2 open, the second entry
            // has e = 1 and index[1] = 2.
            int count = 0, index[3];
            for (int i = 0; i < 3; i++)
                if (socks[i] >= 0) {
                    entries[count] = {socks[i], POLLIN, 0};
                    index[count++] = i;
                }
            // The short limit lets the loop look at the stop flag when no query comes.
            if (poll(entries, static_cast<nfds_t>(count), 20) <= 0) continue;
            for (int e = 0; e < count; e++) {
                if (!(entries[e].revents & POLLIN)) continue;
                char data[2048];
                sockaddr_in peer{};
                socklen_t size = sizeof peer;
                ssize_t got = recvfrom(entries[e].fd, data, sizeof data, 0,
                                       reinterpret_cast<sockaddr *>(&peer), &size);
                if (got <= 0) continue;
                std::vector<Bytes> answers;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    // Recorded before any answer goes out, so once a reply has reached the test
                    // its query is already counted in queries().
                    seen.push_back({{index[e], Bytes(data, static_cast<size_t>(got))}, peer});
                    // Runs with the mutex held, so a handler must not call set(), queries() or
                    // release(): the mutex is not recursive and the worker would block itself.
                    if (handler) answers = handler(index[e], seen.back().bytes);
                }
                // Sent in the order given, which lets a handler put wrong datagrams ahead of the
                // right one. An empty list leaves the query unanswered.
                for (const Bytes &answer : answers)
                    sendto(entries[e].fd, answer.data(), answer.size(), 0,
                           reinterpret_cast<sockaddr *>(&peer), size);
            }
        }
    }

    std::thread worker;
    // Atomic because the destructor sets it in the test's thread while the worker reads it.
    std::atomic<bool> stop{false};
    std::mutex mutex;
    Handler handler;
    struct Seen : Query {
        sockaddr_in peer; // where the answer goes
    };
    std::vector<Seen> seen;
};

// The answer to a query: its identifier and question, then the records.
Bytes answer_to(const Bytes &query, unsigned an, unsigned ns, unsigned ar, const Bytes &records,
                unsigned rcode = 0, bool available = true) {
    // The identifier is the first two bytes, high byte first. The casts keep a byte above 127 from
    // being extended as a negative number.
    unsigned id = static_cast<unsigned char>(query[0]) << 8 | static_cast<unsigned char>(query[1]);
    // The third header byte: 0x80 marks a response and 0x04 an authoritative one, while the lowest
    // bit, recursion desired, is taken over from the query.
    unsigned flags = 0x84 | (query[2] & 1);
    // The header takes 12 bytes, so the rest of the query is its question, which is repeated
    // unchanged.
    return header(1, an, ns, ar, rcode, flags, id, available) + query.substr(12) + records;
}
Bytes ptr_answer(const Bytes &query, const char *host, unsigned long ttl = 600) {
    // The two bytes C0 0C are a compression pointer to offset 12, where the question's name
    // starts, so the record belongs to the name that was asked. Type 12 is PTR.
    return answer_to(query, 1, 0, 0, rr(Bytes("\xC0\x0C", 2), 12, ttl, name(host)));
}
Bytes a_answer(const Bytes &query, const char *dotted, unsigned long ttl = 600) {
    // Type 1 is an address record; its owner is the question's name again, through the same
    // pointer.
    return answer_to(query, 1, 0, 0, rr(Bytes("\xC0\x0C", 2), 1, ttl, a_data(dotted)));
}
int query_type(const Bytes &query) {
    // A query ends with two bytes of type and two of class, so the third byte from the end is the
    // low byte of the type: 1 for an address, 12 for PTR.
    return static_cast<unsigned char>(query[query.size() - 3]);
}
bool asks_recursion(const Bytes &query) {
    // The lowest bit of the third header byte, recursion desired.
    return query[2] & 1;
}
// The dotted question of a query: the name in its labels.
std::string asked(const Bytes &query) {
    std::string text;
    // Each label is a length byte and its text, and a length of 0 ends the name. For "ns9.test"
    // the loop reads 3 at offset 12, 4 at offset 16 and the closing 0 at offset 21.
    for (size_t at = 12; at < query.size() && query[at]; at += 1 + query[at]) {
        if (!text.empty()) text += '.';
        text += query.substr(at + 1, static_cast<size_t>(query[at]));
    }
    return text;
}

// --- The fixture -------------------------------------------------------------

class Resolver : public testkit::TempDirTest {
  protected:
    Resolver() : TempDirTest("krnrdns") {}

    void SetUp() override {
        TempDirTest::SetUp();
        replies.clear();
        // Points the ETC variable at the test's own directory, so that the hosts and resolv.conf
        // files written by start() are the ones read.
        etc.set(dir.c_str());
        fake_now = 1700000000;
        krn_set_clock(fake_clock);
        // Port 0 takes any free port. The socket is opened here because the worker, which start()
        // launches, must find it in place.
        ASSERT_TRUE(servers.open(TABLE_SERVER, "127.0.0.8", 0));
    }
    void TearDown() override {
        if (started) {
            krn_shutdown(); // every look-up ends through its dialog
            krn_exec_full();
            krn_term();
        }
        // The clock and the flag below are global and outlive the test, so both are put back for
        // the next one.
        krn_set_clock(NULL);
        dns_recursive = FALSE;
        TempDirTest::TearDown();
    }

    // Starts the kernel with this hosts file and the table server alone.
    void start(const std::string &hosts = "") {
        // Both files have to exist before the first kernel pass below, in which the master reads
        // them.
        testkit::write_file(at("hosts"), hosts);
        testkit::write_file(at("resolv.conf"), "");
        servers.start();
        ASSERT_EQ(krn_init(), 0);
        started = true;
        ASSERT_EQ(krnrdns_init(), 0);
        clientq =
            keeper("client", {HOST_NAME, HOST_IP, HOST_END, HOST_ERROR, HOST_TIMEOUT}, NO_EVENT)
                ->queue->qid;
        rdnsq = thread_lookup("krnrdns", "")->queue->qid;
        timeq = thread_lookup("krntime", "")->queue->qid;
        krn_exec_full(); // the master loads the hosts file and the (empty) resolver file
        // Filled in only now, so that what the master loads from its files cannot replace these
        // entries.
        use_servers({{inet_addr("127.0.0.8"), servers.ports[TABLE_SERVER]}});
    }
    struct Server {
        // In network byte order, as inet_addr returns it, while the port is in host order and is
        // converted when the table is filled.
        qbyte address;
        uint16_t port;
    };
    static void use_servers(const std::vector<Server> &list) {
        memset(&server_list, 0, sizeof server_list);
        for (const Server &s : list) {
            sockaddr_in &entry = server_list.ns_addr[server_list.count];
            entry.sin_family = AF_INET;
            entry.sin_addr.s_addr = s.address;
            entry.sin_port = htons(s.port);
            // The count is the index of the entry being filled and moves on with this last
            // assignment. Servers start without the recursion flag; a test that wants it sets it
            // after start().
            server_list.recursive[server_list.count++] = FALSE;
        }
    }

    // An address of 0 leaves the resolver to work it out from the dotted text.
    void get_name(const std::string &dotted, qbyte tag, qbyte address = 0) {
        lsend_get_host_name(&rdnsq, &clientq, NULL, NULL, NULL, 0, address, dotted.c_str(), tag);
    }
    void get_ip(const std::string &host, qbyte tag) {
        lsend_get_host_ip(&rdnsq, &clientq, NULL, NULL, NULL, 0, host.c_str(), tag);
    }
    // Moves the clock on and lets the timer agent see it, as the alarm would.
    void later(time_t seconds) {
        fake_now += seconds;
        // Changing the clock alone does not wake the timer agent; it looks at its alarms when this
        // signal arrives.
        send_signal(&timeq, TIMER);
    }

    // Kernel passes until the test holds; bounded in time.
    static bool run_until(const std::function<bool()> &done) {
        return testkit::run_kernel_until(done);
    }
    static bool replied(size_t count) {
        // Further replies do not make this fail, so tests that care about surplus traffic compare
        // the number of queries as well.
        return run_until([count] { return replies.size() >= count; });
    }
    bool queried(size_t count) {
        return run_until([&] { return servers.queries().size() >= count; });
    }
    // Until the thread waits in the state with nothing left in its queue,
    // and the socket agent has taken every request (so that its time-outs
    // count from the clock as it stands).
    static bool settled(const char *thread_name, const char *state) {
        return run_until([&] {
            // Looked up again on each pass, since the thread may not exist yet or may have ended;
            // either way the test does not hold and the kernel goes on.
            THREAD *thread = thread_lookup("krnrdns", thread_name);
            THREAD *sock = thread_lookup("krnsock", "");
            return thread && thread->status == THREAD_WAITING && thread->queue->cur_events == 0 &&
                   strcmp(thread->queue->agent->sname_tbl[thread->state], state) == 0 &&
                   !holds_request(sock);
        });
    }
    static bool holds_request(const THREAD *sock) {
        auto is_request = [](const EVENT *event) {
            // The agent's own _TIMEOUT event is no request, so it does not count as work still to
            // be taken.
            return event && strcmp(event->name, "_TIMEOUT") != 0;
        };
        // A request may be in hand already and no longer in the queue, so both places are checked.
        if (is_request(sock->event)) return true;
        for (EVENT *event = event_iterate(sock->queue, NULL); event;
             event = event_iterate(sock->queue, event))
            if (is_request(event)) return true;
        return false;
    }

    testkit::ScopedEnv etc{"ETC"};
    // Destroyed after TearDown has run, so the responders are still there while the kernel shuts
    // down.
    Responders servers;
    // Tells TearDown that krn_init succeeded and the kernel has to be ended.
    bool started = false;
    QUEUE_ID clientq{}, rdnsq{}, timeq{};
    testkit::ConsoleCapture console; // keeps the output quiet
};

// The tag, host and address are compared for successful replies only; for a failure the name and
// the missing sender are all there is to check.
void expect_reply(const Reply &reply, const char *name, qbyte tag = 0, const char *host = nullptr,
                  const char *dotted = nullptr) {
    EXPECT_EQ(reply.name, name);
    bool success = reply.name == HOST_NAME || reply.name == HOST_IP;
    EXPECT_EQ(reply.has_sender, success) << "failures go without sender";
    if (!success) return;
    EXPECT_EQ(reply.tag, tag);
    if (host) {
        EXPECT_EQ(reply.host, host);
    }
    if (dotted) {
        EXPECT_EQ(reply.address, inet_addr(dotted));
    }
}

} // namespace

TEST_F(Resolver, RequestsForOneKeyShareOneQuery) {
    start();
    get_name("10.1.2.3", 1);
    // No handler is set, so the query stays open and the second request finds the look-up still
    // running.
    ASSERT_TRUE(queried(1));
    get_name("10.1.2.3", 2);
    // The master must have taken the second request before the answer is released. Otherwise it
    // could be served from the cache, and the test would not show that it joined.
    ASSERT_TRUE(settled("", "Master-Input"));
    servers.release([](const Bytes &q) { return ptr_answer(q, "host.example"); });
    ASSERT_TRUE(replied(2));
    // The one that joined last is answered first, each with its own tag.
    expect_reply(replies[0], HOST_NAME, 2, "host.example", "10.1.2.3");
    expect_reply(replies[1], HOST_NAME, 1, "host.example", "10.1.2.3");
    // The address is asked as a reverse name, with its four numbers in opposite order.
    EXPECT_EQ(asked(servers.queries()[0].bytes), "3.2.1.10.in-addr.arpa");

    // Host names differing in case share a look-up; replies carry the first spelling.
    replies.clear();
    get_ip("Host.Example", 3);
    ASSERT_TRUE(queried(2));
    get_ip("host.example", 4);
    ASSERT_TRUE(settled("", "Master-Input"));
    servers.release([](const Bytes &q) { return a_answer(q, "10.7.7.7"); });
    ASSERT_TRUE(replied(2));
    expect_reply(replies[0], HOST_IP, 4, "Host.Example", "10.7.7.7");
    expect_reply(replies[1], HOST_IP, 3, "Host.Example", "10.7.7.7");
    // The record of queries is not cleared between the halves: one for the address, one for the
    // host name.
    EXPECT_EQ(servers.queries().size(), 2u);
    EXPECT_EQ(query_type(servers.queries()[1].bytes), 1);
}

TEST_F(Resolver, NoServerOrNoKeyIsAnErrorAtOnce) {
    start("10.0.0.1 alpha\n");
    use_servers({});
    // The hosts file knows this address, yet the reply is an error: an empty server table is
    // noticed before the cache is searched.
    get_name("10.0.0.1", 1);
    ASSERT_TRUE(replied(1));
    expect_reply(replies[0], HOST_ERROR);

    use_servers({{inet_addr("127.0.0.8"), servers.ports[TABLE_SERVER]}});
    get_name("", 2);
    // This name and the next one exceed the 253 characters a DNS name can have in dotted form, so
    // they are refused without a query, like the empty key above.
    get_ip(std::string(2000, 'a'), 3);
    get_ip(std::string(254, 'b'), 4);
    ASSERT_TRUE(replied(4));
    // All four replies are alike, so the order in which they came does not matter.
    for (const Reply &reply : replies) expect_reply(reply, HOST_ERROR);
    EXPECT_TRUE(servers.queries().empty());
    // A server entry 0.0.0.0 fails the look-up without trying the others.
    use_servers({{0, 53}, {inet_addr("127.0.0.8"), servers.ports[TABLE_SERVER]}});
    get_name("10.0.0.2", 5);
    ASSERT_TRUE(replied(5));
    expect_reply(replies[4], HOST_ERROR);
    EXPECT_TRUE(servers.queries().empty());
}

TEST_F(Resolver, AddressComesFromTheTextAndTheCacheAnswersAgain) {
    start();
    servers.set(
        [](int, const Bytes &q) { return std::vector<Bytes>{ptr_answer(q, "h.example", 30)}; });
    // No address is passed, so the one in the reply can only come from the dotted text.
    get_name("10.1.2.3", 7);
    ASSERT_TRUE(replied(1));
    expect_reply(replies[0], HOST_NAME, 7, "h.example", "10.1.2.3");
    // From the cache for the record's 30 seconds, then asked again.
    get_name("10.1.2.3", 8);
    ASSERT_TRUE(replied(2));
    expect_reply(replies[1], HOST_NAME, 8, "h.example", "10.1.2.3");
    EXPECT_EQ(servers.queries().size(), 1u);
    // One second past the record's 30, so the entry no longer serves and a second query goes out.
    fake_now += 31;
    get_name("10.1.2.3", 9);
    ASSERT_TRUE(replied(3));
    EXPECT_EQ(servers.queries().size(), 2u);
}

TEST_F(Resolver, SilentServerThenAllOnesThenNegativeCache) {
    start();
    // The second server is the all-ones address. The look-up ends there as not found, with no
    // further query to the responder.
    use_servers({{inet_addr("127.0.0.8"), servers.ports[TABLE_SERVER]}, {INADDR_NONE, 53}});
    get_name("10.0.0.3", 1);
    // The socket agent counts the time-out from the clock at the moment it takes the request, so
    // the clock must not move before that.
    ASSERT_TRUE(settled("10.0.0.3", "Read-Answer"));
    // The clock alone is enough here: no timer signal is needed for the socket agent to notice an
    // input time-out.
    fake_now += 11; // the input time-out
    ASSERT_TRUE(replied(1));
    expect_reply(replies[0], HOST_END);
    // For 120 seconds the key fails from the cache, and its text answers an
    // address look-up.
    get_name("10.0.0.3", 2);
    ASSERT_TRUE(replied(2));
    get_ip("10.0.0.3", 3);
    ASSERT_TRUE(replied(3));
    expect_reply(replies[1], HOST_END);
    // The failed entry still holds the address and its text, so it can serve a look-up that gives
    // the text as a host name.
    expect_reply(replies[2], HOST_IP, 3, "10.0.0.3", "10.0.0.3");
    EXPECT_EQ(servers.queries().size(), 1u);
    fake_now += 121;
    get_name("10.0.0.3", 4);
    // A second query is proof enough. The look-up stays open and ends with the shutdown in
    // TearDown.
    ASSERT_TRUE(queried(2));
}

TEST_F(Resolver, RecursionIsAskedAgainWithoutTheFlag) {
    start();
    // Set after start(), which fills the table with the flag off.
    server_list.recursive[0] = TRUE;
    servers.set([](int, const Bytes &q) {
        // Says that recursion is not available and brings no records, so the resolver has to ask
        // again.
        if (asks_recursion(q)) return std::vector<Bytes>{answer_to(q, 0, 0, 0, "", 0, false)};
        return std::vector<Bytes>{ptr_answer(q, "plain.example")};
    });
    get_name("10.1.2.3", 1);
    ASSERT_TRUE(replied(1));
    expect_reply(replies[0], HOST_NAME, 1, "plain.example");
    auto queries = servers.queries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_TRUE(asks_recursion(queries[0].bytes));
    EXPECT_FALSE(asks_recursion(queries[1].bytes));
    EXPECT_EQ(asked(queries[1].bytes), asked(queries[0].bytes));
    // The resolver clears the flag in the shared table, which is why the next look-up needs one
    // query rather than two.
    EXPECT_FALSE(server_list.recursive[0]);
    // Later look-ups ask that server without the flag at once.
    get_name("10.1.2.4", 2);
    ASSERT_TRUE(replied(2));
    ASSERT_EQ(servers.queries().size(), 3u);
    EXPECT_FALSE(asks_recursion(servers.queries()[2].bytes));
}

TEST_F(Resolver, NonExistentDomainIsCachedFor120Seconds) {
    start();
    servers.set(
        [](int, const Bytes &q) { return std::vector<Bytes>{answer_to(q, 0, 0, 0, "", 3)}; });
    get_ip("nowhere.example", 1);
    ASSERT_TRUE(replied(1));
    expect_reply(replies[0], HOST_END);
    // Exactly 120 seconds later the entry still serves; one second more and the name is asked
    // again.
    fake_now += 120;
    get_ip("nowhere.example", 2);
    ASSERT_TRUE(replied(2));
    expect_reply(replies[1], HOST_END);
    EXPECT_EQ(servers.queries().size(), 1u);
    fake_now += 1;
    get_ip("nowhere.example", 3);
    ASSERT_TRUE(replied(3));
    EXPECT_EQ(servers.queries().size(), 2u);
}

TEST_F(Resolver, ReferralsWithAndWithoutGlue) {
    // Referred servers are asked on port 53, which needs root.
    if (!servers.open(REFERRED_8, "127.0.0.8", 53) || !servers.open(REFERRED_9, "127.0.0.9", 53))
        GTEST_SKIP() << "port 53 of 127.0.0.8 and 127.0.0.9 cannot be bound";
    start();
    servers.set([](int server, const Bytes &q) {
        std::string question = asked(q);
        if (server == TABLE_SERVER && question == "1.0.0.10.in-addr.arpa")
            return std::vector<Bytes>{
                answer_to(q, 0, 1, 1,
                          rr(name("10.in-addr.arpa"), 2, 60, name("ns9.test")) +
                              rr(name("ns9.test"), 1, 60, a_data("127.0.0.9")),
                          0)};
        if (server == TABLE_SERVER && question == "2.0.0.10.in-addr.arpa")
            return std::vector<Bytes>{
                answer_to(q, 0, 1, 0, rr(name("10.in-addr.arpa"), 2, 60, name("ns9.test")))};
        if (server == REFERRED_8 && question == "ns9.test")
            return std::vector<Bytes>{a_answer(q, "127.0.0.9")};
        if (server == REFERRED_9) return std::vector<Bytes>{ptr_answer(q, "referred.example")};
        return std::vector<Bytes>{};
    });
    get_name("10.0.0.1", 1);
    ASSERT_TRUE(replied(1));
    expect_reply(replies[0], HOST_NAME, 1, "referred.example");
    auto queries = servers.queries();
    // One query to the table server and one to the server it referred to; the address that came
    // along saved a third.
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[1].server, REFERRED_9);
    EXPECT_EQ(asked(queries[1].bytes), "1.0.0.10.in-addr.arpa");

    // Without glue the name server's address is asked of the current server first.
    get_name("10.0.0.2", 2);
    ASSERT_TRUE(replied(2));
    expect_reply(replies[1], HOST_NAME, 2, "referred.example");
    queries = servers.queries();
    // Three more: the question to the table server, the address of ns9.test, then the question to
    // 127.0.0.9. The address from the first look-up is not used again.
    ASSERT_EQ(queries.size(), 5u);
    EXPECT_EQ(queries[3].server, REFERRED_8);
    EXPECT_EQ(asked(queries[3].bytes), "ns9.test");
    EXPECT_EQ(query_type(queries[3].bytes), 1);
    EXPECT_EQ(queries[4].server, REFERRED_9);
    EXPECT_EQ(asked(queries[4].bytes), "2.0.0.10.in-addr.arpa");
}

TEST_F(Resolver, DatagramsThatAreNotTheAnswerAreDropped) {
    start();
    servers.set([](int, const Bytes &q) {
        Bytes wrong_id = ptr_answer(q, "wrong-id.example");
        // Flips one bit in the low byte of the identifier; everything else would fit.
        wrong_id[1] ^= 1;
        Bytes other = ptr_answer(q, "other.example");
        // Offset 12 holds the length of the first label and offset 13 its first character, so the
        // question becomes "9.2.1.10.in-addr.arpa".
        other[13] = '9'; // another question
        Bytes incomplete = ptr_answer(q, "cut.example");
        // The last record now claims more data than the datagram holds.
        incomplete.resize(incomplete.size() - 5);
        return std::vector<Bytes>{wrong_id, other, incomplete, ptr_answer(q, "right.example")};
    });
    get_name("10.1.2.3", 1);
    ASSERT_TRUE(replied(1));
    expect_reply(replies[0], HOST_NAME, 1, "right.example");
    // The three bad datagrams were passed over while waiting on the same query; none of them led
    // to asking again.
    EXPECT_EQ(servers.queries().size(), 1u);
}

TEST_F(Resolver, QueryIdentifiersDiffer) {
    start();
    servers.set([](int, const Bytes &q) { return std::vector<Bytes>{ptr_answer(q, "h.example")}; });
    for (qbyte i = 1; i <= 8; i++) get_name("10.0.1." + std::to_string(i), i);
    ASSERT_TRUE(replied(8));
    std::vector<Bytes> identifiers;
    for (const Query &q : servers.queries()) identifiers.push_back(q.bytes.substr(0, 2));
    std::sort(identifiers.begin(), identifiers.end());
    // Sorting puts equal identifiers side by side, so unique counts the distinct ones. Five of
    // eight are enough, which leaves room for chance repeats.
    EXPECT_GT(std::unique(identifiers.begin(), identifiers.end()) - identifiers.begin(), 4);
}

TEST_F(Resolver, StrayInputReportIsWaitedOut) {
    start();
    get_name("10.1.2.3", 1);
    ASSERT_TRUE(settled("10.1.2.3", "Read-Answer"));
    THREAD *look_up = thread_lookup("krnrdns", "10.1.2.3");
    ASSERT_NE(look_up, nullptr);
    // Tells the look-up that its socket has input although no datagram has come.
    lsend_sock_input_ok(&look_up->queue->qid, NULL, NULL, NULL, NULL, 0, 0, 0);
    // An empty queue is part of being settled, so the stray report has been handled and the
    // look-up is waiting for input once more.
    ASSERT_TRUE(settled("10.1.2.3", "Read-Answer"));
    servers.release([](const Bytes &q) { return ptr_answer(q, "h.example"); });
    ASSERT_TRUE(replied(1));
    expect_reply(replies[0], HOST_NAME, 1, "h.example");
}

TEST_F(Resolver, LookUpTimesOutAfter60Seconds) {
    // The limit counts from the first query. Its alarm goes to the timer
    // agent only once the look-up moves on from its first server, whose
    // silence ends it sooner in any case; a silent first server alone ends
    // the look-up as not found.
    ASSERT_TRUE(servers.open(REFERRED_9, "127.0.0.9", 0));
    start();
    use_servers({{inet_addr("127.0.0.8"), servers.ports[TABLE_SERVER]},
                 {inet_addr("127.0.0.9"), servers.ports[REFERRED_9]}});
    get_name("10.1.2.3", 1);
    ASSERT_TRUE(settled("10.1.2.3", "Read-Answer"));
    // Ends the wait for the first server, and the look-up turns to the second.
    later(11);
    ASSERT_TRUE(queried(2));
    // By now the alarm is with the timer agent and the second wait has begun, so the next step of
    // the clock counts for both.
    ASSERT_TRUE(settled("10.1.2.3", "Read-Answer"));
    // Makes 61 seconds since the first query. The second server's input time-out is past as well,
    // but the limit for the whole look-up decides the reply.
    later(50);
    ASSERT_TRUE(replied(1));
    expect_reply(replies[0], HOST_TIMEOUT);
    get_name("10.1.2.3", 2);
    ASSERT_TRUE(replied(2));
    // The key that timed out now fails from the cache, as the unchanged number of queries shows.
    expect_reply(replies[1], HOST_END);
    EXPECT_EQ(servers.queries().size(), 2u);

    // With a single server its silence ends the look-up after 11 seconds, long before the limit,
    // and as not found.
    use_servers({{inet_addr("127.0.0.8"), servers.ports[TABLE_SERVER]}});
    get_name("10.1.2.4", 3);
    ASSERT_TRUE(settled("10.1.2.4", "Read-Answer"));
    later(11);
    ASSERT_TRUE(replied(3));
    expect_reply(replies[2], HOST_END);
}

TEST_F(Resolver, HostsFileAndRecordTtlInTheCache) {
    start("10.0.0.1 alpha beta # gamma\n"
          "10.0.0.2 alpha\n"
          "  # 10.0.0.3 commented\n"
          "10.0.0.4\n"
          "\n");
    servers.set([](int, const Bytes &q) {
        if (asked(q) == "zero.test") return std::vector<Bytes>{a_answer(q, "10.0.0.9", 0)};
        return std::vector<Bytes>{answer_to(q, 0, 0, 0, "", 3)};
    });
    get_name("10.0.0.1", 1); // the name added last for the address
    get_ip("alpha", 2);      // the first line that names a host wins
    get_ip("beta", 3);
    ASSERT_TRUE(replied(3));
    expect_reply(replies[0], HOST_NAME, 1, "beta", "10.0.0.1");
    expect_reply(replies[1], HOST_IP, 2, "alpha", "10.0.0.1");
    expect_reply(replies[2], HOST_IP, 3, "beta", "10.0.0.1");
    EXPECT_TRUE(servers.queries().empty());
    for (const char *unknown : {"gamma", "commented"}) get_ip(unknown, 4);
    get_name("10.0.0.4", 5);
    ASSERT_TRUE(replied(6));
    for (size_t i = 3; i < 6; i++) expect_reply(replies[i], HOST_END);
    // One query for each of the three unknown keys, so none of them was in the cache.
    EXPECT_EQ(servers.queries().size(), 3u);

    // A TTL of 0 serves within the same second only.
    get_ip("zero.test", 6);
    ASSERT_TRUE(replied(7));
    get_ip("zero.test", 7);
    ASSERT_TRUE(replied(8));
    expect_reply(replies[7], HOST_IP, 7, "zero.test", "10.0.0.9");
    EXPECT_EQ(servers.queries().size(), 4u);
    // Even one second is more than a lifetime of 0 allows, so the name is asked a fifth time.
    fake_now += 1;
    get_ip("zero.test", 8);
    ASSERT_TRUE(replied(9));
    EXPECT_EQ(servers.queries().size(), 5u);
    // Hosts-file names never expire.
    fake_now += 100000;
    get_ip("alpha", 9);
    ASSERT_TRUE(replied(10));
    expect_reply(replies[9], HOST_IP, 9, "alpha", "10.0.0.1");
}

TEST_F(Resolver, SweepRemovesExpiredEntries) {
    start();
    servers.set(
        [](int, const Bytes &q) { return std::vector<Bytes>{answer_to(q, 0, 0, 0, "", 3)}; });
    for (qbyte i = 1; i <= 20; i++) get_name("10.0.2." + std::to_string(i), i);
    ASSERT_TRUE(replied(20));
    // The threads have to be gone before memory is measured, or their own release could pass for
    // the sweep.
    ASSERT_TRUE(run_until([] { return thread_lookup("krnrdns", "10.0.2.20") == nullptr; }));
    uint32_t with_entries = mem_used();
    later(600); // expired, and the master's sweep falls due
    // Wants a drop of more than 320 bytes, 16 for each of the 20 entries, so the test does not
    // depend on the exact size of an entry.
    EXPECT_TRUE(run_until([&] { return mem_used() < with_entries - 20 * 16; }));
}

// Many addresses at once: each is found in the cache by its address until
// its record expires, and again after the sweep has removed it.
TEST_F(Resolver, CacheFindsEveryAddressUntilItExpires) {
    start();
    enum { NAMED = 200, UNNAMED = 10 };
    // "<i>.3.0.10.in-addr.arpa" is h<i>.example for 30 seconds; 10.0.4.x has no name.
    servers.set([](int, const Bytes &q) {
        std::string question = asked(q);
        // The first label is the last number of the address: "7.3.0.10.in-addr.arpa" gives "7", so
        // the answer is h7.example.
        std::string number = question.substr(0, question.find('.'));
        if (question.find(".3.0.10.") != std::string::npos)
            return std::vector<Bytes>{ptr_answer(q, ("h" + number + ".example").c_str(), 30)};
        return std::vector<Bytes>{answer_to(q, 0, 0, 0, "", 3)};
    });
    auto ask_all = [&] {
        replies.clear();
        for (qbyte i = 1; i <= NAMED; i++) get_name("10.0.3." + std::to_string(i), i);
        // Their failures carry no record, so these tags do not come back and the replies keep tag
        // 0.
        for (qbyte i = 1; i <= UNNAMED; i++) get_name("10.0.4." + std::to_string(i), 1000 + i);
        ASSERT_TRUE(replied(NAMED + UNNAMED));
        // The replies may come in any order, so each successful one is checked by its tag and not
        // by its place.
        for (const Reply &reply : replies)
            if (reply.tag > 0 && reply.tag <= NAMED) {
                std::string dotted = "10.0.3." + std::to_string(reply.tag);
                expect_reply(reply, HOST_NAME, reply.tag,
                             ("h" + std::to_string(reply.tag) + ".example").c_str(),
                             dotted.c_str());
            } else
                expect_reply(reply, HOST_END);
    };
    // The steps build on one another, as the cache is kept between them. The running total of
    // queries is 210 after the first, still 210 after the second and 410 after the third, which
    // asks only the 200 named addresses again.
    struct Step {
        const char *what;
        time_t later; // seconds the clock moves on first
        size_t asked; // queries the step adds
    } steps[] = {
        {"the first time every address is asked", 0, NAMED + UNNAMED},
        {"then all come from the cache", 0, 0},
        {"an expired name is asked again, a failure stays for 120 s", 31, NAMED},
    };
    size_t queries = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        fake_now += step.later;
        ask_all();
        queries += step.asked;
        EXPECT_EQ(servers.queries().size(), queries);
    }
    // The sweep removes every entry; the look-ups after it miss.
    ASSERT_TRUE(run_until([] { return thread_lookup("krnrdns", "10.0.3.1") == nullptr; }));
    // Measured after the look-up threads have ended, so that the drop below comes from the
    // entries.
    uint32_t with_entries = mem_used();
    later(600);
    // At least 16 bytes for each of the 210 entries, 3360 in all.
    ASSERT_TRUE(run_until([&] { return mem_used() < with_entries - (NAMED + UNNAMED) * 16; }));
    ask_all();
    // Each of the 210 addresses is asked once more, which brings the total to 620.
    EXPECT_EQ(servers.queries().size(), queries + NAMED + UNNAMED);
}

// An address is named by the newest entry that holds it, also when an
// older entry is given that address later.
TEST_F(Resolver, NewestEntryNamesAnAddress) {
    start();
    servers.set([](int, const Bytes &q) {
        if (asked(q) == "5.0.0.10.in-addr.arpa")
            return std::vector<Bytes>{ptr_answer(q, "older.example")};
        if (asked(q) == "newer.example") return std::vector<Bytes>{a_answer(q, "10.0.0.6")};
        return std::vector<Bytes>{}; // held back
    });
    get_name("10.0.0.5", 1);
    ASSERT_TRUE(replied(1));
    get_name("10.0.0.6", 2);
    ASSERT_TRUE(queried(2));
    get_ip("newer.example", 3);
    ASSERT_TRUE(replied(2));
    // older.example moves from 10.0.0.5 to 10.0.0.6, behind newer.example.
    servers.release([](const Bytes &q) { return ptr_answer(q, "older.example"); }, 1);
    ASSERT_TRUE(replied(3));
    expect_reply(replies[2], HOST_NAME, 2, "older.example", "10.0.0.6");

    get_name("10.0.0.6", 4);
    ASSERT_TRUE(replied(4));
    // older.example took this address last, but newer.example is the entry made later, and that
    // decides.
    expect_reply(replies[3], HOST_NAME, 4, "newer.example", "10.0.0.6");
    EXPECT_EQ(servers.queries().size(), 3u);
    get_name("10.0.0.5", 5); // no entry holds it any more
    ASSERT_TRUE(replied(5));
    ASSERT_EQ(servers.queries().size(), 4u);
    EXPECT_EQ(asked(servers.queries()[3].bytes), "5.0.0.10.in-addr.arpa");
}
