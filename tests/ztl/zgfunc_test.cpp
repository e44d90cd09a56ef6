// The built-in functions: their arguments, the scopes they name, the data,
// environment and files they read, and the texts they cut and wrap.
#include "ztl/zgfunc.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testkit.h"
#include "tests/ztl/zgharness.h"
#include "utl/utldate.h"
#include "utl/utlsymb.h"
#include "ztl/zgpars.h"

static const char module_name[] = "zgfunc_test";

using zgtest::Case;
using zgtest::Engine;
using zgtest::EXPRESSION;
using zgtest::LINE;

namespace {

// Five named children, three items and two others; the loose text between them is there to be
// skipped. The second other has no size and the items have no name, so conditions can meet a
// missing attribute or one found further out on the list.
const char list[] = R"(<list name="all"><item size="5"/><item size="20"/><other size="99"/>
    text<item size="30"/><other/></list>)";

class Functions : public testkit::MemoryTest {};

// Positions start at 0 and End is inclusive, so (2, 3) cuts "cd". Two of the three limits are the
// most a call may give: End 3 with Len 2 puts the start at 2. Len alone takes the tail, and a Len
// of 10 on six characters then gives nothing, while from Start 4 the same Len just stops at the
// end of the text. An undefined first argument gives one warning; an undefined Start gives the
// warning and then the error about its value.
TEST_F(Functions, SubstrCutsByStartEndAndLength) {
    // A 1 with 300 zeros, far beyond every integer type, so a limit has to be compared with the
    // text's length before it is narrowed to an integer.
    const std::string huge = "1" + std::string(300, '0');
    // The console lines expected below start with the same "zg" that is given here as the me
    // switch.
    Engine run("<data/>", {{"me", "zg"}});
    zgtest::expect_cases(
        run, EXPRESSION,
        {
            {"substr('abcdef', 2)", "cdef", {}},
            {"substr('abcdef', 2, 3)", "cd", {}},
            {"substr('abcdef', 2, , 3)", "cde", {}},
            {"substr('abcdef', , 3)", "abcd", {}},
            {"substr('abcdef', , 3, 2)", "cd", {}},
            {"substr('abcdef', , , 2)", "ef", {}},
            {"substr('abcdef', , , 10)", "", {}},
            {"substr('abcdef', 9)", "", {}},
            {"substr('abcdef', 0, 0)", "a", {}},
            {"substr('abcdef', 4, , 10)", "ef", {}},
            {"substr('abcdef', " + huge + ")", "", {}},
            {"substr('abcdef', 1, " + huge + ")", "bcdef", {}},
            {"substr(x, 1)", "", {"zg W: Undefined identifier: x"}},
            {"substr('abcdef', 3, 1)", "", {"zg E: 'End' must be at least 'Start' in 'substr'"}},
            {"substr('abcdef', 1.5)", "", {"zg E: Illegal 'Start' value: 1.5"}},
            {"substr('abcdef', , -1)", "", {"zg E: Illegal 'End' value: -1"}},
            {"substr('abcdef', , , 'a')", "", {"zg E: Illegal 'Len' value: a"}},
            {"substr('abcdef', x)",
             "",
             {"zg W: Undefined identifier: x", "zg E: Illegal 'Start' value: "}},
            {"substr('abcdef', 1, 2, 3)", "", {"zg E: Too many parameters for function 'substr'."}},
            {"substr('abcdef', , , )", "", {"zg E: Not enough parameters for function 'substr'."}},
            {"Substr('ab', 0)", "ab", {}},
        });
}

// The condition runs once per candidate child inside a scope that answers to the name count, so
// index(count) = 2 picks just the second item and the inner count(.) looks at each item's own
// children, of which there are none. For size > 10 the values 5, 20 and 30 give 2. A failing
// condition gives one warning, not one for each of the three items.
TEST_F(Functions, CountCountsNamedChildren) {
    Engine run(list, {{"me", "zg"}});
    zgtest::expect_cases(
        run, EXPRESSION,
        {
            {"count(item)", "3", {}},
            {"count(item, size > 10)", "2", {}},
            {"count(other, size ? 0)", "1", {}},
            {"count(item, name)", "0", {}}, // a text never counts
            {"count(.)", "5", {}},
            {"count(list.)", "5", {}},
            {"count(ITEM)", "0", {}},
            {"count(item, index(count) = 2)", "1", {}},
            {"count(item, count(.) = 0)", "3", {}},
            {"count('item')", "", {"zg E: Function argument must be an identifier."}},
            {"count(1)", "", {"zg E: Function argument must be an identifier."}},
            {"count(nosuch.item)", "", {"zg E: Unknown data scope: nosuch"}},
            {"count(item, x)", "", {"zg W: Undefined identifier: x"}},
        });
    // The scope pushed for the condition is gone, also after a failure.
    EXPECT_EQ(visible_scope_block(), last_scope_block());
    // A leaked block that is visible would still satisfy the comparison above, so the name is what
    // proves that the data root's block is on top again.
    EXPECT_STREQ(last_scope_block()->name, "list");
}

// The setting applies to the names of data items. Function names need no such switch: the substr
// cases call Substr without it.
TEST_F(Functions, CountFollowsIgnorecase) {
    Engine run(list, {{"ignorecase", "1"}});
    zgtest::expect_cases(run, EXPRESSION, {{"count(ITEM)", "3", {}}, {"Count(Item)", "3", {}}});
}

// A scope can be named, numbered or left out. With the loop open, 0 and no argument both mean the
// innermost visible block, 1 gives the data root's position, and -1 steps one block out from the
// loop. A substitution such as $('item') may supply the name, but a quoted text or a sum is
// refused.
TEST_F(Functions, ScopeFunctionsNameTheirBlock) {
    Engine run(list, {{"me", "zg"}});
    zgtest::expect_cases(run, EXPRESSION, {{"index()", "1", {}}, {"item()", "1", {}}});
    // Position 2 makes the loop's answers differ from the data root's 1, so a case that looks at
    // the wrong block fails.
    run.push_loop("item", "", 2);
    zgtest::expect_cases(run, EXPRESSION,
                         {
                             {"index()", "2", {}},
                             {"index(item)", "2", {}},
                             {"index(list)", "1", {}},
                             {"index(1)", "1", {}},
                             {"index(0)", "2", {}},
                             {"index(-1)", "1", {}},
                             {"index($('item'))", "2", {}},
                             {"item()", "2", {}},
                             {"name()", "item", {}},
                             {"name(list)", "list", {}},
                             {"deleted()", "0", {}},
                             {"index(a.b)", "", {"zg E: Invalid scope."}},
                             {"index(.)", "", {"zg E: Invalid scope."}},
                             {"index('item')", "", {"zg E: Argument must be a legal identifier."}},
                             {"index(1 + 1)", "", {"zg E: Argument must be a legal identifier."}},
                             {"index(nosuch)", "", {"zg E: Unknown data scope: nosuch"}},
                             {"index(5)", "", {"zg E: Unknown data scope: 5"}},
                         });
    // Only the block lets go of the item; the node stays in the data tree and is freed with it.
    // The outer list block keeps its item, hence deleted(list) is still 0.
    last_scope_block()->xml_item = nullptr; // as .delete leaves it
    zgtest::expect_cases(run, EXPRESSION,
                         {
                             {"deleted()", "1", {}},
                             {"deleted(list)", "0", {}},
                             {"name()", "", {"zg W: Undefined expression."}},
                         });
    // A new block has no items: no position.
    SCOPE_BLOCK *block = create_scope_block("fresh");
    // Calls without an argument look at visible blocks only, so while hidden this block would be
    // passed over and the item loop would answer instead.
    block->visible = TRUE;
    // The block borrows the data root without owning it; the Engine remains the one that frees it.
    block->xml_item = run.data();
    zgtest::expect_cases(run, EXPRESSION,
                         {{"item()", "0", {}}, {"index()", "", {"zg W: Undefined expression."}}});
    // Blocks come off innermost first: fresh, then the item loop, then the data root's.
    run.pop_block();
    run.pop_block();
    run.pop_block(); // the data root's block: no visible block is left
    zgtest::expect_cases(run, EXPRESSION, {{"index()", "", {"zg E: No data scope."}}});
}

// Values are measured as text, so n + 100 is 107 and has length 3. Trimming drops blanks at both
// ends but keeps the one inside "a b", and its result still works as a number: 7 + 1 gives 8. An
// undefined name passes through trim without a warning, which lets the ? fallback take over.
TEST_F(Functions, ValuesLengthsAndTrimming) {
    Engine run(R"(<data name="Joe" pad="  a b  " n="7"/>)", {{"me", "zg"}});
    zgtest::expect_cases(run, EXPRESSION,
                         {
                             {"length('abc')", "3", {}},
                             {"length(name)", "3", {}},
                             {"length(n + 100)", "3", {}},
                             {"defined(name)", "1", {}},
                             {"defined(x)", "0", {}},
                             {"trim(pad)", "a b", {}},
                             {"trim(n) + 1", "8", {}},
                             {"trim(x) ? 'none'", "none", {}},
                             {"macro('m')", "0", {}},
                         });
    // An undefined name has no length: the line warns and gives no text, not a 0.
    zgtest::expect_cases(run, LINE, {{"$(length(x))", "", {"zg W: Undefined identifier: x"}}});
    // The symbol carries no value, since macro() only asks whether the name is in the table. The
    // look-up minds case here, so 'M' is not found.
    zg_run.macros = sym_create_table();
    sym_create_symbol(zg_run.macros, "m", NULL);
    zgtest::expect_cases(run, EXPRESSION, {{"macro('m')", "1", {}}, {"macro('M')", "0", {}}});
    // The test made this table and must free it; clearing the pointer afterwards keeps the
    // Engine's destructor from meeting freed memory.
    sym_delete_table(zg_run.macros);
    zg_run.macros = NULL;
}

// The width covers the prefix and the blank written after each word: "> aaa bbb " is exactly 10
// characters, so ccc moves to the next line, which gets the prefix again. A width must therefore
// exceed the prefix's length, and 2 with '>>' is refused just as 0 is with an empty prefix.
TEST_F(Functions, JustifyWrapsWithAPrefix) {
    // Too large for any integer type, yet a legal width: the text simply stays on one line.
    const std::string huge = "1" + std::string(300, '0');
    Engine run(R"(<data/>)", {{"me", "zg"}});
    zgtest::expect_cases(run, EXPRESSION,
                         {
                             {"justify('aaa bbb ccc', 10, '> ')", "> aaa bbb \n> ccc ", {}},
                             {"justify('aaa bbb', " + huge + ", '')", "aaa bbb ", {}},
                             {"justify('a', 2, '>>')", "", {"zg E: Illegal 'Width' value: 2"}},
                             {"justify('a', 0, '')", "", {"zg E: Illegal 'Width' value: 0"}},
                             {"justify('a', 1.5, '')", "", {"zg E: Illegal 'Width' value: 1.5"}},
                             {"justify('a', , '')", "", {"zg E: Illegal 'Width' value: "}},
                             {"justify('a', x, '')",
                              "",
                              {"zg W: Undefined identifier: x", "zg E: Illegal 'Width' value: "}},
                             {"justify(x, 5, '')", "", {"zg W: Undefined identifier: x"}},
                         });
}

// The cases name files as plain 'f' while the test writes them through at(), so they rely on the
// temporary directory being the current one.
class FunctionFiles : public testkit::TempDirTest {
  protected:
    FunctionFiles() : TempDirTest("zgfunc", true) {}
};

TEST_F(FunctionFiles, EnvironmentAndFiles) {
    // File times are set from a date and read back as a date, so the zone is pinned to keep the
    // expected texts the same on every machine.
    testkit::ScopedZone zone;
    testkit::ScopedZone::use("UTC");
    testkit::ScopedEnv variable("ZG_TEST_VARIABLE", "a value");
    // A null value stands for a variable that is not set; env() then gives an empty text without a
    // report, unlike an undefined argument, which warns.
    testkit::ScopedEnv missing("NO_SUCH_VARIABLE", nullptr);
    testkit::write_file(at("f"), "x");
    testkit::set_mtime(at("f"), date_to_timer(20001231, 9050000));
    testkit::write_file(at("g"), "x");
    // timestamp() joins the date and the time number without padding: 20001231 and 9050000 give
    // 200012319050000, and a time of 0 adds a single 0 to 20010102.
    testkit::set_mtime(at("g"), date_to_timer(20010102, 0));

    // The file attribute holds the name f, so timestamp(file) must give the same result as
    // timestamp('f').
    Engine run(R"(<data file="f"/>)", {{"me", "zg"}});
    zgtest::expect_cases(run, EXPRESSION,
                         {
                             {"env('ZG_TEST_VARIABLE')", "a value", {}},
                             {"env('NO_SUCH_VARIABLE')", "", {}},
                             {"env(x)", "", {"zg W: Undefined identifier: x"}},
                             {"timestamp('f')", "200012319050000", {}},
                             {"timestamp(file)", "200012319050000", {}},
                             {"timestamp('g')", "200101020", {}},
                             {"timestamp('nof')", "", {"zg W: Undefined expression."}},
                             {"exists('f')", "1", {}},
                             {"exists('nof')", "0", {}},
                             {"exists(x)", "0", {}},
                         });
}

} // namespace
