// The stand-in agents on the kernel, the stand-in CGI functions and the
// temporary names.
#include <gtest/gtest.h>

#include "tests/conskit.h"
#include "tests/testkit.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "console/dvadmin.h"
#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "server/dvstub_dlg.h"
#include "server/krnhttpl_cgi.h"
#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_resp.h"
#include "utl/utlsymb.h"

static const char module_name[] = "standins_test";

// The stand-ins' modules belong to dvstub.cpp; the dialog header wants them
// defined by whoever includes it.
static void reply_not_implemented(THREAD *) {}
static void terminate_the_thread(THREAD *) {}

namespace {

TEST(StandinDialog, DumpMatchesGolden) {
    EXPECT_EQ(dialog_dump(dvstub_dlg::tables), testkit::read_golden("dvstub.dlg"));
}

struct Standin {
    const char *agent; // as it is looked up
    int (*init)(void);
    bool answers; // WSX_REQUEST gets 501; otherwise everything but SHUTDOWN is dropped
};

const Standin standins[] = {
    {"dvadmin", dvadmin_init, true},
};

using testkit::console_lines;

class StandinTest : public testkit::MemoryTest {
  protected:
    void SetUp() override {
        MemoryTest::SetUp();
        ASSERT_EQ(krn_init(), 0);
        ASSERT_EQ(krnoper_init(), 0);
        console_set_mode(0);
        for (const Standin &s : standins) {
            EXPECT_EQ(s.init(), 0) << s.agent;
            EXPECT_EQ(s.init(), 0) << s.agent << ", second start";
        }
        inbox = queue_create(nullptr, 0);
        ASSERT_NE(inbox, nullptr);
        krn_exec_full();
    }
    void TearDown() override {
        queue_destroy(inbox);
        krn_term();
        MemoryTest::TearDown();
    }
    // Lines that report a refused event, without their date.
    static std::vector<std::string> refusals() {
        std::vector<std::string> found;
        for (const std::string &line : console_lines)
            if (line.find("not declared") != std::string::npos)
                found.push_back(line.substr(line.find("Event ")));
        return found;
    }
    // Sends a body of one NUL byte from the inbox and runs the kernel; the
    // refusal of an undeclared event needs a second run to be printed.
    void send(THREAD *to, const char *event) {
        const byte_t nothing = 0;
        event_send(&to->queue->qid, &inbox->qid, event, &nothing, 1, NULL, NULL, NULL, 0);
        krn_exec_full();
        krn_exec_full();
    }
    void request(THREAD *to) {
        const byte_t symbols[] = "SERVER_NAME=localhost\0";
        lsend_wsx_request(&to->queue->qid, &inbox->qid, NULL, NULL, NULL, 0, "/x.ssi", "a=1", "",
                          "/web/x.ssi", "", sizeof symbols, symbols, 0, NULL);
        krn_exec_full();
    }
    // The events that reached the inbox, oldest first, taken off it.
    std::vector<EVENT *> replies() {
        std::vector<EVENT *> events;
        for (EVENT *event = event_iterate(inbox, NULL); event; event = event_iterate(inbox, event))
            events.push_back(event);
        return events;
    }
    void clear_inbox() {
        for (EVENT *event : replies()) event_destroy(event_accept(inbox, event));
    }

    testkit::ConsoleCapture console;
    QUEUE *inbox = nullptr;
};

TEST_F(StandinTest, EachHasOneThreadMainAfterTwoStarts) {
    for (const Standin &s : standins) {
        SCOPED_TRACE(s.agent);
        AGENT *agent = agent_lookup(s.agent);
        ASSERT_NE(agent, nullptr);
        EXPECT_EQ(agent->cur_threads, 1);
        EXPECT_EQ(agent->priority, 100);
        THREAD *main = thread_lookup(s.agent, "main");
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(main->status, THREAD_WAITING);
    }
    EXPECT_TRUE(console_lines.empty());
}

TEST_F(StandinTest, RequestsGet501) {
    for (const Standin &s : standins) {
        if (!s.answers) continue;
        SCOPED_TRACE(s.agent);
        THREAD *main = thread_lookup(s.agent, "main");
        ASSERT_NE(main, nullptr);
        request(main);
        request(main);
        std::vector<EVENT *> events = replies();
        ASSERT_EQ(events.size(), 2u) << "one reply per request";
        for (EVENT *event : events) {
            EXPECT_STREQ(event->name, WSX_ERROR);
            EXPECT_EQ(event->sender.ident, main->queue->qid.ident);
            KRN_WSX_ERROR_RECORD *record = NULL;
            ASSERT_EQ(get_krn_wsx_error(event->body, &record), 0);
            EXPECT_EQ(record->status, 17);
            EXPECT_STREQ(http_response[record->status].code, "501");
            free_krn_wsx_error(&record);
        }
        clear_inbox();
        EXPECT_NE(thread_lookup(s.agent, "main"), nullptr);
    }
    EXPECT_TRUE(refusals().empty());
}

// Every method an agent declares is taken without a refusal; only a
// request is answered, and the thread goes on.
TEST_F(StandinTest, EveryDeclaredMethodIsTakenQuietly) {
    for (const Standin &s : standins) {
        SCOPED_TRACE(s.agent);
        AGENT *agent = agent_lookup(s.agent);
        ASSERT_NE(agent, nullptr);
        std::vector<std::string> names;
        for (auto *method = static_cast<METHOD *>(agent->methods.next);
             method != static_cast<void *>(&agent->methods); method = method->next)
            if (strcmp(method->name, SHUTDOWN) != 0) names.push_back(method->name);
        EXPECT_FALSE(names.empty());
        for (const std::string &name : names) {
            THREAD *main = thread_lookup(s.agent, "main");
            ASSERT_NE(main, nullptr) << "before " << name;
            send(main, name.c_str());
            const size_t expected = name == WSX_REQUEST ? 1 : 0;
            EXPECT_EQ(replies().size(), expected) << name;
            clear_inbox();
        }
        EXPECT_EQ(names.size() > 0 && s.answers,
                  std::find(names.begin(), names.end(), WSX_REQUEST) != names.end());
    }
    EXPECT_EQ(refusals(), std::vector<std::string>{});
}

TEST_F(StandinTest, ShutdownEndsEveryThread) {
    krn_shutdown();
    krn_exec_full();
    for (const Standin &s : standins) {
        EXPECT_EQ(thread_lookup(s.agent, "main"), nullptr) << s.agent;
        EXPECT_EQ(agent_lookup(s.agent)->cur_threads, 0) << s.agent;
    }
    EXPECT_FALSE(krn_active());
    EXPECT_TRUE(refusals().empty());
    // A request to an agent without thread "main" goes nowhere.
    EXPECT_EQ(thread_lookup("dvxssi", "main"), nullptr);
}

// The README's "Not built yet" list names every stand-in, each once, and
// nothing else: the agent that replaces one takes it out of both.
TEST(StandinReadme, NotBuiltYetNamesEachStandin) {
    const std::string readme =
        testkit::read_file((std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "README.md").string());
    const size_t start = readme.find("\n## Not built yet\n");
    ASSERT_NE(start, std::string::npos);
    const std::string list = readme.substr(start, readme.find("\n## ", start + 1) - start);
    // Each item names its agent in backquotes and parentheses: "(`dvimap`)".
    std::vector<std::string> listed;
    const std::regex item(R"(\n- [^\n]*\(`([a-z]+)`\))");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), item); it != std::sregex_iterator();
         ++it)
        listed.push_back((*it)[1]);
    std::vector<std::string> agents;
    for (const Standin &s : standins) agents.push_back(s.agent);
    std::sort(listed.begin(), listed.end());
    std::sort(agents.begin(), agents.end());
    EXPECT_EQ(listed, agents);
}

// -- The stand-in CGI functions and the temporary names ------------------------

class PipeNameTest : public testkit::TempDirTest {
  protected:
    PipeNameTest() : TempDirTest("standins_cgi", true) {}
    void SetUp() override {
        http_term(); // the built-in defaults are built afresh and released here
        TempDirTest::SetUp();
        table = sym_create_table();
        ASSERT_NE(table, nullptr);
        context.config = table;
    }
    void TearDown() override {
        sym_delete_table(table);
        http_term();
        TempDirTest::TearDown();
    }
    void temp_dir(const std::string &value) {
        sym_assume_symbol(table, "server:temp-dir", value.c_str());
    }
    std::string pipe(const char *extension) {
        char *name = http_pipe(&context, extension);
        EXPECT_NE(name, nullptr);
        std::string text = name ? name : "";
        mem_free(name);
        return text;
    }

    HTTP_CONTEXT context{};
    CONFIG_TABLE *table = nullptr;
};

TEST_F(PipeNameTest, PipeNamesCountToNineThousandNineHundredNinetyNineAndWrap) {
    temp_dir(dir);
    const std::string first = pipe("cgi");
    ASSERT_EQ(first.size(), dir.size() + 1 + 12) << first; // "/pipeNNNN.cgi"
    ASSERT_EQ(first.substr(0, dir.size() + 5), dir + "/pipe");
    int number = std::stoi(first.substr(dir.size() + 5, 4));
    ASSERT_GE(number, 1);
    ASSERT_LE(number, 9999);
    EXPECT_FALSE(std::filesystem::exists(first)) << "the file is not made";

    // Round once and a little further: every number follows the last, and
    // 9999 is followed by 1.
    char expected[64];
    bool wrapped = false;
    for (int i = 0; i < 10001; i++) {
        const int previous = number;
        number = number == 9999 ? 1 : number + 1;
        if (previous == 9999) wrapped = true;
        snprintf(expected, sizeof expected, "/pipe%04d.flt", number);
        const std::string name = pipe("flt");
        if (name != dir + expected) {
            ADD_FAILURE() << name << " after " << previous;
            break;
        }
    }
    EXPECT_TRUE(wrapped);
}

TEST_F(PipeNameTest, PipeNamesGoWhereTheTempDirSays) {
    // A path may name a variable; none of these does here.
    testkit::ScopedEnv no_spooldir("SPOOLDIR", nullptr), no_temp("TEMP", nullptr),
        no_nowhere("NOWHERE", nullptr);
    std::filesystem::create_directory("spooldir");
    struct Case {
        const char *temp_dir; // NULL: not set (the built-in "temp", missing here)
        const char *prefix;   // of the name up to "pipe"
    };
    const Case cases[] = {
        {"spooldir", "spooldir/"},
        {"nowhere", ""},
        {NULL, ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.temp_dir ? c.temp_dir : "(not set)");
        if (c.temp_dir)
            temp_dir(c.temp_dir);
        else
            sym_delete_symbol(table, sym_lookup_symbol(table, "server:temp-dir"));
        const std::string name = pipe("cgo");
        EXPECT_EQ(name.substr(0, name.size() - 12), c.prefix) << name;
        EXPECT_EQ(name.substr(name.size() - 12, 4), "pipe") << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".cgo") << name;
    }
}

} // namespace
