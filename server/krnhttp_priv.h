// What the HTTP agent's files share: the agent's state, the running
// thread's block, and the helpers that modules in more than one file call.
// Not for use outside the agent. The files, by area:
//   krnhttp.cpp          start-up, the hook before every module, writes, the end
//   krnhttp_master.cpp   listening, accepting, refreshing, restarting, shutting down
//   krnhttp_request.cpp  reading the request and its body, parsing, the host,
//                        address checks, typing the URL, realms
//   krnhttp_deliver.cpp  headers, the access log, error answers, files, ranges,
//                        conditions, listings, updates
//   krnhttp_programs.cpp CGI and filter programs
//   krnhttp_wsx.cpp      extension agents: requests, replies in parts, bindings
//   krnhttp_ssl.cpp      the outside SSL agent's announcements and connections
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "krn/krnlib.h"
#include "server/krnhttp.h"
#include "server/krnhttp_dlg.h"

// An extension's reply kept while the connection awaited a write or a
// transfer.
struct WSX_DEFERRED {
    WSX_DEFERRED *next;
    int16_t event; // the dialog event of the reply
    size_t size;   // of the body, which follows the record
    byte_t *body() { return reinterpret_cast<byte_t *>(this + 1); }
};

namespace krnhttp {

using namespace krnhttp_dlg;

enum {
    WRITE_MAX = 0xFFFF, // bytes one "WRITE" carries
    HTTP_PORT = 80,
};

extern const char ssl_agent[]; // the outside SSL agent's name

// -- The agent's state (krnhttp.cpp) ------------------------------------------

extern AGENT *this_agent;
extern HTTP_TCB *tcb; // the running thread's block, set before every module
extern QUEUE_ID operq, sockq, timeq, tranq, sslq;
extern QUEUE_ID mainq;         // the master's own queue
extern QUEUE_ID clogq;         // the server log's thread
extern Bool server_secure;     // an SSL agent was there when the agent started
extern Bool server_logging;    // the server log is open
extern char *rootdir;          // owned copies of what krnhttp_init was given
extern char *cgidir;           //
extern qbyte ssl_port;         // the secure port the SSL agent opened; 0: none yet
extern qbyte *hostaddrs;       // the host's own addresses, 0-ended; may be NULL
extern char *request_log;      // debug files, NULL unless debugging
extern char *header_log;       //
extern SYMBOL_TABLE *wsx_symbols; // where an extension request's variables are made, emptied
                                  // after each: made when first needed
extern int exit_status;        // what krnhttp_exit_status reports
extern Bool application_ended; // the master has asked the kernel to shut down

// -- Helpers (krnhttp.cpp) --------------------------------------------------------

// Releases the texts and addresses above; the master's shutdown does, and
// the kernel's end when the master never ran.
void release_agent_texts(void);

// Whether the action list the thread runs ends it: what it answers now is
// the connection's last answer.
bool list_ends_thread(const THREAD *thread);
// The queue of an agent's thread, or the null queue when it does not exist.
QUEUE_ID thread_queue(const char *agent, const char *name);
// The server message, also as an "ERROR" line to the operator.
void report_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
bool debug_on(void);
// Appends the text to a debug file (none: nothing).
void append_debug(const char *name, const std::string &text);

// Writes to the connection (plain or secure); the caller awaits the reply.
void send_write(THREAD *thread, const byte_t *data, size_t size);
// Writes and waits for the reply in the middle of the action list.
void write_and_wait(THREAD *thread, const char *data, size_t size);
// Asks for the bytes of the request's file from start to end (0: to its end).
void send_file_part(THREAD *thread, long start, long end);
// A new spool file for a request body, readable by the server's user only.
FILE *create_spool_file(const char *name);
// Ends the spool with its line end and closes it; false when some of it
// could not be written.
bool close_post_file(void);
// The request's header field, or "".
const char *header_value(const char *name);
// The connection's local and peer addresses, dotted.
const char *local_address(void);
const char *peer_address(void);
void release_reply(void);
// What one request leaves behind of extension replies and redirections.
void clear_request_state(void);

// -- Across the areas -------------------------------------------------------------

// A connection thread for the socket, counted and sent "_CLIENT" (a plain
// connection until the caller says otherwise); NULL when the thread limit
// is reached or memory runs out (krnhttp_master.cpp).
HTTP_TCB *new_connection(int sock);
// Gives memory a load left behind back to the system: at every refresh
// and when the last connection ends, the spare request buffers first
// (krnhttp_master.cpp).
void trim_memory(bool last_connection);
// Frees the full-size buffers that idle connections gave back for the
// next requests (krnhttp_request.cpp).
void release_spare_buffers(void);
// Clears the buffer for the connection's next request, beginning with the
// bytes that followed the last one (krnhttp_request.cpp).
void start_next_request(void);
// The host of the request: by "Host", else by the local address, else the
// base host; false when there is no base host (krnhttp_request.cpp).
bool take_host(void);
// Writes the response header (with a small file's body when it fits) and
// logs the request with the body bytes of the answer: its page and what
// follows it, the size given or (-1) what the request's state says; answer
// sets the status first (krnhttp_deliver.cpp).
void write_header(THREAD *thread, bool with_body = false, long following = -1);
void answer(THREAD *thread, int status);
// The request starts again as a GET of the URL the output named, up to a
// limit (krnhttp_programs.cpp).
void take_local_redirect(void);
// Keeps a copy of the extension's reply that woke the thread, and frees a
// list of kept ones (krnhttp_wsx.cpp).
void defer_reply(THREAD *thread);
void free_deferred(WSX_DEFERRED **list);
// A reply of an SSL agent's thread other than the connection's own: the
// master and plain connections have none (krnhttp_ssl.cpp). Asked before
// every module: an event whose name does not begin as an SSL reply's does
// is none, and says so here, without a call.
inline constexpr std::string_view ssl_reply_prefix = "SSL_";
bool foreign_ssl_reply_named(const EVENT *event);
inline bool foreign_ssl_reply(const THREAD *thread) {
    const EVENT *event = thread->event;
    return event != NULL &&
           std::string_view(event->name, event->name_length).starts_with(ssl_reply_prefix) &&
           foreign_ssl_reply_named(event);
}

} // namespace krnhttp
