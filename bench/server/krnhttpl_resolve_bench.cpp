// What the HTTP agent asks between parsing and serving a request: the URL's
// type, the file it resolves to and the realm check, on a host with 20
// "alias" and 5 "wsx" rows and a password file of 20 realms. A plain file
// three directories deep, outside every realm (each prefix of its URL is
// probed against the alias and realm names), and a realm check of Basic
// credentials against a hashed password. Reports per request the CPU time,
// the part of it outside system calls, tracked allocations, system calls
// and the stat/access calls among them (see syscall_probe.h).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <crypt.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/server/syscall_probe.h"
#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_ctx.h"
#include "server/krnhttpl_realm.h"
#include "server/krnhttpl_set.h"
#include "server/krnhttpl_url.h"
#include "utl/utlini.h"
#include "utl/utlmem.h"

static const char module_name[] = "krnhttpl_resolve_bench";

namespace {

const char PLAIN_URL[] = "/docs/guide/intro/page.htm";
const char PROTECTED_URL[] = "/private07/report.htm";
const char PASSWORD[] = "s3cret-Pw";

void write_text(const std::string &name, const std::string &text) {
    FILE *out = fopen(name.c_str(), "wb");
    if (out == nullptr || fwrite(text.data(), 1, text.size(), out) != text.size()) abort();
    fclose(out);
}

std::string hashed(const char *password, const char *method) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn(method, 0, nullptr, 0, salt, sizeof salt) == nullptr) abort();
    struct crypt_data area {};
    const char *hash = crypt_rn(password, salt, &area, sizeof area);
    if (hash == nullptr || *hash != '$') abort();
    return hash;
}

// A working directory with the web tree, the host's configuration and
// password tables, and a loopback connection for the realm's address check.
struct Host {
    std::string dir, rootdir, cgidir; // the host's roots, which the context borrows
    CONFIG_TABLE *table = nullptr;
    CONFIG_TABLE *passwords = nullptr;
    const HTTP_SETTINGS *settings = nullptr; // the host's record, held as the agent holds it
    int listener = -1, client = -1, server = -1;
    HTTP_CONTEXT context{};

    explicit Host(const char *method) {
        char pattern[] = "/tmp/krnhttpl_resolve_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) abort();
        dir = pattern;
        for (const char *path : {"webpages", "webpages/docs", "webpages/docs/guide",
                                 "webpages/docs/guide/intro", "webpages/private07", "cgi-bin"})
            if (mkdir(path, 0755) != 0) abort();
        write_text("webpages/docs/guide/intro/page.htm", std::string(2000, 'p'));
        write_text("webpages/private07/report.htm", std::string(2000, 'r'));

        std::string config = "[alias]\n";
        for (int row = 1; row <= 20; row++) {
            char line[96];
            snprintf(line, sizeof line, "/area%02d = \"%s/area%02d\"\n", row, dir.c_str(), row);
            config += line;
        }
        config += "[wsx]\nadmin = \"dvadmin\"\nimap = \"dvimap\"\nxml = \"dvxxml\"\n"
                  "dktx = \"dvdktx\"\n.ssx = \"dvxssi\"\n";
        write_text("host.cfg", config);
        table = ini_dyn_load(nullptr, "host.cfg");

        std::string realms;
        const std::string joe = hashed(PASSWORD, method);
        for (int row = 1; row <= 20; row++) {
            char section[160];
            snprintf(section, sizeof section,
                     "[/private%02d]\nrealm = \"Private %02d\"\nwebmask = \"127.0.0.*\"\n"
                     "alice = \"clear-%02d\"\n",
                     row, row, row);
            realms += section;
            realms += "joe = \"" + joe + "\"\n";
        }
        write_text("dorvel.aut", realms);
        passwords = ini_dyn_load(nullptr, "dorvel.aut");
        if (table == nullptr || passwords == nullptr) abort();

        if (defaults == nullptr) load_defaults_table();
        if (wsx_aliases == nullptr) wsx_aliases = sym_create_table();
        connect_loopback();

        settings = http_settings_load(table);
        if (settings == nullptr) abort();
        context.config = table;
        context.settings = settings;
        http_init_context(&context);
        context.socket = server;
        context.port = 80;
        context.specific_vhost = TRUE;
        rootdir = dir + "/webpages";
        cgidir = dir + "/cgi-bin";
        context.vhost = "www.example.com";
        context.rootdir = rootdir.c_str();
        context.cgidir = cgidir.c_str();
        context.headers = sym_create_table();
        sym_assume_symbol(context.headers, "host", "www.example.com");
    }
    ~Host() {
        http_free_context(&context);
        http_settings_drop(&settings);
        sym_delete_table(table);
        sym_delete_table(passwords);
        for (int fd : {client, server, listener})
            if (fd >= 0) close(fd);
        for (const char *path : {"webpages/docs/guide/intro/page.htm",
                                 "webpages/private07/report.htm", "host.cfg", "dorvel.aut"})
            remove(path);
        for (const char *path : {"webpages/docs/guide/intro", "webpages/docs/guide",
                                 "webpages/docs", "webpages/private07", "webpages", "cgi-bin"})
            rmdir(path);
        if (chdir("/") == 0) rmdir(dir.c_str());
    }

    void connect_loopback() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        listener = socket(AF_INET, SOCK_STREAM, 0);
        client = socket(AF_INET, SOCK_STREAM, 0);
        if (listener < 0 || client < 0 ||
            bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
            connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            abort();
        server = accept(listener, nullptr, nullptr);
        if (server < 0) abort();
    }

    // The request's fields as the parser leaves them.
    void request(const char *url, const char *user, const char *password) {
        context.url = mem_strdup(url);
        context.extension = strrchr(context.url, '.');
        if (user) context.username = mem_strdup(user);
        if (password) context.password = mem_strdup(password);
    }
    // What resolution and the realm check leave, cleared for the next one.
    void clear() {
        for (char **text : {&context.url, &context.file_name, &context.path_info,
                            &context.script_name, &context.script_path, &context.wsx_agent,
                            &context.realm, &context.username, &context.password})
            mem_strfree(text);
        context.extension = nullptr;
        context.response = 0;
        context.url_type = URL_TYPE_FILE;
        context.file_size = 0;
        context.file_date = 0;
        context.file_time = 0;
    }
    // Type, file and realm of one request; aborts on an unexpected answer.
    void resolve(const char *url, const char *user, const char *password) {
        request(url, user, password);
        Bool update = FALSE;
        if (http_get_url_type(&context) != HTTP_URL_PLAIN ||
            http_check_file(&context) != HTTP_FILE_READABLE ||
            http_realm_check(&context, passwords, nullptr, &update) != HTTP_REALM_OK)
            abort();
        clear();
    }
};

} // namespace

static void resolve_plain_file(benchmark::State &state) {
    Host host("$6$");
    auto work = [&host] { host.resolve(PLAIN_URL, nullptr, nullptr); };
    probe::Tally tally;
    for (auto _ : state) work();
    tally.finish(state, work);
}

// The same steps for a file in a realm whose user "joe" has a hashed
// password: the hash method named by the argument's label dominates.
static void realm_hashed_password(benchmark::State &state, const char *method) {
    Host host(method);
    auto work = [&host] { host.resolve(PROTECTED_URL, "joe", PASSWORD); };
    probe::Tally tally;
    for (auto _ : state) work();
    tally.finish(state, work, 3);
}

BENCHMARK(resolve_plain_file);
// The crypt library's own choice for new hashes, then SHA-512 ("$6$").
BENCHMARK_CAPTURE(realm_hashed_password, library_default, nullptr)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(realm_hashed_password, sha512, "$6$")->Unit(benchmark::kMicrosecond);
