// The operator agent, read through the console callback and a test log
// thread that declares "PUT".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "tests/conskit.h"
#include "tests/krn/keeper.h"
#include "utl/utlexdr.h"
#include "utl/utlmem.h"

static const char module_name[] = "krnoper_test";

namespace {

using testkit::console_lines; // without the date prefix, which mode 1 puts on every line
// Filled by keep_message. It outlives a single test, so SetUp has to clear it.
std::vector<std::string> log_lines;

// Runs a kernel with the operator and a logger thread. Sending only queues an event; nothing is
// printed or logged until krn_exec_full runs, so tests call it before they look at the lines.
class OperatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        used = mem_used();
        log_lines.clear();
        ASSERT_EQ(krn_init(), 0);
        ASSERT_EQ(krnoper_init(), 0);
        // The operator's thread can be looked up only after krnoper_init. Its queue id is kept
        // because the helpers below address it directly.
        operq = thread_lookup("krnoper", "")->queue->qid;

        // set_log sends the same two names, and the operator finds this thread by them.
        ASSERT_NE(keeper("logger", {PUT}, NO_EVENT, "server.log"), nullptr);
        // Lets the threads get through their start, so that a test's first event meets an idle
        // kernel.
        krn_exec_full();
    }
    void TearDown() override {
        krn_term();
        EXPECT_EQ(mem_used(), used);
    }
    void text(const char *level, const std::string &line) {
        // The size includes the NUL, as keep_message expects of the text it receives.
        event_send(&operq, NULL, level, reinterpret_cast<const byte_t *>(line.c_str()),
                   line.size() + 1, NULL, NULL, NULL, 0);
    }
    void signal_only(const char *name) {
        send_signal(&operq, name);
    }
    void shutdown(dbyte value) {
        // A local array is enough although the event is handled later: the tests run the kernel
        // after this function has returned.
        byte_t body[2];
        exdr_write(body, "w", value);
        event_send(&operq, NULL, SHUTDOWN, body, sizeof body, NULL, NULL, NULL, 0);
    }
    void set_log() {
        // No queue stands behind the sender here, as the test itself is not a thread.
        QUEUE_ID none = {0, 0};
        lsend_set_log(&operq, &none, NULL, NULL, NULL, 0, "logger", "server.log");
    }
    QUEUE_ID operq{};
    uint32_t used = 0;
    // As a member it is built before SetUp and destroyed after TearDown, so the kernel's start and
    // end run under the capture too.
    testkit::ConsoleCapture console{testkit::ConsoleCapture::require};
};

} // namespace

static void keep_message(THREAD *thread) {
    EVENT *event = thread->event;
    // Needed before the next line: with a size of zero, body_size - 1 would index far outside the
    // body.
    ASSERT_GT(event->body_size, 0u);
    EXPECT_EQ(event->body[event->body_size - 1], 0) << "PUT carries the text with its NUL";
    log_lines.emplace_back(reinterpret_cast<const char *>(event->body));
}

TEST_F(OperatorTest, LevelsPrintTheTextAsItStands) {
    // The percent signs would be altered, or would fetch arguments that do not exist, if the text
    // were used as a format.
    text(ERROR, "krntest: 100% sure, %s stays");
    krn_exec_full();
    text(WARNING, "warned");
    krn_exec_full();
    text(INFO, "informed");
    krn_exec_full();
    EXPECT_EQ(console_lines,
              (std::vector<std::string>{"krntest: 100% sure, %s stays", "warned", "informed"}));
}

TEST_F(OperatorTest, LongTextIsCutTo1024Bytes) {
    text(ERROR, std::string(2000, 'x'));
    krn_exec_full();
    ASSERT_EQ(console_lines.size(), 1u);
    // 1024 characters of text remain, the NUL not counted among them, and the other 976 are
    // dropped instead of starting a second line.
    EXPECT_EQ(console_lines[0], std::string(1024, 'x'));
}

TEST_F(OperatorTest, TextWithoutNulIsTakenBySize) {
    const char bytes[] = {'a', 'b', 'c'};
    // Three bytes with no terminator, so the end of the text can come only from the event's size.
    event_send(&operq, NULL, ERROR, reinterpret_cast<const byte_t *>(bytes), sizeof bytes, NULL,
               NULL, NULL, 0);
    krn_exec_full();
    EXPECT_EQ(console_lines, std::vector<std::string>{"abc"});
}

TEST_F(OperatorTest, LogGetsLinesOnlyAfterSetLog) {
    text(INFO, "before");
    krn_exec_full();
    set_log();
    // Run before the next text is sent, so that the log is in place when "after" is handled.
    krn_exec_full();
    text(INFO, "after");
    krn_exec_full();
    EXPECT_EQ(console_lines, (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(log_lines, std::vector<std::string>{"after"});
}

TEST_F(OperatorTest, SetLogNamingNoThreadChangesNothing) {
    // A working log is set first, so the test can tell a request that is ignored from one that
    // clears the log.
    set_log();
    krn_exec_full();
    QUEUE_ID none = {0, 0};
    lsend_set_log(&operq, &none, NULL, NULL, NULL, 0, "logger", "no-such-file");
    krn_exec_full();
    text(INFO, "still logged");
    krn_exec_full();
    EXPECT_EQ(log_lines, std::vector<std::string>{"still logged"});
}

TEST_F(OperatorTest, SetLogShortOfItsSecondNulChangesNothing) {
    byte_t *body = NULL;
    const int size = put_krn_oper_log(&body, "logger", "server.log");
    ASSERT_GT(size, 0);
    // The full body is 7 bytes for "logger" and 11 for "server.log", NULs included. Sending 17 of
    // the 18 leaves the second name unterminated.
    event_send(&operq, NULL, SET_LOG, body, static_cast<size_t>(size - 1), NULL, NULL, NULL, 0);
    mem_free(body);
    krn_exec_full();
    text(INFO, "console only");
    krn_exec_full();
    EXPECT_EQ(console_lines, std::vector<std::string>{"console only"});
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(OperatorTest, DisableSilencesConsoleAndLogUntilEnable) {
    set_log();
    krn_exec_full();
    signal_only(DISABLE);
    krn_exec_full();
    text(ERROR, "hidden");
    krn_exec_full();
    // Reason 1 normally prints a line, as ShutdownReasons shows, so the silence here comes from
    // DISABLE.
    shutdown(1);
    krn_exec_full();
    EXPECT_TRUE(console_lines.empty());
    EXPECT_TRUE(log_lines.empty());

    signal_only(ENABLE);
    krn_exec_full();
    text(ERROR, "shown");
    krn_exec_full();
    // Only the new text appears: what arrived while disabled was dropped, not held back for later.
    EXPECT_EQ(console_lines, std::vector<std::string>{"shown"});
    EXPECT_EQ(log_lines, std::vector<std::string>{"shown"});
}

TEST_F(OperatorTest, ShutdownReasons) {
    const struct {
        dbyte value;
        const char *reason; // NULL: nothing printed
    } cases[] = {{1, "-- interrupted"},
                 {2, "-- terminated"},
                 {3, "-- segment violation"},
                 {5, NULL},
                 {7, "-- unknown signal"}};
    for (const auto &c : cases) {
        // Each case must see only its own line.
        console_lines.clear();
        shutdown(c.value);
        krn_exec_full();
        if (c.reason)
            EXPECT_EQ(console_lines, std::vector<std::string>{c.reason}) << c.value;
        else
            EXPECT_TRUE(console_lines.empty()) << c.value;
    }
    // The operator keeps running after every one of them.
    text(INFO, "alive");
    krn_exec_full();
    // Only the last line is compared, because the lines of the final case are still in the list.
    EXPECT_EQ(console_lines.back(), "alive");
}

TEST_F(OperatorTest, UndeclaredEventIsRefusedOnTheConsole) {
    signal_only("NOSUCH");
    krn_exec_full(); // the refusal is queued while nothing runs, so the loop stops
    krn_exec_full(); // and the next one prints it
    EXPECT_EQ(console_lines, std::vector<std::string>{"Event NOSUCH not declared by krnoper"});
}
