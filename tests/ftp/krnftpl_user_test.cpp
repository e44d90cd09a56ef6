// The FTP library's users: USER's name, the stored password, PASS by the
// rules of the user file and the host, and the session's set-up.
#include "ftp/krnftpl.h"

#include <gtest/gtest.h>

#include <string>

#include "server/krnhttpl_realm.h"
#include "tests/ftp/ftpl_fixture.h"

// Takes a connection through the login steps and looks at what each leaves behind. ftpc_get_user
// stores the name in lower case, ftpc_get_password looks up the stored password for that name, and
// ftpc_verify_password compares it with the argument and sets the reply and the login flag. The
// order matters, since each step reads what the one before stored. The last test covers what
// follows a login: root, aliases, current directory and pipe.
static const char module_name[] = "krnftpl_user_test";

namespace {

class FtpUsers : public FtpSessionTest {
  protected:
    // USER then PASS: the login's outcome.
    bool logs_in(const char *user, const char *password) {
        // The argument is a writable pointer that the connection does not own, so both strings are
        // copied here and must outlive the calls. A null password stands for PASS without an
        // argument, which is not the same as an empty one.
        std::string name = user, typed = password ? password : "";
        connection.argument = name.data();
        EXPECT_TRUE(ftpc_get_user(&connection));
        EXPECT_TRUE(ftpc_get_password(&connection));
        connection.argument = password ? typed.data() : nullptr;
        const bool okay = ftpc_verify_password(&connection) != FALSE;
        // Cleared before the local strings go, or the connection would keep a dangling pointer.
        connection.argument = nullptr;
        EXPECT_EQ(connection.logged_in, okay ? 1 : 0);
        EXPECT_EQ(connection.reply, okay ? FTP_REPLY_230 : FTP_REPLY_530);
        return okay;
    }
};

TEST_F(FtpUsers, PasswordRules) {
    char *sha = http_password_hash("Secret");
    // Stops here on a null hash, as appending a null pointer to a string is undefined.
    ASSERT_NE(sha, nullptr);
    const std::string users = std::string("[anonymous]\npassword = *\n") +
                              "[joe]\npassword = secret\n" + "[kim]\npassword = Secret\n" +
                              "[sha]\npassword = " + sha + "\n" +
                              "[yes]\npassword = $y$j9T$F5Jx5fExrKuPp53xLKQ..1$tnSYvahCwPBHKZUspmcxMfb0.WiB9W.zEaKlOBL35rC\n"
                              "[off]\npassword = -\n" + "[odd]\npassword = $9$abc\n";
    mem_free(sha);
    // With password-case = 0 the typed password is lowered but the stored one is not: SECRET
    // becomes secret and fits joe, while Secret becomes secret and no longer fits kim's Secret. A
    // stored "-" matches nothing, not even a typed "-", and an unknown user is treated alike. An
    // entry with an unknown "$" scheme is not compared as plain text. The "*" entry takes any
    // password, or one that looks like an address when email-check is on, but not a missing one.
    const struct {
        const char *config;
        const char *user;
        const char *password;
        bool okay;
    } cases[] = {
        {"", "anonymous", "me@x.org", true},
        {"", "anonymous", "nomail", true},
        {"", "anonymous", nullptr, false},
        {"[ftp]\nemail-check = 1\n", "anonymous", "nomail", false},
        {"[ftp]\nemail-check = 1\n", "anonymous", "me@x.org", true},
        {"", "joe", "secret", true},
        {"", "joe", "SECRET", false},
        {"", "JOE", "secret", true},
        {"[ftp]\npassword-case = 0\n", "joe", "SECRET", true},
        {"[ftp]\npassword-case = 0\n", "kim", "Secret", false},
        {"", "kim", "Secret", true},
        {"", "sha", "Secret", true},
        {"", "sha", "SECRET", false},
        {"", "yes", "password", true},
        {"", "yes", "PASSWORD", false},
        {"", "off", "-", false},
        {"", "nosuch", "-", false},
        {"", "nosuch", "", false},
        {"", "odd", "$9$abc", false},
    };
    // One connection serves all rows, so a refusal after a success also shows that the login flag
    // does not linger.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.config) + c.user + " / " + (c.password ? c.password : "(none)"));
        host(c.config, users);
        EXPECT_EQ(logs_in(c.user, c.password), c.okay);
    }
    // The anonymous user's address is kept.
    host("", users);
    ASSERT_TRUE(logs_in("anonymous", "me@x.org"));
    EXPECT_STREQ(connection.email, "me@x.org");
}

TEST_F(FtpUsers, UserNamesAndStoredPasswords) {
    host("", "[joe]\npassword = x\n[free]\npassword =\n");
    char long_name[64];
    snprintf(long_name, sizeof long_name, "%s", std::string(60, 'J').c_str());
    connection.argument = long_name;
    ASSERT_TRUE(ftpc_get_user(&connection));
    // The name is both lowered and cut: 60 capitals become FTP_USER_MAX small letters, and no
    // error is reported.
    EXPECT_EQ(std::string(connection.user_name), std::string(FTP_USER_MAX, 'j'));
    EXPECT_EQ(connection.reply, FTP_REPLY_331);
    ASSERT_TRUE(ftpc_get_password(&connection));
    EXPECT_STREQ(connection.password, "-"); // no such user

    char free_name[] = "free";
    connection.argument = free_name;
    ASSERT_TRUE(ftpc_get_user(&connection));
    ASSERT_TRUE(ftpc_get_password(&connection));
    // An empty stored password stays empty, so a user without a password can be told from one who
    // does not exist.
    EXPECT_STREQ(connection.password, "");

    connection.argument = nullptr;
    EXPECT_FALSE(ftpc_get_user(&connection));
    EXPECT_EQ(connection.reply, FTP_REPLY_501);
    // Without a user file even a name that was accepted a moment ago is refused.
    connection.users = nullptr;
    connection.argument = free_name;
    EXPECT_FALSE(ftpc_get_user(&connection));
    connection.argument = nullptr;

    FTP_CONNECTION fresh{};
    ftpc_init_connection(&fresh, 0);
    // No USER has been given on this record, so there is no name to look up.
    EXPECT_FALSE(ftpc_get_password(&fresh));
}

TEST_F(FtpUsers, SessionSetUp) {
    host("[ftp]\npipe = slow\n",
         "[joe]\nroot = joe\n[ann]\nroot = /srv/ann\naliases = 1\npipe = fast\n[bob]\n");
    // A relative root is joined to the host's directory, an absolute one stands alone, and each
    // ends in a slash; root_given keeps the text as written. Without an aliases key the value
    // follows the root: joe has his own and gets 0, bob has none and gets 1. A user's pipe goes
    // before the host's.
    const struct {
        const char *user;
        std::string root;
        const char *given;
        int aliases;
        const char *pipe;
    } cases[] = {
        {"joe", dir + "/joe/", "joe", 0, "slow"},
        {"ann", "/srv/ann/", "/srv/ann", 1, "fast"},
        {"bob", dir + "/", "", 1, "slow"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.user);
        login(c.user, dir);
        // Comes after the login because the user's own entry is consulted first.
        ASSERT_TRUE(ftpc_get_pipe(&connection));
        EXPECT_EQ(std::string(connection.root), c.root);
        EXPECT_STREQ(connection.root_given, c.given);
        EXPECT_STREQ(connection.current_dir, "/");
        EXPECT_EQ(connection.aliases, c.aliases);
        EXPECT_STREQ(connection.pipe, c.pipe);
    }
}

} // namespace
