// utlfile's whole-buffer reads and writes through a pipe, whose other end a
// helper thread works while the call under test sleeps in the kernel.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tests/testkit.h"
#include "utl/utlfile.h"

namespace {

using testkit::read_file;

// What a helper thread does at the pipe's other end, each time once the
// call under test sleeps in the kernel: write text to it, interrupt the
// call with a signal, close it, or read it to its end.
enum Action { WRITE, SIGNAL, CLOSE, DRAIN };
struct Step {
    Action action;
    std::string text; // for WRITE
};

std::atomic<int> signals_taken{0};
void take_signal(int) {
    signals_taken++;
}

// TRUE once the thread sleeps in that system call on that handle, as the
// kernel shows it; FALSE when it has not after many looks.
bool sleeps_in(pid_t thread, long call, int handle) {
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
    const std::string wanted =
        std::to_string(call) + " 0x" + (std::ostringstream() << std::hex << handle).str() + " ";
    for (int look = 0; look < 20000; look++) {
        if (read_file(path).rfind(wanted, 0) == 0) return true;
        usleep(500);
    }
    return false;
}

class PipeTest : public testkit::MemoryTest {
  protected:
    void SetUp() override {
        MemoryTest::SetUp();
        if (read_file("/proc/self/syscall").empty()) GTEST_SKIP() << "no /proc/<pid>/syscall";
        // Without SA_RESTART, a signal makes a sleeping read or write return.
        struct sigaction interrupt = {};
        interrupt.sa_handler = take_signal;
        sigemptyset(&interrupt.sa_mask);
        sigaction(SIGUSR1, &interrupt, &saved_usr1);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &saved_pipe);
    }
    void TearDown() override {
        close_ends();
        sigaction(SIGUSR1, &saved_usr1, nullptr);
        sigaction(SIGPIPE, &saved_pipe, nullptr);
        MemoryTest::TearDown();
    }
    void close_end(int &end) {
        if (end >= 0) close(end);
        end = -1;
    }
    void close_ends() {
        close_end(ends[0]);
        close_end(ends[1]);
    }
    void fresh_pipe() {
        close_ends();
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    }

    // Makes the call on this thread on one end of the pipe while the helper
    // takes the steps at the other; that end is closed afterwards, so that a
    // DRAIN ends. The call's result; its errno in call_errno.
    template <class Call>
    auto with_helper(long call_number, int mine, const std::vector<Step> &steps, Call call) {
        const pid_t self = gettid();
        const pthread_t thread = pthread_self();
        int &other = ends[0] == mine ? ends[1] : ends[0];
        bool lost = false;
        std::thread helper([&] {
            for (const Step &step : steps) {
                if (!sleeps_in(self, call_number, mine)) {
                    lost = true;
                    close_end(other); // wakes the call
                    return;
                }
                char block[4096];
                ssize_t got;
                switch (step.action) {
                case WRITE:
                    EXPECT_EQ(write(other, step.text.data(), step.text.size()),
                              static_cast<ssize_t>(step.text.size()));
                    break;
                case SIGNAL: {
                    const int before = signals_taken;
                    pthread_kill(thread, SIGUSR1);
                    while (signals_taken == before) usleep(100);
                    break;
                }
                case CLOSE:
                    close_end(other);
                    break;
                case DRAIN:
                    while ((got = read(other, block, sizeof block)) > 0) drained.append(block, got);
                    break;
                }
            }
        });
        errno = 0;
        const auto result = call();
        call_errno = errno;
        close_end(ends[0] == mine ? ends[0] : ends[1]);
        helper.join();
        EXPECT_FALSE(lost) << "the call never slept in the kernel";
        return result;
    }

    int ends[2] = {-1, -1};
    std::string drained;
    int call_errno = 0;
    struct sigaction saved_usr1 = {}, saved_pipe = {};
};

TEST_F(PipeTest, ReadAllFillsTheBufferUnlessTheEndComesFirst) {
    struct Case {
        const char *name;
        std::string before; // in the pipe before the call
        std::vector<Step> steps;
        std::string read;
    } cases[] = {
        {"all there at once", "abcdefgh", {}, "abcdefgh"},
        {"short reads joined", "abc", {{WRITE, "de"}, {WRITE, "fgh"}}, "abcdefgh"},
        {"interrupted reads retried",
         "abc",
         {{SIGNAL, ""}, {SIGNAL, ""}, {WRITE, "defghij"}},
         "abcdefgh"},
        {"end of the file first", "abc", {{CLOSE, ""}}, "abc"},
        {"end of the file at once", "", {{CLOSE, ""}}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_pipe();
        ASSERT_EQ(write(ends[1], c.before.data(), c.before.size()),
                  static_cast<ssize_t>(c.before.size()));
        char buffer[8];
        const ssize_t got = with_helper(SYS_read, ends[0], c.steps,
                                        [&] { return file_read_all(ends[0], buffer, 8); });
        ASSERT_EQ(got, static_cast<ssize_t>(c.read.size()));
        EXPECT_EQ(std::string(buffer, got), c.read);
    }

    fresh_pipe();
    char buffer[8];
    errno = 0;
    EXPECT_EQ(file_read_all(ends[1], buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(file_read_all(ends[0], buffer, 0), 0);
}

TEST_F(PipeTest, WriteAllGoesOnUntilAllIsWrittenOrAWriteFails) {
    fresh_pipe();
    const size_t capacity = static_cast<size_t>(fcntl(ends[1], F_GETPIPE_SZ));
    std::string data(capacity * 4, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>('a' + i % 23);
    struct Case {
        const char *name;
        std::vector<Step> steps;
        size_t written;
        int error;
    } cases[] = {
        {"taken as the reader reads", {{DRAIN, ""}}, data.size(), 0},
        // A signal after part of a write ends it short; before any byte, with EINTR.
        {"short and interrupted writes retried",
         {{SIGNAL, ""}, {SIGNAL, ""}, {DRAIN, ""}},
         data.size(),
         0},
        {"reader gone", {{CLOSE, ""}}, capacity, EPIPE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_pipe();
        drained.clear();
        const size_t written = with_helper(SYS_write, ends[1], c.steps, [&] {
            return file_write_all(ends[1], data.data(), data.size());
        });
        EXPECT_EQ(written, c.written);
        if (c.error != 0) {
            EXPECT_EQ(call_errno, c.error);
        } else {
            EXPECT_TRUE(drained == data) << drained.size() << " bytes arrived";
        }
    }

    fresh_pipe();
    errno = 0;
    EXPECT_EQ(file_write_all(ends[0], "x", 1), 0u);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(file_write_all(ends[1], nullptr, 0), 0u);
}

} // namespace
