// HTTP library: realms of the password file, password checks and address
// masks.
#include "server/krnhttpl_realm.h"

#include <crypt.h>
#include <sys/random.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_ctx.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "utl/utlsock.h"
#include "utl/utlstr.h"
#include "utl/utltron.h"

static const char module_name[] = "krnhttpl";

// Keys of a realm section that can never be user names.
static const char *const reserved_names[] = {
    "realm", "webmask", "http-update", "http-put", "http-delete", "all",
};

// The stored values that no password ever matches.
static const char no_login[] = "-";
static const char ssl_only[] = "*SSL";

// Work area of the crypt library; the process has one operating-system
// thread, so one area serves every check.
static struct crypt_data crypt_area;

// Equal texts, in a time that does not tell how much of them agreed.
static bool same_text(const char *left, const char *right) {
    size_t length = strlen(left);
    if (length != strlen(right)) return false;
    unsigned char differ = 0;
    for (size_t i = 0; i < length; i++) differ |= static_cast<unsigned char>(left[i] ^ right[i]);
    return differ == 0;
}

Bool http_password_okay(const char *stored, const char *given) {
    if (stored == nullptr || given == nullptr || *stored == '\0') return FALSE;
    if (strcmp(stored, no_login) == 0 || strcmp(stored, ssl_only) == 0) return FALSE;
    if (strcmp(given, ssl_only) == 0) return FALSE;
    if (*stored == '$') {
        // A hash that the library cannot check is refused, never read as
        // a clear password.
        const char *hashed = crypt_rn(given, stored, &crypt_area, sizeof crypt_area);
        return hashed != nullptr && same_text(hashed, stored) ? TRUE : FALSE;
    }
    return same_text(stored, given) ? TRUE : FALSE;
}

char *http_password_hash(const char *password) {
    sys_check(password != nullptr);
    // The salt comes from the system's random source: a salt that repeats
    // would let equal passwords show as equal hashes.
    char entropy[16];
    if (getrandom(entropy, sizeof entropy, 0) != static_cast<ssize_t>(sizeof entropy)) return nullptr;
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$6$", 0, entropy, sizeof entropy, setting, sizeof setting) == nullptr)
        return nullptr;
    const char *hashed = crypt_rn(password, setting, &crypt_area, sizeof crypt_area);
    if (hashed == nullptr || *hashed != '$') return nullptr;
    return mem_strdup(hashed);
}

char *http_webmask(const char *mask, int sock) {
    sys_check(mask != nullptr);
    if (*mask == '@') {
        SIZED_BLOCK *data = file_slurp(mask + 1);
        if (data == nullptr) {
            trace("Webmask file %s not found", mask + 1);
            return mem_strdup("");
        }
        char *text = mem_strdup(reinterpret_cast<const char *>(data->data));
        mem_free(data);
        return text;
    }
    if (sock != 0 && strcmp(mask, "local") == 0) return mem_strdup(socket_localaddr(sock));
    return mem_strdup(mask);
}

Bool http_webmask_valid(const char *mask) {
    sys_check(mask != nullptr);
    if (*mask == '@') return mask[1] != '\0';
    return strcmp(mask, "local") == 0 || socket_mask_valid(mask);
}

Bool http_reserved_username(const char *name) {
    sys_check(name != nullptr);
    for (const char *reserved : reserved_names)
        if (strcmp(name, reserved) == 0) return TRUE;
    return FALSE;
}

// TRUE when name is a section of the password table. Names holding ":"
// would find a key ("section:key"), and the table's own file symbols hold
// values, so neither counts.
static bool is_section(const CONFIG_TABLE *passwords, const char *name) {
    if (*name == '\0' || strchr(name, ':') != nullptr) return false;
    SYMBOL_ENTRY *symbol = sym_lookup_symbol(passwords, name);
    return symbol != nullptr && symbol->value != nullptr && *symbol->value == '\0';
}

// The nearest section covering the lower-cased path, left in path.
static bool find_realm(const CONFIG_TABLE *passwords, char *path) {
    for (;;) {
        if (is_section(passwords, path)) return true;
        if (*path == '/' && is_section(passwords, path + 1)) {
            memmove(path, path + 1, strlen(path));
            return true;
        }
        char *slash = strrchr(path, '/');
        if (slash == nullptr) break;
        *slash = '\0';
    }
    // The path began with "/", so its buffer holds "/" too.
    if (!is_section(passwords, "/")) return false;
    strcpy(path, "/");
    return true;
}

// The first segment of a path without its leading "/", in lower case: up to
// its first "/". find_realm only looks up the root "/" and names whose first
// segment (after one leading "/") is the path's, or that of the path without
// its own first "/"; a segment never holds "/", so "/" stands for the root.
static std::string first_segment(const char *path) {
    std::string segment(path, strcspn(path, "/"));
    strlwc(segment.data());
    return segment;
}

SYMBOL_TABLE *http_realm_index(const CONFIG_TABLE *passwords) {
    sys_check(passwords != nullptr);
    SYMBOL_TABLE *index = sym_create_table();
    for (SYMBOL_ENTRY *symbol = passwords->symbols; index && symbol; symbol = symbol->next) {
        const char *name = symbol->name;
        if (!is_section(passwords, name)) continue;
        const std::string key =
            strcmp(name, "/") == 0 ? name : first_segment(name + (*name == '/'));
        if (sym_assume_symbol(index, key.c_str(), "") == nullptr) {
            sym_delete_table(index);
            index = nullptr;
        }
    }
    return index;
}

Bool http_realm_may_cover(const SYMBOL_TABLE *index, const char *url) {
    sys_check(index != nullptr && url != nullptr);
    if (index->size == 0) return FALSE;
    if (sym_lookup_symbol(index, "/") != nullptr) return TRUE;
    // The path find_realm walks is the URL with a leading "/".
    const char *rest = *url == '/' ? url + 1 : url;
    if (sym_lookup_symbol(index, first_segment(rest).c_str()) != nullptr) return TRUE;
    return *rest == '/' && sym_lookup_symbol(index, first_segment(rest + 1).c_str()) != nullptr
               ? TRUE
               : FALSE;
}

// TRUE when the realm's mask admits the client of the connection.
static bool realm_admits(HTTP_CONTEXT *context, CONFIG_TABLE *passwords, const char *section) {
    char *mask = http_webmask(ini_dyn_value(passwords, section, "webmask", "*"), context->socket);
    if (mask == nullptr) return false;
    bool admitted = socket_is_permitted(http_peer_address(context), mask) == TRUE;
    mem_free(mask);
    return admitted;
}

int http_uri_protected(HTTP_CONTEXT *context, CONFIG_TABLE *passwords, char *path) {
    sys_check(context != nullptr && passwords != nullptr && path != nullptr);
    sys_check(*path == '/');
    strlwc(path);
    if (!find_realm(passwords, path)) return 0;
    // The superuser passes every realm, but only from addresses that the
    // realm admits.
    const server::settings_view settings(context);
    const char *superuser = settings->security.superuser;
    if (*superuser != '\0' && http_password_okay(superuser, context->password) &&
        realm_admits(context, passwords, path))
        return 0;
    return 1;
}

// A certificate user that is not a reserved name decides alone: admitted
// when the realm's entry for it is exactly "*SSL". FALSE when there is no
// such user and the Basic credentials decide.
static bool certificate_decides(CONFIG_TABLE *passwords, const char *section, const char *ssl_user,
                                HTTP_REALM_RESULT *result) {
    if (ssl_user == nullptr) return false;
    // Keys are held in lower case, so the name is judged in lower case.
    char *user = mem_strdup(ssl_user);
    if (user == nullptr) return true; // stays refused
    strlwc(user);
    bool decides = !http_reserved_username(user);
    if (decides && strcmp(ini_dyn_value(passwords, section, user, no_login), ssl_only) == 0)
        *result = HTTP_REALM_OK;
    mem_free(user);
    return decides;
}

// The realm is open to all, or the Basic credentials fit one of its users.
static bool credentials_admitted(HTTP_CONTEXT *context, CONFIG_TABLE *passwords,
                                 const char *section) {
    if (strcmp(ini_dyn_value(passwords, section, "all", no_login), "*") == 0) return true;
    const char *user = context->username;
    if (user == nullptr || *user == '\0' || context->password == nullptr) return false;
    if (http_reserved_username(user)) return false;
    return http_password_okay(ini_dyn_value(passwords, section, user, no_login),
                              context->password) == TRUE;
}

HTTP_REALM_RESULT http_realm_check(HTTP_CONTEXT *context, CONFIG_TABLE *passwords,
                                   const char *ssl_user, Bool *update) {
    sys_check(context != nullptr && context->url != nullptr && passwords != nullptr &&
              update != nullptr);
    *update = FALSE;
    // A copy that begins with "/", so that a path written without one
    // meets its realm too; it stays with this check alone.
    std::string copy = *context->url == '/' ? context->url : '/' + std::string(context->url);
    char *section = copy.data();
    if (http_uri_protected(context, passwords, section) == 0) return HTTP_REALM_OK;
    mem_strfree(&context->realm);
    context->realm = mem_strdup(ini_dyn_value(passwords, section, "realm", section));

    HTTP_REALM_RESULT result = HTTP_REALM_UNAUTHORIZED;
    if (!realm_admits(context, passwords, section))
        result = HTTP_REALM_FORBIDDEN;
    else if (!certificate_decides(passwords, section, ssl_user, &result) &&
             credentials_admitted(context, passwords, section))
        result = HTTP_REALM_OK;

    if (result == HTTP_REALM_OK && *ini_dyn_value(passwords, section, "http-update", "0") == '1')
        *update = TRUE;
    return result;
}

Bool http_realm_is_own(CONFIG_TABLE *passwords, const char *url, const char *path) {
    sys_check(url != nullptr && path != nullptr && *path == '/');
    if (passwords == nullptr) return FALSE;
    std::string section = *url == '/' ? url : std::string("/") + url;
    strlwc(section.data());
    if (!find_realm(passwords, section.data())) return FALSE;
    section.resize(strlen(section.c_str()));
    if (section != path && section != path + 1) return FALSE;
    return strcmp(ini_dyn_value(passwords, section.c_str(), "all", no_login), "*") != 0;
}

const char *http_realm_shuts_out(CONFIG_TABLE *passwords, const char *path, const char *address) {
    sys_check(passwords != nullptr && path != nullptr && *path == '/' && address != nullptr);
    if (!http_realm_is_own(passwords, path, path)) return "no realm of its own";
    std::string section = path;
    strlwc(section.data());
    if (!is_section(passwords, section.c_str())) section.erase(0, 1);
    const char *stored = ini_dyn_value(passwords, section.c_str(), "webmask", "*");
    if (strcmp(stored, "local") != 0) {
        char *mask = http_webmask(stored, 0);
        const bool admitted = mask != nullptr && socket_is_permitted(address, mask) == TRUE;
        mem_free(mask);
        if (!admitted) return "its mask refuses your address";
    }
    const std::string prefix = section + ':';
    for (const SYMBOL_ENTRY *key = passwords->symbols; key; key = key->next) {
        if (strncmp(key->name, prefix.c_str(), prefix.size()) != 0) continue;
        const char *user = key->name + prefix.size();
        const char *value = key->value ? key->value : "";
        if (*user && !http_reserved_username(user) && *value && strcmp(value, no_login) != 0 &&
            strcmp(value, ssl_only) != 0)
            return nullptr;
    }
    return "no user can log in";
}
