// What a piece of work costs outside the kernel. The work's system calls
// are recorded in a traced child; then the same calls (file status: stat
// and access in all their forms; a socket's addresses) are made again
// here, timed, so that their cost can be taken off the work's CPU time.
// Work making any other call gets no figure outside the kernel.
#pragma once

#include <benchmark/benchmark.h>

#include <cerrno>
#include <algorithm>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "utl/utlmem.h"

namespace probe {

// One traced system call with the path it names (empty for none).
struct Call {
    long number;
    long arg[6];
    std::string path;
};

struct Trace {
    double calls = 0;       // system calls per round
    double file_status = 0; // of them, stat and access calls per round
    bool replayable = true; // every call made can be timed again
    std::vector<Call> made; // every call, in order
};

inline double thread_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

#if defined(__x86_64__)
// Where the path argument of a file-status call is, or -1 for another call.
inline int path_argument(long number) {
    switch (number) {
    case SYS_stat:
    case SYS_lstat:
    case SYS_access:
        return 0;
    case SYS_newfstatat:
    case SYS_faccessat:
    case SYS_faccessat2:
    case SYS_statx:
        return 1;
    default:
        return -1;
    }
}

inline std::string peek_text(pid_t child, long address) {
    std::string text;
    for (int word = 0; word < 512; word++) {
        errno = 0;
        long data = ptrace(PTRACE_PEEKDATA, child, address + word * sizeof(long), nullptr);
        if (errno != 0) break;
        const char *bytes = reinterpret_cast<const char *>(&data);
        for (size_t i = 0; i < sizeof data; i++) {
            if (bytes[i] == '\0') return text;
            text += bytes[i];
        }
    }
    return text;
}
#endif

// The system calls made by `rounds` calls of work (warmed up by one call
// before the tracing starts).
template <class Work> Trace trace_calls(Work work, int rounds) {
    Trace trace;
    pid_t child = fork();
    if (child == 0) {
        work(); // warmed up: time zone, caches
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
        raise(SIGSTOP);
        for (int i = 0; i < rounds; i++) work();
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
        trace.replayable = false;
        return trace;
    }
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    long calls = 0, status_calls = 0;
    bool entry = true;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) != 0) break;
        if (waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status)) break;
        if (!WIFSTOPPED(status) || WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
        if (entry) {
#if defined(__x86_64__)
            user_regs_struct regs{};
            ptrace(PTRACE_GETREGS, child, nullptr, &regs);
            long number = static_cast<long>(regs.orig_rax);
            if (number != SYS_exit_group) {
                calls++;
                Call call{number,
                          {static_cast<long>(regs.rdi), static_cast<long>(regs.rsi),
                           static_cast<long>(regs.rdx), static_cast<long>(regs.r10),
                           static_cast<long>(regs.r8), static_cast<long>(regs.r9)},
                          ""};
                int at = path_argument(number);
                if (at >= 0) {
                    status_calls++;
                    call.path = peek_text(child, call.arg[at]);
                } else if (number != SYS_getpeername && number != SYS_getsockname) {
                    trace.replayable = false;
                }
                trace.made.push_back(call);
            }
#else
            calls++;
            trace.replayable = false;
#endif
        }
        entry = !entry;
    }
    trace.calls = static_cast<double>(calls) / rounds;
    trace.file_status = static_cast<double>(status_calls) / rounds;
    return trace;
}

// Makes recorded calls [first, last) again from here (same paths, working
// directory and sockets).
inline void replay(const Trace &trace, size_t first, size_t last) {
#if defined(__x86_64__)
    alignas(16) char result[512];
    for (size_t at = first; at < last && at < trace.made.size(); at++) {
        const Call &call = trace.made[at];
        const char *path = call.path.c_str();
        socklen_t length = sizeof result;
        switch (call.number) {
        case SYS_stat:
        case SYS_lstat:
            syscall(call.number, path, result);
            break;
        case SYS_access:
            syscall(call.number, path, call.arg[1]);
            break;
        case SYS_newfstatat:
            syscall(call.number, call.arg[0], path, result, call.arg[3]);
            break;
        case SYS_faccessat:
        case SYS_faccessat2:
            syscall(call.number, call.arg[0], path, call.arg[2], call.arg[3]);
            break;
        case SYS_statx:
            syscall(call.number, call.arg[0], path, call.arg[2], call.arg[3], result);
            break;
        case SYS_getpeername:
        case SYS_getsockname:
            syscall(call.number, call.arg[0], result, &length);
            break;
        }
    }
#else
    (void)trace;
    (void)first;
    (void)last;
#endif
}

// CPU nanoseconds per round of work outside its system calls, and of the
// calls alone. Batches of work alone take turns with batches in which each
// round of work is followed by one round's share of the recorded calls,
// made again right after it as the work would make them; the difference is
// what the calls cost there. Medians over the batches, so that a busy
// machine weighs on both alike.
template <class Work>
void split_cpu(Work work, const Trace &trace, int rounds, double *outside, double *inside) {
    const int batches = 31;
    const size_t share = (trace.made.size() + rounds - 1) / rounds;
    std::vector<double> outside_ns, inside_ns;
    for (int batch = 0; batch < batches; batch++) {
        double start = thread_cpu_ns();
        for (int i = 0; i < rounds; i++) work();
        double alone = thread_cpu_ns() - start;
        start = thread_cpu_ns();
        for (int i = 0; i < rounds; i++) {
            work();
            replay(trace, i * share, (i + 1) * share);
        }
        double with_calls = thread_cpu_ns() - start;
        inside_ns.push_back((with_calls - alone) / rounds);
        outside_ns.push_back((2 * alone - with_calls) / rounds);
    }
    auto median = [](std::vector<double> &values) {
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    *outside = median(outside_ns);
    *inside = median(inside_ns);
}

// Tracked allocations and thread CPU time from its making to the call of
// finish, right after the timed loop; then the system calls of one more
// round of work, traced. Counters per request:
//   cpu_ns      CPU time of the loop
//   sys_ns      the system calls of one round, made again and timed
//   outside_ns  the rest of a round's CPU time (see split_cpu)
//   allocs      tracked allocations
//   syscalls    all system calls; stat_calls the stat and access ones
// sys_ns and outside_ns are left out when the work made a call that cannot
// be made again here.
struct Tally {
    long allocations = mem_allocs();
    double cpu = thread_cpu_ns();

    // rounds: calls of work traced and per timed batch.
    template <class Work> void finish(benchmark::State &state, Work work, int rounds = 200) const {
        double iterations = static_cast<double>(state.iterations());
        double cpu_ns = (thread_cpu_ns() - cpu) / iterations;
        double allocs = static_cast<double>(mem_allocs() - allocations) / iterations;
        Trace trace = trace_calls(work, rounds);
        state.counters["cpu_ns"] = cpu_ns;
        state.counters["allocs"] = allocs;
        state.counters["syscalls"] = trace.calls;
        state.counters["stat_calls"] = trace.file_status;
        if (trace.replayable) {
            double outside = 0, inside = 0;
            split_cpu(work, trace, rounds, &outside, &inside);
            state.counters["sys_ns"] = inside;
            state.counters["outside_ns"] = outside;
        }
    }
};

} // namespace probe
