// The FTP library: FTP paths made from a command's argument, and the
// local names they map to, below the user's root or an alias directory.
#include <cstdio>
#include <cstring>
#include <string>

#include "ftp/krnftpl.h"
#include "ftp/krnftpl_priv.h"
#include "server/krnhttpl_url.h"
#include "utl/utldir.h"
#include "utl/utlmem.h"

// A command's argument becomes a name on disk in two steps. ftpc_file_name resolves it against the
// current directory into a folded absolute FTP path, and ftpc_map_name turns such a path into a
// local name. The second step relies on the first, since it folds the base directory but appends
// the path as it stands.
static const char module_name[] = "krnftpl_path";

void ftpc_file_name(const FTP_CONNECTION *connection, char *path, size_t size) {
    sys_check(connection != NULL && path != NULL && size > FTP_PATH_MAX);
    const char *current = connection->current_dir ? connection->current_dir : "/";
    const char *argument = connection->argument;
    std::string joined;
    if (argument == NULL)
        joined = current;
    else if (argument[0] == '/')
        joined = argument;
    else
        joined = std::string(current) + (current[strlen(current) - 1] == '/' ? "" : "/") + argument;
    if (joined.size() > FTP_PATH_MAX) joined.resize(FTP_PATH_MAX);
    // Folded as a URL is: never above its first "/".
    char *folded = http_fold_url(joined.c_str());
    // When folding fails the current directory stands in, so the caller's buffer gets a path
    // either way.
    std::string result = folded ? folded : current;
    mem_free(folded);
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    if (result.empty()) result.push_back('/');
    snprintf(path, size, "%s", result.c_str());
}

// Returns a new string that the caller frees with mem_free, or NULL when the base directory cannot
// be resolved.
char *ftpc_map_name(const FTP_CONNECTION *connection, const char *path) {
    sys_check(connection != NULL && path != NULL);
    const char *base = connection->root ? connection->root : "";
    const char *rest = path;
    if (connection->aliases) {
        const char *alias_rest = NULL;
        const char *alias = http_match_alias(connection->config, path, "ftp-alias", &alias_rest);
        // The "alias" entries are a fallback, tried when no "ftp-alias" matched and the host's
        // settings allow it.
        if (alias == NULL && ftpl::settings_of(connection).ftp.http_aliases)
            alias = http_match_alias(connection->config, path, "alias", &alias_rest);
        if (alias != NULL) {
            base = alias;
            // The rest keeps the argument's own case.
            const size_t length = strlen(path), tail = alias_rest ? strlen(alias_rest) : 0;
            // Only the length of alias_rest is used: with "/Docs/Read.Me" and a rest of
            // "/read.me", 13 - 8 = 5 leaves "/Read.Me".
            rest = tail <= length ? path + length - tail : "";
        }
    }
    std::string local = base;
    for (char &ch : local)
        if (ch == '\\') ch = '/';
    char *folded = resolve_path(local.c_str());
    if (folded == NULL) return NULL;
    local = folded;
    mem_free(folded);
    if (local.empty() || local.back() != '/') local += '/';
    if (*rest == '/') rest++;
    local += rest;
    return mem_strdup(local.c_str());
}
