// Scopes and data lookup, the conversions of node results, assignment
// targets and the engine's reports.
#include "ztl/zgcomm.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testkit.h"
#include "tests/ztl/zgharness.h"
#include "ztl/zgeval.h"
#include "ztl/zgpars.h"
#include "ztl/zgsrc.h"

// Runs expressions and source texts through an engine over small inline XML documents and compares
// values and console lines, then calls the lookup, conversion and report functions directly. The
// scope tests stack loop and call blocks on the engine's document block and ask which block a name
// or number reaches. The conversion tests work on one bare node that their fixture frees at the
// end. The report tests raise messages and take the collected console lines. An engine must exist
// before scopes are read or messages raised, because blocks, settings and the feedback flag are
// global state.
static const char module_name[] = "zgcomm_test";

using zgtest::Case;
using zgtest::Engine;
using zgtest::EXPRESSION;
using zgtest::LINE;

namespace {

// The sizes differ, 1 on dir and 5 and 20 on the entries, so a result tells which item was read.
// The text stands directly in dir and not in an entry, which the assignment test relies on.
const char dir[] = R"(<dir name="top" size="1"><entry name="a" size="5"/>text<other name="o"/>
    <entry name="b" size="20"/></dir>)";

class Scopes : public testkit::MemoryTest {};

TEST_F(Scopes, NamesAndNumbersFindVisibleBlocks) {
    Engine run(dir, {{"me", "zg"}, {"answer", "42"}});
    // The first entry becomes block 2, on top of dir in block 1. Positive numbers count from the
    // outside, 0 and below from the inside, so 2 and 0 both reach the entry, 1 and -1 both reach
    // dir, and 3 and -2 fall off the ends.
    run.push_loop("entry");
    zgtest::expect_cases(
        run, EXPRESSION,
        {
            {"1.name", "top", {}},
            {"dir.name", "top", {}},
            {"0.name", "a", {}},
            {"entry.name", "a", {}},
            {"-1.name", "top", {}},
            {"[ +1].name", "top", {}},
            {".name", "a", {}},
            {"name", "a", {}},
            {"answer", "42", {}}, // global attributes come last
            {"2.name", "a", {}},
            {"3.name", "", {"zg W: Undefined identifier: 3.name"}},
            {"-2.name", "", {"zg W: Undefined identifier: -2.name"}},
            {"global.answer", "", {"zg W: Undefined identifier: global.answer"}},
            {"count(global.x)", "", {"zg E: Unknown data scope: global"}},
            {"count([2x].x)", "", {"zg W: Illegal scope: 2x", "zg E: Unknown data scope: 2x"}},
            {"count([a b].x)", "", {"zg W: Illegal scope: a b", "zg E: Unknown data scope: a b"}},
        });
}

// A hidden call block named like a loop hides the loop from scope names;
// unscoped identifiers still see through it.
TEST_F(Scopes, CallBlocksHideLoopsOfTheirName) {
    Engine run(dir, {{"me", "zg"}});
    run.push_loop("entry");
    // The call block is now innermost, yet 0.name still gives a, because numbers skip call blocks.
    // p comes from the call's parameters, and size, which it lacks, from the loop beneath it.
    run.push_call("entry", {{"p", "1"}});
    zgtest::expect_cases(run, EXPRESSION,
                         {
                             {"p", "1", {}},
                             {"size", "5", {}},
                             {"0.name", "a", {}},
                             {"count(entry.x)", "", {"zg E: Unknown data scope: entry"}},
                             {"entry.name", "", {"zg W: Undefined identifier: entry.name"}},
                         });
}

TEST_F(Scopes, ChainsTakeTheFirstChildOfTheName) {
    // Section and section differ only in case, and text and other stand before both, so a step has
    // to pass over siblings that do not match. A chain settles on the first match: the first
    // section holds two names, so count gives 2 and leaves out third.
    const char data[] = R"(<root>text<other/><Section><name>upper</name></Section>
        <section>skipped<name>first</name><name>second</name></section>
        <section><name>third</name></section></root>)";
    {
        // The inner block ends this engine before the next one is built over the same data.
        Engine run(data, {{"me", "zg"}});
        zgtest::expect_cases(
            run, EXPRESSION,
            {
                {"root->section->name", "first", {}},
                {"->section->name", "first", {}},
                {"[1]->Section->name", "upper", {}},
                {"count(root->section.name)", "2", {}},
                {"root->nosuch->name", "", {"zg W: Undefined identifier: root->nosuch->name."}},
                {"count(root->nosuch.x)", "", {"zg E: Unknown data scope: root->nosuch"}},
            });
    }
    // With ignorecase, section also matches Section, which comes earlier in the document, so the
    // same path gives upper instead of first.
    Engine run(data, {{"ignorecase", "1"}});
    zgtest::expect_cases(run, EXPRESSION, {{"ROOT->section->name", "upper", {}}});
}

TEST_F(Scopes, DeletedItemsAreReported) {
    Engine run(dir, {{"me", "zg"}});
    run.push_loop("entry");
    // Only the block's pointer is cleared; the block stays on the stack under its name. A scoped
    // lookup therefore still finds it and warns, while plain size passes over it silently and
    // reads 1 from dir instead of 5.
    last_scope_block()->xml_item = nullptr; // as .delete leaves it
    zgtest::expect_cases(
        run, EXPRESSION,
        {
            {"size", "1", {}}, // falls through to the outer scopes
            {"entry.size",
             "",
             {"zg W: Scope has been deleted.", "zg W: Undefined identifier: entry.size"}},
            {"count(entry.x)",
             "",
             {"zg W: Scope has been deleted.", "zg E: Unknown data scope: entry"}},
        });
}

// The item an assignment writes to: where the name already is, else the
// global item; without a name, the first item holding text.
TEST_F(Scopes, AssignmentTargets) {
    Engine run(dir, {{"me", "zg"}, {"answer", "42"}});
    SCOPE_BLOCK *loop = run.push_loop("entry");
    XML_NODE *other = xml_first_child(run.data());
    // Text nodes have no name, so null is ruled out before strcmp reads it.
    while (other && (xml_item_name(other) == nullptr || strcmp(xml_item_name(other), "other")))
        other = xml_next_sibling(other);
    struct Target {
        const char *line;
        XML_NODE *item;
        std::vector<std::string> console;
    };
    // size is on both the entry and dir, and the inner one wins. fresh exists nowhere and goes to
    // the global item, but dir.fresh stays with dir because a scope was written. An unknown scope
    // gives no target, only an error.
    const Target targets[] = {
        {"fresh = 1", global_item(), {}},
        {"size = 1", loop->xml_item, {}},
        {"answer = 1", global_item(), {}},
        {"dir.fresh = 1", run.data(), {}},
        {"dir. = 1", run.data(), {}},
        {"1->other.x = 1", other, {}},
        {"nosuch.x = 1", nullptr, {"zg E: Unknown data scope: nosuch"}},
    };
    for (const Target &target : targets) {
        SCOPED_TRACE(target.line);
        // A report leaves this at -1, so it is reset before each target.
        zg_run.feedback = 0;
        SCRIPT_NODE *tree = zgtest::parse_ztl(target.line);
        ASSERT_NE(tree, nullptr) << zg_error();
        ASSERT_EQ(tree->type, NODE_DEFINE);
        // assignment_target is called on its own here, so the operands are evaluated by hand
        // first.
        ASSERT_EQ(evaluate_script_node(tree->op1), 0);
        ASSERT_EQ(evaluate_script_node(tree->op2), 0);
        EXPECT_EQ(assignment_target(tree), target.item);
        // The expression 0 reports nothing itself; it serves to collect the lines that
        // assignment_target wrote.
        EXPECT_EQ(run.expression("0").console, target.console);
        zg_free(tree);
    }
    // Without scope and name: the first item that holds text, else the
    // innermost block's, which must not be deleted.
    SCRIPT_NODE own_value = {};
    // The operands stay null, which stands for a definition written without scope and name.
    own_value.type = NODE_DEFINE;
    // The entry is innermost but holds no text, so the search goes on out to dir.
    EXPECT_EQ(assignment_target(&own_value), run.data());
    for (XML_NODE *child = xml_first_child(run.data()); child;) {
        // The sibling is read before the free, since a freed node can no longer be asked for it.
        // Removing the unnamed children takes the text out of dir and forces the fallback to the
        // loop's entry.
        XML_NODE *next = xml_next_sibling(child);
        if (xml_item_name(child) == nullptr) xml_free(child);
        child = next;
    }
    EXPECT_EQ(assignment_target(&own_value), loop->xml_item);
    loop->xml_item = nullptr;
    EXPECT_EQ(assignment_target(&own_value), nullptr);
    EXPECT_EQ(run.expression("0").console,
              std::vector<std::string>{"zg E: Scope has been deleted."});
}

TEST_F(Scopes, ScopeTextsAreOwnedPerCall) {
    Engine run(dir);
    SCRIPT_NODE *first = zg_parse_expression("a->b->c.x");
    SCRIPT_NODE *second = zg_parse_expression("$('q').x");
    ASSERT_TRUE(first && second);
    ASSERT_EQ(evaluate_script_node(first), 0);
    ASSERT_EQ(evaluate_script_node(second), 0);
    // Both texts are fetched before either is compared, so a buffer shared between calls would
    // show as two equal strings.
    char *one = extended_scope_string(first->op1);
    char *two = extended_scope_string(second->op1);
    EXPECT_STREQ(one, "a->b->c");
    EXPECT_STREQ(two, "q");
    // A missing scope gives an empty string, not null, and the caller frees it like the others.
    char *none = extended_scope_string(nullptr);
    EXPECT_STREQ(none, "");
    mem_free(one);
    mem_free(two);
    mem_free(none);
    zg_free(first);
    zg_free(second);
}

// The conversions work on bare nodes.
class Results : public testkit::MemoryTest {
  protected:
    void TearDown() override {
        // The node owns its text, so it is freed here, before the base class finishes.
        mem_strfree(&node.result_s);
        MemoryTest::TearDown();
    }
    // The node type decides what number_result may do later: a symbol's text can turn into a
    // number, a literal's cannot.
    void text(const char *value, int32_t type = NODE_SYMBOL) {
        node.type = type;
        set_string_result(&node, value);
    }
    void number(double value) { set_number_result(&node, value); }

    // gtest builds a new fixture for each test, so each one starts with a zeroed node.
    SCRIPT_NODE node = {};
};

TEST_F(Results, NumericTextsConvertInPlace) {
    // A text converts if it is an optional sign and digits with at most one point, and even the
    // digits may be missing, so "+." is 0. Blanks, exponents, hex, commas and a second sign or
    // point leave it a string whose number reads as 0.
    struct {
        const char *text;
        double number;
        bool converts;
    } cases[] = {
        {"-5", -5, true}, {"", 0, true},       {"+", 0, true},    {"-", 0, true},
        {".", 0, true},   {"+.", 0, true},     {"5.", 5, true},   {".25", 0.25, true},
        {"007", 7, true}, {"1e5", 0, false},   {" 5", 0, false},  {"0x10", 0, false},
        {"5 ", 0, false}, {"1.2.3", 0, false}, {"--5", 0, false}, {"1,5", 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        text(c.text);
        EXPECT_EQ(number_result(&node), c.number);
        EXPECT_EQ(node.result_type, c.converts ? RESULT_NUMBER : RESULT_STRING);
        EXPECT_EQ(number_result(&node), c.number);  // and again, the same
        EXPECT_STREQ(string_result(&node), c.text); // the text stays
    }
    text("5", NODE_LITERAL); // a quoted literal never converts
    EXPECT_EQ(number_result(&node), 0);
    EXPECT_EQ(node.result_type, RESULT_STRING);
    // An undefined result reads as 0 and as empty text, and neither reading changes its type.
    set_undefined_result(&node, nullptr);
    EXPECT_EQ(number_result(&node), 0);
    EXPECT_STREQ(string_result(&node), "");
    EXPECT_EQ(node.result_type, RESULT_UNDEFINED);
}

TEST_F(Results, NumbersPrintWithNineDecimalsAtMost) {
    // Values are rounded to nine decimals and trailing zeros dropped, but only after the point, so
    // 100 keeps its zeros. The sign survives rounding: -1e-10 prints as -0. The pair around 2 to
    // the 53rd and -1e20 check that large whole numbers print in full, without an exponent.
    struct {
        double number;
        const char *text;
    } cases[] = {
        {3, "3"},
        {2.5, "2.5"},
        {-0.25, "-0.25"},
        {1.0 / 3, "0.333333333"},
        {1e-10, "0"},
        {-1e-10, "-0"},
        {0.1 + 0.2, "0.3"},
        {10, "10"},
        {100, "100"},
        {-0.0, "-0"},
        {123456789.5, "123456789.5"},
        {-42, "-42"},
        {9007199254740991.0, "9007199254740991"},
        {9007199254740992.0, "9007199254740992"},
        {-1e20, "-100000000000000000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        number(c.number);
        EXPECT_STREQ(string_result(&node), c.text);
        EXPECT_EQ(node.result_type, RESULT_NUMBER);
    }
}

TEST_F(Results, CopiesTakeTypeTextNumberAndCulprit) {
    SCRIPT_NODE source = {};
    set_string_result(&source, "12");
    // This conversion gives the source both a text and a number, so the copy has to carry the two.
    number_result(&source);
    source.culprit = &source;
    copy_result(&node, &source);
    EXPECT_EQ(node.result_type, RESULT_NUMBER);
    EXPECT_EQ(node.result_n, 12);
    EXPECT_STREQ(node.result_s, "12");
    // The text is duplicated, so each node frees its own: the fixture frees this one and the test
    // frees the source's.
    EXPECT_NE(node.result_s, source.result_s);
    EXPECT_EQ(node.culprit, &source);
    // Copying from null resets the node to undefined and leaves no old text behind.
    copy_result(&node, nullptr);
    EXPECT_EQ(node.result_type, RESULT_UNDEFINED);
    EXPECT_EQ(node.result_s, nullptr);
    mem_strfree(&source.result_s);

    XML_NODE *item = xml_create("i", nullptr);
    put_numeric_attr(item, "n", -42);
    EXPECT_STREQ(xml_get_attr_ic(item, "n", NULL, FALSE), "-42");
    xml_free(item);
}

TEST_F(Results, DecimalSettings) {
    // Leading blanks are skipped and reading stops at the first character that is not a digit, so
    // "  -3x" is -3. Values beyond 32 bits are held at the nearest limit instead of wrapping.
    struct {
        const char *text;
        int32_t value;
    } cases[] = {{"12", 12},
                 {"  -3x", -3},
                 {"+7", 7},
                 {"x", 0},
                 {"", 0},
                 {nullptr, 0},
                 {"99999999999", INT32_MAX},
                 {"-99999999999", INT32_MIN}};
    for (const auto &c : cases)
        EXPECT_EQ(zg_decimal(c.text), c.value) << (c.text ? c.text : "none");
}

class Reports : public testkit::MemoryTest {};

TEST_F(Reports, WithoutScopesOrSource) {
    Engine run("<d/>", {{"me", "zg"}});
    // The name in front of a message is the global attribute me. With the scopes closed it cannot
    // be found, so the line starts with a blank.
    close_run_scopes();
    zg_report_error('E', ztl::msg::no_xml_data);
    EXPECT_EQ(run.take_console(), std::vector<std::string>{" E: No XML data."});
    EXPECT_EQ(zg_run.feedback, -1);
}

TEST_F(Reports, MessagesAreSplitCutAndTakenAsTheyStand) {
    Engine run("<d/>", {{"me", "zg"}});
    // Each line gets its own prefix and the empty line between them is dropped.
    zg_report_error('W', "%s", "one\n\ntwo\n");
    zg_report_error('E', "%s", "100% sure %d");
    // The message is cut to 1023 characters before it is split.
    const std::string long_text(1020, 'x');
    // The 1020 characters and the newline use 1021 of the 1023, so just two characters of "abc"
    // remain.
    zg_report_error('E', "%s\n%s", long_text.c_str(), "abc");
    const std::vector<std::string> lines = run.take_console();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "zg W: one");
    EXPECT_EQ(lines[1], "zg W: two");
    EXPECT_EQ(lines[2], "zg E: 100% sure %d");
    EXPECT_EQ(lines[4], "zg E: ab");
    EXPECT_EQ(zg_run.feedback, -1);
    zg_run.feedback = 0;
    zg_report_error('W', ztl::msg::undefined_expression); // a warning sets it too
    EXPECT_EQ(zg_run.feedback, -1);
}

TEST_F(Reports, CarryTheSourceAndLine) {
    Engine run(R"(<d/>)", {{"me", "ztlgen"}});
    std::string text;
    for (int line = 1; line < 7; line++) text += "line " + std::to_string(line) + "\n";
    text += "$(count(x.item))\nnot reached\n";
    const zgtest::Outcome outcome = run.source("demo", text);
    EXPECT_EQ(outcome.console,
              std::vector<std::string>{"ztlgen E: (demo 7) Unknown data scope: x"});
    EXPECT_EQ(outcome.rc, -1);
    zg_report_error('E', "%s", "before");
    // Reading on to the end of the source moves the reported position from 7 to <End>.
    while (parse_next_script_line()) {
    }
    zg_report_error('E', "%s", "after");
    // No line of the new text has been read yet, and the report gives <End> for that state as
    // well.
    open_script_text("fresh", "a\n");
    zg_report_error('W', "%s", "first");
    EXPECT_EQ(run.take_console(),
              (std::vector<std::string>{"ztlgen E: (demo 7) before", "ztlgen E: (demo <End>) after",
                                        "ztlgen W: (fresh <End>) first"}));
}

} // namespace
