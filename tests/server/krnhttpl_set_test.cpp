// The settings record: what each typed row of config_list fills, the
// readings of each type's edge values, and the record's lifetime.
#include "server/krnhttpl_set.h"

#include <string>
#include <vector>

#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_ctx.h"
#include "tests/conskit.h"
#include "tests/testkit.h"

// Loads settings records from a symbol table and compares them as text. typed_rows turns
// config_list into full keys, field reads a row's member at its byte offset, and shown writes it
// out, so that differences can name the keys on which two records disagree without knowing the
// members. The usual path is to put a key in the fixture's table, load, compare and drop the
// record. A record keeps the state of its load, so a later change to the table needs another load
// to be seen. Warnings arrive in the shared console_lines, which has to be cleared before a test
// can count new ones.
static const char module_name[] = "krnhttpl_set_test";

namespace {

using testkit::console_lines;

// A typed row with its full key.
struct Row {
    std::string key;
    const CONFIG_ROW *row;
};

// Walks config_list up to the row without a name. A row without a value is a section heading: its
// name is kept as the prefix of the rows after it, so the order of the list matters. Nothing is
// put between prefix and name, so the colon of "server:timeout" has to come from the names
// themselves. SETTING_NONE rows are passed over, as they fill no field.
std::vector<Row> typed_rows() {
    std::vector<Row> rows;
    std::string section;
    for (const CONFIG_ROW *row = config_list; row->name; row++) {
        if (row->value == nullptr)
            section = row->name;
        else if (row->type != SETTING_NONE)
            rows.push_back({section + row->name, row});
    }
    return rows;
}

// Row->field is a byte offset into the record. The cast is unchecked, so T must be the very type
// that the row's type stands for; shown makes that choice in its switch.
template <class T> const T &field(const HTTP_SETTINGS *record, const CONFIG_ROW *row) {
    return *reinterpret_cast<const T *>(reinterpret_cast<const char *>(record) + row->field);
}

// A field written out, so that fields of every type compare alike.
std::string shown(const HTTP_SETTINGS *record, const CONFIG_ROW *row) {
    switch (row->type) {
    case SETTING_FLAG:
    case SETTING_FLAG_UNLESS_0:
    case SETTING_FLAG_EXACT:
        return field<bool>(record, row) ? "on" : "off";
    // Numbers are read as long, the durations below as their chrono types. The unit is written
    // too, so a list of expected texts can tell "30s" from "200ms".
    case SETTING_NUMBER:
        return std::to_string(field<long>(record, row));
    case SETTING_SECONDS:
    case SETTING_SECONDS_OR_HOUR:
        return std::to_string(field<std::chrono::seconds>(record, row).count()) + "s";
    case SETTING_MILLISECONDS:
        return std::to_string(field<std::chrono::milliseconds>(record, row).count()) + "ms";
    case SETTING_TEXT:
    case SETTING_PREFIX: {
        const char *text = field<const char *>(record, row);
        // A missing text is written without quotes, which keeps it apart from a text that reads
        // NULL and from the empty text, written as ''.
        return text ? "'" + std::string(text) + "'" : "NULL";
    }
    case SETTING_LIST:
    case SETTING_SECTION: {
        std::string items = "[";
        // The array must end in a null pointer, and the array pointer itself must not be null,
        // even for an empty list. Each item is followed by a semicolon: two pages read
        // "[index.htm;default.htm;]", none reads "[]".
        for (const char *const *item = field<const char *const *>(record, row); *item; item++)
            items += std::string(*item) + ";";
        return items + "]";
    }
    default:
        // A type without a case above looks the same in two records, so differences would never
        // report its row, and the test that changes each row in turn would fail on it.
        return "?";
    }
}

// A value of the key that none of the built-in defaults reads the same.
const char *other_value(const CONFIG_ROW *row) {
    switch (row->type) {
    case SETTING_FLAG:
    case SETTING_FLAG_EXACT:
        return row->value[0] == '1' ? "0" : "1";
    case SETTING_FLAG_UNLESS_0:
        return row->value[0] == '0' ? "1" : "0";
    case SETTING_NUMBER:
    case SETTING_SECONDS:
    case SETTING_SECONDS_OR_HOUR:
    case SETTING_MILLISECONDS:
        return "12345";
    default:
        return "other";
    }
}

class SettingsTest : public testkit::TempDirTest {
  protected:
    SettingsTest() : TempDirTest("krnhttpl_set", true) {}
    void SetUp() override {
        TempDirTest::SetUp();
        console_set_mode(0);
        table = sym_create_table();
        // Stands in for the name of a loaded file. EdgeValuesOfEachType expects to find it in the
        // warnings.
        sym_assume_symbol(table, "filename", "site.cfg");
    }
    void TearDown() override {
        sym_delete_table(table);
        TempDirTest::TearDown();
    }
    // Every typed field of the two records that differs, by key.
    static std::vector<std::string> differences(const HTTP_SETTINGS *one,
                                                const HTTP_SETTINGS *other) {
        std::vector<std::string> keys;
        for (const Row &row : typed_rows())
            if (shown(one, row.row) != shown(other, row.row)) keys.push_back(row.key);
        return keys;
    }

    testkit::ConsoleCapture console;
    CONFIG_TABLE *table = nullptr;
};

TEST_F(SettingsTest, EveryRowFillsItsOwnFieldFromItsKey) {
    const HTTP_SETTINGS *builtin = http_settings_load(table);
    ASSERT_NE(builtin, nullptr);
    EXPECT_TRUE(differences(builtin, &server::builtin_settings()).empty());
    const std::vector<Row> rows = typed_rows();
    // Guards against a walk that stops early: with few or no rows the loop below would pass
    // without having tested much.
    EXPECT_GT(rows.size(), 100u);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key);
        // Without the key: its default, and no text is NULL.
        EXPECT_NE(shown(builtin, row.row), "NULL");
        // The default written in the file reads the same.
        sym_assume_symbol(table, row.key.c_str(), row.row->value);
        const HTTP_SETTINGS *same = http_settings_load(table);
        ASSERT_NE(same, nullptr);
        // Comparing all fields, not just this row's, also catches a default whose written form
        // reads differently from the built-in one.
        EXPECT_TRUE(differences(builtin, same).empty());
        http_settings_drop(&same);
        // Another value changes that row's field and no other.
        sym_assume_symbol(table, row.key.c_str(), other_value(row.row));
        const HTTP_SETTINGS *changed = http_settings_load(table);
        ASSERT_NE(changed, nullptr);
        // Equality with a vector of one key says two things at once: the row's own field changed,
        // and no second row shares its offset or reads its key.
        EXPECT_EQ(differences(builtin, changed), std::vector<std::string>{row.key});
        http_settings_drop(&changed);
        // The table serves the whole loop, so the key must go again; otherwise the next row would
        // show two differences.
        sym_delete_symbol(table, sym_lookup_symbol(table, row.key.c_str()));
    }
    // Neither the defaults nor the values of other_value may be refused by the loader, so not one
    // warning is expected over the whole loop.
    EXPECT_TRUE(console_lines.empty());
    http_settings_drop(&builtin);
}

// Spells the expected values out by hand. The test above compares records with the table they come
// from and would not notice a default changed in the table itself.
TEST_F(SettingsTest, KnownDefaults) {
    const HTTP_SETTINGS *record = http_settings_load(table);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->cgi.timeout, std::chrono::seconds(60));
    EXPECT_EQ(record->cgi.monitor, std::chrono::milliseconds(200));
    EXPECT_EQ(record->server.timeout, std::chrono::seconds(30));
    EXPECT_EQ(record->server.keep_alive_max, 50);
    EXPECT_TRUE(record->server.keep_alive);
    EXPECT_FALSE(record->cgi.debug);
    EXPECT_FALSE(record->cgi.passargs);
    EXPECT_TRUE(record->cgi.stdio);
    EXPECT_TRUE(record->security.dirlist);
    EXPECT_FALSE(record->cgi.dirlist);
    EXPECT_STREQ(record->server.text_404, "@errors/text-404.htm");
    EXPECT_STREQ(record->accesslog.file.cycle_arg, "ac%yy%mm%dd.log");
    EXPECT_STREQ(record->serverlog.filename, "dorvel.log");
    // Stops here if the list is empty, since the next lines read on past the first entry.
    ASSERT_NE(record->server.default_pages[0], nullptr);
    EXPECT_STREQ(record->server.default_pages[0], "index.htm");
    EXPECT_STREQ(record->server.default_pages[1], "default.htm");
    EXPECT_EQ(record->server.default_pages[2], nullptr);
    http_settings_drop(&record);
}

TEST_F(SettingsTest, EdgeValuesOfEachType) {
    // Larger than the greatest signed 64-bit number, 9223372036854775807, so it cannot be held in
    // a long. It begins with "1", and the flags, which look at text, take it without a warning.
    const char *const twenty_digits = "12345678901234567890";
    const struct {
        const char *key, *value, *shown;
        // Cases that leave this out expect a silent load. A refused value falls back to the row's
        // default and not to 0, as in "50" for "server:keep-alive-max".
        bool warned = false; // the value cannot be used: the default is, and the console says so
    } cases[] = {
        // On when it begins with "1".
        {"server:keep-alive", "", "off"},
        {"server:keep-alive", "0", "off"},
        {"server:keep-alive", "1x", "on"},
        {"server:keep-alive", "abc", "off"},
        {"server:keep-alive", twenty_digits, "on"},
        {"server:keep-alive", "-1", "off"},
        // On unless it begins with "0".
        {"cgi:debug", "", "on"},
        {"cgi:debug", "0", "off"},
        {"cgi:debug", "1x", "on"},
        {"cgi:debug", "abc", "on"},
        {"cgi:debug", twenty_digits, "on"},
        {"cgi:debug", "-1", "on"},
        // On only when exactly "1".
        {"security:dirlist", "", "off"},
        {"security:dirlist", "0", "off"},
        {"security:dirlist", "1", "on"},
        {"security:dirlist", "1x", "off"},
        {"security:dirlist", "abc", "off"},
        {"security:dirlist", twenty_digits, "off"},
        {"security:dirlist", "-1", "off"},
        // Whole numbers as atol reads them; one that does not fit is refused.
        {"server:keep-alive-max", "", "0"},
        {"server:keep-alive-max", "0", "0"},
        {"server:keep-alive-max", "1x", "1"},
        {"server:keep-alive-max", "abc", "0"},
        {"server:keep-alive-max", " 7", "7"},
        {"server:keep-alive-max", twenty_digits, "50", true},
        {"server:keep-alive-max", "-5", "-5"},
        {"server:keep-alive-max", "-12345678901234567890", "50", true},
        {"server:timeout", "", "0s"},
        {"server:timeout", "0", "0s"},
        {"server:timeout", "1x", "1s"},
        {"server:timeout", "abc", "0s"},
        {"server:timeout", twenty_digits, "30s", true},
        {"server:timeout", "-5", "-5s"},
        // "cgi:timeout": 0, or no number, is an hour.
        {"cgi:timeout", "", "3600s"},
        {"cgi:timeout", "0", "3600s"},
        {"cgi:timeout", "1x", "1s"},
        {"cgi:timeout", "abc", "3600s"},
        {"cgi:timeout", twenty_digits, "60s", true},
        {"cgi:timeout", "-5", "3600s"},
        {"cgi:monitor", "", "0ms"},
        {"cgi:monitor", "0", "0ms"},
        {"cgi:monitor", "1x", "1ms"},
        {"cgi:monitor", "abc", "0ms"},
        {"cgi:monitor", twenty_digits, "200ms", true},
        {"cgi:monitor", "-5", "-5ms"},
        // Texts as they stand; an empty name prefix is refused.
        {"server:hostname", "", "''"},
        {"server:hostname", "abc", "'abc'"},
        {"cgi:form-prefix", "", "'FORM_'", true},
        {"cgi:form-prefix", "0", "'0'"},
        // A list ends at its first empty item.
        {"server:default1", "", "[]"},
        {"server:default1", "home.htm", "[home.htm;default.htm;]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = '" + c.value + "'");
        const CONFIG_ROW *row = nullptr;
        // The vector of rows is gone after the loop, but the pointer kept from it leads into
        // config_list and stays valid.
        for (const Row &typed : typed_rows())
            if (typed.key == c.key) row = typed.row;
        ASSERT_NE(row, nullptr);
        // Exactly one line is expected for a refused value, so lines of an earlier case must not
        // be left over.
        console_lines.clear();
        sym_assume_symbol(table, c.key, c.value);
        const HTTP_SETTINGS *record = http_settings_load(table);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(shown(record, row), c.shown);
        if (c.warned) {
            ASSERT_EQ(console_lines.size(), 1u);
            EXPECT_NE(console_lines[0].find(c.key), std::string::npos) << console_lines[0];
            EXPECT_NE(console_lines[0].find("site.cfg"), std::string::npos) << console_lines[0];
        } else {
            EXPECT_TRUE(console_lines.empty());
        }
        http_settings_drop(&record);
        // Several cases use the same key, and others depend on defaults: "server:default1" set to
        // "home.htm" still expects "default.htm" as the second page.
        sym_delete_symbol(table, sym_lookup_symbol(table, c.key));
    }
}

// A host table is layered from "dorvel.cfg", the defaults file and the
// profile: the warning names the layer that set the value, and a file's
// value is told once however many hosts are built from it.
TEST_F(SettingsTest, WarningNamesTheFileThatSetTheValueOnce) {
    // Three values are too large, but "monitor" stands in both files and the later one replaces
    // it. Two warnings are therefore expected, and the 888... value must not be told.
    testkit::write_file(at("dorvel.cfg"), "[server]\ntimeout = 99999999999999999999\n"
                                          "[cgi]\nmonitor = 88888888888888888888\n");
    testkit::write_file(at("host.cfg"), "[cgi]\nmonitor = 77777777777777777777\n");
    // The first call, given no table, makes one; the second loads into that same table. The order
    // decides which file wins.
    auto host_table = [] {
        CONFIG_TABLE *layered = ini_dyn_load(nullptr, "dorvel.cfg");
        ini_dyn_load(layered, "host.cfg");
        return layered;
    };
    CONFIG_TABLE *first = host_table();
    const HTTP_SETTINGS *record = http_settings_load(first);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->server.timeout, std::chrono::seconds(30));
    EXPECT_EQ(record->cgi.monitor, std::chrono::milliseconds(200));
    ASSERT_EQ(console_lines.size(), 2u);
    const struct {
        const char *key, *value, *file;
    } told[] = {{"cgi:monitor", "77777777777777777777", "host.cfg"},
                {"server:timeout", "99999999999999999999", "dorvel.cfg"}};
    for (const auto &line : told) {
        SCOPED_TRACE(line.key);
        const std::string expected = std::string("'") + line.key + "' = '" + line.value +
                                     "' in " + line.file + " cannot be used";
        // Searches all lines for each expected text, so the order in which the loader goes through
        // the keys does not matter.
        bool found = false;
        for (const std::string &text : console_lines)
            found = found || text.find(expected) != std::string::npos;
        EXPECT_TRUE(found) << console_lines[0] << "\n" << console_lines[1];
    }
    console_lines.clear();
    // A new table from the same two files: the values are refused again and the default is used,
    // but nothing more is said.
    CONFIG_TABLE *second = host_table();
    const HTTP_SETTINGS *other = http_settings_load(second);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->server.timeout, std::chrono::seconds(30));
    EXPECT_TRUE(console_lines.empty());
    http_settings_drop(&other);
    http_settings_drop(&record);
    sym_delete_table(second);
    sym_delete_table(first);
}

TEST_F(SettingsTest, ListTakesNumberedKeysUpToTheFirstEmpty) {
    sym_assume_symbol(table, "server:default2", "two.htm");
    sym_assume_symbol(table, "server:default3", "three.htm");
    // There is no fourth page, so the list ends before this one: "index.htm" from the default of
    // the first key, then two, three and the closing null.
    sym_assume_symbol(table, "server:default5", "five.htm");
    const HTTP_SETTINGS *record = http_settings_load(table);
    ASSERT_NE(record, nullptr);
    const char *const *pages = record->server.default_pages;
    // Evaluated from left to right, so a shorter list ends the check at its null and nothing
    // behind it is read.
    ASSERT_TRUE(pages[0] && pages[1] && pages[2]);
    EXPECT_STREQ(pages[0], "index.htm");
    EXPECT_STREQ(pages[1], "two.htm");
    EXPECT_STREQ(pages[2], "three.htm");
    EXPECT_EQ(pages[3], nullptr);
    http_settings_drop(&record);
}

// Without a table the built-in defaults are not used either: "server:timeout" is 0 and not 30.
// "cgi:timeout" becomes 3600 because an empty value there counts as an hour, and texts are empty
// strings, not null.
TEST_F(SettingsTest, NoTableReadsEveryKeyEmpty) {
    const HTTP_SETTINGS *record = http_settings_load(nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(record->server.keep_alive);
    EXPECT_EQ(record->server.timeout.count(), 0);
    EXPECT_EQ(record->cgi.timeout.count(), 3600);
    EXPECT_STREQ(record->server.temp_dir, "");
    EXPECT_EQ(record->server.default_pages[0], nullptr);
    http_settings_drop(&record);
}

TEST_F(SettingsTest, RecordOutlivesTheTableAndLastHolderFreesIt) {
    sym_assume_symbol(table, "server:text-404", "@old.htm");
    const HTTP_SETTINGS *record = http_settings_load(table);
    ASSERT_NE(record, nullptr);
    // Taking gives back the same record with one more holder, not a copy, so each of the two
    // pointers needs its own drop.
    const HTTP_SETTINGS *held = http_settings_take(record);
    EXPECT_EQ(held, record);
    sym_empty_table(table); // what a reload does to a table in place
    http_settings_drop(&record);
    EXPECT_EQ(record, nullptr);
    // The table has been emptied and one holder is gone. The text can still be read because the
    // record does not borrow it from the table.
    EXPECT_STREQ(held->server.text_404, "@old.htm");
    http_settings_drop(&held); // the memory balance shows it freed
}

TEST_F(SettingsTest, GlobalRecordIsSwappedWhole) {
    CONFIG_TABLE *saved = config;
    const HTTP_SETTINGS *saved_record = global_settings;
    // Keeps the record of the surrounding program out of reach of the reloads below, which replace
    // whatever is here.
    global_settings = nullptr;
    config = table;
    sym_assume_symbol(table, "server:timeout", "5");
    ASSERT_EQ(http_settings_reload(), 0);
    // Holds the first record across the next reload. Without this the reload could free it, and
    // the last check on "before" would read freed memory.
    const HTTP_SETTINGS *before = http_settings_take(global_settings);
    sym_assume_symbol(table, "server:timeout", "9");
    EXPECT_EQ(global_settings->server.timeout.count(), 5); // until the next reload
    ASSERT_EQ(http_settings_reload(), 0);
    EXPECT_EQ(global_settings->server.timeout.count(), 9);
    EXPECT_EQ(before->server.timeout.count(), 5);
    http_settings_drop(&before);
    // The record made here must be dropped before the saved pointer is put back, or nothing would
    // lead to it any more. The config pointer is restored as well, since TearDown deletes the
    // table it leads to.
    http_settings_drop(&global_settings);
    config = saved;
    global_settings = saved_record;
}

TEST_F(SettingsTest, ViewReadsTheContextsRecordElseItsTableAsItIsNow) {
    // The braces set the members to zero, so there is no settings record at first and the view has
    // to turn to the table.
    HTTP_CONTEXT context{};
    context.config = table;
    sym_assume_symbol(table, "server:hostname", "one");
    {
        const server::settings_view view(&context);
        EXPECT_STREQ(view->server.hostname, "one");
    }
    sym_assume_symbol(table, "server:hostname", "two");
    {
        // A second view is needed to see "two"; each is built in its own block and is gone before
        // the table changes again.
        const server::settings_view view(&context);
        EXPECT_STREQ(view->server.hostname, "two");
    }
    const HTTP_SETTINGS *record = http_settings_load(table);
    ASSERT_NE(record, nullptr);
    context.settings = record;
    sym_assume_symbol(table, "server:hostname", "three");
    {
        const server::settings_view view(&context);
        EXPECT_STREQ(view->server.hostname, "two"); // the held record
    }
    // The context was lent the pointer without taking a hold, so this one drop is enough, and it
    // must come after the last view.
    http_settings_drop(&record);
}

} // namespace
