// The ZTL parser's error reports, its parses without memory, and mutated
// lines.
#include "tests/ztl/zgpars_fixture.h"

#include <random>

namespace zgpars_test {

// Lines the parser must refuse are checked here against the exact report, and valid and damaged
// lines are used to test what a parse leaves behind. The table drives the first test and, together
// with the tree cases, seeds the mutation test. The other two tests cover reports of very long
// lines and parses whose allocations fail. All four parse through the fixture, whose parse()
// restarts the line reader each time, and compare memory with mem_start in the loop or at the end
// of the test.
const std::vector<ErrorCase> error_cases = {
    {SCRIPT,
     {".echo a)"},
     ".echo a)\n"
     "       ^\n"
     "Unexpected token.\n"},
    {SCRIPT,
     {".echo (a"},
     ".echo (a\n"
     "        ^\n"
     "Mismatched brackets.\n"},
    {EXPRESSION,
     {"((a)"},
     "((a)\n"
     "    ^\n"
     "Mismatched brackets.\n"},
    {SCRIPT,
     {"x = (a + b"},
     "x = (a + b\n"
     "          ^\n"
     "Mismatched brackets.\n"},
    {TEMPLATE,
     {"$()"},
     "$()\n"
     "  ^\n"
     "Unexpected token.\n"},
    {TEMPLATE,
     {"$( )"},
     "$( )\n"
     "   ^\n"
     "Unexpected token.\n"},
    {TEMPLATE,
     {"ab $(x"},
     "ab $(x\n"
     "      ^\n"
     "Unexpected token.\n"},
    {TEMPLATE,
     {"$(x:a:b)"},
     "$(x:a:b)\n"
     "     ^\n"
     "Duplicate modifier\n"},
    {TEMPLATE,
     {"$(x%a:b%c)"},
     "$(x%a:b%c)\n"
     "       ^\n"
     "Duplicate modifier\n"},
    {EXPRESSION,
     {"a b"},
     "a b\n"
     "  ^\n"
     "Unexpected token.\n"},
    {SCRIPT, {}, "Unexpected end of file.\n"},
    {TEMPLATE, {}, "Unexpected end of file.\n"},
    {SCRIPT, {"x = 5\\"}, "Unexpected end of file.\n"},
    {SCRIPT, {"x = 'abc"}, "Unexpected end of file.\n"},
    {SCRIPT, {".echo 1 /* a"}, "Unexpected end of file.\n"},
    {EXPRESSION, {""}, "Unexpected token.\n"},
    {EXPRESSION,
     {"   "},
     "   \n"
     "   ^\n"
     "Unexpected token.\n"},
    {SCRIPT,
     {"x"},
     "x\n"
     " ^\n"
     "Unexpected token.\n"},
    {EXPRESSION,
     {"x +"},
     "x +\n"
     "   ^\n"
     "Unexpected token.\n"},
    {SCRIPT,
     {"x +"},
     "x +\n"
     "  ^\n"
     "Unexpected token.\n"},
    {SCRIPT,
     {".if"},
     ".if\n"
     "   ^\n"
     "Unexpected token.\n"},
    {SCRIPT,
     {".for item # c"},
     ".for item # c\n"
     "          ^\n"
     "Unexpected token.\n"},
    {EXPRESSION,
     {"$(to)"},
     "$(to)\n"
     "  ^\n"
     "Unexpected token.\n"},
    {SCRIPT,
     {"to = 1"},
     "to = 1\n"
     "^\n"
     "Unexpected token.\n"},
    {SCRIPT,
     {"   .if x"},
     "   .if x\n"
     "       ^\n"
     "Unexpected token.\n"},
    {EXPRESSION,
     {"()"},
     "()\n"
     " ^\n"
     "Unexpected token.\n"},
    {EXPRESSION,
     {"("},
     "(\n"
     " ^\n"
     "Unexpected token.\n"},
    {SCRIPT,
     {"x = ("},
     "x = (\n"
     "     ^\n"
     "Unexpected token.\n"},
    {SCRIPT,
     {"x.y(1)"},
     "x.y(1)\n"
     "   ^\n"
     "Unexpected token.\n"},
    {EXPRESSION,
     {"a->b(1)"},
     "a->b(1)\n"
     "    ^\n"
     "Unexpected token.\n"},
    {EXPRESSION,
     {"[]"},
     "[]\n"
     " ^\n"
     "Unexpected token.\n"},
    {EXPRESSION,
     {"[a"},
     "[a\n"
     "  ^\n"
     "Unexpected token.\n"},
    {TEMPLATE,
     {"$(x"},
     "$(x\n"
     "   ^\n"
     "Unexpected token.\n"},
    {SCRIPT,
     {".macro m(a,)"},
     ".macro m(a,)\n"
     "           ^\n"
     "Unexpected token.\n"},
    {EXPRESSION,
     {"a # c"},
     "a # c\n"
     "  ^\n"
     "Unexpected token.\n"},
    {EXPRESSION,
     {"a\tb"},
     "a\tb\n"
     " ^\n"
     "Unexpected token.\n"},
    {SCRIPT,
     {".sort x where y"},
     ".sort x where y\n"
     "        ^\n"
     "Unexpected token.\n"},
    {EXPRESSION,
     {"$(x) y"},
     "$(x) y\n"
     "     ^\n"
     "Unexpected token.\n"},
    {EXPRESSION,
     {"1 2"},
     "1 2\n"
     "  ^\n"
     "Unexpected token.\n"},
    {SCRIPT,
     {".new"},
     ".new\n"
     "    ^\n"
     "Unexpected token.\n"},
};

TEST_F(Parser, ErrorsAreReportedWithLineAndCaret) {
    for (const ErrorCase &c : error_cases) {
        // A case may have no lines at all, and indexing an empty vector is undefined, so the trace
        // needs its own text for it.
        SCOPED_TRACE(c.lines.empty() ? "(no line)" : c.lines[0]);
        EXPECT_EQ(parse(c.mode, c.lines), nullptr);
        EXPECT_STREQ(zg_error(), c.report);
        // Checked for each case, so that a block left by a failed parse is charged to the line
        // that caused it and not found only at teardown.
        EXPECT_EQ(mem_used(), mem_start);
        EXPECT_FALSE(transaction_open());
    }
}

// A report is at most 1023 characters and always ends with the whole
// message; a long line is shown around the token, with the caret under it.
TEST_F(Parser, LongLinesAreCutAroundTheToken) {
    // The length is chosen so that "x = " plus 1019 letters plus ")" makes 4 + 1019 + 1 = 1024
    // characters. The closing parenthesis is the refused token and occurs once in each line, which
    // lets the checks below find its place without doubt.
    const std::string as(1019, 'a');
    const struct {
        Mode mode;
        std::string line;
        size_t token;
    } cases[] = {
        {SCRIPT, "x = " + as + ")", 1023},                // 1024 characters, the end
        {SCRIPT, ")" + as + "bcde", 0},                   // the start
        {EXPRESSION, as.substr(0, 500) + " )" + as, 501}, // the middle
        {EXPRESSION, as + as + as + " )", 3 * 1019 + 1},  // longer than a line
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.token);
        if (c.mode == SCRIPT) {
            // read_line copies at most ZG_LINE_MAX characters, so a longer script line would lose
            // its end, and with it the token in the first case. Expressions do not pass through
            // the reader and may be longer.
            ASSERT_EQ(c.line.size(), size_t(ZG_LINE_MAX));
        }
        EXPECT_EQ(parse(c.mode, {c.line}), nullptr);
        const std::string report = zg_error();
        EXPECT_LE(report.size(), 1023u);
        // The first newline ends the piece of the line shown, the second ends the caret's line,
        // and the rest must be the message. With no newline at all, first is npos, first + 1 wraps
        // to 0, second is npos too, and the assertion stops the test before substr is used.
        const size_t first = report.find('\n');
        const size_t second = report.find('\n', first + 1);
        ASSERT_NE(second, std::string::npos);
        const std::string shown = report.substr(0, first);
        const std::string caret = report.substr(first + 1, second - first - 1);
        EXPECT_EQ(report.substr(second + 1), "Unexpected token.\n");
        ASSERT_EQ(caret.back(), '^');
        EXPECT_EQ(caret.find_first_not_of(' '), caret.size() - 1);
        const size_t under = caret.size() - 1;
        ASSERT_LT(under, shown.size());
        EXPECT_EQ(shown[under], c.line[c.token]);
        // The piece shown is the line's own text at that place.
        EXPECT_NE(c.line.find(shown), std::string::npos);
        // Ties the caret to the full line: a piece starting at index 300 would need its caret at
        // column 201 for the token at 501.
        EXPECT_EQ(c.line.find(shown) + under, c.token);
    }
}

// Every allocation the parse makes can fail: it then gives no tree and
// "Out of memory.", and leaves nothing behind. The nodes lie in a few
// blocks, so there are few to fail.
TEST_F(Parser, FailedAllocationsLeaveNothingBehind) {
    const std::vector<std::string> line = {".new item to $(a + 'b $(c)') after [x$(y)] as it"};
    SCRIPT_NODE *tree = NULL;
    int failures = 0;
    // Each round hands FailAllocations the next number, until a parse gets through and gives a
    // tree. The limit of 199 rounds keeps a parse that never succeeds from looping forever.
    for (int nth = 1; tree == NULL && nth < 200; nth++) {
        {
            // The inner braces end this object's life before the checks run, so reading the report
            // and the later dump happen outside it.
            testkit::FailAllocations fail(nth);
            tree = parse(SCRIPT, line);
        }
        if (tree == NULL) {
            failures++;
            EXPECT_STREQ(zg_error(), "Out of memory.\n");
            EXPECT_EQ(mem_used(), mem_start);
            EXPECT_FALSE(transaction_open());
        }
    }
    ASSERT_NE(tree, nullptr);
    // Without this, a first round that already succeeded would pass with no failure tested.
    EXPECT_GE(failures, 1);
    // The tree that came after the failures must equal that of a fresh parse. outcome() frees only
    // its own tree, so this one is freed below.
    EXPECT_EQ(dump(tree), outcome(SCRIPT, line));
    zg_free(tree);
}

// Lines made from the cases above by dropping, doubling, swapping and
// inserting characters (quotes, brackets, "$(" and the like left open),
// some near the longest line, each parsed in every mode: each parse gives
// a tree or a report, never an internal error, and leaves nothing behind.
TEST_F(Parser, MutatedLinesGiveATreeOrAReport) {
    std::vector<std::string> seeds;
    for (const TreeCase *c : tree_cases())
        for (const std::string &line : c->lines) seeds.push_back(line);
    for (const ErrorCase &c : error_cases)
        for (const std::string &line : c.lines) seeds.push_back(line);
    // The count is taken before the loop, which appends to the same vector; otherwise the long
    // lines would be used to build more long lines.
    const size_t short_seeds = seeds.size();
    for (size_t i = 0; i < short_seeds; i += 7) {
        std::string long_line;
        while (long_line.size() < 1000) long_line += seeds[i] + " ";
        // The cut varies with i so that lengths spread around the limit: seed 7 is cut at 1017
        // characters, seed 28 at 996. An empty seed still adds a space each time, so the loop
        // above ends.
        seeds.push_back(long_line.substr(0, ZG_LINE_MAX - i % 30));
    }
    static const char *const inserts[] = {"'",  "\"", "(", ")", "[", "]", "$(", "\\", "/*",
                                          "*/", "->", ".", "#", ":", "%", ",",  " ",  "<<"};
    // With a fixed seed mt19937 gives the same numbers everywhere, so a failing line comes back on
    // the next run.
    std::mt19937 random(1406);
    auto pick = [&random](size_t n) { return n ? random() % n : 0; };
    for (int round = 0; round < 3000; round++) {
        std::string line = seeds[pick(seeds.size())];
        for (int edits = 1 + int(pick(3)); edits > 0; edits--) {
            // The position may be one past the last character, which suits inserting and cutting.
            // Dropping, doubling and swapping need a character there, hence their guards; in a
            // line of 3, position 3 makes them do nothing.
            const size_t at = pick(line.size() + 1);
            switch (pick(5)) {
            case 0:
                if (at < line.size()) line.erase(at, 1);
                break;
            case 1:
                if (at < line.size()) line.insert(at, 1, line[at]);
                break;
            case 2:
                if (at + 1 < line.size()) std::swap(line[at], line[at + 1]);
                break;
            case 3:
                line.insert(at, inserts[pick(std::size(inserts))]);
                break;
            default:
                line.resize(at);
                break;
            }
        }
        // Three inserts of two characters can take a line of 1024 to 1030. The reader would cut it
        // but an expression would not, so cutting here gives every mode the same text.
        if (line.size() > ZG_LINE_MAX) line.resize(ZG_LINE_MAX);
        // Two more lines follow for a quote, comment or backslash left open to run on into;
        // expressions use only the first.
        const std::vector<std::string> lines = {line, seeds[pick(seeds.size())],
                                                seeds[pick(seeds.size())]};
        for (Mode mode : {TEMPLATE, SCRIPT, EXPRESSION}) {
            SCRIPT_NODE *tree = parse(mode, lines);
            if (tree) {
                // Deep trees of long lines make dumps of megabytes.
                if (line.size() < 200) {
                    EXPECT_FALSE(dump(tree).empty());
                }
                zg_free(tree);
            } else {
                const std::string report = zg_error();
                EXPECT_FALSE(report.empty()) << line;
                EXPECT_EQ(report.find("Internal"), std::string::npos) << line;
                EXPECT_LE(report.size(), 1023u) << line;
            }
            // An assertion and not an expectation: once memory is off, every later comparison
            // would fail too and hide the line at fault.
            ASSERT_EQ(mem_used(), mem_start) << line;
        }
    }
}

} // namespace zgpars_test
