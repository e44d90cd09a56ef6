// A DKTX peer serving a request, and the router's saved requests.
//
// The router does not hand requests to peers yet (it answers each "WSX_REQUEST"
// with 501), so no peer is sent "DKTX_REQUEST" and no request is saved. A
// job that reached a peer all the same is answered 501 and freed, and the
// peer stays idle.
#include <cstring>

#include "krn/krnmsg.h"
#include "server/dvdktx_dlg.h"
#include "server/dvdktx_priv.h"
#include "server/krnhttpl_resp.h"
#include "utl/utlmem.h"

static const char module_name[] = "dvdktx_serve";

namespace dvdktx {

using namespace dvdktx_dlg;

void send_request_data_to_peer(THREAD *thread) {
    const EVENT *event = thread->event;
    DKTX_JOB *job = NULL;
    if (event->body_size == sizeof job) memcpy(&job, event->body, sizeof job);
    if (job) {
        lsend_wsx_error(&job->reply, &thread->queue->qid, NULL, NULL, NULL, 0, HTTP_501);
        free_krn_wsx_request(&job->request);
        mem_free(job);
    }
    raise_exception(Sock_Write_Ok_Event); // nothing was written: the peer stays idle
}

void send_peer_data_to_dorvel(THREAD *thread) {
    DVDKTX_TCB *tcb = context(thread);
    if (tcb->reply.ident == 0) return;
    if (tcb->buffer)
        lsend_wsx_bin(&tcb->reply, &thread->queue->qid, NULL, NULL, NULL, 0,
                      static_cast<qbyte>(tcb->received), reinterpret_cast<byte_t *>(tcb->buffer));
    else
        lsend_wsx_error(&tcb->reply, &thread->queue->qid, NULL, NULL, NULL, 0, HTTP_500);
    tcb->reply = QUEUE_ID{0, 0};
}

void cleanup_and_inform_router(THREAD *thread) {
    DVDKTX_TCB *tcb = context(thread);
    mem_strfree(&tcb->buffer);
    if (tcb->node) tcb->node->busy = FALSE;
    tcb->expected = tcb->received = 0;
    tell_router(thread, "DKTX_JOBCOMP");
}

void check_for_saved_requests(THREAD *) {}

} // namespace dvdktx
