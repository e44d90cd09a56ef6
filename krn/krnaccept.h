// How every listener (the web, FTP, FTP passive and DKTX listeners) takes
// a connection, and what it does when the system has no descriptor left
// for one: the pending connection stays ready, so a listener that asked
// for input again at once would spin and report without end. It pauses
// instead, and the timer agent's alarm ("TIME_ALARM" to the listener's
// queue) ends the pause; the shortage is reported at most once a minute
// for each kind of listener, however many of that kind listen.
#pragma once

#include "krn/krnlib.h"

// A kind of listener: where its reports and its pauses go, and when it
// last reported a shortage. One per kind, in its agent's module state:
// {"krnftpc", &operq, &timeq, -1}.
struct KRN_LISTENER {
    const char *agent;     // the prefix of its reports ("<agent>: could not accept ...")
    const QUEUE_ID *operq; // the operator agent
    const QUEUE_ID *timeq; // the timer agent
    long reported;         // monotonic second of the last shortage report; -1: none yet
};

enum KRN_ACCEPT_OUTCOME {
    KRN_ACCEPT_TAKEN,  // a new connection
    KRN_ACCEPT_NONE,   // none was pending (another took it, or its client gave up first)
    KRN_ACCEPT_PAUSED, // no descriptor: ask for input again only after the alarm
    KRN_ACCEPT_FAILED, // another failure, reported
};

struct KRN_ACCEPTED {
    KRN_ACCEPT_OUTCOME outcome;
    int socket;    // the new connection when taken, else -1
    int error;     // the system's error number when not taken
    bool reported; // a line went to the operator: the caller may note the failure its own way
};

enum { KRN_ACCEPT_PAUSE = 50 }; // centiseconds a listener waits once descriptors run out

// Accepts one connection on the listening socket for the listener whose
// queue is self. Out of descriptors, the pause's alarm is asked of the
// timer agent for self (it replaces any request of self's queue there).
KRN_ACCEPTED krn_accept(KRN_LISTENER *kind, int listener, const QUEUE_ID *self);
