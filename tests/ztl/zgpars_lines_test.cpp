// The ZTL parser's line modes and lexical rules, and what every tree case
// of every area gives.
#include "tests/ztl/zgpars_fixture.h"

namespace zgpars_test {

// The tables and tests here fix how a line is classed as text, command or comment, how its tokens
// are cut, and how many source lines one parse takes. The table holds this area's cases, and the
// first test below runs those of all four areas. The second test compares pairs of spellings with
// each other instead of with a written tree. The third looks at the fixture's lines_read counter,
// which parse() resets, so it must be read before another parse starts.
const std::vector<TreeCase> line_cases = {
    // -- line modes
    {TEMPLATE,
     {"  .if x"},
     R"(OPERATOR  length: 5  spaces: 2
  op1:
    TEXT  length: 3  text: .if
  op2:
    TEXT  length: 1  spaces: 1  text: x
)"},
    {TEMPLATE,
     {".-x"},
     R"(COMMENT  length: 0
)"},
    {TEMPLATE,
     {"."},
     R"(COMMENT  length: 0
)"},
    {TEMPLATE,
     {""},
     R"(TEXT  length: 0
)"},
    {SCRIPT,
     {"-x"},
     R"(COMMENT  length: 0
)"},
    {SCRIPT,
     {".-x"},
     R"(COMMENT  length: 0
)"},
    {SCRIPT,
     {"   >text"},
     R"(TEXT  length: 4  text: text
)"},
    {SCRIPT,
     {"x = 1"},
     R"(DEFINE  length: 5
  op2:
    TEXT  length: 1  text: x
  op3:
    NUMBER  length: 2
      op1:
        TEXT  length: 1  spaces: 1  text: 1
)"},
    {SCRIPT,
     {".x = 1"},
     R"(DEFINE  length: 5
  op2:
    TEXT  length: 1  text: x
  op3:
    NUMBER  length: 2
      op1:
        TEXT  length: 1  spaces: 1  text: 1
)"},
    {TEMPLATE,
     {".x = 1"},
     R"(DEFINE  length: 5
  op2:
    TEXT  length: 1  text: x
  op3:
    NUMBER  length: 2
      op1:
        TEXT  length: 1  spaces: 1  text: 1
)"},
    {SCRIPT,
     {"   if x"},
     R"(IF  length: 2
  op1:
    SYMBOL  length: 2
      op2:
        TEXT  length: 1  spaces: 1  text: x
)"},
    {SCRIPT,
     {".if(x)"},
     R"(IF  length: 3
  op1:
    SYMBOL  length: 3
      op2:
        TEXT  length: 1  text: x
)"},
    {SCRIPT,
     {"IF = 3"},
     R"(DEFINE  length: 6
  op2:
    TEXT  length: 2  text: IF
  op3:
    NUMBER  length: 2
      op1:
        TEXT  length: 1  spaces: 1  text: 3
)"},
    {SCRIPT,
     {""},
     R"(COMMENT  length: 0
)"},
    {SCRIPT,
     {"# note"},
     R"(COMMENT  length: 0
)"},
    {SCRIPT,
     {"."},
     R"(COMMENT  length: 0
)"},
    {SCRIPT,
     {".return"},
     R"(COMMENT  length: 0
)"},
    {SCRIPT,
     {"return x = 1"},
     R"(DEFINE  length: 6
  op2:
    TEXT  length: 1  spaces: 1  text: x
  op3:
    NUMBER  length: 2
      op1:
        TEXT  length: 1  spaces: 1  text: 1
)"},
    // -- lexical rules
    {TEMPLATE,
     {"a\\$(x) b\\nc"},
     R"(OPERATOR  length: 11
  op1:
    TEXT  length: 6  text: a\$(x)
  op2:
    TEXT  length: 4  spaces: 1  text: b\nc
)"},
    {TEMPLATE,
     {"abc \\"},
     R"(OPERATOR  length: 4
  op1:
    TEXT  length: 3  text: abc
  op2:
    TEXT  length: 0  spaces: 1  extend: TRUE
)"},
    {TEMPLATE,
     {"a\tb $(x)  "},
     R"(OPERATOR  length: 10
  op1:
    OPERATOR  length: 8
      op1:
        TEXT  length: 3  text: a	b
      op2:
        SUBSTITUTE  length: 4  spaces: 1
          op1:
            SYMBOL  length: 1
              op2:
                TEXT  length: 1  text: x
  op2:
    TEXT  length: 0  spaces: 2
)"},
    {SCRIPT,
     {"x = 'ab", "cd'"},
     R"(DEFINE  length: 10
  op2:
    TEXT  length: 1  text: x
  op3:
    LITERAL  length: 7
      op1:
        OPERATOR  length: 4
          op1:
            TEXT  length: 2  line break: TRUE  text: ab
          op2:
            TEXT  length: 2  text: cd
)"},
    {SCRIPT,
     {"x = 'ab\\", "cd'"},
     R"(DEFINE  length: 10
  op2:
    TEXT  length: 1  text: x
  op3:
    LITERAL  length: 7
      op1:
        OPERATOR  length: 4
          op1:
            TEXT  length: 2  text: ab
          op2:
            TEXT  length: 2  text: cd
)"},
    {SCRIPT,
     {"x = 1 + \\", "2"},
     R"(DEFINE  length: 8
  op2:
    TEXT  length: 1  text: x
  op3:
    OPERATOR  length: 5  operator: +
      op1:
        NUMBER  length: 2
          op1:
            TEXT  length: 1  spaces: 1  text: 1
      op2:
        NUMBER  length: 1
          op1:
            TEXT  length: 1  text: 2
)"},
    {SCRIPT,
     {".echo 1 /* a", "b */ + 2"},
     R"(ECHO  length: 6
  op1:
    OPERATOR  length: 6  operator: +
      op1:
        NUMBER  length: 2
          op1:
            TEXT  length: 1  spaces: 1  text: 1
      op2:
        NUMBER  length: 2
          op1:
            TEXT  length: 1  spaces: 1  text: 2
)"},
    {SCRIPT,
     {".echo 1 # note"},
     R"(ECHO  length: 2
  op1:
    NUMBER  length: 2
      op1:
        TEXT  length: 1  spaces: 1  text: 1
)"},
    // "#" and "/*" are comments in commands only.
    {TEMPLATE,
     {"a # /*"},
     R"(OPERATOR  length: 6
  op1:
    OPERATOR  length: 3
      op1:
        TEXT  length: 1  text: a
      op2:
        TEXT  length: 1  spaces: 1  text: #
  op2:
    TEXT  length: 2  spaces: 1  text: /*
)"},
    {EXPRESSION,
     {"'# /*'"},
     R"(LITERAL  length: 6
  op1:
    OPERATOR  length: 4
      op1:
        TEXT  length: 1  text: #
      op2:
        TEXT  length: 2  spaces: 1  text: /*
)"},
    {EXPRESSION,
     {"- 5"},
     R"(NUMBER  length: 3  operator: -
  op1:
    TEXT  length: 1  spaces: 1  text: 5
)"},
    {EXPRESSION,
     {"-x"},
     R"(OPERATOR  length: 2  operator: -
  op2:
    SYMBOL  length: 1
      op2:
        TEXT  length: 1  text: x
)"},
    {EXPRESSION,
     {"1.name"},
     R"(SYMBOL  length: 6
  op1:
    TEXT  length: 1  text: 1
  op2:
    TEXT  length: 4  text: name
)"},
    {EXPRESSION,
     {"$([to])"},
     R"(OPERAND  length: 7
  op2:
    SUBSTITUTE  length: 7
      op1:
        SYMBOL  length: 4
          op2:
            TEXT  length: 3  text: to
)"},
    {EXPRESSION,
     {"a\\-b"},
     R"(SYMBOL  length: 4
  op2:
    TEXT  length: 4  text: a\-b
)"},
    {SCRIPT,
     {".endif anything"},
     R"(END_IF  length: 0
)"},
    {SCRIPT,
     {".if 1 # c"},
     R"(IF  length: 2
  op1:
    NUMBER  length: 2
      op1:
        TEXT  length: 1  spaces: 1  text: 1
)"},
};

TEST_F(Parser, EveryFormGivesItsTree) {
    // The list is built while the test runs, when the tables of all the files exist; the order in
    // which separate files set up their globals is not fixed.
    for (const TreeCase *each : tree_cases()) {
        const TreeCase &c = *each;
        SCOPED_TRACE(c.lines.empty() ? "(no line)" : c.lines[0]);
        // If the parse fails, outcome() returns "error:" and the report, so the mismatch printed
        // here shows why the line was refused.
        EXPECT_EQ(outcome(c.mode, c.lines), c.tree);
        // outcome() has freed the tree by now, so a difference means that the parse, the dump or
        // the free kept a block for this very line.
        EXPECT_EQ(mem_used(), mem_start);
    }
}

// Spellings that mean the same thing give the same tree.
TEST_F(Parser, EquivalentFormsGiveOneTree) {
    const struct {
        Mode mode;
        const char *line;
        Mode other_mode;
        const char *other;
    } cases[] = {
        {SCRIPT, "x = 1", SCRIPT, ".x = 1"},
        {SCRIPT, "x = 1", TEMPLATE, ".x = 1"},
        {SCRIPT, ".for item where size > 1 by name as it", SCRIPT,
         ".for item as it by name where size > 1"},
        {SCRIPT, ".sort item by name as i", SCRIPT, ".sort item as i by name"},
        {SCRIPT, ".new a to b before c", SCRIPT, ".new a before c to b"},
        {SCRIPT, ".echo a", SCRIPT, ".echo a # note"},
        {SCRIPT, ".echo a+1", SCRIPT, ".echo a+ /* note */1"},
        {SCRIPT, ".if x", TEMPLATE, ".if x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.other);
        const std::string one = outcome(c.mode, {c.line});
        // Two lines refused with the same report would compare equal, so the first must be shown
        // to have parsed. rfind with position 0 looks only at the start of the text.
        EXPECT_EQ(one.rfind("error:", 0), std::string::npos) << one;
        EXPECT_EQ(one, outcome(c.other_mode, {c.other}));
    }
}

// A parse reads the lines its line runs on to, and no more.
TEST_F(Parser, ReadsOnlyTheLinesOfOneLine) {
    // The number is how many lines the reader must have handed out. Most cases carry a spare line,
    // so reading ahead shows: with "x = 'a", "b'", "c" it would give 3 instead of 2. A backslash
    // ending template text only marks the node and reads nothing more, but inside "$(" it fetches
    // the next line. Empty lines within a literal or comment count as read.
    const struct {
        Mode mode;
        std::vector<std::string> lines;
        size_t read;
    } cases[] = {
        {SCRIPT, {"x = 1", "y = 2"}, 1},        {TEMPLATE, {"text \\", "more"}, 1},
        {SCRIPT, {"x = 'a", "b'", "c"}, 2},     {SCRIPT, {"x = 'a", "", "b'"}, 3},
        {SCRIPT, {"x = 1 + \\", "2", "3"}, 2},  {SCRIPT, {".echo 1 /*", "", "*/", "z"}, 3},
        {TEMPLATE, {"$(a + \\", "b)", "c"}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines[0]);
        SCRIPT_NODE *tree = parse(c.mode, c.lines);
        EXPECT_NE(tree, nullptr) << zg_error();
        EXPECT_EQ(lines_read, c.read);
        zg_free(tree);
    }
}

} // namespace zgpars_test
