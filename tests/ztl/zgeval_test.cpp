// The evaluator: operators with their conversions, truth and undefined
// values, indirection, and the layout, modifiers and formats of
// substitutions, each as a table of inputs with their output and console
// lines.
#include "ztl/zgeval.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testkit.h"
#include "tests/ztl/zgharness.h"
#include "ztl/zgfmt.h"
#include "ztl/zgpars.h"

using zgtest::Case;
using zgtest::Engine;
using zgtest::EXPRESSION;
using zgtest::LINE;

namespace {

// 1e300 and a number too large for a double (infinite once converted).
const std::string huge = "1" + std::string(300, '0');
const std::string infinite = "1" + std::string(400, '0');

// The raw string is closed and reopened to splice in the two long numbers. big is 2 to the 32nd
// plus 5 and wide is 2 to the 31st, for the integer formats. self holds a reference to itself, and
// spaced, hex and exp look like numbers but do not convert.
const std::string data = R"x(<data name="Joe" one="1" zero="0" pi="3.14159" n="42" max="255"
    neg="-1" big="4294967301" wide="2147483648" pct="100%d" self="$(self)" alias="name"
    huge=")x" + huge + R"(" inf=")" +
                         infinite + R"(" spaced=" 5" hex="0x10" exp="1e5"/>)";

class Evaluator : public testkit::MemoryTest {};

TEST_F(Evaluator, OperatorsConvertAndCombine) {
    Engine run(data, {{"me", "zg"}});
    // For +, * and the comparisons the left operand decides between text and arithmetic: 'ab' * 3
    // repeats, while 3 * 'ab' is an error. '10' < 9 is true because "1" sorts before "9" as text,
    // but 10 < 9 compares numbers. hex does not convert, so adding 1 appends a character. -zero
    // gives a plain 0, although a negative zero would print as -0.
    zgtest::expect_cases(run, EXPRESSION,
                         {
                             {"'ab' * 3", "ababab", {}},
                             {"'ab' * 0", "", {}},
                             {"'2' * 3", "222", {}}, // a quoted literal stays a string
                             {"name * 2", "JoeJoe", {}},
                             {"'1' + 2", "12", {}},
                             {"1 + 2", "3", {}},
                             {"one + 2", "3", {}}, // a data value converts
                             {"spaced + 1", " 51", {}},
                             {"hex + 1", "0x101", {}},
                             {"exp + 1", "1e51", {}},
                             {"'10' < 9", "1", {}},
                             {"10 < 9", "0", {}},
                             {"'ab' > 'a'", "1", {}},
                             {"'a' = 'a'", "1", {}},
                             {"'\xC3\xA9' > 'z'", "1", {}}, // bytes compare unsigned
                             {"7 / 2", "3.5", {}},
                             {"-one", "-1", {}},
                             {"-zero", "0", {}},
                             {"1 - 2 - 3", "-4", {}},
                             {"0.1 + 0.2", "0.3", {}},
                             {"1 / 3", "0.333333333", {}},
                             {"3 * 'ab'", "", {"zg E: Non-numeric operand to numeric operator."}},
                             {"'a' - 1", "", {"zg E: Non-numeric operand to numeric operator."}},
                             {"-'a'", "", {"zg E: Non-numeric operand to numeric operator."}},
                             {"!'a'", "", {"zg E: Non-numeric operand to numeric operator."}},
                             {"7 / 0", "", {"zg E: Division by zero."}},
                             {"'ab' * -1", "", {"zg E: String repeat count is negative."}},
                         });
}

TEST_F(Evaluator, TruthAndUndefinedValues) {
    Engine run(data, {{"me", "zg"}});
    // Truth looks at the whole part's low 16 bits, so 65536 is false and 65537 true. The exception
    // is the left side of |, where 0.4 is enough to settle the result as 1, even though 0.4 on the
    // right gives 0. The operators that start with ? accept an undefined side without a warning: ?
    // takes the other value, and the comparisons give 0. The ordinary ones warn with the name as
    // written.
    zgtest::expect_cases(
        run, EXPRESSION,
        {
            {"x ? 'none'", "none", {}},
            {"name ? 'none'", "Joe", {}},
            {"x ?= 1", "0", {}},
            {"one ?<> x", "0", {}},
            {"1 ?= 1", "1", {}},
            {"0 | 0.4", "0", {}},
            {"0.4 & 1", "0", {}},
            {"0.4 | y", "1", {}}, // y is never evaluated
            {"zero & y", "0", {}},
            {"!65536", "1", {}},
            {"!65537", "0", {}},
            {"!-0.9", "1", {}},
            {"!huge", "1", {}},        // 1e300 is 0 in its low 16 bits
            {"!(inf - inf)", "1", {}}, // NaN is false
            {"(inf - inf) & 1", "0", {}},
            {"x + 1", "", {"zg W: Undefined identifier: x"}},
            {"a.x + 1", "", {"zg W: Undefined identifier: a.x"}},
            {"1 + a.", "", {"zg W: Undefined identifier: a."}},
            {"[a%s] + 1", "", {"zg W: Undefined identifier: a%s"}}, // a "%" stays as it is
            {"-x", "", {"zg W: Undefined identifier: x"}},
            {"x ?", "", {"zg W: Undefined expression."}},
            {"x = 1", "", {"zg W: Undefined identifier: x"}},
        });
}

TEST_F(Evaluator, StringRepeatsAreBounded) {
    Engine run(data, {{"me", "zg"}});
    // 2000000000 repeats of two characters would need 4000000000, which is refused with an error.
    // A negative count has its own message, even when it is huge. A count that is not a number
    // repeats nothing and reports nothing, an empty text may be repeated without limit, and a
    // fraction is cut, so 2.9 repeats twice.
    zgtest::expect_cases(run, EXPRESSION,
                         {
                             {"'ab' * huge", "", {"zg E: String repeat result too long."}},
                             {"'ab' * 2000000000", "", {"zg E: String repeat result too long."}},
                             {"'ab' * inf", "", {"zg E: String repeat result too long."}},
                             {"'ab' * -huge", "", {"zg E: String repeat count is negative."}},
                             {"'ab' * (inf - inf)", "", {}},
                             {"'' * huge", "", {}},
                             {"'ab' * 2.9", "abab", {}},
                         });
}

TEST_F(Evaluator, NumbersKeepTheirWrittenText) {
    Engine run(data, {{"me", "zg"}});
    // A number that is only written keeps its digits; arithmetic replaces them with the printed
    // value, so 1.50 + 0 becomes 1.5. The same holds for 0.0000000001, whose ten decimals survive
    // until a sum rounds them to nine. A bare .5 still gains its leading zero. Here x ? gives
    // empty output without the warning that the same expression raises when evaluated alone.
    zgtest::expect_cases(run, LINE,
                         {
                             {"$(1.50)", "1.50", {}},
                             {"$(1.50 + 0)", "1.5", {}},
                             {"$(007)", "007", {}},
                             {"$(007 + 1)", "8", {}},
                             {"$(.5)", "0.5", {}},
                             {"$(- 5)", "-5", {}},
                             {"$(0 - 0.0000000001)", "-0", {}},
                             {"$(0.0000000001)", "0.0000000001", {}},
                             {"$(0.0000000001 + 0)", "0", {}},
                             {"$(1)$(2)", "12", {}}, // side by side is always text
                             {"$(x ?)", "", {}},
                             {"a$(x ?)b", "ab", {}},
                             {"$(x)", "", {"zg W: Undefined identifier: x"}},
                         });
}

TEST_F(Evaluator, IndirectOperandsAreParsedAndBounded) {
    Engine run(data, {{"me", "zg"}});
    // The inner value is itself parsed as an expression: 'na' + 'me' makes name, which is then
    // looked up and gives Joe. When that text does not parse, the operand is reported first and
    // the parser's own lines, with the caret, follow. self would expand to itself forever, so the
    // depth has to be limited; the whole descent ends in a single error line.
    zgtest::expect_cases(
        run, LINE,
        {
            {"$($('na' + 'me'))", "Joe", {}},
            {"$($(alias))", "Joe", {}},
            {"$($('1 +'))",
             "",
             {"zg E: Error in operand: 1 +", "zg E: 1 +", "zg E:    ^", "zg E: Unexpected token."}},
            {"$($(self))", "", {"zg E: Error in operand: $(self)"}},
        });
}

TEST_F(Evaluator, FunctionCallsAreCheckedByName) {
    Engine run(data, {{"me", "zg"}});
    // Lookup ignores case, and the message shows the lowered name, so NoSuch is reported as
    // nosuch. The parameter count is checked in both directions: env takes exactly one, and one is
    // too few for substr.
    zgtest::expect_cases(run, EXPRESSION,
                         {
                             {"Count(.)", "0", {}},
                             {"LENGTH('abc')", "3", {}},
                             {"nosuch(1)", "", {"zg E: Unknown function: nosuch"}},
                             {"NoSuch()", "", {"zg E: Unknown function: nosuch"}},
                             {"env()", "", {"zg E: Missing function parameter."}},
                             {"env(1, 2)", "", {"zg E: Too many function parameters."}},
                             {"substr('a')", "", {"zg E: Missing function parameter."}},
                         });
}

// Evaluating reads the tree and never writes its texts: a piece's value
// may be its own source text, and a function's name is looked up in lower
// case without changing the name as written.
TEST_F(Evaluator, ValuesLeaveTheParsedTextsAsWritten) {
    Engine run(data, {{"me", "zg"}});
    // The doubled backslash puts \n into the parsed source, where it is an escape, so the value
    // has a real newline. The upper case LENGTH is there because its lookup needs a lowered name.
    SCRIPT_NODE *tree = zg_parse_expression("LENGTH('ab') + 'x\\ny' + name");
    ASSERT_NE(tree, nullptr);
    // The dump is taken before the first evaluation, so a write to the tree's texts would show in
    // the comparison below.
    const std::string parsed = zgtest::dump(tree);
    for (const char *pass : {"first", "after cleaning"}) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(evaluate_script(tree), 0);
        EXPECT_STREQ(string_result(tree), "2x\nyJoe");
        EXPECT_EQ(zgtest::dump(tree), parsed);
        // Cleaning drops the results, so the second pass computes them again from the same texts
        // instead of returning the first ones.
        zg_clean(tree);
    }
    zg_free(tree);
}

// Every result of a tree that was not cleared stays; a cleared tree
// evaluates afresh with the data of the moment.
TEST_F(Evaluator, CachedTreesEvaluateAgainAfterCleaning) {
    Engine run(data, {{"me", "zg"}});
    SCRIPT_NODE *tree = zg_parse_expression("name + '-' + 'x' * 2");
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(evaluate_script(tree), 0);
    EXPECT_STREQ(string_result(tree), "Joe-xx");
    // op2 is 'x' * 2, built from literals alone, and so counts as constant. The whole tree reads
    // name from the data and does not.
    EXPECT_TRUE(tree->op2->constant);
    EXPECT_FALSE(tree->constant);
    // The data changes while the tree still holds Joe-xx; it is the cleaning below that lets the
    // new value through.
    xml_put_attr_ic(run.data(), "name", "Ann", FALSE);
    zg_clean(tree);
    ASSERT_EQ(evaluate_script(tree), 0);
    EXPECT_STREQ(string_result(tree), "Ann-xx");
    zg_free(tree);
}

// value goes into the attribute a; rows that do not use $(a) leave it empty.
struct LayoutCase {
    const char *shuffle;
    const char *line;
    const char *value;
    const char *output;
};

// The blanks in front of each piece absorb how much longer or shorter the
// substituted values are, down to the threshold.
TEST_F(Evaluator, SubstitutionsKeepTheColumns) {
    // The width of the source text $(a), 4 characters, is the reference. With abcde the text is 1
    // longer, so a gap of 4 becomes 3; with ab it is 2 shorter and the gap becomes 6. A gap
    // shrinks to one blank more than the threshold at the least, so with 1 it stops at two blanks,
    // and a gap that is already smaller stays as it is. $('2') is text, 5 shorter than its source,
    // so its gap of 3 grows to 8.
    const LayoutCase cases[] = {
        {"1", "name    $(a)    end", "abcde", "name    abcde   end"},
        {"1", "name    $(a)    end", "ab", "name    ab      end"},
        {"1", "x  $(a)    y", "abcdefghij", "x  abcdefghij  y"},
        // The 4 that the gap before y could not absorb moves on to z.
        {"1", "x  $(a)    y    z", "abcdefghij", "x  abcdefghij  y  z"},
        {"1", "a $(a) b", "abcde", "a abcde b"},
        {"0", "a  $(a)  b", "abcde", "a  abcde b"},
        {"3", "a    $(a)    b", "abcdefghij", "a    abcdefghij    b"},
        {"-1", "x $(a) y", "abcdefghij", "x abcdefghijy"},
        // Below 0 a gap vanishes; the blanks it cannot give are not owed.
        {"-5", "x $(a) y  z", "abcdefghij", "x abcdefghijyz"},
        {"-5", "x $(a)  y  z", "abcdefghij", "x abcdefghijyz"},
        {"1", "'$(a)'   end", "abcdef", "'abcdef'  end"},
        {"1", "$(a)   $(a)   end", "abcdef", "abcdef  abcdef  end"},
        // A number moves nothing: its substitution keeps the shuffle it had.
        {"1", "$(1 + 1)   x", "", "2   x"},
        {"1", "$('2')   x", "", "2        x"},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(std::string(c.line) + " T=" + c.shuffle);
        // The threshold is a global attribute handed over at construction, so each case needs its
        // own engine.
        Engine run("<data/>", {{"shuffle", c.shuffle}, {"me", "zg"}});
        xml_put_attr_ic(run.data(), "a", c.value, FALSE);
        const zgtest::Outcome outcome = run.line(c.line);
        EXPECT_EQ(outcome.output, c.output);
        EXPECT_EQ(outcome.rc, 0);
    }
}

// A string that runs on to the next source line gets a newline there; an
// output line continued with "\" is laid out from the column it reached.
TEST_F(Evaluator, LinesThatRunOn) {
    Engine run(R"(<data a="ab"/>)", {{"shuffle", "1"}});
    // The first string is broken in the middle and gets a newline. The second ends its line with a
    // backslash, which joins the halves without one.
    const zgtest::Outcome string = run.line({"$('one", "two') $('x\\", "y')"});
    EXPECT_EQ(string.output, "one\ntwo xy");
    EXPECT_EQ(string.rc, 0);
    // $(a) is at column 0 of its source line but lands at column 5 of the output, and ab is 2
    // shorter than $(a), so end would sit 3 too far right. The gap of 3 can give up just one blank
    // at threshold 1, which leaves two. Measured from column 0, it would have grown to 5 instead.
    const zgtest::Outcome lines = run.source("s", "name \\\n$(a)   end\nnext\n");
    EXPECT_EQ(lines.output, "name ab  end\nnext\n");
    EXPECT_EQ(lines.rc, 0);
}

TEST_F(Evaluator, ModifiersChangeCaseAndCharacters) {
    Engine run(R"(<data joe="joe" mary="mary ANN" var="my-var" first="1st value" n="3"/>)",
               {{"me", "zg"}});
    // Modifiers are separated by a comma or a blank; a second colon is an error, and the 13 blanks
    // put the caret under it. An unknown or empty modifier changes nothing and is not reported. c
    // and cobol replace characters that do not fit a name with _ or -, including a digit in first
    // place, so "1st value" becomes _st_value.
    zgtest::expect_cases(run, LINE,
                         {
                             {"$(joe:upper)", "JOE", {}},
                             {"$(mary:neat)", "Mary Ann", {}},
                             {"$(mary:lower)", "mary ann", {}},
                             {"$(var:upper,c)", "MY_VAR", {}},
                             {"$(var:UPPER C)", "MY_VAR", {}},
                             {"$(first:cobol)", "-st-value", {}},
                             {"$(first:c)", "_st_value", {}},
                             {"$(first:upper:c)",
                              "",
                              {"zg E: $(first:upper:c)", "zg E: " + std::string(13, ' ') + "^",
                               "zg E: Duplicate modifier"}},
                             {"$(mary:bogus)", "mary ANN", {}},
                             {"$(mary:)", "mary ANN", {}},
                             {"$(n:upper)", "3", {}},
                             {"$('':upper)", "", {}},
                         });
    // The text is a writable array and not a literal, as strneat takes a buffer it may change. A
    // letter after a hyphen or a digit starts a new word here, hence Bar2Baz.
    char text[] = "hello WORLD foo-bar2baz";
    EXPECT_STREQ(strneat(text), "Hello World Foo-Bar2Baz");
}

TEST_F(Evaluator, IgnorecaseTakesTheCaseOfTheWrittenName) {
    Engine run(R"(<data name="mary ANN" n="joe"/>)", {{"ignorecase", "1"}, {"me", "zg"}});
    // All capitals, a leading capital or all small letters in the written name shape the value
    // alike; a mixed name such as NaMe, or a single letter, leaves it alone. An explicit lower
    // wins over the name, an empty modifier turns the rule off, and c still combines with it. The
    // case also reaches the fallback of ?, so N1 turns 'Abc' into ABC, while a literal on its own
    // is left as written.
    zgtest::expect_cases(run, LINE,
                         {
                             {"$(NAME)", "MARY ANN", {}},
                             {"$(Name)", "Mary Ann", {}},
                             {"$(name)", "mary ann", {}},
                             {"$(NaMe)", "mary ANN", {}},
                             {"$(N)", "joe", {}},
                             {"$(NAME:)", "mary ANN", {}},
                             {"$(NAME:c)", "MARY_ANN", {}},
                             {"$(NAME:lower)", "mary ann", {}},
                             {"$(NAME ? 'x')", "MARY ANN", {}},
                             {"$(N1 ? 'Abc')", "ABC", {}},
                             {"$('Abc')", "Abc", {}},
                         });
}

TEST_F(Evaluator, FormatsAreBuiltFromTheirParts) {
    const std::string long_text(2000, 'x');
    // The two formats are 30 and 31 characters long, one on each side of the longest length
    // accepted.
    const std::string format_30 = std::string(27, '-') + "10d";
    const std::string format_31 = std::string(28, '-') + "10d";
    Engine run(data, {{"me", "zg"}});
    xml_put_attr_ic(run.data(), "long", long_text.c_str(), FALSE);
    // %d keeps the low 32 bits as a signed number: 4294967301 gives 5 and 2147483648 turns
    // negative. %x shows 64 bits, so -1 becomes sixteen f. Infinite, undefined and non-numeric
    // values format as 0. A length letter or * is refused, since in printf they change the size or
    // number of the arguments. Blanks in front count towards the 30 characters, although the
    // message leaves them out. A width or precision of 1024 is already too long, and so is 1e300
    // with 1000 decimals, at 301 + 1 + 1000 characters.
    zgtest::expect_cases(
        run, LINE,
        {
            {"$(n%5d)", "   42", {}},
            {"$(n%-5d)", "42   ", {}},
            {"$(n% d)", " 42", {}},
            {"$(n%+d)", "+42", {}},
            {"$(n%05d)", "00042", {}},
            {"$(pi%.2f)", "3.14", {}},
            {"$(pi%8.3e)", "3.142e+00", {}},
            {"$(name%10s)", "       Joe", {}},
            {"$(name%-6s)|", "Joe   |", {}},
            {"$(max%x)", "ff", {}},
            {"$(max%#X)", "0XFF", {}},
            {"$(n%o)", "52", {}},
            {"$(neg%d)", "-1", {}},
            {"$(neg%x)", "ffffffffffffffff", {}},
            {"$(big%d)", "5", {}},
            {"$(wide%d)", "-2147483648", {}},
            {"$(huge%d)", "0", {}},
            {"$(inf%d)", "0", {}},
            {"$(inf - inf%d)", "0", {}},
            {"$(65%c)", "A", {}},
            {"$(name%d)", "0", {}},
            {"$(pct%s)", "100%d", {}},
            {"$(missing%s)", "", {}},
            {"$(missing%d)", "0", {}},
            {"$(name:upper%5s)", "  JOE", {}},
            {"$(n%" + format_30 + ")", "42        ", {}},
            {"$(n%5)", "", {"zg W: Invalid format string: 5"}},
            {"$(n%5k)", "", {"zg W: Invalid format string: 5k"}},
            {"$(n%5dd)", "", {"zg W: Invalid format string: 5dd"}},
            {"$(n%ld)", "", {"zg W: Invalid format string: ld"}},
            {"$(n%*d)", "", {"zg W: Invalid format string: *d"}},
            {"$(n%" + format_31 + ")", "", {"zg W: Format string too long: " + format_31}},
            {"$(n%  " + format_30 + ")", "", {"zg W: Format string too long: " + format_30}},
            {"$(long%s)", "", {"zg W: Substitution too long."}},
            {"$(n%1024d)", "", {"zg W: Substitution too long."}},
            {"$(n%99999999999999999999d)", "", {"zg W: Substitution too long."}},
            {"$(pi%.1024f)", "", {"zg W: Substitution too long."}},
            {"$(huge%.1000f)", "", {"zg W: Substitution too long."}},
        });
}

} // namespace
