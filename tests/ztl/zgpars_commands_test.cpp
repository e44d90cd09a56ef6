// The ZTL parser's commands of flow, definitions, loops and the data tree.
#include "tests/ztl/zgpars_fixture.h"

namespace zgpars_test {

// Each entry pairs one ZTL command line with the exact dump its tree must give.
// EveryFormGivesItsTree reaches the table through tree_cases(), parses the line, dumps and frees
// the tree, and compares the two texts character by character. MutatedLinesGiveATreeOrAReport uses
// the same lines as seeds, so a new entry also changes what its fixed random sequence produces.
// Leading blanks in the raw strings count, and so does the newline before the closing parenthesis.
// The fixture's extern declaration gives this const table external linkage; without it the name
// would be local to this file and tree_cases() could not link to it.
const std::vector<TreeCase> command_cases = {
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
};

} // namespace zgpars_test
