// What the FTP control agent's files share: the agent's state, the running
// thread's block, and the helpers that modules in more than one file call.
// Not for use outside the agent. The files, by area:
//   krnftpc.cpp          start-up, the hook before every module, the host a
//                        thread serves, socket input, the end of a thread
//   krnftpc_master.cpp   the hosts, listening, accepting, reloading,
//                        restarting (its hosts: krnftpc_vhost.cpp)
//   krnftpc_session.cpp  a connection: its host, its greeting, the command
//                        reader and the replies
//   krnftpc_command.cpp  the command table and the simple commands
//   krnftpc_login.cpp    USER and PASS, the session's set-up, quotas, log
//                        entries
//   krnftpc_file.cpp     the file a command names, SIZE, DELE, RNFR, RNTO
//   krnftpc_transfer.cpp PORT, PASV, the transfers and listings, ABOR
#pragma once

#include "ftp/krnftpc.h"
#include "ftp/krnftpc_dlg.h"
#include "krn/krnlib.h"

namespace krnftpc {

using namespace krnftpc_dlg;

enum {
    INPUT_SIZE = 4096,  // bytes of a command line with its line end, at most
    BUFFER_SIZE = 4096, // a reply's text
};

// -- The agent's state (krnftpc.cpp) ------------------------------------------

extern AGENT *this_agent;
extern FTPC_TCB *tcb; // the running thread's block, set before every module
extern QUEUE_ID operq, sockq, timeq, dataq;
extern char *rootdir;      // the FTP root (owned); the base host's once the hosts are built
extern qbyte *hostaddrs;   // the host's own addresses, 0-ended; owned, never NULL once started
extern dbyte control_port; // "ftp:port" plus the port base, as the master opened it
extern char buffer[BUFFER_SIZE]; // reply texts; no action keeps it across a wait

// -- Helpers (krnftpc.cpp) ----------------------------------------------------------

// Writes the reply, after the reply before when one is given, in one
// write; the socket agent answers the write with Ok-Event.
void write_reply(THREAD *thread, FTP_REPLY reply, FTP_REPLY before = FTP_REPLY_COUNT);
// A module whose whole job is one fixed reply.
#define KRNFTPC_REPLY_MODULE(function, reply)                                                      \
    void function(THREAD *thread) {                                                                \
        write_reply(thread, reply);                                                                \
    }
// The command line last taken leaves the input buffer; TRUE when a whole
// line waits behind it (krnftpc_session.cpp).
bool drop_taken_line(void);
// A dotted address as a number in host order; 0 when it is none.
qbyte host_order(const char *address);
// TRUE when the thread's host admits the client's address.
bool client_allowed(void);
// The recorded command line, traced (never with a password).
void record_command(const char *line, const char *verb);
// Milliseconds since the thread began, on the monotonic clock.
int64_t monotonic_ms(void);

// Whatever became of an upload under way, the usage follows the file on
// disk (krnftpc_transfer.cpp).
void account_upload(FTPC_TCB *block);

// Makes the host the thread's own (counted, dropping the one it held):
// its tables, record and log targets, and copies of its root, mask and name.
void inherit_vhost(FTP_VHOST *host);

} // namespace krnftpc
