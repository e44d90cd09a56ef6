// A DKTX peer serving a request, and the router handing requests out.
//
// The router matches each "WSX_REQUEST" to an application and gives it,
// as a job, to the application's first idle peer, or saves it until a
// peer has finished. A peer writes the request through the socket agent
// and, for posted data held in a file, the transfer agent; the file goes
// only once the writes before it are confirmed, and a reply that comes
// before everything of its request has gone waits for it: no two pieces
// of one connection are ever under way together, and the posted data's
// file is not deleted while it is sent.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "krn/krnmsg.h"
#include "server/dvdktx_dlg.h"
#include "server/dvdktx_priv.h"
#include "server/dvdktx_route.h"
#include "server/krnhttpl_resp.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"

static const char module_name[] = "dvdktx_serve";

namespace dvdktx {

using namespace dvdktx_dlg;

Bool round_robin = FALSE;

namespace {

enum : size_t { WRITE_PIECE_MAX = 0xFFFF }; // bytes of one "WRITE"

const char request_event[] = "DKTX_REQUEST";

// The job carried by a "DKTX_REQUEST" body, or NULL.
DKTX_JOB *job_of(const EVENT *event) {
    DKTX_JOB *job = NULL;
    if (event->body_size == sizeof job) memcpy(&job, event->body, sizeof job);
    return job;
}

// Hands the job to the application's first idle peer; false when every
// peer is busy.
bool hand_out(THREAD *router, DKTX_APPLICATION *application, DKTX_JOB *job) {
    DKTX_PEER_NODE *node = dktx_take_idle_peer(application, round_robin);
    if (node == NULL) return false;
    if (event_send(&node->thread->queue->qid, &router->queue->qid, request_event,
                   reinterpret_cast<const byte_t *>(&job), sizeof job, NULL, NULL, NULL, 0) != 0) {
        node->busy = FALSE;
        fail_job(job, &router->queue->qid);
    }
    return true;
}

// The posted data as it goes to the peer. A body in a file is sent up to
// the request's CONTENT_LENGTH (the file's size when absent), never past
// the file's end: the HTTP agent ends its spool files with a line end
// that is no part of the body.
bool posted_data(const KRN_WSX_REQUEST_RECORD *request, DKTX_POSTED *posted, char *one_byte) {
    const char *post = request->post_data ? request->post_data : "";
    if (post[0] != '@') {
        posted->data = post;
        posted->size = strlen(post);
        return true;
    }
    posted->file = post + 1;
    struct stat info;
    if (stat(posted->file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        posted->size = 0;
        return true;
    }
    const long declared = dktx_content_length(reinterpret_cast<const char *>(request->symbols_data),
                                              request->symbols_size);
    posted->size = static_cast<size_t>(info.st_size);
    if (declared >= 0 && static_cast<size_t>(declared) < posted->size)
        posted->size = static_cast<size_t>(declared);
    if (posted->size != 1) return true;
    // One byte is written with the rest: the transfer agent reads an end
    // of 0 as the file's end.
    FILE *file = file_open(posted->file.c_str(), 'r');
    const bool read = file && fread(one_byte, 1, 1, file) == 1;
    file_close(file);
    posted->data = one_byte;
    if (!read) posted->size = 0;
    return true;
}

// Writes the bytes through the socket agent in pieces it takes; false
// without memory.
bool write_bytes(THREAD *thread, const std::string &bytes) {
    DVDKTX_TCB *tcb = context(thread);
    for (size_t at = 0; at < bytes.size(); at += WRITE_PIECE_MAX) {
        const size_t size = std::min<size_t>(WRITE_PIECE_MAX, bytes.size() - at);
        if (lsend_write(&sockq, &thread->queue->qid, NULL, NULL, NULL, 0, 0,
                        static_cast<qbyte>(tcb->socket), static_cast<dbyte>(size),
                        reinterpret_cast<const byte_t *>(bytes.data() + at), 0) != 0)
            return false;
        tcb->writes_open++;
    }
    return true;
}

// The posted data's file, once every write before it is confirmed.
void send_file_when_due(THREAD *thread) {
    DVDKTX_TCB *tcb = context(thread);
    if (tcb->writes_open > 0 || tcb->put_file == NULL) return;
    const int rc = lsend_put_file(&tranq, &thread->queue->qid, NULL, NULL, NULL, 0,
                                  static_cast<qbyte>(tcb->socket), tcb->put_file, 0, 0,
                                  static_cast<qbyte>(tcb->put_size - 1), "");
    mem_strfree(&tcb->put_file);
    if (rc != 0) {
        mem_strfree(&tcb->socket_error);
        tcb->socket_error = mem_strdup("Out of memory");
        raise_exception(Sock_Error_Event);
        return;
    }
    tcb->writes_open++;
}

// The reply to the HTTP thread: the bytes held in memory, or the spool
// file, or 500 when the spool failed.
void deliver_reply(THREAD *thread) {
    DVDKTX_TCB *tcb = context(thread);
    const QUEUE_ID *self = &thread->queue->qid;
    if (tcb->spooled) {
        if (tcb->spool >= 0 && close(tcb->spool) != 0) drop_spool(tcb);
        tcb->spool = -2;
        if (tcb->buffer && tcb->reply.ident != 0) {
            lsend_wsx_ok(&tcb->reply, self, NULL, NULL, NULL, 0, tcb->buffer);
            mem_strfree(&tcb->buffer); // the HTTP agent deletes the file
        } else {
            drop_spool(tcb);
            if (tcb->reply.ident != 0)
                lsend_wsx_error(&tcb->reply, self, NULL, NULL, NULL, 0, HTTP_500);
        }
    } else if (tcb->reply.ident != 0)
        lsend_wsx_bin(&tcb->reply, self, NULL, NULL, NULL, 0, static_cast<qbyte>(tcb->received),
                      reinterpret_cast<byte_t *>(tcb->buffer));
    tcb->reply = QUEUE_ID{0, 0};
    tcb->spooled = FALSE;
}

// The job is done: the peer is free again, and the router hears it.
void finish_job(THREAD *thread) {
    DVDKTX_TCB *tcb = context(thread);
    mem_strfree(&tcb->buffer);
    tcb->expected = tcb->received = 0;
    if (tcb->node) tcb->node->busy = FALSE;
    tell_router(thread, "DKTX_JOBCOMP");
}

// The application named by the key in the event's body, or NULL.
DKTX_APPLICATION *application_named(const EVENT *event) {
    const auto *key = reinterpret_cast<const char *>(event->body);
    if (peerTable == NULL || event->body_size == 0 || key[event->body_size - 1] != '\0')
        return NULL;
    SYMBOL *symbol = sym_lookup_symbol(peerTable, key);
    return symbol ? static_cast<DKTX_APPLICATION *>(symbol->data) : NULL;
}

} // namespace

void fail_job(DKTX_JOB *job, const QUEUE_ID *from) {
    lsend_wsx_error(&job->reply, from, NULL, NULL, NULL, 0, HTTP_500);
    free_krn_wsx_request(&job->request);
    mem_free(job);
}

void fail_queued_jobs(THREAD *thread) {
    QUEUE *queue = thread->queue;
    for (EVENT *event = event_iterate(queue, NULL); event;) {
        EVENT *next = event_iterate(queue, event);
        if (strcmp(event->name, request_event) == 0) {
            if (DKTX_JOB *job = job_of(event)) fail_job(job, &queue->qid);
            event_destroy(event_accept(queue, event));
        }
        event = next;
    }
}

// --- The router -------------------------------------------------------------------

void find_available_peer(THREAD *thread) {
    const EVENT *event = thread->event;
    KRN_WSX_REQUEST_RECORD *request = NULL;
    auto *job = decode_krn_wsx_request(event->body, event->body_size, &request) == 0
                    ? static_cast<DKTX_JOB *>(mem_alloc(sizeof(DKTX_JOB)))
                    : NULL;
    if (job == NULL) {
        free_krn_wsx_request(&request);
        lsend_wsx_error(&event->sender, &thread->queue->qid, NULL, NULL, NULL, 0, HTTP_502);
        raise_exception(Exception_Event);
        return;
    }
    list_reset(job);
    job->request = request;
    job->reply = event->sender;
    DKTX_APPLICATION *application =
        dktx_match(peerTable, request->request_url ? request->request_url : "",
                   request->virtual_host);
    if (application == NULL) {
        lsend_wsx_error(&job->reply, &thread->queue->qid, NULL, NULL, NULL, 0, HTTP_404);
        free_krn_wsx_request(&job->request);
        mem_free(job);
        return;
    }
    if (!hand_out(thread, application, job)) dktx_save_job(application, job);
}

void check_for_saved_requests(THREAD *thread) {
    DKTX_APPLICATION *application = application_named(thread->event);
    if (application == NULL) return;
    DKTX_JOB *job = dktx_take_saved_job(application);
    if (job && !hand_out(thread, application, job)) dktx_put_back_job(application, job);
}

// --- A peer serving ----------------------------------------------------------------

void send_request_data_to_peer(THREAD *thread) {
    DVDKTX_TCB *tcb = context(thread);
    DKTX_JOB *job = job_of(thread->event);
    if (job == NULL) {
        raise_exception(Sock_Write_Ok_Event); // nothing to write: the peer stays idle
        return;
    }
    tcb->reply = job->reply;
    KRN_WSX_REQUEST_RECORD *request = job->request;
    mem_free(job);
    DKTX_POSTED posted;
    char one_byte = 0;
    posted_data(request, &posted, &one_byte);
    const auto pieces =
        dktx_request_frame(reinterpret_cast<const char *>(request->symbols_data),
                           request->symbols_data ? request->symbols_size : 0, posted);
    bool sent = true;
    for (const DKTX_PIECE &piece : pieces) {
        if (!piece.file.empty()) {
            mem_strfree(&tcb->put_file);
            tcb->put_file = mem_strdup(piece.file.c_str());
            tcb->put_size = static_cast<int32_t>(piece.file_size);
            sent = sent && tcb->put_file != NULL;
        } else if (sent)
            sent = write_bytes(thread, piece.bytes);
    }
    free_krn_wsx_request(&request);
    if (!sent) {
        mem_strfree(&tcb->socket_error);
        tcb->socket_error = mem_strdup("Out of memory");
        raise_exception(Sock_Error_Event);
    }
}

void take_write_confirmation(THREAD *thread) {
    DVDKTX_TCB *tcb = context(thread);
    if (tcb->writes_open > 0) tcb->writes_open--;
    if (tcb->writes_open > 0) return;
    send_file_when_due(thread);
    if (tcb->writes_open > 0 || !tcb->done_pending) return;
    tcb->done_pending = FALSE;
    deliver_reply(thread);
    finish_job(thread);
}

// A reply that came before its request had gone whole waits for it: the
// HTTP agent deletes the posted data's file once it has the reply.
void send_peer_data_to_dorvel(THREAD *thread) {
    DVDKTX_TCB *tcb = context(thread);
    if (tcb->writes_open > 0)
        tcb->done_pending = TRUE;
    else
        deliver_reply(thread);
}

void cleanup_and_inform_router(THREAD *thread) {
    if (!context(thread)->done_pending) finish_job(thread);
}

} // namespace dvdktx
