// The HTTP agent's updates of the site, its virtual hosts and host mask,
// and its logs.
#include "tests/server/krnhttp_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "server/krnhttp.h"
#include "utl/utlsock.h"
#include "utl/utlfile.h"

using namespace krnhttp_test;

namespace {

// -- Updates ---------------------------------------------------------------------

TEST_F(HttpAgentTest, UpdatesTakeTheBodyFromMemoryOrTheSpool) {
    start();
    // Five bytes are meant to take the in-memory path and 40000 bytes the spool, so the same
    // requests and checks cover both ways of receiving a body.
    const std::string small = "hello", large = bytes_of(40000, 3);
    // The declared length is taken from the body itself, so an empty body goes out as
    // "Content-Length: 0" and binary bytes need no terminator. Only the status line comes back.
    auto put = [&](const std::string &name, const std::string &body) {
        return status_line(exchange("PUT /upload/" + name + " HTTP/1.0\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body));
    };
    EXPECT_EQ(put("a.txt", small), "HTTP/1.1 201 Created");
    EXPECT_EQ(testkit::read_file("webpages/upload/a.txt"), small);
    EXPECT_EQ(put("b.bin", large), "HTTP/1.1 201 Created") << "spooled";
    // The same name is sent again on purpose: the first PUT created the file (201), this one
    // replaces it (200).
    EXPECT_EQ(put("b.bin", large), "HTTP/1.1 200 Ok");
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 40000 bytes.
    EXPECT_TRUE(testkit::read_file("webpages/upload/b.bin") == large);
    EXPECT_EQ(put("c.txt", ""), "HTTP/1.1 204 No content");
    EXPECT_EQ(status_line(exchange("DELETE /upload/none.txt HTTP/1.0\r\n\r\n")),
              "HTTP/1.1 404 Not found");
    // A multipart body is spooled whatever its size.
    const std::string answer =
        exchange("PUT /upload/m.txt HTTP/1.0\r\nContent-Type: multipart/form-data\r\n"
                 "Content-Length: 5\r\n\r\nparts");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 201 Created");
    // The five bytes are no well-formed multipart text, yet they must arrive unchanged: the body
    // is stored as sent and not split into parts.
    EXPECT_EQ(testkit::read_file("webpages/upload/m.txt"), "parts");
    // This check comes last because it covers the spooled uploads above, both of b.bin and that of
    // m.txt.
    EXPECT_TRUE(fs::is_empty("temp")) << "no spool file stays";
}

// PUT is allowed below /upload/ but not at the root. Sending both over one connection shows that
// the right granted to the first request is not still in force for the second.
TEST_F(HttpAgentTest, UpdateRightHoldsForItsOwnRequestOnly) {
    start();
    std::string inside, outside;
    bool closed = false;
    with_client([&] {
        Client client(port);
        client.send_text("PUT /upload/k.txt HTTP/1.1\r\nConnection: Keep-Alive\r\n"
                         "Content-Length: 2\r\n\r\nok");
        // The first answer is read before the second request is sent, so the right has already
        // been granted and used by then.
        inside = client.read_response();
        client.send_text("PUT /k.txt HTTP/1.1\r\nConnection: Keep-Alive\r\n"
                         "Content-Length: 2\r\n\r\nno");
        outside = client.read_response();
        // The refused request asked for Keep-Alive too, so a close here comes from the refusal and
        // not from the client's wish.
        closed = client.closed_by_server();
    });
    EXPECT_EQ(status_line(inside), "HTTP/1.1 201 Created");
    EXPECT_EQ(status_line(outside), "HTTP/1.1 403 Forbidden");
    EXPECT_TRUE(closed);
    // The status alone would not prove that nothing was written before the refusal.
    EXPECT_FALSE(fs::exists("webpages/k.txt"));
}

// -- Hosts --------------------------------------------------------------------------

TEST_F(HttpAgentTest, HostHeaderChoosesTheVirtualHost) {
    cfg["virtual-hosts"] = "www.example.com=example.cfg\n";
    testkit::write_file("example.cfg", "[server]\nwebpages=./site2\n");
    testkit::write_file("site2/index.htm", "<html>example</html>", 0644);
    start();
    for (const char *host : {"WWW.Example.com:80", "www.example.com."})
        EXPECT_EQ(body_of(exchange("GET / HTTP/1.0\r\nHost: " + std::string(host) + "\r\n\r\n")),
                  "<html>example</html>")
            << host;
    // Sharing the domain example.com is not enough: a name that is not listed gets the main site,
    // as does a request without a Host field.
    EXPECT_EQ(body_of(exchange("GET / HTTP/1.0\r\nHost: other.example.com\r\n\r\n")),
              "<html>home</html>");
    EXPECT_EQ(body_of(exchange("GET / HTTP/1.0\r\n\r\n")), "<html>home</html>");
}

// Each request on a kept connection is served by its own host, never by the
// one the request before it chose, and sees only its own header fields.
TEST_F(HttpAgentTest, AKeptConnectionChoosesTheHostOfEachRequest) {
    cfg["virtual-hosts"] = "www.example.com=example.cfg\n";
    testkit::write_file("example.cfg", "[server]\nwebpages=./site2\n");
    testkit::write_file("site2/index.htm", "<html>example</html>", 0644);
    start();
    // The order matters. Requests for the virtual host alternate with others, so a host left over
    // from the request before would show the wrong page. The last two do the same for
    // Authorization: 200 with the field, then 401 for the same page without it. A null body means
    // that only the status is compared.
    const struct {
        const char *url, *fields, *status, *body;
    } requests[] = {
        {"/", "Host: www.example.com\r\n", "HTTP/1.1 200 Ok", "<html>example</html>"},
        {"/", "", "HTTP/1.1 200 Ok", "<html>home</html>"},
        {"/", "Host: www.example.com\r\n", "HTTP/1.1 200 Ok", "<html>example</html>"},
        {"/", "Host: other.example.com\r\n", "HTTP/1.1 200 Ok", "<html>home</html>"},
        {"/private/x.htm", "Authorization: Basic ZGVtbzpzZWNyZXQ=\r\n", "HTTP/1.1 200 Ok",
         "<html>private</html>"},
        {"/private/x.htm", "", "HTTP/1.1 401 Unauthorized", nullptr},
    };
    std::vector<std::string> texts;
    for (const auto &r : requests)
        texts.push_back(std::string("GET ") + r.url + " HTTP/1.1\r\nConnection: Keep-Alive\r\n" +
                        r.fields + "\r\n");
    const std::vector<std::string> answers = exchange_kept(texts);
    // The loop below indexes the table by answer, so the counts must agree before it runs.
    ASSERT_EQ(answers.size(), std::size(requests));
    for (size_t i = 0; i < answers.size(); i++) {
        SCOPED_TRACE(std::string(requests[i].url) + " " + requests[i].fields);
        EXPECT_EQ(status_line(answers[i]), requests[i].status);
        // Comparing a std::string with a null pointer is undefined, so the 401 row has to skip
        // this.
        if (requests[i].body) {
            EXPECT_EQ(body_of(answers[i]), requests[i].body);
        }
    }
}

TEST_F(HttpAgentTest, HostMaskRefusesTheClient) {
    testkit::write_file("basehost.cfg", "[security]\nwebmask=10.99.*\n");
    start();
    EXPECT_EQ(status_line(exchange("GET /one.txt HTTP/1.0\r\n\r\n")), "HTTP/1.1 403 Forbidden");
}

// A kept connection that one host let in is checked again by the next
// request's host, whose mask may refuse it.
TEST_F(HttpAgentTest, AKeptConnectionIsCheckedByTheMaskOfEachRequestsHost) {
    cfg["virtual-hosts"] = "www.closed.com=closed.cfg\n";
    testkit::write_file("closed.cfg", "[security]\nwebmask=10.99.*\n");
    start();
    const std::string request = "GET /one.txt HTTP/1.1\r\nConnection: Keep-Alive\r\n";
    const std::vector<std::string> answers = exchange_kept(
        {request + "\r\n", request + "\r\n", request + "Host: www.closed.com\r\n\r\n"});
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(status_line(answers[0]), "HTTP/1.1 200 Ok");
    EXPECT_EQ(status_line(answers[1]), "HTTP/1.1 200 Ok");
    EXPECT_EQ(status_line(answers[2]), "HTTP/1.1 403 Forbidden");
}

// -- Logs -------------------------------------------------------------------------------

TEST_F(HttpAgentTest, EveryAnswerIsLogged) {
    start();
    exchange("GET /one.txt HTTP/1.0\r\n\r\n");
    exchange("GET /nothere HTTP/1.0\r\n\r\n");
    exchange("GET /private/x.htm HTTP/1.0\r\n\r\n");
    exchange("FETCH / HTTP/1.0\r\n\r\n"); // refused before a host is chosen
    // The wait ends at four lines or more, and the exact count is asserted afterwards, so a
    // surplus line fails the test too.
    ASSERT_TRUE(run_until([] { return file_lines("logs/access.log").size() >= 4; }));
    ASSERT_TRUE(run_until([] { return file_lines("logs/errors.log").size() >= 2; }));
    const std::vector<std::string> access = file_lines("logs/access.log");
    ASSERT_EQ(access.size(), 4u);
    // The quote in front ties the number to the field after the quoted request, so a 200 elsewhere
    // in the line does not match.
    const char *statuses[] = {"\" 200 ", "\" 404 ", "\" 401 ", "\" 501 "};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(access[i].rfind("127.0.0.1 - ", 0), 0u) << access[i];
        EXPECT_NE(access[i].find(statuses[i]), std::string::npos) << access[i];
    }
    // Of the four answers only the 404 and the 501 belong here, in the order they were given.
    const std::vector<std::string> errors = file_lines("logs/errors.log");
    ASSERT_EQ(errors.size(), 2u) << "no 401";
    EXPECT_NE(errors[0].find("\" 404 "), std::string::npos);
    EXPECT_NE(errors[1].find("\" 501 "), std::string::npos);

    // The server log's thread is named by the file's full path, as every
    // other sender finds it, and has the console's lines without their date.
    EXPECT_NE(thread_lookup("dvxlog", file_where('s', http_config(config, "server:log-dir"),
                                                 "dorvel.log", NULL)),
              nullptr);
    // The bare file name must find no thread, or a sender using it could reach a log by another
    // key than the full path.
    EXPECT_EQ(thread_lookup("dvxlog", "dorvel.log"), nullptr);
    const std::vector<std::string> server = file_lines("logs/dorvel.log");
    // The search compares whole lines, so a date in front of the text would make it fail.
    EXPECT_NE(std::find(server.begin(), server.end(), "krnhttp: HTTP service is now running"),
              server.end());
}

TEST_F(HttpAgentTest, LocalClientsAreLoggedOnlyWhenAsked) {
    cfg["accesslog"] = "local=0\n";
    start();
    exchange("GET /one.txt HTTP/1.0\r\n\r\n");
    exchange("GET /nothere HTTP/1.0\r\n\r\n");
    // A line that must not appear cannot be waited for. The error line of the second request
    // serves as the signal that both were handled, and shows that local=0 leaves the error log on.
    ASSERT_TRUE(run_until([] { return file_lines("logs/errors.log").size() >= 1; }));
    EXPECT_EQ(file_lines("logs/access.log").size(), 0u);
}

TEST_F(HttpAgentTest, DebugLogsHideCredentials) {
    // Appending keeps the keys the section already has; an assignment would drop them.
    cfg["server"] += "debug=1\n";
    start();
    exchange("GET /private/x.htm HTTP/1.0\r\nAuthorization: Basic ZGVtbzpzZWNyZXQ=\r\n"
             "Proxy-Authorization: Basic c2VjcmV0\r\nUser-Agent: probe\r\n\r\n");
    const std::string requests = testkit::read_file("debug/request.log");
    // The whole file is compared, so a credential left anywhere in it would fail. The User-Agent
    // line shows that other fields keep their values, and the header ends with two bare newlines.
    EXPECT_EQ(requests, "GET /private/x.htm HTTP/1.0\r\nAuthorization: (hidden)\r\n"
                        "Proxy-Authorization: (hidden)\r\nUser-Agent: probe\n\n");
    const std::string headers = testkit::read_file("debug/header.log");
    // The 200 for a private page shows that the real credentials still reached the access check
    // and were hidden only in the log.
    EXPECT_EQ(headers.rfind("HTTP/1.1 200 Ok\r\n", 0), 0u) << headers;
}

} // namespace
