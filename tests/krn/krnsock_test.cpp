// The socket agent in a running kernel: a client agent sends it requests
// over socket pairs and loopback sockets and records every reply.
#include <gtest/gtest.h>

#include "tests/testkit.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <ostream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>
#include <utility>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krnsock.h"
#include "krn/krnsock_dlg.h"
#include "krn/krntime.h"
#include "tests/conskit.h"
#include "tests/krn/keeper.h"
#include "utl/utlmem.h"
#include "utl/utlsock.h"

// --- The client: every reply it declares is kept ---------------------------------

namespace {

// A copy of one event that reached the client, with its own strings, because keep_message frees
// the decoded record before it returns. Fields that the event does not carry keep their defaults:
// a SOCK_OUTPUT_OK leaves data empty and timeout 0.
struct Reply {
    std::string name;
    // True when the event named a sender queue. The scripts expect it on SOCK_READ_OK and
    // SOCK_TIMEOUT, and expect it to be missing on SOCK_INPUT_OK, SOCK_OUTPUT_OK and the refusals
    // of null requests.
    bool has_sender = false;
    dbyte timeout = 0;
    qbyte socket = 0;
    std::string data;
    qbyte tag = 0;
    std::string text; // SOCK_ERROR
};

// In order of arrival, so a check on replies[0] or replies[1] is also a check on the order in
// which the agent answered. The vector outlives a single test, which is why SetUp empties it.
std::vector<Reply> replies;

// A null pointer gives an empty string, since std::string may not be built from null. The explicit
// size keeps zero bytes inside the data.
std::string bytes(const byte_t *data, size_t size) {
    return data ? std::string(reinterpret_cast<const char *>(data), size) : std::string();
}

} // namespace

// Picks the decoder by event name, copies the fields into a Reply and frees the record with the
// matching call. A failed decode returns before the push, so the reply is missing and a test that
// waits for a count runs into its time limit.
static void keep_message(THREAD *thread) {
    const EVENT *event = thread->event;
    Reply reply;
    reply.name = event->name;
    reply.has_sender = event->sender.ident != 0;
    // One decoder serves all three names, which relies on their bodies having the same layout. A
    // closed or timed-out read therefore delivers the bytes gathered so far in the same field as a
    // completed one.
    if (reply.name == SOCK_READ_OK || reply.name == SOCK_CLOSED || reply.name == SOCK_TIMEOUT) {
        KRN_SOCK_READ_OK_RECORD *record = NULL;
        ASSERT_EQ(get_krn_sock_read_ok(event->body, &record), 0);
        reply.timeout = record->timeout;
        reply.socket = record->socket;
        reply.data = bytes(record->data, record->size);
        reply.tag = record->tag;
        free_krn_sock_read_ok(&record);
    } else if (reply.name == SOCK_READH_OK) {
        KRN_SOCK_READH_OK_RECORD *record = NULL;
        ASSERT_EQ(get_krn_sock_readh_ok(event->body, &record), 0);
        reply.timeout = record->timeout;
        reply.socket = record->socket;
        reply.data = bytes(record->data, record->size);
        reply.tag = record->tag;
        free_krn_sock_readh_ok(&record);
    } else if (reply.name == SOCK_ERROR) {
        KRN_SOCK_ERROR_RECORD *record = NULL;
        ASSERT_EQ(get_krn_sock_error(event->body, &record), 0);
        reply.text = record->message;
        reply.socket = record->socket;
        reply.tag = record->tag;
        free_krn_sock_error(&record);
    } else if (reply.name != TIME_ALARM) {
        // Left over here are the write, input and output replies, which carry just a socket and a
        // tag. TIME_ALARM is kept by name alone, because its body is not a socket record.
        KRN_SOCK_OK_RECORD *record = NULL;
        ASSERT_EQ(get_krn_sock_ok(event->body, &record), 0);
        reply.socket = record->socket;
        reply.tag = record->tag;
        free_krn_sock_ok(&record);
    }
    replies.push_back(reply);
}

// --- The fixture ---------------------------------------------------------------------

struct SockAgent : ::testing::Test {
    // Memory in use before the kernel starts. TearDown expects the same figure after krn_term, so
    // a request, reply or thread that is not released fails the test even when its own checks
    // pass.
    uint32_t used = 0;
    testkit::ConsoleCapture console{testkit::ConsoleCapture::drop};
    // Copies of the two queue identifiers, taken in SetUp. The requests go to sockq and name
    // clientq as their sender, which is how the answers find the client.
    QUEUE_ID sockq{}, clientq{};
    // A test that closes one of these itself must take it off the list first. Otherwise TearDown
    // closes the same number again, which by then may belong to another descriptor.
    std::vector<int> descriptors; // closed at the end

    void SetUp() override {
        replies.clear();
        // Taken before krn_init, so that what the kernel and the agent allocate for themselves is
        // part of the balance too.
        used = mem_used();
        ASSERT_EQ(krn_init(), 0);
        ASSERT_EQ(krnsock_init(), 0);
        // The thread exists only after krnsock_init, and the look-up result is used without a
        // check, so the order of these lines matters.
        sockq = thread_lookup("krnsock", "")->queue->qid;

        // The client declares each reply name the scripts look for. TIME_ALARM is there for the
        // idle test, which waits for an alarm and not for a socket.
        THREAD *thread =
            keeper("client",
                   {SOCK_READ_OK, SOCK_READH_OK, SOCK_WRITE_OK, SOCK_WRITEH_OK, SOCK_INPUT_OK,
                    SOCK_OUTPUT_OK, SOCK_CLOSED, SOCK_TIMEOUT, SOCK_ERROR, TIME_ALARM},
                   NO_EVENT);
        ASSERT_NE(thread, nullptr);
        clientq = thread->queue->qid;
        krn_exec_full(); // every thread starts and waits
    }
    void TearDown() override {
        // The kernel ends before the descriptors are closed, so the agent does not see them
        // vanish. Trace and clock are changed by single tests and are put back here for those that
        // follow.
        krn_term();
        krnsock_trace(FALSE);
        krn_set_clock(NULL);
        for (int descriptor : descriptors) close(descriptor);
        EXPECT_EQ(mem_used(), used);
    }

    // A connected pair: the agent's end (non-blocking, as sockets made by
    // the socket library are) and the peer's.
    std::pair<int, int> socket_pair() {
        // The ends start as -1, so a failed socketpair does not hand out descriptor 0. The check
        // is an EXPECT because the ASSERT macros need a function that returns void.
        int ends[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        // Only the agent's end is made non-blocking. The peer's end stays blocking, so put writes
        // its data whole, and take asks for MSG_DONTWAIT call by call.
        fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
        descriptors.push_back(ends[0]);
        descriptors.push_back(ends[1]);
        return {ends[0], ends[1]};
    }
    void close_now(int descriptor) {
        // Off the list before the close: the next socket opened may get this very number, and
        // TearDown must not close it on behalf of the old one.
        std::erase(descriptors, descriptor);
        close(descriptor);
    }
    // The agent's end of a pair whose peer sent the bytes and closed.
    int ended_after(const std::string &last) {
        // Bytes sent before the close stay readable in the socket, so a reader first gets them and
        // only then the end of the stream.
        auto [mine, peer] = socket_pair();
        put(peer, last);
        close_now(peer);
        return mine;
    }
    int keep(int descriptor) {
        descriptors.push_back(descriptor);
        return descriptor;
    }
    // A loopback socket address of a socket of the given type, bound to a
    // free port; listening for a stream socket.
    int loopback(int type, dbyte *port) {
        // The address leaves the port at 0, which lets the system choose a free one; getsockname
        // then tells which. The port is returned in host byte order, the form connect_to is given.
        int sock = keep(socket(AF_INET, type, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        if (type == SOCK_STREAM) {
            // With a backlog the system completes a connection by itself, so a connect can succeed
            // before the test calls accept.
            EXPECT_EQ(listen(sock, 4), 0);
        }
        socklen_t size = sizeof address;
        getsockname(sock, reinterpret_cast<sockaddr *>(&address), &size);
        *port = ntohs(address.sin_port);
        return sock;
    }

    static void put(int descriptor, const std::string &data) {
        // A short write counts as a failure, because the scripts reckon with exact byte counts.
        ASSERT_EQ(write(descriptor, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }
    static std::string take(int descriptor) {
        std::string data;
        char chunk[65536];
        ssize_t got;
        // Stops when nothing is waiting, at the end of the stream or on an error, and all three
        // look the same to the caller. The flag keeps an empty blocking peer from hanging the
        // test.
        while ((got = recv(descriptor, chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
            data.append(chunk, static_cast<size_t>(got));
        return data;
    }
    static size_t pending(int descriptor) {
        // Counts unread bytes without taking them. On the agent's end, 0 shows that the agent read
        // them; on the peer's end, 0 shows that no write arrived. A failed ioctl also gives 0.
        int count = 0;
        ioctl(descriptor, FIONREAD, &count);
        return static_cast<size_t>(count);
    }
    static bool readable(int descriptor) {
        // A time-out of 0 only looks and does not wait. A hang-up or an error on the descriptor
        // counts as readable as well, since poll reports those unasked.
        pollfd entry = {descriptor, POLLIN, 0};
        return poll(&entry, 1, 0) == 1;
    }

    // Kernel passes until the test holds (between passes, the step runs);
    // bounded in time.
    bool run_until(const std::function<bool()> &done, const std::function<void()> &step = {}) {
        // The limit runs on the steady clock, so tests that install fake_clock and move fake_now
        // neither shorten nor stretch it.
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            // The step comes before the pass and is not run again after the last one. A step that
            // drains a peer may therefore leave the final bytes unread, and such callers take once
            // more afterwards.
            if (step) step();
            // A false result ends the loop early. The condition is then evaluated once more, so
            // what the last pass achieved still counts.
            if (!krn_exec_step()) break;
        }
        return done();
    }
    bool run_until_replies(size_t count) {
        // Waits for at least this many replies. A script that must rule out an extra one checks
        // the exact size afterwards.
        return run_until([count] { return replies.size() >= count; });
    }
    // A long write on a pair of its own keeps the agent busy, so that none of
    // its waits finds nothing (after which it registers every socket anew):
    // a socket served meanwhile needs no such help. Its reply has tag
    // BUSY_TAG; the step returned drains the peer between passes.
    static constexpr qbyte BUSY_TAG = 99;
    std::function<void()> keep_busy() {
        auto [busy, busy_peer] = socket_pair();
        // 32 MiB, far more than a socket buffer holds, so the write needs many passes.
        std::string big(32 << 20, 'b');
        lsend_writeh(&sockq, &clientq, NULL, NULL, NULL, 0, 0, static_cast<qbyte>(busy),
                     static_cast<qbyte>(big.size()), reinterpret_cast<const byte_t *>(big.data()),
                     BUSY_TAG);
        // The step has to be run between passes: without it the peer's buffer fills and the long
        // write stands still. It holds only the number; the fixture closes the descriptor.
        return [busy_peer = busy_peer] { take(busy_peer); };
    }
    // Passes until the reply with the tag came, while the agent is kept busy;
    // false when it did not come before the busy write ended.
    bool run_while_busy(const std::function<void()> &step, qbyte tag) {
        // Searches by tag and not by position, because the reply to the busy write can land
        // anywhere among the others.
        auto came = [](qbyte wanted) {
            for (const Reply &reply : replies)
                if (reply.tag == wanted) return true;
            return false;
        };
        // The busy reply ends the wait too: from then on an idle wait could register the sockets
        // anew and hide the very fault under test. If both replies came in the same pass, the
        // result is true.
        run_until([&] { return came(tag) || came(BUSY_TAG); }, step);
        return came(tag);
    }

    // Passes with only the agent ready: one cycle each.
    static void cycles(int count) {
        // Unlike run_until it checks nothing, which suits scripts that must show that no reply
        // comes.
        for (int i = 0; i < count; i++) krn_exec_step();
    }

    // Requests, sent as the client.
    void read(int sock, dbyte maximum, dbyte minimum, qbyte tag, dbyte timeout = 0) {
        // Mind the order, maximum before minimum. A minimum of 0 asks for the whole maximum, so 40
        // of 100 bytes keep it waiting, while a minimum of 1 is met by the first chunk. A timeout
        // of 0 means none.
        lsend_read(&sockq, &clientq, NULL, NULL, NULL, 0, timeout, static_cast<qbyte>(sock),
                   maximum, minimum, tag);
    }
    void readr(int sock, dbyte maximum, dbyte minimum, qbyte tag, dbyte timeout) {
        // The repeating form: one request answers chunk after chunk and ends with its time-out, so
        // several replies carry the same tag.
        lsend_readr(&sockq, &clientq, NULL, NULL, NULL, 0, timeout, static_cast<qbyte>(sock),
                    maximum, minimum, tag);
    }
    void write_data(int sock, const std::string &data, qbyte tag) {
        // The size must fit a dbyte; larger data go through lsend_writeh, whose size is a qbyte. A
        // member named plain "write" would hide the system call that put uses.
        lsend_write(&sockq, &clientq, NULL, NULL, NULL, 0, 0, static_cast<qbyte>(sock),
                    static_cast<dbyte>(data.size()), reinterpret_cast<const byte_t *>(data.data()),
                    tag);
    }
    void connect_to(const char *type, const char *host, const char *service, dbyte port,
                    qbyte tag) {
        // The address is passed as INADDR_LOOPBACK in host byte order, without htonl. It is what
        // counts when host and service are empty strings.
        lsend_connect(&sockq, &clientq, NULL, NULL, NULL, 0, 0, type, host, service, port,
                      INADDR_LOOPBACK, tag);
    }
};

// --- The edge cases, one script each -----------------------------------------------------

struct EdgeCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char *name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. They reach
    // the fixture through t and the answers through the global replies.
    void (*run)(SockAgent &t);
};

// The test library finds this by argument type and prints the name for a failed parameter instead
// of the raw bytes of the struct.
void PrintTo(const EdgeCase &edge, std::ostream *out) {
    *out << edge.name;
}

// Each entry runs as a test of its own with a freshly started kernel and agent, so no script
// depends on one before it.
const EdgeCase edge_cases[] = {
    {"ReadGathersUpToItsMaximum",
     [](SockAgent &t) {
         auto [mine, peer] = t.socket_pair();
         t.put(peer, std::string(40, 'a'));
         t.read(mine, 100, 0, 1);
         t.cycles(1);
         EXPECT_TRUE(replies.empty()) << "40 of 100 bytes do not complete the read";
         EXPECT_EQ(t.pending(mine), 0u) << "the 40 bytes were taken";
         // 40 bytes are held and 70 more arrive: 60 of them fill the read to its 100, and the
         // other 10 must stay in the socket for a later read.
         t.put(peer, std::string(70, 'b'));
         ASSERT_TRUE(t.run_until_replies(1));
         EXPECT_EQ(replies[0].name, SOCK_READ_OK);
         EXPECT_TRUE(replies[0].has_sender);
         EXPECT_EQ(replies[0].socket, static_cast<qbyte>(mine));
         EXPECT_EQ(replies[0].data, std::string(40, 'a') + std::string(60, 'b'));
         EXPECT_EQ(replies[0].tag, 1u);
         EXPECT_EQ(t.pending(mine), 10u) << "the rest stays in the socket";
     }},
    {"MinimumOneAnswersTheFirstChunk",
     [](SockAgent &t) {
         auto [mine, peer] = t.socket_pair();
         t.read(mine, 100, 1, 2);
         t.put(peer, "xyz");
         ASSERT_TRUE(t.run_until_replies(1));
         EXPECT_EQ(replies[0].name, SOCK_READ_OK);
         EXPECT_EQ(replies[0].data, "xyz");
     }},
    {"SecondReadReplacesTheFirst",
     [](SockAgent &t) {
         auto [mine, peer] = t.socket_pair();
         t.read(mine, 100, 1, 1);
         // Sent before the agent had a pass, so both reads meet in its queue. The first one
         // vanishes without a reply of any kind.
         t.read(mine, 100, 1, 2);
         t.put(peer, "q");
         ASSERT_TRUE(t.run_until_replies(1));
         // The wait only promises at least one reply; this rules out a second one for the replaced
         // read.
         ASSERT_EQ(replies.size(), 1u);
         EXPECT_EQ(replies[0].tag, 2u);
         EXPECT_EQ(replies[0].data, "q");
     }},
    {"OutputDropsAPendingWrite",
     [](SockAgent &t) {
         auto [mine, peer] = t.socket_pair();
         t.write_data(mine, "hello", 1);
         // Both requests are queued before the first pass. The socket is writable all along, so a
         // write that survived would show up as bytes at the peer.
         lsend_output(&t.sockq, &t.clientq, NULL, NULL, NULL, 0, 0, static_cast<qbyte>(mine), 2);
         ASSERT_TRUE(t.run_until_replies(1));
         ASSERT_EQ(replies.size(), 1u);
         EXPECT_EQ(replies[0].name, SOCK_OUTPUT_OK);
         EXPECT_FALSE(replies[0].has_sender);
         EXPECT_EQ(replies[0].socket, static_cast<qbyte>(mine));
         EXPECT_EQ(replies[0].tag, 2u);
         EXPECT_EQ(t.pending(peer), 0u) << "the write never went out";
     }},
    {"ReadTimesOutOnceFiveSecondsHaveFullyPassed",
     [](SockAgent &t) {
         // The fake clock goes in before the request, so that its expiry is reckoned in fake time.
         krn_set_clock(fake_clock);
         fake_now = 1700000000;
         auto [mine, peer] = t.socket_pair();
         t.read(mine, 100, 0, 7, 5);
         // The agent takes the request while the clock stands at 1700000000, so it expires at
         // 1700000005. At that second the read still waits; at 1700000006 it ends.
         t.cycles(1);
         fake_now += 5;
         t.cycles(1);
         EXPECT_TRUE(replies.empty()) << "5 s after the request is not yet later than its expiry";
         fake_now += 1;
         ASSERT_TRUE(t.run_until_replies(1));
         EXPECT_EQ(replies[0].name, SOCK_TIMEOUT);
         EXPECT_TRUE(replies[0].has_sender);
         EXPECT_EQ(replies[0].timeout, 5);
         EXPECT_EQ(replies[0].socket, static_cast<qbyte>(mine));
         EXPECT_EQ(replies[0].data, "");
         EXPECT_EQ(replies[0].tag, 7u);
     }},
    {"PeerClosingAfterTenOfHundredGivesThoseTen",
     [](SockAgent &t) {
         const int mine = t.ended_after("0123456789");
         // Ten bytes and an ended stream can never make 100, so the read ends as closed, and the
         // bytes already taken are handed over instead of lost.
         t.read(mine, 100, 0, 3);
         ASSERT_TRUE(t.run_until_replies(1));
         EXPECT_EQ(replies[0].name, SOCK_CLOSED);
         EXPECT_EQ(replies[0].data, "0123456789");
         EXPECT_EQ(replies[0].tag, 3u);
     }},
    {"RepeatingReadAnswersEachReadUntilItsExpiry",
     [](SockAgent &t) {
         krn_set_clock(fake_clock);
         fake_now = 1700000000;
         auto [mine, peer] = t.socket_pair();
         t.readr(mine, 10, 1, 4, 3);
         t.put(peer, "a");
         ASSERT_TRUE(t.run_until_replies(1));
         // Sent only after the first reply; otherwise one read could take "abc" in a single chunk.
         // No new request is made, so the second answer comes from the repeating one.
         t.put(peer, "bc");
         ASSERT_TRUE(t.run_until_replies(2));
         // The time-out is 3 and the request was made at 1700000000, so a jump to 1700000004 is
         // past the expiry. The time-out then ends the repetition.
         fake_now += 4;
         ASSERT_TRUE(t.run_until_replies(3));
         ASSERT_EQ(replies.size(), 3u);
         EXPECT_EQ(replies[0].name, SOCK_READ_OK);
         EXPECT_EQ(replies[0].data, "a");
         EXPECT_EQ(replies[1].name, SOCK_READ_OK);
         EXPECT_EQ(replies[1].data, "bc");
         EXPECT_EQ(replies[2].name, SOCK_TIMEOUT);
         EXPECT_EQ(replies[2].data, "");
         for (const Reply &reply : replies) EXPECT_EQ(reply.tag, 4u);
     }},
    {"ConnectWithoutServiceGoesToAddressAndPort",
     [](SockAgent &t) {
         dbyte port = 0;
         int listener = t.loopback(SOCK_STREAM, &port);
         t.connect_to("tcp", "", "", port, 5);
         ASSERT_TRUE(t.run_until_replies(1));
         EXPECT_EQ(replies[0].name, SOCK_OUTPUT_OK);
         EXPECT_FALSE(replies[0].has_sender);
         EXPECT_EQ(replies[0].tag, 5u);
         // The reply hands the new socket to the requester, who has to close it. It is not on the
         // fixture's list, hence the krnsock_close at the end of the script.
         int made = static_cast<int>(replies[0].socket);
         ASSERT_GT(made, 0);
         int accepted = t.keep(accept(listener, NULL, NULL));
         ASSERT_GE(accepted, 0);
         sockaddr_in near{}, far{};
         socklen_t size = sizeof near;
         getsockname(made, reinterpret_cast<sockaddr *>(&near), &size);
         size = sizeof far;
         getpeername(accepted, reinterpret_cast<sockaddr *>(&far), &size);
         // The local port of the agent's socket equals the remote port seen by the accepted one,
         // which ties the two ends to the same connection.
         EXPECT_EQ(near.sin_port, far.sin_port) << "the new socket is the accepted peer";
         EXPECT_EQ(krnsock_close(made), 0);
     }},
    {"ConnectToAClosedPortIsASocketErrorAndLeavesNoSocket",
     [](SockAgent &t) {
         dbyte port = 0;
         int unused = t.loopback(SOCK_DGRAM, &port); // a port nothing listens on for TCP
         (void)unused;
         // Counted after the helper socket is open, so the comparison covers only what the agent
         // opens for the connect.
         const int open_before = testkit::open_descriptors();
         t.connect_to("tcp", "", "", port, 6);
         ASSERT_TRUE(t.run_until_replies(1));
         EXPECT_EQ(replies[0].name, SOCK_ERROR) << "never ready for output";
         EXPECT_EQ(replies[0].text, strerror(ECONNREFUSED));
         EXPECT_EQ(replies[0].socket, 0u) << "the requester never gets the socket";
         EXPECT_EQ(replies[0].tag, 6u);
         EXPECT_EQ(testkit::open_descriptors(), open_before) << "the failed socket is closed";
         // Two more passes make sure that the error is not followed by a late SOCK_OUTPUT_OK.
         t.cycles(2);
         EXPECT_EQ(replies.size(), 1u);
     }},
    {"ConnectToAnUnknownHostGivesTheLibraryText",
     [](SockAgent &t) {
         std::string host(300, 'h'); // longer than any host name: refused before any look-up
         t.connect_to("tcp", host.c_str(), "80", 0, 8);
         ASSERT_TRUE(t.run_until_replies(1));
         EXPECT_EQ(replies[0].name, SOCK_ERROR);
         EXPECT_EQ(replies[0].text, "Host is not known");
         EXPECT_EQ(replies[0].socket, 0u);
     }},
    {"UdpInAnyCaseMakesADatagramSocket",
     [](SockAgent &t) {
         for (const char *type : {"UDP", "udp"}) {
             // Both spellings run against the same kernel, so the list is emptied to let the
             // indexes start at 0 again.
             replies.clear();
             dbyte port = 0;
             int receiver = t.loopback(SOCK_DGRAM, &port);
             t.connect_to(type, "", "", port, 9);
             ASSERT_TRUE(t.run_until_replies(1)) << type;
             ASSERT_EQ(replies[0].name, SOCK_OUTPUT_OK) << type << ": " << replies[0].text;
             int made = static_cast<int>(replies[0].socket);
             int kind = 0;
             socklen_t size = sizeof kind;
             getsockopt(made, SOL_SOCKET, SO_TYPE, &kind, &size);
             EXPECT_EQ(kind, SOCK_DGRAM) << type;
             // The write names no destination, so the datagram reaches the receiver only if the
             // connect request also fixed the peer address.
             t.write_data(made, "ping", 10);
             ASSERT_TRUE(t.run_until_replies(2)) << type;
             EXPECT_EQ(replies[1].name, SOCK_WRITE_OK);
             EXPECT_EQ(t.take(receiver), "ping") << type;
             krnsock_close(made);
         }
     }},
    {"FlushDropsAReadAndTwoWritesSilently",
     [](SockAgent &t) {
         auto [mine, peer] = t.socket_pair();
         t.read(mine, 100, 1, 1);
         t.write_data(mine, "one", 2);
         t.write_data(mine, "two", 3);
         lsend_flush(&t.sockq, &t.clientq, NULL, NULL, NULL, 0, static_cast<qbyte>(mine));
         // The input is there before the agent's first pass, so a read that outlived the flush
         // would have taken it. Two bytes still waiting prove that it did not.
         t.put(peer, "in");
         t.cycles(1);
         EXPECT_TRUE(replies.empty());
         EXPECT_EQ(t.pending(peer), 0u) << "no write went out";
         EXPECT_EQ(t.pending(mine), 2u) << "no read took the input";
     }},
    {"NullRequestsAreRefused",
     [](SockAgent &t) {
         auto [mine, peer] = t.socket_pair();
         qbyte sock = static_cast<qbyte>(mine);
         // Each request lacks one thing, either a size on a valid socket or the socket itself, for
         // which 0 stands. The answers come in the order of sending and repeat socket and tag, so
         // the requester can match them.
         lsend_read(&t.sockq, &t.clientq, NULL, NULL, NULL, 0, 0, sock, 0, 0, 11);
         lsend_read(&t.sockq, &t.clientq, NULL, NULL, NULL, 0, 0, 0, 100, 0, 12);
         lsend_readh(&t.sockq, &t.clientq, NULL, NULL, NULL, 0, 0, sock, 0, 0, 13);
         lsend_write(&t.sockq, &t.clientq, NULL, NULL, NULL, 0, 0, sock, 0, NULL, 14);
         lsend_input(&t.sockq, &t.clientq, NULL, NULL, NULL, 0, 0, 0, 15);
         lsend_output(&t.sockq, &t.clientq, NULL, NULL, NULL, 0, 0, 0, 16);
         const struct {
             const char *text;
             qbyte socket;
             qbyte tag;
         } expected[] = {
             {"Null read request", sock, 11}, {"Null read request", 0, 12},
             {"Null read request", sock, 13}, {"Null write request", sock, 14},
             {"Null input request", 0, 15},   {"Null output request", 0, 16},
         };
         ASSERT_TRUE(t.run_until_replies(std::size(expected)));
         for (size_t i = 0; i < std::size(expected); i++) {
             EXPECT_EQ(replies[i].name, SOCK_ERROR) << i;
             EXPECT_FALSE(replies[i].has_sender) << i;
             EXPECT_EQ(replies[i].text, expected[i].text) << i;
             EXPECT_EQ(replies[i].socket, expected[i].socket) << i;
             EXPECT_EQ(replies[i].tag, expected[i].tag) << i;
         }
     }},
    {"DescriptorClosedUnderARequestAnswersClosed",
     [](SockAgent &t) {
         auto [mine, peer] = t.socket_pair();
         // The minimum equals the maximum, so five bytes cannot complete the read and it is still
         // open when its descriptor disappears.
         t.read(mine, 100, 100, 9);
         t.put(peer, "12345");
         t.cycles(1);
         ASSERT_TRUE(replies.empty());
         t.close_now(mine); // without "FLUSH"
         ASSERT_TRUE(t.run_until_replies(1));
         EXPECT_EQ(replies[0].name, SOCK_CLOSED);
         EXPECT_EQ(replies[0].socket, static_cast<qbyte>(mine));
         EXPECT_EQ(replies[0].data, "12345") << "the bytes read so far";
         EXPECT_EQ(replies[0].tag, 9u);
     }},
    {"CloseThroughTheAgentLeavesNoRequestForTheNextSocket",
     [](SockAgent &t) {
         auto [old_socket, old_peer] = t.socket_pair();
         t.read(old_socket, 10, 1, 1);
         // Only taken off the list here, since krnsock_close does the closing.
         std::erase(t.descriptors, old_socket);
         krnsock_close(old_socket);
         // The system hands out the lowest free number, so the new pair normally gets the one just
         // released. The script skips when it does not, as there would be nothing to show.
         auto [mine, peer] = t.socket_pair();
         if (mine != old_socket) GTEST_SKIP() << "the number was not reused";
         t.put(peer, "x");
         t.cycles(1);
         EXPECT_TRUE(replies.empty()) << "the old read must not take the new socket's input";
         EXPECT_EQ(t.pending(mine), 1u);
         t.read(mine, 10, 1, 2);
         ASSERT_TRUE(t.run_until_replies(1));
         EXPECT_EQ(replies[0].tag, 2u);
         EXPECT_EQ(replies[0].data, "x");
     }},
    {"AConnectQueuedBeforeAFlushOfTheNumberItGetsIsKept",
     [](SockAgent &t) {
         // Another agent closes its socket through the agent while a connect
         // waits in the queue: the connect's socket gets the number.
         dbyte port = 0;
         t.loopback(SOCK_STREAM, &port);
         auto [old_socket, old_peer] = t.socket_pair();
         t.connect_to("tcp", "", "", port, 3);
         std::erase(t.descriptors, old_socket);
         krnsock_close(old_socket);
         ASSERT_TRUE(t.run_until_replies(1)) << "the stale FLUSH dropped the connect";
         EXPECT_EQ(replies[0].name, SOCK_OUTPUT_OK);
         EXPECT_EQ(replies[0].tag, 3u);
         const int made = static_cast<int>(replies[0].socket);
         if (made != old_socket) GTEST_SKIP() << "the number was not reused";
         krnsock_close(made);
     }},
    {"PeerEndThatCameWithTheLastBytesIsSeenByTheNextRead",
     [](SockAgent &t) {
         const int mine = t.ended_after("last");
         // With a minimum of 1 the four bytes satisfy the read, so it is answered as SOCK_READ_OK
         // although the peer has already gone. The end is left for the next read.
         t.read(mine, 100, 1, 1);
         ASSERT_TRUE(t.run_until_replies(1));
         EXPECT_EQ(replies[0].name, SOCK_READ_OK);
         EXPECT_EQ(replies[0].data, "last");
         // The end came together with the bytes, so the socket will signal nothing more. The busy
         // write takes away the idle wait that would otherwise rescue the second read.
         auto step = t.keep_busy();
         t.read(mine, 100, 1, 2);
         ASSERT_TRUE(t.run_while_busy(step, 2)) << "the end waited for an edge that never comes";
         EXPECT_EQ(replies[1].name, SOCK_CLOSED);
     }},
    {"RequestAfterResponseRoundsEachGetServed",
     [](SockAgent &t) {
         // A keep-alive connection: read a request, write the answer, read
         // the next, with no request waiting on the socket in between.
         auto [mine, peer] = t.socket_pair();
         auto step = t.keep_busy();
         for (qbyte round = 1; round <= 3; round++) {
             SCOPED_TRACE(round);
             // Reads get even tags and writes odd ones: 2 and 3 in the first round, 6 and 7 in the
             // third. The closing read takes 8, and all stay clear of BUSY_TAG.
             t.read(mine, 100, 1, round * 2);
             // This pass lets the read start waiting on an empty socket, so the data has to wake
             // it.
             t.cycles(1);
             t.put(peer, "request");
             ASSERT_TRUE(t.run_while_busy(step, round * 2));
             EXPECT_EQ(replies.back().name, SOCK_READ_OK);
             EXPECT_EQ(replies.back().data, "request");
             t.write_data(mine, "answer", round * 2 + 1);
             ASSERT_TRUE(t.run_while_busy(step, round * 2 + 1));
             EXPECT_EQ(replies.back().name, SOCK_WRITE_OK);
             EXPECT_EQ(t.take(peer), "answer");
         }
         t.read(mine, 100, 1, 8);
         t.cycles(1);
         t.close_now(peer);
         ASSERT_TRUE(t.run_while_busy(step, 8));
         EXPECT_EQ(replies.back().name, SOCK_CLOSED);
     }},
    {"NumberClosedWithoutTheAgentServesItsNextOwner",
     [](SockAgent &t) {
         // The first owner's requests all ended and it closed the socket
         // itself; another owner's socket gets the number.
         auto [old_socket, old_peer] = t.socket_pair();
         t.read(old_socket, 10, 1, 1);
         t.put(old_peer, "a");
         ASSERT_TRUE(t.run_until_replies(1));
         t.close_now(old_socket);
         auto [mine, peer] = t.socket_pair();
         if (mine != old_socket) GTEST_SKIP() << "the number was not reused";
         auto step = t.keep_busy();
         // A second client thread makes the new request come from another queue than the first.
         // Its replies land in the same list.
         THREAD *other = thread_create("client", "other");
         ASSERT_NE(other, nullptr);
         lsend_read(&t.sockq, &other->queue->qid, NULL, NULL, NULL, 0, 0,
                    static_cast<qbyte>(mine), 10, 1, 2);
         t.cycles(1);
         t.put(peer, "b");
         ASSERT_TRUE(t.run_while_busy(step, 2)) << "the new descriptor was never registered";
         EXPECT_EQ(replies[1].data, "b");
     }},
    {"WriteThatWouldBlockGoesOnOnceThePeerReads",
     [](SockAgent &t) {
         auto [mine, peer] = t.socket_pair();
         int size = 4096;
         // The small send buffer and the 256 KiB of data make sure that the write cannot finish in
         // one go while nobody reads.
         setsockopt(mine, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
         std::string big(256 << 10, 'w');
         lsend_writeh(&t.sockq, &t.clientq, NULL, NULL, NULL, 0, 0, static_cast<qbyte>(mine),
                      static_cast<qbyte>(big.size()), reinterpret_cast<const byte_t *>(big.data()),
                      1);
         t.cycles(4);
         EXPECT_TRUE(replies.empty()) << "the peer has not read yet";
         std::string received;
         ASSERT_TRUE(t.run_until([] { return !replies.empty(); },
                                 [&, peer = peer] { received += t.take(peer); }));
         // The pass that produced the reply also sent the last bytes, and no step ran after it, so
         // they are still waiting at the peer.
         received += t.take(peer);
         EXPECT_EQ(replies[0].name, SOCK_WRITEH_OK);
         EXPECT_EQ(received.size(), big.size());
     }},
    {"InputSignalsDataAndHangUpWithoutReading",
     [](SockAgent &t) {
         auto [mine, peer] = t.socket_pair();
         lsend_input(&t.sockq, &t.clientq, NULL, NULL, NULL, 0, 0, static_cast<qbyte>(mine), 1);
         t.put(peer, "z");
         ASSERT_TRUE(t.run_until_replies(1));
         EXPECT_EQ(replies[0].name, SOCK_INPUT_OK);
         EXPECT_FALSE(replies[0].has_sender);
         EXPECT_EQ(replies[0].socket, static_cast<qbyte>(mine));
         EXPECT_EQ(t.take(mine), "z") << "the requester reads for itself";
         // The close of the peer brings no bytes, yet it counts as input: the requester learns of
         // the end from its own read.
         lsend_input(&t.sockq, &t.clientq, NULL, NULL, NULL, 0, 0, static_cast<qbyte>(mine), 2);
         t.close_now(peer);
         ASSERT_TRUE(t.run_until_replies(2));
         EXPECT_EQ(replies[1].name, SOCK_INPUT_OK);
         EXPECT_EQ(replies[1].tag, 2u);
     }},
    {"InputItsOwnerReadIsReportedAgainOnlyWhenThereIsMore",
     // The owner of an input wait reads for itself and tells what its read
     // returned: drained, the next wait reports only new bytes; not drained,
     // it reports what is left at once. The agent is kept busy, so that no
     // wait that finds nothing registers the socket anew behind the test.
     [](SockAgent &t) {
         auto [mine, peer] = t.socket_pair();
         const auto step = t.keep_busy();
         char buffer[16];
         lsend_input(&t.sockq, &t.clientq, NULL, NULL, NULL, 0, 0, static_cast<qbyte>(mine), 1);
         t.put(peer, "zz");
         ASSERT_TRUE(t.run_while_busy(step, 1));
         ssize_t got = ::read(mine, buffer, sizeof buffer);
         ASSERT_EQ(got, 2);
         // Two bytes came where 16 were asked for, which tells the agent that the socket is
         // drained. The next input wait may then stay silent until new bytes arrive.
         krnsock_read_done(mine, got, sizeof buffer);

         lsend_input(&t.sockq, &t.clientq, NULL, NULL, NULL, 0, 0, static_cast<qbyte>(mine), 2);
         auto reported = [] {
             for (const Reply &reply : replies)
                 if (reply.tag == 2) return true;
             return false;
         };
         int passes = 0;
         // The counter goes up with each check before a pass, so the sixth check stops the loop
         // after five passes without a report.
         t.run_until([&] { return reported() || ++passes > 5; }, step);
         EXPECT_FALSE(reported()) << "nothing new came";
         t.put(peer, "yw");
         ASSERT_TRUE(t.run_while_busy(step, 2)) << "the next bytes are reported";
         got = ::read(mine, buffer, 1);
         ASSERT_EQ(got, 1);
         // One byte was asked for and one came, so more may be left. The "w" is still in the
         // socket and must be reported although no new byte arrives.
         krnsock_read_done(mine, got, 1);

         lsend_input(&t.sockq, &t.clientq, NULL, NULL, NULL, 0, 0, static_cast<qbyte>(mine), 3);
         ASSERT_TRUE(t.run_while_busy(step, 3)) << "what is left is reported";
         EXPECT_EQ(t.take(mine), "w");
     }},
    {"WritesOnOneSocketGoWholeAndInOrder",
     [](SockAgent &t) {
         auto [mine, peer] = t.socket_pair();
         std::string big(1 << 20, '\0');
         // The pattern shifts as it goes, so a lost, repeated or misplaced piece shows up. Without
         // the second term it would repeat every 256 bytes; with it, byte 0 is 0 and byte 256 is
         // 1.
         for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7 + i / 251);
         lsend_writeh(&t.sockq, &t.clientq, NULL, NULL, NULL, 0, 0, static_cast<qbyte>(mine),
                      static_cast<qbyte>(big.size()), reinterpret_cast<const byte_t *>(big.data()),
                      1);
         t.write_data(mine, "tail", 2);
         std::string received;
         // The lambdas copy the bindings they use: clang 14 cannot capture
         // a structured binding.
         ASSERT_TRUE(t.run_until([] { return replies.size() >= 2; },
                                 [&, peer = peer] { received += t.take(peer); }));
         received += t.take(peer);
         EXPECT_EQ(replies[0].name, SOCK_WRITEH_OK);
         EXPECT_EQ(replies[0].tag, 1u);
         EXPECT_EQ(replies[1].name, SOCK_WRITE_OK);
         EXPECT_EQ(replies[1].tag, 2u);
         // Compared inside EXPECT_TRUE so that a failure prints a length and not a megabyte of
         // data.
         EXPECT_TRUE(received == big + "tail") << "received " << received.size() << " bytes";
     }},
    {"IdleSocketIsServedWhileAnotherStaysBusy",
     [](SockAgent &t) {
         auto [quiet, quiet_peer] = t.socket_pair();
         auto [busy, busy_peer] = t.socket_pair();
         t.read(quiet, 10, 1, 1);
         std::string big(32 << 20, 'b'); // many cycles of writing
         lsend_writeh(&t.sockq, &t.clientq, NULL, NULL, NULL, 0, 0, static_cast<qbyte>(busy),
                      static_cast<qbyte>(big.size()), reinterpret_cast<const byte_t *>(big.data()),
                      2);
         int steps = 0;
         ASSERT_TRUE(t.run_until([] { return !replies.empty(); },
                                 [&, busy_peer = busy_peer, quiet_peer = quiet_peer] {
                                     t.take(busy_peer);
                                     // The byte for the quiet socket comes only at the tenth step,
                                     // when the long write is well under way, so its read must be
                                     // noticed in the middle of that work.
                                     if (++steps == 10) t.put(quiet_peer, "q");
                                 }));
         EXPECT_EQ(replies[0].name, SOCK_READ_OK) << "served while the long write still ran";
         EXPECT_EQ(replies[0].tag, 1u);
     }},
    {"ARequestKeepsNothingOfTheEndedOnesBeforeIt",
     [](SockAgent &t) {
         krn_set_clock(fake_clock);
         fake_now = 1700000000;
         auto [first, first_peer] = t.socket_pair();
         auto [second, second_peer] = t.socket_pair();
         // A repeating read with a time-out that has gathered bytes, ended
         // by a flush, and a write that went out.
         t.put(first_peer, "partial");
         // At least 50 bytes are wanted and seven are there, so the read holds them and stays open
         // until the flush ends it.
         t.readr(first, 100, 50, 1, 5);
         t.cycles(1);
         EXPECT_EQ(t.pending(first), 0u) << "the bytes were gathered";
         lsend_flush(&t.sockq, &t.clientq, NULL, NULL, NULL, 0, static_cast<qbyte>(first));
         t.write_data(second, "out", 2);
         ASSERT_TRUE(t.run_until_replies(1));
         EXPECT_EQ(replies[0].name, SOCK_WRITE_OK);

         // A plain read without time-out after them.
         t.read(second, 10, 1, 3);
         t.cycles(1);
         fake_now += 60;
         t.cycles(1);
         EXPECT_EQ(replies.size(), 1u) << "no time-out";
         t.put(second_peer, "abc");
         ASSERT_TRUE(t.run_until_replies(2));
         EXPECT_EQ(replies[1].name, SOCK_READ_OK);
         EXPECT_EQ(replies[1].data, "abc") << "nothing gathered before";
         EXPECT_EQ(replies[1].tag, 3u);
         // Sent after the read was answered. A repeating read would take these three bytes, so
         // they must still be waiting in the socket.
         t.put(second_peer, "def");
         t.cycles(2);
         EXPECT_EQ(replies.size(), 2u) << "the read does not repeat";
         EXPECT_EQ(t.pending(second), 3u);
     }},
    {"ShutdownEndsTheAgentWithoutReplies",
     [](SockAgent &t) {
         auto [mine, peer] = t.socket_pair();
         t.read(mine, 100, 0, 1);
         t.write_data(mine, "never", 2);
         // Called before the agent has had a pass, so both requests are still open when the
         // shutdown reaches it.
         krn_shutdown();
         krn_exec_full();
         EXPECT_TRUE(replies.empty());
         EXPECT_EQ(thread_lookup("krnsock", ""), nullptr);
     }},
};

struct SockEdge : SockAgent, ::testing::WithParamInterface<EdgeCase> {};

// The script gets the fixture as its argument, so SetUp and TearDown surround each table entry.
TEST_P(SockEdge, Behaves) {
    GetParam().run(*this);
}

INSTANTIATE_TEST_SUITE_P(SocketAgent, SockEdge, ::testing::ValuesIn(edge_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Waiting ------------------------------------------------------------------------------

// The kernel's wake-up pipe: a signal noted before the wait ends it at once.
// Two writes opened at once on a socket whose reader has little room and
// starts late: the first goes out whole before the second begins, however
// the writes are cut.
TEST_F(SockAgent, WritesOnOneSocketGoOutInTheOrderAsked) {
    dbyte port = 0;
    const int listener = loopback(SOCK_STREAM, &port);
    const int reader = keep(socket(AF_INET, SOCK_STREAM, 0));
    const int room = 4096;
    // Set before connect, because the receive window is agreed while the connection is being made.
    ASSERT_EQ(setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &room, sizeof room), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ASSERT_EQ(connect(reader, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const int mine = keep(accept(listener, NULL, NULL));
    ASSERT_GE(mine, 0);
    // The accepted socket starts out blocking, and a blocking write would hold up the whole kernel
    // while the reader sleeps.
    fcntl(mine, F_SETFL, fcntl(mine, F_GETFL) | O_NONBLOCK);

    const std::string first(60000, 'a'), second(60000, 'b');
    std::string received;
    // The reader needs a thread of its own because this one runs the kernel passes. Its late start
    // lets the writes stall first, and it alone touches received until the join.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Limits each recv to 15 seconds, so the thread ends and can be joined even when bytes are
        // missing.
        timeval limit = {15, 0};
        setsockopt(reader, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char chunk[4096];
        ssize_t got;
        while (received.size() < first.size() + second.size() &&
               (got = recv(reader, chunk, sizeof chunk, 0)) > 0)
            received.append(chunk, static_cast<size_t>(got));
    });
    write_data(mine, first, 1);
    write_data(mine, second, 2);
    const bool answered = run_until_replies(2);
    // Joined before the first ASSERT: leaving the test early with a thread not yet joined would
    // terminate the whole program.
    late.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(replies[0].name, SOCK_WRITE_OK);
    EXPECT_EQ(replies[0].tag, 1u);
    EXPECT_EQ(replies[1].tag, 2u);
    EXPECT_TRUE(received == first + second) << "received " << received.size() << " bytes";
}

TEST_F(SockAgent, SignalBeforeTheWaitEndsItAtOnce) {
    int wakeup = krn_wakeup_fd();
    ASSERT_GE(wakeup, 0);
    // Non-blocking, so that draining an empty pipe cannot hang; close-on-exec, so that programs
    // started from here do not inherit it.
    EXPECT_TRUE(fcntl(wakeup, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(wakeup, F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(readable(wakeup));
    // raise returns only after the signal's handler has run, so the pipe can be checked on the
    // next line without waiting.
    raise(SIGALRM);
    EXPECT_TRUE(readable(wakeup));

    auto [mine, peer] = socket_pair();
    read(mine, 10, 1, 1); // a silent socket: the wait would take its full second
    auto start = std::chrono::steady_clock::now();
    cycles(1);
    // The limit lies just under the full second, so it tells an interrupted wait from one that ran
    // its course, with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_FALSE(readable(wakeup)) << "the agent drains the pipe";

    // Again right after a full wait, when the agent first waits on the
    // sockets it has just served.
    put(peer, "a");
    ASSERT_TRUE(run_until_replies(1));
    read(mine, 10, 1, 2);
    // Raised before the pass again, so the signal is already noted when the agent begins its wait.
    raise(SIGALRM);
    start = std::chrono::steady_clock::now();
    cycles(1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));

    // Ended here to check the pipe afterwards; TearDown calls krn_term a second time.
    krn_term();
    EXPECT_EQ(krn_wakeup_fd(), -1);
    EXPECT_EQ(fcntl(wakeup, F_GETFD), -1) << "closed with the kernel";
}

// With no socket request open, the agent sleeps in its wait instead of
// passing "_TIMEOUT" to itself in a busy loop.
TEST_F(SockAgent, IdleAgentUsesLittleProcessorTime) {
    ASSERT_EQ(krntime_init(), 0);
    QUEUE_ID timeq = thread_lookup("krntime", "")->queue->qid;
    // One finished request sets the agent going; then nothing is open.
    lsend_flush(&sockq, &clientq, NULL, NULL, NULL, 0, 99);
    // The delay of 300 corresponds to the 3 seconds checked below. The alarm goes to the client,
    // whose reply is the only thing the loop waits for.
    lsend_alarm(&timeq, &clientq, NULL, NULL, NULL, 0, 0, 300, 0, NULL);

    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(run_until([] { return !replies.empty(); }));
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(replies[0].name, TIME_ALARM);
    // A little under 3 seconds, to allow for rounding in the timer. Without this check an alarm
    // that came early would make the processor time look low.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));

    auto seconds = [](const timeval &time) { return time.tv_sec + time.tv_usec / 1e6; };
    // User and system time together, since a busy loop of short waits would spend much of its time
    // inside system calls.
    double used_cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                      seconds(before.ru_stime);
    EXPECT_LT(used_cpu, 0.75) << "processor seconds over a 3 s wait";
}

// --- Trace ---------------------------------------------------------------------------------

TEST_F(SockAgent, TraceReportsRequestsAndSteps) {
    // Switched on after SetUp, so the agent's start leaves no lines in the expected list.
    krnsock_trace(TRUE);
    auto [mine, peer] = socket_pair();
    read(mine, 3, 0, 1);
    // Sent before the first pass and exactly as long as the maximum, so one wait and one read
    // finish the request and the trace has a fixed length.
    put(peer, "abc");
    ASSERT_TRUE(run_until_replies(1));
    std::string sock = std::to_string(mine);
    // The whole list is compared, so a trace line added, dropped or reworded in the agent fails
    // here. The byte dump shows eight places, with zeros after the three bytes read.
    EXPECT_EQ(testkit::console_lines, (std::vector<std::string>{
                                          "krnsock: READ min=0 max=3 socket=" + sock + " timeout=0",
                                          "krnsock: wait for input on " + sock,
                                          "krnsock: return code from select() = 1",
                                          "krnsock: -- input ready on " + sock,
                                          "krnsock: reading 3 bytes from " + sock,
                                          "krnsock: 61 62 63 00 00 00 00 00...",
                                      }));
}

// --- The dialog ----------------------------------------------------------------------------

// The dialog's modules belong to krnsock.cpp; the header wants them
// defined by whoever includes it.
static void create_read_request(THREAD *) {}
static void create_read_repeat_request(THREAD *) {}
static void create_huge_read_request(THREAD *) {}
static void create_huge_read_repeat_request(THREAD *) {}
static void create_write_request(THREAD *) {}
static void create_huge_write_request(THREAD *) {}
static void create_input_request(THREAD *) {}
static void create_input_repeat_request(THREAD *) {}
static void create_output_request(THREAD *) {}
static void create_connect_request(THREAD *) {}
static void flush_socket_requests(THREAD *) {}
static void get_next_event_from_queue(THREAD *) {}
static void check_for_expired_requests(THREAD *) {}
static void wait_for_socket_activity(THREAD *) {}
static void check_first_socket_activity(THREAD *) {}
static void send_timeout_event_to_self(THREAD *) {}
static void signal_socket_ready_for_input(THREAD *) {}
static void signal_socket_ready_for_output(THREAD *) {}
static void check_next_socket_activity(THREAD *) {}
static void read_data_from_socket(THREAD *) {}
static void write_data_to_socket(THREAD *) {}
static void signal_socket_error(THREAD *) {}
static void signal_read_complete(THREAD *) {}
static void signal_read_closed(THREAD *) {}
static void signal_write_complete(THREAD *) {}
static void signal_write_closed(THREAD *) {}
static void destroy_all_requests(THREAD *) {}
static void terminate_the_thread(THREAD *) {}

TEST(KrnsockDialog, DumpMatchesGolden) {
    // Only the tables are read and no dialog runs, so the empty modules above merely have to
    // exist. There are 28 of them, the number expected below.
    const AGENT_DIALOG &tables = krnsock_dlg::tables;
    EXPECT_EQ(tables.nbr_states, 6);
    EXPECT_EQ(tables.nbr_events, 23);
    EXPECT_EQ(tables.nbr_modules, 28);
    // The counts are checked first because they say at once what kind of thing changed. After an
    // intended change to the dialog, the golden text and these counts must be updated together.
    EXPECT_EQ(dialog_dump(tables), testkit::read_golden("krnsock.dlg"));
}
