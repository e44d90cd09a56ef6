// The ZTL parser's operators, their precedence and the operand forms.
#include "tests/ztl/zgpars_fixture.h"

namespace zgpars_test {

// Pairs ZTL expressions and template lines with the exact dump of the tree they must give, and
// checks the operator table behind them directly. The cases show the grouping: a higher priority
// binds tighter and equal priorities group to the left, so "a - b - c" is (a - b) - c and "a | b &
// c" is (a | b) & c. Lengths count source characters, including leading blanks and brackets: in
// "(a + b) * c" the sum has length 7. The last test reads text and priority by operator code, the
// numbers that decide this grouping.
const std::vector<TreeCase> operator_cases = {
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
};

// The codes are sampled from each priority level and from both sides of the valid range. The
// levels explain the trees above: "*" at 7 is taken before "+" and "-" at 6, so "a + b * c" has
// the product as its second operand, and "?" at 5 comes before "=" at 4, so "x ? y = z" is (x ? y)
// = z. A change to a number here regroups expressions, so the expected trees have to change with
// it.
TEST(ParserOperators, TextsAndPriorities) {
    // The rows are plain numbers and literals, so the test pins the numbering itself: inserting an
    // operator in the middle of the table shifts the codes after it and makes these rows fail.
    const struct {
        // Codes 1 to 21 have a text in the rows below; -1 and 22 lie just outside the table and
        // must be answered with an empty text and priority 0 instead of a read past its ends.
        int code;
        // Code 0 has an empty text as well, so an empty text alone does not tell an invalid code
        // from code 0; the priority does, being 8 for code 0 and 0 for -1 and 22.
        const char *text;
        // Larger numbers bind tighter, from 1 for "," up to 7 for "*". Unary signs do not follow
        // from this number alone: "-a * b" gives (-a) * b although "-" has 6 and "*" has 7.
        int priority;
    } cases[] = {
        {-1, "", 0},    {0, "", 8},     {1, "*", 7},  {4, "-", 6},  {5, "?", 5},  {6, "=", 4},
        {13, "?<>", 4}, {17, "?<=", 4}, {18, "!", 3}, {20, "&", 2}, {21, ",", 1}, {22, "", 0},
    };
    // The expectations in the loop are non-fatal, so one wrong row does not hide the rows after
    // it.
    for (const auto &c : cases) {
        // Adds the code to a failure message; without it a wrong priority would show two numbers
        // and not say which operator they belong to.
        SCOPED_TRACE(c.code);
        // Compares characters, not pointers, and would report a null pointer as different from the
        // empty string, so invalid codes have to give a real empty string.
        EXPECT_STREQ(operator_text(c.code), c.text);
        // For the invalid codes the expected 0 is below the lowest real priority, the 1 of ",".
        EXPECT_EQ(operator_priority(c.code), c.priority);
    }
}

} // namespace zgpars_test
