// Resource updates on a temporary web tree: PUT from memory and from a
// spool file, DELETE, MOVE and COPY with their targets, the "content-"
// fields, the preconditions, unsafe targets, and files replaced whole or
// not at all.
#include "server/krnhttpl_update.h"

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "server/krnhttpl_resp.h"
#include "tests/server/context_fixture.h"
#include "tests/testkit.h"
#include "utl/utlmime.h"

// Runs http_update_resource on real files below "webpages" and judges it by three things: the
// return value, the response code and the files left behind. The fixture's update helper parses a
// request, attaches a spool file if one is named, maps the URL to a path and makes the call;
// status then reads the code the call left in the context. tree takes a picture of a directory, so
// that a refused request can be shown to have changed nothing. Cases in a loop share one web tree,
// so those that alter it put it back before the next one.
static const char module_name[] = "krnhttpl_update_test";

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;

namespace {

// What lies below a directory: relative path -> content, "<dir>" for a
// directory.
std::map<std::string, std::string> tree(const std::string &root) {
    std::map<std::string, std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        found[name] = entry.is_directory() ? "<dir>" : read_file(entry.path().string());
    }
    return found;
}

// The same seed gives the same bytes on each run, so a failure can be repeated. The cast keeps the
// low eight bits of each number, so zero bytes and line ends can occur anywhere in the body.
std::string random_bytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char &byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// A web root "webpages" with the directories "upload", "upload/sub" and
// "other"; requests are parsed and mapped below it as the agent does.
class UpdateTest : public testkit::ContextTest {
  protected:
    UpdateTest() : ContextTest("krnhttpl_update") {}
    void SetUp() override {
        ContextTest::SetUp();
        fs::create_directories("webpages/upload/sub");
        fs::create_directories("webpages/other");
    }

    // Parses the request (its lines each ending in CR LF, the empty line
    // added here) with the body in memory, or spooled to the named file
    // holding `length` body bytes, maps its URL and runs the update.
    int update(const std::string &head, const std::string &body = "", const std::string &spool = "",
               int32_t length = 0) {
        // A helper that returns a value cannot use the ASSERT macros, so a failed parse is
        // reported here and the function goes on.
        EXPECT_TRUE(parse(head + "\r\n", body)) << head;
        if (!spool.empty()) {
            // The parser saw no body in this case. Length and file are set by hand afterwards, and
            // the length must count the body alone, without the line end behind it in the spool.
            context.content_length = length;
            context.post_file = mem_strdup(spool.c_str());
        }
        std::string mapped = std::string("webpages") + context.url;
        // "/upload/" becomes "webpages/upload", the path of the directory. The URL in the context
        // keeps its slash.
        if (mapped.back() == '/') mapped.pop_back();
        context.file_name = mem_strdup(mapped.c_str());
        return http_update_resource(&context);
    }
    // The response member is an index into http_response, not the number itself; the code found
    // there is text, such as "201". Its first digit is what the tests use to tell success from
    // refusal.
    const char *status() const { return http_response[context.response].code; }
};

TEST_F(UpdateTest, PutStoresExactlyTheBody) {
    // An empty body answers 204 whether or not the file existed, and the file must still be
    // created or emptied. With a body, 201 stands for a new file and 200 for a replaced one. The
    // old content longer than the new would show a file that was overwritten without being cut.
    const struct {
        const char *what;
        const char *before; // NULL: no file yet
        std::string body;
        const char *code;
    } cases[] = {
        {"new file", nullptr, "hello", "201"},
        {"existing file", "old content, longer than the new", "new", "200"},
        {"binary body", "x", std::string("a\r\nb\n\xff", 6), "200"},
        {"no body, new file", nullptr, "", "204"},
        {"no body, existing file", "old", "", "204"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The case before has left its file here, and a case whose "before" is null needs it gone.
        fs::remove("webpages/upload/a.txt");
        if (c.before) write_file("webpages/upload/a.txt", c.before);
        EXPECT_EQ(update("PUT /upload/a.txt HTTP/1.1\r\n", c.body), 0);
        EXPECT_STREQ(status(), c.code);
        EXPECT_EQ(read_file("webpages/upload/a.txt"), c.body);
        // For an empty body the count also proves that the file exists, which comparing its
        // content with "" might not.
        EXPECT_EQ(tree("webpages/upload").size(), 2u); // a.txt and sub: no temporary file
    }
}

TEST_F(UpdateTest, SpooledPutLeavesTheSpoolsLineEndOut) {
    // The agent's spool holds the body and one line end after it.
    const std::string body = random_bytes(40000, 1);
    // The spool is 40001 bytes long and the request says 40000. The stored file must be equal to
    // the body, so the last byte has to be left behind.
    write_file("pipe0001.cgi", body + "\n");
    // The counter is global and may already hold something, so the checks below work with the
    // difference.
    const int32_t transferred = transfer_size;
    EXPECT_EQ(update("PUT /upload/big.bin HTTP/1.1\r\n", "", "pipe0001.cgi", 40000), 0);
    EXPECT_STREQ(status(), "201");
    EXPECT_EQ(read_file("webpages/upload/big.bin"), body);

    // Onto the existing file: replaced, not refused.
    const std::string second = random_bytes(40000, 2);
    write_file("pipe0002.cgi", second + "\n");
    EXPECT_EQ(update("PUT /upload/big.bin HTTP/1.1\r\n", "", "pipe0002.cgi", 40000), 0);
    EXPECT_STREQ(status(), "200");
    EXPECT_EQ(read_file("webpages/upload/big.bin"), second);
    EXPECT_EQ(transfer_size, transferred); // spooled bytes are not counted

    // A body held in memory is counted.
    EXPECT_EQ(update("PUT /upload/small.bin HTTP/1.1\r\n", std::string(2048, 'x')), 0);
    // 2048 bytes raise the counter by 2, so it counts in units of 1024 bytes.
    EXPECT_EQ(transfer_size, transferred + 2);
}

TEST_F(UpdateTest, FailedPutKeepsTheOldFile) {
    write_file("webpages/upload/a.txt", "old");
    // This spool holds 21 bytes. That is too few for the first case, which claims 40000, but
    // enough for the last, which claims 4, so a short spool is not what refuses the directory
    // there.
    write_file("short.cgi", "only part of the body");
    const struct {
        const char *what;
        const char *spool;
        int32_t length;
        const char *url;
    } cases[] = {
        {"spool shorter than the body", "short.cgi", 40000, "/upload/a.txt"},
        {"spool missing", "gone.cgi", 40000, "/upload/a.txt"},
        {"target is a directory", "short.cgi", 4, "/upload/sub"},
    };
    // Taken once for all cases: each of them must fail without a trace, so there is nothing to
    // restore in between. A half-written temporary file would make the maps differ.
    const auto before = tree("webpages");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(update(std::string("PUT ") + c.url + " HTTP/1.1\r\n", "", c.spool, c.length), -1);
        EXPECT_STREQ(status(), "403");
        EXPECT_EQ(tree("webpages"), before);
    }
}

TEST_F(UpdateTest, ReplacedFilesKeepTheirPermissions) {
    write_file("webpages/upload/a.txt", "old");
    // 0640 is chosen because no new file would get it under the mask below, so finding it
    // afterwards means that it was carried over from the replaced file.
    chmod("webpages/upload/a.txt", 0640);
    // Fixes the mode of new files at 0666 without 022, which is 0644, whatever mask the tests are
    // started with. The mask belongs to the whole process, so it is put back as soon as the three
    // updates are done, before any check that could leave the test.
    const mode_t old_mask = umask(022);
    EXPECT_EQ(update("PUT /upload/a.txt HTTP/1.1\r\n", "new"), 0);
    EXPECT_EQ(update("PUT /upload/n.txt HTTP/1.1\r\n", "new"), 0);
    EXPECT_EQ(update("COPY /upload/a.txt HTTP/1.1\r\nDestination: c.txt\r\n"), 0);
    umask(old_mask);
    struct stat info;
    ASSERT_EQ(stat("webpages/upload/a.txt", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    ASSERT_EQ(stat("webpages/upload/n.txt", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    ASSERT_EQ(stat("webpages/upload/c.txt", &info), 0);
    // The copy is a new file and gets the mode of one; the 0640 of its source is not passed on.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(UpdateTest, ContentFieldsNotAcceptedRefuseTheUpdate) {
    // Fields are judged in the order they are sent, and the first that is not accepted decides.
    // The last two cases show it: an unknown field before Content-Range gives 400, the same two
    // the other way round give 501. Accepted fields in front do not change this.
    const struct {
        const char *fields;
        const char *code;
    } cases[] = {
        {"Content-Type: text/plain\r\nContent-Language: en\r\nContent-MD5: x\r\n", "201"},
        {"Content-Range: bytes 0-1/2\r\n", "501"},
        {"Content-Encoding: gzip\r\n", "501"},
        {"Content-Base: /\r\n", "501"},
        {"Content-Foo: 1\r\n", "400"},
        {"Content-Type: text/plain\r\nContent-Foo: 1\r\nContent-Range: bytes 0-1/2\r\n", "400"},
        {"Content-Range: bytes 0-1/2\r\nContent-Foo: 1\r\n", "501"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fields);
        fs::remove("webpages/upload/a.txt");
        const int result = update(std::string("PUT /upload/a.txt HTTP/1.1\r\n") + c.fields, "hi");
        EXPECT_STREQ(status(), c.code);
        // One flag stands for all three results: a code beginning with "2" goes with a return of 0
        // and a file that exists, any other with -1 and no file.
        const bool done = c.code[0] == '2';
        EXPECT_EQ(result, done ? 0 : -1);
        EXPECT_EQ(fs::exists("webpages/upload/a.txt"), done);
    }
}

TEST_F(UpdateTest, DeleteMoveAndCopy) {
    // Every case starts from upload/a.txt "A", upload/b.txt "B" (when
    // asked) and the empty directories upload/sub and upload/sub2; `after`
    // lists upload's files.
    const struct {
        const char *what;
        std::string request;
        bool with_b;
        const char *code;
        // Names files alone; the two directories are added before the comparison, so they need not
        // be repeated in each case. An empty map means that upload holds nothing but them.
        std::map<std::string, std::string> after;
    } cases[] = {
        {"delete", "DELETE /upload/a.txt HTTP/1.1\r\n", false, "200", {}},
        {"delete missing", "DELETE /upload/none.txt HTTP/1.1\r\n", false, "404", {{"a.txt", "A"}}},
        {"move",
         "MOVE /upload/a.txt HTTP/1.1\r\nDestination: b.txt\r\n",
         false,
         "200",
         {{"b.txt", "A"}}},
        {"move by path",
         "MOVE /upload/a.txt HTTP/1.1\r\nDestination: /upload/b.txt\r\n",
         false,
         "200",
         {{"b.txt", "A"}}},
        {"move by New-URI",
         "MOVE /upload/a.txt HTTP/1.1\r\nNew-URI: b.txt\r\n",
         false,
         "200",
         {{"b.txt", "A"}}},
        {"first non-empty field",
         "MOVE /upload/a.txt HTTP/1.1\r\nContent-Location:\r\n"
         "Destination: b.txt\r\nNew-URI: c.txt\r\n",
         false,
         "200",
         {{"b.txt", "A"}}},
        {"move, name decoded",
         "MOVE /upload/a.txt HTTP/1.1\r\nDestination: my%20b.txt\r\n",
         false,
         "200",
         {{"my b.txt", "A"}}},
        {"move back into the same directory",
         "MOVE /upload/a.txt HTTP/1.1\r\nDestination: ../upload/b.txt\r\n",
         false,
         "200",
         {{"b.txt", "A"}}},
        {"move missing source",
         "MOVE /upload/none.txt HTTP/1.1\r\nDestination: b.txt\r\n",
         false,
         "404",
         {{"a.txt", "A"}}},
        {"move onto a file, Overwrite F",
         "MOVE /upload/a.txt HTTP/1.1\r\nDestination: b.txt\r\nOverwrite: F\r\n",
         true,
         "412",
         {{"a.txt", "A"}, {"b.txt", "B"}}},
        {"move onto a file, Overwrite T",
         "MOVE /upload/a.txt HTTP/1.1\r\nDestination: b.txt\r\nOverwrite: T\r\n",
         true,
         "200",
         {{"b.txt", "A"}}},
        {"move onto a file",
         "MOVE /upload/a.txt HTTP/1.1\r\nDestination: b.txt\r\n",
         true,
         "200",
         {{"b.txt", "A"}}},
        {"move onto a directory",
         "MOVE /upload/a.txt HTTP/1.1\r\nDestination: sub\r\n",
         false,
         "403",
         {{"a.txt", "A"}}},
        {"move a directory onto a directory",
         "MOVE /upload/sub2 HTTP/1.1\r\nDestination: sub\r\n",
         false,
         "403",
         {{"a.txt", "A"}}},
        {"copy",
         "COPY /upload/a.txt HTTP/1.1\r\nDestination: b.txt\r\n",
         false,
         "200",
         {{"a.txt", "A"}, {"b.txt", "A"}}},
        {"copy onto a file",
         "COPY /upload/a.txt HTTP/1.1\r\nDestination: b.txt\r\n",
         true,
         "200",
         {{"a.txt", "A"}, {"b.txt", "A"}}},
        {"copy onto a file, Overwrite \"F\"",
         "COPY /upload/a.txt HTTP/1.1\r\nDestination: b.txt\r\nOverwrite: \"F\"\r\n",
         true,
         "412",
         {{"a.txt", "A"}, {"b.txt", "B"}}},
        {"copy missing source",
         "COPY /upload/none.txt HTTP/1.1\r\nDestination: b.txt\r\n",
         false,
         "404",
         {{"a.txt", "A"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Moves and deletes change the directory, so it is built anew for each case.
        fs::remove_all("webpages/upload");
        fs::create_directories("webpages/upload/sub");
        fs::create_directories("webpages/upload/sub2");
        write_file("webpages/upload/a.txt", "A");
        if (c.with_b) write_file("webpages/upload/b.txt", "B");
        const int result = update(c.request);
        EXPECT_STREQ(status(), c.code);
        EXPECT_EQ(result, c.code[0] == '2' ? 0 : -1);
        // The cases are const, so the directories are added to a copy.
        auto after = c.after;
        after["sub"] = after["sub2"] = "<dir>";
        EXPECT_EQ(tree("webpages/upload"), after);
    }
}

// A target has to be a plain name in the source's own directory. Escapes count as what they decode
// to: "%2e%2e" is the parent, and "sub%2Fs.txt" is a path into a subdirectory. A backslash is
// refused like a slash, and so are a slash at the end and a full URL.
TEST_F(UpdateTest, UnsafeTargetsAreForbidden) {
    write_file("webpages/upload/a.txt", "A");
    // This file and the one below are where some of the requests point. If one of those got
    // through, it would replace their content and the tree would differ.
    write_file("webpages/upload/sub/s.txt", "S");
    write_file("webpages/b.txt", "root");
    const auto before = tree("webpages");
    const char *const requests[] = {
        "MOVE /upload/a.txt HTTP/1.1\r\n", // no target: the source itself
        "COPY /upload/a.txt HTTP/1.1\r\n",
        "MOVE /upload/a.txt HTTP/1.1\r\nDestination: /other/b.txt\r\n",
        "COPY /upload/a.txt HTTP/1.1\r\nDestination: ..\r\n",
        "COPY /upload/a.txt HTTP/1.1\r\nDestination: .\r\n",
        "COPY /upload/a.txt HTTP/1.1\r\nDestination: /upload/..\r\n",
        "COPY /upload/a.txt HTTP/1.1\r\nDestination: %2e%2e\r\n",
        "COPY /upload/a.txt HTTP/1.1\r\nDestination: ../b.txt\r\n",
        "COPY /upload/a.txt HTTP/1.1\r\nDestination: ..%2Fb.txt\r\n",
        "COPY /upload/a.txt HTTP/1.1\r\nDestination: sub%2Fs.txt\r\n",
        "COPY /upload/a.txt HTTP/1.1\r\nDestination: sub%5Cs.txt\r\n",
        "COPY /upload/a.txt HTTP/1.1\r\nDestination: sub\\s.txt\r\n",
        "COPY /upload/a.txt HTTP/1.1\r\nDestination: b.txt/\r\n",
        "COPY /upload/a.txt HTTP/1.1\r\nDestination: /upload/\r\n",
        "COPY /upload/a.txt HTTP/1.1\r\nDestination: http://127.0.0.1/upload/b.txt\r\n",
        "PUT /upload/a.txt HTTP/1.1\r\nContent-Location: /other/a.txt\r\n",
        "PUT /upload/ HTTP/1.1\r\n",
        "DELETE /upload/ HTTP/1.1\r\n",
        "MOVE /upload/ HTTP/1.1\r\nDestination: b\r\n",
    };
    for (const char *request : requests) {
        SCOPED_TRACE(request);
        // The body "x" is there for the PUT requests: were one accepted, a.txt would change from
        // "A" to "x". No file is restored between requests, so one that gets through also makes
        // the later comparisons fail.
        EXPECT_EQ(update(request, "x"), -1);
        EXPECT_STREQ(status(), "403");
        EXPECT_EQ(tree("webpages"), before);
    }
}

TEST_F(UpdateTest, IfUnmodifiedSince) {
    write_file("webpages/upload/a.txt", "A");
    // Has to follow the write, which sets the time to now. A copy does not alter its source, so
    // this one setting holds for all the cases.
    testkit::set_mtime("webpages/upload/a.txt", 956263957); // 2000-04-20 20:52:37 GMT
    // The times lie on both sides of the limit: a date one second before the file's time refuses
    // the copy, the very same second lets it pass. A date that cannot be read is treated as if the
    // field were not there.
    const struct {
        const char *date;
        const char *code;
    } cases[] = {
        {"Thu, 20 Apr 2000 20:52:36 GMT", "412"}, // modified after it
        {"Thu, 20 Apr 2000 20:52:37 GMT", "200"},
        {"not a date", "200"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.date);
        update(std::string("COPY /upload/a.txt HTTP/1.1\r\nDestination: b.txt\r\n"
                           "If-Unmodified-Since: ") +
               c.date + "\r\n");
        EXPECT_STREQ(status(), c.code);
        EXPECT_EQ(fs::exists("webpages/upload/b.txt"), c.code[0] == '2');
        // Removed even after a refusal, so that each case starts without a target and the
        // existence check speaks for that case alone.
        fs::remove("webpages/upload/b.txt");
    }
}

// Asks http_overwrite_ok directly after parsing, so no file is involved. Without the field
// overwriting is allowed. An F in either case refuses it, also inside quotes or as the start of
// "false". In the last case a second quote stands where the letter would be, so the F behind it
// does not count.
TEST_F(UpdateTest, OverwriteField) {
    const struct {
        const char *field;
        Bool ok;
    } cases[] = {
        {"", TRUE},
        {"Overwrite: F\r\n", FALSE},
        {"Overwrite: f\r\n", FALSE},
        {"Overwrite: \"F\"\r\n", FALSE},
        {"Overwrite: false\r\n", FALSE},
        {"Overwrite: T\r\n", TRUE},
        {"Overwrite: \"\"F\r\n", TRUE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        // The answer is read from the fields of the parsed request, so a failed parse ends the
        // test here and does not go on to judge fields of an earlier case.
        ASSERT_TRUE(parse(std::string("MOVE /a HTTP/1.1\r\n") + c.field + "\r\n"));
        EXPECT_EQ(http_overwrite_ok(&context), c.ok);
    }
}

} // namespace
