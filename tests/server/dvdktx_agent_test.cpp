// The DKTX agent with the real kernel in-process: its listener on a free
// port, the operator, socket, timer and transfer agents, and peers that
// are threads of the test with blocking sockets. The tests send
// "WSX_REQUEST" from a queue of their own and read the replies there.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "server/dvdktx.h"
#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_resp.h"
#include "server/krnhttpl_set.h"
#include "tests/conskit.h"
#include "tests/krnkit.h"
#include "tests/server/wsxkit.h"
#include "tests/testkit.h"
#include "utl/utlsymb.h"

static const char module_name[] = "dvdktx_agent_test";

namespace {

const std::string SEP = "\xff";

std::string digits(size_t size) {
    char text[16];
    snprintf(text, sizeof text, "%09zu", size);
    return text;
}

// A peer: a thread of the test on a blocking socket, registered as "app",
// which then runs its script.
class Peer {
  public:
    using Script = std::function<void(Peer &)>;

    Peer(int port, Script script) : script_(std::move(script)) {
        sock_ = socket(AF_INET, SOCK_STREAM, 0);
        timeval limit = {15, 0};
        setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        connected_ = connect(sock_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        thread_ = std::thread([this] {
            send("app" + SEP + SEP);
            registered_ = read(2) == "OK";
            if (registered_) script_(*this);
            done_ = true;
        });
    }
    ~Peer() {
        if (thread_.joinable()) thread_.join();
        close_now();
    }

    void send(const std::string &bytes) {
        if (sock_ >= 0) (void)!write(sock_, bytes.data(), bytes.size());
    }
    std::string read(size_t size) {
        std::string data;
        char chunk[65536];
        while (data.size() < size) {
            const ssize_t got = recv(sock_, chunk, std::min(sizeof chunk, size - data.size()), 0);
            if (got <= 0) break;
            data.append(chunk, static_cast<size_t>(got));
        }
        return data;
    }
    // One request's frame, whole.
    std::string read_request() {
        std::string size = read(9);
        std::string frame = size + read(std::stoul('0' + size));
        const std::string posted = read(9);
        return frame + posted + read(std::stoul('0' + posted));
    }
    void reply(const std::string &body) { send(digits(body.size()) + body); }
    void close_now() {
        if (sock_ >= 0) close(sock_);
        sock_ = -1;
    }

    bool registered() const { return registered_; }
    bool done() const { return done_; }
    bool connected() const { return connected_; }

  private:
    Script script_;
    int sock_ = -1;
    bool connected_ = false;
    std::atomic<bool> registered_{false}, done_{false};
    std::thread thread_;
};

class DktxServe : public testkit::TempDirTest {
  protected:
    DktxServe() : TempDirTest("dvdktx_serve", true) {}

    void SetUp() override {
        TempDirTest::SetUp();
        http_settings_drop(&global_settings);
        std::filesystem::create_directory(at("temp"));
        table = sym_create_table();
        ASSERT_NE(table, nullptr);
        config = table;
        port = testkit::free_port();
        sym_assume_symbol(table, "dktx:port", std::to_string(port).c_str());
        sym_assume_symbol(table, "server:temp-dir", at("temp").c_str());
        ASSERT_EQ(krn_init(), 0);
        ASSERT_EQ(dvdktx_init(), 0);
        inbox = queue_create(nullptr, 0);
        ASSERT_NE(inbox, nullptr);
        ASSERT_TRUE(said("dvdktx: ready for DKTX connections on port " + std::to_string(port)));
    }
    void TearDown() override {
        krn_shutdown();
        krn_exec_full();
        peers.clear();
        take_replies();
        queue_destroy(inbox);
        krn_term();
        config = NULL;
        http_settings_drop(&global_settings);
        sym_delete_table(table);
        TempDirTest::TearDown();
    }

    bool said(const std::string &line) {
        return testkit::run_kernel_until([&] { return testkit::console_contains(line); });
    }
    // A peer registered as "app" that runs the script.
    Peer &peer(Peer::Script script) {
        const size_t before = registrations();
        peers.push_back(std::make_unique<Peer>(port, std::move(script)));
        EXPECT_TRUE(testkit::run_kernel_until([&] { return registrations() > before; }));
        return *peers.back();
    }
    static size_t registrations() {
        size_t count = 0;
        for (const auto &line : testkit::console_lines)
            count += line.find("dvdktx: Peer app connected") != std::string::npos;
        return count;
    }
    void request(const char *url = "/app/x", const char *vhost = "") {
        static const byte_t symbols[] = "REQUEST_METHOD=GET\0SCRIPT_NAME=/app/x\0";
        static const byte_t settings[] = "server:webpages=webpages\0";
        lsend_wsx_request(&router(), &inbox->qid, NULL, NULL, NULL, 0, url, "", vhost, "", "",
                          sizeof symbols, symbols, sizeof settings, settings);
    }
    // Runs the kernel until the router has handled everything sent to it.
    static bool router_settles() {
        return testkit::run_kernel_until([] {
            THREAD *thread = thread_lookup("dvdktx", "main");
            return thread && thread->queue->cur_events == 0 && thread->status == THREAD_WAITING;
        });
    }
    static const QUEUE_ID &router() {
        static QUEUE_ID none = {0, 0};
        THREAD *thread = thread_lookup("dvdktx", "main");
        return thread ? thread->queue->qid : none;
    }
    // Runs the kernel until count replies have come; them all, oldest first.
    std::vector<Reply> replies(size_t count) {
        EXPECT_TRUE(testkit::run_kernel_until([&] { return size_t(inbox->cur_events) >= count; }));
        return take_replies();
    }
    std::vector<Reply> take_replies() { return take_replies_from(inbox); }

    SYMBOL_TABLE *table = nullptr;
    QUEUE *inbox = nullptr;
    int port = 0;
    std::vector<std::unique_ptr<Peer>> peers;
    testkit::ConsoleCapture console;
};

std::string text_reply(size_t size) {
    std::string body = "Content-type: text/plain\r\n\r\n";
    while (body.size() < size) body += static_cast<char>('a' + body.size() % 26);
    return body;
}

// Replies held in memory come as "WSX_BIN"; longer ones, and one that
// begins with "@", as "WSX_OK" with "@" and a spool file made for the
// server alone, numbered from 1 in the run.
TEST_F(DktxServe, RepliesInMemoryAndSpooled) {
    const std::string exact = text_reply(16384), over = text_reply(16385);
    peer([&](Peer &p) {
        for (const std::string *body : {&exact, &over}) {
            p.read_request();
            p.reply(*body);
        }
        p.read_request();
        p.reply("@/etc/host");
    });
    request();
    auto got = replies(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, WSX_BIN);
    EXPECT_TRUE(got[0].page == exact);

    const std::string first = '@' + at("temp/dktx0001.dxo");
    request();
    got = replies(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, WSX_OK);
    EXPECT_EQ(got[0].page, first);
    struct stat info {};
    ASSERT_EQ(stat(first.c_str() + 1, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(testkit::read_file(first.substr(1)) == over);
    unlink(first.c_str() + 1); // as the HTTP agent does once it is sent

    request();
    got = replies(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, WSX_OK);
    ASSERT_EQ(got[0].page.rfind('@' + at("temp/dktx"), 0), 0u) << got[0].page;
    EXPECT_EQ(testkit::read_file(got[0].page.substr(1)), "@/etc/host");
    unlink(got[0].page.c_str() + 1);
}

// The rows of the answers that are no reply of a peer.
TEST_F(DktxServe, NoMatchAFailedPeerAndSavedRequests) {
    request("/other/x");
    auto got = replies(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, WSX_ERROR);
    EXPECT_EQ(got[0].status, HTTP_404) << "row 13";

    // The peer takes the first request and closes half-way through its
    // reply; the two saved behind it go with the application.
    std::atomic<bool> all_sent{false};
    peer([&](Peer &p) {
        p.read_request();
        while (!all_sent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        p.send(digits(100) + "Content-type: text/plain\r\n\r\n");
        p.close_now();
    });
    for (int i = 0; i < 3; i++) request();
    EXPECT_TRUE(router_settles());
    all_sent = true;
    got = replies(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].status, HTTP_500) << "row 16";
    EXPECT_EQ(got[1].status, HTTP_501) << "row 17";
    EXPECT_EQ(got[2].status, HTTP_501) << "row 17";
    EXPECT_TRUE(said("dvdktx: App app on <any> terminating"));
    EXPECT_EQ(std::filesystem::is_empty(at("temp")), true);
}

// The peer's end is on its queue when the router hands it a request: the
// request is answered whichever runs first, and exactly once.
TEST_F(DktxServe, ARequestToAPeerThatEndsIsAnsweredOnce) {
    peer([](Peer &p) { p.read(1); });
    THREAD *peer_thread = nullptr;
    AGENT *agent = agent_lookup("dvdktx");
    for (QUEUE *queue = queue_iterate(agent, NULL); queue; queue = queue_iterate(agent, queue)) {
        auto *thread = static_cast<THREAD *>(queue->threads.next);
        if (static_cast<DVDKTX_TCB *>(thread->tcb)->application) peer_thread = thread;
    }
    ASSERT_NE(peer_thread, nullptr);
    const byte_t closed[] = {0};
    event_send(&peer_thread->queue->qid, NULL, SOCK_CLOSED, closed, sizeof closed, NULL, NULL,
               NULL, 0);
    request();
    auto got = replies(1);
    EXPECT_TRUE(testkit::run_kernel_until([] { return agent_lookup("dvdktx")->cur_threads == 2; }));
    EXPECT_TRUE(router_settles());
    EXPECT_EQ(take_replies().size(), 0u) << "answered once";
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, WSX_ERROR);
    EXPECT_TRUE(got[0].status == HTTP_500 || got[0].status == HTTP_501) << got[0].status;
}

// The server ends with two peers, each holding a request, and a third
// request saved: every request is answered and nothing is left.
TEST_F(DktxServe, ShutdownWithTwoPeersAndASavedRequest) {
    for (int i = 0; i < 2; i++)
        peer([](Peer &p) {
            p.read_request();
            p.read(1); // until the server closes
        });
    for (int i = 0; i < 3; i++) request();
    EXPECT_TRUE(router_settles());
    krn_shutdown();
    auto got = replies(3);
    ASSERT_EQ(got.size(), 3u);
    for (const Reply &reply : got) EXPECT_EQ(reply.event, WSX_ERROR);
    peers.clear();
}

} // namespace
