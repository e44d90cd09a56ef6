// A DKTX peer for the benchmark: several connections to the DKTX port, each
// registered under one name, each answering every request with the same
// page of the given size. One thread waits on all of them with poll().
//
// Usage: dktx_peer <DKTX port> <name> <connections> <page bytes>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What one connection has read of its current request.
struct Connection {
    int sock;
    std::string input;
};

bool send_all(int sock, const std::string &data) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t done = send(sock, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (done <= 0) return false;
        sent += static_cast<size_t>(done);
    }
    return true;
}

int connect_to(int port, const std::string &name) {
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) return -1;
    const int on = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!send_all(sock, name + "\xff\xff")) return -1;
    char answer[2];
    if (recv(sock, answer, 2, MSG_WAITALL) != 2 || memcmp(answer, "OK", 2) != 0) return -1;
    return sock;
}

// The length of the whole request at the start of the input, or 0 while it
// is incomplete.
size_t request_length(const std::string &input) {
    if (input.size() < 9) return 0;
    const size_t environment = std::stoul(input.substr(0, 9));
    if (input.size() < 18 + environment) return 0;
    const size_t posted = std::stoul(input.substr(9 + environment, 9));
    const size_t total = 18 + environment + posted;
    return input.size() >= total ? total : 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: dktx_peer <DKTX port> <name> <connections> <page bytes>\n");
        return 2;
    }
    const int port = atoi(argv[1]);
    const std::string name = argv[2];
    const int count = atoi(argv[3]);
    const size_t size = static_cast<size_t>(atol(argv[4]));
    std::string page = "Content-type: text/plain\r\n\r\n";
    while (page.size() < size) page += static_cast<char>('a' + page.size() % 26);
    char digits[16];
    snprintf(digits, sizeof digits, "%09zu", page.size());
    const std::string reply = digits + page;

    std::vector<Connection> connections;
    for (int i = 0; i < count; i++) {
        const int sock = connect_to(port, name);
        if (sock < 0) {
            fprintf(stderr, "dktx_peer: could not register\n");
            return 1;
        }
        connections.push_back({sock, ""});
    }
    printf("registered\n");
    fflush(stdout);
    std::vector<pollfd> waits;
    for (const Connection &c : connections) waits.push_back({c.sock, POLLIN, 0});
    char buffer[65536];
    for (;;) {
        if (poll(waits.data(), waits.size(), -1) < 0) return 1;
        for (size_t i = 0; i < waits.size(); i++) {
            if (!waits[i].revents) continue;
            const ssize_t got = recv(waits[i].fd, buffer, sizeof buffer, 0);
            if (got <= 0) return 0; // the server has ended
            std::string &input = connections[i].input;
            input.append(buffer, static_cast<size_t>(got));
            while (size_t length = request_length(input)) {
                input.erase(0, length);
                if (!send_all(waits[i].fd, reply)) return 0;
            }
        }
    }
}
