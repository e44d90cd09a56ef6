/*
 * Runs a kernel in the test's thread against blocking clients on the loopback port, each in a
 * thread of its own. SetUp picks the port and writes the site, start() turns the cfg map into
 * dorvel.cfg and brings the agents up, and the exchange helpers talk to the server while run_until
 * turns the kernel. A client thread reports back through atomics and a SIGALRM that wakes the
 * kernel. The kernel's state and the configuration table are global to the test, so a second
 * start() needs a stop() first; TearDown calls it when the test has not.
 */
#include "tests/server/krnhttp_fixture.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "console/dvadmin.h"
#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "server/dvxlog.h"
#include "server/krnhttp.h"
#include "tests/krnkit.h"
#include "tests/server/wsxprobe.h"
#include "utl/utlfile.h"
#include "utl/utlsock.h"

namespace krnhttp_test {

Client::Client(int port) {
    sock_ = socket(AF_INET, SOCK_STREAM, 0);
    // Ten seconds at most for a read: a server that stays silent makes recv fail, which the read
    // loops take as the end, so the test fails instead of hanging.
    timeval limit{10, 0};
    setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(sock_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
}

void Client::send_text(const std::string &text) {
    for (size_t sent = 0; sent < text.size();) {
        // send may take only part of the text, so the loop goes on from there. Without
        // MSG_NOSIGNAL a connection already closed by the server would raise SIGPIPE and end the
        // whole test program.
        ssize_t n = send(sock_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

std::string Client::read_all() {
    std::string text;
    char block[65536];
    for (;;) {
        ssize_t n = recv(sock_, block, sizeof block, 0);
        if (n <= 0) break;
        text.append(block, static_cast<size_t>(n));
    }
    return text;
}

// Takes the header byte by byte so that nothing beyond the blank line leaves the socket, then no
// more than the announced body. That leaves a kept connection at the start of its next answer.
std::string Client::read_response(bool head) {
    std::string text;
    char ch;
    while (text.find("\r\n\r\n") == std::string::npos && recv(sock_, &ch, 1, 0) == 1) text += ch;
    // The name is matched in just this spelling, and 16 is its length with colon and blank. An
    // answer without the field counts as having no body.
    size_t at = text.find("Content-length: ");
    long length = at == std::string::npos ? 0 : atol(text.c_str() + at + 16);
    // The answer to a HEAD request announces a length but sends no body; waiting for one would use
    // up the time limit.
    if (head) length = 0;
    std::string body(static_cast<size_t>(length), '\0');
    for (size_t got = 0; got < body.size();) {
        ssize_t n = recv(sock_, body.data() + got, body.size() - got, 0);
        // A body that ends early keeps its announced size, with NUL bytes in place of what did not
        // come.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return text + body;
}

bool Client::closed_by_server() {
    char ch;
    // Only an orderly close gives 0; a byte still to read gives 1, and a timeout or a reset gives
    // -1.
    return recv(sock_, &ch, 1, 0) == 0;
}

// The thread may start at once, so the atomics it sets must exist by then: they are declared
// before runner and thus initialized first.
IdleConnection::IdleConnection(int port)
    : runner(testkit::helper_thread([this, port] {
          Client client(port);
          client.send_text("GET /one.txt HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n");
          client.read_response();
          idle = true;
          closed = client.closed_by_server();
          finished = true;
          kill(getpid(), SIGALRM);
      })) {}

std::string status_line(const std::string &response) {
    return response.substr(0, response.find("\r\n"));
}

std::vector<std::string> header_lines(const std::string &response) {
    std::vector<std::string> lines;
    const std::string header = response.substr(0, response.find("\r\n\r\n"));
    size_t start = header.find("\r\n");
    while (start != std::string::npos) {
        start += 2;
        size_t end = header.find("\r\n", start);
        // The last line has no line end, since the header was cut before its blank line; npos as
        // the count then takes the rest, and as the next start it ends the loop.
        std::string line = header.substr(start, end == std::string::npos ? end : end - start);
        // These values change from run to run. Only a value that ends in " GMT" with some text
        // before it is masked, so a malformed one still shows up in a comparison.
        for (const char *masked : {"Date: ", "Last-modified: "})
            if (line.rfind(masked, 0) == 0 && line.size() > strlen(masked) + 4 &&
                line.compare(line.size() - 4, 4, " GMT") == 0)
                line = std::string(masked) + "... GMT";
        lines.push_back(line);
        start = end;
    }
    return lines;
}

std::string error_page(const char *code, const char *text) {
    return std::string("<HTML><TITLE>Error</TITLE><BODY><H2>\r\nHTTP/1.1 ") + code + ": " + text +
           "\r\n</H2></BODY></HTML>";
}

std::string bytes_of(size_t size, int seed) {
    return wsxprobe_bytes(size, seed);
}

// A last line without its LF is left out, so a log line still being written is not taken for a
// whole one.
std::vector<std::string> file_lines(const std::string &name) {
    std::vector<std::string> lines;
    std::string text = testkit::read_file(name), line;
    for (char ch : text) {
        if (ch == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += ch;
        }
    }
    return lines;
}

void HttpAgentTest::SetUp() {
    TempDirTest::SetUp();
    port = free_port();
    write_site();
}

void HttpAgentTest::TearDown() {
    // Set as soon as krn_init has worked, so a start() that failed later on is shut down here too.
    if (started) stop();
    ip_portbase = 0;
    console.reset();
    TempDirTest::TearDown();
}

void HttpAgentTest::write_site() {
    for (const char *dir : {"logs", "temp", "debug", "cgi-bin", "webpages/upload",
                            "webpages/private", "webpages/docs", "webpages/empty"})
        fs::create_directories(dir);
    // The base is added to HTTP's port 80: for test port 40080 it is 40000.
    cfg["server"] = "ipaddress=127.0.0.1\nportbase=" + std::to_string(port - 80) + "\n";
    testkit::write_file("defaults.cfg", "");
    testkit::write_file("basehost.cfg", "");
    testkit::write_file("dorvel.aut", "[/private]\nrealm=Secret\ndemo=secret\n"
                                      "[/upload]\nwebmask=local\nall=*\nhttp-update=1\n");
    testkit::write_file("webpages/index.htm", "<html>home</html>");
    testkit::write_file("webpages/a.gif", bytes_of(1234, 1));
    testkit::write_file("webpages/f.txt", bytes_of(1000, 2));
    testkit::write_file("webpages/one.txt", "x");
    testkit::write_file("webpages/docs/index.htm", "<html>docs</html>");
    testkit::write_file("webpages/private/x.htm", "<html>private</html>");
}

void HttpAgentTest::start(bool expect_running) {
    std::string text;
    // The next section's header follows directly, so the key lines of each section must end with a
    // line end.
    for (const auto &[section, keys] : cfg) text += "[" + section + "]\n" + keys;
    testkit::write_file("dorvel.cfg", text);
    config = ini_dyn_load(NULL, "dorvel.cfg");
    // The second file's name comes from the first, and its keys go into the same table.
    ini_dyn_load(config, http_config(config, "server:defaults"));
    console.emplace(testkit::ConsoleCapture::drop);
    ip_portbase = port - 80;
    ASSERT_EQ(krn_init(), 0);
    started = true;
    server_name = "Dorvel";
    ASSERT_EQ(krnoper_init(), 0);
    ASSERT_EQ(dvxlog_init(), 0);
    ASSERT_EQ(krnhttp_init("./webpages", "./cgi-bin"), 0);
    ASSERT_EQ(krnhttp_init("./webpages", "./cgi-bin"), 0) << "a second start does nothing";
    if (with_probe) {
        ASSERT_EQ(wsxprobe_init(), 0);
    }
    if (with_console) {
        ASSERT_EQ(dvadmin_init(), 0);
        console->take_back(); // the console took the lines for its ring
    }
    // A master thread that has ended stops the wait too; otherwise a start-up meant to fail would
    // never get past this point.
    run_until([] {
        return console_has("krnhttp: HTTP service is now running") ||
               thread_lookup("krnhttp", "main") == nullptr;
    });
    if (expect_running) {
        ASSERT_TRUE(console_has("krnhttp: HTTP service is now running"));
    }
}

void HttpAgentTest::stop() {
    krn_shutdown();
    krn_exec_full();
    krn_term();
    started = false;
    sym_delete_table(config);
    config = NULL;
}

void HttpAgentTest::with_client(const std::function<void()> &client) {
    std::atomic<bool> done{false};
    std::thread runner = testkit::helper_thread([&] {
        client();
        done = true;
        // Wakes the kernel from its wait for sockets: the timer agent
        // takes the extra tick in its stride.
        kill(getpid(), SIGALRM);
    });
    // An EXPECT, not an ASSERT: returning before the join would destroy a joinable thread, which
    // terminates the program.
    EXPECT_TRUE(run_until([&] { return done.load(); })) << "the client did not finish";
    runner.join();
}

// Reads until the server closes, so a request that keeps its connection open waits out the
// client's time limit.
std::string HttpAgentTest::exchange(const std::string &request) {
    std::string answer;
    with_client([&] {
        Client client(port);
        client.send_text(request);
        answer = client.read_all();
    });
    return answer;
}

std::vector<std::string> HttpAgentTest::exchange_kept(const std::vector<std::string> &requests) {
    std::vector<std::string> answers;
    with_client([&] {
        Client client(port);
        for (const std::string &request : requests) {
            client.send_text(request);
            answers.push_back(client.read_response());
        }
    });
    return answers;
}

size_t HttpAgentTest::console_count(const std::string &text) {
    return static_cast<size_t>(std::count(console_lines.begin(), console_lines.end(), text));
}

void HttpAgentTest::send_to_master(const char *name) {
    THREAD *master = thread_lookup("krnhttp", "main");
    ASSERT_NE(master, nullptr);
    const byte_t nul = 0;
    event_send(&master->queue->qid, NULL, name, &nul, 1, NULL, NULL, NULL, 0);
}

void HttpAgentTest::occupy_port() {
    occupied = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(occupied, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(occupied, reinterpret_cast<sockaddr *>(&address), sizeof address);
    // On Linux, sockets with SO_REUSEADDR may share a port while none of them listens; listening
    // is what makes the port count as taken.
    listen(occupied, 1);
}

} // namespace krnhttp_test
