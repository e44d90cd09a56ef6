// What the error-test, image-map and ZTL/XML page agents share: their
// start-up, their thread's life, and requests whose body holds no request.
#include "server/dvwsx.h"

#include <gtest/gtest.h>

#include <vector>

#include "server/dverror.h"
#include "server/dvimap.h"
#include "server/dvxxml.h"
#include "server/krnhttpl_resp.h"
#include "tests/krnkit.h"
#include "tests/server/wsxkit.h"
#include "utl/utlmem.h"

static const char module_name[] = "dvwsx_test";

namespace {

struct Agent {
    const char *name;
    int (*init)(void);
    const char *query; // with the file, answered with WSX_ERROR 404 by the agent
    const char *file;
};
// The rows reach 404 by different roads: dverror is handed the code itself as its query, dvimap
// gets a point with no file name, and dvxxml gets the path of a file that does not exist.
const Agent agents[] = {{"dverror", dverror_init, "404", ""},
                        {"dvimap", dvimap_init, "5,5", ""},
                        {"dvxxml", dvxxml_init, "", "/nonexistent/none.ztl"}};

class WsxAgents : public WsxAgentTest {
  protected:
    WsxAgents() : WsxAgentTest("dvwsx") {}
    // The second init must also return 0, and EachHasOneThreadMain then shows that it added no
    // second thread. Running the kernel here brings the new threads to their waiting state before
    // a test looks at them.
    void SetUp() override {
        WsxAgentTest::SetUp();
        for (const Agent &agent : agents) {
            EXPECT_EQ(agent.init(), 0) << agent.name;
            EXPECT_EQ(agent.init(), 0) << agent.name << ", second start";
        }
        krn_exec_full();
    }
};

TEST_F(WsxAgents, EachHasOneThreadMain) {
    for (const Agent &agent : agents) {
        SCOPED_TRACE(agent.name);
        const AGENT *record = testkit::expect_started(
            {.name = agent.name, .threads = 1, .max_threads = 1, .thread_names = {"main"}});
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->tcb_size, 0u);
        const THREAD *main = thread_lookup(agent.name, "main");
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(main->status, THREAD_WAITING);
    }
}

// A body that holds no request gets 502, and the agent serves on.
TEST_F(WsxAgents, ABodyWithoutARequestGets502) {
    byte_t *whole = NULL;
    // sizeof gives 5: "A=1", the zero byte that ends it, and the literal's own zero byte after
    // that.
    const byte_t symbols[] = "A=1\0";
    const int size = put_krn_wsx_request(&whole, "/x.map", "5,5", "", "/none", "", sizeof symbols,
                                         symbols, 0, NULL);
    ASSERT_GT(size, 0);
    // From nothing at all to one byte short of a good request. The vectors copy the bytes, so the
    // built request can be freed before the loop sends them.
    const std::vector<std::vector<byte_t>> bodies = {
        {},
        {0},
        std::vector<byte_t>(whole, whole + size - 1),
        std::vector<byte_t>(whole, whole + 10),
    };
    mem_free(whole);
    for (const Agent &agent : agents) {
        SCOPED_TRACE(agent.name);
        for (const std::vector<byte_t> &body : bodies) {
            SCOPED_TRACE(std::to_string(body.size()) + " bytes");
            const std::vector<Reply> refused = send_body(agent.name, body);
            ASSERT_EQ(refused.size(), 1u);
            EXPECT_EQ(refused[0].event, WSX_ERROR);
            EXPECT_EQ(refused[0].status, HTTP_502);
            // The good request must bring 404, not 502, so its answer cannot be taken for a late
            // second answer to the bad body.
            const std::vector<Reply> next = request(agent.name, "/x.map", agent.query, agent.file);
            ASSERT_EQ(next.size(), 1u);
            EXPECT_EQ(next[0].event, WSX_ERROR);
            EXPECT_EQ(next[0].status, HTTP_404);
        }
    }
}

// SHUTDOWN ends each thread, also with a request waiting behind it; the
// fixture checks that no memory is left.
TEST_F(WsxAgents, ShutdownEndsEachThread) {
    const byte_t symbols[] = "A=1\0";
    // The requests are sent before the shutdown and the kernel is run only after both, so the
    // agents meet the two together. Whether a request is still answered is left open.
    for (const Agent &agent : agents)
        lsend_wsx_request(&main_of(agent.name), &inbox->qid, NULL, NULL, NULL, 0, "/x", "404", "",
                          "", "", sizeof symbols, symbols, 0, NULL);
    krn_shutdown();
    krn_exec_full();
    for (const Agent &agent : agents) {
        EXPECT_EQ(thread_lookup(agent.name, "main"), nullptr) << agent.name;
        // The agent's record outlives its threads, so it can still be looked up and must count
        // none.
        EXPECT_EQ(agent_lookup(agent.name)->cur_threads, 0) << agent.name;
    }
    EXPECT_FALSE(krn_active());
}

} // namespace
