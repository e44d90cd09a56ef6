// The ZTL and XML page agent on a real kernel: pages and scripts in a
// scratch directory, requests whose bodies the request codec makes as the
// HTTP agent makes them, and the replies and console lines that come back.
#include "server/dvxxml.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_resp.h"
#include "tests/conskit.h"
#include "tests/krnkit.h"
#include "tests/server/wsxkit.h"
#include "utl/utldate.h"
#include "utl/utlmem.h"
#include "utl/utlsymb.h"

// Sends requests to the agent's main thread as events and judges the replies that come back to the
// inbox, the agent's console lines and the memory in use. A request body is packed by request_body
// from symbols and host keys, and page sends it and returns the replies. Tests first write their
// pages and scripts with write_files, since the agent reads them from disk. good_page is the
// common check that the agent still serves, and its first call also comes before the memory level
// is noted. The last test sends its events itself, so that allocations fail only while the agent
// works.
static const char module_name[] = "dvxxml_test";

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

using testkit::console_lines;

// The console lines of the agent and of its runs, from "dvxxml" on.
std::vector<std::string> agent_lines() {
    // Cutting off what stands before the name lets the tests match a line as a whole; lines
    // without the name are not counted.
    std::vector<std::string> found;
    for (const std::string &line : console_lines)
        if (const size_t at = line.find("dvxxml"); at != std::string::npos)
            found.push_back(line.substr(at));
    return found;
}

// The text the lines script writes: `lines` lines of width characters,
// then one of tail characters, each with its line end.
std::string lines_text(int lines, int width, int tail) {
    // A hundred letters, so width and tail may be at most 101, line end included.
    std::string letters;
    for (int i = 0; i < 10; i++) letters += "abcdefghij";
    std::string text;
    // With its line end the line has width characters: 646 lines of 99 make 63,954, and a tail of
    // 45 brings the text to 63,999. A tail of 46 makes 64,000, of which the agent sends all but
    // the final line end.
    for (int i = 0; i < lines; i++) text += letters.substr(0, width - 1) + "\n";
    return text + letters.substr(0, tail - 1) + "\n";
}

// "line" names the engine's own counter of output lines: the text is "row".
const char lines_script[] = ".row = 'abcdefghij'\n"
                            ".row = row + row + row + row + row + row + row + row + row + row\n"
                            ".n = 0\n"
                            ".while n < lines\n"
                            "$(substr(row, 0, width - 2):)\n"
                            ".n += 1\n"
                            ".endwhile\n"
                            "$(substr(row, 0, tail - 2):)\n";

// 10 letters doubled 13 times, 70,000 of them on one line.
const char big_script[] = "before\n"
                          ".big = 'abcdefghij'\n"
                          ".n = 0\n"
                          ".while n < 13\n"
                          ".big = big + big\n"
                          ".n += 1\n"
                          ".endwhile\n"
                          "$(substr(big, 0, 69999):)\n"
                          "after\n";

// Fixture with the agent started on a running kernel; each test gets a fresh kernel, directory and
// default configuration. The inbox, the directory and send_body come from the base class.
class XmlPageAgent : public WsxAgentTest {
  protected:
    XmlPageAgent() : WsxAgentTest("dvxxml") {}
    void SetUp() override {
        http_term(); // the built-in defaults are made below and released at the end
        WsxAgentTest::SetUp();
        // Has to follow http_term above, and comes before the agent starts, so that requests find
        // the defaults in place.
        load_defaults_table();
        console_lines.clear(); // the agent's lines only
        ASSERT_EQ(dvxxml_init(), 0);
        ASSERT_EQ(dvxxml_init(), 0) << "a second start does nothing";
        console_set_mode(0);
        // Lets the agent's threads run their start before a test sends anything.
        krn_exec_full();
    }
    void TearDown() override {
        // Takes away the fixed clock of DateAndTimeAtMidnight, also when that test ended early at
        // a failed assertion.
        date_set_clock(nullptr);
        // Releases the defaults made in SetUp while the base class is still set up.
        http_term();
        WsxAgentTest::TearDown();
    }

    // Writes the files below root, making their directories.
    static void write_files(const std::string &root,
                            const std::map<std::string, std::string> &files) {
        // Names may hold directories: "d.ztl/x" makes a directory called d.ztl, and
        // "../outside.ztl" lands beside root.
        for (const auto &[name, text] : files) {
            std::filesystem::create_directories(
                std::filesystem::path(root + "/" + name).parent_path());
            testkit::write_file(root + "/" + name, text);
        }
    }
    // The body of a request for the file below root, with the query and
    // the host's keys, as the HTTP agent packs it.
    static std::vector<byte_t> request_body(const std::string &root, const std::string &file,
                                            const std::string &query, const Pairs &keys) {
        // DOCUMENT_ROOT is what script URLs are resolved against, so a test moves the whole site
        // by passing another root.
        const Pairs symbols = {{"DOCUMENT_ROOT", root},
                               {"CGI_ROOT", root + "/cgi-bin"},
                               {"REQUEST_METHOD", "GET"},
                               {"SCRIPT_NAME", "/" + file},
                               {"QUERY_STRING", query}};
        // Both blocks are freed on return, which is early enough because the body holds its own
        // copy of their data.
        utl::mem_ptr<SIZED_BLOCK> symbol_block(block_of(symbols));
        utl::mem_ptr<SIZED_BLOCK> config_block(block_of(keys));
        EXPECT_NE(symbol_block, nullptr);
        EXPECT_NE(config_block, nullptr);
        byte_t *body = NULL;
        // The codec allocates the body and returns its size; the caller has to free it.
        const int size = put_krn_wsx_request(
            &body, ("/" + file).c_str(), query.c_str(), "", (root + "/" + file).c_str(), "",
            static_cast<dbyte>(symbol_block->size), symbol_block->data,
            static_cast<dbyte>(config_block->size), config_block->data);
        EXPECT_GT(size, 0);
        // A size of zero or below gives an empty vector. Copying into a vector lets a test send
        // the same body many times.
        std::vector<byte_t> bytes(body, body + (size > 0 ? size : 0));
        mem_free(body);
        return bytes;
    }
    // Packs the pairs into one block, which the caller must free; the table is only a step on the
    // way and is deleted here.
    static SIZED_BLOCK *block_of(const Pairs &pairs) {
        SYMBOL_TABLE *table = sym_create_table();
        for (const auto &[name, value] : pairs)
            sym_assume_symbol(table, name.c_str(), value.c_str());
        SIZED_BLOCK *block = symb2descr(table);
        sym_delete_table(table);
        return block;
    }
    std::vector<Reply> page(const std::string &root, const std::string &file,
                            const std::string &query = "", const Pairs &keys = {}) {
        return send_body("dvxxml", request_body(root, file, query, keys));
    }
    // A page that must come whole: its text.
    std::string good_page(const std::string &root) {
        // Needs a good.ztl in root that prints who. Anything but exactly one WSX_OK reply becomes
        // "(no page)", so a comparison with "Ada\n" fails with a readable text.
        const std::vector<Reply> replies = page(root, "good.ztl", "who=Ada");
        return replies.size() == 1 && replies[0].event == WSX_OK ? replies[0].page : "(no page)";
    }

    testkit::ConsoleCapture console;
};

TEST_F(XmlPageAgent, DialogDumpMatchesGolden) {
    const AGENT *agent = testkit::expect_started({.name = "dvxxml",
                                                  .threads = 1,
                                                  .max_threads = 1,
                                                  .thread_names = {"main"},
                                                  .golden = "dvxxml.dlg"});
    // Stops the test before a field is read through a null pointer.
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->tcb_size, 0u);
}

// One request each, in a directory of its own ("<R>" in texts and lines),
// each followed by a good page; every path leaves memory as it found it.
TEST_F(XmlPageAgent, Requests) {
    // Two item children and a title, so "$(title:) $(count(item))" prints "T 2"; with title=Q in
    // the query it prints "Q 2".
    const std::string page_xml =
        "<?xml version=\"1.0\"?>\n<page title=\"T\"><item/><item/></page>\n";
    const std::string named_script = "<p script=\"/s/p.ztl\"/>";
    // Makes a script path of more than 200 characters, to show that the name is not cut.
    const std::string deep = std::string(200, 'd');
    // The page names one script URL, and a script stands at both places it could lead to; the word
    // printed tells which was taken. An alias row for /s leads to "alias", a cgi-alias row leaves
    // "root".
    const std::map<std::string, std::string> aliased = {
        {"p.xml", named_script}, {"s/p.ztl", "root\n"}, {"elsewhere/p.ztl", "alias\n"}};
    // A request for a .ztl file runs it as a script. Another file must begin with "<" to be taken
    // as XML, or the answer is 403; its script is the one its top element names, or else the .ztl
    // file of the same name beside it. A file or script that is missing, or XML that does not
    // load, gives 404, and for XML pages a console line tells which script was not found or what
    // was wrong.
    struct Case {
        const char *what;
        std::map<std::string, std::string> files; // below the case's root
        std::string file;                         // asked for, below the root
        std::string query;
        Pairs keys;                          // the host's configuration
        std::string event;                   // WSX_OK, WSX_BIN or WSX_ERROR
        // Is -1 for the cases answered with a page.
        int status;                          // of WSX_ERROR
        std::string text;                    // the page, a pattern of it when pattern is set
        // The number of lines is compared too, so a case that lists none demands that the agent
        // stays silent.
        std::vector<std::string> lines = {}; // patterns of the console lines
        bool pattern = false;
    };
    // clang-format off
    const Case cases[] = {
        {"a script prints a query variable",
         {{"a.ztl", "$(x)\n"}}, "a.ztl", "x=7", {}, WSX_OK, -1, "7\n"},
        {"the last value wins, one argument item",
         {{"a.ztl", "$(x) $(count(argument, name = 'x'))\n"}}, "a.ztl", "x=1&x=2", {},
         WSX_OK, -1, "2 1\n"},
        {"a script changes and removes what the request gave it",
         {{"a.ztl", ".define x = 'a value longer than the first'\n.define y = \n"
                    "$(x) [$(y?'none')] $(REQUEST_METHOD)\n"}},
         "a.ztl", "x=1&y=2", {}, WSX_OK, -1, "a value longer than the first [none] GET\n"},
        {"request symbols and the switch me",
         {{"a.ztl", "$(REQUEST_METHOD) $(me)\n"}}, "a.ztl", "", {}, WSX_OK, -1, "GET dvxxml\n"},
        {"date, time and file name",
         {{"a.ztl", "$(date)|$(time)|$(filename:)\n"}}, "a.ztl", "", {}, WSX_OK, -1,
         R"(\d{4}/\d{2}/\d{2}\|\d\d:\d\d:\d\d\|<R>/a\.ztl\n)", {}, true},
        {"template mode with ignorecase: a lower-case name lower-cases",
         {{"a.ztl", "$(name) $(name:) $(NAME)\n"}}, "a.ztl", "name=MiXed", {}, WSX_OK, -1,
         "mixed MiXed MIXED\n"},
        {"script= is an argument item and chooses nothing",
         {{"a.ztl", "a $(count(argument, name = 'script')) $(script:)\n"}, {"other.ztl", "b\n"}},
         "a.ztl", "script=other.ztl", {}, WSX_OK, -1, "a 1 <R>/a.ztl\n"},
        {"SCRIPT= chooses nothing either",
         {{"a.ztl", "a\n"}, {"b.ztl", "b\n"}}, "a.ztl", "SCRIPT=b.ztl", {}, WSX_OK, -1, "a\n"},
        {"a missing script",
         {}, "missing.ztl", "", {}, WSX_ERROR, HTTP_404, ""},
        {"a directory is no script",
         {{"d.ztl/x", ""}}, "d.ztl", "", {}, WSX_ERROR, HTTP_404, ""},
        {".ZTL not beginning with <",
         {{"a.ZTL", "$(x)\n"}}, "a.ZTL", "", {}, WSX_ERROR, HTTP_403, ""},
        {".ZTL beginning with < is XML",
         {{"b.ZTL", "<page/>"}, {"b.ztl", "xml $(name())\n"}}, "b.ZTL", "", {}, WSX_OK, -1,
         "xml page\n"},
        {"no dot in the name",
         {{"plain", "<page/>"}}, "plain", "", {}, WSX_ERROR, HTTP_403, ""},
        {"another extension, not XML",
         {{"a.txt", "hello"}}, "a.txt", "", {}, WSX_ERROR, HTTP_403, ""},
        {"an empty file",
         {{"e.xml", ""}}, "e.xml", "", {}, WSX_ERROR, HTTP_403, ""},
        {"a missing XML file",
         {}, "gone.xml", "", {}, WSX_ERROR, HTTP_404, ""},
        {"XML with the script beside it: its top element's attribute and children",
         {{"page.xml", page_xml}, {"page.ztl", "$(title:) $(count(item))\n"}}, "page.xml", "", {},
         WSX_OK, -1, "T 2\n"},
        {"a query variable replaces a top-element attribute",
         {{"page.xml", page_xml}, {"page.ztl", "$(title:) $(count(item))\n"}}, "page.xml",
         "title=Q", {}, WSX_OK, -1, "Q 2\n"},
        {"the script the top element names, as a URL",
         {{"p.xml", named_script}, {"s/p.ztl", "$(script:)\n"}}, "p.xml", "", {}, WSX_OK, -1,
         "<R>/s/p.ztl\n"},
        {"a script name of any length",
         {{"long.xml", "<l script=\"/" + deep + "/p.ztl\"/>"}, {deep + "/p.ztl", "long\n"}},
         "long.xml", "", {}, WSX_OK, -1, "long\n"},
        {"an alias row maps the script's URL",
         aliased, "p.xml", "", {{"alias:/s", "<R>/elsewhere"}}, WSX_OK, -1, "alias\n"},
        {"a cgi-alias row does not",
         aliased, "p.xml", "", {{"cgi-alias:/s", "<R>/elsewhere"}}, WSX_OK, -1, "root\n"},
        {"no script beside the page",
         {{"q.xml", "<q/>"}}, "q.xml", "", {}, WSX_ERROR, HTTP_404, "",
         {"dvxxml: script '<R>/q\\.ztl' not found for '<R>/q\\.xml'"}},
        {"the named script is missing",
         {{"r.xml", "<r script=\"/none.ztl\"/>"}}, "r.xml", "", {}, WSX_ERROR, HTTP_404, "",
         {"dvxxml: script '<R>/none\\.ztl' not found for '<R>/r\\.xml'"}},
        {"a script URL above the root stays below it",
         {{"o.xml", "<o script=\"/../outside.ztl\"/>"}, {"../outside.ztl", "outside\n"}}, "o.xml",
         "", {}, WSX_ERROR, HTTP_404, "",
         {"dvxxml: script '<R>/outside\\.ztl' not found for '<R>/o\\.xml'"}},
        {"backslashes climb no higher",
         {{"o.xml", "<o script=\"\\..\\..\\outside.ztl\"/>"}, {"../outside.ztl", "outside\n"}},
         "o.xml", "", {}, WSX_ERROR, HTTP_404, "",
         {"dvxxml: script '<R>/outside\\.ztl' not found for '<R>/o\\.xml'"}},
        {"a script URL naming a directory",
         {{"dir.xml", "<d script=\"/s\"/>"}, {"s/p.ztl", "s\n"}}, "dir.xml", "", {}, WSX_ERROR,
         HTTP_404, "", {"dvxxml: script '<R>/s' not found for '<R>/dir\\.xml'"}},
        {"an empty script URL",
         {{"empty.xml", "<e script=\"\"/>"}}, "empty.xml", "", {}, WSX_ERROR, HTTP_404, "",
         {"dvxxml: script '<R>' not found for '<R>/empty\\.xml'"}},
        {"a file without an element",
         {{"comment.xml", "<!-- nothing else -->"}}, "comment.xml", "", {}, WSX_ERROR, HTTP_404,
         "", {"dvxxml: error in '<R>/comment\\.xml': [\\s\\S]+"}},
        {"XML that does not load",
         {{"bad.xml", "<a><b></a>"}}, "bad.xml", "", {}, WSX_ERROR, HTTP_404, "",
         {"dvxxml: error in '<R>/bad\\.xml': [\\s\\S]+"}},
        {"a page beginning with @ goes as bytes",
         {{"at.ztl", "@foo\\\n"}}, "at.ztl", "", {}, WSX_BIN, -1, "@foo"},
        {"lines, an empty one among them, come whole",
         {{"l.ztl", "one\n\ntwo\n"}}, "l.ztl", "", {}, WSX_OK, -1, "one\n\ntwo\n"},
        {"a script error keeps the page up to it",
         {{"err.ztl", "one\n$(nosuch(1))\ntwo\n"}}, "err.ztl", "", {}, WSX_OK, -1, "one\n",
         {"dvxxml E: \\(<R>/err\\.ztl 2\\) .*"}},
        {"63,999 characters in short lines come whole",
         {{"lines.ztl", lines_script}}, "lines.ztl", "lines=646&width=99&tail=45", {}, WSX_OK, -1,
         lines_text(646, 99, 45)},
        {"the piece that does not fit ends the page",
         {{"lines.ztl", lines_script}}, "lines.ztl", "lines=646&width=99&tail=46", {}, WSX_OK, -1,
         lines_text(646, 99, 46).substr(0, 63999),
         {"dvxxml: output of '<R>/lines\\.ztl' cut at 63999 characters"}},
        {"a 70,000-character piece, and nothing after it",
         {{"big.ztl", big_script}}, "big.ztl", "", {}, WSX_OK, -1, "before\n",
         {"dvxxml: output of '<R>/big\\.ztl' cut at 7 characters"}},
    };
    // clang-format on
    const auto with_root = [](std::string text, const std::string &root) {
        // Replaces every "<R>"; the loop ends because the root put in does not contain that mark.
        for (size_t at; (at = text.find("<R>")) != std::string::npos;) text.replace(at, 3, root);
        return text;
    };
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a parent directory of its own, so a file written to "../outside.ztl" is
        // above the root but out of reach of the other cases.
        const std::string root = dir + "/case" + std::to_string(++number) + "/web";
        // Written first, which makes the root, so that "../outside.ztl" is resolved through a
        // directory that exists.
        write_files(root, {{"good.ztl", "$(who:)\n"}});
        write_files(root, c.files);
        Pairs keys;
        for (const auto &[key, value] : c.keys) keys.emplace_back(key, with_root(value, root));
        // Comes before the memory is measured, so that what the agent makes once and keeps is not
        // counted against the case.
        ASSERT_EQ(good_page(root), "Ada\n");
        // Drops the lines of the good page, leaving only those of the case.
        console_lines.clear();
        const uint32_t before = mem_used();

        const std::vector<Reply> replies = page(root, c.file, c.query, keys);
        // Ends the whole test when it fails, as the lines below read the first reply.
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].event, c.event);
        EXPECT_EQ(replies[0].status, c.status);
        const std::string text = with_root(c.text, root);
        // A pattern has to match the whole page and not just a part of it; it serves for texts
        // that change, such as date and time.
        if (c.pattern)
            EXPECT_TRUE(std::regex_match(replies[0].page, std::regex(text))) << replies[0].page;
        else
            EXPECT_EQ(replies[0].page, text);
        // Collected before the second good page, whose lines would otherwise count as the case's.
        const std::vector<std::string> lines = agent_lines();
        EXPECT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
        // Bounded by both lengths, so a wrong number of lines is reported above without reading
        // past either list.
        for (size_t i = 0; i < lines.size() && i < c.lines.size(); i++)
            EXPECT_TRUE(std::regex_match(lines[i], std::regex(with_root(c.lines[i], root))))
                << lines[i];
        EXPECT_EQ(mem_used(), before) << "the request left memory behind";

        // The agent must still serve after the case, and this request too must return memory to
        // the same level.
        EXPECT_EQ(good_page(root), "Ada\n");
        EXPECT_EQ(mem_used(), before);
    }
}

// The date and time switches come from the clock; midnight too is a time.
TEST_F(XmlPageAgent, DateAndTimeAtMidnight) {
    // Fixes the zone as well as the clock, for the same moment would show another hour, and
    // perhaps another day, elsewhere.
    testkit::ScopedZone zone;
    zone.use("UTC0");
    date_set_clock([] { return static_cast<time_t>(1715731200); }); // 2024-05-15 00:00:00 UTC
    write_files(dir, {{"t.ztl", "$(date)|$(time)\n"}});
    // All parts of the time are zero at this moment, and the page must print 00:00:00 and not
    // treat it as a missing time.
    const std::vector<Reply> replies = page(dir, "t.ztl");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].page, "2024/05/15|00:00:00\n");
}

// Out of memory at any step of a request, the agent answers it as it can
// (a page, 502, or nothing when the reply itself finds no memory), keeps
// nothing of it, and serves the next request.
TEST_F(XmlPageAgent, EveryFailedAllocationIsSurvived) {
    // The page takes the long way: XML, a script named by URL, a query variable and a host key. It
    // prints "T 1 1" for the title, one item and x=1. The alias row for /t does not match /s, so
    // the script comes from the root.
    write_files(dir, {{"page.xml", "<page title=\"T\" script=\"/s/p.ztl\"><item/></page>"},
                      {"s/p.ztl", "$(title:) $(count(item)) $(x)\n"},
                      {"good.ztl", "$(who:)\n"}});
    // Packed once and before any failure is set, so the test's own allocations are neither failed
    // nor counted.
    const std::vector<byte_t> body = request_body(dir, "page.xml", "x=1", {{"alias:/t", dir}});
    // A first run makes what stays for good.
    ASSERT_EQ(send_body("dvxxml", body).size(), 1u);
    // Stays 0 when no round gets through.
    int failed_at = 0;
    // Each round fails one allocation later than the last. If a request needs 50, rounds 1 to 50
    // hit one each, and round 51 counts only 50 calls and ends the loop. The limit keeps an agent
    // that never finishes from running the test forever.
    for (int nth = 1; nth < 2000; nth++) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        const uint32_t before = mem_used();
        // Sent before the failures begin, so that the event itself is sure to reach the agent; it
        // runs only in the block below.
        event_send(&main_of("dvxxml"), &inbox->qid, WSX_REQUEST, body.data(), body.size(), NULL,
                   NULL, NULL, 0);
        int calls = 0;
        {
            // Only the agent's work runs inside this block. The count is read before the block
            // ends, and the replies are read after it, when allocations work again.
            testkit::FailAllocations failing(nth);
            krn_exec_full();
            calls = testkit::FailAllocations::calls();
        }
        std::vector<Reply> replies;
        // Takes the replies off one by one, always from the front. Each is read into a Reply
        // before its event is destroyed.
        while (EVENT *event = event_iterate(inbox, NULL)) {
            event = event_accept(inbox, event);
            replies.push_back(read_reply(event));
            event_destroy(event);
        }
        EXPECT_LE(replies.size(), 1u);
        // Lack of memory must not pass for a missing page: an error reply may carry 502 but not
        // 404.
        if (!replies.empty() && replies[0].event == WSX_ERROR) {
            EXPECT_EQ(replies[0].status, HTTP_502);
        }
        // Compared with the level before the event was sent, so the request and its replies must
        // both be gone by now.
        EXPECT_EQ(mem_used(), before);
        EXPECT_EQ(good_page(dir), "Ada\n");
        // A round whose allocation did fail has made at least nth calls, so fewer calls mean that
        // the failure was never reached. Only then is the complete page demanded.
        if (calls < nth) { // the whole request went through without the failure
            failed_at = nth;
            EXPECT_EQ(replies.size(), 1u);
            EXPECT_EQ(replies[0].page, "T 1 1\n");
            break;
        }
    }
    // 0 means that the limit was reached first, and 1 that not a single allocation was counted, so
    // that no failure was ever tried.
    EXPECT_GT(failed_at, 1) << "no request went through once the failures were past it";
}

} // namespace
