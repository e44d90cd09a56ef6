// Child watches and the kernel's part in them.
#include "krn/krnchild.h"

#include <cerrno>
#include <csignal>
#include <new>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "krn/krnpriv.h"

static const char module_name[] = "krnchild";

using namespace krn;

namespace {

struct WATCH {
    pid_t pid;
    QUEUE_ID qid;
    std::string event;
};

std::vector<WATCH> watches;

// Whether the child has ended (or is no child of ours), without reaping it.
bool has_ended(pid_t pid) {
    siginfo_t info;
    info.si_pid = 0;
    int result;
    do result = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    while (result < 0 && errno == EINTR);
    return result < 0 || info.si_pid != 0;
}

} // namespace

namespace krn {

void children_check(void) {
    // An ended child's watch goes before its event is sent.
    for (size_t index = 0; index < watches.size();) {
        if (!has_ended(watches[index].pid)) {
            index++;
            continue;
        }
        WATCH ended = std::move(watches[index]);
        watches[index] = std::move(watches.back());
        watches.pop_back();
        event_send(&ended.qid, NULL, ended.event.c_str(), NULL, 0, NULL, NULL, NULL, 0);
    }
}

void children_clear(void) {
    watches.clear();
    watches.shrink_to_fit();
}

} // namespace krn

int child_watch(pid_t pid, const QUEUE_ID *qid, const char *event) {
    sys_check(pid > 0 && qid != NULL);
    if (!initialised) {
        krn_errno = KRN_NOTREADY;
        return -1;
    }
    child_unwatch(pid);
    const char *name = event ? event : CHILD_END;
    // Installed before the look below: a child that ends after it is
    // seen running has its signal caught.
    children_signal_install();
    if (has_ended(pid)) return event_send(qid, NULL, name, NULL, 0, NULL, NULL, NULL, 0);
    try {
        watches.push_back(WATCH{pid, *qid, name});
    } catch (const std::bad_alloc &) {
        krn_errno = KRN_OUTOFMEMORY;
        return -1;
    }
    return 0;
}

void child_unwatch(pid_t pid) {
    for (size_t index = 0; index < watches.size(); index++)
        if (watches[index].pid == pid) {
            watches[index] = std::move(watches.back());
            watches.pop_back();
            return;
        }
}
