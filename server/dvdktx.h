// The DKTX agent: external application processes, called peers, connect to
// the DKTX port ("dktx:port" plus the port base), register an application
// name (a URL path prefix, or an extension beginning with ".") for every
// host or one virtual host, and serve the HTTP requests bound to it.
//
// Threads: the listener (no name) accepts connections and starts a peer
// thread (no name) for each; a peer thread reads the registration, admits
// the peer (answering a challenge where the application has a password)
// and then waits for requests; the router "main" keeps the registered
// applications, binds each to the agent with the HTTP agent ("WSX_INSTALL")
// and unbinds it ("WSX_CANCEL") when its last peer goes. The wire format is
// in dvdktx_wire.h.
#pragma once

#include <cstdint>

#include "krn/krnlib.h"
#include "utl/utllist.h"

struct KRN_WSX_REQUEST_RECORD;

// A peer in its application's ring.
struct DKTX_PEER_NODE {
    DKTX_PEER_NODE *next, *prev;
    THREAD *thread; // the peer's thread
    Bool busy;      // the peer holds a request
};

// A request waiting for a peer, in its application's ring of saved jobs.
struct DKTX_JOB {
    DKTX_JOB *next, *prev;
    KRN_WSX_REQUEST_RECORD *request; // owned
    QUEUE_ID reply;                  // the HTTP thread that sent "WSX_REQUEST"
};

// A registered application: the data of its symbol in the router's table,
// keyed by host, ":" and name.
struct DKTX_APPLICATION {
    char *name;       // owned, as registered less a leading "/"
    char *host;       // owned, "<any>" for the base host
    RING_LINKS peers; // DKTX_PEER_NODE, in order of registration
    RING_LINKS jobs;  // DKTX_JOB, oldest first
};

// What kind of thread a block belongs to.
enum : int32_t { DKTX_LISTENER = 5, DKTX_PEER = 6, DKTX_ROUTER = 11 };

// The context block of every thread of the agent.
struct DVDKTX_TCB {
    int32_t kind;        // DKTX_LISTENER, DKTX_PEER or DKTX_ROUTER
    int32_t socket;      // the listening socket, or the peer's connection; 0: none
    int32_t major;       // registration version, 1 or 2; 0 until one is parsed
    int32_t minor;       // kept, not used
    char *name;          // owned: the application as registered, or NULL
    char *host;          // owned: the host as registered, "<any>" for the base host
    char *third;         // owned: version 1's third field; kept, not used
    byte_t challenge[32]; // the bytes of the last challenge sent
    const char *rejection; // the text a refused peer receives
    char *socket_error;  // owned: the last socket error's text, until it is told
    DKTX_PEER_NODE *node;          // this peer in its application's ring, once registered
    DKTX_APPLICATION *application; // the application it serves, once registered
    QUEUE_ID reply;      // the HTTP thread of the request being served; 0: none
    char size_text[10];  // the 9 length digits read so far, and a NUL
    int32_t expected;    // length announced by the peer
    int32_t received;    // bytes of it read so far
    char *buffer;        // owned: what is being read
    int32_t spool;       // open spool file; -2: none
    int16_t ending;      // router: told to end while applications remain
    // Gathering: what has come of the registration, and of the length digits.
    char *registration;       // owned: the registration's bytes so far, or NULL
    int32_t registration_size;
    int32_t size_digits;      // digits of size_text read so far
    // Serving: the reply's spool, and the request's writes still unconfirmed.
    Bool spooled;        // the reply goes to a spool file (spool -2: it failed)
    int32_t writes_open; // writes and file transfers not yet confirmed
    char *put_file;      // owned: posted data's file, sent once the writes are confirmed
    int32_t put_size;    // bytes of it to send
    Bool done_pending;   // the reply has come; it goes once the writes are confirmed
    Bool surplus;        // bytes came past the reply: the next wait for input finds input
};

// Starts the agent unless it runs already: the listener and the router.
// 0, or -1 when the agent, a service agent or one of its threads cannot be
// made.
int dvdktx_init(void);
