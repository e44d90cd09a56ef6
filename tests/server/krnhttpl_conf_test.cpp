// Configuration look-ups, the built-in defaults and the library's start-up.
#include "server/krnhttpl_conf.h"

#include <string>
#include <vector>

#include <sys/stat.h>

#include "tests/conskit.h"
#include "tests/testkit.h"
#include "utl/utltron.h"

// Checks how a configuration value is found and how the library is started and stopped. Each test
// writes its own configuration files under relative names, lets http_init or http_config work on
// them, and then reads the outcome from the library's globals, the captured console or the disk.
// Because globals such as config and defaults outlive a test, http_term runs both before and after
// each one.
static const char module_name[] = "krnhttpl_conf_test";

namespace {

using testkit::console_lines;

time_t fixed_clock(void) {
    return 784111777; // 1994-11-06 08:49:37 UTC
}

class HttpConfigTest : public testkit::TempDirTest {
  protected:
    HttpConfigTest() : TempDirTest("krnhttpl_conf", true) {}
    void SetUp() override {
        http_term(); // starts from no library state, whatever ran before
        TempDirTest::SetUp();
        console_set_mode(0);
    }
    void TearDown() override {
        // The order matters: http_term deletes a table the library loaded and sets config to NULL,
        // so what is left in config belongs to the test. Deleting first would free a loaded table
        // twice.
        http_term();
        if (config) sym_delete_table(config); // a table the test made itself
        config = NULL;
        console_capture(NULL, 'w');
        date_set_clock(NULL);
        TempDirTest::TearDown();
    }
    // Keeps the order of the console lines and drops the rest, so a test can compare the whole
    // list and also notice a warning too many.
    std::vector<std::string> warnings() const {
        std::vector<std::string> found;
        for (const std::string &line : console_lines)
            if (line.starts_with("Warning:")) found.push_back(line);
        return found;
    }

    testkit::ConsoleCapture console;
};

TEST_F(HttpConfigTest, LooksUpTableThenDefaultsThenEmpty) {
    // The line "timeout =" makes a key that is present with an empty value, which must not be
    // mistaken for a missing key.
    testkit::write_file("site.cfg", "[server]\ntimeout =\nkeep-alive = 0\n");
    CONFIG_TABLE *empty = sym_create_table();
    CONFIG_TABLE *loaded = ini_dyn_load(NULL, "site.cfg");
    ASSERT_TRUE(empty && loaded);

    const struct {
        const CONFIG_TABLE *table;
        const char *key;
        const char *value;
    } cases[] = {
        {NULL, "server:timeout", ""}, // no table: not even the default
        {empty, "server:timeout", "30"},    {empty, "mime:gif", "image/gif"},
        {empty, "mime:.", "text/plain"},    {empty, "wsx:admin", "dvadmin"},
        {empty, "Server:Timeout", ""}, // keys are looked up as given
        {empty, "filter:.pl", ""},          {empty, "server:default3", ""},
        {loaded, "server:timeout", ""}, // set empty in the file: the file wins
        {loaded, "server:keep-alive", "0"}, {loaded, "server:keep-alive-max", "50"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        const char *value = http_config(c.table, c.key);
        // Even a key found nowhere gives an empty string, so callers can use the result without a
        // test for NULL.
        ASSERT_NE(value, nullptr);
        EXPECT_STREQ(value, c.value);
    }
    // Neither table was ever put in config, so TearDown would not delete them.
    sym_delete_table(empty);
    sym_delete_table(loaded);
}

TEST_F(HttpConfigTest, BuiltInRowsMatchGoldenListing) {
    CONFIG_TABLE *empty = sym_create_table();
    std::string listing, section;
    // The list ends at a row without a name. A row without a value opens a section, whose name is
    // put before the names that follow, with nothing added in between.
    for (const CONFIG_ROW *row = config_list; row->name; row++) {
        if (row->value == NULL) {
            section = row->name;
            continue;
        }
        const std::string key = section + row->name;
        listing += key + "=" + http_config(empty, key.c_str()) + "\n";
    }
    EXPECT_EQ(listing, testkit::read_golden("defaults.txt"));
    // No http_init ran here: the look-ups above built the table of defaults.
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(defaults->size, uint32_t(CONFIG_DEFAULT_KEYS)); // no key given twice
    sym_delete_table(empty);
}

TEST_F(HttpConfigTest, InitLoadsDorvelCfgThenTheDefaultsFile) {
    // The time-out tells which file had the last word: 40 from this one, 50 from site.cfg, 60 from
    // other.cfg.
    testkit::write_file("dorvel.cfg", "[server]\n"
                                      "defaults = site.cfg\n"
                                      "timeout = 40\n"
                                      "refresh = 15\n"
                                      "keep_alive = 0\n"
                                      "[virtual-hosts]\n"
                                      "my_host = myhost.cfg\n");
    // The defaults file may name another one: only the first is read.
    testkit::write_file("site.cfg", "[server]\ntimeout = 50\ndefaults = other.cfg\n");
    testkit::write_file("other.cfg", "[server]\ntimeout = 60\n");
    // Has to be in place before http_init, which stamps the start time.
    date_set_clock(fixed_clock);

    http_init();
    ASSERT_NE(config, nullptr);
    EXPECT_TRUE(config_loaded);
    EXPECT_STREQ(http_config(config, "server:timeout"), "50");
    // Given in dorvel.cfg alone, so the second file adds to the first and does not replace it.
    EXPECT_STREQ(http_config(config, "server:refresh"), "15");
    EXPECT_STREQ(http_config(config, "server:keep-alive"), "1"); // "keep_alive" is not it
    // Exactly one warning: the underscore of my_host, in the virtual-hosts section, gives none.
    EXPECT_EQ(warnings(),
              std::vector<std::string>{"Warning: '_' in 'server:keep_alive' should probably '-'"});
    EXPECT_TRUE(defaults && wsx_aliases && http_dirs);
    EXPECT_EQ(date_started, timer_to_date(fixed_clock()));
    EXPECT_EQ(time_started, timer_to_time(fixed_clock()));

    http_term();
    EXPECT_EQ(config, nullptr); // the library loaded it, so it deletes it
    EXPECT_FALSE(config_loaded);
    EXPECT_TRUE(!defaults && !wsx_aliases && !http_dirs);
}

TEST_F(HttpConfigTest, InitLeavesTheTableOfMain) {
    testkit::write_file("main.cfg", "[server]\ntemp_dir = tmp\n");
    testkit::write_file("dorvel.cfg", "[server]\ntimeout = 40\n"); // not read
    CONFIG_TABLE *own = ini_dyn_load(NULL, "main.cfg");
    // A table already in config makes http_init use it and leave dorvel.cfg alone.
    config = own;

    http_init();
    EXPECT_EQ(config, own);
    EXPECT_FALSE(config_loaded);
    // The built-in 30, not the 40 of dorvel.cfg.
    EXPECT_STREQ(http_config(config, "server:timeout"), "30");
    EXPECT_EQ(warnings(),
              std::vector<std::string>{"Warning: '_' in 'server:temp_dir' should probably '-'"});

    http_term();
    EXPECT_EQ(config, own);
    EXPECT_TRUE(!defaults && !wsx_aliases && !http_dirs);
    EXPECT_STREQ(http_config(config, "mime:gif"), "image/gif"); // rebuilt on demand
}

TEST_F(HttpConfigTest, DebugSwitchAppendsTraceToDebugLog) {
    testkit::write_file("dorvel.cfg", "[server]\ndebug = 1\n");
    testkit::write_file("debug/debug.log", "earlier run\n", 0644);

    http_init();
    trace("while running");
    http_term();
    trace("after the end");

    const std::string log = testkit::read_file("debug/debug.log");
    EXPECT_TRUE(log.starts_with("earlier run\n")) << log;
    EXPECT_NE(log.find("while running"), std::string::npos) << log;
    EXPECT_EQ(log.find("after the end"), std::string::npos) << log;
}

TEST_F(HttpConfigTest, NoDebugLogWhenDebugIsOff) {
    testkit::write_file("dorvel.cfg", "[server]\ndebug = 0\n");
    // With the directory there, a missing log can only come from the switch.
    mkdir("debug", 0755);
    http_init();
    trace("not traced");
    http_term();
    EXPECT_FALSE(std::filesystem::exists("debug/debug.log"));
}

} // namespace
