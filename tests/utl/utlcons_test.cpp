/*
 * Checks console output by sending lines through coprintf, coputs and coputc and comparing what
 * arrives at three places: standard output, a callback set with console_send, and a capture file.
 * The console's mode, callback, capture file and enabled state last beyond a single call, so the
 * fixture sets them up before a test and undoes them afterwards. Tests read the callback's lines
 * from a shared list, the file through read_file, and standard output through GoogleTest's
 * capture. Where a line carries the time, the prefix is matched by pattern and the rest compared
 * exactly.
 */
#include "utl/utlcons.h"

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/testkit.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"

namespace {

// Lives at file level because the callback is a plain function pointer and has no argument through
// which a test could pass its own list.
std::vector<std::string> delivered;

// Stores a copy of the text, so the list stays valid whatever happens to the buffer behind the
// pointer after the call.
void collect(const char *line) {
    delivered.emplace_back(line);
}

using testkit::read_file;

const std::regex date_time_prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}: )");
const std::regex time_prefix(R"(^\d{2}:\d{2}:\d{2}: )");

class ConsoleTest : public testkit::TempDirTest {
  protected:
    ConsoleTest() : TempDirTest("utlcons") {}
    // Without the fatal-failure check, a failed base SetUp would let this one go on and build a
    // capture path from an unusable directory. Tests that look at standard output call
    // console_send again with TRUE.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        delivered.clear();
        console_send(collect, FALSE);
        capture = dir + "/capture.log";
    }
    // Undoes the settings a test may have left: disabled output, a time prefix, an open capture,
    // the callback. The capture is ended before the base class's TearDown, while the test's
    // directory is still in use.
    void TearDown() override {
        console_enable();
        console_set_mode(0);
        console_capture(nullptr, 'w');
        console_send(nullptr, TRUE);
        TempDirTest::TearDown();
    }

    std::string capture;
};

TEST_F(ConsoleTest, DisabledConsoleProducesNothingAnywhere) {
    ASSERT_EQ(console_capture(capture.c_str(), 'w'), 0);
    console_send(collect, TRUE);
    console_disable();

    testing::internal::CaptureStdout();
    // The return values do not show that output is off in the same way: coprintf gives 0, but
    // coputs still gives 1 and coputc still gives its character.
    EXPECT_EQ(coprintf("x=%d", 5), 0);
    EXPECT_EQ(coputs("text"), 1);
    EXPECT_EQ(coputc('c'), 'c');
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(read_file(capture), "");

    // Enabling is enough to bring the callback back; it was kept while the console was off.
    console_enable();
    EXPECT_EQ(coputs("back"), 1);
    EXPECT_EQ(delivered, std::vector<std::string>{"back"});
}

TEST_F(ConsoleTest, PrefixFollowsMode) {
    struct Case {
        int mode;
        const std::regex *prefix; // NULL: no prefix at all
    } cases[] = {{0, nullptr}, {1, &date_time_prefix}, {2, &time_prefix}};

    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        delivered.clear();
        console_set_mode(c.mode);
        int length = coprintf("x=%d", 5);
        coputs("100% done");
        ASSERT_EQ(delivered.size(), 2u);

        std::smatch match;
        std::string prefix;
        // In mode 0 the prefix stays empty, so the comparisons below cover the whole line. In the
        // other modes it is taken from the line itself, since the time cannot be known beforehand.
        if (c.prefix) {
            ASSERT_TRUE(std::regex_search(delivered[0], match, *c.prefix)) << delivered[0];
            prefix = match.str();
            ASSERT_TRUE(std::regex_search(delivered[1], match, *c.prefix)) << delivered[1];
        }
        EXPECT_EQ(delivered[0], prefix + "x=5");
        // The second line is only cut by the prefix's length, not compared with the first line's
        // prefix, because the clock may tick between the two calls.
        EXPECT_EQ(delivered[1].substr(prefix.size()), "100% done");
        // The returned length counts the prefix: "x=5" gives 3 in mode 0, 21 + 3 = 24 in mode 1
        // and 10 + 3 = 13 in mode 2.
        EXPECT_EQ(length, static_cast<int>(delivered[0].size()));
    }
}

TEST_F(ConsoleTest, CoputsNeverReadsItsTextAsFormat) {
    // Used as a format, "%s%s%s%n" would read arguments that were never passed. The empty text
    // must still arrive, as one empty line.
    const char *texts[] = {"100% done", "%s%s%s%n", "%d%%", "", "trailing %"};
    for (const char *text : texts) {
        delivered.clear();
        EXPECT_EQ(coputs(text), 1);
        EXPECT_EQ(delivered, std::vector<std::string>{text});
    }
}

TEST_F(ConsoleTest, LongTextIsCutBeforeThePrefix) {
    std::string text(2000, 'a');
    // A repeating alphabet shows a piece taken from the wrong place; with 2000 equal letters only
    // the length could be checked.
    for (size_t i = 0; i < text.size(); i++) text[i] = static_cast<char>('a' + i % 26);

    for (int mode : {0, 2}) {
        SCOPED_TRACE(mode);
        delivered.clear();
        console_set_mode(mode);
        int length = coprintf("%s", text.c_str());
        ASSERT_EQ(delivered.size(), 1u);
        size_t prefix = mode == 2 ? std::string("hh:mm:ss: ").size() : 0;
        // The limit of 1023 characters applies to the text alone. In mode 2 the ten characters of
        // the prefix come on top, which makes 1033.
        EXPECT_EQ(delivered[0].size(), prefix + 1023);
        EXPECT_EQ(delivered[0].substr(prefix), text.substr(0, 1023));
        EXPECT_EQ(length, static_cast<int>(delivered[0].size()));
    }
}

TEST_F(ConsoleTest, CaptureFileGetsTheSameLinesWithCrLf) {
    console_set_mode(1);
    // Cleared first, so that the TRUE found below must come from console_capture.
    file_crlf = FALSE;
    ASSERT_EQ(console_capture(capture.c_str(), 'w'), 0);
    EXPECT_TRUE(file_crlf);

    coprintf("first %s", "line");
    coputs("second 50%");
    coprintf("%d", 3);
    ASSERT_EQ(delivered.size(), 3u);

    std::string expected;
    for (const std::string &line : delivered) {
        EXPECT_TRUE(std::regex_search(line, date_time_prefix)) << line;
        expected += line + "\n";
    }
    // Flushed per line: readable while the capture is still open.
    EXPECT_EQ(read_file(capture), expected);
}

TEST_F(ConsoleTest, CaptureModesAndStopping) {
    ASSERT_EQ(console_capture(capture.c_str(), 'w'), 0);
    coputs("one");
    // Mode 'a' keeps "one" and adds to it, while the later 'w' on the same name starts the file
    // afresh. An empty or null name ends the capture and counts as success, whichever mode goes
    // with it.
    ASSERT_EQ(console_capture(capture.c_str(), 'a'), 0);
    coputs("two");
    EXPECT_EQ(console_capture("", 'w'), 0);
    coputs("not captured");
    EXPECT_EQ(read_file(capture), "one\ntwo\n");

    ASSERT_EQ(console_capture(capture.c_str(), 'w'), 0);
    coputs("three");
    EXPECT_EQ(console_capture(nullptr, 'a'), 0);
    coputs("not captured either");
    EXPECT_EQ(read_file(capture), "three\n");
    // Stopping the capture does not affect the callback: all five lines reached it, including the
    // two the file did not get.
    EXPECT_EQ(delivered.size(), 5u);
}

TEST_F(ConsoleTest, UnopenableCaptureReportsAndStopsCapturing) {
    // A missing directory, and a directory itself.
    const std::string unopenable[] = {dir + "/missing/dir/file.log", dir};
    for (const std::string &name : unopenable) {
        SCOPED_TRACE(name);
        ASSERT_EQ(console_capture(capture.c_str(), 'w'), 0);
        // A failed open also ends the capture that was running, so the next line must not turn up
        // in the earlier file.
        EXPECT_EQ(console_capture(name.c_str(), 'w'), -1);
        coputs("after failure");
        EXPECT_EQ(read_file(capture), "");
        EXPECT_FALSE(std::filesystem::is_regular_file(name));
    }
}

TEST_F(ConsoleTest, CoputcWritesOneCharacterEverywhere) {
    ASSERT_EQ(console_capture(capture.c_str(), 'w'), 0);
    console_set_mode(1);
    console_send(collect, TRUE);

    testing::internal::CaptureStdout();
    EXPECT_EQ(coputc('.'), '.');
    EXPECT_EQ(coputc('!'), '!');
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ".!");
    // Single characters get no time prefix, though mode 1 is set, and no line feed. The callback
    // receives them as strings of length one.
    EXPECT_EQ(delivered, (std::vector<std::string>{".", "!"}));
    EXPECT_EQ(read_file(capture), ".!");
}

TEST_F(ConsoleTest, EchoWritesLineAndLineFeed) {
    console_send(nullptr, TRUE);
    testing::internal::CaptureStdout();
    coprintf("x=%d", 5);
    coputs("100% done");
    // The echo adds a line feed to standard output, whereas the callback in the other tests gets
    // its lines without one.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "x=5\n100% done\n");
}

TEST_F(ConsoleTest, OutOfMemory) {
    // A mode with a prefix is needed here, because the second allocation exists only to join
    // prefix and text.
    console_set_mode(1);

    // No buffer for the text: the line is dropped.
    {
        testkit::FailAllocations fail(1);
        EXPECT_EQ(coprintf("x=%d", 5), 0);
    }
    EXPECT_TRUE(delivered.empty());

    // No room for the prefixed copy: the bare text still goes out.
    {
        // coprintf allocates the text first and the prefixed copy second, so failing the second
        // leaves "x=5" and a length of 3. coputs already has its text, so for it the first
        // allocation is the copy.
        testkit::FailAllocations fail(2);
        EXPECT_EQ(coprintf("x=%d", 5), 3);
        fail.fail_from(1);
        EXPECT_EQ(coputs("bare"), 1);
    }
    EXPECT_EQ(delivered, (std::vector<std::string>{"x=5", "bare"}));
}

TEST_F(ConsoleTest, ForbiddenArgumentsAreAssertions) {
    // Forked child: it works in this test's directory instead of making its own.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The lambdas capture nothing, so they convert to plain function pointers and run only when
    // the helper calls them. The modes 3 and -1 lie just outside the accepted 0 to 2.
    struct Case {
        const char *what;
        void (*call)();
    } cases[] = {
        {"mode 3", [] { console_set_mode(3); }},
        {"mode -1", [] { console_set_mode(-1); }},
        {"capture mode r", [] { console_capture("out.log", 'r'); }},
    };
    testkit::expect_each_dies_in(dir, cases, "Assertion failed: utlcons");
}

} // namespace
