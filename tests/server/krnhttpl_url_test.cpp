// URL types, alias matching, URL mapping and file resolution on a temporary
// web tree.
#include "server/krnhttpl_url.h"

#include <string>
#include <vector>

#include <sys/stat.h>

#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_ctx.h"
#include "server/krnhttpl_file.h"
#include "server/krnhttpl_resp.h"
#include "tests/testkit.h"
#include "utl/utldate.h"
#include "utl/utlstr.h"
#include "utl/utltron.h"

// Checks how a request URL becomes a URL type, a file name and script details, mostly with tables
// of cases run against small host configurations and files in a temporary directory. A full case
// loads host.cfg, builds a context on that table, types the URL, resolves it to a file and
// compares the fields left in the context. The order matters: resolving works from the type
// already set, and a default page is asked for once resolving has reported a directory. Table,
// context and the global alias table are shared through the fixture, so a request has to be ended
// before the next table is loaded.
static const char module_name[] = "krnhttpl_url_test";

namespace {

using testkit::text_or_null;

// One request on a host table loaded from ini text, with the web root
// "webpages" and the CGI root "cgi-bin" relative to the test's directory.
class UrlTest : public testkit::TempDirTest {
  protected:
    UrlTest() : TempDirTest("krnhttpl_url", true) {}
    void SetUp() override {
        if (defaults == nullptr) load_defaults_table(); // shared, built once
        // Relative names below a new working directory: nothing a test that
        // served requests before left in the file cache may answer them.
        http_file_cache_clear();
        TempDirTest::SetUp();
        // wsx_aliases is a global pointer, so the test puts an empty table of its own in place.
        // Bindings made with bind() then cannot outlast the test, and bindings made elsewhere
        // cannot decide its cases.
        saved_aliases = wsx_aliases;
        wsx_aliases = sym_create_table();
    }
    // A test that stopped at a failed ASSERT may have left its request open, so it is ended here
    // first. After a normal end table is already NULL and the call does nothing.
    void TearDown() override {
        end_request();
        sym_delete_table(wsx_aliases);
        wsx_aliases = saved_aliases;
        TempDirTest::TearDown();
    }

    // The earlier table pointer is overwritten without being deleted, so end_request has to come
    // between two loads. A failed ASSERT in this helper returns from the helper, not from the test
    // that called it.
    void load_table(const std::string &rows) {
        testkit::write_file("host.cfg", rows);
        table = ini_dyn_load(nullptr, "host.cfg");
        ASSERT_NE(table, nullptr);
    }
    // A fresh context as the agent has it once the host is chosen.
    void start_request(const char *url, const char *languages = nullptr,
                       const char *root = "webpages") {
        // The old context is overwritten, not freed; a request still open must be ended first.
        // Starting from zeros also means url_type is 0 and the script fields are NULL until the
        // code under test sets them.
        context = HTTP_CONTEXT{};
        context.config = table;
        http_init_context(&context);
        context.headers = sym_create_table();
        sym_assume_symbol(context.headers, "host", "www.example.com:5080");
        if (languages) sym_assume_symbol(context.headers, "accept-language", languages);
        context.port = 5080;
        // The URL is a heap copy because the code under test may replace it, for instance with a
        // default page's URL.
        context.url = url ? mem_strdup(url) : nullptr;
        // The extension points into the copied URL, so it is valid only as long as that copy. It
        // starts at the last dot and runs to the end of the URL: "/cgi-bin/run.pl/a/b" gives
        // ".pl/a/b", and "/dir.old/page" gives ".old/page", which is no real extension.
        context.extension = url ? strrchr(context.url, '.') : nullptr;
        context.rootdir = root;
        context.cgidir = "cgi-bin";
        context.vhost = "<any>";
    }
    // A non-NULL table marks an open request. The context goes first because its config refers to
    // the table, and clearing the pointer makes a second call harmless.
    void end_request() {
        if (table) http_free_context(&context);
        if (table) sym_delete_table(table);
        table = nullptr;
    }
    void bind(const char *name, const char *agent) { sym_assume_symbol(wsx_aliases, name, agent); }

    CONFIG_TABLE *table = nullptr;
    HTTP_CONTEXT context{};
    SYMBOL_TABLE *saved_aliases = nullptr;
};

// In these rows result is url_type plus one: 1 for a plain file, 2 for CGI, 3 for an extension
// agent, 4 for a filter. The exceptions have result 0: disabled CGI, which still gets url_type 1,
// and a URL without a leading "/". Rows that leave out the last three fields run as the "<any>"
// host on the default root.
struct MappingCase {
    const char *what;
    const char *rows; // the host's configuration file
    const char *url;
    int result;
    int url_type;
    const char *agent;     // wsx_agent
    const char *path_info; // as typing leaves it
    const char *mapped;    // file_name after typing, else the URL's mapping
    const char *root = "webpages";
    const char *vhost = "<any>";
    Bool specific = FALSE;
};

TEST_F(UrlTest, TypesAndMapsUrls) {
    const char *admin = "[wsx]\nadmin = dvadmin\n";
    const char *ssi = "[wsx]\n.ssi = dvxssi\n.old = dvold\n";
    const char *filters = "[filter]\n.pl = dotted\npl = plain\nflt = fltprog\n";
    // One key is written without a leading "/" and one with it, and the second extends the first.
    // "/Docs/Other/Page.htm" therefore matches docs and gives "d1/Other/Page.htm", while
    // "/Docs/Sub/Page.htm" matches the longer key and gives "d2/Page.htm".
    const char *docs = "[alias]\ndocs = d1\n/docs/sub = d2\n";
    // Typing and mapping are separate decisions, which the CGI rows show. "/cgi-binx/t" is typed
    // as CGI because "/cgi-bin" is its prefix, yet it maps below webpages, since the CGI root
    // replaces "/cgi-bin" just where a "/" follows. The built-in prefix is case-sensitive, whereas
    // a cgi-alias key matches "/CGI-BIN/Run.pl" too.
    const MappingCase cases[] = {
        // CGI by prefix (case counts), by wildcard, by "cgi-alias"; disabled.
        {"cgi root", "", "/cgi-bin/t.pl/a/b", 2, 1, nullptr, nullptr, "cgi-bin/t.pl/a/b"},
        {"prefix only", "", "/cgi-binx/t", 2, 1, nullptr, nullptr, "webpages/cgi-binx/t"},
        {"prefix alone", "", "/cgi-bin", 2, 1, nullptr, nullptr, "webpages/cgi-bin"},
        {"upper case", "", "/CGI-BIN/t", 1, 0, nullptr, nullptr, "webpages/CGI-BIN/t"},
        {"cgi-alias", "[cgi-alias]\n/cgi-bin = scripts\n", "/CGI-BIN/Run.pl", 2, 1, nullptr,
         nullptr, "scripts/Run.pl"},
        {"no wildcard", "", "/shop/cgi-bin/x", 1, 0, nullptr, nullptr, "webpages/shop/cgi-bin/x"},
        {"wildcard", "[cgi]\nwildcard = 1\n", "/shop/cgi-bin/x", 2, 1, nullptr, nullptr,
         "webpages/shop/cgi-bin/x"},
        {"cgi disabled", "[cgi]\nenabled = 0\n", "/cgi-bin/t", 0, 1, nullptr, nullptr, "cgi-bin/t"},
        {"alias beats cgi root", "[alias]\n/cgi-bin = other\n", "/cgi-bin/x", 2, 1, nullptr,
         nullptr, "other/x"},
        // Extension agents: only configured rows and run-time bindings.
        {"built-in row unused", "", "/page.ssi", 1, 0, nullptr, nullptr, "webpages/page.ssi"},
        {"wsx path", admin, "/admin/Login", 3, 2, "dvadmin", "/login", "/admin/Login"},
        {"wsx path exact", admin, "/admin", 3, 2, "dvadmin", "", "/admin"},
        {"wsx extension", ssi, "/Dir/page.SSI", 3, 2, "dvxssi", "/Dir/page.SSI",
         "webpages/Dir/page.SSI"},
        {"extension with slash", ssi, "/dir.old/page", 1, 0, nullptr, nullptr,
         "webpages/dir.old/page"},
        {"binding of the host", "", "/shop/cart", 3, 2, "dvshop", "/cart", "/shop/cart", "webpages",
         "www.a.com", TRUE},
        {"any host, specific", "", "/error-test/x", 3, 2, "dverror", "/x", "/error-test/x",
         "webpages", "www.a.com", TRUE},
        {"any host, not specific", "", "/error-test/x", 1, 0, nullptr, nullptr,
         "webpages/error-test/x", "webpages", "www.a.com", FALSE},
        {"base host", "", "/error-test", 3, 2, "dverror", "", "/error-test"},
        {"any host extension", "", "/a/b.XYZ", 3, 2, "dvxyz", "/a/b.XYZ", "webpages/a/b.XYZ"},
        {"extension of the host", "", "/a/b.Cart", 3, 2, "dvcart", "/a/b.Cart", "webpages/a/b.Cart",
         "webpages", "www.a.com", FALSE},
        {"other host's extension", "", "/a/b.cart", 1, 0, nullptr, nullptr, "webpages/a/b.cart"},
        {"other host's binding", "", "/shop/cart", 1, 0, nullptr, nullptr, "webpages/shop/cart"},
        // Filters: the row with the dot wins.
        {"filter dotted", filters, "/x.pl", 4, 3, nullptr, nullptr, "webpages/x.pl"},
        {"filter plain", filters, "/r/q1.FLT", 4, 3, nullptr, nullptr, "webpages/r/q1.FLT"},
        // Alias keys: longest prefix, without "/" before with, rest in the URL's case.
        {"alias short", docs, "/Docs/Other/Page.htm", 1, 0, nullptr, nullptr, "d1/Other/Page.htm"},
        {"alias longest", docs, "/Docs/Sub/Page.htm", 1, 0, nullptr, nullptr, "d2/Page.htm"},
        {"alias without slash first", "[alias]\n/docs/sub/page.htm = b\ndocs/sub/page.htm = a\n",
         "/Docs/Sub/Page.htm", 1, 0, nullptr, nullptr, "a"},
        {"alias whole components", docs, "/docsx/a", 1, 0, nullptr, nullptr, "webpages/docsx/a"},
        {"alias root", "[alias]\n/ = all\ndocs = d1\n", "/Docs/X.htm", 1, 0, nullptr, nullptr,
         "all/Docs/X.htm"},
        {"alias capitals", "[alias]\n/pics = images/\n", "/pics/Holiday/Beach.JPG", 1, 0, nullptr,
         nullptr, "images/Holiday/Beach.JPG"},
        {"alias folded", "[alias]\n/up = ./a/../b/\n", "/up/x", 1, 0, nullptr, nullptr, "b/x"},
        {"absolute alias", "[alias]\n/abs = /srv/www\n", "/abs/x", 1, 0, nullptr, nullptr,
         "/srv/www/x"},
        // Roots.
        {"backslash root", "", "/a/b.htm", 1, 0, nullptr, nullptr, "webpages/site/a/b.htm",
         "webpages\\site\\"},
        {"dotted root", "", "/a", 1, 0, nullptr, nullptr, "site/a", "./webpages/../site/"},
        {"illegal", "", "a/b.htm", 0, 0, nullptr, nullptr, "webpages/a/b.htm"},
    };
    for (const MappingCase &c : cases) {
        SCOPED_TRACE(c.what);
        load_table(c.rows);
        bind("www.a.com:shop", "dvshop");
        bind("www.a.com:.cart", "dvcart");
        bind("<any>:error-test", "dverror");
        bind("<any>:.xyz", "dvxyz");
        start_request(c.url, nullptr, c.root);
        // Set after start_request, which resets vhost to "<any>" and clears the rest of the
        // context.
        context.vhost = c.vhost;
        context.specific_vhost = c.specific;

        EXPECT_EQ(http_get_url_type(&context), c.result);
        EXPECT_EQ(context.url_type, c.url_type);
        // Both sides go through text_or_null because either pointer may be NULL, and NULL has to
        // be told from an empty text: an exact match such as "/admin" leaves path_info "", a plain
        // file leaves it NULL.
        EXPECT_EQ(text_or_null(context.wsx_agent), text_or_null(c.agent));
        EXPECT_EQ(text_or_null(context.path_info), text_or_null(c.path_info));
        // Where typing has left no file name, the mapping is called directly with the type just
        // decided. Both branches yield a heap string of the test's own, so mem_free below never
        // touches the name that the context still owns.
        char *mapped = context.file_name
                           ? mem_strdup(context.file_name)
                           : http_map_uri(table, c.root, "cgi-bin", c.url,
                                          http_config(table, "server:cgi-url"), context.url_type);
        EXPECT_EQ(text_or_null(mapped), text_or_null(c.mapped));
        mem_free(mapped);
        end_request();
    }
}

TEST_F(UrlTest, FilterRowsAndMissingUrl) {
    load_table("[filter]\n.pl = dotted\npl = plain\nflt = fltprog\n");
    start_request("/x.txt");
    EXPECT_EQ(http_get_filter(&context), nullptr);
    context.extension = nullptr;
    EXPECT_EQ(http_get_filter(&context), nullptr);

    // The extension used to point into this buffer; it was set to NULL above, so no dangling
    // pointer is left behind.
    mem_strfree(&context.url);
    // A nonzero type is planted because 0 could not be told from a type freshly written for a
    // plain URL.
    context.url_type = 3;
    EXPECT_EQ(http_get_url_type(&context), 0);
    EXPECT_EQ(context.url_type, 3); // nothing decided without a URL
}

// The rest is in lower case, "/page.htm" for "/Docs/Sub/Page.htm", whereas the mapping test
// expects "d2/Page.htm". A file name on a case-sensitive file system therefore must not be built
// from this rest.
TEST_F(UrlTest, MatchAliasHandsBackTheLowerCaseRest) {
    load_table("[alias]\ndocs = d1\n/docs/sub = d2\n[wsx]\n/ = all\n");
    // A key that matches the whole URL leaves an empty rest, not NULL: "/DOCS" gives d1 and "".
    // The key "/" takes nothing off, so "/Any/Thing" keeps its leading slash in the rest. An
    // unknown section behaves like one with no matching row.
    const struct {
        const char *url;
        const char *section;
        const char *value;
        const char *rest;
    } cases[] = {
        {"/Docs/Sub/Page.htm", "alias", "d2", "/page.htm"},
        {"/DOCS", "alias", "d1", ""},
        {"Docs/X", "alias", "d1", "/x"}, // "/" put in front
        {"/", "alias", nullptr, nullptr},
        {"/other/docs", "alias", nullptr, nullptr},
        {"/Any/Thing", "wsx", "all", "/any/thing"},
        {"/docs", "nosuch", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.section) + " " + c.url);
        // Reset for each case, so that a rest left by the previous row cannot pass for the result
        // of a miss.
        const char *rest = nullptr;
        EXPECT_EQ(text_or_null(http_match_alias(table, c.url, c.section, &rest)),
                  text_or_null(c.value));
        EXPECT_EQ(text_or_null(rest), text_or_null(c.rest));
        // The rest is an optional output: passing NULL must give the same value.
        EXPECT_EQ(text_or_null(http_match_alias(table, c.url, c.section, nullptr)),
                  text_or_null(c.value));
    }
}

// Matching the same URL again sees the table as it is now, and a rest
// handed back may be matched in turn.
TEST_F(UrlTest, MatchAliasSeesAReloadedTable) {
    load_table("[alias]\n/docs = d1\n");
    const char *rest = nullptr;
    EXPECT_STREQ(http_match_alias(table, "/Docs/Sub/Page.htm", "alias", &rest), "d1");
    EXPECT_STREQ(rest, "/sub/page.htm");
    // The earlier rest is both the input and the place for the new rest, so the matcher has to
    // cope with text it handed out itself. No row covers "/sub/page.htm" yet, hence NULL.
    EXPECT_STREQ(http_match_alias(table, rest, "alias", &rest), nullptr);
    // This miss comes before the reload on purpose: the new rows add a key for sub, and neither a
    // remembered hit nor a remembered miss may survive them.
    EXPECT_STREQ(http_match_alias(table, "/sub/x", "alias", &rest), nullptr);

    testkit::write_file("host.cfg", "[alias]\n/docs/sub = d2\nsub = s\n");
    // The rewrite may fall within the same second as the first write. A date ten seconds ahead is
    // sure to differ from the loaded one, so the refresh has a change to notice.
    testkit::set_mtime("host.cfg", time(nullptr) + 10);
    ASSERT_TRUE(ini_dyn_refresh(table));
    EXPECT_STREQ(http_match_alias(table, "/Docs/Sub/Page.htm", "alias", &rest), "d2");
    EXPECT_STREQ(rest, "/page.htm");
    EXPECT_STREQ(http_match_alias(table, "/Docs/Sub/Page.htm", "alias", &rest), "d2");
    // This relies on rest pointing into the whole lower-case URL "/docs/sub/page.htm". It stands
    // at "/page.htm", offset 9, so four characters back is "/sub/page.htm", which the new sub row
    // matches with the value s and the same rest.
    EXPECT_STREQ(http_match_alias(table, rest - 4, "alias", &rest), "s");
    EXPECT_STREQ(rest, "/page.htm");
}

// What is kept of a host's table goes by its settings record: hosts served
// in turn (more of them than are kept) each read their own sections and
// content types, and a reload, which makes a new record, is seen at once.
TEST_F(UrlTest, HostSectionsGoWithTheSettingsRecord) {
    // The fixture's own table is needed because start_request initialises the context with it,
    // before config is switched to the host's table.
    load_table("");
    struct Host {
        CONFIG_TABLE *table = nullptr;
        const HTTP_SETTINGS *settings = nullptr;
    };
    // Even hosts have no rows until reloaded, odd ones have their own: host 3 maps /docs to d3 and
    // xyz to type/3, host 4 gets d4r after its reload. With the two kinds alternating, values kept
    // from the previous host would show up at once in the next.
    auto rows = [](int host, bool reloaded) {
        if (host % 2 == 0 && !reloaded) return std::string();
        const std::string name = std::to_string(host) + (reloaded ? "r" : "");
        return "[alias]\n/docs = d" + name + "\n[mime]\nxyz = type/" + name + "\n";
    };
    // On a reload the existing table is emptied and filled again, so the table's address cannot
    // tell old rows from new ones; the settings record, dropped and loaded afresh, can. On the
    // first load both pointers are still NULL.
    auto load = [](Host &host, const std::string &text) {
        testkit::write_file("host.cfg", text);
        if (host.table) sym_empty_table(host.table);
        host.table = ini_dyn_load(host.table, "host.cfg");
        http_settings_drop(&host.settings);
        host.settings = http_settings_load(host.table);
    };
    Host hosts[7];
    for (int host = 0; host < 7; host++) load(hosts[host], rows(host, false));
    // Round 0 reads each host for the first time, round 1 repeats them unchanged, and round 2
    // follows the reload of host 4, while the other six must still give their old answers.
    for (int round = 0; round < 3; round++) {
        if (round == 2) load(hosts[4], rows(4, true)); // in place, as a reload does
        for (int host = 0; host < 7; host++) {
            const bool reloaded = round == 2 && host == 4;
            const std::string name = std::to_string(host) + (reloaded ? "r" : "");
            const bool aliased = !rows(host, reloaded).empty();
            SCOPED_TRACE("round " + std::to_string(round) + ", host " + name);
            start_request("/Docs/Page.xyz");
            context.config = hosts[host].table;
            context.settings = hosts[host].settings;
            // The URL is not typed here, so url_type stays 0 and the name is mapped as for a plain
            // file. None of these files exists; a name must come back all the same, with the URL's
            // case in its rest.
            ASSERT_NE(http_get_file_name(&context), nullptr);
            EXPECT_STREQ(context.file_name,
                         aliased ? ("d" + name + "/Page.xyz").c_str() : "webpages/Docs/Page.xyz");
            EXPECT_STREQ(http_get_mime_type(&context),
                         aliased ? ("type/" + name).c_str() : "application/octet-stream");
            // The context is freed directly, not through end_request, which would also delete the
            // fixture's table that the next start_request reads.
            http_free_context(&context);
        }
    }
    for (Host &host : hosts) {
        http_settings_drop(&host.settings);
        sym_delete_table(host.table);
    }
}

TEST_F(UrlTest, WsxSymbolsNameTheUrlAsScript) {
    load_table("");
    start_request("/admin/Login");
    // An old value is planted to show that it is replaced by an empty text and not kept.
    context.script_path = mem_strdup("old");
    SYMBOL_TABLE *work = sym_create_table();
    ASSERT_NE(work, nullptr);
    SIZED_BLOCK *block = http_wsx_symbols(&context, work);
    ASSERT_NE(block, nullptr);
    // Checked with ASSERT because the next line indexes size - 1, which would wrap around for an
    // empty block.
    ASSERT_GE(block->size, 1u);
    EXPECT_EQ(block->data[block->size - 1], '\0');
    EXPECT_STREQ(context.script_name, "/admin/Login");
    EXPECT_STREQ(context.script_path, "");
    // The table is left empty for the next request.
    EXPECT_EQ(work->symbols, nullptr);
    // The block belongs to the caller and is released with a single mem_free; the work table is
    // merely lent to the call and stays the caller's to delete.
    mem_free(block);
    sym_delete_table(work);
}

// The default mode has no execute bit. That bit decides the CGI cases, so their programs ask for
// 0755 explicitly.
struct TreeFile {
    const char *path;
    mode_t mode = 0644;
    const char *text = "x";
};

// In these rows result is 1 for a file to send, 2 for a directory whose URL ends in "/", 3 for a
// program to run, 4 for a redirect and 5 for nothing found. The script fields default to NULL, so
// plain file rows also check that they stay unset.
struct ResolveCase {
    const char *what;
    std::vector<TreeFile> files;
    const char *rows; // the host's configuration file
    const char *url;
    const char *languages; // Accept-Language, or NULL
    int result;
    int response;
    int url_type;
    const char *file_name;
    const char *url_after; // after a default page for a directory
    const char *extension;
    const char *script_name = nullptr;
    const char *path_info = nullptr;
    const char *script_path = nullptr;
};

// A CGI URL is split at the script: "/cgi-bin/run.pl/a/b" gives script_name "/cgi-bin/run.pl",
// path_info "/a/b" and script_path "cgi-bin". A filter puts its program in script_name and the
// URL's directory in path_info. The keep files in the "no tag" row make webpages/pic_ a directory,
// so that "webpages/pic_/../../outside/secret" would be a readable path; the result must still be
// 5.
TEST_F(UrlTest, ResolvesUrlsToFiles) {
    const char *script = "#!/bin/sh\necho hi\n";
    const char *filters = "[filter]\n.flt = fltprog\n";
    // A script without the execute bit is sent as a file either way. By default its url_type falls
    // back from 1 to 0, and with this row it stays 1; the script fields are filled in both cases.
    const char *no_mixed = "[cgi]\nmixed-url = 0\n";
    // clang-format off
    const ResolveCase cases[] = {
        // what, files, host rows, url, Accept-Language,
        //   result, response, url_type, file_name, url, extension,
        //   script_name, path_info, script_path
        {"default page", {{"webpages/doc/index.html"}}, "", "/doc/", nullptr,
         2, 0, 0, "webpages/doc/", "/doc/index.html", ".html"},
        {"htm for html", {{"webpages/page.html"}}, "", "/page.htm", nullptr,
         1, 0, 0, "webpages/page.html", "/page.htm", ".html"},
        {"html for htm", {{"webpages/page.htm"}}, "", "/page.html", nullptr,
         1, 0, 0, "webpages/page.htm", "/page.html", ".htm"},
        {"htm case counts", {{"webpages/page.html"}}, "", "/page.HTM", nullptr,
         5, 13, 0, "webpages/page.HTM", "/page.HTM", ".HTM"},
        // A language variant has the type of the name asked for.
        {"language", {{"webpages/pic.gif.fr"}}, "", "/pic.gif", "en;q=0.5, fr",
         1, 0, 0, "webpages/pic.gif.fr", "/pic.gif", ".gif"},
        {"languages in order", {{"webpages/pic.gif.fr"}, {"webpages/pic.gif_en"}}, "", "/pic.gif",
         "en;q=0.5, fr",
         1, 0, 0, "webpages/pic.gif_en", "/pic.gif", ".gif"},
        {"language of the other of htm and html", {{"webpages/page.html.fr"}}, "", "/page.htm",
         "fr", 1, 0, 0, "webpages/page.html.fr", "/page.htm", ".htm"},
        {"underscore", {{"webpages/readme_de"}}, "", "/readme", "de",
         1, 0, 0, "webpages/readme_de", "/readme", nullptr},
        {"first ten tags", {{"webpages/pic.gif.fr"}}, "", "/pic.gif",
         "a1 a2 a3 a4 * a5 a6 a7 a8 a9 a10 fr",
         5, 13, 0, "webpages/pic.gif", "/pic.gif", ".gif"},
        {"no tag leaves the root",
         {{"webpages/pic_/keep"}, {"webpages/pic./keep"}, {"outside/secret"}}, "", "/pic",
         "/../../outside/secret, ../../outside/secret",
         5, 13, 0, "webpages/pic", "/pic", nullptr},
        {"missing", {}, "", "/missing.gif", "en",
         5, 13, 0, "webpages/missing.gif", "/missing.gif", ".gif"},
        {"directory without slash", {{"webpages/docs/x"}}, "", "/docs", nullptr,
         4, 6, 0, "webpages/docs", "http://www.example.com:5080/docs/", nullptr},
        {"cgi script", {{"cgi-bin/run.pl", 0755, script}}, "", "/cgi-bin/run.pl/a/b", nullptr,
         3, 0, 1, "cgi-bin/run.pl", "/cgi-bin/run.pl/a/b", ".pl/a/b",
         "/cgi-bin/run.pl", "/a/b", "cgi-bin"},
        {"cgi in subdirectory", {{"cgi-bin/sub/run.pl", 0755, script}}, "", "/cgi-bin/sub/run.pl",
         nullptr,
         3, 0, 1, "cgi-bin/sub/run.pl", "/cgi-bin/sub/run.pl", ".pl",
         "/cgi-bin/sub/run.pl", "", "cgi-bin/sub"},
        {"cgi-alias capitals", {{"cgi2/Run.pl", 0755, script}}, "[cgi-alias]\n/scripts = cgi2\n",
         "/scripts/Run.pl/X", nullptr,
         3, 0, 1, "cgi2/Run.pl", "/scripts/Run.pl/X", ".pl/X",
         "/scripts/Run.pl", "/X", "cgi2"},
        {"cgi resource, mixed", {{"cgi-bin/run.pl", 0644, script}}, "", "/cgi-bin/run.pl/a/b",
         nullptr,
         1, 0, 0, "cgi-bin/run.pl", "/cgi-bin/run.pl/a/b", ".pl/a/b",
         "/cgi-bin/run.pl", "/a/b", "cgi-bin"},
        {"cgi resource, not mixed", {{"cgi-bin/run.pl", 0644, script}}, no_mixed,
         "/cgi-bin/run.pl/a/b", nullptr,
         1, 0, 1, "cgi-bin/run.pl", "/cgi-bin/run.pl/a/b", ".pl/a/b",
         "/cgi-bin/run.pl", "/a/b", "cgi-bin"},
        {"upload under cgi url", {{"webpages/cgi-binx/up.sh", 0644, script}}, no_mixed,
         "/cgi-binx/up.sh", nullptr,
         1, 0, 1, "webpages/cgi-binx/up.sh", "/cgi-binx/up.sh", ".sh",
         "/cgi-binx/up.sh", "", "webpages/cgi-binx"},
        {"program under cgi url", {{"webpages/cgi-binx/up.sh", 0755, script}}, "",
         "/cgi-binx/up.sh", nullptr,
         3, 0, 1, "webpages/cgi-binx/up.sh", "/cgi-binx/up.sh", ".sh",
         "/cgi-binx/up.sh", "", "webpages/cgi-binx"},
        {"cgi missing", {{"cgi-bin/keep"}}, "", "/cgi-bin/none.pl", nullptr,
         5, 13, 1, "cgi-bin/none.pl", "/cgi-bin/none.pl", ".pl",
         "/cgi-bin/none.pl", "", "cgi-bin"},
        {"filter", {{"webpages/reports/q1.flt"}}, filters, "/reports/q1.flt", nullptr,
         1, 0, 3, "webpages/reports/q1.flt", "/reports/q1.flt", ".flt",
         "fltprog", "/reports", "webpages/reports"},
        {"filter in root", {{"webpages/q1.flt"}}, filters, "/q1.flt", nullptr,
         1, 0, 3, "webpages/q1.flt", "/q1.flt", ".flt",
         "fltprog", "", "webpages"},
        {"alias capitals", {{"images/Holiday/Beach.JPG"}}, "[alias]\n/pics = images\n",
         "/pics/Holiday/Beach.JPG", nullptr,
         1, 0, 0, "images/Holiday/Beach.JPG", "/pics/Holiday/Beach.JPG", ".JPG"},
    };
    // clang-format on
    int number = 0;
    for (const ResolveCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own working directory, so a file made for one row cannot satisfy a
        // later row that uses the same relative name.
        const std::string home = dir + "/case" + std::to_string(++number);
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        ASSERT_EQ(chdir(home.c_str()), 0);
        for (const TreeFile &f : c.files) testkit::write_file(f.path, f.text, f.mode);
        // Some rows write nothing below webpages, yet the root has to exist. Where a file has
        // already brought it into being, mkdir fails and the result is deliberately not checked.
        mkdir("webpages", 0755);

        load_table(c.rows);
        start_request(c.url, c.languages);
        http_get_url_type(&context);
        EXPECT_EQ(http_check_file(&context), c.result);
        EXPECT_EQ(context.response, c.response);
        // Compared after the check and not after typing, because resolving may change the type, as
        // it does for a CGI resource that is not executable.
        EXPECT_EQ(context.url_type, c.url_type);
        EXPECT_EQ(text_or_null(context.file_name), text_or_null(c.file_name));
        // The file name compared above is still the directory's, "webpages/doc/". The default page
        // changes the URL and extension, so those are compared afterwards.
        if (c.result == 2) {
            EXPECT_TRUE(http_get_default_page(&context));
        }
        EXPECT_EQ(text_or_null(context.url), text_or_null(c.url_after));
        EXPECT_EQ(text_or_null(context.extension), text_or_null(c.extension));
        EXPECT_EQ(text_or_null(context.script_name), text_or_null(c.script_name));
        EXPECT_EQ(text_or_null(context.path_info), text_or_null(c.path_info));
        EXPECT_EQ(text_or_null(context.script_path), text_or_null(c.script_path));
        end_request();
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
}

// Languages are tried in the order listed, whatever their q values: en with q=0.5 comes before fr.
// Each tag is tried with "." and then "_". For /readme the tag with a slash and the 23-character
// one are passed over, and ";q=0.1" is cut off before the name is built.
TEST_F(UrlTest, TriesAlternatesInOrder) {
    const struct {
        const char *url;
        const char *languages;
        std::vector<std::string> tried;
    } cases[] = {
        {"/pic.gif",
         "en;q=0.5, fr",
         {"webpages/pic.gif.en", "webpages/pic.gif_en", "webpages/pic.gif.fr"}},
        {"/page.htm",
         "de",
         {"webpages/page.htm", "webpages/page.html", "webpages/page.htm.de", "webpages/page.htm_de",
          "webpages/page.html.de", "webpages/page.html_de"}},
        {"/readme",
         "x/y, de-CH-1996;q=0.1, en-us-with-more-than-17",
         {"webpages/readme.de-CH-1996", "webpages/readme_de-CH-1996"}},
    };
    // The one file that exists ends the search for /pic.gif, so "webpages/pic.gif_fr" is absent
    // from its list. The other two URLs find nothing and show their full lists.
    testkit::write_file("webpages/pic.gif.fr", "x", 0644);
    const std::string log = dir + "/trace.log";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        load_table("");
        start_request(c.url, c.languages);
        // The whole log is compared with the expected list, so it has to hold the lines of this
        // case alone. Tracing is on just around the lookup for the same reason.
        set_trace_file(log.c_str(), 'w');
        enable_trace();
        http_get_file_name(&context);
        disable_trace();
        set_trace_file(nullptr, 'w');
        end_request();

        std::vector<std::string> tried;
        const std::string text = testkit::read_file(log);
        const std::string mark = " - trying ";
        // Each name runs from the end of the mark to the end of its line. If the last line had no
        // newline, the count would be huge and substr would stop at the end of the text.
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
            at += mark.size();
            tried.push_back(text.substr(at, text.find('\n', at) - at));
        }
        EXPECT_EQ(tried, c.tried);
    }
}

TEST_F(UrlTest, TryAltNameTakesOnlyReadableTaggedCandidates) {
    testkit::write_file("./base", "x", 0644);
    testkit::write_file("./base.txt.en", "x", 0644);
    testkit::write_file("./base_de", "x", 0644);
    testkit::write_file("./base.txt", "x", 0200); // not readable
    // A NULL and an empty argument mean the same for extension and language. An extension is never
    // dropped to find a match: txt with de gives NULL although base_de exists. A tag that is empty
    // once its q value is cut off, as ";q=1" is, gives NULL too.
    const struct {
        const char *extension;
        const char *language;
        const char *found;
    } cases[] = {
        {nullptr, nullptr, "base"},         {"", "", "base"},         {"txt", nullptr, nullptr},
        {"txt", "en;q=0.8", "base.txt.en"}, {"", "de", "base_de"},    {"txt", "de", nullptr},
        {"txt", "../base.txt.en", nullptr}, {"txt", ";q=1", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(text_or_null(c.extension) + " " + text_or_null(c.language));
        // The name found is a heap string that the caller frees.
        char *found = try_alt_name("base", c.extension, c.language);
        EXPECT_EQ(text_or_null(found), text_or_null(c.found));
        mem_free(found);
    }
}

// A directory's size and date must not stay with its default page.
TEST_F(UrlTest, DefaultPageHasItsOwnSizeAndDate) {
    testkit::write_file("webpages/doc/index.html", std::string(1234, 'x'), 0644);
    testkit::set_mtime("webpages/doc/index.html", 800000000);
    // Set last, because creating a file in a directory updates the directory's own date. The two
    // dates differ by design, so the assertions can tell whose date the context holds.
    testkit::set_mtime("webpages/doc", 900000000);
    load_table("");
    start_request("/doc/");
    ASSERT_EQ(http_get_url_type(&context), 1);
    ASSERT_EQ(http_check_file(&context), 2);
    EXPECT_EQ(context.file_date, timer_to_date(900000000));
    EXPECT_EQ(context.default_page, TRUE);

    // This call gives the context a new URL but does not finish the request. The page has to be
    // typed and checked again, and that second check, now returning 1, replaces the directory's
    // size and date.
    ASSERT_TRUE(http_get_default_page(&context));
    EXPECT_STREQ(context.url, "/doc/index.html");
    EXPECT_EQ(context.default_page, TRUE);
    ASSERT_EQ(http_get_url_type(&context), 1);
    ASSERT_EQ(http_check_file(&context), 1);
    EXPECT_STREQ(context.file_name, "webpages/doc/index.html");
    EXPECT_EQ(context.file_size, 1234);
    EXPECT_EQ(context.file_date, timer_to_date(800000000));
    EXPECT_EQ(context.file_time, timer_to_time(800000000));
    EXPECT_STREQ(context.extension, ".html");
}

// Names are tried in order, and the search ends at the first number that is not set. With default3
// given, start.htm is found; with default4 alone the gap at 3 stops the search before it.
TEST_F(UrlTest, FindsDefaultPages) {
    const struct {
        const char *what;
        std::vector<const char *> files;
        const char *rows;
        const char *url; // the directory's URL
        const char *languages;
        const char *page_url; // NULL: none found
    } cases[] = {
        {"first default",
         {"webpages/doc/index.htm", "webpages/doc/default.htm"},
         "",
         "/doc/",
         nullptr,
         "/doc/index.htm"},
        {"second default", {"webpages/doc/default.htm"}, "", "/doc/", nullptr, "/doc/default.htm"},
        // A language variant is found again under the page's own name,
        // which gives it its type; the other of htm and html is named.
        {"language variant", {"webpages/doc/index.htm.en"}, "", "/doc/", "en", "/doc/index.htm"},
        {"html for htm", {"webpages/doc/index.html"}, "", "/doc/", nullptr, "/doc/index.html"},
        {"third when set",
         {"webpages/doc/start.htm"},
         "[server]\ndefault3 = start.htm\n",
         "/doc/",
         nullptr,
         "/doc/start.htm"},
        {"not after a gap",
         {"webpages/doc/start.htm"},
         "[server]\ndefault4 = start.htm\n",
         "/doc/",
         nullptr,
         nullptr},
        {"root", {"webpages/index.htm"}, "", "/", nullptr, "/index.htm"},
        {"none", {"webpages/doc/other.htm"}, "", "/doc/", nullptr, nullptr},
    };
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string home = dir + "/case" + std::to_string(++number);
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        ASSERT_EQ(chdir(home.c_str()), 0);
        for (const char *file : c.files) testkit::write_file(file, "x", 0644);

        load_table(c.rows);
        start_request(c.url, c.languages);
        http_get_url_type(&context);
        ASSERT_EQ(http_check_file(&context), 2);
        EXPECT_EQ(http_get_default_page(&context), c.page_url ? TRUE : FALSE);
        // When no page is found, default_page must be FALSE and the URL must still be the
        // directory's.
        EXPECT_EQ(context.default_page, c.page_url ? TRUE : FALSE);
        EXPECT_STREQ(context.url, c.page_url ? c.page_url : c.url);
        end_request();
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
}

TEST_F(UrlTest, NameThatCannotBeMadeIs502) {
    load_table("");
    start_request("/page.htm");
    http_get_url_type(&context);
    {
        // The guard covers just the check. The context and URL are allocated before it, so the
        // failure falls on making the file name, and allocation works again for the cleanup after
        // the block.
        testkit::FailAllocations fail(1);
        EXPECT_EQ(http_check_file(&context), 4);
    }
    EXPECT_EQ(context.response, 18);
    EXPECT_EQ(context.file_name, nullptr);
}

// A URL from outside (a page's script attribute, a program's Location) is
// folded as the request parser folds URLs: it never climbs above its first
// "/", whatever its dots, slashes or backslashes.
TEST(FoldUrl, StaysBelowTheRoot) {
    // A ".." removes the component before it and is dropped when none is left: in
    // "/a/b/../../../x" the first two take away b and a, the third does nothing, and "/x" remains.
    // Just the exact names "." and ".." are special, so "...x" stays an ordinary component.
    const std::pair<const char *, const char *> cases[] = {
        {"/s/p.ztl", "/s/p.ztl"},
        {"/../outside.ztl", "/outside.ztl"},
        {"/../../../etc/passwd", "/etc/passwd"},
        {"/a/b/../../../x", "/x"},
        {"\\..\\..\\x.ztl", "/x.ztl"},
        {"//s///p.ztl", "/s/p.ztl"},
        {"/a/./b/../c", "/a/c"},
        {"/..", "/"},
        {"/s/...x/p", "/s/...x/p"},
    };
    for (const auto &[url, folded] : cases) {
        SCOPED_TRACE(url);
        // The folded URL is a new heap string, and mem_ptr releases it even when the ASSERT below
        // leaves the test early.
        utl::mem_ptr<char> result(http_fold_url(url));
        ASSERT_NE(result, nullptr);
        EXPECT_STREQ(result.get(), folded);
    }
}

} // namespace
