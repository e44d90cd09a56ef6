// The FTP control agent: its start-up, the hook that runs before every
// module, the host a thread serves, socket input and the end of a thread.
// The agent's other files are listed in ftp/krnftpc_priv.h.
#include "ftp/krnftpc.h"

#include <cstdio>
#include <cstring>

#include "ftp/krnftpc_priv.h"
#include "ftp/krnftpd.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "krn/krnsock.h"
#include "krn/krntime.h"
#include "server/krnhttpl.h"
#include "utl/utlmem.h"
#include "utl/utlsock.h"

static const char module_name[] = "krnftpc";

int32_t ftp_connects = 0;

namespace krnftpc {

AGENT *this_agent = NULL;
FTPC_TCB *tcb = NULL;
QUEUE_ID operq, sockq, timeq, dataq;
char *rootdir = NULL;
qbyte *hostaddrs = NULL;
dbyte control_port = 0;
char buffer[BUFFER_SIZE];

// The dialog's tables are derived here only: the other files need its names.
constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

namespace {

// What a thread owns of its session, its host and its socket.
void release_thread(FTPC_TCB *block) {
    // A listing whose transfer never ended goes with the connection, and
    // the usage counts what an upload cut short left.
    ftpc_drop_listing(&block->connection);
    account_upload(block);
    ftpc_free_connection(&block->connection);
    for (char **text : {&block->root, &block->webmask, &block->host_name, &block->last_request,
                        &block->input, &block->transfer_request})
        mem_strfree(text);
    ftpc_vhost_drop(&block->vhost);
    http_settings_drop(&block->settings);
    if (block->socket > 0) krnsock_close(block->socket);
    block->socket = 0;
}

// Releases what the agent's threads and the module still hold when the
// kernel ends without having shut them down.
void release_module_state(void) {
    if (AGENT *agent = agent_lookup(KRNFTPC_AGENT))
        for (QUEUE *queue = queue_iterate(agent, NULL); queue; queue = queue_iterate(agent, queue))
            for (auto *thread = static_cast<THREAD *>(queue->threads.next);
                 thread != static_cast<void *>(&queue->threads); thread = thread->next)
                if (thread->tcb) release_thread(static_cast<FTPC_TCB *>(thread->tcb));
    ftpc_free_virtual_hosts(NULL);
    ftpc_forget_log_threads();
    mem_strfree(&rootdir);
    if (hostaddrs) mem_free(hostaddrs);
    hostaddrs = NULL;
    this_agent = NULL;
}

Bool before_module(THREAD *thread) {
    tcb = static_cast<FTPC_TCB *>(thread->tcb);
    return TRUE;
}

// The initialiser belongs to no transition, so the dialog does not list it.
void initialise_the_thread(THREAD *thread) {
    tcb = static_cast<FTPC_TCB *>(thread->tcb);
    tcb->summary = CONNECTION_SUMMARY{0, tcb->socket, NULL, NULL};
    tcb->input_count = 0;
    tcb->input = NULL;
    tcb->access_log = tcb->error_log = NULL;
    tcb->root = tcb->webmask = tcb->host_name = tcb->last_request = NULL;
    tcb->users = tcb->directories = NULL;
    tcb->config = config;
    tcb->vhost = NULL;
    tcb->settings = NULL;
    tcb->start_time = time_now();
    tcb->start_ms = monotonic_ms();
    tcb->line_length = 0;
    tcb->fake_host = false;
    tcb->transfer_request = NULL;
    tcb->uploading = tcb->abort_sent = false;
    ftpc_init_connection(&tcb->connection, tcb->socket);
    tcb->connection.config = config;
}

} // namespace

void inherit_vhost(FTP_VHOST *host) {
    sys_check(host != NULL);
    ftpc_vhost_take(host); // before the drop: the thread may take its own host again
    const HTTP_SETTINGS *settings = http_settings_take(host->settings);
    ftpc_vhost_drop(&tcb->vhost);
    http_settings_drop(&tcb->settings);
    tcb->vhost = host;
    tcb->settings = settings;
    tcb->config = tcb->connection.config = host->table;
    tcb->connection.settings = settings;
    tcb->users = tcb->connection.users = host->users;
    tcb->directories = tcb->connection.directories = host->directories;
    tcb->access_log = &host->access_log;
    tcb->error_log = &host->error_log;
    mem_strreplace(&tcb->root, host->root);
    mem_strreplace(&tcb->webmask, host->webmask);
    mem_strreplace(&tcb->host_name, host->name);
}

// -- Modules every thread runs ----------------------------------------------------------

void wait_for_socket_input(THREAD *thread) {
    lsend_input(&sockq, self(thread), NULL, NULL, NULL, 0, 0, static_cast<qbyte>(tcb->socket), 0);
}

void signal_socket_error(THREAD *thread) {
    const EVENT *event = thread->event;
    KRN_SOCK_ERROR_RECORD *error = NULL;
    const bool known = event != NULL && strcmp(event->name, SOCK_ERROR) == 0 &&
                       decode_krn_sock_error(event->body, event->body_size, &error) == 0;
    sendfmt(&operq, ERROR, "krnftpc: error on socket %d: %s", tcb->socket,
            known ? error->message : "");
    free_krn_sock_error(&error);
}

void check_socket_type(THREAD *) {
    the_next_event = tcb->thread_type;
}

void terminate_the_thread(THREAD *) {
    if (tcb->thread_type == Client_Event) {
        cur_connects--;
        ftp_connects--;
    } else {
        mem_strfree(&rootdir);
        if (hostaddrs) mem_free(hostaddrs);
        hostaddrs = NULL;
        ftpc_forget_log_threads();
    }
    release_thread(tcb);
    tcb->connection.settings = NULL;
    tcb->summary = CONNECTION_SUMMARY{tcb->summary.connection, 0, NULL, NULL};
    the_next_event = TERMINATE_EVENT;
}

} // namespace krnftpc

using namespace krnftpc;

int krnftpc_init(const char *root) {
    sys_check(root != NULL);
    if (agent_lookup(KRNFTPC_AGENT) != NULL) return 0;
    static const METHOD_ROW methods[] = {
        {SHUTDOWN, Shutdown_Event, 255},     {RESTART, Restart_Event, 100},
        {RELOAD, Reload_Event, 100},         {SOCK_INPUT_OK, Input_Ok_Event, 100},
        {SOCK_OUTPUT_OK, Ok_Event, 100},     {SOCK_READ_OK, Ok_Event, 100},
        {SOCK_WRITE_OK, Ok_Event, 100},      {SOCK_CLOSED, Sock_Closed_Event, 100},
        {SOCK_ERROR, Sock_Error_Event, 100}, {SOCK_TIMEOUT, Sock_Timeout_Event, 100},
        {TIME_ALARM, Timeout_Event, 50},     {FTPD_CONNECTED, Connected_Event, 50},
        {FTPD_ERROR, Error_Event, 50},       {FTPD_END, End_Event, 200},
        {FTPD_PASS_OK, Ok_Event, 50},        {FTPD_ABORTED, Aborted_Event, 200},
        {"_MASTER", Master_Event, 100},      {"_CLIENT", Client_Event, 100},
        {"_CANCEL", Cancel_Event, 100},
    };
    AGENT *agent = agent_define(KRNFTPC_AGENT, tables, initialise_the_thread, sizeof(FTPC_TCB), 0,
                                100, methods);
    if (agent == NULL) return -1;
    agent->stack_size = 20; // the command reader's sub-dialog
    agent_before_module(agent, before_module);
    static const SERVICE_ROW services[] = {
        {krnoper_init, "krnoper", &operq},
        {krnsock_init, "krnsock", &sockq},
        {krntime_init, "krntime", &timeq},
        {krnftpd_init, KRNFTPD_AGENT, &dataq},
    };
    if (service_start(services) != 0) return -1;
    this_agent = agent;
    krn_atexit(release_module_state);

    THREAD *master = thread_create(KRNFTPC_AGENT, "main");
    if (master == NULL) return -1;
    auto *block = static_cast<FTPC_TCB *>(master->tcb);
    memset(block, 0, sizeof *block); // nothing to release before the initialiser runs
    block->thread_type = Master_Event;
    block->socket = 0;
    send_signal(&master->queue->qid, "_MASTER");

    ftp_initialise();
    mem_strreplace(&rootdir, root);
    if (hostaddrs) mem_free(hostaddrs);
    hostaddrs = get_own_addrs();
    control_port = 0;
    ftp_connects = 0;
    return rootdir != NULL && hostaddrs != NULL ? 0 : -1;
}
