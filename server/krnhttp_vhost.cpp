// HTTP agent: virtual hosts, their password files, the realm check and the
// log targets of each host.
#include "server/krnhttp_vhost.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/dvxlog.h"
#include "utl/utldir.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "utl/utlstr.h"
#include "utl/utltron.h"

static const char module_name[] = "krnhttp";

SYMBOL_TABLE *vhosts = NULL;

static const char vhost_prefix[] = "virtual-hosts:";

// Changes whenever a host joins or leaves vhosts, so that a choice kept
// from before answers no request (0 is no generation).
static unsigned hosts_generation = 1;

static void hosts_changed(void) {
    if (++hosts_generation == 0) hosts_generation = 1;
}

// ---------------------------------------------------------------------------
// Operator lines

static void send_text(const QUEUE_ID *operq, const char *level, const char *text) {
    if (operq != NULL) sendfmt(operq, level, "%s", text);
}

// The server message goes to the operator as an "ERROR" line.
static void report_server_message(const QUEUE_ID *operq) {
    send_text(operq, ERROR, server_message);
}

// The system's text for errno, or for "not found" when nothing set it.
static const char *error_text(int error) {
    return strerror(error != 0 ? error : ENOENT);
}

// ---------------------------------------------------------------------------
// Host records

static void free_host(VHOST_RESOURCES *host) {
    http_settings_drop(&host->settings);
    if (host->table) sym_delete_table(host->table);
    if (host->passwords) sym_delete_table(host->passwords);
    if (host->realms) sym_delete_table(host->realms);
    mem_strfree(&host->access_log.file_name);
    mem_strfree(&host->error_log.file_name);
    mem_strfree(&host->rootdir);
    mem_strfree(&host->cgidir);
    mem_strfree(&host->name);
    mem_strfree(&host->profile);
    mem_strfree(&host->webmask);
    mem_free(host);
}

// Drops one reference; the last one frees the host.
static void drop_host(VHOST_RESOURCES *host) {
    sys_check(host->references > 0);
    if (--host->references == 0) free_host(host);
}

// A root of the host: the agent's own, unless that is the built-in one,
// which lets each host name its own.
static char *host_root(const char *agent_root, const char *builtin, const char *configured) {
    const char *root =
        agent_root == NULL || strcmp(agent_root, builtin) == 0 ? configured : agent_root;
    return resolve_path(root);
}

// Notes the directories of the host that the supervisor cleans.
static void register_dirs(const VHOST_RESOURCES *host) {
    if (http_dirs == NULL) return;
    const auto &server = host->settings->server;
    for (const char *dir : {server.log_dir, server.temp_dir, server.debug_dir})
        if (*dir) sym_assume_symbol(http_dirs, dir, host->name);
}

VHOST_RESOURCES *vhost_new(const VHOST_AGENT *agent, const char *name, const char *profile) {
    sys_check(agent != NULL && name != NULL && profile != NULL);
    trace("- loading config data from %s", profile);
    auto *host = static_cast<VHOST_RESOURCES *>(mem_alloc(sizeof(VHOST_RESOURCES)));
    if (host == NULL) return NULL;
    memset(host, 0, sizeof *host);
    host->references = 1;
    host->name = mem_strdup(name);
    host->profile = mem_strdup(profile);
    host->table = sym_create_table();
    if (host->name == NULL || host->profile == NULL || host->table == NULL) {
        free_host(host);
        return NULL;
    }
    load_config_file(host->table, host->profile);
    set_vhost_name(host->table, host->name);
    host->settings = http_settings_load(host->table);
    if (host->settings == NULL) {
        free_host(host);
        return NULL;
    }
    const HTTP_SETTINGS &settings = *host->settings;
    const HTTP_SETTINGS &builtin = server::builtin_settings();
    host->rootdir = host_root(agent->rootdir, builtin.server.webpages, settings.server.webpages);
    host->cgidir = host_root(agent->cgidir, builtin.server.cgi_bin, settings.server.cgi_bin);
    if (host->rootdir == NULL || host->cgidir == NULL) {
        free_host(host);
        return NULL;
    }
    trace(" - rootdir=%s, cgi-bin=%s", host->rootdir, host->cgidir);

    host->passwords = load_password_file(settings.security.filename, &agent->operq);
    if (host->passwords == NULL) {
        trace("- vhost '%s' password file not present", host->name);
        send_text(&agent->operq, INFO, "For security reasons, you must define a password file");
        send_text(&agent->operq, INFO, "Create a password file, or set 'security:filename=\"\"'");
        free_host(host);
        return NULL;
    }
    host->realms = http_realm_index(host->passwords);
    host->webmask = http_webmask(settings.security.webmask, 0);
    if (host->realms == NULL || host->webmask == NULL) {
        free_host(host);
        return NULL;
    }
    create_log_thread(agent, host, &settings.accesslog, &host->access_log);
    create_log_thread(agent, host, &settings.errorlog, &host->error_log);
    register_dirs(host);

    if (vhosts == NULL) vhosts = sym_create_table();
    SYMBOL *symbol = vhosts ? sym_create_symbol(vhosts, host->name, NULL) : NULL;
    if (symbol == NULL) {
        free_host(host);
        return NULL;
    }
    symbol->data = host;
    hosts_changed();
    return host;
}

SYMBOL *vhost_free(SYMBOL *symbol) {
    sys_check(vhosts != NULL && symbol != NULL && symbol->data != NULL);
    auto *host = static_cast<VHOST_RESOURCES *>(symbol->data);
    SYMBOL *next = symbol->next;
    sym_delete_symbol(vhosts, symbol);
    hosts_changed();
    drop_host(host);
    return next;
}

// "CLOSE" to a log thread, so that its next "OPEN" takes effect; a thread
// that several hosts share ignores the repeats.
static void close_log(const LOG_QUEUE_BLOCK *block, const QUEUE_ID *sender) {
    if (block->queue.ident != 0) dvxlog_close_target(sender, &block->queue);
}

void free_virtual_hosts(const QUEUE_ID *sender) {
    if (vhosts == NULL) return;
    for (SYMBOL *symbol = vhosts->symbols; symbol; symbol = symbol->next) {
        const auto *host = static_cast<const VHOST_RESOURCES *>(symbol->data);
        close_log(&host->access_log, sender);
        close_log(&host->error_log, sender);
    }
    for (SYMBOL *symbol = vhosts->symbols; symbol;) symbol = vhost_free(symbol);
    sym_delete_table(vhosts);
    vhosts = NULL;
}

Bool vhost_logs_to(const char *file_name) {
    if (vhosts == NULL || file_name == NULL) return FALSE;
    for (SYMBOL *symbol = vhosts->symbols; symbol; symbol = symbol->next) {
        const auto *host = static_cast<const VHOST_RESOURCES *>(symbol->data);
        for (const LOG_QUEUE_BLOCK *block : {&host->access_log, &host->error_log})
            if (block->queue.ident != 0 && strcmp(block->file_name, file_name) == 0) return TRUE;
    }
    return FALSE;
}

VHOST_RESOURCES *vhost_lookup(const char *name) {
    if (vhosts == NULL || name == NULL) return NULL;
    SYMBOL *symbol = sym_lookup_symbol(vhosts, name);
    return symbol ? static_cast<VHOST_RESOURCES *>(symbol->data) : NULL;
}

const HTTP_SETTINGS *vhost_settings_take(const char *virtual_host) {
    const VHOST_RESOURCES *host =
        vhost_lookup(virtual_host && *virtual_host ? virtual_host : VHOST_BASE);
    return host ? http_settings_take(host->settings) : NULL;
}

// A host found by the request's own name or address; the base host's key
// names no host.
static VHOST_RESOURCES *specific_host(const char *name) {
    return strcmp(name, VHOST_BASE) == 0 ? NULL : vhost_lookup(name);
}

VHOST_RESOURCES *vhost_resolve(const char *host_header, const char *local_address, Bool *specific) {
    sys_check(specific != NULL);
    *specific = TRUE;
    bool address_tried = false; // the Host value named the local address
    if (host_header && *host_header) {
        // Cleaned as hosts are named; a short name needs no memory of its own.
        std::string name(host_header, http_hostname_length(host_header));
        if (std::any_of(name.begin(), name.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; }))
            strlwc(name.data());
        trace("Looking for VH using Host value: %s", name.c_str());
        VHOST_RESOURCES *host = specific_host(name.c_str());
        address_tried = local_address && name == local_address;
        if (host) return host;
    }
    if (local_address && *local_address) {
        trace(" - looking for VH using IP address: %s", local_address);
        VHOST_RESOURCES *host = address_tried ? NULL : specific_host(local_address);
        if (host) return host;
    }
    trace("- using default virtual host values");
    *specific = FALSE;
    return vhost_lookup(VHOST_BASE);
}

VHOST_RESOURCES *vhost_chosen_again(const VHOST_HOLD *hold, const char *host_header,
                                    Bool *specific) {
    sys_check(hold != NULL && specific != NULL);
    const VHOST_CHOICE &choice = hold->choice;
    if (choice.generation != hosts_generation || hold->host == NULL || trace_enabled())
        return NULL;
    const char *value = host_header ? host_header : "";
    if (strncmp(value, choice.host_header, choice.length) != 0 || value[choice.length] != '\0')
        return NULL;
    *specific = choice.specific;
    return hold->host;
}

void vhost_keep_choice(VHOST_HOLD *hold, const char *host_header, Bool specific) {
    sys_check(hold != NULL);
    VHOST_CHOICE &choice = hold->choice;
    const char *value = host_header ? host_header : "";
    const size_t length = strnlen(value, sizeof choice.host_header);
    choice.generation = 0;
    if (hold->host == NULL || length == sizeof choice.host_header) return;
    memcpy(choice.host_header, value, length);
    choice.length = static_cast<uint8_t>(length);
    choice.specific = specific;
    choice.generation = hosts_generation;
}

// ---------------------------------------------------------------------------
// Loading

// TRUE when the profile can be read under its name or along PATH; errno
// tells why not.
static bool profile_readable(const char *profile) {
    errno = 0;
    FILE *file = file_locate("PATH", profile, NULL);
    if (file == NULL) return false;
    file_close(file);
    return true;
}

int load_virtual_hosts(const VHOST_AGENT *agent, VHOST_HOLD *hold) {
    sys_check(agent != NULL && hold != NULL);
    if (vhosts == NULL) vhosts = sym_create_table();
    // Names and profiles are copied first: the global table is not to be
    // walked by pointers while hosts are built.
    struct Entry {
        std::string name, profile;
    };
    std::vector<Entry> entries;
    if (config) {
        const size_t prefix = strlen(vhost_prefix);
        for (SYMBOL *symbol = config->symbols; symbol; symbol = symbol->next)
            if (strncmp(symbol->name, vhost_prefix, prefix) == 0 && symbol->value)
                entries.push_back({symbol->name + prefix, symbol->value});
    }
    for (const Entry &entry : entries) {
        const char *name = entry.name.c_str();
        const char *profile = entry.profile.c_str();
        trace("Loading HTTP VH %s from %s", name, profile);
        if (vhost_lookup(name) != NULL) {
            http_message("Duplicate host '%s'", name);
            report_server_message(&agent->operq);
        } else if (!profile_readable(profile)) {
            http_message("Config file '%s' not found - %s", profile, error_text(errno));
            report_server_message(&agent->operq);
        } else {
            vhost_new(agent, name, profile);
        }
    }

    trace("Loading VH data for base host");
    const std::string base_profile = http_config(config, "server:base-host");
    VHOST_RESOURCES *base = vhost_new(agent, VHOST_BASE, base_profile.c_str());
    if (base == NULL) return -1;
    inherit_resources(hold, NULL, base);
    return 0;
}

void load_config_file(CONFIG_TABLE *table, const char *profile) {
    sys_check(table != NULL && profile != NULL);
    ini_dyn_load(table, "dorvel.cfg");
    // Copies: the loader may replace the texts that name the files.
    const std::string defaults_file = http_config(config ? config : table, "server:defaults");
    const std::string profile_file = profile;
    if (!defaults_file.empty()) ini_dyn_load(table, defaults_file.c_str());
    if (!profile_file.empty()) ini_dyn_load(table, profile_file.c_str());
}

void set_vhost_name(CONFIG_TABLE *table, const char *name) {
    sys_check(table != NULL && name != NULL);
    if (!isalpha(static_cast<unsigned char>(*name))) return;
    if (*sym_get_value(table, "server:hostname", "") != '\0') return;
    sym_assume_symbol(table, "server:hostname", name);
}

CONFIG_TABLE *load_password_file(const char *name, const QUEUE_ID *operq) {
    sys_check(name != NULL);
    if (*name == '\0') {
        trace("- no password data");
        return sym_create_table();
    }
    FILE *file = fopen(name, "r");
    if (file == NULL) {
        http_message("'%s' not found - %s", name, error_text(errno));
        report_server_message(operq);
        return NULL;
    }
    fclose(file);
    trace("- loading password data from: %s", name);
    return ini_dyn_loade(NULL, name);
}

// ---------------------------------------------------------------------------
// Log targets

void create_log_thread(const VHOST_AGENT *agent, const VHOST_RESOURCES *host,
                       const HOST_LOG_SETTINGS *log, LOG_QUEUE_BLOCK *block) {
    sys_check(agent != NULL && host != NULL && log != NULL && block != NULL);
    const char *log_dir = host->settings->server.log_dir;
    block->created = FALSE;
    block->queue = {0, 0};
    mem_strfree(&block->file_name);
    block->file_name = mem_strdup(dvxlog_file_name(log_dir, log->file.filename));
    if (block->file_name == NULL || !log->file.enabled) return;

    const char *format = strcmp(log->format, "custom") == 0 ? log->custom : log->format;
    const DVXLOG_TARGET target = dvxlog_target(log_dir, &log->file, format, log->translate);
    // The name servers are the server's, whichever host logs.
    const server::settings_view global;
    const auto &rdns = global->rdns;
    const DVXLOG_SERVERS servers = {
        rdns.primary_server,
        rdns.secondary_server,
        rdns.recurse_lookups,
        rdns.debug,
    };
    block->queue = dvxlog_open_target(&agent->self, &target, &servers, &block->created);
}

// ---------------------------------------------------------------------------
// Threads and their host

void inherit_resources(VHOST_HOLD *hold, HTTP_CONTEXT *context, VHOST_RESOURCES *host) {
    sys_check(hold != NULL && host != NULL);
    // A connection's requests mostly go to the host it holds already, whose
    // record never changes: the hold stays as it is.
    if (hold->host != host) {
        host->references++;
        const HTTP_SETTINGS *settings = http_settings_take(host->settings);
        release_resources(hold);
        hold->host = host;
        hold->table = host->table;
        hold->settings = settings;
        hold->passwords = host->passwords;
        hold->access_log = &host->access_log;
        hold->error_log = &host->error_log;
        hold->choice.generation = 0; // made for the host let go
        hold->permitted = FALSE;
    }
    if (context == NULL) return;
    // Lent, not copied: the hold keeps the host whole until the request
    // ends, when the context lets go of them before the hold does.
    context->vhost = host->name;
    context->rootdir = host->rootdir;
    context->cgidir = host->cgidir;
    context->webmask = host->webmask;
    context->config = host->table;
    context->settings = hold->settings;
}

void release_resources(VHOST_HOLD *hold) {
    sys_check(hold != NULL);
    if (hold->host) drop_host(hold->host);
    http_settings_drop(&hold->settings);
    hold->host = NULL;
    hold->table = config;
    hold->passwords = NULL;
    hold->access_log = NULL;
    hold->error_log = NULL;
    hold->choice.generation = 0;
}

// ---------------------------------------------------------------------------
// Check-If-Protected

VHOST_ACCESS check_if_protected(HTTP_CONTEXT *context, const VHOST_HOLD *hold, const char *ssl_user,
                                Bool *update) {
    sys_check(context != NULL && hold != NULL && update != NULL);
    *update = FALSE;
    // Without a host there is no password table to say what is free.
    if (hold->passwords == NULL) return VHOST_ACCESS_FORBIDDEN;
    // A URL that no realm of the host can cover is free: most requests of
    // most sites end here without a search of the password table.
    const VHOST_RESOURCES *host = hold->host;
    if (host != NULL && host->realms != NULL && host->passwords == hold->passwords &&
        context->url != NULL && !http_realm_may_cover(host->realms, context->url))
        return VHOST_ACCESS_OK;
    return static_cast<VHOST_ACCESS>(http_realm_check(context, hold->passwords, ssl_user, update));
}
