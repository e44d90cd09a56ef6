// The error-test agent on a real kernel, beside a recording HTTP master.
#include "server/dverror.h"

#include <gtest/gtest.h>

#include "server/krnhttpl_resp.h"
#include "tests/krnkit.h"
#include "tests/server/wsxkit.h"

namespace {

// The agent is driven through the kernel as the HTTP master would drive it, and what it sends back
// is recorded by the base fixture. SetUp starts the agent and lets the kernel run until its path
// is bound, so each test begins with the binding already in the list. A request then carries a
// query, and the reply shows whether the agent chose an error status or a redirect.
class ErrorTestAgent : public WsxAgentTest {
  protected:
    ErrorTestAgent() : WsxAgentTest("dverror") {}
    void SetUp() override {
        WsxAgentTest::SetUp();
        ASSERT_EQ(dverror_init(), 0);
        krn_exec_full();
    }
};

TEST_F(ErrorTestAgent, BindsItsPathForEveryHostOnceAtStart) {
    // SetUp has started the agent once already. A second start must succeed, yet add neither a
    // thread nor a binding.
    EXPECT_EQ(dverror_init(), 0);
    krn_exec_full();
    EXPECT_EQ(bindings, (std::vector<Binding>{{WSX_INSTALL, "", "error-test", "dverror"}}));
    EXPECT_EQ(agent_lookup("dverror")->cur_threads, 1);
    // Requests bring no more bindings.
    request("dverror", "/error-test", "404");
    EXPECT_EQ(bindings.size(), 1u);
}

TEST_F(ErrorTestAgent, AnswersTheStatusTheQueryNames) {
    struct Case {
        const char *query; // NULL: none
        const char *event;
        int status;        // of WSX_ERROR
        const char *url;   // of WSX_REDIRECT
    };
    // The query is split at its first colon, so the later one in "x=1:2" stays in the URL.
    // "//example.com/" and "/\example.com" are refused although they begin with a slash, because
    // browsers read both as the name of another host. Raw CR and LF would end the header line and
    // are refused, while "%0D%0A" is passed on undecoded. A redirect has no status, hence -1.
    const Case cases[] = {
        {"404", WSX_ERROR, HTTP_404, ""},
        {"404:anything", WSX_ERROR, HTTP_404, ""},
        {"200", WSX_ERROR, HTTP_200, ""},
        {"304", WSX_ERROR, HTTP_304, ""},
        {"401", WSX_ERROR, HTTP_401, ""},
        {"500", WSX_ERROR, HTTP_500, ""},
        {"501", WSX_ERROR, HTTP_501, ""},
        {"502:/x", WSX_ERROR, HTTP_502, ""},
        // Codes compare exactly.
        {"999", WSX_ERROR, HTTP_400, ""},
        {"40", WSX_ERROR, HTTP_400, ""},
        {"4040", WSX_ERROR, HTTP_400, ""},
        {"404 ", WSX_ERROR, HTTP_400, ""},
        {"abc", WSX_ERROR, HTTP_400, ""},
        {":404", WSX_ERROR, HTTP_400, ""},
        {"", WSX_ERROR, HTTP_400, ""},
        {NULL, WSX_ERROR, HTTP_400, ""},
        // A redirect goes to a place on this server only.
        {"302:/index.htm", WSX_REDIRECT, -1, "/index.htm"},
        {"302", WSX_REDIRECT, -1, ""},
        {"302:", WSX_REDIRECT, -1, ""},
        {"302:/", WSX_REDIRECT, -1, "/"},
        {"302:/a/b.htm?x=1:2", WSX_REDIRECT, -1, "/a/b.htm?x=1:2"},
        {"302:/%0D%0ASet-cookie:%20a=b", WSX_REDIRECT, -1, "/%0D%0ASet-cookie:%20a=b"},
        {"302:http://example.com/", WSX_ERROR, HTTP_400, ""},
        {"302://example.com/", WSX_ERROR, HTTP_400, ""},
        {"302:/\\example.com", WSX_ERROR, HTTP_400, ""},
        {"302:index.htm", WSX_ERROR, HTTP_400, ""},
        {"302:/a b", WSX_ERROR, HTTP_400, ""},
        {"302:/a\tb", WSX_ERROR, HTTP_400, ""},
        {"302:/a\r\nSet-cookie: a=b", WSX_ERROR, HTTP_400, ""},
        {"302:/caf\xc3\xa9", WSX_ERROR, HTTP_400, ""},
    };
    // The thread's ID is taken once before the loop, so every reply must come from that same
    // thread; one that ended and was replaced between requests would be noticed.
    const QUEUE_ID agent = main_of("dverror");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query ? c.query : "(no query)");
        const std::vector<Reply> replies = request("dverror", "/error-test", c.query);
        // The test stops here on any other count, as replies[0] is read below.
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].event, c.event);
        EXPECT_EQ(replies[0].status, c.status);
        EXPECT_EQ(replies[0].url, c.url);
        EXPECT_EQ(replies[0].sender, agent.ident);
    }
}

TEST_F(ErrorTestAgent, DialogMatchesGolden) {
    testkit::expect_dialog_as_golden("dverror", "dverror.dlg");
}

// Main starts the HTTP agent whenever it starts this one: a kernel without
// its thread "main" is a broken program.
class ErrorTestAgentAlone : public testkit::TempDirTest {
  protected:
    // The base is the plain scratch directory, not ErrorTestAgent, whose SetUp would already have
    // started this agent beside an HTTP master.
    ErrorTestAgentAlone() : TempDirTest("dverror_alone") {}
};

TEST_F(ErrorTestAgentAlone, WithoutTheHttpMasterEndsWithAnAssertion) {
    // In this style GoogleTest runs the test program anew for the dying child instead of going on
    // from a fork of the present process, so the child starts from a fresh state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char *what;
        void (*call)();
    } cases[] = {{"no krnhttp", [] {
                      krn_init();
                      dverror_init();
                      krn_exec_full();
                  }}};
    testkit::expect_each_dies_in(dir, cases, "Assertion failed: dverror");
}

} // namespace
