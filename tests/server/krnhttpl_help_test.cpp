// Request helpers: console capture, server message, transfer total,
// request-line and host-name cleaning, conditional-request dates.
#include "server/krnhttpl_help.h"

#include <string>
#include <vector>

#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_ctx.h"
#include "tests/testkit.h"
#include "utl/utlcons.h"
#include "utl/utlmime.h"

// Checks the helpers that tidy request text, format the server message, add up transferred bytes,
// judge conditional dates and switch console capture. The tests mostly walk a table of cases, call
// a helper on each and compare the outcome, freeing the string where the helper allocated it. The
// message, the transfer total and the configuration table are globals, so the results depend on
// the state a test sets up first. The date tests share a context with a fixed file time; the
// capture tests use a temporary directory and their own configuration.
static const char module_name[] = "krnhttpl_help_test";

namespace {

class HelpTest : public testkit::MemoryTest {};

TEST_F(HelpTest, CleanRequestEscapesInnerBlanksAndCuts) {
    // Only one blank here, so nothing is escaped and the 2000 characters (5 + 1995) are cut to
    // 1024.
    const std::string long_url = "GET /" + std::string(1995, 'a');
    // The 600 inner blanks grow to three characters each. The input has 614 characters, below the
    // limit, but its escaped form has 1814, which shows that the limit counts output. The cut may
    // split an escape: after 5 + 339 * 3 = 1022 characters there is room for just "%2".
    const std::string blanks = "GET /" + std::string(600, ' ') + " HTTP/1.0";
    std::string escaped = "GET /";
    for (int i = 0; i < 600; i++) escaped += "%20";
    escaped += " HTTP/1.0";
    const struct {
        std::string line, clean;
    } cases[] = {
        {"GET /a b.htm HTTP/1.0", "GET /a%20b.htm HTTP/1.0"},
        {"GET /a  b c HTTP/1.1", "GET /a%20%20b%20c HTTP/1.1"},
        {"GET /a", "GET /a"}, // one blank: nothing between first and last
        {"GET", "GET"},
        {"", ""},
        {long_url, long_url.substr(0, 1024)},
        {blanks, escaped.substr(0, 1024)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.substr(0, 40));
        char *clean = http_clean_request(c.line.c_str());
        ASSERT_NE(clean, nullptr);
        EXPECT_EQ(std::string(clean), c.clean);
        mem_free(clean);
    }
}

TEST_F(HelpTest, CleanHostnameDropsCasePortAndFinalDot) {
    const struct {
        const char *name, *clean;
    } cases[] = {
        {"WWW.Example.COM:8080", "www.example.com"},
        {"www.example.com.", "www.example.com"},
        {"Example.com.:80", "example.com"},
        {"host..", "host."}, // one final dot only
        {"", ""},
        {":80", ""},
    };
    // The port has to go before the dot is looked at: "Example.com.:80" ends in a dot only once
    // ":80" is off. An empty name or a bare port gives an empty string, not NULL.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char *clean = http_clean_hostname(c.name);
        ASSERT_NE(clean, nullptr);
        EXPECT_STREQ(clean, c.clean);
        mem_free(clean);
    }
}

TEST_F(HelpTest, CleanersGiveNullWhenMemoryRunsOut) {
    testkit::FailAllocations failing(1);
    EXPECT_EQ(http_clean_request("GET /a b HTTP/1.0"), nullptr);
    failing.fail_from(1);
    EXPECT_EQ(http_clean_hostname("Host:80"), nullptr);
}

TEST_F(HelpTest, MessageIsFormattedAndCut) {
    http_message("cannot open port %d: %s", 80, "in use");
    EXPECT_STREQ(server_message, "cannot open port 80: in use");
    // Formatting straight into server_message would overwrite the argument while it is still being
    // read, so the expected text holds only if the helper keeps the two apart.
    http_message("%s again", server_message); // its own text as a value
    EXPECT_STREQ(server_message, "cannot open port 80: in use again");
    const std::string huge(3000, 'x');
    http_message("%s", huge.c_str());
    EXPECT_EQ(std::string(server_message), huge.substr(0, SERVER_MESSAGE_SIZE - 1));
}

TEST_F(HelpTest, TransferCountsWholeKilobytes) {
    // Empty the remainder other callers may have left.
    const int32_t start = transfer_size;
    // Counting single bytes, the total moves exactly when the remainder wraps to zero. The
    // remainder is at most 1023, so 1024 steps are enough.
    for (int i = 0; i < 1024 && transfer_size == start; i++) http_count_transfer(1);
    transfer_size = 0;

    http_count_transfer(1000);
    EXPECT_EQ(transfer_size, 0);
    http_count_transfer(100);
    EXPECT_EQ(transfer_size, 1);
    // 76 + 947 = 1023, one byte short of a kilobyte, so the total must stay; the next single byte
    // completes it.
    http_count_transfer(947); // the remainder is 76
    EXPECT_EQ(transfer_size, 1);
    http_count_transfer(1);
    EXPECT_EQ(transfer_size, 2);
    // Starts from a remainder of zero: five kilobytes join the 2 already counted and three bytes
    // stay behind.
    http_count_transfer(5 * 1024 + 3);
    EXPECT_EQ(transfer_size, 7);
}

class HelpDateTest : public testkit::MemoryTest {
  protected:
    void SetUp() override {
        testkit::MemoryTest::SetUp();
        // The zone has to be set before the conversions below, as they give local time: 08:49:37
        // UTC becomes 09:49:37 here. The header dates are GMT, so a comparison without conversion
        // would be an hour off.
        testkit::ScopedZone::use("CET-1CEST,M3.5.0,M10.5.0/3"); // file times are local
        context.headers = sym_create_table();
        const time_t file_time = 784111777; // 1994-11-06 08:49:37 UTC
        context.file_date = timer_to_date(file_time);
        context.file_time = timer_to_time(file_time);
    }
    void TearDown() override {
        sym_delete_table(context.headers);
        testkit::MemoryTest::TearDown();
    }
    testkit::ScopedZone zone;
    HTTP_CONTEXT context{};
};

TEST_F(HelpDateTest, ModifiedAndUnmodifiedSince) {
    const struct {
        const char *header; // NULL: not sent
        Bool modified, unmodified;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", FALSE, TRUE}, // equal: not modified
        {"Sunday, 06-Nov-94 08:49:37 GMT", FALSE, TRUE},
        {"Sun Nov  6 08:49:37 1994", FALSE, TRUE},
        {"Sun, 06 Nov 1994 08:49:36 GMT", TRUE, FALSE}, // one second earlier
        {"Sun, 06 Nov 1994 08:49:38 GMT", FALSE, TRUE},
        {"Sat, 05 Nov 1994 23:59:59 GMT", TRUE, FALSE},
        {"garbage", TRUE, TRUE}, // no date counts as absent
        {"not a date", TRUE, TRUE},
        {"Sun, 06 Nov 1994 25:49:37 GMT", TRUE, TRUE},
        {"", TRUE, TRUE},
        {NULL, TRUE, TRUE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header ? c.header : "(absent)");
        // Without this the NULL case would still see the fields of the case before.
        sym_empty_table(context.headers);
        if (c.header) {
            sym_assume_symbol(context.headers, "if-modified-since", c.header);
            sym_assume_symbol(context.headers, "if-unmodified-since", c.header);
        }
        // The fields are stored in lower case but asked for in mixed case, so the look-up must not
        // depend on case.
        EXPECT_EQ(http_modified_since(&context, "a.htm", "If-Modified-Since"), c.modified);
        EXPECT_EQ(http_unmodified_since(&context, "a.htm", "If-Unmodified-Since"), c.unmodified);
    }
}

// Only a field named "if-..." can hold a condition; the walk that looks for
// one must see every field the request sent, wherever it lies.
TEST_F(HelpDateTest, SentConditionsAreFieldsNamedIf) {
    const struct {
        std::vector<const char *> fields;
        Bool sent;
    } cases[] = {
        {{}, FALSE},
        {{"host", "accept", "connection"}, FALSE},
        {{"if-modified-since"}, TRUE},
        {{"if-unmodified-since", "host", "accept"}, TRUE},
        {{"host", "accept", "if-range"}, TRUE},
        {{"iffy", "x-if-modified-since", "modified-since"}, FALSE},
    };
    // The value is "x" throughout, so only the name decides. "iffy" lacks the hyphen, and
    // "x-if-modified-since" has the prefix in the wrong place.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fields.empty() ? "(none)" : c.fields.front());
        sym_empty_table(context.headers);
        for (const char *name : c.fields) sym_assume_symbol(context.headers, name, "x");
        EXPECT_EQ(http_sent_conditions(&context), c.sent);
    }
}

class HelpCaptureTest : public testkit::TempDirTest {
  protected:
    HelpCaptureTest() : TempDirTest("krnhttpl_help", true) {}
    void SetUp() override {
        http_term(); // starts from no library state, whatever ran before
        TempDirTest::SetUp();
        config = sym_create_table();
        set("server:log-dir", "logs");
        set("console:filename", "capture.log");
        mkdir("logs", 0755);
        console_send(NULL, FALSE);
    }
    void TearDown() override {
        // Capture ends before the base class, torn down last, deals with the directory that holds
        // the log.
        console_capture(NULL, 'w');
        console_send(NULL, TRUE);
        sym_delete_table(config);
        config = NULL;
        http_term(); // the defaults the look-ups built
        TempDirTest::TearDown();
    }
    void set(const char *key, const char *value) { sym_assume_symbol(config, key, value); }
};

TEST_F(HelpCaptureTest, CaptureFollowsTheConsoleKeys) {
    const struct {
        const char *capture, *append;
        bool first, second; // lines found in the file
    } cases[] = {
        {"1", "0", false, true}, // emptied at each call
        {"1", "1", true, true},
        {"10", "yes", false, true}, // "10" is on, "yes" is off
        {"0", "1", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.capture) + "/" + c.append);
        std::filesystem::remove("logs/capture.log");
        set("console:capture", c.capture);
        set("console:append", c.append);
        // The keys are read at each call. With append off the second call starts the file anew, so
        // only "second line" is left; with it on both lines stay.
        http_capture_console();
        coprintf("first line");
        http_capture_console();
        coprintf("second line");
        console_capture(NULL, 'w');

        const std::string text = testkit::read_file("logs/capture.log");
        EXPECT_EQ(text.find("first line") != std::string::npos, c.first) << text;
        EXPECT_EQ(text.find("second line") != std::string::npos, c.second) << text;
        EXPECT_EQ(std::filesystem::exists("logs/capture.log"), c.capture[0] == '1');
    }
}

TEST_F(HelpCaptureTest, SwitchingCaptureOffStopsIt) {
    set("console:capture", "1");
    http_capture_console();
    coprintf("while on");
    set("console:capture", "0");
    // Nothing else ends the capture before the next line is printed: this call has to notice the
    // changed key and stop what the first call began.
    http_capture_console();
    coprintf("while off");
    const std::string text = testkit::read_file("logs/capture.log");
    EXPECT_NE(text.find("while on"), std::string::npos);
    EXPECT_EQ(text.find("while off"), std::string::npos);
}

} // namespace
