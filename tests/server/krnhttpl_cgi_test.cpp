// CGI and filter programs: real children started from scripts the tests
// write, polled to their end and their output read back into the context;
// the CGI environment; program output read from files and from replies in
// memory.
#include "server/krnhttpl_cgi.h"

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

static const char module_name[] = "krnhttpl_cgi_test";

namespace {

namespace fs = std::filesystem;

using Lines = std::map<std::string, std::string>;

// NAME=value lines (the output of env) as a map; lines without "=" are kept
// whole as names with an empty value.
Lines variables_of(const std::string &text) {
    Lines result;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t equals = line.find('=');
        result.emplace(line.substr(0, equals),
                       equals == std::string::npos ? "" : line.substr(equals + 1));
        start = end + 1;
    }
    return result;
}

// "name: value" for each field of the table, sorted.
std::vector<std::string> fields_of(const SYMBOL_TABLE *table) {
    std::vector<std::string> result;
    for (const SYMBOL_ENTRY *field = table ? table->symbols : nullptr; field; field = field->next)
        result.push_back(std::string(field->name) + ": " + (field->value ? field->value : ""));
    std::sort(result.begin(), result.end());
    return result;
}

class CgiTest : public testkit::ContextTest {
  protected:
    CgiTest() : ContextTest("krnhttpl_cgi") {}
    void SetUp() override {
        ContextTest::SetUp();
        saved_name = server_name;
        server_name = "Dorvel";
        for (const char *folder : {"temp", "cgi-bin", "webpages", "filters"})
            fs::create_directory(folder);
    }
    void TearDown() override {
        server_name = saved_name;
        ContextTest::TearDown();
    }

    void set(const char *key, const char *value) { sym_assume_symbol(table, key, value); }
    void script(const std::string &name, const std::string &text) {
        testkit::write_file(name, text, 0755);
    }
    // Parses the request and fills what the agent and the URL mapping
    // would: the host's roots and port.
    void request(const std::string &text, const std::string &body = "") {
        ASSERT_TRUE(parse(text, body));
        context.rootdir = mem_strdup("webpages");
        context.cgidir = mem_strdup("cgi-bin");
        context.port = 8080;
    }
    // The fields of a CGI URL for the script cgi-bin/<name>.
    void cgi(const std::string &name, const char *path_info = "") {
        context.url_type = URL_TYPE_CGI;
        context.file_name = mem_strdup(("cgi-bin/" + name).c_str());
        context.script_path = mem_strdup("cgi-bin");
        context.script_name = mem_strdup(("/cgi-bin/" + name).c_str());
        context.path_info = mem_strdup(path_info);
    }
    // The fields of a filter URL: the file under webpages, its program.
    void filter(const std::string &file, const std::string &program) {
        context.url_type = URL_TYPE_FILTER;
        context.file_name = mem_strdup(("webpages" + file).c_str());
        context.script_name = mem_strdup(program.c_str());
        context.script_path = mem_strdup("webpages");
        context.path_info = mem_strdup("");
    }
    // Polls the child to its end; its state (1 ended, 2 failed).
    int finish() {
        for (int round = 0; round < 3000; round++) {
            const int state = http_process_state(&context);
            if (state != 0) return state;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the child did not end";
        return 0;
    }
    // Starts the CGI program, polls it to its end and reparses its output;
    // the body.
    std::string run_cgi() {
        EXPECT_EQ(http_create_cgi_process(&context), 0) << context.cgi_error;
        if (context.process == 0) return "";
        EXPECT_EQ(finish(), 1);
        EXPECT_EQ(http_reparse_output(&context), 0);
        return body();
    }
    // What the reparse left to send of the file.
    std::string body() const {
        if (context.file_name == nullptr) return "";
        return testkit::read_file(context.file_name)
            .substr(static_cast<size_t>(context.body_offset),
                    static_cast<size_t>(context.file_size));
    }
    std::vector<std::string> temp_files() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator("temp"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    const char *saved_name = nullptr;
};

// -- Children ----------------------------------------------------------------

TEST_F(CgiTest, ProgramGetsRequestEnvironmentAndItsOutputIsReadBack) {
    testkit::ScopedEnv inherited("CGI_TEST_INHERITED", "yes");
    testkit::ScopedEnv stale("QUERY_STRING", "stale");
    script("cgi-bin/env.sh", "#!/bin/sh\n"
                             "echo 'Content-type: text/plain'\n"
                             "echo 'X-Program: env'\n"
                             "echo\n"
                             "env\n"
                             "echo \"WORKDIR=$(pwd)\"\n");
    request("GET /cgi-bin/env.sh/a/b?x=1 HTTP/1.1\r\n"
            "Host: 127.0.0.1:8080\r\n"
            "User-Agent: TestUA\r\n"
            "Authorization: Basic YTpi\r\n" // a:b
            "Proxy-Authorization: Basic YTpi\r\n"
            "Proxy: http://elsewhere/\r\n"
            "X-Two-Words: v\r\n\r\n");
    cgi("env.sh", "/a/b");

    ASSERT_EQ(http_create_cgi_process(&context), 0);
    EXPECT_EQ(context.cgi_error, CGI_ERROR_NONE);
    EXPECT_NE(context.process, 0);
    EXPECT_TRUE(context.delete_file);
    const std::string output = context.file_name;
    EXPECT_EQ(output.substr(output.size() - 4), ".cgo");
    EXPECT_EQ(finish(), 1);
    EXPECT_EQ(context.process, 0) << "an ended child is released";

    EXPECT_EQ(http_reparse_output(&context), 0);
    EXPECT_TRUE(context.output_headers);
    EXPECT_FALSE(context.cgi_header);
    EXPECT_EQ(context.response, HTTP_200);
    EXPECT_EQ(fields_of(context.headers),
              (std::vector<std::string>{"content-type: text/plain", "x-program: env"}));
    const Lines env = variables_of(body());
    const std::string input = output.substr(0, output.size() - 1) + "i"; // .cgi
    const std::map<std::string, std::string> expected = {
        {"HTTP_USER_AGENT", "TestUA"},
        {"HTTP_HOST", "127.0.0.1:8080"},
        {"HTTP_X_TWO_WORDS", "v"},
        {"QUERY_STRING", "x=1"},
        {"GATEWAY_INTERFACE", "CGI/1.1"},
        {"SERVER_PROTOCOL", "HTTP/1.1"},
        {"SERVER_PORT", "8080"},
        {"SERVER_URL", "http://127.0.0.1:8080/"},
        {"SERVER_NAME", "127.0.0.1"},
        {"SERVER_SOFTWARE", "Dorvel"},
        {"SERVER_SECURITY", "-"},
        {"REQUEST_METHOD", "GET"},
        {"REMOTE_USER", "a"},
        {"CGI_URL", "/cgi-bin"},
        {"SCRIPT_NAME", "/cgi-bin/env.sh"},
        {"SCRIPT_PATH", "cgi-bin"},
        {"PATH_INFO", "/a/b"},
        {"DOCUMENT_ROOT", dir + "/webpages"},
        {"CGI_ROOT", dir + "/cgi-bin"},
        {"PATH_TRANSLATED", dir + "/webpages/a/b"},
        // Full names: the program runs in a directory of its own.
        {"CGI_STDIN", dir + "/" + input},
        {"CGI_STDOUT", dir + "/" + output},
        {"CGI_STDERR", dir + "/cgierr.log"},
        {"CGI_TEST_INHERITED", "yes"},
        {"WORKDIR", dir + "/cgi-bin"},
    };
    for (const auto &[name, value] : expected) {
        auto found = env.find(name);
        ASSERT_NE(found, env.end()) << name;
        EXPECT_EQ(found->second, value) << name;
    }
    for (const char *name : {"HTTP_AUTHORIZATION", "HTTP_PROXY_AUTHORIZATION", "HTTP_PROXY"})
        EXPECT_EQ(env.count(name), 0u) << name;

    EXPECT_NE(testkit::read_file("cgierr.log").find("About to run: "), std::string::npos);
    http_free_context(&context);
    EXPECT_EQ(temp_files(), std::vector<std::string>{}) << "input and output are removed";
}

TEST_F(CgiTest, ChildHasOnlyStandardHandlesAndDefaultSignals) {
    // A Python program lists its open descriptors; a shell program its
    // blocked and ignored signals, which its own children inherit.
    script("cgi-bin/fds.py", "#!/usr/bin/env python3\n"
                             "import os\n"
                             "fds = []\n"
                             "for fd in range(3, 4096):\n"
                             "    try:\n"
                             "        os.fstat(fd)\n"
                             "        fds.append(fd)\n"
                             "    except OSError:\n"
                             "        pass\n"
                             "print('Content-type: text/plain\\n')\n"
                             "print('fds', fds)\n");
    script("cgi-bin/signals.sh", "#!/bin/sh\n"
                                 "printf 'Content-type: text/plain\\n\\n'\n"
                                 "grep -E '^Sig(Blk|Ign)' /proc/self/status\n");
    struct sigaction ignore = {}, old_pipe = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, &old_mask);
    const int stray = open(".", O_RDONLY); // no O_CLOEXEC

    request("GET /cgi-bin/fds.py HTTP/1.0\r\n\r\n");
    cgi("fds.py");
    EXPECT_EQ(run_cgi(), "fds []\n");
    request("GET /cgi-bin/signals.sh HTTP/1.0\r\n\r\n");
    cgi("signals.sh");
    EXPECT_EQ(run_cgi(), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");

    close(stray);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
}

TEST_F(CgiTest, BodyReachesStandardInput) {
    script("cgi-bin/echo.sh", "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\n'\ncat\n");
    testkit::write_file("webpages/note.up", "the note\n");
    struct Case {
        const char *what;
        bool filter;
        const char *request;
        const char *body;  // held in memory
        const char *spool; // post file given by the agent, or NULL
        const char *input; // what the program reads
    };
    const Case cases[] = {
        {"CGI, body in memory: a line end after it", false, "POST /cgi-bin/echo.sh HTTP/1.0",
         "hello", nullptr, "hello\n"},
        {"CGI, no body: empty input", false, "GET /cgi-bin/echo.sh HTTP/1.0", "", nullptr, ""},
        {"CGI, spooled body", false, "POST /cgi-bin/echo.sh HTTP/1.0", "", "temp/spool.cgi",
         "spooled body\n"},
        {"filter POST: the body alone", true, "POST /note.up HTTP/1.0", "hello", nullptr, "hello"},
        {"filter GET: the file", true, "GET /note.up HTTP/1.0", "", nullptr, "the note\n"},
        {"filter HEAD: the file", true, "HEAD /note.up HTTP/1.0", "", nullptr, "the note\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        request(std::string(c.request) + "\r\nContent-type: text/plain\r\n\r\n", c.body);
        if (c.spool) {
            testkit::write_file(c.spool, c.input);
            context.post_file = mem_strdup(c.spool);
        }
        if (c.filter) {
            filter("/note.up", "cgi-bin/echo.sh");
            ASSERT_EQ(http_create_filter_process(&context), 0) << context.cgi_error;
            EXPECT_EQ(finish(), 1);
            EXPECT_EQ(http_reparse_output(&context), 0);
            EXPECT_EQ(body(), c.input);
        } else {
            cgi("echo.sh");
            EXPECT_EQ(run_cgi(), c.input);
        }
        if (c.spool) {
            EXPECT_STREQ(context.file_name, "temp/spool.cgo");
        }
        http_free_context(&context);
        http_init_context(&context);
        EXPECT_EQ(temp_files(), std::vector<std::string>{});
    }
}

TEST_F(CgiTest, FilterRunsItsProgramOverTheFile) {
    script("filters/upper.sh", "#!/bin/sh\n"
                               "for word in \"$@\"; do echo \"[$word]\"; done\n"
                               "echo \"SCRIPT_NAME=$SCRIPT_NAME\"\n"
                               "echo \"PATH_TRANSLATED=$PATH_TRANSLATED\"\n"
                               "echo \"CGI_STDIN=${CGI_STDIN-none}\"\n"
                               "tr a-z A-Z\n");
    testkit::write_file("webpages/docs/my note.up", "quiet words\n", 0644);
    request("GET /docs/my%20note.up HTTP/1.0\r\n\r\n");
    filter("/docs/my note.up", "filters/upper.sh --flag");

    ASSERT_EQ(http_create_filter_process(&context), 0) << context.cgi_error;
    EXPECT_STREQ(context.script_name, "/docs/my note.up") << "the URL from now on";
    EXPECT_EQ(finish(), 1);
    EXPECT_EQ(http_reparse_output(&context), 0);
    EXPECT_EQ(context.body_offset, 0);
    EXPECT_EQ(body(), "[--flag]\n"
                      "[webpages/docs/my note.up]\n"
                      "SCRIPT_NAME=/docs/my note.up\n"
                      "PATH_TRANSLATED=" +
                          dir + "/webpages/docs/my note.up\n" +
                          "CGI_STDIN=none\n"
                          "QUIET WORDS\n");
    EXPECT_EQ(testkit::read_file("webpages/docs/my note.up"), "quiet words\n");

    // Only GET, HEAD and POST run a filter.
    request("PUT /docs/my%20note.up HTTP/1.0\r\n\r\n", "new");
    filter("/docs/my note.up", "filters/upper.sh");
    EXPECT_EQ(http_create_filter_process(&context), -1);
    EXPECT_EQ(context.cgi_error, CGI_ERROR_INTERNAL);
    EXPECT_EQ(context.process, 0);
    http_free_context(&context);
    http_init_context(&context);
    EXPECT_EQ(temp_files(), std::vector<std::string>{});
}

TEST_F(CgiTest, QueryWordsBecomeArgumentsUnderPassargs) {
    const std::string show = "#!/bin/sh\n"
                             "printf 'Content-type: text/plain\\n\\n'\n"
                             "for word in \"$@\"; do echo \"[$word]\"; done\n";
    script("cgi-bin/args.sh", show);
    script("cgi-bin/a+b.sh", show);
    struct Case {
        const char *script;
        const char *query; // NULL: none
        const char *passargs;
        const char *arguments;
    };
    const Case cases[] = {
        {"args.sh", "a+b", "1", "[a]\n[b]\n"},
        {"args.sh", "a=b", "1", ""},
        {"args.sh", "x=1+y", "1", ""},
        {"args.sh", nullptr, "1", ""},
        {"args.sh", "a+b", "0", ""},
        {"args.sh", "a+b", "", "[a]\n[b]\n"}, // off only when it begins with "0"
        {"args.sh", "a|b<c>d", "1", "[a]\n[b]\n[c]\n[d]\n"},
        {"args.sh", "a;touch+made", "1", "[a;touch]\n[made]\n"},
        {"args.sh", "$(touch+made)", "1", "[$(touch]\n[made)]\n"},
        {"args.sh", "%3Cx%3E", "1", "[%3Cx%3E]\n"},
        {"a+b.sh", "x", "1", "[x]\n"},
        {"a+b.sh", nullptr, "1", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.script) + "?" + (c.query ? c.query : "(none)") + " passargs " +
                     c.passargs);
        set("cgi:passargs", c.passargs);
        request(std::string("GET /cgi-bin/") + c.script + (c.query ? "?" : "") +
                (c.query ? c.query : "") + " HTTP/1.0\r\n\r\n");
        cgi(c.script);
        EXPECT_EQ(run_cgi(), c.arguments);
    }
    EXPECT_FALSE(fs::exists("made"));
    EXPECT_FALSE(fs::exists("cgi-bin/made"));
}

TEST_F(CgiTest, UnredirectedProgramWritesItsFilesByName) {
    set("cgi:stdio", "0");
    set("cgi:workdir", "webpages");
    script("cgi-bin/named.sh",
           "#!/bin/sh\n"
           "{ printf 'Content-type: text/plain\\n\\n'; pwd; cat \"$CGI_STDIN\"; }"
           " > \"$CGI_STDOUT\"\n");
    request("POST /cgi-bin/named.sh HTTP/1.0\r\n\r\n", "in");
    cgi("named.sh");
    // The temporary directory is relative to the server's, not the program's.
    EXPECT_EQ(run_cgi(), dir + "/webpages\nin\n");
}

TEST_F(CgiTest, EndedAndFailedChildren) {
    struct Case {
        const char *what;
        const char *name;
        const char *text; // NULL: no such file
        mode_t mode;
        int started; // result of the start
        int state;   // the end's state
        int cgi_error;
        const char *body;
    };
    const Case cases[] = {
        {"a page, then exit status 1", "fails.sh",
         "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\npage\\n'\nexit 1\n", 0755, 0, 1,
         CGI_ERROR_NONE, "page\n"},
        {"no execute bit: run by the interpreter its first line names", "plain.py",
         "#!/usr/bin/env python3\nimport sys\nprint('Content-type: text/plain\\n')\n"
         "print(sys.stdin.read().upper())\n",
         0644, 0, 1, CGI_ERROR_NONE, "BODY\n\n"},
        {"killed by a signal", "killed.sh", "#!/bin/sh\nkill -KILL $$\n", 0755, 0, 2,
         CGI_ERROR_INTERRUPTED, nullptr},
        {"interpreter missing", "nointerp.cgi", "#!/nonexistent\necho hi\n", 0755, -1, 0,
         CGI_ERROR_NOT_FOUND, nullptr},
        {"no such program", "missing.cgi", nullptr, 0, -1, 0, CGI_ERROR_NOT_FOUND, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.text) testkit::write_file(std::string("cgi-bin/") + c.name, c.text, c.mode);
        request(std::string("POST /cgi-bin/") + c.name + " HTTP/1.0\r\n\r\n", "body");
        cgi(c.name);
        ASSERT_EQ(http_create_cgi_process(&context), c.started);
        if (c.started == 0) {
            EXPECT_EQ(finish(), c.state);
            if (c.body) {
                EXPECT_EQ(http_reparse_output(&context), 0);
                EXPECT_EQ(body(), c.body);
            }
        } else {
            EXPECT_EQ(context.process, 0);
            EXPECT_STREQ(context.file_name, (std::string("cgi-bin/") + c.name).c_str());
            EXPECT_FALSE(context.delete_file);
            EXPECT_EQ(context.post_file, nullptr);
            EXPECT_EQ(temp_files(), std::vector<std::string>{}) << "a failed start leaves nothing";
        }
        EXPECT_EQ(context.cgi_error, c.cgi_error);
        http_free_context(&context);
        http_init_context(&context);
        EXPECT_EQ(temp_files(), std::vector<std::string>{});
    }

    // No child at all.
    EXPECT_EQ(http_process_state(&context), 2);
    EXPECT_EQ(context.cgi_error, CGI_ERROR_INTERNAL);
}

TEST_F(CgiTest, ClosingEndsAChildThatStillRuns) {
    script("cgi-bin/sleeps.sh", "#!/bin/sh\necho $$ > ../pid.txt\nexec sleep 30\n");
    request("GET /cgi-bin/sleeps.sh HTTP/1.0\r\n\r\n");
    cgi("sleeps.sh");
    ASSERT_EQ(http_create_cgi_process(&context), 0);
    std::string pid;
    for (int round = 0; round < 3000 && pid.empty(); round++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pid = testkit::read_file("pid.txt");
    }
    ASSERT_FALSE(pid.empty());
    EXPECT_EQ(std::to_string(context.process) + "\n", pid) << "the script is the child itself";
    EXPECT_EQ(http_process_state(&context), 0);

    const pid_t child = context.process;
    http_close_process(&context);
    EXPECT_EQ(context.process, 0);
    EXPECT_EQ(kill(child, 0), -1) << "ended and reaped";
    EXPECT_EQ(errno, ESRCH);
    http_close_process(&context); // nothing left to do
}

TEST_F(CgiTest, DebugKeepsTheFilesForOwnerOnly) {
    set("cgi:debug", "1");
    script("cgi-bin/echo.sh", "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\n'\ncat\n");
    request("POST /cgi-bin/echo.sh HTTP/1.0\r\n\r\n", "kept");
    cgi("echo.sh");
    EXPECT_EQ(run_cgi(), "kept\n");
    http_free_context(&context);
    http_init_context(&context);

    const std::vector<std::string> files = temp_files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].substr(0, 4), "pipe");
    EXPECT_EQ(files[0].substr(8), ".cgi");
    EXPECT_EQ(files[1], files[0].substr(0, 8) + ".cgo");
    for (const std::string &name : files) {
        struct stat info;
        ASSERT_EQ(stat(("temp/" + name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
    EXPECT_EQ(testkit::read_file("temp/" + files[0]), "kept\n");
}

TEST_F(CgiTest, StartWithoutMemoryFailsCleanly) {
    script("cgi-bin/echo.sh", "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\n'\ncat\n");
    // Every allocation of the start fails in turn, until none does.
    int result = -1;
    for (int nth = 1; nth < 1000 && result != 0; nth++) {
        SCOPED_TRACE(nth);
        request("POST /cgi-bin/echo.sh?a+b HTTP/1.0\r\nUser-Agent: x\r\n\r\n", "a=1");
        cgi("echo.sh");
        {
            testkit::FailAllocations failing(nth);
            result = http_create_cgi_process(&context);
        }
        if (result == 0) break;
        EXPECT_TRUE(context.cgi_error == CGI_ERROR_RESOURCES ||
                    context.cgi_error == CGI_ERROR_NOT_FOUND)
            << context.cgi_error;
        EXPECT_EQ(context.process, 0);
        EXPECT_EQ(temp_files(), std::vector<std::string>{});
    }
    ASSERT_EQ(result, 0);
    EXPECT_EQ(finish(), 1);
    EXPECT_EQ(http_reparse_output(&context), 0);
    EXPECT_EQ(body(), "a=1\n");
}

// -- The environment ----------------------------------------------------------

// The environment block as a child sees it: the first of equal names wins.
struct Block {
    std::vector<std::string> names; // in block order
    Lines values;
};

Block block_of(SYMBOL_TABLE *table) {
    Block block;
    STRING_TABLE strings = symb2env(table);
    EXPECT_NE(strings, nullptr);
    for (char **text = strings; text && *text; text++) {
        const std::string entry = *text;
        const size_t equals = entry.find('=');
        block.names.push_back(entry.substr(0, equals));
        block.values.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
    strtfree(strings);
    sym_delete_table(table);
    return block;
}

TEST_F(CgiTest, EnvironmentFollowsTheSettings) {
    testkit::ScopedEnv inherited("CGI_TEST_INHERITED", "yes");
    testkit::ScopedEnv stale("QUERY_STRING", "stale");
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, const char *>> settings;
        const char *request;
        const char *body;
        bool filter;
        std::vector<std::pair<const char *, const char *>> present;
        std::vector<const char *> absent;
    };
    const char *get = "GET /cgi-bin/env.sh/info?q HTTP/1.1\r\nUser-Agent: UA\r\n\r\n";
    const char *post = "POST /cgi-bin/env.sh HTTP/1.1\r\nUser-Agent: UA\r\n\r\n";
    const Case cases[] = {
        {"defaults",
         {},
         get,
         "",
         false,
         {{"HTTP_USER_AGENT", "UA"},
          {"QUERY_STRING", "q"},
          {"CGI_TEST_INHERITED", "yes"},
          {"REMOTE_USER", "-"},
          {"CONTENT_LENGTH", "0"},
          {"CONTENT_TYPE", ""},
          {"PATH_TRANSLATED", "/webpages/info"}},
         {"FORM_A"}},
        {"no request fields", {{"cgi:http-fields", "0"}}, get, "", false, {}, {"HTTP_USER_AGENT"}},
        {"empty field prefix: the built-in one",
         {{"cgi:http-prefix", ""}},
         get,
         "",
         false,
         {{"HTTP_USER_AGENT", "UA"}},
         {"USER_AGENT"}},
        {"own field prefix",
         {{"cgi:http-prefix", "REQ_"}},
         get,
         "",
         false,
         {{"REQ_USER_AGENT", "UA"}},
         {}},
        {"form fields",
         {},
         post,
         "a=1&b=x%20y",
         false,
         {{"FORM_A", "1"}, {"FORM_B", "x y"}, {"REQUEST_METHOD", "POST"}},
         {"QUERY_STRING"}},
        {"empty form prefix: the built-in one",
         {{"cgi:form-prefix", ""}},
         post,
         "path=/evil",
         false,
         {{"FORM_PATH", "/evil"}},
         {}},
        {"no form fields", {{"cgi:form-fields", "0"}}, post, "a=1", false, {}, {"FORM_A"}},
        {"body as the query",
         {{"cgi:form-query", "1"}},
         post,
         "a=1",
         false,
         {{"QUERY_STRING", "a=1"}},
         {}},
        {"empty query",
         {},
         "GET /cgi-bin/env.sh? HTTP/1.0\r\n\r\n",
         "",
         false,
         {{"QUERY_STRING", ""}},
         {}},
        {"not inherited", {{"cgi:environment", "0"}}, get, "", false, {}, {"CGI_TEST_INHERITED"}},
        {"configured",
         {{"cgi-environment:my-setting", "x"}},
         get,
         "",
         false,
         {{"MY_SETTING", "x"}},
         {}},
        {"filter", {}, get, "", true, {{"PATH_TRANSLATED", "/webpages/cgi-bin/env.sh/info"}}, {}},
        {"MS-DOS style",
         {{"cgi:msdos-style", "1"}},
         get,
         "",
         false,
         {{"SCRIPT_NAME", "\\cgi-bin\\env.sh"}, {"PATH_INFO", "/info"}},
         {}},
        {"host name without Host field",
         {{"server:hostname", "example.org"}},
         "HEAD /cgi-bin/env.sh HTTP/1.0\r\n\r\n",
         "",
         false,
         {{"SERVER_NAME", "example.org"},
          {"SERVER_URL", "http://example.org:8080/"},
          {"REQUEST_METHOD", "HEAD"}},
         {"QUERY_STRING"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &[key, value] : c.settings) set(key, value);
        request(c.request, c.body);
        cgi("env.sh", "/info");
        SYMBOL_TABLE *table_made = add_cgi_environment(&context, c.filter);
        ASSERT_NE(table_made, nullptr);
        Block block = block_of(table_made);
        for (const auto &[name, value] : c.present) {
            auto found = block.values.find(name);
            ASSERT_NE(found, block.values.end()) << name;
            // Paths beginning with "/webpages" are below the directory.
            const std::string wanted =
                strncmp(value, "/webpages", 9) == 0 ? dir + value : std::string(value);
            EXPECT_EQ(found->second, wanted) << name;
        }
        for (const char *name : c.absent) EXPECT_EQ(block.values.count(name), 0u) << name;
        for (const auto &setting : c.settings)
            sym_delete_symbol(table, sym_lookup_symbol(table, setting.first));
    }
}

TEST_F(CgiTest, EnvironmentOrderPortsAndPeer) {
    testkit::ScopedEnv inherited("PATH", "/usr/bin:/bin");
    set("cgi-environment:path", "/configured");
    request("GET /cgi-bin/env.sh HTTP/1.1\r\nHost: www.example.org:8080\r\nPath: header\r\n\r\n");
    cgi("env.sh");
    // A real connection from 127.0.0.2.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7f000002);
    ASSERT_EQ(bind(client, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    context.socket = accept(listener, nullptr, nullptr);
    ASSERT_GE(context.socket, 0);

    Block block = block_of(add_cgi_environment(&context, FALSE));
    EXPECT_EQ(block.values["REMOTE_ADDR"], "127.0.0.2");
    EXPECT_EQ(block.values["REMOTE_HOST"], "127.0.0.2");
    EXPECT_EQ(block.values["SERVER_NAME"], "www.example.org");
    // The server's variables first, then request fields, configured and
    // inherited ones; names alike only once converted both stay, the
    // later-added first.
    auto position = [&](const std::string &name) {
        return std::find(block.names.begin(), block.names.end(), name) - block.names.begin();
    };
    EXPECT_LT(position("SERVER_SOFTWARE"), position("HTTP_PATH"));
    EXPECT_LT(position("HTTP_PATH"), position("PATH"));
    EXPECT_EQ(std::count(block.names.begin(), block.names.end(), "PATH"), 2);
    EXPECT_EQ(block.values["PATH"], "/configured");

    // The port the request came in on; over the secure service its own.
    context.port = 80;
    block = block_of(add_cgi_environment(&context, FALSE));
    EXPECT_EQ(block.values["SERVER_PORT"], "80");
    EXPECT_EQ(block.values["SERVER_URL"], "http://www.example.org/");
    context.secure = TRUE;
    context.ssl_port = 8443;
    block = block_of(add_cgi_environment(&context, FALSE));
    EXPECT_EQ(block.values["SERVER_PORT"], "8443");
    EXPECT_EQ(block.values["SERVER_SECURITY"], "SSL");
    context.secure = FALSE;

    close(context.socket);
    context.socket = 0;
    close(client);
    close(listener);
}

// -- Program output ------------------------------------------------------------

struct OutputCase {
    const char *what;
    std::string output;
    int result;
    int response;
    const char *status; // cgi_status, NULL none
    bool full;          // cgi_header
    std::vector<std::string> fields;
    std::string body;
    const char *url = "/cgi-bin/x.sh";
    const char *query = "old=1";
};

void expect_reparsed(const HTTP_CONTEXT &context, const OutputCase &c, int result,
                     const std::string &body) {
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(context.response, c.response);
    if (c.status)
        EXPECT_STREQ(context.cgi_status, c.status);
    else
        EXPECT_EQ(context.cgi_status, nullptr);
    EXPECT_EQ(context.cgi_header, c.full);
    EXPECT_TRUE(context.output_headers);
    EXPECT_EQ(fields_of(context.headers), c.fields);
    if (c.result == 0) {
        EXPECT_EQ(body, c.body);
    }
    EXPECT_STREQ(context.url, c.url);
    if (c.query)
        EXPECT_STREQ(context.query, c.query);
    else
        EXPECT_EQ(context.query, nullptr);
    const char *dot = context.url ? strrchr(context.url, '.') : nullptr;
    if (c.result == 1) {
        EXPECT_EQ(context.extension, dot);
    }
}

TEST_F(CgiTest, OutputFileIsReadBack) {
    const std::string long_value(5000, 'a');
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
        request("GET /cgi-bin/x.sh?old=1 HTTP/1.0\r\nUser-Agent: UA\r\n\r\n");
        context.url_type = URL_TYPE_CGI;
        context.file_name = mem_strdup("temp/out.cgo");
        context.delete_file = TRUE;
        testkit::write_file("temp/out.cgo", c.output);
        const int result = http_reparse_output(&context);
        expect_reparsed(context, c, result, body());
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
    EXPECT_EQ(http_reparse_output(&context), 0);
    EXPECT_EQ(context.response, HTTP_500);
    EXPECT_EQ(context.cgi_error, CGI_ERROR_INTERNAL);
    EXPECT_EQ(context.file_size, 0);
}

TEST_F(CgiTest, ReplyInMemoryIsReadBack) {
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
        context.file_size = static_cast<long>(reply.size());
        const int result = http_reparse_buffer(&context, reply.data());
        const std::string text(reply.begin(), reply.end());
        const std::string rest = c.result == 0
                                     ? text.substr(static_cast<size_t>(context.body_offset),
                                                   static_cast<size_t>(context.file_size))
                                     : "";
        expect_reparsed(context, c, result, rest);
    }
}

} // namespace
