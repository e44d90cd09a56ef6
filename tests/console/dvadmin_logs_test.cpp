// The console's log-file page: a log format as the text box shows it and
// as the profile stores it.
#include <gtest/gtest.h>

#include <string>

#include "console/dvadmin_priv.h"
#include "server/dvxlog.h"
#include "tests/testkit.h"

namespace {

class LogFormatText : public testkit::MemoryTest {};

// Show wraps a built-in template for the text box; Save, turning the line
// ends back into blanks, must store the template itself.
TEST_F(LogFormatText, AWrappedTemplateIsStoredAsItWas) {
    for (const char *name : {"CLF", "CLFX", "MS", "LML", "XLML"}) {
        SCOPED_TRACE(name);
        const char *line = dvxlog_format_line(name);
        ASSERT_NE(line, nullptr);
        const std::string shown = dvadmin::format_shown(line);
        size_t start = 0;
        for (size_t end; (end = shown.find('\n', start)) != std::string::npos; start = end + 1) {
            EXPECT_LE(end - start, 65u) << shown;
            EXPECT_NE(shown[end - 1], ' ') << shown;
            EXPECT_NE(shown[start], ' ') << shown;
        }
        EXPECT_LE(shown.size() - start, 65u) << shown;
        if (std::string(line).size() > 65) {
            EXPECT_NE(shown.find('\n'), std::string::npos);
        }
        EXPECT_EQ(dvadmin::format_stored(shown.c_str()), line);
    }
}

TEST_F(LogFormatText, LineEndsBecomeOneBlankAndNothingElseChanges) {
    struct Case {
        const char *typed, *stored;
    } cases[] = {
        {"$(client)\n$(user)", "$(client) $(user)"},
        {"$(client)\r\n$(user)", "$(client) $(user)"},
        {"$(client)\r$(user)", "$(client) $(user)"},
        {"$(client)\t$(user)  $(sent)", "$(client)\t$(user)  $(sent)"},
        {"a\n\nb", "a  b"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(dvadmin::format_stored(c.typed), c.stored);
    }
}

TEST_F(LogFormatText, AWordLongerThanALineStandsAlone) {
    const std::string word(80, 'x');
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"a " + word + " b", "a\n" + word + "\nb"},
        {word + " b", word + "\nb"},
        {word, word},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dvadmin::format_shown(c.text.c_str()), c.shown);
        EXPECT_EQ(dvadmin::format_stored(c.shown.c_str()), c.text);
    }
}

} // namespace
