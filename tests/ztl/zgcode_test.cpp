// Whole runs of the template engine: the entry, the interpreter's control
// commands, the data and output commands, macros, functions and includes.
#include "ztl/zgcode.h"

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/conskit.h"
#include "tests/testkit.h"
#include "utl/utlxmll.h"
#include "ztl/zgcode_dlg.h"

// The modules belong to zgcode.cpp; the dialog header wants them defined by
// whoever includes it.
namespace zgcode {
// Gives every module named by ZGCODE_MODULES an empty body, because the test reads the dialog's
// tables and has no need to run a module. The functions are static, so they stay local to this
// translation unit.
#define ZGCODE_STAND_IN(constant, function)                                                        \
    static void function(void) {}
ZGCODE_MODULES(ZGCODE_STAND_IN)
#undef ZGCODE_STAND_IN
} // namespace zgcode

namespace {

// A vector of pairs rather than a map, so the attributes are put on the item in the order given
// here, which is the order testkit::dump shows them in.
typedef std::vector<std::pair<std::string, std::string>> Attributes;

using testkit::console_lines;
// Has to be a global: zg_send_stdout takes a plain function, so the collector has no object of its
// own to write to. It is emptied by SetUp and again before each measured run.
std::string output;

// Joins the pieces without adding anything, so the line ends found in the expected texts are those
// the engine itself sent.
void collect_output(const char *text) {
    output += text;
}

// A snapshot by value: run() copies the shared output and console lines into it, so an earlier
// Outcome stays valid after the next run has cleared them. One test compares two runs that way.
struct Outcome {
    int rc;
    std::string output;
    std::vector<std::string> console;
};

// A script, its data and what the run gives.
struct Case {
    // Goes into SCOPED_TRACE, so a failed check in a long table names its case.
    const char *what;
    std::string script;
    std::string output;
    std::vector<std::string> console;
    int rc;
    // Stands last and has a default, so cases that need no data can leave it out. The tables fill
    // this struct by position, so a new field placed before it would shift the initialisers of
    // every case that gives its own XML.
    std::string xml = "<data/>";
};

// Runs with the output function collecting the text and the console
// captured; the data item comes from XML text.
class Runs : public testkit::TempDirTest {
  protected:
    // Scripts are written with at() but named relatively in the switches and includes, so the
    // look-up of a relative name has to end in this test's directory.
    Runs() : TempDirTest("zgcode", true) {}

    void SetUp() override {
        TempDirTest::SetUp();
        output.clear();
        // The second argument is the echo to standard output; FALSE keeps the script's text out of
        // the test log while the collector gets it.
        zg_send_stdout(collect_output, FALSE);
    }
    void TearDown() override {
        // The output function outlives a run, so it is put back here to none with echo on. Tests
        // that install a function of their own, or none, rely on this instead of cleaning up
        // themselves.
        zg_send_stdout(NULL, TRUE);
        TempDirTest::TearDown();
    }

    // The data root of the XML text, detached from the loader's holder.
    static XML_NODE *load(const std::string &xml) {
        XML_NODE *holder = NULL;
        // EXPECT and not ASSERT, because gtest's fatal checks can't be used in a function that
        // returns a value. A text that fails to load is therefore reported with its XML and the
        // test goes on.
        EXPECT_EQ(xml_load_string(&holder, xml.c_str(), TRUE), 0) << xml;
        XML_NODE *data = xml_first_child(holder);
        // Must come before the holder is freed, as the data would otherwise go with its parent.
        // From here on the caller owns the item and has to free it.
        xml_detach(data);
        xml_free(holder);
        return data;
    }

    // The caller owns the result. An empty list still gives an item, just without attributes,
    // which is a different input for zg_code than passing NULL.
    static XML_NODE *make_switches(const Attributes &attributes) {
        XML_NODE *switches = xml_create("switches", NULL);
        for (const auto &[name, value] : attributes)
            xml_put_attr_ic(switches, name.c_str(), value.c_str(), FALSE);
        return switches;
    }

    // Runs the item with the switches and gives what came out.
    static Outcome run(XML_NODE *data, XML_NODE *switches) {
        // Both globals are cleared here, so the Outcome holds this run's text and reports alone,
        // even when a test calls run() several times.
        console_lines.clear();
        output.clear();
        const int rc = zg_code(data, switches);
        return {rc, output, console_lines};
    }

    // Runs the script t.ztl over the data, "me" being ztlgen and single
    // blanks kept between substitutions.
    Outcome run_script(const std::string &script, const std::string &xml = "<data/>",
                       Attributes switches = {}) {
        // Writes over the t.ztl of the run before, so several scripts can follow each other within
        // one test.
        testkit::write_file(at("t.ztl"), script);
        // Each insertion goes to the front, so the item ends up with script, me and shuffle in
        // that order, followed by the caller's own switches.
        switches.insert(switches.begin(), {"shuffle", "1"});
        switches.insert(switches.begin(), {"me", "ztlgen"});
        switches.insert(switches.begin(), {"script", "t.ztl"});
        XML_NODE *data = load(xml);
        XML_NODE *switch_item = make_switches(switches);
        Outcome outcome = run(data, switch_item);
        // The dump has to be taken between the run and xml_free: it shows what the script did to
        // the data, and the tree is gone after this function returns.
        last_data = testkit::dump(data);
        xml_free(switch_item);
        xml_free(data);
        return outcome;
    }

    // Runs every case's script and checks what came out.
    void expect_cases(const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            // Every case gets a data tree and a switches item of its own, so nothing a script
            // changes reaches the next case. The checks are non-fatal, so one wrong case doesn't
            // hide those after it.
            const Outcome outcome = run_script(c.script, c.xml);
            EXPECT_EQ(outcome.output, c.output);
            EXPECT_EQ(outcome.console, c.console);
            EXPECT_EQ(outcome.rc, c.rc);
        }
    }

    // Set by run_script() alone; a test that calls run() directly has to dump its data itself.
    std::string last_data; // the data as the last run left it
    testkit::ConsoleCapture console;
};

// -- The entry ------------------------------------------------------------------------------

TEST_F(Runs, WithoutDataOrScriptNothingRuns) {
    // Without switches there is no "me" to put in front of the report, so the line begins with the
    // blank that would follow the name. Further down, "me" is zg and the line begins with it.
    EXPECT_EQ(run(NULL, NULL).console, std::vector<std::string>{" E: No XML data."});
    EXPECT_EQ(zg_code(NULL, NULL), -1);

    XML_NODE *data = xml_create("page", NULL);
    XML_NODE *switches = make_switches({{"me", "zg"}});
    const Outcome outcome = run(data, switches);
    EXPECT_EQ(outcome.rc, -1);
    EXPECT_EQ(outcome.console, std::vector<std::string>{"zg E: No script specified."});
    EXPECT_EQ(outcome.output, "");
    xml_free(switches);
    xml_free(data);
}

// In the first row both items name a script, and report.ztl runs, not data.ztl; the name "report"
// is found without its extension. In the last row the report repeats the name as it was given,
// without an added extension.
TEST_F(Runs, ScriptIsTheSwitchesElseTheDatas) {
    testkit::write_file(at("report.ztl"), ">report\n");
    testkit::write_file(at("data.ztl"), ">data\n");
    struct {
        const char *switch_script; // nullptr: none
        const char *data_script;
        Outcome expected;
    } cases[] = {
        {"report", "data.ztl", {0, "report\n", {}}},
        {nullptr, "data.ztl", {0, "data\n", {}}},
        {"nosuch", nullptr, {-1, "", {"zg E: Can't open script file nosuch"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.switch_script ? c.switch_script : "no switch");
        XML_NODE *data = xml_create("page", NULL);
        // The attribute is put on only when the row has one, so that "none" means an absent
        // attribute and not an empty one.
        if (c.data_script) xml_put_attr_ic(data, "script", c.data_script, FALSE);
        XML_NODE *switches = make_switches({{"me", "zg"}});
        if (c.switch_script) xml_put_attr_ic(switches, "script", c.switch_script, FALSE);
        const Outcome outcome = run(data, switches);
        EXPECT_EQ(outcome.rc, c.expected.rc);
        EXPECT_EQ(outcome.output, c.expected.output);
        EXPECT_EQ(outcome.console, c.expected.console);
        xml_free(switches);
        xml_free(data);
    }
}

// The run reads its settings from copies: the switches stay as they were,
// the data keeps what the script did to it.
TEST_F(Runs, SwitchesUnchangedDataChangesKept) {
    // The first two lines assign to a setting that exists and to a new name, and neither may show
    // up in the switches. The name 1.seen addresses the data root by its scope number, so that
    // attribute and the new child belong to the data and stay.
    testkit::write_file(at("t.ztl"),
                        "me = 'other'\nextra = 1\n1.seen = 'yes'\nnew child\nendnew\n");
    XML_NODE *data = load("<page script='t.ztl'/>");
    XML_NODE *switches = make_switches({{"me", "zg"}, {"template", "0"}});
    EXPECT_EQ(run(data, switches).rc, 0);
    EXPECT_EQ(testkit::dump(switches), "switches(me=zg template=0)");
    EXPECT_EQ(testkit::dump(data), "page(script=t.ztl seen=yes)[child]");
    xml_free(switches);
    xml_free(data);
}

TEST_F(Runs, TemplateSwitchChoosesTheFirstMode) {
    testkit::write_file(at("t.ztl"), ">x\n");
    // The same line is a command in mode 0, where > outputs the rest, and plain text in mode 1,
    // where the > itself comes out.
    for (const auto &[mode, expected] : {std::pair{"0", "x\n"}, std::pair{"1", ">x\n"}}) {
        SCOPED_TRACE(mode);
        XML_NODE *data = load("<page script='t.ztl'/>");
        XML_NODE *switches = make_switches({{"template", mode}});
        EXPECT_EQ(run(data, switches).output, expected);
        xml_free(switches);
        xml_free(data);
    }
}

// The output function gets each piece and "\n" after a completed line.
TEST_F(Runs, OutputFunctionGetsPiecesAndLineEnds) {
    // Static, because the lambda below may capture nothing if it is to become a plain function
    // pointer. It is cleared next, since a static keeps its contents when the test is repeated in
    // one process.
    static std::vector<std::string> pieces;
    pieces.clear();
    zg_send_stdout([](const char *text) { pieces.push_back(text); }, FALSE);
    // The backslash at the end of the first line holds back its line end. So "one " is followed
    // directly by "two", and the five pieces contain two line ends for three script lines.
    testkit::write_file(at("t.ztl"), ">one \\\n>two\n>three\n");
    XML_NODE *data = load("<page script='t.ztl'/>");
    EXPECT_EQ(run(data, NULL).rc, 0);
    EXPECT_EQ(pieces, (std::vector<std::string>{"one ", "two", "\n", "three", "\n"}));
    xml_free(data);
}

TEST_F(Runs, EchoGoesToStandardOutputWithoutFunctionNothing) {
    testkit::write_file(at("t.ztl"), ">shown\n");
    XML_NODE *data = load("<page script='t.ztl'/>");
    // The same data serves both rounds, as the script changes nothing in it. With no function set,
    // echo alone decides whether the text reaches standard output or is dropped.
    for (const auto &[echo, expected] : {std::pair{TRUE, "shown\n"}, std::pair{FALSE, ""}}) {
        zg_send_stdout(NULL, echo);
        testing::internal::CaptureStdout();
        EXPECT_EQ(zg_code(data, NULL), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    }
    xml_free(data);
}

// Every report makes the run fail, a warning alone too.
TEST_F(Runs, WarningAloneFails) {
    // The file can't be opened, yet the next line still runs: this warning doesn't stop the
    // script, it just turns the result into -1. An undefined identifier, also a warning, does end
    // the run, as other cases show.
    const Outcome outcome = run_script("save 1 as 'no/such/dir/x.xml'\n>after\n");
    EXPECT_EQ(outcome.output, "after\n");
    EXPECT_EQ(outcome.console,
              std::vector<std::string>{"ztlgen W: (t.ztl 1) Can't open output file "
                                       "no/such/dir/x.xml"});
    EXPECT_EQ(outcome.rc, -1);
}

TEST_F(Runs, EachRunReadsTheScriptAfresh) {
    EXPECT_EQ(run_script(">first\n").output, "first\n");
    EXPECT_EQ(run_script(">second\n").output, "second\n");
}

// A line limit ends a loop that never would, counting each line as often as
// it runs and naming the first line it stops; a script of exactly the limit
// ends well, the next run counts from nought, and 0 lifts the limit.
TEST_F(Runs, LineLimitEndsTheRun) {
    zg_set_line_limit(7);
    const Outcome endless = run_script("n = 0\n.while 1\n>$(n)\nn += 1\n.endwhile\n>never\n");
    EXPECT_EQ(endless.output, "0\n1\n");
    EXPECT_EQ(endless.console,
              std::vector<std::string>{"ztlgen E: (t.ztl 5) Line limit reached."});
    EXPECT_EQ(endless.rc, -1);
    // Seven lines under a limit of seven: reaching the limit is allowed, just going beyond it is
    // an error. It also shows that the seven lines of the run before aren't carried over.
    const Outcome within = run_script(">a\n>b\n>c\n>d\n>e\n>f\n>g\n");
    EXPECT_EQ(within.output, "a\nb\nc\nd\ne\nf\ng\n");
    EXPECT_EQ(within.rc, 0);
    // Needed for the other tests as well, because the limit is a setting that stays in force
    // across runs.
    zg_set_line_limit(0);
    EXPECT_EQ(run_script(">a\n>b\n>c\n>d\n>e\n>f\n>g\n>h\n").rc, 0);
}

// Does nothing; its address serves as the mark by which the test recognises its own handler.
void noted_signal(int) {}

TEST_F(Runs, FaultHandlersAreRestoredAfterARun) {
    struct sigaction mine, old_segv, old_abrt, now;
    // Clears the flags and the signal mask too, so that nothing undefined is handed to sigaction.
    memset(&mine, 0, sizeof mine);
    mine.sa_handler = noted_signal;
    sigaction(SIGSEGV, &mine, &old_segv);
    sigaction(SIGABRT, &mine, &old_abrt);
    // One run that ends well and one that ends in a report, since the handlers have to be put back
    // on both ways out.
    EXPECT_EQ(run_script(">x\n").rc, 0);
    EXPECT_EQ(run_script("x = nosuch\n").rc, -1);
    for (int fault : {SIGSEGV, SIGABRT}) {
        // With NULL as the new action, sigaction merely reads what is installed.
        sigaction(fault, NULL, &now);
        EXPECT_EQ(now.sa_handler, noted_signal) << fault;
    }
    // Gives the test process back the handlers it had before, which later tests and gtest itself
    // depend on.
    sigaction(SIGSEGV, &old_segv, NULL);
    sigaction(SIGABRT, &old_abrt, NULL);
}

using RunsDeathTest = Runs;

// A fault during a run is reported with the script's position.
TEST_F(RunsDeathTest, AbortInsideARunIsReported) {
    testkit::write_file(at("t.ztl"), ">boom\n");
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO); // the report goes to standard output
            zg_send_stdout([](const char *) { raise(SIGABRT); }, FALSE);
            XML_NODE *data = load("<page script='t.ztl'/>");
            XML_NODE *switches = make_switches({{"me", "zg"}});
            zg_code(data, switches);
        },
        "zg E: \\(t.ztl 1\\) Abort");
}

// -- Control ---------------------------------------------------------------------------------

const char rows[] =
    "<data><list><row k='10' n='b'/><x/><row k='9' n='a'/><row k='100' n='C'/></list></data>";

TEST_F(Runs, Conditions) {
    // An unmatched control is reported at the line that doesn't fit, or at <End>, followed by the
    // place of the control still open, if there is one. In the .ignorecase case NAME, written in
    // capitals, finds Name and gives its value joe as JOE.
    expect_cases((std::vector<Case>{
        {"a half is true for .if", ".if 0.5\n>yes\n.endif\n", "yes\n", {}, 0},
        {"a half is false for .while",
         "x = 0.5\n.while x\n>no\nx = 0\n.endwhile\n>end\n",
         "end\n",
         {},
         0},
        {"65536 is false for .while", ".while 65536\n>no\n.endwhile\n", "", {}, 0},
        {"a text is false for .if", ".if 'abc'\n>no\n.else\n>else\n.endif\n", "else\n", {}, 0},
        {"the second true .elsif runs, the .else not",
         ".if 0\n>a\n.elsif 0\n>b\n.elsif 1\n>c\n.elsif 1\n>d\n.else\n>e\n.endif\n>end\n",
         "c\nend\n",
         {},
         0},
        {"a run branch skips the rest",
         ".if 1\n>a\n.elsif 1\n>b\n.else\n>c\n.endif\n",
         "a\n",
         {},
         0},
        {"nested blocks inside a skipped branch",
         ".if 0\n.if 1\n>a\n.else\n>b\n.endif\n.for x\n.endfor\n.else\n>c\n.endif\n",
         "c\n",
         {},
         0},
        {"a heredoc in a skipped block closes nothing",
         ".if 0\n.literal << EOT\n.endif\n.else\nEOT\n>skipped\n.else\n>else\n.endif\n",
         "else\n",
         {},
         0},
        {".while counts", "n = 3\n.while n\n>$(n)\nn -= 1\n.endwhile\n", "3\n2\n1\n", {}, 0},
        {".ignorecase takes effect on the next line",
         "Name = 'joe'\n>$(name ? 'none')\nignorecase = 1\n>$(NAME ? 'none')\n",
         "none\nJOE\n",
         {},
         0},
        {"an undefined condition",
         ".if nosuch\n.endif\n",
         "",
         {"ztlgen W: (t.ztl 1) Undefined identifier: nosuch"},
         -1},
        {".endif without .if",
         ">a\n.endif\n",
         "a\n",
         {"ztlgen E: (t.ztl 2) Unmatched control."},
         -1},
        {".else after .else",
         ".if 0\n.else\n.else\n.endif\n",
         "",
         {"ztlgen E: (t.ztl 3) Unmatched control at (t.ztl 2)."},
         -1},
        {"an .if left open",
         ">x\n.if 1\n",
         "x\n",
         {"ztlgen E: (t.ztl <End>) Unmatched control at (t.ztl 2)."},
         -1},
        {"a skipped .if left open",
         ".if 0\n>x\n",
         "",
         {"ztlgen E: (t.ztl <End>) Unmatched control at (t.ztl 1)."},
         -1},
        {"a heredoc running to the end of a skipped block",
         ".if 0\n.literal << END\nx\n",
         "",
         {"ztlgen E: (t.ztl <End>) Unmatched control at (t.ztl 1)."},
         -1},
        {"a heredoc running to the end", ".literal << END\nx\n", "x\n", {}, 0},
        {"a parse error in a skipped block",
         ".if 0\n.echo a)\n.endif\n",
         "",
         {"ztlgen E: (t.ztl 2) .echo a)", "ztlgen E: (t.ztl 2)        ^",
          "ztlgen E: (t.ztl 2) Unexpected token."},
         -1},
        {"a line without a command",
         ".if 0\n.endfor\n.endif\n",
         "",
         {"ztlgen E: (t.ztl 2) Unmatched control at (t.ztl 1)."},
         -1},
    }));
}

// A loop settles its items on entry. The keys 10, 9, 100 sort as numbers to 9, 10, 100, where byte
// order would give 10, 100, 9. With k <> 10 the first row drops out: the row with 9 then has
// item() 2, its place among the rows, and index() 1, its place among those kept. An item deleted
// meanwhile still gets its turn: reading through its scope number gives a warning, and the loop
// goes on.
TEST_F(Runs, Loops) {
    // .next and .last leave every block opened since the loop began, be it .if, .new or .template,
    // and undo its scope or mode. Otherwise the row after a .next inside .new would print "added"
    // as its name. A function's body is a border: a loop of its caller doesn't count, so .last
    // there is an error at the body's own line.
    expect_cases((std::vector<Case>{
        {"numeric keys in number order",
         ".for ->list.row by k\n>$(k)\n.endfor\n",
         "9\n10\n100\n",
         {},
         0,
         rows},
        {"text keys in byte order",
         ".for ->list.row by n\n>$(n:)\n.endfor\n",
         "C\na\nb\n",
         {},
         0,
         rows},
        {"numbers before texts, whichever comes first",
         ".for ->list.row by k\n>$(k)\n.endfor\n",
         "9\n10\na\nb\n",
         {},
         0,
         "<data><list><row k='b'/><row k='10'/><row k='a'/><row k='9'/></list></data>"},
        {"where drops items, positions stay",
         ".for ->list.row where k <> 10\n>$(item()) $(index()) $(k)\n.endfor\n",
         "2 1 9\n3 2 100\n",
         {},
         0,
         rows},
        {"a where of a half drops",
         ".for ->list.row where 0.5\n>no\n.endfor\n>end\n",
         "end\n",
         {},
         0,
         rows},
        {"an alias names the scope",
         ".for ->list.row as r\n.for data->list.x\n>$(r.k)\n.endfor\n"
         ".endfor\n",
         "10\n9\n100\n",
         {},
         0,
         rows},
        {"no item: no body, no scope left",
         ".for ->list.none\n>body\n.endfor\n>$(name())\n",
         "data\n",
         {},
         0,
         rows},
        {".next and .last",
         ".for ->list.row\n.if k = 9\n.next\n.endif\n.if k = 100\n.last\n"
         ".endif\n>$(k)\n.endfor\n>end\n",
         "10\nend\n",
         {},
         0,
         rows},
        {".last in a .while",
         "n = 0\n.while 1\nn += 1\n.if n = 3\n.last\n.endif\n.endwhile\n"
         ">$(n)\n",
         "3\n",
         {},
         0},
        {".next in a .while",
         "n = 0\n.while n < 4\nn += 1\n.if n = 2\n.next\n.endif\n>$(n)\n"
         ".endwhile\n",
         "1\n3\n4\n",
         {},
         0},
        {".next out of a .new advances the loop's own item",
         ".for ->list.row\n.new added\n.if k = 9\n.next\n.endif\n.endnew\n>$(k) $(name())\n"
         ".endfor\n",
         "10 row\n100 row\n",
         {},
         0,
         rows},
        {".last out of a .template restores the mode",
         ".for ->list.row\n.template 1\n.if 1\n.last\n.endif\n.endtemplate\n.endfor\n>$(k ? 'x')\n",
         "x\n",
         {},
         0,
         rows},
        {"a deleted item is still walked",
         ".for data->list.\n.if item() = 1\n.delete data->list->x\n"
         ".endif\n>$(0.k ? 'gone') $(k ? '-')\n.endfor\n",
         "10 10\ngone -\n9 9\n100 100\n",
         {"ztlgen W: (t.ztl 5) Scope has been deleted."},
         -1,
         rows},
        {".next outside a loop", ".next\n", "", {"ztlgen E: (t.ztl 1) No loop for .next"}, -1},
        {".last inside a body does not reach the caller's loop",
         ".function f\nlast\n.endfunction\n.for ->list.row\nf()\n.endfor\n",
         "",
         {"ztlgen E: (t.ztl 2) No loop for .last"},
         -1,
         rows},
        {".endfor without .for", ".endfor\n", "", {"ztlgen E: (t.ztl 1) Unmatched control."}, -1},
        {".endwhile closing a .for",
         ".for ->list.row\n.endwhile\n",
         "",
         {"ztlgen E: (t.ztl 2) Unmatched control at (t.ztl 1)."},
         -1,
         rows},
        {"an unknown scope",
         ".for nosuch.row\n.endfor\n",
         "",
         {"ztlgen E: (t.ztl 1) Unknown data scope: nosuch"},
         -1},
    }));
}

// A source line is read once and keeps the mode it was read in. So line.ztl, first included inside
// .template, still comes out as text when included again outside, now with n as 2. In the last
// case the macro's body is first passed over while n is 2, defined while n is 1, and called when n
// is 0, which gives "shown 0".
TEST_F(Runs, TemplateMode) {
    testkit::write_file(at("line.ztl"), "line $(n)\n");
    expect_cases((std::vector<Case>{
        {".template switches lines not yet read",
         ".template\nplain $(1 + 1)\n.endtemplate\n>back\n",
         "plain 2\nback\n",
         {},
         0},
        {".template 0 inside template text",
         ".template\n.template 0\n>x\n.endtemplate\n"
         "t\n.endtemplate\n",
         "x\nt\n",
         {},
         0},
        {"lines keep the mode of their first reading",
         "n = 1\n.template\n.include 'line'\n.endtemplate\nn = 2\ninclude 'line'\n",
         "line 1\nline 2\n",
         {},
         0},
        {"a template line unbalanced",
         ".template\n.if 1\n.endtemplate\n",
         "",
         {"ztlgen E: (t.ztl 3) Unmatched control at (t.ztl 2)."},
         -1},
        {".endtemplate without .template",
         ".endtemplate\n",
         "",
         {"ztlgen E: (t.ztl 1) Unmatched control."},
         -1},
        {"a macro defined in a skipped block is read in its own mode",
         "n = 2\n.while n\n.if n = 1\n.macro show\nshown $(n)\n.endmacro\n.endif\nn -= 1\n"
         ".endwhile\nshow()\n",
         "shown 0\n",
         {},
         0},
    }));
}

// -- Data and output ---------------------------------------------------------------------------

TEST_F(Runs, Assignments) {
    expect_cases((std::vector<Case>{
        {"no value removes", "1.a = 1\n1.a =\n>$(1.a ? 'gone')\n", "gone\n", {}, 0},
        {"an allowed undefined value removes",
         "1.a = 1\n1.a = nosuch ?\n>$(1.a ? 'gone')\n",
         "gone\n",
         {},
         0},
        {"an undefined value",
         "a = nosuch\n",
         "",
         {"ztlgen W: (t.ztl 1) Undefined identifier: nosuch"},
         -1},
        {"an operator adds", "n = 2\nn += 1\n>$(n)\n", "3\n", {}, 0},
        {"an operator on nothing",
         "n += 1\n",
         "",
         {"ztlgen W: (t.ztl 1) Undefined identifier: n"},
         -1},
        {"?= keeps a value", "a = 1\na ?= 2\nb ?= 3\n>$(a)$(b)\n", "13\n", {}, 0},
        {"an operator without value",
         "n = 1\nn +=\n",
         "",
         {"ztlgen E: (t.ztl 2) Missing operand."},
         -1},
        {"a new name goes global, a loop attribute stays",
         ".for ->list.row\nk = k + 1\nfresh = k\n.endfor\n>$(fresh) $(global_k ? '-')\n"
         ".for ->list.row\n>$(k)\n.endfor\n",
         "101 -\n11\n10\n101\n",
         {},
         0,
         rows},
        {"an item's own value",
         "data. = 'own'\n>$(data.)\ndata. = nosuch ?\n>[$(data.)]\n",
         "own\n[]\n",
         {},
         0,
         "<data>old<x/>text</data>"},
        {"an unknown scope",
         "nosuch.a = 1\n",
         "",
         {"ztlgen E: (t.ztl 1) Unknown data scope: nosuch"},
         -1},
    }));
}

// The commands check their places before they touch the tree, so a refused one leaves a, b, c as
// they were. An error inside .new is different: the item n is already in place and remains.
// Copying the list into its own child works because the copy holds the list as it was before, a,
// b, c, without the copy itself.
TEST_F(Runs, TreeCommands) {
    // Shared by all cases; run_script() loads it anew each time, so every expected tree starts
    // from these three children.
    const char list[] = "<data><list><a/><b/><c/></list></data>";
    struct TreeCase {
        const char *what;
        std::string script;
        std::string tree; // the data after the run
        std::vector<std::string> console;
    } cases[] = {
        {"new at the end", "new n to ->list\n  .v = 1\nendnew\n", "data[list[a,b,c,n(v=1)]]", {}},
        {"new before and after",
         "new n before ->list->b\nendnew\nnew m after ->list->c\nendnew\n",
         "data[list[a,n,b,c,m]]",
         {}},
        {"new named by as",
         "new n to ->list as it\nit.v = 2\nendnew\n",
         "data[list[a,b,c,n(v=2)]]",
         {}},
        {"before and after together",
         "new n before ->list->a after ->list->b\nendnew\n",
         "data[list[a,b,c]]",
         {"ztlgen E: (t.ztl 1) Only one of 'before' and 'after' may be specified."}},
        {"a sibling that is not a child",
         "new n to ->list before 1\nendnew\n",
         "data[list[a,b,c]]",
         {"ztlgen E: (t.ztl 1) Scope 1 is not a child of scope ->list"}},
        {"a sibling without parent",
         "new n before 1\nendnew\n",
         "data[list[a,b,c]]",
         {"ztlgen E: (t.ztl 1) Scope 1 has no parent."}},
        {"move into its own child",
         "move ->list to ->list->b\n",
         "data[list[a,b,c]]",
         {"ztlgen E: (t.ztl 1) Attempt to make object its own child."}},
        {"copy into its own child",
         "copy ->list to ->list->b\n",
         "data[list[a,b[list[a,b,c]],c]]",
         {}},
        {"move before itself and renamed",
         "move ->list->b before ->list->b as z\n",
         "data[list[a,z,c]]",
         {}},
        {"move after", "move ->list->a after ->list->c\n", "data[list[b,c,a]]", {}},
        {"delete", "delete ->list->b\n", "data[list[a,c]]", {}},
        {"the data root cannot be deleted by number",
         "delete 1\n",
         "data[list[a,b,c]]",
         {"ztlgen E: (t.ztl 1) Cannot delete the data root."}},
        {"nor by name",
         "delete data\n",
         "data[list[a,b,c]]",
         {"ztlgen E: (t.ztl 1) Cannot delete the data root."}},
        {"nor by default",
         "delete\n",
         "data[list[a,b,c]]",
         {"ztlgen E: (t.ztl 1) Cannot delete the data root."}},
        {"sort moves the sorted behind the others",
         "xml to ->list << END\n<r k='2'/><r k='10'/><r k='1'/>\nEND\nsort ->list.r by k\n",
         "data[list[a,b,c,r(k=1),r(k=2),r(k=10)]]",
         {}},
        {"xml inserts every item in order",
         "xml before ->list->b as x << END\n<p/><q/>\nEND\n",
         "data[list[a,x,x,b,c]]",
         {}},
        {"xml from an expression",
         "xml to ->list->a '<p v=\"1\"/>'\n",
         "data[list[a[p(v=1)],b,c]]",
         {}},
        {"load",
         "save ->list->a as 'a.xml'\nload 'a.xml' to ->list->c\n",
         "data[list[a,b,c[a]]]",
         {}},
        {"xml that does not load",
         "xml '<p'\n",
         "data[list[a,b,c]]",
         {"ztlgen E: (t.ztl 1) 1: <p; Unexpected character: p"}},
        {"an error inside .new leaves the tree whole",
         "new n to ->list\nv = nosuch\n",
         "data[list[a,b,c,n]]",
         {"ztlgen W: (t.ztl 2) Undefined identifier: nosuch"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = run_script(c.script, list);
        EXPECT_EQ(last_data, c.tree);
        EXPECT_EQ(outcome.console, c.console);
        // No case here prints a message on purpose, so any console line is a report and must go
        // with a result of -1.
        EXPECT_EQ(outcome.rc, c.console.empty() ? 0 : -1);
    }
}

TEST_F(Runs, OutputFiles) {
    // With the cobol switch, a sequence number in steps of 100 takes the place of the first six
    // columns. The second line is two blanks and ABCDEFGH, so "  ABCD" gives way and EFGH remains.
    // The third has eight characters in all and comes out as the bare number. After close and
    // append the count goes on with 000400.
    const char cobol[] = "output 'o.cob'\n>      MOVE A TO B.\n>  ABCDEFGH\n>  ABCDEF\nclose\n"
                         "append 'o.cob'\n>      STOP RUN.\nclose\n";
    EXPECT_EQ(run_script(cobol, "<d/>", {{"cobol", ""}}).rc, 0);
    EXPECT_EQ(testkit::read_file(at("o.cob")),
              "000100MOVE A TO B.\n000200EFGH\n000300\n000400STOP RUN.\n");

    const Outcome outcome = run_script(
        "output 'o.txt'\n>a\n>b \\\n>c\n>$(line) $(outfile)\nclose\n>$(outfile ? '-')\n");
    EXPECT_EQ(outcome.rc, 0);
    // What went into the file must not reach the collector as well, so the dash written after the
    // close is all there is.
    EXPECT_EQ(outcome.output, "-\n");
    EXPECT_EQ(testkit::read_file(at("o.txt")), "a\nb c\n3 o.txt\n");

    expect_cases((std::vector<Case>{
        {"an empty file name",
         "output ''\n",
         "",
         {"ztlgen E: (t.ztl 1) Can't open output file "},
         -1},
        {"a file that cannot be made",
         "append 'no/such/o.txt'\n",
         "",
         {"ztlgen E: (t.ztl 1) Can't open output file no/such/o.txt"},
         -1},
        {"an open file is closed at the end", "output 'left.txt'\n>kept\n", "", {}, 0},
    }));
    // The script of the last case above has no close. Reading the text back proves that the end of
    // the run wrote out and closed the file.
    EXPECT_EQ(testkit::read_file(at("left.txt")), "kept\n");
}

TEST_F(Runs, LiteralEchoAbort) {
    // The substitution has to come out as it stands, the carriage return has to go, and the tab
    // becomes blanks: $(not) takes six columns, so two blanks fill up to the eighth.
    testkit::write_file(at("lit.txt"), "$(not)\tevaluated\r\n");
    // A heredoc ends at a line that begins with its word, so END-OF-TEXT closes one opened with
    // END; if no such line comes, the end of the script closes it. Echo and abort both print a
    // message marked M, but echo leaves the result at 0, while abort stops before the next line
    // and gives -1.
    expect_cases((std::vector<Case>{
        {"from a file", ".literal from 'lit.txt'\n", "$(not)  evaluated\n", {}, 0},
        {"from the script",
         ".literal << END\n  $(raw)\nEND-OF-TEXT\n>after\n",
         "  $(raw)\nafter\n",
         {},
         0},
        {"to the end of the script", ".literal << END\nlast\n", "last\n", {}, 0},
        {"an expression", ".literal '$' + '(x)'\n", "$(x)\n", {}, 0},
        {"a missing file",
         ".literal from 'nosuch.txt'\n",
         "",
         {"ztlgen E: (t.ztl 1) Can't open literal file nosuch.txt"},
         -1},
        {"echo", "echo 'hello'\n", "", {"ztlgen M: hello"}, 0},
        {"abort", ">before\nabort 'stop'\n>after\n", "before\n", {"ztlgen M: stop"}, -1},
        {"abort without text", "abort\n", "", {"ztlgen M:"}, -1},
        {"javascript",
         "javascript 'x'\n",
         "",
         {"ztlgen E: (t.ztl 1) Javascript not supported."},
         -1},
        {"a .ztl heredoc", "ztl << END\n", "", {"ztlgen E: (t.ztl 1) Illegal ZTL source."}, -1},
    }));
}

// The modifier "html" escapes last and ignores the case of the name.
TEST_F(Runs, HtmlModifierEscapesValues) {
    // The order of the modifiers is free, and so is a comma or a blank between them. Escaping
    // before the change to capitals would spoil the entities, turning &lt; into &LT;, so both ways
    // of writing it have to give the same text.
    const Outcome outcome = run_script(
        "Name = \"<a href='q'>&\\\"\"\n>$(Name:html)\n>$(Name:html,upper)\n>$(Name:upper html)\n",
        "<data/>", {{"ignorecase", "1"}});
    EXPECT_EQ(outcome.console, std::vector<std::string>{});
    EXPECT_EQ(outcome.output, "&lt;a href=&#39;q&#39;&gt;&amp;&quot;\n"
                              "&lt;A HREF=&#39;Q&#39;&gt;&amp;&quot;\n"
                              "&lt;A HREF=&#39;Q&#39;&gt;&amp;&quot;\n");
}

// -- Macros, functions and includes --------------------------------------------------------------

TEST_F(Runs, MacrosAndFunctions) {
    // The first line is a command without a dot because the file is read in command mode. The
    // macro's body is template text, where the closing command needs its dot; function bodies in
    // the cases below are command lines and do without.
    testkit::write_file(at("lib.ztl"), "macro hello(who)\nhello $(who)\n.endmacro\n");
    // A definition takes effect when the run comes to it: a call above it fails, macro('m') gives
    // 0 and then 1, and a second definition replaces the first for later calls. Within a call the
    // parameters hide globals, so .p changes the parameter and the global p survives, while the
    // unknown q becomes a global. A missing argument is no error until its value is used without a
    // default.
    expect_cases((std::vector<Case>{
        {"too many arguments",
         "macro m(a, b)\n$(a)\n.endmacro\nm(1, 2, 3)\n",
         "",
         {"ztlgen E: (t.ztl 4) Mismatched parameters."},
         -1},
        {"a missing argument is undefined",
         "macro m(a, b)\n$(a) $(b ? '-')\n$(b)\n.endmacro\n"
         "m(1)\n",
         "1 -\n",
         {"ztlgen W: (t.ztl 3) Undefined identifier: b"},
         -1},
        {"a call above the definition",
         "m()\nmacro m\n.endmacro\n",
         "",
         {"ztlgen E: (t.ztl 1) Undefined macro: m"},
         -1},
        {"recursion",
         "function down(n)\n>$(n)\nif n > 1\ndown(n - 1)\nendif\nendfunction\n"
         "down(3)\n",
         "3\n2\n1\n",
         {},
         0},
        {"redefinition",
         "macro m\nold\n.endmacro\nm()\nmacro m\nnew\n.endmacro\nm()\n",
         "old\nnew\n",
         {},
         0},
        {"a loop goes on with its own item after a call",
         "macro show(x)\n[$(x)]\n.endmacro\n.for ->list.row\nshow(k)\n>$(n:)\n.endfor\n",
         "[10]\nb\n[9]\na\n[100]\nC\n",
         {},
         0,
         rows},
        {"parameters come first, assignments go global",
         "p = 'global'\nmacro m(p)\n.p = 'changed'\n.q = 'new'\n$(p)\n.endmacro\nm('param')\n"
         ">$(p) $(q)\n",
         "changed\nglobal new\n",
         {},
         0},
        {"a body left open",
         "macro m\n",
         "",
         {"ztlgen E: (t.ztl <End>) Unmatched control at (t.ztl 1)."},
         -1},
        {".endmacro closing a function",
         "function f\nendmacro\n",
         "",
         {"ztlgen E: (t.ztl 2) Unmatched control at (t.ztl 1)."},
         -1},
        {"a macro from an include", "include 'lib.ztl'\nhello('you')\n", "hello you\n", {}, 0},
        {"the script attribute names the includer again",
         "include 'lib'\n>$(script)\n",
         "t.ztl\n",
         {},
         0},
        {"macro() sees definitions",
         ">$(macro('m'))\nmacro m\n.endmacro\n>$(macro('m'))\n",
         "0\n1\n",
         {},
         0},
    }));
}

TEST_F(Runs, Includes) {
    testkit::write_file(at("b.ztl"), ">B\n");
    // Opens an .if it doesn't close. The report names this file and its own end, not the
    // includer's, as every source has to balance its own controls.
    testkit::write_file(at("open.ztl"), "if 1\n");
    expect_cases((std::vector<Case>{
        {"an include in between", ">A\ninclude 'b.ztl'\n>C\n", "A\nB\nC\n", {}, 0},
        {"twice", "include 'b'\ninclude 'b'\n", "B\nB\n", {}, 0},
        {"a missing file",
         ">1\n>2\n>3\n>4\ninclude 'x.ztl'\n",
         "1\n2\n3\n4\n",
         {"ztlgen E: (t.ztl 5) Can't open script file x.ztl"},
         -1},
        {"a text source",
         ">0\nztl \">a\\n>\\$(nosuch)\"\n",
         "0\na\n",
         {"ztlgen W: ((t.ztl 2) 2) Undefined identifier: nosuch"},
         -1},
        {"an include left open",
         "include 'open'\n",
         "",
         {"ztlgen E: (open <End>) Unmatched control at (open 1)."},
         -1},
        {"controls do not cross an include", "if 1\ninclude 'b'\nendif\n", "B\n", {}, 0},
    }));
}

// -- Running out of memory ----------------------------------------------------------------

// A script that makes every kind of record a run keeps: sources and their
// lines, scopes and loop items, controls, macros, results, data items and
// attributes, an output file. Its files are named in full (DIR/ stands for
// the directory), as the look-up of a file by a relative name cannot tell
// a lack of memory from a missing file.
const char busy_script[] =
    "function total(a, b)\n"
    ".sum = a + b\n"
    ">$(sum)\n"
    "endfunction\n"
    "macro show(label, value)\n"
    "$(label:upper) $(value%-4s)|\n"
    ".endmacro\n"
    "include 'DIR/lib'\n"
    "hello('you')\n"
    "ztl \">text $(1 + 2)\"\n"
    "output 'o.txt'\n"
    ">in $(line) $(outfile)\n"
    "close\n"
    ".for ->list.row where k <> 9 by n as r\n"
    "show(r.n, k)\n"
    ">$(n:neat) $(k * 2) $(k%05d) $(substr(n, 0, 1)) $(length(n)) $(count(data->list.row, k > 5))\n"
    ".endfor\n"
    "n = 3\n"
    ".while n\n"
    "n -= 1\n"
    ".if n = 1\n"
    ".next\n"
    ".elsif n = 0\n"
    ".last\n"
    ".else\n"
    ">n $(n)\n"
    ".endif\n"
    ".endwhile\n"
    "total(2, 3.5)\n"
    "new item to ->list as it\n"
    "it.v = \"a<b\"\n"
    "endnew\n"
    "copy ->list->item to ->list as clone\n"
    "move ->list->clone before ->list->row as moved\n"
    "sort ->list.row by k\n"
    "xml to ->list << END\n"
    "<p v=\"1\"><q/>text</p>\n"
    "END\n"
    "load 'DIR/a.xml' to ->list->p\n"
    ".literal << END\n"
    "raw $(x)\n"
    "END\n"
    "data. = 'own'\n"
    "x = 'ab' * 2\n"
    ">$(data.) $(data->list->item.v:html) $(justify('one two three', 8, '> '))\n"
    ">$(x) $(trim('  t  ')) $(name()) $(macro('show')) $(defined(nosuch)) $(template ? 'no')\n"
    ".template 1\n"
    "$(x:upper)\n"
    ".endtemplate\n"
    "delete ->list->moved\n";

// Each allocation of a whole run fails in turn: the run ends at that point
// with "Out of memory." and nothing else reported, the output it gave is
// the start of the whole output, and nothing is left behind.
TEST_F(Runs, EveryFailedAllocationEndsTheRunCleanly) {
    testkit::write_file(at("lib.ztl"), "macro hello(who)\nhello $(who)\n.endmacro\n");
    testkit::write_file(at("a.xml"), "<a x='1'/>");
    std::string script = busy_script;
    // Just the three letters are replaced, so the slash stays between the directory and the file
    // name.
    for (size_t place; (place = script.find("DIR/")) != std::string::npos;)
        script.replace(place, 3, dir);
    // A run without failures comes first, as the measure for all that follow; the checks on it are
    // fatal because the loop would prove nothing against a faulty one.
    const Outcome whole = run_script(script, rows);
    ASSERT_EQ(whole.console, std::vector<std::string>{});
    ASSERT_EQ(whole.rc, 0);
    // Some of the values: where k <> 9 leaves C and b, sorted by n, while count() still sees all
    // three rows above 5. The .while prints n at 2, skips it at 1 and leaves at 0. total(2, 3.5)
    // gives 5.5.
    EXPECT_EQ(whole.output, "hello you\ntext 3\nC 100 |\nC 200 00100 C 1 3\nB 10  |\n"
                            "B 20 00010 b 1 3\nn 2\n5.5\nraw $(x)\nown a&lt;b > one \n> two \n"
                            "> three \nabab t data 1 0 no\nABAB\n");

    // Made once for all rounds, since a run leaves its switches unchanged. The script is named in
    // full for the same reason as the files inside it.
    XML_NODE *switches =
        make_switches({{"script", at("t.ztl")}, {"me", "ztlgen"}, {"shuffle", "1"}});
    // Taken with the switches alive but before any data is loaded, so after each round the data
    // and everything the run allocated must be gone again.
    const uint32_t before = mem_used();
    int failures = 0;
    // Has no upper bound: the number of allocations in a run isn't known beforehand, and the loop
    // ends at the first round that needs fewer than nth.
    for (int nth = 1;; nth++) {
        SCOPED_TRACE(nth);
        // Loaded anew in every round, because the script changes its data, and before the failures
        // are switched on, so that the count begins with the run itself.
        XML_NODE *data = load(rows);
        console_lines.clear();
        output.clear();
        int rc, calls;
        {
            // Lives in a block of its own, so allocations work normally again before the data is
            // freed and the checks build their messages.
            testkit::FailAllocations fail(1);
            fail.fail_only(nth);
            rc = zg_code(data, switches);
            calls = fail.calls();
        }
        xml_free(data);
        EXPECT_EQ(mem_used(), before);
        // The failure was set for an allocation that never came, so this round was undisturbed and
        // has to match the whole run; it also ends the loop.
        if (calls < nth) { // the whole run needed fewer
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(output, whole.output);
            break;
        }
        failures++;
        EXPECT_EQ(rc, -1);
        // Compares the collected text with as many characters from the start of the whole output.
        // A text longer than the whole one fails as well.
        EXPECT_EQ(whole.output.compare(0, output.size(), output), 0) << output;
        // Each line is counted as one or the other: an error ending in "Out of memory." or
        // anything else. One of the first and none of the second means that the failure was
        // reported once and brought no further errors with it.
        int memory = 0, others = 0;
        for (const std::string &line : console_lines)
            (line.find(" E: ") != std::string::npos && line.ends_with(" Out of memory.")
                 ? memory
                 : others)++;
        EXPECT_EQ(memory, 1) << testing::PrintToString(console_lines);
        EXPECT_EQ(others, 0) << testing::PrintToString(console_lines);
    }
    // Guards the test itself: if the failures didn't take hold, the first round would already
    // count as undisturbed and the loop would end with nothing tested.
    EXPECT_GT(failures, 200);
    xml_free(switches);
}

// The interpreter's tables, read back against a golden dump.
TEST(InterpreterDialog, DumpMatchesGolden) {
    using namespace zgcode::zgcode_dlg;
    // The states, events and modules are dumped by name. A deliberate change to the interpreter's
    // dialog therefore needs its golden file changed along with it.
    EXPECT_EQ(dialog_dump(tables, dialog::state_name, dialog::event_name, dialog::module_name),
              testkit::read_golden("zgcode.dlg"));
}

} // namespace
