// Virtual hosts built from a working directory of configuration files, the
// realm check of a request, and the log targets each host opens, seen by a
// recording agent declared as "dvxlog" and through the console.
#include "server/krnhttp_vhost.h"

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "krn/krnoper.h"
#include "server/dvxlogm.h"
#include "tests/conskit.h"
#include "tests/logkit.h"
#include "tests/testkit.h"
#include "utl/utltron.h"

static const char module_name[] = "krnhttp_vhost_test";

namespace {

using testkit::console_lines;

// The files of a working directory: two virtual hosts over the base host.
const std::map<std::string, std::string> site = {
    {"dorvel.cfg", "[server]\n"
                   "level = global\n"
                   "only-global = g\n"
                   "[virtual-hosts]\n"
                   "www.one.com = one.cfg\n"
                   "127.0.0.2 = two.cfg\n"
                   "[rdns]\n"
                   "primary-server = 10.0.0.53\n"
                   "secondary-server = 10.0.0.54\n"
                   "recurse-lookups = 0\n"
                   "debug = 1\n"},
    {"defaults.cfg", "[server]\n"
                     "level = defaults\n"
                     "only-defaults = d\n"},
    {"basehost.cfg", "[server]\n"
                     "level = base\n"},
    {"one.cfg", "[server]\n"
                "level = one\n"
                "webpages = one-pages\n"
                "cgi-bin = one-cgi\n"
                "log-dir = one-logs\n"
                "temp-dir = temp\n"
                "debug-dir = one-debug\n"
                "[security]\n"
                "webmask = 127.*\n"
                "[accesslog]\n"
                "format = custom\n"
                "custom = one custom template\n"
                "cycle = weekly\n"
                "cycle-how = move\n"
                "cycle-time = 03:30\n"
                "cycle-day = 2\n"
                "cycle-size = 100\n"
                "cycle-lines = 200\n"
                "cycle-arg = old\n"
                "translate = 1\n"
                "[errorlog]\n"
                "enabled = 0\n"},
    {"two.cfg", "[server]\n"
                "level = two\n"
                "hostname = two.example\n"},
    {"dorvel.aut", "[/private]\n"
                   "realm = Secret\n"
                   "joe = pw\n"
                   "[/upload]\n"
                   "all = *\n"
                   "http-update = 1\n"},
};

// A kernel with the operator agent and a "dvxlog" that records, a global
// table loaded from the working directory, and the master's hold.
class VhostTest : public testkit::TempDirTest {
  protected:
    VhostTest() : TempDirTest("krnhttp_vhost", true) {}
    void SetUp() override {
        if (defaults == nullptr) load_defaults_table(); // shared, built once
        TempDirTest::SetUp();
        // The tests replace these two globals, so the values found here are put back in TearDown.
        saved_config = config;
        saved_dirs = http_dirs;
        // NULL marks "nothing loaded". TearDown deletes the table only when a test has called
        // load_global().
        config = nullptr;
        http_dirs = sym_create_table();
        // Written anew for each test, so a test may change or remove a file before it calls
        // load_global() without touching the next one.
        for (const auto &[name, text] : site) testkit::write_file(name, text);
        for (const char *dir : {"logs", "one-logs"}) mkdir(dir, 0755);

        log_events.clear();
        console.emplace(testkit::ConsoleCapture::drop);
        ASSERT_EQ(krn_init(), 0);
        ASSERT_EQ(krnoper_init(), 0);
        // This queue stands for the master. Its id becomes agent.self, by which the log tests
        // recognise the sender of the messages.
        master = queue_create(nullptr, 0);
        ASSERT_NE(master, nullptr);
        agent.self = master->qid;
        // Needs krnoper_init() to have run, as the thread it declares is looked up and used
        // without a check.
        agent.operq = thread_lookup("krnoper", "")->queue->qid;
        agent.rootdir = "./webpages";
        agent.cgidir = "./cgi-bin";
        krn_exec_full();
    }
    // The order matters. Freeing the hosts sends CLOSE messages to their logs, so the kernel runs
    // once more to deliver them while the master's queue and the threads still exist. The global
    // table goes after the holds have been released, because a released hold points back to it.
    void TearDown() override {
        free_virtual_hosts(&agent.self);
        release_resources(&hold);
        krn_exec_full();
        queue_destroy(master);
        krn_term();
        console.reset();
        if (config) sym_delete_table(config);
        sym_delete_table(http_dirs);
        config = saved_config;
        http_dirs = saved_dirs;
        TempDirTest::TearDown();
    }

    // The stand-in for the log agent.
    static void declare_recorder() { ASSERT_NE(declare_log_keeper(), nullptr); }
    // Both files go into one table, the base over which each host's profile is laid. It must be
    // there before load() is called.
    void load_global() {
        config = ini_dyn_load(nullptr, "dorvel.cfg");
        ASSERT_NE(config, nullptr);
        ini_dyn_load(config, "defaults.cfg");
    }
    // Load-Virtual-Hosts, then the kernel delivers what it sent.
    int load() {
        int result = load_virtual_hosts(&agent, &hold);
        // Messages only lie in queues until the kernel runs. Without this the recorder would have
        // seen no event when a test looks at it.
        krn_exec_full();
        return result;
    }
    // Reads a "section:name" key from a host's own table. A key that is not set gives "", as the
    // base host's hostname shows.
    static const char *value(const VHOST_RESOURCES *host, const char *key) {
        return http_config(host->table, key);
    }
    QUEUE *master = nullptr; // the master's queue: sender of the log messages
    VHOST_AGENT agent{};
    // What the master holds: load_virtual_hosts() fills it with the base host, and it counts as
    // one reference to that host.
    VHOST_HOLD hold{};
    CONFIG_TABLE *saved_config = nullptr;
    SYMBOL_TABLE *saved_dirs = nullptr;
    // Optional so that the capture can begin in SetUp before the kernel starts and end in TearDown
    // after the kernel has stopped.
    std::optional<testkit::ConsoleCapture> console; // lines without the date
};

} // namespace

// ---------------------------------------------------------------------------
// Hosts

TEST_F(VhostTest, HostTablesLayerTheProfileOverDefaultsOverDorvelCfg) {
    declare_recorder();
    load_global();
    ASSERT_EQ(load(), 0);

    // "level" stands in every file, so it shows which one wins: the host's profile. "only-global"
    // and "only-defaults" stand in one file each and must come through to all three hosts.
    const struct {
        const char *host, *level, *hostname;
    } cases[] = {
        {"www.one.com", "one", "www.one.com"}, // a name becomes "server:hostname"
        {"127.0.0.2", "two", "two.example"},   // an address never does; the profile's stays
        {VHOST_BASE, "base", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        const VHOST_RESOURCES *host = vhost_lookup(c.host);
        ASSERT_NE(host, nullptr);
        EXPECT_STREQ(host->name, c.host);
        EXPECT_STREQ(value(host, "server:level"), c.level);
        EXPECT_STREQ(value(host, "server:only-global"), "g");
        EXPECT_STREQ(value(host, "server:only-defaults"), "d");
        EXPECT_STREQ(value(host, "server:hostname"), c.hostname);
        // Each host reads from a table of its own, so nothing it looks up depends on the global
        // table afterwards.
        EXPECT_NE(host->table, config);
    }
    EXPECT_STREQ(vhost_lookup("www.one.com")->profile, "one.cfg");
    EXPECT_STREQ(vhost_lookup(VHOST_BASE)->profile, "basehost.cfg");
    EXPECT_STREQ(vhost_lookup("www.one.com")->webmask, "127.*");

    // The master took the base host.
    EXPECT_EQ(hold.host, vhost_lookup(VHOST_BASE));
    EXPECT_EQ(hold.table, hold.host->table);
    EXPECT_EQ(hold.passwords, hold.host->passwords);
    // The log pointers lead into the host's record and are no copies, so they are good only as
    // long as the host is held.
    EXPECT_EQ(hold.access_log, &hold.host->access_log);
    EXPECT_EQ(hold.error_log, &hold.host->error_log);
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(console_lines.empty()) << console_lines.front();
}

TEST_F(VhostTest, SetVhostNameOnlyForANameAndOnlyWhenUnset) {
    // An empty hostname counts as unset and is filled in, while one with text is kept. An address
    // and "<any>" are not names, so for them the key must not even be created, which is why a
    // missing symbol is told apart from an empty value.
    const struct {
        const char *name, *existing, *expected;
    } cases[] = {
        {"www.example.com", nullptr, "www.example.com"},
        {"www.example.com", "", "www.example.com"},
        {"www.example.com", "kept.example", "kept.example"},
        {"10.1.2.3", nullptr, nullptr},
        {"<any>", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CONFIG_TABLE *table = sym_create_table();
        if (c.existing) sym_assume_symbol(table, "server:hostname", c.existing);
        set_vhost_name(table, c.name);
        SYMBOL *symbol = sym_lookup_symbol(table, "server:hostname");
        if (c.expected) {
            ASSERT_NE(symbol, nullptr);
            EXPECT_STREQ(symbol->value, c.expected);
        } else {
            EXPECT_EQ(symbol, nullptr);
        }
        sym_delete_table(table);
    }
}

TEST_F(VhostTest, TheDefaultWebRootLetsEachHostNameItsOwnAnyOtherServesAll) {
    declare_recorder();
    load_global();
    ASSERT_EQ(load(), 0);
    // The agent was given "./webpages" and "./cgi-bin". With these defaults a host takes its
    // directories from its profile, or "webpages" and "cgi-bin" when the profile names none.
    EXPECT_STREQ(vhost_lookup("www.one.com")->rootdir, "one-pages");
    EXPECT_STREQ(vhost_lookup("www.one.com")->cgidir, "one-cgi");
    EXPECT_STREQ(vhost_lookup("127.0.0.2")->rootdir, "webpages");
    EXPECT_STREQ(vhost_lookup("127.0.0.2")->cgidir, "cgi-bin");
    free_virtual_hosts(&agent.self);

    // Roots given to the agent are copied, and so is everything taken from
    // the global table, which may be reloaded empty in place.
    char root[] = "/srv/all/../www";
    char cgi[] = "/srv/cgi";
    // The agent now points into the two local arrays, so overwriting them shows whether a host
    // copied the text or kept the pointer.
    agent.rootdir = root;
    agent.cgidir = cgi;
    ASSERT_EQ(load(), 0);
    // Same length as the path it replaces, 15 characters here and 8 below, so both arrays hold the
    // new text exactly.
    strcpy(root, "XXXXXXXXXXXXXXX");
    strcpy(cgi, "XXXXXXXX");
    // Emptied in place: the pointer stays valid and the contents go. A host that had borrowed a
    // value would lose it.
    sym_empty_table(config);
    for (const char *name : {"www.one.com", "127.0.0.2", VHOST_BASE}) {
        SCOPED_TRACE(name);
        const VHOST_RESOURCES *host = vhost_lookup(name);
        ASSERT_NE(host, nullptr);
        EXPECT_STREQ(host->rootdir, "/srv/www");
        EXPECT_STREQ(host->cgidir, "/srv/cgi");
        EXPECT_STREQ(value(host, "server:only-global"), "g");
    }
}

TEST_F(VhostTest, HostDirectoriesAreRegisteredForTheSupervisor) {
    declare_recorder();
    load_global();
    ASSERT_EQ(load(), 0);
    const struct {
        const char *dir, *host;
    } cases[] = {
        {"one-logs", "www.one.com"}, {"one-debug", "www.one.com"}, {"./logs", VHOST_BASE},
        {"temp", VHOST_BASE}, // named by www.one.com too: the base host came last
        {"debug", VHOST_BASE},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(sym_get_value(http_dirs, c.dir, "(none)"), c.host) << c.dir;
}

TEST_F(VhostTest, MissingProfileIsReportedAndTheOtherHostsAreBuilt) {
    declare_recorder();
    // A second [virtual-hosts] section adds to the first one, as the two hosts named there are
    // still found.
    testkit::write_file("dorvel.cfg",
                        site.at("dorvel.cfg") + "[virtual-hosts]\nwww.x.com = x.cfg\n");
    load_global();
    // A profile that is missing costs only its own host. The load as a whole fails only with the
    // base host, as the next test shows.
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(console_lines, std::vector<std::string>{
                                 "Config file 'x.cfg' not found - No such file or directory"});
    EXPECT_STREQ(server_message, "Config file 'x.cfg' not found - No such file or directory");
    EXPECT_EQ(vhost_lookup("www.x.com"), nullptr);
    EXPECT_NE(vhost_lookup("www.one.com"), nullptr);
    EXPECT_NE(vhost_lookup("127.0.0.2"), nullptr);
    EXPECT_NE(vhost_lookup(VHOST_BASE), nullptr);
}

TEST_F(VhostTest, MissingPasswordFileRefusesTheHost) {
    declare_recorder();
    // A host refused for want of its password file reports these three lines, the last of which
    // tells the operator how to run without one.
    const std::vector<std::string> refused = {
        "'dorvel.aut' not found - No such file or directory",
        "For security reasons, you must define a password file",
        "Create a password file, or set 'security:filename=\"\"'",
    };
    unlink("dorvel.aut");
    testkit::write_file("dorvel.aut.two", site.at("dorvel.aut"));
    // This host names a password file of its own, so it has to survive while the two that rely on
    // the default file are refused.
    testkit::write_file("two.cfg", site.at("two.cfg") + "[security]\nfilename = dorvel.aut.two\n");
    load_global();

    // The base host fails: Load-Virtual-Hosts says so, and no request finds
    // a host that is not its own.
    EXPECT_EQ(load(), -1);
    std::vector<std::string> expected = refused;                     // www.one.com
    expected.insert(expected.end(), refused.begin(), refused.end()); // the base host
    EXPECT_EQ(console_lines, expected);
    // No host is built without its realms, since its protected paths would then be open to anyone.
    EXPECT_EQ(vhost_lookup("www.one.com"), nullptr);
    EXPECT_EQ(vhost_lookup(VHOST_BASE), nullptr);
    EXPECT_EQ(hold.host, nullptr);
    EXPECT_NE(vhost_lookup("127.0.0.2"), nullptr);
    // Starts as TRUE so that the FALSE expected below must have been written by the call.
    Bool specific = TRUE;
    // The name and the address match nothing and there is no base host to fall back on, so the
    // result is NULL and not one of the remaining hosts.
    EXPECT_EQ(vhost_resolve("www.unknown.com", "127.0.0.9", &specific), nullptr);
    EXPECT_EQ(specific, FALSE);
}

TEST_F(VhostTest, EmptySecurityFilenameMeansNoRealms) {
    declare_recorder();
    testkit::write_file("basehost.cfg", "[security]\nfilename =\n");
    load_global();
    ASSERT_EQ(load(), 0);
    // An empty file name gives an empty table, not a NULL one. A hold without a host is what has
    // NULL here, and for that the access check answers FORBIDDEN.
    ASSERT_NE(hold.passwords, nullptr);
    EXPECT_EQ(hold.passwords->size, 0u);
    EXPECT_TRUE(console_lines.empty());
}

TEST_F(VhostTest, ResolvingTheHostOfARequest) {
    declare_recorder();
    load_global();
    ASSERT_EQ(load(), 0);
    // The Host value is tried first, with case, port and a trailing dot ignored, then the local
    // address, then the base host. "specific" is TRUE only for a match in the first two steps. A
    // client that sends "<any>" reaches the base host like any unknown name and does not count as
    // having named it.
    const struct {
        const char *host_header, *local_address, *host;
        Bool specific;
    } cases[] = {
        {"WWW.One.com:80", "127.0.0.1", "www.one.com", TRUE},
        {"www.one.com.", nullptr, "www.one.com", TRUE},
        {"www.unknown.com", "127.0.0.2", "127.0.0.2", TRUE},
        {nullptr, "127.0.0.2", "127.0.0.2", TRUE},
        {"", "127.0.0.1", VHOST_BASE, FALSE},
        {"www.unknown.com", "127.0.0.1", VHOST_BASE, FALSE},
        {"<any>", "<any>", VHOST_BASE, FALSE},
        // The Host value is the local address itself, a host or none.
        {"127.0.0.2:8080", "127.0.0.2", "127.0.0.2", TRUE},
        {"127.0.0.1:8080", "127.0.0.1", VHOST_BASE, FALSE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.host_header ? c.host_header : "(none)") + " " +
                     (c.local_address ? c.local_address : "(none)"));
        // Set to the opposite of what is expected, so that a call which leaves it alone is
        // noticed.
        Bool specific = !c.specific;
        const VHOST_RESOURCES *host = vhost_resolve(c.host_header, c.local_address, &specific);
        ASSERT_NE(host, nullptr);
        EXPECT_STREQ(host->name, c.host);
        EXPECT_EQ(specific, c.specific);
    }
}

// A connection's host is chosen again without a search only for the very
// Host value it was chosen for, and only while no host has been built or
// freed since, tracing is off and the connection still holds that host.
TEST_F(VhostTest, AKeptChoiceAnswersOnlyTheSameHostValueWhileTheHostsStay) {
    declare_recorder();
    load_global();
    ASSERT_EQ(load(), 0);
    VHOST_HOLD connection{};
    // Does what a request does when its host has to be searched for: resolve, take hold of the
    // host, then note the value. The note comes last because it counts only together with the host
    // being held.
    auto choose = [&connection](const char *value) {
        Bool specific = FALSE;
        VHOST_RESOURCES *host = vhost_resolve(value, "127.0.0.1", &specific);
        inherit_resources(&connection, nullptr, host);
        vhost_keep_choice(&connection, value, specific);
        return host;
    };
    // Gives the answer as text: the host's name with "+" if it was a specific match and "-" if
    // not, or "search" when the kept choice does not apply.
    auto again = [&connection](const char *value) {
        Bool specific = FALSE;
        const VHOST_RESOURCES *host = vhost_chosen_again(&connection, value, &specific);
        return host ? std::string(host->name) + (specific ? "+" : "-") : std::string("search");
    };
    // Lengths on both sides of the limit: a value of 57 characters is kept, and one of 58 is not,
    // which costs a search but never gives a wrong host.
    const std::string long_value(57, 'h'), too_long(58, 'h');
    // The value is compared byte by byte, so even another case of the same name needs a search. A
    // missing Host and an empty one count as the same, in both directions.
    const struct {
        const char *kept, *asked, *answer;
    } cases[] = {
        {"www.one.com", "www.one.com", "www.one.com+"},
        {"www.one.com", "WWW.one.com", "search"}, // the same host, but another value
        {"www.one.com", "www.one.co", "search"},
        {"www.one.com", "www.one.com:80", "search"},
        {"www.one.com", "", "search"},
        {"www.other.com", "www.other.com", "<any>-"},
        {"www.other.com", "www.one.com", "search"},
        {"", "", "<any>-"},
        {nullptr, "", "<any>-"},
        {"", nullptr, "<any>-"},
        {"", "x", "search"},
        {long_value.c_str(), long_value.c_str(), "<any>-"},
        {too_long.c_str(), too_long.c_str(), "search"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.kept ? c.kept : "(none)") + " / " + (c.asked ? c.asked : "(none)"));
        choose(c.kept);
        EXPECT_EQ(again(c.asked), c.answer);
    }

    // What makes a kept choice answer no more.
    choose("www.one.com");
    ASSERT_EQ(again("www.one.com"), "www.one.com+");
    enable_trace(); // a search traces its steps
    EXPECT_EQ(again("www.one.com"), "search");
    disable_trace();
    // Tracing only suspends the choice. It answers again without a new search.
    EXPECT_EQ(again("www.one.com"), "www.one.com+");
    // The host that leaves is not the chosen one, yet the choice ends: any change among the hosts
    // could alter what a search would find.
    vhost_free(sym_lookup_symbol(vhosts, "127.0.0.2")); // another host leaves
    EXPECT_EQ(again("www.one.com"), "search");
    choose("www.one.com");
    // and comes back, its record perhaps where the old one lay
    ASSERT_NE(vhost_new(&agent, "127.0.0.2", "two.cfg"), nullptr);
    EXPECT_EQ(again("www.one.com"), "search");
    choose("www.one.com");
    // The noted value is still there, but the host held is no longer the one it led to.
    inherit_resources(&connection, nullptr, vhost_lookup(VHOST_BASE)); // another host held
    EXPECT_EQ(again("www.one.com"), "search");
    choose("www.one.com");
    release_resources(&connection);
    EXPECT_EQ(again("www.one.com"), "search");
    choose("www.one.com");
    free_virtual_hosts(&agent.self); // a restart
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(again("www.one.com"), "search");
    // This hold is local to the test and TearDown knows nothing of it, so its reference has to be
    // given back here.
    release_resources(&connection);
}

TEST_F(VhostTest, AConnectionKeepsItsHostAfterTheHostIsReleased) {
    declare_recorder();
    load_global();
    ASSERT_EQ(load(), 0);

    HTTP_CONTEXT context{};
    // A value that inherit_resources() must replace, so the check below cannot pass by chance.
    context.vhost = "stale";
    VHOST_HOLD connection{};
    inherit_resources(&connection, &context, vhost_lookup("www.one.com"));
    // A bare pointer, usable further down only because the connection holds a reference to the
    // record.
    VHOST_RESOURCES *host = connection.host;
    EXPECT_EQ(context.config, host->table);
    EXPECT_STREQ(context.vhost, "www.one.com");
    EXPECT_STREQ(context.rootdir, "one-pages");
    EXPECT_STREQ(context.cgidir, "one-cgi");
    EXPECT_STREQ(context.webmask, "127.*");
    // Compares the addresses and not the text, which proves that the context shares the host's
    // string. The context must therefore not outlive the hold.
    EXPECT_EQ(context.rootdir, host->rootdir); // borrowed from the held host

    // A refresh releases the host: what the connection borrowed stays whole.
    SYMBOL *symbol = sym_lookup_symbol(vhosts, "www.one.com");
    // Takes the host out of the table and gives up the table's reference. The record itself lives
    // on with the connection.
    vhost_free(symbol);
    EXPECT_EQ(vhost_lookup("www.one.com"), nullptr);
    EXPECT_STREQ(http_config(connection.table, "server:level"), "one");
    EXPECT_STREQ(host->rootdir, "one-pages");
    EXPECT_STREQ(context.vhost, "www.one.com");
    EXPECT_STREQ(context.rootdir, "one-pages");
    EXPECT_STREQ(context.webmask, "127.*");
    EXPECT_STREQ(connection.access_log->file_name, "one-logs/access.log");

    // So does a restart, and the master takes the new base host.
    VHOST_RESOURCES *old_base = hold.host;
    // A second holder, this time of the base host, so that the old base record survives when the
    // master moves on to the new one.
    VHOST_HOLD base_connection{};
    inherit_resources(&base_connection, nullptr, old_base);
    free_virtual_hosts(&agent.self);
    EXPECT_EQ(vhosts, nullptr);
    ASSERT_EQ(load(), 0);
    EXPECT_NE(hold.host, nullptr);
    EXPECT_STREQ(http_config(base_connection.table, "server:level"), "base");

    // Taking the same host again keeps one reference.
    inherit_resources(&connection, nullptr, host);
    // The table's reference went with vhost_free(), so the connection's is the only one. If taking
    // the same host again counted twice, this would be 2, and the single release below would leave
    // the record behind.
    EXPECT_EQ(host->references, 1);
    release_resources(&connection);
    release_resources(&base_connection);
    EXPECT_EQ(connection.host, nullptr);
    // A released hold falls back to the global table, so its settings can still be read, while
    // passwords and logs become NULL.
    EXPECT_EQ(connection.table, config);
    EXPECT_EQ(connection.passwords, nullptr);
    EXPECT_EQ(connection.access_log, nullptr);
    http_free_context(&context);
}

// An extension agent takes the record its request's host holds, by the name
// the request carries ("" for the base host); a host rebuilt away gives none,
// and a record taken before stays whole.
TEST_F(VhostTest, AnExtensionRequestTakesItsHostsRecord) {
    declare_recorder();
    load_global();
    ASSERT_EQ(load(), 0);
    const struct {
        const char *virtual_host, *host;
    } cases[] = {{"www.one.com", "www.one.com"}, {"127.0.0.2", "127.0.0.2"}, {"", VHOST_BASE}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        const VHOST_RESOURCES *host = vhost_lookup(c.host);
        ASSERT_NE(host, nullptr);
        // The count before and after shows that taking adds exactly one reference and dropping
        // gives it back.
        const int before = host->settings->references;
        const HTTP_SETTINGS *settings = vhost_settings_take(c.virtual_host);
        EXPECT_EQ(settings, host->settings);
        EXPECT_EQ(host->settings->references, before + 1);
        http_settings_drop(&settings);
        EXPECT_EQ(host->settings->references, before);
    }
    // An unknown name gives NULL and does not fall back to the base host; only "" stands for that
    // one.
    EXPECT_EQ(vhost_settings_take("www.none.com"), nullptr);

    const HTTP_SETTINGS *held = vhost_settings_take("www.one.com");
    ASSERT_NE(held, nullptr);
    vhost_free(sym_lookup_symbol(vhosts, "www.one.com"));
    EXPECT_EQ(vhost_settings_take("www.one.com"), nullptr);
    // The host has been freed and can no longer be found, but the reference taken before keeps the
    // record readable until it is dropped.
    EXPECT_STREQ(held->server.hostname, "www.one.com");
    http_settings_drop(&held);
}

// ---------------------------------------------------------------------------
// Check-If-Protected

namespace {

// One accepted loopback connection; the server side is what a request's
// context holds.
class Connection {
  public:
    // Builds both ends in one thread. The port is left at 0 so that the system picks a free one,
    // and getsockname() reads it back for the client. connect() can finish before accept() is
    // called because the connection waits in the listener's queue.
    Connection() {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        client = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        server = accept(listener, nullptr, nullptr);
        EXPECT_GT(server, 0);
        // The accepted socket does not depend on the listener, which is no longer needed.
        close(listener);
    }
    ~Connection() {
        close(client);
        close(server);
    }
    // The destructor closes both sockets, so a copy would close them twice.
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    int client = -1, server = -1;
};

} // namespace

TEST_F(VhostTest, CheckIfProtectedJudgesTheMappedUrl) {
    declare_recorder();
    load_global();
    ASSERT_EQ(load(), 0);
    Connection connection;
    // The realm is judged on the path after decoding and reduction: "%2f", "/x/..", a doubled
    // slash and capitals all lead to "/private". Passwords do respect case, so "PW" fails where
    // "pw" passes. "/upload" has the user "all = *" and needs no credentials; it names no realm
    // text, so its path serves as the name, and "http-update = 1" is what sets the update flag.
    const struct {
        const char *request;
        VHOST_ACCESS access;
        const char *realm; // NULL: none set
        Bool update;
    } cases[] = {
        {"GET /public.htm HTTP/1.0", VHOST_ACCESS_OK, nullptr, FALSE},
        {"GET /private/x.htm HTTP/1.0", VHOST_ACCESS_UNAUTHORIZED, "Secret", FALSE},
        {"GET /private%2fx.htm HTTP/1.0", VHOST_ACCESS_UNAUTHORIZED, "Secret", FALSE},
        {"GET /x/../private/x.htm HTTP/1.0", VHOST_ACCESS_UNAUTHORIZED, "Secret", FALSE},
        {"GET //private/x.htm HTTP/1.0", VHOST_ACCESS_UNAUTHORIZED, "Secret", FALSE},
        {"GET /PRIVATE/x.htm HTTP/1.0", VHOST_ACCESS_UNAUTHORIZED, "Secret", FALSE},
        {"GET /private/x.htm HTTP/1.0\r\nAuthorization: Basic am9lOnB3", // joe:pw
         VHOST_ACCESS_OK, "Secret", FALSE},
        {"GET /private/x.htm HTTP/1.0\r\nAuthorization: Basic am9lOlBX", // joe:PW
         VHOST_ACCESS_UNAUTHORIZED, "Secret", FALSE},
        {"PUT /upload/a.txt HTTP/1.0", VHOST_ACCESS_OK, "/upload", TRUE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        HTTP_CONTEXT context{};
        context.config = config;
        http_init_context(&context);
        context.socket = connection.server;
        // The parser is handed a writable buffer, so each case builds its own string instead of
        // passing a literal.
        std::string text = std::string(c.request) + "\r\n\r\n";
        ASSERT_EQ(http_parse_request(&context, text.data()), TRUE);
        // The master's hold already has the base host, so taking it again adds no reference. The
        // call is needed to fill the context from the host.
        inherit_resources(&hold, &context, vhost_lookup(VHOST_BASE));
        // Starts as the opposite of the expected value, so the call has to set it.
        Bool update = !c.update;
        EXPECT_EQ(check_if_protected(&context, &hold, nullptr, &update), c.access);
        EXPECT_EQ(update, c.update);
        if (c.realm)
            EXPECT_STREQ(context.realm, c.realm);
        else
            EXPECT_EQ(context.realm, nullptr);
        http_free_context(&context);
    }

    // A thread without a host serves nothing.
    HTTP_CONTEXT context{};
    context.config = config;
    http_init_context(&context);
    std::string text = "GET /public.htm HTTP/1.0\r\n\r\n";
    ASSERT_EQ(http_parse_request(&context, text.data()), TRUE);
    // Holds no host and so no password table. Even a public URL is refused then, since nothing can
    // say whether it is protected.
    VHOST_HOLD none{};
    Bool update = TRUE;
    EXPECT_EQ(check_if_protected(&context, &none, nullptr, &update), VHOST_ACCESS_FORBIDDEN);
    EXPECT_EQ(update, FALSE);
    http_free_context(&context);
}

// A host built again after its password file changed judges by the new
// file: a realm added protects at once, a realm dropped frees its paths.
TEST_F(VhostTest, ARebuiltHostJudgesByItsNewPasswordFile) {
    declare_recorder();
    load_global();
    ASSERT_EQ(load(), 0);
    Connection connection;
    // Judges one URL by the base host as it is at that moment. It takes a hold of its own and
    // releases it again, so no old record stays in use from one case to the next.
    auto access = [&](const char *url) {
        HTTP_CONTEXT context{};
        context.config = config;
        http_init_context(&context);
        context.socket = connection.server;
        std::string text = std::string("GET ") + url + " HTTP/1.0\r\n\r\n";
        EXPECT_EQ(http_parse_request(&context, text.data()), TRUE);
        VHOST_HOLD held{};
        inherit_resources(&held, &context, vhost_lookup(VHOST_BASE));
        Bool update = FALSE;
        const VHOST_ACCESS result = check_if_protected(&context, &held, nullptr, &update);
        http_free_context(&context);
        release_resources(&held);
        return result;
    };
    // The first four cases ask for both paths under each file, so they show a realm appearing and
    // another one going. An empty file protects nothing, and "[/]" protects every path, even
    // though it lists no user who could enter.
    const struct {
        const char *passwords; // dorvel.aut before the rebuild
        const char *url;
        VHOST_ACCESS access;
    } cases[] = {
        {"[/private]\nrealm = Secret\njoe = pw\n", "/news/a.htm", VHOST_ACCESS_OK},
        {"[/private]\nrealm = Secret\njoe = pw\n", "/private/x.htm", VHOST_ACCESS_UNAUTHORIZED},
        {"[/news]\nrealm = News\njoe = pw\n", "/news/a.htm", VHOST_ACCESS_UNAUTHORIZED},
        {"[/news]\nrealm = News\njoe = pw\n", "/private/x.htm", VHOST_ACCESS_OK},
        {"", "/news/a.htm", VHOST_ACCESS_OK},
        {"[/]\nrealm = All\n", "/news/a.htm", VHOST_ACCESS_UNAUTHORIZED},
    };
    ASSERT_NE(hold.host, nullptr);
    // Copied, because the record it is read from goes away with the first rebuild.
    const std::string profile = hold.host->profile;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.passwords) + c.url);
        testkit::write_file("dorvel.aut", c.passwords);
        // As the refresh does for a host whose password file changed.
        vhost_free(sym_lookup_symbol(vhosts, VHOST_BASE));
        VHOST_RESOURCES *host = vhost_new(&agent, VHOST_BASE, profile.c_str());
        ASSERT_NE(host, nullptr);
        // Moves the master's hold to the new record and lets go of the old one, which has already
        // left the table.
        inherit_resources(&hold, nullptr, host);
        krn_exec_full();
        EXPECT_EQ(access(c.url), c.access);
    }
}

// ---------------------------------------------------------------------------
// Log targets

TEST_F(VhostTest, EveryEnabledLogGetsSetRdnsThenOpen) {
    declare_recorder();
    load_global();
    ASSERT_EQ(load(), 0);
    // The [rdns] values of dorvel.cfg in the order the message carries them: primary server,
    // secondary server, recurse-lookups, debug.
    const std::vector<std::string> rdns = {"10.0.0.53", "10.0.0.54", "0", "1"};

    // www.one.com: its own log directory, a custom format, its error log off.
    const VHOST_RESOURCES *one = vhost_lookup("www.one.com");
    EXPECT_STREQ(one->access_log.file_name, "one-logs/access.log");
    EXPECT_EQ(one->access_log.created, TRUE);
    // A log's thread is named after its path, which is how hosts that use the same file find the
    // same thread.
    THREAD *thread = thread_lookup("dvxlog", "one-logs/access.log");
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(same_queue(one->access_log.queue, thread->queue->qid));
    std::vector<LogEvent> events = log_events_of("one-logs/access.log");
    ASSERT_EQ(events.size(), 2u);
    // The lookup settings must arrive before the log is opened, so the order of the two events is
    // checked and not just their presence.
    EXPECT_EQ(events[0].event, SET_RDNS);
    EXPECT_EQ(events[0].fields, rdns);
    EXPECT_EQ(events[1].event, OPEN);
    // The fields are directory, file name, format, then the cycle settings in the order interval,
    // how, time, day, size, lines, argument, and last the translate flag. "format = custom" does
    // not appear itself: the text of the "custom" key takes its place.
    EXPECT_EQ(events[1].fields,
              (std::vector<std::string>{"one-logs", "access.log", "one custom template", "weekly",
                                        "move", "03:30", "2", "100", "200", "old", "1"}));
    for (const LogEvent &r : events) EXPECT_TRUE(same_queue(r.sender, agent.self));

    EXPECT_STREQ(one->error_log.file_name, "one-logs/errors.log");
    // A disabled log still gets its file name. What marks it as off is the queue id of zeros, and
    // no thread is made for it.
    EXPECT_EQ(one->error_log.queue.node, 0u);
    EXPECT_EQ(one->error_log.queue.ident, 0u);
    EXPECT_EQ(one->error_log.created, FALSE);
    EXPECT_EQ(thread_lookup("dvxlog", "one-logs/errors.log"), nullptr);
    EXPECT_TRUE(log_events_of("one-logs/errors.log").empty());

    // The base host's error log, with the built-in values.
    events = log_events_of("./logs/errors.log");
    ASSERT_EQ(events.size(), 4u); // 127.0.0.2 and the base host share it
    EXPECT_EQ(events[0].event, SET_RDNS);
    EXPECT_EQ(events[1].event, OPEN);
    // Neither the profile nor the shared files say anything about this log, so these are the
    // values used when nothing is configured.
    EXPECT_EQ(events[1].fields,
              (std::vector<std::string>{"./logs", "errors.log", "CLFX", "daily", "rename", "00:00",
                                        "0", "0", "0", "er%yy%mm%dd.log", "0"}));
}

TEST_F(VhostTest, HostsNamingOneFileShareOneThreadWithOneCreator) {
    declare_recorder();
    load_global();
    ASSERT_EQ(load(), 0);
    const VHOST_RESOURCES *two = vhost_lookup("127.0.0.2");
    const VHOST_RESOURCES *base = vhost_lookup(VHOST_BASE);
    for (const auto &[first, second] :
         {std::pair(&two->access_log, &base->access_log), {&two->error_log, &base->error_log}}) {
        SCOPED_TRACE(first->file_name);
        EXPECT_STREQ(first->file_name, second->file_name);
        EXPECT_TRUE(same_queue(first->queue, second->queue));
        EXPECT_EQ(first->created, TRUE); // built first
        EXPECT_EQ(second->created, FALSE);
        std::vector<LogEvent> events = log_events_of(first->file_name);
        // Both hosts send their own SET_RDNS and OPEN to the shared thread. Entries 0 and 1 come
        // from the first host, 2 and 3 from the second.
        ASSERT_EQ(events.size(), 4u);
        EXPECT_EQ(events[2].event, SET_RDNS);
        EXPECT_EQ(events[3].event, OPEN);
    }
}

TEST_F(VhostTest, ARebuildClosesEveryEnabledLogAndFindsTheThreadsExisting) {
    declare_recorder();
    load_global();
    ASSERT_EQ(load(), 0);
    // Drops the events of the first load, so that what follows is counted alone.
    log_events.clear();
    free_virtual_hosts(&agent.self);
    // The CLOSE messages are only queued by the call above; this delivers them to the recorder.
    krn_exec_full();
    std::map<std::string, int> closes;
    for (const LogEvent &r : log_events) {
        EXPECT_EQ(r.event, CLOSE);
        closes[r.thread]++;
    }
    EXPECT_EQ(closes,
              (std::map<std::string, int>{
                  {"one-logs/access.log", 1}, {"./logs/access.log", 2}, {"./logs/errors.log", 2}}));

    log_events.clear();
    ASSERT_EQ(load(), 0);
    for (const char *name : {"www.one.com", "127.0.0.2", VHOST_BASE}) {
        const VHOST_RESOURCES *host = vhost_lookup(name);
        // The threads outlive their hosts, so after a rebuild no host is the creator of any log.
        EXPECT_EQ(host->access_log.created, FALSE) << name;
        EXPECT_EQ(host->error_log.created, FALSE) << name;
    }
    // The threads that were found again are still set up afresh, with two events from each host
    // that uses them.
    EXPECT_EQ(log_events_of("one-logs/access.log").size(), 2u);
    EXPECT_EQ(log_events_of("./logs/access.log").size(), 4u);
}

TEST_F(VhostTest, WithoutALogAgentTheLogsStayDisabled) {
    load_global();
    // The recorder is left undeclared here, so no log thread can be made. That must not keep the
    // hosts from being built: they run with their logs off, and the file name is filled in all the
    // same.
    ASSERT_EQ(load(), 0);
    const VHOST_RESOURCES *one = vhost_lookup("www.one.com");
    EXPECT_EQ(one->access_log.queue.ident, 0u);
    EXPECT_EQ(one->access_log.created, FALSE);
    EXPECT_STREQ(one->access_log.file_name, "one-logs/access.log");
}
