// The socket agent's wait: one epoll set holds the sockets that have
// requests and the kernel's wake-up pipe, so a wait costs the same however
// many idle sockets are held.
//
// Sockets are registered edge-triggered, for the sides their requests wait
// on and for the peer's end. A side that an event reported ready stays ready
// until a read or write on it comes back short or would block, or its
// readiness was reported to the owner of a readiness wait (unless the
// owner's own read then drained it); a request on a
// side known ready is served without waiting, and only a side not known
// ready and not yet registered is added. A registration lasts while the
// socket number names the same descriptor: a new edge reports whatever
// comes after a side was drained, and a short read after the peer's end was
// reported leaves input ready, so that the next read sees the end. The
// number is forgotten, and registered afresh at its next request, when its
// owner closes it through the agent or its requests come from another owner
// (epoll forgets a descriptor when it is closed); a wait that found nothing
// registers every waiting socket again, which finds a descriptor closed under
// its requests.
#pragma once

#include <sys/types.h>
#include <vector>

namespace krn {

// A socket found ready, and which of its sides are to be served.
struct SOCK_READY {
    int socket;
    bool input;
    bool output;
};

// Starts afresh: no socket, the wake-up pipe (when it is >= 0) watched.
// 0, or -1 with errno when no epoll set can be made.
int sockwait_reset(int wakeup);
// Closes the set (at the end of the agent).
void sockwait_end(void);
// What the socket's requests wait for now; both false: it has none.
void sockwait_want(int socket, bool input, bool output);
// The socket number no longer names the descriptor it did (its owner closed
// it): nothing known about it stays.
void sockwait_forget(int socket);
// A read (input) or write of asked bytes on the socket came back with result
// (the bytes done, 0 at the peer's end, -1 with errno): one that did fewer
// than asked drained the side, which is no longer known ready.
void sockwait_served(int socket, bool input, ssize_t result, size_t asked);
// A side was reported ready to the owner of a readiness wait, who reads or
// writes it without the agent: it is looked at afresh before it is next
// reported.
void sockwait_signalled(int socket, bool input);
// The owner of a readiness wait read the socket itself after the side was
// reported, and the read came back with result for asked bytes: one that
// drained the input (fewer bytes than asked, before the peer's end was
// reported, or would block) leaves the registration able to report the
// next input as a new edge, so the next wait on input registers nothing.
void sockwait_owner_read(int socket, ssize_t result, size_t asked);
// Waits up to timeout milliseconds (0: does not sleep; none when a side
// waited on is known ready) for ready sockets, which go into ready, and
// sockets whose descriptor is not open, which go into closed. The number
// of sockets in ready, or -1 with errno; *woken when a signal or the
// wake-up pipe ended the wait.
int sockwait_wait(std::vector<SOCK_READY> &ready, std::vector<int> &closed, int timeout,
                  bool *woken);

} // namespace krn
