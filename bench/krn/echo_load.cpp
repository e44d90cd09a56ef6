// Load for krnecho's benchmark (bench/krn/echo_bench.py builds and runs it):
//
//   echo_load serve <file>                       a plain blocking server: per connection it
//                                                reads the command line, then reads the file
//                                                32 KB at a time and sends each block; prints
//                                                its port on the first line
//   echo_load get <port> <clients> <line> <size> that many clients at once send the line and
//                                                read until the server closes; prints MB/s
//   echo_load rtt <port> <idle> <rounds>         opens idle ECHO connections, then times 1-byte
//                                                round trips on one more; prints µs per trip
//
// Every failure ends the program with status 1 and a line on stderr.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs one of three modes picked by the first argument; the serving mode and the two client modes
// run as separate processes that meet on a loopback TCP port. The clients connect first and start
// the clock afterwards, so connection set-up stays out of the figures. Sockets are blocking, and a
// system call failure caught by a check goes to one exit routine that prints errno's text, so
// helpers return only on success. That exit ends the whole process, even when called from a client
// thread.
[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "echo_load: %s: %s\n", what, strerror(errno));
    exit(1);
}

// The steady clock does not jump when the system time is set, so an interval cannot come out
// negative.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Returns once the kernel has taken all the bytes. MSG_NOSIGNAL turns a closed peer into an EPIPE
// error, which reaches fail() instead of killing the process silently by SIGPIPE.
void send_all(int sock, const char *data, size_t size) {
    while (size > 0) {
        ssize_t sent = send(sock, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            fail("send");
        }
        // send may take only part: if 20000 of 32768 bytes go, the next pass offers the remaining
        // 12768.
        data += sent;
        size -= static_cast<size_t>(sent);
    }
}

int connect_to(int port) {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) fail("connect");
    return sock;
}

int serve(const char *file) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is still zero here, so the kernel picks a free one; getsockname then writes it back
    // into address for printing.
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, 4096) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        fail("listen");
    printf("%d\n", ntohs(address.sin_port));
    // Output to a pipe is buffered in full, and the loop below does not return, so without the
    // flush a waiting reader would not see the port.
    fflush(stdout);

    std::vector<char> block(32768);
    for (;;) {
        int client = accept(listener, NULL, NULL);
        if (client < 0) fail("accept");
        for (char c = 0; c != '\n';) // the command line; its words do not matter here
            if (recv(client, &c, 1, 0) != 1) break;
        // Opened anew for each connection, so every client gets the file from its first byte.
        int handle = open(file, O_RDONLY);
        if (handle < 0) fail("open");
        for (;;) {
            ssize_t got = read(handle, block.data(), block.size());
            if (got < 0) fail("read");
            if (got == 0) break;
            send_all(client, block.data(), static_cast<size_t>(got));
        }
        close(handle);
        // The close is what tells the client that the reply is complete, as no length is sent.
        close(client);
    }
}

int get(int port, int clients, const std::string &line, long long size) {
    std::vector<int> socks;
    for (int i = 0; i < clients; i++) socks.push_back(connect_to(port));
    // Sized before the threads start and never resized, so each thread can add to its own element
    // without a lock; the totals are read only after the joins.
    std::vector<long long> received(static_cast<size_t>(clients), 0);
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    // i is captured by value because the loop changes it while threads run; the rest is captured
    // by reference and outlives them through the joins.
    for (int i = 0; i < clients; i++)
        threads.emplace_back([&, i] {
            std::string request = line + "\n";
            send_all(socks[i], request.data(), request.size());
            std::vector<char> buffer(1 << 18);
            for (;;) {
                ssize_t got = recv(socks[i], buffer.data(), buffer.size(), 0);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) fail("recv");
                if (got == 0) break;
                received[static_cast<size_t>(i)] += got;
            }
            close(socks[i]);
        });
    for (auto &thread : threads) thread.join();
    double took = seconds_since(start);
    long long total = 0;
    for (int i = 0; i < clients; i++) {
        // size is the expected count per client, not the total; one short or long reply means no
        // rate is printed.
        if (received[static_cast<size_t>(i)] != size) {
            fprintf(stderr, "echo_load: client %d received %lld bytes of %lld\n", i,
                    received[static_cast<size_t>(i)], size);
            return 1;
        }
        total += received[static_cast<size_t>(i)];
    }
    // Megabytes are decimal: 4 clients receiving 1000000 bytes each in 0.5 s give 8.0 MB/s.
    printf("%.1f MB/s (%lld bytes in %.2f s)\n", static_cast<double>(total) / took / 1e6, total,
           took);
    return 0;
}

int rtt(int port, int idle, int rounds) {
    std::vector<int> idlers;
    for (int i = 0; i < idle; i++) {
        idlers.push_back(connect_to(port));
        send_all(idlers.back(), "ECHO\n", 5);
    }
    int sock = connect_to(port);
    const int on = 1;
    // Without this, Nagle's algorithm could hold back a one-byte send while earlier data is
    // unacknowledged, and the wait would count as trip time.
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    send_all(sock, "ECHO\n", 5);
    // The next byte leaves only after the previous one is back, so trips never overlap.
    auto trip = [&] {
        char c = 'x';
        send_all(sock, &c, 1);
        if (recv(sock, &c, 1, MSG_WAITALL) != 1) fail("recv");
    };
    for (int i = 0; i < 100; i++) trip(); // every connection accepted and settled
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; i++) trip();
    double took = seconds_since(start);
    // Seconds become microseconds per trip: 0.05 s over 1000 rounds prints 50.0.
    printf("%.1f us per round trip (%d idle connections, %d trips)\n", took / rounds * 1e6, idle,
           rounds);
    close(sock);
    for (int s : idlers) close(s);
    return 0;
}

} // namespace

int main(int argc, char *argv[]) {
    // argc counts the program name too, so get with its four operands needs 6. The command line
    // must arrive as a single argument, quoted if it holds spaces.
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 3) return serve(argv[2]);
    if (mode == "get" && argc == 6)
        return get(atoi(argv[2]), atoi(argv[3]), argv[4], atoll(argv[5]));
    if (mode == "rtt" && argc == 5) return rtt(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
    fprintf(stderr, "usage: echo_load serve <file> | get <port> <clients> <line> <size> | "
                    "rtt <port> <idle> <rounds>\n");
    return 1;
}
