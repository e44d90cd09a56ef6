// The FTP data agent on the kernel, without a network: requests it cannot
// read or act on are answered, and its master goes on serving.
#include "ftp/krnftpd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "tests/conskit.h"
#include "tests/krnkit.h"
#include "utl/utlmem.h"

static const char module_name[] = "krnftpd_test";

namespace {

class DataAgentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        start_used = mem_used();
        ASSERT_EQ(krn_init(), 0);
        ASSERT_EQ(krnftpd_init(), 0);
        ASSERT_EQ(krnftpd_init(), 0); // a second start finds the agent
        inbox = queue_create(nullptr, 0);
        ASSERT_NE(inbox, nullptr);
        master = thread_lookup(KRNFTPD_AGENT, "");
        ASSERT_NE(master, nullptr);
        // The master has started before the control side can ask anything.
        EXPECT_EQ(answers(0), std::vector<std::string>{});
    }
    void TearDown() override {
        queue_destroy(inbox);
        krn_term();
        EXPECT_EQ(mem_used(), start_used);
    }
    // The names of the events that reached the inbox, taken off it, once
    // as many as expected have come (and a few more turns of the kernel
    // have brought no other).
    std::vector<std::string> answers(int expected) {
        EXPECT_TRUE(testkit::run_kernel_until([&] { return inbox->cur_events >= expected; }));
        for (int turn = 0; turn < 50; turn++) krn_exec_step();
        std::vector<std::string> names;
        while (EVENT *event = event_accept(inbox, nullptr)) {
            names.push_back(event->name);
            event_destroy(event);
        }
        return names;
    }
    void send(const char *name, const std::vector<byte_t> &body) {
        event_send(&master->queue->qid, &inbox->qid, name, body.data(), body.size(), nullptr,
                   nullptr, nullptr, 0);
    }

    uint32_t start_used = 0;
    QUEUE *inbox = nullptr;
    THREAD *master = nullptr;
    testkit::ConsoleCapture console; // keeps the output quiet
};

// A body short of its request's format gets one answer, and the master
// takes the next request as before.
TEST_F(DataAgentTest, UnreadableRequestsAreAnswered) {
    struct Case {
        const char *event;
        const char *answer;
    };
    const Case cases[] = {
        {FTPD_PUT_FILE, FTPD_ERROR}, {FTPD_GET_FILE, FTPD_ERROR}, {FTPD_APPEND_FILE, FTPD_ERROR},
        {FTPD_PASSIVE, FTPD_ERROR},  {FTPD_ABORT, FTPD_ABORTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event);
        send(c.event, {0, 0});
        EXPECT_EQ(answers(1), std::vector<std::string>{c.answer});
        EXPECT_EQ(thread_lookup(KRNFTPD_AGENT, ""), master);
    }
    // Stray events and the end of a control connection leave the master be.
    send(SOCK_INPUT_OK, {0});
    send(FTPD_CLOSECTRL, {0});
    send(TRAN_PUTF_OK, {0});
    EXPECT_EQ(answers(0), std::vector<std::string>{});
    EXPECT_EQ(thread_lookup(KRNFTPD_AGENT, ""), master);
}

// Requests for a data thread that does not exist are answered: the control
// side never waits for nothing.
TEST_F(DataAgentTest, RequestsWithoutDataThreadAreAnswered) {
    byte_t *body = nullptr;
    int size = put_krn_ftpd_putf(&body, 42, 1, 4, "file", 0, 0x7F000001, 5000, "");
    send(FTPD_PUT_FILE, std::vector<byte_t>(body, body + size));
    mem_free(body);
    size = put_krn_ftpd_abort(&body, 42);
    send(FTPD_ABORT, std::vector<byte_t>(body, body + size));
    mem_free(body);
    EXPECT_EQ(answers(2), (std::vector<std::string>{FTPD_ABORTED, FTPD_ERROR}));
}

TEST_F(DataAgentTest, ShutdownEndsTheMaster) {
    krn_shutdown();
    EXPECT_TRUE(
        testkit::run_kernel_until([] { return thread_lookup(KRNFTPD_AGENT, "") == nullptr; }));
}

} // namespace
