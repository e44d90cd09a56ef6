// The FTP library: the session record's start and release, and the replies
// built from a connection.
#include "ftp/krnftpl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "server/krnhttpl_list.h"
#include "tests/ftp/ftpl_fixture.h"
#include "tests/testkit.h"
#include "utl/utlmem.h"
#include "utl/utlsyst.h"

// Checks replies by setting fields on a connection record, asking for one reply by its index and
// comparing the whole text, line ends included. The fixture frees the record, starts it again and
// configures a host whose texts are empty, so that what remains comes from the reply rules and the
// connection alone. The table tests change one record over and over; the order release, start,
// set, ask keeps one case from leaking into the next. Later tests add a login text, quota lines
// and a buffer that is too small.
static const char module_name[] = "krnftpl_test";

namespace {

// Replies on a host whose configured texts are empty: the final lines alone.
class FtpReplyTest : public FtpSessionTest {
  protected:
    // The base set-up has already started a record, so it is released before the new start
    // overwrites its pointers. The socket number 7 is just a value that can be recognised in the
    // first test. The host comes last because the start clears the record.
    void SetUp() override {
        FtpSessionTest::SetUp();
        ftpc_free_connection(&connection);
        ftpc_init_connection(&connection, 7);
        host(plain_texts);
    }
    // A key with nothing after the equals sign gives an empty text. With a text in place, 220, 221
    // and 230 would gain continuation lines and the exact comparisons below would fail.
    static constexpr const char *plain_texts =
        "[ftp]\nmessage-script =\nwelcome =\nlogin-text =\nsignoff =\n";
};

TEST_F(FtpReplyTest, ANewRecordIsEmptyWithTypeA) {
    EXPECT_EQ(connection.socket, 7);
    EXPECT_EQ(connection.type, FTP_TYPE_A);
    EXPECT_EQ(connection.user_name, nullptr);
    EXPECT_EQ(connection.argument, nullptr);
    EXPECT_EQ(connection.restart_offset, 0);
    EXPECT_EQ(connection.data_host, 0u);
    EXPECT_EQ(connection.logged_in, 0);
    // Every owned string goes at release.
    char **owned[] = {&connection.file,       &connection.current_dir, &connection.root,
                      &connection.root_given, &connection.user_name,   &connection.password,
                      &connection.email,      &connection.rights_path, &connection.pipe};
    // Each field gets a heap copy of its own, because release frees them one by one; a shared
    // block would be freed nine times. The argument is not among them: it is borrowed, and the
    // other tests point it at local arrays.
    for (char **text : owned) *text = mem_strdup("x");
}

// One reply per case: the connection as the command left it, and the text.
TEST_F(FtpReplyTest, OneLineReplies) {
    // Lives outside the table because the cases capture it by reference and the connection keeps a
    // pointer into it. It must be writable, since building a reply can shorten the argument in
    // place, and 64 bytes hold the longest case, 60 letters and the end.
    char argument[64];
    struct Case {
        const char *what;
        dbyte reply;
        // May be empty; the reply is then built from a freshly started record.
        std::function<void(FTP_CONNECTION &)> set;
        std::string text;
    };
    // The large numbers would show a 32-bit slip: 4294967396 is 2^32 + 100 and would print as 100.
    // Every expected text holds the full reply, so an extra continuation line fails a case as
    // surely as a wrong word.
    const Case cases[] = {
        {"fixed text", FTP_REPLY_200, nullptr, "200 Command okay\r\n"},
        {"refusal", FTP_REPLY_421, nullptr, "421 Service not available at present\r\n"},
        {"welcome without a text", FTP_REPLY_220, nullptr, "220 Dorvel test version\r\n"},
        {"ascii transfer", FTP_REPLY_150, nullptr, "150 Preparing to transfer ASCII file\r\n"},
        {"binary transfer", FTP_REPLY_150, [](FTP_CONNECTION &c) { c.type = FTP_TYPE_I; },
         "150 Preparing to transfer binary file\r\n"},
        {"size past 4 GB", FTP_REPLY_213, [](FTP_CONNECTION &c) { c.file_size = 5368709120LL; },
         "213 5368709120\r\n"},
        {"system", FTP_REPLY_215, nullptr, std::string("215 ") + sys_name() + "\r\n"},
        {"passive", FTP_REPLY_227,
         [](FTP_CONNECTION &c) {
             // The address is held as a number with its first byte highest, giving 127,0,0,1. The
             // port is split into high and low byte: 5001 = 19 * 256 + 137.
             c.data_host = 0x7F000001;
             c.data_port = 5001;
         },
         "227 Entering Passive Mode (127,0,0,1,19,137)\r\n"},
        {"restart past 4 GB", FTP_REPLY_350,
         [](FTP_CONNECTION &c) { c.restart_offset = 4294967396LL; },
         "350 Restarting from 4294967396\r\n"},
        {"anonymous", FTP_REPLY_331, [](FTP_CONNECTION &c) { c.password = mem_strdup("*"); },
         "331 Anonymous access ok: give e-mail address as password\r\n"},
        {"password wanted", FTP_REPLY_331,
         [](FTP_CONNECTION &c) {
             // The stored password chooses the wording of 331: "*" asks for an e-mail address,
             // while "-" gets the ordinary prompt, so the reply does not tell that this login
             // cannot succeed.
             c.user_name = mem_strdup("ann");
             c.password = mem_strdup("-");
         },
         "331 Password required for user ann\r\n"},
        {"unknown command", FTP_REPLY_500,
         [&](FTP_CONNECTION &c) {
             // 500 quotes the whole argument, whereas 502 and 503 name the verb alone.
             snprintf(argument, sizeof argument, "FOO bar");
             c.argument = argument;
         },
         "500 'FOO bar' is not a valid command\r\n"},
        {"unsupported", FTP_REPLY_502, [](FTP_CONNECTION &c) { strcpy(c.verb, "SITE"); },
         "502 'SITE' not implemented\r\n"},
        {"before login", FTP_REPLY_503, [](FTP_CONNECTION &c) { strcpy(c.verb, "RETR"); },
         "503 Log-in with 'USER' first\r\n"},
        {"not now", FTP_REPLY_503,
         [](FTP_CONNECTION &c) {
             // 503 has two texts, chosen by logged_in. The case before leaves it at 0 and is told
             // to log in; here it is 1, so the command is merely out of place.
             strcpy(c.verb, "NOOP");
             c.logged_in = 1;
         },
         "503 'NOOP' not valid at this time\r\n"},
        {"login refused", FTP_REPLY_530, [](FTP_CONNECTION &c) { c.user_name = mem_strdup("bob"); },
         "530 User bob cannot login\r\n"},
        {"missing file, no argument", FTP_REPLY_550, nullptr,
         "550 (none): No such file or directory\r\n"},
        {"quotes doubled", FTP_REPLY_257,
         [](FTP_CONNECTION &c) { c.current_dir = mem_strdup("/a \"b\""); },
         "257 \"/a \"\"b\"\"\" is the current directory\r\n"},
        {"control characters shown as ?", FTP_REPLY_500,
         [&](FTP_CONNECTION &c) {
             // The tab and the escape character each become one question mark; the printable "[2J"
             // after the escape stays, which gives FOO?a?[2J.
             snprintf(argument, sizeof argument, "FOO\ta\x1b[2J");
             c.argument = argument;
         },
         "500 'FOO?a?[2J' is not a valid command\r\n"},
        {"long argument cut to 40", FTP_REPLY_553,
         [&](FTP_CONNECTION &c) {
             // Of the 60 letters 40 are left, and the reply's own words follow in full.
             snprintf(argument, sizeof argument, "%s", std::string(60, 'a').c_str());
             c.argument = argument;
         },
         std::string("553 ").append(40, 'a').append(": Permission denied\r\n")},
        {"sign-off line", FTP_REPLY_221, [](FTP_CONNECTION &c) { c.user_name = mem_strdup("ann"); },
         "221 User ann signed-off\r\n"},
        // Clients read the directory from a 257 of one line.
        {"PWD over the soft quota", FTP_REPLY_257,
         [](FTP_CONNECTION &c) {
             // The usage is above the soft quota and below the hard one, which would earn a
             // warning line in 230 or 221.
             c.current_dir = mem_strdup("/");
             c.quotas = 1;
             c.usage = 5000000000ULL;
             c.soft_quota = 4294967296ULL;
             c.hard_quota = 6000000000ULL;
         },
         "257 \"/\" is the current directory\r\n"},
        // Warnings are continuation lines: the final line ends the reply.
        {"login over both quotas", FTP_REPLY_230,
         [](FTP_CONNECTION &c) {
             // 3 is above both 1 and 2, so both warning lines appear, the soft one first.
             c.user_name = mem_strdup("ann");
             c.quotas = 1;
             c.usage = 3;
             c.soft_quota = 1;
             c.hard_quota = 2;
         },
         "230-***  Warning - FTP disk quota exceeded  ***\r\n"
         "230-***   Uploads are no longer permitted   ***\r\n"
         "230 User ann logged-in\r\n"},
        {"sign-off over the soft quota", FTP_REPLY_221,
         [](FTP_CONNECTION &c) {
             // 2 is above the soft quota but only equal to the hard one. The comparison is strict,
             // so the line about uploads is left out.
             c.user_name = mem_strdup("ann");
             c.quotas = 1;
             c.usage = 2;
             c.soft_quota = 1;
             c.hard_quota = 2;
         },
         "221-***  Warning - FTP disk quota exceeded  ***\r\n"
         "221 User ann signed-off\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ftpc_free_connection(&connection);
        // The start clears the settings, so the host's pointer is carried over it by hand. Release
        // leaves that pointer alone, which is why it can still be read here. Releasing first also
        // frees the strings the previous case set.
        const HTTP_SETTINGS *settings = connection.settings;
        ftpc_init_connection(&connection, 7);
        connection.settings = settings;
        if (c.set) c.set(connection);
        EXPECT_EQ(reply(c.reply), c.text);
    }
    // The cut stays for the rest of the command.
    EXPECT_EQ(strlen(argument), 40u);
}

// Every row whose text is fixed gives its code and text; a row without one
// and without a rule of its own gives the code and a blank.
TEST_F(FtpReplyTest, FixedRows) {
    // Fixed texts are copied, not used as formats: the 120 row comes out with its %d unchanged.
    const std::map<dbyte, std::string> fixed = {
        {FTP_REPLY_110, "110 \r\n"},
        {FTP_REPLY_120, "120 Service ready in %d minutes\r\n"},
        {FTP_REPLY_125, "125 Data connection already open; transfer starting\r\n"},
        {FTP_REPLY_200, "200 Command okay\r\n"},
        {FTP_REPLY_202, "202 Command not implemented\r\n"},
        {FTP_REPLY_211, "211 System status, or system help reply\r\n"},
        {FTP_REPLY_212, "212 Directory status\r\n"},
        {FTP_REPLY_225, "225 Data connection open; no transfer in progress\r\n"},
        {FTP_REPLY_226, "226 Closing data connection\r\n"},
        {FTP_REPLY_250, "250 Requested file action okay, completed\r\n"},
        {FTP_REPLY_332, "332 Need account for login\r\n"},
        {FTP_REPLY_421, "421 Service not available at present\r\n"},
        {FTP_REPLY_425, "425 Can't open data connection\r\n"},
        {FTP_REPLY_426, "426 Connection closed; transfer aborted\r\n"},
        {FTP_REPLY_450, "450 Requested file action not taken\r\n"},
        {FTP_REPLY_451, "451 Requested action aborted: local error in processing\r\n"},
        {FTP_REPLY_452, "452 Command failed - insufficient disk quota\r\n"},
        {FTP_REPLY_501, "501 Syntax error in parameters or arguments\r\n"},
        {FTP_REPLY_504, "504 Command not implemented for that parameter\r\n"},
        {FTP_REPLY_532, "532 Need account for storing files\r\n"},
        {FTP_REPLY_551, "551 Failed: page type unknown\r\n"},
        {FTP_REPLY_552, "552 Failed: aborted\r\n"},
    };
    // The connection is not reset between rows, since none of these replies depends on what it
    // holds.
    for (const auto &[index, text] : fixed) {
        SCOPED_TRACE(text);
        EXPECT_EQ(reply(index), text);
    }
    // The data host's bytes, highest first, and the port's.
    connection.data_host = 0xC0A80102;
    connection.data_port = 5001;
    EXPECT_EQ(reply(FTP_REPLY_227), "227 Entering Passive Mode (192,168,1,2,19,137)\r\n");
}

TEST_F(FtpReplyTest, HelpBlock) {
    // The first line has a hyphen after the code and the last a blank, which is how a client finds
    // the end. The lines between start with blanks, so none can pass for a final line. A star
    // marks a command as unimplemented, so implementing one changes this text too.
    const std::string help = reply(FTP_REPLY_214);
    EXPECT_EQ(help, "214-The following commands are recognized (* =>'s unimplemented).\r\n"
                    "    USER    PASV    STOU*   MAIL*   ALLO*   CWD     PWD     XMKD \r\n"
                    "    PASS    TYPE    SYST    MSND*   REST    CDUP    RMD     XRMD \r\n"
                    "    ACCT*   STRU    XSYS*   MSOM*   RNFR    XCWD    SITE*   XPWD \r\n"
                    "    REIN    MODE    PASV    MSAM*   RNTO    LIST    STAT*   XCUP*\r\n"
                    "    QUIT    RETR    APPE    MRSQ*   ABOR    MKD     HELP    XEXC*\r\n"
                    "    PORT    STOR    MLFL*   MRCP*   DELE    NLST    NOOP    SIZE \r\n"
                    "214 Dorvel test version\r\n");
}

// A configured login text, then the quota lines, then the final line: a
// client reads one reply.
TEST_F(FtpReplyTest, QuotaLinesStandBeforeTheFinalLine) {
    // Replaces the empty texts of the set-up. The script stays empty so that the configured login
    // text is what gets used.
    host("[ftp]\nmessage-script =\nlogin-text = Hello\n");
    connection.user_name = mem_strdup("ann");
    connection.quotas = 1;
    connection.usage = 2;
    connection.soft_quota = connection.hard_quota = 1;
    EXPECT_EQ(reply(FTP_REPLY_230), "230- Hello\r\n"
                                    "230-***  Warning - FTP disk quota exceeded  ***\r\n"
                                    "230-***   Uploads are no longer permitted   ***\r\n"
                                    "230 User ann logged-in\r\n");
}

// A buffer too small for the reply holds its start, ended.
TEST_F(FtpReplyTest, SmallBufferCutsTheReply) {
    // Calls the library directly to choose the buffer's size. The result counts the characters
    // stored, 16 less the terminator, and not the length the full reply would have had. The cut
    // falls in mid-word, with no line end added.
    connection.reply = FTP_REPLY_214;
    char buffer[16];
    EXPECT_EQ(ftpc_return_message(&connection, buffer, sizeof buffer), 15u);
    EXPECT_STREQ(buffer, "214-The followi");
}

} // namespace
