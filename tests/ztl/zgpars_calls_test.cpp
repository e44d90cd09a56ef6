// The ZTL parser's commands that load, save and run (files, XML, ZTL,
// macros, functions and templates), and assignments and calls.
#include "tests/ztl/zgpars_fixture.h"

namespace zgpars_test {

// Each row gives the parser mode, the input lines and the expected dump, in which absent operands
// are left out: "x =" has no op3. In DEFINE, op1 is the scope, op2 the name and op3 the value;
// CALL keeps the name in op2 and the arguments in op3, whether written as .invoke m(1, x) or m(1,
// 2). Different spellings may share a tree, as .load and .xml from do. A parent's length includes
// its operands' leading blanks but not words like to: 11 for the quoted name and 5 for root make
// 16.
const std::vector<TreeCase> call_cases = {
    // -- loading, saving and running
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
    // -- assignments and calls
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

} // namespace zgpars_test
