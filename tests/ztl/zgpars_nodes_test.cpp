// The ZTL parser's tree (cleaning results, the dump) and its dialog.
#include "tests/ztl/zgpars_fixture.h"
#include "ztl/zgpars_dlg.h"

static const char module_name[] = "zgpars_test";

// The dialog's modules belong to zgpars.cpp; the dialog header wants them
// defined by whoever includes it.
namespace zgpars {
#define ZGPARS_TEST_STAND_IN(constant, function)                                                   \
    static void function(void) {}
ZGPARS_MODULES(ZGPARS_TEST_STAND_IN)
#undef ZGPARS_TEST_STAND_IN
} // namespace zgpars

namespace zgpars_test {
namespace {

void put_result(SCRIPT_NODE *node, const char *text) {
    node->result_type = RESULT_STRING;
    node->result_s = mem_strdup(text);
}

// zg_clean clears every result but those of constant nodes and their
// subtrees; zg_free frees the results with the tree.
TEST_F(Parser, CleanKeepsConstantSubtrees) {
    SCRIPT_NODE *tree = parse(TEMPLATE, {"x $(a + b) $(c)"});
    ASSERT_NE(tree, nullptr);
    // ((x, $(a + b)), $(c))
    SCRIPT_NODE *sum = tree->op1->op2;
    SCRIPT_NODE *c = tree->op2;
    ASSERT_EQ(sum->type, NODE_SUBSTITUTE);
    ASSERT_EQ(c->type, NODE_SUBSTITUTE);
    put_result(tree, "root");
    put_result(sum, "sum");
    put_result(sum->op1->op1, "a");
    put_result(c, "c");
    put_result(c->op1, "c1");
    sum->constant = TRUE;

    zg_clean(tree);
    EXPECT_EQ(tree->result_type, RESULT_UNDEFINED);
    EXPECT_EQ(tree->result_s, nullptr);
    EXPECT_EQ(c->result_s, nullptr);
    EXPECT_EQ(c->op1->result_s, nullptr);
    EXPECT_STREQ(sum->result_s, "sum");
    EXPECT_STREQ(sum->op1->op1->result_s, "a");
    EXPECT_EQ(sum->op1->op1->result_type, RESULT_STRING);

    tree->constant = TRUE;
    put_result(c, "again");
    zg_clean(tree);
    EXPECT_STREQ(c->result_s, "again");
    zg_clean(NULL);
    zg_free(tree);
    zg_free(NULL);
}

TEST(ParserDump, ShowsOnlyFieldsThatAreSet) {
    SCRIPT_NODE text{}, node{};
    text.type = NODE_TEXT;
    text.text = const_cast<char *>("50%");
    text.operator_ = OP_MINUS;
    text.line_break = TRUE;
    node.type = NODE_UNDEFINED + 1; // no name
    node.brackets = 2;
    node.extend = TRUE;
    node.format = &text;
    EXPECT_EQ(dump(&node), "  length: 0  brackets: 2  extend: TRUE\n"
                           "  format:\n"
                           "    TEXT  length: 0  line break: TRUE  operator: -  text: 50%\n");
    EXPECT_EQ(dump(NULL), "");
}

} // namespace
} // namespace zgpars_test

namespace {

// -- The dialog ----------------------------------------------------------------------

TEST(ParserDialog, DumpMatchesGolden) {
    using namespace zgpars::zgpars_dlg;
    EXPECT_EQ(dialog_dump(tables, dialog::state_name, dialog::event_name, dialog::module_name),
              testkit::read_golden("zgpars.dlg"));
    EXPECT_EQ(tables.nbr_states, 46);
    EXPECT_EQ(tables.nbr_events, 88);
    EXPECT_EQ(tables.nbr_modules, 123);
    EXPECT_EQ(tables.defaults_state, Defaults);
    EXPECT_EQ(tables.module[Terminate_The_Program], &zgpars::terminate_the_program);
}

// Every state but the first is entered from another one, and every module
// runs in some row.
TEST(ParserDialog, NoStateOrModuleIsLeftOut) {
    using namespace zgpars::zgpars_dlg;
    std::vector<bool> entered(tables.nbr_states), used(tables.nbr_modules);
    for (int state = 0; state < tables.nbr_states; state++)
        for (int event = 0; event < tables.nbr_events; event++) {
            const int cell = state * tables.nbr_events + event;
            const int action = tables.action[cell];
            if (action == 0) continue;
            if (tables.nextst[cell] != state) entered[tables.nextst[cell]] = true;
            for (const dbyte *list = tables.vector + (action - 1) * tables.row_width;
                 *list != DIALOG_END_OF_LIST; list++)
                used[*list] = true;
        }
    entered[Before_Parsing] = true; // the start
    entered[Defaults] = true;       // where no row leads: its rows leave the state as it is
    std::string left_out;
    for (int state = 0; state < tables.nbr_states; state++)
        if (!entered[state]) left_out += std::string(dialog::state_name[state]) + " ";
    for (int module = 0; module < tables.nbr_modules; module++)
        if (!used[module]) left_out += std::string(dialog::module_name[module]) + " ";
    EXPECT_EQ(left_out, "");
}

} // namespace
