// The FTP library's listings: the file LIST and NLST send, on a fixture
// tree below the host's root.
#include "ftp/krnftpl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/ftp/ftpl_fixture.h"
#include "utl/utlfile.h"

// Checks the temporary file that ftpc_make_listing writes: which names it holds, in what order and
// form, and how the file is named, protected and removed. The fixture lays out a small tree, as()
// sets the configuration and logs a user in, and listing() makes a listing and reads it back as
// lines. The result travels through the shared connection, whose file, file_size and temp_listing
// describe the listing until another one is made or ftpc_drop_listing is called. A test calls as()
// before its first listing.
static const char module_name[] = "krnftpl_listing_test";

namespace {

// One alias is written without a slash and one with it; both are listed without. The pictures
// directory is never created here, yet pics is expected in the listings.
const char HOST[] = "[server]\ntemp-dir = temp\n[ftp-alias]\ndocs = manuals\n/pics = pictures\n";
// bob's section must stay last: as() appends a root line to this text, and it has to land in his
// section.
const char USERS[] = "[ann]\npassword = x\naccess = G\n[bob]\npassword = x\naccess = G\n";

class FtpListing : public FtpSessionTest {
  protected:
    void SetUp() override {
        FtpSessionTest::SetUp();
        for (const char *folder : {"temp", "root/sub", "bobroot", "manuals"})
            std::filesystem::create_directories(at(folder));
        // The visible files in root have the sizes 5, 1, 3, 2 and 8, all different, so the sort by
        // size has just one right order.
        testkit::write_file(at("root/a.txt"), "aaaaa");
        testkit::write_file(at("root/b.txt"), "b");
        testkit::write_file(at("root/c.log"), "ccc");
        testkit::write_file(at("root/my file.txt"), "mm");
        // The upper case shows that case is ignored: *.txt must match this name, and it sorts
        // behind my file.txt, where plain byte order would put it before a.txt.
        testkit::write_file(at("root/Z.TXT"), "zzzzzzzz");
        testkit::write_file(at("root/secret.txt"), "s");
        chmod(at("root/secret.txt").c_str(), 0200); // no owner read: hidden
        testkit::write_file(at("root/sub/inner.txt"), "i");
    }
    void TearDown() override {
        // This also runs after a test that has dropped its listing itself, so the call has to cope
        // with none being held.
        ftpc_drop_listing(&connection);
        FtpSessionTest::TearDown();
    }

    void as(const char *user, const std::string &config = HOST, const std::string &dirs = "") {
        // bob's own root lies outside the host's.
        host(config, std::string(USERS) + "root = " + at("bobroot") + "\n", dirs);
        // The same root is passed for every user; for bob the root line in his section takes its
        // place.
        login(user, at("root"));
    }

    // The lines of the listing of the argument, without their CR LF; each
    // line must end with CR LF.
    std::vector<std::string> listing(const char *argument, Bool full,
                                     const char *current = "/") {
        mem_strfree(&connection.current_dir);
        connection.current_dir = mem_strdup(current);
        std::string text = argument ? argument : "";
        connection.argument = argument ? text.data() : nullptr;
        // An empty result still counts as success: a pattern without a match and a directory
        // without rights both have to return true here.
        EXPECT_TRUE(ftpc_make_listing(&connection, full));
        connection.argument = nullptr;
        std::vector<std::string> lines;
        EXPECT_EQ(connection.temp_listing, 1);
        // Without a file there is nothing to read, and the list counts as empty.
        if (connection.file == nullptr) return lines;
        const std::string content = testkit::read_file(connection.file);
        EXPECT_EQ(connection.file_size, static_cast<int64_t>(content.size()));
        // For "a.txt\r\nb.txt\r\n" the first end is 5 and from becomes 7, then end is 12 and from
        // 14, the size of the content, which ends the loop.
        size_t from = 0;
        while (from < content.size()) {
            const size_t end = content.find("\r\n", from);
            EXPECT_NE(end, std::string::npos) << "a line without CR LF";
            // Without this break, npos + 2 would wrap round to 1 and the loop would start over.
            if (end == std::string::npos) break;
            lines.push_back(content.substr(from, end - from));
            from = end + 2;
        }
        return lines;
    }

    static std::vector<std::string> names(const std::vector<std::string> &lines) {
        std::vector<std::string> result;
        for (const std::string &line : lines)
            result.push_back(line.substr(line.find(':') + 4)); // behind "hh:mm " or " yyyy "
        return result;
    }
};

using Names = std::vector<std::string>;

TEST_F(FtpListing, ArgumentsChooseDirectoryPatternAndForm) {
    as("ann");
    const struct {
        // A directory's name lists what is in it, and anything else is a name or pattern, blanks
        // included, so "my file.txt" is one file. An option such as -a is taken off first.
        const char *argument;
        Bool full;
        const char *current;
        Names names;
    } cases[] = {
        // Directories first, then by name; aliases at "/" alone.
        {nullptr, FALSE, "/", {"docs", "pics", "sub", "a.txt", "b.txt", "c.log", "my file.txt",
                                "Z.TXT"}},
        {"*.txt", FALSE, "/", {"a.txt", "b.txt", "my file.txt", "Z.TXT"}},
        {"my file.txt", FALSE, "/", {"my file.txt"}},
        {"sub", FALSE, "/", {"inner.txt"}},
        {"/sub", FALSE, "/pub", {"inner.txt"}},
        {nullptr, FALSE, "/sub", {"inner.txt"}},
        {"d*", FALSE, "/", {"docs"}},
        {"*.none", FALSE, "/", {}},
        {"-a", FALSE, "/", {"docs", "pics", "sub", "a.txt", "b.txt", "c.log", "my file.txt",
                             "Z.TXT"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.current) + " NLST " + (c.argument ? c.argument : "(none)"));
        EXPECT_EQ(listing(c.argument, c.full, c.current), c.names);
    }
}

TEST_F(FtpListing, FullLinesAsClientsParseThem) {
    as("ann");
    // The year form begins with a blank, so " 2024" and "10:25" both fill five columns and the
    // name starts in the same place.
    const std::regex line(
        R"(^[d-][rwxsStT-]{9} +\d+ .{8} .{8} +\d+ [A-Z][a-z]{2} [ \d]\d ( \d{4}|\d\d:\d\d) .+$)");
    const struct {
        const char *argument;
        Bool full;
        Names names;
    } cases[] = {
        {nullptr, TRUE, {"docs", "pics", "sub", "a.txt", "b.txt", "c.log", "my file.txt", "Z.TXT"}},
        {"-la", TRUE, {"docs", "pics", "sub", "a.txt", "b.txt", "c.log", "my file.txt", "Z.TXT"}},
        {"-l *.txt", TRUE, {"a.txt", "b.txt", "my file.txt", "Z.TXT"}},
        // NLST with "-l" gives full lines too.
        {"-l *.log", FALSE, {"c.log"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argument ? c.argument : "(none)");
        const auto lines = listing(c.argument, c.full);
        for (const std::string &text : lines) EXPECT_TRUE(std::regex_match(text, line)) << text;
        EXPECT_EQ(names(lines), c.names);
    }
    const auto lines = listing(nullptr, TRUE);
    ASSERT_FALSE(lines.empty());
    // These 42 characters end just before the date, the part that changes from run to run.
    EXPECT_EQ(lines[0].substr(0, 42), "drwxrwxrwx   1 dorvel   alias           0 ");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 5), " docs");
    EXPECT_NE(lines[3].find(" 5 "), std::string::npos) << lines[3]; // a.txt's size
}

TEST_F(FtpListing, SortRightsAndAliases) {
    // By size, then name; directories still first.
    as("ann", std::string(HOST) + "[ftp]\ndirsort = sn\n");
    // The sizes run 1, 2, 3, 5, 8.
    EXPECT_EQ(listing(nullptr, FALSE), (Names{"docs", "pics", "sub", "b.txt", "my file.txt",
                                              "c.log", "a.txt", "Z.TXT"}));
    // Without G or P on the directory the list is empty.
    as("ann", HOST, "[sub]\nann = D\n");
    // The D given for /sub replaces ann's general G there, whether /sub is the argument or the
    // current directory.
    EXPECT_EQ(listing("sub", FALSE), Names{});
    EXPECT_EQ(listing(nullptr, FALSE, "/sub"), Names{});
    // A user with a root of his own sees no aliases.
    as("bob");
    testkit::write_file(at("bobroot/own.txt"), "o");
    EXPECT_EQ(listing(nullptr, FALSE), Names{"own.txt"});
    // The web server's aliases too, when the host says so.
    as("ann", std::string(HOST) + "[ftp]\nhttp-aliases = 1\n[alias]\n/web = webpages\n");
    // secret.txt fits ?e* as well, so a count of 1 also shows that it stays hidden.
    EXPECT_EQ(listing("-l ?e*", FALSE).size(), 1u);
    EXPECT_EQ(listing("w*", FALSE), Names{"web"});
}

TEST_F(FtpListing, FilesArePrivateNewAndDropped) {
    as("ann");
    listing(nullptr, FALSE);
    // Copied, because the next listing replaces the connection's name.
    const std::string first = connection.file;
    EXPECT_EQ(first.rfind("temp/ls", 0), 0u) << first;
    struct stat info {};
    ASSERT_EQ(stat(first.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The next counter value taken by another file: the one after it.
    const int number = std::stoi(first.substr(7, 6));
    char taken[32];
    // "temp/ls" is seven characters long, so the six digits begin at index 7. If the first file
    // was number 7, this one takes 8 and the next listing must be 9; the remainder carries 65535
    // on to 0.
    snprintf(taken, sizeof taken, "temp/ls%06d.ftp", (number + 1) % 65536);
    testkit::write_file(taken, "mine");
    listing(nullptr, FALSE);
    EXPECT_FALSE(file_exists(first.c_str())) << "the earlier listing is dropped";
    char expected[32];
    snprintf(expected, sizeof expected, "temp/ls%06d.ftp", (number + 2) % 65536);
    EXPECT_EQ(std::string(connection.file), expected);
    EXPECT_EQ(testkit::read_file(taken), "mine");
    ftpc_drop_listing(&connection);
    EXPECT_FALSE(file_exists(expected));
    EXPECT_EQ(connection.temp_listing, 0);
    // The number has to be free again: if it is 0, the loop below could not get ls000000.ftp while
    // this file stands.
    file_delete(taken);

    // The counter wraps after 65535 to ls000000.ftp.
    mem_strfree(&connection.current_dir);
    // /sub holds a single small file, which keeps the many listings below short.
    connection.current_dir = mem_strdup("/sub");
    bool wrapped = false;
    // The counter has 65536 values, so the 65537 rounds allowed here pass 0 from any starting
    // point.
    for (int made = 0; made <= 65536 && !wrapped; made++) {
        ASSERT_TRUE(ftpc_make_listing(&connection, FALSE));
        wrapped = std::string(connection.file) == "temp/ls000000.ftp";
        // Dropped in each round, so that no earlier file still occupies a number when the counter
        // comes back to it.
        ftpc_drop_listing(&connection);
    }
    EXPECT_TRUE(wrapped);
}

} // namespace
