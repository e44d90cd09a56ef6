// Taking a connection on a listening socket, with the pause and the rare
// report of a shortage of descriptors (krnaccept.h).
#include "krn/krnaccept.h"

#include <cerrno>
#include <cstring>
#include <time.h>

#include "krn/krnmsg.h"
#include "utl/utlsock.h"

static const char module_name[] = "krnaccept";

namespace {

enum { SHORTAGE_REPORT = 60 }; // seconds between reports of a shortage

// A shortage lasts while connections hold their descriptors: it is told
// once a minute, not at every pause.
bool report_shortage(KRN_LISTENER *kind) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (kind->reported >= 0 && now.tv_sec - kind->reported < SHORTAGE_REPORT) return false;
    kind->reported = static_cast<long>(now.tv_sec);
    return true;
}

} // namespace

KRN_ACCEPTED krn_accept(KRN_LISTENER *kind, int listener, const QUEUE_ID *self) {
    sys_check(kind != NULL && kind->agent != NULL && self != NULL);
    KRN_ACCEPTED result = {KRN_ACCEPT_TAKEN, accept_socket(listener), 0, false};
    if (result.socket >= 0) return result;
    result.error = errno;
    switch (result.error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
        result.outcome = KRN_ACCEPT_NONE;
        return result;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        result.outcome = KRN_ACCEPT_PAUSED;
        lsend_alarm(kind->timeq, self, NULL, NULL, NULL, 0, 0, KRN_ACCEPT_PAUSE, 0, NULL);
        result.reported = report_shortage(kind);
        break;
    default: // one connection's loss: the listener goes on
        result.outcome = KRN_ACCEPT_FAILED;
        result.reported = true;
        break;
    }
    if (result.reported)
        sendfmt(kind->operq, ERROR, "%s: could not accept connection: %s", kind->agent,
                strerror(result.error));
    return result;
}
