// The HTTP agent: the web server. Its master thread "main" listens on the
// HTTP port, accepts connections, refreshes changed configuration on a
// timer, restarts and shuts the service down; every accepted connection
// gets a thread of its own that reads, answers and logs its requests.
#pragma once

#include <cstdio>

#include "krn/krnlib.h"
#include "server/krnhttp_req.h"
#include "server/krnhttp_vhost.h"
#include "server/krnhttpl.h"
#include "utl/utldate.h"

// The head of the HTTP agent's and the FTP control agent's thread context
// blocks; the console lists, for each connection thread, its socket's peer
// and the two texts.
struct CONNECTION_SUMMARY {
    dbyte connection;     // 1 on a connection's thread, 0 on the master
    int socket;           // the connection's socket
    const char *request;  // the current request line, NULL between requests (not owned)
    const char *username; // the current request's user, NULL without one (not owned)
};

// An extension's reply that came while the connection awaited a write or
// a transfer; taken up once the part before it has gone.
struct WSX_DEFERRED;

// A thread's context block. The kernel does not clear it: the creator sets
// the thread kind, socket, secure flag and SSL user, the initialiser the rest.
struct HTTP_TCB {
    CONNECTION_SUMMARY summary;
    int16_t thread_kind;         // the event that ends the thread: Client-Event or Master-Event
    HTTP_CONTEXT context;        // the current request
    int socket;                  // the connection, or the master's listening socket; 0 once closed
    long bytes_read;             // bytes held in the buffer: request text, body, what follows
    long header_length;          // the request header's bytes with its empty line; 0 until it ends
    long body_end;               // where the body held in the buffer ends (after the header)
    long body_wire;              // body bytes taken from the connection (with a chunked coding's)
    Bool body_coming;            // the request has a body that is not all read yet
    Bool chunked;                // it comes in the chunked coding
    server::CHUNK_DECODER chunk; // and the coding's state
    Bool body_awaited;           // a read (or the "100 Continue" write) for the body was sent
    Bool continue_sent;          // "100 Continue" went to the client
    char *pipelined;             // bytes that followed the request: the start of the next, or NULL
    long pipelined_size;         //
    long header_since;           // monotonic second of the request text's first byte; -1: none yet
    long body_since;             // monotonic second the body's reading began; -1: not yet
    qbyte content_length;        // the request's declared body length
    qbyte body_received;         // body bytes received so far (decoded)
    LONG_TIME start_time;        // when the connection's thread began
    long range_body;             // bytes of a 206 answer's body
    Bool cgi_flag;               // the URL is typed as CGI
    Bool update_right;           // the request was admitted to a realm that allows updates
    char *buffer;                // HTTP_BUFFER_SIZE bytes: request text, then each header
    byte_t *wsx_reply;           // the last extension reply, or NULL
    char *range_list;            // the ranges to send, merged ("first-last,..."), or NULL
    const char *range_cursor;    // position in range_list
    dbyte read_timeout;          // seconds for every read of the connection
    dbyte write_timeout;         // seconds for body writes; 0: none
    VHOST_HOLD hold;             // the chosen host's tables and log targets
    FILE *post_file;             // the file a posted body is spooled into, or NULL
    QUEUE_ID ssl_queue;          // the SSL agent's thread serving a secure connection
    Bool secure;                 // the connection runs through the secure service
    char *ssl_user;              // the certificate user of a secure connection, or NULL
    Bool first_request;          // no request of the connection has been answered yet
    Bool reply_pending;          // a write or a transfer was sent and its reply is awaited
    dbyte redirects;             // local redirections taken by the current request
    Bool wsx_multipart;          // the extension's reply comes in several parts
    Bool wsx_header_sent;        // its header has gone: later parts are body only
    size_t body_written;         // bytes of the extension reply's body written so far
    WSX_DEFERRED *deferred;      // replies that came while a part was being sent, oldest first
    WSX_DEFERRED *replay;        // the deferred reply being taken up, or NULL
    Bool body_sent;              // the file went out with the header: nothing left to send
};

// Declares the agent with its methods, starts the operator, socket, timer
// and transfer agents and creates the master thread; the web root and CGI
// directory are copied. 0 (also when the agent exists), or -1.
int krnhttp_init(const char *rootdir, const char *cgidir);
// The program's exit status: 1 once the master has stopped on a fatal
// start-up error (no base host, no web root, the port not opened, the
// user not switched), else 0.
int krnhttp_exit_status(void);
// Sets that status: another agent whose fatal start-up error ends the
// server (a port it cannot open) sets 1.
void krnhttp_set_exit_status(int status);
