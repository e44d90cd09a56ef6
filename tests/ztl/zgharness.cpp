/*
 * Runs template lines, expressions and text sources for the tests and gathers what they write. An
 * Engine builds the global run state and the scope stack from XML text; its evaluating methods
 * clear the feedback, parse, evaluate and end in finish, which pairs the output with the captured
 * console lines. The run state, the line reader and the console lines are globals, so only one
 * Engine may be in use at a time. Scopes pushed by a test stay until they are popped, and
 * expect_cases runs a whole table on the same Engine.
 */
#include "tests/ztl/zgharness.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "utl/utlxmll.h"
#include "ztl/zgeval.h"
#include "ztl/zgpars.h"
#include "ztl/zgsrc.h"

namespace zgtest {

using testkit::console_lines;

namespace {

// The reader of Engine::line: the given lines in turn.
const std::vector<std::string> *reader_lines = nullptr;
size_t reader_next = 0;

// The parser's callback takes nothing but a buffer, so the lines reach it through the two
// variables above. The buffer must hold ZG_LINE_MAX characters and the terminator; longer lines
// are cut.
Bool read_given_line(char *line) {
    if (reader_lines == nullptr || reader_next >= reader_lines->size()) return FALSE;
    snprintf(line, ZG_LINE_MAX + 1, "%s", (*reader_lines)[reader_next++].c_str());
    return TRUE;
}

// The output of an evaluated template line, as the interpreter writes it.
std::string line_output(SCRIPT_NODE *root) {
    return std::string(size_t(root->indent), ' ') + string_result(root);
}

} // namespace

Engine::Engine(const std::string &xml, const Attributes &switches) {
    console_set_mode(0);
    zg_run = {};

    XML_NODE *container = nullptr;
    EXPECT_EQ(xml_load_string(&container, xml.c_str(), TRUE), 0) << xml;
    // The top item is taken out of its container so that the container can be freed alone. If the
    // text did not load, an empty root takes its place, because the failed EXPECT above does not
    // end the test.
    data_ = container ? xml_first_child(container) : nullptr;
    if (data_)
        xml_detach(data_);
    else
        data_ = xml_create("root", nullptr);
    xml_free(container);

    XML_NODE *switch_item = xml_create("switches", nullptr);
    for (const auto &[name, value] : switches)
        xml_put_attr_ic(switch_item, name.c_str(), value.c_str(), FALSE);
    zg_run.data = data_;
    zg_run.switches = switch_item;
    reset_scope_stack();
    open_run_scopes(data_, switch_item);
    // The switch item is needed only while the scopes are opened; the pointer in zg_run is cleared
    // next so that it does not outlive the item.
    xml_free(switch_item);
    zg_run.switches = nullptr;
}

// The order matters: scope blocks point into the data, so they are closed before data_ is freed,
// and zg_run, which also holds that pointer, is wiped last.
Engine::~Engine() {
    close_run_scopes();
    destroy_script_data();
    reset_script_stack();
    xml_free(data_);
    zg_run = {};
}

SCOPE_BLOCK *Engine::push_loop(const std::string &child, const std::string &alias, int position) {
    // Hidden call blocks are passed over here. Without a visible block, or when its item is gone,
    // the loop is still pushed but has no items.
    SCOPE_BLOCK *outer = visible_scope_block();
    XML_NODE *parent = outer ? outer->xml_item : nullptr;
    SCOPE_BLOCK *block = create_scope_block((alias.empty() ? child : alias).c_str());
    block->visible = TRUE;
    // Counts only the children that match, from 1: with item, other, item the second item gets 2,
    // not 3. Nodes without a name, such as text, are left out.
    int32_t candidates = 0;
    for (XML_NODE *item = parent ? xml_first_child(parent) : nullptr; item;
         item = xml_next_sibling(item))
        if (xml_item_name(item) && (child.empty() || child == xml_item_name(item)))
            create_scope_item(block, item, ++candidates);
    first_scope_item(block);
    // Position 1 needs no step, as the block already stands on its first item.
    for (int step = 1; step < position; step++) next_scope_item(block);
    return block;
}

SCOPE_BLOCK *Engine::push_call(const std::string &name, const Attributes &parameters) {
    SCOPE_BLOCK *block = create_scope_block(name.c_str());
    block->xml_item = xml_create("", "");
    // Hands the fresh item to the block, since nothing else keeps a pointer to free it by.
    block->owns_item = TRUE;
    for (const auto &[parameter, value] : parameters)
        xml_put_attr_ic(block->xml_item, parameter.c_str(), value.c_str(), FALSE);
    return block;
}

void Engine::pop_block() {
    destroy_scope_block();
}

std::vector<std::string> Engine::take_console() {
    std::vector<std::string> lines;
    lines.swap(console_lines);
    return lines;
}

Outcome Engine::finish(int rc, std::string output) {
    // Any report fails the outcome, even when the evaluation itself returned 0. The console lines
    // are copied and then cleared, so the next outcome starts without them.
    Outcome outcome{rc != 0 || zg_run.feedback != 0 ? -1 : 0, std::move(output), console_lines};
    console_lines.clear();
    return outcome;
}

Outcome Engine::line(const std::vector<std::string> &lines) {
    zg_run.feedback = 0;
    // Settings are read again for each line, before parsing, so that a scope pushed since the last
    // call can change them.
    zg_read_settings();
    reader_lines = &lines;
    reader_next = 0;
    SCRIPT_NODE *root = zg_parse_template(read_given_line);
    reader_lines = nullptr;
    if (root == nullptr) {
        zg_report_error('E', ztl::msg::text, zg_error());
        return finish(-1, "");
    }
    // The line starts at the left edge; source() passes the length already written instead.
    root->shuffle_in = 0;
    const int rc = evaluate_script(root);
    std::string output = rc == 0 ? line_output(root) : "";
    zg_free(root);
    return finish(rc, output);
}

Outcome Engine::expression(const std::string &text) {
    zg_run.feedback = 0;
    zg_read_settings();
    SCRIPT_NODE *root = zg_parse_expression(text.c_str());
    if (root == nullptr) {
        zg_report_error('E', ztl::msg::text, zg_error());
        return finish(-1, "");
    }
    const int rc = evaluate_script(root);
    std::string output = rc == 0 ? string_result(root) : "";
    zg_free(root);
    return finish(rc, output);
}

Outcome Engine::source(const std::string &name, const std::string &text) {
    zg_run.feedback = 0;
    cur_script_block.template_mode = 1;
    open_script_text(name.c_str(), text.c_str());
    std::string output;
    int rc = 0;
    long line_length = 0; // characters already written on the output line
    while (rc == 0 && parse_next_script_line()) {
        zg_read_settings();
        // This tree is reached through the script position and is not freed here, unlike the trees
        // that line() and expression() parse for themselves.
        SCRIPT_NODE *root = script_position()->tree;
        if (root == nullptr) {
            zg_report_error('E', ztl::msg::text, zg_error());
            rc = -1;
            break;
        }
        zg_run.script_root = root;
        root->shuffle_in = static_cast<int32_t>(line_length);
        rc = evaluate_script(root);
        if (rc != 0) break;
        const std::string piece = line_output(root);
        output += piece;
        // A line that extends leaves the output line open: after "abc" the next tree starts with
        // shuffle_in 3. Otherwise the count returns to 0 and a newline follows. A failing line
        // adds nothing, but the output before it is kept.
        line_length = root->extend ? line_length + long(piece.size()) : 0;
        if (!root->extend) output += "\n";
    }
    zg_run.script_root = nullptr;
    return finish(rc, output);
}

std::string dump(const SCRIPT_NODE *tree) {
    char *text = NULL;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    zg_print(stream, tree);
    // The stream's buffer and size are final only once it is closed, so the text is copied after
    // this and then freed.
    fclose(stream);
    std::string dumped(text, size);
    free(text);
    return dumped;
}

// The caller owns the tree. The local vector is enough for the reader, which is detached before
// returning.
SCRIPT_NODE *parse_ztl(const std::string &line) {
    const std::vector<std::string> lines = {line};
    reader_lines = &lines;
    reader_next = 0;
    SCRIPT_NODE *tree = zg_parse_ztl(read_given_line);
    reader_lines = nullptr;
    return tree;
}

void expect_cases(Engine &run, Mode mode, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        const Outcome outcome = mode == LINE ? run.line(c.input) : run.expression(c.input);
        EXPECT_EQ(outcome.output, c.output);
        EXPECT_EQ(outcome.console, c.console);
        // The expected result follows from the console lines, so a case cannot expect a failure
        // without a report.
        EXPECT_EQ(outcome.rc, c.console.empty() ? 0 : -1);
    }
}

} // namespace zgtest
