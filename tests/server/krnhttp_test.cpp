// The HTTP agent serving files: whole and in ranges, conditionally, with
// the answers that end a connection, over kept-alive connections, and up
// to its limit of connections.
#include "tests/server/krnhttp_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "server/krnhttp.h"
#include "server/krnhttpl_resp.h"
#include "utl/utlsock.h"

using namespace krnhttp_test;

namespace {

// The GET and the HEAD travel on one kept-alive connection, so the second answer also shows that
// the first ended exactly where its length said. The header lists are compared as whole vectors:
// an extra line, a lost line or a changed order fails the test, not only a wrong value. Dates are
// expected in the masked form "... GMT", as they change from run to run.
TEST_F(HttpAgentTest, ServesAFileWithTheFullHeader) {
    start();
    const std::string request = "GET /a.gif HTTP/1.1\r\nHost: localhost\r\n"
                                "Connection: Keep-Alive\r\n\r\n";
    std::string get, head;
    with_client([&] {
        Client client(port);
        client.send_text(request);
        get = client.read_response();
        // Dropping the first 3 characters removes "GET", so the HEAD request has the same URL and
        // headers.
        client.send_text("HEAD" + request.substr(3));
        // This answer announces 1234 bytes and sends none. The reader has to know that, or it
        // would wait for a body that never comes.
        head = client.read_response(true);
    });
    const std::vector<std::string> expected = {
        "Server: Dorvel",          "Date: ... GMT",
        "Connection: Keep-alive",  "Keep-alive: timeout=30, max=50",
        "Content-type: image/gif", "Content-length: 1234",
        "Last-modified: ... GMT",
    };
    EXPECT_EQ(status_line(get), "HTTP/1.1 200 Ok");
    EXPECT_EQ(header_lines(get), expected);
    // Comparing inside EXPECT_TRUE keeps 1234 binary bytes out of the message when the test fails.
    EXPECT_TRUE(body_of(get) == bytes_of(1234, 1));
    EXPECT_EQ(status_line(head), "HTTP/1.1 200 Ok");
    std::vector<std::string> second = expected;
    // Element 3 is the Keep-alive line. Its count has gone from 50 to 49 because the connection
    // has used up one request.
    second[3] = "Keep-alive: timeout=30, max=49";
    EXPECT_EQ(header_lines(head), second);
    EXPECT_EQ(body_of(head), "");
}

// Formats a time as the GMT text of HTTP date headers, 29 characters long, so 64 bytes leave ample
// room. gmtime_r keeps the result free of the machine's time zone, which the comparisons to the
// second below depend on.
std::string http_date(time_t when) {
    struct tm parts;
    gmtime_r(&when, &parts);
    char text[64];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// -- Answers that end the connection, each followed by a good request --------------

struct Answer {
    // Goes into the failure trace, as many cases expect the same status line.
    const char *what;
    // A std::string, not a character pointer, because one request begins with a NUL byte. That one
    // is built with its length, 5, since without it the text would end at the NUL and be empty.
    std::string request;
    const char *status;
    std::string body;   // exact, unless empty
    std::string header; // a header line the answer must carry, unless empty
};

// Runs a table of requests through exchange(), one connection each, and checks the status plus
// whichever of body and header line the case names. Good requests sit among the bad ones to mark
// the borders: 31999 header bytes pass and 32000 do not, and "Content-Length:9" inside a query
// must not make the server wait for 9 bytes of body.
TEST_F(HttpAgentTest, AnswersEndTheConnectionAndServingGoesOn) {
    cfg["wsx"] = ".ssi=dvxssi\n";
    // The script exists and is executable, but its interpreter does not. Starting it therefore
    // fails as "not found", which the CGI case expects as a 500 with its own text.
    testkit::write_file("cgi-bin/run.sh", "#!/nonexistent\necho\n", 0755);
    // The page is there, so the 501 expected for the extension URL cannot be mistaken for a
    // missing file.
    testkit::write_file("webpages/page.ssi", "<html/>");
    start();
    // The redirect for "/docs" must repeat this host and port in its Location line, so the port
    // the test runs on has to be in the request.
    const std::string host = "Host: localhost:" + std::to_string(port) + "\r\n";
    // The slash and 1024 letters make 1025 characters.
    const std::string long_url = "/" + std::string(1024, 'a');
    // The expected lengths follow from the error page, which has 73 characters besides the reason
    // text: "Not found" has 9 and gives 82, "Not implemented" has 15 and gives 88, "Request entity
    // too large" has 24 and gives 97. The padding is worked out the same way: 32000 less 16 for
    // the request line, 7 for "X-Pad: " and 4 for the closing line ends leaves 31973 letters. With
    // "/index.htm" the request line takes 25, so 31999 bytes need 31963.
    const Answer answers[] = {
        {"missing file", "GET /nothere.htm HTTP/1.0\r\n\r\n", "HTTP/1.1 404 Not found",
         error_page("404", "Not found"), "Content-length: 82"},
        {"unknown method", "FETCH / HTTP/1.0\r\n\r\n", "HTTP/1.1 501 Not implemented",
         error_page("501", "Not implemented"), "Content-length: 88"},
        {"URL of 1025 characters", "GET " + long_url + " HTTP/1.0\r\n\r\n",
         "HTTP/1.1 413 Request entity too large", error_page("413", "Request entity too large"),
         "Content-length: 97"},
        {"header of 32000 bytes",
         "GET / HTTP/1.0\r\nX-Pad: " + std::string(32000 - 16 - 7 - 4, 'p') + "\r\n\r\n",
         "HTTP/1.1 413 Request entity too large", "", ""},
        {"header of 31999 bytes",
         "GET /index.htm HTTP/1.0\r\nX-Pad: " + std::string(31999 - 25 - 7 - 4, 'p') + "\r\n\r\n",
         "HTTP/1.1 200 Ok", "<html>home</html>", ""},
        {"outside the web root", "GET /../../etc/passwd HTTP/1.0\r\n\r\n", "HTTP/1.1 404 Not found",
         "", ""},
        {"leading blank lines", "\r\n\r\n  \r\nGET /index.htm HTTP/1.0\r\n\r\n", "HTTP/1.1 200 Ok",
         "<html>home</html>", ""},
        {"header ended by two line feeds", "GET /index.htm HTTP/1.0\nHost: x\n\n",
         "HTTP/1.1 200 Ok", "<html>home</html>", ""},
        {"Content-Length in the query", "GET /?Content-Length:9 HTTP/1.0\r\n\r\n",
         "HTTP/1.1 200 Ok", "<html>home</html>", ""},
        {"Content-Length not a number", "POST /index.htm HTTP/1.0\r\nContent-Length: nine\r\n\r\n",
         "HTTP/1.1 400 Bad request", error_page("400", "Bad request"), ""},
        {"Content-Length too large",
         "POST /index.htm HTTP/1.0\r\nContent-Length: 99999999999\r\n\r\n",
         "HTTP/1.1 400 Bad request", "", ""},
        {"Content-Lengths that differ",
         "POST /index.htm HTTP/1.0\r\nContent-Length: 2\r\ncontent-length: 3\r\n\r\nab",
         "HTTP/1.1 400 Bad request", "", ""},
        {"POST to a plain file", "POST /index.htm HTTP/1.0\r\nContent-Length: 2\r\n\r\nab",
         "HTTP/1.1 400 Bad request", "", ""},
        {"directory without its slash", "GET /docs HTTP/1.0\r\n" + host + "\r\n",
         "HTTP/1.1 302 Found", "", "Location: http://localhost:" + std::to_string(port) + "/docs/"},
        {"realm without credentials", "GET /private/x.htm HTTP/1.0\r\n\r\n",
         "HTTP/1.1 401 Unauthorized", error_page("401", "Unauthorized"),
         "WWW-authenticate: Basic realm=\"Secret\""},
        {"realm with the user",
         "GET /private/x.htm HTTP/1.0\r\nAuthorization: Basic ZGVtbzpzZWNyZXQ=\r\n\r\n",
         "HTTP/1.1 200 Ok", "<html>private</html>", ""},
        {"update outside a realm", "DELETE /index.htm HTTP/1.0\r\n\r\n", "HTTP/1.1 403 Forbidden",
         error_page("403", "Forbidden"), "Content-length: 82"},
        {"update of a directory", "DELETE /upload/ HTTP/1.0\r\n\r\n", "HTTP/1.1 403 Forbidden", "",
         ""},
        {"directory whose listing template wrote nothing", "GET /empty/ HTTP/1.0\r\n\r\n",
         "HTTP/1.1 500 Internal error", "", ""},
        {"CGI program not found", "GET /cgi-bin/run.sh HTTP/1.0\r\n\r\n",
         "HTTP/1.1 500 Internal error",
         "<HTML><TITLE>Error</TITLE><BODY><H2>\r\nHTTP/1.1 500: Internal error\r\n"
         "<BR>Cannot create CGI process - program not found</H2></BODY></HTML>",
         ""},
        {"extension URL", "GET /page.ssi HTTP/1.0\r\n\r\n", "HTTP/1.1 501 Not implemented", "", ""},
        {"NUL before the blank line", std::string("\0\r\n\r\n", 5), "HTTP/1.1 500 Internal error",
         "", ""},
    };
    for (const Answer &a : answers) {
        SCOPED_TRACE(a.what);
        const std::string answer = exchange(a.request);
        EXPECT_EQ(status_line(answer), a.status);
        // An empty string in the table means "not checked"; it does not demand an empty body.
        if (!a.body.empty()) {
            EXPECT_EQ(body_of(answer), a.body);
        }
        if (!a.header.empty()) {
            const std::vector<std::string> lines = header_lines(answer);
            EXPECT_NE(std::find(lines.begin(), lines.end(), a.header), lines.end()) << answer;
        }
        // Runs after each case, so an answer that harms the server is reported under the case that
        // caused it and not by some later one.
        EXPECT_EQ(status_line(exchange("GET /one.txt HTTP/1.0\r\n\r\n")), "HTTP/1.1 200 Ok");
    }
}

// The quotes keep the blank in the value, so it is "1 " and not "1". A value that only begins like
// the right one must leave listings off: "/empty/" is refused with 403 here, while in the table
// above the same URL gets as far as the listing and ends in 500.
TEST_F(HttpAgentTest, ListingsNeedTheExactValueOne) {
    cfg["security"] = "dirlist=\"1 \"\n";
    start();
    EXPECT_EQ(status_line(exchange("GET /empty/ HTTP/1.0\r\n\r\n")), "HTTP/1.1 403 Forbidden");
    // A directory with its default page is not listed.
    EXPECT_EQ(body_of(exchange("GET /docs/ HTTP/1.0\r\n\r\n")), "<html>docs</html>");
}

// -- Conditional requests ---------------------------------------------------------

TEST_F(HttpAgentTest, ConditionalRequests) {
    const time_t modified = 1700000000;
    // A known modification time lets the cases stand exactly on it and one second before it.
    testkit::set_mtime("webpages/f.txt", modified);
    start();
    // Equality is the border for both headers. A file changed at the very time given counts as not
    // modified since: If-Modified-Since gives 304 and If-Unmodified-Since gives 200. One second
    // earlier the results turn into 200 and 412. A date that cannot be read is ignored, and the
    // file is sent.
    struct Case {
        const char *header;
        std::string date;
        const char *status;
    } cases[] = {
        {"If-Modified-Since", http_date(modified), "HTTP/1.1 304 Not modified"},
        {"If-Modified-Since", http_date(modified - 1), "HTTP/1.1 200 Ok"},
        {"If-Modified-Since", "garbage", "HTTP/1.1 200 Ok"},
        {"If-Unmodified-Since", http_date(modified - 1), "HTTP/1.1 412 Precondition failed"},
        {"If-Unmodified-Since", http_date(modified), "HTTP/1.1 200 Ok"},
        {"If-Unmodified-Since", "not a date", "HTTP/1.1 200 Ok"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.header) + ": " + c.date);
        const std::string answer = exchange("GET /f.txt HTTP/1.0\r\n" + std::string(c.header) +
                                            ": " + c.date + "\r\n\r\n");
        EXPECT_EQ(status_line(answer), c.status);
        if (strstr(c.status, "304")) {
            const std::vector<std::string> lines = header_lines(answer);
            EXPECT_NE(std::find(lines.begin(), lines.end(), "Content-length: 0"), lines.end());
            EXPECT_EQ(body_of(answer), "");
        }
    }
}

// -- Byte ranges --------------------------------------------------------------------

std::string range_part(const std::string &data, long first, long last) {
    // Builds one part of a multipart body the way the server must write it, down to the line end
    // after the data. Both ends are inclusive, hence the + 1: 0 to 9 is 10 bytes. The number after
    // the slash is the size of the whole file, not of the part.
    return "--DORVEL_DELIVERS\r\nContent-type: text/plain\r\nContent-range: bytes " +
           std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(data.size()) +
           "\r\n\r\n" +
           data.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)) + "\r\n";
}

TEST_F(HttpAgentTest, ByteRanges) {
    start();
    const std::string data = bytes_of(1000, 2);
    const std::string end = "--DORVEL_DELIVERS--\r\n";
    // With 1000 bytes of data, "-100" means the last 100 and gives 900 to 999, "500-" runs to 999,
    // and "990-2000" is cut at 999. In "5-3,0-1" the reversed range is dropped and the other kept,
    // while in "0-9, 20-29" the blank after the comma ends the list. When no usable range is left,
    // as with "2000-3000" or "-0", the whole file goes out with 200 and not an error. "-2000" asks
    // for more than there is and still counts as a range, so it gets 206.
    struct Case {
        const char *range;
        std::vector<std::pair<long, long>> parts; // empty: the whole file with 200
    } cases[] = {
        {"bytes=0-9,20-29", {{0, 9}, {20, 29}}},
        {"bytes=-100", {{900, 999}}},
        {"bytes=500-", {{500, 999}}},
        {"bytes=0-9, 20-29", {{0, 9}}},
        {"bytes=990-2000", {{990, 999}}},
        {"bytes=5-3,0-1", {{0, 1}}},
        {"bytes=0-0", {{0, 0}}},
        {"bytes=0-0,999-", {{0, 0}, {999, 999}}},
        {"bytes=-2000", {{0, 999}}},
        {"items=0-9", {}},
        {"bytes=2000-3000", {}},
        {"bytes=-0", {}},
        {"bytes=x", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.range);
        // Keep-alive is asked for a multipart body, which has no length and closes.
        const bool multipart = c.parts.size() > 1;
        const std::string connection = multipart ? "Connection: Keep-Alive\r\n" : "";
        const std::string answer = exchange("GET /f.txt HTTP/1.1\r\n" + connection +
                                            "Range: " + std::string(c.range) + "\r\n\r\n");
        if (c.parts.empty()) {
            EXPECT_EQ(status_line(answer), "HTTP/1.1 200 Ok");
            EXPECT_TRUE(body_of(answer) == data);
            continue;
        }
        EXPECT_EQ(status_line(answer), "HTTP/1.1 206 Partial content");
        const std::vector<std::string> lines = header_lines(answer);
        auto has = [&](const std::string &line) {
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        };
        if (!multipart) {
            // One range is the body itself, with the file's type.
            const auto [first, last] = c.parts[0];
            EXPECT_TRUE(has("Content-type: text/plain"));
            EXPECT_TRUE(has("Content-range: bytes " + std::to_string(first) + "-" +
                            std::to_string(last) + "/1000"));
            EXPECT_TRUE(has("Content-length: " + std::to_string(last - first + 1)));
            EXPECT_EQ(body_of(answer), data.substr(static_cast<size_t>(first),
                                                   static_cast<size_t>(last - first + 1)));
            continue;
        }
        EXPECT_TRUE(has("Content-type: multipart/byteranges; boundary=DORVEL_DELIVERS"));
        EXPECT_FALSE(has("Connection: Keep-alive"));
        EXPECT_TRUE(has("Connection: close"));
        std::string expected;
        // The parts must come in the order requested, each with its own header, before the closing
        // delimiter.
        for (const auto &[first, last] : c.parts) expected += range_part(data, first, last);
        EXPECT_EQ(body_of(answer), expected + end);
    }

    // HEAD sends the header alone.
    const std::string head = exchange("HEAD /f.txt HTTP/1.0\r\nRange: bytes=0-9\r\n\r\n");
    // The range is still evaluated for HEAD, so the status is 206 although no bytes follow.
    EXPECT_EQ(status_line(head), "HTTP/1.1 206 Partial content");
    EXPECT_EQ(body_of(head), "");

    // "If-Range": only the file's own date keeps the ranges.
    testkit::set_mtime("webpages/f.txt", 1700000000);
    // The file is newer than the date the client holds, so joining a range to its old copy would
    // mix two versions. The Range header is dropped and the file sent whole.
    const std::string older =
        exchange("GET /f.txt HTTP/1.0\r\nRange: bytes=0-9\r\nIf-Range: " + http_date(1600000000) +
                 "\r\n\r\n");
    EXPECT_EQ(status_line(older), "HTTP/1.1 200 Ok");
    // An entity tag is not a date and cannot match one, so even two good ranges are set aside and
    // the body is the plain file without delimiters.
    const std::string tagged =
        exchange("GET /f.txt HTTP/1.0\r\nRange: bytes=0-9,20-29\r\nIf-Range: \"abc\"\r\n\r\n");
    EXPECT_EQ(body_of(tagged), data);
}

// -- Keep-alive and time-outs -----------------------------------------------------------

// Small files go out with their header and larger ones after it: either
// way each answer on the connection carries exactly the file.
TEST_F(HttpAgentTest, FilesOfEverySizeArriveWholeOnOneConnection) {
    // 16384 and 16385 stand next to each other so that a change of sending path at that size is
    // covered from both sides; 70000 is far larger than the longest request header accepted.
    const size_t sizes[] = {1, 1023, 16 * 1024, 16 * 1024 + 1, 31000, 70000};
    // The second argument differs between close sizes, 4 for 16384 and 5 for 16385, so the two
    // files are not asked for with the same pattern. The check at the end must use the same
    // formula.
    for (size_t size : sizes)
        testkit::write_file("webpages/s" + std::to_string(size) + ".bin",
                            bytes_of(size, static_cast<int>(size % 7)));
    start();
    std::vector<std::string> answers;
    std::string last;
    with_client([&] {
        Client client(port);
        for (size_t size : sizes) {
            client.send_text("GET /s" + std::to_string(size) +
                             ".bin HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n");
            // Each answer is read to its announced length before the next request goes out. A byte
            // too many or too few would shift the answers after it.
            answers.push_back(client.read_response());
        }
        // An HTTP/1.0 request without Keep-Alive makes the server close, which is what lets
        // read_all() return. Its answer also proves that nothing was left over from the 70000
        // bytes before it.
        client.send_text("GET /s1.bin HTTP/1.0\r\n\r\n");
        last = client.read_all();
    });
    ASSERT_EQ(answers.size(), std::size(sizes));
    for (size_t i = 0; i < std::size(sizes); i++) {
        SCOPED_TRACE(sizes[i]);
        EXPECT_EQ(status_line(answers[i]), "HTTP/1.1 200 Ok");
        const std::vector<std::string> lines = header_lines(answers[i]);
        EXPECT_NE(
            std::find(lines.begin(), lines.end(), "Content-length: " + std::to_string(sizes[i])),
            lines.end());
        EXPECT_TRUE(body_of(answers[i]) == bytes_of(sizes[i], static_cast<int>(sizes[i] % 7)));
    }
    EXPECT_EQ(body_of(last), bytes_of(1, 1));
}

// With a limit of 3 the answers announce max=3, then max=2, and the third says "Connection: close"
// instead of counting on to 1. That last answer must still carry its body before the connection
// ends.
TEST_F(HttpAgentTest, KeepAliveCountsDownAndCloses) {
    testkit::write_file("basehost.cfg", "[server]\nkeep-alive-max=3\n");
    start();
    std::vector<std::string> answers;
    bool closed = false;
    with_client([&] {
        Client client(port);
        for (int i = 0; i < 3; i++) {
            client.send_text("GET /one.txt HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n");
            answers.push_back(client.read_response());
        }
        // Asked while the client still has its socket open, so the end seen here is the server's
        // doing.
        closed = client.closed_by_server();
    });
    ASSERT_EQ(answers.size(), 3u);
    // Returns the whole header line that begins with the name, or "none" when the answer has no
    // such line, so absence can be compared like a value. rfind() with position 0 matches only at
    // the start of a line.
    auto field = [](const std::string &answer, const std::string &name) {
        for (const std::string &line : header_lines(answer))
            if (line.rfind(name + ": ", 0) == 0) return line;
        return std::string("none");
    };
    EXPECT_EQ(field(answers[0], "Keep-alive"), "Keep-alive: timeout=30, max=3");
    EXPECT_EQ(field(answers[1], "Keep-alive"), "Keep-alive: timeout=30, max=2");
    EXPECT_EQ(field(answers[2], "Keep-alive"), "none");
    EXPECT_EQ(field(answers[2], "Connection"), "Connection: close");
    EXPECT_EQ(body_of(answers[2]), "x");
    EXPECT_TRUE(closed);

    // The token is compared without case; without it an HTTP/1.1 request
    // is told that the connection ends.
    std::string lower;
    with_client([&] {
        Client client(port);
        client.send_text("GET /one.txt HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
        lower = client.read_response();
    });
    EXPECT_EQ(field(lower, "Keep-alive"), "Keep-alive: timeout=30, max=3");
    const std::string none = exchange("GET /one.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(field(none, "Connection"), "Connection: close");
}

// A connection waiting for its next request keeps only a small buffer and
// reads a little at first: requests longer than that first read, alone or
// pipelined behind a short one, arrive whole on the same connection.
// A connection that waits for its next request gives its request buffer
// up for the next request to arrive, and what is kept so is freed with the
// last connection: once the connections have ended, less than one request
// buffer is in use beyond what a first plain request left (what serving
// builds for good).
TEST_F(HttpAgentTest, ConnectionsLeaveNoBufferBehind) {
    start();
    EXPECT_EQ(body_of(exchange("GET /one.txt HTTP/1.0\r\n\r\n")), "x");
    // Taken after one full request, so that what the server builds once on first use is not
    // counted as a leak.
    const uint32_t before = mem_used();
    with_client([&] {
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 4; i++) clients.push_back(std::make_unique<Client>(port));
        // Each connection idles between its requests while the others are served.
        for (int round = 0; round < 2; round++) {
            // All four requests are sent before the first answer is read, so the connections
            // overlap instead of taking turns.
            for (auto &client : clients)
                client->send_text("GET /one.txt HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n");
            for (auto &client : clients) EXPECT_EQ(body_of(client->read_response()), "x");
        }
    });
    // The server's side ends some time after the clients have gone, so the figure is polled. The
    // bound is strictly below one buffer, so a single one kept for any of the four connections
    // fails the test.
    EXPECT_TRUE(run_until([&] { return mem_used() < before + HTTP_BUFFER_SIZE; }))
        << mem_used() << " bytes in use, " << before << " before";
}

TEST_F(HttpAgentTest, KeptConnectionTakesRequestsOfEveryLength) {
    start();
    // Common start of all requests, 47 bytes. With the closing line end the shortest is 49; the
    // padded ones come to 5058 and 30058, the last still below the 31999 that the server accepts.
    const std::string get = "GET /one.txt HTTP/1.1\r\nConnection: Keep-Alive\r\n";
    const std::string shortest = get + "\r\n";
    const std::string longer = get + "X-Pad: " + std::string(5000, 'p') + "\r\n\r\n";
    const std::string longest = get + "X-Pad: " + std::string(30000, 'q') + "\r\n\r\n";
    const struct {
        const char *name;
        // Two requests in one write can reach the server in a single read. Bytes after the first
        // blank line must be kept for the next request, or the second answer would never come.
        std::string sent; // in one write
        int answers;
    } cases[] = {
        {"short", shortest, 1},
        {"longer than the first read", longer, 1},
        {"near the buffer's limit", longest, 1},
        {"short, then a long one pipelined", shortest + longer, 2},
        {"long, then a short one pipelined", longer + shortest, 2},
        {"short again", shortest, 1},
    };
    std::vector<std::string> answers;
    with_client([&] {
        Client client(port);
        for (const auto &c : cases) {
            client.send_text(c.sent);
            for (int i = 0; i < c.answers; i++) answers.push_back(client.read_response());
        }
    });
    // Runs on across the cases, because the answers were collected in one list: 8 in all for the 6
    // cases.
    size_t at = 0;
    for (const auto &c : cases)
        for (int i = 0; i < c.answers; i++, at++) {
            SCOPED_TRACE(testing::Message() << c.name << ", answer " << i);
            ASSERT_LT(at, answers.size());
            EXPECT_EQ(status_line(answers[at]), "HTTP/1.1 200 Ok");
            EXPECT_EQ(body_of(answers[at]), "x");
        }
}

// After its answer the client sends nothing more and just reads. read_all() returns only when the
// server gives up after the one second set here, and it must return nothing: no error page is sent
// to an idle connection.
TEST_F(HttpAgentTest, IdleConnectionEndsAfterTheTimeOut) {
    cfg["server"] += "timeout=1\n";
    start();
    std::string first, rest;
    with_client([&] {
        Client client(port);
        client.send_text("GET /one.txt HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n");
        first = client.read_response();
        rest = client.read_all(); // the server closes without a word
    });
    EXPECT_EQ(status_line(first), "HTTP/1.1 200 Ok");
    EXPECT_EQ(rest, "");
    EXPECT_EQ(cur_connects, 0);
}

TEST_F(HttpAgentTest, ConnectionsOverTheLimitAreClosedAtOnce) {
    cfg["server"] += "limit=2\n";
    start();
    // The counter runs on from earlier connections, so only the difference means anything.
    const int32_t accepted_before = connect_count;
    std::string third;
    with_client([&] {
        Client one(port), two(port);
        // Each holds a thread once it has had an answer.
        for (Client *c : {&one, &two}) {
            c->send_text("GET /one.txt HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n");
            // The answer itself is not looked at. Waiting for it makes sure that both connections
            // are established and counted before the third one tries.
            c->read_response();
        }
        Client over(port);
        over.send_text("GET /one.txt HTTP/1.0\r\n\r\n");
        third = over.read_all();
    });
    EXPECT_EQ(third, "");
    // The refused connection is not counted as accepted, so the difference is 2 and not 3.
    EXPECT_EQ(connect_count - accepted_before, 2);
    // With the two gone, the next one is served.
    EXPECT_TRUE(run_until([] { return cur_connects == 0; }));
    EXPECT_EQ(status_line(exchange("GET /one.txt HTTP/1.0\r\n\r\n")), "HTTP/1.1 200 Ok");
}

} // namespace
