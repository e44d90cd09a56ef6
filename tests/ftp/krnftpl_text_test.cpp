// The FTP library's message texts: a configured text or file before the
// final line of 220, 221 and 230, and the message script run through the
// real template engine.
#include "ftp/krnftpl.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/ftp/ftpl_fixture.h"
#include "utl/utlsock.h"


namespace {

// Builds the replies that carry a site's own words and compares their framing: the code and a
// hyphen on the first line, a blank before later ones, then the code and the final text. One
// helper passes a text or an "@" file name to the formatter; the other writes a script into the
// templates directory and runs it. Both check that the returned length matches the string. A test
// calls host() first, as the settings and the directory tree must be in place, and login() when a
// user's root or name matters.
class FtpTexts : public FtpSessionTest {
  protected:
    std::string message(const char *code, const char *text, const char *final = "F") {
        char buffer[4096];
        const size_t length =
            format_welcome_text(&connection, buffer, sizeof buffer, code, text, final);
        EXPECT_EQ(length, strlen(buffer));
        return buffer;
    }
    // The script is written anew on each call, so one test can run several in turn.
    std::string script_message(const std::string &script, const char *code = "220") {
        testkit::write_file(at("templates/ftpmesg.ztl"), script, 0644);
        char buffer[4096];
        const size_t length = ztlgen_message_buffer(&connection, buffer, sizeof buffer, code, "F");
        EXPECT_EQ(length, strlen(buffer));
        return buffer;
    }
};

TEST_F(FtpTexts, ConfiguredTextsAndFiles) {
    host("[ftp]\nmessage-script =\n");
    // The files cover a comment between lines, a bare "#", mixed line ends and a last line without
    // one. Tab stops count from the line's own start, not from the code or the leading blank: "a"
    // is padded with 7 blanks to column 8, while "12345678" already fills 8 and gets 8 more.
    testkit::write_file(at("three.txt"), "line1\n# not shown\nline3\n", 0644);
    testkit::write_file(at("tabs.txt"), "a\tb\r\n\tc\n#\n12345678\tx", 0644);
    std::string hundred;
    for (int i = 0; i < 100; i++) hundred += std::string(40, 'a' + i % 26) + "\n";
    testkit::write_file(at("hundred.txt"), hundred, 0644);
    const struct {
        const char *what;
        const char *text;
        std::string reply;
    } cases[] = {
        {"word", "Hello", "220- Hello\r\n220 F\r\n"},
        {"empty", "", "220 F\r\n"},
        {"file", "@three.txt", "220- line1\r\n line3\r\n220 F\r\n"},
        {"tabs to stops of 8", "@tabs.txt", "220- a       b\r\n         c\r\n 12345678        x\r\n220 F\r\n"},
        {"missing file", "@nosuch.txt", "220 F\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(message("220", c.text), c.reply);
    }
    // Lines are taken until the count (46 a line) passes 2000: 44 of them.
    const std::string many = message("230", "@hundred.txt");
    // Each line ends in one CR LF, so counting these counts lines. 43 lines make 1978, still under
    // 2000, so a 44th is taken and brings the count to 2024; the last one added is the final line.
    size_t lines = 0;
    for (size_t at = many.find("\r\n"); at != std::string::npos; at = many.find("\r\n", at + 2))
        lines++;
    EXPECT_EQ(lines, 44u + 1u);
    EXPECT_EQ(many.substr(0, 6), "230- a");
    EXPECT_EQ(many.substr(many.size() - 9), "\r\n230 F\r\n");

    // A text longer than the buffer is cut; the final line still ends it.
    const std::string long_text(5000, 'x');
    const std::string cut = message("230", long_text.c_str());
    EXPECT_EQ(cut.size(), 4095u);
    EXPECT_EQ(cut.substr(0, 6), "230- x");
    EXPECT_EQ(cut.substr(cut.size() - 9), "xx230 F\r\n");
}

// A logged-in user's own file at the top of his tree wins.
TEST_F(FtpTexts, UsersOwnFileFirst) {
    host("[ftp]\nmessage-script =\n", "[joe]\nroot = home\n");
    // The same name with different contents shows which file was opened.
    testkit::write_file(at("ftpadios.txt"), "site's\n", 0644);
    testkit::write_file(at("home/ftpadios.txt"), "joe's\n", 0644);
    EXPECT_EQ(message("221", "@ftpadios.txt"), "221- site's\r\n221 F\r\n");
    login("joe", dir);
    EXPECT_EQ(message("221", "@ftpadios.txt"), "221- joe's\r\n221 F\r\n");
    // The ".." does not climb out of the user's root: the site's file lies one level up, yet his
    // own is read.
    EXPECT_EQ(message("221", "@../ftpadios.txt"), "221- joe's\r\n221 F\r\n");
}

TEST_F(FtpTexts, ScriptSeesTheConnection) {
    host("", "[joe]\nuse-quotas = 1\nsoft-quota = 1\nhard-quota = 2\n");
    login("joe", dir);
    ftpc_get_quotas(&connection);
    connection.control_port = 2121;
    const char *names[] = {"curusers",    "maxusers",    "status",          "script",
                           "server_version", "server_port", "remote_user",   "remote_host",
                           "remote_addr", "use_quotas",  "soft_quota",      "hard_quota",
                           "disk_usage",  "server_name", "server_software"};
    std::string script;
    // Makes one line for each name, such as "script=$(script:)". Names without a value here, such
    // as remote_host, come out empty after the equals sign.
    for (const char *name : names) script += std::string(name) + "=$(" + name + ":)\n";
    // Must follow ftpc_get_quotas, which joins the shared count. While the session is joined, a
    // value put into its own field would not be the one reported.
    ftpc_leave_usage(&connection); // the session's own count from here on
    connection.usage = 3145728;
    const std::string reply = script_message(script);
    // No global table here: "ftp:limit" reads 0 and the host name is the machine's.
    EXPECT_EQ(reply, "220- curusers=0\r\n maxusers=0\r\n status=220\r\n"
                     " script=templates/ftpmesg.ztl\r\n server_version=Dorvel test version\r\n"
                     " server_port=2121\r\n remote_user=joe\r\n remote_host=\r\n remote_addr=\r\n"
                     " use_quotas=1\r\n soft_quota=1048576\r\n hard_quota=2097152\r\n"
                     " disk_usage=3145728\r\n server_name=" +
                         std::string(get_hostname()) + "\r\n server_software=\r\n220 F\r\n");
}

TEST_F(FtpTexts, ScriptFraming) {
    host("");
    std::string many;
    // 39 letters and the line end make the 40 that the bound below counts.
    for (int i = 0; i < 100; i++) many += std::string(39, 'a') + "\n";
    const struct {
        const char *what;
        std::string script;
        std::string reply;
    } cases[] = {
        {"lines", "Welcome $(remote_user)\nsecond\n", "230- Welcome -\r\n second\r\n230 F\r\n"},
        {"nothing written", ".- a comment only\n", "230 F\r\n"},
        {"a failing run", "partial\n.abort 'stop'\n", "230 F\r\n"},
        // 49 lines of 40 with their counts make 1960; the 50th would pass 1999.
        {"bounded", many, std::string("230- ").append(39, 'a').append("\r\n")},
    };
    // Nobody is logged in, so remote_user reads "-". A script that fails after writing loses what
    // it wrote, and one that writes nothing leaves no empty continuation line.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string reply = script_message(c.script, "230");
        // Only the start and the number of lines are compared, which is enough to place the cut.
        if (std::string(c.what) == "bounded") {
            EXPECT_EQ(reply.substr(0, c.reply.size()), c.reply);
            size_t lines = 0;
            for (size_t at = reply.find("\r\n"); at != std::string::npos; at = reply.find("\r\n", at + 2))
                lines++;
            EXPECT_EQ(lines, 49u + 1u);
        } else
            EXPECT_EQ(reply, c.reply);
    }
    // With the script gone the final line stands alone.
    std::remove(at("templates/ftpmesg.ztl").c_str());
    // Calls the generator directly, because script_message would write the script back.
    char buffer[512];
    ztlgen_message_buffer(&connection, buffer, sizeof buffer, "220", "F");
    EXPECT_STREQ(buffer, "220 F\r\n");
}

} // namespace
