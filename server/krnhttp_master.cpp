// The HTTP agent's master thread: opens the server log and the hosts,
// listens, accepts connections, refreshes changed configuration on a timer,
// restarts the service and shuts it down.
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "krn/krnlisten.h"
#include "krn/krnmsg.h"
#include "krn/krnsock.h"
#include "krn/krntime.h"
#include "server/dvxlog.h"
#include "server/krnhttp_priv.h"
#include "utl/utldate.h"
#include "utl/utlfile.h"
#include "utl/utlhttp.h"
#include "utl/utlsock.h"
#include "utl/utluid.h"

static const char module_name[] = "krnhttp_master";

namespace krnhttp {

namespace {

enum {
    RESTART_PAUSE = 100, // centiseconds with new connections refused
    REFRESH_MIN = 1000,  // centiseconds between refresh ticks at least
    // Seconds between two trims as connections end: a client that
    // connects again and again would otherwise pay for one each time.
    TRIM_SECONDS = 10,
};

long last_trim = -TRIM_SECONDS;

KRN_MASTER_LISTENER listener = {{"krnhttp", &operq, &timeq, -1}, "HTTP", &sockq, FALSE};

const char master_port[] = "80";

void set_timer_refresh(THREAD *thread) {
    const long seconds = global_settings->server.refresh.count();
    long interval = seconds > 0 && seconds < LONG_MAX / 100 ? seconds * 100 : 0;
    event_send(&timeq, self(thread), FLUSH, NULL, 0, NULL, NULL, NULL, 0);
    if (interval <= 0) return;
    if (interval < REFRESH_MIN) interval = REFRESH_MIN;
    lsend_clock(&timeq, self(thread), NULL, NULL, NULL, 0, 0, static_cast<qbyte>(interval), 0, 0,
                NULL);
}

void send_socket_input(THREAD *thread) {
    lsend_input(&sockq, self(thread), NULL, NULL, NULL, 0, tcb->read_timeout,
                static_cast<qbyte>(tcb->socket), 0);
}

VHOST_AGENT host_agent(THREAD *thread) {
    return VHOST_AGENT{*self(thread), operq, rootdir, cgidir};
}

// Empties the global table and loads it again when its last file changed;
// the global record is made anew from it.
bool reload_global_table(void) {
    if (config == NULL || !ini_dyn_changed(config)) return false;
    sym_empty_table(config);
    http_load_global_table(config);
    // The name is copied: loading replaces the text that names the file.
    const std::string base_host = http_config(config, "server:base-host");
    if (!base_host.empty()) ini_dyn_load(config, base_host.c_str());
    http_settings_reload(); // without memory for it, the old record stays
    return true;
}

// A restart or reload message to the FTP server, when it runs.
void tell_ftp_server(const char *name) {
    const QUEUE_ID ftp = thread_queue("krnftpc", "main");
    if (ftp.ident != 0) send_signal(&ftp, name);
}

void fatal(void) {
    exit_status = 1;
    raise_exception(Fatal_Event);
}

// The full name of an existing directory; empty when there is none.
std::string real_directory(const char *name) {
    char *full = *name ? realpath(name, NULL) : NULL;
    const std::string result = full ? full : "";
    free(full);
    return result;
}

void report_not_given(const char *name) {
    sendfmt(&operq, ERROR, "krnhttp: could not give '%s' to %s - %s", name,
            global_settings->security.setuid_user, strerror(errno));
}

// Gives what the server writes to, every host's log, temporary-file and
// debug directories with their files and its CGI error file, to the user
// it is about to become, which could not use them otherwise. The working
// directory, which holds the configuration and the password file, is not
// given.
void give_server_directories(uid_t uid, gid_t gid) {
    std::vector<const HTTP_SETTINGS *> records = {global_settings};
    for (SYMBOL *symbol = vhosts ? vhosts->symbols : NULL; symbol; symbol = symbol->next)
        records.push_back(static_cast<const VHOST_RESOURCES *>(symbol->data)->settings);
    const std::string working = real_directory(".");
    std::set<std::string> given;
    for (const HTTP_SETTINGS *settings : records) {
        for (const char *name :
             {settings->server.log_dir, settings->server.temp_dir, settings->server.debug_dir}) {
            const std::string directory = real_directory(name);
            if (directory.empty() || !given.insert(directory).second) continue;
            if (directory == working)
                sendfmt(&operq, ERROR, "krnhttp: '%s' is the working directory: not given to %s",
                        name, global_settings->security.setuid_user);
            else if (give_directory(directory.c_str(), uid, gid) != 0)
                report_not_given(name);
        }
        const char *errors = settings->cgi.errlog;
        if (*errors && given.insert(errors).second && give_file(errors, uid, gid) != 0)
            report_not_given(errors);
    }
}

} // namespace

HTTP_TCB *new_connection(int sock) {
    THREAD *client = thread_create(this_agent->name, "");
    if (client == NULL) return NULL;
    send_signal(&client->queue->qid, "_CLIENT");
    auto *block = static_cast<HTTP_TCB *>(client->tcb);
    block->thread_kind = Client_Event;
    block->socket = sock;
    block->secure = FALSE;
    block->ssl_user = NULL;
    block->ssl_queue = {0, 0};
    connect_count++;
    cur_connects++;
    if (max_connects < cur_connects) max_connects = cur_connects;
    return block;
}

void open_server_log_file(THREAD *thread) {
    const HTTP_SETTINGS &settings = *global_settings;
    const LOG_SETTINGS &log = settings.serverlog;
    const char *log_dir = settings.server.log_dir;
    clogq = {0, 0};
    if (log.enabled && *log.filename) {
        const DVXLOG_TARGET target = dvxlog_target(log_dir, &log, NULL, FALSE);
        clogq = dvxlog_open_target(self(thread), &target, NULL, NULL);
    }
    server_logging = clogq.ident != 0;
    if (server_logging) {
        // The operator finds the server log's thread by the file's full name.
        lsend_set_log(&operq, NULL, NULL, NULL, NULL, 0, DVXLOG_AGENT,
                      dvxlog_file_name(log_dir, log.filename));
        send_signal(&operq, ENABLE);
    } else {
        send_signal(&operq, DISABLE);
    }
    set_timer_refresh(thread);
    const char *debug_dir = settings.server.debug_dir;
    mem_strreplace(&request_log, file_where('s', debug_dir, "request.log", NULL));
    mem_strreplace(&header_log, file_where('s', debug_dir, "header.log", NULL));
}

void load_virtual_hosts(THREAD *thread) {
    const VHOST_AGENT agent = host_agent(thread);
    if (::load_virtual_hosts(&agent, &tcb->hold) != 0) fatal();
}

void check_rootdir_exists(THREAD *) {
    struct stat info;
    int error = ENOTDIR;
    if (stat(rootdir, &info) != 0)
        error = errno;
    else if (S_ISDIR(info.st_mode))
        return;
    report_error("webpages directory '%s' not found - %s", rootdir, strerror(error));
    fatal();
}

void open_master_socket(THREAD *) {
    const char *address = global_settings->server.ipaddress;
    if (address[0] == '*') {
        // The socket takes every address, loopback and any added later.
        sendfmt(&operq, INFO, "krnhttp: web server binding to every address (%s)", "0.0.0.0");
        ip_passive = 0;
    } else {
        sendfmt(&operq, INFO, "krnhttp: web server binding to address %s", address);
        ip_passive = inet_addr(address);
    }
    if (ip_portbase == 0) ip_portbase = static_cast<int>(global_settings->server.portbase);

    const int port = HTTP_PORT + ip_portbase;
    tcb->context.port = port;
    char failure[SERVER_MESSAGE_SIZE];
    const int sock = krn_listen_open(&listener, master_port, port, failure, sizeof failure);
    if (sock >= 0) {
        tcb->socket = sock;
        tcb->summary.socket = sock;
        http_message("HTTP service started at %s", http_time_str());
        return;
    }
    http_message("%s", failure);
    fatal();
}

void set_server_process_state(THREAD *) {
    http_set_priority();
    const auto &security = global_settings->security;
    if (!security.setuid) return;
    const char *user = security.setuid_user;
    const char *group = security.setuid_group;
    set_uid_root();
    uid_t uid = 0;
    gid_t gid = 0;
    if (geteuid() == 0 && get_uid_gid(user, group, &uid, &gid) == 0)
        give_server_directories(uid, gid);
    const int result = set_uid_gid(user, group);
    if (result == 0) {
        sendfmt(&operq, INFO, "krnhttp: user/group set to %s/%s", user, group);
        return;
    }
    if (result == -1)
        sendfmt(&operq, ERROR, "krnhttp: no such user/group: %s/%s", user, group);
    else
        sendfmt(&operq, ERROR, "krnhttp: unable to setuid to %s/%s", user, group);
    set_uid_user();
    // Serving on as the privileged user is no option.
    fatal();
}

void wait_for_socket_input(THREAD *thread) {
    if (!listener.paused) send_socket_input(thread);
}

void accept_client_connection(THREAD *thread) {
    // Paused, the pause's alarm replaces the refresh clock until it has come.
    const KRN_ACCEPTED accepted = krn_listen_accept(&listener, tcb->socket, self(thread));
    if (accepted.reported) http_message("Network problem: %s", strerror(accepted.error));
    if (accepted.outcome != KRN_ACCEPT_TAKEN) return;
    // Over the limit, or without memory, the client sees the close alone.
    if (new_connection(accepted.socket) == NULL) close_socket(accepted.socket);
}

void reject_client_connection(THREAD *) {
    const int sock = accept_socket(tcb->socket);
    if (sock >= 0) close_socket(sock);
}

void reload_config_if_needed(THREAD *thread) {
    if (krn_listen_resume(&listener)) { // the pause's alarm, which replaced the refresh clock
        set_timer_refresh(thread);
        send_socket_input(thread);
        return;
    }
    trim_memory(false);
    // Hosts whose profile or password file changed are built again (a
    // password file saved alone, by the console say, must take effect too);
    // names are copied first, since rebuilding changes vhosts.
    std::vector<std::pair<std::string, std::string>> changed;
    for (SYMBOL *symbol = vhosts ? vhosts->symbols : NULL; symbol; symbol = symbol->next) {
        const auto *host = static_cast<const VHOST_RESOURCES *>(symbol->data);
        if (ini_dyn_changed(host->table) || ini_dyn_changed(host->passwords))
            changed.emplace_back(host->name, host->profile);
    }
    const VHOST_AGENT agent = host_agent(thread);
    for (const auto &[name, profile] : changed) {
        if (SYMBOL *symbol = sym_lookup_symbol(vhosts, name.c_str())) vhost_free(symbol);
        VHOST_RESOURCES *host = vhost_new(&agent, name.c_str(), profile.c_str());
        if (host != NULL && name == VHOST_BASE) inherit_resources(&tcb->hold, NULL, host);
    }
    if (reload_global_table()) set_timer_refresh(thread);
    tell_ftp_server(RELOAD);
    http_set_priority();
}

void trim_memory(bool last_connection) {
    release_spare_buffers();
    const long now = monotonic_seconds();
    if (last_connection && now - last_trim < TRIM_SECONDS) return; // the next refresh trims
    mem_trim();
    last_trim = now;
}

void free_all_server_resources(THREAD *thread) {
    free_virtual_hosts(self(thread));
    release_resources(&tcb->hold);
    if (server_logging) dvxlog_close_target(self(thread), &clogq);
    server_logging = FALSE;
}

void kill_all_active_connections(THREAD *) {
    for (QUEUE *queue = queue_iterate(this_agent, NULL); queue;
         queue = queue_iterate(this_agent, queue))
        send_signal(&queue->qid, "_CANCEL");
}

void prepare_to_close_master_socket(THREAD *thread) {
    if (tcb->context.port == 0) return;
    sendfmt(&operq, INFO, "krnhttp: closing HTTP service on port %d", tcb->context.port);
    krn_listen_flush(&listener, tcb->socket, self(thread));
}

void wait_for_connections_to_close(THREAD *thread) {
    lsend_alarm(&timeq, self(thread), NULL, NULL, NULL, 0, 0, RESTART_PAUSE, 0, NULL);
}

void close_master_socket(THREAD *thread) {
    krn_listen_close(&listener, &tcb->socket, self(thread));
    tcb->summary.socket = 0;
}

void reload_config_if_changed(THREAD *) {
    reload_global_table();
}

void restart_ftp_server_if_reqd(THREAD *) {
    tell_ftp_server(RESTART);
}

void signal_socket_closed(THREAD *) {
    report_error("HTTP socket was closed: %s", sockmsg());
}

void signal_socket_error(THREAD *thread) {
    // "SOCK_ERROR" and "TRAN_ERROR" both begin with the error's text, all
    // that "TRAN_ERROR" holds.
    const EVENT *event = thread->event;
    KRN_TRAN_ERROR_RECORD *error = NULL;
    const bool known =
        event != NULL && decode_krn_tran_error(event->body, event->body_size, &error) == 0;
    sendfmt(&operq, ERROR, "krnhttp: error on socket %d: %s", tcb->socket,
            known ? error->message : "");
    free_krn_tran_error(&error);
}

void check_socket_type(THREAD *) {
    the_next_event = tcb->thread_kind;
}

void shutdown_the_application(THREAD *) {
    release_agent_texts();
    // The library's state goes with the last thread of the agent.
    application_ended = TRUE;
    krn_shutdown();
}

} // namespace krnhttp
