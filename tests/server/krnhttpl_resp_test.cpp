// Response headers and error pages against golden bytes (Date masked), the
// bounded connection buffer, full URLs, host names and content types.
#include "server/krnhttpl_resp.h"

#include <regex>
#include <string>
#include <vector>

#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_ctx.h"
#include "tests/server/context_fixture.h"
#include "tests/testkit.h"
#include "utl/utlfile.h"

static const char module_name[] = "krnhttpl_resp_test";

namespace {

const time_t FILE_TIME = 1700000000; // 2023-11-14 22:13:20 GMT

// The page that stands when no error file or text of the site's applies. Tests compare it byte for
// byte, CR LF pairs included: it is 82 characters, and only the status text in the middle differs
// on the other built-in pages.
const char BUILTIN_404[] = "<HTML><TITLE>Error</TITLE><BODY><H2>\r\nHTTP/1.1 404: Not found\r\n"
                           "</H2></BODY></HTML>";

// The current time is the one part of a response that differs between runs, so it is replaced
// before a golden comparison. The pattern starts with the CR LF of the line before, so Date cannot
// pass as the first line. A header without the field, or with another date layout, comes back
// unchanged and fails the check here, apart from the golden mismatch.
std::string masked(const std::string &header) {
    static const std::regex date("\r\nDate: [A-Z][a-z][a-z], [0-9]{2} [A-Z][a-z][a-z] [0-9]{4} "
                                 "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n");
    std::string result = std::regex_replace(header, date, "\r\nDate: (masked)\r\n",
                                            std::regex_constants::format_first_only);
    EXPECT_NE(result, header) << "no Date field";
    return result;
}

using testkit::body_of;

// One context and one buffer serve a whole test. A test sets up the context with serve() and
// field() or by hand, and calls format() to get the response as a string. Tests that loop over
// cases mostly call next_request() and then give context.headers a fresh table, because field()
// needs a table to write into.
class ResponseTest : public testkit::ContextTest {
  protected:
    ResponseTest() : ContextTest("krnhttpl_resp") {}
    void SetUp() override {
        ContextTest::SetUp();
        // server_name is a global shared with the other tests in the program, so its old value is
        // kept here and put back in TearDown(). The fixed name makes the Server field the same in
        // each golden file.
        saved_name = server_name;
        server_name = "Dorvel";
        context.headers = sym_create_table();
        context.port = 80;
        buffer.assign(HTTP_BUFFER_SIZE, '\0'); // exact size: ASan sees any overrun
    }
    void TearDown() override {
        server_name = saved_name;
        ContextTest::TearDown();
    }
    // The same table holds a request's fields, such as host or cookie, and the fields of a
    // program's output. context.output_headers tells the formatter which they are: only with it
    // set are they expected in the response.
    void field(const char *name, const char *value) {
        sym_assume_symbol(context.headers, name, value);
    }
    // A file in the working directory, dated FILE_TIME.
    void file(const std::string &name, const std::string &data) {
        if (name.find('/') != std::string::npos)
            testkit::write_file(name, data, 0644);
        else
            testkit::write_file(name, data);
        // This has to follow the write, which would otherwise leave the current time on the file
        // and make Last-modified differ from run to run.
        testkit::set_mtime(name, FILE_TIME);
    }
    // Puts the file below webpages and fills in the three context fields that a mapped request
    // would have. Both strings are allocated copies, but extension points into file_name, so it is
    // valid only as long as that string is.
    void serve(const char *url, const std::string &data) {
        std::string name = std::string("webpages") + url;
        file(name, data);
        context.url = mem_strdup(url);
        context.file_name = mem_strdup(name.c_str());
        context.extension = strrchr(context.file_name, '.');
        // The last dot may belong to a directory. For "webpages/a.b/README" strrchr gives
        // ".b/README", and the slash in it shows that the file itself has no extension.
        if (context.extension && strchr(context.extension, '/')) context.extension = nullptr;
    }
    // The header; page_at is where its page begins, which the client finds
    // after the first empty line.
    std::string format() {
        const size_t length = http_format_header(&context, buffer.data(), &page_at);
        // The returned length must agree with the terminator in the buffer: a stray NUL inside the
        // header or a missing count for a late field would make the two differ.
        EXPECT_EQ(length, strlen(buffer.data()));
        const char *end = strstr(buffer.data(), "\r\n\r\n");
        // The 4 steps over the CR LF CR LF itself. With no empty line in the text, as with the
        // empty result for a program that sends its own header, page_at has to equal the length.
        EXPECT_EQ(page_at, end ? static_cast<size_t>(end + 4 - buffer.data()) : length);
        return std::string(buffer.data(), length);
    }
    // The name is wrapped to form the file's name, so "gif" is compared with resp_gif.http. The
    // name is also printed on failure, as several tests call this from a loop.
    void expect_golden(const char *name, const std::string &response) {
        EXPECT_EQ(masked(response), testkit::read_golden(std::string("resp_") + name + ".http"))
            << name;
    }

    std::vector<char> buffer;
    // Holds the result of the latest format() call and is overwritten by the next one.
    size_t page_at = 0;
    const char *saved_name = nullptr;
};

TEST_F(ResponseTest, FileResponses) {
    const struct {
        const char *golden, *url;
        int response;
        Bool keep_alive, no_cache;
    } cases[] = {
        {"gif", "/a.gif", HTTP_200, TRUE, FALSE},
        {"readme", "/README", HTTP_200, FALSE, FALSE},
        {"unknown", "/x.unknownext", HTTP_200, FALSE, FALSE},
        {"listing", "/list.htm", HTTP_200, TRUE, TRUE},
        {"ranges", "/a.gif", HTTP_206, TRUE, FALSE},
        {"not_modified", "/a.gif", HTTP_304, TRUE, FALSE},
        {"created", "/a.gif", HTTP_201, FALSE, FALSE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.golden);
        next_request();
        // With a table of its own, a case cannot see fields that an earlier one left behind.
        context.headers = sym_create_table();
        // The file is the same size in each case, so the goldens differ by type, status and
        // connection, not by length. The 206 case leaves single_range alone, unlike
        // OneRangeIsTheBodyItself, which sets it.
        serve(c.url, std::string(1234, 'g'));
        context.response = static_cast<dbyte>(c.response);
        context.keep_alive = c.keep_alive;
        context.no_cache = c.no_cache;
        expect_golden(c.golden, format());
    }
}

// A file's fields are kept made while the same file is served again: the
// next answer sees every change of what they are made of.
TEST_F(ResponseTest, FileFieldsFollowEachChange) {
    const char dated[] = "Last-modified: Tue, 14 Nov 2023 22:13:20 GMT\r\n\r\n";
    const char dated_anew[] = "Last-modified: Tue, 14 Nov 2023 22:14:20 GMT\r\n\r\n";
    // The order of the rows is the test. Each row after the second changes just one input against
    // the row before: size, date, no_cache on, no_cache off, URL, size again. A kept field that
    // ignores that one input would show the previous row's text. Adding or moving a row must keep
    // this chain.
    const struct {
        const char *what, *url;
        size_t size;
        time_t mtime;
        Bool no_cache;
        std::string fields; // from Content-type to the header's end
    } cases[] = {
        {"first", "/a.gif", 10, FILE_TIME, FALSE,
         std::string("Content-type: image/gif\r\nContent-length: 10\r\n") + dated},
        {"the same again", "/a.gif", 10, FILE_TIME, FALSE,
         std::string("Content-type: image/gif\r\nContent-length: 10\r\n") + dated},
        {"grown", "/a.gif", 12, FILE_TIME, FALSE,
         std::string("Content-type: image/gif\r\nContent-length: 12\r\n") + dated},
        {"dated anew", "/a.gif", 12, FILE_TIME + 60, FALSE,
         std::string("Content-type: image/gif\r\nContent-length: 12\r\n") + dated_anew},
        {"not to be cached", "/a.gif", 12, FILE_TIME + 60, TRUE,
         "Content-type: image/gif\r\nContent-length: 12\r\n\r\n"},
        {"to be cached again", "/a.gif", 12, FILE_TIME + 60, FALSE,
         std::string("Content-type: image/gif\r\nContent-length: 12\r\n") + dated_anew},
        {"another type", "/a.htm", 12, FILE_TIME + 60, FALSE,
         std::string("Content-type: text/html\r\nContent-length: 12\r\n") + dated_anew},
        {"empty", "/a.htm", 0, FILE_TIME + 60, FALSE,
         std::string("Content-type: text/html\r\nContent-length: 0\r\n") + dated_anew},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        next_request();
        context.headers = sym_create_table();
        serve(c.url, std::string(c.size, 'f'));
        // serve() has just dated the file FILE_TIME, so the case's own date must be set after it
        // and before format() reads the file.
        testkit::set_mtime(std::string("webpages") + c.url, c.mtime);
        context.response = HTTP_200;
        context.no_cache = c.no_cache;
        const std::string response = format();
        const size_t at = response.find("Content-type: ");
        ASSERT_NE(at, std::string::npos);
        // The comparison runs to the end of the response, so it also proves that the header ends
        // with one empty line and that no page follows it.
        EXPECT_EQ(response.substr(at), c.fields);
    }
}

// A kept connection's fields are made again for another time-out, and
// count its requests left for each answer.
TEST_F(ResponseTest, KeepAliveFieldsFollowTheTimeOutAndTheCount) {
    // The first two rows share a time-out and differ in the count, so fields kept whole would
    // repeat max=50. The numbers then change in width, from 30 to 300 and from 48 to 9, so
    // characters left from a longer text would show. The last row returns to 30 after other
    // values.
    const struct {
        dbyte timeout;
        int32_t left;
        const char *fields;
    } cases[] = {
        {30, 50, "Connection: Keep-alive\r\nKeep-alive: timeout=30, max=50\r\n"},
        {30, 49, "Connection: Keep-alive\r\nKeep-alive: timeout=30, max=49\r\n"},
        {15, 48, "Connection: Keep-alive\r\nKeep-alive: timeout=15, max=48\r\n"},
        {300, 9, "Connection: Keep-alive\r\nKeep-alive: timeout=300, max=9\r\n"},
        {30, 8, "Connection: Keep-alive\r\nKeep-alive: timeout=30, max=8\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fields);
        next_request();
        context.headers = sym_create_table();
        serve("/a.gif", "gif");
        context.response = HTTP_200;
        context.keep_alive = TRUE;
        context.timeout = c.timeout;
        // The formatter prints this count as it stands; the test lowers it by hand from row to
        // row.
        context.keep_alive_max = c.left;
        const std::string response = format();
        const size_t at = response.find("Connection: ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(response.substr(at, strlen(c.fields)), c.fields);
    }
}

// The Connection field tells an HTTP/1.1 client when the connection ends
// after the answer; an error never keeps it.
TEST_F(ResponseTest, ConnectionFieldSaysWhetherTheConnectionStays) {
    // A missing field and a closed connection are separate results. HTTP/1.0 and a request without
    // a protocol get no field although the connection ends, while the update without a length gets
    // none although keep_alive stays set. That is why each row states both the field and the flag.
    const struct {
        const char *what;
        int protocol, response;
        Bool keep_alive;
        long file_size;
        const char *connection; // the field's value, or NULL for none
        Bool kept;              // keep_alive after formatting
    } cases[] = {
        {"kept", HTTP_PROTOCOL_11, HTTP_200, TRUE, 0, "Keep-alive", TRUE},
        {"not asked for", HTTP_PROTOCOL_11, HTTP_200, FALSE, 0, "close", FALSE},
        {"HTTP/1.0 closes anyway", HTTP_PROTOCOL_10, HTTP_200, FALSE, 0, nullptr, FALSE},
        {"an error ends it", HTTP_PROTOCOL_11, HTTP_404, TRUE, 0, "close", FALSE},
        {"an error to HTTP/1.0", HTTP_PROTOCOL_10, HTTP_404, TRUE, 0, nullptr, FALSE},
        {"no request line", HTTP_PROTOCOL, HTTP_500, FALSE, 0, nullptr, FALSE},
        {"an update's answer of no length", HTTP_PROTOCOL_11, HTTP_201, TRUE, -1, nullptr, TRUE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        next_request();
        context.headers = sym_create_table();
        serve("/a.gif", "gif");
        context.protocol = c.protocol;
        context.response = static_cast<dbyte>(c.response);
        context.keep_alive = c.keep_alive;
        // Set after serve() so that the case's value is what the formatter meets; -1 stands for a
        // length that is not known.
        context.file_size = c.file_size;
        const std::string response = format();
        const size_t at = response.find("\r\nConnection: ");
        // The searched text is 14 characters long, CR LF included, and the search for the value's
        // end starts at + 2 to skip the CR it begins with. With the match at 0 and "close" as the
        // value, the next CR is at 19, and 19 - 0 - 14 gives the 5 characters wanted.
        const std::string connection =
            at == std::string::npos
                ? "(none)"
                : response.substr(at + 14, response.find('\r', at + 2) - at - 14);
        EXPECT_EQ(connection, c.connection ? c.connection : "(none)");
        EXPECT_EQ(context.keep_alive, c.kept);
    }
}

// One range is the answer's body: its header gives the file's type, the
// range and its length, and may keep the connection.
TEST_F(ResponseTest, OneRangeIsTheBodyItself) {
    next_request();
    context.headers = sym_create_table();
    serve("/a.gif", std::string(1234, 'g'));
    context.response = HTTP_206;
    context.keep_alive = TRUE;
    context.single_range = TRUE;
    // Both ends count as part of the range, so 100 to 199 is 100 bytes of the file's 1234.
    context.range_first = 100;
    context.range_last = 199;
    expect_golden("range", format());

    // A part of a multipart body heads with the same type and range.
    char part[256];
    // The range comes from the last two arguments and not from the context, which still holds 100
    // to 199. The total of 1234 does come from the context, so this call relies on the format()
    // above having dealt with the file.
    const size_t length = http_range_part_header(&context, part, sizeof part, 0, 99);
    EXPECT_EQ(std::string(part, length), "--DORVEL_DELIVERS\r\nContent-type: image/gif\r\n"
                                         "Content-range: bytes 0-99/1234\r\n\r\n");
    // The size includes the terminator: 20 bytes leave room for 19 characters, and the result is
    // the length written, not the length wanted.
    EXPECT_EQ(http_range_part_header(&context, part, 20, 0, 99), 19u) << "cut to fit";
}

TEST_F(ResponseTest, CustomHeaderFileJoinsResponsesOfItsExtension) {
    // The extension of the served file picks the header file, so header.htm applies to /page.htm.
    // It stays in place while /a.gif is served below, which shows that it is the extension and not
    // the file's presence that decides.
    file("headers/header.htm", "X-Site: one\r\n");
    serve("/page.htm", "<p>");
    expect_golden("custom", format());

    // Other extensions do not get it.
    next_request();
    serve("/a.gif", "gif");
    EXPECT_EQ(format().find("X-Site"), std::string::npos);
}

// The access log counts as the page what the client reads after the
// header: an empty line that a site's header file or a program brings ends
// the header there.
TEST_F(ResponseTest, PageBeginsAfterTheFirstEmptyLine) {
    // Each of the last three rows brings an empty line from a different source. In "200 Ok\r\n"
    // the status carries one line end and the formatter adds its own, which together make the
    // empty line, so the client takes the Server field for the start of the page.
    const struct {
        const char *name, *header_file, *cgi_status, *program_field;
        int response;
        const char *page; // NULL: the header carries none
    } cases[] = {
        {"file", nullptr, nullptr, nullptr, HTTP_200, nullptr},
        {"error page", nullptr, nullptr, nullptr, HTTP_404, BUILTIN_404},
        {"header file with an empty line", "X-Site: one\r\n\r\nX-Late: two\r\n", nullptr, nullptr,
         HTTP_200, "X-Late: two\r\nContent-type: text/html\r\n"},
        {"status with an empty line", nullptr, "200 Ok\r\n", nullptr, HTTP_200, "Server: "},
        {"program field with an empty line", nullptr, nullptr, "one\r\n\r\nX-Late: two", HTTP_200,
         "X-Late: two\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        next_request();
        context.headers = sym_create_table();
        if (c.header_file) file("headers/header.htm", c.header_file);
        serve("/page.htm", "<p>");
        context.response = static_cast<dbyte>(c.response);
        if (c.cgi_status) context.cgi_status = mem_strdup(c.cgi_status);
        if (c.program_field) {
            context.url_type = URL_TYPE_CGI;
            context.output_headers = TRUE;
            field("x-program", c.program_field);
        }
        const std::string response = format();
        // Without a page the header's empty line is the last thing written, so the page would
        // begin exactly at the end of the response.
        if (c.page == nullptr)
            EXPECT_EQ(page_at, response.size());
        else
            EXPECT_EQ(response.substr(page_at, strlen(c.page)), c.page);
        // Each row serves /page.htm, so a header file left here would join the rows that follow.
        if (c.header_file) remove("headers/header.htm");
    }
}

TEST_F(ResponseTest, ProgramOutput) {
    // A CGI program's own status line and fields (the reparse's table).
    context.url_type = URL_TYPE_CGI;
    context.cgi_status = mem_strdup("404 Missing");
    context.output_headers = TRUE;
    context.file_size = 12;
    context.keep_alive = TRUE;
    field("content-type", "text/plain");
    field("x-program", "yes");
    expect_golden("cgi_status", format());

    // Without the program's fields the request's own are never sent back.
    next_request();
    context.headers = sym_create_table();
    context.url_type = URL_TYPE_WSX;
    context.file_size = 5;
    field("cookie", "secret=1");
    // This is the length of the request's body. The answer has to state file_size, 5, and the
    // search for "500" shows that the request's figure does not slip in beside it.
    field("content-length", "500");
    std::string response = format();
    EXPECT_EQ(response.find("secret"), std::string::npos);
    EXPECT_EQ(response.find("500"), std::string::npos);
    EXPECT_NE(response.find("Content-length: 5\r\n"), std::string::npos);

    // A full header of its own: nothing is written and the connection ends.
    context.cgi_header = TRUE;
    // Set to TRUE first, so that the FALSE expected below must come from the formatter.
    context.keep_alive = TRUE;
    EXPECT_EQ(format(), "");
    EXPECT_EQ(context.keep_alive, FALSE);
}

TEST_F(ResponseTest, Redirects) {
    // The first two rows differ only in context.port while Host names 5080 in both, which
    // separates the port listened on from the one the client wrote. The third has a URL with its
    // own scheme and host.
    const struct {
        const char *golden;
        int port;
        const char *host, *url;
    } cases[] = {
        {"redirect_port", 5080, "foo:5080", "/docs/"},
        {"redirect_80", 80, "foo:5080", "/docs/"},
        {"redirect_full", 80, "foo", "https://elsewhere/x?y=1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.golden);
        next_request();
        context.headers = sym_create_table();
        context.port = c.port;
        field("host", c.host);
        context.url = mem_strdup(c.url);
        context.response = HTTP_302;
        expect_golden(c.golden, format());
    }

    // A POST redirected by the server: no request field goes back, and the
    // client is told there is no body.
    next_request();
    context.port = 80;
    context.content_length = 500;
    std::string request = "POST /docs HTTP/1.1\r\nHost: foo\r\nCookie: id=42\r\n"
                          "Content-Length: 500\r\n\r\n" +
                          std::string(500, 'b');
    // The parser is given a writable, terminated buffer, so the request is copied out of the
    // string and the NUL added by hand.
    std::vector<char> text(request.begin(), request.end());
    text.push_back('\0');
    ASSERT_TRUE(http_parse_request(&context, text.data()));
    // The URL held so far is released before the pointer is replaced; the context owns this
    // string.
    mem_strfree(&context.url);
    context.url = mem_strdup("/docs/");
    context.response = HTTP_302;
    expect_golden("redirect_post", format());

    // A redirect given by program output carries that output's fields.
    next_request();
    context.headers = sym_create_table();
    context.port = 80;
    context.url = mem_strdup("http://there/");
    context.output_headers = TRUE;
    context.file_size = 0;
    field("set-cookie", "a=b");
    context.response = HTTP_302;
    std::string response = format();
    // The field was stored as "set-cookie"; the formatter writes the first letter in upper case.
    EXPECT_NE(response.find("Set-cookie: a=b\r\n"), std::string::npos);
    EXPECT_NE(response.find("Location: http://there/\r\n"), std::string::npos);
}

TEST_F(ResponseTest, ErrorPagesAndTheirCount) {
    // Without error files every page is built in.
    int32_t errors = error_count;
    context.response = HTTP_404;
    std::string response = format();
    expect_golden("not_found", response);
    EXPECT_EQ(body_of(response), BUILTIN_404);
    EXPECT_EQ(error_count, errors + 1);

    // The last column says whether the status counts as an error. 401 and 304 do not, though they
    // go through the same code as 400 and 502, which do. The first realm holds quotes, a line end
    // and a backslash, which cannot stand as they are inside a quoted header value.
    const struct {
        const char *golden;
        int response;
        const char *realm;
        int32_t counted;
    } cases[] = {
        {"unauthorized_realm", HTTP_401, "Members \"Area\"\r\n\\", 0},
        {"unauthorized_url", HTTP_401, nullptr, 0},
        {"not_modified_error", HTTP_304, nullptr, 0},
        {"bad_request", HTTP_400, nullptr, 1},
        {"overloaded", HTTP_502, nullptr, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.golden);
        next_request();
        context.url = mem_strdup("/private/x.htm");
        if (c.realm) context.realm = mem_strdup(c.realm);
        context.response = static_cast<dbyte>(c.response);
        errors = error_count;
        expect_golden(c.golden, format());
        EXPECT_EQ(error_count, errors + c.counted);
    }
}

TEST_F(ResponseTest, ErrorTexts) {
    const std::string huge(40000, 'x');
    // A page is header, CR LF, text, CR LF, footer, and each of the three falls back on its own.
    // An empty file or an empty text counts as given, so it yields nothing instead of the built-in
    // part. A setting that starts with @ names a file. When the text is too long for the buffer
    // the whole page is built in, so "<H1>" from the header file is dropped too.
    const struct {
        const char *what;
        std::vector<std::pair<std::string, std::string>> files;
        const char *text_404;
        std::string page;
    } cases[] = {
        {"text file without header file",
         {{"errors/text-404.htm", "<P>Nothing here</P>"}},
         nullptr,
         "<HTML><TITLE>Error</TITLE><BODY><H2>\r\n<P>Nothing here</P>\r\n</H2></BODY></HTML>"},
        {"all three files",
         {{"errors/header.htm", "<H1>"},
          {"errors/text-404.htm", "gone"},
          {"errors/footer.htm", "</H1>"}},
         nullptr,
         "<H1>\r\ngone\r\n</H1>"},
        {"empty footer file",
         {{"errors/footer.htm", ""}},
         nullptr,
         "<HTML><TITLE>Error</TITLE><BODY><H2>\r\nHTTP/1.1 404: Not found\r\n"},
        {"literal text",
         {},
         "Gone",
         "<HTML><TITLE>Error</TITLE><BODY><H2>\r\nGone\r\n</H2></BODY></HTML>"},
        {"empty text", {}, "", "<HTML><TITLE>Error</TITLE><BODY><H2>\r\n\r\n</H2></BODY></HTML>"},
        {"missing file named", {}, "@errors/none.htm", BUILTIN_404},
        {"40000-character text",
         {{"errors/text-404.htm", huge}, {"errors/header.htm", "<H1>"}},
         nullptr,
         BUILTIN_404},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one directory and one configuration table. Files of an earlier row would
        // otherwise supply parts that this row expects to be built in.
        std::filesystem::remove_all("errors");
        for (const auto &[name, data] : c.files) file(name, data);
        // A null text_404 must mean that the setting is absent. Setting it to "" would not do, as
        // that is a case of its own with an empty page text.
        if (SYMBOL_ENTRY *own = sym_lookup_symbol(table, "server:text-404"))
            sym_delete_symbol(table, own);
        if (c.text_404) set("server:text-404", c.text_404);
        context.response = HTTP_404;
        std::string response = format();
        EXPECT_EQ(body_of(response), c.page);
        EXPECT_NE(response.find("Content-length: " + std::to_string(c.page.size()) + "\r\n"),
                  std::string::npos);
    }
}

TEST_F(ResponseTest, CgiErrorLineAppearsOnce) {
    context.response = HTTP_500;
    context.cgi_error = CGI_ERROR_NOT_FOUND;
    expect_golden("cgi_error", format());
    EXPECT_EQ(context.cgi_error, CGI_ERROR_NONE);
    // The same context is formatted again without next_request(), so a CGI error that was still
    // set would bring its line back.
    std::string again = format();
    EXPECT_EQ(again.find("<BR>"), std::string::npos);
    EXPECT_NE(again.find("HTTP/1.1 500: Internal error\r\n</H2>"), std::string::npos);
}

TEST_F(ResponseTest, ErrorScriptGivesTheFixedPage) {
    set("server:use-error-script", "1");
    set("server:temp-dir", "temp");
    std::filesystem::create_directory("temp");
    // The file's name comes from the socket, 7 padded to five digits. A page left by an earlier
    // connection with the same number must be neither sent nor kept.
    testkit::write_file("temp/err00007.htm", "stale");
    context.socket = 7;
    context.cgi_error = CGI_ERROR_NOT_FOUND;
    context.response = HTTP_404;
    std::string response = format();
    EXPECT_EQ(body_of(response), "<HTML><TITLE>Error</TITLE><BODY><H2>Error processing failed - "
                                 "problem with script</H2></BODY></HTML>");
    EXPECT_FALSE(file_exists("temp/err00007.htm"));
    EXPECT_EQ(context.cgi_error, CGI_ERROR_NOT_FOUND); // left for the template
}

// Everything written into the connection buffer is bounded.
TEST_F(ResponseTest, HeaderThatCannotFitBecomesA500) {
    // Each case overfills a different part of the header. The fields' values alone make 400 * 100
    // = 40000 characters, the host 32000 and the status 33000, against a limit of 32000 for the
    // whole response. The lambdas capture nothing, which lets them convert to plain function
    // pointers.
    const struct {
        const char *what;
        void (*prepare)(HTTP_CONTEXT *);
    } cases[] = {
        {"40 KB of program fields",
         [](HTTP_CONTEXT *c) {
             c->url_type = URL_TYPE_CGI;
             c->output_headers = TRUE;
             c->cgi_status = mem_strdup("200 Fine");
             for (int i = 0; i < 400; i++)
                 sym_assume_symbol(c->headers, ("x-field-" + std::to_string(i)).c_str(),
                                   std::string(100, 'v').c_str());
         }},
        {"long Host in Location",
         [](HTTP_CONTEXT *c) {
             sym_assume_symbol(c->headers, "host", std::string(32000, 'h').c_str());
             c->url = mem_strdup("/dir/");
             c->response = HTTP_302;
         }},
        {"long program status",
         [](HTTP_CONTEXT *c) {
             c->url_type = URL_TYPE_CGI;
             c->cgi_status = mem_strdup(std::string(33000, 's').c_str());
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        next_request();
        context.headers = sym_create_table();
        // Set before prepare(), so that the check for FALSE below proves that the overflow ended
        // the connection.
        context.keep_alive = TRUE;
        c.prepare(&context);
        int32_t errors = error_count;
        std::string response = format();
        EXPECT_EQ(context.response, HTTP_500);
        EXPECT_EQ(context.keep_alive, FALSE);
        EXPECT_EQ(error_count, errors + 1);
        // rfind() with position 0 tests for a prefix: the new header must start the buffer, with
        // nothing of the abandoned one before it.
        EXPECT_EQ(response.rfind("HTTP/1.1 500 Internal error\r\nServer: Dorvel\r\n", 0), 0u);
        const std::string page = "<HTML><TITLE>Error</TITLE><BODY><H2>\r\nHTTP/1.1 500: "
                                 "Internal error\r\n</H2></BODY></HTML>";
        EXPECT_EQ(body_of(response), page);
        EXPECT_NE(response.find("Content-length: " + std::to_string(page.size()) + "\r\n"),
                  std::string::npos);
    }
}

TEST_F(ResponseTest, PageCutToTheRoomLeftStatesItsLength) {
    // The fields before the page take 114 characters besides the realm;
    // the page's own two fields 45 and its length.
    const struct {
        // The limit is 32000. A realm of 31800 gives 114 + 31800 + 45 = 31959, leaving 41
        // characters for the digits and the page: 2 for "39" and 39 of page. With 31840 just 1 is
        // left, taken by "0". With 31850 the fields alone pass the limit. The length stated has to
        // be that of the cut page, or the client would wait for the rest.
        size_t realm;
        int response;
        size_t page;
    } cases[] = {
        {31700, HTTP_401, 85}, // fits whole
        {31800, HTTP_401, 39}, // cut: 39 characters and "39"
        {31840, HTTP_401, 0},  // room for "Content-length: 0" only
        {31850, HTTP_500, 87}, // not even that: a 500
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.realm);
        next_request();
        context.response = HTTP_401;
        context.realm = mem_strdup(std::string(c.realm, 'r').c_str());
        std::string response = format();
        EXPECT_EQ(context.response, c.response);
        std::string body = body_of(response);
        EXPECT_EQ(body.size(), c.page);
        EXPECT_NE(response.find("Content-length: " + std::to_string(body.size()) + "\r\n"),
                  std::string::npos);
        // A cut page fills the response exactly to the limit. The whole page stays below it, and
        // the 500 starts over with a short header.
        if (c.response == HTTP_401 && c.page < 85) {
            EXPECT_EQ(response.size(), static_cast<size_t>(HTTP_BUFFER_MAX));
        }
    }
}

TEST_F(ResponseTest, FullUrls) {
    char url[64];
    const std::string long_path = "/" + std::string(100, 'p');
    const std::string cut = ("http://foo" + long_path).substr(0, sizeof url - 1);
    // A port in Host or in the configured name is dropped and the context's is used, left out only
    // for plain 80; 443 is written. A path without a leading slash gets one, but one with a
    // scheme, such as mailto:, is taken as it is. Spaces, quotes and line ends are escaped, so a
    // path cannot start a header line of its own.
    const struct {
        Bool secure;
        int port;
        const char *host, *config_host, *path, *suffix, *expected;
    } cases[] = {
        {FALSE, 80, "Foo:5080", "", "/a", nullptr, "http://Foo/a"},
        {FALSE, 8080, "foo", "", "a/b", "?x=1", "http://foo:8080/a/b?x=1"},
        {TRUE, 443, "foo", "", "/", "", "https://foo:443/"},
        {FALSE, 80, "", "conf.example:99", "/a", nullptr, "http://conf.example/a"},
        {FALSE, 80, "foo", "", "mailto:x@y", nullptr, "mailto:x@y"},
        {FALSE, 80, "foo", "", "/a b\r\nX: \"y\"", nullptr, "http://foo/a%20b%0D%0AX:%20%22y%22"},
        {FALSE, 80, "foo", "", long_path.c_str(), nullptr, cut.c_str()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        context.secure = c.secure;
        // A secure connection's URLs carry the secure port, never the plain one.
        context.port = c.secure ? 8080 : c.port;
        context.ssl_port = c.secure ? c.port : 0;
        // The context is not renewed between rows, so this has to replace the host of the row
        // before. The fourth row depends on it: its empty host makes the configured name apply.
        field("host", c.host);
        set("server:hostname", c.config_host);
        EXPECT_STREQ(format_full_url(&context, url, sizeof url, c.path, c.suffix), c.expected);
    }
    // Without Host or a configured name: the machine's own.
    field("host", "");
    set("server:hostname", "");
    // The machine's name differs from one to the next, so the test can only ask that there is one.
    EXPECT_STRNE(http_hostname(&context), "");
}

TEST_F(ResponseTest, ContentTypes) {
    const struct {
        const char *extension, *type;
    } cases[] = {
        {".gif", "image/gif"},
        {".GIF", "image/gif"},
        {nullptr, "text/plain"},
        {".unknownext", "application/octet-stream"},
        {".", "text/plain"},
        {".htm", "text/html"},
        {".a/b", "application/octet-stream"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
        {".WOFF2", "font/woff2"},
        {".mjs", "text/javascript"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.extension ? c.extension : "(none)");
        // The field is a plain char pointer, while the cases hold literals. The cast holds only as
        // long as the lookup does not write through it.
        context.extension = const_cast<char *>(c.extension);
        EXPECT_STREQ(http_get_mime_type(&context), c.type);
    }
    // Far longer than a real extension, this has to end in the default type like any unknown one.
    std::string long_extension = "." + std::string(300, 'g');
    context.extension = long_extension.data();
    EXPECT_STREQ(http_get_mime_type(&context), "application/octet-stream");
    set("mime:default", "application/x-unknown");
    EXPECT_STREQ(http_get_mime_type(&context), "application/x-unknown");
    // A row of the site's own wins over the built-in one.
    char css[] = ".css";
    context.extension = css;
    set("mime:css", "text/css; charset=utf-8");
    EXPECT_STREQ(http_get_mime_type(&context), "text/css; charset=utf-8");
    // The pointer refers to a local array that is gone once the test body returns, while the
    // context lives on until TearDown().
    context.extension = nullptr;
}

TEST_F(ResponseTest, FilePropertiesKeepKnownValues) {
    file("f.txt", "12345");
    context.file_name = mem_strdup("f.txt");
    get_file_properties(&context);
    EXPECT_EQ(context.file_size, 5);
    EXPECT_EQ(context.file_date, timer_to_date(FILE_TIME));
    EXPECT_EQ(context.file_time, timer_to_time(FILE_TIME));

    // A size and date that are already set are kept, even though the file now has 7 bytes. A
    // caller that wants them read from the file has to zero them first, as is done below for the
    // missing file.
    context.file_size = 99;
    context.file_date = 20000101;
    testkit::write_file("f.txt", "1234567");
    get_file_properties(&context);
    EXPECT_EQ(context.file_size, 99);
    EXPECT_EQ(context.file_date, 20000101);

    mem_strfree(&context.file_name);
    context.file_name = mem_strdup("missing");
    context.file_size = 0;
    context.file_date = 0;
    get_file_properties(&context);
    // A missing file is told by the size -1, which keeps it apart from an empty file; the date
    // stays 0.
    EXPECT_EQ(context.file_size, -1);
    EXPECT_EQ(context.file_date, 0);
}

} // namespace
