// The server-side include agent on the kernel: its dialog, requests it
// cannot read, a shut-down while an include waits on a program, and threads
// that cannot be made. Requests come from a queue of the test, with bodies
// made by the request codec, as the HTTP agent makes them.
#include <gtest/gtest.h>

#include "tests/conskit.h"
#include "tests/krnkit.h"
#include "tests/server/wsxkit.h"
#include "tests/testkit.h"

#include <algorithm>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "server/dvxssi.h"
#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_resp.h"
#include "utl/utlenv.h"
#include "utl/utlmem.h"
#include "utl/utlstr.h"
#include "utl/utlsymb.h"

static const char module_name[] = "dvxssi_test";

namespace {

// Turns the kernel until done says so, also while every thread waits for
// a child or the timer; false when it does not hold within the time.
bool run_until(const std::function<bool()> &done, int seconds = 20) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        if (!krn_exec_step()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

using testkit::console_lines;

class SsiAgent : public testkit::TempDirTest {
  protected:
    SsiAgent() : TempDirTest("dvxssi") {}
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_EQ(krn_init(), 0);
        ASSERT_EQ(krnoper_init(), 0);
        console_set_mode(0);
        ASSERT_EQ(dvxssi_init(), 0);
        ASSERT_EQ(dvxssi_init(), 0) << "a second start does nothing";
        inbox = queue_create(nullptr, 0);
        ASSERT_NE(inbox, nullptr);
        krn_exec_full();
    }
    void TearDown() override {
        dvxssi_thread_create = thread_create;
        clear_inbox();
        queue_destroy(inbox);
        if (krn_active()) {
            krn_shutdown();
            testkit::run_kernel_until([] { return !krn_active(); });
        }
        krn_term();
        http_term();
        TempDirTest::TearDown();
    }

    // A request for the page at path, with the host's keys and the
    // request's variables as the HTTP agent packs them.
    void request(const std::string &path,
                 const std::vector<std::pair<std::string, std::string>> &keys = {}) {
        SYMBOL_TABLE *symbols = sym_create_table();
        sym_assume_symbol(symbols, "DOCUMENT_ROOT", dir.c_str());
        sym_assume_symbol(symbols, "QUERY_STRING", "");
        STRING_TABLE strings = symb2env(symbols);
        SIZED_BLOCK *symbol_block = strt2descr(strings);
        strtfree(strings);
        sym_delete_table(symbols);
        SYMBOL_TABLE *config_table = sym_create_table();
        for (const auto &[key, value] : keys)
            sym_assume_symbol(config_table, key.c_str(), value.c_str());
        SIZED_BLOCK *config_block = symb2descr(config_table);
        sym_delete_table(config_table);
        ASSERT_NE(symbol_block, nullptr);
        ASSERT_NE(config_block, nullptr);
        lsend_wsx_request(&main_queue(), &inbox->qid, NULL, NULL, NULL, 0, "/x.shtml", "", "",
                          path.c_str(), "", static_cast<dbyte>(symbol_block->size),
                          symbol_block->data, static_cast<dbyte>(config_block->size),
                          config_block->data);
        mem_free(symbol_block);
        mem_free(config_block);
    }
    static const QUEUE_ID &main_queue() {
        static QUEUE_ID none{};
        THREAD *main = thread_lookup("dvxssi", "main");
        return main ? main->queue->qid : none;
    }
    // Replies waiting, not counting the kernel's own "SHUTDOWN".
    size_t replies() const {
        size_t count = 0;
        for (EVENT *event = event_iterate(inbox, NULL); event; event = event_iterate(inbox, event))
            if (std::string(event->name) != SHUTDOWN) count++;
        return count;
    }
    bool wait_for_replies(size_t count, int seconds = 20) {
        return run_until([&] { return replies() >= count; }, seconds);
    }
    // The oldest reply, taken off the inbox: its name and its text (the
    // page, or the status row as a number).
    std::pair<std::string, std::string> take_reply() {
        EVENT *event = event_accept(inbox, event_iterate(inbox, NULL));
        if (event == nullptr) return {"(none)", ""};
        const Reply reply = read_reply(event);
        event_destroy(event);
        return {reply.event, reply.event == WSX_ERROR ? std::to_string(reply.status) : reply.page};
    }
    void clear_inbox() {
        while (event_iterate(inbox, NULL))
            event_destroy(event_accept(inbox, event_iterate(inbox, NULL)));
    }

    testkit::ConsoleCapture console;
    QUEUE *inbox = nullptr;
};

TEST_F(SsiAgent, DialogDumpMatchesGolden) {
    testkit::expect_started({.name = "dvxssi",
                             .threads = 1,
                             .max_threads = 0,
                             .thread_names = {"main"},
                             .golden = "dvxssi.dlg"});
}

TEST_F(SsiAgent, AnUnreadableRequestIsAnsweredAndTheNextServed) {
    testkit::write_file(at("page.shtml"), "A<!--#echo var=\"DOCUMENT_NAME\" -->B");
    const byte_t junk[] = {1, 2, 3};
    event_send(&main_queue(), &inbox->qid, WSX_REQUEST, junk, sizeof junk, NULL, NULL, NULL, 0);
    ASSERT_TRUE(wait_for_replies(1));
    EXPECT_EQ(take_reply(), std::make_pair(std::string(WSX_ERROR), std::to_string(HTTP_404)));

    request(at("page.shtml"));
    ASSERT_TRUE(wait_for_replies(1));
    EXPECT_EQ(take_reply(), std::make_pair(std::string(WSX_OK), std::string("A/page.shtmlB")));
    EXPECT_NE(thread_lookup("dvxssi", "main"), nullptr);
}

// Two pages at once: each has a thread of its own, whatever the other does.
TEST_F(SsiAgent, PagesSideBySide) {
    testkit::write_file(at("one.shtml"), "1<!--#fsize file=\"one.shtml\" -->");
    testkit::write_file(at("two.shtml"), "2");
    request(at("one.shtml"));
    request(at("two.shtml"));
    request(at("missing.shtml"));
    ASSERT_TRUE(wait_for_replies(3));
    std::vector<std::pair<std::string, std::string>> got;
    for (int i = 0; i < 3; i++) got.push_back(take_reply());
    std::sort(got.begin(), got.end());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {WSX_ERROR, std::to_string(HTTP_404)}, {WSX_OK, "132 bytes"}, {WSX_OK, "2"}};
    EXPECT_EQ(got, expected);
}

TEST_F(SsiAgent, ShutdownWhileAnIncludeWaitsOnAProgram) {
    const std::string pid_file = at("pid");
    testkit::write_file(at("wait.sh"), "#!/bin/sh\necho $$ > " + pid_file + "\nexec sleep 30\n",
                        0755);
    testkit::write_file(at("inc.shtml"), "[<!--#exec cmd=\"/wait.sh\" -->]");
    testkit::write_file(at("page.shtml"), "<!--#include virtual=\"/inc.shtml\" -->");
    request(at("page.shtml"),
            {{"ssi:exec", "1"}, {"ssi:timeout", "600"}, {"server:temp-dir", dir}});
    ASSERT_TRUE(run_until([&] {
        return std::filesystem::exists(pid_file) && !testkit::read_file(pid_file).empty();
    }));
    const pid_t child = std::stoi(testkit::read_file(pid_file));
    krn_shutdown();
    ASSERT_TRUE(run_until([] { return agent_lookup("dvxssi")->cur_threads == 0; }));
    EXPECT_EQ(replies(), 0u) << "a page in progress is not answered";
    EXPECT_EQ(agent_lookup("dvxssi")->cur_threads, 0);
    EXPECT_NE(kill(child, 0), 0) << "the program is gone";
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().rfind("pipe", 0), std::string::npos)
            << entry.path();
}

int threads_allowed = 0;
THREAD *refusing_create(const char *agent, const char *name) {
    if (threads_allowed-- <= 0) return nullptr;
    return thread_create(agent, name);
}

TEST_F(SsiAgent, ThreadsThatCannotBeMade) {
    testkit::write_file(at("page.shtml"), "a<!--#echo var=\"DATE_GMT\" -->b<!--#config x -->c");
    // No page thread: 502, and the next request is served.
    dvxssi_thread_create = refusing_create;
    threads_allowed = 0;
    request(at("page.shtml"));
    ASSERT_TRUE(wait_for_replies(1));
    EXPECT_EQ(take_reply(), std::make_pair(std::string(WSX_ERROR), std::to_string(HTTP_502)));

    // A page thread but no directive thread: the page still comes, with
    // the error in the directive's place.
    threads_allowed = 1;
    request(at("page.shtml"));
    ASSERT_TRUE(wait_for_replies(1));
    const std::string message = "<P>[Dorvel SSI: \"Insufficient memory\" produced errors]";
    const std::string config_error = "<P>[Dorvel SSI: \"Invalid config value x \" produced errors]";
    EXPECT_EQ(take_reply(),
              std::make_pair(std::string(WSX_OK), "a" + message + "b" + config_error + "c"));
    EXPECT_TRUE(run_until([&] {
        for (const std::string &line : console_lines)
            if (line.find("dvxssi: " + message) != std::string::npos) return true;
        return false;
    }));
    EXPECT_EQ(agent_lookup("dvxssi")->cur_threads, 1);
}

} // namespace
