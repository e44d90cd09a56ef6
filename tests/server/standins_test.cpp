// The stand-in CGI functions and the temporary names.
#include <gtest/gtest.h>

#include "tests/testkit.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "server/krnhttpl_cgi.h"
#include "server/krnhttpl_conf.h"
#include "utl/utlsymb.h"

static const char module_name[] = "standins_test";

namespace {

// -- The stand-in CGI functions and the temporary names ------------------------

class PipeNameTest : public testkit::TempDirTest {
  protected:
    PipeNameTest() : TempDirTest("standins_cgi", true) {}
    void SetUp() override {
        http_term(); // the built-in defaults are built afresh and released here
        TempDirTest::SetUp();
        table = sym_create_table();
        ASSERT_NE(table, nullptr);
        context.config = table;
    }
    void TearDown() override {
        sym_delete_table(table);
        http_term();
        TempDirTest::TearDown();
    }
    void temp_dir(const std::string &value) {
        sym_assume_symbol(table, "server:temp-dir", value.c_str());
    }
    std::string pipe(const char *extension) {
        char *name = http_pipe(&context, extension);
        EXPECT_NE(name, nullptr);
        std::string text = name ? name : "";
        mem_free(name);
        return text;
    }

    HTTP_CONTEXT context{};
    CONFIG_TABLE *table = nullptr;
};

TEST_F(PipeNameTest, PipeNamesCountToNineThousandNineHundredNinetyNineAndWrap) {
    temp_dir(dir);
    const std::string first = pipe("cgi");
    ASSERT_EQ(first.size(), dir.size() + 1 + 12) << first; // "/pipeNNNN.cgi"
    ASSERT_EQ(first.substr(0, dir.size() + 5), dir + "/pipe");
    int number = std::stoi(first.substr(dir.size() + 5, 4));
    ASSERT_GE(number, 1);
    ASSERT_LE(number, 9999);
    EXPECT_FALSE(std::filesystem::exists(first)) << "the file is not made";

    // Round once and a little further: every number follows the last, and
    // 9999 is followed by 1.
    char expected[64];
    bool wrapped = false;
    for (int i = 0; i < 10001; i++) {
        const int previous = number;
        number = number == 9999 ? 1 : number + 1;
        if (previous == 9999) wrapped = true;
        snprintf(expected, sizeof expected, "/pipe%04d.flt", number);
        const std::string name = pipe("flt");
        if (name != dir + expected) {
            ADD_FAILURE() << name << " after " << previous;
            break;
        }
    }
    EXPECT_TRUE(wrapped);
}

TEST_F(PipeNameTest, PipeNamesGoWhereTheTempDirSays) {
    // A path may name a variable; none of these does here.
    testkit::ScopedEnv no_spooldir("SPOOLDIR", nullptr), no_temp("TEMP", nullptr),
        no_nowhere("NOWHERE", nullptr);
    std::filesystem::create_directory("spooldir");
    struct Case {
        const char *temp_dir; // NULL: not set (the built-in "temp", missing here)
        const char *prefix;   // of the name up to "pipe"
    };
    const Case cases[] = {
        {"spooldir", "spooldir/"},
        {"nowhere", ""},
        {NULL, ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.temp_dir ? c.temp_dir : "(not set)");
        if (c.temp_dir)
            temp_dir(c.temp_dir);
        else
            sym_delete_symbol(table, sym_lookup_symbol(table, "server:temp-dir"));
        const std::string name = pipe("cgo");
        EXPECT_EQ(name.substr(0, name.size() - 12), c.prefix) << name;
        EXPECT_EQ(name.substr(name.size() - 12, 4), "pipe") << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".cgo") << name;
    }
}

} // namespace
