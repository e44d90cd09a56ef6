// Directory listings on a temporary tree: the data tree handed to the
// listing template (as saved in httpdir.xml), sizes and units, escaped
// names, sort orders, the attributes of template runs, the page the
// template writes and what happens when it writes none.
#include "server/krnhttpl_list.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/krnhttpl_resp.h"
#include "tests/server/context_fixture.h"
#include "tests/testkit.h"
#include "utl/utldate.h"
#include "utl/utlxmll.h"

// Runs directory listings on a small tree of files and checks both results: the XML data handed to
// the template and the state left in the request context. A listing test parses a request, points
// the context at "docs" and calls the listing, which builds the data, passes it to the installed
// template function and looks for the page written. The data is read back from httpdir.xml. The
// template function, the clock and the configuration are process-wide, so the fixture installs its
// own before each test and takes them out after it.
static const char module_name[] = "krnhttpl_list_test";

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;

namespace {

const time_t FILE_TIME = 956263957; // 2000-04-20 20:52:37 GMT

time_t fixed_clock(void) {
    return 1700000000; // 2023-11-14 22:13:20 GMT
}

// The stand-in for the template engine: notes what it was given and, when
// asked, writes a page into the "tempfile" the data names.
struct TemplateRun {
    int calls = 0;
    std::string switches;
    // NULL writes no file at all, while an empty string writes a file of length zero; the listing
    // has to treat the two alike.
    const char *page = nullptr;
};
TemplateRun run;

int fake_template(XML_NODE *data, XML_NODE *switches) {
    run.calls++;
    run.switches = testkit::dump(switches);
    if (run.page) write_file(xml_get_attr_ic(data, "tempfile", "", FALSE), run.page);
    // Success is returned even when nothing was written, so the listing cannot go by this value
    // and has to look at the file.
    return 0;
}

// The attributes of an item, in order, as "name=value".
std::vector<std::string> attributes(XML_NODE *item) {
    std::vector<std::string> found;
    for (XML_ATTRIBUTE *attr = xml_first_attr(item); attr; attr = xml_next_attr(attr))
        found.push_back(std::string(xml_attr_name(attr)) + "=" + xml_attr_value(attr));
    return found;
}

std::string attr(XML_NODE *item, const char *name) {
    return xml_get_attr_ic(item, name, "<none>", FALSE);
}

// A directory "docs" with files of chosen sizes, a subdirectory and a
// hidden file, all dated FILE_TIME; the listing's pages go to "temp". The
// global table turns "server:debug" on, so each listing leaves httpdir.xml.
class ListTest : public testkit::ContextTest {
  protected:
    ListTest() : ContextTest("krnhttpl_list") {}
    void SetUp() override {
        ContextTest::SetUp();
        testkit::ScopedZone::use("UTC");
        date_set_clock(fixed_clock);
        // The global table is swapped for one of the test's own and put back in TearDown. Settings
        // such as "server:dirsort" go into the base fixture's separate table instead.
        saved_config = config;
        config = sym_create_table();
        sym_assume_symbol(config, "server:debug", "1");
        run = TemplateRun();
        http_set_template_runner(fake_template);

        // Seven of these files can be listed, and with the subdirectory they make the 8 entries
        // expected below; "hidden.txt" must add neither an entry nor its 7 bytes.
        const std::map<std::string, size_t> sizes = {
            {"a<b>&c.txt", 3},       {"my file.htm", 10},
            {"archive.tar.gz", 5},   {"noext", 1},
            {"s99998.bin", 99998},   {"s99999.bin", 99999},
            {"s100000.bin", 100000}, {"hidden.txt", 7},
        };
        for (const auto &[name, size] : sizes) {
            write_file("docs/" + name, std::string(size, 'x'), 0644);
            testkit::set_mtime("docs/" + name, FILE_TIME);
        }
        chmod("docs/hidden.txt", 0200); // no owner-read bit: hidden
        fs::create_directories("docs/sub");
        testkit::set_mtime("docs/sub", FILE_TIME);
        fs::create_directories("temp");
    }
    void TearDown() override {
        if (loaded) xml_free(loaded);
        http_set_template_runner(nullptr);
        sym_delete_table(config);
        config = saved_config;
        date_set_clock(nullptr);
        ContextTest::TearDown();
    }

    // Parses the request (lines ending in CR LF), points it at docs as the
    // agent does for a directory URL, and lists it.
    Bool list(const std::string &request, int socket = 7) {
        EXPECT_TRUE(parse(request + "\r\n")) << request;
        // The page's name is made from the socket number: the default 7 gives temp/tmp00007.htm,
        // which the tests below expect.
        context.socket = socket;
        context.port = 80;
        context.file_name = mem_strdup("docs");
        return http_list_directory(&context);
    }
    // The tree saved in httpdir.xml, freed with the fixture.
    XML_NODE *saved_tree() {
        // Each call frees the tree of the call before, so nodes from an earlier call must not be
        // used afterwards. The result is the element below the loaded document node, or NULL when
        // nothing was loaded.
        if (loaded) xml_free(loaded);
        loaded = nullptr;
        EXPECT_EQ(xml_load_file(&loaded, nullptr, "httpdir.xml", FALSE), 0);
        return loaded ? xml_first_child(loaded) : nullptr;
    }
    std::vector<std::string> listed_names() {
        // The names are copied out, so they stay valid when the tree is loaded again. Nodes
        // without a name are layout text and do not count as entries.
        std::vector<std::string> names;
        XML_NODE *root = saved_tree();
        for (XML_NODE *item = root ? xml_first_child(root) : nullptr; item;
             item = xml_next_sibling(item))
            if (xml_item_name(item)) names.push_back(attr(item, "name"));
        return names;
    }
    std::vector<std::string> temp_files() {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator("temp"))
            names.push_back(entry.path().filename().string());
        return names;
    }

    CONFIG_TABLE *saved_config = nullptr;
    XML_NODE *loaded = nullptr;
    testkit::ScopedZone zone;
};

TEST_F(ListTest, TreeDescribesEachEntry) {
    run.page = "<html>listing</html>";
    ASSERT_TRUE(list("GET /docs/ HTTP/1.1"));
    XML_NODE *root = saved_tree();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(xml_item_name(root), "directory");

    struct stat sub;
    // The size of a directory depends on the file system, so it is asked for. The total adds it to
    // the 300016 bytes of the seven listed files.
    ASSERT_EQ(stat("docs/sub", &sub), 0);
    const long total = 3 + 10 + 5 + 1 + 99998 + 99999 + 100000 + static_cast<long>(sub.st_size);
    const std::vector<std::string> head = {
        "urlparent=/",
        "script=templates/httpdir.ztl",
        "files=8",
        "size=" + std::to_string(total),
        "order=n",
        "urlbase=/docs/",
        "tempfile=temp/tmp00007.htm",
    };
    // The attributes added for the template run follow these seven, so only the front of the list
    // is compared.
    const auto all = attributes(root);
    ASSERT_GE(all.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + head.size()), head);

    // Directories first, then by name without regard to case; the hidden
    // file is left out.
    const char *dated = "date=2000/04/20 time=20:52:37 mimetime=Thu, 20 Apr 2000 20:52:37 GMT";
    // Each text is the name, the escaped name and the remaining attributes in order. Sizes turn to
    // Kb at 99999 bytes: 99999 / 1024 gives 97, the fraction dropped. Names sort character by
    // character, so "s100000.bin" comes before "s99998.bin". A file without a dot still has a
    // type, an empty one; a directory has neither size nor type.
    const std::vector<std::string> expected = {
        "sub|sub|" + std::string(dated) + " directory=1",
        "a<b>&c.txt|a%3Cb%3E%26c.txt|" + std::string(dated) + " size=3 units=bytes type=txt",
        "archive.tar.gz|archive.tar.gz|" + std::string(dated) + " size=5 units=bytes type=gz",
        "my file.htm|my%20file.htm|" + std::string(dated) + " size=10 units=bytes type=htm",
        "noext|noext|" + std::string(dated) + " size=1 units=bytes type=",
        "s100000.bin|s100000.bin|" + std::string(dated) + " size=97 units=Kb type=bin",
        "s99998.bin|s99998.bin|" + std::string(dated) + " size=99998 units=bytes type=bin",
        "s99999.bin|s99999.bin|" + std::string(dated) + " size=97 units=Kb type=bin",
    };
    std::vector<std::string> items;
    for (XML_NODE *item = xml_first_child(root); item; item = xml_next_sibling(item)) {
        if (xml_item_name(item) == nullptr) continue; // layout text of the saved file
        EXPECT_STREQ(xml_item_name(item), "file");
        auto fields = attributes(item);
        ASSERT_GE(fields.size(), 2u);
        std::string line = fields[0].substr(5) + "|" + fields[1].substr(8) + "|";
        for (size_t i = 2; i < fields.size(); i++) line += (i > 2 ? " " : "") + fields[i];
        items.push_back(line);
    }
    EXPECT_EQ(items, expected);
}

TEST_F(ListTest, SizesScaleAtNinetyNineThousandNineHundredNinetyNine) {
    // Sizes are only looked at, never read: sparse files stand in.
    const struct {
        long long bytes;
        const char *shown;
    } cases[] = {
        {99998, "99998 bytes"},    {99999, "97 Kb"},
        {100000, "97 Kb"},         {99999LL * 1024 - 1, "99998 Kb"},
        {99999LL * 1024, "97 Mb"}, {99999LL * 1024 * 1024, "97 Gb"},
    };
    fs::remove_all("docs");
    fs::create_directories("docs");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        fs::remove("docs/f");
        write_file("docs/f", "");
        ASSERT_EQ(truncate("docs/f", c.bytes), 0);
        ASSERT_FALSE(list("GET /docs/ HTTP/1.1")); // no page: only the tree counts here
        XML_NODE *root = saved_tree();
        ASSERT_NE(root, nullptr);
        XML_NODE *file = xml_first_child(root);
        while (file && xml_item_name(file) == nullptr) file = xml_next_sibling(file);
        ASSERT_NE(file, nullptr);
        // A number that reaches 99999 moves on to the next unit. One byte below 99999 * 1024
        // divides to 99998 and stays in Kb; the full product gives 99999 Kb, is divided once more
        // and shows as 97 Mb. The root's total stays in bytes.
        EXPECT_EQ(attr(file, "size") + " " + attr(file, "units"), c.shown);
        EXPECT_EQ(attr(root, "size"), std::to_string(c.bytes));
    }
}

TEST_F(ListTest, SortOrderFromQueryOrSetting) {
    // An order in the query wins over the setting, and "n" applies when neither is given. It
    // counts only at the start of the query, so "?x=1&order=S" falls back. Capitals reverse the
    // order, yet the directory stays on top. Sorting by size uses the bytes: 99999 and 100000 both
    // show as 97 Kb but keep their places.
    const struct {
        const char *request;
        const char *dirsort; // NULL: built-in
        const char *order;
        std::vector<std::string> names;
    } cases[] = {
        {"GET /docs/?order=S HTTP/1.1",
         nullptr,
         "S",
         {"sub", "s100000.bin", "s99999.bin", "s99998.bin", "my file.htm", "archive.tar.gz",
          "a<b>&c.txt", "noext"}},
        {"GET /docs/?order=s HTTP/1.1",
         "N",
         "s",
         {"sub", "noext", "a<b>&c.txt", "archive.tar.gz", "my file.htm", "s99998.bin", "s99999.bin",
          "s100000.bin"}},
        {"GET /docs/ HTTP/1.1",
         "N",
         "N",
         {"sub", "s99999.bin", "s99998.bin", "s100000.bin", "noext", "my file.htm",
          "archive.tar.gz", "a<b>&c.txt"}},
        {"GET /docs/?x=1&order=S HTTP/1.1",
         nullptr,
         "n",
         {"sub", "a<b>&c.txt", "archive.tar.gz", "my file.htm", "noext", "s100000.bin",
          "s99998.bin", "s99999.bin"}},
    };
    // The table outlives the case, so a setting left by the case before has to be deleted when
    // this one wants the built-in order.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        if (c.dirsort)
            sym_assume_symbol(table, "server:dirsort", c.dirsort);
        else if (SYMBOL_ENTRY *set = sym_lookup_symbol(table, "server:dirsort"))
            sym_delete_symbol(table, set);
        list(c.request);
        EXPECT_EQ(listed_names(), c.names);
        EXPECT_EQ(attr(saved_tree(), "order"), c.order);
    }
}

TEST_F(ListTest, ParentUrl) {
    const struct {
        const char *request;
        const char *parent;
    } cases[] = {
        {"GET / HTTP/1.1", "<none>"},
        {"GET /a/b/ HTTP/1.1", "/a/"},
        {"GET /docs/ HTTP/1.1", "/"},
    };
    // The parent comes from the URL, not from the listed directory, which is "docs" in each case.
    // The root "/" has no parent, so the attribute is left out.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        list(c.request);
        EXPECT_EQ(attr(saved_tree(), "urlparent"), c.parent);
    }
}

using testkit::Loopback;

TEST_F(ListTest, TemplateAttributesLeaveCredentialsOut) {
    Loopback connection;
    const std::string request = "GET /docs/ HTTP/1.1\r\n"
                                "Host: www.example.com:8080\r\n"
                                "User-Agent: curl/8.0\r\n"
                                "Accept-Language: en\r\n"
                                "Authorization: Basic Ym9iOnNlY3JldA==\r\n"
                                "Proxy-Authorization: Basic cHJveHk6cGFzcw==\r\n"
                                "Cookie: session=c00k1e\r\n"
                                "Bad Name: x";
    run.page = "<html></html>";
    ASSERT_TRUE(list(request, connection.server()));
    XML_NODE *root = saved_tree();
    ASSERT_NE(root, nullptr);
    // Request fields arrive as "http_" plus the name in lower case, with hyphens as underscores.
    // Fields with credentials are held back, and so is a name with a blank in it, but the user's
    // name is passed as "remote_user". The server's name is the Host field without its port, while
    // "server_port" is the context's own port, 80.
    const std::map<std::string, std::string> wanted = {
        {"http_host", "www.example.com:8080"},
        {"http_user_agent", "curl/8.0"},
        {"http_accept_language", "en"},
        {"http_authorization", "<none>"},
        {"http_proxy_authorization", "<none>"},
        {"http_cookie", "<none>"},
        {"http_bad name", "<none>"},
        {"server_software", server_name},
        {"server_name", "www.example.com"},
        {"server_url", "http://www.example.com/"},
        {"server_port", "80"},
        {"server_protocol", "HTTP/1.1"},
        {"server_security", "-"},
        {"remote_user", "bob"},
        {"remote_host", "127.0.0.1"},
        {"remote_addr", "127.0.0.1"},
    };
    for (const auto &[name, value] : wanted) EXPECT_EQ(attr(root, name.c_str()), value) << name;
    // Searching the raw text also finds a secret that got out under some other attribute name.
    const std::string saved = read_file("httpdir.xml");
    for (const char *secret : {"Ym9iOnNlY3JldA", "cHJveHk6cGFzcw", "c00k1e"})
        EXPECT_EQ(saved.find(secret), std::string::npos) << secret;

    EXPECT_EQ(run.calls, 1);
    EXPECT_EQ(run.switches, "switches(shuffle=1 ignorecase=1 template=1 me=ztlgen "
                            "date=2023/11/14 time=22:13:20)");
}

TEST_F(ListTest, PortsAndUser) {
    const struct {
        int port;
        const char *url;
        const char *user;
    } cases[] = {
        {80, "http://example.org/", "-"},
        {8080, "http://example.org:8080/", "-"},
    };
    // The request has no Host field, so the name in the URL must come from this setting. Port 80,
    // the default of http, is left out of the URL; 8080 is written.
    sym_assume_symbol(table, "server:hostname", "example.org");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.port);
        ASSERT_TRUE(parse("GET /\r\n\r\n"));
        context.port = c.port;
        XML_NODE *data = xml_create("error", "");
        process_ztl_script(&context, data);
        EXPECT_EQ(attr(data, "server_url"), c.url);
        EXPECT_EQ(attr(data, "server_port"), std::to_string(c.port));
        EXPECT_EQ(attr(data, "remote_user"), c.user);
        xml_free(data);
    }
}

TEST_F(ListTest, PageIsSentAndDeletedWithTheContext) {
    run.page = "<html>listing</html>";
    write_file("temp/tmp00007.htm", "stale");
    ASSERT_TRUE(list("GET /docs/ HTTP/1.1"));
    // The context now describes the page and no longer the directory, with the URL split into name
    // and extension.
    EXPECT_STREQ(context.url, "/tmp00007");
    EXPECT_STREQ(context.extension, ".htm");
    EXPECT_STREQ(context.file_name, "temp/tmp00007.htm");
    EXPECT_EQ(read_file("temp/tmp00007.htm"), run.page);
    EXPECT_EQ(context.file_size, 20);
    EXPECT_NE(context.file_date, 0);
    EXPECT_TRUE(context.delete_file);
    EXPECT_TRUE(context.no_cache);
    EXPECT_EQ(context.response, HTTP_200);
    // The page lives as long as its request: with "delete_file" set, moving on to the next one
    // removes it.
    next_request();
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(ListTest, NoPageGivesInternalError) {
    const struct {
        const char *what;
        HTTP_TEMPLATE_RUNNER runner;
        const char *page;
    } cases[] = {
        {"the engine's stand-in", nullptr, nullptr},
        {"a template writing nothing", fake_template, nullptr},
        {"a template writing an empty page", fake_template, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        http_set_template_runner(c.runner);
        run.page = c.page;
        // The old page has to be gone before the template runs. If it stayed, a template that
        // writes nothing would seem to have made a page, and the client would get an earlier
        // listing.
        write_file("temp/tmp00007.htm", "stale page of an earlier listing");
        EXPECT_FALSE(list("GET /docs/ HTTP/1.1"));
        EXPECT_EQ(context.response, HTTP_500);
        EXPECT_STREQ(context.url, "/docs/"); // the error page names the directory
        EXPECT_STREQ(context.file_name, "docs");
        EXPECT_FALSE(context.delete_file);
        EXPECT_TRUE(temp_files().empty());
    }
}

TEST_F(ListTest, DebugOffSavesNoTree) {
    sym_assume_symbol(config, "server:debug", "0");
    run.page = "x";
    EXPECT_TRUE(list("GET /docs/ HTTP/1.1"));
    EXPECT_FALSE(fs::exists("httpdir.xml"));
}

TEST_F(ListTest, MissingDirectoryListsEmpty) {
    run.page = "x";
    fs::remove_all("docs");
    // A directory that does not exist counts as an empty one and is no error, so the page is still
    // made, with zero totals.
    EXPECT_TRUE(list("GET /docs/ HTTP/1.1"));
    EXPECT_EQ(attr(saved_tree(), "files"), "0");
    EXPECT_EQ(attr(saved_tree(), "size"), "0");
}

TEST_F(ListTest, NoMemoryForTheListIsForbidden) {
    // The request is prepared by hand, since list() would make its own allocations while they
    // fail. The inner block ends the failure before the results are checked.
    ASSERT_TRUE(parse("GET /docs/ HTTP/1.1\r\n"));
    context.file_name = mem_strdup("docs");
    {
        testkit::FailAllocations failing(1);
        EXPECT_FALSE(http_list_directory(&context));
    }
    // A refusal, unlike the 500 given when the template writes no page; here the template is not
    // even called.
    EXPECT_EQ(context.response, HTTP_403);
    EXPECT_EQ(run.calls, 0);
}

TEST(DirlistSwitch, OnlyExactlyOne) {
    // Other tests may already have built the defaults table; it is deleted at the end only if this
    // test made it.
    const bool built_defaults = defaults == nullptr;
    if (built_defaults) load_defaults_table();
    const struct {
        const char *value; // NULL: not set, the built-in default
        Bool security, cgi;
    } cases[] = {
        {"1", TRUE, TRUE},    {"0", FALSE, FALSE},  {"yes", FALSE, FALSE}, {"1 ", FALSE, FALSE},
        {" 1", FALSE, FALSE}, {"11", FALSE, FALSE}, {"", FALSE, FALSE},
    };
    CONFIG_TABLE *table = sym_create_table();
    HTTP_CONTEXT context{};
    context.config = table;
    // The value must be exactly "1": a blank next to it or a second digit turns listings off. The
    // last argument chooses between the two keys, TRUE standing for the one under "cgi".
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        sym_assume_symbol(table, "security:dirlist", c.value);
        sym_assume_symbol(table, "cgi:dirlist", c.value);
        EXPECT_EQ(http_dirlist_allowed(&context, FALSE), c.security);
        EXPECT_EQ(http_dirlist_allowed(&context, TRUE), c.cgi);
    }
    sym_delete_table(table);
    if (built_defaults) {
        sym_delete_table(defaults);
        defaults = nullptr;
    }
}

} // namespace
