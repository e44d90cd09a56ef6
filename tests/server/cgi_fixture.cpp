/*
 * Builds a request context as a CGI or filter URL would leave it, runs its program as a real child
 * and reads back the reply. A test calls request first, then cgi or filter to add the URL's
 * fields, then run_cgi or its own start and finish. All of them work on the one context of the
 * base fixture, and body reads the reply from the file, offset and size which that context holds
 * at the end.
 */
#include "tests/server/cgi_fixture.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "server/krnhttpl_conf.h"
#include "utl/utlmem.h"

static const char module_name[] = "cgi_fixture";

namespace krnhttpl_cgi_test {

Lines variables_of(const std::string &text) {
    Lines result;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t equals = line.find('=');
        // A value may itself hold "=": "A=b=c" gives A with "b=c". Of a repeated name the first
        // value stays, since emplace does not replace.
        result.emplace(line.substr(0, equals),
                       equals == std::string::npos ? "" : line.substr(equals + 1));
        start = end + 1;
    }
    return result;
}

std::vector<std::string> fields_of(const SYMBOL_TABLE *table) {
    std::vector<std::string> result;
    for (const SYMBOL_ENTRY *field = table ? table->symbols : nullptr; field; field = field->next)
        result.push_back(std::string(field->name) + ": " + (field->value ? field->value : ""));
    std::sort(result.begin(), result.end());
    return result;
}

void CgiTest::SetUp() {
    // The base class enters the new working directory, so it must run before the relative folders
    // are made.
    ContextTest::SetUp();
    saved_name = server_name;
    server_name = "Dorvel";
    for (const char *folder : {"temp", "cgi-bin", "webpages", "filters"})
        fs::create_directory(folder);
}

void CgiTest::TearDown() {
    server_name = saved_name;
    ContextTest::TearDown();
}

void CgiTest::request(const std::string &text, const std::string &body) {
    // parse frees the context before it fills it, so fields set by cgi or filter before this call
    // would be lost.
    ASSERT_TRUE(parse(text, body));
    context.rootdir = "webpages";
    context.cgidir = "cgi-bin";
    context.port = 8080;
}

void CgiTest::cgi(const std::string &name, const char *path_info) {
    context.url_type = URL_TYPE_CGI;
    context.file_name = mem_strdup(("cgi-bin/" + name).c_str());
    context.script_path = mem_strdup("cgi-bin");
    context.script_name = mem_strdup(("/cgi-bin/" + name).c_str());
    context.path_info = mem_strdup(path_info);
}

void CgiTest::filter(const std::string &file, const std::string &program) {
    context.url_type = URL_TYPE_FILTER;
    // The file needs its leading slash, as none is added: "/a.html" gives "webpages/a.html".
    context.file_name = mem_strdup(("webpages" + file).c_str());
    context.script_name = mem_strdup(program.c_str());
    context.script_path = mem_strdup("webpages");
    context.path_info = mem_strdup("");
}

int CgiTest::finish() {
    // 3000 rounds with a sleep of 10 ms each bound the wait to about 30 seconds; state 0 means the
    // child still runs.
    for (int round = 0; round < 3000; round++) {
        const int state = http_process_state(&context);
        if (state != 0) return state;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the child did not end";
    return 0;
}

std::string CgiTest::run_cgi() {
    EXPECT_EQ(http_create_cgi_process(&context), 0) << context.cgi_error;
    // A failed EXPECT does not stop the function, so without a child it leaves here instead of
    // polling for one.
    if (context.process == 0) return "";
    EXPECT_EQ(finish(), 1);
    EXPECT_EQ(http_reparse_output(&context), 0);
    return body();
}

std::string CgiTest::body() const {
    if (context.file_name == nullptr) return "";
    return testkit::read_file(context.file_name)
        .substr(static_cast<size_t>(context.body_offset), static_cast<size_t>(context.file_size));
}

std::vector<std::string> CgiTest::temp_files() const {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator("temp"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace krnhttpl_cgi_test
