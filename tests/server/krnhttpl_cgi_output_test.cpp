// A CGI program's output read back into the context: from the file it
// wrote and from a reply held in memory.
#include "tests/server/cgi_fixture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_resp.h"
#include "tests/server/context_fixture.h"
#include "utl/utlenv.h"
#include "utl/utlmem.h"
#include "utl/utlstr.h"

// Feeds sample output, one table row after another, to http_reparse_output and http_reparse_buffer
// and compares what they leave in the context. Each row starts from a fresh request with the query
// old=1, sets the URL type, hands the output over and calls the reader. Result 0 means that the
// context holds a reply to send, an error or a redirect to the client included; 1 means that a
// local location has replaced the request's URL. Both tests share the row type and the comparison
// and differ in where the body comes from: the file, or a piece of the buffer.
static const char module_name[] = "krnhttpl_cgi_output_test";

namespace krnhttpl_cgi_test {
namespace {

// -- Program output ------------------------------------------------------------

struct OutputCase {
    const char *what;
    // A std::string, because one row's output holds a NUL byte that would end a C string early.
    std::string output;
    int result;
    // A "Status:" field doesn't show here: "Status: 404 Missing" leaves HTTP_200 in place and goes
    // to cgi_status as text.
    int response;
    const char *status; // cgi_status, NULL none
    // True when the output begins with a status line of its own. No fields are taken out then, and
    // the body is the whole output, header lines included.
    bool full;          // cgi_header
    std::vector<std::string> fields;
    // Compared only when the result is 0; after a local location there is no body to look at.
    std::string body;
    // Rows without a location leave out the URL and the query and so get the request's own, which
    // checks that the reader changed neither.
    const char *url = "/cgi-bin/x.sh";
    const char *query = "old=1";
};

// The caller passes the body in, since the two tests get at it differently; everything else is
// read from the context.
void expect_reparsed(const HTTP_CONTEXT &context, const OutputCase &c, int result,
                     const std::string &body) {
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(context.response, c.response);
    if (c.status)
        EXPECT_STREQ(context.cgi_status, c.status);
    else
        EXPECT_EQ(context.cgi_status, nullptr);
    EXPECT_EQ(context.cgi_header, c.full);
    // Holds for every row, even for empty output, a complete response and an error.
    EXPECT_TRUE(context.output_headers);
    EXPECT_EQ(fields_of(context.headers), c.fields);
    if (c.result == 0) {
        EXPECT_EQ(body, c.body);
    }
    // For a local location this is the path after tidying. "/a/../..//..\\etc/passwd" goes down
    // into a, back to the root, stays there for the further "..", takes the backslash as a slash
    // and ends as "/etc/passwd".
    EXPECT_STREQ(context.url, c.url);
    if (c.query)
        EXPECT_STREQ(context.query, c.query);
    else
        EXPECT_EQ(context.query, nullptr);
    // The pointers are compared, not the texts: the extension has to point into the new URL, at
    // its last dot. "/docs/a.htm" gives ".htm", and "/a" has no dot, so NULL is expected.
    const char *dot = context.url ? strrchr(context.url, '.') : nullptr;
    if (c.result == 1) {
        EXPECT_EQ(context.extension, dot);
    }
}

// Writes each row's output to a file, as an ended program would have left it, and reads it back.
// The last part does the same with a file that doesn't exist.
TEST_F(CgiTest, OutputFileIsReadBack) {
    // Far too long for one header line. Its row expects a 500 with no fields and no body, not a
    // shortened field.
    const std::string long_value(5000, 'a');
    // Two rows with "<" after a good field differ. A line that starts with the tag begins the body
    // there, so the body is "<html>\n<p>". A "<" inside a field's value makes the whole output the
    // body, and X-A then stands both in the fields and in the body.
    const OutputCase cases[] = {
        {"fields, an empty line, a body",
         "Content-type: text/plain\n\nhello\n",
         0,
         HTTP_200,
         nullptr,
         false,
         {"content-type: text/plain"},
         "hello\n"},
        {"CR LF lines",
         "Content-type: text/plain\r\nX-A:  two  \r\n\r\nhi",
         0,
         HTTP_200,
         nullptr,
         false,
         {"content-type: text/plain", "x-a: two  "},
         "hi"},
        {"HTML from the start",
         "<HTML><BODY>hi</BODY></HTML>\n",
         0,
         HTTP_200,
         nullptr,
         false,
         {},
         "<HTML><BODY>hi</BODY></HTML>\n"},
        {"HTML after fields",
         "X-A: 1\n<html>\n<p>",
         0,
         HTTP_200,
         nullptr,
         false,
         {"x-a: 1"},
         "<html>\n<p>"},
        {"a complete response",
         "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nraw",
         0,
         HTTP_200,
         nullptr,
         true,
         {},
         "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nraw"},
        {"status",
         "Status: 404 Missing\nContent-type: text/html\n\n<p>gone",
         0,
         HTTP_200,
         "404 Missing",
         false,
         {"content-type: text/html"},
         "<p>gone"},
        {"a field holding \"<\"",
         "X-A: 1\nX-B: <b>\nrest",
         0,
         HTTP_200,
         nullptr,
         false,
         {"x-a: 1"},
         "X-A: 1\nX-B: <b>\nrest"},
        {"no empty line", "X-A: 1\nX-B: 2", 0, HTTP_200, nullptr, false, {"x-a: 1", "x-b: 2"}, ""},
        {"repeated field",
         "Set-Cookie: a=1\nset-cookie: b=2\n\nbody",
         0,
         HTTP_200,
         nullptr,
         false,
         {"set-cookie: a=1", "set-cookie: b=2"},
         "body"},
        {"empty output", "", 0, HTTP_200, nullptr, false, {}, ""},
        {"a header line longer than a line",
         "X-Long: " + long_value + "\n\nbody",
         0,
         HTTP_500,
         nullptr,
         false,
         {},
         ""},
        {"full URL",
         "Location: http://example.com/\n\n",
         0,
         HTTP_302,
         nullptr,
         false,
         {},
         "",
         "http://example.com/"},
        {"relative location",
         "Location: docs/a.htm\n\n",
         0,
         HTTP_404,
         nullptr,
         false,
         {},
         "",
         "docs/a.htm"},
        {"local location",
         "Location: /docs/a.htm?x=1\n\n",
         1,
         HTTP_200,
         nullptr,
         false,
         {},
         "",
         "/docs/a.htm",
         "x=1"},
        {"local location without query",
         "Location: /a.txt\n\n",
         1,
         HTTP_200,
         nullptr,
         false,
         {},
         "",
         "/a.txt",
         nullptr},
        {"local location climbing",
         "Location: /a/../..//..\\etc/passwd\n\n",
         1,
         HTTP_200,
         nullptr,
         false,
         {},
         "",
         "/etc/passwd",
         nullptr},
        {"location drops the status",
         "Status: 500 Boom\nLocation: /a\n\n",
         1,
         HTTP_200,
         nullptr,
         false,
         {},
         "",
         "/a",
         nullptr},
    };
    for (const OutputCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A new request for each row, so that fields, status or a replaced URL from the row before
        // can't carry over.
        request("GET /cgi-bin/x.sh?old=1 HTTP/1.0\r\nUser-Agent: UA\r\n\r\n");
        context.url_type = URL_TYPE_CGI;
        // An allocated copy, as the context takes the name over. With delete_file set the file
        // goes too, which the rows with a local location check.
        context.file_name = mem_strdup("temp/out.cgo");
        context.delete_file = TRUE;
        testkit::write_file("temp/out.cgo", c.output);
        const int result = http_reparse_output(&context);
        expect_reparsed(context, c, result, body());
        // After a local location the context must look as if no file had been chosen yet: name,
        // size and offset are cleared, so the new URL starts without remains of the program's
        // output.
        if (c.result == 1) {
            EXPECT_EQ(context.file_name, nullptr);
            EXPECT_FALSE(context.delete_file);
            EXPECT_EQ(context.file_size, 0);
            EXPECT_EQ(context.body_offset, 0);
            EXPECT_FALSE(fs::exists("temp/out.cgo")) << "the output is deleted";
        }
    }

    // An output file that has gone: 500, and nothing to send.
    request("GET /cgi-bin/x.sh HTTP/1.0\r\n\r\n");
    context.file_name = mem_strdup("temp/gone.cgo");
    // Still 0, not 1: the error is itself the reply to send, and there is no new URL to follow.
    EXPECT_EQ(http_reparse_output(&context), 0);
    EXPECT_EQ(context.response, HTTP_500);
    EXPECT_EQ(context.cgi_error, CGI_ERROR_INTERNAL);
    EXPECT_EQ(context.file_size, 0);
}

// Runs replies through the buffer reader. Unlike the file reader, it adds "content-type:
// text/html" when no fields could be taken from the output, complete responses and locations
// aside.
TEST_F(CgiTest, ReplyInMemoryIsReadBack) {
    // An empty line may be LF LF or CR LF CR LF, and whichever comes first counts: in "X-A:
    // 1\n\nmid\r\n\r\nend" the body starts at "mid". If the first line has no ":", nothing is
    // taken as a field, even when proper fields follow it.
    const OutputCase cases[] = {
        {"fields, CR LF",
         "Content-type: text/plain\r\n\r\nhi",
         0,
         HTTP_200,
         nullptr,
         false,
         {"content-type: text/plain"},
         "hi"},
        {"fields, LF",
         "Content-type: text/plain\nX-A: 1\n\nhi\n",
         0,
         HTTP_200,
         nullptr,
         false,
         {"content-type: text/plain", "x-a: 1"},
         "hi\n"},
        {"the first empty line ends the fields",
         "X-A: 1\n\nmid\r\n\r\nend",
         0,
         HTTP_200,
         nullptr,
         false,
         {"x-a: 1"},
         "mid\r\n\r\nend"},
        {"a line without \":\" makes all of it the body",
         "junk\r\nX-A: 1\r\n\r\nbody",
         0,
         HTTP_200,
         nullptr,
         false,
         {"content-type: text/html"},
         "junk\r\nX-A: 1\r\n\r\nbody"},
        {"plain text with an empty line",
         "one\n\ntwo",
         0,
         HTTP_200,
         nullptr,
         false,
         {"content-type: text/html"},
         "one\n\ntwo"},
        {"a field line holding \"<\" after a field",
         "Content-type: text/plain\nA <b>: c\n\nx",
         0,
         HTTP_200,
         nullptr,
         false,
         {"content-type: text/plain"},
         "Content-type: text/plain\nA <b>: c\n\nx"},
        {"fields up to a page's first tag",
         "X-A: 1\n<html>\n\nrest",
         0,
         HTTP_200,
         nullptr,
         false,
         {"x-a: 1"},
         "<html>\n\nrest"},
        {"HTML", "<p>hi", 0, HTTP_200, nullptr, false, {"content-type: text/html"}, "<p>hi"},
        {"no header",
         "plain words",
         0,
         HTTP_200,
         nullptr,
         false,
         {"content-type: text/html"},
         "plain words"},
        {"a complete response",
         "HTTP/1.0 200 OK\r\n\r\nx",
         0,
         HTTP_200,
         nullptr,
         true,
         {},
         "HTTP/1.0 200 OK\r\n\r\nx"},
        {"binary body",
         std::string("Status: 201 Made\r\nX-B: 2\r\n\r\n") + std::string("\0\1\2", 3),
         0,
         HTTP_200,
         "201 Made",
         false,
         {"x-b: 2"},
         std::string("\0\1\2", 3)},
        {"full URL",
         "Location: http://example.com/x\r\n\r\n",
         0,
         HTTP_302,
         nullptr,
         false,
         {},
         "",
         "http://example.com/x"},
        {"local location",
         "Location: /a.txt?y=2\r\n\r\n",
         1,
         HTTP_200,
         nullptr,
         false,
         {},
         "",
         "/a.txt",
         "y=2"},
    };
    for (const OutputCase &c : cases) {
        SCOPED_TRACE(c.what);
        request("GET /cgi-bin/x.sh?old=1 HTTP/1.0\r\nUser-Agent: UA\r\n\r\n");
        context.url_type = URL_TYPE_WSX;
        // Exactly the reply's bytes, no NUL after them.
        std::vector<char> reply(c.output.begin(), c.output.end());
        // Goes in as the length of the whole reply and comes back as the length of the body. As no
        // NUL ends the buffer, this is the reader's only way to know where to stop.
        context.file_size = static_cast<long>(reply.size());
        const int result = http_reparse_buffer(&context, reply.data());
        // Copied after the call, so a change that the reader made to the body's bytes would show
        // in the comparison.
        const std::string text(reply.begin(), reply.end());
        // The body is the piece that body_offset and file_size describe. In the binary row the
        // header takes 18 + 8 + 2 = 28 bytes, and the 3 bytes after them are the body, the leading
        // NUL included.
        const std::string rest = c.result == 0
                                     ? text.substr(static_cast<size_t>(context.body_offset),
                                                   static_cast<size_t>(context.file_size))
                                     : "";
        expect_reparsed(context, c, result, rest);
    }
}

} // namespace
} // namespace krnhttpl_cgi_test
