// The FTP library's directories: the directory an argument names, and the
// commands CWD, CDUP, MKD and RMD with the rights each one needs.
#include "ftp/krnftpl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/ftp/ftpl_fixture.h"

// Checks how an argument is turned into a directory, and what the four directory commands reply,
// change in the session and do on disk. The fixture builds a real directory tree, logs a user in
// below it and calls the command function directly on the shared connection. Each test calls host
// for the configuration first, then tree, then enter with that tree's root. Cases that run a
// command each get a tree under a new name, so none of them sees what an earlier one made or
// removed.
static const char module_name[] = "krnftpl_dir_test";

namespace {

namespace fs = std::filesystem;

using Command = void (*)(FTP_CONNECTION *);

// joe may do everything but under /pub, where he may only read; ann has
// no rights at all.
const char users[] = "[joe]\npassword = x\naccess = GPDMR\n[ann]\npassword = x\n";
// This entry replaces joe's general letters instead of adding to them: his M and R no longer count
// in /pub, so MKD made and RMD sub get 553 there.
const char directories[] = "[pub]\njoe = G\n";

class FtpDirectories : public FtpSessionTest {
  protected:
    // A fresh tree below root: /pub with sub and f.txt, /empty, /full with
    // a file, /top.txt.
    std::string tree(const std::string &name) {
        const std::string root = at(name);
        // Making pub/sub also makes the root and pub, so the files written next find their
        // folders.
        for (const char *folder : {"pub/sub", "empty", "full"}) fs::create_directories(root + "/" + folder);
        // x.txt keeps /full from being empty, which is why RMD full is refused although joe holds
        // R.
        for (const char *file : {"pub/f.txt", "full/x.txt", "top.txt"})
            testkit::write_file(root + "/" + file, "text\n");
        return root;
    }
    // The user is logged in below the root, in the current directory.
    void enter(const char *user, const std::string &root, const char *current) {
        // The current directory is set after the login, so the case's value stands whatever the
        // login put there.
        login(user, root);
        mem_strfree(&connection.rights_path); // a new login forgets them
        mem_strfree(&connection.current_dir);
        // The string is released with mem_strfree, so it has to come from the mem_ allocator and
        // cannot be the caller's own text.
        connection.current_dir = mem_strdup(current);
    }
    // Runs the command with the argument (none for NULL); the reply.
    dbyte run(Command command, const char *argument) {
        // The argument is a writable char pointer, so the command gets a copy and not the table's
        // literal.
        std::string text = argument ? argument : "";
        connection.argument = argument ? text.data() : nullptr;
        // No case expects 200, so a command that leaves the reply unset fails the comparison.
        connection.reply = FTP_REPLY_200;
        command(&connection);
        // text dies on return, and the connection must not keep a pointer into it.
        connection.argument = nullptr;
        return connection.reply;
    }
    std::string current() const { return connection.current_dir; }
};

TEST_F(FtpDirectories, ArgumentNamesADirectory) {
    // manuals lies beside the site root, not in it, so /docs can be found through the alias alone.
    const std::string manuals = at("manuals");
    fs::create_directories(manuals);
    host("[ftp-alias]\ndocs = " + manuals + "\n", users, directories);
    const std::string root = tree("site");
    const struct {
        const char *current;
        const char *argument;
        bool found;
        // Filled in on failure too: it is then the current directory, so nosuch from /pub gives
        // /pub and not /pub/nosuch.
        const char *path;
    } cases[] = {
        {"/", "pub", true, "/pub"},
        {"/pub", "sub", true, "/pub/sub"},
        {"/pub", nullptr, true, "/pub"},
        {"/pub", "../../..", true, "/"},
        {"/pub", "/pub/sub/", true, "/pub/sub"},
        {"/", "docs", true, "/docs"},
        {"/pub", "f.txt", false, "/pub"},
        {"/pub", "nosuch", false, "/pub"},
        {"/pub", "/documents", false, "/pub"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.current) + " + " + (c.argument ? c.argument : "(none)"));
        enter("joe", root, c.current);
        std::string argument = c.argument ? c.argument : "";
        connection.argument = c.argument ? argument.data() : nullptr;
        char path[FTP_PATH_MAX + 1];
        EXPECT_EQ(ftpc_dir_name(&connection, path, sizeof path) != FALSE, c.found);
        EXPECT_STREQ(path, c.path);
        connection.argument = nullptr;
    }
}

// Each case on a tree of its own: the reply, the current directory after,
// and a directory that must be there (or gone) after.
TEST_F(FtpDirectories, CommandsWithAndWithoutRights) {
    host("", users, directories);
    const struct {
        const char *user;
        const char *current;
        Command command;
        const char *argument;
        dbyte reply;
        // This is the session's path, which need not exist on disk: RMD without an argument in
        // /empty removes that directory, yet the current directory stays /empty.
        const char *current_after;
        // Both this path and the next are taken below the case's root. An empty string skips the
        // check, and a dot stands for the root itself, which RMD has to leave in place.
        const char *there;
        const char *gone;
    } cases[] = {
        {"joe", "/", ftpc_chdir, "pub", FTP_REPLY_250, "/pub", "", ""},
        {"joe", "/pub", ftpc_chdir, "sub", FTP_REPLY_250, "/pub/sub", "", ""},
        {"joe", "/pub", ftpc_chdir, nullptr, FTP_REPLY_250, "/pub", "", ""},
        {"joe", "/pub", ftpc_chdir, "../../..", FTP_REPLY_250, "/", "", ""},
        {"joe", "/pub", ftpc_chdir, "nosuch", FTP_REPLY_550, "/pub", "", ""},
        {"joe", "/pub", ftpc_chdir, "f.txt", FTP_REPLY_550, "/pub", "", ""},
        {"ann", "/", ftpc_chdir, "pub", FTP_REPLY_553, "/", "", ""},
        {"joe", "/pub/sub", ftpc_cdup, nullptr, FTP_REPLY_250, "/pub", "", ""},
        {"joe", "/pub", ftpc_cdup, nullptr, FTP_REPLY_250, "/", "", ""},
        {"joe", "/", ftpc_cdup, nullptr, FTP_REPLY_250, "/", "", ""},
        {"ann", "/pub", ftpc_cdup, nullptr, FTP_REPLY_553, "/pub", "", ""},
        {"joe", "/", ftpc_mkdir, "new", FTP_REPLY_250, "/", "new", ""},
        {"joe", "/full", ftpc_mkdir, "../new/deeper", FTP_REPLY_250, "/full", "new/deeper", ""},
        {"joe", "/pub", ftpc_mkdir, "made", FTP_REPLY_553, "/pub", "", "pub/made"},
        {"joe", "/", ftpc_mkdir, "empty", FTP_REPLY_553, "/", "empty", ""},
        {"joe", "/", ftpc_mkdir, "top.txt", FTP_REPLY_553, "/", "", ""},
        {"joe", "/", ftpc_mkdir, nullptr, FTP_REPLY_501, "/", "", ""},
        {"ann", "/", ftpc_mkdir, "new", FTP_REPLY_553, "/", "", "new"},
        {"joe", "/", ftpc_rmdir, "empty", FTP_REPLY_250, "/", "", "empty"},
        {"joe", "/empty", ftpc_rmdir, nullptr, FTP_REPLY_250, "/empty", "", "empty"},
        {"joe", "/", ftpc_rmdir, "full", FTP_REPLY_553, "/", "full", ""},
        {"joe", "/pub", ftpc_rmdir, "sub", FTP_REPLY_553, "/pub", "pub/sub", ""},
        {"joe", "/", ftpc_rmdir, "nosuch", FTP_REPLY_550, "/", "", ""},
        {"joe", "/", ftpc_rmdir, "top.txt", FTP_REPLY_550, "/", "", ""},
        {"joe", "/", ftpc_rmdir, nullptr, FTP_REPLY_553, "/", ".", ""},
        {"joe", "/full", ftpc_rmdir, "..", FTP_REPLY_553, "/full", ".", ""},
        {"ann", "/", ftpc_rmdir, "empty", FTP_REPLY_553, "/", "empty", ""},
    };
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.user) + " in " + c.current + ": " + ftp_response[c.reply].code +
                     " for " + (c.argument ? c.argument : "(none)"));
        const std::string root = tree("case" + std::to_string(number++));
        enter(c.user, root, c.current);
        EXPECT_EQ(run(c.command, c.argument), c.reply);
        EXPECT_EQ(current(), c.current_after);
        EXPECT_TRUE(!*c.there || fs::is_directory(root + "/" + c.there)) << c.there;
        EXPECT_TRUE(!*c.gone || !fs::exists(root + "/" + c.gone)) << c.gone;
    }
}

// The right each directory command needs, letter by letter.
TEST_F(FtpDirectories, EachCommandNeedsItsRight) {
    const Command commands[] = {ftpc_chdir, ftpc_cdup, ftpc_mkdir, ftpc_rmdir};
    // Any one of G, P or S is enough for CWD and CDUP, M opens only MKD and R only RMD. D and U
    // open none of the four, and the star opens them all.
    const struct {
        const char *letters;
        dbyte replies[4]; // CWD sub, CDUP from /pub/sub, MKD new, RMD /empty
    } cases[] = {
        {"G", {FTP_REPLY_250, FTP_REPLY_250, FTP_REPLY_553, FTP_REPLY_553}},
        {"P", {FTP_REPLY_250, FTP_REPLY_250, FTP_REPLY_553, FTP_REPLY_553}},
        {"S", {FTP_REPLY_250, FTP_REPLY_250, FTP_REPLY_553, FTP_REPLY_553}},
        {"M", {FTP_REPLY_553, FTP_REPLY_553, FTP_REPLY_250, FTP_REPLY_553}},
        {"R", {FTP_REPLY_553, FTP_REPLY_553, FTP_REPLY_553, FTP_REPLY_250}},
        {"DU", {FTP_REPLY_553, FTP_REPLY_553, FTP_REPLY_553, FTP_REPLY_553}},
        {"*", {FTP_REPLY_250, FTP_REPLY_250, FTP_REPLY_250, FTP_REPLY_250}},
    };
    // Matched by index with commands and with replies, so all three must keep the same order.
    const char *arguments[] = {"sub", nullptr, "new", "/empty"};
    int number = 0;
    for (const auto &c : cases) {
        host("", std::string("[u]\npassword = x\naccess = ") + c.letters + "\n");
        for (size_t i = 0; i < std::size(commands); i++) {
            SCOPED_TRACE(std::string(c.letters) + ", command " + std::to_string(i));
            // The number runs on across the rows: seven rows of four commands use letters0 to
            // letters27.
            const std::string root = tree("letters" + std::to_string(number++));
            enter("u", root, "/pub/sub");
            // CWD sub has to start in /pub to reach /pub/sub; from /pub/sub it would look for
            // /pub/sub/sub, which the tree lacks. The other three commands stay in /pub/sub.
            if (i == 0) {
                mem_strfree(&connection.current_dir);
                connection.current_dir = mem_strdup("/pub");
            }
            EXPECT_EQ(run(commands[i], arguments[i]), c.replies[i]);
        }
    }
}

} // namespace
