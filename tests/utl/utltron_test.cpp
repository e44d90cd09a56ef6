/*
 * Checks how trace lines are stamped and formatted, where they go, and how tracing is switched on
 * and off, also through push and pop. The trace file and the switch belong to the process rather
 * than to a test, so the fixture resets both after each test. The tests read the file back
 * straight after tracing, while it is still set, so a line has to reach it at once.
 */
#include "utl/utltron.h"

#include <cstdlib>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/testkit.h"
#include "utl/utlmem.h"

namespace {

using testkit::read_file;

// The hour may be padded with a blank, as in " 9:05:03: ". There are no anchors, so that the
// pattern can be joined into longer ones.
const char stamp[] = R"(\d{4}/\d{2}/\d{2} [ \d]\d:\d{2}:\d{2}: )";

class TraceTest : public testkit::TempDirTest {
  protected:
    TraceTest() : TempDirTest("utltron") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        path = dir + "/trace.log";
    }
    void TearDown() override {
        set_trace_file(nullptr, 'w');
        disable_trace();
        TempDirTest::TearDown();
    }

    // TRUE when a trace call now reaches the trace file.
    bool tracing() {
        // The probe line stays in the file, so this suits only tests that do not compare the
        // file's text.
        size_t before = read_file(path).size();
        trace("probe");
        return read_file(path).size() > before;
    }

    std::string path;
};

TEST_F(TraceTest, LineIsStampedFormattedAndEndsWithLineFeed) {
    set_trace_file(path.c_str(), 'w');
    enable_trace();
    trace("n=%d %s", 7, "seven");
    // A percent sign that comes in through an argument must be printed as it is, not read as a
    // format.
    trace("%s", "100% done");

    std::string expected = std::string("^") + stamp + "n=7 seven\n" + stamp + "100% done\n$";
    std::string text = read_file(path);
    EXPECT_TRUE(std::regex_search(text, std::regex(expected))) << text;
}

TEST_F(TraceTest, NothingWhileTraceIsOff) {
    set_trace_file(path.c_str(), 'w');
    trace("hidden");
    EXPECT_EQ(read_file(path), "");
    enable_trace();
    disable_trace();
    trace("hidden too");
    EXPECT_EQ(read_file(path), "");
}

TEST_F(TraceTest, PushAndPopKeepOneLevel) {
    set_trace_file(path.c_str(), 'w');
    struct Case {
        bool initial;
        Bool pushed;
    } cases[] = {{false, TRUE}, {true, FALSE}, {false, FALSE}, {true, TRUE}};
    // These are the four pairs of old and pushed state, so a pop is also checked where the push
    // changed nothing.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.initial << " push " << c.pushed);
        c.initial ? enable_trace() : disable_trace();
        push_trace(c.pushed);
        EXPECT_EQ(tracing(), c.pushed == TRUE);
        pop_trace();
        EXPECT_EQ(tracing(), c.initial);
    }

    // A second push overwrites the saved state: the first one is lost.
    disable_trace();
    // Traced: the first push saves off, the second saves on and switches off. Both pops then give
    // on, since a pop leaves the saved state in place.
    push_trace(TRUE);
    push_trace(FALSE);
    pop_trace();
    EXPECT_TRUE(tracing());
    pop_trace();
    EXPECT_TRUE(tracing());
}

TEST_F(TraceTest, AppendModeKeepsEarlierLines) {
    enable_trace();
    set_trace_file(path.c_str(), 'w');
    trace("one");
    set_trace_file(path.c_str(), 'a');
    trace("two");
    // Opening with 'w' empties the file, so "one" and "two" are gone and "three" stands alone.
    set_trace_file(path.c_str(), 'w');
    trace("three");
    set_trace_file(nullptr, 'w');
    std::string text = read_file(path);
    EXPECT_TRUE(std::regex_search(text, std::regex(std::string("^") + stamp + "three\n$"))) << text;

    set_trace_file(path.c_str(), 'a');
    trace("four");
    text = read_file(path);
    EXPECT_TRUE(std::regex_search(text, std::regex(std::string("three\n") + stamp + "four\n$")))
        << text;
}

TEST_F(TraceTest, WithoutTraceFileLinesGoToStandardOutput) {
    enable_trace();
    // Neither name can be opened as a file to write: one lies in a missing directory, the other is
    // a directory.
    const std::string names[] = {dir + "/missing/trace.log", dir};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        // A good file is set first, to show that the failed change also lets go of it: it must
        // stay empty.
        set_trace_file(path.c_str(), 'w');
        set_trace_file(name.c_str(), 'w');
        testing::internal::CaptureStdout();
        trace("on %s", "stdout");
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(std::regex_search(out, std::regex(std::string("^") + stamp + "on stdout\n$")))
            << out;
        EXPECT_EQ(read_file(path), "");
    }
}

TEST_F(TraceTest, ForbiddenModeIsAnAssertion) {
    // Forked child: it works in this test's directory instead of making its own.
    GTEST_FLAG_SET(death_test_style, "fast");
    const char *work = dir.c_str();
    // The child changes directory, so the parent keeps its own. If that fails, no assertion is met
    // and the test fails.
    EXPECT_DEATH(
        {
            if (chdir(work) == 0) set_trace_file("trace.log", 'r');
        },
        "Assertion failed: utltron");
}

} // namespace
