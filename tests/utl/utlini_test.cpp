/*
 * Drives the configuration reader, writer and lookups against real files in a scratch directory.
 * Most tests fill the fixture's one table, either by loading text written to a file or by putting
 * symbols in directly, then compare what the lookups return or what a save leaves on disk. Loads
 * pile up in that table, so the order of calls within a test matters, and the file name, date and
 * time the reader records there decide what counts as changed later. Several save tests load the
 * result into a second table to show that nothing is lost on the way. The section scanner works
 * straight from an open file and uses no table.
 */
#include "utl/utlini.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/testkit.h"
#include "utl/utlmem.h"
#include "utl/utltron.h"

static const char module_name[] = "utlini_test";

namespace {

using testkit::read_file;
using testkit::ScopedEnv;
using testkit::write_file;

std::string fixture(const char *name) {
    return read_file(testkit::data_path(name));
}

// Lines joined with CR LF, the way a file edited elsewhere arrives.
std::string crlf(std::initializer_list<const char *> lines) {
    std::string text;
    for (const char *line : lines) text += std::string(line) + "\r\n";
    return text;
}

// 200 letters, a to z over and over.
std::string letters200() {
    // 200 is 7 * 26 + 18, so the text ends in "r" and a piece lost or doubled at a line break
    // shows up as a jump in the alphabet.
    std::string text;
    for (int i = 0; i < 200; i++) text += static_cast<char>('a' + i % 26);
    return text;
}

// Owns one table per test, shared by load, put and value and deleted in TearDown. A second table
// made inside a test is not covered by this and has to be deleted there.
class IniTest : public testkit::TempDirTest {
  protected:
    IniTest() : TempDirTest("utlini") {}
    void TearDown() override {
        // Tests that never make a table come through here too, with a null pointer.
        sym_delete_table(table);
        TempDirTest::TearDown();
    }

    // Loads text written to name into `table` (made on the first load).
    void load(const std::string &name, const std::string &text) {
        write_file(at(name), text);
        // The table goes in and comes back, so a second load adds to the first. A failing ASSERT
        // in this helper ends the helper alone, not the test that called it.
        table = ini_dyn_load(table, at(name).c_str());
        ASSERT_NE(table, nullptr);
    }
    // With null as the default, an absent name can be told from one whose value is empty.
    const char *value(const char *name) const { return sym_get_value(table, name, nullptr); }
    void put(const char *name, const char *text) {
        // Lets the writer be tested without the reader: a table made here has no file name, date
        // or time symbols unless the test puts them in.
        if (!table) table = sym_create_table();
        sym_assume_symbol(table, name, text);
    }
    // Sets the file's modification time to now plus the given seconds.
    void set_mtime(const std::string &name, long seconds) {
        // Setting the time outright lets a test see a change without waiting for the clock to move
        // on.
        testkit::set_mtime(at(name), time(nullptr) + seconds);
    }
    // Shows whether a save left a temporary file behind. The iterator promises no order, so the
    // result suits comparison with a list of one name.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        return names;
    }

    CONFIG_TABLE *table = nullptr;
};

// The reader's cases, from a file with CR LF line ends and tabs.
TEST_F(IniTest, LoadsTheFormatsLinesIntoSymbols) {
    // The lines depend on their order. "early" comes before any section and is dropped, while "x"
    // follows "[]" and is kept under the unnamed section. "next" follows a comment ending in "-",
    // and would be swallowed if that dash were taken as a continuation after the closing quote.
    load("load.cfg", crlf({
                         "; comment before any section",
                         "early = 1",
                         "[Server]",
                         "Port = 80",
                         "\tkey\t= value ; comment",
                         "quoted = \"a;b\" ; c",
                         "Empty=",
                         "  # indented comment",
                         "joined = \"abc-",
                         "def\"",
                         "escaped = \"a\\\"b\\nc\\\\d\"",
                         "closed = \"x\" ; a comment ending in -",
                         "next = 2",
                         "open = \"abc",
                         "tabbed = a\tb\t",
                         "hash = v#not a value",
                         "UPPER = Mixed Case",
                         "port = 8080",
                         "a line without an equals sign",
                         "[Section Two]",
                         "k = \"\\\"\"",
                         "[]",
                         "x = 1",
                         "[a=b]",
                         "[]x",
                         "y = 2",
                         "[",
                         "z = 3",
                     }));
    // Tabs count by column: in "tabbed = a" the tab stands after 10 characters and fills up to 16,
    // which gives six blanks, and the tab at the end is trimmed. "[]x" holds no "=", so it opens a
    // section whose name is what follows the bracket, "]x"; "y" and "z" both land there.
    struct {
        const char *name;
        const char *value; // NULL: absent
    } cases[] = {
        {"early", nullptr},
        {":early", nullptr},
        {"server", ""},
        {"server:port", "8080"}, // repeated: the later value
        {"server:key", "value"},
        {"server:quoted", "a;b"},
        {"server:empty", ""},
        {"server:joined", "abcdef"},
        {"server:escaped", "a\"b\nc\\d"},
        {"server:closed", "x"},
        {"server:next", "2"},
        {"server:open", "ab"}, // no closing quote: the last character goes
        {"server:tabbed", "a      b"},
        {"server:hash", "v"},
        {"server:upper", "Mixed Case"},
        {"section two", ""},
        {"section two:k", "\""},
        {"", ""},
        {":x", "1"},
        {"[a", nullptr},
        {":[a", "b]"}, // a line holding "=" is a key line
        {":b]", nullptr},
        {"]x", ""},
        {"]x:y", "2"},
        {"]x:z", "3"}, // "[" alone opens no section
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.value)
            EXPECT_STREQ(value(c.name), c.value);
        else
            EXPECT_EQ(sym_lookup_symbol(table, c.name), nullptr);
    }
    EXPECT_STREQ(value("filename"), at("load.cfg").c_str());

    // Sorted: every section's keys follow it.
    for (SYMBOL_ENTRY *symbol = table->symbols; symbol && symbol->next; symbol = symbol->next)
        EXPECT_LE(sym_sort_by_name(&symbol, &symbol->next), 0)
            << symbol->name << " / " << symbol->next->name;
}

TEST_F(IniTest, ContinuationStopsAtTheJoinedLinesLimit) {
    // 995 characters up to the "-" leave room for 28 more.
    std::string first = "k = \"" + std::string(990, 'x') + "-";
    // The joined line is cut at 995 + 28 = 1023 characters, which loses the closing quote. As with
    // any unclosed value the last character then goes, leaving 27 of the 28 y's. The key "next"
    // shows that the rest of the cut line is not mistaken for a line of its own.
    load("long.cfg", "[s]\n" + first + "\n" + std::string(100, 'y') + "\"\nnext = 1\n");
    EXPECT_EQ(std::string(value("s:k")), std::string(990, 'x') + std::string(27, 'y'));
    EXPECT_STREQ(value("s:next"), "1");
}

// Text from a file must never serve as a printf format: %s and %n would then read and write
// through arguments that were not passed.
TEST_F(IniTest, TraceLinesAreWrittenAsPlainText) {
    set_trace_file(at("trace.log").c_str(), 'w');
    enable_trace();
    load("trace.cfg", "[s]\n!   hello %s %n %d\nk = v\n");
    // Trace settings belong to the process, not to the table, so they are undone here before they
    // can reach other tests.
    disable_trace();
    set_trace_file(nullptr, 'w');
    EXPECT_NE(read_file(at("trace.log")).find(": hello %s %n %d\n"), std::string::npos);
    EXPECT_STREQ(value("s:k"), "v");
}

TEST_F(IniTest, EnvironmentReferencesAreSubstituted) {
    ScopedEnv home("HOME", "/u");
    ScopedEnv nosuch("NOSUCH", nullptr);
    // An unset variable is replaced by nothing, and so is $(home), since the variable is HOME. A
    // backslash between "$" and "(" stops the substitution and is then removed itself; a value
    // that holds a literal reference can be stored in a file that way. Without both parentheses
    // the text is no reference and stays.
    load("env.cfg", "[s]\n"
                    "dir = $(HOME)/x\n"
                    "none = $(NOSUCH)/x\n"
                    "quoted = \"$(HOME)/y\"\n"
                    "kept = \"$\\(HOME)\"\n"
                    "lower = $(home)/z\n"
                    "dollar = $HOME and $(HOME\n");
    EXPECT_STREQ(value("s:dir"), "/u/x");
    EXPECT_STREQ(value("s:none"), "/x");
    EXPECT_STREQ(value("s:quoted"), "/u/y");
    EXPECT_STREQ(value("s:kept"), "$(HOME)");
    EXPECT_STREQ(value("s:lower"), "/z"); // names must match exactly
    EXPECT_STREQ(value("s:dollar"), "$HOME and $(HOME");
}

TEST_F(IniTest, LaterFilesLayerOverEarlierOnes) {
    load("a.cfg", "[s]\nonly-a = 1\nboth = a\n");
    load("b.cfg", "[s]\nonly-b = 2\nboth = b\n[t]\nk = v\n");
    EXPECT_STREQ(value("s:only-a"), "1");
    EXPECT_STREQ(value("s:only-b"), "2");
    EXPECT_STREQ(value("s:both"), "b");
    EXPECT_STREQ(value("t:k"), "v");
    EXPECT_STREQ(value("filename"), at("b.cfg").c_str());

    // Only the last file is watched; a refresh reloads that file alone.
    set_mtime("a.cfg", 3600);
    // The second load replaced the recorded name and date, so nothing in the table points to a.cfg
    // any more.
    EXPECT_FALSE(ini_dyn_changed(table));
    set_mtime("b.cfg", 3600);
    EXPECT_TRUE(ini_dyn_refresh(table));
    // The refresh drops what a.cfg had supplied. A caller that layers several files has to load
    // them all again after a refresh.
    EXPECT_EQ(value("s:only-a"), nullptr);
    EXPECT_STREQ(value("s:both"), "b");
}

TEST_F(IniTest, ChangeMeansAnyOtherDateOrTime) {
    load("w.cfg", "[s]\nk = 1\n");
    set_mtime("w.cfg", -7200);
    // The first load recorded the time of writing; loading again records the time just set, which
    // is the starting point for the moves below.
    table = ini_dyn_load(table, at("w.cfg").c_str());
    EXPECT_FALSE(ini_dyn_changed(table));
    EXPECT_FALSE(ini_dyn_refresh(table));

    // The moves build on each other, because a refresh records the new time and the next move is
    // compared with that. The third and fourth go backwards, so a test for "newer than" would miss
    // them; the fourth differs from the third by ten seconds, normally within the same date, so
    // the time of day has to be compared as well.
    struct {
        const char *what;
        long seconds; // from now; the file was loaded at now - 7200
    } moves[] = {
        {"later the same day or the next", -3600},
        {"a day later", 86400},
        {"restored from an older copy", -3 * 86400},
        {"ten seconds earlier", -3 * 86400 - 10},
    };
    for (const auto &move : moves) {
        SCOPED_TRACE(move.what);
        // Writing sets the modification time to the present, so it has to come before set_mtime.
        write_file(at("w.cfg"), std::string("[s]\nk = ") + move.what + "\n");
        set_mtime("w.cfg", move.seconds);
        EXPECT_TRUE(ini_dyn_changed(table));
        EXPECT_TRUE(ini_dyn_refresh(table));
        EXPECT_STREQ(value("s:k"), move.what);
        EXPECT_FALSE(ini_dyn_changed(table));
    }

    ASSERT_EQ(unlink(at("w.cfg").c_str()), 0);
    // A file that has disappeared is not a change, so a program keeps the settings it has. Without
    // a table there is nothing to compare, and the answer is false too.
    EXPECT_FALSE(ini_dyn_changed(table));
    EXPECT_FALSE(ini_dyn_changed(nullptr));
}

TEST_F(IniTest, MissingFiles) {
    table = ini_dyn_load(nullptr, at("none.cfg").c_str());
    ASSERT_NE(table, nullptr);
    // The three symbols are the file's name, date and time. The zero date stands for a missing
    // file, which is why the table counts as unchanged as long as the file stays away.
    EXPECT_EQ(table->size, 3u);
    EXPECT_STREQ(value("filename"), at("none.cfg").c_str());
    EXPECT_STREQ(value("filedate"), "0");
    EXPECT_STREQ(value("filetime"), "0");
    EXPECT_FALSE(ini_dyn_changed(table));

    // A file that appears later counts as changed and is loaded.
    write_file(at("none.cfg"), "[s]\nk = v\n");
    EXPECT_TRUE(ini_dyn_refresh(table));
    EXPECT_STREQ(value("s:k"), "v");
    EXPECT_STRNE(value("filedate"), "0");

    // Missing files leave an existing table as it is.
    EXPECT_EQ(ini_dyn_load(table, at("gone.cfg").c_str()), table);
    // Here the missing file is reported with null, although the table still exists and still
    // belongs to the caller. Assigning this result to the only pointer to the table would lose it.
    EXPECT_EQ(ini_dyn_loade(table, at("gone.cfg").c_str()), nullptr);
    EXPECT_EQ(ini_dyn_loade(nullptr, at("gone.cfg").c_str()), nullptr);
    // The three file symbols, the section "s" and its key "s:k": the failed loads added nothing.
    EXPECT_EQ(table->size, 5u);
    EXPECT_STREQ(value("filename"), at("none.cfg").c_str());

    write_file(at("more.cfg"), "[t]\nk = w\n");
    EXPECT_EQ(ini_dyn_loade(table, at("more.cfg").c_str()), table);
    EXPECT_STREQ(value("t:k"), "w");
    EXPECT_STREQ(value("filename"), at("more.cfg").c_str());
}

TEST_F(IniTest, FoundAlongPath) {
    std::filesystem::create_directory(at("etc"));
    write_file(at("etc/onpath.cfg"), "[s]\nk = found\n");
    // The first directory does not exist, so the search has to go on past it to the second.
    ScopedEnv path("PATH", (at("nothing") + ":" + at("etc")).c_str());
    table = ini_dyn_load(nullptr, "onpath.cfg");
    EXPECT_STREQ(value("s:k"), "found");
    // The name as given is recorded; it is not there, so no date.
    EXPECT_STREQ(value("filename"), "onpath.cfg");
    EXPECT_STREQ(value("filedate"), "0");
}

TEST_F(IniTest, ValueLookups) {
    load("v.cfg", "[Server]\nPort = 80\nList = a, b,c  d,,e\n");
    EXPECT_STREQ(ini_dyn_value(table, "SERVER", "PORT", "x"), "80");
    EXPECT_STREQ(ini_dyn_value(table, "server", "nosuch", "x"), "x");
    // A null or empty keyword asks for the section itself, whose value is the empty string, so the
    // default is not used.
    EXPECT_STREQ(ini_dyn_value(table, "server", nullptr, "x"), "");
    EXPECT_STREQ(ini_dyn_value(table, "server", "", "x"), "");
    EXPECT_STREQ(ini_dyn_value(nullptr, "server", "port", "x"), "x");

    // Commas and blanks both separate, and a run of them counts as one: "a, b,c  d,,e" gives five
    // words with no empty one between "d" and "e". The caller frees the list.
    TOKEN_LIST words = ini_dyn_values(table, "server", "list", "none");
    ASSERT_NE(words, nullptr);
    ASSERT_EQ(tok_size(words), 5);
    EXPECT_STREQ(words[0], "a");
    EXPECT_STREQ(words[4], "e");
    tok_free(words);
    // The default is split by the same rules as a stored value.
    words = ini_dyn_values(table, "server", "missing", "p, q");
    ASSERT_EQ(tok_size(words), 2);
    EXPECT_STREQ(words[1], "q");
    tok_free(words);

    EXPECT_STREQ(ini_dyn_default(table, "Server", "Port", "1"), "80");
    // Unlike ini_dyn_value, this call stores the default it returns, under the lower-case name, so
    // it changes the table.
    EXPECT_STREQ(ini_dyn_default(table, "Server", "Host", "localhost"), "localhost");
    EXPECT_STREQ(value("server:host"), "localhost");
}

// Names longer than a key may be are never found, stored or overrun.
TEST_F(IniTest, OverlongNamesAreAbsent) {
    // The whole key counts, colon included: 1000 + 1 + 23 = 1024 characters still fit, and one
    // more in the keyword makes 1025, which is left out.
    std::string section(1000, 's');
    load("names.cfg", "[" + section + "]\n" + std::string(23, 'k') + " = fits\n" +
                          std::string(24, 'l') + " = too long\n[s]\n");
    EXPECT_STREQ(ini_dyn_value(table, section.c_str(), std::string(23, 'k').c_str(), "d"), "fits");
    EXPECT_STREQ(ini_dyn_value(table, section.c_str(), std::string(24, 'l').c_str(), "d"), "d");
    uint32_t size = table->size;
    EXPECT_EQ(size, 6u); // two sections, one key and the three file symbols
    std::string huge(5000, 'k');
    EXPECT_STREQ(ini_dyn_value(table, "s", huge.c_str(), "default"), "default");
    // The default comes back but is not stored, as the unchanged size below confirms.
    EXPECT_STREQ(ini_dyn_default(table, "s", huge.c_str(), "default"), "default");
    EXPECT_STREQ(ini_dyn_value(table, huge.c_str(), nullptr, "default"), "default");
    TOKEN_LIST words = ini_dyn_values(table, "s", huge.c_str(), "a b");
    EXPECT_EQ(tok_size(words), 2);
    tok_free(words);
    EXPECT_EQ(table->size, size);
}

// A key given by its first characters finds what ini_dyn_value finds for
// those characters alone: case folded on the asking side only, the newest
// of two equal names, whole names only.
TEST_F(IniTest, SectionLookupsByLengthAgreeWithNamedOnes) {
    load("k.cfg", "[Docs]\nA/B = one\nA = two\n[docs2]\nx = three\n");
    // Stored with its capital as given. Lookups fold the name asked for, "upper", and not the
    // stored one, so the two never meet.
    put("docs:Upper", "stored in capitals");
    // Adds a second "docs:a" beside the one from the file instead of replacing its value, which
    // makes the newest-first rule visible.
    sym_create_symbol(table, "docs:a", "newer");
    // Length 3 of "A/B/C" asks for "a/b", length 1 for "a", and length 2 for "a/", which does not
    // exist. "doc" and "docs2x" check that a section name does not match by a shared beginning.
    const struct {
        const char *section;
        const char *keyword;
        size_t length;
        const char *value;
    } cases[] = {
        {"DOCS", "a/b", 3, "one"},     {"docs", "A/B/C", 3, "one"},
        {"docs", "A/B/C", 1, "newer"}, {"docs", "A/B/C", 5, nullptr},
        {"docs", "A/B/C", 2, nullptr}, {"docs", "", 0, ""}, // the section alone
        {"docs2", "x", 1, "three"},    {"docs", "upper", 5, nullptr},
        {"doc", "a", 1, nullptr},      {"docs2x", "", 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.section) + ":" + std::string(c.keyword, c.length));
        INI_SECTION keys;
        ini_section_open(&keys, table, c.section);
        const char *found = ini_section_value(&keys, c.keyword, c.length, nullptr);
        EXPECT_STREQ(found, c.value);
        // Compares addresses, not text: both lookups must arrive at the very same stored value,
        // even where two symbols share a name.
        EXPECT_EQ(found, ini_dyn_value(table, c.section, std::string(c.keyword, c.length).c_str(),
                                       nullptr));
    }

    // Sums of adjoining parts add up to the whole key's.
    INI_SECTION keys;
    ini_section_open(&keys, table, "docs");
    // The second part counts just the "B" of "B/C", so the parts make up "A/B". Since sums add up
    // and ignore case, a caller can lengthen a key piece by piece without summing it from the
    // start again.
    unsigned sum = ini_key_sum("A/", 2) + ini_key_sum("B/C", 1);
    EXPECT_EQ(sum, ini_key_sum("a/b", 3));
    EXPECT_STREQ(ini_section_find(&keys, "A/B/C", 3, sum, nullptr), "one");
    ini_section_open(&keys, nullptr, "docs");
    EXPECT_STREQ(ini_section_value(&keys, "a", 1, "none"), "none");
}

// The expected file shows every rule of the writer: the kept text, the
// unnamed section, capitals, escapes, an empty value and a long value.
TEST_F(IniTest, SaveWritesTheExpectedFile) {
    // With HOME set, a reference written without its escape would read back as "/u/x" instead of
    // "$(HOME)/x".
    ScopedEnv home("HOME", "/u");
    // Lines above "#*END" must survive the save; the section below it is replaced by the table's
    // contents and must vanish.
    write_file(at("out.cfg"), crlf({"; dorvel test configuration", "#\tkept as written", "",
                                    "#*END", "[old]", "gone = \"yes\""}));
    put("", "");
    put(":top", "first");
    put("server", "");
    put("server:port", "80");
    put("server:quote", "say \"hi\"");
    put("server:path", "C:\\dir\\(x)");
    put("server:home", "$(HOME)/x");
    put("server:lines", "one\ntwo");
    put("server:empty", nullptr);
    put("server:long", letters200().c_str());
    // "-" sorts before ":" in ASCII, so plain string order would put this key between "server" and
    // "server:port" and split the section in two.
    put("server-x:a", "1");
    put("ftp", "");
    put("ftp:port", "21");
    // The symbols a load would have left. The save goes to the path it is given, not to the name
    // recorded here.
    put("filename", "elsewhere.cfg");
    put("filedate", "20000420");
    put("filetime", "20523700");

    ASSERT_EQ(ini_dyn_save(table, at("out.cfg").c_str()), 0);
    EXPECT_EQ(read_file(at("out.cfg")), fixture("utlini_saved.cfg"));
    EXPECT_EQ(entries(), std::vector<std::string>{"out.cfg"});

    // Everything reads back as it was, escapes and references included,
    // the unnamed section's keys too.
    CONFIG_TABLE *copy = ini_dyn_load(nullptr, at("out.cfg").c_str());
    for (const char *name : {":top", "server:port", "server:quote", "server:path", "server:home",
                             "server:lines", "server:long", "server-x:a", "ftp:port"}) {
        SCOPED_TRACE(name);
        EXPECT_STREQ(sym_get_value(copy, name, nullptr), value(name));
    }
    // Checked apart from the others because the original value was put in as null, and a file can
    // give back no more than an empty string.
    EXPECT_STREQ(sym_get_value(copy, "server:empty", nullptr), "");
    EXPECT_EQ(sym_lookup_symbol(copy, "old:gone"), nullptr);
    sym_delete_table(copy);
}

TEST_F(IniTest, SaveOfTwoSections) {
    // A file without "#*END" keeps none of its text.
    load("two.cfg", "; old comment\n[server]\nport = 80\n[ftp]\nport = 21\n");
    ASSERT_EQ(ini_dyn_save(table, at("two.cfg").c_str()), 0);
    // Sections come out sorted by name, whatever their order in the file that was loaded, and the
    // file symbols are not written.
    EXPECT_EQ(read_file(at("two.cfg")),
              "#*END\n\n[Ftp]\n    Port = \"21\"\n\n[Server]\n    Port = \"80\"\n");

    // Saving again keeps what an operator writes above the marker.
    write_file(at("two.cfg"), "# one\n; two\n" + read_file(at("two.cfg")));
    ASSERT_EQ(ini_dyn_save(table, at("two.cfg").c_str()), 0);
    EXPECT_EQ(read_file(at("two.cfg")),
              "# one\n; two\n#*END\n\n[Ftp]\n    Port = \"21\"\n\n[Server]\n    Port = \"80\"\n");
}

TEST_F(IniTest, LongValuesAreCarriedOnWithDashes) {
    std::string long_value = letters200();
    put("s:port", long_value.c_str());
    ASSERT_EQ(ini_dyn_save(table, at("long.cfg").c_str()), 0);
    std::string text = read_file(at("long.cfg"));
    std::string prefix = "#*END\n\n[S]\n    Port = \"";
    ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0);
    // The opening text before the value, four blanks and "Port = " with its quote, takes 12
    // characters. The first line therefore holds 64 letters and the next 76, both 76 characters
    // wide before the dash, and the last 60 letters follow.
    std::string expected = prefix + long_value.substr(0, 64) + "-\n" + long_value.substr(64, 76) +
                           "-\n" + long_value.substr(140) + "\"\n";
    EXPECT_EQ(text, expected);

    // A value whose characters end in "-" at the break still reads back.
    put("s:dash", (std::string(63, 'd') + "--" + std::string(20, 'e')).c_str());
    ASSERT_EQ(ini_dyn_save(table, at("long.cfg").c_str()), 0);
    CONFIG_TABLE *copy = ini_dyn_load(nullptr, at("long.cfg").c_str());
    EXPECT_STREQ(sym_get_value(copy, "s:port", nullptr), long_value.c_str());
    EXPECT_STREQ(sym_get_value(copy, "s:dash", nullptr), value("s:dash"));
    sym_delete_table(copy);
}

TEST_F(IniTest, SaveKeepsPermissionsAndLinks) {
    put("s:k", "v");
    write_file(at("mode.cfg"), "old\n");
    ASSERT_EQ(chmod(at("mode.cfg").c_str(), 0640), 0);
    ASSERT_EQ(ini_dyn_save(table, at("mode.cfg").c_str()), 0);
    struct stat status;
    ASSERT_EQ(stat(at("mode.cfg").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    // A new file gets what the umask allows, not the temporary file's 0600.
    mode_t mask = umask(022);
    ASSERT_EQ(ini_dyn_save(table, at("new.cfg").c_str()), 0);
    umask(mask);
    ASSERT_EQ(stat(at("new.cfg").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);

    // Through a symbolic link the file it names is rewritten.
    ASSERT_EQ(symlink("mode.cfg", at("link.cfg").c_str()), 0);
    // The new value tells this save apart from the earlier one into the same file.
    put("s:k", "through the link");
    ASSERT_EQ(ini_dyn_save(table, at("link.cfg").c_str()), 0);
    // stat would follow the link and report on the target. lstat shows that the link itself is
    // still there and was not replaced by a plain file.
    ASSERT_EQ(lstat(at("link.cfg").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_NE(read_file(at("mode.cfg")).find("through the link"), std::string::npos);

    EXPECT_EQ(ini_dyn_save(table, at("no/such/dir.cfg").c_str()), -1);
}

// A save that cannot be written completely leaves the old file as it was
// and no temporary file behind.
TEST_F(IniTest, FailedSaveLeavesTheOldFile) {
    std::string old_text = "# kept\n#*END\n[s]\n    K = \"old\"\n";
    // Twenty keys of 2000 characters overflow the output buffer, so a write fails while lines are
    // still being produced. A single key passes the 512 byte limit but is meant to stay in the
    // buffer until the end, so the error appears at the last flush.
    struct {
        const char *what;
        int keys;
        rlim_t limit; // bytes a process may write to a file
    } cases[] = {
        {"a line write fails", 20, 4096},
        {"only the final flush fails", 1, 512},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(at("full.cfg"), old_text);
        // Starts without the keys of the case before, so that the second case really has one key.
        sym_delete_table(table);
        table = nullptr;
        std::string big(2000, 'v');
        for (int i = 0; i < c.keys; i++) put(("s:k" + std::to_string(i)).c_str(), big.c_str());

        // The size limit holds for a whole process, and a lowered hard limit cannot normally be
        // raised again, so a child takes it on.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The signal's default action would kill the child. Ignored, it lets the write fail
            // with an error, which is the path under test.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {c.limit, c.limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
            // _exit keeps the child from running the test program's own exit handling. Status 0
            // means the save reported failure, 1 that it claimed success and 2 that the limit
            // could not be set.
            _exit(ini_dyn_save(table, at("full.cfg").c_str()) == -1 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(read_file(at("full.cfg")), old_text);
        EXPECT_EQ(entries(), std::vector<std::string>{"full.cfg"});
    }
}

TEST_F(IniTest, ScanAndFindSections) {
    write_file(at("scan.cfg"), "[Server]\nPort = 80 ; web\n[FTP]\nPort = \"21\" ; ftp\n"
                               "Root = \"a\\\"b\"\n[last]\n");
    FILE *file = fopen(at("scan.cfg").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char *keyword, *value;

    // TRUE searches from the start of the file, FALSE from the current position, as the searches
    // for "server" further down show.
    EXPECT_TRUE(ini_find_section(file, "ftp", TRUE));
    EXPECT_TRUE(ini_scan_section(file, &keyword, &value));
    EXPECT_STREQ(keyword, "port");
    // The scanner folds the keyword and drops the comment but hands over quotes and escapes
    // untouched, unlike a load, which would give 21.
    EXPECT_STREQ(value, "\"21\"");
    EXPECT_TRUE(ini_scan_section(file, &keyword, &value));
    EXPECT_STREQ(keyword, "root");
    EXPECT_STREQ(value, "\"a\\\"b\"");
    // FALSE ends the section in two ways: at the next header the keyword is that section's name
    // and the value null, while at the end of the file the keyword is null as well.
    EXPECT_FALSE(ini_scan_section(file, &keyword, &value));
    EXPECT_STREQ(keyword, "last");
    EXPECT_EQ(value, nullptr);
    EXPECT_FALSE(ini_scan_section(file, &keyword, &value));
    EXPECT_EQ(keyword, nullptr);

    EXPECT_FALSE(ini_find_section(file, "server", FALSE)); // already passed
    EXPECT_TRUE(ini_find_section(file, "SERVER", TRUE));
    EXPECT_TRUE(ini_scan_section(file, &keyword, &value));
    EXPECT_STREQ(value, "80");
    EXPECT_FALSE(ini_find_section(file, "nosuch", TRUE));
    fclose(file);
}

TEST(IniDeathTest, MissingArgumentsAbort) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // An empty table is enough to get past the check for a null table, so that the other argument
    // is what sets off the assertion.
    CONFIG_TABLE table = {};
    EXPECT_DEATH(ini_dyn_load(nullptr, nullptr), "Assertion failed: utlini, line");
    EXPECT_DEATH(ini_dyn_save(nullptr, "x.cfg"), "Assertion failed: utlini, line");
    EXPECT_DEATH(ini_dyn_save(&table, nullptr), "Assertion failed: utlini, line");
    EXPECT_DEATH(ini_dyn_value(&table, nullptr, "k", "d"), "Assertion failed: utlini, line");
    EXPECT_DEATH(ini_dyn_values(&table, "s", "k", nullptr), "Assertion failed: utlini, line");
}

} // namespace
