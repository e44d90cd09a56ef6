// krnecho: a test program that puts the service agents on a real network.
// Its one agent listens on a loopback port and serves, per connection, the
// command on the first line:
//
//   ECHO                                      the bytes back until the peer closes
//   READ n t                                  n bytes (time-out t s), or CLOSED k / TIMEOUT k and k
//   bytes GET name start end A|B [pipe]             the file, or ERROR <text> PUT name A|B start
//   append limit [pipe]    OK <count> once the peer half-closes, or ERROR <text> BLOCK one
//   length-prefixed block, sent back WAIT cs                                   TICK after cs
//   centiseconds CONNECT port                              HELLO to 127.0.0.1:port, then CONNECTED,
//   or ERROR <text>
//
// Lines end with LF (a CR before it is dropped); answers are lines ending
// with LF. A limit of -1 means none.
#pragma once

#include "krn/krnlib.h"

struct ECHO_OPTIONS {
    long port = 0;                // 0: any free port, printed at start
    const char *directory = ".";  // where GET and PUT find their files
    const char *pipe_file = NULL; // pipe definitions for "KRNPIPE", or none
    Bool trace = FALSE;           // the socket agent's trace
};

// Declares the agent and the service agents it stands on, and creates the
// master thread. The options must live as long as the program. 0, or -1.
int krnecho_init(const ECHO_OPTIONS *options);
// The program's exit status: 1 once the port could not be opened or was lost.
int krnecho_status(void);
