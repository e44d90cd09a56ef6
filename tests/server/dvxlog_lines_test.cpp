// The log agent's lines: the formats, the XML ones well formed, "PUT",
// the operator's lines, and lines written together and kept back.
// The fixture and its driver are in dvxlog_fixture.h.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "krn/krnmsg.h"
#include "server/dvxlogm.h"
#include "tests/server/dvxlog_fixture.h"
#include "tests/testkit.h"
#include "utl/utlmem.h"

// Opens log files through the fixture's kernel, sends "LOG" and "PUT" events to their threads and
// compares the files' text with the expected lines. A call of log() or put() runs the kernel until
// its threads wait again, so the file can be read right after it. Zone, clock and environment must
// therefore be set before the call whose line they shape. Tests about queued lines send several
// events within one step(), and the last test drives the kernel by hand to stop it while a line is
// still in memory.
static const char module_name[] = "dvxlog_lines_test";

using namespace dvxlog_test;

// ---------------------------------------------------------------------------
// Lines

TEST_F(LogAgent, ClfxLineOfTheRequest) {
    // The fixture's fixed clock is taken away, so the date is not known beforehand and the pattern
    // below checks only its shape.
    date_set_clock(nullptr);
    const std::string path = open({.format = "CLFX"});
    log(path, {});
    const std::string text = testkit::read_file(path);
    // Both back() and the cut of the last character below need at least one character, so an empty
    // file has to end the test here.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // The match must cover the whole text without its last line end. The pattern has no part that
    // takes a line end, so a second line in the file fails too.
    EXPECT_TRUE(std::regex_match(
        text.substr(0, text.size() - 1),
        std::regex(R"(^127\.0\.0\.1 - - \[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] )"
                   R"("GET /index\.htm HTTP/1\.1" 200 123 "ref" "ua"$)")))
        << text;
}

// Each case gives a template, a request and the one line they must make. The request's fields not
// named in a case keep the defaults of Request.
TEST_F(LogAgent, Formats) {
    // The value holds quotes so that the case reading it through $(DVXLOG_TEST) can tell an
    // escaped value from a raw one. It has to be set before the line is logged.
    testkit::ScopedEnv quoted("DVXLOG_TEST", "say \"hi\"");
    // The kernel runs in this process, so $(PATH) must give the same text as getenv here. A null
    // pointer could not be made into the expected string.
    const char *path_variable = getenv("PATH");
    ASSERT_NE(path_variable, nullptr);
    // The common start of the expected lines: the empty user shows as "-", then come status 200
    // and 123 bytes sent. The default 10 bytes received and duration 2500 are not part of CLF.
    const std::string clf = "127.0.0.1 - - [" + DATETIME + "] \"GET /index.htm HTTP/1.1\" 200 123";
    // Durations are in milliseconds and seconds are cut, not rounded: 2500 and 2999 both give
    // 2.000000. The sent size 4500000000 is above 4294967295, so a count cut to 32 bits would
    // show. In "zilla\\x091" the tab became \x09 and the 1 after it is the value's own.
    const struct {
        const char *what;
        std::string format;
        Request request;
        std::string line;
        // Last and with a default, so that only the case about client addresses has to name it.
        Bool translate = FALSE;
    } cases[] = {
        {"CLF, empty user as -", "CLF", {}, clf},
        {"format names compare without case", "clf", {}, clf},
        {"client addresses stay when the resolver has no server", "CLF", {}, clf, TRUE},
        {"CLFX", "CLFX", {}, clf + " \"ref\" \"ua\""},
        {"XCLF is CLFX",
         "xClf",
         {.user = "bob"},
         "127.0.0.1 - bob [" + DATETIME + "] \"GET /index.htm HTTP/1.1\" 200 123 \"ref\" \"ua\""},
        {"MS",
         "MS",
         {.user = "alice"},
         "127.0.0.1, alice, 05/15/2024, 10:00:00, HTTP, Dorvel, 10.0.0.2, 2.000000, 10, 123, 200, "
         "0, GET, /www/index.htm"},
        {"custom: empty host and user as -, unknown names give nothing",
         "$(ipcli)|$(method)|$(status)|$(vhost)|$(user)|$(nosuch)|$(time)",
         {},
         "127.0.0.1|GET|200|-|-||2500"},
        {"custom: durations", "$(stime) $(time_ms)", {.duration = 2999}, "2.000000 2999"},
        {"custom: the date",
         "$(datetime) $(yy) $(year) $(mon) $(day) $(hh):$(mm):$(ss)",
         {},
         DATETIME + " 24 2024 05 15 10:00:00"},
        {"custom: the rest of the fields",
         "$(client) $(ipsrv) $(recd) $(sent) $(file) $(agent) $(referer) $(from) $(service) "
         "$(vhost)",
         {.sent = 4500000000u, .from = "me@x", .vhost = "www"},
         "127.0.0.1 10.0.0.2 10 4500000000 /www/index.htm ua ref me@x HTTP www"},
        {"custom: the server's environment", "$(PATH)", {}, path_variable},
        {"custom: environment values are escaped too", "$(DVXLOG_TEST)", {}, "say \\\"hi\\\""},
        {"a query follows a ?",
         "$(request)$(query)",
         {.query = "a=1&b=2"},
         "GET /index.htm HTTP/1.1?a=1&b=2"},
        {"an empty query gives nothing", "$(request)$(query)", {}, "GET /index.htm HTTP/1.1"},
        {"an empty format writes empty lines", "", {}, ""},
        {"a $ without a reference stays", "cost $5 $$(x) $(client", {}, "cost $5 $$(x) $(client"},
        {"the template's own control characters stay, at its end too",
         "\x01-$(status)\x01",
         {},
         "\x01-200\x01"},
        {"values are never substituted again", "$(agent)", {.agent = "$(PATH)"}, "$(PATH)"},
        {"CLFX escapes quotes, backslashes and control characters",
         "CLFX",
         {.referer = "C:\\x", .agent = "Mo\"zilla\t1"},
         clf + " \"C:\\\\x\" \"Mo\\\"zilla\\x091\""},
        {"custom templates escape like CLF",
         "<$(agent)>",
         {.agent = "a<&\"\\\x7f"},
         "<a<&\\\"\\\\\\x7F>"},
        {"a user name stays one field: its blanks escaped too",
         "CLFX",
         {.user = "a b\" [x] \"GET /forged"},
         "127.0.0.1 - a\\x20b\\\"\\x20[x]\\x20\\\"GET\\x20/forged [" + DATETIME +
             "] \"GET /index.htm HTTP/1.1\" 200 123 \"ref\" \"ua\""},
        {"only the user name's blanks",
         "$(user)|$(agent)",
         {.user = "a b", .agent = "c d"},
         "a\\x20b|c d"},
    };
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A file of its own gives each case a new log thread, since threads are named by their
        // file's path; no format carries over from the case before.
        const std::string name = 'f' + std::to_string(number++) + ".log";
        const std::string path = open({.file = name, .format = c.format, .translate = c.translate});
        log(path, c.request);
        // The same request again: the second line must equal the first, so nothing left from
        // making one line may leak into the next.
        log(path, c.request);
        EXPECT_EQ(lines_of(name), (std::vector<std::string>{c.line, c.line}));
    }
    // Not even the unknown names and the unfinished references among the cases may cause a message
    // to the operator.
    EXPECT_TRUE(console_lines.empty());
}

// The date texts are made once a second: each line still shows its own
// second, and a change of zone within one second shows at once.
TEST_F(LogAgent, DateTextsFollowEachSecondAndZone) {
    // A zone given as a rule needs no zone files: one hour ahead of GMT, and two from the last
    // Sunday of March until the last Sunday of October.
    const char *const CENTRAL_EUROPE = "CET-1CEST,M3.5.0,M10.5.0/3";
    const time_t BEFORE_MIDNIGHT = 1715817599;    // 2024-05-15 23:59:59 GMT
    const time_t BEFORE_SUMMER_TIME = 1711846799; // 2024-03-31 00:59:59 GMT
    // Three cases in a row keep the clock at 10:00:01 GMT and change only the zone, giving
    // 12:00:01 +0200 and then 05:00:01 -0500. Later the clock goes back from 16 May to 31 March,
    // so texts renewed only for a later second would fail. The last pair steps over the start of
    // summer time, from 01:59:59 to 03:00:00.
    const struct {
        const char *tz;
        time_t clock;
        const char *line;
    } cases[] = {
        {"UTC0", MAY_15_10_00, "15/May/2024:10:00:00 +0000 24 2024 05 15 10:00:00"},
        {"UTC0", MAY_15_10_00 + 1, "15/May/2024:10:00:01 +0000 24 2024 05 15 10:00:01"},
        {CENTRAL_EUROPE, MAY_15_10_00 + 1, "15/May/2024:12:00:01 +0200 24 2024 05 15 12:00:01"},
        {"EST5", MAY_15_10_00 + 1, "15/May/2024:05:00:01 -0500 24 2024 05 15 05:00:01"},
        {"UTC0", BEFORE_MIDNIGHT, "15/May/2024:23:59:59 +0000 24 2024 05 15 23:59:59"},
        {"UTC0", BEFORE_MIDNIGHT + 1, "16/May/2024:00:00:00 +0000 24 2024 05 16 00:00:00"},
        {CENTRAL_EUROPE, BEFORE_SUMMER_TIME, "31/Mar/2024:01:59:59 +0100 24 2024 03 31 01:59:59"},
        {CENTRAL_EUROPE, BEFORE_SUMMER_TIME + 1,
         "31/Mar/2024:03:00:00 +0200 24 2024 03 31 03:00:00"},
    };
    // One log stays open for all the cases, and its template names each date part beside the full
    // date, so a single stale part shows in the line.
    const std::string path =
        open({.format = "$(datetime) $(yy) $(year) $(mon) $(day) $(hh):$(mm):$(ss)"});
    std::vector<std::string> expected;
    for (const auto &c : cases) {
        // Zone and clock both have to be set before log(), which returns only after the line has
        // been made.
        testkit::ScopedZone::use(c.tz);
        fake_now = c.clock;
        log(path, {});
        expected.push_back(c.line);
    }
    EXPECT_EQ(lines_of("x.log"), expected);
}

// Each line of the file, parsed by a strict XML parser, as its tag and its
// attributes in order; fails the test when a line is not well formed.
std::vector<std::vector<std::pair<std::string, std::string>>>
parse_xml_lines(const std::string &file, const std::string &work) {
    const std::string script = work + "/parse.py";
    // The script prints "<" and the tag for an element, then a "name=value" line for each
    // attribute. An XML name cannot begin with "<", so the first character tells the two kinds
    // apart.
    testkit::write_file(script, "import sys, xml.etree.ElementTree as ET\n"
                                "for line in open(sys.argv[1], encoding='utf-8'):\n"
                                "    element = ET.fromstring(line)\n"
                                "    print('<' + element.tag)\n"
                                "    for name, value in element.attrib.items():\n"
                                "        print(name + '=' + value)\n");
    // The shell splits this command at blanks, so neither path may hold one.
    FILE *pipe = popen(("python3 " + script + " " + file).c_str(), "r");
    // An ASSERT would need a function that returns nothing, so the test goes on after a failure
    // here, and the uses of the pipe below check it themselves.
    EXPECT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // A line that does not parse raises an exception in the script, which then ends with a status
    // other than 0; the message shows the file as it was written.
    EXPECT_EQ(pipe ? pclose(pipe) : -1, 0) << "not well formed:\n" << testkit::read_file(file);
    std::vector<std::vector<std::pair<std::string, std::string>>> elements;
    for (const std::string &line : split_lines(output)) {
        // The tag is kept as a pair with an empty name: a LOG element with DATE="x" becomes {"",
        // "LOG"}, {"DATE", "x"}. Attributes are cut at the first "=", so a value may hold more of
        // them.
        if (line.rfind("<", 0) == 0)
            elements.emplace_back().emplace_back("", line.substr(1));
        else if (!elements.empty())
            elements.back().emplace_back(line.substr(0, line.find('=')),
                                         line.substr(line.find('=') + 1));
    }
    return elements;
}

TEST_F(LogAgent, XmlFormatsStayWellFormed) {
    // The values hold the characters XML reserves. The control character \x01 may not stand in XML
    // 1.0 in any form, so the agent must write it as the visible text \x01.
    const Request nasty = {.user = "a& b",
                           .request = "GET /<x> HTTP/1.1",
                           .status = "404",
                           .referer = "r\"f",
                           .agent = "Mo\"zilla <5> & co\x01",
                           .file = "/w/a&b.htm",
                           .vhost = "v<h>"};
    using Attributes = std::vector<std::pair<std::string, std::string>>;
    // These are the values after parsing, so "a& b" here means that the file held the & as an
    // entity. The user's blank stays, unlike in the CLF formats. The order of the attributes
    // counts as well.
    const struct {
        const char *format;
        Attributes attributes;
    } cases[] = {
        {"LML",
         {{"", "LOG"},
          {"DATE", DATETIME},
          {"CLIENT", "127.0.0.1"},
          {"REQUEST", "GET /<x> HTTP/1.1"},
          {"METHOD", "GET"},
          {"STATUS", "404"},
          {"SENT", "123"},
          {"FILENAME", "/w/a&b.htm"},
          {"USERNAME", "a& b"},
          {"SERVICE", "HTTP"}}},
        {"xlml",
         {{"", "LOG"},
          {"DATE", DATETIME},
          {"CLIENT", "127.0.0.1"},
          {"CLIENTIP", "127.0.0.1"},
          {"SERVERIP", "10.0.0.2"},
          {"REQUEST", "GET /<x> HTTP/1.1"},
          {"METHOD", "GET"},
          {"STATUS", "404"},
          {"RECEIVED", "10"},
          {"SENT", "123"},
          {"DURATION", "2500"},
          {"FILENAME", "/w/a&b.htm"},
          {"USERAGENT", "Mo\"zilla <5> & co\\x01"},
          {"REFERER", "r\"f"},
          {"USERNAME", "a& b"},
          {"SERVICE", "HTTP"},
          {"VHOST", "v<h>"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        const std::string path = open({.file = std::string(c.format) + ".log", .format = c.format});
        log(path, nasty);
        log(path, nasty);
        const auto elements = parse_xml_lines(path, dir);
        // The two elements are indexed below, so any other count has to end the test first.
        ASSERT_EQ(elements.size(), 2u);
        EXPECT_EQ(elements[0], c.attributes);
        EXPECT_EQ(elements[1], c.attributes);
    }
}

// A "LOG" whose body does not hold every field makes no line; the lines
// around it are written as they came, and the thread goes on.
TEST_F(LogAgent, LogBodiesThatDoNotHoldEveryFieldAreDropped) {
    // A complete body is built once, copied and freed; the broken bodies are then cut from the
    // copy.
    byte_t *whole = NULL;
    const int size = put_dvxlog_log(&whole, "10.0.0.9", "10.0.0.2", "", "HTTP", "GET /x HTTP/1.1",
                                    "", "GET", "404", 1, 2, 3, "", "", "", "/f", "");
    ASSERT_GT(size, 2);
    const std::vector<byte_t> good(whole, whole + size);
    mem_free(whole);
    // The last field is empty and so only a NUL: without it the body ends in the NUL of "/f", and
    // one byte less takes that NUL too. The texts before the numbers fill 9+9+1+5+16+1+4+4 = 49
    // bytes, so a cut at 50 leaves one byte of the first number.
    const struct {
        const char *what;
        std::vector<byte_t> body;
    } cases[] = {
        {"no body", {}},
        {"the last field missing, the body ending in a NUL", {good.begin(), good.end() - 1}},
        {"the next to last field without its NUL", {good.begin(), good.end() - 2}},
        {"cut in the numbers", {good.begin(), good.begin() + 50}},
        {"a single NUL", {0}},
    };
    const std::string path = open({.format = "$(client) $(status)"});
    std::vector<std::string> expected;
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string status = std::to_string(200 + number++);
        // Both events are sent in one step, so the good one is already queued behind the broken
        // one when the log thread comes to it.
        step([&](const QUEUE_ID &me) {
            const QUEUE_ID to = queue_of(path);
            // Sent as raw bytes, because lsend_log takes the fields one by one and could not leave
            // any out.
            event_send(&to, &me, LOG, c.body.empty() ? NULL : c.body.data(), c.body.size(), NULL,
                       NULL, NULL, 0);
            lsend_log(&to, &me, NULL, NULL, NULL, 0, "127.0.0.1", "10.0.0.2", "", "HTTP",
                      "GET / HTTP/1.0", "", "GET", status.c_str(), 1, 2, 3, "", "", "", "/f", "");
        });
        expected.push_back("127.0.0.1 " + status);
        EXPECT_EQ(split_lines(testkit::read_file(path)), expected);
    }
    log(path, {});
    expected.push_back("127.0.0.1 200");
    EXPECT_EQ(split_lines(testkit::read_file(path)), expected);
}

// The log has the CLF format to show that a "PUT" passes it by: the percent sign, the reference
// and the quotes stay as they are. An empty text still makes an empty line.
TEST_F(LogAgent, PutWritesTheTextAsItStands) {
    const std::string path = open({.format = "CLF"});
    put(path, "krnsock: 100% $(client) \"raw\"");
    put(path, "");
    EXPECT_EQ(testkit::read_file(path), "krnsock: 100% $(client) \"raw\"\n\n");
}

TEST_F(LogAgent, OperatorLinesReachTheServerLogWithoutTheirDate) {
    const std::string path = open({.file = "dorvel.log", .format = ""});
    // The operator agent is told the class and name of the log thread in a step of its own, so the
    // setting is in place before the error is sent.
    step([&](const QUEUE_ID &me) {
        const QUEUE_ID operq = thread_lookup("krnoper", "")->queue->qid;
        lsend_set_log(&operq, &me, NULL, NULL, NULL, 0, "dvxlog", path.c_str());
    });
    step([](const QUEUE_ID &) {
        const QUEUE_ID operq = thread_lookup("krnoper", "")->queue->qid;
        sendfmt(&operq, ERROR, "%s", "krntest: something happened");
    });
    // The line must reach both places: the log comes in addition to the console, not instead of
    // it.
    EXPECT_EQ(console_lines, std::vector<std::string>{"krntest: something happened"});
    EXPECT_EQ(testkit::read_file(path), "krntest: something happened\n");
}

// The sends share one step, so the log thread finds 408 events waiting: 400 requests and a "PUT"
// after each fiftieth, from 0 to 350.
TEST_F(LogAgent, LinesQueuedTogetherReachTheFileWholeAndInOrder) {
    const std::string path = open({.format = "$(status) $(agent)"});
    // Lines of some 100 bytes, so that they fill the memory kept for them
    // several times, and one longer than all of it.
    const std::string agent_text(100, 'a');
    const std::string long_agent(20000, 'u');
    std::vector<std::string> expected;
    step([&](const QUEUE_ID &me) {
        const QUEUE_ID to = queue_of(path);
        for (int i = 0; i < 400; i++) {
            const std::string status = std::to_string(i);
            // Request 150 is the long one, and since 150 is also a multiple of 50, a "PUT" follows
            // right behind it. Its place after the long line shows whether the order holds there.
            const char *agent = i == 150 ? long_agent.c_str() : agent_text.c_str();
            lsend_log(&to, &me, NULL, NULL, NULL, 0, "127.0.0.1", "10.0.0.2", "", "HTTP",
                      "GET / HTTP/1.0", "", "GET", status.c_str(), 1, 2, 3, "", agent, "", "/f",
                      "");
            expected.push_back(status + " " + agent);
            if (i % 50 == 0) {
                const std::string text = "put " + status;
                lsend_put(&to, &me, NULL, NULL, NULL, 0, text.c_str());
                expected.push_back(text);
            }
        }
    });
    const std::string text = testkit::read_file(path);
    EXPECT_EQ(split_lines(text), expected);
    // The thread's own counts must agree with the file, also for the line too long for the memory.
    EXPECT_EQ(tcb_of(path)->bytes_written, text.size());
    EXPECT_EQ(tcb_of(path)->lines_written, expected.size());
}

// Lines written together are counted by the line ends they hold: a
// template's own, a "PUT" text's, never a request value's (escaped).
TEST_F(LogAgent, LinesWrittenTogetherCountEveryLineEndInThem) {
    // With three requests and one "PUT" the line ends come to 3+1 = 4, 3*2+1 = 7, 3+3 = 6 and 3+1
    // = 4. The agent value "a\nb" adds none, as its line end is escaped.
    const struct {
        const char *what;
        const char *format;
        const char *put; // sent after the requests
    } cases[] = {
        {"one line per request", "$(status) $(agent)", "put"},
        {"a template of two lines", "$(status)\n$(agent)", "put"},
        {"a put of three lines", "$(status)", "put\nof\nthree"},
        {"an empty put", "$(agent)", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = open({.file = std::string(c.what) + ".log", .format = c.format});
        step([&](const QUEUE_ID &me) {
            const QUEUE_ID to = queue_of(path);
            for (const char *status : {"201", "202", "203"})
                lsend_log(&to, &me, NULL, NULL, NULL, 0, "127.0.0.1", "10.0.0.2", "", "HTTP",
                          "GET / HTTP/1.0", "", "GET", status, 1, 2, 3, "", "a\nb", "", "/f", "");
            lsend_put(&to, &me, NULL, NULL, NULL, 0, c.put);
        });
        const std::string text = testkit::read_file(path);
        EXPECT_EQ(tcb_of(path)->bytes_written, text.size());
        // The expected count is taken from the file itself, so it follows the templates without a
        // number in each case.
        EXPECT_EQ(tcb_of(path)->lines_written,
                  static_cast<qbyte>(std::count(text.begin(), text.end(), '\n')))
            << text;
    }
}

TEST_F(LogAgent, LinesKeptBackAreWrittenWhenTheThreadEnds) {
    // The two ways differ in whether the threads still run: after krn_shutdown the kernel is run
    // until all is done, while krn_term comes at once with events still queued.
    const struct {
        const char *what;
        std::function<void(LogAgent &)> end;
    } cases[] = {
        {"shut down",
         [](LogAgent &) {
             krn_shutdown();
             krn_exec_full();
         }},
        {"the kernel ends without a shut-down", [](LogAgent &) { krn_term(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path =
            open({.file = std::string(c.what) + ".log", .format = "$(status)"});
        // Three lines at once: the first waits in memory for the two behind it.
        THREAD *driver = thread_lookup("driver", "one");
        ASSERT_NE(driver, nullptr);
        // The fixture's step() would run until all threads wait, and by then the lines would be in
        // the file. The work is therefore set and its "STEP" sent by hand.
        pending_step = [&](const QUEUE_ID &me) {
            const QUEUE_ID to = queue_of(path);
            for (const char *status : {"201", "202", "203"})
                lsend_log(&to, &me, NULL, NULL, NULL, 0, "127.0.0.1", "10.0.0.2", "", "HTTP",
                          "GET / HTTP/1.0", "", "GET", status, 1, 2, 3, "", "", "", "/f", "");
        };
        const byte_t nul = 0;
        event_send(&driver->queue->qid, NULL, "STEP", &nul, 1, NULL, NULL, NULL, 0);
        // One kernel step at a time, until the log thread holds bytes it has not written. The
        // limit of 100 ends the loop if that never happens.
        for (int i = 0; i < 100 && tcb_of(path)->pending_size == 0; i++) krn_exec_step();
        ASSERT_GT(tcb_of(path)->pending_size, 0u);
        // The file is still empty, which proves that the line found in it later was written by the
        // ending and not before.
        EXPECT_EQ(testkit::read_file(path), "");
        c.end(*this);
        EXPECT_EQ(testkit::read_file(path), "201\n") << "the lines still queued are not";
        // The ending must also have closed the log file.
        EXPECT_TRUE(open_in_dir().empty());
        // After the shut-down case the kernel has still to be ended; in the other case this is a
        // second call. The next case then needs a new kernel with its agents and driver threads.
        krn_term();
        start_kernel();
    }
}
