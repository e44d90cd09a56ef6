// The transfer agent's block requests: the master keeps them on a list in
// arrival order and walks it, posting each request's next phase (the
// length prefix, then the block) to the socket agent as far as its pipe
// allows; the socket agent's replies find their request by socket and tag,
// and the last one answers the requester. A request is answered and
// dropped, never left waiting, when memory runs out.
#include <cstring>

#include "krn/krnmsg.h"
#include "krn/krnsock.h"
#include "krn/krntran_priv.h"
#include "utl/utlexdr.h"
#include "utl/utllist.h"
#include "utl/utlmem.h"
#include "utl/utlnode.h"

static const char module_name[] = "krntran_block";

namespace krntran {

RING_LINKS requests = {&requests, &requests};
qbyte request_tally = 0;

void destroy_request(TRAN_REQUEST *request) {
    if (request->data) mem_free(request->data);
    pipe_release(&request->pipe);
    node_destroy(request);
}

void destroy_requests(void) {
    while (!list_empty(&requests)) destroy_request(static_cast<TRAN_REQUEST *>(requests.next));
}

namespace {

TRAN_REQUEST *find_request(qbyte socket, qbyte tag) {
    for (auto *request = static_cast<TRAN_REQUEST *>(requests.next);
         request != static_cast<void *>(&requests); request = request->next)
        if (request->number == tag && request->socket == socket) return request;
    return NULL;
}

} // namespace

// The request a socket agent's reply is about. The reply is measured and
// read in place, so that no reply is lost for want of memory; NULL for a
// body short of its format or a request that is gone.
TRAN_REQUEST *replied_request(const EVENT *event) {
    const byte_t *body = event->body;
    const size_t size = event->body_size;
    qbyte socket = 0, tag = 0;
    bool read;
    if (strcmp(event->name, SOCK_ERROR) == 0)
        read = exdr_fits(body, size, "sqq") && exdr_read(body, "sqq", NULL, &socket, &tag) == 0;
    else if (strcmp(event->name, SOCK_WRITE_OK) == 0 || strcmp(event->name, SOCK_WRITEH_OK) == 0)
        read = exdr_fits(body, size, "qq") && exdr_read(body, "qq", &socket, &tag) == 0;
    else // the read replies' shape: "SOCK_CLOSED", "SOCK_TIMEOUT"
        read = exdr_fits(body, size, "dqmMq") &&
               exdr_read(body, "dqmMq", NULL, &socket, NULL, NULL, &tag) == 0;
    return read ? find_request(socket, tag) : NULL;
}

// A new request of the event's sender, which takes the data; FALSE without
// memory for it (the data stays the caller's).
Bool create_request(const EVENT *event, dbyte direction, Bool huge, qbyte socket, qbyte size,
                    byte_t *data, const char *pipe_name) {
    auto *request = static_cast<TRAN_REQUEST *>(node_create(requests.prev, sizeof(TRAN_REQUEST)));
    if (request == NULL) return FALSE;
    request->reply_to = event->sender;
    request->direction = direction;
    request->socket = socket;
    request->size = size;
    request->data = data;
    request->header = TRUE;
    request->posted = FALSE;
    request->huge = huge;
    request->number = request_tally++;
    request->pipe = pipe_use(pipe_find(pipe_name));
    return TRUE;
}

// Posts the socket requests of one request's current phase: held back by
// its pipe, sent, or failed for want of memory.
POSTING post_request(TRAN_REQUEST *request, const QUEUE_ID *self) {
    TRANSFER_PIPE *pipe = request->pipe;
    int rc = 0;
    if (request->direction == DIRECTION_GET) {
        if (pipe && pipe->input_avail <= 0) return POST_HELD;
        const qbyte size = request->header ? (request->huge ? 4 : 2) : request->size;
        if (request->huge)
            rc = lsend_readh(&sockq, self, NULL, NULL, NULL, 0, 0, request->socket, size, size,
                             request->number);
        else
            rc = lsend_read(&sockq, self, NULL, NULL, NULL, 0, 0, request->socket,
                            static_cast<dbyte>(size), static_cast<dbyte>(size), request->number);
        return rc == 0 ? POST_SENT : POST_FAILED;
    }
    if (pipe && pipe->output_avail <= 0) return POST_HELD;
    byte_t prefix[4];
    const qbyte size = request->size;
    int length;
    if (request->huge) {
        length = exdr_write(prefix, "q", size);
        rc = lsend_writeh(&sockq, self, NULL, NULL, NULL, 0, 0, request->socket,
                          static_cast<qbyte>(length), prefix, request->number);
        if (rc == 0 && size > 0)
            rc = lsend_writeh(&sockq, self, NULL, NULL, NULL, 0, 0, request->socket, size,
                              request->data, request->number);
    } else {
        length = exdr_write(prefix, "w", static_cast<int>(size));
        rc = lsend_write(&sockq, self, NULL, NULL, NULL, 0, 0, request->socket,
                         static_cast<dbyte>(length), prefix, request->number);
        if (rc == 0 && size > 0)
            rc = lsend_write(&sockq, self, NULL, NULL, NULL, 0, 0, request->socket,
                             static_cast<dbyte>(size), request->data, request->number);
    }
    if (rc != 0) return POST_FAILED;
    if (pipe) pipe->output_avail -= int64_t(length) + size;
    return POST_SENT;
}

// A write confirmation: the first ends the prefix, the second (or the
// first, for an empty block) completes the put.
void request_written(THREAD *thread) {
    TRAN_REQUEST *request = replied_request(thread->event);
    if (request == NULL || request->direction != DIRECTION_PUT) return;
    if (request->header) {
        request->header = FALSE;
        if (request->size > 0) return;
    }
    const QUEUE_ID *self = &thread->queue->qid;
    if (request->huge)
        lsend_tran_puth_ok(&request->reply_to, self, NULL, NULL, NULL, 0, request->size);
    else
        lsend_tran_putb_ok(&request->reply_to, self, NULL, NULL, NULL, 0,
                           static_cast<dbyte>(request->size));
    destroy_request(request);
}

namespace {

void reply_block(TRAN_REQUEST *request, const QUEUE_ID *self, qbyte size, const byte_t *data) {
    if (request->huge)
        lsend_tran_geth_ok(&request->reply_to, self, NULL, NULL, NULL, 0, size, data);
    else
        lsend_tran_getb_ok(&request->reply_to, self, NULL, NULL, NULL, 0, static_cast<dbyte>(size),
                           data);
    destroy_request(request);
}

} // namespace

// A read reply: the prefix gives the size of the block to read next; the
// block itself goes back to the requester. The request is found before its
// data is copied, so that a copy that fails can still be answered.
void request_read(THREAD *thread, Bool huge) {
    qbyte socket = 0, tag = 0, size = 0;
    dbyte short_size = 0;
    byte_t *data = NULL;
    const EVENT *event = thread->event;
    const char *format = huge ? "dqhHq" : "dqmMq";
    if (!exdr_fits(event->body, event->body_size, format)) return;
    const int result = huge
                           ? exdr_read(event->body, format, NULL, &socket, &size, NULL, &tag)
                           : exdr_read(event->body, format, NULL, &socket, &short_size, NULL, &tag);
    if (!huge) size = short_size;
    TRAN_REQUEST *request = result == 0 ? find_request(socket, tag) : NULL;
    if (request == NULL || request->direction != DIRECTION_GET) return;
    const QUEUE_ID *self = &thread->queue->qid;
    if (size > 0 && exdr_read(event->body, format, NULL, NULL, NULL, &data, NULL) != 0) {
        reply_no_memory(&request->reply_to, self);
        destroy_request(request);
        return;
    }
    if (request->pipe) request->pipe->input_avail -= size;
    if (request->header) {
        qbyte length = 0;
        for (qbyte i = 0; i < size && data; i++) length = (length << 8) | data[i];
        request->size = length;
        request->header = FALSE;
        request->posted = FALSE;
        if (length == 0) reply_block(request, self, 0, NULL);
    } else
        reply_block(request, self, size, data);
    if (data) mem_free(data);
}

} // namespace krntran
