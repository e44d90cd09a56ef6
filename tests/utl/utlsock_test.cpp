/*
 * Checks the socket library against the running kernel and resolver: TCP and UDP set-up, error
 * codes, address masks, resolver files and the host's own addresses. The SockTest cases steer the
 * library through three shared settings, ip_portbase, ip_passive and ip_nonblock, which the
 * fixture puts back around each test. A typical case opens a listener on loopback, connects to it,
 * accepts, passes a few bytes and closes. Both ends live in one thread, so wait_for has to stand
 * between a step and the one that depends on its arrival. Both fixtures compare the number of open
 * descriptors before and after, so a test must close what it opens. The resolver cases read files
 * from a temporary directory named by ETC.
 */
#include "utl/utlsock.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/testkit.h"
#include "utl/utlmem.h"

namespace {

static const char module_name[] = "utlsock_test";

// TRUE when a TCP listener could bind the port on every address now.
bool port_is_free(int port) {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    // Without address reuse, old connections still winding down on the port could make the bind
    // fail, although a TCP listener from the library, which sets the same option, would get it.
    setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The address was zero-initialised, so sin_addr is INADDR_ANY and a socket bound to the port
    // on just one interface already makes the bind fail.
    bool free = bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(probe);
    return free;
}

using testkit::free_port;

// Gives the port in host byte order, or -1 when the descriptor has no readable socket name. It
// also serves for ports the kernel picked itself, as on the sending UDP sockets.
int local_port(int sock) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&address), &size) != 0) return -1;
    return ntohs(address.sin_port);
}

// Asks the kernel whether listen() took effect on the socket; a failing getsockopt counts as not
// listening.
bool is_listening(int sock) {
    int on = 0;
    socklen_t size = sizeof on;
    return getsockopt(sock, SOL_SOCKET, SO_ACCEPTCONN, &on, &size) == 0 && on;
}

// Expects an open descriptor: a failing fcntl returns -1, which has every bit set and would read
// as non-blocking.
bool is_nonblocking(int sock) {
    return (fcntl(sock, F_GETFL) & O_NONBLOCK) != 0;
}

bool is_close_on_exec(int sock) {
    return (fcntl(sock, F_GETFD) & FD_CLOEXEC) != 0;
}

// Waits until the descriptor is ready for the events (bounded).
bool wait_for(int sock, short events) {
    pollfd item{sock, events, 0};
    // poll also returns 1 for an error or a hang-up that was not asked for, so a refused connect
    // counts as ready too. Callers that care read SO_ERROR afterwards. A time-out after 5 seconds
    // or a poll error gives false.
    return poll(&item, 1, 5000) == 1;
}

// Every test leaves the settings, descriptors and tracked memory as it
// found them.
class SockTest : public testkit::MemoryTest {
  protected:
    // Runs once, ahead of the first test of the suite, because the resolver takes up RES_OPTIONS
    // when it initialises. One attempt of one second then bounds the wait for each name server.
    static void SetUpTestSuite() {
        // A name that cannot resolve must fail fast, network or not.
        setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
    }
    void SetUp() override {
        MemoryTest::SetUp();
        // Counted after the base class has set itself up, so that anything it opens belongs to the
        // baseline and not to the test.
        descriptors = testkit::open_descriptors();
        ASSERT_GT(descriptors, 0);
        ip_portbase = 0;
        ip_passive = 0;
        ip_nonblock = TRUE;
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT has left a test half way, so the settings are
        // put back here and not at the end of each test.
        ip_portbase = 0;
        ip_passive = 0;
        ip_nonblock = TRUE;
        EXPECT_EQ(testkit::open_descriptors(), descriptors) << "descriptor leaked";
        MemoryTest::TearDown();
    }

    // Number of open descriptors when the test began; TearDown expects the same number again.
    int descriptors = 0;
};

TEST_F(SockTest, ListenerIsShiftedByThePortBaseAndRefusesASecondOne) {
    int base = 0;
    // Port 80 itself usually needs privileges, so a base is sought that moves it to a free high
    // port. The first try is 80 + 20000 = 20080 and the last is 80 + 59996 = 60076, still inside
    // the 16-bit range.
    for (int candidate = 20000; candidate < 60000; candidate += 1111)
        if (port_is_free(80 + candidate)) {
            base = candidate;
            break;
        }
    ASSERT_NE(base, 0) << "no free port found";
    ip_portbase = base;

    int listener = passive_TCP("80", 5);
    ASSERT_NE(listener, -1) << connect_errlist[connect_error()];
    EXPECT_EQ(connect_error(), 0);
    EXPECT_EQ(local_port(listener), 80 + base);
    EXPECT_TRUE(is_listening(listener));
    EXPECT_TRUE(is_nonblocking(listener));
    EXPECT_TRUE(is_close_on_exec(listener));
    EXPECT_STREQ(socket_localaddr(listener), "0.0.0.0");

    // The second listener fails only at the bind, when its socket already exists. An unchanged
    // count shows that the failing path closes that socket.
    int before = testkit::open_descriptors();
    EXPECT_EQ(passive_TCP("80", 5), -1);
    EXPECT_EQ(connect_error(), 7);
    EXPECT_STREQ(connect_errlist[connect_error()], "Port is already used by another server");
    EXPECT_STREQ(sockmsg(), strerror(EADDRINUSE)); // the bind's error survives the clean-up
    EXPECT_EQ(testkit::open_descriptors(), before);

    // A named service is shifted the same way.
    const servent *http = getservbyname("http", "tcp");
    // s_port is in network byte order. The services database may lack http or give it another
    // port, and then this part is skipped, as the expected numbers hold for 80 alone.
    if (http != nullptr && ntohs(static_cast<uint16_t>(http->s_port)) == 80) {
        // The numeric listener still holds the shifted port, so error 7 shows that the name leads
        // to the same port. Only after the close can the name be bound itself.
        EXPECT_EQ(passive_TCP("http", 5), -1);
        EXPECT_EQ(connect_error(), 7);
        EXPECT_EQ(close_socket(listener), 0);
        listener = passive_TCP("http", 5);
        ASSERT_NE(listener, -1);
        EXPECT_EQ(local_port(listener), 80 + base);
    }
    EXPECT_EQ(close_socket(listener), 0);
}

// Address reuse lets a TCP listener restart over old connections; on UDP it
// would let two sockets share one local port and take each other's answers.
TEST_F(SockTest, AddressReuseIsForTcpOnly) {
    const struct {
        const char *protocol;
        int reuse;
    } cases[] = {{"tcp", 1}, {"udp", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.protocol);
        const int sock = create_socket(c.protocol);
        ASSERT_GE(sock, 0);
        // Starts at -1 so that a value the kernel did not write cannot pass for "off" in the UDP
        // row.
        int on = -1;
        socklen_t size = sizeof on;
        ASSERT_EQ(getsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, &size), 0);
        // Compared as truth values, because a system may report an enabled option as some non-zero
        // number other than 1.
        EXPECT_EQ(on != 0, c.reuse != 0);
        close(sock);
    }
}

TEST_F(SockTest, PortOutsideTheRangeIsRefused) {
    struct Case {
        int32_t base;
        const char *service;
    };
    // The port is the service number plus the base, and the sum has to lie between 1 and 65535. In
    // the third row 65456 + 80 = 65536, whose low 16 bits are 0; in the fourth 65616 + 80 = 65696,
    // whose low 16 bits are 160. A check made after narrowing to 16 bits would miss the second of
    // these.
    const Case cases[] = {
        {0, "0"},            // nothing to listen on
        {0, "no-such-name"}, // neither a known name nor a number
        {65536 - 80, "80"},  // 65536 must not wrap to 0
        {65536 + 80, "80"},  // nor to 160
        {-80, "80"},         // 0
        {-100, "80"},        // below 0
        {0, "70000"},        // too big alone
        {0, "-1"},
        {INT32_MAX, "80"}, // no overflow either
        {INT32_MIN, "-80"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.service) + " base " + std::to_string(c.base));
        ip_portbase = c.base;
        // Cleared for each row, so that the 3 expected below must come from this call and cannot
        // be left over from the row before.
        connect_error_value = 0;
        int sock = passive_TCP(c.service, 5);
        EXPECT_EQ(sock, -1);
        // The failed expectation does not end the test, so an unexpected socket is closed here to
        // keep TearDown from reporting a leak on top.
        if (sock != -1) close(sock);
        EXPECT_EQ(connect_error(), 3);
        EXPECT_STREQ(connect_errlist[3], "Service or port not known");
    }
}

TEST_F(SockTest, PassiveAddressBindsOneCallOnly) {
    int port = free_port();
    ip_passive = inet_addr("127.0.0.2");
    int first = passive_TCP(std::to_string(port).c_str(), 5);
    ASSERT_NE(first, -1) << connect_errlist[connect_error()];
    // passive_TCP uses the setting up and sets it back to 0, so it has to be assigned again before
    // each listener that needs a particular address.
    EXPECT_EQ(ip_passive, 0u);
    EXPECT_STREQ(socket_localaddr(first), "127.0.0.2");

    // The next call binds every address: the port taken on 127.0.0.2 clashes.
    EXPECT_EQ(passive_TCP(std::to_string(port).c_str(), 5), -1);
    EXPECT_EQ(connect_error(), 7);
    int second = passive_TCP(std::to_string(free_port()).c_str(), 5);
    ASSERT_NE(second, -1);
    EXPECT_STREQ(socket_localaddr(second), "0.0.0.0");
    close_socket(first);
    close_socket(second);
}

TEST_F(SockTest, AcceptedConnectionIsNonBlockingAndKnowsBothEnds) {
    int port = free_port();
    ip_passive = htonl(INADDR_LOOPBACK);
    int listener = passive_TCP(std::to_string(port).c_str(), 5);
    ASSERT_NE(listener, -1);
    // The listener is non-blocking, so an empty queue gives -1 with EAGAIN at once; a blocking one
    // would hang the test here.
    EXPECT_EQ(accept_socket(listener), -1); // nothing pending
    EXPECT_EQ(errno, EAGAIN);

    int client = connect_TCP("127.0.0.1", std::to_string(port).c_str());
    ASSERT_NE(client, -1) << connect_errlist[connect_error()];
    EXPECT_TRUE(is_nonblocking(client));
    EXPECT_TRUE(is_close_on_exec(client));
    // A non-blocking connect may return before the handshake is done. Accepting without this wait
    // could find the queue still empty.
    ASSERT_TRUE(wait_for(listener, POLLIN));
    int server = accept_socket(listener);
    ASSERT_NE(server, -1);
    EXPECT_TRUE(is_nonblocking(server));
    EXPECT_TRUE(is_close_on_exec(server));

    // Writability marks the end of the client's connect. Before that the client may have no peer
    // address yet, and the write further down could fail.
    ASSERT_TRUE(wait_for(client, POLLOUT));
    EXPECT_STREQ(socket_peeraddr(server), "127.0.0.1");
    EXPECT_STREQ(socket_localaddr(server), "127.0.0.1");
    sockaddr_in peer{};
    // The null buffer with size 0 asks for the address alone, without a host name.
    ASSERT_EQ(get_peer_addr(client, &peer, nullptr, 0), 0);
    EXPECT_EQ(ntohs(peer.sin_port), port);

    EXPECT_EQ(write_TCP(client, "ping", 4), 4);
    ASSERT_TRUE(wait_for(server, POLLIN));
    // Zeroed and larger than the message, so the four bytes read are followed by a terminator and
    // can be compared as a string.
    char buffer[8] = {};
    EXPECT_EQ(read_TCP(server, buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "ping");

    EXPECT_EQ(close_socket(client), 0);
    // Closing the client makes the server side readable, which is how the end of the stream
    // arrives; the read then returns 0 and not -1.
    ASSERT_TRUE(wait_for(server, POLLIN));
    EXPECT_EQ(read_TCP(server, buffer, sizeof buffer), 0); // end of stream
    EXPECT_EQ(close_socket(server), 0);
    EXPECT_EQ(close_socket(listener), 0);
}

// A server's listener holds a burst of clients that nobody accepts yet:
// every connect completes, and every client is accepted afterwards.
TEST_F(SockTest, ServerListenerHoldsABurstOfClients) {
    int port = free_port();
    ip_passive = htonl(INADDR_LOOPBACK);
    // The queue length is what this test is about: the connects below all happen before the first
    // accept, so the kernel has to keep the finished connections waiting.
    int listener = passive_TCP(std::to_string(port).c_str(), LISTEN_QUEUE_MAX);
    ASSERT_NE(listener, -1) << connect_errlist[connect_error()];
    std::vector<int> clients;
    for (int i = 0; i < 64; i++) {
        int client = connect_TCP("127.0.0.1", std::to_string(port).c_str());
        EXPECT_NE(client, -1) << connect_errlist[connect_error()];
        if (client != -1) clients.push_back(client);
    }
    for (size_t i = 0; i < clients.size(); i++) {
        SCOPED_TRACE("client " + std::to_string(i));
        int error = -1;
        socklen_t size = sizeof error;
        // On Linux a connect that finds the queue full stays in progress while its request is
        // repeated. The loop stops at the first such client, as waiting up to 5 seconds for each
        // of the others would only add delay.
        if (!wait_for(clients[i], POLLOUT)) {
            ADD_FAILURE() << "the connect waits for room in the queue";
            break;
        }
        // Readiness alone does not prove success, since a failed connect is reported as ready too;
        // SO_ERROR tells the two apart.
        EXPECT_EQ(getsockopt(clients[i], SOL_SOCKET, SO_ERROR, &error, &size), 0);
        EXPECT_EQ(error, 0);
    }
    size_t accepted = 0;
    // The count bounds the loop when all goes well, and the time-out in wait_for bounds it when
    // connections are missing, so a shortfall shows as a wrong count and not as a hang.
    while (accepted < clients.size() && wait_for(listener, POLLIN)) {
        int server = accept_socket(listener);
        if (server == -1) break;
        close_socket(server);
        accepted++;
    }
    EXPECT_EQ(accepted, clients.size());
    for (int client : clients) close_socket(client);
    close_socket(listener);
}

TEST_F(SockTest, ReverseLookupNameIsCutToTheBuffer) {
    int port = free_port();
    ip_passive = htonl(INADDR_LOOPBACK);
    int listener = passive_TCP(std::to_string(port).c_str(), 1);
    ASSERT_NE(listener, -1);

    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char expected[NI_MAXHOST];
    // The expected name comes from the same system the library asks. NI_NAMEREQD makes the call
    // fail when there is no name, where it would otherwise return the numeric address as text; an
    // empty string then stands for "no name".
    if (getnameinfo(reinterpret_cast<sockaddr *>(&loopback), sizeof loopback, expected,
                    sizeof expected, nullptr, 0, NI_NAMEREQD) != 0)
        expected[0] = '\0';

    char name[8];
    // The filler shows which bytes were written. With size 4 the library may use indexes 0 to 3: a
    // name such as "localhost" becomes "loc" plus the terminator, and index 4 must still hold '#'.
    memset(name, '#', sizeof name);
    sockaddr_in address{};
    ASSERT_EQ(get_sock_addr(listener, &address, name, 4), 0);
    EXPECT_EQ(ntohs(address.sin_port), port);
    if (expected[0] != '\0')
        EXPECT_EQ(std::string(name), std::string(expected).substr(0, 3));
    else
        EXPECT_EQ(name[0], '#'); // nothing found: left as it was
    EXPECT_EQ(name[4], '#');
    close_socket(listener);
}

TEST_F(SockTest, UnreadableAddressesAreNoAddress) {
    // Three kinds of bad input are prepared: a descriptor that is open but no socket, a socket
    // without a peer, and a number that is no longer open.
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    int unconnected = socket(AF_INET, SOCK_STREAM, 0);
    int closed = socket(AF_INET, SOCK_STREAM, 0);
    // The kernel hands out the lowest free number, so opening another descriptor later in this
    // test could bring this one back to life and spoil the checks on it.
    close(closed);

    EXPECT_STREQ(socket_peeraddr(closed), "0.0.0.0");
    EXPECT_STREQ(socket_localaddr(closed), "0.0.0.0");
    EXPECT_STREQ(socket_peeraddr(pipe_ends[0]), "0.0.0.0");
    EXPECT_STREQ(socket_peeraddr(unconnected), "0.0.0.0");
    sockaddr_in address{};
    EXPECT_EQ(get_peer_addr(pipe_ends[0], &address, nullptr, 0), -1);

    // close_socket touches only live sockets.
    EXPECT_FALSE(socket_is_alive(closed));
    EXPECT_FALSE(socket_is_alive(pipe_ends[0]));
    EXPECT_TRUE(socket_is_alive(unconnected));
    // A dead descriptor or a non-socket is passed over and still reported as 0, so callers need
    // not test first.
    EXPECT_EQ(close_socket(closed), 0);
    EXPECT_EQ(close_socket(pipe_ends[0]), 0);
    // F_GETFD succeeds only on an open descriptor, which proves that the pipe end was left alone.
    // The test therefore closes both ends itself.
    EXPECT_NE(fcntl(pipe_ends[0], F_GETFD), -1) << "a pipe was closed";
    EXPECT_EQ(close_socket(unconnected), 0);
    EXPECT_FALSE(socket_is_alive(unconnected));
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

TEST_F(SockTest, EndPointsAndUnknownHosts) {
    struct Case {
        const char *host;
        const char *service;
        int result;
        const char *address;
        int port;
    };
    // Longer than a DNS name may be, which is at most 255 characters. It must be declared before
    // the table, which keeps a pointer into it.
    const std::string too_long(256, 'a');
    const Case cases[] = {
        {nullptr, "8080", 0, "127.0.0.1", 8080},        {"", "8080", 0, "127.0.0.1", 8080},
        {"10.1.2.3", "53", 0, "10.1.2.3", 53},          {"localhost", "21", 0, "127.0.0.1", 21},
        {"no-such-host.invalid", "80", -1, nullptr, 0}, {too_long.c_str(), "80", -1, nullptr, 0},
    };
    ip_portbase = 8000; // outgoing ports are never shifted
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host ? c.host : "(null)");
        sockaddr_in address{};
        EXPECT_EQ(address_end_point(c.host, c.service, "tcp", &address), c.result);
        if (c.result == 0) {
            EXPECT_EQ(connect_error(), 0);
            EXPECT_STREQ(sock_ntoa(address.sin_addr.s_addr), c.address);
            EXPECT_EQ(ntohs(address.sin_port), c.port);
        } else {
            // The malformed long name and the name that does not resolve end in the same code, so
            // callers see one "unknown host" error.
            EXPECT_EQ(connect_error(), 2);
        }
    }
    const servent *http = getservbyname("http", "tcp");
    if (http != nullptr) {
        sockaddr_in address{};
        ASSERT_EQ(address_end_point("127.0.0.1", "http", "tcp", &address), 0);
        // Both sides are in network byte order, so they are compared without conversion. The port
        // base is still 8000 here, so this also shows that a named service is not shifted for
        // outgoing use.
        EXPECT_EQ(address.sin_port, http->s_port);
    }

    EXPECT_EQ(connect_TCP("no-such-host.invalid", "80"), -1);
    EXPECT_EQ(connect_error(), 2);
    EXPECT_STREQ(connect_errlist[2], "Host is not known");
}

TEST_F(SockTest, RefusedConnectFailsAfterItsAttempts) {
    // Blocking, so the refusal shows at once on every attempt.
    ip_nonblock = FALSE;
    // Nobody listens on a port that was just found free, so the loopback interface answers the
    // connect with a refusal and no outside network is involved.
    int port = free_port();
    EXPECT_EQ(connect_TCP("127.0.0.1", std::to_string(port).c_str()), -1);
    EXPECT_EQ(connect_error(), 6);
    // errno still has to hold the connect's own error after the library has closed its sockets.
    EXPECT_EQ(errno, ECONNREFUSED);

    sockaddr_in address;
    // build_sockaddr takes address and port in host byte order, so INADDR_LOOPBACK goes in without
    // htonl, unlike the values given to ip_passive.
    build_sockaddr(&address, INADDR_LOOPBACK, static_cast<dbyte>(port));
    EXPECT_EQ(connect_TCP_fast(&address), -1);
    EXPECT_EQ(connect_error(), 6);

    // Non-blocking, a connect may still be in progress; any failure shows
    // on the socket.
    ip_nonblock = TRUE;
    int sock = connect_TCP_fast(&address);
    // Either outcome is allowed: the kernel may refuse within the call, giving -1 and code 6, or
    // later, when the error waits on the socket and is fetched with SO_ERROR.
    if (sock != -1) {
        ASSERT_TRUE(wait_for(sock, POLLOUT));
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size);
        EXPECT_EQ(error, ECONNREFUSED);
        close_socket(sock);
    } else {
        EXPECT_EQ(connect_error(), 6);
    }
}

TEST_F(SockTest, ConnectToAPreparedAddressAndAPeer) {
    int port = free_port();
    ip_passive = htonl(INADDR_LOOPBACK);
    int listener = passive_TCP(std::to_string(port).c_str(), 5);
    ASSERT_NE(listener, -1);
    sockaddr_in address;
    build_sockaddr(&address, INADDR_LOOPBACK, static_cast<dbyte>(port));
    EXPECT_STREQ(sock_ntoa(address.sin_addr.s_addr), "127.0.0.1");

    int fast = connect_TCP_fast(&address);
    ASSERT_NE(fast, -1);
    // Changed only after the listener and the first client exist, so those two stay non-blocking
    // while the sockets handled from here on are expected to block.
    ip_nonblock = FALSE;
    int plain = socket(AF_INET, SOCK_STREAM, 0);
    // This blocking connect cannot deadlock the single thread: the kernel completes the handshake
    // from the listener's queue, before anything is accepted.
    EXPECT_EQ(connect_to_peer(plain, &address), 0);
    EXPECT_FALSE(is_nonblocking(plain));
    ASSERT_TRUE(wait_for(listener, POLLIN));
    int first = accept_socket(listener);
    // The accepted socket follows ip_nonblock as it stands at the accept, not the mode of its
    // listener, which was opened as non-blocking.
    EXPECT_FALSE(is_nonblocking(first));
    ASSERT_TRUE(wait_for(listener, POLLIN));
    int second = accept_socket(listener);
    EXPECT_NE(first, -1);
    EXPECT_NE(second, -1);
    for (int sock : {fast, plain, first, second, listener}) close_socket(sock);
}

TEST_F(SockTest, DatagramsCarryTheirSender) {
    // UDP and TCP ports are separate, so the free port has to be sought with the socket type that
    // will use it.
    int port = free_port(SOCK_DGRAM);
    ip_passive = htonl(INADDR_LOOPBACK);
    int receiver = passive_UDP(std::to_string(port).c_str());
    ASSERT_NE(receiver, -1) << connect_errlist[connect_error()];
    EXPECT_FALSE(is_listening(receiver));
    EXPECT_EQ(local_port(receiver), port);

    int sender = connect_UDP("127.0.0.1", std::to_string(port).c_str());
    ASSERT_NE(sender, -1);
    EXPECT_EQ(write_TCP(sender, "one", 3), 3);
    sockaddr_in destination;
    build_sockaddr(&destination, INADDR_LOOPBACK, static_cast<dbyte>(port));
    int other = connect_UDP_fast(&destination);
    ASSERT_NE(other, -1);
    // The first sender relies on the address fixed by its connect and uses write_TCP; this one
    // names the destination with the datagram.
    EXPECT_EQ(write_UDP(other, "two", 3, &destination), 3);

    for (int from : {sender, other}) {
        ASSERT_TRUE(wait_for(receiver, POLLIN));
        char buffer[8] = {};
        sockaddr_in source{};
        // One read takes one datagram, so the result is 3 although the buffer has room for 8 and a
        // second message may be waiting.
        EXPECT_EQ(read_UDP(receiver, buffer, sizeof buffer, &source), 3);
        EXPECT_STREQ(buffer, from == sender ? "one" : "two");
        // Neither sender chose a port, so the kernel assigned one. Matching it against the
        // reported source ties each message to the socket that sent it.
        EXPECT_EQ(ntohs(source.sin_port), local_port(from));
        EXPECT_STREQ(sock_ntoa(source.sin_addr.s_addr), "127.0.0.1");
    }
    for (int sock : {sender, other, receiver}) close_socket(sock);
}

TEST_F(SockTest, SelectWaitsForReadiness) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    fd_set reads;
    FD_ZERO(&reads);
    FD_SET(pair[0], &reads);
    // A zero time-out makes select look once and return 0 straight away, as nothing has been
    // written yet.
    timeval timeout{0, 0};
    EXPECT_EQ(sock_select(pair[0] + 1, &reads, nullptr, nullptr, &timeout), 0);
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    // select leaves only the ready descriptors in the set, so the bit is gone after the time-out
    // and has to be set again. The time-out is assigned afresh as well, since Linux may change it.
    FD_SET(pair[0], &reads);
    timeout = {1, 0};
    EXPECT_EQ(sock_select(pair[0] + 1, &reads, nullptr, nullptr, &timeout), 1);
    EXPECT_STREQ(socket_localaddr(pair[0]), "0.0.0.0"); // not an internet socket
    close(pair[0]);
    close(pair[1]);
}

TEST(SockMaskTest, FirstMatchingPatternDecides) {
    // A mask is a list of patterns separated by blanks, tabs or commas, read from the left. The
    // first one that matches decides, a leading '!' turns it into a refusal, and an address that
    // matches none is refused.
    struct Case {
        const char *address;
        const char *mask;
        Bool permitted;
    };
    const Case cases[] = {
        {"10.1.2.3", "10.1.*", TRUE},
        {"10.1.2.3", "10.1.2.3", TRUE},
        {"10.1.2.30", "10.1.2.3, 10.2.*", FALSE}, // a pattern ends where the address ends
        {"10.1.2.3", "10.1.2.30", FALSE},
        {"10.0.0.1", "!10.0.0.1 *", FALSE},
        {"10.0.0.2", "!10.0.0.1 *", TRUE},
        {"10.0.0.1", "!10.0.0.1,*", FALSE},
        {"10.0.0.2", " ,\t!10.0.0.1,,  *, ", TRUE},
        {"10.0.0.1", "", FALSE},
        {"10.0.0.1", " , ", FALSE},
        {"10.0.0.1", "10.0.0.2", FALSE}, // nothing matches
        {"192.168.1.5", "192.168.*", TRUE},
        {"192.168.", "192.168.*", FALSE},     // nothing left for the star
        {"192.168.1.5", "192.168.*.9", TRUE}, // after the star nothing counts
        {"10.0.0.1", "*", TRUE},
        {"", "*", FALSE},
        {"10.0.0.12", "!10.0.0.1", FALSE},  // open case: a prefix is no match
        {"10.0.0.12", "!10.0.0.1 ", FALSE}, // the same with a separator behind
        {"10.0.0.12", "!10.0.0.1*", FALSE}, // negated star refuses
        {"10.0.0.12", "10.0.0.1*", TRUE},
        {"10.0.0.1", "10.0.0.1* !10.0.0.1", FALSE}, // "*" needs an address character
        {"0.0.0.0", "*", FALSE},                    // an unreadable address never passes
        {"0.0.0.0", "0.0.0.0", FALSE},
        {"0.0.0.0", "0.*", FALSE},
        {"ABC", "abc", FALSE}, // case matters
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("'") + c.address + "' against '" + c.mask + "'");
        EXPECT_EQ(socket_is_permitted(c.address, c.mask), c.permitted);
    }
}

TEST(SockMaskTest, WellFormedPatterns) {
    // Validity is stricter than matching. The matcher accepts "192.168.*.9" and ignores what
    // follows the star, while a pattern like "10.*.0.1" is rejected here. Without a star a pattern
    // needs four numbers of at most 255 each.
    const struct {
        const char *mask;
        Bool valid;
    } cases[] = {
        {"127.0.0.1", TRUE},
        {"*", TRUE},
        {"!10.0.0.1, 10.*  192.168.1*", TRUE},
        {"", TRUE}, // admits nobody, but is a mask
        {" , ", TRUE},
        {"127.0.0.l", FALSE}, // a letter for a one
        {"127.0.0", FALSE},   // an address cut short
        {"127.0.0.1.5", FALSE},
        {"10..0.1", FALSE},
        {"256.0.0.1", FALSE},
        {"1000.0.0.1", FALSE},
        {"10.*.0.1", FALSE}, // nothing after the star counts
        {"!", FALSE},
        {"127.0.0.1 x", FALSE},
        {"10.0.0.1;", FALSE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(socket_mask_valid(c.mask), c.valid);
    }
}

// Runs with ETC naming a temporary directory; restores the variable.
class ResolverFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/utlsock_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        etc.set(dir.c_str());
        descriptors = testkit::open_descriptors();
    }
    void TearDown() override {
        // Compared before the clean-up, so the count reflects the test and not the removal of the
        // directory.
        EXPECT_EQ(testkit::open_descriptors(), descriptors) << "descriptor leaked";
        etc.restore();
        std::filesystem::remove_all(dir);
    }
    void write_resolv(const std::string &text) { testkit::write_file(dir + "/resolv.conf", text); }

    testkit::ScopedEnv etc{"ETC"};
    int descriptors = 0;
    std::string dir;
};

TEST_F(ResolverFilesTest, NameServersAreIPv4LinesUpToTheCapacity) {
    write_resolv("# resolver\n"
                 "nameserver 2001:0db8:85a3:0000:0000:8a2e:0370:7334\n"
                 "nameserver ::1\n"
                 "  nameserver 10.9.9.9\n"
                 "# nameserver 10.8.8.8\n"
                 "; nameserver 10.7.7.7\n"
                 "nameserver10.6.6.6\n"
                 "search example.invalid\n"
                 "nameserver 10.0.0.1\r\n"
                 "nameserver\t10.0.0.2   # second\n"
                 "nameserver 1.2.3.4.5.6.7.8\n"
                 "nameserver 100.100.100.1001\n" // its first 15 characters would pass
                 "nameserver 10.0.0.3\n"
                 "nameserver 10.0.0.4\n"
                 "nameserver 10.0.0.5\n");
    sockaddr_in servers[4];
    // One slot more than the capacity passed below, filled with a marker, so that a write past the
    // third entry would show.
    memset(servers, 0xEE, sizeof servers);
    ASSERT_EQ(get_name_server(servers, 3), 3);
    const char *expected[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(servers[i].sin_family, AF_INET);
        EXPECT_EQ(ntohs(servers[i].sin_port), 53);
        EXPECT_STREQ(sock_ntoa(servers[i].sin_addr.s_addr), expected[i]);
    }
    EXPECT_EQ(reinterpret_cast<const unsigned char *>(&servers[3])[0], 0xEE); // capacity kept

    sockaddr_in all[8];
    // With room to spare the result is the number found, not the capacity, and entries keep the
    // order of the file.
    EXPECT_EQ(get_name_server(all, 8), 5);
    EXPECT_STREQ(sock_ntoa(all[4].sin_addr.s_addr), "10.0.0.5");
}

TEST_F(ResolverFilesTest, NoResolverFileGivesNoServer) {
    sockaddr_in servers[3];
    // The directory is still empty here, so the file is missing; a missing file and an empty one
    // both count as zero servers and not as an error.
    EXPECT_EQ(get_name_server(servers, 3), 0);
    write_resolv("");
    EXPECT_EQ(get_name_server(servers, 3), 0);
}

TEST_F(ResolverFilesTest, HostsFileFollowsETC) {
    EXPECT_EQ(std::string(get_host_file()), dir + "/hosts");
    // The longest directory that still fits: 1017 characters plus the 6 of "/hosts" and the
    // terminator make 1024 bytes. One more character falls back to /etc/hosts, so the path is
    // never cut short.
    const std::string longest(1017, 'e');
    setenv("ETC", longest.c_str(), 1);
    EXPECT_EQ(std::string(get_host_file()), longest + "/hosts");
    setenv("ETC", (longest + "e").c_str(), 1);
    EXPECT_STREQ(get_host_file(), "/etc/hosts");
    setenv("ETC", "", 1);
    EXPECT_STREQ(get_host_file(), "/etc/hosts");
    unsetenv("ETC");
    EXPECT_STREQ(get_host_file(), "/etc/hosts");
}

TEST(SockHostTest, LocalHostNameAndAddresses) {
    uint32_t mem_start = mem_used();
    const char *name = get_hostname();
    ASSERT_NE(name, nullptr);
    EXPECT_GT(strlen(name), 0u);
    // Compares the pointers, not the text: a second call must hand out the same buffer.
    EXPECT_EQ(get_hostname(), name); // filled once

    qbyte *addresses = get_hostaddrs();
    // The machine's own name need not resolve, so a null list is a valid outcome, and get_hostaddr
    // then has to fall back to loopback.
    if (addresses != nullptr) {
        EXPECT_NE(addresses[0], 0u);
        EXPECT_EQ(addresses[0], get_hostaddr());
        size_t count = 0;
        while (addresses[count] != 0) count++;
        // The list ends with a zero entry that counts towards its size: two addresses take three
        // entries. The caller owns the block and frees it.
        EXPECT_EQ(mem_size(addresses), (count + 1) * sizeof(qbyte));
        mem_free(addresses);
    } else {
        EXPECT_EQ(get_hostaddr(), htonl(INADDR_LOOPBACK));
    }
    EXPECT_EQ(mem_used(), mem_start);
}

// The interfaces' addresses come as the system lists them; the host's own
// addresses are the resolver's first, then the interfaces', each once.
TEST(SockHostTest, InterfaceAndOwnAddresses) {
    uint32_t mem_start = mem_used();
    std::vector<qbyte> system;
    struct ifaddrs *interfaces = nullptr;
    ASSERT_EQ(getifaddrs(&interfaces), 0);
    // An interface may have no address at all, so ifa_addr is tested before its family is read.
    for (const struct ifaddrs *item = interfaces; item; item = item->ifa_next)
        if (item->ifa_addr && item->ifa_addr->sa_family == AF_INET) {
            const qbyte address =
                reinterpret_cast<const sockaddr_in *>(item->ifa_addr)->sin_addr.s_addr;
            // An address found on several interfaces is kept once, at its first place, because the
            // comparison below covers order as well as content.
            if (std::find(system.begin(), system.end(), address) == system.end())
                system.push_back(address);
        }
    freeifaddrs(interfaces);

    // Copies a zero-terminated list into a vector and frees it, so the pointer must not be used
    // afterwards. The null check is repeated in the loop because a failed EXPECT does not stop the
    // function.
    auto listed = [](qbyte *list) {
        std::vector<qbyte> found;
        EXPECT_NE(list, nullptr);
        for (qbyte *scan = list; scan && *scan; scan++) found.push_back(*scan);
        mem_free(list);
        return found;
    };
    const std::vector<qbyte> interface_list = listed(get_interface_addrs());
    EXPECT_EQ(interface_list, system);
    EXPECT_NE(std::find(interface_list.begin(), interface_list.end(), htonl(INADDR_LOOPBACK)),
              interface_list.end());

    std::vector<qbyte> expected;
    if (qbyte *named = get_hostaddrs()) {
        for (qbyte *scan = named; *scan; scan++) expected.push_back(*scan);
        mem_free(named);
    }
    for (qbyte address : system)
        if (std::find(expected.begin(), expected.end(), address) == expected.end())
            expected.push_back(address);
    EXPECT_EQ(listed(get_own_addrs()), expected);
    EXPECT_EQ(mem_used(), mem_start);
}

// A death test runs each call in a child process, so the abort does not end the test program. The
// "threadsafe" style starts the program anew for that child, which avoids trouble with threads
// alive at a fork.
TEST(SockDeathTest, MissingArgumentsAbort) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct Case {
        const char *what;
        std::function<void()> run;
    };
    // Captured by reference in one of the rows, so it has to outlive the table.
    sockaddr_in address{};
    const Case cases[] = {
        {"empty service", [] { passive_TCP("", 5); }},
        {"null service", [] { passive_TCP(nullptr, 5); }},
        {"queue length 0", [] { passive_TCP("80", 0); }},
        {"empty protocol", [] { passive_socket("80", "", 1); }},
        {"no address without a service",
         [] { connect_socket("h", nullptr, "tcp", nullptr, 1, 0); }},
        {"end point without service", [&] { address_end_point("h", "", "tcp", &address); }},
        {"get_peer_addr without address", [] { get_peer_addr(0, nullptr, nullptr, 0); }},
        {"read_UDP without sender", [] { read_UDP(0, nullptr, 0, nullptr); }},
        {"write_UDP without destination", [] { write_UDP(0, nullptr, 0, nullptr); }},
        {"select without time-out", [] { sock_select(0, nullptr, nullptr, nullptr, nullptr); }},
        {"mask test without address", [] { socket_is_permitted(nullptr, "*"); }},
        {"mask test without mask", [] { socket_is_permitted("1.2.3.4", nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The pattern fixes the module but not the line number, so the library can be edited
        // without touching this test. A crash without the assertion message would not match.
        EXPECT_DEATH(c.run(), "Assertion failed: utlsock, line [0-9]+");
    }
}

} // namespace
