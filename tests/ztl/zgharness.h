// Test harness of the template engine's evaluator: the scopes of a run over
// XML data given as text, loop and call blocks where a case needs them, and
// the evaluation of a template line, an expression or a text source, with
// the output and the console lines it gives.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/conskit.h"
#include "ztl/zgcomm.h"

namespace zgtest {

typedef std::vector<std::pair<std::string, std::string>> Attributes;

struct Outcome {
    int rc;                           // 0, or -1 after a failure or any report
    std::string output;               // the text made
    std::vector<std::string> console; // the engine's console lines
};

class Engine {
  public:
    // The data root is the XML text's top item; the switches become the
    // global scope's attributes. Console lines are captured meanwhile.
    explicit Engine(const std::string &xml, const Attributes &switches = {});
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    XML_NODE *data() const { return data_; }

    // A loop block as .for opens it over the children named `child` (every
    // named child for "") of the innermost visible scope's item, named by
    // the alias or else the child's name, positioned on the n-th item.
    SCOPE_BLOCK *push_loop(const std::string &child, const std::string &alias = "",
                           int position = 1);
    // A call block: hidden, named, owning a fresh item with the parameters.
    SCOPE_BLOCK *push_call(const std::string &name, const Attributes &parameters = {});
    void pop_block();

    // A template line (with the lines it runs on to): its output as the
    // interpreter writes it, the indent in blanks and then the text.
    Outcome line(const std::vector<std::string> &lines);
    Outcome line(const std::string &text) { return line(std::vector<std::string>{text}); }
    // An expression's value as text.
    Outcome expression(const std::string &text);
    // The template lines of a text source, interpreted one by one until the
    // end or the first failure; each complete line of output ends in "\n".
    Outcome source(const std::string &name, const std::string &text);

    // The console lines captured since the last outcome, which are cleared.
    std::vector<std::string> take_console();

  private:
    Outcome finish(int rc, std::string output);

    testkit::ConsoleCapture console_;
    XML_NODE *data_ = nullptr;
};

// One row of a table: the input, the output and the console lines expected.
// A case with console lines fails with -1 (every report sets it), one
// without succeeds with 0.
struct Case {
    std::string input;
    std::string output;
    std::vector<std::string> console;
};

enum Mode { LINE, EXPRESSION };

// One line parsed in script mode; none when it does not parse.
SCRIPT_NODE *parse_ztl(const std::string &line);
// The tree's debug dump.
std::string dump(const SCRIPT_NODE *tree);

// Runs every case as a template line or an expression and checks it.
void expect_cases(Engine &run, Mode mode, const std::vector<Case> &cases);

} // namespace zgtest
