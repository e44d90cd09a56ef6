// The ZTL parser: the tree of every line mode, lexical rule, operator,
// operand form and command; the error reports; memory left behind by
// parses, failed or not; mutated input; and the parser's dialog.
#include "ztl/zgpars.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testkit.h"
#include "tests/ztl/zgharness.h"
#include "utl/utlmem.h"
#include "ztl/zgpars_dlg.h"

// Feeds lines to the ZTL parser and compares what comes back, a dumped tree or an error report,
// with exact text. A parse helper loads the shared source and resets its counter, and the parser
// then pulls lines through a callback, so one parse must finish before the next begins. Trees
// belong to the test and have to be freed; most tests also compare memory use with the starting
// value. The tree and error tables double as seeds for the mutated lines. The two dialog tests at
// the end inspect the parser's state tables without parsing anything.
static const char module_name[] = "zgpars_test";

// The dialog's modules belong to zgpars.cpp; the dialog header wants them
// defined by whoever includes it.
namespace zgpars {
// Turns one entry of the module list into an empty function. The constant is ignored because only
// the function's address is needed by the tables, and "static" keeps the definition local to this
// file, so it cannot clash at link time with a function of the same name elsewhere.
#define ZGPARS_TEST_STAND_IN(constant, function)                                                   \
    static void function(void) {}
// Has to be expanded inside namespace zgpars: the dialog test at the end takes the address of
// zgpars::terminate_the_program and expects to find it in the module table.
ZGPARS_MODULES(ZGPARS_TEST_STAND_IN)
#undef ZGPARS_TEST_STAND_IN
} // namespace zgpars

using zgtest::dump;

namespace {

// Picks the entry point that parse() calls. TEMPLATE and SCRIPT pull their lines through the
// reader, while EXPRESSION hands over one string and has no way to read on.
enum Mode { TEMPLATE, SCRIPT, EXPRESSION };

// The reader: the lines of the source in turn.
std::vector<std::string> source;
// Serves both as the index of the next line and as the count of lines consumed, which is what
// ReadsOnlyTheLinesOfOneLine checks after a parse.
size_t lines_read = 0;

// The callback handed to the parser. It takes no context argument, which is why the source and the
// position are kept at file level.
Bool read_line(char *line) {
    // With an empty source the very first call already ends here; the error cases without lines
    // rely on that to get "Unexpected end of file."
    if (lines_read >= source.size()) return FALSE;
    // The caller's buffer must hold ZG_LINE_MAX characters and the closing zero. Longer text is
    // cut silently, so a test about the longest line has to check the size of its own text first.
    // The increment counts the line as read even when it is empty.
    snprintf(line, ZG_LINE_MAX + 1, "%s", source[lines_read++].c_str());
    return TRUE;
}

// Gives the tree, which the caller must release with zg_free, or null, in which case zg_error()
// holds the report. Only the first logical line is parsed; further entries are there for a line
// that runs on.
SCRIPT_NODE *parse(Mode mode, const std::vector<std::string> &lines) {
    // Copies the lines, so the reader does not depend on how long the caller's vector lives.
    source = lines;
    // Without this reset a second parse would start where the previous one stopped and see the end
    // of the source too early.
    lines_read = 0;
    switch (mode) {
    case TEMPLATE:
        return zg_parse_template(read_line);
    case SCRIPT:
        return zg_parse_ztl(read_line);
    // Leaves the switch so that the expression call below is also the function's final return, and
    // no path runs off the end without a value.
    case EXPRESSION:
        break;
    }
    // Only the first line counts here and lines_read stays 0. The text goes in directly, not
    // through read_line, so it is not cut at ZG_LINE_MAX; the test of long lines uses this for a
    // line of more than 3000 characters. An empty list is parsed like an empty string.
    return zg_parse_expression(lines.empty() ? "" : lines[0].c_str());
}

// The dump of the tree the parse gives (which is then freed), or "error:"
// and the report.
std::string outcome(Mode mode, const std::vector<std::string> &lines) {
    // Reduces a parse to one string, so that a tree and a failure can be compared with the same
    // EXPECT_EQ, and a failure shows the parser's report in the test output.
    SCRIPT_NODE *tree = parse(mode, lines);
    // The "error:" line in front lets a caller recognise a failed parse by its prefix, as
    // EquivalentFormsGiveOneTree does.
    if (tree == NULL) return std::string("error:\n") + zg_error();
    // The dump is a string of its own, so it stays valid after the tree is freed on the next line.
    std::string dumped = dump(tree);
    zg_free(tree);
    return dumped;
}

// Learns whether a memory transaction is still open from the text of the memory report: the report
// is printed into a buffer and searched for its transaction heading. A change to that heading in
// the report has to be made here too, or the check would stop finding anything.
bool transaction_open(void) {
    char *text = NULL;
    size_t size = 0;
    // Collects the output in a buffer that grows as needed, so a long memory report is not cut
    // before the search.
    FILE *stream = open_memstream(&text, &size);
    mem_display(stream);
    // Closing the stream comes before the search because the buffer pointer and size are only
    // certain to be up to date after a flush or a close.
    fclose(stream);
    // The result is stored first because the buffer is released before the function returns.
    const bool open = strstr(text, "* Transaction") != NULL;
    // The buffer of open_memstream belongs to the caller and is released with free(), not with the
    // mem_ functions.
    free(text);
    return open;
}

// Every test leaves no tracked block and no transaction behind.
class Parser : public testkit::MemoryTest {
  protected:
    // Runs after the body of each test that uses this fixture, also when an ASSERT ended the body
    // early.
    void TearDown() override {
        // EXPECT and not ASSERT: a fatal failure would return from here and skip the TearDown of
        // the base class, which an override has to call itself.
        EXPECT_FALSE(transaction_open());
        MemoryTest::TearDown();
    }
};

// One source and the dump its tree must give. The rows are also used as seeds by
// MutatedLinesGiveATreeOrAReport, so a new row widens that test and changes which lines it
// generates.
struct TreeCase {
    Mode mode;
    // The first entry starts the line; the others are read only if it runs on, as in "x = 'ab"
    // followed by "cd'".
    std::vector<std::string> lines;
    // Compared character by character, including the two-blank indentation, blanks at the end of a
    // text and the final newline. Lengths can be checked by adding up: in ".for item where size >
    // 1 by name as it" the parts " item", " size > 1", " name" and " it" give 5 + 9 + 5 + 3 = 22,
    // so the keywords are not counted.
    const char *tree;
};

// Checked by hand against the node table once; they guard every change.
const TreeCase tree_cases[] = {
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
    // -- operators and precedence
    {EXPRESSION,
     {"a - b - c"},
     R"(OPERATOR  length: 9  operator: -
  op1:
    OPERATOR  length: 5  operator: -
      op1:
        SYMBOL  length: 1
          op2:
            TEXT  length: 1  text: a
      op2:
        SYMBOL  length: 2
          op2:
            TEXT  length: 1  spaces: 1  text: b
  op2:
    SYMBOL  length: 2
      op2:
        TEXT  length: 1  spaces: 1  text: c
)"},
    {EXPRESSION,
     {"a + b * c"},
     R"(OPERATOR  length: 9  operator: +
  op1:
    SYMBOL  length: 1
      op2:
        TEXT  length: 1  text: a
  op2:
    OPERATOR  length: 6  operator: *
      op1:
        SYMBOL  length: 2
          op2:
            TEXT  length: 1  spaces: 1  text: b
      op2:
        SYMBOL  length: 2
          op2:
            TEXT  length: 1  spaces: 1  text: c
)"},
    {EXPRESSION,
     {"-a * b"},
     R"(OPERATOR  length: 6  operator: *
  op1:
    OPERATOR  length: 2  operator: -
      op2:
        SYMBOL  length: 1
          op2:
            TEXT  length: 1  text: a
  op2:
    SYMBOL  length: 2
      op2:
        TEXT  length: 1  spaces: 1  text: b
)"},
    {EXPRESSION,
     {"!a | b"},
     R"(OPERATOR  length: 6  operator: |
  op1:
    OPERATOR  length: 2  operator: !
      op2:
        SYMBOL  length: 1
          op2:
            TEXT  length: 1  text: a
  op2:
    SYMBOL  length: 2
      op2:
        TEXT  length: 1  spaces: 1  text: b
)"},
    {EXPRESSION,
     {"(a + b) * c"},
     R"(OPERATOR  length: 11  operator: *
  op1:
    OPERATOR  length: 7  operator: +
      op1:
        SYMBOL  length: 2
          op2:
            TEXT  length: 1  text: a
      op2:
        SYMBOL  length: 2
          op2:
            TEXT  length: 1  spaces: 1  text: b
  op2:
    SYMBOL  length: 2
      op2:
        TEXT  length: 1  spaces: 1  text: c
)"},
    {EXPRESSION,
     {"x ?"},
     R"(OPERATOR  length: 3  operator: ?
  op1:
    SYMBOL  length: 1
      op2:
        TEXT  length: 1  text: x
)"},
    {EXPRESSION,
     {"x ? y = z"},
     R"(OPERATOR  length: 9  operator: =
  op1:
    OPERATOR  length: 5  operator: ?
      op1:
        SYMBOL  length: 1
          op2:
            TEXT  length: 1  text: x
      op2:
        SYMBOL  length: 2
          op2:
            TEXT  length: 1  spaces: 1  text: y
  op2:
    SYMBOL  length: 2
      op2:
        TEXT  length: 1  spaces: 1  text: z
)"},
    {EXPRESSION,
     {"a <> b >= c"},
     R"(OPERATOR  length: 11  operator: >=
  op1:
    OPERATOR  length: 6  operator: <>
      op1:
        SYMBOL  length: 1
          op2:
            TEXT  length: 1  text: a
      op2:
        SYMBOL  length: 2
          op2:
            TEXT  length: 1  spaces: 1  text: b
  op2:
    SYMBOL  length: 2
      op2:
        TEXT  length: 1  spaces: 1  text: c
)"},
    {EXPRESSION,
     {"a?<=b"},
     R"(OPERATOR  length: 5  operator: ?<=
  op1:
    SYMBOL  length: 1
      op2:
        TEXT  length: 1  text: a
  op2:
    SYMBOL  length: 1
      op2:
        TEXT  length: 1  text: b
)"},
    {EXPRESSION,
     {"a | b & c"},
     R"(OPERATOR  length: 9  operator: &
  op1:
    OPERATOR  length: 5  operator: |
      op1:
        SYMBOL  length: 1
          op2:
            TEXT  length: 1  text: a
      op2:
        SYMBOL  length: 2
          op2:
            TEXT  length: 1  spaces: 1  text: b
  op2:
    SYMBOL  length: 2
      op2:
        TEXT  length: 1  spaces: 1  text: c
)"},
    {EXPRESSION,
     {"((a))"},
     R"(SYMBOL  length: 5
  op2:
    TEXT  length: 1  text: a
)"},
    // -- operand forms
    {EXPRESSION,
     {"5.25"},
     R"(NUMBER  length: 4
  op1:
    TEXT  length: 1  text: 5
  op2:
    TEXT  length: 2  text: 25
)"},
    {EXPRESSION,
     {".5"},
     R"(NUMBER  length: 2
  op2:
    TEXT  length: 1  text: 5
)"},
    {EXPRESSION,
     {"5."},
     R"(NUMBER  length: 2
  op1:
    TEXT  length: 1  text: 5
)"},
    {EXPRESSION,
     {"+.5"},
     R"(NUMBER  length: 3  operator: +
  op2:
    TEXT  length: 1  text: 5
)"},
    {EXPRESSION,
     {"'a $(b + \"c\")  '"},
     R"(LITERAL  length: 16
  op1:
    OPERATOR  length: 14
      op1:
        OPERATOR  length: 12
          op1:
            TEXT  length: 1  text: a
          op2:
            SUBSTITUTE  length: 10  spaces: 1
              op1:
                OPERATOR  length: 7  operator: +
                  op1:
                    SYMBOL  length: 1
                      op2:
                        TEXT  length: 1  text: b
                  op2:
                    LITERAL  length: 4
                      op1:
                        TEXT  length: 1  text: c
      op2:
        TEXT  length: 0  spaces: 2
)"},
    {EXPRESSION,
     {"''"},
     R"(LITERAL  length: 2
  op1:
    TEXT  length: 0
)"},
    {EXPRESSION,
     {"\"it's\""},
     R"(LITERAL  length: 6
  op1:
    TEXT  length: 4  text: it's
)"},
    {EXPRESSION,
     {"a->b->c.d"},
     R"(SYMBOL  length: 9
  op1:
    MEMBER  length: 7
      op1:
        MEMBER  length: 4
          op1:
            TEXT  length: 1  text: a
          op2:
            TEXT  length: 1  text: b
      op2:
        TEXT  length: 1  text: c
  op2:
    TEXT  length: 1  text: d
)"},
    {EXPRESSION,
     {"->x"},
     R"(SYMBOL  length: 3
  op1:
    MEMBER  length: 3
      op2:
        TEXT  length: 1  text: x
)"},
    {EXPRESSION,
     {"a."},
     R"(SYMBOL  length: 2
  op1:
    TEXT  length: 1  text: a
)"},
    {EXPRESSION,
     {"."},
     R"(SYMBOL  length: 1
  op1:
    TEXT  length: 0
)"},
    {EXPRESSION,
     {".x"},
     R"(SYMBOL  length: 2
  op1:
    TEXT  length: 0
  op2:
    TEXT  length: 1  text: x
)"},
    {EXPRESSION,
     {"item$(n).x"},
     R"(SYMBOL  length: 10
  op1:
    OPERATOR  length: 8
      op1:
        TEXT  length: 4  text: item
      op2:
        SUBSTITUTE  length: 4
          op1:
            SYMBOL  length: 1
              op2:
                TEXT  length: 1  text: n
  op2:
    TEXT  length: 1  text: x
)"},
    {EXPRESSION,
     {"[a $(b)]"},
     R"(SYMBOL  length: 8
  op2:
    OPERATOR  length: 7
      op1:
        TEXT  length: 2  text: a 
      op2:
        SUBSTITUTE  length: 5
          op1:
            SYMBOL  length: 1
              op2:
                TEXT  length: 1  text: b
)"},
    {EXPRESSION,
     {"$(a).b"},
     R"(SYMBOL  length: 6
  op1:
    SUBSTITUTE  length: 4
      op1:
        SYMBOL  length: 1
          op2:
            TEXT  length: 1  text: a
  op2:
    TEXT  length: 1  text: b
)"},
    {EXPRESSION,
     {"f(a, , c)"},
     R"(CALL  length: 9
  op2:
    TEXT  length: 1  text: f
  op3:
    OPERATOR  length: 8  operator: ,
      op1:
        OPERATOR  length: 3  operator: ,
          op1:
            SYMBOL  length: 2
              op2:
                TEXT  length: 1  text: a
      op2:
        SYMBOL  length: 3
          op2:
            TEXT  length: 1  spaces: 1  text: c
)"},
    {EXPRESSION,
     {"f ()"},
     R"(CALL  length: 4
  op2:
    TEXT  length: 1  text: f
)"},
    {EXPRESSION,
     {"$(a)(1)"},
     R"(CALL  length: 7
  op2:
    SUBSTITUTE  length: 4
      op1:
        SYMBOL  length: 1
          op2:
            TEXT  length: 1  text: a
  op3:
    NUMBER  length: 3
      op1:
        TEXT  length: 1  text: 1
)"},
    {EXPRESSION,
     {"$($(a):upper%5d)"},
     R"(OPERAND  length: 16
  op2:
    SUBSTITUTE  length: 16
      op1:
        OPERAND  length: 4
          op2:
            SUBSTITUTE  length: 4
              op1:
                SYMBOL  length: 1
                  op2:
                    TEXT  length: 1  text: a
      pretty:
        TEXT  length: 5  text: upper
      format:
        TEXT  length: 2  text: 5d
)"},
    // Each piece keeps the blanks in front of it (the layout of substituted
    // values depends on them) and its length.
    {TEMPLATE,
     {"name    $(a)    end"},
     R"(OPERATOR  length: 19
  op1:
    OPERATOR  length: 12
      op1:
        TEXT  length: 4  text: name
      op2:
        SUBSTITUTE  length: 4  spaces: 4
          op1:
            SYMBOL  length: 1
              op2:
                TEXT  length: 1  text: a
  op2:
    TEXT  length: 3  spaces: 4  text: end
)"},
    {TEMPLATE,
     {"$(x%-5d: upper)"},
     R"(SUBSTITUTE  length: 15
  op1:
    SYMBOL  length: 1
      op2:
        TEXT  length: 1  text: x
  pretty:
    TEXT  length: 5  spaces: 1  text: upper
  format:
    TEXT  length: 3  text: -5d
)"},
    // -- commands
    {SCRIPT,
     {".abort"},
     R"(ABORT  length: 0
)"},
    {SCRIPT,
     {".abort 'stop'"},
     R"(ABORT  length: 7
  op1:
    LITERAL  length: 7
      op1:
        TEXT  length: 4  text: stop
)"},
    {SCRIPT,
     {".append 'f.txt'"},
     R"(APPEND  length: 8
  op1:
    LITERAL  length: 8
      op1:
        TEXT  length: 5  text: f.txt
)"},
    {SCRIPT,
     {".echo x"},
     R"(ECHO  length: 2
  op1:
    SYMBOL  length: 2
      op2:
        TEXT  length: 1  spaces: 1  text: x
)"},
    {SCRIPT,
     {".elsif x"},
     R"(ELSIF  length: 2
  op1:
    SYMBOL  length: 2
      op2:
        TEXT  length: 1  spaces: 1  text: x
)"},
    {SCRIPT,
     {".if x"},
     R"(IF  length: 2
  op1:
    SYMBOL  length: 2
      op2:
        TEXT  length: 1  spaces: 1  text: x
)"},
    {SCRIPT,
     {".output 'f.txt'"},
     R"(OUTPUT  length: 8
  op1:
    LITERAL  length: 8
      op1:
        TEXT  length: 5  text: f.txt
)"},
    {SCRIPT,
     {".while x < 3"},
     R"(WHILE  length: 6
  op1:
    OPERATOR  length: 6  operator: <
      op1:
        SYMBOL  length: 2
          op2:
            TEXT  length: 1  spaces: 1  text: x
      op2:
        NUMBER  length: 2
          op1:
            TEXT  length: 1  spaces: 1  text: 3
)"},
    {SCRIPT,
     {".close"},
     R"(CLOSE  length: 0
)"},
    {SCRIPT,
     {".else"},
     R"(ELSE  length: 0
)"},
    {SCRIPT,
     {".endfor"},
     R"(END_FOR  length: 0
)"},
    {SCRIPT,
     {".endfunction"},
     R"(END_FUNCTION  length: 0
)"},
    {SCRIPT,
     {".endif"},
     R"(END_IF  length: 0
)"},
    {SCRIPT,
     {".endmacro"},
     R"(END_MACRO  length: 0
)"},
    {SCRIPT,
     {".endnew"},
     R"(END_NEW  length: 0
)"},
    {SCRIPT,
     {".endtemplate"},
     R"(END_TEMPLATE  length: 0
)"},
    {SCRIPT,
     {".endwhile"},
     R"(END_WHILE  length: 0
)"},
    {SCRIPT,
     {".last"},
     R"(LAST  length: 0
)"},
    {SCRIPT,
     {".next"},
     R"(NEXT  length: 0
)"},
    {SCRIPT,
     {".define x = 1"},
     R"(DEFINE  length: 6
  op2:
    TEXT  length: 1  spaces: 1  text: x
  op3:
    NUMBER  length: 2
      op1:
        TEXT  length: 1  spaces: 1  text: 1
)"},
    {SCRIPT,
     {".define a.b += 2"},
     R"(DEFINE  length: 9  operator: +
  op1:
    TEXT  length: 1  spaces: 1  text: a
  op2:
    TEXT  length: 1  text: b
  op3:
    NUMBER  length: 2
      op1:
        TEXT  length: 1  spaces: 1  text: 2
)"},
    {SCRIPT,
     {".define x ="},
     R"(DEFINE  length: 4
  op2:
    TEXT  length: 1  spaces: 1  text: x
)"},
    {SCRIPT,
     {".for item where size > 1 by name as it"},
     R"(FOR  length: 22
  op2:
    TEXT  length: 4  spaces: 1  text: item
  op3:
    TEXT  length: 2  spaces: 1  text: it
  pretty:
    OPERATOR  length: 9  operator: >
      op1:
        SYMBOL  length: 5
          op2:
            TEXT  length: 4  spaces: 1  text: size
      op2:
        NUMBER  length: 2
          op1:
            TEXT  length: 1  spaces: 1  text: 1
  format:
    SYMBOL  length: 5
      op2:
        TEXT  length: 4  spaces: 1  text: name
)"},
    {SCRIPT,
     {".for item as it by name where size > 1"},
     R"(FOR  length: 22
  op2:
    TEXT  length: 4  spaces: 1  text: item
  op3:
    TEXT  length: 2  spaces: 1  text: it
  pretty:
    OPERATOR  length: 9  operator: >
      op1:
        SYMBOL  length: 5
          op2:
            TEXT  length: 4  spaces: 1  text: size
      op2:
        NUMBER  length: 2
          op1:
            TEXT  length: 1  spaces: 1  text: 1
  format:
    SYMBOL  length: 5
      op2:
        TEXT  length: 4  spaces: 1  text: name
)"},
    {SCRIPT,
     {".for a.b"},
     R"(FOR  length: 4
  op1:
    TEXT  length: 1  spaces: 1  text: a
  op2:
    TEXT  length: 1  text: b
)"},
    {SCRIPT,
     {".sort item as i by name"},
     R"(SORT  length: 12
  op2:
    TEXT  length: 4  spaces: 1  text: item
  op3:
    TEXT  length: 1  spaces: 1  text: i
  format:
    SYMBOL  length: 5
      op2:
        TEXT  length: 4  spaces: 1  text: name
)"},
    {SCRIPT,
     {".new item to $(parent) after [first one] as it"},
     R"(NEW  length: 30
  op1:
    TEXT  length: 4  spaces: 1  text: item
  op2:
    SUBSTITUTE  length: 9  spaces: 1
      op1:
        SYMBOL  length: 6
          op2:
            TEXT  length: 6  text: parent
  op3:
    TEXT  length: 2  spaces: 1  text: it
  format:
    TEXT  length: 11  spaces: 1  text: first one
)"},
    {SCRIPT,
     {".new . before x"},
     R"(NEW  length: 2
  op1:
    TEXT  length: 0
  pretty:
    TEXT  length: 1  spaces: 1  text: x
)"},
    {SCRIPT,
     {".copy to backup"},
     R"(COPY  length: 7
  op2:
    TEXT  length: 6  spaces: 1  text: backup
)"},
    {SCRIPT,
     {".copy a"},
     R"(COPY  length: 2
  op1:
    TEXT  length: 1  spaces: 1  text: a
)"},
    {SCRIPT,
     {".move a->b to c"},
     R"(MOVE  length: 7
  op1:
    MEMBER  length: 4  spaces: 1
      op1:
        TEXT  length: 1  spaces: 1  text: a
      op2:
        TEXT  length: 1  text: b
  op2:
    TEXT  length: 1  spaces: 1  text: c
)"},
    {SCRIPT,
     {".delete"},
     R"(DELETE  length: 0
)"},
    {SCRIPT,
     {".delete ->a->b"},
     R"(DELETE  length: 7
  op1:
    MEMBER  length: 7
      op1:
        MEMBER  length: 4
          op2:
            TEXT  length: 1  text: a
      op2:
        TEXT  length: 1  text: b
)"},
    {SCRIPT,
     {".delete -1"},
     R"(DELETE  length: 3
  op1:
    TEXT  length: 2  spaces: 1  operator: -  text: 1
)"},
    {SCRIPT,
     {".load 'data.xml' to root"},
     R"(XML  length: 16
  op1:
    SOURCE  length: 11
      op1:
        LITERAL  length: 11
          op1:
            TEXT  length: 8  text: data.xml
  op2:
    TEXT  length: 4  spaces: 1  text: root
)"},
    {SCRIPT,
     {".xml to root from 'data.xml'"},
     R"(XML  length: 16
  op1:
    SOURCE  length: 11
      op1:
        LITERAL  length: 11
          op1:
            TEXT  length: 8  text: data.xml
  op2:
    TEXT  length: 4  spaces: 1  text: root
)"},
    {SCRIPT,
     {".xml << END"},
     R"(XML  length: 4
  op1:
    SOURCE  length: 4
      op2:
        TEXT  length: 3  spaces: 1  text: END
)"},
    {SCRIPT,
     {".xml text"},
     R"(XML  length: 5
  op1:
    SYMBOL  length: 5
      op2:
        TEXT  length: 4  spaces: 1  text: text
)"},
    {SCRIPT,
     {".ztl from name"},
     R"(ZTL  length: 5
  op1:
    SOURCE  length: 5
      op1:
        SYMBOL  length: 5
          op2:
            TEXT  length: 4  spaces: 1  text: name
)"},
    {SCRIPT,
     {".ztl << EOF"},
     R"(ZTL  length: 4
  op1:
    SOURCE  length: 4
      op2:
        TEXT  length: 3  spaces: 1  text: EOF
)"},
    {SCRIPT,
     {".literal << END $(x)"},
     R"(DIRECT  length: 9
  op1:
    SOURCE  length: 9
      op2:
        OPERATOR  length: 8  spaces: 1
          op1:
            TEXT  length: 3  text: END
          op2:
            SUBSTITUTE  length: 4  spaces: 1
              op1:
                SYMBOL  length: 1
                  op2:
                    TEXT  length: 1  text: x
)"},
    {SCRIPT,
     {".javascript \"x\""},
     R"(JAVASCRIPT  length: 4
  op1:
    LITERAL  length: 4
      op1:
        TEXT  length: 1  text: x
)"},
    {SCRIPT,
     {".include \"f.ztl\""},
     R"(ZTL  length: 8
  op1:
    SOURCE  length: 8
      op1:
        LITERAL  length: 8
          op1:
            TEXT  length: 5  text: f.ztl
)"},
    {SCRIPT,
     {".macro m(a, b)"},
     R"(MACRO  length: 8
  op1:
    TEXT  length: 1  spaces: 1  text: m
  op2:
    OPERATOR  length: 5  operator: ,
      op1:
        TEXT  length: 1  text: a
      op2:
        TEXT  length: 2  spaces: 1  text: b
)"},
    {SCRIPT,
     {".macro m()"},
     R"(MACRO  length: 4
  op1:
    TEXT  length: 1  spaces: 1  text: m
)"},
    {SCRIPT,
     {".macro m"},
     R"(MACRO  length: 2
  op1:
    TEXT  length: 1  spaces: 1  text: m
)"},
    {SCRIPT,
     {".function f"},
     R"(FUNCTION  length: 2
  op1:
    TEXT  length: 1  spaces: 1  text: f
)"},
    {SCRIPT,
     {".invoke m(1, x)"},
     R"(CALL  length: 8
  op2:
    TEXT  length: 1  spaces: 1  text: m
  op3:
    OPERATOR  length: 6  operator: ,
      op1:
        NUMBER  length: 2
          op1:
            TEXT  length: 1  text: 1
      op2:
        SYMBOL  length: 3
          op2:
            TEXT  length: 1  spaces: 1  text: x
)"},
    {SCRIPT,
     {".invoke m"},
     R"(CALL  length: 2
  op2:
    TEXT  length: 1  spaces: 1  text: m
)"},
    {SCRIPT,
     {".save root as \"f.xml\""},
     R"(SAVE  length: 13
  op1:
    TEXT  length: 4  spaces: 1  text: root
  op2:
    LITERAL  length: 8
      op1:
        TEXT  length: 5  text: f.xml
)"},
    {SCRIPT,
     {".save root"},
     R"(SAVE  length: 5
  op1:
    TEXT  length: 4  spaces: 1  text: root
)"},
    {SCRIPT,
     {".template 1"},
     R"(TEMPLATE  length: 2
  op1:
    NUMBER  length: 2
      op1:
        TEXT  length: 1  spaces: 1  text: 1
)"},
    {SCRIPT,
     {".template"},
     R"(TEMPLATE  length: 0
)"},
    {SCRIPT,
     {"x += 1"},
     R"(DEFINE  length: 6  operator: +
  op2:
    TEXT  length: 1  text: x
  op3:
    NUMBER  length: 2
      op1:
        TEXT  length: 1  spaces: 1  text: 1
)"},
    {SCRIPT,
     {"x ="},
     R"(DEFINE  length: 3
  op2:
    TEXT  length: 1  text: x
)"},
    {SCRIPT,
     {"a.b -= 2"},
     R"(DEFINE  length: 8  operator: -
  op1:
    TEXT  length: 1  text: a
  op2:
    TEXT  length: 1  text: b
  op3:
    NUMBER  length: 2
      op1:
        TEXT  length: 1  spaces: 1  text: 2
)"},
    {SCRIPT,
     {"x ?= 1"},
     R"(DEFINE  length: 6  operator: ?
  op2:
    TEXT  length: 1  text: x
  op3:
    NUMBER  length: 2
      op1:
        TEXT  length: 1  spaces: 1  text: 1
)"},
    {SCRIPT,
     {"x |= 1"},
     R"(DEFINE  length: 6  operator: |
  op2:
    TEXT  length: 1  text: x
  op3:
    NUMBER  length: 2
      op1:
        TEXT  length: 1  spaces: 1  text: 1
)"},
    {SCRIPT,
     {"x &= 1"},
     R"(DEFINE  length: 6  operator: &
  op2:
    TEXT  length: 1  text: x
  op3:
    NUMBER  length: 2
      op1:
        TEXT  length: 1  spaces: 1  text: 1
)"},
    {SCRIPT,
     {"x *= 2"},
     R"(DEFINE  length: 6  operator: *
  op2:
    TEXT  length: 1  text: x
  op3:
    NUMBER  length: 2
      op1:
        TEXT  length: 1  spaces: 1  text: 2
)"},
    {SCRIPT,
     {"x /= 2"},
     R"(DEFINE  length: 6  operator: /
  op2:
    TEXT  length: 1  text: x
  op3:
    NUMBER  length: 2
      op1:
        TEXT  length: 1  spaces: 1  text: 2
)"},
    {SCRIPT,
     {"[to] = 1"},
     R"(DEFINE  length: 8
  op2:
    TEXT  length: 3  text: to
  op3:
    NUMBER  length: 2
      op1:
        TEXT  length: 1  spaces: 1  text: 1
)"},
    {SCRIPT,
     {"$(a) = 1"},
     R"(DEFINE  length: 8
  op2:
    SUBSTITUTE  length: 4
      op1:
        SYMBOL  length: 1
          op2:
            TEXT  length: 1  text: a
  op3:
    NUMBER  length: 2
      op1:
        TEXT  length: 1  spaces: 1  text: 1
)"},
    {SCRIPT,
     {" -1.x = 2"},
     R"(DEFINE  length: 9
  op1:
    TEXT  length: 2  spaces: 1  operator: -  text: 1
  op2:
    TEXT  length: 1  text: x
  op3:
    NUMBER  length: 2
      op1:
        TEXT  length: 1  spaces: 1  text: 2
)"},
    {TEMPLATE,
     {". ->a.b = 1"},
     R"(DEFINE  length: 10
  op1:
    MEMBER  length: 4
      op2:
        TEXT  length: 1  text: a
  op2:
    TEXT  length: 1  text: b
  op3:
    NUMBER  length: 2
      op1:
        TEXT  length: 1  spaces: 1  text: 1
)"},
    {SCRIPT,
     {"m(1, 2)"},
     R"(CALL  length: 7
  op2:
    TEXT  length: 1  text: m
  op3:
    OPERATOR  length: 6  operator: ,
      op1:
        NUMBER  length: 2
          op1:
            TEXT  length: 1  text: 1
      op2:
        NUMBER  length: 3
          op1:
            TEXT  length: 1  spaces: 1  text: 2
)"},
    {SCRIPT,
     {"m()"},
     R"(CALL  length: 3
  op2:
    TEXT  length: 1  text: m
)"},
};

// Goes through the whole table in one test; a wrong tree is reported and the loop carries on with
// the next case.
TEST_F(Parser, EveryFormGivesItsTree) {
    for (const TreeCase &c : tree_cases) {
        // Names the failing case by its first line. The test for an empty list comes first because
        // lines[0] must not be read when there is no line.
        SCOPED_TRACE(c.lines.empty() ? "(no line)" : c.lines[0]);
        // A parse that fails where a tree is expected also ends up here, as a difference between
        // "error:" with the report and the expected dump.
        EXPECT_EQ(outcome(c.mode, c.lines), c.tree);
        // Checked per case as well as at the end of the test, so that a leak is reported next to
        // the line that caused it. It depends on outcome() having freed the tree already.
        EXPECT_EQ(mem_used(), mem_start);
    }
}

// Spellings that mean the same thing give the same tree.
TEST_F(Parser, EquivalentFormsGiveOneTree) {
    // Both sides carry their own mode, because some pairs compare a script line with a template
    // line: "x = 1" in a script and ".x = 1" in a template must give the same DEFINE.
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
        // The second spelling is shown because it is the one that identifies the row: "x = 1"
        // appears as the first spelling twice.
        SCOPED_TRACE(c.other);
        // Has to be finished before the other line is parsed, since both parses use the same
        // source; keeping the dump as a string allows that.
        const std::string one = outcome(c.mode, {c.line});
        // Two lines that fail in the same way could give equal reports, and the comparison below
        // would accept them. Searching backwards from position 0 matches the prefix only at the
        // very start of the string.
        EXPECT_EQ(one.rfind("error:", 0), std::string::npos) << one;
        // The whole dumps are compared, so clauses written in another order, such as "to b before
        // c" and "before c to b", must land in the same fields of the node.
        EXPECT_EQ(one, outcome(c.other_mode, {c.other}));
    }
}

// A parse reads the lines its line runs on to, and no more.
TEST_F(Parser, ReadsOnlyTheLinesOfOneLine) {
    const struct {
        Mode mode;
        std::vector<std::string> lines;
        // Most rows have a line more than this number, so that reading too far shows up as a
        // larger count instead of being hidden by the end of the source.
        size_t read;
    } cases[] = {
        {SCRIPT, {"x = 1", "y = 2"}, 1},        {TEMPLATE, {"text \\", "more"}, 1},
        {SCRIPT, {"x = 'a", "b'", "c"}, 2},     {SCRIPT, {"x = 'a", "", "b'"}, 3},
        {SCRIPT, {"x = 1 + \\", "2", "3"}, 2},  {SCRIPT, {".echo 1 /*", "", "*/", "z"}, 3},
        {TEMPLATE, {"$(a + \\", "b)", "c"}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines[0]);
        // Calls parse() directly and not outcome(), because the tree itself is not of interest,
        // only whether there is one and how far the reader got.
        SCRIPT_NODE *tree = parse(c.mode, c.lines);
        // On failure the parser's own report is added to the message. The test then goes on, which
        // is fine because zg_free also takes a null tree.
        EXPECT_NE(tree, nullptr) << zg_error();
        // Read before any other parse, as parse() sets the counter back to 0.
        EXPECT_EQ(lines_read, c.read);
        zg_free(tree);
    }
}

// A source that must be refused and the complete report for it. Like the tree cases, these rows
// also feed the mutated lines.
struct ErrorCase {
    Mode mode;
    std::vector<std::string> lines;
    // Normally three lines: the source line, a caret under the offending token and the message. In
    // ".echo a)" the bracket is at offset 7, so 7 blanks stand before the caret. When the source
    // ends too early, or the expression is empty, there is no line to show and the report is the
    // message alone.
    const char *report;
};

// The caret marks the token that could not be accepted, which may lie behind the last character:
// "(a" is marked at its end, where the closing bracket is missed. For a repeated modifier it is
// the second separator, offset 5 in "$(x:a:b)". The same text can be marked differently per mode:
// "x +" fails at offset 3 as an expression, where an operand is missing, but at offset 2 as a
// script line.
const ErrorCase error_cases[] = {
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

// Each case is judged right after its own parse, since the report and the memory state are shared
// and the next parse changes them.
TEST_F(Parser, ErrorsAreReportedWithLineAndCaret) {
    for (const ErrorCase &c : error_cases) {
        // Several rows have no line at all, so the list is tested before its first entry is used
        // as the name of the case.
        SCOPED_TRACE(c.lines.empty() ? "(no line)" : c.lines[0]);
        EXPECT_EQ(parse(c.mode, c.lines), nullptr);
        // Compares the full text, so the wording, the caret's column and the newline at the end
        // are all fixed by the table.
        EXPECT_STREQ(zg_error(), c.report);
        // A failed parse returns nothing that the test could free, so the partly built tree has to
        // be gone by the time parse() returns.
        EXPECT_EQ(mem_used(), mem_start);
        // A transaction left open by one failure could otherwise go unnoticed until the end of the
        // test, when the case that caused it can no longer be named.
        EXPECT_FALSE(transaction_open());
    }
}

// A report is at most 1023 characters and always ends with the whole
// message; a long line is shown around the token, with the caret under it.
TEST_F(Parser, LongLinesAreCutAroundTheToken) {
    // The length is chosen so that "x = ", the letters and ")" add up to 4 + 1019 + 1 = 1024
    // characters, the longest line the reader passes on uncut.
    const std::string as(1019, 'a');
    const struct {
        Mode mode;
        std::string line;
        // Offset of the ")" in the line, counted from 0. In the third row 500 letters and a blank
        // come first, so it is 501; in the last row 3 * 1019 letters and a blank come first, so it
        // is 3058.
        size_t token;
    } cases[] = {
        {SCRIPT, "x = " + as + ")", 1023},                // 1024 characters, the end
        {SCRIPT, ")" + as + "bcde", 0},                   // the start
        {EXPRESSION, as.substr(0, 500) + " )" + as, 501}, // the middle
        {EXPRESSION, as + as + as + " )", 3 * 1019 + 1},  // longer than a line
    };
    for (const auto &c : cases) {
        // The offsets differ between the rows, so they identify the case without printing lines of
        // a thousand characters.
        SCOPED_TRACE(c.token);
        if (c.mode == SCRIPT) {
            // Script lines go through read_line, which cuts at ZG_LINE_MAX. A longer line would
            // lose its end, perhaps with the token in it, and a shorter one would not reach the
            // limit, so the test stops if the constant and the lengths above no longer agree.
            ASSERT_EQ(c.line.size(), size_t(ZG_LINE_MAX));
        }
        EXPECT_EQ(parse(c.mode, {c.line}), nullptr);
        // Copied into a string because the checks below search it and take it apart.
        const std::string report = zg_error();
        // The source line, the caret line and the message share this limit. A line of 1024
        // characters therefore cannot be shown in full, which is what forces the cut.
        EXPECT_LE(report.size(), 1023u);
        // The first newline ends the piece of source shown and the second ends the caret line; the
        // message is what remains.
        const size_t first = report.find('\n');
        const size_t second = report.find('\n', first + 1);
        // Fatal, because the positions are used to split the report. It also covers a report
        // without any newline: first + 1 then wraps round to 0 and the second search fails as
        // well.
        ASSERT_NE(second, std::string::npos);
        const std::string shown = report.substr(0, first);
        // The length leaves out both newlines: with newlines at 10 and 15 it takes the 4
        // characters from 11 to 14.
        const std::string caret = report.substr(first + 1, second - first - 1);
        // Compared with everything after the caret line, so a message that lost its end to the
        // length limit would be noticed.
        EXPECT_EQ(report.substr(second + 1), "Unexpected token.\n");
        ASSERT_EQ(caret.back(), '^');
        // The first character that is not a blank must be the last one, so the line consists of
        // blanks and a single caret and its length gives the column.
        EXPECT_EQ(caret.find_first_not_of(' '), caret.size() - 1);
        // Column of the caret within the piece shown, which differs from the token's offset in the
        // line once the front of the line has been cut off.
        const size_t under = caret.size() - 1;
        // Fatal, because the next check uses this column as an index into the piece shown.
        ASSERT_LT(under, shown.size());
        // The character above the caret must be the offending one, here the ")" in every row.
        EXPECT_EQ(shown[under], c.line[c.token]);
        // The piece shown is the line's own text at that place.
        EXPECT_NE(c.line.find(shown), std::string::npos);
        // Turns the column back into an offset in the full line. If the piece started at offset
        // 100, the third row would need the caret in column 401. Each line has a single ")", and
        // the piece contains it, so the piece can be found at one place only, although the rest is
        // mostly the same letter.
        EXPECT_EQ(c.line.find(shown) + under, c.token);
    }
}

// Every allocation the parse makes can fail: it then gives no tree and
// "Out of memory.", and leaves nothing behind. The nodes lie in a few
// blocks, so there are few to fail.
TEST_F(Parser, FailedAllocationsLeaveNothingBehind) {
    // One line with many kinds of parts (a nested substitution, a literal, a name in brackets and
    // several clauses), so that failures strike at different stages of building the tree.
    const std::vector<std::string> line = {".new item to $(a + 'b $(c)') after [x$(y)] as it"};
    // Stays null as long as the parse fails, and so also controls the loop.
    SCRIPT_NODE *tree = NULL;
    int failures = 0;
    // Moves the failure one allocation further each time. The loop ends by itself once the parse
    // gets through, that is, when nth lies beyond the last allocation it makes; the bound of 200
    // stops it if that does not happen.
    for (int nth = 1; tree == NULL && nth < 200; nth++) {
        {
            // The inner block limits the life of this object to the parse, so it is gone before
            // the expectations below run and allocate memory themselves.
            testkit::FailAllocations fail(nth);
            tree = parse(SCRIPT, line);
        }
        if (tree == NULL) {
            failures++;
            // A failed allocation must come out as this message alone, without line and caret, and
            // must not be taken for a syntax error.
            EXPECT_STREQ(zg_error(), "Out of memory.\n");
            // Blocks obtained before the failing one must have been returned; how many there are
            // grows with nth.
            EXPECT_EQ(mem_used(), mem_start);
            EXPECT_FALSE(transaction_open());
        }
    }
    // Fatal, because the tree is dumped below. It fails when the loop ran up to its bound without
    // one successful parse.
    ASSERT_NE(tree, nullptr);
    // Shows that the loop did exercise a failure; if the first parse had succeeded, none of the
    // checks for failures would have run.
    EXPECT_GE(failures, 1);
    // Parses the same line again while the first tree is still held. Equal dumps show that the
    // earlier failures left nothing in the parser that alters later trees, and that a new parse
    // does not disturb an existing one.
    EXPECT_EQ(dump(tree), outcome(SCRIPT, line));
    zg_free(tree);
}

// Gives a node a string result by hand, so that cleaning can be tested without evaluating
// anything. It overwrites the pointer without freeing what was there, so the node must not hold a
// result at that moment.
void put_result(SCRIPT_NODE *node, const char *text) {
    node->result_type = RESULT_STRING;
    // A copy made by the memory module, because zg_clean and zg_free release the result; they
    // could not do that with a string literal.
    node->result_s = mem_strdup(text);
}

// zg_clean clears every result but those of constant nodes and their
// subtrees; zg_free frees the results with the tree.
TEST_F(Parser, CleanKeepsConstantSubtrees) {
    // Three pieces of template text are joined from the left, so the root holds the first two as
    // op1 and "$(c)" as op2.
    SCRIPT_NODE *tree = parse(TEMPLATE, {"x $(a + b) $(c)"});
    ASSERT_NE(tree, nullptr);
    // ((x, $(a + b)), $(c))
    SCRIPT_NODE *sum = tree->op1->op2;
    SCRIPT_NODE *c = tree->op2;
    // The types are checked before the test follows pointers further down, so a change in the
    // tree's shape stops here with a clear message and not with a bad access.
    ASSERT_EQ(sum->type, NODE_SUBSTITUTE);
    ASSERT_EQ(c->type, NODE_SUBSTITUTE);
    // Results go to the root, to both substitutions and to a node below each of them, so that
    // cleaning can be seen at different depths and on both sides of the constant mark.
    put_result(tree, "root");
    put_result(sum, "sum");
    // The first op1 leads to the "+" inside the substitution, the second to its left operand, the
    // symbol a.
    put_result(sum->op1->op1, "a");
    put_result(c, "c");
    put_result(c->op1, "c1");
    // Only the substitution itself is marked. The symbol below it is not, so its result can
    // survive only because cleaning does not go down into a constant node.
    sum->constant = TRUE;

    // Must clear the root and go on into its children, passing over the one that is marked
    // constant.
    zg_clean(tree);
    // The type is checked along with the pointer: a node with a cleared pointer that still claimed
    // a string result would mislead whoever reads it next.
    EXPECT_EQ(tree->result_type, RESULT_UNDEFINED);
    EXPECT_EQ(tree->result_s, nullptr);
    EXPECT_EQ(c->result_s, nullptr);
    // The symbol below "$(c)" had a result of its own, so this shows that cleaning reaches further
    // than the root's direct children.
    EXPECT_EQ(c->op1->result_s, nullptr);
    EXPECT_STREQ(sum->result_s, "sum");
    // Reads the text and not just the pointer, so the copy has to be intact as well as still
    // attached.
    EXPECT_STREQ(sum->op1->op1->result_s, "a");
    EXPECT_EQ(sum->op1->op1->result_type, RESULT_STRING);

    // Now the root is constant, which must protect the whole tree, including "$(c)", which carries
    // no mark itself.
    tree->constant = TRUE;
    // Allowed at this point because the first zg_clean released the old result of this node and
    // set its pointer to null.
    put_result(c, "again");
    zg_clean(tree);
    EXPECT_STREQ(c->result_s, "again");
    // A null tree must be accepted, so callers need no test of their own.
    zg_clean(NULL);
    // Results are still attached to three nodes here ("sum", "a" and "again"). They have to go
    // with the tree, constant or not, for the memory check at the end of the test to pass.
    zg_free(tree);
    zg_free(NULL);
}

// Builds nodes by hand, which allows combinations that no source line has to produce, such as a
// type without a name. Other tests compare dumps as text, so the format fixed here carries them
// too.
TEST(ParserDump, ShowsOnlyFieldsThatAreSet) {
    // The braces set all fields to zero or null, so whatever the dump shows beyond the length
    // comes from the assignments below. The nodes live on the stack and must not be passed to
    // zg_free.
    SCRIPT_NODE text{}, node{};
    text.type = NODE_TEXT;
    // The cast is needed because the field is not const, while the literal must not be written to.
    // The percent sign makes sure the text is printed as it is and not used as a format.
    text.text = const_cast<char *>("50%");
    text.operator_ = OP_MINUS;
    text.line_break = TRUE;
    // With no name to print, the line must begin with the two blanks that otherwise separate the
    // name from the length.
    node.type = NODE_UNDEFINED + 1; // no name
    node.brackets = 2;
    node.extend = TRUE;
    // Hangs the text node in as a child, to check that a child gets a line with its label and is
    // indented by two more blanks than that label.
    node.format = &text;
    // The length is shown even when it is 0, but the blanks, the node's operator and the unused
    // children are left out. The label stands at two blanks and the child at four.
    EXPECT_EQ(dump(&node), "  length: 0  brackets: 2  extend: TRUE\n"
                           "  format:\n"
                           "    TEXT  length: 0  line break: TRUE  operator: -  text: 50%\n");
    // No node gives an empty string, so a dump can be taken without testing the pointer first.
    EXPECT_EQ(dump(NULL), "");
}

// Checks the operator table without going through a parse, so a wrong entry is reported by its
// code and not as a pile of changed trees.
TEST(ParserOperators, TextsAndPriorities) {
    const struct {
        // Plain numbers on purpose of the check: -1 and 22 lie on either side of the table, and 0
        // is a valid code that has no text.
        int code;
        const char *text;
        // A higher number binds tighter. The value for code 0 is 8, above all the operators
        // listed, while codes outside the table give 0, below all of them.
        int priority;
    } cases[] = {
        {-1, "", 0},    {0, "", 8},     {1, "*", 7},  {4, "-", 6},  {5, "?", 5},  {6, "=", 4},
        {13, "?<>", 4}, {17, "?<=", 4}, {18, "!", 3}, {20, "&", 2}, {21, ",", 1}, {22, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        // An empty text is expected for code 0 and outside the table, not a null pointer, which
        // this comparison would report as a difference.
        EXPECT_STREQ(operator_text(c.code), c.text);
        EXPECT_EQ(operator_priority(c.code), c.priority);
    }
}

// Lines made from the cases above by dropping, doubling, swapping and
// inserting characters (quotes, brackets, "$(" and the like left open),
// some near the longest line, each parsed in every mode: each parse gives
// a tree or a report, never an internal error, and leaves nothing behind.
TEST_F(Parser, MutatedLinesGiveATreeOrAReport) {
    // Starts from lines that are known to parse and lines known to fail. Small changes to them
    // reach deeper into the parser than random characters, which would mostly be refused at the
    // first token.
    std::vector<std::string> seeds;
    for (const TreeCase &c : tree_cases)
        for (const std::string &line : c.lines) seeds.push_back(line);
    for (const ErrorCase &c : error_cases)
        for (const std::string &line : c.lines) seeds.push_back(line);
    // Remembered before the long lines are appended. The loop below adds to the vector it reads
    // from, and with seeds.size() as its bound it would go on to build lines from its own results.
    const size_t short_seeds = seeds.size();
    // Every seventh seed is enough for a mixture of long lines without making the test much
    // slower.
    for (size_t i = 0; i < short_seeds; i += 7) {
        // Repeats the seed until the line has at least 1000 characters. The blank added each time
        // makes the line grow even when the seed is an empty string, so the inner loop ends.
        std::string long_line;
        while (long_line.size() < 1000) long_line += seeds[i] + " ";
        // Varies the length just below the limit: i = 0 allows 1024 characters and i = 7 allows
        // 1017. An edit that inserts something can then push a line over the limit or leave it
        // just under. A line that is already shorter is taken whole.
        seeds.push_back(long_line.substr(0, ZG_LINE_MAX - i % 30));
    }
    // Characters and pairs that open, close or separate something in the language, so that one
    // insertion is often enough to leave a quote, a bracket or a comment open.
    static const char *const inserts[] = {"'",  "\"", "(", ")", "[", "]", "$(", "\\", "/*",
                                          "*/", "->", ".", "#", ":", "%", ",",  " ",  "<<"};
    // A fixed seed gives the same lines in every run, so a failure can be repeated. The sequence
    // of this generator is laid down by the C++ standard.
    std::mt19937 random(1406);
    // Gives a number from 0 to n - 1, and 0 for n = 0, where the remainder would be a division by
    // zero. Taking the remainder directly, and not through a standard distribution, keeps the
    // choice the same with every library.
    auto pick = [&random](size_t n) { return n ? random() % n : 0; };
    // Each round makes one line and parses it in three modes, so there are 9000 parses in all.
    for (int round = 0; round < 3000; round++) {
        // A copy, so the edits do not change the seed for later rounds.
        std::string line = seeds[pick(seeds.size())];
        // One to three edits, which keeps the line close to its seed.
        for (int edits = 1 + int(pick(3)); edits > 0; edits--) {
            // The position may equal the length, which lets an insertion append to the line. The
            // cases that read a character at this position test for that first.
            const size_t at = pick(line.size() + 1);
            switch (pick(5)) {
            case 0:
                if (at < line.size()) line.erase(at, 1);
                break;
            case 1:
                // Doubling turns single characters into other tokens or opens a second level, for
                // instance "<" into "<<" or "(" into "((".
                if (at < line.size()) line.insert(at, 1, line[at]);
                break;
            case 2:
                // Needs a right-hand neighbour. Writing the test as at + 1 < size, and not at <
                // size - 1, keeps it correct for an empty line, where size - 1 would wrap round.
                if (at + 1 < line.size()) std::swap(line[at], line[at + 1]);
                break;
            case 3:
                line.insert(at, inserts[pick(std::size(inserts))]);
                break;
            default:
                // Cuts the rest of the line off, the most direct way to leave something open. At
                // position 0 it gives an empty line, which is a valid input too.
                line.resize(at);
                break;
            }
        }
        // Insertions and doublings can make the line too long. The reader would cut it for
        // templates and scripts but not for expressions, so cutting it here gives the three modes
        // the same text.
        if (line.size() > ZG_LINE_MAX) line.resize(ZG_LINE_MAX);
        // Two further seeds follow, so that a line left open by an edit has something to run on
        // into, and the parser also meets text that was not meant as a continuation.
        const std::vector<std::string> lines = {line, seeds[pick(seeds.size())],
                                                seeds[pick(seeds.size())]};
        // The same lines go through each entry point, because what is a command in one mode is
        // plain text or an error in another.
        for (Mode mode : {TEMPLATE, SCRIPT, EXPRESSION}) {
            SCRIPT_NODE *tree = parse(mode, lines);
            if (tree) {
                // Deep trees of long lines make dumps of megabytes.
                if (line.size() < 200) {
                    EXPECT_FALSE(dump(tree).empty());
                }
                // Has to come before the memory check at the end of the loop, which expects
                // nothing to be held any more.
                zg_free(tree);
            } else {
                // Any refusal is acceptable here as long as it is a proper report: not empty,
                // within the length limit and not one that speaks of an internal error.
                const std::string report = zg_error();
                EXPECT_FALSE(report.empty()) << line;
                // Searches the whole report, including the source line shown in it, for the word
                // an internal error would contain.
                EXPECT_EQ(report.find("Internal"), std::string::npos) << line;
                EXPECT_LE(report.size(), 1023u) << line;
            }
            // Fatal, because memory left behind once would make this comparison fail in all later
            // rounds and bury the line that caused it, which is printed here.
            ASSERT_EQ(mem_used(), mem_start) << line;
        }
    }
}

// -- The dialog ----------------------------------------------------------------------

TEST(ParserDialog, DumpMatchesGolden) {
    using namespace zgpars::zgpars_dlg;
    // Compares a full listing of the states, events and modules with the stored one, so any change
    // to the dialog shows up as a difference and the stored listing has to be updated on purpose.
    EXPECT_EQ(dialog_dump(tables, dialog::state_name, dialog::event_name, dialog::module_name),
              testkit::read_golden("zgpars.dlg"));
    // The three counts are stated apart from the listing, so a state, event or module that is
    // added or lost is seen at once as a number.
    EXPECT_EQ(tables.nbr_states, 46);
    EXPECT_EQ(tables.nbr_events, 88);
    EXPECT_EQ(tables.nbr_modules, 123);
    // The state whose rows serve as the defaults must be the one the dialog calls Defaults.
    EXPECT_EQ(tables.defaults_state, Defaults);
    // Checks that the constants and the function table are in the same order, by looking up one
    // module through its constant and comparing the address with the function defined at the top
    // of this file.
    EXPECT_EQ(tables.module[Terminate_The_Program], &zgpars::terminate_the_program);
}

// Every state but the first is entered from another one, and every module
// runs in some row.
TEST(ParserDialog, NoStateOrModuleIsLeftOut) {
    using namespace zgpars::zgpars_dlg;
    // Everything starts as false and is marked while the table is walked; what is still false at
    // the end is left over.
    std::vector<bool> entered(tables.nbr_states), used(tables.nbr_modules);
    for (int state = 0; state < tables.nbr_states; state++)
        for (int event = 0; event < tables.nbr_events; event++) {
            // The tables are flat, one block of events per state. With 88 events, state 2 and
            // event 3 are found at 2 * 88 + 3 = 179.
            const int cell = state * tables.nbr_events + event;
            // Numbers the lists of modules from 1, so that 0 is free to mean that there is nothing
            // for this state and event.
            const int action = tables.action[cell];
            // Such a cell is skipped entirely, so its next state does not count as a way into that
            // state.
            if (action == 0) continue;
            // A row that stays in its own state does not count: a state that only leads to itself
            // could not be reached from anywhere else.
            if (tables.nextst[cell] != state) entered[tables.nextst[cell]] = true;
            // Action 1 lies at the start of the vector and action 3 two rows further on, hence the
            // minus 1. Each row holds module numbers up to the end mark, and those numbers index
            // the module table.
            for (const dbyte *list = tables.vector + (action - 1) * tables.row_width;
                 *list != DIALOG_END_OF_LIST; list++)
                used[*list] = true;
        }
    // Set by hand after the walk, because the dialog begins here and no row has to lead to it.
    entered[Before_Parsing] = true; // the start
    entered[Defaults] = true;       // where no row leads: its rows leave the state as it is
    // Collects the names of everything that was missed, so one failure lists them all and not just
    // the first.
    std::string left_out;
    for (int state = 0; state < tables.nbr_states; state++)
        if (!entered[state]) left_out += std::string(dialog::state_name[state]) + " ";
    // A module that no row names could still be defined and listed without any other sign that it
    // does not run, which is what this loop brings to light.
    for (int module = 0; module < tables.nbr_modules; module++)
        if (!used[module]) left_out += std::string(dialog::module_name[module]) + " ";
    // Comparing with an empty string prints the names that were left out as part of the failure
    // message.
    EXPECT_EQ(left_out, "");
}

} // namespace
