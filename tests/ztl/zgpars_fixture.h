// The ZTL parser's tests share this: parses of a list of lines in each
// line mode, the tree's dump, the fixture that checks every test leaves no
// tracked block and no transaction behind, and the tables of cases, one per
// area in the area's file, that the tests of every case walk.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testkit.h"
#include "tests/ztl/zgharness.h"
#include "utl/utlmem.h"
#include "ztl/zgpars.h"

namespace zgpars_test {

enum Mode { TEMPLATE, SCRIPT, EXPRESSION };

// The reader: the lines of the source in turn.
inline std::vector<std::string> source;
inline size_t lines_read = 0;

inline Bool read_line(char *line) {
    if (lines_read >= source.size()) return FALSE;
    snprintf(line, ZG_LINE_MAX + 1, "%s", source[lines_read++].c_str());
    return TRUE;
}

inline SCRIPT_NODE *parse(Mode mode, const std::vector<std::string> &lines) {
    source = lines;
    lines_read = 0;
    switch (mode) {
    case TEMPLATE:
        return zg_parse_template(read_line);
    case SCRIPT:
        return zg_parse_ztl(read_line);
    case EXPRESSION:
        break;
    }
    return zg_parse_expression(lines.empty() ? "" : lines[0].c_str());
}

using zgtest::dump;

// The dump of the tree the parse gives (which is then freed), or "error:"
// and the report.
inline std::string outcome(Mode mode, const std::vector<std::string> &lines) {
    SCRIPT_NODE *tree = parse(mode, lines);
    if (tree == NULL) return std::string("error:\n") + zg_error();
    std::string dumped = dump(tree);
    zg_free(tree);
    return dumped;
}

inline bool transaction_open(void) {
    char *text = NULL;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    mem_display(stream);
    fclose(stream);
    const bool open = strstr(text, "* Transaction") != NULL;
    free(text);
    return open;
}

// Every test leaves no tracked block and no transaction behind.
class Parser : public testkit::MemoryTest {
  protected:
    void TearDown() override {
        EXPECT_FALSE(transaction_open());
        MemoryTest::TearDown();
    }
};

struct TreeCase {
    Mode mode;
    std::vector<std::string> lines;
    const char *tree;
};

struct ErrorCase {
    Mode mode;
    std::vector<std::string> lines;
    const char *report;
};

// Checked by hand against the node table once; they guard every change.
extern const std::vector<TreeCase> line_cases;     // zgpars_lines_test.cpp
extern const std::vector<TreeCase> operator_cases; // zgpars_operators_test.cpp
extern const std::vector<TreeCase> command_cases;  // zgpars_commands_test.cpp
extern const std::vector<TreeCase> call_cases;     // zgpars_calls_test.cpp
extern const std::vector<ErrorCase> error_cases;   // zgpars_errors_test.cpp

// Every tree case, area by area.
inline std::vector<const TreeCase *> tree_cases() {
    std::vector<const TreeCase *> all;
    for (const std::vector<TreeCase> *table :
         {&line_cases, &operator_cases, &command_cases, &call_cases})
        for (const TreeCase &c : *table) all.push_back(&c);
    return all;
}

} // namespace zgpars_test
