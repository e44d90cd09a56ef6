// Helpers the unit tests share: whole files, environment variables, failing
// allocations, a memory-balance fixture with an optional scratch directory,
// death-case tables and an XML tree dump.
#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utl/utldate.h"
#include "utl/utlmem.h"
#include "utl/utlxml.h"

namespace testkit {

// A loopback connection, made at once; its server side is the socket a
// test hands to the code under test.
class Loopback {
  public:
    Loopback() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&address), length), 0);
        EXPECT_EQ(listen(listener_, 1), 0);
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
        client_ = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(connect(client_, reinterpret_cast<sockaddr *>(&address), length), 0);
        server_ = accept(listener_, nullptr, nullptr);
    }
    ~Loopback() {
        close(server_);
        close(client_);
        close(listener_);
    }
    int server() const { return server_; }

  private:
    int listener_ = -1, client_ = -1, server_ = -1;
};

// A port nobody holds on loopback now. It is drawn below the range the
// system hands out for outgoing connections and for bind() to port 0:
// tests that open thousands of client connections at once would otherwise
// hold, now and then, the very port another test's server is about to open.
inline int free_port(int type = SOCK_STREAM) {
    static std::mt19937 draw(std::random_device{}());
    for (;;) {
        const int port = 10000 + static_cast<int>(draw() % 22000);
        int probe = socket(AF_INET, type, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool taken = bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0;
        close(probe);
        if (!taken) return port;
    }
}

// How many descriptors the process holds open now; -1 when it cannot say.
inline int open_descriptors() {
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end;
         !error && entry != end; entry.increment(error))
        count++;
    return error ? -1 : count;
}

// The whole file; empty when it cannot be read.
inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A C string for a comparison's message: quoted, or NULL.
inline std::string text_or_null(const char *text) {
    return text ? std::string("\"") + text + "\"" : "NULL";
}

// The body of an HTTP response: what follows the empty line.
inline std::string body_of(const std::string &response) {
    const size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? "" : response.substr(end + 4);
}

// The text with each from replaced by to, left to right; what a
// replacement puts in is not searched again.
inline std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Makes or empties the file and writes data into it.
inline void write_file(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// The same, making the missing directories on the way first and giving the
// file the mode afterwards.
inline void write_file(const std::string &path, const std::string &data, mode_t mode) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_file(path, data);
    chmod(path.c_str(), mode);
}

// Sets the file's access and modification times.
inline void set_mtime(const std::string &path, time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A file of the data folder beside the calling test's source. The caller's
// file comes from __builtin_FILE(), which g++ and clang++ both have: clang
// 14 cannot compile this standard library's std::source_location.
inline std::string data_path(const std::string &name, const char *caller = __builtin_FILE()) {
    return (std::filesystem::path(caller).parent_path() / "data" / name).string();
}

// The text of a golden file in the data folder beside the calling test.
inline std::string read_golden(const std::string &name, const char *caller = __builtin_FILE()) {
    const std::string path = data_path(name, caller);
    EXPECT_TRUE(std::ifstream(path, std::ios::binary).good()) << path;
    return read_file(path);
}

// Sets (or, for NULL, unsets) an environment variable for the life of the
// object and then puts back what was there.
class ScopedEnv {
  public:
    // Keeps the variable as it is until set() changes it.
    explicit ScopedEnv(const char *name) : name_(name) {
        if (const char *old = getenv(name)) old_ = old;
    }
    ScopedEnv(const char *name, const char *value) : ScopedEnv(name) { set(value); }
    ~ScopedEnv() { restore(); }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

    void set(const char *value) {
        if (value)
            setenv(name_.c_str(), value, 1);
        else
            unsetenv(name_.c_str());
    }
    // Puts back what was there before; the destructor does it again.
    void restore() { set(old_ ? old_->c_str() : nullptr); }

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Keeps the process's time zone for the life of the object; use() switches
// the zone meanwhile.
class ScopedZone {
  public:
    ScopedZone() : tz_("TZ") {}
    ~ScopedZone() {
        tz_.restore();
        date_zone_changed();
    }
    static void use(const char *zone) {
        setenv("TZ", zone, 1);
        date_zone_changed();
    }

  private:
    ScopedEnv tz_;
};

// Makes the n-th system allocation from now on (1: the next one) and every
// later one fail, until it goes out of scope; resizing and releasing work as
// usual. The allocator retries a failed allocation once, and that counts.
class FailAllocations {
  public:
    explicit FailAllocations(int nth) {
        fail_from(nth);
        static const MEM_SYSTEM failing = {failing_alloc, failing_resize, free};
        mem_set_system(&failing);
    }
    ~FailAllocations() { mem_set_system(nullptr); }
    FailAllocations(const FailAllocations &) = delete;
    FailAllocations &operator=(const FailAllocations &) = delete;

    // Counts afresh: the n-th allocation from now on fails, and every later one.
    void fail_from(int nth) {
        calls_ = 0;
        fail_from_ = nth;
        only_ = false;
    }
    // Counts afresh, resizes too: only the n-th allocation or resize from now
    // on fails, with the allocator's retry of it (the call after it).
    void fail_only(int nth) {
        fail_from(nth);
        only_ = true;
    }
    // The calls counted since: fewer than n, and the n-th never came.
    static int calls() { return calls_; }

  private:
    static bool fails() {
        ++calls_;
        return only_ ? calls_ == fail_from_ || calls_ == fail_from_ + 1 : calls_ >= fail_from_;
    }
    static void *failing_alloc(size_t size) { return fails() ? nullptr : malloc(size); }
    static void *failing_resize(void *block, size_t size) {
        return only_ && fails() ? nullptr : realloc(block, size);
    }
    static inline int calls_ = 0;
    static inline int fail_from_ = 0;
    static inline bool only_ = false;
};

// The tracking header in front of a tracked block.
inline const TRACKED_BLOCK *header_of(const void *data) {
    return static_cast<const TRACKED_BLOCK *>(data) - 1;
}

// Every test leaves tracked memory as it found it.
class MemoryTest : public ::testing::Test {
  protected:
    void SetUp() override { mem_start = mem_used(); }
    void TearDown() override { EXPECT_EQ(mem_used(), mem_start); }

    uint32_t mem_start = 0;
};

// Each test also gets a fresh directory /tmp/<prefix>_XXXXXX, removed with
// all it holds afterwards; entered, it is the current directory meanwhile.
class TempDirTest : public MemoryTest {
  protected:
    explicit TempDirTest(const char *prefix, bool enter = false) : prefix_(prefix), enter_(enter) {}

    void SetUp() override {
        MemoryTest::SetUp();
        std::string pattern = "/tmp/" + prefix_ + "_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        if (enter_) {
            char here[4096];
            ASSERT_NE(getcwd(here, sizeof here), nullptr);
            old_cwd_ = here;
            ASSERT_EQ(chdir(dir.c_str()), 0);
        }
    }
    void TearDown() override {
        if (!old_cwd_.empty()) {
            EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
        }
        if (!dir.empty()) std::filesystem::remove_all(dir);
        MemoryTest::TearDown();
    }
    std::string at(const std::string &name) const { return dir + "/" + name; }

    std::string dir;

  private:
    std::string prefix_;
    bool enter_;
    std::string old_cwd_;
};

// Makes each case's call (c.what names it, c.call makes it) in a death-test
// child that first enters dir; each must die with a message matching message.
template <class Cases>
void expect_each_dies_in(const std::string &dir, const Cases &cases, const char *message) {
    const char *work = dir.c_str();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(
            {
                if (chdir(work) == 0) c.call();
            },
            message);
    }
}

// "name(attr=value ...)[child,child]" for an element, 'value' for a text item.
inline std::string dump(XML_NODE *node) {
    if (xml_item_name(node) == nullptr)
        return std::string("'") + (xml_item_value(node) ? xml_item_value(node) : "") + "'";
    std::string text = xml_item_name(node);
    if (xml_first_attr(node)) {
        text += '(';
        for (XML_ATTRIBUTE *attr = xml_first_attr(node); attr; attr = xml_next_attr(attr)) {
            if (attr != xml_first_attr(node)) text += ' ';
            text += std::string(xml_attr_name(attr)) + "=" + xml_attr_value(attr);
        }
        text += ')';
    }
    if (xml_first_child(node)) {
        text += '[';
        for (XML_NODE *child = xml_first_child(node); child; child = xml_next_sibling(child)) {
            if (child != xml_first_child(node)) text += ',';
            text += dump(child);
        }
        text += ']';
    }
    return text;
}

// A thread beside the kernel's (a test's client, a name server): it blocks
// every signal, so that the signals meant for the kernel (a child's
// SIGCHLD, a timer's SIGALRM) reach the thread that turns it and never cut
// short the helper's blocking calls.
template <class Work> std::thread helper_thread(Work &&work) {
    return std::thread([work = std::forward<Work>(work)]() mutable {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        work();
    });
}

} // namespace testkit
