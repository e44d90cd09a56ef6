// Realms of the password file: password checks, address masks, reserved
// names, finding the realm of a path and the whole realm check of a request
// over real loopback connections.
#include <crypt.h>
#include <cstring>
#include <map>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_ctx.h"
#include "server/krnhttpl_realm.h"
#include "utl/utlmime.h"
#include "tests/testkit.h"
#include "utl/utlini.h"
#include "utl/utlmem.h"
#include "utl/utlsymb.h"

// Checks who may see a path under the realms of a password file, from single helpers up to the
// whole decision on a request. Password texts are written to a temporary file and loaded through
// the ini reader. The request tests then compare the result, the realm's name and the update right
// together, since one call sets all three. Masks depend on the addresses of a connection, so a
// small loopback class supplies real sockets. The password and host tables belong to the fixture,
// which deletes whichever a test leaves set.
static const char module_name[] = "krnhttpl_test";

namespace {

// A fresh salted hash of the password by the given method ("$6$"; NULL for
// the library's preferred one).
std::string make_hash(const char *password, const char *method) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // No random bytes are passed, so the library draws its own and each call gives a new salt. A
    // count of 0 asks for the method's default cost.
    EXPECT_NE(crypt_gensalt_rn(method, 0, nullptr, 0, salt, sizeof salt), nullptr);
    struct crypt_data area = {};
    const char *hash = crypt_rn(password, salt, &area, sizeof area);
    EXPECT_NE(hash, nullptr);
    // The hash lies inside the local "area", so it is copied into the returned string before that
    // goes away. A failed hash gives an empty string.
    return hash ? hash : "";
}

// A listening socket on 127.0.0.1 and one accepted connection per client
// address; the server side of each is what a request's context holds.
class Loopback {
  public:
    Loopback() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        // Port 0 lets the system choose a free port; getsockname() below then tells which one it
        // was.
        sockaddr_in address = endpoint("127.0.0.1", 0);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 8), 0);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Loopback() {
        // Both ends of each connection are closed here, so tests neither close the sockets that
        // server_side() gives out nor use them after this object is gone.
        for (auto &[client, pair] : connections_) {
            close(pair.first);
            close(pair.second);
        }
        close(listener_);
    }
    // A copy would hold the same descriptors and close them a second time.
    Loopback(const Loopback &) = delete;
    Loopback &operator=(const Loopback &) = delete;

    // The server's socket of a connection from the client address.
    int server_side(const std::string &client) {
        auto found = connections_.find(client);
        if (found != connections_.end()) return found->second.second;
        int sock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from = endpoint(client.c_str(), 0);
        sockaddr_in to = endpoint("127.0.0.1", port_);
        // Binding before connect() fixes the source address, so the server sees this client as,
        // say, 127.0.0.2. Port 0 leaves the client's port to the system.
        EXPECT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&from), sizeof from), 0) << client;
        EXPECT_EQ(connect(sock, reinterpret_cast<sockaddr *>(&to), sizeof to), 0) << client;
        // One thread can play both sides: the system completes the connection through the listen
        // queue, so connect() returns before accept() is called.
        int accepted = accept(listener_, nullptr, nullptr);
        EXPECT_GT(accepted, 0);
        connections_[client] = {sock, accepted};
        return accepted;
    }

  private:
    static sockaddr_in endpoint(const char *ip, uint16_t port) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        inet_pton(AF_INET, ip, &address.sin_addr);
        return address;
    }
    int listener_ = -1;
    uint16_t port_ = 0;
    std::map<std::string, std::pair<int, int>> connections_;
};

class RealmTest : public testkit::TempDirTest {
  protected:
    RealmTest() : TempDirTest("realm", true) {}
    // The built-in defaults are built once, on first need, and kept.
    static void SetUpTestSuite() {
        if (defaults == nullptr) load_defaults_table();
    }
    void TearDown() override {
        // A table is deleted if its pointer is set, so a test that deletes one itself must clear
        // the pointer or load a new table.
        if (passwords) sym_delete_table(passwords);
        if (host) sym_delete_table(host);
        TempDirTest::TearDown();
    }
    void load_passwords(const std::string &text) {
        testkit::write_file("dorvel.aut", text);
        // The old pointer is overwritten, so a test that loads again has to delete the first table
        // itself. A failed assertion below leaves only this function, not the test.
        passwords = ini_dyn_loade(nullptr, "dorvel.aut");
        ASSERT_NE(passwords, nullptr);
    }

    CONFIG_TABLE *passwords = nullptr;
    CONFIG_TABLE *host = nullptr;
};

} // namespace

TEST(RealmPassword, StoredValuesAgainstGivenPasswords) {
    const std::string yescrypt = make_hash("s3cret", nullptr);
    const std::string sha512 = make_hash("s3cret", "$6$");
    const std::string ssl_hash = make_hash("*SSL", "$6$");
    const std::string cut = sha512.substr(0, sha512.size() - 1);
    struct Case {
        const char *what;
        const char *stored;
        const char *given;
        Bool okay;
    } cases[] = {
        {"clear, equal", "pw", "pw", TRUE},
        {"clear, case counts", "pw", "PW", FALSE},
        {"clear, longer given", "pw", "pw2", FALSE},
        {"nothing given", "pw", nullptr, FALSE},
        {"nothing stored", nullptr, "pw", FALSE},
        {"empty stored value", "", "", FALSE},
        {"stored '-'", "-", "-", FALSE},
        {"stored '*SSL'", "*SSL", "*SSL", FALSE},
        {"given '*SSL', even to its own hash", ssl_hash.c_str(), "*SSL", FALSE},
        {"preferred hash", yescrypt.c_str(), "s3cret", TRUE},
        {"preferred hash, case counts", yescrypt.c_str(), "S3cret", FALSE},
        {"sha512 hash", sha512.c_str(), "s3cret", TRUE},
        {"sha512 hash, wrong", sha512.c_str(), "s3cre", FALSE},
        {"the hash given as the password", sha512.c_str(), sha512.c_str(), FALSE},
        {"a cut hash", cut.c_str(), "s3cret", FALSE},
        {"unknown method, equal text", "$zz$abc", "$zz$abc", FALSE},
        {"bare dollar, equal text", "$", "$", FALSE},
    };
    // A stored value starting with a dollar sign is not compared as text, so giving the hash
    // itself, or the equal text of an unknown method, does not log in. Clear values must be equal,
    // case included. The stored values "", "-" and "*SSL" fail even when the same text is given,
    // and "*SSL" is refused as a given password even where its hash is stored.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(http_password_okay(c.stored, c.given), c.okay);
    }
}

TEST(RealmPasswords, HashesAreSha512WithAFreshSaltAndCheckBack) {
    utl::mem_ptr<char> first(http_password_hash("s3cret"));
    utl::mem_ptr<char> second(http_password_hash("s3cret"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::string(first.get()).rfind("$6$", 0), 0u) << first.get();
    // Equal passwords must not give equal hashes, since each call draws a new salt. Both still
    // check back because the salt is part of the hash.
    EXPECT_STRNE(first.get(), second.get());
    EXPECT_TRUE(http_password_okay(first.get(), "s3cret"));
    EXPECT_TRUE(http_password_okay(second.get(), "s3cret"));
    EXPECT_FALSE(http_password_okay(first.get(), "S3CRET"));
    // An empty password can be hashed and then matches, whereas an empty stored value matches
    // nothing.
    utl::mem_ptr<char> empty(http_password_hash(""));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(http_password_okay(empty.get(), ""));
    EXPECT_FALSE(http_password_okay(empty.get(), "x"));
}

TEST(RealmNames, ReservedNamesAreExact) {
    // These names are settings inside a realm's section and so no ordinary users. The comparison
    // is exact: another case or a trailing blank makes a different name.
    for (const char *name : {"realm", "webmask", "http-update", "http-put", "http-delete", "all"})
        EXPECT_TRUE(http_reserved_username(name)) << name;
    for (const char *name : {"Realm", "ALL", "alice", "", "realms", "all "})
        EXPECT_FALSE(http_reserved_username(name)) << name;
}

TEST_F(RealmTest, MasksFromValuesFilesAndTheConnection) {
    Loopback loop;
    const int sock = loop.server_side("127.0.0.2");
    testkit::write_file("mask.txt", "127.0.0.2,\n!10.*\n");
    struct Case {
        const char *mask;
        int sock;
        const char *expected;
    } cases[] = {
        {"10.99.*", 0, "10.99.*"},
        {"10.99.*", sock, "10.99.*"},
        {"local", 0, "local"},
        {"local", sock, "127.0.0.1"},
        {"Local", sock, "Local"},
        {"local ", sock, "local "},
        {"@mask.txt", 0, "127.0.0.2,\n!10.*\n"},
        {"@nofile", sock, ""},
        {"", sock, ""},
    };
    // With socket 0 there is no connection to ask, and "local" stays as it is. The word counts
    // only in exactly this form. A file's text is returned whole, line breaks included, and a file
    // that does not exist gives an empty mask, not NULL. The caller frees each result.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        char *mask = http_webmask(c.mask, c.sock);
        ASSERT_NE(mask, nullptr);
        EXPECT_STREQ(mask, c.expected);
        mem_free(mask);
    }
}

TEST_F(RealmTest, NearestSectionCoversThePath) {
    load_passwords("[/]\n"
                   "[/private]\n"
                   "[docs]\n"
                   "[/a/b]\n"
                   "joe=pw\n");
    HTTP_CONTEXT context = {};
    struct Case {
        const char *path;
        const char *section;
    } cases[] = {
        {"/private/x/y.htm", "/private"},
        {"/private", "/private"},
        {"/PRIVATE/X.htm", "/private"},
        {"/privatex.htm", "/"},
        {"/docs/guide/a.htm", "docs"},
        {"/Docs", "docs"},
        {"/a/b/c.htm", "/a/b"},
        {"/a/bc", "/"},
        {"/public.htm", "/"},
        {"/", "/"},
        // The table's own symbols and keys are no sections.
        {"/filename", "/"},
        {"/a/b:joe", "/"},
        {"/a/b:joe/x", "/"},
    };
    // Only whole path parts count: "/private/x/y.htm" lies under "/private", but "/privatex.htm"
    // does not and falls to "/". Case is ignored, and a section may be written without its slash.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The function writes the section's name over the path it is given, so it needs a copy it
        // can change. For "/Docs" the buffer then holds "docs", as the file has it.
        std::string path = c.path;
        EXPECT_EQ(http_uri_protected(&context, passwords, path.data()), 1);
        EXPECT_STREQ(path.c_str(), c.section);
    }

    sym_delete_table(passwords);
    load_passwords("[/private]\nrealm=Secret\n");
    for (const char *free_path : {"/public.htm", "/", "/privat", "/filename"}) {
        std::string path = free_path;
        EXPECT_EQ(http_uri_protected(&context, passwords, path.data()), 0) << free_path;
    }
}

// The index passes at once only what no realm covers; whatever the search
// finds a realm for, the index must send on to it.
TEST_F(RealmTest, RealmIndexPassesOnlyUrlsNoSectionCovers) {
    HTTP_CONTEXT context = {};
    const struct {
        const char *file;
        const char *url;
        Bool may_cover;
    } cases[] = {
        {"", "/index.htm", FALSE},
        {"", "/", FALSE},
        {"[/private]\nrealm=Secret\njoe=pw\n", "/index.htm", FALSE},
        {"[/private]\nrealm=Secret\njoe=pw\n", "/privatex.htm", FALSE},
        {"[/private]\nrealm=Secret\njoe=pw\n", "/", FALSE},
        {"[/private]\nrealm=Secret\njoe=pw\n", "/filename", FALSE},
        {"[/private]\nrealm=Secret\njoe=pw\n", "/private:joe", FALSE},
        {"[/private]\nrealm=Secret\njoe=pw\n", "/private", TRUE},
        {"[/private]\nrealm=Secret\njoe=pw\n", "/private/x/y.htm", TRUE},
        {"[/private]\nrealm=Secret\njoe=pw\n", "/PRIVATE/x.htm", TRUE},
        {"[/private]\nrealm=Secret\njoe=pw\n", "private/x.htm", TRUE},
        {"[/private]\nrealm=Secret\njoe=pw\n", "//private/x.htm", TRUE},
        {"[Docs]\n", "/docs/guide.htm", TRUE},
        {"[Docs]\n", "/doc/guide.htm", FALSE},
        {"[/a/b]\n", "/a/b/c.htm", TRUE},
        {"[/a/b]\n", "/b/c.htm", FALSE},
        {"[//x]\n", "//x/y.htm", TRUE},
        {"[/]\n", "/index.htm", TRUE},
        {"[/private]\n[/]\n", "/anything/at/all", TRUE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.url);
        load_passwords(c.file);
        SYMBOL_TABLE *index = http_realm_index(passwords);
        ASSERT_NE(index, nullptr);
        EXPECT_EQ(http_realm_may_cover(index, c.url), c.may_cover);
        std::string path = *c.url == '/' ? c.url : std::string("/") + c.url;
        // The index may say TRUE too often, which costs only a search, but a FALSE for a covered
        // URL would leave its realm unchecked. The test is therefore one-way.
        if (http_uri_protected(&context, passwords, path.data()) == 1) {
            EXPECT_EQ(http_realm_may_cover(index, c.url), TRUE) << "found " << path;
        }
        sym_delete_table(index);
        sym_delete_table(passwords);
        // Cleared, because TearDown would otherwise delete the table again after the last case.
        passwords = nullptr;
    }
}

TEST_F(RealmTest, RequestsAgainstRealmsOverLoopback) {
    const std::string alice = make_hash("Wonder1and", nullptr);
    const std::string superuser = make_hash("Sup3r!", "$6$");
    testkit::write_file("mask.txt", "127.0.0.2\n");
    // The sections each bring out a rule: "private2" beside "/private" checks that whole parts are
    // matched, "/nofile" names a mask file that does not exist, and "/almost" needs its quotes to
    // keep the blank that makes "* " differ from "*". The last one, "/", takes the paths that no
    // other section covers.
    load_passwords("[/private]\n"
                   "realm=\"Secret\"\n"
                   "webmask=127.0.0.*\n"
                   "joe=\"pw\"\n"
                   "alice=" +
                   alice +
                   "\n"
                   "bob=\"*SSL\"\n"
                   "carol=\"-\"\n"
                   "dave=\"*SSL\"\n"
                   "[private2]\n"
                   "joe=pw\n"
                   "[/nameless]\n"
                   "joe=pw\n"
                   "[/mask]\n"
                   "realm=Masked\n"
                   "webmask=10.99.*\n"
                   "joe=pw\n"
                   "[/local]\n"
                   "webmask=local\n"
                   "joe=pw\n"
                   "[/nofile]\n"
                   "webmask=@nofile\n"
                   "all=*\n"
                   "[/maskfile]\n"
                   "webmask=@mask.txt\n"
                   "all=*\n"
                   "[/open]\n"
                   "all=*\n"
                   "http-update=1\n"
                   "[/almost]\n"
                   "all=\"* \"\n"
                   "[/upd]\n"
                   "http-update=1\n"
                   "joe=pw\n"
                   "[/su]\n"
                   "webmask=127.0.0.2\n"
                   "http-update=1\n"
                   "joe=pw\n"
                   "[/]\n"
                   "realm=Site\n"
                   "joe=pw\n");
    // The superuser's password comes from the host's settings, not from the password file, so it
    // is not tied to one realm.
    host = sym_create_table();
    ASSERT_NE(host, nullptr);
    sym_assume_symbol(host, "security:superuser", superuser.c_str());

    const HTTP_REALM_RESULT ok = HTTP_REALM_OK, no = HTTP_REALM_UNAUTHORIZED,
                            out = HTTP_REALM_FORBIDDEN;
    const char *const one = "127.0.0.1", *const two = "127.0.0.2";
    struct Case {
        const char *url;
        const char *user;
        const char *password;
        // This user is accepted only where the stored value is "*SSL", as for "bob" and "dave",
        // with case ignored in the name. For "joe" a password is stored, so the request is refused
        // although its Basic password is right.
        const char *ssl_user;
        const char *client;
        HTTP_REALM_RESULT result;
        // Set on refusals as well as on success: the "realm" value or, without one, the section's
        // name as written. A superuser leaves it unset.
        const char *realm; // NULL: none set
        // TRUE only for a request let in by a realm with "http-update=1". The superuser gets FALSE
        // even in "/su", which has that key.
        Bool update;
    } cases[] = {
        {"/private/x.htm", nullptr, nullptr, nullptr, one, no, "Secret", FALSE},
        {"/PRIVATE/x.htm", nullptr, nullptr, nullptr, one, no, "Secret", FALSE},
        {"/private/x.htm", "joe", "pw", nullptr, one, ok, "Secret", FALSE},
        {"/private/x.htm", "joe", "PW", nullptr, one, no, "Secret", FALSE},
        {"/private/x.htm", "joe", "", nullptr, one, no, "Secret", FALSE},
        {"/private/x.htm", "joe", nullptr, nullptr, one, no, "Secret", FALSE},
        {"/private/x.htm", "", "pw", nullptr, one, no, "Secret", FALSE},
        {"/private/x.htm", "alice", "Wonder1and", nullptr, two, ok, "Secret", FALSE},
        {"/private/x.htm", "alice", alice.c_str(), nullptr, two, no, "Secret", FALSE},
        {"/private/x.htm", "nobody", "pw", nullptr, one, no, "Secret", FALSE},
        {"/private/x.htm", "realm", "Secret", nullptr, one, no, "Secret", FALSE},
        {"/private/x.htm", "webmask", "127.0.0.*", nullptr, one, no, "Secret", FALSE},
        {"/open/x.htm", "all", "*", nullptr, one, ok, "/open", TRUE},
        {"/private/x.htm", "all", "*", nullptr, one, no, "Secret", FALSE},
        {"/private/x.htm", "carol", "-", nullptr, one, no, "Secret", FALSE},
        {"/private/x.htm", "bob", "*SSL", nullptr, one, no, "Secret", FALSE},
        // A certificate user decides alone; a reserved one leaves it to
        // the Basic credentials.
        {"/private/x.htm", nullptr, nullptr, "bob", one, ok, "Secret", FALSE},
        {"/private/x.htm", nullptr, nullptr, "Dave", one, ok, "Secret", FALSE},
        {"/private/x.htm", "joe", "pw", "joe", one, no, "Secret", FALSE},
        {"/private/x.htm", "joe", "pw", "nobody", one, no, "Secret", FALSE},
        {"/private/x.htm", "joe", "pw", "realm", one, ok, "Secret", FALSE},
        // Realms named by their sections, with or without the slash.
        {"/private2/y/z.htm", nullptr, nullptr, nullptr, one, no, "private2", FALSE},
        {"/private2/y/z.htm", "joe", "pw", nullptr, one, ok, "private2", FALSE},
        {"/nameless/x.htm", nullptr, nullptr, nullptr, one, no, "/nameless", FALSE},
        // Address masks come first.
        {"/mask/x.htm", "joe", "pw", nullptr, one, out, "Masked", FALSE},
        {"/local/x.htm", "joe", "pw", nullptr, one, ok, "/local", FALSE},
        {"/local/x.htm", "joe", "pw", nullptr, two, out, "/local", FALSE},
        {"/nofile/x.htm", nullptr, nullptr, nullptr, one, out, "/nofile", FALSE},
        {"/maskfile/x.htm", nullptr, nullptr, nullptr, two, ok, "/maskfile", FALSE},
        {"/maskfile/x.htm", nullptr, nullptr, nullptr, one, out, "/maskfile", FALSE},
        // Open realms and the update right.
        {"/open/x.htm", nullptr, nullptr, nullptr, one, ok, "/open", TRUE},
        {"/almost/x.htm", nullptr, nullptr, nullptr, one, no, "/almost", FALSE},
        {"/upd/x.htm", "joe", "pw", nullptr, one, ok, "/upd", TRUE},
        {"/upd/x.htm", "joe", "px", nullptr, one, no, "/upd", FALSE},
        // The superuser, inside and outside the realm's mask.
        {"/su/x.htm", "anyone", "Sup3r!", nullptr, two, ok, nullptr, FALSE},
        {"/private/x.htm", nullptr, "Sup3r!", nullptr, two, ok, nullptr, FALSE},
        {"/su/x.htm", "anyone", "Sup3r!", nullptr, one, out, "/su", FALSE},
        {"/mask/x.htm", "joe", "Sup3r!", nullptr, one, out, "Masked", FALSE},
        {"/su/x.htm", "anyone", "sup3r!", nullptr, two, no, "/su", FALSE},
        {"/su/x.htm", "anyone", superuser.c_str(), nullptr, two, no, "/su", FALSE},
        // "/" catches the rest; a path without its slash meets its realm.
        {"/public.htm", nullptr, nullptr, nullptr, one, no, "Site", FALSE},
        {"/public.htm", "joe", "pw", nullptr, two, ok, "Site", FALSE},
        {"private/x.htm", nullptr, nullptr, nullptr, one, no, "Secret", FALSE},
    };

    Loopback loop;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + (c.user ? c.user : "-") + ":" +
                     (c.password ? c.password : "-") + " ssl " + (c.ssl_user ? c.ssl_user : "-") +
                     " from " + c.client);
        HTTP_CONTEXT context = {};
        context.config = host;
        context.socket = loop.server_side(c.client);
        context.url = mem_strdup(c.url);
        context.username = c.user ? mem_strdup(c.user) : nullptr;
        context.password = c.password ? mem_strdup(c.password) : nullptr;
        // Starts as the opposite of the expected value, so a check that did not set it would be
        // noticed.
        Bool update = !c.update;
        EXPECT_EQ(http_realm_check(&context, passwords, c.ssl_user, &update), c.result);
        EXPECT_STREQ(context.realm, c.realm);
        EXPECT_EQ(update, c.update);
        // The search for a section overwrites the path it is given, so the check has to leave the
        // context's URL out of that.
        EXPECT_STREQ(context.url, c.url);
        for (char **text : {&context.url, &context.username, &context.password, &context.realm})
            if (*text) mem_strfree(text);
    }
}

TEST_F(RealmTest, EmptyPasswordTableProtectsNothing) {
    passwords = sym_create_table();
    ASSERT_NE(passwords, nullptr);
    Loopback loop;
    HTTP_CONTEXT context = {};
    context.socket = loop.server_side("127.0.0.1");
    context.url = mem_strdup("/admin/x");
    // Starts as TRUE to show that the right is cleared even when no realm applies.
    Bool update = TRUE;
    EXPECT_EQ(http_realm_check(&context, passwords, nullptr, &update), HTTP_REALM_OK);
    EXPECT_EQ(update, FALSE);
    EXPECT_EQ(context.realm, nullptr);
    mem_strfree(&context.url);
}

// "security:password-case" is off only when it begins with "0": then the
// parser lower-cases the given password, and stored values are compared as
// they stand.
TEST_F(RealmTest, PasswordCaseOfParsedCredentials) {
    const std::string eve = make_hash("pw", nullptr);
    // The passwords of joe and ann differ only in case. With lower-casing on, "Pw" is given as
    // "pw" and fits joe's but not ann's, as the stored text is left alone. The hash for eve was
    // made from "pw", so "PW" fits it once lower-cased.
    load_passwords("[/private]\n"
                   "joe=pw\n"
                   "ann=Pw\n"
                   "eve=" +
                   eve + "\n");
    host = sym_create_table();
    ASSERT_NE(host, nullptr);
    const HTTP_REALM_RESULT ok = HTTP_REALM_OK, no = HTTP_REALM_UNAUTHORIZED;
    struct Case {
        const char *password_case;
        const char *credentials;
        HTTP_REALM_RESULT result;
    } cases[] = {
        {"0", "Joe:PW", ok},  {"0", "ann:Pw", no},   {"0", "eve:PW", ok}, {"01", "joe:Pw", ok},
        {"1", "joe:PW", no},  {"1", "ann:Pw", ok},   {"1", "eve:PW", no}, {"", "joe:PW", no},
        {"no", "joe:PW", no}, {"off", "joe:PW", no}, {"1", "JOE:pw", ok},
    };
    Loopback loop;
    // Only the first character of the setting counts, so "01" works like "0", while "", "no" and
    // "off" leave the password as given. User names ignore case under either setting: "Joe" and
    // "JOE" both find "joe".
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.password_case) + " " + c.credentials);
        sym_assume_symbol(host, "security:password-case", c.password_case);
        char encoded[64];
        encoded[encode_base64(c.credentials, encoded, strlen(c.credentials))] = '\0';
        std::string request = std::string("GET /private/x.htm HTTP/1.0\r\nAuthorization: Basic ") +
                              encoded + "\r\n\r\n";
        HTTP_CONTEXT context = {};
        // The table has to be in place before parsing, because the password is lower-cased there
        // and not in the realm check.
        context.config = host;
        http_init_context(&context);
        ASSERT_TRUE(http_parse_request(&context, request.data()));
        context.socket = loop.server_side("127.0.0.1");
        Bool update = FALSE;
        EXPECT_EQ(http_realm_check(&context, passwords, nullptr, &update), c.result);
        http_free_context(&context);
    }
}

TEST(RealmMasks, ValidMasksAreThoseThatCanBeChecked) {
    const struct {
        const char *mask;
        Bool valid;
    } cases[] = {
        {"127.0.0.1, 10.*", TRUE}, {"local", TRUE},      {"@mask.txt", TRUE},
        {"@", FALSE},              {"127.0.0.l", FALSE}, {"Local", FALSE},
    };
    // Only the form is looked at: "@mask.txt" is valid although this test makes no such file, but
    // "@" names none. "127.0.0.l" ends in a letter instead of a digit, and "Local" is not the
    // keyword because case counts.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(http_webmask_valid(c.mask), c.valid);
    }
}

// The console's own realm, as a password file left by a Save would have it.
TEST_F(RealmTest, ARealmThatWouldShutTheOperatorOut) {
    const char *const gone = "no realm of its own";
    const char *const refused = "its mask refuses your address";
    const char *const nobody = "no user can log in";
    const struct {
        const char *file;
        const char *reason; // NULL: kept
    } cases[] = {
        {"[/admin]\nadmin = $6$x\n", nullptr},
        {"[admin]\nwebmask = 127.0.0.1\nadmin = pw\n", nullptr},
        {"[/Admin]\nwebmask = local\nadmin = pw\n", nullptr}, // needs the connection
        {"[/private]\nadmin = pw\n", gone},
        {"[/]\nadmin = pw\n", gone}, // a realm above the console's is not its own
        {"[/admin]\nall = *\nadmin = pw\n", gone},
        {"[/admin]\nwebmask = 10.*\nadmin = pw\n", refused},
        {"[/admin]\nwebmask = !127.0.0.1 *\nadmin = pw\n", refused},
        {"[/admin]\nrealm = Console\n", nobody},
        {"[/admin]\nadmin = -\nbob = *SSL\nhttp-update = 1\n", nobody},
    };
    // To be kept, the console needs a section for its own path, a mask that admits the address and
    // a user with a password. An open realm, with "all = *", counts as none of its own. "-" and
    // "*SSL" are not passwords and "http-update" is a reserved name, so the last case has no user
    // left.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        load_passwords(c.file);
        const char *reason = http_realm_shuts_out(passwords, "/admin", "127.0.0.1");
        if (c.reason == nullptr)
            EXPECT_EQ(reason, nullptr) << reason;
        else
            EXPECT_STREQ(reason, c.reason);
        sym_delete_table(passwords);
        passwords = nullptr;
    }
}
