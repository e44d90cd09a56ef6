// The FTP library's paths: an argument as an FTP path, and the local name
// an FTP path maps to, below the root or an alias directory.
#include "ftp/krnftpl.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/ftp/ftpl_fixture.h"

static const char module_name[] = "krnftpl_path_test";

namespace {

class FtpPaths : public FtpSessionTest {
  protected:
    std::string path_of(const char *current, const char *argument) {
        mem_strfree(&connection.current_dir);
        connection.current_dir = mem_strdup(current);
        std::string text = argument ? argument : "";
        connection.argument = argument ? text.data() : nullptr;
        char path[FTP_PATH_MAX + 1];
        ftpc_file_name(&connection, path, sizeof path);
        connection.argument = nullptr;
        return path;
    }
    std::string mapped(const char *path) {
        char *local = ftpc_map_name(&connection, path);
        EXPECT_NE(local, nullptr);
        const std::string result = local ? local : "";
        mem_free(local);
        return result;
    }
};

TEST_F(FtpPaths, ArgumentsBecomeFoldedPaths) {
    const std::string long_name(1100, 'n');
    const std::string absolute_long = std::string("/").append(long_name);
    const struct {
        const char *current;
        const char *argument;
        std::string path;
    } cases[] = {
        {"/pub", "sub", "/pub/sub"},
        {"/pub", "/etc", "/etc"},
        {"/pub", "../..", "/"},
        {"/pub", "/../../x", "/x"},
        {"/pub", "a/../../../b/", "/b"},
        {"/pub", nullptr, "/pub"},
        {"/", "./x/.", "/x"},
        {"/pub/", "x", "/pub/x"},
        {"/", long_name.c_str(), std::string("/").append(long_name, 0, FTP_PATH_MAX - 1)},
        {"/pub", absolute_long.c_str(), std::string("/").append(long_name, 0, FTP_PATH_MAX - 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.current) + " + " + (c.argument ? c.argument : "(none)"));
        EXPECT_EQ(path_of(c.current, c.argument), c.path);
    }
}

// Aliases by whole components without regard to case; the rest keeps the
// argument's case; the web server's aliases only when asked for.
TEST_F(FtpPaths, AliasesAndTheRoot) {
    const std::string manuals = at("manuals");
    const std::string site = "[ftp-alias]\ndocs = " + manuals + "\n[alias]\nweb = " + at("www") +
                             "\n";
    host(site, "[joe]\npassword = x\n[ann]\nroot = ann\n");
    login("joe", dir);
    const struct {
        const char *path;
        std::string local;
    } cases[] = {
        {"/docs/guide.txt", manuals + "/guide.txt"},
        {"/DOCS/Guide.TXT", manuals + "/Guide.TXT"},
        {"/docs", manuals + "/"},
        {"/documents/x", dir + "/documents/x"},
        {"/web/page.htm", dir + "/web/page.htm"},
        {"/", dir + "/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(mapped(c.path), c.local);
    }

    host(site + "[ftp]\nhttp-aliases = 1\n", "[joe]\npassword = x\n[ann]\nroot = ann\n");
    login("joe", dir);
    EXPECT_EQ(mapped("/web/page.htm"), at("www") + "/page.htm");
    EXPECT_EQ(mapped("/docs/a"), manuals + "/a"); // the FTP alias first

    // A user with a root of his own sees no aliases by default.
    login("ann", dir);
    EXPECT_EQ(connection.aliases, 0);
    EXPECT_EQ(mapped("/docs/a"), dir + "/ann/docs/a");
}

} // namespace
