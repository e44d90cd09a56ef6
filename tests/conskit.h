// Console capture for tests. The console (utl/utlcons.h) hands each line to
// one plain function that carries no context, so the lines a test reads live
// in one shared list; a ConsoleCapture routes the console there for its
// lifetime, and the look-ups below read that list.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utl/utlcons.h"

namespace testkit {

// The lines kept by the capture that lives, oldest first; a test may clear it.
inline std::vector<std::string> console_lines;

// Whether the line begins with the console's "yyyy/mm/dd hh:mm:ss: " prefix.
inline bool dated(const std::string &line) {
    static const std::string pattern = "0000/00/00 00:00:00: "; // '0': any digit
    if (line.size() < pattern.size()) return false;
    for (size_t i = 0; i < pattern.size(); i++)
        if (pattern[i] == '0' ? line[i] < '0' || line[i] > '9' : line[i] != pattern[i])
            return false;
    return true;
}

// The line without that prefix; a line that has none, as it is. Only a real
// date and time is taken off, so an undated line is never cut.
inline std::string undated(const std::string &line) {
    static const size_t prefix = sizeof "yyyy/mm/dd hh:mm:ss: " - 1;
    return dated(line) ? line.substr(prefix) : line;
}

// From construction to destruction the console's lines go to console_lines
// (emptied first) and not to standard output: as they come, undated, or
// undated with a failure for a line that has no date. Then the console is
// given back as a test finds it: no callback, echo on, no prefix. One
// capture at a time: the console has room for one callback.
class ConsoleCapture {
  public:
    enum Dates { keep, drop, require };
    explicit ConsoleCapture(Dates dates = keep) : dates_(dates) {
        EXPECT_FALSE(active_) << "a console capture is already active";
        active_ = true;
        console_lines.clear();
        take_back();
    }
    ~ConsoleCapture() {
        console_send(nullptr, TRUE);
        console_set_mode(0);
        active_ = false;
    }
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    // Routes the console here again after code under test took it for its
    // own callback (the console agent keeps the lines for its pages); the
    // lines kept so far stay.
    void take_back() {
        static const CONSOLE_FCT keepers[] = {keep_line, keep_undated, keep_dated};
        console_send(keepers[dates_], FALSE);
    }

  private:
    static void keep_line(const char *line) { console_lines.emplace_back(line); }
    static void keep_undated(const char *line) { console_lines.push_back(undated(line)); }
    static void keep_dated(const char *line) {
        EXPECT_TRUE(dated(line)) << line;
        keep_undated(line);
    }
    Dates dates_;
    static inline bool active_ = false;
};

// Whether a kept line is exactly the text.
inline bool console_has(const std::string &text) {
    return std::find(console_lines.begin(), console_lines.end(), text) != console_lines.end();
}

// Whether a kept line holds the text anywhere.
inline bool console_contains(const std::string &text) {
    return std::any_of(console_lines.begin(), console_lines.end(), [&](const std::string &line) {
        return line.find(text) != std::string::npos;
    });
}

} // namespace testkit
