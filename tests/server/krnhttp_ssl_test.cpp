// The HTTP agent's secure connections in a real kernel: a recording agent
// "KRNSSL" of the test takes every message the HTTP agent sends to the SSL
// agent, and the test answers in its name (or in another agent's, which the
// HTTP agent must not believe). The connections' sockets are real loopback
// sockets that nobody reads: every byte goes through the messages.
#include "server/krnhttp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "krn/krnsslm.h"
#include "server/dvxlog.h"
#include "tests/conskit.h"
#include "tests/krnkit.h"
#include "tests/testkit.h"
#include "utl/utlexdr.h"
#include "utl/utlsock.h"

#define RECORDER_STATES(X)                                                                         \
    X(After_Init)                                                                                  \
    X(Defaults)
#define RECORDER_EVENTS(X)                                                                         \
    X(Message_Event)                                                                               \
    X(Shutdown_Event)
#define RECORDER_MODULES(X)                                                                        \
    X(Record_Message, record_message)                                                              \
    X(End_Recorder, end_recorder)

DIALOG_DECLARE(recorder_dlg, MODULE_FN, RECORDER_STATES, RECORDER_EVENTS, RECORDER_MODULES)

namespace {
namespace recorder_dlg {
// clang-format off
constexpr Row rows[] = {
    {After_Init, Message_Event,     {Record_Message}, After_Init},
    {Defaults,   Shutdown_Event,    {End_Recorder},   Defaults},
    {Defaults,   Every_Other_Event, {},               Defaults},
};
// clang-format on
constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;
} // namespace recorder_dlg
} // namespace

static void initialise_recorder(THREAD *thread);

namespace {

namespace fs = std::filesystem;

// A message the HTTP agent sent to the SSL agent.
struct Message {
    std::string name;
    std::vector<byte_t> body;
    QUEUE_ID sender;
};
std::vector<Message> received;

using testkit::free_port;

std::string text_of(const std::vector<byte_t> &data) {
    return std::string(reinterpret_cast<const char *>(data.data()), data.size());
}

// What a connection sent through the SSL agent until it asked for more
// input or closed: the bytes on the wire and the file slices asked for.
struct Transcript {
    std::string wire;
    std::vector<std::string> slices; // "file start end"
    bool closed = false;             // it ended with "SSL_CLOSE"
};

const std::string file_text = [] {
    std::string text(1000, '\0');
    for (size_t i = 0; i < text.size(); i++) text[i] = static_cast<char>('A' + i * 7 % 26);
    return text;
}();

class SecureConnectionTest : public testkit::TempDirTest {
  protected:
    SecureConnectionTest() : TempDirTest("krnhttp_ssl", true) {}

    void SetUp() override {
        TempDirTest::SetUp();
        port = free_port();
        for (const char *dir : {"logs", "temp", "debug", "cgi-bin", "webpages/docs"})
            fs::create_directories(dir);
        testkit::write_file("defaults.cfg", "");
        testkit::write_file("dorvel.aut", "");
        testkit::write_file("webpages/docs/index.htm", "<html>docs</html>");
        testkit::write_file("webpages/f.txt", file_text);
        received.clear();
        open_socket_pair();
    }

    void TearDown() override {
        if (started) {
            krn_shutdown();
            krn_exec_full();
            krn_term();
            sym_delete_table(config);
            config = NULL;
        }
        for (int sock : sockets) close(sock);
        ip_portbase = 0;
        TempDirTest::TearDown();
    }

    // The server with the recording "KRNSSL" declared first, or without it.
    void start(const std::string &server_keys = "", bool with_ssl_agent = true) {
        testkit::write_file("dorvel.cfg", "[server]\nipaddress=127.0.0.1\n" + server_keys);
        config = ini_dyn_load(NULL, "dorvel.cfg");
        testkit::console_lines.clear();
        ip_portbase = port - 80;
        ASSERT_EQ(krn_init(), 0);
        started = true;
        server_name = "Dorvel";
        ASSERT_EQ(krnoper_init(), 0);
        ASSERT_EQ(dvxlog_init(), 0);
        if (with_ssl_agent) {
            static const METHOD_ROW methods[] = {
                {SHUTDOWN, recorder_dlg::Shutdown_Event, 255},
                {SSL_OPEN, recorder_dlg::Message_Event, 100},
                {SSL_RESTART, recorder_dlg::Message_Event, 100},
                {SSL_READ_REQUEST, recorder_dlg::Message_Event, 100},
                {SSL_WRITE_REQUEST, recorder_dlg::Message_Event, 100},
                {SSL_PUT_SLICE, recorder_dlg::Message_Event, 100},
                {SSL_CLOSE, recorder_dlg::Message_Event, 100},
            };
            ASSERT_NE(agent_define("KRNSSL", recorder_dlg::tables, initialise_recorder, 0, 0, 100,
                                   methods),
                      nullptr);
            THREAD *thread = thread_create("KRNSSL", "main");
            ASSERT_NE(thread, nullptr);
            ssl = thread->queue->qid;
        }
        ASSERT_EQ(krnhttp_init("./webpages", "./cgi-bin"), 0);
        THREAD *operator_thread = thread_lookup("krnoper", "");
        ASSERT_NE(operator_thread, nullptr);
        impostor = operator_thread->queue->qid;
        THREAD *master_thread = thread_lookup("krnhttp", "main");
        ASSERT_NE(master_thread, nullptr);
        master = master_thread->queue->qid;
        ASSERT_TRUE(
            run_until([] { return testkit::console_contains("HTTP service is now running"); }));
    }

    static bool run_until(const std::function<bool()> &done) {
        return testkit::run_kernel_until(done);
    }

    // A thread of the agent runs, or an event waits in one of its queues.
    static bool busy(const char *name) {
        AGENT *agent = agent_lookup(name);
        if (agent == nullptr) return false;
        for (auto *queue = static_cast<QUEUE *>(agent->queues.next);
             queue != static_cast<void *>(&agent->queues); queue = queue->next) {
            if (queue->cur_events > 0) return true;
            for (auto *thread = static_cast<THREAD *>(queue->threads.next);
                 thread != static_cast<void *>(&queue->threads); thread = thread->next)
                if (thread->status == THREAD_ACTIVE) return true;
        }
        return false;
    }

    // Turns the kernel until the HTTP agent and the SSL agent wait.
    static void settle() {
        EXPECT_TRUE(
            run_until([] { return !busy("krnhttp") && !busy("KRNSSL") && !busy("krnoper"); }));
    }

    // The next message the recorder got, once it is there (NULL: none came).
    const Message *next_message() {
        if (!run_until([&] { return received.size() > seen; })) return nullptr;
        return &received[seen++];
    }

    static void send(const QUEUE_ID &from, const QUEUE_ID &to, const char *name,
                     const std::vector<byte_t> &body) {
        event_send(&to, &from, name, body.data(), body.size(), NULL, NULL, NULL, 0);
    }

    template <utl::exdr::format_string F, class... Values>
    static std::vector<byte_t> body(const Values &...values) {
        std::vector<byte_t> data(static_cast<size_t>(utl::exdr::write<F>(NULL, values...)));
        utl::exdr::write<F>(data.data(), values...);
        return data;
    }

    // A loopback connection: the server's end is given to the HTTP agent.
    void open_socket_pair() {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(listener, 4);
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        for (int i = 0; i < 2; i++) {
            const int client = socket(AF_INET, SOCK_STREAM, 0);
            connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address);
            sockets.push_back(client);
            sockets.push_back(accept(listener, NULL, NULL));
        }
        close(listener);
    }
    int server_socket(int n) const { return sockets[static_cast<size_t>(2 * n + 1)]; }

    // "SSL_ACCEPTED" for the n-th socket, as the SSL agent (or another) sends it.
    void announce(const QUEUE_ID &from, int n, const char *user) {
        send(from, master, SSL_ACCEPTED,
             body<"qssd">(static_cast<qbyte>(server_socket(n)), user, "", dbyte(0)));
    }

    // The connection that asks for its request next; the null queue when
    // no such request came.
    QUEUE_ID await_read() {
        const Message *asked = next_message();
        if (asked == nullptr || asked->name != SSL_READ_REQUEST) {
            ADD_FAILURE() << "no request for input";
            return QUEUE_ID{0, 0};
        }
        return asked->sender;
    }

    // Gives the connection its request as the SSL agent and answers it
    // until the connection asks for more input or closes.
    Transcript converse(const QUEUE_ID &connection, const std::string &request) {
        Transcript transcript;
        send(ssl, connection, SSL_READ_OK,
             body<"mM">(static_cast<dbyte>(request.size()),
                        reinterpret_cast<const byte_t *>(request.data())));
        while (const Message *message = next_message()) {
            const byte_t *data = message->body.data();
            if (message->name == SSL_WRITE_REQUEST) {
                SSL_WRITE_REQUEST_RECORD *write = NULL;
                EXPECT_EQ(get_ssl_write_request(data, &write), 0);
                transcript.wire.append(reinterpret_cast<const char *>(write->data), write->size);
                free_ssl_write_request(&write);
                send(ssl, message->sender, SSL_WRITE_OK, body<"qq">(qbyte(0), qbyte(0)));
            } else if (message->name == SSL_PUT_SLICE) {
                SSL_PUT_SLICE_RECORD *slice = NULL;
                EXPECT_EQ(get_ssl_put_slice(data, &slice), 0);
                transcript.slices.push_back(fs::path(slice->file_name).filename().string() + " " +
                                            std::to_string(slice->start) + " " +
                                            std::to_string(slice->end));
                const std::string text = testkit::read_file(slice->file_name);
                const size_t end = slice->end ? slice->end + 1 : text.size();
                transcript.wire += text.substr(slice->start, end - slice->start);
                free_ssl_put_slice(&slice);
                send(ssl, message->sender, SSL_PUT_SLICE_OK, body<"q">(qbyte(0)));
            } else {
                transcript.closed = message->name == SSL_CLOSE;
                break;
            }
        }
        return transcript;
    }

    AGENT *http_agent() const { return agent_lookup("krnhttp"); }

    testkit::ConsoleCapture console{testkit::ConsoleCapture::drop};
    int port = 0;
    bool started = false;
    std::vector<int> sockets; // client and server ends, in pairs
    QUEUE_ID ssl{}, impostor{}, master{};
    size_t seen = 0; // messages of the recorder taken
};

TEST_F(SecureConnectionTest, ServiceOpensWithTheConfiguredFile) {
    start();
    const Message *open = next_message();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->name, SSL_OPEN);
    EXPECT_EQ(text_of(open->body), std::string("sslhttp.cfs", 12));
    EXPECT_TRUE(same_queue(open->sender, master));
}

TEST_F(SecureConnectionTest, AnnouncementsFromAnotherAgentAreDropped) {
    start();
    ASSERT_NE(next_message(), nullptr); // "SSL_OPEN"
    send(ssl, master, SSL_OPEN_OK, body<"d">(dbyte(4443)));
    const int32_t connects = connect_count, current = cur_connects, highest = max_connects;
    const int threads = http_agent()->cur_threads;

    send(impostor, master, SSL_OPEN_OK, body<"d">(dbyte(6666)));
    announce(impostor, 0, "admin");
    settle();
    EXPECT_EQ(http_agent()->cur_threads, threads) << "no connection thread";
    EXPECT_EQ(connect_count, connects);
    EXPECT_EQ(cur_connects, current);
    EXPECT_EQ(max_connects, highest);
    EXPECT_TRUE(testkit::console_contains("krnhttp: SSL_ACCEPTED not sent by KRNSSL - dropped"));
    EXPECT_TRUE(testkit::console_contains("krnhttp: SSL_OPEN_OK not sent by KRNSSL - dropped"));
    EXPECT_EQ(received.size(), seen) << "nothing goes to the SSL agent for it";

    // The port the SSL agent announced is the one a secure redirect names.
    announce(ssl, 1, "");
    const Transcript answer =
        converse(await_read(), "GET /docs HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(answer.wire.substr(0, answer.wire.find("\r\n")), "HTTP/1.1 302 Found");
    EXPECT_NE(answer.wire.find("\r\nLocation: https://127.0.0.1:4443/docs/\r\n"), std::string::npos)
        << answer.wire;
    EXPECT_TRUE(answer.closed);
    EXPECT_EQ(connect_count, connects + 1);
    EXPECT_TRUE(run_until([&] { return cur_connects == current; }));
}

TEST_F(SecureConnectionTest, WithoutTheSslAgentNothingIsSecure) {
    start("", false);
    const int32_t connects = connect_count;
    const int threads = http_agent()->cur_threads;
    THREAD *operator_thread = thread_lookup("krnoper", "");
    announce(operator_thread->queue->qid, 0, "bob");
    settle();
    EXPECT_EQ(http_agent()->cur_threads, threads);
    EXPECT_EQ(connect_count, connects);
}

// Replies that must not reach a connection waiting for its request: from
// another queue, or one whose size runs past its body.
TEST_F(SecureConnectionTest, ConnectionTakesOnlyItsOwnQueuesReplies) {
    start();
    ASSERT_NE(next_message(), nullptr); // "SSL_OPEN"
    announce(ssl, 0, "");
    const QUEUE_ID connection = await_read();

    const std::string forged = "GET /docs/ HTTP/1.0\r\n\r\n";
    std::vector<byte_t> overlong = body<"d">(dbyte(60000));
    overlong.insert(overlong.end(), forged.begin(), forged.end());
    // Dropped replies leave the connection waiting; a broken one of its own
    // queue brings nothing and the connection asks again.
    const struct {
        const char *name;
        const QUEUE_ID &from;
        const char *event;
        std::vector<byte_t> body;
        bool asks_again;
    } cases[] = {
        {"read from another agent", impostor, SSL_READ_OK,
         body<"mM">(static_cast<dbyte>(forged.size()),
                    reinterpret_cast<const byte_t *>(forged.data())),
         false},
        {"error from another agent", impostor, SSL_ERROR, body<"q">(qbyte(0)), false},
        {"write reply from another agent", impostor, SSL_WRITE_OK, body<"qq">(qbyte(0), qbyte(0)),
         false},
        {"size beyond the body", ssl, SSL_READ_OK, overlong, true},
        {"size field cut short", ssl, SSL_READ_OK, std::vector<byte_t>{0x00}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        send(c.from, connection, c.event, c.body);
        settle();
        if (c.asks_again) {
            EXPECT_TRUE(same_queue(await_read(), connection));
        }
        EXPECT_EQ(received.size(), seen);
    }
    const Transcript answer = converse(connection, "GET /missing HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.wire.substr(0, answer.wire.find("\r\n")), "HTTP/1.1 404 Not found");
    EXPECT_TRUE(answer.closed);
}

TEST_F(SecureConnectionTest, OverTheLimitTheSslAgentClosesTheConnection) {
    start("limit=1\n");
    ASSERT_NE(next_message(), nullptr); // "SSL_OPEN"
    announce(ssl, 0, "");
    await_read();
    const int32_t connects = connect_count, current = cur_connects;
    const int threads = http_agent()->cur_threads;

    announce(ssl, 1, "");
    const Message *closed = next_message();
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(closed->name, SSL_CLOSE);
    EXPECT_TRUE(same_queue(closed->sender, master));
    EXPECT_EQ(http_agent()->cur_threads, threads);
    EXPECT_EQ(connect_count, connects);
    EXPECT_EQ(cur_connects, current);
}

// File bodies go as slices, except a range that ends at byte 0, which goes
// with its header (the answer's for one range, its part's among several);
// an error of the SSL agent ends the connection wherever it waits, with
// one "SSL_CLOSE".
TEST_F(SecureConnectionTest, FilesAndRangesGoThroughTheSslAgent) {
    const std::string part_head = "--DORVEL_DELIVERS\r\nContent-type: text/plain\r\n"
                                  "Content-range: bytes ";
    const struct {
        const char *range;
        std::vector<std::string> slices;
        std::string body;
    } cases[] = {
        {"", {"f.txt 0 0"}, file_text},
        {"bytes=0-9", {"f.txt 0 9"}, file_text.substr(0, 10)},
        {"bytes=0-0", {}, file_text.substr(0, 1)},
        {"bytes=0-0,999-",
         {"f.txt 999 999"},
         part_head + "0-0/1000\r\n\r\n" + file_text.substr(0, 1) + "\r\n" + part_head +
             "999-999/1000\r\n\r\n" + file_text.substr(999) + "\r\n--DORVEL_DELIVERS--\r\n"},
    };
    start();
    ASSERT_NE(next_message(), nullptr); // "SSL_OPEN"
    for (const auto &c : cases) {
        SCOPED_TRACE(c.range);
        announce(ssl, 0, "");
        std::string request = "GET /f.txt HTTP/1.0\r\n";
        if (*c.range) request += std::string("Range: ") + c.range + "\r\n";
        const Transcript answer = converse(await_read(), request + "\r\n");
        EXPECT_EQ(answer.slices, c.slices);
        const size_t head = answer.wire.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos);
        EXPECT_EQ(answer.wire.substr(head + 4), c.body);
        EXPECT_TRUE(answer.closed);
    }

    // The SSL agent fails while a range is sent.
    announce(ssl, 1, "");
    const QUEUE_ID connection = await_read();
    const std::string request = "GET /f.txt HTTP/1.0\r\nRange: bytes=0-9,20-29\r\n\r\n";
    send(ssl, connection, SSL_READ_OK,
         body<"mM">(static_cast<dbyte>(request.size()),
                    reinterpret_cast<const byte_t *>(request.data())));
    for (;;) {
        const Message *message = next_message();
        ASSERT_NE(message, nullptr);
        ASSERT_NE(message->name, SSL_CLOSE);
        if (message->name == SSL_PUT_SLICE) {
            send(ssl, message->sender, SSL_ERROR, body<"q">(qbyte(0)));
            break;
        }
        send(ssl, message->sender, SSL_WRITE_OK, body<"qq">(qbyte(0), qbyte(0)));
    }
    const Message *closed = next_message();
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(closed->name, SSL_CLOSE);
    EXPECT_TRUE(run_until([] { return cur_connects == 0; }));
    settle();
    EXPECT_EQ(received.size(), seen) << "one SSL_CLOSE only";
}

} // namespace

static void initialise_recorder(THREAD *) {
    the_next_event = NO_EVENT;
}

static void record_message(THREAD *thread) {
    const EVENT *event = thread->event;
    received.push_back(Message{event->name,
                               std::vector<byte_t>(event->body, event->body + event->body_size),
                               event->sender});
}

static void end_recorder(THREAD *) {
    the_next_event = TERMINATE_EVENT;
}
