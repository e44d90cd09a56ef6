// The FTP control agent's master thread: it runs beside the web server
// only, builds the hosts, listens on the control port, accepts connections,
// reloads changed hosts and restarts the service when the web server asks.
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "ftp/krnftpc_priv.h"
#include "krn/krnlisten.h"
#include "krn/krnmsg.h"
#include "krn/krnsock.h"
#include "krn/krntime.h"
#include "server/krnhttpl.h"
#include "utl/utlmem.h"
#include "utl/utlsock.h"

static const char module_name[] = "krnftpc_master";

namespace krnftpc {

namespace {

enum {
    RESTART_PAUSE = 100, // centiseconds with new connections refused
};

// The port whose closing is still to be told: the listener's, once open.
dbyte announced_port = 0;
// The thread limit is set at the first start only.
bool limit_set = false;
// Out of descriptors its dialog waits for the pause's alarm (a retry).
KRN_MASTER_LISTENER listener = {{"krnftpc", &operq, &timeq, -1}, "FTP", &sockq, FALSE};

FTP_VHOST_AGENT host_agent(THREAD *thread) {
    return FTP_VHOST_AGENT{*self(thread), operq, rootdir};
}

} // namespace

void check_that_http_is_active(THREAD *) {
    // The FTP service runs beside the web server or not at all.
    if (thread_lookup("krnhttp", "main") == NULL) raise_exception(Shutdown_Event);
}

void initialise_master_thread(THREAD *) {
    tcb->summary.connection = 0;
    announced_port = 0;
    if (limit_set) return;
    limit_set = true;
    const long limit = server::settings_view()->ftp.limit;
    if (limit > 0 && limit < INT_MAX) // the master is one of them
        this_agent->max_threads = static_cast<int>(limit) + 1;
}

void check_if_ftp_enabled(THREAD *) {
    the_next_event = server::settings_view()->ftp.enabled ? Ok_Event : Disabled_Event;
}

void load_virtual_hosts(THREAD *thread) {
    const FTP_VHOST_AGENT agent = host_agent(thread);
    FTP_VHOST *base = ftpc_load_virtual_hosts(&agent);
    if (base == NULL) {
        sendfmt(&operq, ERROR, "krnftpc: out of memory");
        raise_exception(Exception_Event);
        return;
    }
    // The root checked and given to hosts from now on is the base host's.
    if (strcmp(rootdir, base->root) != 0) {
        char *root = mem_strdup(base->root);
        if (root) {
            mem_strfree(&rootdir);
            rootdir = root;
        }
    }
    inherit_vhost(base);
}

void check_rootdir_exists(THREAD *) {
    struct stat info;
    int error = ENOTDIR;
    if (stat(rootdir, &info) != 0)
        error = errno;
    else if (S_ISDIR(info.st_mode))
        return;
    http_message("FTP root '%s' not found - %s", rootdir, strerror(error));
    sendfmt(&operq, ERROR, "%s", server_message);
    raise_exception(No_Rootdir_Event);
}

void open_master_socket(THREAD *) {
    const server::settings_view global;
    const char *address = global->server.ipaddress;
    ip_passive = address[0] == '*' ? 0 : inet_addr(address);
    if (ip_portbase == 0) ip_portbase = static_cast<int>(global->server.portbase);
    const long port = global->ftp.port;
    char service[24];
    snprintf(service, sizeof service, "%ld", port);
    control_port = static_cast<dbyte>(port + ip_portbase);
    char failure[SERVER_MESSAGE_SIZE];
    const int sock = krn_listen_open(&listener, service, control_port, failure, sizeof failure);
    if (sock >= 0) {
        tcb->socket = sock;
        tcb->summary.socket = sock;
        announced_port = control_port;
        return;
    }
    http_message("%s", failure);
    raise_exception(Exception_Event);
}

void accept_client_connection(THREAD *thread) {
    const KRN_ACCEPTED accepted = krn_accept(&listener.kind, tcb->socket, self(thread));
    if (accepted.reported) http_message("Network problem: %s", strerror(accepted.error));
    if (accepted.outcome == KRN_ACCEPT_PAUSED) {
        raise_exception(Sock_Retry_Event); // input is asked for again at the pause's alarm
        return;
    }
    if (accepted.outcome != KRN_ACCEPT_TAKEN) return;
    const int sock = accepted.socket;
    // Over the limit, or without memory, the client sees the close alone.
    THREAD *client = thread_create(this_agent->name, "");
    if (client == NULL) {
        close_socket(sock);
        return;
    }
    auto *block = static_cast<FTPC_TCB *>(client->tcb);
    memset(block, 0, sizeof *block); // nothing to release before the initialiser runs
    block->thread_type = Client_Event;
    block->socket = sock;
    send_signal(&client->queue->qid, "_CLIENT");
    connect_count++;
    cur_connects++;
    ftp_connects++;
    if (max_connects < cur_connects) max_connects = cur_connects;
}

void reload_config_if_needed(THREAD *thread) {
    // The web server has reloaded the global table before it asks.
    const FTP_VHOST_AGENT agent = host_agent(thread);
    ftpc_reload_virtual_hosts(&agent);
}

void free_all_server_resources(THREAD *thread) {
    // The master's own hold goes first, so that nothing of a host outlives
    // the release but what connections still hold.
    ftpc_vhost_drop(&tcb->vhost);
    http_settings_drop(&tcb->settings);
    tcb->config = config;
    tcb->users = tcb->directories = NULL;
    tcb->access_log = tcb->error_log = NULL;
    ftpc_free_virtual_hosts(self(thread));
}

void kill_all_active_connections(THREAD *) {
    for (QUEUE *queue = queue_iterate(this_agent, NULL); queue;
         queue = queue_iterate(this_agent, queue))
        send_signal(&queue->qid, "_CANCEL");
}

void prepare_to_close_master_socket(THREAD *thread) {
    if (announced_port == 0) return;
    sendfmt(&operq, INFO, "krnftpc: closing FTP service on port %d", announced_port);
    announced_port = 0;
    krn_listen_flush(&listener, tcb->socket, self(thread));
}

void wait_for_connections_to_close(THREAD *thread) {
    lsend_alarm(&timeq, self(thread), NULL, NULL, NULL, 0, 0, RESTART_PAUSE, 0, NULL);
}

void close_master_socket(THREAD *thread) {
    krn_listen_close(&listener, &tcb->socket, self(thread));
    tcb->summary.socket = 0;
}

} // namespace krnftpc
