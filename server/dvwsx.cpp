/*
 * Starts single-thread extension agents and carries one request at a time from event to reply.
 * Taking a request fills a WSX_CALL with the two queue addresses and the decoded record; the
 * answer functions read only the addresses, so they work without a record. The caller owns the
 * WSX_CALL, and a record stays in it until it is released or the next request is taken.
 */
#include "server/dvwsx.h"

#include <cstring>

#include "server/krnhttpl_resp.h"

static const char module_name[] = "dvwsx";

int wsx_agent_start(const char *name, const AGENT_DIALOG &dialog, MODULE_FN initialise,
                    int16_t shutdown_event, int16_t request_event) {
    sys_check(name != NULL);
    if (agent_lookup(name) != NULL) return 0;
    const METHOD_ROW methods[] = {{SHUTDOWN, shutdown_event, 255},
                                  {WSX_REQUEST, request_event, 100}};
    if (agent_define(name, dialog, initialise, 0, 1, 100, methods) == NULL) return -1;
    return thread_create(name, "main") != NULL ? 0 : -1;
}

void wsx_take_request(THREAD *thread, WSX_CALL *call, int16_t ok_event, int16_t failed_event) {
    sys_check(thread != NULL && thread->event != NULL && call != NULL);
    // Goes first, because decoding puts a new record in the same pointer and the old one would be
    // lost.
    wsx_release_request(call);
    const EVENT *event = thread->event;
    call->client = event->sender;
    call->agent = thread->queue->qid;
    if (decode_krn_wsx_request(event->body, event->body_size, &call->request) == 0) {
        the_next_event = ok_event;
        return;
    }
    // Can be sent without a record, since client and agent were set before the decoding.
    wsx_answer_error(call, HTTP_502);
    raise_exception(failed_event);
}

int wsx_answer_error(const WSX_CALL *call, dbyte status) {
    sys_check(call != NULL && status <= HTTP_502);
    return lsend_wsx_error(&call->client, &call->agent, NULL, NULL, NULL, 0, status);
}

int wsx_answer_redirect(const WSX_CALL *call, const char *url) {
    sys_check(call != NULL && url != NULL);
    if (lsend_wsx_redirect(&call->client, &call->agent, NULL, NULL, NULL, 0, url) == 0) return 0;
    wsx_answer_error(call, HTTP_502);
    // The result stays -1 even when the 502 went out: 0 means only that the redirect was sent.
    return -1;
}

int wsx_send_page(const QUEUE_ID *client, const QUEUE_ID *agent, const char *text, size_t length) {
    sys_check(client != NULL && agent != NULL && (text != NULL || length == 0));
    // A text reply ends at its first NUL: a page holding one goes with its length.
    if (length > 0 && (text[0] == '@' || memchr(text, '\0', length) != NULL))
        return lsend_wsx_bin(client, agent, NULL, NULL, NULL, 0, static_cast<qbyte>(length),
                             reinterpret_cast<const byte_t *>(text));
    // No length goes along here, so a non-empty text needs a NUL right after its length bytes.
    return lsend_wsx_ok(client, agent, NULL, NULL, NULL, 0, text ? text : "");
}

SYMBOL_TABLE *wsx_request_table(dbyte size, byte_t *texts) {
    SIZED_BLOCK block = {size, texts};
    return descr2symb(&block);
}

void wsx_release_request(WSX_CALL *call) {
    sys_check(call != NULL);
    free_krn_wsx_request(&call->request);
}

QUEUE_ID wsx_http_master(void) {
    const THREAD *master = thread_lookup("krnhttp", "main");
    // Looked up anew on each call, so no stale queue is kept.
    return master ? master->queue->qid : QUEUE_ID{0, 0};
}
