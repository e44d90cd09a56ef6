// FTP control agent: its virtual hosts and their log targets.
#include "ftp/krnftpc_vhost.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "krn/krnmsg.h"
#include "server/dvxlog.h"
#include "server/krnhttpl.h"
#include "utl/utldir.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "utl/utltron.h"

static const char module_name[] = "krnftpc_vhost";

namespace krnftpc {
namespace {

const char vhost_prefix[] = "virtual-hosts:";

// The hosts by name; each symbol's data is its FTP_VHOST. NULL when none
// is loaded.
SYMBOL_TABLE *vhosts = NULL;

// The full names of the log threads this agent made. Kept across releases:
// a rebuilt host finds its thread of before, which is still this agent's.
std::set<std::string> own_log_threads;

void report_server_message(const QUEUE_ID *operq) {
    sendfmt(operq, ERROR, "%s", server_message);
}

void free_host(FTP_VHOST *host) {
    http_settings_drop(&host->settings);
    for (CONFIG_TABLE *table : {host->table, host->users, host->directories})
        if (table) sym_delete_table(table);
    for (char **text : {&host->name, &host->profile, &host->root, &host->webmask,
                        &host->access_log.file_name, &host->error_log.file_name})
        mem_strfree(text);
    mem_free(host);
}

void replace_text(char **field, char *value) {
    mem_strfree(field);
    *field = value;
}

// A table of the file named by the setting: empty when the file is not
// there, and filled once it appears.
CONFIG_TABLE *dynamic_table(const char *file_name) {
    return *file_name ? ini_dyn_load(NULL, file_name) : sym_create_table();
}

// The host's root: its table's own "ftp:root", else the agent's.
char *host_root(const FTP_VHOST *host, const char *rootdir) {
    const char *own = sym_get_value(host->table, "ftp:root", NULL);
    return mem_strdup(own ? own : rootdir);
}

// Table, settings record, root and mask from the profile; false when
// memory runs out (the host keeps what it had of them).
bool load_host_table(FTP_VHOST *host, const char *rootdir) {
    load_config_file(host->table, host->profile);
    set_vhost_name(host->table, host->name);
    const HTTP_SETTINGS *settings = http_settings_load(host->table);
    if (settings == NULL) return false;
    http_settings_drop(&host->settings);
    host->settings = settings;
    char *root = host_root(host, rootdir);
    char *webmask = http_webmask(settings->ftp.webmask, 0);
    if (root == NULL || webmask == NULL) {
        mem_strfree(&root);
        mem_strfree(&webmask);
        return false;
    }
    replace_text(&host->root, root);
    replace_text(&host->webmask, webmask);
    return true;
}

// An enabled web log ("accesslog", "errorlog") that writes the file, with
// the settings of its host.
struct WEB_LOG {
    const HTTP_SETTINGS *settings;
    const HOST_LOG_SETTINGS *log;
};

// The host's enabled web log that writes the file; its log NULL when none.
WEB_LOG web_log_writing(const FTP_VHOST *host, const char *file_name) {
    const HTTP_SETTINGS &settings = *host->settings;
    for (const HOST_LOG_SETTINGS *web : {&settings.accesslog, &settings.errorlog})
        if (web->file.enabled &&
            strcmp(dvxlog_file_name(settings.server.log_dir, web->file.filename), file_name) == 0)
            return {&settings, web};
    return {&settings, NULL};
}

// The web log of any host that writes the file, the host's own first; its
// log NULL when none does. Every host's table is its web host's too.
WEB_LOG any_web_log_writing(const FTP_VHOST *host, const char *file_name) {
    WEB_LOG found = web_log_writing(host, file_name);
    for (SYMBOL *symbol = vhosts->symbols; symbol && found.log == NULL; symbol = symbol->next)
        found = web_log_writing(static_cast<const FTP_VHOST *>(symbol->data), file_name);
    return found;
}

// Fills the block for one of the host's logs and opens it: "SET_RDNS" with
// the server's name servers, then "OPEN", to the file's thread, made when
// absent. A disabled log gets the null queue and nothing is sent. A file
// that a web log writes too, the host's own or another host's, is opened
// with that web log's settings: the thread takes the first "OPEN" only,
// and the web server's must hold whichever agent loads its hosts first.
void open_log_target(const FTP_VHOST_AGENT *agent, const FTP_VHOST *host,
                     const HOST_LOG_SETTINGS *log, LOG_QUEUE_BLOCK *block) {
    const char *log_dir = host->settings->server.log_dir;
    block->queue = {0, 0};
    block->created = FALSE;
    replace_text(&block->file_name, mem_strdup(dvxlog_file_name(log_dir, log->file.filename)));
    if (block->file_name == NULL || !log->file.enabled) return;
    const WEB_LOG web = any_web_log_writing(host, block->file_name);
    if (web.log != NULL) {
        log = web.log;
        log_dir = web.settings->server.log_dir;
    }
    const char *format = strcmp(log->format, "custom") == 0 ? log->custom : log->format;
    const DVXLOG_TARGET target = dvxlog_target(log_dir, &log->file, format, log->translate);
    const server::settings_view global;
    const DVXLOG_SERVERS servers = {global->rdns.primary_server, global->rdns.secondary_server,
                                    global->rdns.recurse_lookups, global->rdns.debug};
    block->queue = dvxlog_open_target(&agent->self, &target, &servers, &block->created);
    if (block->created) own_log_threads.insert(block->file_name);
}

// Opens the logs of every host, once all are loaded, so that each finds
// the web logs of all.
void open_every_host_log(const FTP_VHOST_AGENT *agent) {
    for (SYMBOL *symbol = vhosts ? vhosts->symbols : NULL; symbol; symbol = symbol->next) {
        auto *host = static_cast<FTP_VHOST *>(symbol->data);
        open_log_target(agent, host, &host->settings->ftplog, &host->access_log);
        open_log_target(agent, host, &host->settings->ftperrlog, &host->error_log);
    }
}

FTP_VHOST *new_host(const char *name, const char *profile, const char *rootdir) {
    trace("- loading FTP host %s from %s", name, profile);
    auto *host = static_cast<FTP_VHOST *>(mem_alloc(sizeof(FTP_VHOST)));
    if (host == NULL) return NULL;
    memset(host, 0, sizeof *host);
    host->references = 1;
    host->name = mem_strdup(name);
    host->profile = mem_strdup(profile);
    host->table = sym_create_table();
    if (host->name == NULL || host->profile == NULL || host->table == NULL ||
        !load_host_table(host, rootdir)) {
        free_host(host);
        return NULL;
    }
    const HTTP_SETTINGS &settings = *host->settings;
    host->users = dynamic_table(settings.ftp.user_file);
    host->directories = dynamic_table(settings.ftp.directory_file);
    if (host->users == NULL || host->directories == NULL) {
        free_host(host);
        return NULL;
    }
    if (vhosts == NULL) vhosts = sym_create_table();
    SYMBOL *symbol = vhosts ? sym_create_symbol(vhosts, host->name, NULL) : NULL;
    if (symbol == NULL) {
        free_host(host);
        return NULL;
    }
    symbol->data = host;
    return host;
}

// TRUE when the profile can be read under its name or along PATH; errno
// tells why not.
bool profile_readable(const char *profile) {
    errno = 0;
    FILE *file = file_locate("PATH", profile, NULL);
    if (file == NULL) return false;
    file_close(file);
    return true;
}

} // namespace
} // namespace krnftpc

using namespace krnftpc;

FTP_VHOST *ftpc_load_virtual_hosts(const FTP_VHOST_AGENT *agent) {
    sys_check(agent != NULL && agent->rootdir != NULL);
    // Names and profiles are copied first: hosts are built while the
    // global table is not walked.
    std::vector<std::pair<std::string, std::string>> entries;
    const size_t prefix = strlen(vhost_prefix);
    for (SYMBOL *symbol = config ? config->symbols : NULL; symbol; symbol = symbol->next)
        if (strncmp(symbol->name, vhost_prefix, prefix) == 0 && symbol->value)
            entries.emplace_back(symbol->name + prefix, symbol->value);
    for (const auto &[name, profile] : entries) {
        if (ftpc_vhost_lookup(name.c_str()) != NULL) {
            http_message("Duplicate host '%s'", name.c_str());
            report_server_message(&agent->operq);
        } else if (!profile_readable(profile.c_str())) {
            http_message("Config file '%s' not found - %s", profile.c_str(),
                         strerror(errno != 0 ? errno : ENOENT));
            report_server_message(&agent->operq);
        } else {
            new_host(name.c_str(), profile.c_str(), agent->rootdir);
        }
    }
    const std::string base_profile = http_config(config, "server:base-host");
    FTP_VHOST *base = new_host(VHOST_BASE, base_profile.c_str(), agent->rootdir);
    open_every_host_log(agent);
    if (base == NULL) return NULL;
    // The base host's root is the agent's; the built-in one lets the
    // base-host file (or the built-in default again) name it.
    const bool builtin = strcmp(agent->rootdir, server::builtin_settings().ftp.root) == 0;
    char *root =
        builtin ? resolve_path(http_config(base->table, "ftp:root")) : mem_strdup(agent->rootdir);
    if (root) replace_text(&base->root, root);
    return base;
}

void ftpc_free_virtual_hosts(const QUEUE_ID *sender) {
    if (krnftpc::vhosts == NULL) return;
    std::set<std::string> closed;
    for (SYMBOL *symbol = krnftpc::vhosts->symbols; symbol; symbol = symbol->next) {
        const auto *host = static_cast<const FTP_VHOST *>(symbol->data);
        for (const LOG_QUEUE_BLOCK *block : {&host->access_log, &host->error_log}) {
            if (sender == NULL || block->queue.ident == 0 || block->file_name == NULL) continue;
            if (own_log_threads.count(block->file_name) == 0) continue;
            // The web server closes its own threads at its release; a
            // "CLOSE" from here would end the thread it has opened anew.
            if (vhost_logs_to(block->file_name)) continue;
            if (closed.insert(block->file_name).second) dvxlog_close_target(sender, &block->queue);
        }
    }
    for (SYMBOL *symbol = krnftpc::vhosts->symbols; symbol;) {
        auto *host = static_cast<FTP_VHOST *>(symbol->data);
        SYMBOL *next = symbol->next;
        sym_delete_symbol(krnftpc::vhosts, symbol);
        ftpc_vhost_drop(&host);
        symbol = next;
    }
    sym_delete_table(krnftpc::vhosts);
    krnftpc::vhosts = NULL;
}

void ftpc_forget_log_threads(void) {
    own_log_threads.clear();
}

void ftpc_reload_virtual_hosts(const FTP_VHOST_AGENT *agent) {
    sys_check(agent != NULL && agent->rootdir != NULL);
    for (SYMBOL *symbol = krnftpc::vhosts ? krnftpc::vhosts->symbols : NULL; symbol;
         symbol = symbol->next) {
        auto *host = static_cast<FTP_VHOST *>(symbol->data);
        if (ini_dyn_changed(host->table)) {
            trace("- reloading FTP host %s", host->name);
            sym_empty_table(host->table);
            // The base host keeps the agent's root.
            const std::string root = host->root;
            load_host_table(host, agent->rootdir);
            if (strcmp(host->name, VHOST_BASE) == 0)
                replace_text(&host->root, mem_strdup(root.c_str()));
        }
        ini_dyn_refresh(host->users);
        ini_dyn_refresh(host->directories);
    }
}

FTP_VHOST *ftpc_vhost_lookup(const char *name) {
    if (krnftpc::vhosts == NULL || name == NULL) return NULL;
    SYMBOL *symbol = sym_lookup_symbol(krnftpc::vhosts, name);
    return symbol ? static_cast<FTP_VHOST *>(symbol->data) : NULL;
}

FTP_VHOST *ftpc_vhost_resolve(const char *local_address) {
    FTP_VHOST *host = NULL;
    if (local_address && *local_address && strcmp(local_address, VHOST_BASE) != 0)
        host = ftpc_vhost_lookup(local_address);
    return host ? host : ftpc_vhost_lookup(VHOST_BASE);
}

FTP_VHOST *ftpc_vhost_take(FTP_VHOST *host) {
    sys_check(host != NULL && host->references > 0);
    host->references++;
    return host;
}

void ftpc_vhost_drop(FTP_VHOST **host) {
    sys_check(host != NULL);
    FTP_VHOST *held = *host;
    *host = NULL;
    if (held == NULL) return;
    sys_check(held->references > 0);
    if (--held->references == 0) free_host(held);
}
