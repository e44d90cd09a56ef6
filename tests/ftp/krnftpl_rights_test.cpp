// The FTP library's access letters, the rights of a path from the
// directory and user files, and the quota arithmetic.
#include "ftp/krnftpl.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/ftp/ftpl_fixture.h"

static const char module_name[] = "krnftpl_rights_test";

namespace {

TEST(FtpAccess, LettersGiveTheirBits) {
    const char high[] = {'G', static_cast<char>(0xC7), 'p', '\0'};
    const struct {
        const char *letters;
        dbyte bits;
    } cases[] = {{"GP", 3}, {"gpu", 35}, {"*", 65535}, {"XYZ", 0}, {"S", 2},
                 {"", 0},   {high, 3},   {"DMR", 28}, {"gG", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.letters);
        EXPECT_EQ(ftpc_access_bits(c.letters), c.bits);
    }
}

class FtpRights : public FtpSessionTest {
  protected:
    dbyte rights(const char *path, Bool local = FALSE) {
        return ftpc_permissions(&connection, path, local);
    }
};

// The nearest level with an entry for the user wins; rights are never
// added up across levels; without one the user file's letters hold.
TEST_F(FtpRights, NearestEntryReplacesTheUsersLetters) {
    host("", "[joe]\npassword = x\naccess = GPDMR\n[ann]\naccess = G\n",
         "[pub]\njoe = G\n[pub/sub/deep]\njoe = PD\n");
    login("joe", dir);
    const struct {
        const char *path;
        dbyte bits;
    } cases[] = {
        {"/pub", FTP_ACCESS_GET},
        {"/pub/sub", FTP_ACCESS_GET},
        {"/PUB/Sub/x.txt", FTP_ACCESS_GET},
        {"/pub/sub/deep/x", FTP_ACCESS_PUT | FTP_ACCESS_DELETE},
        {"/", 31},
        {"/other/file", 31},
        {"/pub/../other", 31},
        {"/public", 31},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(rights(c.path), c.bits);
    }
    // A local name below the root is read as the FTP path it maps.
    EXPECT_EQ(rights((dir + "/pub/a").c_str(), TRUE), FTP_ACCESS_GET);
    EXPECT_EQ(rights((dir + "/b").c_str(), TRUE), 31);
}

// A user whose root is given as "joe": /docs is looked up as joe/docs,
// then joe.
TEST_F(FtpRights, RootAsGivenLeadsTheLookUp) {
    host("", "[joe]\nroot = joe\naccess = G\n", "[joe]\njoe = GPD\n[joe/docs/x]\njoe = R\n");
    login("joe", dir);
    EXPECT_EQ(std::string(connection.root_given), "joe");
    EXPECT_EQ(rights("/docs"), FTP_ACCESS_GET | FTP_ACCESS_PUT | FTP_ACCESS_DELETE);
    EXPECT_EQ(std::string(connection.rights_path), "joe/docs");
    EXPECT_EQ(rights("/docs/x/y"), FTP_ACCESS_RMDIR);
}

// The last path's rights are kept: a changed file is not read again for it.
TEST_F(FtpRights, LastPathIsCached) {
    host("", "[joe]\naccess = G\n", "");
    login("joe", dir);
    EXPECT_EQ(rights("/a"), FTP_ACCESS_GET);
    connection.rights = 99; // as if the file had changed
    EXPECT_EQ(rights("/a"), 99);
    EXPECT_EQ(rights("/b"), FTP_ACCESS_GET);
}

TEST_F(FtpRights, NoLettersNoRights) {
    host("", "[joe]\npassword = x\n", "");
    login("joe", dir);
    EXPECT_EQ(rights("/x"), 0);
    char path[] = "Pub\\Sub";
    EXPECT_FALSE(ftp_path_protected(NULL, path, "joe"));
    EXPECT_STREQ(path, "");
}

TEST_F(FtpRights, ProtectedPathIsCutToItsLevel) {
    host("", "", "[pub]\njoe = G\n");
    const struct {
        const char *path;
        const char *user;
        bool found;
        const char *level;
    } cases[] = {
        {"PUB\\a\\b", "joe", true, "pub"},
        {"pub", "joe", true, "pub"},
        {"pub/a", "ann", false, ""},
        {"/pub/a", "joe", false, "/"},
        {"other", "joe", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        char path[64];
        snprintf(path, sizeof path, "%s", c.path);
        EXPECT_EQ(ftp_path_protected(connection.directories, path, c.user) != FALSE, c.found);
        EXPECT_STREQ(path, c.level);
    }
}

// Quotas in megabytes as bytes, the hard one at least the soft one; the
// usage leaves out what the owner cannot read.
TEST_F(FtpRights, QuotasAtLogin) {
    const struct {
        const char *user;
        uint64_t soft, hard;
        int quotas;
    } cases[] = {
        {"[joe]\nuse-quotas = 1\nsoft-quota = 2.5\nhard-quota = 5\n", 2621440, 5242880, 1},
        {"[joe]\nuse-quotas = 1\nsoft-quota = 2\nhard-quota = 1\n", 2097152, 2097152, 1},
        {"[joe]\nuse-quotas = 1\nsoft-quota = 5000\nhard-quota = 5000\n", 5242880000ULL,
         5242880000ULL, 1},
        {"[joe]\nuse-quotas = 1\nsoft-quota = lots\n", 0, 0, 1},
        {"[joe]\nsoft-quota = 2\nhard-quota = 3\n", 0, 0, 0},
    };
    testkit::write_file(at("home/a.txt"), std::string(1000, 'a'), 0644);
    testkit::write_file(at("home/sub/b.txt"), std::string(24, 'b'), 0644);
    testkit::write_file(at("home/.big"), std::string(5000, 'c'), 0600);
    testkit::write_file(at("home/unread"), std::string(7000, 'd'), 0200);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.user);
        host("", c.user);
        login("joe", at("home"));
        ftpc_get_quotas(&connection);
        EXPECT_EQ(connection.quotas, c.quotas);
        EXPECT_EQ(connection.soft_quota, c.soft);
        EXPECT_EQ(connection.hard_quota, c.hard);
        EXPECT_EQ(connection.usage, c.quotas ? 1000u + 24u + 5000u : 0u);
    }
}

TEST_F(FtpRights, UploadsAndDeletesMoveTheUsage) {
    connection.quotas = 1;
    connection.hard_quota = connection.soft_quota = 5242880;
    connection.usage = 5242880;
    EXPECT_EQ(ftpc_store_limit(&connection, -1, 0), 0);
    EXPECT_EQ(ftpc_store_limit(&connection, 1000, 0), 1000);
    EXPECT_EQ(connection.usage, 5242880u - 1000u);
    ftpc_upload_ended(&connection, 1000, FALSE);
    EXPECT_EQ(connection.usage, 5242880u);

    connection.usage = 5242881;
    EXPECT_EQ(ftpc_append_limit(&connection), FTP_OVER_QUOTA);
    EXPECT_EQ(ftpc_store_limit(&connection, -1, 0), FTP_OVER_QUOTA);
    EXPECT_EQ(connection.usage, 5242881u); // the refused upload restores it

    connection.usage = 5000;
    connection.size_before_append = 1000;
    EXPECT_EQ(ftpc_append_limit(&connection), 5242880 - 5000);
    ftpc_upload_ended(&connection, 1100, TRUE);
    EXPECT_EQ(connection.usage, 5100u);
    EXPECT_EQ(connection.file_size, 1100);
    ftpc_file_deleted(&connection, 1000);
    EXPECT_EQ(connection.usage, 4100u);
    ftpc_file_deleted(&connection, 1000000);
    EXPECT_EQ(connection.usage, 0u);

    connection.quotas = 0;
    EXPECT_EQ(ftpc_store_limit(&connection, -1, 0), -1);
    EXPECT_EQ(ftpc_append_limit(&connection), -1);
}

// The limit keeps the usage after the upload at or below the hard quota:
// the bytes a REST keeps count, whatever the order of the rounds.
TEST_F(FtpRights, RestartedUploadsStayUnderTheHardQuota) {
    connection.quotas = 1;
    connection.hard_quota = connection.soft_quota = 10000;
    const struct {
        const char *what;
        uint64_t usage;
        int64_t existing, offset, limit;
    } cases[] = {
        {"new file", 4000, -1, 0, 6000},
        {"over a file, from its end", 4000, 3000, 3000, 6000},
        {"over a file, from its middle", 4000, 3000, 1000, 8000},
        {"the offset alone passes the quota", 4000, 3000, 9500, FTP_OVER_QUOTA},
        {"at the quota, from the file's end", 10000, 3000, 3000, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        connection.usage = c.usage;
        EXPECT_EQ(ftpc_store_limit(&connection, c.existing, c.offset), c.limit);
        if (c.limit == FTP_OVER_QUOTA) {
            EXPECT_EQ(connection.usage, c.usage);
            continue;
        }
        // The file ends at the offset plus what came, at most the limit.
        ftpc_upload_ended(&connection, c.offset + c.limit, FALSE);
        EXPECT_EQ(connection.usage, 10000u);
    }
}

// Sessions on one root share one count, and what an upload under way may
// still add is kept from the others until it ends.
TEST_F(FtpRights, SessionsOfOneRootShareTheUsage) {
    testkit::write_file(at("home/a.txt"), std::string(1000, 'a'), 0644);
    host("", "[joe]\nuse-quotas = 1\nhard-quota = 0.01\n");
    const int64_t hard = 10486; // 0.01 MB
    login("joe", at("home"));
    ftpc_get_quotas(&connection);
    FTP_CONNECTION other{};
    ftpc_init_connection(&other, 0);
    other.users = connection.users;
    other.settings = connection.settings;
    other.user_name = mem_strdup("joe");
    ASSERT_TRUE(ftpc_get_rootdir(&other, at("home").c_str()));
    ftpc_get_quotas(&other);

    EXPECT_EQ(ftpc_store_limit(&connection, -1, 0), hard - 1000);
    EXPECT_EQ(ftpc_store_limit(&other, -1, 0), 0); // the first may still fill the quota
    ftpc_upload_ended(&other, 0, FALSE);
    ftpc_upload_ended(&connection, 4000, FALSE);
    EXPECT_EQ(ftpc_usage(&other), 5000u);
    EXPECT_EQ(ftpc_append_limit(&other), hard - 5000);
    // A session that ends gives back what its upload held.
    ftpc_free_connection(&other);
    EXPECT_EQ(ftpc_store_limit(&connection, -1, 0), hard - 5000);
    ftpc_upload_ended(&connection, 0, FALSE);
    // The last session gone, the next login measures the disk again.
    ftpc_leave_usage(&connection);
    ftpc_get_quotas(&connection);
    EXPECT_EQ(ftpc_usage(&connection), 1000u);
}

TEST_F(FtpRights, QuotaWarningsForTheConsole) {
    connection.user_name = mem_strdup("joe");
    char text[128];
    EXPECT_STREQ(ftpc_quota_warning(&connection, text, sizeof text), "");
    connection.quotas = 1;
    connection.soft_quota = 1048576;
    connection.hard_quota = 2097152;
    connection.usage = 1048576;
    EXPECT_STREQ(ftpc_quota_warning(&connection, text, sizeof text), "");
    connection.usage = 1048577;
    EXPECT_STREQ(ftpc_quota_warning(&connection, text, sizeof text),
                 "krnftpc: user 'joe' exceeded soft quota, 1048577/1048576");
    connection.usage = 5242880000ULL;
    EXPECT_STREQ(ftpc_quota_warning(&connection, text, sizeof text),
                 "krnftpc: user 'joe' exceeded hard quota, 5242880000/2097152");
}

} // namespace
