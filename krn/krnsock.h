// The socket agent: the one place where a kernel program waits for the
// network. Other agents send it "READ", "WRITE", "INPUT", "OUTPUT",
// "CONNECT" and "FLUSH" requests and receive "SOCK_..." replies when the
// socket is ready, the data has moved, the peer closed, an error occurred
// or the request's time-out passed.
#pragma once

#include <sys/types.h>

#include "utl/utlsyst.h"

// Starts the agent unless it runs already; 0, or -1 when it cannot start.
int krnsock_init(void);
// Reports every request and every step of the wait to the operator.
void krnsock_trace(Bool flag);
// Closes a socket that may have requests open: sends "FLUSH" for it to the
// agent first, so that no request acts on the next socket given its
// number. Returns the close's result.
int krnsock_close(int socket);
// An agent that reads a socket itself on "SOCK_INPUT_OK" tells what its
// last read returned (bytes, 0 at the end, -1 with errno kept) for asked
// bytes: when that drained the input, its next "INPUT" on the socket needs
// no new registration with the system.
void krnsock_read_done(int socket, ssize_t result, size_t asked);
// The number of reads from sockets since the program began: a reader of
// other state that must be as new as any request it serves (the HTTP
// agent's file cache) looks again when it has grown.
uint64_t krnsock_reads(void);
