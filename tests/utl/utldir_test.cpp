/*
 * Exercises directory scanning, listing lines, sorting, wildcard matching and path handling on
 * real files in a temporary directory. A scan starts with an open call that already delivers the
 * first entry, goes on with reads until one fails, and ends with a close; loaded lists own their
 * entries and must be freed. The fixture's helpers copy names out before the next read or the
 * free. Many tests set modes and modification times explicitly, because the expected lines and
 * orders depend on them.
 */
#include "utl/utldir.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/testkit.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "utl/utluid.h"

static const char module_name[] = "utldir_test";

namespace {

namespace fs = std::filesystem;
using testkit::set_mtime;
using testkit::write_file;

// Each test works in a fresh temporary directory, also the current one.
class DirTest : public testkit::TempDirTest {
  protected:
    DirTest() : TempDirTest("utldir", true) {}

    // Every name a scan of the directory returns, in scan order.
    std::vector<std::string> scan(const std::string &path) {
        std::vector<std::string> names;
        DIRECTORY_ENTRY entry;
        // A successful open has already filled in the first entry, so the loop handles an entry
        // before it reads the next.
        if (open_dir(&entry, path.c_str())) {
            do names.emplace_back(entry.file_name);
            while (read_dir(&entry));
        }
        // Closed even when the open returned false, since an empty directory also gives false
        // while its handle is open.
        close_dir(&entry);
        // Sorting makes the result independent of the order in which the file system returns
        // names.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The names of a loaded list in list order.
    std::vector<std::string> listed(const char *sort) {
        std::vector<std::string> names;
        RING_LINKS *list = load_dir_list(dir.c_str(), sort);
        // A fatal assertion would need a function returning void, so the check is followed by an
        // explicit return.
        EXPECT_NE(list, nullptr);
        if (list == nullptr) return names;
        // The list is a ring whose head carries no entry; the walk ends when it comes back to the
        // head.
        for (void *node = list_next(list); node != list; node = list_next(node))
            names.emplace_back(static_cast<DIRECTORY_LIST_ITEM *>(node)->dir.file_name);
        free_dir_list(list);
        return names;
    }
};

// "Mmm dd hh:mm" or "Mmm dd  yyyy" of a moment, in the C locale.
std::string listing_time(time_t when, bool with_year) {
    char text[32];
    struct tm local;
    localtime_r(&when, &local);
    // Both forms are twelve characters wide: the year takes four positions and an extra blank,
    // hours and minutes take five. The day is padded with a blank, not a zero.
    strftime(text, sizeof text, with_year ? "%b %e  %Y" : "%b %e %H:%M", &local);
    return text;
}

// The listing line of one file of the directory.
std::string line_of(const std::string &directory, const std::string &name, Bool full_name) {
    DIRECTORY_ENTRY entry;
    // Returned when the name does not turn up, so the comparison in the test fails with a readable
    // text.
    std::string line = "(not found)";
    if (open_dir(&entry, directory.c_str())) {
        do {
            // Formatted while the entry is current, because the next read replaces it.
            if (name == entry.file_name) line = format_dir(&entry, full_name);
        } while (read_dir(&entry));
    }
    close_dir(&entry);
    return line;
}

TEST_F(DirTest, FormatDirLines) {
    // One reading serves all ages below, which keeps the expected times and the file times in
    // step.
    time_t now = time(nullptr);
    write_file(at("plain"), std::string(1234, 'p'));
    chmod(at("plain").c_str(), 0644);
    set_mtime(at("plain"), now - 600);

    std::string owner_group;
    struct group *users = getgrnam("users");
    // Only root can hand the file to another owner. In that case fixed names are expected;
    // otherwise the names of the user and group running the test are looked up.
    if (geteuid() == 0 && users != nullptr) {
        ASSERT_EQ(chown(at("plain").c_str(), 0, users->gr_gid), 0);
        owner_group = "root     users   ";
    } else {
        char text[32];
        // Each name is cut or padded to eight characters, as in the listing.
        snprintf(text, sizeof text, "%-8.8s %-8.8s", get_uid_name(geteuid()),
                 get_gid_name(getegid()));
        owner_group = text;
    }
    EXPECT_EQ(line_of(dir, "plain", FALSE), "-rw-r--r--   1 " + owner_group + "     1234 " +
                                                listing_time(now - 600, false) + " plain");

    // The set-id rows differ in the execute bit: "s" appears when it is set as well and "S" when
    // it is not. The time rows lie around the switch to the year form: 150 days back still shows
    // the time, while 190 days back and an hour ahead show the year.
    struct Case {
        const char *name;
        mode_t mode;
        time_t when;
        bool with_year;
        const char *mode_text;
        const char *full_name;
    } cases[] = {
        {"suid-x", 04755, now - 60, false, "-rwsr-xr-x", "suid-x*"},
        {"suid", 04644, now - 60, false, "-rwSr--r--", "suid"},
        {"sgid-x", 02751, now - 60, false, "-rwxr-s--x", "sgid-x*"},
        {"sgid", 02640, now - 60, false, "-rw-r-S---", "sgid"},
        {"five-months", 0600, now - 150 * 86400L, false, "-rw-------", "five-months"},
        {"seven-months", 0600, now - 190 * 86400L, true, "-rw-------", "seven-months"},
        {"year-old", 0444, now - 366 * 86400L, true, "-r--r--r--", "year-old"},
        {"future", 0666, now + 3600, true, "-rw-rw-rw-", "future"},
        {"tab\tname", 0600, now - 60, false, "-rw-------", "tab\\011name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(at(c.name), "12345");
        // The mode is set after writing, since a write can clear set-id bits and mode 0444 would
        // stop an ordinary user from opening the file for writing. The modification time follows
        // because the write had changed it.
        chmod(at(c.name).c_str(), c.mode);
        set_mtime(at(c.name), c.when);
        std::string tail = "       5 " + listing_time(c.when, c.with_year) + " ";
        std::string line = line_of(dir, c.name, FALSE);
        EXPECT_EQ(line.substr(0, 10), c.mode_text);
        std::string name_text = std::string(c.full_name);
        // The star marks an executable in the full form; the plain form must end without it.
        if (name_text.back() == '*') name_text.pop_back();
        EXPECT_TRUE(line.ends_with(tail + name_text)) << line;
        EXPECT_TRUE(line_of(dir, c.name, TRUE).ends_with(tail + c.full_name));
    }

    fs::create_directory(at("sub"));
    chmod(at("sub").c_str(), 0755);
    std::string line = line_of(dir, "sub", TRUE);
    // The eleventh character is the blank after the mode, so nothing may follow the nine
    // permission letters.
    EXPECT_EQ(line.substr(0, 11), "drwxr-xr-x ");
    EXPECT_TRUE(line.ends_with(" sub/")) << line;
    EXPECT_TRUE(line_of(dir, "sub", FALSE).ends_with(" sub"));

    // Sizes past 4 GiB.
    int handle = open(at("big").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(handle, 0);
    // Extending an empty file this way sets its length without writing the data. The size is above
    // 4294967296, so a 32-bit count would show a different number.
    ASSERT_EQ(ftruncate(handle, 5000000000LL), 0);
    close(handle);
    EXPECT_NE(line_of(dir, "big", FALSE).find(" 5000000000 "), std::string::npos);
}

TEST_F(DirTest, FormatDirCutsALongNameOfControlCharacters) {
    // No file system takes a 300-byte name: the entry is made by hand.
    std::string name;
    // The codes run from 1 to 31 and start again, leaving out 0, which would end the name early.
    for (int i = 0; i < 300; i++) name += static_cast<char>(1 + i % 31);
    DIRECTORY_ENTRY entry{};
    // Longer than its column, so the line is expected to show just "someone-".
    entry.owner = "someone-with-a-long-name";
    entry.group = "g";
    entry.file_name = name.c_str();
    entry.file_mode = S_IFREG | 0755;
    entry.file_nlink = 1234;
    entry.file_size = 7;
    entry.file_time = time(nullptr) - 60;
    std::string line = format_dir(&entry, TRUE);

    std::string escaped;
    for (char ch : name) {
        char text[8];
        // Each control character takes four characters in the listing, so the 300-byte name grows
        // to 1200.
        snprintf(text, sizeof text, "\\%03o", static_cast<unsigned char>(ch));
        escaped += text;
    }
    std::string head =
        "-rwxr-xr-x 1234 someone- g               7 " + listing_time(entry.file_time, false) + " ";
    // 263 characters are 65 whole escapes and three characters of the next, so the cut may fall
    // inside an escape. The star of an executable is lost as well, although the full form was
    // requested.
    EXPECT_EQ(line, head + escaped.substr(0, 263));
    // The first 31 characters of the name are every control code once, and none of them may reach
    // the line unescaped.
    EXPECT_EQ(line.find_first_of(std::string(name.data(), 31)), std::string::npos);
}

TEST_F(DirTest, SortKeys) {
    time_t base = time(nullptr) - 100000;
    // Name, size and time each give the files a different order, so a key that sorted by the wrong
    // property would be noticed.
    struct File {
        const char *name;
        int size;
        int hour;
    } files[] = {{"b.txt", 30, 1}, {"A.c", 10, 5}, {"c", 20, 3}, {"a.txt", 50, 2}, {"B", 40, 4}};
    for (const File &f : files) {
        write_file(at(f.name), std::string(static_cast<size_t>(f.size), 'x'));
        set_mtime(at(f.name), base + f.hour * 3600);
    }
    fs::create_directory(at("Zdir"));
    fs::create_directory(at("adir"));
    set_mtime(at("Zdir"), base);
    set_mtime(at("adir"), base + 9 * 3600);

    using Names = std::vector<std::string>;
    // Directories come first under every key. "n" ignores case and "N" reverses it, "T" puts the
    // newest first and "t" the oldest, and "S" puts the largest file first. The unknown letters
    // "x" and "?" are passed over and the "n" behind them decides.
    struct Case {
        const char *key;
        Names want;
    } cases[] = {
        {"n", {"adir", "Zdir", "A.c", "a.txt", "B", "b.txt", "c"}},
        {"N", {"Zdir", "adir", "c", "b.txt", "B", "a.txt", "A.c"}},
        {"T", {"adir", "Zdir", "A.c", "B", "c", "a.txt", "b.txt"}},
        {"t", {"Zdir", "adir", "b.txt", "a.txt", "c", "B", "A.c"}},
        {"xn", {"adir", "Zdir", "A.c", "a.txt", "B", "b.txt", "c"}},
        {"Sn", {"adir", "Zdir", "a.txt", "B", "b.txt", "c", "A.c"}},
        {"?n", {"adir", "Zdir", "A.c", "a.txt", "B", "b.txt", "c"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(listed(c.key), c.want);
    }
    // Without a key the scan order stays: every entry once.
    Names unsorted = listed(nullptr);
    // The scan order is up to the file system, so the names are sorted by byte value before
    // comparing, which puts capitals ahead of small letters.
    std::sort(unsorted.begin(), unsorted.end());
    EXPECT_EQ(unsorted, (Names{"A.c", "B", "Zdir", "a.txt", "adir", "b.txt", "c"}));
}

// A large directory is sorted as a whole, every entry once, whether its
// names leave no two equal or some differ in case only.
TEST_F(DirTest, LargeDirectoriesSortLikeSmallOnes) {
    using Names = std::vector<std::string>;
    Names names;
    for (int i = 0; i < 1500; i++) {
        char name[16];
        // 7919 shares no factor with 1500, so the numbers are all different but created out of
        // order. Every third name starts with a capital, which makes a sort that respects case
        // give another result.
        snprintf(name, sizeof name, (i * 7) % 3 ? "f%04d" : "F%04d", (i * 7919) % 1500);
        names.push_back(name);
        write_file(at(name), "");
    }
    auto folded = [](std::string text) {
        // tolower needs a value in the range of unsigned char, hence the inner cast.
        for (char &c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return text;
    };
    Names ascending = names;
    std::sort(ascending.begin(), ascending.end(),
              [&](const std::string &a, const std::string &b) { return folded(a) < folded(b); });
    EXPECT_EQ(listed("n"), ascending);
    // An exact reversal can be expected because no two names are equal when case is ignored.
    EXPECT_EQ(listed("N"), Names(ascending.rbegin(), ascending.rend()));

    // These two are equal when case is ignored, and their order is left open. From here on the
    // test checks that nothing is lost and that no name comes before a smaller one.
    write_file(at("f0001.TXT"), "");
    write_file(at("F0001.txt"), "");
    const Names with_ties = listed("n");
    ASSERT_EQ(with_ties.size(), names.size() + 2);
    for (size_t i = 1; i < with_ties.size(); i++)
        EXPECT_LE(folded(with_ties[i - 1]), folded(with_ties[i])) << with_ties[i];
}

TEST_F(DirTest, ListsOfEmptyAndMissingDirectories) {
    RING_LINKS *list = load_dir_list(dir.c_str(), "n");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list_empty(list));
    free_dir_list(list);
    // A missing directory gives an empty list too, not a null pointer, so this result alone cannot
    // tell the two cases apart.
    list = load_dir_list(at("missing").c_str(), "n");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list_empty(list));
    free_dir_list(list);

    DIRECTORY_ENTRY entry;
    EXPECT_FALSE(open_dir(&entry, at("missing").c_str()));
    EXPECT_FALSE(close_dir(&entry));
    // An open that returns false has two meanings: here the directory exists but has no entry, so
    // the close succeeds, whereas for the missing one it fails.
    EXPECT_FALSE(open_dir(&entry, dir.c_str()));
    EXPECT_TRUE(close_dir(&entry));
}

TEST_F(DirTest, ScanSkipsWhatItCannotExamine) {
    write_file(at("a"), "");
    // A link without a target and two links to each other cannot be examined. They are left out
    // without ending the scan, and the link to a real file is kept.
    ASSERT_EQ(symlink("nowhere", at("dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop2", at("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", at("loop2").c_str()), 0);
    write_file(at("m"), "");
    ASSERT_EQ(symlink("a", at("good-link").c_str()), 0);
    write_file(at("z"), "");
    using Names = std::vector<std::string>;
    EXPECT_EQ(scan(dir), (Names{"a", "good-link", "m", "z"}));
    EXPECT_EQ(listed("n"), (Names{"a", "good-link", "m", "z"}));
}

TEST_F(DirTest, ScanNamesAndEntries) {
    write_file(at("only"), "12");
    DIRECTORY_ENTRY entry;
    // The trailing slash is dropped from the stored directory name.
    ASSERT_TRUE(open_dir(&entry, (dir + "/").c_str()));
    EXPECT_EQ(std::string(entry.dir_name), dir);
    EXPECT_STREQ(entry.file_name, "only");
    EXPECT_EQ(entry.file_size, 2);
    EXPECT_FALSE(entry.owned);
    // Until this call the entry does not own its strings; afterwards it holds its own copies,
    // which have to be freed.
    EXPECT_EQ(fix_dir(&entry), 0);
    EXPECT_TRUE(entry.owned);
    EXPECT_STREQ(entry.file_name, "only");
    EXPECT_FALSE(read_dir(&entry)); // frees the owned copies
    EXPECT_FALSE(entry.owned);
    EXPECT_TRUE(close_dir(&entry));

    // The current directory for NULL or "", the root stored empty.
    EXPECT_TRUE(open_dir(&entry, nullptr));
    EXPECT_STREQ(entry.dir_name, ".");
    close_dir(&entry);
    EXPECT_TRUE(open_dir(&entry, ""));
    close_dir(&entry);
    EXPECT_TRUE(open_dir(&entry, "/"));
    // An empty name lets a slash and a file name be appended without doubling the slash.
    EXPECT_STREQ(entry.dir_name, "");
    close_dir(&entry);

    // No fixed limit on the directory name.
    std::string deep = dir;
    while (deep.size() < 600) deep += "/level-of-a-deep-tree";
    // Creates all the missing levels in one call. Each level's name is short; it is the path as a
    // whole that passes 600 characters.
    ASSERT_EQ(make_dir(deep.c_str()), 0);
    write_file(deep + "/leaf", "");
    EXPECT_EQ(scan(deep), std::vector<std::string>{"leaf"});

    // Attributes: read-only, hidden, directory.
    write_file(at("ro"), "");
    chmod(at("ro").c_str(), 0444);
    write_file(at("hidden"), "");
    // Without read permission for the owner the file counts as hidden.
    chmod(at("hidden").c_str(), 0200);
    RING_LINKS *list = load_dir_list(dir.c_str(), "n");
    ASSERT_NE(list, nullptr);
    for (void *node = list_next(list); node != list; node = list_next(node)) {
        auto *item = static_cast<DIRECTORY_LIST_ITEM *>(node);
        std::string name = item->dir.file_name;
        SCOPED_TRACE(name);
        EXPECT_TRUE(item->dir.owned);
        // List entries own their strings but carry no directory name, so code working on a list
        // has to know the directory itself.
        EXPECT_EQ(item->dir.dir_name, nullptr);
        byte_t want = name == "ro"                     ? ATTR_RDONLY
                      : name == "hidden"               ? ATTR_HIDDEN
                      : name == "level-of-a-deep-tree" ? ATTR_SUBDIR
                                                       : 0;
        EXPECT_EQ(item->dir.file_attrs, want);
        EXPECT_EQ(item->is_directory != FALSE, want == ATTR_SUBDIR);
    }
    free_dir_list(list);
}

TEST_F(DirTest, WildcardMatches) {
    // Letters compare without regard to case, "?" takes exactly one character, and "*" needs at
    // least one, which is why "abc" does not match "abc*".
    struct Case {
        const char *name;
        const char *pattern;
        bool match;
    } cases[] = {
        {"readme.TXT", "*.txt", true},
        {"abc", "a?c", true},
        {"abc", "ab", false},
        {"abc", "abc*", false},
        {"abcd", "abc*", true},
        {"a.b.txt", "*.txt", false}, // no backtracking: only the first "." is tried
        {"ABC", "abc", true},
        {"", "", true},
        {"", "*", false},
        {"x", "", false},
        {"a", "?", true},
        {"", "?", false},
        {"dorvel.cfg", "*.cfg", true},
        {"xy.CFG", "*.cfg", true},
        {"abc", "*", true},
        {"abXc", "ab*c", true},
        {"aXbc", "a*B*", false}, // the character after "*" matches with case
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
        EXPECT_EQ(file_matches(c.name, c.pattern) != FALSE, c.match);
    }
}

TEST_F(DirTest, PathFolding) {
    // Each ".." removes the part before it and stops at the root. Longer runs of dots climb
    // further: "..." goes up two levels, so "a/b/c/.../d" becomes "a/d", and "...." goes up three.
    // Dots inside a longer name have no such effect.
    struct Case {
        const char *path;
        const char *want;
    } resolves[] = {
        {"a/b/../c", "a/c"},
        {"a/./b", "a/b"},
        {"../x", "x"},
        {"a/.hidden", "a/.hidden"},
        {"a/b/c/.../d", "a/d"},
        {"/..", "/"},
        {"/../../x", "/x"},
        {"/a/..", "/"},
        {"a/..", ""},
        {"./a/", "a/"},
        {"a/b..c/..d", "a/b..c/..d"},
        {"", ""},
        {"/www/docs/../img", "/www/img"},
        {"a/b/c/....", ""},
    };
    for (const Case &c : resolves) {
        SCOPED_TRACE(c.path);
        char *got = resolve_path(c.path);
        EXPECT_STREQ(got, c.want);
        // The result is allocated for the caller, who has to free it even when it is empty.
        mem_free(got);
    }

    // An absolute path replaces the root, and a relative one is appended to it before the dots are
    // folded. The result ends in a slash unless both parts are empty.
    struct Located {
        const char *root;
        const char *path;
        const char *want;
    } locates[] = {
        {"/www", "docs/../img", "/www/img/"},
        {"/www", "/abs", "/abs/"},
        {"/www/", "x", "/www/x/"},
        {"", "x", "x/"},
        {"/www", "..", "/"},
        {"/www", "../..", "/"},
        {"rel", "", "rel/"},
        {"", "", ""},
    };
    for (const Located &c : locates) {
        SCOPED_TRACE(std::string(c.root) + " + " + c.path);
        char *got = locate_path(c.root, c.path);
        EXPECT_STREQ(got, c.want);
        mem_free(got);
    }

    EXPECT_STREQ(clean_path("/dir/"), "/dir");
    // The root keeps its slash, since removing it would leave an empty name.
    EXPECT_STREQ(clean_path("/"), "/");
    EXPECT_STREQ(clean_path("dir"), "dir");
    EXPECT_TRUE(path_delimiter('/'));
    // The end of the string counts as a delimiter too, so a loop over path parts needs no separate
    // test for it.
    EXPECT_TRUE(path_delimiter('\0'));
    EXPECT_FALSE(path_delimiter('\\'));

    char *current = get_curdir();
    // The current directory is returned with a slash at the end.
    EXPECT_EQ(std::string(current), dir + "/");
    mem_free(current);
    // An empty or null name is accepted as success.
    EXPECT_EQ(set_curdir(""), 0);
    EXPECT_EQ(set_curdir(nullptr), 0);
    EXPECT_EQ(set_curdir("/"), 0);
    current = get_curdir();
    EXPECT_STREQ(current, "/");
    mem_free(current);
    EXPECT_NE(set_curdir(at("missing").c_str()), 0);
}

TEST_F(DirTest, MakeAndRemoveDirectories) {
    fs::create_directory("a");
    EXPECT_EQ(make_dir("a/b/c"), 0);
    EXPECT_TRUE(fs::is_directory("a/b/c"));
    // A directory that already exists counts as success, so callers need not check first.
    EXPECT_EQ(make_dir("a/b/c"), 0);
    EXPECT_EQ(make_dir(at("x/y/").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(at("x/y")));
    struct stat info;
    ASSERT_EQ(stat("a/b", &info), 0);
    // The owner must have full access to a level created on the way, or the next level could not
    // be made inside it.
    EXPECT_EQ(info.st_mode & 0700, 0700u);

    write_file("file", "");
    // A plain file in the way is an error, whether it is a middle part of the path or its end.
    EXPECT_EQ(make_dir("file/sub"), -1);
    EXPECT_EQ(make_dir("file"), -1);
    EXPECT_EQ(remove_dir("file"), -1);
    EXPECT_EQ(remove_dir("missing"), -1);
    EXPECT_EQ(remove_dir("a/b"), -1); // not empty
    EXPECT_EQ(remove_dir("a/b/c"), 0);
    EXPECT_FALSE(fs::exists("a/b/c"));
}

TEST_F(DirTest, UsageAndCountsDoNotFollowLinks) {
    fs::create_directories("top/sub/deeper");
    write_file("top/one", std::string(100, '1'));
    write_file("top/sub/two", std::string(20, '2'));
    write_file("top/sub/deeper/three", std::string(3, '3'));
    // Large enough that counting this hidden file by mistake would be obvious in the totals.
    write_file("top/sub/hidden", std::string(5000, 'h'));
    chmod("top/sub/hidden", 0200);
    // Links back up the tree: followed, they would never end.
    ASSERT_EQ(symlink("..", "top/sub/up"), 0);
    ASSERT_EQ(symlink(".", "top/sub/deeper/self"), 0);

    // Follows links, so the size of "top" stands for the link "up" and that of "top/sub/deeper"
    // for the link "self" in the recursive total below.
    auto size_of = [](const char *path) {
        struct stat info;
        return stat(path, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
    };
    // Not recursive: every visible entry, directories included.
    EXPECT_EQ(dir_usage("top", FALSE), 100 + size_of("top/sub"));
    // The file "one" and the directory "sub".
    EXPECT_EQ(dir_files("top", FALSE), 2);
    // Recursive: files, and links as entries of their own.
    EXPECT_EQ(dir_usage("top", TRUE), 100 + 20 + 3 + size_of("top") + size_of("top/sub/deeper"));
    // The files "one", "two" and "three" and the links "up" and "self"; directories are not
    // counted here and neither is the hidden file.
    EXPECT_EQ(dir_files("top", TRUE), 5);
    // A missing directory counts as zero, with no separate sign of an error.
    EXPECT_EQ(dir_usage("missing", TRUE), 0);
    EXPECT_EQ(dir_files("missing", FALSE), 0);
}

TEST_F(DirTest, BrokenInvariantsAreAssertions) {
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Case {
        const char *what;
        // A lambda without captures converts to this plain function pointer, so each case can be
        // stored in the table and run later.
        void (*call)();
    } cases[] = {
        {"open", [] { open_dir(nullptr, "."); }},
        {"free not owned",
         [] {
             // A zeroed entry has its ownership flag off, and freeing an entry that does not own
             // its strings must abort.
             DIRECTORY_ENTRY entry{};
             free_dir(&entry);
         }},
        {"format", [] { format_dir(nullptr, FALSE); }},
        {"resolve", [] { resolve_path(nullptr); }},
        {"locate", [] { locate_path(nullptr, "x"); }},
        {"matches", [] { file_matches("x", nullptr); }},
        {"free list", [] { free_dir_list(nullptr); }},
        {"make", [] { make_dir(nullptr); }},
    };
    testkit::expect_each_dies_in(dir, cases, "Assertion failed: utldir");
}

} // namespace
