// What the single-thread extension agents (the error-test, image-map and
// ZTL/XML page agents) share: their start-up, the request they hold while
// they serve it, their replies, and the address of the HTTP agent that
// binds URLs, and the tables a request carries. The page reply is every
// extension agent's.
//
// Such an agent has one thread, "main", which takes one "WSX_REQUEST" at a
// time: it decodes the body into a record kept in the module (a body that
// does not hold the request's format is answered 502), answers the sender
// with one reply and releases the record.
#pragma once

#include "krn/krnlib.h"
#include "krn/krnmsg.h"

// The request an agent serves, and whom it answers.
struct WSX_CALL {
    KRN_WSX_REQUEST_RECORD *request; // NULL while no request is held
    QUEUE_ID client;                 // the request's sender, who gets the reply
    QUEUE_ID agent;                  // the agent's thread, the reply's sender
};

// Declares the agent (priority 100, at most one thread, no context block)
// with the methods "SHUTDOWN" (priority 255) and "WSX_REQUEST" (100) as
// the dialog's two events, and creates its thread "main". 0, also when the
// agent exists already; -1 when it cannot be declared or its thread made.
int wsx_agent_start(const char *name, const AGENT_DIALOG &dialog, MODULE_FN initialise,
                    int16_t shutdown_event, int16_t request_event);

// Takes the thread's "WSX_REQUEST" into the call (releasing one still held)
// and gives ok_event. A body without a record, for want of format or of
// memory, is answered with 502 and raises failed_event.
void wsx_take_request(THREAD *thread, WSX_CALL *call, int16_t ok_event, int16_t failed_event);

// Answers the call with the row of http_response. 0, or -1 when the reply
// could not be sent.
int wsx_answer_error(const WSX_CALL *call, dbyte status);
// Answers the call with a redirect to the URL; when that cannot be sent
// (no memory for it), with 502 instead. 0 when the redirect went.
int wsx_answer_redirect(const WSX_CALL *call, const char *url);

// Sends a page of length bytes from the agent to the client: "WSX_OK" with
// the text, or "WSX_BIN" with the bytes when it begins with "@", since the
// HTTP agent takes a "WSX_OK" text beginning with "@" for the name of a
// file to send and delete, or when it holds a NUL, where a text would end.
// 0, or -1 when the reply could not be sent.
int wsx_send_page(const QUEUE_ID *client, const QUEUE_ID *agent, const char *text, size_t length);

// A table of one of a request's blocks of "NAME=value" texts (its symbols
// or its configuration), each name kept as it stands; an empty table for an
// empty block. NULL when memory runs out.
SYMBOL_TABLE *wsx_request_table(dbyte size, byte_t *texts);

// Releases the request held, if any.
void wsx_release_request(WSX_CALL *call);

// The queue of the HTTP agent's thread "main", which takes "WSX_INSTALL"
// and "WSX_CANCEL"; the null queue when the HTTP agent has none.
QUEUE_ID wsx_http_master(void);
