// Script sources: lines read from files and texts, the cache of lines and
// trees, heredoc text, includes and the script stack.
#include "ztl/zgsrc.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testkit.h"
#include "tests/ztl/zgharness.h"
#include "utl/utlmem.h"
#include "ztl/zgeval.h"
#include "ztl/zgpars.h"

// Runs script text and files through the reader and parser of a fresh Engine and checks the global
// state they leave behind. Opening a source makes it cur_script_file; reading or parsing then
// moves script_position() along that file's list of lines, and the list head itself stands for the
// end. Include tests push the position before prepare_to_interpret_ztl() switches sources and pop
// it after close_script(), so the order of these calls matters. Trees stay with the cached lines,
// so the tests compare and borrow tree pointers without freeing them.
static const char module_name[] = "zgsrc_test";

using zgtest::Engine;

namespace {

class Sources : public testkit::TempDirTest {
  protected:
    Sources() : TempDirTest("zgsrc", true) {}
};

// The raw lines of the current source, with their numbers.
std::vector<std::pair<uint32_t, std::string>> raw_lines() {
    // The text is copied into strings, so the result no longer depends on the position, which
    // moves with each read.
    std::vector<std::pair<uint32_t, std::string>> lines;
    while (read_next_script_line())
        lines.emplace_back(script_position()->line_number, script_position()->text);
    return lines;
}

// The trees of the current source from where it stands to its end.
std::vector<SCRIPT_NODE *> parsed_lines() {
    // A line whose parse failed still counts as a step and leaves a null entry here, so indexes
    // match the logical lines of a first pass. The pointers are borrowed from the line cache.
    std::vector<SCRIPT_NODE *> trees;
    while (parse_next_script_line()) trees.push_back(script_position()->tree);
    return trees;
}

TEST_F(Sources, FilesExpandTabsAndSplitLongLinesTextsKeepTabsAndCut) {
    const std::string long_line(1030, 'x');
    // In the file the tab after "ab" fills up to column 8 with six spaces and the \r is dropped.
    // The 1030 x's become a line of 1024 and one of 6, which moves "last" to number 4. As a text,
    // the tab and \r stay, the 6 surplus characters are lost and "last" is number 3.
    const std::string content = "ab\tc\r\n" + long_line + "\nlast";
    struct {
        bool file;
        std::vector<std::pair<uint32_t, std::string>> lines;
    } cases[] = {
        {true, {{1, "ab      c"}, {2, std::string(1024, 'x')}, {3, "xxxxxx"}, {4, "last"}}},
        {false, {{1, "ab\tc\r"}, {2, std::string(1024, 'x')}, {3, "last"}}},
    };
    testkit::write_file(at("tabs.ztl"), content);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file ? "file" : "text");
        Engine run("<d/>");
        if (c.file)
            ASSERT_EQ(open_script_file("tabs"), 1);
        else
            open_script_text("tabs", content.c_str());
        EXPECT_EQ(raw_lines(), c.lines);
        // The end is the list head, not a null pointer, so code that walks the lines has to
        // compare against it.
        EXPECT_EQ(script_position(), &cur_script_file->lines); // past the end
        char line[ZG_LINE_MAX + 1];
        EXPECT_FALSE(script_read(line)); // and at once from now on
    }
    Engine run("<d/>");
    open_script_text("empty", "");
    EXPECT_TRUE(raw_lines().empty());
    EXPECT_FALSE(parse_next_script_line());
    EXPECT_TRUE(run.take_console().empty());
}

TEST_F(Sources, HeredocsEndAtALineBeginningWithTheTerminator) {
    Engine run("<d/>", {{"me", "zg"}});
    const std::string wide(1000, 'w'); // three of them outgrow the first buffer
    // " END" is kept as data because its leading blank means the line doesn't begin with the
    // terminator, while "END-OF-DATA" ends the text although more follows the word.
    open_script_text(
        "h", ("a\n END\n" + wide + "\n" + wide + "\n" + wide + "\nEND-OF-DATA\nc\n").c_str());
    char *text = nullptr;
    ASSERT_EQ(collect_source_text(&text, "END"), 0);
    EXPECT_EQ(std::string(text), "a\n END\n" + wide + "\n" + wide + "\n" + wide + "\n");
    mem_free(text);
    // The terminator line has been consumed, so the next read gives the line behind it.
    ASSERT_TRUE(read_next_script_line());
    EXPECT_STREQ(script_position()->text, "c");

    open_script_text("h2", "a\nb\n");
    EXPECT_EQ(collect_source_text(&text, "END"), -1);
    // On failure the pointer is overwritten with null, so the old, already freed address doesn't
    // survive and there is nothing to free.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(run.take_console(),
              std::vector<std::string>{"zg E: (h2 <End>) End of text not found."});
}

// Every line is parsed once: walking over the cache again reads nothing
// (the line counter counts every read) and gives the same trees.
TEST_F(Sources, CachedLinesAreNeverParsedAgain) {
    Engine run("<d x=\"1\"/>", {{"me", "zg"}});
    cur_script_block.template_mode = 1;
    open_script_text("t", "a $(x)\n$(bad\n$('b\nc') d\nlast");
    std::vector<SCRIPT_NODE *> first = parsed_lines();
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[1], nullptr); // the failed parse stays without tree
    const uint32_t counter = cur_script_file->line_counter;
    // Five lines plus the read that met the end.
    EXPECT_EQ(counter, 6u);

    // Standing on the list head means standing before the first line, so the next parse step takes
    // the first cached line.
    restore_position(&cur_script_file->lines);
    ASSERT_TRUE(parse_next_script_line());
    SCRIPT_NODE *tree = script_position()->tree;
    EXPECT_EQ(tree, first[0]);
    ASSERT_EQ(evaluate_script(tree), 0);
    EXPECT_STREQ(string_result(tree), "a 1");
    ASSERT_TRUE(parse_next_script_line()); // cleans the line it leaves
    // Moving on drops the result but keeps the tree, so a string from string_result() must be used
    // before the next line is parsed.
    EXPECT_EQ(tree->result_s, nullptr);
    EXPECT_EQ(script_position()->tree, first[2]);  // the failed line is skipped
    EXPECT_EQ(script_position()->line_number, 3u); // a line that runs on: its first
    ASSERT_TRUE(parse_next_script_line());
    EXPECT_EQ(script_position()->line_number, 5u);
    EXPECT_FALSE(parse_next_script_line());
    EXPECT_EQ(cur_script_file->line_counter, counter);
}

TEST_F(Sources, AFileIsReadOnceFoundAlongPath) {
    testkit::write_file(at("sub/inc.ztl"), "a\nb\n", 0644);
    // The first directory doesn't exist, so the search has to go on to the second one to find
    // inc.ztl.
    testkit::ScopedEnv path("PATH", (dir + "/none:" + dir + "/sub").c_str());
    Engine run("<d/>", {{"me", "zg"}});
    cur_script_block.template_mode = 1;
    ASSERT_EQ(prepare_script("inc"), 0);
    EXPECT_STREQ(global_attr("script"), "inc");
    const std::vector<SCRIPT_NODE *> first = parsed_lines();
    ASSERT_EQ(first.size(), 2u);
    close_script();

    testkit::write_file(at("sub/inc.ztl"), "changed\n");
    ASSERT_EQ(prepare_script("inc"), 0);
    // The same tree pointers come back although the file on disk has changed, so the second
    // opening used the cache.
    EXPECT_EQ(parsed_lines(), first);
    EXPECT_EQ(run.take_console(), std::vector<std::string>{});

    EXPECT_EQ(prepare_script("nosuch"), -1);
    EXPECT_EQ(run.take_console(),
              std::vector<std::string>{"zg E: (inc <End>) Can't open script file nosuch"});
    // A failed open leaves the former source current, which is also why the message names inc.
    EXPECT_STREQ(cur_script_file->name, "inc");
}

// .ztl with an expression makes a text source named after the line that
// made it; when it ends, the includer goes on after that line.
TEST_F(Sources, IncludedTextsReturnToTheirIncluder) {
    const struct {
        const char *name;
        const char *source_name;
    } cases[] = {
        {"main", "(main 12)"},
        {"a-script-name-of-forty-characters-long..", "(a-script-name-of-forty-charact"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Engine run("<d/>", {{"me", "zg"}});
        std::string text;
        for (int line = 1; line < 12; line++) text += "# comment\n";
        text += "ztl \">inner\" + \"\\n>second\"\nlater = 1\n";
        cur_script_block.template_mode = 0;
        open_script_text(c.name, text.c_str());
        put_global_attr("script", c.name);
        for (int line = 1; line <= 12; line++) ASSERT_TRUE(parse_next_script_line());
        zg_run.script_root = script_position()->tree;
        ASSERT_EQ(zg_run.script_root->type, NODE_ZTL);
        // Must come before the include is prepared, since that replaces the current source and the
        // saved position is the way back.
        push_script_position();
        ASSERT_EQ(prepare_to_interpret_ztl(), 0);
        EXPECT_STREQ(cur_script_file->name, c.source_name);
        EXPECT_EQ(cur_script_block.template_mode, 0); // read in the includer's mode
        ASSERT_TRUE(parse_next_script_line());
        ASSERT_TRUE(parse_next_script_line());
        zg_report_error('W', "%s", "inside");
        EXPECT_EQ(run.take_console(),
                  std::vector<std::string>{std::string("zg W: (") + c.source_name + " 2) inside"});
        EXPECT_FALSE(parse_next_script_line());
        close_script();
        // A different value shows that the pop itself restores the attribute.
        put_global_attr("script", "elsewhere");
        ASSERT_EQ(pop_script_position(), 1);
        EXPECT_STREQ(cur_script_file->name, c.name);
        EXPECT_EQ(script_position()->line_number, 12u);
        EXPECT_STREQ(global_attr("script"), c.name);
        ASSERT_TRUE(parse_next_script_line());
        ASSERT_NE(script_position()->tree, nullptr) << zg_error();
        EXPECT_EQ(script_position()->tree->type, NODE_DEFINE);
        EXPECT_EQ(pop_script_position(), 0); // nothing saved: the run is over
        zg_run.script_root = nullptr;
    }
}

TEST_F(Sources, IncludesThatCannotBeMade) {
    const struct {
        const char *line;
        std::vector<std::string> console;
    } cases[] = {
        {"ztl << END", {"zg E: (m 1) Illegal ZTL source."}},
        {"include \"nosuch\"", {"zg E: (m 1) Can't open script file nosuch"}},
        {"include x", {"zg W: (m 1) Undefined identifier: x"}},
        {"ztl x", {"zg W: (m 1) Undefined identifier: x"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        Engine run("<d/>", {{"me", "zg"}});
        cur_script_block.template_mode = 0;
        open_script_text("m", c.line);
        ASSERT_TRUE(parse_next_script_line());
        zg_run.script_root = script_position()->tree;
        push_script_position();
        EXPECT_EQ(prepare_to_interpret_ztl(), -1);
        EXPECT_EQ(run.take_console(), c.console);
        // The failed include hasn't switched sources, even though the position was already pushed.
        EXPECT_STREQ(cur_script_file->name, "m");
        zg_run.script_root = nullptr;
    }
}

TEST_F(Sources, TheScriptStackSavesControlsAndMode) {
    Engine run("<d/>");
    open_script_text("s", "a\nb\n");
    ASSERT_TRUE(read_next_script_line());
    // Comes from mem_alloc because the script stack takes it over and frees it on reset.
    auto *control = static_cast<SCRIPT_CONTROL *>(mem_alloc(sizeof(SCRIPT_CONTROL)));
    ASSERT_NE(control, nullptr);
    *control = {};
    list_reset(&control->links);
    list_relink(&cur_script_block.controls, control, cur_script_block.controls.next);
    cur_script_block.template_mode = 1;

    // The push moves controls and position to the stack and leaves the current block without them,
    // but the mode carries over to the new level.
    push_script_position();
    EXPECT_TRUE(list_empty(&cur_script_block.controls));
    EXPECT_EQ(cur_script_block.position, nullptr);
    EXPECT_EQ(cur_script_block.template_mode, 1);
    // Gives the second level another mode than the first, so the pops below can be told apart.
    cur_script_block.template_mode = 0;
    push_script_block(); // a second level, dropped by the reset below

    // Takes off the inner level with mode 0; the next pop brings back the outer one with mode 1,
    // its control and its line.
    pop_script_block();
    EXPECT_EQ(cur_script_block.template_mode, 0);
    pop_script_block();
    EXPECT_EQ(cur_script_block.template_mode, 1);
    EXPECT_EQ(cur_script_block.controls.next, control);
    EXPECT_STREQ(cur_script_block.position->text, "a");

    push_script_block();
    reset_script_stack(); // frees the saved control
    EXPECT_TRUE(list_empty(&cur_script_block.controls));
    // Zero means that the reset left no saved level to return to.
    EXPECT_EQ(pop_script_position(), 0);
}

} // namespace
