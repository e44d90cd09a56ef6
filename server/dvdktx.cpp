// The DKTX agent: its start-up, the listener, the router, and what every
// thread shares (waiting for input, its end). A peer's registration and
// reading are in dvdktx_peer.cpp, serving a request in dvdktx_serve.cpp.
#include "server/dvdktx.h"

#include <cstdio>
#include <cstring>

#include "krn/krnlisten.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "krn/krnsock.h"
#include "krn/krntime.h"
#include "krn/krntran.h"
#include "server/dvdktx_dlg.h"
#include "server/dvdktx_priv.h"
#include "server/dvdktx_wire.h"
#include "server/dvwsx.h"
#include "server/krnhttp.h"
#include "server/krnhttpl_resp.h"
#include "server/krnhttpl_set.h"
#include "utl/utlmem.h"
#include "utl/utlsock.h"

static const char module_name[] = "dvdktx";

namespace dvdktx {

using namespace dvdktx_dlg;

QUEUE_ID operq = {};
QUEUE_ID sockq = {};
QUEUE_ID timeq = {};
QUEUE_ID tranq = {};
SYMBOL_TABLE *peerTable = NULL;

namespace {

enum {
    DKTX_PORT = 81,     // when "dktx:port" gives no port
    GATHER_SECONDS = 5, // for the next piece of a registration or a length field
};

const char router_name[] = "main";

// Its opening is told in its own words (open_master_socket).
KRN_MASTER_LISTENER listener = {{module_name, &operq, &timeq, -1}, NULL, &sockq, FALSE};

// A new thread of the agent with a cleared block, sent its start event.
THREAD *new_thread(const char *name, int32_t kind, int sock, const char *event) {
    THREAD *thread = thread_create(module_name, name);
    if (thread == NULL) return NULL;
    DVDKTX_TCB *tcb = context(thread);
    *tcb = DVDKTX_TCB{};
    tcb->kind = kind;
    tcb->socket = sock;
    tcb->spool = -2;
    send_signal(&thread->queue->qid, event);
    return thread;
}

void free_application(DKTX_APPLICATION *application) {
    while (!list_empty(&application->jobs)) {
        auto *job = static_cast<DKTX_JOB *>(list_unlink(application->jobs.next));
        free_krn_wsx_request(&job->request);
        mem_free(job);
    }
    while (!list_empty(&application->peers)) mem_free(list_unlink(application->peers.next));
    mem_free(application->name);
    mem_free(application->host);
    mem_free(application);
}

// At the kernel's end: what threads that never reached their end still
// hold, and the applications.
void release_everything(void) {
    if (AGENT *agent = agent_lookup(module_name))
        for (QUEUE *queue = queue_iterate(agent, NULL); queue; queue = queue_iterate(agent, queue))
            for (auto *thread = static_cast<THREAD *>(queue->threads.next);
                 thread != static_cast<void *>(&queue->threads); thread = thread->next)
                if (auto *tcb = static_cast<DVDKTX_TCB *>(thread->tcb)) {
                    tcb->node = NULL; // freed with its application
                    fail_queued_jobs(thread);
                    release_block(tcb);
                }
    if (peerTable) {
        for (SYMBOL *symbol = peerTable->symbols; symbol; symbol = symbol->next)
            free_application(static_cast<DKTX_APPLICATION *>(symbol->data));
        sym_delete_table(peerTable);
    }
    peerTable = NULL;
    listener.paused = FALSE;
    listener.kind.reported = -1;
}

// The initialiser belongs to no transition: every block is set by its
// creator, and its start event is waiting for it.
void initialise_the_thread(THREAD *) {
    the_next_event = NO_EVENT;
}

} // namespace

std::string application_key(const char *host, const char *name) {
    return std::string(host ? host : "") + ':' + (name ? name : "");
}

QUEUE_ID router_queue(void) {
    const THREAD *router = thread_lookup(module_name, router_name);
    return router ? router->queue->qid : QUEUE_ID{0, 0};
}

void tell_router(THREAD *thread, const char *event) {
    const DVDKTX_TCB *tcb = context(thread);
    const QUEUE_ID router = router_queue();
    if (router.ident == 0 || tcb->application == NULL) return;
    const std::string key = application_key(tcb->application->host, tcb->application->name);
    event_send(&router, &thread->queue->qid, event, reinterpret_cast<const byte_t *>(key.c_str()),
               key.size() + 1, NULL, NULL, NULL, 0);
}

void release_block(DVDKTX_TCB *tcb) {
    drop_spool(tcb);
    mem_strfree(&tcb->put_file);
    mem_strfree(&tcb->name);
    mem_strfree(&tcb->host);
    mem_strfree(&tcb->third);
    mem_strfree(&tcb->socket_error);
    mem_strfree(&tcb->buffer);
    mem_strfree(&tcb->registration);
    if (tcb->node) mem_free(list_unlink(tcb->node));
    tcb->node = NULL;
    tcb->application = NULL;
}

// --- Every thread -------------------------------------------------------------

void wait_for_socket_input(THREAD *thread) {
    // An event already chosen (the peer closed, the answer is complete)
    // comes first.
    if (the_next_event != NO_EVENT) return;
    const DVDKTX_TCB *tcb = context(thread);
    if (tcb->kind == DKTX_LISTENER && listener.paused) return;
    // What came past the last reply was read with it: it is input now.
    if (tcb->surplus) {
        the_next_event = Sock_Input_Ok_Event;
        return;
    }
    // The rest of a piece that has begun must follow within the gathering time.
    dbyte timeout = 0;
    if (tcb->registration_size > 0 || tcb->size_digits > 0) timeout = GATHER_SECONDS;
    lsend_input(&sockq, &thread->queue->qid, NULL, NULL, NULL, 0, timeout,
                static_cast<qbyte>(tcb->socket), 0);
}

void terminate_the_thread(THREAD *thread) {
    DVDKTX_TCB *tcb = context(thread);
    switch (tcb->kind) {
    case DKTX_ROUTER:
        // Applications remain: the router goes on until the last has gone.
        if (peerTable) {
            tcb->ending = TRUE;
            return;
        }
        break;
    case DKTX_LISTENER:
        krn_listen_close(&listener, &tcb->socket, &thread->queue->qid);
        break;
    default:
        end_peer(thread);
        break;
    }
    release_block(tcb);
    the_next_event = TERMINATE_EVENT;
}

// --- The listener ---------------------------------------------------------------

void open_master_socket(THREAD *thread) {
    DVDKTX_TCB *tcb = context(thread);
    const server::settings_view settings;
    long port = settings->dktx.port;
    if (port <= 0) port = DKTX_PORT;
    char service[24];
    snprintf(service, sizeof service, "%ld", port);
    ip_passive = 0; // every address
    const long shown = port + ip_portbase;
    const int sock = krn_listen_open(&listener, service, shown);
    if (sock < 0) {
        sendfmt(&operq, ERROR, "dvdktx: Could not open DKTX port %ld", shown);
        sendfmt(&operq, ERROR, "dvdktx: %s", connect_errlist[connect_error_value]);
        raise_exception(Fatal_Event);
        return;
    }
    tcb->socket = sock;
    sendfmt(&operq, INFO, "dvdktx: ready for DKTX connections on port %ld", shown);
}

void accept_peer_connection(THREAD *thread) {
    const DVDKTX_TCB *tcb = context(thread);
    const KRN_ACCEPTED accepted = krn_listen_accept(&listener, tcb->socket, &thread->queue->qid);
    if (accepted.outcome != KRN_ACCEPT_TAKEN) return; // the listener goes on
    if (new_thread("", DKTX_PEER, accepted.socket, "_PEER") == NULL) {
        sendfmt(&operq, ERROR, "dvdktx: could not create new thread");
        close_socket(accepted.socket);
    }
}

void end_accept_pause(THREAD *) {
    krn_listen_resume(&listener);
}

void shutdown_the_application(THREAD *) {
    krnhttp_set_exit_status(1);
    krn_shutdown();
}

// --- The router -------------------------------------------------------------------

void setup_router(THREAD *thread) {
    context(thread)->ending = FALSE;
}

void check_if_all_gone(THREAD *thread) {
    const EVENT *event = thread->event;
    const auto *key = reinterpret_cast<const char *>(event->body);
    if (peerTable == NULL || event->body_size == 0 || key[event->body_size - 1] != '\0') return;
    SYMBOL *symbol = sym_lookup_symbol(peerTable, key);
    if (symbol == NULL) return;
    auto *application = static_cast<DKTX_APPLICATION *>(symbol->data);
    if (!list_empty(&application->peers)) return; // a peer has registered since
    for (auto *job = static_cast<DKTX_JOB *>(application->jobs.next);
         job != static_cast<void *>(&application->jobs); job = job->next)
        lsend_wsx_error(&job->reply, &thread->queue->qid, NULL, NULL, NULL, 0, HTTP_501);
    const QUEUE_ID http = wsx_http_master();
    if (http.ident != 0) {
        const char *host = strcmp(application->host, DKTX_ANY_HOST) == 0 ? "" : application->host;
        lsend_wsx_cancel(&http, &thread->queue->qid, NULL, NULL, NULL, 0, host, application->name);
    }
    free_application(application);
    sym_delete_symbol(peerTable, symbol);
    if (peerTable->symbols != NULL) return;
    sym_delete_table(peerTable);
    peerTable = NULL;
    if (context(thread)->ending) {
        release_block(context(thread));
        the_next_event = TERMINATE_EVENT;
    }
}

} // namespace dvdktx

using namespace dvdktx;
using namespace dvdktx_dlg;

namespace {
// The dialog's tables are derived here only: the other files need its names.
constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;
} // namespace

int dvdktx_init(void) {
    if (agent_lookup(module_name) != NULL) return 0;
    static const METHOD_ROW methods[] = {
        {SHUTDOWN, Shutdown_Event, 255},
        {SOCK_INPUT_OK, Sock_Input_Ok_Event, 100},
        {SOCK_CLOSED, Sock_Closed_Event, 100},
        {TRAN_CLOSED, Sock_Closed_Event, 100},
        {SOCK_ERROR, Sock_Error_Event, 100},
        {TRAN_ERROR, Sock_Error_Event, 100},
        // Only the gathering of a piece asks for input with a time-out.
        {SOCK_TIMEOUT, Sock_Timeout_Event, 100},
        {SOCK_WRITE_OK, Sock_Write_Ok_Event, 100},
        {TRAN_PUTF_OK, Sock_Write_Ok_Event, 100},
        {TIME_ALARM, Alarm_Event, 100},
        {"_MASTER", Master_Event, 100},
        {"_PEER", Peer_Event, 100},
        {"_ROUTER", Router_Event, 100},
        {WSX_REQUEST, Wsx_Request_Event, 100},
        {"DKTX_REQUEST", Dktx_Request_Event, 100},
        {"DKTX_PEERCLOSED", Peer_Closed_Event, 100},
        {"DKTX_JOBCOMP", Peer_Job_Completed_Event, 100},
    };
    if (agent_define(module_name, tables, initialise_the_thread, sizeof(DVDKTX_TCB), 0, 100,
                     methods) == NULL)
        return -1;
    if (krn_atexit(release_everything) != 0) return -1;
    static const SERVICE_ROW services[] = {
        {krnoper_init, "krnoper", &operq},
        {krnsock_init, "krnsock", &sockq},
        {krntime_init, "krntime", &timeq},
        {krntran_init, "krntran", &tranq},
    };
    if (service_start(services) != 0) return -1;
    round_robin = server::settings_view()->dktx.round_robin ? TRUE : FALSE;
    if (new_thread("", DKTX_LISTENER, 0, "_MASTER") == NULL) return -1;
    return new_thread(router_name, DKTX_ROUTER, 0, "_ROUTER") != NULL ? 0 : -1;
}
