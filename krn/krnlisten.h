// A master's listener: the web, FTP control and DKTX masters open one
// listening socket, take connections on it by the rule of krnaccept.h
// (pausing when descriptors run out) and close it alike. The socket stays
// in the master's block, where the console reads it.
#pragma once

#include <cstddef>

#include "krn/krnaccept.h"

struct KRN_MASTER_LISTENER {
    KRN_LISTENER kind;
    const char *service;   // "HTTP": the operator is told of the opening; NULL: the master tells
    const QUEUE_ID *sockq; // the socket agent
    Bool paused;           // out of descriptors: no input is asked until the pause's alarm
};

// Opens the master's socket on service (its port before the port base,
// "80") for ip_passive's address, with the shortage state afresh: the
// socket, or -1 with the socket layer's error set (connect_error_value,
// sockmsg). With a service, port is the number the operator reads in
// "<agent>: opening <service> service on port <port>..." and then either
// "<agent>: <service> service is now running" or the three errors
// "<agent>: could not open port <port>", the socket layer's text and the
// system's; then failure (NULL: none) holds "Could not open port <port> -
// <the socket layer's text> (<the system's>)", cut to its size.
int krn_listen_open(KRN_MASTER_LISTENER *master, const char *service, long port,
                    char *failure = NULL, size_t size = 0);
// Takes one connection (krn_accept); out of descriptors the master pauses.
KRN_ACCEPTED krn_listen_accept(KRN_MASTER_LISTENER *master, int socket, const QUEUE_ID *self);
// The pause's alarm has come: whether the master was paused (it is not now).
bool krn_listen_resume(KRN_MASTER_LISTENER *master);
// Before the close: the socket agent drops the requests it holds for the
// socket (0: none), since a request left on a closed socket would come back
// as "SOCK_CLOSED".
void krn_listen_flush(const KRN_MASTER_LISTENER *master, int socket, const QUEUE_ID *self);
// Closes the socket (0: none) and ends a pause, with the alarm it asked for.
void krn_listen_close(KRN_MASTER_LISTENER *master, int *socket, const QUEUE_ID *self);
