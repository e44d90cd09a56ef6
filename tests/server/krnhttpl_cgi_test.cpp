// CGI and filter programs: real children started from scripts the tests
// write, polled to their end and their output read back into the context.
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
#include <sys/statvfs.h>
#include <unistd.h>

#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_resp.h"
#include "tests/server/context_fixture.h"
#include "utl/utlenv.h"
#include "utl/utlmem.h"
#include "utl/utlstr.h"

// Runs real programs through http_create_cgi_process and http_create_filter_process and checks
// what they were given and what comes back. A test writes a script, makes a request, names the
// program with cgi() or filter(), starts it, polls with finish() until it has ended, and then
// reads the output with http_reparse_output() and body(); run_cgi() gives the body in one step.
// The context carries the state between these calls: the child's process number, the output file
// and the error. Ending the request has to remove the temporary files, which many tests check
// last. The test of free disk blocks needs neither context nor child.
static const char module_name[] = "krnhttpl_cgi_test";

namespace krnhttpl_cgi_test {
namespace {

// -- Children ----------------------------------------------------------------

TEST_F(CgiTest, ProgramGetsRequestEnvironmentAndItsOutputIsReadBack) {
    testkit::ScopedEnv inherited("CGI_TEST_INHERITED", "yes");
    // The request has a query of its own, and x=1 must reach the child instead of this value.
    testkit::ScopedEnv stale("QUERY_STRING", "stale");
    // The body is the child's environment, one variable per line. The working directory is added
    // as one more line of the same form, so that variables_of reads both.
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

    // Stops the test on failure, as without a child there is nothing to poll or read.
    ASSERT_EQ(http_create_cgi_process(&context), 0);
    EXPECT_EQ(context.cgi_error, CGI_ERROR_NONE);
    EXPECT_NE(context.process, 0);
    EXPECT_TRUE(context.delete_file);
    // Until the start file_name is the program; from here on it is the file the output goes to.
    // The copy is kept because the expected names below are made from it.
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
    // Input and output share one name up to the last letter, so cutting the "o" and adding "i"
    // gives the input file.
    const std::string input = output.substr(0, output.size() - 1) + "i"; // .cgi
    // Some values are derived: REMOTE_USER is the part of a:b before the colon, SERVER_NAME is the
    // Host field without its port, and PATH_TRANSLATED is the extra path /a/b put below the
    // document root.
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
    // The first two would hand the client's credentials to the program. HTTP_PROXY is a name many
    // HTTP clients read as their proxy setting, so a request field must not be able to set it.
    for (const char *name : {"HTTP_AUTHORIZATION", "HTTP_PROXY_AUTHORIZATION", "HTTP_PROXY"})
        EXPECT_EQ(env.count(name), 0u) << name;

    // The start writes a line to the log that also serves as the child's standard error.
    EXPECT_NE(testkit::read_file("cgierr.log").find("About to run: "), std::string::npos);
    // Freed here and not left to the fixture, so that the removal of the files can be checked.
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
    // Blocked and ignored signals and open descriptors all pass through exec. The server's side is
    // given one of each, so the child starts clean only if the start undoes them.
    struct sigaction ignore = {}, old_pipe = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, &old_mask);
    // Would show up as a number in the list that fds.py prints if the child kept it.
    const int stray = open(".", O_RDONLY); // no O_CLOEXEC

    request("GET /cgi-bin/fds.py HTTP/1.0\r\n\r\n");
    cgi("fds.py");
    EXPECT_EQ(run_cgi(), "fds []\n");
    request("GET /cgi-bin/signals.sh HTTP/1.0\r\n\r\n");
    cgi("signals.sh");
    // Signal n is bit n - 1 in these masks. On common Linux platforms a SIGUSR1 still blocked
    // would show as 200 in the first, and a SIGPIPE still ignored as 1000 in the second.
    EXPECT_EQ(run_cgi(), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");

    close(stray);
    // The mask and the signal action belong to the whole test process, so both are put back for
    // the tests that follow.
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
        // Also what is written to the spool file, for the row that has one.
        const char *input; // what the program reads
    };
    // A body held in memory gets a line end only for a CGI program: "hello" is read as "hello\n"
    // there and as "hello" by a filter. A filter without a body reads the requested file, for HEAD
    // as well as for GET.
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
            // Set after request(), on the context that the new request has made, and as an
            // allocated copy because the context takes the name over.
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
        // The output is named after the spool file: temp/spool.cgi leads to temp/spool.cgo, not to
        // a newly made name.
        if (c.spool) {
            EXPECT_STREQ(context.file_name, "temp/spool.cgo");
        }
        next_request();
        // The spool file must be gone too, although it was the agent that made it.
        EXPECT_EQ(temp_files(), std::vector<std::string>{});
    }
}

TEST_F(CgiTest, FilterRunsItsProgramOverTheFile) {
    // Prints its arguments, then three variables, then its input in capitals, so the body shows in
    // this order what the program was given.
    script("filters/upper.sh", "#!/bin/sh\n"
                               "for word in \"$@\"; do echo \"[$word]\"; done\n"
                               "echo \"SCRIPT_NAME=$SCRIPT_NAME\"\n"
                               "echo \"PATH_TRANSLATED=$PATH_TRANSLATED\"\n"
                               "echo \"CGI_STDIN=${CGI_STDIN-none}\"\n"
                               "tr a-z A-Z\n");
    testkit::write_file("webpages/docs/my note.up", "quiet words\n", 0644);
    request("GET /docs/my%20note.up HTTP/1.0\r\n\r\n");
    // The words after the program's name become its first arguments, and the file follows as the
    // last one. Its name holds a space and must still arrive as a single word.
    filter("/docs/my note.up", "filters/upper.sh --flag");

    ASSERT_EQ(http_create_filter_process(&context), 0) << context.cgi_error;
    EXPECT_STREQ(context.script_name, "/docs/my note.up") << "the URL from now on";
    EXPECT_EQ(finish(), 1);
    EXPECT_EQ(http_reparse_output(&context), 0);
    // The first line, "[--flag]", is no header field, so the output is body from its first byte.
    EXPECT_EQ(context.body_offset, 0);
    // CGI_STDIN is not set here: the input is the requested file itself, not a temporary copy.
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
    // Refused before any child runs: there is no process number, and below no temporary file is
    // left, though the request had a body.
    EXPECT_EQ(http_create_filter_process(&context), -1);
    EXPECT_EQ(context.cgi_error, CGI_ERROR_INTERNAL);
    EXPECT_EQ(context.process, 0);
    next_request();
    EXPECT_EQ(temp_files(), std::vector<std::string>{});
}

// Each script prints one line per argument, so the body shows exactly how the query was split.
TEST_F(CgiTest, QueryWordsBecomeArgumentsUnderPassargs) {
    const std::string show = "#!/bin/sh\n"
                             "printf 'Content-type: text/plain\\n\\n'\n"
                             "for word in \"$@\"; do echo \"[$word]\"; done\n";
    script("cgi-bin/args.sh", show);
    // The "+" in this name must not be split; only what follows the "?" is turned into words.
    script("cgi-bin/a+b.sh", show);
    struct Case {
        const char *script;
        const char *query; // NULL: none
        const char *passargs;
        const char *arguments;
    };
    // A "=" anywhere in the query means no arguments at all, as in "x=1+y". Otherwise it is split
    // at "+", "|", "<" and ">". Other characters stay as they are: "a;touch+made" gives "a;touch"
    // and "made", and %3C is split neither before nor after decoding, since it is passed on
    // undecoded.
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
        // Without a query the "?" is left out as well, so the NULL rows test a missing query and
        // not an empty one.
        request(std::string("GET /cgi-bin/") + c.script + (c.query ? "?" : "") +
                (c.query ? c.query : "") + " HTTP/1.0\r\n\r\n");
        cgi(c.script);
        EXPECT_EQ(run_cgi(), c.arguments);
    }
    // Had a shell read the words, "touch made" would have left this file, either in the server's
    // directory or in the program's own; both are checked.
    EXPECT_FALSE(fs::exists("made"));
    EXPECT_FALSE(fs::exists("cgi-bin/made"));
}

TEST_F(CgiTest, UnredirectedProgramWritesItsFilesByName) {
    set("cgi:stdio", "0");
    set("cgi:workdir", "webpages");
    // With cgi:stdio off the program has to open its files itself, by the names in its
    // environment. It runs in webpages, so these names work only if they are full paths.
    script("cgi-bin/named.sh",
           "#!/bin/sh\n"
           "{ printf 'Content-type: text/plain\\n\\n'; pwd; cat \"$CGI_STDIN\"; }"
           " > \"$CGI_STDOUT\"\n");
    // The body "in" is stored with a line end after it, hence "in\n" in the output below.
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
        // 0 or -1. With -1 there is no child, and the state and the body of the row aren't used.
        int started; // result of the start
        // 1 for a program that ended by itself, whatever its exit status, and 2 for one that a
        // signal killed.
        int state;   // the end's state
        int cgi_error;
        const char *body;
    };
    // In the Python row "body" reaches the program as "body\n"; print adds a second line end after
    // the capitals, so "BODY\n\n" comes back.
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
        // A request with a body, so that a start that fails has input to clear away.
        request(std::string("POST /cgi-bin/") + c.name + " HTTP/1.0\r\n\r\n", "body");
        cgi(c.name);
        // A program that can't be executed is reported by the start itself, not later as a child
        // that ended at once.
        ASSERT_EQ(http_create_cgi_process(&context), c.started);
        if (c.started == 0) {
            EXPECT_EQ(finish(), c.state);
            // The killed program wrote nothing, so its row has no output to read back.
            if (c.body) {
                EXPECT_EQ(http_reparse_output(&context), 0);
                EXPECT_EQ(body(), c.body);
            }
        } else {
            EXPECT_EQ(context.process, 0);
            EXPECT_STREQ(context.file_name, (std::string("cgi-bin/") + c.name).c_str());
            // file_name is the program again after a failed start. If this flag were set, freeing
            // the context would delete the program itself.
            EXPECT_FALSE(context.delete_file);
            EXPECT_EQ(context.post_file, nullptr);
            EXPECT_EQ(temp_files(), std::vector<std::string>{}) << "a failed start leaves nothing";
        }
        EXPECT_EQ(context.cgi_error, c.cgi_error);
        next_request();
        EXPECT_EQ(temp_files(), std::vector<std::string>{});
    }

    // No child at all.
    EXPECT_EQ(http_process_state(&context), 2);
    EXPECT_EQ(context.cgi_error, CGI_ERROR_INTERNAL);
}

// A program's output counts as cut by a full disk when its file system has
// no block left for a writer without privileges, and only when that file
// system counts blocks at all.
TEST(CgiOutputSpace, CutOnlyWhenNoBlockIsLeft) {
    const struct {
        const char *what;
        fsblkcnt_t blocks, free, available;
        bool cut;
    } cases[] = {
        {"full", 256, 0, 0, true},
        {"only the blocks kept for the privileged left", 1000, 50, 0, true},
        {"one block left", 1000, 1, 1, false},
        {"plenty left", 1000, 900, 850, false},
        {"no blocks counted (a virtual file system)", 0, 0, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        struct statvfs fs = {};
        fs.f_blocks = c.blocks;
        // The count with the reserved blocks, which must not decide: in the second row 50 are free
        // but none is available, and that counts as full.
        fs.f_bfree = c.free;
        fs.f_bavail = c.available;
        EXPECT_EQ(http_no_block_left(fs), c.cut);
    }
    // /proc is such a file system: output there would never count as cut.
    struct statvfs proc;
    ASSERT_EQ(statvfs("/proc", &proc), 0);
    EXPECT_FALSE(http_no_block_left(proc));
}

TEST_F(CgiTest, ClosingEndsAChildThatStillRuns) {
    // exec puts sleep in the place of the shell, so the number written by $$ is also that of the
    // sleeping program and ending this one process is enough. The file goes one directory up
    // because the program runs in cgi-bin.
    script("cgi-bin/sleeps.sh", "#!/bin/sh\necho $$ > ../pid.txt\nexec sleep 30\n");
    request("GET /cgi-bin/sleeps.sh HTTP/1.0\r\n\r\n");
    cgi("sleeps.sh");
    ASSERT_EQ(http_create_cgi_process(&context), 0);
    std::string pid;
    // Waits up to 3000 times 10 ms, about 30 seconds, for the script to write its number; until
    // then the file is missing or empty.
    for (int round = 0; round < 3000 && pid.empty(); round++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pid = testkit::read_file("pid.txt");
    }
    ASSERT_FALSE(pid.empty());
    // echo ends the number with a line end, so one is added here for the comparison.
    EXPECT_EQ(std::to_string(context.process) + "\n", pid) << "the script is the child itself";
    EXPECT_EQ(http_process_state(&context), 0);

    // Copied first, since closing sets the number in the context to 0.
    const pid_t child = context.process;
    http_close_process(&context);
    EXPECT_EQ(context.process, 0);
    // Signal 0 sends nothing and only asks whether the process exists. An ended child that nobody
    // has waited for would still be found, so ESRCH shows that it was reaped as well.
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
    // This would normally remove both files; with cgi:debug on they have to outlast the request.
    next_request();

    const std::vector<std::string> files = temp_files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].substr(0, 4), "pipe");
    // The shared stem is 8 characters long, "pipe" and four more, and the input file comes first
    // because .cgi sorts before .cgo.
    EXPECT_EQ(files[0].substr(8), ".cgi");
    EXPECT_EQ(files[1], files[0].substr(0, 8) + ".cgo");
    for (const std::string &name : files) {
        struct stat info;
        ASSERT_EQ(stat(("temp/" + name).c_str(), &info), 0);
        // The files hold request bodies and program output and stay behind, so neither the group
        // nor others may read them.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
    EXPECT_EQ(testkit::read_file("temp/" + files[0]), "kept\n");
}

// Finds by trial how many allocations a start needs, and checks after each failed attempt that no
// process and no file is left.
TEST_F(CgiTest, StartWithoutMemoryFailsCleanly) {
    script("cgi-bin/echo.sh", "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\n'\ncat\n");
    // Every allocation of the start fails in turn, until none does.
    int result = -1;
    // Round nth makes the nth allocation fail. Once the start needs fewer than nth, nothing fails
    // and the result is 0; the limit of 1000 only keeps the loop from running on for ever.
    for (int nth = 1; nth < 1000 && result != 0; nth++) {
        SCOPED_TRACE(nth);
        // Made anew for each round, outside the failing part. The query, the field and the body
        // give the start arguments, variables and input to allocate.
        request("POST /cgi-bin/echo.sh?a+b HTTP/1.0\r\nUser-Agent: x\r\n\r\n", "a=1");
        cgi("echo.sh");
        {
            // Ends with the inner block, so that the checks after it can allocate again.
            testkit::FailAllocations failing(nth);
            result = http_create_cgi_process(&context);
        }
        // Leaves before the checks for a failed start; the child that has now been started is
        // followed to its end below.
        if (result == 0) break;
        // Which of the two it is depends on the allocation that failed, so both are accepted.
        EXPECT_TRUE(context.cgi_error == CGI_ERROR_RESOURCES ||
                    context.cgi_error == CGI_ERROR_NOT_FOUND)
            << context.cgi_error;
        EXPECT_EQ(context.process, 0);
        EXPECT_EQ(temp_files(), std::vector<std::string>{});
    }
    // Tells a start that succeeded from a loop that merely reached its limit.
    ASSERT_EQ(result, 0);
    EXPECT_EQ(finish(), 1);
    EXPECT_EQ(http_reparse_output(&context), 0);
    EXPECT_EQ(body(), "a=1\n");
}

} // namespace
} // namespace krnhttpl_cgi_test
