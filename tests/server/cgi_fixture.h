// The fixture of the tests of CGI and filter programs: a request context in
// a scratch directory with the folders a host uses, where scripts the tests
// write run as real children, polled to their end, their output read back.
// The tests are split by area: krnhttpl_cgi_test.cpp (children),
// krnhttpl_cgi_env_test.cpp (the CGI environment) and
// krnhttpl_cgi_output_test.cpp (program output read from files and from
// replies in memory); cgi_fixture.cpp holds the fixture's longer parts.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "server/krnhttpl_cgi.h"
#include "tests/server/context_fixture.h"

namespace krnhttpl_cgi_test {

namespace fs = std::filesystem;

using Lines = std::map<std::string, std::string>;

// NAME=value lines (the output of env) as a map; lines without "=" are kept
// whole as names with an empty value.
Lines variables_of(const std::string &text);

// "name: value" for each field of the table, sorted.
std::vector<std::string> fields_of(const SYMBOL_TABLE *table);

class CgiTest : public testkit::ContextTest {
  protected:
    CgiTest() : ContextTest("krnhttpl_cgi") {}
    void SetUp() override;
    void TearDown() override;

    void script(const std::string &name, const std::string &text) {
        testkit::write_file(name, text, 0755);
    }
    // Parses the request and fills what the agent and the URL mapping
    // would: the host's roots and port.
    void request(const std::string &text, const std::string &body = "");
    // The fields of a CGI URL for the script cgi-bin/<name>.
    void cgi(const std::string &name, const char *path_info = "");
    // The fields of a filter URL: the file under webpages, its program.
    void filter(const std::string &file, const std::string &program);
    // Polls the child to its end; its state (1 ended, 2 failed).
    int finish();
    // Starts the CGI program, polls it to its end and reparses its output;
    // the body.
    std::string run_cgi();
    // What the reparse left to send of the file.
    std::string body() const;
    std::vector<std::string> temp_files() const;

    const char *saved_name = nullptr;
};

} // namespace krnhttpl_cgi_test
