/*
 * Exercises the file utilities of utl/utlfile.h against real files in a temporary directory,
 * comparing return values, file contents, permissions and errno with fixed expectations. Most
 * tests either walk a table of cases or build up files step by step, so that later checks rely on
 * what earlier lines left on disk. Many names are relative and resolve only because the temporary
 * directory is current. The global file_crlf is shared with the library, so the line tests set it
 * before they look at it. WhereTest adds search directories and turns null results into text;
 * returned names and data blocks are released with mem_free.
 */
#include "utl/utlfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/testkit.h"
#include "utl/utlmem.h"

static const char module_name[] = "utlfile_test";

namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::ScopedEnv;
using testkit::set_mtime;
using testkit::write_file;

// Each test works in a fresh temporary directory, which is also the
// current directory while it runs.
class FileTest : public testkit::TempDirTest {
  protected:
    FileTest() : TempDirTest("utlfile", true) {}
};

TEST_F(FileTest, DeviceLikeNamesAreOrdinaryNames) {
    // "NUL/x.txt" needs a real directory called NUL, since opening for writing does not get a
    // missing parent made for it.
    fs::create_directory(at("NUL"));
    const char *names[] = {"con.txt", "NUL/x.txt", "CON", "aux", "Prn.log", "com1", "LPT9.doc"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        std::string path = at(name);
        FILE *stream = file_open(path.c_str(), 'w');
        ASSERT_NE(stream, nullptr);
        EXPECT_NE(file_write(stream, "keep"), nullptr);
        file_close(stream);
        // file_write left "keep" plus a line end, so the file is replaced here by exactly five
        // bytes. safe_to_extend must then cut the last one, which gives the size of 4 checked at
        // the end of the loop.
        write_file(path, "keep\x1a");
        EXPECT_TRUE(safe_to_extend(path.c_str()));
        EXPECT_EQ(read_file(path), "keep");
        stream = file_open(path.c_str(), 'r');
        EXPECT_NE(stream, nullptr);
        file_close(stream);
        EXPECT_EQ(get_file_size(path.c_str()), 4);
    }
}

TEST_F(FileTest, OtherModesGiveNull) {
    std::string path = at("plain.txt");
    for (char mode : {'x', 'R', 'W', 'b', '+', '\0'}) {
        // The mode is traced as a number because '\0' has no printable form.
        SCOPED_TRACE(static_cast<int>(mode));
        EXPECT_EQ(file_open(path.c_str(), mode), nullptr);
        // A rejected mode must leave nothing behind: had the file been opened for writing before
        // the mode was judged, an empty plain.txt would exist here.
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(FileTest, WriteEndsLinesWithLfWhateverTheFlagSays) {
    std::string path = at("lines.txt");
    // Cleared first so that the check after the open proves that opening in mode 'w' sets the
    // flag, and not that it was already set.
    file_crlf = FALSE;
    FILE *stream = file_open(path.c_str(), 'w');
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(file_crlf);

    const char *line = "abc";
    // Both sides are pointers, so this compares addresses: success returns the very line passed
    // in, and failure returns null.
    EXPECT_EQ(file_write(stream, line), line);
    EXPECT_NE(file_write(stream, ""), nullptr);
    // The flag is changed between writes and again before the close, so the content check below
    // covers both values. The three calls give "abc\n", "\n" and "still lf\n".
    file_crlf = FALSE;
    EXPECT_NE(file_write(stream, "still lf"), nullptr);
    file_crlf = TRUE;
    EXPECT_EQ(file_close(stream), 0);
    EXPECT_EQ(read_file(path), "abc\n\nstill lf\n");
    EXPECT_STREQ(file_eoln, "\n");
    EXPECT_EQ(file_close(nullptr), 0);
}

TEST_F(FileTest, WriteReportsFailure) {
    std::string path = at("readonly.txt");
    write_file(path, "data");
    // A stream opened for reading only is a simple way to make every write fail without filling a
    // disk.
    FILE *stream = file_open(path.c_str(), 'r');
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(file_write(stream, "line"), nullptr);
    // An empty line still needs its line end written.
    EXPECT_EQ(file_write(stream, ""), nullptr);
    file_close(stream);
    EXPECT_EQ(read_file(path), "data");
}

TEST_F(FileTest, SafeToExtendDropsOneFinalCtrlZ) {
    // Some literals below are split because a hex escape takes all the hex digits that follow it:
    // "\x1ab" would be one escape, not Ctrl-Z and a 'b'. Only a Ctrl-Z in the very last position
    // goes, and only one, so two at the end leave one.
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

    // A missing file counts as safe to extend, and the check must not create it.
    std::string missing = at("missing.txt");
    EXPECT_TRUE(safe_to_extend(missing.c_str()));
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(FileTest, AppendContinuesWithoutCtrlZ) {
    std::string path = at("append.txt");
    write_file(path, "one\r\n\x1a");
    FILE *stream = file_open(path.c_str(), 'a');
    ASSERT_NE(stream, nullptr);
    EXPECT_NE(file_write(stream, "two"), nullptr);
    file_close(stream);
    // Opening for append removed the Ctrl-Z but left the CR LF before it alone. The new line ends
    // in LF only, so the file now holds both kinds of line end.
    EXPECT_EQ(read_file(path), "one\r\ntwo\n");

    // 'a' creates a missing file, 'w' truncates.
    std::string fresh = at("fresh.txt");
    stream = file_open(fresh.c_str(), 'a');
    ASSERT_NE(stream, nullptr);
    file_close(stream);
    EXPECT_TRUE(fs::exists(fresh));
    stream = file_open(path.c_str(), 'w');
    ASSERT_NE(stream, nullptr);
    file_close(stream);
    EXPECT_EQ(read_file(path), "");
}

// ---------------------------------------------------------------------------
// Reading lines

// Reads every line with file_readn into a buffer of exactly limit + 1
// bytes, so the sanitizer sees any write past it.
std::vector<std::string> read_lines(const std::string &path, int limit) {
    std::vector<std::string> lines;
    FILE *stream = fopen(path.c_str(), "rb");
    // A file that cannot be opened gives the same empty list as an empty file, so a case expecting
    // no lines cannot tell the two apart.
    if (stream == nullptr) return lines;
    std::vector<char> buffer(static_cast<size_t>(limit) + 1);
    // The bound keeps a reader that never reports the end of the file from hanging the test; the
    // extra lines would then fail the comparison. A case may therefore not expect more than 100
    // lines.
    for (int guard = 0; guard < 100; guard++) {
        // file_read takes no limit, so FILE_LINE_MAX selects it here and also sizes its buffer.
        // Any other limit goes through file_readn.
        bool more = limit == FILE_LINE_MAX ? file_read(stream, buffer.data())
                                           : file_readn(stream, buffer.data(), limit);
        if (!more) break;
        // The text is copied because the next call reuses the buffer. It is taken as a C string,
        // so the reader has to terminate every line, even one that fills the limit.
        lines.emplace_back(buffer.data());
    }
    fclose(stream);
    return lines;
}

TEST_F(FileTest, ReadGivesLinesByTheRules) {
    // The marks sit on both sides of the expected cut. The first piece is 1024 characters and ends
    // in 'b' at index 1023; the second starts with 'c' and has the remaining 476. A cut that is
    // off by one shows at once.
    std::string long_line(1500, 'a');
    long_line[1023] = 'b';
    long_line[1024] = 'c';
    // Tabs fill up to the next multiple of 8: "ab\tc" gets six spaces, so 'c' lands in column 8
    // counted from 0. With a limit of 5 the same tab is cut to three spaces, the rest is dropped
    // and 'c' starts the next line. Ctrl-Z after some text ends that line and reading goes on, but
    // Ctrl-Z as the first character of a line ends the reading, so "abc" after it is never
    // returned.
    struct Case {
        const char *what;
        std::string data;
        int limit;
        std::vector<std::string> lines;
        // Expected state of file_crlf after the whole file has been read. A single CR anywhere is
        // enough to set it, even one with no LF behind it, and that CR is left out of the line.
        bool crlf;
    } cases[] = {
        {"tab", "\tx\n", FILE_LINE_MAX, {"        x"}, false},
        {"tab inside", "ab\tc\td\n", FILE_LINE_MAX, {"ab      c       d"}, false},
        {"crlf", "one\r\ntwo\r\n", FILE_LINE_MAX, {"one", "two"}, true},
        {"lone cr", "a\rb\n", FILE_LINE_MAX, {"ab"}, true},
        {"1500 characters",
         long_line + "\nnext\n",
         FILE_LINE_MAX,
         {long_line.substr(0, 1024), long_line.substr(1024), "next"},
         false},
        {"no final lf", "abc", FILE_LINE_MAX, {"abc"}, false},
        {"ctrl-z inside",
         "abc\x1a"
         "def",
         FILE_LINE_MAX,
         {"abc", "def"},
         false},
        {"ctrl-z first",
         "\x1a"
         "abc\n",
         FILE_LINE_MAX,
         {},
         false},
        {"empty lines", "\n\nx\n", FILE_LINE_MAX, {"", "", "x"}, false},
        {"empty file", "", FILE_LINE_MAX, {}, false},
        {"limit 4", "abcdefg\n", 4, {"abcd", "efg"}, false},
        {"tab past the limit", "ab\tc\n", 5, {"ab   ", "c"}, false},
    };
    std::string path = at("read.txt");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, c.data);
        // Reset for each case, so that a flag set by one with CR in its data cannot make the next
        // one look right or wrong.
        file_crlf = FALSE;
        std::vector<std::string> lines = read_lines(path, c.limit);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(file_crlf != FALSE, c.crlf);
    }
}

TEST_F(FileTest, SetEolnConvertsLineEnds) {
    struct Case {
        std::string src;
        // Upper bound on the characters taken from src. A size of 10 for shorter text shows that
        // the conversion stops earlier at a NUL or a Ctrl-Z, while 3 for "abcdef" shows that it
        // stops at the size. The case with a NUL inside gives its length explicitly, as the
        // literal alone would end at that NUL.
        dbyte size;
        // TRUE ends every line with CR LF without doubling a CR that is already there: "a\nb\r\n"
        // becomes "a\r\nb\r\n". FALSE leaves LF alone.
        Bool add_cr;
        std::string want;
    } cases[] = {
        {"a\nb\r\n", 10, TRUE, "a\r\nb\r\n"},
        {"a\r\nb\n\x1a", 10, FALSE, "a\nb\n"},
        {"abcdef", 3, FALSE, "abc"},
        {std::string("ab\0cd", 5), 5, FALSE, "ab"},
        {"", 4, TRUE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.src));
        // In the worst case every character is an LF that becomes CR LF, hence twice the length,
        // plus one byte for the NUL. The '#' fill means the terminator is there only if the
        // function wrote it.
        std::vector<char> dest(2 * c.src.size() + 1, '#');
        dbyte written = file_set_eoln(dest.data(), c.src.data(), c.size, c.add_cr);
        EXPECT_EQ(std::string(dest.data()), c.want);
        // The returned count leaves out the terminating NUL.
        EXPECT_EQ(written, c.want.size());
    }
}

// ---------------------------------------------------------------------------
// Search

class WhereTest : public FileTest {
  protected:
    void SetUp() override {
        // The base set-up comes first, so that whatever it prepares is in place before directories
        // are made below the temporary one.
        FileTest::SetUp();
        fs::create_directories(at("one"));
        fs::create_directories(at("two"));
        current = dir + "/";
    }
    std::string where(char mode, const char *path, const char *name, const char *ext) {
        const char *found = file_where(mode, path, name, ext);
        // A std::string must not be built from a null pointer, so null becomes a visible text.
        // Returning a string also copies the result before another search can run.
        return found ? found : "(null)";
    }
    std::string where_ext(char mode, const char *path, const char *name,
                          std::vector<const char *> exts) {
        // The list is passed by value, so the terminating null can be added here. An empty list
        // then holds just that terminator, which means no extension at all.
        exts.push_back(nullptr);
        const char *found = file_where_ext(mode, path, name, exts.data());
        return found ? found : "(null)";
    }
    // Prefix expected when a search finds a bare name in the current directory: such a result
    // comes back as a full path, not as the name that was given.
    std::string current;
};

TEST_F(WhereTest, ReadModeTriesTheNameBeforeAVariablesDirectories) {
    write_file(at("one/dorvel.cfg"), "");
    // The file exists only in "one" at first. Once a copy is made in the current directory the
    // same call must return that one, which proves that the name alone is tried before the listed
    // directories.
    ScopedEnv path("PATH", (dir + "/one:" + dir + "/two").c_str());
    EXPECT_EQ(where('r', "PATH", "dorvel", "cfg"), dir + "/one/dorvel.cfg");
    write_file(at("dorvel.cfg"), "");
    EXPECT_EQ(where('r', "PATH", "dorvel", "cfg"), current + "dorvel.cfg");
    // The variable's name is looked up in upper case.
    EXPECT_EQ(where('r', "path", "dorvel", "cfg"), current + "dorvel.cfg");
    // A fully specified name found as it stands is returned as it stands.
    EXPECT_EQ(where('r', "PATH", at("dorvel").c_str(), "cfg"), at("dorvel.cfg"));
    // Without a path only the name is tried.
    EXPECT_EQ(where('r', nullptr, "dorvel.cfg", nullptr), current + "dorvel.cfg");
    EXPECT_EQ(where('r', "", "missing", "cfg"), "(null)");

    // file_locate runs the same kind of search but returns an open stream, which the caller
    // closes, or null when nothing is found.
    FILE *stream = file_locate("PATH", "dorvel", "cfg");
    EXPECT_NE(stream, nullptr);
    file_close(stream);
    EXPECT_EQ(file_locate("PATH", "nowhere", "cfg"), nullptr);
}

TEST_F(WhereTest, LiteralListIsSearchedWithoutTheCurrentDirectory) {
    write_file(at("x.cfg"), "");
    write_file(at("two/x.cfg"), "");
    // A path argument is first taken as the name of an environment variable, in upper case, so
    // "one:two" would be looked up as ONE:TWO. Making sure that no such variable exists forces the
    // reading as a literal list.
    ScopedEnv unset("ONE:TWO", nullptr);
    // x.cfg also lies in the current directory, yet the result is the copy in "two": a literal
    // list does not try the bare name first. The result stays relative because the list entries
    // are.
    EXPECT_EQ(where('r', "one:two", "x", "cfg"), "two/x.cfg");
    EXPECT_EQ(where('r', "one/:two", "x.cfg", nullptr), "two/x.cfg");
    // Not found: NULL in mode 'r', the last candidate in other read modes.
    EXPECT_EQ(where('r', "one:two", "y", "cfg"), "(null)");
    EXPECT_EQ(where('x', "one:two", "y", "cfg"), "two/y.cfg");
    // An empty entry stands for the name alone; case is kept.
    EXPECT_EQ(where('r', "one::two", "x", "cfg"), "x.cfg");
    // Only the variable lookup uses upper case. As directories, ONE and TWO do not exist on a file
    // system that distinguishes case.
    EXPECT_EQ(where('r', "ONE:TWO", "x", "cfg"), "(null)");
}

TEST_F(WhereTest, StoreAndWriteModesDoNotSearch) {
    // None of the files named in this test exist: these modes build a name and do not look for the
    // file. Mode 's' puts the directory in front if it exists and the name is not absolute, and
    // otherwise uses the name alone. Mode 'w' ignores the directory even when it exists.
    EXPECT_EQ(where('s', "one", "server", "log"), "one/server.log");
    EXPECT_EQ(where('s', (dir + "/two/").c_str(), "server", "log"), dir + "/two/server.log");
    EXPECT_EQ(where('s', "missing", "server", "log"), "server.log");
    // An extension without a leading dot is only a default, so "server.txt" keeps its own.
    EXPECT_EQ(where('s', nullptr, "server.txt", "log"), "server.txt");
    EXPECT_EQ(where('s', "one", "/var/log/server", "log"), "/var/log/server.log");
    EXPECT_EQ(where('w', "one", "server", "log"), "server.log");
    EXPECT_EQ(where('w', nullptr, "dir.d/server", nullptr), "dir.d/server");
}

TEST_F(WhereTest, ExtensionRules) {
    write_file(at("prog.cmd"), "");
    write_file(at("prog.exe"), "");
    // The leading dot makes the difference: ".exe" replaces the extension of "prog.cmd", while
    // "exe" applies only to a name that has none. Both files exist, so the result shows which name
    // was tried. A dot in a directory part, as in "a.b/c", does not count as an extension.
    EXPECT_EQ(where('r', nullptr, "prog.cmd", ".exe"), current + "prog.exe");
    EXPECT_EQ(where('r', nullptr, "prog.cmd", "exe"), current + "prog.cmd");
    EXPECT_EQ(where('w', nullptr, "a.b/c", "txt"), "a.b/c.txt");
}

TEST_F(WhereTest, ExtensionListTriesNameFirstThenEachDirectory) {
    write_file(at("one/x.cfg"), "");
    write_file(at("two/x.ini"), "");
    ScopedEnv path("PATH", "one:two");
    // Directory order comes before extension order.
    EXPECT_EQ(where_ext('r', "PATH", "x", {"ini", "cfg"}), "one/x.cfg");
    write_file(at("x.ini"), "");
    EXPECT_EQ(where_ext('r', "PATH", "x", {"cfg", "ini"}), current + "x.ini");
    EXPECT_EQ(where_ext('r', "PATH", "x", {"xml"}), "(null)");
    // With nothing found, mode 'x' returns the last candidate, which is the last directory
    // combined with the last extension. Modes 's' and 'w' below use the first extension instead.
    EXPECT_EQ(where_ext('x', "PATH", "x", {"xml", "txt"}), "two/x.txt");
    EXPECT_EQ(where_ext('r', "PATH", "x.ini", {}), current + "x.ini");
    EXPECT_EQ(where_ext('s', "one", "x", {"log", "txt"}), "one/x.log");
    EXPECT_EQ(where_ext('w', "one", "x", {"log", "txt"}), "x.log");
}

TEST_F(WhereTest, NoFixedLimitOnPathsOrNames) {
    // A 3000-character PATH of missing directories, the real one last.
    std::string list;
    while (list.size() < 3000) list += dir + "/no-such-directory:";
    list += dir + "/two";
    ScopedEnv path("PATH", list.c_str());
    // The only match lies behind all the missing directories, so a list cut short at some fixed
    // length would give "(null)".
    write_file(at("two/found.cfg"), "");
    EXPECT_EQ(where('r', "PATH", "found", "cfg"), dir + "/two/found.cfg");
    EXPECT_EQ(where('x', "PATH", "lost", "cfg"), dir + "/two/lost.cfg");

    std::string name;
    while (name.size() < 1500) name += "deeper/";
    // The loop stops at 215 repeats of seven characters, 1505 in all, so the finished name has
    // 1509. No such directories are made, as modes 'w' and 's' do not need them.
    name += "file";
    EXPECT_EQ(where('w', nullptr, name.c_str(), "txt"), name + ".txt");
    EXPECT_EQ(where('s', "one", name.c_str(), nullptr), "one/" + name);

    // A previous result may be passed back in.
    const char *first = file_where('w', nullptr, "a", "txt");
    // The first call returned "a.txt" and the dotted ".log" replaces that extension. The search
    // therefore has to read its input before it overwrites the storage of its last result.
    EXPECT_EQ(where('w', nullptr, first, ".log"), "a.log");
}

// ---------------------------------------------------------------------------
// Names and extensions

TEST_F(FileTest, ExtensionFunctions) {
    using Fn = char *(*)(char *, const char *, const char *);
    // Three rules for the same arguments: "default" adds the extension only if the name has none,
    // "fixed" always replaces it and drops it when given null, and "add" replaces it only when the
    // new one begins with a dot. A dot in a directory part is not an extension in any of them.
    struct Case {
        const char *what;
        Fn fn;
        const char *src;
        const char *ext;
        const char *want;
    } cases[] = {
        {"default", default_extension, "a", "txt", "a.txt"},
        {"default", default_extension, "a", ".txt", "a.txt"},
        {"default", default_extension, "a.c", "txt", "a.c"},
        {"default", default_extension, "dir.d/a", "txt", "dir.d/a.txt"},
        {"default", default_extension, "a", nullptr, "a"},
        {"default", default_extension, "a", "", "a"},
        {"fixed", fixed_extension, "a.c", "txt", "a.txt"},
        {"fixed", fixed_extension, "a.b.c", ".x", "a.b.x"},
        {"fixed", fixed_extension, "dir.d/a", "txt", "dir.d/a.txt"},
        {"fixed", fixed_extension, "a.c", nullptr, "a"},
        {"add", add_extension, "a.c", ".txt", "a.txt"},
        {"add", add_extension, "a.c", "txt", "a.c"},
        {"add", add_extension, "a", "txt", "a.txt"},
        {"add", add_extension, "a.c", nullptr, "a.c"},
        {"add", add_extension, "a.c", "", "a.c"},
    };
    for (const Case &c : cases) {
        // A null extension is a valid case, so the trace text has to guard against adding a null
        // pointer to a string.
        SCOPED_TRACE(std::string(c.what) + " " + c.src + " " + (c.ext ? c.ext : "NULL"));
        char dest[64] = "";
        // Compares pointers: each function returns its destination buffer, which lets calls be
        // nested.
        EXPECT_EQ(c.fn(dest, c.src, c.ext), dest);
        EXPECT_STREQ(dest, c.want);
        // The destination may be the source.
        char same[64];
        strcpy(same, c.src);
        EXPECT_STREQ(c.fn(same, same, c.ext), c.want);
    }
}

TEST_F(FileTest, StripFunctions) {
    struct Case {
        const char *name;
        const char *no_extension;
        const char *no_path;
        // A name without a slash has the directory ".", and "/c" has "/" rather than an empty
        // string. A trailing slash leaves the file name empty, so "a/b/" splits into "a/b" and "".
        const char *directory;
    } cases[] = {
        {"a/b/c.txt", "a/b/c", "c.txt", "a/b"},
        {"dir.d/a", "dir.d/a", "a", "dir.d"},
        {"a.b.c", "a.b", "a.b.c", "."},
        {"/c", "/c", "c", "/"},
        {"a/b/", "a/b/", "", "a/b"},
        {"", "", "", "."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[64];
        strcpy(buffer, c.name);
        EXPECT_STREQ(strip_extension(buffer), c.no_extension);
        // The buffer is filled again because the previous call may have shortened the name in
        // place. strip_file_name is given the case's own constant text, so it must leave its
        // argument as it is.
        strcpy(buffer, c.name);
        EXPECT_STREQ(strip_file_path(buffer), c.no_path);
        EXPECT_STREQ(strip_file_name(c.name), c.directory);
    }
    std::string long_name(1500, 'd');
    EXPECT_EQ(strip_file_name((long_name + "/x").c_str()), long_name);
}

TEST_F(FileTest, NewFilenameTakesTheFirstFreeNumber) {
    char *name = get_new_filename("x");
    EXPECT_STREQ(name, "x_000");
    mem_free(name);
    write_file(at("x_000"), "");
    // A gap is left on purpose: with 000 and 002 taken the answer has to be 001, not one more than
    // the highest number.
    write_file(at("x_002"), "");
    name = get_new_filename("x");
    EXPECT_STREQ(name, "x_001");
    mem_free(name);
}

// ---------------------------------------------------------------------------
// Copying, file system operations, properties

TEST_F(FileTest, CopyAndConcat) {
    std::string data;
    // As 7 is odd, i * 7 passes through all 256 byte values before repeating. The data therefore
    // holds NUL, CR, LF and Ctrl-Z, and any text conversion or early stop would change the copy.
    for (int i = 0; i < 100000; i++) data += static_cast<char>(i * 7);
    write_file(at("src"), data);

    EXPECT_EQ(file_copy(at("dest").c_str(), at("src").c_str(), 'b'), 0);
    EXPECT_EQ(read_file(at("dest")), data);
    write_file(at("other"), "keep");
    // An existing destination gives 1 and is left untouched, which callers can tell from the -1 of
    // a real failure.
    EXPECT_EQ(file_copy(at("other").c_str(), at("src").c_str(), 't'), 1);
    EXPECT_EQ(read_file(at("other")), "keep");

    // A directory opens but cannot be read: an error, and no copy left.
    fs::create_directory(at("sub"));
    EXPECT_EQ(file_copy(at("fromdir").c_str(), at("sub").c_str(), 'b'), -1);
    EXPECT_FALSE(fs::exists(at("fromdir")));
    EXPECT_EQ(file_copy(at("x").c_str(), at("missing").c_str(), 'b'), -1);
    EXPECT_EQ(file_copy(at("nodir/x").c_str(), at("src").c_str(), 'b'), -1);

    // The argument order is the reverse of file_copy: the source comes first here and the file to
    // be extended second.
    EXPECT_EQ(file_concat(at("src").c_str(), at("other").c_str()), 0);
    EXPECT_EQ(read_file(at("other")), "keep" + data);
    EXPECT_EQ(file_concat(at("sub").c_str(), at("other").c_str()), -1);
    EXPECT_EQ(file_concat(at("missing").c_str(), at("other").c_str()), -1);
    EXPECT_EQ(file_concat(at("src").c_str(), at("nodir/x").c_str()), -1);

    EXPECT_EQ(file_rename(at("other").c_str(), at("renamed").c_str()), 0);
    EXPECT_FALSE(file_exists(at("other").c_str()));
    EXPECT_EQ(file_delete(at("renamed").c_str()), 0);
    EXPECT_EQ(file_delete(at("renamed").c_str()), -1);
    EXPECT_NE(file_rename(at("renamed").c_str(), at("x").c_str()), 0);
}

TEST_F(FileTest, Properties) {
    write_file(at("three"), "a\nb\n\nc");
    fs::create_directory(at("sub"));
    write_file(at("noaccess"), "");
    chmod(at("noaccess").c_str(), 0);

    EXPECT_TRUE(file_exists(at("three").c_str()));
    EXPECT_TRUE(file_exists(at("sub").c_str()));
    EXPECT_FALSE(file_exists(at("missing").c_str()));
    EXPECT_FALSE(file_exists(""));
    EXPECT_EQ(file_mode(""), 0);
    EXPECT_TRUE(S_ISREG(file_mode(at("three").c_str())));

    EXPECT_TRUE(file_is_directory(at("sub").c_str()));
    EXPECT_TRUE(file_is_directory(at("sub/").c_str()));
    EXPECT_TRUE(file_is_directory("/"));
    EXPECT_FALSE(file_is_directory(at("three").c_str()));
    EXPECT_TRUE(file_is_readable(at("three").c_str()));
    EXPECT_TRUE(file_is_readable(at("sub/").c_str()));
    // A trailing slash is accepted for a directory but makes the name of a regular file invalid.
    EXPECT_FALSE(file_is_readable(at("three/").c_str()));
    EXPECT_FALSE(file_is_readable(at("noaccess").c_str()));
    EXPECT_TRUE(file_is_writeable(at("three").c_str()));
    EXPECT_FALSE(file_is_writeable(at("noaccess").c_str()));
    EXPECT_FALSE(file_is_writeable(at("missing").c_str()));
    EXPECT_TRUE(file_is_legal("anything at all"));

    EXPECT_EQ(get_file_size(at("three").c_str()), 6);
    EXPECT_EQ(get_file_size(at("missing").c_str()), -1);
    // Line ends are counted, not lines: "a\nb\n\nc" has three LF characters, and the final "c"
    // without one adds nothing. A missing file gives 0 here but -1 for its size.
    EXPECT_EQ(get_file_lines(at("three").c_str()), 3);
    EXPECT_EQ(get_file_lines(at("missing").c_str()), 0);
    set_mtime(at("three"), 1000000000);
    EXPECT_EQ(get_file_time(at("three").c_str()), 1000000000);
    EXPECT_EQ(get_file_time(at("missing").c_str()), 0);

    // Sizes are 64-bit: a sparse file past 4 GiB.
    int handle = open(at("big").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(handle, 0);
    // ftruncate sets the length without writing the data. A size kept in 32 bits would come back
    // as 5000000000 - 4294967296 = 705032704.
    ASSERT_EQ(ftruncate(handle, 5000000000LL), 0);
    close(handle);
    EXPECT_EQ(get_file_size(at("big").c_str()), 5000000000LL);
}

TEST_F(FileTest, ExecutablesAndPrograms) {
    // The literal is split because 'E' is a hex digit and would otherwise become part of the
    // escape.
    write_file(at("tool"), "\x7f"
                           "ELF");
    chmod(at("tool").c_str(), 0755);
    write_file(at("script"), "#!/bin/sh\necho\n");
    write_file(at("plain"), "echo\n");
    write_file(at("plain.exe"), "");
    write_file(at("run.cmd"), "");
    fs::create_directory(at("bin"));
    write_file(at("bin/inpath"), "#!/bin/sh\n");
    write_file(at("bin/notexec"), "x");
    fs::create_directory(at("sub"));
    chmod(at("sub").c_str(), 0755);

    // Content decides: the ELF mark and "#!" count, whereas the extensions .exe and .cmd on empty
    // files do not. The directory has its execute bits set and must still be refused.
    struct Case {
        std::string name;
        bool executable;
    } cases[] = {
        {at("tool"), true},       {at("script"), true},   {at("plain"), false},
        {at("plain.exe"), false}, {at("run.cmd"), false}, {at("sub"), false},
        {at("missing"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(file_is_executable(c.name.c_str()) != FALSE, c.executable);
        EXPECT_EQ(file_is_program(c.name.c_str()) != FALSE, c.executable);
    }

    ScopedEnv path("PATH", (dir + "/nowhere:" + dir + "/bin").c_str());
    EXPECT_STREQ(file_exec_name("inpath"), (dir + "/bin/inpath").c_str());
    EXPECT_STREQ(file_exec_name(at("tool").c_str()), at("tool").c_str());
    // The name as given comes first.
    EXPECT_STREQ(file_exec_name("script"), "script");
    // bin/notexec lies in a PATH directory, so finding a file of that name is not enough; it must
    // also pass as executable.
    EXPECT_EQ(file_exec_name("notexec"), nullptr);
    EXPECT_EQ(file_exec_name("bin/inpath/"), nullptr);
    EXPECT_EQ(file_exec_name(""), nullptr);
    EXPECT_FALSE(file_is_program("plain"));
    EXPECT_TRUE(file_is_program("inpath"));
}

TEST_F(FileTest, HasChangedWhenTheTimeDiffersEitherWay) {
    std::string path = at("watched");
    write_file(path, "x");
    time_t stamp = 1700000000;
    set_mtime(path, stamp);
    // The recorded moment is split into a date and a time. Each check below shifts only one of the
    // two, so a comparison that looked at the date alone or at the time alone would fail one of
    // them.
    LONG_DATE date = timer_to_date(stamp);
    LONG_TIME time = timer_to_time(stamp);

    EXPECT_FALSE(file_has_changed(path.c_str(), date, time));
    // Recorded earlier: the file was written since.
    EXPECT_TRUE(file_has_changed(path.c_str(), date, timer_to_time(stamp - 60)));
    EXPECT_TRUE(file_has_changed(path.c_str(), timer_to_date(stamp - 86400), time));
    // Recorded later: the file was put back from an older copy.
    EXPECT_TRUE(file_has_changed(path.c_str(), date, timer_to_time(stamp + 60)));
    EXPECT_TRUE(file_has_changed(path.c_str(), timer_to_date(stamp + 86400), time));
    // A missing file counts as unchanged, even against a recorded date and time of zero.
    EXPECT_FALSE(file_has_changed(at("missing").c_str(), 0, 0));
}

TEST_F(FileTest, LoadData) {
    write_file(at("empty"), "");
    write_file(at("ten"), "0123456789");
    fs::create_directory(at("sub"));
    EXPECT_EQ(file_load_data(at("empty").c_str(), 0), nullptr);
    EXPECT_EQ(file_load_data(at("missing").c_str(), 0), nullptr);
    EXPECT_EQ(file_load_data(at("sub").c_str(), 0), nullptr);

    struct Case {
        // Largest number of bytes to load, where 0 means the whole file. A limit beyond the end of
        // the file is harmless.
        size_t limit;
        std::string want;
    } cases[] = {{4, "0123"}, {0, "0123456789"}, {10, "0123456789"}, {100, "0123456789"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        SIZED_BLOCK *block = file_load_data(at("ten").c_str(), c.limit);
        ASSERT_NE(block, nullptr);
        // A NUL is added after the data and counted in the size, so a limit of 4 gives a block of
        // 5 bytes.
        EXPECT_EQ(block->size, c.want.size() + 1);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(block->data), block->size),
                  c.want + std::string(1, '\0'));
        mem_free(block);
    }

    write_file(at("large"), std::string(70000, 'z'));
    SIZED_BLOCK *block = file_slurp(at("large").c_str());
    ASSERT_NE(block, nullptr);
    // file_slurp stops at 65535 bytes, which with the added NUL makes 65536. file_slurpl takes all
    // 70000 and gives 70001.
    EXPECT_EQ(block->size, 65536u);
    mem_free(block);
    block = file_slurpl(at("large").c_str());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->size, 70001u);
    mem_free(block);
}

// ---------------------------------------------------------------------------
// Temporary files

TEST_F(FileTest, TemporaryFilesAreCreatedPrivatelyAndDeleted) {
    ScopedEnv temp("TEMP", dir.c_str());
    char *name = nullptr;
    FILE *stream = ftmp_open(&name);
    ASSERT_NE(stream, nullptr);
    ASSERT_NE(name, nullptr);
    // Copied at once, so that the allocated name can be released while the path is still needed
    // for the checks after the stream is closed.
    std::string path = name;
    mem_free(name);
    std::string base = path.substr(dir.size() + 1);
    EXPECT_EQ(path.substr(0, dir.size() + 1), dir + "/");
    ASSERT_EQ(base.size(), 12u);
    // The first character that is not an upper-case hex digit is the dot at index 8, so exactly
    // eight digits come before ".tmp".
    EXPECT_EQ(base.find_first_not_of("0123456789ABCDEF"), 8u);
    EXPECT_EQ(base.substr(8), ".tmp");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    fputs("hello", stream);
    // On a stream open for both directions, C requires a repositioning call between writing and
    // reading; this one also goes back to the start.
    rewind(stream);
    char back[8] = "";
    EXPECT_NE(fgets(back, sizeof back, stream), nullptr);
    EXPECT_STREQ(back, "hello");
    ftmp_close(stream);
    EXPECT_FALSE(fs::exists(path));

    // TMP is taken when TEMP is not set; no copy of the name asked for.
    ScopedEnv no_temp("TEMP", nullptr);
    fs::create_directory(at("tmpdir"));
    ScopedEnv tmp("TMP", at("tmpdir").c_str());
    stream = ftmp_open(nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(fs::is_empty(at("tmpdir")));
    ftmp_close(stream);
    EXPECT_TRUE(fs::is_empty(at("tmpdir")));
}

TEST_F(FileTest, TemporaryNameSkipsAPlantedSymlink) {
    ScopedEnv temp("TEMP", dir.c_str());
    char *name = nullptr;
    FILE *stream = ftmp_open(&name);
    ASSERT_NE(stream, nullptr);
    // Skips the directory and the slash and reads the hex digits up to the dot. The name has to be
    // parsed before it is freed. Names come from a running counter, so the next one to be tried
    // can be predicted as number + 1.
    unsigned long number = strtoul(name + dir.size() + 1, nullptr, 16);
    ftmp_close(stream);
    mem_free(name);

    // Plant a link at the next name, pointing at a file that must survive.
    write_file(at("target"), "precious");
    char next[32];
    snprintf(next, sizeof next, "%08lX.tmp", number + 1);
    ASSERT_EQ(symlink(at("target").c_str(), at(next).c_str()), 0);
    stream = ftmp_open(&name);
    ASSERT_NE(stream, nullptr);
    char after[32];
    snprintf(after, sizeof after, "%08lX.tmp", number + 2);
    // The name with number + 1 is occupied by the link, so the next one is taken. Following the
    // link would have overwritten the target instead.
    EXPECT_EQ(std::string(name), at(after));
    fputs("overwrite?", stream);
    ftmp_close(stream);
    mem_free(name);
    EXPECT_EQ(read_file(at("target")), "precious");
    EXPECT_TRUE(fs::is_symlink(at(next)));

    // get_tmp_file_name reserves its name the same way.
    qbyte counter = 0x41;
    // The numbers 41 and 42 are blocked in different ways, by a link and by a regular file. The
    // call must step over both, create 43 and leave the counter at 44, the next number to try.
    ASSERT_EQ(symlink(at("target").c_str(), at("00000041.dat").c_str()), 0);
    write_file(at("00000042.dat"), "taken");
    name = get_tmp_file_name(dir.c_str(), &counter, "dat");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), at("00000043.dat"));
    EXPECT_EQ(counter, 0x44u);
    struct stat info;
    ASSERT_EQ(stat(name, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The name is reserved by creating an empty file, so it already exists when the caller
    // receives it.
    EXPECT_EQ(info.st_size, 0);
    mem_free(name);
    EXPECT_EQ(read_file(at("target")), "precious");
    EXPECT_EQ(read_file(at("00000042.dat")), "taken");

    // Without a directory the name is relative.
    counter = 7;
    name = get_tmp_file_name(nullptr, &counter, "up");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "00000007.up");
    EXPECT_TRUE(fs::exists(at("00000007.up")));
    mem_free(name);
}

TEST_F(FileTest, UnwritableTemporaryDirectoryGivesNull) {
    // A regular file as the directory fails even for root.
    write_file(at("notadir"), "");
    ScopedEnv temp("TEMP", at("notadir").c_str());
    // Starts as a non-null dummy, so the check below proves that a failed call stores null and
    // does not leave the variable as it was. The dummy is never dereferenced.
    char *name = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(ftmp_open(&name), nullptr);
    EXPECT_EQ(name, nullptr);
    qbyte counter = 0;
    EXPECT_EQ(get_tmp_file_name(at("notadir").c_str(), &counter, "tmp"), nullptr);
    EXPECT_EQ(get_tmp_file_name(at("missing").c_str(), &counter, "tmp"), nullptr);
}

// ---------------------------------------------------------------------------
// Private new files

TEST_F(FileTest, PrivateFileIsNewAndTheOwnersAloneWhateverTheUmask) {
    write_file(at("taken"), "keep");
    // The link points at a file that does not exist. Creating through it would make "victim", so
    // the name of the link itself has to count as taken.
    ASSERT_EQ(symlink(at("victim").c_str(), at("planted").c_str()), 0);
    for (const char *name : {"taken", "planted"}) {
        SCOPED_TRACE(name);
        // Cleared so that an EEXIST left by an earlier call cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(file_create_private(at(name).c_str()), -1);
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_EQ(read_file(at("taken")), "keep");
    EXPECT_FALSE(fs::exists(at("victim")));
    errno = 0;
    EXPECT_EQ(file_create_private(at("missing/file").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);

    // The umask takes bits away from the mode given at creation: 0277 would remove the owner's
    // write bit and 0777 everything. The result must still be 0600, so the mode cannot depend on
    // creation alone.
    for (mode_t mask : {0000, 0022, 0077, 0277, 0777}) {
        SCOPED_TRACE(mask);
        // The mask becomes part of the name because the file has to be new in every round. It
        // appears in decimal, so 0022 gives "private18".
        const std::string path = at("private" + std::to_string(mask));
        const mode_t saved = umask(mask);
        const int handle = file_create_private(path.c_str());
        // The umask belongs to the whole process. It is put back before any assertion can leave
        // the test, as otherwise later tests would create files under the wrong mask.
        umask(saved);
        ASSERT_GE(handle, 0);
        struct stat info;
        ASSERT_EQ(fstat(handle, &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_NE(fcntl(handle, F_GETFD) & FD_CLOEXEC, 0);
        // Open both ways.
        EXPECT_EQ(file_write_all(handle, "data", 4), 4u);
        char back[4];
        // The write left the position at 4, so reading without going back would return 0 bytes.
        ASSERT_EQ(lseek(handle, 0, SEEK_SET), 0);
        EXPECT_EQ(file_read_all(handle, back, sizeof back), 4);
        EXPECT_EQ(std::string(back, 4), "data");
        close(handle);
    }
}

TEST_F(FileTest, FileBesideATargetHasTheTargetsPermissions) {
    write_file(at("site/page.htm"), "old", 0640);
    write_file(at("site/run.cgi"), "old", 0750);
    struct Case {
        const char *target;
        mode_t mask;
        // An existing target passes on its own mode whatever the umask: 0640 stays 0640 even under
        // 0777. For a target that does not exist the usual rule for new files holds: 0666 with the
        // umask bits removed, so 0022 gives 0644 and 0077 gives 0600.
        mode_t mode;
    } cases[] = {
        {"site/page.htm", 0022, 0640}, {"site/page.htm", 0777, 0640}, {"site/run.cgi", 0077, 0750},
        {"site/new.htm", 0022, 0644},  {"site/new.htm", 0077, 0600},  {"site/new.htm", 0, 0666},
    };
    std::string last;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.target) + " umask " + std::to_string(c.mask));
        char *name = nullptr;
        const mode_t saved = umask(c.mask);
        const int handle = file_create_beside(at(c.target).c_str(), &name);
        umask(saved);
        ASSERT_GE(handle, 0);
        ASSERT_NE(name, nullptr);
        // Kept after the loop, because the last name used is the base for working out the next
        // one.
        last = name;
        mem_free(name);
        EXPECT_EQ(fs::path(last).parent_path(), at("site"));
        EXPECT_EQ(fs::path(last).filename().string()[0], '.');
        struct stat info;
        ASSERT_EQ(fstat(handle, &info), 0);
        EXPECT_EQ(info.st_mode & 0777, c.mode);
        EXPECT_EQ(info.st_size, 0);
        EXPECT_NE(fcntl(handle, F_GETFD) & FD_CLOEXEC, 0);
        close(handle);
        // The caller has to remove the file. A result of 0 also proves that the returned name
        // belongs to a file that really exists.
        EXPECT_EQ(unlink(last.c_str()), 0);
    }
    EXPECT_EQ(read_file(at("site/page.htm")), "old");
    EXPECT_FALSE(fs::exists(at("site/new.htm")));

    // A link planted at the next name is passed over, never followed.
    const size_t dash = last.rfind('-');
    // The name ends in a dash, a decimal number and ".tmp". std::stoul stops at the dot, so a name
    // ending in "-7.tmp" would give one ending in "-8.tmp".
    const std::string next =
        last.substr(0, dash + 1) + std::to_string(std::stoul(last.substr(dash + 1)) + 1) + ".tmp";
    ASSERT_EQ(symlink(at("victim").c_str(), next.c_str()), 0);
    char *name = nullptr;
    const int handle = file_create_beside(at("site/new.htm").c_str(), &name);
    ASSERT_GE(handle, 0);
    EXPECT_NE(std::string(name), next);
    EXPECT_EQ(fs::path(name).parent_path(), at("site"));
    close(handle);
    mem_free(name);
    EXPECT_FALSE(fs::exists(at("victim")));

    name = reinterpret_cast<char *>(0x1);
    errno = 0;
    EXPECT_EQ(file_create_beside(at("missing/new.htm").c_str(), &name), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(name, nullptr);
}

// ---------------------------------------------------------------------------
// Handles and log dating

TEST_F(FileTest, RedirectAndRestoreAHandle) {
    int target = open(at("out").c_str(), O_CREAT | O_WRONLY, 0644);
    // Stands in for a real standard handle, so the redirection does not disturb the output of the
    // test run itself.
    int standard = open("/dev/null", O_WRONLY);
    ASSERT_GE(target, 0);
    ASSERT_GE(standard, 0);

    // From here on "standard" writes to the file, and "saved" is a duplicate of what it referred
    // to before. The caller must hand that duplicate back to file_fhrestore, which also closes it.
    int saved = file_fhredirect(target, standard);
    ASSERT_GE(saved, 0);
    EXPECT_EQ(write(standard, "into file", 9), 9);
    file_fhrestore(saved, standard);
    EXPECT_EQ(write(standard, "into null", 9), 9);
    EXPECT_EQ(fcntl(saved, F_GETFD), -1); // the saved copy is closed
    EXPECT_EQ(read_file(at("out")), "into file");

    // Redirecting to a handle that is not open must fail without touching "standard": the next
    // write still succeeds and the file does not grow.
    EXPECT_EQ(file_fhredirect(9999, standard), -1);
    EXPECT_EQ(write(standard, "still null", 10), 10);
    EXPECT_EQ(read_file(at("out")), "into file");
    file_fhrestore(-1, standard); // nothing to do
    close(target);
    close(standard);
}

TEST_F(FileTest, CycleDatesAnOldLogFile) {
    time_t old_time = date_to_timer(20260115, 12000000);
    write_file(at("access.log"), "old");
    set_mtime(at("access.log"), old_time);
    write_file(at("fresh.log"), "new");

    EXPECT_TRUE(file_cycle_needed(at("access.log").c_str(), 2));
    EXPECT_TRUE(file_cycle_needed(at("access.log").c_str(), 4));
    EXPECT_FALSE(file_cycle_needed(at("fresh.log").c_str(), 2));
    EXPECT_TRUE(file_cycle_needed(at("fresh.log").c_str(), 0));
    EXPECT_FALSE(file_cycle_needed(at("fresh.log").c_str(), 9));
    EXPECT_FALSE(file_cycle_needed(at("missing").c_str(), 0));

    EXPECT_TRUE(file_cycle(at("access.log").c_str(), 2));
    // The new name takes the first two letters of "access", then the file's own date 20260115 as
    // 260115, and keeps the extension.
    EXPECT_EQ(read_file(at("ac260115.log")), "old");
    EXPECT_FALSE(fs::exists(at("access.log")));
    // Taken: the extension becomes a number.
    write_file(at("access.log"), "older");
    // Writing the file again gave it the current time, so the old time has to be set once more to
    // produce the same dated name.
    set_mtime(at("access.log"), old_time);
    EXPECT_TRUE(file_cycle(at("access.log").c_str(), 2));
    EXPECT_EQ(read_file(at("ac260115.000")), "older");
    // Nothing due: TRUE, nothing renamed.
    EXPECT_TRUE(file_cycle(at("fresh.log").c_str(), 2));
    EXPECT_TRUE(fs::exists(at("fresh.log")));
}

TEST_F(FileTest, NullArgumentsAreAssertions) {
    // Forked child: it works in this test's directory instead of making its own.
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Case {
        const char *what;
        // Lambdas without captures convert to plain function pointers, so the table can hold them.
        // Apart from the null under test, the arguments are mostly usable ones such as stdout, so
        // that it is the null that trips the assertion.
        void (*call)();
    } cases[] = {
        {"open", [] { file_open(nullptr, 'r'); }},
        {"write stream", [] { file_write(nullptr, "x"); }},
        {"write line", [] { file_write(stdout, nullptr); }},
        {"extend", [] { safe_to_extend(nullptr); }},
        {"read", [] { file_read(stdin, nullptr); }},
        {"where", [] { file_where('r', nullptr, nullptr, nullptr); }},
        {"exists", [] { file_exists(nullptr); }},
        {"copy", [] { file_copy(nullptr, "x", 'b'); }},
        {"tmp counter", [] { get_tmp_file_name(".", nullptr, "tmp"); }},
        {"tmp close", [] { ftmp_close(nullptr); }},
        {"create private", [] { file_create_private(nullptr); }},
        {"create beside",
         [] {
             // Left unset because the call should end on the null target before it makes any use
             // of this variable.
             char *name;
             file_create_beside(nullptr, &name);
         }},
    };
    // The expected text names the module, so a child that dies of a plain crash on the null
    // pointer does not count as a pass.
    testkit::expect_each_dies_in(dir, cases, "Assertion failed: utlfile");
}

} // namespace
