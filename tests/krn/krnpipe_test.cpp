// The pipe definition loader against stand-ins for the operator, transfer
// and timer agents: the stand-ins keep what the loader sends them.
#include <gtest/gtest.h>

#include "tests/testkit.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krnpipe.h"
#include "tests/krn/keeper.h"
#include "utl/utlexdr.h"
#include "utl/utlmem.h"

static const char module_name[] = "krnpipe_test";

namespace {

// What the loader sent: pipe events to the transfer agent as
// "PIPE_CREATE name in out" or "CLEAR_PIPES", texts to the operator, and
// the delays it asked the timer for.
std::vector<std::string> pipe_events;
std::vector<std::string> texts;
std::vector<qbyte> alarms;

constexpr char FILE_NAME[] = "pipedef.xml";

void write_file(const std::string &text) {
    testkit::write_file(FILE_NAME, text);
}

// Moves the file's modification time, so that a rewrite within the same
// second still counts as a change.
void touch(int seconds) {
    struct stat status;
    ASSERT_EQ(stat(FILE_NAME, &status), 0);
    // The offset counts from the present modification time, which each write_file sets back to
    // now. Rewrites within one test therefore need different offsets, such as 10, 20 and 30, or
    // two versions could carry the same time.
    struct utimbuf times = {status.st_atime, status.st_mtime + seconds};
    ASSERT_EQ(utime(FILE_NAME, &times), 0);
}

// Runs in a directory of its own.
class PipeLoader : public testkit::TempDirTest {
  protected:
    PipeLoader() : TempDirTest("krnpipe_test", true) {}

    void TearDown() override {
        // Covers tests that end without stop() and those that a failed ASSERT leaves early; the
        // kernel has to be down before the next test calls krn_init.
        if (running) stop();
        TempDirTest::TearDown();
    }

    static void standin(const char *name, std::initializer_list<const char *> methods) {
        ASSERT_NE(keeper(name, methods, keeper_dlg::Shutdown_Event), nullptr);
    }
    // Starts a kernel with the stand-ins and the loader, and lets it load.
    void start() {
        pipe_events.clear();
        texts.clear();
        alarms.clear();
        used = mem_used();
        ASSERT_EQ(krn_init(), 0);
        // Set as soon as the kernel is up, so that TearDown also takes it down when a later ASSERT
        // ends start() early.
        running = true;
        standin("krnoper", {ERROR, WARNING, INFO});
        standin("krntran", {PIPE_CREATE, CLEAR_PIPES});
        standin("krntime", {ALARM, FLUSH});
        ASSERT_EQ(krnpipe_init(FILE_NAME), 0);
        EXPECT_EQ(krnpipe_init("other.xml"), 0) << "the first file name stays";
        krn_exec_full();
    }
    void stop() {
        running = false;
        krn_shutdown();
        // The agents act on the shutdown only while the kernel runs, so this pass has to come
        // between krn_shutdown and krn_term.
        krn_exec_full();
        krn_term();
        EXPECT_EQ(mem_used(), used);
    }
    // The agent stays registered after its thread has ended, so the lookup still works then and
    // the count tells the two cases apart.
    bool loader_runs() { return agent_lookup("KRNPIPE")->cur_threads == 1; }
    // The timer's answer to the loader's sleep.
    void wake() {
        // A kept alarm shows that the loader is asleep and so has a thread to look up below.
        // Clearing the list makes whatever is in it afterwards the answer to this wake-up.
        ASSERT_FALSE(alarms.empty());
        alarms.clear();
        const byte_t no_tag[2] = {0, 0};
        QUEUE_ID loader = thread_lookup("KRNPIPE", "")->queue->qid;
        event_send(&loader, NULL, TIME_ALARM, no_tag, sizeof no_tag, NULL, NULL, NULL, 0);
        krn_exec_full();
    }

    bool running = false;
    uint32_t used = 0;
};

} // namespace

static void keep_message(THREAD *thread) {
    const EVENT *event = thread->event;
    const std::string name = event->name;
    if (name == PIPE_CREATE) {
        char *pipe = NULL;
        qbyte input = 0, output = 0;
        // The body holds the name, then the input rate, then the output rate. The string is
        // allocated for the caller and must go back through mem_free, or the memory check in
        // stop() fails.
        exdr_read(event->body, "sqq", &pipe, &input, &output);
        pipe_events.push_back(name + " " + pipe + " " + std::to_string(input) + " " +
                              std::to_string(output));
        mem_free(pipe);
    } else if (name == CLEAR_PIPES)
        pipe_events.push_back(name);
    else if (name == ALARM) {
        // Starts at 1 so that a read which leaves it untouched does not pass the check for 0 days.
        // The second value is in hundredths of a second: 1000 stands for 10 seconds.
        qbyte days = 1, csecs = 0;
        exdr_read(event->body, "qq", &days, &csecs);
        EXPECT_EQ(days, 0u);
        alarms.push_back(csecs);
    } else {
        // As the operator takes it: by its size, up to a NUL.
        const char *text = reinterpret_cast<const char *>(event->body);
        // The body need not end in a NUL, so its size bounds the search for one.
        texts.emplace_back(text, strnlen(text, event->body_size));
    }
}

TEST_F(PipeLoader, DefinitionsBecomePipesOrOperatorTexts) {
    // Each rate sent is the file's rate times UNITS, which counts as 1 when absent: 4 with 1024
    // gives 4096. A product beyond the signed 32-bit range is cut to its largest value: 4000000 *
    // 1024 is 4096000000 and becomes 2147483647. A missing, zero, negative or non-numeric output
    // rate costs that definition its pipes and yields a text, while the definitions after it still
    // load.
    const struct {
        const char *what;
        const char *file;
        // Compared in order, so the pipes must be sent in the order in which the file names them.
        std::vector<std::string> events;
        std::vector<std::string> texts;
    } cases[] = {
        {"rate for both directions",
         R"(<pipes><d NAME="p" RATE="1000"><i NAME="a"/></d></pipes>)",
         {"PIPE_CREATE a 1000 1000"},
         {}},
        {"input rate of its own",
         R"(<pipes><d NAME="p" INRATE="500" RATE="1000"><i NAME="a"/></d></pipes>)",
         {"PIPE_CREATE a 500 1000"},
         {}},
        {"units, two instances",
         R"(<pipes><d NAME="slow" RATE="4" UNITS="1024"><i NAME="anonymous"/>)"
         R"(<i NAME="guest"/></d></pipes>)",
         {"PIPE_CREATE anonymous 4096 4096", "PIPE_CREATE guest 4096 4096"},
         {}},
        {"input rate only",
         R"(<pipes><d NAME="p" INRATE="100"><i NAME="a"/></d></pipes>)",
         {},
         {"krnpipe: pipe 'p' badly defined"}},
        {"no instances", R"(<pipes><d NAME="p" RATE="1000"/></pipes>)", {}, {}},
        {"one instance in two definitions",
         R"(<pipes><d NAME="p" RATE="1"><i NAME="a"/></d>)"
         R"(<d NAME="q" RATE="2"><i NAME="a"/></d></pipes>)",
         {"PIPE_CREATE a 1 1", "PIPE_CREATE a 2 2"},
         {}},
        {"clamped",
         R"(<pipes><d NAME="p" RATE="4000000" UNITS="1024"><i NAME="a"/></d></pipes>)",
         {"PIPE_CREATE a 2147483647 2147483647"},
         {}},
        {"web",
         R"(<pipes><d NAME="slow" RATE="10" UNITS="1000"><i NAME="web"/></d></pipes>)",
         {"PIPE_CREATE web 10000 10000"},
         {}},
        {"broken definitions are skipped",
         R"(<pipes><d RATE="1"><i NAME="a"/></d>)"
         R"(<d NAME="slow" RATE="10"><i/><i NAME="b"/></d><d NAME="x"/></pipes>)",
         {"PIPE_CREATE b 10 10"},
         {"krnpipe: syntax error in 'pipedef.xml' - no NAME",
          "krnpipe: pipe 'slow' instance has no name", "krnpipe: pipe 'x' badly defined"}},
        {"any names, any case, text between",
         "<top>\n text <def name=\"q\" rate=\"5\" Units=\"2\">\n <inst Name=\"c\"/> more\n"
         " </def>\n</top>\n",
         {"PIPE_CREATE c 10 10"},
         {}},
        {"rates that let nothing through",
         R"(<pipes><d NAME="u" RATE="5" UNITS="0"><i NAME="a"/></d>)"
         R"(<d NAME="n" RATE="-5"><i NAME="b"/></d><d NAME="t" RATE="fast"><i NAME="c"/></d>)"
         R"(</pipes>)",
         {},
         {"krnpipe: pipe 'u' badly defined", "krnpipe: pipe 'n' badly defined",
          "krnpipe: pipe 't' badly defined"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(c.file);
        start();
        EXPECT_EQ(pipe_events, c.events);
        EXPECT_EQ(texts, c.texts);
        // Bad definitions make no difference here: as long as the file itself can be parsed, the
        // loader goes to sleep and stays alive.
        EXPECT_EQ(alarms, std::vector<qbyte>{1000}) << "it sleeps 10 seconds";
        EXPECT_TRUE(loader_runs());
        stop();
    }
}

TEST_F(PipeLoader, MissingOrBrokenFileEndsTheLoader) {
    start();
    // The system's reason comes as a second text of its own.
    EXPECT_EQ(texts, (std::vector<std::string>{"krnpipe: 'pipedef.xml' not found",
                                               "No such file or directory"}));
    EXPECT_TRUE(pipe_events.empty());
    EXPECT_TRUE(alarms.empty());
    EXPECT_FALSE(loader_runs());
    stop();

    // The root element is not closed, so the parser rejects the file as a whole, although its one
    // definition is complete.
    write_file(R"(<pipes><d NAME="p" RATE="1"><i NAME="a"/></d>)");
    start();
    ASSERT_EQ(texts.size(), 1u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The parser's own wording follows and is left open; the next check just wants some.
    EXPECT_EQ(texts[0].rfind("krnpipe: error in 'pipedef.xml': ", 0), 0u) << texts[0];
    EXPECT_GT(texts[0].size(), strlen("krnpipe: error in 'pipedef.xml': "));
    EXPECT_TRUE(pipe_events.empty());
    EXPECT_FALSE(loader_runs());
}

TEST_F(PipeLoader, ChangedFileReplacesEveryPipeOnTheNextAlarm) {
    write_file(R"(<pipes><d NAME="p" RATE="1"><i NAME="a"/><i NAME="b"/></d></pipes>)");
    start();
    EXPECT_EQ(pipe_events.size(), 2u);

    pipe_events.clear();
    wake();
    EXPECT_TRUE(pipe_events.empty()) << "unchanged: nothing is sent";
    EXPECT_EQ(alarms, std::vector<qbyte>{1000});

    write_file(R"(<pipes><d NAME="p" RATE="3"><i NAME="c"/></d></pipes>)");
    touch(10);
    EXPECT_TRUE(pipe_events.empty()) << "only the alarm looks at the file";
    wake();
    // The clearing has to come first, as it would otherwise take the new pipe away together with
    // the old ones.
    EXPECT_EQ(pipe_events, (std::vector<std::string>{"CLEAR_PIPES", "PIPE_CREATE c 3 3"}));
    EXPECT_EQ(alarms, std::vector<qbyte>{1000});

    // A change that does not load leaves the pipes alone, and a later good one is taken.
    pipe_events.clear();
    write_file(R"(<pipes><d NAME="p" RATE="3">)");
    touch(20);
    wake();
    EXPECT_TRUE(pipe_events.empty());
    // Unlike a broken file at the first load, one found on a later alarm does not end the loader.
    EXPECT_TRUE(loader_runs());
    write_file(R"(<pipes><d NAME="p" RATE="4"><i NAME="d"/></d></pipes>)");
    touch(30);
    // wake() asserts that an alarm was asked for, so this also shows that the loader went back to
    // sleep after the failed load.
    wake();
    EXPECT_EQ(pipe_events, (std::vector<std::string>{"CLEAR_PIPES", "PIPE_CREATE d 4 4"}));
}
