// What the DKTX agent's files share. The files and their areas:
//   dvdktx.cpp       start-up, the listener, the router, waiting for input
//                    and the end of every thread
//   dvdktx_peer.cpp  a peer's registration and challenge, reading a length
//                    field and its data, its errors and its end
//   dvdktx_serve.cpp a peer serving a request and completing it, the
//                    router's routing and saved requests
//   dvdktx_route.cpp matching, dispatch and request framing, apart from
//                    the kernel
//   dvdktx_wire.cpp  the wire format, apart from the kernel
#pragma once

#include <string>

#include "krn/krnlib.h"
#include "server/dvdktx.h"

namespace dvdktx {

extern QUEUE_ID operq; // the operator agent's thread
extern QUEUE_ID sockq; // the socket agent's thread
extern QUEUE_ID timeq; // the timer agent's thread
extern QUEUE_ID tranq; // the transfer agent's thread

// The registered applications, keyed by application_key(); NULL while
// there are none. Only the router changes it.
extern SYMBOL_TABLE *peerTable;

inline DVDKTX_TCB *context(THREAD *thread) {
    return static_cast<DVDKTX_TCB *>(thread->tcb);
}

// "dktx:round-robin" as the agent started: a peer that takes a request
// goes to the end of its application's ring.
extern Bool round_robin;

// "host:name", the key of an application in peerTable.
std::string application_key(const char *host, const char *name);
// The router's queue, or the null queue once it has ended.
QUEUE_ID router_queue(void);
// Sends the application's key, with its NUL, to the router as the event.
void tell_router(THREAD *thread, const char *event);

// A peer's end: its socket and spool closed, its node out of its ring, a
// request it holds answered 500, and the router told when it had
// registered. Its texts are released with the rest of the block.
void end_peer(THREAD *thread);
// Releases every text and buffer the block owns.
void release_block(DVDKTX_TCB *tcb);

// Answers a job 500 and frees it with its request.
void fail_job(DKTX_JOB *job, const QUEUE_ID *from);
// Answers 500 and frees every job still waiting in the thread's queue.
void fail_queued_jobs(THREAD *thread);
// Closes and deletes the reply's spool file, if any.
void drop_spool(DVDKTX_TCB *tcb);

} // namespace dvdktx
