// The HTTP agent in a real kernel with the operator, socket, timer,
// transfer and log agents, serving a small site from a scratch directory
// on a loopback port. Each client runs in a thread of its own with blocking
// sockets while the test's thread turns the kernel.
#include "server/krnhttp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "console/dvadmin.h"
#include "krn/krnoper.h"
#include "server/dvxlog.h"
#include "tests/server/wsxprobe.h"
#include "tests/krnkit.h"
#include "tests/testkit.h"
#include "utl/utlcons.h"
#include "utl/utlfile.h"
#include "utl/utlsock.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> console_lines; // without the date prefix
void keep_line(const char *line) {
    const std::string text = line;
    console_lines.push_back(text.size() >= 21 && text[19] == ':' ? text.substr(21) : text);
}

bool console_has(const std::string &text) {
    for (const std::string &line : console_lines)
        if (line == text) return true;
    return false;
}

using testkit::free_port;

// A blocking client connection with a bounded wait for every read.
class Client {
  public:
    explicit Client(int port) {
        sock_ = socket(AF_INET, SOCK_STREAM, 0);
        timeval limit{10, 0};
        setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(sock_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~Client() { close(sock_); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connected() const { return connected_; }
    void send_text(const std::string &text) {
        for (size_t sent = 0; sent < text.size();) {
            ssize_t n = send(sock_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }
    // Everything until the server closes (or the wait runs out).
    std::string read_all() {
        std::string text;
        char block[65536];
        for (;;) {
            ssize_t n = recv(sock_, block, sizeof block, 0);
            if (n <= 0) break;
            text.append(block, static_cast<size_t>(n));
        }
        return text;
    }
    // One response: the header, then as many body bytes as it announces
    // (none for a HEAD request).
    std::string read_response(bool head = false) {
        std::string text;
        char ch;
        while (text.find("\r\n\r\n") == std::string::npos && recv(sock_, &ch, 1, 0) == 1)
            text += ch;
        size_t at = text.find("Content-length: ");
        long length = at == std::string::npos ? 0 : atol(text.c_str() + at + 16);
        if (head) length = 0;
        std::string body(static_cast<size_t>(length), '\0');
        for (size_t got = 0; got < body.size();) {
            ssize_t n = recv(sock_, body.data() + got, body.size() - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        return text + body;
    }
    // True when the server has closed the connection (a read sees the end).
    bool closed_by_server() {
        char ch;
        return recv(sock_, &ch, 1, 0) == 0;
    }

  private:
    int sock_ = -1;
    bool connected_ = false;
};

// A keep-alive connection that has had its answer and then waits, in a
// thread of its own, for the server to close it.
struct IdleConnection {
    explicit IdleConnection(int port)
        : runner(testkit::helper_thread([this, port] {
              Client client(port);
              client.send_text("GET /one.txt HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n");
              client.read_response();
              idle = true;
              closed = client.closed_by_server();
              finished = true;
              kill(getpid(), SIGALRM);
          })) {}
    ~IdleConnection() {
        if (runner.joinable()) runner.join();
    }

    std::atomic<bool> idle{false}, closed{false}, finished{false};
    std::thread runner;
};

std::string status_line(const std::string &response) {
    return response.substr(0, response.find("\r\n"));
}

std::string body_of(const std::string &response) {
    size_t at = response.find("\r\n\r\n");
    return at == std::string::npos ? "" : response.substr(at + 4);
}

// The header's lines without the status line, with Date and Last-modified
// values masked.
std::vector<std::string> header_lines(const std::string &response) {
    std::vector<std::string> lines;
    const std::string header = response.substr(0, response.find("\r\n\r\n"));
    size_t start = header.find("\r\n");
    while (start != std::string::npos) {
        start += 2;
        size_t end = header.find("\r\n", start);
        std::string line = header.substr(start, end == std::string::npos ? end : end - start);
        for (const char *masked : {"Date: ", "Last-modified: "})
            if (line.rfind(masked, 0) == 0 && line.size() > strlen(masked) + 4 &&
                line.compare(line.size() - 4, 4, " GMT") == 0)
                line = std::string(masked) + "... GMT";
        lines.push_back(line);
        start = end;
    }
    return lines;
}

[[maybe_unused]] std::string error_page(const char *code, const char *text) {
    return std::string("<HTML><TITLE>Error</TITLE><BODY><H2>\r\nHTTP/1.1 ") + code + ": " + text +
           "\r\n</H2></BODY></HTML>";
}

std::string bytes_of(size_t size, int seed) {
    return wsxprobe_bytes(size, seed);
}

class HttpAgentTest : public testkit::TempDirTest {
  protected:
    HttpAgentTest() : TempDirTest("krnhttp", true) {}

    void SetUp() override {
        TempDirTest::SetUp();
        port = free_port();
        write_site();
    }

    void TearDown() override {
        if (started) stop();
        ip_portbase = 0;
        console_send(nullptr, TRUE);
        console_set_mode(0);
        TempDirTest::TearDown();
    }

    // What every test serves; a test adds files and keys before start().
    void write_site() {
        for (const char *dir : {"logs", "temp", "debug", "cgi-bin", "webpages/upload",
                                "webpages/private", "webpages/docs", "webpages/empty"})
            fs::create_directories(dir);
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

    // Writes dorvel.cfg from the sections set, loads it and starts the
    // agents; runs until the service runs (or the master has ended).
    void start(bool expect_running = true) {
        std::string text;
        for (const auto &[section, keys] : cfg) text += "[" + section + "]\n" + keys;
        testkit::write_file("dorvel.cfg", text);
        config = ini_dyn_load(NULL, "dorvel.cfg");
        ini_dyn_load(config, http_config(config, "server:defaults"));
        console_lines.clear();
        console_send(keep_line, FALSE);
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
        }
        run_until([] {
            return console_has("krnhttp: HTTP service is now running") ||
                   thread_lookup("krnhttp", "main") == nullptr;
        });
        if (expect_running) {
            ASSERT_TRUE(console_has("krnhttp: HTTP service is now running"));
        }
    }

    void stop() {
        krn_shutdown();
        krn_exec_full();
        krn_term();
        started = false;
        sym_delete_table(config);
        config = NULL;
    }

    // Turns the kernel until done says so; false when the loop ended first.
    static bool run_until(const std::function<bool()> &done) {
        return testkit::run_kernel_until(done);
    }

    // Runs the client in a thread of its own while the kernel turns.
    void with_client(const std::function<void()> &client) {
        std::atomic<bool> done{false};
        std::thread runner = testkit::helper_thread([&] {
            client();
            done = true;
            // Wakes the kernel from its wait for sockets: the timer agent
            // takes the extra tick in its stride.
            kill(getpid(), SIGALRM);
        });
        EXPECT_TRUE(run_until([&] { return done.load(); })) << "the client did not finish";
        runner.join();
    }

    // One request on a connection of its own; the server's whole answer.
    std::string exchange(const std::string &request) {
        std::string answer;
        with_client([&] {
            Client client(port);
            client.send_text(request);
            answer = client.read_all();
        });
        return answer;
    }

    static size_t console_count(const std::string &text) {
        return static_cast<size_t>(std::count(console_lines.begin(), console_lines.end(), text));
    }

    // An event built by hand (one NUL byte) to the master, as a connection
    // thread sends it.
    static void send_to_master(const char *name) {
        THREAD *master = thread_lookup("krnhttp", "main");
        ASSERT_NE(master, nullptr);
        const byte_t nul = 0;
        event_send(&master->queue->qid, NULL, name, &nul, 1, NULL, NULL, NULL, 0);
    }

    // Listens on the test's port, so that the server cannot.
    void occupy_port() {
        occupied = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(occupied, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(occupied, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(occupied, 1);
    }

    std::map<std::string, std::string> cfg; // section -> its key lines
    bool with_probe = false;                // the probe runs beside the server
    bool with_console = false;              // so does the console's stand-in
    int occupied = -1;
    int port = 0;
    bool started = false;
};

TEST_F(HttpAgentTest, ServesAFileWithTheFullHeader) {
    start();
    const std::string request = "GET /a.gif HTTP/1.1\r\nHost: localhost\r\n"
                                "Connection: Keep-Alive\r\n\r\n";
    std::string get, head;
    with_client([&] {
        Client client(port);
        client.send_text(request);
        get = client.read_response();
        client.send_text("HEAD" + request.substr(3));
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
    EXPECT_TRUE(body_of(get) == bytes_of(1234, 1));
    EXPECT_EQ(status_line(head), "HTTP/1.1 200 Ok");
    std::vector<std::string> second = expected;
    second[3] = "Keep-alive: timeout=30, max=49";
    EXPECT_EQ(header_lines(head), second);
    EXPECT_EQ(body_of(head), "");
}

std::string http_date(time_t when) {
    struct tm parts;
    gmtime_r(&when, &parts);
    char text[64];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// The lines of a file, once it holds at least count of them.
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

// -- Answers that end the connection, each followed by a good request --------------

struct Answer {
    const char *what;
    std::string request;
    const char *status;
    std::string body;   // exact, unless empty
    std::string header; // a header line the answer must carry, unless empty
};

TEST_F(HttpAgentTest, AnswersEndTheConnectionAndServingGoesOn) {
    cfg["wsx"] = ".ssi=dvxssi\n";
    testkit::write_file("cgi-bin/run.sh", "#!/nonexistent\necho\n", 0755);
    testkit::write_file("webpages/page.ssi", "<html/>");
    start();
    const std::string host = "Host: localhost:" + std::to_string(port) + "\r\n";
    const std::string long_url = "/" + std::string(1024, 'a');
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
        if (!a.body.empty()) {
            EXPECT_EQ(body_of(answer), a.body);
        }
        if (!a.header.empty()) {
            const std::vector<std::string> lines = header_lines(answer);
            EXPECT_NE(std::find(lines.begin(), lines.end(), a.header), lines.end()) << answer;
        }
        EXPECT_EQ(status_line(exchange("GET /one.txt HTTP/1.0\r\n\r\n")), "HTTP/1.1 200 Ok");
    }
}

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
    testkit::set_mtime("webpages/f.txt", modified);
    start();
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
    return "--DORVEL_DELIVERS\r\nContent-type: text/plain\r\nContent-range: bytes " +
           std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(data.size()) +
           "\r\n\r\n" +
           data.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)) + "\r\n";
}

TEST_F(HttpAgentTest, ByteRanges) {
    start();
    const std::string data = bytes_of(1000, 2);
    const std::string end = "--DORVEL_DELIVERS--\r\n";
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
        for (const auto &[first, last] : c.parts) expected += range_part(data, first, last);
        EXPECT_EQ(body_of(answer), expected + end);
    }

    // HEAD sends the header alone.
    const std::string head = exchange("HEAD /f.txt HTTP/1.0\r\nRange: bytes=0-9\r\n\r\n");
    EXPECT_EQ(status_line(head), "HTTP/1.1 206 Partial content");
    EXPECT_EQ(body_of(head), "");

    // "If-Range": only the file's own date keeps the ranges.
    testkit::set_mtime("webpages/f.txt", 1700000000);
    const std::string older =
        exchange("GET /f.txt HTTP/1.0\r\nRange: bytes=0-9\r\nIf-Range: " + http_date(1600000000) +
                 "\r\n\r\n");
    EXPECT_EQ(status_line(older), "HTTP/1.1 200 Ok");
    const std::string tagged =
        exchange("GET /f.txt HTTP/1.0\r\nRange: bytes=0-9,20-29\r\nIf-Range: \"abc\"\r\n\r\n");
    EXPECT_EQ(body_of(tagged), data);
}

// -- Keep-alive and time-outs -----------------------------------------------------------

// Small files go out with their header and larger ones after it: either
// way each answer on the connection carries exactly the file.
TEST_F(HttpAgentTest, FilesOfEverySizeArriveWholeOnOneConnection) {
    const size_t sizes[] = {1, 1023, 16 * 1024, 16 * 1024 + 1, 31000, 70000};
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
            answers.push_back(client.read_response());
        }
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
        closed = client.closed_by_server();
    });
    ASSERT_EQ(answers.size(), 3u);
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
    const int32_t accepted_before = connect_count;
    std::string third;
    with_client([&] {
        Client one(port), two(port);
        // Each holds a thread once it has had an answer.
        for (Client *c : {&one, &two}) {
            c->send_text("GET /one.txt HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n");
            c->read_response();
        }
        Client over(port);
        over.send_text("GET /one.txt HTTP/1.0\r\n\r\n");
        third = over.read_all();
    });
    EXPECT_EQ(third, "");
    EXPECT_EQ(connect_count - accepted_before, 2);
    // With the two gone, the next one is served.
    EXPECT_TRUE(run_until([] { return cur_connects == 0; }));
    EXPECT_EQ(status_line(exchange("GET /one.txt HTTP/1.0\r\n\r\n")), "HTTP/1.1 200 Ok");
}

// -- Updates ---------------------------------------------------------------------

TEST_F(HttpAgentTest, UpdatesTakeTheBodyFromMemoryOrTheSpool) {
    start();
    const std::string small = "hello", large = bytes_of(40000, 3);
    auto put = [&](const std::string &name, const std::string &body) {
        return status_line(exchange("PUT /upload/" + name + " HTTP/1.0\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body));
    };
    EXPECT_EQ(put("a.txt", small), "HTTP/1.1 201 Created");
    EXPECT_EQ(testkit::read_file("webpages/upload/a.txt"), small);
    EXPECT_EQ(put("b.bin", large), "HTTP/1.1 201 Created") << "spooled";
    EXPECT_EQ(put("b.bin", large), "HTTP/1.1 200 Ok");
    EXPECT_TRUE(testkit::read_file("webpages/upload/b.bin") == large);
    EXPECT_EQ(put("c.txt", ""), "HTTP/1.1 204 No content");
    EXPECT_EQ(status_line(exchange("DELETE /upload/none.txt HTTP/1.0\r\n\r\n")),
              "HTTP/1.1 404 Not found");
    // A multipart body is spooled whatever its size.
    const std::string answer =
        exchange("PUT /upload/m.txt HTTP/1.0\r\nContent-Type: multipart/form-data\r\n"
                 "Content-Length: 5\r\n\r\nparts");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 201 Created");
    EXPECT_EQ(testkit::read_file("webpages/upload/m.txt"), "parts");
    EXPECT_TRUE(fs::is_empty("temp")) << "no spool file stays";
}

TEST_F(HttpAgentTest, UpdateRightHoldsForItsOwnRequestOnly) {
    start();
    std::string inside, outside;
    bool closed = false;
    with_client([&] {
        Client client(port);
        client.send_text("PUT /upload/k.txt HTTP/1.1\r\nConnection: Keep-Alive\r\n"
                         "Content-Length: 2\r\n\r\nok");
        inside = client.read_response();
        client.send_text("PUT /k.txt HTTP/1.1\r\nConnection: Keep-Alive\r\n"
                         "Content-Length: 2\r\n\r\nno");
        outside = client.read_response();
        closed = client.closed_by_server();
    });
    EXPECT_EQ(status_line(inside), "HTTP/1.1 201 Created");
    EXPECT_EQ(status_line(outside), "HTTP/1.1 403 Forbidden");
    EXPECT_TRUE(closed);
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
    EXPECT_EQ(body_of(exchange("GET / HTTP/1.0\r\nHost: other.example.com\r\n\r\n")),
              "<html>home</html>");
    EXPECT_EQ(body_of(exchange("GET / HTTP/1.0\r\n\r\n")), "<html>home</html>");
}

TEST_F(HttpAgentTest, HostMaskRefusesTheClient) {
    testkit::write_file("basehost.cfg", "[security]\nwebmask=10.99.*\n");
    start();
    EXPECT_EQ(status_line(exchange("GET /one.txt HTTP/1.0\r\n\r\n")), "HTTP/1.1 403 Forbidden");
}

// -- Logs -------------------------------------------------------------------------------

TEST_F(HttpAgentTest, EveryAnswerIsLogged) {
    start();
    exchange("GET /one.txt HTTP/1.0\r\n\r\n");
    exchange("GET /nothere HTTP/1.0\r\n\r\n");
    exchange("GET /private/x.htm HTTP/1.0\r\n\r\n");
    exchange("FETCH / HTTP/1.0\r\n\r\n"); // refused before a host is chosen
    ASSERT_TRUE(run_until([] { return file_lines("logs/access.log").size() >= 4; }));
    ASSERT_TRUE(run_until([] { return file_lines("logs/errors.log").size() >= 2; }));
    const std::vector<std::string> access = file_lines("logs/access.log");
    ASSERT_EQ(access.size(), 4u);
    const char *statuses[] = {"\" 200 ", "\" 404 ", "\" 401 ", "\" 501 "};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(access[i].rfind("127.0.0.1 - ", 0), 0u) << access[i];
        EXPECT_NE(access[i].find(statuses[i]), std::string::npos) << access[i];
    }
    const std::vector<std::string> errors = file_lines("logs/errors.log");
    ASSERT_EQ(errors.size(), 2u) << "no 401";
    EXPECT_NE(errors[0].find("\" 404 "), std::string::npos);
    EXPECT_NE(errors[1].find("\" 501 "), std::string::npos);

    // The server log's thread is named by the file's full path, as every
    // other sender finds it, and has the console's lines without their date.
    EXPECT_NE(thread_lookup("dvxlog", file_where('s', http_config(config, "server:log-dir"),
                                                 "dorvel.log", NULL)),
              nullptr);
    EXPECT_EQ(thread_lookup("dvxlog", "dorvel.log"), nullptr);
    const std::vector<std::string> server = file_lines("logs/dorvel.log");
    EXPECT_NE(std::find(server.begin(), server.end(), "krnhttp: HTTP service is now running"),
              server.end());
}

TEST_F(HttpAgentTest, LocalClientsAreLoggedOnlyWhenAsked) {
    cfg["accesslog"] = "local=0\n";
    start();
    exchange("GET /one.txt HTTP/1.0\r\n\r\n");
    exchange("GET /nothere HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(run_until([] { return file_lines("logs/errors.log").size() >= 1; }));
    EXPECT_EQ(file_lines("logs/access.log").size(), 0u);
}

TEST_F(HttpAgentTest, DebugLogsHideCredentials) {
    cfg["server"] += "debug=1\n";
    start();
    exchange("GET /private/x.htm HTTP/1.0\r\nAuthorization: Basic ZGVtbzpzZWNyZXQ=\r\n"
             "Proxy-Authorization: Basic c2VjcmV0\r\nUser-Agent: probe\r\n\r\n");
    const std::string requests = testkit::read_file("debug/request.log");
    EXPECT_EQ(requests, "GET /private/x.htm HTTP/1.0\r\nAuthorization: (hidden)\r\n"
                        "Proxy-Authorization: (hidden)\r\nUser-Agent: probe\n\n");
    const std::string headers = testkit::read_file("debug/header.log");
    EXPECT_EQ(headers.rfind("HTTP/1.1 200 Ok\r\n", 0), 0u) << headers;
}

// -- Restart and shut-down ------------------------------------------------------------------

TEST_F(HttpAgentTest, RestartClosesConnectionsAndReloads) {
    cfg["accesslog"] = "format=custom\n";
    auto profile = [](const char *name) {
        // A plain line: a configuration file substitutes "$(...)" itself.
        testkit::write_file("basehost.cfg", std::string("[accesslog]\ncustom=") + name +
                                                " line\n[server]\ntext-404=" + name + " is gone\n");
    };
    profile("first");
    with_probe = true;
    start();
    for (const char *name : {"first", "second", "third"}) {
        SCOPED_TRACE(name);
        const std::string page = body_of(exchange("GET /nothere HTTP/1.0\r\n\r\n"));
        EXPECT_NE(page.find(std::string(name) + " is gone"), std::string::npos) << page;
        ASSERT_TRUE(run_until([&] {
            const std::vector<std::string> lines = file_lines("logs/access.log");
            return !lines.empty() && lines.back() == std::string(name) + " line";
        })) << testkit::read_file("logs/access.log");

        // An idle connection is closed without an answer, and the service
        // comes back with the profile as it is now.
        IdleConnection idle(port);
        ASSERT_TRUE(run_until([&] { return idle.idle.load(); }));
        profile(name == std::string("first") ? "second" : "third");
        const size_t running = console_count("krnhttp: HTTP service is now running");
        // Once by the master's own event, once by an extension's reply,
        // whose connection gets its page first.
        if (name == std::string("first"))
            send_to_master("_RESTART");
        else
            EXPECT_EQ(body_of(exchange("GET /probe?restart HTTP/1.0\r\n\r\n")), "restarting");
        EXPECT_TRUE(run_until([&] { return idle.finished.load(); }));
        EXPECT_TRUE(idle.closed);
        EXPECT_TRUE(run_until(
            [&] { return console_count("krnhttp: HTTP service is now running") > running; }));
        if (name == std::string("third")) break;
    }
    EXPECT_EQ(cur_connects, 0);
}

TEST_F(HttpAgentTest, ShutdownEndsIdleConnections) {
    start();
    IdleConnection idle(port);
    ASSERT_TRUE(run_until([&] { return idle.idle.load(); }));
    krn_shutdown();
    krn_exec_full();
    idle.runner.join();
    EXPECT_TRUE(idle.closed);
    EXPECT_EQ(thread_lookup("krnhttp", "main"), nullptr);
    EXPECT_EQ(krnhttp_exit_status(), 0);
    EXPECT_EQ(cur_connects, 0);
}

// A connection thread that waits for a write's reply in the middle of its
// action list, or NULL.
THREAD *connection_awaiting_write() {
    AGENT *agent = agent_lookup("krnhttp");
    for (auto *queue = static_cast<QUEUE *>(agent->queues.next);
         queue != static_cast<void *>(&agent->queues); queue = queue->next)
        for (auto *thread = static_cast<THREAD *>(queue->threads.next);
             thread != static_cast<void *>(&queue->threads); thread = thread->next)
            if (thread->status == THREAD_WAIT_LIST) return thread;
    return nullptr;
}

// "SHUTDOWN" overtakes the reply of the header's write: the connection ends
// there instead of sending the file after all.
TEST_F(HttpAgentTest, EndingEventAfterAWriteEndsTheConnection) {
    start();
    std::atomic<bool> done{false};
    std::string answer;
    std::thread runner = testkit::helper_thread([&] {
        Client client(port);
        client.send_text("GET /f.txt HTTP/1.0\r\n\r\n");
        answer = client.read_all();
        done = true;
        kill(getpid(), SIGALRM);
    });
    THREAD *waiting = nullptr;
    ASSERT_TRUE(run_until([&] { return (waiting = connection_awaiting_write()) != nullptr; }));
    byte_t cause[2] = {0, 2};
    event_send(&waiting->queue->qid, NULL, SHUTDOWN, cause, sizeof cause, NULL, NULL, NULL, 0);
    EXPECT_TRUE(run_until([&] { return done.load(); }));
    runner.join();
    // The header may or may not have gone out; the file never does.
    EXPECT_EQ(answer.find(bytes_of(1000, 2)), std::string::npos);
    EXPECT_EQ(body_of(answer), "");
    EXPECT_TRUE(run_until([] { return cur_connects == 0; }));
    EXPECT_EQ(status_line(exchange("GET /one.txt HTTP/1.0\r\n\r\n")), "HTTP/1.1 200 Ok");
}

// -- Extension agents -------------------------------------------------------------------------

struct ProbeCase {
    const char *what;
    std::string request;
    const char *status;
    std::string body;   // exact
    std::string header; // a header line the answer must carry, unless empty
};

TEST_F(HttpAgentTest, ExtensionRepliesBecomeResponses) {
    with_probe = true;
    cfg["wsx"] = ".prb=wsxprobe\n";
    testkit::write_file("webpages/a.txt", "the a file");
    start();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    auto get = [&](const std::string &target) {
        return "GET " + target + " HTTP/1.0\r\n" + host + "\r\n";
    };
    const std::string echo_post = "POST /probe?echo HTTP/1.0\r\nContent-Length: 14\r\n\r\n"
                                  "@/etc/hostname";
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
            EXPECT_TRUE(body_of(answer) == c.body) << answer.substr(0, 300);
        }
        if (!c.header.empty()) {
            const std::vector<std::string> lines = header_lines(answer);
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.header), lines.end()) << answer;
        }
        EXPECT_EQ(status_line(exchange("GET /one.txt HTTP/1.0\r\n\r\n")), "HTTP/1.1 200 Ok");
    }
    EXPECT_FALSE(fs::exists("temp/probe.out")) << "deleted once sent";

    // The agent gets the request's fields; a body that begins with "@" as
    // the name of a spool file holding it, never of a file of the server.
    const std::string echo = body_of(exchange(echo_post));
    EXPECT_EQ(echo.rfind("url=/probe\nquery=echo\nhost=\nfile=", 0), 0u) << echo;
    for (const char *line : {"\npost=@", "\nspool=@/etc/hostname\n", "\nREQUEST_METHOD=POST\n",
                             "\nserver:ipaddress=127.0.0.1\n"})
        EXPECT_NE(echo.find(line), std::string::npos) << line << " in\n" << echo;
    EXPECT_TRUE(fs::is_empty("temp")) << "the spool file goes with the request";
}

TEST_F(HttpAgentTest, PartsOfAReplyArriveInOrder) {
    with_probe = true;
    start();
    const std::string answer = exchange("GET /probe?multi HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 Ok");
    const std::vector<std::string> lines = header_lines(answer);
    EXPECT_EQ(std::find_if(lines.begin(), lines.end(),
                           [](const std::string &line) {
                               return line.rfind("Content-length", 0) == 0 ||
                                      line.rfind("Keep-alive", 0) == 0;
                           }),
              lines.end())
        << "the length of the whole is not known";
    const std::string whole =
        wsxprobe_part(0) + wsxprobe_part(1) + wsxprobe_part(2) + wsxprobe_part(3);
    EXPECT_EQ(body_of(answer).size(), whole.size());
    EXPECT_TRUE(body_of(answer) == whole) << "parts mixed or out of order";
    EXPECT_FALSE(fs::exists("temp/part.out"));
    EXPECT_EQ(status_line(exchange("GET /one.txt HTTP/1.0\r\n\r\n")), "HTTP/1.1 200 Ok");
}

TEST_F(HttpAgentTest, BindingsComeAndGoAtRunTime) {
    with_probe = true;
    start();
    const std::string request = "GET /later/page?ok HTTP/1.0\r\n\r\n";
    EXPECT_EQ(status_line(exchange(request)), "HTTP/1.1 404 Not found");
    EXPECT_EQ(body_of(exchange("GET /probe?install:/later HTTP/1.0\r\n\r\n")), "installed");
    EXPECT_EQ(body_of(exchange(request)), "probe ok");
    EXPECT_EQ(body_of(exchange("GET /probe?cancel:/later HTTP/1.0\r\n\r\n")), "cancelled");
    EXPECT_EQ(status_line(exchange(request)), "HTTP/1.1 404 Not found");
}

TEST_F(HttpAgentTest, RequestsForAgentsWithoutRequestsAre501) {
    cfg["wsx"] = "/nothere=noagent\n/master=krnhttp\n";
    start();
    for (const char *url : {"/nothere/x", "/master/x"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(status_line(exchange(std::string("GET ") + url + " HTTP/1.0\r\n\r\n")),
                  "HTTP/1.1 501 Not implemented");
    }
}

TEST_F(HttpAgentTest, ConsoleIsServedInsideARealmOnly) {
    with_console = true;
    cfg["wsx"] = "admin=dvadmin\n";
    start();
    EXPECT_EQ(status_line(exchange("GET /admin/ HTTP/1.0\r\n\r\n")), "HTTP/1.1 403 Forbidden");
    stop();
    testkit::write_file("dorvel.aut", "[/admin]\nrealm=Console\nboss=secret\n");
    start();
    EXPECT_EQ(status_line(exchange("GET /admin/ HTTP/1.0\r\n\r\n")), "HTTP/1.1 401 Unauthorized");
    // boss:secret; the console's stand-in answers every request 501.
    EXPECT_EQ(status_line(exchange("GET /admin/ HTTP/1.0\r\nAuthorization: Basic "
                                   "Ym9zczpzZWNyZXQ=\r\n\r\n")),
              "HTTP/1.1 501 Not implemented");
}

TEST_F(HttpAgentTest, RequestBlockOverItsSizeIs500) {
    with_probe = true;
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
    std::thread runner = testkit::helper_thread([&] {
        Client client(port);
        client.send_text("GET /probe?kill HTTP/1.0\r\n\r\n");
        answer = client.read_all();
        done = true;
    });
    // The kernel may run out of work before the client has read.
    EXPECT_TRUE(run_until([&] { return thread_lookup("krnhttp", "main") == nullptr; }));
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    runner.join();
    EXPECT_EQ(body_of(answer), "bye");
    EXPECT_EQ(krnhttp_exit_status(), 0);
}

// -- Start-up failures -----------------------------------------------------------------------

TEST_F(HttpAgentTest, FatalStartUpErrorsStopTheServer) {
    struct Case {
        const char *what;
        std::function<void()> prepare;
        std::function<std::string(int)> line; // the console line that says why, from the port
    } cases[] = {
        {"no web root", [] { fs::remove_all("webpages"); },
         [](int) {
             return std::string("webpages directory './webpages' not found - "
                                "No such file or directory");
         }},
        {"no password file", [] { fs::remove("dorvel.aut"); },
         [](int) { return std::string("For security reasons, you must define a password file"); }},
        {"port in use", [this] { occupy_port(); },
         [](int port) { return "krnhttp: could not open port " + std::to_string(port); }},
        {"unknown user",
         [this] {
             cfg["security"] = "setuid=1\nsetuid-user=no-such-user-x\nsetuid-group=nogroup\n";
         },
         [](int) { return std::string("krnhttp: no such user/group: no-such-user-x/nogroup"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_site();
        cfg.erase("security");
        c.prepare();
        start(false);
        EXPECT_TRUE(run_until([] { return !krn_active(); }));
        EXPECT_TRUE(console_has(c.line(port)));
        EXPECT_EQ(thread_lookup("krnhttp", "main"), nullptr);
        EXPECT_EQ(krnhttp_exit_status(), 1);
        stop();
        if (occupied >= 0) close(occupied);
        occupied = -1;
    }
}

TEST_F(HttpAgentTest, AcceptFailuresKeepTheServiceListening) {
    start();
    std::atomic<bool> sent{false}, done{false};
    std::string answer;
    std::thread runner = testkit::helper_thread([&] {
        Client client(port);
        client.send_text("GET /one.txt HTTP/1.0\r\n\r\n");
        sent = true;
        answer = client.read_all();
        done = true;
        kill(getpid(), SIGALRM);
    });
    while (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Every descriptor below the lowest free one is in use: with that as
    // the limit, the next accept finds none.
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest_free = dup(0);
    close(lowest_free);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const bool refused = run_until(
        [] { return console_has("krnhttp: could not accept connection: Too many open files"); });
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(run_until([&] { return done.load(); }));
    runner.join();
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 Ok");
    EXPECT_NE(thread_lookup("krnhttp", "main"), nullptr);
}

// -- The dialog -------------------------------------------------------------------------------

TEST_F(HttpAgentTest, DialogMatchesGolden) {
    start();
    const AGENT *agent = agent_lookup("krnhttp");
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->nbr_states, 36);
    EXPECT_EQ(agent->nbr_events, 53);
    EXPECT_EQ(agent->nbr_modules, 80);
    const AGENT_DIALOG tables = testkit::agent_dialog(agent);
    EXPECT_EQ(dialog_dump(tables), testkit::read_golden("krnhttp.dlg"));
}

} // namespace
