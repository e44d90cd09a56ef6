// The server-side include agent's text work without a kernel: finding
// directives and putting pages together, the values of config, echo and
// the file-naming attributes, and the texts that replace directives.
#include <gtest/gtest.h>

#include "tests/testkit.h"

#include <cstring>
#include <string>
#include <vector>

#include "server/dvxssi_text.h"
#include "utl/utlmem.h"

// Table-driven checks: a case feeds one input to a text function and compares what comes back,
// including the string a function fills through a reference. work_out joins the page functions in
// the order their results depend on each other: ssi_scan finds the spans, ssi_command_make turns a
// span into a command, the test itself puts in a result where the agent would run the directive,
// and ssi_assemble builds the page from the text and the results. The results and the assembled
// page come from the utl allocator, so work_out also has to release them.
static const char module_name[] = "dvxssi_text_test";

namespace {

using namespace dvxssi;

class SsiTextTest : public testkit::MemoryTest {};

// Each directive replaced by "[" + its name + "|" + its arguments + "]",
// or by nothing when the name is "none".
std::string work_out(const std::string &page) {
    // A failed scan returns before any command is made, so this path has nothing to free; spans
    // found ahead of the unclosed directive go with the vector.
    std::vector<SSI_SPAN> spans;
    if (ssi_scan(page.data(), page.size(), spans) != 0) return "(unclosed)";
    std::vector<SSI_COMMAND> commands(spans.size());
    for (size_t i = 0; i < spans.size(); i++) {
        EXPECT_EQ(ssi_command_make(&commands[i], page.data(), spans[i]), 0);
        // A command left without a result adds nothing to the page: "1<!--#none-->2<!--#none
        // x-->3" becomes "123".
        if (strcmp(commands[i].name, "none") == 0) continue;
        // Null and empty arguments are kept apart: "<!--#a-->" has null and shows "(none)", while
        // in "<!--#a -->" the blank only ends the name and the arguments are an empty string.
        const std::string result = std::string("[") + commands[i].name + "|" +
                                   (commands[i].arguments ? commands[i].arguments : "(none)") + "]";
        // The copy belongs to the command from here on and is released with it by ssi_command_free
        // below.
        commands[i].result = mem_strdup(result.c_str());
        commands[i].result_length = result.size();
    }
    size_t length = 0;
    char *assembled =
        ssi_assemble(page.data(), page.size(), commands.data(), commands.size(), &length);
    // Built from pointer and length, because a page may hold NUL characters, at which a C string
    // would end.
    std::string text = assembled ? std::string(assembled, length) : "(no memory)";
    // The byte behind the counted length must be a terminator; a null page yields 1 and so fails
    // here as well.
    EXPECT_EQ(assembled ? assembled[length] : 1, '\0');
    mem_free(assembled);
    for (SSI_COMMAND &command : commands) ssi_command_free(&command);
    return text;
}

TEST_F(SsiTextTest, ScanningAndAssembly) {
    struct Case {
        const char *what;
        // A std::string because of the NUL case, whose lengths are given by hand: 3 characters,
        // the 9 of "<!--#c-->" and 1 more make 13, and with the 10 of "[c|(none)]" instead they
        // make 14.
        std::string page;
        std::string expected;
    };
    // The end mark is sought only behind the five characters "<!--#", so in "<!--#-->-->" the
    // first "-->" closes a directive with an empty name and the second stays as text. One unclosed
    // directive fails the whole scan, even after a good one.
    const Case cases[] = {
        {"no directive", "plain <b>text</b>\n", "plain <b>text</b>\n"},
        {"text around", "A<!--#echo var=\"x\" -->B", "A[echo|var=\"x\" ]B"},
        {"first and last", "<!--#a-->", "[a|(none)]"},
        {"back to back", "<!--#a--><!--#b x-->", "[a|(none)][b|x]"},
        {"newline after the end kept", "x<!--#a-->\n", "x[a|(none)]\n"},
        {"one blank and nothing", "<!--#a -->", "[a|]"},
        {"a plain comment stays", "<!-- note -->y<!--#a-->", "<!-- note -->y[a|(none)]"},
        {"replaced by nothing", "1<!--#none-->2<!--#none x-->3", "123"},
        {"NUL in the text", std::string("a\0b<!--#c-->d", 13), std::string("a\0b[c|(none)]d", 14)},
        {"the end is sought behind the opening", "<!--#-->-->", "[|(none)]-->"},
        {"unclosed", "a<!--#echo var=\"x\" --", "(unclosed)"},
        {"unclosed after a good one", "<!--#a--><!--#b", "(unclosed)"},
        {"empty", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(work_out(c.page), c.expected);
    }
}

TEST_F(SsiTextTest, ManyDirectivesAreFoundInOrder) {
    std::string page;
    std::string expected;
    // Round 7 adds "<p><!--#e n7-->" and expects "<p>[e|n7]", so a directive lost or out of order
    // shows by its number.
    for (int i = 0; i < 2000; i++) {
        page += "<p><!--#e n" + std::to_string(i) + "-->";
        expected += "<p>[e|n" + std::to_string(i) + "]";
    }
    EXPECT_EQ(work_out(page), expected);
}

TEST_F(SsiTextTest, ConfigValues) {
    struct Case {
        const char *arguments;
        SSI_CONFIG_KEY key;
        const char *value;
    };
    // The key is matched without regard to case but must stand at the very start. A quoted value
    // runs to the last quote, so inner quotes stay in it and text behind it is dropped; without a
    // closing quote it runs to the end. An unquoted value takes everything up to the end, a
    // trailing blank included.
    const Case cases[] = {
        {"timefmt=\"%Y\" ", SSI_CONFIG_TIMEFMT, "%Y"},
        {"TimeFmt=\"%Y\"", SSI_CONFIG_TIMEFMT, "%Y"},
        {"errmsg=\"[50% %s]\" ", SSI_CONFIG_ERRMSG, "[50% %s]"},
        {"sizefmt=abbrev", SSI_CONFIG_SIZEFMT, "abbrev"},
        {"sizefmt=abbrev ", SSI_CONFIG_SIZEFMT, "abbrev "},
        {"sizefmt=\"bytes\" junk", SSI_CONFIG_SIZEFMT, "bytes"},
        {"errmsg=\"say \"this\" \" tail", SSI_CONFIG_ERRMSG, "say \"this\" "},
        {"timefmt=\"%H", SSI_CONFIG_TIMEFMT, "%H"},
        {"timefmt=\"\"", SSI_CONFIG_TIMEFMT, ""},
        {"foo=\"x\"", SSI_CONFIG_NONE, ""},
        {" timefmt=\"%Y\"", SSI_CONFIG_NONE, ""},
        {"", SSI_CONFIG_NONE, ""},
        {nullptr, SSI_CONFIG_NONE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments ? c.arguments : "(none)");
        // The old content shows that the function also empties the string when it finds no key.
        std::string value = "stale";
        EXPECT_EQ(ssi_config_value(c.arguments, value), c.key);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(SsiTextTest, ErrorMessages) {
    const std::string long_text(5000, 'x');
    struct Case {
        const char *format;
        std::string text;
        std::string expected;
    };
    // Only the first "%s" of the format is replaced. Other percent signs stay as they are, and a
    // "%s" inside the inserted text is not expanded, so neither string ever acts as a printf
    // format.
    const Case cases[] = {
        {"<P>[Dorvel SSI: \"%s\" produced errors]", "bad",
         "<P>[Dorvel SSI: \"bad\" produced errors]"},
        {"[50% %s]", "Unrecognised #echo variable nosuch",
         "[50% Unrecognised #echo variable nosuch]"},
        {"%s and %s", "one", "one and %s"},
        {"100%", "x", "100%"},
        {"none here", "x", "none here"},
        {"%d %s %n", "x", "%d x %n"},
        {"%s", "50% %s", "50% %s"},
        {"<%s>", long_text, "<" + long_text + ">"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(ssi_error_message(c.format, c.text.c_str()), c.expected);
    }
}

TEST_F(SsiTextTest, SizeFormats) {
    struct Case {
        long size;
        const char *format;
        const char *expected;
    };
    // The step to Mbytes comes above 1024 * 1024, not at it: 1048576 still gives 1024.00 Kbytes,
    // and 1049600 gives 1.00 Mbytes. A format other than "bytes", even an empty one, abbreviates;
    // 10 / 1024 rounds to 0.01.
    const Case cases[] = {
        {2048, "bytes", "2048 bytes"},
        {-1, "bytes", "-1 bytes"},
        {0, "BYTES", "0 bytes"},
        {1536, "abbrev", "1.50 Kbytes"},
        {1024L * 1024, "abbrev", "1024.00 Kbytes"},
        {1024L * 1024 + 1024, "abbrev", "1.00 Mbytes"},
        {3L * 1024 * 1024, "abbrev", "3.00 Mbytes"},
        {-1, "abbrev", "-0.00 Kbytes"},
        {10, "", "0.01 Kbytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + c.format);
        EXPECT_EQ(ssi_format_size(c.size, c.format), c.expected);
    }
}

TEST_F(SsiTextTest, TimesAndNames) {
    testkit::ScopedEnv utc("TZ", "UTC");
    // The C library reads TZ again only here, so this has to follow the change of the variable.
    tzset();
    EXPECT_EQ(ssi_format_time("%A, %d-%b-%Y %H:%M:%S %Z", 0, false),
              "Thursday, 01-Jan-1970 00:00:00 UTC");
    EXPECT_EQ(ssi_format_time("%Y", 1734333000, true), "2024");
    // The last argument chooses GMT over local time, which shows in the zone name: GMT here, UTC
    // in the local case above.
    EXPECT_EQ(ssi_format_time("%Z", 1734333000, true), "GMT");
    EXPECT_EQ(ssi_format_time("", 0, true), "");
    EXPECT_EQ(ssi_format_time(std::string(2000, 'x').c_str(), 0, true), "")
        << "more than the area holds gives nothing";

    // The name starts at the last slash and keeps it; a path without a slash comes back whole.
    EXPECT_STREQ(ssi_document_name("/web/d/x.shtml"), "/x.shtml");
    EXPECT_STREQ(ssi_document_name("x.shtml"), "x.shtml");
}

TEST_F(SsiTextTest, FileNames) {
    struct Case {
        const char *arguments;
        SSI_NAME_KIND kind;
        const char *value;
    };
    // An attribute counts only in lower case and with an opening quote; a missing closing quote
    // lets the value run to the end. The order of choice is virtual, file, cgi, cmd.
    const Case cases[] = {
        {"file=\"inc/a.txt\" ", SSI_NAME_FILE, "inc/a.txt"},
        {"virtual=\"/inc/b.shtml\"", SSI_NAME_VIRTUAL, "/inc/b.shtml"},
        {"cgi=\"/cgi-bin/x.sh?a+b\"", SSI_NAME_CGI, "/cgi-bin/x.sh?a+b"},
        {"cmd=\"/cgi-bin/x.sh\"", SSI_NAME_CMD, "/cgi-bin/x.sh"},
        // Priority by attribute, whatever the position.
        {"file=\"f\" virtual=\"/v\"", SSI_NAME_VIRTUAL, "/v"},
        {"cmd=\"c\" cgi=\"g\" file=\"f\"", SSI_NAME_FILE, "f"},
        {"cmd=\"c\" cgi=\"g\"", SSI_NAME_CGI, "g"},
        {"file=\"open", SSI_NAME_FILE, "open"},
        {"file=inc/a.txt", SSI_NAME_NONE, ""},
        {"FILE=\"x\"", SSI_NAME_NONE, ""},
        {nullptr, SSI_NAME_NONE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments ? c.arguments : "(none)");
        std::string value = "stale";
        EXPECT_EQ(ssi_name_attribute(c.arguments, value), c.kind);
        EXPECT_EQ(value, c.value);
    }

    EXPECT_EQ(ssi_file_value("inc/a.txt", "/web"), "/web/inc/a.txt");
    // Two dots anywhere refuse the name with an empty result, even in "inc/..x", which climbs
    // nowhere.
    EXPECT_EQ(ssi_file_value("../secret", "/web"), "");
    EXPECT_EQ(ssi_file_value("inc/..x", "/web"), "");

    struct Fold {
        const char *url;
        const char *folded;
    };
    // A URL is folded and not refused: ".." removes the segment before it and is dropped at the
    // root. In "/a/../../etc/passwd" the first ".." removes "a", the second finds nothing, and
    // "/etc/passwd" is left. Backslashes count as slashes.
    const Fold folds[] = {
        {"/inc/b.shtml", "/inc/b.shtml"},
        {"/../secret.txt", "/secret.txt"},
        {"/../../etc/passwd", "/etc/passwd"},
        {"/a/../../etc/passwd", "/etc/passwd"},
        {"/a/./b//c", "/a/b/c"},
        {"\\..\\x", "/x"},
        {"rel/../../x", "/x"},
    };
    for (const Fold &f : folds) {
        SCOPED_TRACE(f.url);
        EXPECT_EQ(ssi_fold_url(f.url), f.folded);
    }
}

TEST_F(SsiTextTest, EchoVariablesAndEscaping) {
    struct Case {
        const char *arguments;
        int result;
        const char *text; // the name, or the error
    };
    // The attribute may stand behind other text. Null arguments and arguments without a quoted var
    // give different errors.
    const Case cases[] = {
        {"var=\"DATE_LOCAL\" ", 0, "DATE_LOCAL"},
        {"var=\"open", 0, "open"},
        {"x var=\"Y\"", 0, "Y"},
        {nullptr, -1, "#echo variable missing"},
        {"foo=\"x\" ", -1, "syntax error in #echo variable"},
        {"var=DATE_LOCAL", -1, "syntax error in #echo variable"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments ? c.arguments : "(none)");
        std::string name, error;
        EXPECT_EQ(ssi_echo_variable(c.arguments, name, error), c.result);
        EXPECT_EQ(c.result == 0 ? name : error, c.text);
    }

    // Characters put in by the escaping are not escaped again: "<" gives "&lt;" and not
    // "&amp;lt;".
    EXPECT_EQ(ssi_html_escape("<i>\"Tom\" & 'Jerry'</i>"),
              "&lt;i&gt;&quot;Tom&quot; &amp; &#39;Jerry&#39;&lt;/i&gt;");
    EXPECT_EQ(ssi_html_escape("plain"), "plain");
    EXPECT_EQ(ssi_html_escape(""), "");
}

TEST_F(SsiTextTest, ProgramPages) {
    struct Case {
        std::string output;
        size_t offset;
    };
    // The offset is where the page begins behind the program's header lines: 23 characters and two
    // line ends make 25. A lower-case "<html>" is preferred to an upper-case one even when it
    // comes later, hence 9 and not 2 in the third case. Without a tag the whole output counts,
    // from 0.
    const Case cases[] = {
        {"Content-type: text/html\n\n<html>hi</html>", 25},
        {"X: 1\n\n<HTML>hi", 6},
        {"X\n<HTML>a<html>b", 9},
        {"<html>first", 0},
        {"no tag at all", 0},
        {"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(ssi_program_page(c.output.data(), c.output.size()), c.offset);
    }
}

} // namespace
