// The HTTP agent with extension agents: their replies as responses,
// bindings made and cancelled at run time, the console, and the kill reply.
#include "tests/server/krnhttp_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "server/krnhttp.h"
#include "tests/server/wsxprobe.h"
#include "utl/utlsock.h"

using namespace krnhttp_test;

namespace {

// -- Extension agents -------------------------------------------------------------------------

struct ProbeCase {
    const char *what;
    std::string request;
    // Compared as the whole status line, so the version counts too: rows expecting HTTP/1.0 200 OK
    // show a header the extension wrote itself, while the agent's own answers say HTTP/1.1 200 Ok.
    const char *status;
    // Left empty, it is checked only for HEAD requests, where it proves that no body was sent. For
    // other requests an empty value skips the comparison, as in the redirect row.
    std::string body;   // exact
    // Must equal one complete header line, case included; a prefix does not match.
    std::string header; // a header line the answer must carry, unless empty
};

TEST_F(HttpAgentTest, ExtensionRepliesBecomeResponses) {
    with_probe = true;
    // Only the /page.prb row depends on this suffix binding; the other rows name /probe directly.
    cfg["wsx"] = ".prb=wsxprobe\n";
    // Target of both the redirect and the location rows. The first must answer 302 and leave the
    // fetching to the client, the second must deliver this text at once with 200.
    testkit::write_file("webpages/a.txt", "the a file");
    start();
    // Built after start() from the port in use. The redirect row expects the same address and port
    // in its absolute Location.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    auto get = [&](const std::string &target) {
        return "GET " + target + " HTTP/1.0\r\n" + host + "\r\n";
    };
    // The body is 14 bytes: "@" plus the 13 of /etc/hostname. It looks like a file reference but
    // has to reach the extension as plain data.
    const std::string echo_post = "POST /probe?echo HTTP/1.0\r\nContent-Length: 14\r\n\r\n"
                                  "@/etc/hostname";
    // "probe ok" is 8 bytes long, hence Content-length: 8. The HEAD row expects that same length
    // although its body stays empty.
    const ProbeCase cases[] = {
        {"text", get("/probe?ok"), "HTTP/1.1 200 Ok", "probe ok", "Content-length: 8"},
        {"bound by extension", get("/page.prb?ok"), "HTTP/1.1 200 Ok", "probe ok", ""},
        {"header only", "HEAD /probe?ok HTTP/1.0\r\n\r\n", "HTTP/1.1 200 Ok", "",
         "Content-length: 8"},
        {"binary block of 100000 bytes", get("/probe?bin:100000"), "HTTP/1.1 200 Ok",
         wsxprobe_bytes(100000, 3), "Content-type: application/octet-stream"},
        {"error row 13", get("/probe?error:13"), "HTTP/1.1 404 Not found",
         error_page("404", "Not found"), ""},
        {"error row outside the table", get("/probe?error:99"), "HTTP/1.1 500 Internal error",
         error_page("500", "Internal error"), ""},
        {"redirect", get("/probe?redirect:/a.txt"), "HTTP/1.1 302 Found", "",
         "Location: http://127.0.0.1:" + std::to_string(port) + "/a.txt"},
        {"local location", get("/probe?location:/a.txt"), "HTTP/1.1 200 Ok", "the a file", ""},
        {"location of its own, for ever", get("/probe?loop"), "HTTP/1.1 500 Internal error",
         error_page("500", "Internal error"), ""},
        {"file to send and delete", get("/probe?file"), "HTTP/1.1 200 Ok", wsxprobe_file_page,
         "Content-type: text/plain"},
        {"full header of its own", get("/probe?http"), "HTTP/1.0 200 OK", "as written", ""},
        {"parts after a full header", get("/probe?multihttp"), "HTTP/1.0 200 OK", "one,two", ""},
        {"body beginning with @", echo_post, "HTTP/1.1 200 Ok", "", ""},
    };
    for (const ProbeCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = exchange(c.request);
        EXPECT_EQ(status_line(answer), c.status);
        if (!c.body.empty() || c.request.rfind("HEAD", 0) == 0) {
            // EXPECT_TRUE on a comparison, not EXPECT_EQ, keeps a mismatch in the 100000 byte row
            // from printing both bodies; the first 300 characters of the answer are shown instead.
            EXPECT_TRUE(body_of(answer) == c.body) << answer.substr(0, 300);
        }
        if (!c.header.empty()) {
            const std::vector<std::string> lines = header_lines(answer);
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.header), lines.end()) << answer;
        }
        // An ordinary file is fetched after each row, so a reply that upsets the server is
        // reported under the row that caused it.
        EXPECT_EQ(status_line(exchange("GET /one.txt HTTP/1.0\r\n\r\n")), "HTTP/1.1 200 Ok");
    }
    EXPECT_FALSE(fs::exists("temp/probe.out")) << "deleted once sent";

    // The agent gets the request's fields; a body that begins with "@" as
    // the name of a spool file holding it, never of a file of the server.
    const std::string echo = body_of(exchange(echo_post));
    // rfind from position 0 is a prefix test, so these four fields must come first and in this
    // order. host= is empty because echo_post sends no Host header.
    EXPECT_EQ(echo.rfind("url=/probe\nquery=echo\nhost=\nfile=", 0), 0u) << echo;
    // The spool line holds the literal 14 bytes sent, which shows that the path after "@" was not
    // opened.
    for (const char *line : {"\npost=@", "\nspool=@/etc/hostname\n", "\nREQUEST_METHOD=POST\n",
                             "\nserver:ipaddress=127.0.0.1\n"})
        EXPECT_NE(echo.find(line), std::string::npos) << line << " in\n" << echo;
    EXPECT_TRUE(fs::is_empty("temp")) << "the spool file goes with the request";

    // A body holding a NUL byte, which a text would cut, goes through a
    // spool file too (the echo, a text itself, shows the file up to the NUL).
    const std::string nul_echo = body_of(exchange(
        "POST /probe?echo HTTP/1.0\r\nContent-Length: 3\r\n\r\n" + std::string("a\0b", 3)));
    // The explicit length 3 keeps the NUL and the "b" in the request; without it the string would
    // end after "a". The pattern has no newline at its end because only the text up to the NUL is
    // certain.
    for (const char *line : {"\npost=@", "\nspool=a"})
        EXPECT_NE(nul_echo.find(line), std::string::npos) << line << " in\n" << nul_echo;
    EXPECT_TRUE(fs::is_empty("temp"));
}

TEST_F(HttpAgentTest, PartsOfAReplyArriveInOrder) {
    with_probe = true;
    start();
    const std::string answer = exchange("GET /probe?multi HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 Ok");
    const std::vector<std::string> lines = header_lines(answer);
    // Reaching the end means that neither header was found. With no length announced, the client
    // can tell the end of the body only by the connection closing.
    EXPECT_EQ(std::find_if(lines.begin(), lines.end(),
                           [](const std::string &line) {
                               return line.rfind("Content-length", 0) == 0 ||
                                      line.rfind("Keep-alive", 0) == 0;
                           }),
              lines.end())
        << "the length of the whole is not known";
    const std::string whole =
        wsxprobe_part(0) + wsxprobe_part(1) + wsxprobe_part(2) + wsxprobe_part(3);
    // The sizes are compared first because a failure here prints both numbers, which tells missing
    // data from parts in the wrong order.
    EXPECT_EQ(body_of(answer).size(), whole.size());
    EXPECT_TRUE(body_of(answer) == whole) << "parts mixed or out of order";
    EXPECT_FALSE(fs::exists("temp/part.out"));
    EXPECT_EQ(status_line(exchange("GET /one.txt HTTP/1.0\r\n\r\n")), "HTTP/1.1 200 Ok");
}

TEST_F(HttpAgentTest, BindingsComeAndGoAtRunTime) {
    with_probe = true;
    start();
    // The path lies below /later, so the binding made for /later has to cover longer paths too.
    // The same request is sent before, during and after the binding, with no restart between.
    const std::string request = "GET /later/page?ok HTTP/1.0\r\n\r\n";
    EXPECT_EQ(status_line(exchange(request)), "HTTP/1.1 404 Not found");
    EXPECT_EQ(body_of(exchange("GET /probe?install:/later HTTP/1.0\r\n\r\n")), "installed");
    EXPECT_EQ(body_of(exchange(request)), "probe ok");
    EXPECT_EQ(body_of(exchange("GET /probe?cancel:/later HTTP/1.0\r\n\r\n")), "cancelled");
    EXPECT_EQ(status_line(exchange(request)), "HTTP/1.1 404 Not found");
}

TEST_F(HttpAgentTest, RequestsForAgentsWithoutRequestsAre501) {
    // Both paths are bound, one to noagent and one to krnhttp, the HTTP agent itself. That is why
    // 501 is expected and not the 404 of an unbound path.
    cfg["wsx"] = "/nothere=noagent\n/master=krnhttp\n";
    start();
    for (const char *url : {"/nothere/x", "/master/x"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(status_line(exchange(std::string("GET ") + url + " HTTP/1.0\r\n\r\n")),
                  "HTTP/1.1 501 Not implemented");
    }
}

TEST_F(HttpAgentTest, ConsoleIsServedInsideItsOwnRealmOnly) {
    with_console = true;
    cfg["wsx"] = "admin=dvadmin\n";
    const std::string boss = "GET /admin HTTP/1.0\r\nAuthorization: Basic Ym9zczpzZWNyZXQ=\r\n\r\n";
    struct Case {
        const char *passwords; // dorvel.aut; NULL for none
        const char *status;    // of boss:secret's request
    };
    // The row without a file must stay first: the loop does not remove dorvel.aut, so each later
    // row overwrites the one before.
    const Case cases[] = {
        {NULL, "HTTP/1.1 403 Forbidden"},
        {"[/admin]\nrealm=Console\nboss=secret\n", "HTTP/1.1 200 Ok"},
        {"[admin]\nboss=secret\n", "HTTP/1.1 200 Ok"},
        // A realm made for something else never opens the console.
        {"[/]\nboss=secret\n", "HTTP/1.1 403 Forbidden"},
        {"[/admin]\nall=*\n", "HTTP/1.1 403 Forbidden"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.passwords ? c.passwords : "(no password file)");
        if (c.passwords) testkit::write_file("dorvel.aut", c.passwords);
        // Each row starts the server anew after its password file is written and stops it at the
        // end, so no row runs with the settings of another.
        start();
        const std::string answer = exchange(boss);
        EXPECT_EQ(status_line(answer), c.status);
        if (std::string(c.status).find("200") != std::string::npos) {
            EXPECT_NE(answer.find("<TITLE>Dorvel Administration</TITLE>"), std::string::npos);
        }
        stop();
    }
    // Replaces the all=* file left by the last row. A request without credentials now gets 401,
    // whereas 403 above met credentials sent where no realm of the console's own accepts them.
    testkit::write_file("dorvel.aut", "[/admin]\nrealm=Console\nboss=secret\n");
    start();
    EXPECT_EQ(status_line(exchange("GET /admin/ HTTP/1.0\r\n\r\n")), "HTTP/1.1 401 Unauthorized");
}

TEST_F(HttpAgentTest, RequestBlockOverItsSizeIs500) {
    with_probe = true;
    // Set before start() and kept until the test ends. The same /probe?ok request succeeds in the
    // first test; here the 70000 byte variable makes the block too large.
    testkit::ScopedEnv big("DORVEL_TEST_BIG", std::string(70000, 'b').c_str());
    start();
    EXPECT_EQ(status_line(exchange("GET /probe?ok HTTP/1.0\r\n\r\n")),
              "HTTP/1.1 500 Internal error");
}

TEST_F(HttpAgentTest, KillReplyAnswersThenEndsTheServer) {
    with_probe = true;
    start();
    std::string answer;
    std::atomic<bool> done{false};
    // The client blocks while reading, so it needs a thread of its own while this one drives the
    // kernel through run_until.
    std::thread runner = testkit::helper_thread([&] {
        Client client(port);
        client.send_text("GET /probe?kill HTTP/1.0\r\n\r\n");
        answer = client.read_all();
        done = true;
    });
    // The kernel may run out of work before the client has read.
    EXPECT_TRUE(run_until([&] { return thread_lookup("krnhttp", "main") == nullptr; }));
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The thread holds references to answer and done, so it must have ended before answer is read
    // and before either goes out of scope.
    runner.join();
    EXPECT_EQ(body_of(answer), "bye");
    EXPECT_EQ(krnhttp_exit_status(), 0);
}

} // namespace
