// The request context: construction, refresh, freeing with its temporary
// files, and the request parser with header fields, body, keep-alive and
// Basic credentials.
#include "server/krnhttpl_ctx.h"

#include <arpa/inet.h>
#include <cctype>
#include <initializer_list>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "server/krnhttpl_cgi.h"
#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_resp.h"
#include "tests/server/context_fixture.h"
#include "tests/testkit.h"
#include "utl/utlfile.h"
#include "utl/utlmime.h"

// Takes a request context through its life: filled by the parser, carried over to the next
// request, and freed with its temporary files. Many tests are tables of cases run on the one
// context of the fixture. There next_request gives a fresh state, the case sets what the agent
// would have set, such as content_length, and parse hands over the text. Values must be set after
// next_request, which resets them, and before parse, which reads them. The last test uses real
// loopback sockets to check the addresses kept with a connection.
static const char module_name[] = "krnhttpl_ctx_test";

namespace {

std::string base64(const std::string &text) {
    // Base64 turns each started group of three bytes into four characters, and one more byte is
    // left for a terminator: 7 bytes give 3 groups and room for 13. The returned length then cuts
    // the string to the text itself.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    out.resize(encode_base64(text.data(), out.data(), text.size()));
    return out;
}

using testkit::text_or_null;

// A context on its own configuration table, freed after each test; a test
// sets what the agent would have set before it parses.
class ContextTest : public testkit::ContextTest {
  protected:
    ContextTest() : testkit::ContextTest("krnhttpl_ctx") {}
    Bool parse(const std::string &text) { return parse_as_is(text); }
};

TEST_F(ContextTest, ParsesRequestLines) {
    // One character over the limit: the slash and 1024 letters make 1025. The strings are named
    // here because the table below keeps bare pointers into them, so they must live as long as it
    // does.
    const std::string long_url = "/" + std::string(1024, 'a');
    const std::string url80 = long_url.substr(0, 80), url1024 = long_url.substr(0, 1024);
    // What two escapes at the end of the longest path come to: 1022 characters and "%41%41" are
    // 1028 as sent, but 1024 once unescaped, which is still accepted.
    const std::string url1022AA = url1024.substr(0, 1022) + "AA";
    // The first row shows the order of the steps: the query is cut off at the first question mark,
    // the rest is unescaped to "/a b/../c.htm", and then ".." removes "a b", leaving "/c.htm". As
    // unescaping comes before the dots are resolved, "%2e%2e" cannot climb above the root either.
    const struct {
        std::string text;
        Bool result;
        // In these rows response is 15 for a path too long, 16 for a blank line and 17 for an
        // unknown method. A missing or unknown protocol version counts as 2, the value of
        // HTTP/1.0, while 0 means that the parser stopped before it got that far.
        int response, method, protocol;
        // A question mark with nothing after it gives an empty query, none at all gives NULL. The
        // extension starts at the last dot of the whole path, even one in a directory name:
        // "/a.b/c" gives ".b/c".
        const char *url, *query, *extension;
    } cases[] = {
        {"GET /a%20b/../c.htm?x=1 HTTP/1.1\r\n\r\n", TRUE, 0, 0, 3, "/c.htm", "x=1", ".htm"},
        {"get /\r\n\r\n", TRUE, 0, 0, 2, "/", nullptr, nullptr},
        {"FETCH /\r\n\r\n", FALSE, 17, 0, 0, nullptr, nullptr, nullptr},
        {" \t \t", FALSE, 16, 0, 0, nullptr, nullptr, nullptr},
        {"\r\nGET / HTTP/1.0\r\n\r\n", FALSE, 17, 0, 0, nullptr, nullptr, nullptr},
        {"GET //docs/sub//x.html HTTP/1.0\r\n", TRUE, 0, 0, 2, "/docs/sub/x.html", nullptr,
         ".html"},
        {"GET \\docs\\sub\\\\x.html HTTP/1.0\r\n", TRUE, 0, 0, 2, "/docs/sub/x.html", nullptr,
         ".html"},
        {"GET /x HTTP/1.2\r\n", TRUE, 0, 0, 2, "/x", nullptr, nullptr},
        {"GET /x", TRUE, 0, 0, 2, "/x", nullptr, nullptr},
        {"GET /x   HTTP/1.0", TRUE, 0, 0, 2, "/x", nullptr, nullptr},
        {"GET \r\n\r\n", TRUE, 0, 0, 0, nullptr, nullptr, nullptr},
        {"GET\r\n\r\n", FALSE, 17, 0, 0, nullptr, nullptr, nullptr},
        {"HEAD /pic.GIF? HTTP/1.0\r\n", TRUE, 0, 1, 2, "/pic.GIF", "", ".GIF"},
        {"POST /t.pl?a=%41&b=c+d HTTP/1.0\r\n", TRUE, 0, 2, 2, "/t.pl", "a=%41&b=c+d", ".pl"},
        {"DELETE /x HTTP/0.9\r\n", TRUE, 0, 4, 1, "/x", nullptr, nullptr},
        {"copy\t/x HTTP/1.1\r\n", TRUE, 0, 6, 3, "/x", nullptr, nullptr},
        {"GET /a?b?c HTTP/1.0\r\n", TRUE, 0, 0, 2, "/a", "b?c", nullptr},
        {"GET /a%00b.htm HTTP/1.0\r\n", TRUE, 0, 0, 2, "/a", nullptr, nullptr},
        {"GET /x/%2e%2e/%2E%2E/etc/passwd HTTP/1.0\r\n", TRUE, 0, 0, 2, "/etc/passwd", nullptr,
         nullptr},
        {"GET /../../a.b/c HTTP/1.0\r\n", TRUE, 0, 0, 2, "/a.b/c", nullptr, ".b/c"},
        {"GET /a//./b HTTP/1.0\r\n", TRUE, 0, 0, 2, "/a/b", nullptr, nullptr},
        {"GET /a/b// HTTP/1.0\r\n", TRUE, 0, 0, 2, "/a/b/", nullptr, nullptr},
        {"GET /x.y/.z HTTP/1.0\r\n", TRUE, 0, 0, 2, "/x.y/.z", nullptr, ".z"},
        {"GET /a+b%2Bc HTTP/1.0\r\n", TRUE, 0, 0, 2, "/a+b+c", nullptr, nullptr},
        {"GET " + long_url + " HTTP/1.1\r\nHost: x\r\n\r\n", FALSE, 15, 0, 3, url80.c_str(),
         nullptr, nullptr},
        {"GET " + url1024 + " HTTP/1.1\r\n\r\n", TRUE, 0, 0, 3, url1024.c_str(), nullptr, nullptr},
        // The limit counts the path alone, once unescaped.
        {"GET " + url1024 + "?" + long_url + " HTTP/1.1\r\n\r\n", TRUE, 0, 0, 3, url1024.c_str(),
         long_url.c_str(), nullptr},
        {"GET " + url1024.substr(0, 1022) + "%41%41 HTTP/1.1\r\n\r\n", TRUE, 0, 0, 3,
         url1022AA.c_str(), nullptr, nullptr},
        {"GET " + url1024 + "%41 HTTP/1.1\r\n\r\n", FALSE, 15, 0, 3, url80.c_str(), nullptr,
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        next_request();
        EXPECT_EQ(parse(c.text), c.result);
        EXPECT_EQ(context.response, c.response);
        EXPECT_EQ(context.method, c.method);
        EXPECT_EQ(context.protocol, c.protocol);
        EXPECT_EQ(text_or_null(context.url), text_or_null(c.url));
        EXPECT_EQ(text_or_null(context.query), text_or_null(c.query));
        EXPECT_EQ(text_or_null(context.extension), text_or_null(c.extension));
        if (context.extension) { // points into the url
            // Being part of the url's memory, the extension is valid just as long as the url and
            // must not be freed by itself.
            EXPECT_GE(context.extension, context.url);
            EXPECT_LT(context.extension, context.url + strlen(context.url));
        }
    }
}

TEST_F(ContextTest, KeepsTheCleanedRequestLineAndReadsHeaderAfterTooLong) {
    EXPECT_TRUE(parse("GET /a b.htm HTTP/1.0\r\nHost: h\r\n\r\n"));
    // The blank inside the path does not end it. The kept line has it escaped again, so that the
    // line still splits into three words, while url holds the plain text.
    EXPECT_STREQ(context.request, "GET /a%20b.htm HTTP/1.0");
    EXPECT_STREQ(context.url, "/a b.htm");

    next_request();
    // The line has 5 + 2000 + 9 = 2014 characters. The context keeps the first 1024 of the line
    // and the first 80 of the refused path.
    const std::string line = "GET /" + std::string(2000, 'x') + " HTTP/1.0";
    EXPECT_FALSE(parse(line + "\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(std::string(context.request), line.substr(0, 1024));
    EXPECT_EQ(strlen(context.url), 80u);
    // The header is read after a 413 all the same, for the log.
    EXPECT_STREQ(http_header_value(&context, "host"), "h");
}

// The fields the log names come from the request's header table while it
// lasts, and are kept when program output replaces the table (also for a
// refused request line); the output's own fields of those names are no
// request's.
TEST_F(ContextTest, KeepsUserAgentAndFromForTheLog) {
    // A value given again that no longer fits where the first one lay.
    const std::string long_agent = "e/5 " + std::string(300, 'e');
    // A refused request line, where parsed is FALSE, still has its fields read. A field given
    // twice counts with its last value.
    const struct {
        const char *what;
        std::string text;
        Bool parsed;
        const char *user_agent, *from;
    } cases[] = {
        {"a GET", "GET / HTTP/1.0\r\nUser-Agent: a/1 (x)\r\nFrom: me@h\r\n\r\n", TRUE,
         "a/1 (x)", "me@h"},
        {"neither field", "GET / HTTP/1.0\r\nHost: h\r\n\r\n", TRUE, nullptr, nullptr},
        {"an unknown method", "OPTIONS / HTTP/1.1\r\nUSER-AGENT: b/2\r\n\r\n", FALSE, "b/2",
         nullptr},
        {"an unknown method, bare LF", "BREW /pot HTTP/1.0\nuser-agent: c/3\n\n", FALSE, "c/3",
         nullptr},
        {"a URL too long", "GET /" + std::string(2000, 'x') + " HTTP/1.0\r\nUser-Agent: d/4\r\n\r\n",
         FALSE, "d/4", nullptr},
        {"given twice, the second longer",
         "GET / HTTP/1.0\r\nUser-Agent: e\r\nFrom: f\r\nUser-Agent: " + long_agent +
             "\r\nFrom: g@h\r\n\r\n",
         TRUE, long_agent.c_str(), "g@h"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        next_request();
        EXPECT_EQ(parse(c.text), c.parsed);
        // An absent field is expected as an empty string: both functions must return a text and
        // not NULL, or the comparisons with std::string below would read through a null pointer.
        const std::string user_agent = c.user_agent ? c.user_agent : "";
        const std::string from = c.from ? c.from : "";
        EXPECT_EQ(http_user_agent(&context), user_agent);
        EXPECT_EQ(http_from(&context), from);
        // As program output does to the header table.
        char output[] = "User-Agent: program/9\r\nFrom: program@h\r\n\r\nbody";
        // The call below is given no length, so the size of the output is set here first.
        context.file_size = static_cast<long>(strlen(output));
        // From here on the header table holds the program's fields. The request's two values must
        // have been put aside before that, or the log would name program/9.
        http_reparse_buffer(&context, output);
        EXPECT_TRUE(context.output_headers);
        EXPECT_EQ(http_user_agent(&context), user_agent);
        EXPECT_EQ(http_from(&context), from);
        // Releases the header table too, so the values may not point into it.
        http_close_cgi(&context);
        EXPECT_EQ(http_user_agent(&context), user_agent);
        EXPECT_EQ(http_from(&context), from);
    }
}

TEST_F(ContextTest, ParsesHeaderFieldsAndBody) {
    // The rows show that the body is taken up to the smaller of content_length and the text there
    // is: 5 of "hello world" gives "hello", 500 of "abc" gives "abc" and corrects the length to 3.
    // A negative length gives an empty body and the length 0. With no body text the length stays
    // as it was.
    const struct {
        const char *what;
        std::string text;
        // Set in the context beforehand, as the agent does. The last row sends no Content-Length
        // field, and the 5 given here stays in force.
        int content_length;
        bool spooled;
        std::vector<std::pair<const char *, const char *>> fields; // "" = as absent
        // The referer in the context keeps its query, while the header field of the same name is
        // cut at the question mark.
        const char *referer, *post_data;
        int content_length_after;
    } cases[] = {
        {"repeated field",
         "GET / HTTP/1.0\r\nAccept: a/b\r\nAccept: c/d\r\n\r\n",
         0,
         false,
         {{"accept", "c/d"}, {"content-length", "0"}},
         nullptr,
         nullptr,
         0},
        {"referer with query",
         "GET / HTTP/1.0\r\nReferer:  http://h/p?q=1\r\n\r\n",
         0,
         false,
         {{"referer", "http://h/p"}},
         "http://h/p?q=1",
         nullptr,
         0},
        {"name case, blanks, no colon",
         "GET / HTTP/1.0\r\nUSER-Agent: Mo zilla\r\nX Y:\tz\r\nnot a field\r\n\r\n",
         0,
         false,
         {{"user-agent", "Mo zilla"}, {"x y", "z"}, {"not a field", ""}},
         nullptr,
         nullptr,
         0},
        {"long names, bytes above ASCII kept",
         "GET / HTTP/1.0\r\nX-Forwarded-FOR-Client: a\r\nX-\xC1\xDA\xE1-Long-NAME@[Z]: b\r\n\r\n",
         0,
         false,
         {{"x-forwarded-for-client", "a"}, {"x-\xC1\xDA\xE1-long-name@[z]", "b"}},
         nullptr,
         nullptr,
         0},
        {"content length 5",
         "POST /p HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello world",
         5,
         false,
         {{"content-length", "5"}},
         nullptr,
         "hello",
         5},
        {"content length beyond the text",
         "POST /p HTTP/1.0\r\nContent-Length: 500\r\n\r\nabc",
         500,
         false,
         {{"content-length", "500"}},
         nullptr,
         "abc",
         3},
        {"negative length",
         "POST /p HTTP/1.0\r\n\r\nabc",
         -4,
         false,
         {{"content-length", "0"}},
         nullptr,
         "",
         0},
        {"no body text",
         "POST /p HTTP/1.0\r\nContent-Length: 5\r\n\r\n",
         5,
         false,
         {},
         nullptr,
         nullptr,
         5},
        {"spooled body",
         "POST /p HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello",
         5,
         true,
         {},
         nullptr,
         nullptr,
         5},
        {"bare LF header",
         "POST /p HTTP/1.0\nContent-Length: 5\nHost: h\n\nhello",
         5,
         false,
         {{"host", "h"}, {"content-length", "5"}},
         nullptr,
         "hello",
         5},
        {"header without the empty line",
         "POST /p HTTP/1.0\r\nHost: h\r\n",
         5,
         false,
         {{"host", "h"}},
         nullptr,
         nullptr,
         5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        next_request();
        context.content_length = c.content_length;
        // A post_file that is set is enough to keep the parser from taking a body out of the text,
        // so the file need not exist. The name is allocated because the context owns and frees it.
        if (c.spooled) context.post_file = mem_strdup("no-such-spool-file");
        EXPECT_TRUE(parse(c.text));
        for (const auto &[name, value] : c.fields)
            EXPECT_STREQ(http_header_value(&context, name), value) << name;
        EXPECT_EQ(text_or_null(context.referer), text_or_null(c.referer));
        EXPECT_EQ(text_or_null(context.post_data), text_or_null(c.post_data));
        EXPECT_EQ(context.content_length, c.content_length_after);
    }
}

// The agent passes the number of bytes received: a body is taken by that
// count and content_length, NUL bytes included, and nothing the buffer
// holds beyond the received bytes (left there by an earlier request).
TEST_F(ContextTest, TakesTheBodyByTheReceivedLength) {
    using namespace std::string_literals;
    // The bodies are written as std::string literals with the s suffix, since a plain C string
    // would end at the first NUL and lose the bytes under test.
    const std::string post = "POST /p HTTP/1.0\r\nContent-Type: application/octet-stream\r\n\r\n";
    const struct {
        const char *what;
        std::string header, body;
        int content_length;
        bool length_given;     // else the default: the text ends at its NUL
        // The empty string merely says that a body is expected. Its bytes are in taken, as a C
        // string could not hold those after a NUL.
        const char *post_data; // NULL: none taken
        std::string taken;
    } cases[] = {
        {"binary body whole", post, "a\0b\0\xff\0"s, 6, true, "", "a\0b\0\xff\0"s},
        {"body beginning with NUL", post, "\0abc"s, 4, true, "", "\0abc"s},
        {"content length below the body", post, "ab\0cdef"s, 4, true, "", "ab\0c"s},
        {"content length beyond the bytes received", post, "\0\0x"s, 500, true, "", "\0\0x"s},
        {"no body received", post, "", 5, true, nullptr, ""},
        {"NUL in the header ends it", "POST /p HTTP/1.0\r\nHost: h\0\r\n\r\n"s, "abc", 3, true,
         nullptr, ""},
        {"length not given", post, "ab\0cd"s, 5, false, "", "ab"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        next_request();
        context.content_length = c.content_length;
        const std::string received = c.header + c.body;
        input.assign(received.begin(), received.end());
        // The letters follow the last received byte directly, so a parser that reads one byte too
        // far shows it in the body. In the row with content length 500 the 3 bytes received must
        // be the limit.
        for (char ch : "JUNK"s) input.push_back(ch); // not received: must not be taken
        input.push_back('\0');
        // Without a length the text ends at its first NUL, so "ab", NUL, "cd" gives the body "ab"
        // although content_length is 5. The letters added above lie behind that NUL and are not
        // reached.
        long length = c.length_given ? static_cast<long>(received.size()) : -1;
        ASSERT_TRUE(http_parse_request(&context, input.data(), length));
        if (c.post_data == nullptr) {
            EXPECT_EQ(context.post_data, nullptr);
            // With no body taken the announced length is left alone and not set to 0.
            EXPECT_EQ(context.content_length, c.content_length);
            continue;
        }
        ASSERT_NE(context.post_data, nullptr);
        ASSERT_EQ(context.content_length, static_cast<int32_t>(c.taken.size()));
        EXPECT_EQ(std::string(context.post_data, c.taken.size()), c.taken);
        // The terminator has to come from the parser: in the first row the buffer holds a "J" at
        // this place, in the row cut to 4 bytes a "d". Code that treats the body as text relies on
        // it.
        EXPECT_EQ(context.post_data[c.taken.size()], '\0');
    }
}

TEST_F(ContextTest, HeaderValueIgnoresTheNameCase) {
    ASSERT_TRUE(parse("GET / HTTP/1.0\r\nContent-Type: text/plain\r\n\r\n"));
    EXPECT_STREQ(http_header_value(&context, "CONTENT-TYPE"), "text/plain");
    // A name longer than any field of the request gives the empty string, like any other name that
    // is not there.
    EXPECT_STREQ(http_header_value(&context, std::string(100, 'x').c_str()), "");
}

// A field is found under any spelling of its whole name, whatever its
// length (the asked name is lowered in words of eight, a long one in a copy
// of its own), and never under a name that only begins or extends it.
TEST_F(ContextTest, HeaderValueMatchesWholeNamesOfEveryLength) {
    // 2 + 70 + 5 = 77 characters, for the long path. The other names lie around the word size: TE
    // has 2, X-Eight8 exactly 8, and If-Modified-Since 17, two words and one letter.
    const std::string long_name = "X-" + std::string(70, 'q') + "-Tail";
    ASSERT_TRUE(parse("GET / HTTP/1.0\r\nIf-Modified-Since: d\r\nTE: t\r\nX-Eight8: e\r\n" +
                      long_name + ": l\r\n\r\n"));
    std::string long_lower = long_name;
    for (char &ch : long_lower) ch = static_cast<char>(tolower(ch));
    // Each name is also asked one letter shorter or longer, since a comparison by whole words
    // could overlook a difference in the last, partly filled one. The empty name matches nothing.
    const struct {
        std::string name;
        const char *value;
    } cases[] = {
        {"if-modified-since", "d"}, {"IF-MODIFIED-SINCE", "d"}, {"If-Modified-Since", "d"},
        {"if-modified-sinc", ""},   {"if-modified-sinces", ""}, {"te", "t"},
        {"tE", "t"},                {"t", ""},                  {"x-eight8", "e"},
        {"X-EIGHT8", "e"},          {"x-eight", ""},            {long_name, "l"},
        {long_lower, "l"},          {long_lower + "x", ""},     {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(http_header_value(&context, c.name.c_str()), c.value);
    }
}

TEST_F(ContextTest, DecidesKeepAlive) {
    // Three things must agree: a keep-alive token in the Connection field, a setting that is not
    // "0", and more than one request left. A maximum of 2 keeps the connection and 1 does not, as
    // the present request is then the last. A "close" next to the token in the same field does not
    // outweigh it.
    const struct {
        const char *connection;
        const char *keep_alive;
        int keep_alive_max;
        Bool expected;
    } cases[] = {
        {"Keep-Alive", "1", 50, TRUE},
        {"Keep-Alive, TE", "1", 2, TRUE},
        {"keep-alive", "1", 50, TRUE}, // tokens are compared without case
        {"KEEP-ALIVE", "1", 50, TRUE},
        {"TE,keep-alive", "1", 50, TRUE},
        {"Upgrade, Keep-Alive", "1", 50, TRUE},
        {"Keep-Alive", "1", 1, FALSE},
        {nullptr, "1", 50, FALSE},
        {"Keep-Alive", "0", 50, FALSE},
        {"Keep-Alive", "10", 50, TRUE},
        {"close", "1", 50, FALSE},
        {"keep-alived", "1", 50, FALSE}, // a token, not a prefix
        {"no-keep-alive", "1", 50, FALSE},
        {"close,,keep-alive,", "1", 50, TRUE}, // empty tokens in between and at the end
        {",\t keep-alive", "1", 50, TRUE},
        {"close, keep-alive\v", "1", 50, TRUE}, // white space around a token is not part of it
        {"keep-\talive", "1", 50, FALSE},
        {"keep-aliv", "1", 50, FALSE},
        {"", "1", 50, FALSE},
        // The field sent twice: the last value counts.
        {"close\r\nConnection: keep-alive", "1", 50, TRUE},
        {"keep-alive\r\nCONNECTION: close", "1", 50, FALSE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.connection ? c.connection : "(none)") + " " + c.keep_alive +
                     " " + std::to_string(c.keep_alive_max));
        next_request();
        set("server:keep-alive", c.keep_alive);
        // After next_request, which would set it back to the configured maximum.
        context.keep_alive_max = c.keep_alive_max;
        // The version alone does not keep a connection: with HTTP/1.1 and no Connection field the
        // answer is FALSE.
        std::string text = "GET / HTTP/1.1\r\n";
        // The value goes in unchanged, so a row with a line break in it sends a second Connection
        // field.
        if (c.connection) text += std::string("Connection: ") + c.connection + "\r\n";
        ASSERT_TRUE(parse(text + "\r\n"));
        EXPECT_EQ(context.keep_alive, c.expected);
    }
}

TEST_F(ContextTest, ReadsBasicCredentials) {
    const std::string long_password(1200, 'p');
    // 1000 characters of Base64 decode to 750 bytes. "u:" takes 2 of them, which leaves 748 for
    // the password.
    const std::string password748 = long_password.substr(0, 748);
    // The user name is lowered in every accepted row, the password just where password_case is
    // "0"; an empty setting keeps its case. The split is at the first colon, so "user:pa:ss" has
    // the password "pa:ss". The scheme must be spelled "Basic", capital included.
    const struct {
        std::string authorization;
        const char *password_case;
        const char *username, *password;
    } cases[] = {
        {"Basic " + base64("MixedUser:MixedPass"), "1", "mixeduser", "MixedPass"},
        {"Basic " + base64("MixedUser:MixedPass"), "0", "mixeduser", "mixedpass"},
        {"Basic " + base64("MixedUser:MixedPass"), "", "mixeduser", "MixedPass"},
        {"basic " + base64("user:pass"), "1", nullptr, nullptr},
        {"Basic " + base64("nocolon"), "1", nullptr, nullptr},
        {"Basic " + base64("user:pa:ss"), "1", "user", "pa:ss"},
        {"Basic " + base64(":"), "1", "", ""},
        {"Basic !!!!****", "1", nullptr, nullptr},
        // Only the first 1000 characters (750 bytes) are decoded.
        {"Basic " + base64("u:" + long_password), "1", "u", password748.c_str()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.authorization.substr(0, 40) + " case " + c.password_case);
        next_request();
        set("security:password-case", c.password_case);
        // Credentials that cannot be read do not make the request fail: parsing succeeds and both
        // texts stay NULL.
        ASSERT_TRUE(parse("GET / HTTP/1.0\r\nAuthorization: " + c.authorization + "\r\n\r\n"));
        EXPECT_EQ(text_or_null(context.username), text_or_null(c.username));
        EXPECT_EQ(text_or_null(context.password), text_or_null(c.password));
    }
}

TEST_F(ContextTest, InitAndRefreshReadTheConfiguration) {
    set("server:timeout", "45");
    set("server:keep-alive-max", "7");
    // All six fields get values that differ from the defaults, so that the checks can tell a value
    // kept from one set anew.
    context.ssl_port = 443;
    context.secure = TRUE;
    context.specific_vhost = TRUE;
    context.keep_alive_max = 3;
    context.port = 8080;
    context.file_size = 99;
    next_request();
    EXPECT_EQ(context.timeout, 45);
    EXPECT_EQ(context.keep_alive_max, 7);
    EXPECT_EQ(context.default_page, TRUE);
    EXPECT_EQ(context.port, 0);
    EXPECT_EQ(context.file_size, 0);
    EXPECT_EQ(context.ssl_port, 443); // kept
    EXPECT_EQ(context.secure, TRUE);
    EXPECT_EQ(context.specific_vhost, TRUE);
    EXPECT_EQ(context.config, table);

    // Later requests: only the time-out follows the table.
    context.keep_alive_max = 6;
    set("server:timeout", "12");
    set("server:keep-alive-max", "99");
    // FALSE stands for a later request on the same connection. The count of 6 must survive, or
    // each request would start again from the configured 99 and the connection would have no
    // limit.
    http_refresh_context(&context, FALSE);
    EXPECT_EQ(context.timeout, 12);
    EXPECT_EQ(context.keep_alive_max, 6);

    // Built-in defaults.
    CONFIG_TABLE *empty = sym_create_table();
    context.config = empty;
    http_refresh_context(&context, TRUE);
    EXPECT_EQ(context.timeout, 30);
    EXPECT_EQ(context.keep_alive_max, 50);
    // The fixture's table goes back before the empty one is deleted, or the context would be left
    // with a pointer to freed memory.
    context.config = table;
    sym_delete_table(empty);
}

// A connection's next request starts from an empty context, keeping what
// the connection keeps and the values read from its settings record, and
// nothing of the request before.
TEST_F(ContextTest, NextContextKeepsOnlyTheConnectionsValues) {
    set("server:timeout", "45");
    set("server:keep-alive-max", "7");
    next_request();
    context.ssl_port = 443;
    context.secure = TRUE;
    // Differs from the configured 7, so the check below can tell the connection's count from a
    // fresh reading of the table.
    context.keep_alive_max = 5;
    context.port = 8080;
    ASSERT_TRUE(parse_as_is("GET /a.htm?q HTTP/1.1\r\nUser-Agent: u\r\nFrom: f\r\n"
                            "Referer: r?x\r\nConnection: keep-alive\r\n\r\n"));
    context.response = HTTP_404;
    // Freeing comes first: http_next_context starts from empty fields, and the texts of the old
    // request could not be reached afterwards.
    http_free_context(&context);
    http_next_context(&context);
    EXPECT_EQ(context.timeout, 45);
    EXPECT_EQ(context.keep_alive_max, 5);
    EXPECT_EQ(context.ssl_port, 443);
    EXPECT_EQ(context.secure, TRUE);
    EXPECT_EQ(context.config, table);
    EXPECT_EQ(context.response, HTTP_200);
    EXPECT_EQ(context.default_page, TRUE);
    // The port goes with the request, unlike ssl_port, which stays with the connection.
    EXPECT_EQ(context.port, 0);
    EXPECT_EQ(context.keep_alive, FALSE);
    for (const char *text : {context.request, context.url, context.query, context.user_agent,
                             context.from, context.referer, context.extension})
        EXPECT_EQ(text, nullptr);
    EXPECT_EQ(context.headers, nullptr);
}

TEST_F(ContextTest, FreeStringsDeletesTemporaryFiles) {
    // The posted body is deleted just where cgi:debug is "0"; an empty setting keeps it, as "1"
    // does. The output file goes only if delete_file is set, and with debugging on it is still
    // kept for the CGI and WSX types, so that a program's output can be looked at. A plain file
    // marked for deletion goes in either case.
    const struct {
        Bool delete_file;
        int url_type;
        const char *cgi_debug;
        bool file_gone, post_gone;
    } cases[] = {
        {FALSE, URL_TYPE_FILE, "0", false, true},  {FALSE, URL_TYPE_CGI, "0", false, true},
        {TRUE, URL_TYPE_FILE, "0", true, true},    {TRUE, URL_TYPE_CGI, "0", true, true},
        {TRUE, URL_TYPE_FILTER, "0", true, true},  {TRUE, URL_TYPE_FILE, "1", true, false},
        {TRUE, URL_TYPE_CGI, "1", false, false},   {TRUE, URL_TYPE_WSX, "", false, false},
        {FALSE, URL_TYPE_FILE, "1", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.delete_file) + " " + std::to_string(c.url_type) + " " +
                     c.cgi_debug);
        set("cgi:debug", c.cgi_debug);
        testkit::write_file(at("out.cgo"), "output");
        testkit::write_file(at("post.cgi"), "body");
        ASSERT_TRUE(parse("POST /x.htm?q HTTP/1.0\r\nReferer: r\r\n"
                          "Authorization: Basic " +
                          base64("u:p") + "\r\n\r\nbody"));
        // Allocated copies, because http_free_strings frees these names after using them to delete
        // the files.
        context.file_name = mem_strdup("out.cgo");
        context.post_file = mem_strdup("post.cgi");
        context.delete_file = c.delete_file;
        context.url_type = c.url_type;
        // Fills the owned texts that the request above did not set. It has no User-Agent or From
        // field, so nothing the parser stored is overwritten here.
        for (char **text :
             {&context.realm, &context.script_path, &context.script_name, &context.path_info,
              &context.cgi_status, &context.wsx_agent, &context.user_agent, &context.from})
            *text = mem_strdup("x");
        // The host's texts are borrowed: let go of, never freed.
        for (const char **text :
             {&context.vhost, &context.rootdir, &context.cgidir, &context.webmask})
            *text = "host";
        http_free_strings(&context);
        EXPECT_EQ(!file_exists("out.cgo"), c.file_gone);
        EXPECT_EQ(!file_exists("post.cgi"), c.post_gone);
        // Reset along with the names, so the mark cannot carry over to a file of the next request.
        EXPECT_EQ(context.delete_file, FALSE);
        // Each pointer must be NULL and not merely freed, or a second call would free it again.
        // The extension is among them because it pointed into the url.
        for (const char *text : std::initializer_list<const char *>{
                 context.request,    context.url,         context.query,       context.extension,
                 context.file_name,  context.username,    context.password,    context.realm,
                 context.vhost,      context.script_path, context.script_name, context.path_info,
                 context.post_data,  context.referer,     context.post_file,   context.cgi_status,
                 context.wsx_agent,  context.rootdir,     context.cgidir,      context.webmask,
                 context.user_agent, context.from})
            EXPECT_EQ(text, nullptr);
        // At the end of the loop, because the next row parses without a call of its own.
        next_request();
    }
}

TEST_F(ContextTest, CloseCgiReleasesHeadersAndEnvironment) {
    ASSERT_TRUE(parse("GET / HTTP/1.0\r\nHost: h\r\n\r\n"));
    // Two slots: one string and the NULL that ends the table. Table and string are both allocated,
    // as http_close_cgi frees them.
    context.cgi_environment = static_cast<STRING_TABLE>(mem_alloc(2 * sizeof(char *)));
    context.cgi_environment[0] = mem_strdup("A=1");
    context.cgi_environment[1] = nullptr;
    context.output_headers = TRUE;
    http_close_cgi(&context);
    EXPECT_EQ(context.headers, nullptr);
    EXPECT_EQ(context.cgi_environment, nullptr);
    EXPECT_EQ(context.output_headers, FALSE);
    EXPECT_EQ(context.process, 0);
    EXPECT_NE(context.url, nullptr); // texts stay until http_free_strings
}

// The agent finds the end of the header and the parser stops there by the
// same rule: a line after the first empty one is never a field.
TEST_F(ContextTest, HeaderEndsAtTheFirstEmptyLine) {
    const struct {
        const char *what;
        std::string text;
        size_t length; // 0: not ended
    } cases[] = {
        {"CR LF", "GET / HTTP/1.0\r\nHost: h\r\n\r\nX-After: 1\r\n\r\n", 27},
        {"bare LF", "GET / HTTP/1.0\nHost: h\n\nX-After: 1\r\n\r\n", 24},
        {"bare LF, then CR LF", "GET / HTTP/1.0\nHost: h\n\r\nX-After: 1\n\n", 25},
        {"CR LF, then bare LF", "GET / HTTP/1.0\r\nHost: h\r\n\nX-After: 1\n\n", 26},
        {"no field", "GET / HTTP/1.0\n\nX-After: 1\n\n", 16},
        {"not ended", "GET / HTTP/1.0\r\nHost: h\r\n", 0},
        {"a lone CR is no line end", "GET / HTTP/1.0\r\nHost: h\r\r\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(http_header_length(c.text.data(), c.text.size()), c.length);
        // Without an end of the header there is no later line for the parser to pass over.
        if (c.length == 0) continue;
        ASSERT_TRUE(parse(c.text));
        EXPECT_STREQ(http_header_value(&context, "x-after"), "");
    }
}

} // namespace

namespace {

// A connection accepted from a client bound to the address: the server's end.
int accepted_from(int listener, const char *client_address, std::vector<int> &opened) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    // Asks for the port, which the system chose when the listener was bound.
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    // Noted before anything can fail, so the caller's list has the descriptor even when -1 is
    // returned.
    opened.push_back(client);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, client_address, &from.sin_addr);
    // Binding before connecting sets the address the server will see as its peer; the port is left
    // at 0 for the system to choose. Linux accepts the whole loopback range here without any
    // set-up.
    if (bind(client, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        connect(client, reinterpret_cast<sockaddr *>(&address), size) != 0)
        return -1;
    // Does not block, although one thread plays both ends: connect has returned, so the connection
    // is already waiting in the listener's queue.
    const int server = accept(listener, nullptr, nullptr);
    opened.push_back(server);
    return server;
}

} // namespace

// The addresses are asked once for a connection and kept from one request
// to the next, but never carried over to the next connection's socket.
TEST_F(ContextTest, AddressesBelongToTheirConnection) {
    std::vector<int> opened;
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    opened.push_back(listener);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one and test runs side by side do not collide.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    // Each connection is accepted before the next is opened, so the descriptor returned surely
    // belongs to the client address given.
    const int first = accepted_from(listener, "127.0.0.2", opened);
    const int second = accepted_from(listener, "127.0.0.3", opened);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);

    context.socket = first;
    EXPECT_STREQ(http_peer_address(&context), "127.0.0.2");
    // The address the client connected to, not the one it was bound to.
    EXPECT_STREQ(http_local_address(&context), "127.0.0.1");
    http_next_context(&context);
    context.socket = first;
    EXPECT_STREQ(http_peer_address(&context), "127.0.0.2") << "kept for the next request";
    http_next_context(&context);
    // The first connection is still open, so the two sockets have different descriptors, and an
    // address kept from the first would show up in the next check.
    context.socket = second;
    EXPECT_STREQ(http_peer_address(&context), "127.0.0.3") << "asked again for a new socket";
    for (int descriptor : opened) close(descriptor);
}
