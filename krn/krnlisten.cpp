// A master's listening socket: open, accept with its pause, close
// (krnlisten.h).
#include "krn/krnlisten.h"

#include <cstdio>

#include "krn/krnmsg.h"
#include "krn/krnsock.h"
#include "utl/utlsock.h"

static const char module_name[] = "krnlisten";

int krn_listen_open(KRN_MASTER_LISTENER *master, const char *service, long port, char *failure,
                    size_t size) {
    sys_check(master != NULL && service != NULL);
    const KRN_LISTENER &kind = master->kind;
    master->paused = FALSE;
    // Set through master while kind is a const reference to the same record, so the reports below
    // already see the fresh state.
    master->kind.reported = -1;
    if (master->service)
        sendfmt(kind.operq, INFO, "%s: opening %s service on port %ld...", kind.agent,
                master->service, port);
    const int socket = passive_TCP(service, LISTEN_QUEUE_MAX);
    // With no service name the master does its own telling. The result is handed back at once, and
    // failure stays untouched even when the open fails.
    if (master->service == NULL) return socket;
    if (socket >= 0) {
        sendfmt(kind.operq, INFO, "%s: %s service is now running", kind.agent, master->service);
        return socket;
    }
    char system_error[128]; // taken before a report can change errno
    snprintf(system_error, sizeof system_error, "%s", sockmsg());
    const char *layer_error = connect_errlist[connect_error_value];
    sendfmt(kind.operq, ERROR, "%s: could not open port %ld", kind.agent, port);
    sendfmt(kind.operq, ERROR, "%s: %s", kind.agent, layer_error);
    sendfmt(kind.operq, ERROR, "%s: %s", kind.agent, system_error);
    if (failure != NULL && size > 0)
        snprintf(failure, size, "Could not open port %ld - %s (%s)", port, layer_error,
                 system_error);
    return socket;
}

KRN_ACCEPTED krn_listen_accept(KRN_MASTER_LISTENER *master, int socket, const QUEUE_ID *self) {
    const KRN_ACCEPTED accepted = krn_accept(&master->kind, socket, self);
    // Only this outcome sets the flag. The others leave it as it was, so a pause lasts until
    // krn_listen_resume or krn_listen_close ends it.
    if (accepted.outcome == KRN_ACCEPT_PAUSED) master->paused = TRUE;
    return accepted;
}

bool krn_listen_resume(KRN_MASTER_LISTENER *master) {
    // Read before it is cleared: a second call gives false until another accept pauses.
    const bool was = master->paused != FALSE;
    master->paused = FALSE;
    return was;
}

void krn_listen_flush(const KRN_MASTER_LISTENER *master, int socket, const QUEUE_ID *self) {
    // The three NULLs name no reply events and the 0 sets no time-out on the event. The last
    // argument is the body's only field.
    if (socket != 0)
        lsend_flush(master->sockq, self, NULL, NULL, NULL, 0, static_cast<qbyte>(socket));
}

void krn_listen_close(KRN_MASTER_LISTENER *master, int *socket, const QUEUE_ID *self) {
    // Tested before the flag is cleared below. This FLUSH goes to the timer's queue and has no
    // body, unlike the socket agent's, which carries a socket number.
    if (master->paused) event_send(master->kind.timeq, self, FLUSH, NULL, 0, NULL, NULL, NULL, 0);
    master->paused = FALSE;
    // The caller's variable becomes 0 afterwards, so a second call closes nothing.
    if (*socket != 0) krnsock_close(*socket);
    *socket = 0;
}
