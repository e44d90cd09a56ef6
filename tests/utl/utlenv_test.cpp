/*
 * Checks lookups in the process environment, its conversion to packed blocks, string tables and
 * symbol tables, and the way back from symbols. Most tests point environ at strings owned by the
 * fixture, call the function, compare copied texts and free the results. Where running out of
 * memory matters, a call is repeated with a later allocation failing each time until it succeeds,
 * and memory use must return to its starting value after each failure. The last test works on the
 * real environment instead.
 */
#include "utl/utlenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/testkit.h"
#include "utl/utlstr.h"

static const char module_name[] = "utlenv_test";

namespace {

using testkit::FailAllocations;

// Reads up to the null pointer that ends the table, so the table itself must not be null. The
// texts are copied, and the result stays valid after the table is freed.
std::vector<std::string> texts(const STRING_TABLE table) {
    std::vector<std::string> result;
    for (char **text = table; *text; text++) result.push_back(*text);
    return result;
}

// Puts a process environment of the given entries in place for the test
// (entries without "=" included, which setenv cannot make) and the real
// one back afterwards; checks that nothing tracked is left behind.
class EnvTest : public testkit::MemoryTest {
  protected:
    // The real environment goes back first, since environ still points into this fixture's
    // vectors, which are destroyed with it.
    void TearDown() override {
        environ = saved_;
        MemoryTest::TearDown();
    }
    // The order matters: the strings must be in their final place before their addresses are
    // taken, and the array must be complete, with its closing null, before environ points at it. A
    // second call replaces the first environment.
    void use_environment(std::vector<std::string> entries) {
        entries_ = std::move(entries);
        pointers_.clear();
        for (std::string &entry : entries_) pointers_.push_back(entry.data());
        pointers_.push_back(nullptr);
        environ = pointers_.data();
    }
    // Open to the tests so that they can change a character in place, which environ then shows
    // without any pointer changing.
    std::vector<std::string> entries_;

  private:
    // Read when the fixture is built, before a test can replace environ.
    char **saved_ = environ;
    std::vector<char *> pointers_;
};

TEST_F(EnvTest, VariablesWithDefaults) {
    use_environment({"PATH=/usr/bin:/bin", "EMPTY=", "NUM=42abc", "NEG=-7", "YES=yes", "NO=No",
                     "OFF=off", "F=False", "ZERO=0", "ONE=1", "lower=x"});
    // Looked up in upper case; the value itself, not a copy.
    EXPECT_EQ(env_get_string("path", "x"), environ[0] + 5);
    EXPECT_STREQ(env_get_string("PATH", "x"), "/usr/bin:/bin");
    const char deflt[] = "x";
    // A missing variable gives back the caller's own pointer, not a copy of the default.
    EXPECT_EQ(env_get_string("NOSUCH", deflt), deflt);
    EXPECT_EQ(env_get_string("nosuch", NULL), nullptr);
    EXPECT_STREQ(env_get_string("empty", "x"), "");
    EXPECT_EQ(env_get_string("lower", deflt), deflt); // only an upper-case name is found

    struct NumberCase {
        const char *name;
        long expected;
    };
    // Digits are read up to the first other character, so "42abc" gives 42. A variable that is set
    // but has no leading number gives 0; the default of 99 is for a missing one.
    const NumberCase numbers[] = {
        {"num", 42}, {"NEG", -7}, {"EMPTY", 0}, {"PATH", 0}, {"NOSUCH", 99}};
    for (const NumberCase &c : numbers) EXPECT_EQ(env_get_number(c.name, 99), c.expected) << c.name;

    struct BooleanCase {
        const char *name;
        Bool when_default_true, when_default_false;
    };
    // A variable that is set decides by its value, whatever the default: "No", "False" and "0" are
    // false, while "off" and an empty value count as true. The two columns differ for the missing
    // variable alone.
    const BooleanCase booleans[] = {
        {"yes", TRUE, TRUE}, {"no", FALSE, FALSE}, {"f", FALSE, FALSE},   {"zero", FALSE, FALSE},
        {"one", TRUE, TRUE}, {"off", TRUE, TRUE},  {"empty", TRUE, TRUE}, {"nosuch", TRUE, FALSE},
    };
    for (const BooleanCase &c : booleans) {
        EXPECT_EQ(env_get_boolean(c.name, TRUE), c.when_default_true) << c.name;
        EXPECT_EQ(env_get_boolean(c.name, FALSE), c.when_default_false) << c.name;
    }
}

TEST_F(EnvTest, PackedBlocks) {
    use_environment({"A=1", "BB=22"});
    SIZED_BLOCK *block = env2descr();
    ASSERT_NE(block, nullptr);
    const char packed[] = "A=1\0BB=22\0"; // and the literal's own NUL
    // The size is 4 bytes for "A=1" and 6 for "BB=22", each with its NUL, plus the final NUL: 11.
    ASSERT_EQ(block->size, sizeof(packed));
    EXPECT_EQ(memcmp(block->data, packed, sizeof(packed)), 0);
    STRING_TABLE table = descr2env(block);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(texts(table), (std::vector<std::string>{"A=1", "BB=22"}));
    strtfree(table);
    mem_free(block);

    // A cleared environment packs to the final NUL alone.
    environ = NULL;
    block = env2descr();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->size, 1u);
    table = descr2env(block);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0], nullptr);
    strtfree(table);
    mem_free(block);
}

TEST_F(EnvTest, EnvironmentToSymbols) {
    use_environment({"Path=/bin", "NOEQUALS", "a=b=c", "x-y=1", "EMPTY=", "path=/usr"});
    SYMBOL_TABLE *table = env2symb();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->size, 5u); // one per entry with "="
    // The name ends at the first "=", so the rest of "a=b=c" is the value. Names are put in upper
    // case but keep other characters, such as the hyphen in X-Y.
    EXPECT_STREQ(sym_get_value(table, "A", NULL), "b=c");
    EXPECT_STREQ(sym_get_value(table, "X-Y", NULL), "1");
    EXPECT_STREQ(sym_get_value(table, "EMPTY", NULL), "");
    EXPECT_EQ(sym_lookup_symbol(table, "NOEQUALS"), nullptr);
    EXPECT_EQ(sym_lookup_symbol(table, "a"), nullptr);
    // Both spellings of PATH are there; the later entry is the newer symbol.
    EXPECT_STREQ(sym_get_value(table, "PATH", NULL), "/usr");
    ASSERT_NE(table->symbols->next, nullptr);
    sym_delete_table(table);

    environ = NULL;
    table = env2symb();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->size, 0u);
    sym_delete_table(table);
}

// The table follows the environment however it changes, even an entry
// rewritten in place with a value of the same length.
TEST_F(EnvTest, EnvironmentToSymbolsFollowsChanges) {
    // Collects the symbols as texts, newest first, so the lists expected below run opposite to the
    // environment. The table is freed before returning, and each call therefore starts from a new
    // one.
    auto table_texts = [] {
        SYMBOL_TABLE *table = env2symb();
        std::vector<std::string> result;
        if (table == NULL) return result;
        for (const SYMBOL_ENTRY *symbol = table->symbols; symbol; symbol = symbol->next)
            result.push_back(std::string(symbol->name) + "=" + symbol->value);
        sym_delete_table(table);
        return result;
    };
    use_environment({"a=1", "B=2"});
    EXPECT_EQ(table_texts(), (std::vector<std::string>{"B=2", "A=1"}));
    EXPECT_EQ(table_texts(), (std::vector<std::string>{"B=2", "A=1"}));
    // Changes the value from 1 to 9 with the same pointers, entry count and length, so only a look
    // at the text itself can show it. The next change does the same to a name.
    entries_[0][2] = '9';
    EXPECT_EQ(table_texts(), (std::vector<std::string>{"B=2", "A=9"}));
    entries_[1][0] = 'c';
    EXPECT_EQ(table_texts(), (std::vector<std::string>{"C=2", "A=9"}));
    use_environment({"a=9", "c=2", "d=4"});
    EXPECT_EQ(table_texts(), (std::vector<std::string>{"D=4", "C=2", "A=9"}));
    use_environment({"a=9"});
    EXPECT_EQ(table_texts(), (std::vector<std::string>{"A=9"}));
    // The entry count grows here but the symbols stay the same; in the next step the count stays
    // and the symbols change.
    use_environment({"a=9", "NOEQUALS"});
    EXPECT_EQ(table_texts(), (std::vector<std::string>{"A=9"}));
    use_environment({"a=9", "X=Y"});
    EXPECT_EQ(table_texts(), (std::vector<std::string>{"X=Y", "A=9"}));
    environ = NULL;
    EXPECT_EQ(table_texts(), (std::vector<std::string>{}));
}

TEST_F(EnvTest, EnvironmentToSymbolsOutOfMemory) {
    use_environment({"A=1", "B=2", "NOEQUALS"});
    // The table, then the store its symbols are packed in.
    const uint32_t before = mem_used();
    for (int nth = 1;; nth++) {
        SYMBOL_TABLE *table;
        {
            // Limited to this one call, so that the checks and the freeing afterwards can allocate
            // normally.
            FailAllocations fail(nth);
            table = env2symb();
        }
        if (table == NULL) {
            EXPECT_EQ(mem_used(), before) << nth;
            // Ends the loop if the call keeps returning null for a reason other than the failed
            // allocation.
            ASSERT_LT(nth, 20);
            continue;
        }
        EXPECT_EQ(table->size, 2u);
        EXPECT_STREQ(sym_get_value(table, "B", NULL), "2");
        sym_delete_table(table);
        break;
    }
}

struct SymbolsCase {
    const char *what;
    std::vector<std::pair<const char *, const char *>> symbols; // name, value; oldest first
    std::vector<std::string> expected;                          // newest first
};

// A table's symbols as a program's environment: names in upper case with
// every character but letters and digits as "_", no value as "", and the
// texts packed straight into a block hold the same bytes as the string
// table's. Whichever allocation fails, nothing is left over.
TEST_F(EnvTest, SymbolsToEnvironment) {
    EXPECT_EQ(symb2env(NULL), nullptr);
    EXPECT_EQ(symb2envdescr(NULL), nullptr);
    // Each byte outside letters and digits becomes one underscore, so "caf\xe9\x7f~" ends in
    // three. Values are left alone, even with "=" in them. Names that become equal, such as path
    // and PATH, both stay.
    const SymbolsCase cases[] = {
        {"empty table", {}, {}},
        {"names mapped",
         {{"server-name", "a"},
          {"path", "/bin"},
          {"x.y 9", ""},
          {"Mixed_Case2", NULL},
          {"caf\xe9", "v=w"}},
         {"CAF_=v=w", "MIXED_CASE2=", "X_Y_9=", "PATH=/bin", "SERVER_NAME=a"}},
        {"duplicate names kept",
         {{"path", "/bin"}, {"PATH", "/usr/bin"}, {"caf\xe9\x7f~", "v=w"}},
         {"CAF___=v=w", "PATH=/usr/bin", "PATH=/bin"}},
    };
    for (const SymbolsCase &c : cases) {
        SCOPED_TRACE(c.what);
        SYMBOL_TABLE *table = sym_create_table();
        ASSERT_NE(table, nullptr);
        for (const auto &[name, value] : c.symbols) sym_create_symbol(table, name, value);

        // Taken with the symbol table already built, so it is the level to return to while that
        // table is still alive.
        const uint32_t before = mem_used();
        STRING_TABLE strings = NULL;
        for (int nth = 1;; nth++) {
            {
                FailAllocations fail(nth);
                strings = symb2env(table);
            }
            if (strings != NULL) break;
            EXPECT_EQ(mem_used(), before) << nth;
            ASSERT_LT(nth, 20);
        }
        EXPECT_EQ(texts(strings), c.expected);

        SIZED_BLOCK *expected = strt2descr(strings);
        strtfree(strings);
        ASSERT_NE(expected, nullptr);
        SIZED_BLOCK *block = symb2envdescr(table);
        ASSERT_NE(block, nullptr);
        // Compared with explicit sizes, because the blocks hold NULs between the texts and a plain
        // string comparison would stop at the first.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(block->data), block->size),
                  std::string(reinterpret_cast<char *>(expected->data), expected->size));
        mem_free(block);
        mem_free(expected);
        {
            FailAllocations fail(1);
            EXPECT_EQ(symb2envdescr(table), nullptr);
        }
        EXPECT_EQ(mem_used(), before);
        sym_delete_table(table);
    }
}

TEST_F(EnvTest, Copies) {
    use_environment({"A=1", "NOEQUALS", "C="});
    // A null argument means the current environment. Entries without "=" are copied too, unlike in
    // the symbol table.
    STRING_TABLE copy = env_copy(NULL);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(texts(copy), (std::vector<std::string>{"A=1", "NOEQUALS", "C="}));
    for (int i = 0; i < 3; i++) {
        EXPECT_NE(copy[i], environ[i]);
        // The tracked size is the text plus its NUL, which shows that each string has an
        // allocation of its own.
        EXPECT_EQ(mem_size(copy[i]), strlen(environ[i]) + 1); // tracked copies
    }

    STRING_TABLE second = env_copy(copy);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(texts(second), texts(copy));
    EXPECT_NE(second[0], copy[0]);
    strtfree(second);

    const uint32_t before = mem_used();
    for (int nth = 1;; nth++) {
        {
            FailAllocations fail(nth);
            second = env_copy(copy);
        }
        if (second != NULL) break;
        EXPECT_EQ(mem_used(), before) << nth;
        ASSERT_LT(nth, 20);
    }
    strtfree(second);
    strtfree(copy);

    environ = NULL;
    copy = env_copy(NULL);
    ASSERT_NE(copy, nullptr);
    // A cleared environment gives an empty table that still has to be freed, not a null result.
    EXPECT_EQ(copy[0], nullptr);
    strtfree(copy);
}

// The real environment survives the round trips unchanged. (setenv may
// move the environment's array, so this one keeps the real environment.)
TEST(EnvReal, RoundTrips) {
    // This test has no fixture to look for leftovers, so it compares the tracked memory itself at
    // the end.
    const uint32_t used = mem_used();
    ASSERT_EQ(setenv("DORVEL_ENV_TEST", "value", 1), 0);
    std::vector<std::string> expected;
    // Collected after setenv, so that the new variable is among the expected entries.
    for (char **entry = environ; *entry; entry++) expected.push_back(*entry);
    SIZED_BLOCK *block = env2descr();
    ASSERT_NE(block, nullptr);
    STRING_TABLE table = descr2env(block);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(texts(table), expected);
    EXPECT_STREQ(env_get_string("dorvel_env_test", NULL), "value");
    strtfree(table);
    mem_free(block);
    unsetenv("DORVEL_ENV_TEST");
    EXPECT_EQ(mem_used(), used);
}

} // namespace
