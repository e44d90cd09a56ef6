// HTTP agent: virtual hosts, their password files, the realm check and the
// log targets of each host.
//
// The master builds every host at start-up and restart (load_virtual_hosts)
// and rebuilds a host whose profile changed; a thread takes a host with
// inherit_resources and drops it with release_resources. A host is counted:
// one reference for its entry in vhosts and one for every thread that holds
// it, so a host released by a refresh or a restart stays valid until the
// last request that took it has ended.
#pragma once

#include "krn/krnlib.h"
#include "server/krnhttpl.h"

// One log target of a host: the log agent's thread that writes the file.
struct LOG_QUEUE_BLOCK {
    QUEUE_ID queue;  // the "dvxlog" thread; the null id when the log is disabled
    char *file_name; // full name of the log file, also the thread's name
    Bool created;    // this host created the thread
};

// One virtual host. Every text is an owned copy.
struct VHOST_RESOURCES {
    CONFIG_TABLE *table;        // "dorvel.cfg", the defaults file, the profile
    const HTTP_SETTINGS *settings; // the record of table (one reference)
    CONFIG_TABLE *passwords;    // the password file; empty when there is none
    SYMBOL_TABLE *realms;       // the index of its realms (http_realm_index)
    char *name;                 // key in vhosts: a host name, an address or "<any>"
    char *profile;              // profile file as configured
    char *rootdir;              // web root
    char *cgidir;               // CGI root
    char *webmask;              // the host's client address mask ("local" kept)
    LOG_QUEUE_BLOCK access_log; // section "accesslog"
    LOG_QUEUE_BLOCK error_log;  // section "errorlog"
    int references;             // vhosts entry plus holding threads
};

// What the master gives when it builds hosts.
struct VHOST_AGENT {
    QUEUE_ID self;       // sender of "SET_RDNS" and "OPEN": the master's queue
    QUEUE_ID operq;      // the operator agent: "INFO" and "ERROR" lines
    const char *rootdir; // the agent's web root (not owned)
    const char *cgidir;  // the agent's CGI root (not owned)
};

// The request a connection's held host was chosen for: a connection's
// local address never changes, so the same Host value chooses the same
// host again while the hosts stay those of generation.
struct VHOST_CHOICE {
    unsigned generation; // 0: no choice kept
    Bool specific;       // found by name or address
    uint8_t length;      // of the Host value
    char host_header[58];
};

// What a thread holds of the host it serves. All zero is "no host"; the
// master and every connection thread keep one, released when they end.
struct VHOST_HOLD {
    VHOST_RESOURCES *host;          // counted reference, or NULL
    CONFIG_TABLE *table;            // the host table; the global config without a host
    const HTTP_SETTINGS *settings;  // counted reference to the record the thread reads:
                                    // the host's, or one it took itself; NULL for none
    CONFIG_TABLE *passwords;     // the host's password table, or NULL
    LOG_QUEUE_BLOCK *access_log; // the host's log blocks, or NULL
    LOG_QUEUE_BLOCK *error_log;
    VHOST_CHOICE choice; // what host was chosen for (vhost_keep_choice)
    Bool permitted;      // the client passed the host's address mask: neither the
                         // connection's addresses nor the held host change
};

// Outcome of Check-If-Protected; the agent maps it to its dialog events.
enum VHOST_ACCESS {
    VHOST_ACCESS_OK = HTTP_REALM_OK,                     // Ok-Event
    VHOST_ACCESS_UNAUTHORIZED = HTTP_REALM_UNAUTHORIZED, // Unauthorized-Event (401)
    VHOST_ACCESS_FORBIDDEN = HTTP_REALM_FORBIDDEN,       // Forbidden-Event (403)
};

// Key of the base host in vhosts.
inline constexpr char VHOST_BASE[] = "<any>";

// The virtual hosts by name; each symbol's data is its VHOST_RESOURCES.
// NULL before the first load and after free_virtual_hosts.
extern SYMBOL_TABLE *vhosts;

// Load-Virtual-Hosts: builds vhosts from the "virtual-hosts" section of the
// global table, then the base host from "server:base-host", which hold
// takes. 0, or -1 when the base host cannot be built (its password file is
// missing): the agent raises Fatal-Event. A missing profile or a duplicate
// name skips that host with an "ERROR" line.
int load_virtual_hosts(const VHOST_AGENT *agent, VHOST_HOLD *hold);
// Builds and registers a host; NULL (nothing registered) when its password
// file is missing.
VHOST_RESOURCES *vhost_new(const VHOST_AGENT *agent, const char *name, const char *profile);
// Removes the host from vhosts and drops that reference (its data goes with
// the last holder); the symbol that followed it, NULL at the end. The log
// threads are not touched.
SYMBOL *vhost_free(SYMBOL *symbol);
// Free-All-Server-Resources: sends "CLOSE" (from sender) to the thread of
// every enabled log block, so that the next "OPEN" takes effect, frees
// every host and deletes vhosts. Nothing when vhosts is NULL.
void free_virtual_hosts(const QUEUE_ID *sender);
// TRUE when an enabled log of a registered host writes the file (its full
// name, as in LOG_QUEUE_BLOCK): the thread is in the web server's use.
Bool vhost_logs_to(const char *file_name);
// The host registered under the exact name, or NULL.
VHOST_RESOURCES *vhost_lookup(const char *name);
// The settings record of the host an extension request names (its
// "virtual_host": the host's name, "" for the base host), with one
// reference that the caller drops (http_settings_drop), so that an agent
// reads the record the host holds instead of making one per request. NULL
// when no such host is registered (none loaded, or rebuilt away since).
const HTTP_SETTINGS *vhost_settings_take(const char *virtual_host);
// The host of a request: the cleaned "Host" value (NULL or "": none), else
// the connection's local address (dotted, NULL: none), else the base host.
// *specific is TRUE for the first two. NULL when there is no base host: the
// request must not be served.
VHOST_RESOURCES *vhost_resolve(const char *host_header, const char *local_address, Bool *specific);
// The held host again, for a connection's request whose Host value (NULL
// as "") is the one the hold's choice was kept for, while no host has been
// built or freed since and tracing is off (a search traces its steps);
// otherwise NULL: the caller searches (vhost_resolve).
VHOST_RESOURCES *vhost_chosen_again(const VHOST_HOLD *hold, const char *host_header,
                                    Bool *specific);
// Keeps in the hold what its host was just chosen for (a Host value too
// long to keep keeps no choice).
void vhost_keep_choice(VHOST_HOLD *hold, const char *host_header, Bool specific);

// Loads "dorvel.cfg", the file named by the global "server:defaults" and
// the profile into the table, in that order.
void load_config_file(CONFIG_TABLE *table, const char *profile);
// Stores the name as "server:hostname" when it begins with a letter and the
// table has none.
void set_vhost_name(CONFIG_TABLE *table, const char *name);
// "" gives a new empty table; a file that cannot be read gives NULL (with
// the server message and an "ERROR" line to operq, which may be NULL);
// otherwise the loaded table.
CONFIG_TABLE *load_password_file(const char *name, const QUEUE_ID *operq);
// Fills the block for the log of the host's settings (its "accesslog" or
// "errorlog") and opens the log: "SET_RDNS" then "OPEN" to its thread,
// created when absent. A disabled log, or one whose thread cannot be
// created, gets the null queue and nothing is sent.
void create_log_thread(const VHOST_AGENT *agent, const VHOST_RESOURCES *host,
                       const HOST_LOG_SETTINGS *log, LOG_QUEUE_BLOCK *block);
// The thread takes the host (counted), dropping the one it held, and reads
// the host's settings record. With a context, the context borrows the
// host's name, roots and mask, and its table and record, for as long as the
// hold keeps the host: http_free_strings lets go of the texts.
void inherit_resources(VHOST_HOLD *hold, HTTP_CONTEXT *context, VHOST_RESOURCES *host);
// Drops the host and the record the thread holds; the hold is "no host"
// after, with no record.
void release_resources(VHOST_HOLD *hold);

// Check-If-Protected: the realm check of the mapped request (context->url)
// against the held password table. Sets context->realm when a realm covers
// the URL, and *update to the update right (FALSE unless admitted to a realm
// with "http-update" on). ssl_user: the certificate user of a secure
// connection, or NULL. A hold without a host is refused (Forbidden).
VHOST_ACCESS check_if_protected(HTTP_CONTEXT *context, const VHOST_HOLD *hold, const char *ssl_user,
                                Bool *update);
