// The CGI environment a child is given: the request's variables, the
// settings that add or hold them back, their order, the ports and the peer.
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
#include <unistd.h>

#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_resp.h"
#include "tests/server/context_fixture.h"
#include "utl/utlenv.h"
#include "utl/utlmem.h"
#include "utl/utlstr.h"

namespace krnhttpl_cgi_test {
namespace {

// -- The environment ----------------------------------------------------------

// The environment block as a child sees it: the first of equal names wins.
struct Block {
    // Keeps repeats, so a test can count how often a name occurs and compare places in the block;
    // the map beside it holds one value for a name.
    std::vector<std::string> names; // in block order
    Lines values;
};

// Takes the table over: symb2env turns it into a NULL-terminated array of "name=value" strings,
// and once these are copied both the array and the table are freed. A caller must not touch the
// table afterwards. A NULL array is reported but doesn't stop the test, so the loop checks for it
// itself.
Block block_of(SYMBOL_TABLE *table) {
    Block block;
    STRING_TABLE strings = symb2env(table);
    EXPECT_NE(strings, nullptr);
    for (char **text = strings; text && *text; text++) {
        const std::string entry = *text;
        // The split is at the first "=", so "A=b=c" gives the name A and the value "b=c". Without
        // any "=" the result is npos, and npos + 1 wraps to 0: name and value are then both the
        // whole entry.
        const size_t equals = entry.find('=');
        block.names.push_back(entry.substr(0, equals));
        // emplace leaves an entry that is already there alone, which is what lets the first of
        // equal names win; assigning by index would keep the last.
        block.values.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
    strtfree(strings);
    sym_delete_table(table);
    return block;
}

// Builds the environment row by row without starting a child, and checks names that must be there
// with their value and names that must not.
TEST_F(CgiTest, EnvironmentFollowsTheSettings) {
    testkit::ScopedEnv inherited("CGI_TEST_INHERITED", "yes");
    // Stands in the server's own environment. The rows that list QUERY_STRING as absent show that
    // an inherited one is held back when the request has no query.
    testkit::ScopedEnv stale("QUERY_STRING", "stale");
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, const char *>> settings;
        const char *request;
        const char *body;
        // Handed to add_cgi_environment as its second argument. With the same request,
        // PATH_TRANSLATED is then webpages/cgi-bin/env.sh/info instead of webpages/info.
        bool filter;
        std::vector<std::pair<const char *, const char *>> present;
        std::vector<const char *> absent;
    };
    const char *get = "GET /cgi-bin/env.sh/info?q HTTP/1.1\r\nUser-Agent: UA\r\n\r\n";
    // Has no query, so a QUERY_STRING in a row using it can come only from the body, as under
    // cgi:form-query.
    const char *post = "POST /cgi-bin/env.sh HTTP/1.1\r\nUser-Agent: UA\r\n\r\n";
    // The empty prefixes must fall back to the built-in ones: with a prefix that was really empty,
    // the form field path=/evil would become PATH, the program's search path, instead of
    // FORM_PATH.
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
        // Named apart from the fixture's table, which holds the settings and is still needed at
        // the end of the row.
        SYMBOL_TABLE *table_made = add_cgi_environment(&context, c.filter);
        ASSERT_NE(table_made, nullptr);
        Block block = block_of(table_made);
        for (const auto &[name, value] : c.present) {
            auto found = block.values.find(name);
            // Stops the test here, since the next check reads through the iterator.
            ASSERT_NE(found, block.values.end()) << name;
            // Paths beginning with "/webpages" are below the directory.
            const std::string wanted =
                strncmp(value, "/webpages", 9) == 0 ? dir + value : std::string(value);
            EXPECT_EQ(found->second, wanted) << name;
        }
        for (const char *name : c.absent) EXPECT_EQ(block.values.count(name), 0u) << name;
        // The settings table is shared by the rows, so each row takes its own settings out again.
        // Were cgi:http-fields left at 0, the next row would miss its HTTP_USER_AGENT.
        for (const auto &setting : c.settings)
            sym_delete_symbol(table, sym_lookup_symbol(table, setting.first));
    }
}

// Builds three environments from one request over one real connection: the first for the peer and
// the order, the other two after changing the port and then the secure flag.
TEST_F(CgiTest, EnvironmentOrderPortsAndPeer) {
    // The word "path" comes from three sources: this inherited variable, the setting and the
    // request's field. The field gets the HTTP_ prefix, while the setting turns into PATH only
    // when its name is converted, so it isn't seen as a repeat before that.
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
    // The port in address is still 0, so the system picks a free one; getsockname then writes it
    // back for the connect below.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7f000002);
    ASSERT_EQ(bind(client, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
    // Returns before accept is called, as the system completes the connection in the listener's
    // queue; one thread can therefore play both ends.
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
        // A name that isn't found gets the number of names as its position, so a comparison fails
        // when its left name is missing. HTTP_PATH stands on the left once, and PATH is counted
        // below.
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
    // Port 80 is the default for http and is left out of the URL, while 8080 is written into it.
    EXPECT_EQ(block.values["SERVER_URL"], "http://www.example.org/");
    context.secure = TRUE;
    context.ssl_port = 8443;
    block = block_of(add_cgi_environment(&context, FALSE));
    // The secure port counts now, though context.port is still 80.
    EXPECT_EQ(block.values["SERVER_PORT"], "8443");
    EXPECT_EQ(block.values["SERVER_SECURITY"], "SSL");
    context.secure = FALSE;

    close(context.socket);
    // The descriptor has just been closed, so the context must not keep its number: a later close
    // could hit another file that has got the same number since.
    context.socket = 0;
    close(client);
    close(listener);
}

} // namespace
} // namespace krnhttpl_cgi_test
