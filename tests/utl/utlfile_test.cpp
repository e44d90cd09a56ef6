#include "utl/utlfile.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "utl/utlmem.h"

namespace {

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
}

class FileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mem_start = mem_used();
        char pattern[] = "/tmp/utlfile_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        EXPECT_EQ(mem_used(), mem_start);
    }
    std::string at(const std::string &name) const { return dir + "/" + name; }

    uint32_t mem_start = 0;
    std::string dir;
};

TEST_F(FileTest, DeviceNamesAreRefusedInEveryMode) {
    // Each file really exists, so only the name check can refuse it.
    std::filesystem::create_directory(at("NUL"));
    std::filesystem::create_directory(at("sub"));
    const char *names[] = {"con.txt", "sub/con.txt", "NUL/x.txt", "CON",   "aux",
                           "Prn.log", "com1",        "LPT9.doc",  "com1x", "sub/lpt0"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        std::string path = at(name);
        write_file(path, "keep\x1a");
        for (char mode : {'r', 'w', 'a'}) {
            FILE *stream = file_open(path.c_str(), mode);
            EXPECT_EQ(stream, nullptr) << mode;
            file_close(stream);
        }
        EXPECT_FALSE(safe_to_extend(path.c_str()));
        EXPECT_EQ(read_file(path), "keep\x1a");
    }
    // Backslashes separate components too.
    EXPECT_EQ(file_open((dir + "\\con.txt").c_str(), 'w'), nullptr);
    EXPECT_EQ(file_open("sub\\aux.c", 'r'), nullptr);
}

TEST_F(FileTest, NamesThatOnlyLookLikeDevicesOpen) {
    const char *names[] = {"console.txt", "icon", "com.txt",    "comx", "lpt",
                           "nul_",        "xcon", "con.tar.gz", "com"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        std::string path = at(name);
        for (char mode : {'w', 'a', 'r'}) {
            FILE *stream = file_open(path.c_str(), mode);
            EXPECT_NE(stream, nullptr) << mode;
            file_close(stream);
        }
    }
}

TEST_F(FileTest, OtherModesGiveNull) {
    std::string path = at("plain.txt");
    for (char mode : {'x', 'R', 'W', 'b', '+', '\0'}) {
        SCOPED_TRACE(static_cast<int>(mode));
        EXPECT_EQ(file_open(path.c_str(), mode), nullptr);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST_F(FileTest, WriteEndsLinesByTheCrlfFlag) {
    std::string path = at("lines.txt");
    file_crlf = FALSE;
    FILE *stream = file_open(path.c_str(), 'w');
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(file_crlf);

    const char *line = "abc";
    EXPECT_EQ(file_write(stream, line), line);
    EXPECT_NE(file_write(stream, ""), nullptr);
    file_crlf = FALSE;
    EXPECT_NE(file_write(stream, "lf only"), nullptr);
    file_crlf = TRUE;
    EXPECT_EQ(file_close(stream), 0);
    EXPECT_EQ(read_file(path), "abc\r\n\r\nlf only\n");
    EXPECT_EQ(file_close(nullptr), 0);
}

TEST_F(FileTest, WriteReportsFailure) {
    std::string path = at("readonly.txt");
    write_file(path, "data");
    FILE *stream = file_open(path.c_str(), 'r');
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(file_write(stream, "line"), nullptr);
    // An empty line still needs its line end written.
    EXPECT_EQ(file_write(stream, ""), nullptr);
    file_close(stream);
    EXPECT_EQ(read_file(path), "data");
}

TEST_F(FileTest, SafeToExtendDropsOneFinalCtrlZ) {
    struct Case {
        std::string before;
        std::string after;
    } cases[] = {
        {"abc\x1a", "abc"},
        {"\x1a", ""},
        {"a\x1a\x1a", "a\x1a"},
        {"a\x1a"
         "b",
         "a\x1a"
         "b"},
        {"abc", "abc"},
        {"", ""},
    };
    std::string path = at("extend.txt");
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.before));
        write_file(path, c.before);
        EXPECT_TRUE(safe_to_extend(path.c_str()));
        EXPECT_EQ(read_file(path), c.after);
    }

    std::string missing = at("missing.txt");
    EXPECT_TRUE(safe_to_extend(missing.c_str()));
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(FileTest, AppendContinuesWithoutCtrlZ) {
    std::string path = at("append.txt");
    write_file(path, "one\r\n\x1a");
    FILE *stream = file_open(path.c_str(), 'a');
    ASSERT_NE(stream, nullptr);
    EXPECT_NE(file_write(stream, "two"), nullptr);
    file_close(stream);
    EXPECT_EQ(read_file(path), "one\r\ntwo\r\n");

    // 'a' creates a missing file, 'w' truncates.
    std::string fresh = at("fresh.txt");
    stream = file_open(fresh.c_str(), 'a');
    ASSERT_NE(stream, nullptr);
    file_close(stream);
    EXPECT_TRUE(std::filesystem::exists(fresh));
    stream = file_open(path.c_str(), 'w');
    ASSERT_NE(stream, nullptr);
    file_close(stream);
    EXPECT_EQ(read_file(path), "");
}

TEST_F(FileTest, NullArgumentsAreAssertions) {
    // Forked child: it works in this test's directory instead of making its own.
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Case {
        const char *what;
        void (*call)();
    } cases[] = {
        {"open", [] { file_open(nullptr, 'r'); }},
        {"write stream", [] { file_write(nullptr, "x"); }},
        {"write line", [] { file_write(stdout, nullptr); }},
        {"extend", [] { safe_to_extend(nullptr); }},
    };
    const char *work = dir.c_str();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(
            {
                if (chdir(work) == 0) c.call();
            },
            "Assertion failed: utlfile");
    }
}

} // namespace
