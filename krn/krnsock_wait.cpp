// The socket agent's wait on one epoll set; see krnsock_wait.h.
#include "krn/krnsock_wait.h"

#include <cerrno>
#include <cstdint>
#include <sys/epoll.h>
#include <unistd.h>

namespace krn {

namespace {

enum { EVENTS_MAX = 512 };

// What is known of one socket, by its number.
struct SOCKET_STATE {
    bool want_input, want_output;   // its requests wait on these sides
    bool ready_input, ready_output; // reported ready and not drained since
    bool input_ended;               // the peer's end or an error was reported
    bool armed;                     // registered, and no readiness handed to its owner since
    uint32_t registered;            // the sides it was last registered for; 0: never
    uint64_t listed;                // the pass that last listed it
};

int set = -1;
int pipe_fd = -1;
std::vector<SOCKET_STATE> states; // by socket number
std::vector<int> changed;         // sockets to settle or to list before the next wait
uint64_t pass = 0;
epoll_event events[EVENTS_MAX];

SOCKET_STATE &state_of(int socket) {
    if (static_cast<size_t>(socket) >= states.size())
        states.resize(static_cast<size_t>(socket) + 1);
    return states[static_cast<size_t>(socket)];
}

bool has_ready_side(const SOCKET_STATE &state) {
    return (state.want_input && state.ready_input) || (state.want_output && state.ready_output);
}

// Registers the sides waited on that are not known ready, beside those
// registered already and still waited on (a side registered anew is
// reported at once when it is ready); false when the descriptor is not open.
bool arm(int socket, SOCKET_STATE &state) {
    const uint32_t wanted = (state.want_input ? uint32_t{EPOLLIN} : 0u) |
                            (state.want_output ? uint32_t{EPOLLOUT} : 0u);
    uint32_t sides = wanted & ~(state.ready_input ? uint32_t{EPOLLIN} : 0u) &
                     ~(state.ready_output ? uint32_t{EPOLLOUT} : 0u);
    if (sides == 0 || (state.armed && (sides & ~state.registered) == 0)) return true;
    if (state.armed) sides |= state.registered & wanted;
    epoll_event event{};
    event.events = sides | EPOLLRDHUP | EPOLLET;
    event.data.fd = socket;
    // A socket registered before is most likely registered still.
    int result = epoll_ctl(set, state.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket, &event);
    if (result != 0 && errno == EEXIST) result = epoll_ctl(set, EPOLL_CTL_MOD, socket, &event);
    if (result != 0 && errno == ENOENT) result = epoll_ctl(set, EPOLL_CTL_ADD, socket, &event);
    if (result != 0) return errno != EBADF;
    state.armed = true;
    state.registered = sides;
    return true;
}

// After a wait that found nothing: every socket waited on is registered
// again, which finds a descriptor its owner closed (and one whose number now
// names another open descriptor, which is registered in its place).
void check_registrations(std::vector<int> &closed) {
    for (size_t socket = 0; socket < states.size(); socket++) {
        SOCKET_STATE &state = states[socket];
        if (!state.want_input && !state.want_output) continue;
        epoll_event event{};
        event.events = (state.want_input ? uint32_t{EPOLLIN} : 0u) |
                       (state.want_output ? uint32_t{EPOLLOUT} : 0u) | EPOLLRDHUP | EPOLLET;
        event.data.fd = static_cast<int>(socket);
        int result = epoll_ctl(set, EPOLL_CTL_MOD, event.data.fd, &event);
        if (result != 0 && errno == ENOENT)
            result = epoll_ctl(set, EPOLL_CTL_ADD, event.data.fd, &event);
        if (result != 0 && errno == EBADF) {
            closed.push_back(event.data.fd);
            continue;
        }
        state.armed = result == 0;
        state.registered = event.events & (EPOLLIN | EPOLLOUT);
        state.ready_input = state.ready_output = false; // the registration reports them
    }
}

void drain_pipe(void) {
    if (pipe_fd < 0) return;
    char bytes[64];
    while (read(pipe_fd, bytes, sizeof bytes) > 0) {
    }
}

} // namespace

int sockwait_reset(int wakeup) {
    sockwait_end();
    set = epoll_create1(EPOLL_CLOEXEC);
    if (set < 0) return -1;
    pipe_fd = wakeup;
    if (pipe_fd >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = pipe_fd;
        if (epoll_ctl(set, EPOLL_CTL_ADD, pipe_fd, &event) != 0) pipe_fd = -1; // not a pipe
    }
    return 0;
}

void sockwait_end(void) {
    if (set >= 0) close(set);
    set = -1;
    pipe_fd = -1;
    states.clear();
    states.shrink_to_fit();
    changed.clear();
}

void sockwait_want(int socket, bool input, bool output) {
    SOCKET_STATE &state = state_of(socket);
    if (state.want_input == input && state.want_output == output) return;
    state.want_input = input;
    state.want_output = output;
    // A socket without requests keeps its registration for the next ones.
    if (input || output) changed.push_back(socket);
}

void sockwait_forget(int socket) {
    if (socket >= 0 && static_cast<size_t>(socket) < states.size())
        states[static_cast<size_t>(socket)] = SOCKET_STATE{};
}

void sockwait_served(int socket, bool input, ssize_t result, size_t asked) {
    const bool blocked = result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    SOCKET_STATE &state = state_of(socket);
    // A short read after the peer's end was reported has not drained the
    // side: the end that follows the bytes brings no new edge. Any other
    // failure leaves the side ready, so that the next call shows it again.
    const bool short_of = result > 0 && static_cast<size_t>(result) < asked;
    if (blocked || (short_of && !(input && state.input_ended)))
        (input ? state.ready_input : state.ready_output) = false;
    changed.push_back(socket);
}

void sockwait_signalled(int socket, bool input) {
    SOCKET_STATE &state = state_of(socket);
    (input ? state.ready_input : state.ready_output) = false;
    state.armed = false; // an edge already reported comes again only when armed anew
    changed.push_back(socket);
}

void sockwait_owner_read(int socket, ssize_t result, size_t asked) {
    const bool blocked = result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (socket < 0 || static_cast<size_t>(socket) >= states.size()) return;
    SOCKET_STATE &state = states[static_cast<size_t>(socket)];
    const bool short_of = result > 0 && static_cast<size_t>(result) < asked;
    if (!blocked && !(short_of && !state.input_ended)) return;
    state.ready_input = false;
    // The edge handed to the owner was used up by its read: a registration
    // that still watches input reports the next one.
    if (state.registered & EPOLLIN) state.armed = true;
}

int sockwait_wait(std::vector<SOCK_READY> &ready, std::vector<int> &closed, int timeout,
                  bool *woken) {
    ready.clear();
    closed.clear();
    *woken = false;
    pass++;
    // Sides known ready are served at once: the wait only looks.
    for (int socket : changed) {
        SOCKET_STATE &state = states[static_cast<size_t>(socket)];
        if (has_ready_side(state)) timeout = 0;
        if (!arm(socket, state)) closed.push_back(socket);
    }
    const int count = set < 0 ? 0 : epoll_wait(set, events, EVENTS_MAX, timeout);
    const int saved = errno;
    if (count < 0 && saved == EINTR) {
        *woken = true;
        drain_pipe();
    }
    if (count == 0 && timeout > 0) check_registrations(closed);
    for (int i = 0; i < count; i++) {
        const int socket = events[i].data.fd;
        if (socket == pipe_fd) {
            *woken = true;
            drain_pipe();
            continue;
        }
        SOCKET_STATE &state = state_of(socket);
        const uint32_t seen = events[i].events;
        // An error or hang-up counts as ready: the read or write shows it.
        if (seen & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP)) state.ready_input = true;
        if (seen & (EPOLLOUT | EPOLLERR | EPOLLHUP)) state.ready_output = true;
        if (seen & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) state.input_ended = true;
        changed.push_back(socket);
    }
    for (int socket : changed) {
        SOCKET_STATE &state = states[static_cast<size_t>(socket)];
        if (state.listed == pass || !has_ready_side(state)) continue;
        state.listed = pass;
        ready.push_back(SOCK_READY{socket, state.want_input && state.ready_input,
                                   state.want_output && state.ready_output});
    }
    changed.clear();
    for (int socket : closed) sockwait_forget(socket);
    errno = saved;
    return count < 0 ? -1 : static_cast<int>(ready.size());
}

} // namespace krn
