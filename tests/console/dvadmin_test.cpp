// The console agent: its start-up and its dialog, read back from the
// tables the kernel holds.
#include <gtest/gtest.h>

#include <string>

#include "console/dvadmin.h"
#include "console/dvadmin_priv.h"
#include "server/krnhttpl_conf.h"
#include "krn/krnlib.h"
#include "krn/krnoper.h"
#include "tests/conskit.h"
#include "tests/krnkit.h"
#include "tests/testkit.h"
#include "utl/utlsymb.h"

static const char module_name[] = "dvadmin_test";

namespace {

class ConsoleAgent : public testkit::MemoryTest {
  protected:
    void SetUp() override {
        MemoryTest::SetUp();
        ASSERT_EQ(krn_init(), 0);
    }
    void TearDown() override {
        krn_term();
        MemoryTest::TearDown();
    }

    // The agent takes the console for its pages; the capture gives it back.
    testkit::ConsoleCapture console;
};

TEST_F(ConsoleAgent, StartsOnceWithThreadMainAndItsDialog) {
    const AGENT *agent = testkit::expect_started({.name = "dvadmin",
                                                  .threads = 1,
                                                  .max_threads = 1,
                                                  .thread_names = {"main"},
                                                  .golden = "dvadmin.dlg",
                                                  .init = dvadmin_init});
    ASSERT_NE(agent, nullptr);
    EXPECT_NE(agent_lookup("krnoper"), nullptr) << "the operator agent is started";
    EXPECT_EQ(agent->nbr_states, 31);
    EXPECT_EQ(agent->nbr_events, 67);
    EXPECT_EQ(agent->nbr_modules, 145);
    krn_shutdown();
    krn_exec_full();
    EXPECT_EQ(thread_lookup("dvadmin", "main"), nullptr);
}

// What a page stores for a value, by the type of its field: the key's
// text, or no key where the value is the built-in default.
TEST(ConsoleValues, StoredOnlyWhenTheyDifferFromTheDefault) {
    struct Case {
        const char *key, *value;
        int type;
        const char *stored; // NULL: no key
    };
    const Case cases[] = {
        {"server:timeout", "007", FORM_NUMERIC, "7"},
        {"server:timeout", "0", FORM_NUMERIC, "0"},
        {"server:timeout", "030", FORM_NUMERIC, NULL}, // the default, 30
        {"server:limit", "0", FORM_NUMERIC, NULL},
        {"server:debug", "0", FORM_BOOLEAN, NULL},
        {"server:debug", "1", FORM_BOOLEAN, "1"},
        {"server:webpages", "./webpages", FORM_TEXTUAL, NULL},
        {"server:webpages", "./webpages/", FORM_TEXTUAL, "./webpages/"},
        {"server:webpages", "007", FORM_TEXTBOX, "007"}, // text stays text
        {"server:timeout", "5", FORM_RLABEL, NULL},      // no value of its own
    };
    load_defaults_table();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        CONFIG_TABLE *table = sym_create_table();
        ASSERT_NE(table, nullptr);
        sym_assume_symbol(table, c.key, "earlier");
        EXPECT_EQ(dvadmin::is_default(c.key, c.value, c.type), c.stored == NULL);
        dvadmin::store_value(table, c.key, c.value, c.type);
        const char *stored = sym_get_value(table, c.key, NULL);
        if (c.stored) {
            EXPECT_STREQ(stored, c.stored);
        } else {
            EXPECT_EQ(stored, nullptr) << "the key goes back to its default";
        }
        sym_delete_table(table);
    }
    http_term();
}

// A list row's name becomes the key of an ini file: what would end the
// key, open a section, begin a comment or vanish on reading is refused.
TEST(ConsoleLists, NamesThatCannotBeKeysAreRefused) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"/images", true}, {"shtml", true},     {"www.example.com", true},
        {"a#b;c", true},   {"PATH_INFO", true}, {"a b", true},
        {"", false},       {"a:b", false},      {"a=b", false},
        {"[a", false},     {"a]", false},       {"a\"b", false},
        {"a\tb", false},   {"a\x7f", false},    {std::string("a\0b", 3), false},
        {"#a", false},     {";a", false},       {" a", false},
        {"a ", false},     {"\ta", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("'" + c.name + "'");
        EXPECT_EQ(dvadmin::list_name_valid(c.name), c.valid);
    }
}

} // namespace
