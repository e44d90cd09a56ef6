// The transfer agent against stand-ins for the socket, timer and operator
// agents: every request they receive is kept, and the test answers it (or
// lets time pass for a pipe) by hand.
#include <gtest/gtest.h>

#include "tests/testkit.h"

#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <map>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krntran.h"
#include "tests/krn/keeper.h"
#include "utl/utlexdr.h"
#include "utl/utlmem.h"

static const char module_name[] = "krntran_test";

namespace {

using Bytes = std::string;

// A request that reached a stand-in.
struct Kept {
    // Agent and name together are the key by which take finds a request.
    std::string agent;
    std::string name;
    // Where the answer has to go: the master or a file thread, each with a queue of its own.
    QUEUE_ID sender;
    // Raw bytes, zeros included, to be decoded with exdr_read.
    Bytes body;
};
// Global, as keep_message is a plain function without access to the fixture. SetUp empties it
// between tests, and take removes what a test has looked at.
std::vector<Kept> kept;

// Copies by length, so that zero bytes in a body survive and the result outlasts the event.
Bytes body_of(const EVENT *event) {
    return Bytes(reinterpret_cast<const char *>(event->body), event->body_size);
}

// A view and not a copy: the pointer holds as long as the string lives unchanged. In bytes("abc")
// the temporary string lasts to the end of the full expression, long enough for the call it is
// passed to.
const byte_t *bytes(const Bytes &text) {
    return reinterpret_cast<const byte_t *>(text.data());
}

using testkit::read_file;
using testkit::write_file;

// A fixed seed gives the same data in each run. The state wraps as an unsigned value, and a byte
// is taken from bit 16 up, as the low bits of such a generator repeat after a few steps. Calls
// start alike: a shorter result is the beginning of a longer one.
Bytes random_bytes(size_t size) {
    Bytes data(size, '\0');
    unsigned value = 12345;
    for (char &c : data) c = static_cast<char>((value = value * 1103515245 + 12345) >> 16);
    return data;
}

// A "WRITE" as the socket agent would decode it.
struct Write {
    dbyte timeout = 0;
    qbyte socket = 0;
    Bytes data;
    // Has to go back unchanged in the confirmation.
    qbyte tag = 0;
    QUEUE_ID sender{};
};

// A reply as the requester receives it.
struct Reply {
    std::string name;
    // A count, an error text or a block with its prefix, depending on the name.
    Bytes body;
};

// Runs the real transfer agent in this process, step by step. A helper sends an event and calls
// krn_exec_full; what the agent then asks of the socket, timer or operator lands in kept and stays
// unanswered until the test replies. Answers for the requester wait on client. Between two helper
// calls nothing moves, which lets a test count requests exactly.
class Transfer : public testkit::TempDirTest {
  protected:
    Transfer() : TempDirTest("krntran_test") {}

    void SetUp() override {
        TempDirTest::SetUp();
        kept.clear();
        ASSERT_EQ(krn_init(), 0);
        standin("krnoper", {ERROR, WARNING, INFO});
        standin("krnsock", {READ, READH, WRITE, WRITEH, INPUT, OUTPUT, FLUSH});
        standin("krntime", {ALARM, FLUSH});
        sockq = thread_lookup("krnsock", "")->queue->qid;
        ASSERT_EQ(krntran_init(), 0);
        // Taken before a file thread exists: the same lookup made during a throttled transfer
        // returns the queue of its file thread, which the pipe tests rely on.
        tranq = thread_lookup("krntran", "")->queue->qid;
        // The pipe manager is the second permanent thread; one_second fires its alarm to refill
        // the pipes.
        managerq = thread_lookup("krntran", "__pipe_manager")->queue->qid;
        // A queue without an agent: no thread consumes its events, so answers stay there until
        // replies() takes them.
        client = queue_create(NULL, 0);
        krn_exec_full();
    }
    // Ends with a check for leftover threads: after the shut-down and a last run of the kernel the
    // count has to be 0. The client queue belongs to the fixture and goes before krn_term takes
    // the kernel down.
    void TearDown() override {
        for (int fd : descriptors) close(fd);
        krn_shutdown();
        krn_exec_full();
        EXPECT_EQ(agent_lookup("krntran")->cur_threads, 0) << "every thread ends at shut-down";
        queue_destroy(client);
        krn_term();
        TempDirTest::TearDown();
    }

    // Returns void because ASSERT_NE leaves the function with a bare return.
    static void standin(const char *name, std::initializer_list<const char *> methods) {
        ASSERT_NE(keeper(name, methods, keeper_dlg::Shutdown_Event), nullptr);
    }

    // On return the file thread has sent its first write, waits for a pipe, or has already
    // answered. ascii 1 converts line ends, an end of 0 means up to the end of the file, and an
    // empty pipe name means no throttling.
    void put_file(qbyte socket, const std::string &name, dbyte ascii, qbyte start, qbyte end,
                  const char *pipe = "") {
        lsend_put_file(&tranq, &client->qid, NULL, NULL, NULL, 0, socket, name.c_str(), ascii,
                       start, end, pipe);
        krn_exec_full();
    }
    // start keeps that many bytes of an existing file and stores behind them, append stores behind
    // the whole of it, and with both 0 the old contents go. limit caps the stored bytes.
    void get_file(qbyte socket, const std::string &name, dbyte ascii, qbyte start, dbyte append,
                  qbyte limit, const char *pipe = "") {
        lsend_get_file(&tranq, &client->qid, NULL, NULL, NULL, 0, socket, name.c_str(), ascii,
                       start, 0, append, limit, pipe);
        krn_exec_full();
    }
    // For the events sent without a body: TRAN_COMMIT and CLEAR_PIPES. The client is the sender,
    // so the answer to a commit turns up among replies().
    void signal(const char *name) {
        event_send(&tranq, &client->qid, name, NULL, 0, NULL, NULL, NULL, 0);
        krn_exec_full();
    }
    // Rates in bytes a second. A put spends the output rate: with 1000000 and 10000 it runs at
    // 10000.
    void pipe_create(const char *name, qbyte input, qbyte output) {
        lsend_pipe_create(&tranq, &client->qid, NULL, NULL, NULL, 0, name, input, output);
        krn_exec_full();
    }

    // The replies the requester has received so far, taken off its queue.
    std::vector<Reply> replies() {
        std::vector<Reply> list;
        // Each pass starts again at the head of the queue, as event_accept has taken the previous
        // event off it. The accepted event belongs to this loop, which destroys it once name and
        // body are copied.
        while (EVENT *event = event_iterate(client, NULL)) {
            event = event_accept(client, event);
            list.push_back({event->name, body_of(event)});
            event_destroy(event);
        }
        return list;
    }

    // Takes the stand-ins' requests of one name, in arrival order.
    std::vector<Kept> take(const char *agent, const char *name) {
        // Splits kept in two, each part in its old order. What is returned is gone from kept, so a
        // later empty result means that nothing new has come, not that nothing ever came.
        std::vector<Kept> found, rest;
        for (Kept &k : kept) (k.agent == agent && k.name == name ? found : rest).push_back(k);
        kept = rest;
        return found;
    }
    std::vector<Write> writes() {
        std::vector<Write> list;
        for (const Kept &k : take("krnsock", WRITE)) {
            Write w;
            dbyte size = 0;
            byte_t *data = NULL;
            // The format follows the body: timeout, socket, size and data, tag. exdr_read
            // allocates the data, which is copied into a string and then freed here.
            exdr_read(bytes(k.body), "dqmMq", &w.timeout, &w.socket, &size, &data, &w.tag);
            w.data = Bytes(reinterpret_cast<char *>(data), size);
            if (data) mem_free(data);
            w.sender = k.sender;
            list.push_back(w);
        }
        return list;
    }
    // Plays the socket agent's answer and runs the kernel, so the next write or the final reply is
    // ready on return.
    void confirm(const Write &w) {
        lsend_sock_write_ok(&w.sender, &sockq, NULL, NULL, NULL, 0, w.socket, w.tag);
        krn_exec_full();
    }
    // Confirms every write until the requester is answered; the bytes sent.
    Bytes drain(std::vector<Write> *all = nullptr) {
        Bytes sent;
        // Stops when no write is waiting, whether the transfer has ended or is held by a pipe, so
        // callers check the reply themselves. The bound of 1000 rounds ends the loop if writes
        // never stop.
        for (int round = 0; round < 1000; round++) {
            std::vector<Write> list = writes();
            if (list.empty()) break;
            for (const Write &w : list) {
                sent += w.data;
                if (all) all->push_back(w);
                confirm(w);
            }
        }
        return sent;
    }

    // Serves SOCK_READ_OK and SOCK_CLOSED, which share one body layout; a close is sent with empty
    // data. The data size has to fit a dbyte.
    void sock_reply(const char *event, const QUEUE_ID &to, qbyte socket, const Bytes &data,
                    qbyte tag) {
        byte_t *body = NULL;
        int size = put_krn_sock_read_ok(&body, 0, socket, static_cast<dbyte>(data.size()),
                                        bytes(data), tag);
        event_send(&to, &sockq, event, body, static_cast<size_t>(size), NULL, NULL, NULL, 0);
        mem_free(body);
        krn_exec_full();
    }
    // The text, its end and two qbytes share the 256 bytes of body, so the text has to stay short.
    void sock_error(const QUEUE_ID &to, qbyte socket, const char *text, qbyte tag) {
        byte_t body[256];
        int size = exdr_write(body, "sqq", text, socket, tag);
        event_send(&to, &sockq, SOCK_ERROR, body, static_cast<size_t>(size), NULL, NULL, NULL, 0);
        krn_exec_full();
    }

    // The latest "ALARM" of each queue that the timer has not answered.
    void collect_alarms() {
        // Keyed by queue and taken in arrival order, so a second request from the same queue
        // replaces the first.
        for (const Kept &k : take("krntime", ALARM)) alarms[k.sender.ident] = k;
    }
    // Answers the alarm without regard to the time asked for: days and csecs are decoded to get at
    // the tag, which the reply returns. A queue with no alarm waiting fails the test.
    void fire(const QUEUE_ID &to) {
        collect_alarms();
        auto alarm = alarms.find(to.ident);
        ASSERT_NE(alarm, alarms.end());
        qbyte days = 0, csecs = 0;
        dbyte size = 0;
        byte_t *tag = NULL;
        exdr_read(bytes(alarm->second.body), "qqmM", &days, &csecs, &size, &tag);
        byte_t *body = NULL;
        int length = put_krn_time_reply(&body, size, tag);
        event_send(&to, NULL, TIME_ALARM, body, static_cast<size_t>(length), NULL, NULL, NULL, 0);
        mem_free(body);
        if (tag) mem_free(tag);
        // Removed before the kernel runs: the woken thread may ask for its next alarm, and this
        // one must not count as pending any more.
        alarms.erase(alarm);
        krn_exec_full();
    }
    // Collects first, since a request made a moment ago is still in kept.
    bool alarm_pending(const QUEUE_ID &to) {
        collect_alarms();
        return alarms.count(to.ident) > 0;
    }
    // One second for the pipes: the manager refills them, then the waiting
    // file thread tries again.
    void one_second(const QUEUE_ID &file) {
        // The manager goes first, so the file thread finds the new budget when it wakes; the other
        // way round it would look at the old one and go on waiting. If the file thread has no
        // alarm waiting, just the refill happens.
        fire(managerq);
        if (alarm_pending(file)) fire(file);
    }

    // c_str() cuts at the first zero byte, which leaves the message text of the body.
    std::vector<std::string> operator_texts() {
        std::vector<std::string> texts;
        for (const Kept &k : take("krnoper", ERROR)) texts.push_back(k.body.c_str());
        return texts;
    }

    // A connected pair of stream sockets, both non-blocking; the first
    // takes at most about `room` bytes before a write would block.
    std::pair<int, int> stream_pair(int room) {
        int pair[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        for (int fd : pair) {
            // Agent and test take turns in one process, so a read or write that blocked would wait
            // for ever for the other side.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            descriptors.push_back(fd);
        }
        // Limits just the first end; which role gets that end is up to the test.
        setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        return {pair[0], pair[1]};
    }
    static Bytes take_input(int fd) {
        Bytes got;
        char chunk[65536];
        // Stops at the end of the stream and also when nothing is there yet; callers do not need
        // to tell these apart.
        for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) got.append(chunk, size_t(n));
        return got;
    }
    // Plays the socket agent and the reader for a put on a real socket
    // until the requester is answered: what the peer received, and whether
    // any of it went as "WRITE" blocks.
    Bytes pump(int peer, bool *blocks, const QUEUE_ID &pipe_user) {
        Bytes received;
        // Reading the peer first makes room in the socket, so that an OUTPUT request may then be
        // confirmed. The 100000 rounds bound a transfer that never answers.
        for (int round = 0; round < 100000 && replies_seen.empty(); round++) {
            received += take_input(peer);
            bool moved = false;
            for (const Kept &k : take("krnsock", OUTPUT)) {
                qbyte socket = 0;
                exdr_read(bytes(k.body), "dq", NULL, &socket);
                lsend_sock_output_ok(&k.sender, &sockq, NULL, NULL, NULL, 0, socket, 0);
                moved = true;
            }
            // These blocks are not written to the socket; their data joins the result directly, in
            // the order of the writes.
            for (const Write &w : writes()) {
                *blocks = true;
                received += w.data;
                confirm(w);
                moved = true;
            }
            krn_exec_full();
            for (Reply &r : replies()) replies_seen.push_back(r);
            // With no request and no answer the file thread must be waiting for pipe budget, so a
            // second passes. Without a pipe, time stands still and the round is just repeated.
            if (!moved && replies_seen.empty() && pipe_user.ident != 0) one_second(pipe_user);
        }
        // The answer can come while the last bytes are still in the socket, so it is read once
        // more.
        return received + take_input(peer);
    }

    // Plays the client and the socket agent for a get on a real socket
    // until the requester is answered: the client writes the data as far as
    // its socket takes it and then closes; "INPUT" is answered once the
    // socket has something, and a "READ" block (blocks then becomes true)
    // with what the socket has.
    void pump_get(int mine, int peer, const Bytes &data, bool *blocks, const QUEUE_ID &pipe_user) {
        size_t sent = 0;
        // Has to last across rounds: take has removed these from kept, and they may wait for data.
        std::vector<Kept> waiting; // "INPUT" and "READ" not answered yet
        for (int round = 0; round < 100000 && replies_seen.empty(); round++) {
            bool moved = false;
            // Writes until the data is used up or the socket is full, which a non-blocking write
            // reports as -1; the next round goes on from sent.
            while (peer >= 0 && sent < data.size()) {
                const ssize_t n = write(peer, data.data() + sent, data.size() - sent);
                if (n <= 0) break;
                sent += size_t(n);
                moved = true;
            }
            // The close is the client's end of file and comes after the last byte; with no data it
            // happens in the first round. peer becomes -1 so that neither the write nor the close
            // is repeated.
            if (peer >= 0 && sent == data.size()) {
                close(peer);
                std::erase(descriptors, peer);
                peer = -1;
            }
            for (const char *name : {INPUT, READ})
                for (Kept &k : take("krnsock", name)) waiting.push_back(k);
            pollfd ready = {mine, POLLIN, 0};
            // A timeout of 0 makes this a check and not a wait. A closed peer also counts as
            // ready, so the final request is answered as well. One request is served a round, the
            // oldest first.
            if (!waiting.empty() && poll(&ready, 1, 0) == 1) {
                const Kept k = waiting.front();
                waiting.erase(waiting.begin());
                qbyte socket = 0, tag = 0;
                dbyte max = 0;
                if (k.name == INPUT) {
                    exdr_read(bytes(k.body), "dqq", NULL, &socket, &tag);
                    lsend_sock_input_ok(&k.sender, &sockq, NULL, NULL, NULL, 0, socket, tag);
                } else {
                    *blocks = true;
                    exdr_read(bytes(k.body), "dqddq", NULL, &socket, &max, NULL, &tag);
                    // Reads as much as the request allows, then shortens the chunk to what came. A
                    // result of 0 is the end of the stream and goes back as SOCK_CLOSED.
                    Bytes chunk(max, '\0');
                    const ssize_t n = read(mine, chunk.data(), max);
                    EXPECT_GE(n, 0);
                    chunk.resize(n > 0 ? size_t(n) : 0);
                    sock_reply(n > 0 ? SOCK_READ_OK : SOCK_CLOSED, k.sender, socket, chunk, tag);
                }
                moved = true;
            }
            krn_exec_full();
            for (Reply &r : replies()) replies_seen.push_back(r);
            if (!moved && replies_seen.empty() && pipe_user.ident != 0) one_second(pipe_user);
        }
    }

    QUEUE_ID sockq{}, tranq{}, managerq{};
    // Owned by the fixture: created in SetUp, destroyed in TearDown.
    QUEUE *client = nullptr;
    // By queue ident, the latest alarm asked for and not yet fired.
    std::map<qbyte, Kept> alarms;
    std::vector<int> descriptors;
    // Ends the loops of pump and pump_get once filled, so a test clears it before the next
    // transfer.
    std::vector<Reply> replies_seen;
};

// For TRAN_PUTF_OK and TRAN_GETF_OK, whose body starts with a qbyte count.
qbyte reply_count(const Reply &reply) {
    qbyte count = 0;
    exdr_read(bytes(reply.body), "q", &count);
    return count;
}

// For TRAN_ERROR: the body starts with the text, and a zero byte ends it.
std::string reply_text(const Reply &reply) {
    return reply.body.c_str();
}

} // namespace

static void keep_message(THREAD *thread) {
    kept.push_back({thread->queue->agent->name, thread->event->name, thread->event->sender,
                    body_of(thread->event)});
}

// The first write is there when put_file returns; each of three confirmations brings the next, and
// the fourth brings the answer.
TEST_F(Transfer, LargeFileGoesInBlocksAndIsAnsweredAfterTheLastConfirmation) {
    const Bytes data = random_bytes(100000);
    write_file(at("f100000"), data);
    put_file(9, at("f100000"), 0, 0, 0);

    const size_t expected[] = {32768, 32768, 32768, 1696};
    Bytes sent;
    for (size_t size : expected) {
        std::vector<Write> list = writes();
        ASSERT_EQ(list.size(), 1u) << "one block at a time";
        EXPECT_EQ(list[0].data.size(), size);
        EXPECT_EQ(list[0].socket, 9u);
        EXPECT_EQ(list[0].timeout, 0u);
        EXPECT_EQ(list[0].tag, 0u);
        EXPECT_TRUE(replies().empty()) << "nothing is answered before the block is confirmed";
        sent += list[0].data;
        confirm(list[0]);
    }
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(sent, data);
    std::vector<Reply> list = replies();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, TRAN_PUTF_OK);
    EXPECT_EQ(reply_count(list[0]), 100000u);
    EXPECT_EQ(agent_lookup("krntran")->cur_threads, 2) << "the file thread has ended";
}

// For a text the range is cut from the stored bytes and then converted: 100 to 20099 of the line
// feeds is 20000 bytes in the file and 40000 sent, and the reply counts the 40000.
TEST_F(Transfer, PutSendsTheRangeAndConvertsText) {
    Bytes lines;
    for (int i = 0; i < 1000; i++) lines += "line " + std::to_string(i) + "\n";
    auto crlf = [](const Bytes &text) {
        Bytes out;
        for (char c : text) out += c == '\n' ? Bytes("\r\n") : Bytes(1, c);
        return out;
    };
    const Bytes binary = random_bytes(100000);
    const Bytes feeds(40000, '\n');
    // A block of carriage returns converts to nothing and must not stop the file.
    const Bytes returns = Bytes(20000, '\r') + "tail\n";
    const struct {
        const char *what;
        Bytes content;
        dbyte ascii;
        qbyte start, end;
        Bytes expected;
    } cases[] = {
        {"empty file", "", 0, 0, 0, ""},
        {"one full block", binary.substr(0, 32768), 0, 0, 0, binary.substr(0, 32768)},
        {"range 500-999", binary, 0, 500, 999, binary.substr(500, 500)},
        {"start only", binary, 0, 99990, 0, binary.substr(99990)},
        {"range past the end", binary, 0, 99990, 200000, binary.substr(99990)},
        {"start past the end", binary, 0, 200000, 0, ""},
        {"end before start", binary, 0, 600, 500, ""},
        {"text", "a\nb\n", 1, 0, 0, "a\r\nb\r\n"},
        {"40000 line feeds", feeds, 1, 0, 0, crlf(feeds)},
        {"text range", lines, 1, 1000, 2999, crlf(lines.substr(1000, 2000))},
        {"feeds range", feeds, 1, 100, 20099, crlf(feeds.substr(100, 20000))},
        {"returns only", returns, 1, 0, 0, "tail\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(at("f"), c.content);
        put_file(4, at("f"), c.ascii, c.start, c.end);
        std::vector<Write> all;
        const Bytes sent = drain(&all);
        // The size goes first as a readable number; the contents are compared as a bool, so that a
        // mismatch does not print up to 100000 raw bytes.
        EXPECT_EQ(sent.size(), c.expected.size());
        EXPECT_TRUE(sent == c.expected);
        for (const Write &w : all) {
            EXPECT_GT(w.data.size(), 0u);
            EXPECT_LE(w.data.size(), 32768u);
        }
        std::vector<Reply> list = replies();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].name, TRAN_PUTF_OK);
        EXPECT_EQ(reply_count(list[0]), c.expected.size()) << "the count is of bytes sent";
    }
}

// A failed open has to end the request before the socket is touched, so that no read or write is
// left behind.
TEST_F(Transfer, FileThatCannotBeOpenedIsReportedAndAnswered) {
    const struct {
        bool put;
        std::string name;
        dbyte append;
        char mode;
    } cases[] = {
        {true, at("missing"), 0, 'i'},
        {false, at("no/such/dir"), 0, 'o'},
        {false, at("no/such/dir"), 1, 'a'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        if (c.put)
            put_file(4, c.name, 0, 0, 0);
        else
            get_file(4, c.name, 0, 0, c.append, 0xFFFFFFFF);
        const std::string line =
            "krntran: cannot open '" + c.name + "' for '" + std::string(1, c.mode) + "'";
        EXPECT_EQ(operator_texts(), (std::vector<std::string>{line, "No such file or directory"}));
        std::vector<Reply> list = replies();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].name, TRAN_ERROR);
        EXPECT_EQ(reply_text(list[0]), "No such file or directory");
        EXPECT_TRUE(take("krnsock", READ).empty());
        EXPECT_TRUE(writes().empty());
    }
}

// Two runs with the same file and socket number: the second also shows that a new put is served
// after a close. Both end with their block still unconfirmed.
TEST_F(Transfer, SocketCloseOrErrorEndsAPut) {
    write_file(at("f"), random_bytes(50000));
    put_file(4, at("f"), 0, 0, 0);
    std::vector<Write> list = writes();
    ASSERT_EQ(list.size(), 1u);
    sock_reply(SOCK_CLOSED, list[0].sender, 4, "", 0);
    std::vector<Reply> answer = replies();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].name, TRAN_CLOSED);

    put_file(4, at("f"), 0, 0, 0);
    list = writes();
    ASSERT_EQ(list.size(), 1u);
    sock_error(list[0].sender, 4, "Connection reset by peer", 0);
    answer = replies();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].name, TRAN_ERROR);
    EXPECT_EQ(reply_text(answer[0]), "Connection reset by peer");
    EXPECT_EQ(agent_lookup("krntran")->cur_threads, 2);
}

// A row is a play of read and reply: one read is outstanding at a time, a chunk answers it, and
// the close answers the last. Resumed at 100, the file is 100 old bytes and 3 new ones, with a
// count of 3.
TEST_F(Transfer, GetStoresWhatArrivesUntilThePeerCloses) {
    const Bytes binary = random_bytes(70000);
    const Bytes old = random_bytes(300);
    const struct {
        const char *what;
        const char *existing; // NULL: no file yet
        std::vector<Bytes> chunks;
        dbyte ascii;
        qbyte start;
        dbyte append;
        qbyte limit;
        Bytes stored;
        qbyte count;
    } cases[] = {
        {"binary",
         NULL,
         {binary.substr(0, 32768), binary.substr(32768, 32768), binary.substr(65536)},
         0,
         0,
         0,
         0xFFFFFFFF,
         binary,
         70000},
        {"replaces a file", "old contents", {"new"}, 0, 0, 0, 0xFFFFFFFF, "new", 3},
        {"nothing sent", "old contents", {}, 0, 0, 0, 0xFFFFFFFF, "", 0},
        {"text", NULL, {"a\r\nb\r", "\nc\r\n"}, 1, 0, 0, 0xFFFFFFFF, "a\nb\nc\n", 6},
        {"limit",
         NULL,
         {binary.substr(0, 3000), binary.substr(3000, 2000)},
         0,
         0,
         0,
         1000,
         binary.substr(0, 1000),
         5000},
        {"limit inside a block",
         NULL,
         {binary.substr(0, 600), binary.substr(600, 600)},
         0,
         0,
         0,
         1000,
         binary.substr(0, 1000),
         1200},
        {"resumed at 100", "", {"NEW"}, 0, 100, 0, 0xFFFFFFFF, old.substr(0, 100) + "NEW", 3},
        {"appended", "", {"tail"}, 0, 0, 1, 0xFFFFFFFF, old + "tail", 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = at("upload");
        unlink(name.c_str());
        if (c.existing) write_file(name, *c.existing ? Bytes(c.existing) : old);
        get_file(6, name, c.ascii, c.start, c.append, c.limit);
        for (const Bytes &chunk : c.chunks) {
            std::vector<Kept> reads = take("krnsock", READ);
            ASSERT_EQ(reads.size(), 1u);
            dbyte timeout = 1, max = 0, min = 0;
            qbyte socket = 0, tag = 1;
            // timeout and tag start at 1, so the zeros checked below must come out of the request.
            exdr_read(bytes(reads[0].body), "dqddq", &timeout, &socket, &max, &min, &tag);
            EXPECT_EQ(timeout, 0u);
            EXPECT_EQ(socket, 6u);
            EXPECT_EQ(max, 32768u);
            EXPECT_EQ(min, 1u);
            EXPECT_EQ(tag, 0u);
            sock_reply(SOCK_READ_OK, reads[0].sender, 6, chunk, 0);
        }
        std::vector<Kept> reads = take("krnsock", READ);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_TRUE(replies().empty());
        sock_reply(SOCK_CLOSED, reads[0].sender, 6, "", 0);
        std::vector<Reply> list = replies();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].name, TRAN_GETF_OK);
        EXPECT_EQ(reply_count(list[0]), c.count);
        EXPECT_TRUE(read_file(name) == c.stored);
    }
}

// 40000 bytes are blocks of 32768 and 7232, so the commits can be sent while the first is
// unconfirmed. The put is answered before the commit, and the second commit gets no answer of its
// own: two replies, not three.
TEST_F(Transfer, CommitIsAnsweredOnceNoTransferRuns) {
    signal(TRAN_COMMIT);
    std::vector<Reply> list = replies();
    ASSERT_EQ(list.size(), 1u) << "idle: answered at once";
    EXPECT_EQ(list[0].name, TRAN_CLOSED);

    write_file(at("f"), random_bytes(40000));
    put_file(4, at("f"), 0, 0, 0);
    std::vector<Write> first = writes();
    ASSERT_EQ(first.size(), 1u);
    signal(TRAN_COMMIT);
    signal(TRAN_COMMIT); // one committer at a time; the second is not recorded
    EXPECT_TRUE(replies().empty());
    // Whatever alarm the master asked for last (its idle walk replaces the
    // commit alarm), the committer is answered when the transfer ends.
    fire(tranq);
    EXPECT_TRUE(replies().empty());
    confirm(first[0]);
    std::vector<Write> second = writes();
    ASSERT_EQ(second.size(), 1u);
    confirm(second[0]);
    list = replies();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, TRAN_PUTF_OK);
    EXPECT_EQ(list[1].name, TRAN_CLOSED);
}

TEST_F(Transfer, PipesThrottleByTheirLatestRates) {
    write_file(at("f"), random_bytes(100000));
    pipe_create("a", 1000000, 1000000);
    signal(CLEAR_PIPES);
    // The same name again with a hundredth of the output rate. At the old 1000000 a single second
    // would pay for the whole file, so the count of seconds tells which rates are in use.
    pipe_create("a", 1000000, 10000);
    put_file(4, at("f"), 0, 0, 0, "a");
    const QUEUE_ID file = thread_lookup("krntran", "")->queue->qid;
    ASSERT_NE(file.ident, tranq.ident);

    // Budgets start at 0; with 10000 bytes a second each 32768-byte block
    // leaves the pipe in debt for three more seconds.
    EXPECT_TRUE(writes().empty());
    int seconds = 0;
    Bytes sent;
    // replies() empties the queue, so the answer is used up by this condition. A second passes
    // only when no write is waiting.
    while (replies().empty() && seconds < 100) {
        std::vector<Write> list = writes();
        if (!list.empty()) {
            sent += list[0].data;
            confirm(list[0]);
        } else {
            one_second(file);
            seconds++;
        }
    }
    EXPECT_EQ(sent.size(), 100000u);
    // The first second makes the budget 10000, and a block takes it to -22768. Seconds 4, 7 and 10
    // bring it above 0 again, to 7232, 4464 and 1696; the last pays for the final 1696 bytes.
    EXPECT_EQ(seconds, 10);
}

TEST_F(Transfer, ClearedPipeStaysWithTheTransfersThatUseIt) {
    write_file(at("f"), random_bytes(100000));
    pipe_create("a", 10000, 10000);
    put_file(4, at("f"), 0, 0, 0, "a");
    const QUEUE_ID file = thread_lookup("krntran", "")->queue->qid;
    // The first second raises the budget to 10000; one block goes out and leaves it at -22768, so
    // the pipe is in debt when it is cleared.
    one_second(file);
    std::vector<Write> list = writes();
    ASSERT_EQ(list.size(), 1u);
    signal(CLEAR_PIPES);
    confirm(list[0]);
    EXPECT_TRUE(writes().empty()) << "still throttled by the cleared pipe";

    // A transfer that names the cleared pipe now runs without one.
    write_file(at("g"), random_bytes(70000));
    put_file(5, at("g"), 0, 0, 0, "a");
    // drain takes the writes of this transfer alone, as the throttled one has none waiting.
    EXPECT_EQ(drain().size(), 70000u);
    EXPECT_EQ(replies().size(), 1u);

    int seconds = 0;
    while (replies().empty() && seconds < 100) {
        list = writes();
        if (!list.empty())
            confirm(list[0]);
        else {
            one_second(file);
            seconds++;
        }
    }
    // The file takes ten seconds, as with a pipe that was not cleared, less the one that passed
    // before the loop.
    EXPECT_EQ(seconds, 9) << "the old pipe is still refilled every second";
}

TEST_F(Transfer, BlocksGoWithALengthPrefix) {
    // Put: the prefix and the block, each confirmed, then the answer.
    lsend_put_block(&tranq, &client->qid, NULL, NULL, NULL, 0, 3, 3, bytes("abc"), "");
    krn_exec_full();
    std::vector<Write> list = writes();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].data, Bytes("\0\3", 2));
    EXPECT_EQ(list[1].data, "abc");
    EXPECT_EQ(list[0].tag, list[1].tag);
    confirm(list[0]);
    EXPECT_TRUE(replies().empty());
    confirm(list[1]);
    std::vector<Reply> answer = replies();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].name, TRAN_PUTB_OK);
    EXPECT_EQ(answer[0].body, Bytes("\0\3", 2));

    // Get: the prefix, then exactly that many bytes.
    lsend_get_block(&tranq, &client->qid, NULL, NULL, NULL, 0, 3, "");
    krn_exec_full();
    std::vector<Kept> reads = take("krnsock", READ);
    ASSERT_EQ(reads.size(), 1u);
    dbyte max = 0, min = 0;
    qbyte tag = 0;
    exdr_read(bytes(reads[0].body), "dqddq", NULL, NULL, &max, &min, &tag);
    EXPECT_EQ(max, 2u);
    EXPECT_EQ(min, 2u);
    sock_reply(SOCK_READ_OK, reads[0].sender, 3, Bytes("\0\3", 2), tag);
    reads = take("krnsock", READ);
    ASSERT_EQ(reads.size(), 1u);
    exdr_read(bytes(reads[0].body), "dqddq", NULL, NULL, &max, &min, &tag);
    // The size from the prefix sets both bounds, so the read cannot take bytes of a block that
    // follows.
    EXPECT_EQ(max, 3u);
    EXPECT_EQ(min, 3u);
    sock_reply(SOCK_READ_OK, reads[0].sender, 3, "xyz", tag);
    answer = replies();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].name, TRAN_GETB_OK);
    EXPECT_EQ(answer[0].body, Bytes("\0\3xyz", 5));

    // An empty block needs no read of its own.
    lsend_get_block(&tranq, &client->qid, NULL, NULL, NULL, 0, 3, "");
    krn_exec_full();
    reads = take("krnsock", READ);
    ASSERT_EQ(reads.size(), 1u);
    exdr_read(bytes(reads[0].body), "dqddq", NULL, NULL, NULL, NULL, &tag);
    sock_reply(SOCK_READ_OK, reads[0].sender, 3, Bytes("\0\0", 2), tag);
    EXPECT_TRUE(take("krnsock", READ).empty());
    answer = replies();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].body, Bytes("\0\0", 2));

    // A close answers the request it hit and drops every other one on the socket.
    lsend_get_block(&tranq, &client->qid, NULL, NULL, NULL, 0, 3, "");
    lsend_put_huge(&tranq, &client->qid, NULL, NULL, NULL, 0, 3, 2, bytes("hi"), "");
    krn_exec_full();
    reads = take("krnsock", READ);
    ASSERT_EQ(reads.size(), 1u);
    exdr_read(bytes(reads[0].body), "dqddq", NULL, NULL, NULL, NULL, &tag);
    std::vector<Kept> huge = take("krnsock", WRITEH);
    EXPECT_EQ(huge.size(), 2u);
    sock_reply(SOCK_CLOSED, reads[0].sender, 3, "", tag);
    answer = replies();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].name, TRAN_CLOSED);
    // A commit answered at once shows that the put, which got no answer of its own, was dropped
    // and does not linger.
    signal(TRAN_COMMIT);
    answer = replies();
    ASSERT_EQ(answer.size(), 1u) << "no block request is left";
    EXPECT_EQ(answer[0].name, TRAN_CLOSED);
}

// Bodies one byte short of their format: a request is answered with an
// error, a socket reply changes nothing.
TEST_F(Transfer, BodiesShortOfTheirFormatAreRefused) {
    // The file exists, so a refused put cannot be put down to a missing file.
    const std::string file = at("f");
    write_file(file, "a file that could be sent");
    // A get request waits for its socket's read reply.
    lsend_get_block(&tranq, &client->qid, NULL, NULL, NULL, 0, 3, "");
    krn_exec_full();
    std::vector<Kept> reads = take("krnsock", READ);
    ASSERT_EQ(reads.size(), 1u);
    qbyte tag = 0;
    exdr_read(bytes(reads[0].body), "dqddq", NULL, NULL, NULL, NULL, &tag);
    // The master itself serves block requests, so this read comes from its queue, and the short
    // socket replies below go there.
    const QUEUE_ID master = reads[0].sender;

    using Put = std::function<int(byte_t **)>;
    const struct {
        const char *event;
        bool to_master; // from the socket agent, else from the requester
        // Allocates a well-formed body and returns its size. The socket replies carry the tag of
        // the waiting read, so the byte cut off later is the one thing wrong with them.
        Put put;
        // Empty where no answer may come.
        const char *answer;
    } cases[] = {
        {PUT_FILE, false,
         [&](byte_t **b) { return put_krn_tran_putf(b, 3, file.c_str(), 0, 0, 0, ""); },
         TRAN_ERROR},
        {GET_FILE, false,
         [&](byte_t **b) { return put_krn_tran_getf(b, 3, file.c_str(), 0, 0, 0, 0, 0, ""); },
         TRAN_ERROR},
        {PUT_BLOCK, false, [](byte_t **b) { return put_krn_tran_putb(b, 3, 3, bytes("abc"), ""); },
         TRAN_ERROR},
        {PUT_HUGE, false, [](byte_t **b) { return put_krn_tran_puth(b, 3, 3, bytes("abc"), ""); },
         TRAN_ERROR},
        {GET_BLOCK, false, [](byte_t **b) { return put_krn_tran_getb(b, 3, ""); }, TRAN_ERROR},
        {GET_HUGE, false, [](byte_t **b) { return put_krn_tran_geth(b, 3, ""); }, TRAN_ERROR},
        {SOCK_READ_OK, true,
         [&](byte_t **b) { return put_krn_sock_read_ok(b, 0, 3, 2, bytes("\0\3"), tag); }, ""},
        {SOCK_CLOSED, true, [&](byte_t **b) { return put_krn_sock_read_ok(b, 0, 3, 0, NULL, tag); },
         ""},
        {SOCK_ERROR, true, [&](byte_t **b) { return put_krn_sock_error(b, "gone", 3, tag); }, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.event);
        byte_t *body = NULL;
        const int size = c.put(&body);
        // Keeps size - 1 from going below 0, which the cast would turn into a huge length.
        ASSERT_GT(size, 0);
        event_send(c.to_master ? &master : &tranq, c.to_master ? &sockq : &client->qid, c.event,
                   body, static_cast<size_t>(size - 1), NULL, NULL, NULL, 0);
        mem_free(body);
        krn_exec_full();
        std::vector<Reply> answer = replies();
        if (*c.answer) {
            ASSERT_EQ(answer.size(), 1u);
            EXPECT_EQ(answer[0].name, c.answer);
        } else
            EXPECT_TRUE(answer.empty());
        for (const char *request : {READ, READH, WRITE, WRITEH, OUTPUT})
            EXPECT_TRUE(take("krnsock", request).empty()) << request;
    }

    // The waiting request still takes its whole reply.
    sock_reply(SOCK_READ_OK, master, 3, Bytes("\0\0", 2), tag);
    std::vector<Reply> answer = replies();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].name, TRAN_GETB_OK);
}

// Three requests are stopped in the middle: the put waits for a pipe whose budget is 0, and
// neither get has received a byte.
TEST_F(Transfer, ShutdownEndsRunningTransfersWithoutAnswer) {
    write_file(at("f"), random_bytes(100000));
    pipe_create("a", 10000, 10000);
    put_file(4, at("f"), 0, 0, 0, "a");
    get_file(5, at("g"), 1, 0, 0, 0xFFFFFFFF);
    lsend_get_huge(&tranq, &client->qid, NULL, NULL, NULL, 0, 3, "a");
    krn_exec_full();
    // Master, pipe manager and two file threads; the huge get has no thread of its own.
    EXPECT_EQ(agent_lookup("krntran")->cur_threads, 4);
    krn_shutdown();
    krn_exec_full();
    EXPECT_TRUE(replies().empty());
    // TearDown finds every thread gone and every block released.
}

// The text and pipe rows go in blocks, as their bytes are changed or metered on the way; the
// others are written to the socket itself, with an OUTPUT request when it is full. Either way
// content and count have to match.
TEST_F(Transfer, PutToAStreamSocketSendsTheFileItself) {
    const Bytes binary = random_bytes(100000);
    const Bytes large = random_bytes(3 << 20);
    pipe_create("a", 10000000, 10000000);
    const struct {
        const char *what;
        Bytes content;
        dbyte ascii;
        qbyte start, end;
        const char *pipe;
        Bytes expected;
        bool blocks; // through the socket agent in "WRITE" blocks
    } cases[] = {
        {"whole file, many times the socket's room", large, 0, 0, 0, "", large, false},
        {"range 500-999", binary, 0, 500, 999, "", binary.substr(500, 500), false},
        {"start only", binary, 0, 99990, 0, "", binary.substr(99990), false},
        {"range past the end", binary, 0, 99990, 200000, "", binary.substr(99990), false},
        {"start past the end", binary, 0, 200000, 0, "", "", false},
        {"end before start", binary, 0, 600, 500, "", "", false},
        {"empty file", "", 0, 0, 0, "", "", false},
        {"text", "a\nb\n", 1, 0, 0, "", "a\r\nb\r\n", true},
        {"through a pipe", binary, 0, 0, 0, "a", binary, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto [mine, peer] = stream_pair(65536);
        write_file(at("f"), c.content);
        put_file(static_cast<qbyte>(mine), at("f"), c.ascii, c.start, c.end, c.pipe);
        const QUEUE_ID file = *c.pipe ? thread_lookup("krntran", "")->queue->qid : QUEUE_ID{0, 0};
        bool blocks = false;
        const Bytes received = pump(peer, &blocks, file);
        EXPECT_EQ(received.size(), c.expected.size());
        EXPECT_TRUE(received == c.expected);
        EXPECT_EQ(blocks, c.blocks);
        ASSERT_EQ(replies_seen.size(), 1u);
        EXPECT_EQ(replies_seen[0].name, TRAN_PUTF_OK);
        EXPECT_EQ(reply_count(replies_seen[0]), c.expected.size());
        replies_seen.clear();
        EXPECT_EQ(agent_lookup("krntran")->cur_threads, 2) << "the file thread has ended";
    }
}

// Read straight from a stream socket, the bytes arrive in reads and
// writes of their own sizes: none may be lost or doubled at their edges, at
// the size limit, at a restart offset or at the end of an appended file.
TEST_F(Transfer, GetFromAStreamSocketStoresTheBytesThemselves) {
    const Bytes large = random_bytes((3 << 20) + 12345);
    const Bytes old = random_bytes(300);
    const Bytes longer = random_bytes(2 << 20);
    pipe_create("a", 10000000, 10000000);
    // Resumed at 100, the file ends up with 100 + 3158073 bytes; appended to, with 300 + 3158073.
    // The count is 3158073 in both rows.
    const struct {
        const char *what;
        const Bytes *existing; // NULL: no file yet
        Bytes sent;
        dbyte ascii;
        qbyte start;
        dbyte append;
        qbyte limit;
        const char *pipe;
        Bytes stored;
        bool blocks; // through the socket agent in "READ" blocks
        bool ahead;  // the client has sent it all and closed before the request
    } cases[] = {
        {"larger than a read and no multiple of it", NULL, large, 0, 0, 0, 0xFFFFFFFF, "", large,
         false, false},
        {"limit inside a read", NULL, large, 0, 0, 0, 300001, "", large.substr(0, 300001), false,
         false},
        {"replaces a longer file", &longer, large.substr(0, 100000), 0, 0, 0, 0xFFFFFFFF, "",
         large.substr(0, 100000), false, false},
        {"resumed at 100", &old, large, 0, 100, 0, 0xFFFFFFFF, "", old.substr(0, 100) + large,
         false, false},
        {"appended", &old, large, 0, 0, 1, 0xFFFFFFFF, "", old + large, false, false},
        {"nothing sent", &old, "", 0, 0, 0, 0xFFFFFFFF, "", "", false, false},
        {"text", NULL, "a\r\nb\r\n", 1, 0, 0, 0xFFFFFFFF, "", "a\nb\n", true, false},
        {"through a pipe", NULL, large.substr(0, 100000), 0, 0, 0, 0xFFFFFFFF, "a",
         large.substr(0, 100000), true, false},
        {"all there before the request", &old, large.substr(0, 5000), 0, 0, 0, 0xFFFFFFFF, "",
         large.substr(0, 5000), false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = at("upload");
        unlink(name.c_str());
        if (c.existing) write_file(name, *c.existing);
        auto [peer, mine] = stream_pair(65536);
        if (c.ahead) {
            ASSERT_EQ(write(peer, c.sent.data(), c.sent.size()), ssize_t(c.sent.size()));
            close(peer);
            std::erase(descriptors, peer);
            peer = -1;
        }
        get_file(static_cast<qbyte>(mine), name, c.ascii, c.start, c.append, c.limit, c.pipe);
        const QUEUE_ID file = *c.pipe ? thread_lookup("krntran", "")->queue->qid : QUEUE_ID{0, 0};
        bool blocks = false;
        pump_get(mine, peer, c.sent, &blocks, file);
        EXPECT_EQ(blocks, c.blocks);
        ASSERT_EQ(replies_seen.size(), 1u);
        EXPECT_EQ(replies_seen[0].name, TRAN_GETF_OK);
        // The count is of the bytes received, after the conversion of a text.
        EXPECT_EQ(reply_count(replies_seen[0]), c.ascii ? c.stored.size() : c.sent.size());
        replies_seen.clear();
        const Bytes stored = read_file(name);
        EXPECT_EQ(stored.size(), c.stored.size());
        EXPECT_TRUE(stored == c.stored);
        EXPECT_EQ(agent_lookup("krntran")->cur_threads, 2) << "the file thread has ended";
    }
}

TEST_F(Transfer, PutToAStreamSocketWhosePeerHasGoneIsAnsweredClosed) {
    write_file(at("f"), random_bytes(200000));
    auto [mine, peer] = stream_pair(65536);
    close(peer);
    std::erase(descriptors, peer);
    put_file(static_cast<qbyte>(mine), at("f"), 0, 0, 0);
    std::vector<Reply> list = replies();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, TRAN_CLOSED);
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(take("krnsock", OUTPUT).empty());
    EXPECT_EQ(agent_lookup("krntran")->cur_threads, 2);
}

TEST_F(Transfer, BusyMasterAsksTheTimerOnceUntilItsAlarmComes) {
    write_file(at("f"), random_bytes(1000));
    // The master's "ALARM" requests since the last call; the timer keeps the latest.
    auto master_alarms = [&] {
        size_t count = 0;
        for (const Kept &k : take("krntime", ALARM)) {
            alarms[k.sender.ident] = k;
            if (k.sender.ident == tranq.ident) count++;
        }
        return count;
    };
    for (int i = 0; i < 5; i++) put_file(9, at("f"), 0, 0, 0);
    EXPECT_EQ(master_alarms(), 1u) << "an alarm on its way needs no second one";
    fire(tranq);
    put_file(9, at("f"), 0, 0, 0);
    EXPECT_EQ(master_alarms(), 1u) << "after its alarm the idle master asks again";
    // Confirms the six one-block files, so that no transfer is left for TearDown.
    drain();
}

// Each allocation that one step of a transfer makes fails in turn, the
// stand-ins answering every other step as usual. The requester gets the
// normal answer or TRAN_ERROR, never two, and none only when the answer
// itself could not be made (its body or its event); nothing stays pending,
// as a commit is answered at once; and the agent serves the next request.
TEST_F(Transfer, RequestsWithoutMemoryAreAnsweredAndTheAgentGoesOn) {
    write_file(at("f"), "hello");
    const std::string stored = at("g");
    const struct {
        const char *what;
        // Just queues the request and leaves krn_exec_full to the loop below, so that the failing
        // allocation can fall into that run.
        std::function<void()> send;
        std::vector<Bytes> incoming; // what the socket gives each read, then a close
        const char *answer;
    } kinds[] = {
        {"put block",
         [&] {
             lsend_put_block(&tranq, &client->qid, NULL, NULL, NULL, 0, 3, 3, bytes("abc"), "");
         },
         {},
         TRAN_PUTB_OK},
        {"get block",
         [&] { lsend_get_block(&tranq, &client->qid, NULL, NULL, NULL, 0, 3, ""); },
         {Bytes("\0\3", 2), "xyz"},
         TRAN_GETB_OK},
        {"put file",
         [&] {
             lsend_put_file(&tranq, &client->qid, NULL, NULL, NULL, 0, 4, at("f").c_str(), 1, 0, 0,
                            "");
         },
         {},
         TRAN_PUTF_OK},
        {"get file",
         [&] {
             lsend_get_file(&tranq, &client->qid, NULL, NULL, NULL, 0, 6, stored.c_str(), 1, 0, 0,
                            0, 0xFFFFFFFF, "");
         },
         {"hello"},
         TRAN_GETF_OK},
    };
    // Confirms every write and answers every read; FALSE when nothing waited.
    auto respond = [&](std::vector<Bytes> &incoming) {
        // Queues the answers without running the kernel, unlike confirm and sock_reply, so that
        // the run can be the one with the failure.
        bool any = false;
        for (const Kept &k : take("krnsock", WRITE)) {
            qbyte socket = 0, tag = 0;
            exdr_read(bytes(k.body), "dqmMq", NULL, &socket, NULL, NULL, &tag);
            lsend_sock_write_ok(&k.sender, &sockq, NULL, NULL, NULL, 0, socket, tag);
            any = true;
        }
        for (const Kept &k : take("krnsock", READ)) {
            qbyte socket = 0, tag = 0;
            exdr_read(bytes(k.body), "dqddq", NULL, &socket, NULL, NULL, &tag);
            // The data is handed out in order; when it is used up, the next read gets SOCK_CLOSED,
            // which ends the get of a file.
            const Bytes data = incoming.empty() ? "" : incoming.front();
            byte_t *body = NULL;
            const int size = put_krn_sock_read_ok(&body, 0, socket, static_cast<dbyte>(data.size()),
                                                  bytes(data), tag);
            event_send(&k.sender, &sockq, incoming.empty() ? SOCK_CLOSED : SOCK_READ_OK, body,
                       static_cast<size_t>(size), NULL, NULL, NULL, 0);
            mem_free(body);
            if (!incoming.empty()) incoming.erase(incoming.begin());
            any = true;
        }
        return any;
    };
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.what);
        int errors = 0, unanswered = 0;
        bool phase_reached = true;
        // A phase is one run of the kernel: 0 handles the request, 1 what the first round of
        // answers brings, and so on. The loop ends with the first phase that the transfer does not
        // live to see.
        for (int phase = 0; phase_reached; phase++) {
            // Fails allocation nth of that run. If the run makes 4, passes 1 to 4 fail one each;
            // pass 5 counts 4 calls, fails nothing and ends the loop.
            for (int nth = 1;; nth++) {
                SCOPED_TRACE(testing::Message() << "step " << phase << ", allocation " << nth);
                std::vector<Bytes> incoming = kind.incoming;
                int calls = nth;
                phase_reached = false;
                kind.send();
                for (int step = 0; step < 20; step++) {
                    // Step 0 has nothing to answer yet. Later, a round in which nothing waited
                    // means that the request is over. The 20 steps bound a transfer that does not
                    // end.
                    if (step > 0 && !respond(incoming)) break;
                    if (step != phase) {
                        krn_exec_full();
                        continue;
                    }
                    phase_reached = true;
                    testkit::FailAllocations fail(1);
                    fail.fail_only(nth);
                    krn_exec_full();
                    calls = fail.calls();
                }
                std::vector<Reply> answer = replies();
                ASSERT_LE(answer.size(), 1u);
                if (answer.empty()) unanswered++;
                if (!answer.empty() && answer[0].name == TRAN_ERROR) {
                    EXPECT_EQ(reply_text(answer[0]), strerror(ENOMEM));
                    errors++;
                } else if (!answer.empty()) {
                    EXPECT_EQ(answer[0].name, kind.answer);
                }
                // Sent outside the failing run, so a missing answer here means a request left over
                // and not a lack of memory.
                signal(TRAN_COMMIT);
                answer = replies();
                ASSERT_EQ(answer.size(), 1u) << "a request is left pending";
                EXPECT_EQ(answer[0].name, TRAN_CLOSED);
                // Drops the messages and alarm requests of this pass, or they would pile up in
                // kept.
                take("krnoper", ERROR);
                take("krntime", ALARM);
                if (!phase_reached || calls < nth) break;
            }
        }
        // Shows that at least one failed allocation did reach the requester as an error.
        EXPECT_GT(errors, 0);
        // One for the answer's body and one for its event: after any other failed allocation the
        // requester must have been told something.
        EXPECT_LE(unanswered, 2);
        // After all that, the same request goes through.
        std::vector<Bytes> incoming = kind.incoming;
        kind.send();
        krn_exec_full();
        while (respond(incoming)) krn_exec_full();
        std::vector<Reply> answer = replies();
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0].name, kind.answer);
    }
}
