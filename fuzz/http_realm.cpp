// The password file: any text loads as a realm table, and requests for a
// few paths, with and without credentials or a certificate user, are
// checked against it.
#include <string>

#include "fuzz/fuzzkit.h"
#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_ctx.h"
#include "server/krnhttpl_realm.h"

static const char module_name[] = "fuzz_http_realm";

namespace {

struct Request {
    const char *url;
    const char *user;     // Basic credentials, or none
    const char *password;
    const char *ssl_user; // certificate user, or none
};
const Request requests[] = {
    {"/", nullptr, nullptr, nullptr},
    {"/private/page.htm", "alice", "secret", nullptr},
    {"/Private/Deeper/x", "bob", "*SSL", "bob"},
    {"/a/b/c/d", "realm", "x", "ALL"},
    {"private", "alice", "", nullptr},
};

// Hash settings that ask for unbounded work (bcrypt costs, SHA rounds,
// yescrypt and scrypt parameters) are the administrator's choice, not the
// client's; with them the stored hashes are not tried.
bool cheap_hashes(const std::string &text) {
    for (const char *costly : {"rounds=", "$2", "$y$", "$gy$", "$7$"})
        if (text.find(costly) != std::string::npos) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    load_defaults_table();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzkit::Balance balance;
    const std::string input = fuzzkit::text(data, size);
    fuzzkit::write_file("passwd", input);
    CONFIG_TABLE *passwords = ini_dyn_load(nullptr, fuzzkit::at("passwd").c_str());
    if (passwords == nullptr) return 0;
    CONFIG_TABLE *config = sym_create_table();
    const bool credentials = cheap_hashes(input);
    for (const Request &request : requests) {
        if (config == nullptr) break;
        HTTP_CONTEXT context{};
        context.config = config;
        http_init_context(&context);
        context.url = mem_strdup(request.url);
        if (credentials && request.user) {
            context.username = mem_strdup(request.user);
            context.password = mem_strdup(request.password);
        }
        Bool update = FALSE;
        if (context.url) http_realm_check(&context, passwords, request.ssl_user, &update);
        http_free_context(&context);
    }
    if (config) sym_delete_table(config);
    sym_delete_table(passwords);
    return 0;
}
