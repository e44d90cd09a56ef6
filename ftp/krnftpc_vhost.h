// FTP control agent: its virtual hosts and their log targets.
//
// The master builds every host at start-up and at each restart
// (ftpc_load_virtual_hosts) and releases them all before a restart and at
// its end (ftpc_free_virtual_hosts). A host is counted like the web
// server's: one reference for its entry in the table and one for every
// thread that took it (ftpc_vhost_take), so a host released by a restart
// stays valid until the last connection that took it has ended.
//
// A log thread is shared by every host, HTTP or FTP, that names its file.
// The agent closes the threads it made itself, at every release, and never
// one that it found: it keeps the names of the threads it made, since a
// rebuilt host finds its own thread of before still there. A file that the
// web server writes too is the web server's: FTP opens it with the web
// log's settings and leaves its closing to the web server.
#pragma once

#include "krn/krnlib.h"
#include "server/krnhttp_vhost.h"
#include "server/krnhttpl_set.h"

// One FTP virtual host. Every text is an owned copy.
struct FTP_VHOST {
    CONFIG_TABLE *table;           // "dorvel.cfg", the defaults file, the profile
    const HTTP_SETTINGS *settings; // the record of table (one reference)
    CONFIG_TABLE *users;           // the "ftp:user-file" table; empty without the file
    CONFIG_TABLE *directories;     // the "ftp:directory-file" table; likewise
    char *name;                    // key in the table of hosts; "<any>" for the base host
    char *profile;                 // profile file as configured
    char *root;                    // the host's FTP root
    char *webmask;                 // "ftp:webmask" through http_webmask ("local" kept)
    LOG_QUEUE_BLOCK access_log;    // section "ftplog"
    LOG_QUEUE_BLOCK error_log;     // section "ftperrlog"
    int references;                // the table's entry plus holding threads
};

// What the master gives when it builds hosts.
struct FTP_VHOST_AGENT {
    QUEUE_ID self;       // sender of "SET_RDNS", "OPEN" and "CLOSE": the master's queue
    QUEUE_ID operq;      // the operator agent: "ERROR" lines
    const char *rootdir; // the agent's FTP root (not owned)
};

// Load-Virtual-Hosts: the hosts of the global table's "virtual-hosts"
// section, in table order, then the base host "<any>" from
// "server:base-host". A duplicate name or a profile that cannot be read
// skips that host with the server message and an "ERROR" line. A host's
// root is its "ftp:root", else the agent's. The base host; NULL when it
// cannot be built (no memory).
FTP_VHOST *ftpc_load_virtual_hosts(const FTP_VHOST_AGENT *agent);
// Free-All-Server-Resources: "CLOSE" to each log thread this agent made
// that a host uses and no web server host logs to (vhost_logs_to), then
// every host's entry is dropped. Nothing when no host is loaded; no
// "CLOSE" without a sender (the kernel is ending).
void ftpc_free_virtual_hosts(const QUEUE_ID *sender);
// The agent has ended: the log threads it made are no longer its own.
void ftpc_forget_log_threads(void);
// Reload-Config-If-Needed: each host whose profile changed is loaded again
// in place (table, settings record, root and mask; its log targets stay),
// and every host's user and directory tables when their files changed.
void ftpc_reload_virtual_hosts(const FTP_VHOST_AGENT *agent);
// The host registered under the exact name, or NULL.
FTP_VHOST *ftpc_vhost_lookup(const char *name);
// The host of a connection's local address (dotted), else the base host;
// NULL when no host is loaded.
FTP_VHOST *ftpc_vhost_resolve(const char *local_address);
// One more holder of the host; the host is returned.
FTP_VHOST *ftpc_vhost_take(FTP_VHOST *host);
// One holder less (the last frees the host); *host becomes NULL.
void ftpc_vhost_drop(FTP_VHOST **host);
