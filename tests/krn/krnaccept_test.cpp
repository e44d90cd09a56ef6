// How a listener takes a connection: nothing pending, a failure, and a
// shortage of descriptors, which pauses the listener and is told once a
// minute for each kind of listener.
#include "krn/krnaccept.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "krn/krnmsg.h"
#include "utl/utlmem.h"

namespace {

class AcceptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        start_used = mem_used();
        ASSERT_EQ(krn_init(), 0);
        for (QUEUE **queue : {&operator_box, &timer_box, &listener_box}) {
            *queue = queue_create(nullptr, 0);
            ASSERT_NE(*queue, nullptr);
        }
        kind = {"krntest", &operator_box->qid, &timer_box->qid, -1};
        listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), size), 0);
        ASSERT_EQ(listen(listener, 8), 0);
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size), 0);
    }
    void TearDown() override {
        for (int sock : clients) close(sock);
        close(listener);
        for (QUEUE *queue : {operator_box, timer_box, listener_box}) queue_destroy(queue);
        krn_term();
        EXPECT_EQ(mem_used(), start_used);
    }
    // A client whose connection waits in the listener's queue.
    void connect_client() {
        const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sock, 0);
        ASSERT_EQ(connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        clients.push_back(sock);
    }
    // The events a queue holds, taken off it: the name, and for an
    // operator text its text.
    static std::vector<std::string> taken(QUEUE *queue) {
        std::vector<std::string> found;
        while (EVENT *event = event_accept(queue, nullptr)) {
            std::string seen = event->name;
            if (seen == ERROR)
                seen += ' ' + std::string(reinterpret_cast<const char *>(event->body),
                                          strnlen(reinterpret_cast<const char *>(event->body),
                                                  event->body_size));
            found.push_back(seen);
            event_destroy(event);
        }
        return found;
    }

    uint32_t start_used = 0;
    QUEUE *operator_box = nullptr, *timer_box = nullptr, *listener_box = nullptr;
    KRN_LISTENER kind{};
    int listener = -1;
    sockaddr_in address{}; // the listener's
    std::vector<int> clients;
};

TEST_F(AcceptTest, NothingPendingAndFailures) {
    KRN_ACCEPTED accepted = krn_accept(&kind, listener, &listener_box->qid);
    EXPECT_EQ(accepted.outcome, KRN_ACCEPT_NONE);
    EXPECT_FALSE(accepted.reported);
    // A socket that does not listen: told every time, and no pause.
    const int quiet = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(quiet, 0);
    for (int round = 0; round < 2; round++) {
        accepted = krn_accept(&kind, quiet, &listener_box->qid);
        EXPECT_EQ(accepted.outcome, KRN_ACCEPT_FAILED);
        EXPECT_EQ(accepted.socket, -1);
        EXPECT_TRUE(accepted.reported);
    }
    close(quiet);
    const std::string told = "ERROR krntest: could not accept connection: Invalid argument";
    EXPECT_EQ(taken(operator_box), (std::vector<std::string>{told, told}));
    EXPECT_EQ(taken(timer_box), std::vector<std::string>{});
}

TEST_F(AcceptTest, ShortagePausesAndIsToldOncePerKind) {
    connect_client();
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Every descriptor below the lowest free one is in use: with that as the
    // limit, the accept finds none.
    const int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    KRN_LISTENER other = kind;
    other.agent = "krnother";
    const KRN_ACCEPTED first = krn_accept(&kind, listener, &listener_box->qid);
    const KRN_ACCEPTED again = krn_accept(&kind, listener, &listener_box->qid);
    const KRN_ACCEPTED other_kind = krn_accept(&other, listener, &listener_box->qid);
    setrlimit(RLIMIT_NOFILE, &saved);
    for (const KRN_ACCEPTED &accepted : {first, again, other_kind})
        EXPECT_EQ(accepted.outcome, KRN_ACCEPT_PAUSED);
    EXPECT_TRUE(first.reported);
    EXPECT_FALSE(again.reported);
    EXPECT_TRUE(other_kind.reported);
    EXPECT_EQ(taken(operator_box),
              (std::vector<std::string>{
                  "ERROR krntest: could not accept connection: Too many open files",
                  "ERROR krnother: could not accept connection: Too many open files"}));
    // Each pause asks the timer for the alarm that ends it.
    EXPECT_EQ(taken(timer_box), (std::vector<std::string>{"ALARM", "ALARM", "ALARM"}));
    // The connection waited: it is taken once descriptors are there again.
    const KRN_ACCEPTED later = krn_accept(&kind, listener, &listener_box->qid);
    ASSERT_EQ(later.outcome, KRN_ACCEPT_TAKEN);
    EXPECT_GT(later.socket, 0);
    close(later.socket);
}

} // namespace
