#include "utl/utlsock.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "utl/utluid.h"

static const char module_name[] = "utlsock";

int32_t ip_portbase = 0;
Bool ip_nonblock = TRUE;
qbyte ip_passive = 0;
int32_t connect_error_value = 0;

const char *const connect_errlist[9] = {
    "No errors",
    "System does not support sockets",
    "Host is not known",
    "Service or port not known",
    "Protocol not known",
    "Connection failed on socket()",
    "Connection failed on connect()",
    "Port is already used by another server",
    "Connection failed on listen()",
};

enum {
    ERR_NONE = 0,
    ERR_HOST = 2,
    ERR_SERVICE = 3,
    ERR_PROTOCOL = 4,
    ERR_SOCKET = 5,
    ERR_CONNECT = 6,
    ERR_BIND = 7,
    ERR_LISTEN = 8,
};

enum { DNS_PORT = 53, HOST_MAX = 255, ETC_MAX = 1017, TOKEN_MAX = 15 };

static const char default_etc[] = "/etc";
static const char unknown_address[] = "0.0.0.0";

// Closes a socket made for a call that then failed, keeping the errno of
// the step that failed for sockmsg.
static void discard_socket(int sock) {
    int saved = errno;
    close(sock);
    errno = saved;
}

// The decimal value of a service text as atoi reads it, without atoi's
// undefined overflow.
static long service_number(const char *service) {
    long value = strtol(service, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return value;
}

// Dotted text of an address (network order) into a buffer of 16 bytes.
static const char *format_address(char *buffer, size_t size, qbyte address) {
    const unsigned char *part = reinterpret_cast<const unsigned char *>(&address);
    snprintf(buffer, size, "%d.%d.%d.%d", part[0], part[1], part[2], part[3]);
    return buffer;
}

// First IPv4 address of a host name (network order); FALSE when the name
// does not resolve.
static Bool resolve_name(const char *name, qbyte *address) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return FALSE;
    *address = reinterpret_cast<const struct sockaddr_in *>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return TRUE;
}

// The directory of the resolver's files: ETC when set to a usable value.
static const char *etc_directory(void) {
    const char *etc = getenv("ETC");
    if (etc == nullptr || *etc == '\0' || strlen(etc) > ETC_MAX) return default_etc;
    return etc;
}

int passive_TCP(const char *service, int queue_length) {
    sys_check(queue_length >= 1);
    return passive_socket(service, "tcp", queue_length);
}

int passive_UDP(const char *service) {
    return passive_socket(service, "udp", 0);
}

int passive_socket(const char *service, const char *protocol, int queue_length) {
    sys_check(service != nullptr && *service != '\0');
    sys_check(protocol != nullptr && *protocol != '\0');

    connect_error_value = ERR_NONE;
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ip_passive;
    ip_passive = 0;

    set_uid_root();
    const struct servent *entry = getservbyname(service, protocol);
    long port = entry ? static_cast<long>(ntohs(static_cast<uint16_t>(entry->s_port)))
                      : service_number(service);
    port += ip_portbase;
    // A base that pushes the port out of range is a wrong setting, not a
    // port to wrap onto.
    if (port < 1 || port > 65535) {
        connect_error_value = ERR_SERVICE;
        set_uid_user();
        return -1;
    }
    address.sin_port = htons(static_cast<uint16_t>(port));

    int sock = create_socket(protocol);
    if (sock == -1) {
        set_uid_user();
        return -1;
    }
    if (bind(sock, reinterpret_cast<const struct sockaddr *>(&address), sizeof address) != 0) {
        connect_error_value = ERR_BIND;
        discard_socket(sock);
        set_uid_user();
        return -1;
    }
    set_uid_user();

    if (strcmp(protocol, "tcp") == 0 && listen(sock, queue_length) != 0) {
        connect_error_value = ERR_LISTEN;
        discard_socket(sock);
        return -1;
    }
    return sock;
}

int create_socket(const char *protocol) {
    sys_check(protocol != nullptr);
    // The two protocols in use need no database: a host without
    // /etc/protocols still serves.
    int number;
    if (strcmp(protocol, "tcp") == 0)
        number = IPPROTO_TCP;
    else if (strcmp(protocol, "udp") == 0)
        number = IPPROTO_UDP;
    else {
        const struct protoent *entry = getprotobyname(protocol);
        if (entry == nullptr) {
            connect_error_value = ERR_PROTOCOL;
            return -1;
        }
        number = entry->p_proto;
    }
    int type = strcmp(protocol, "udp") == 0 ? SOCK_DGRAM : SOCK_STREAM;
    // Child programs must not inherit the server's sockets.
    int sock = socket(AF_INET, type | SOCK_CLOEXEC, number);
    if (sock == -1) {
        connect_error_value = ERR_SOCKET;
        return -1;
    }
    // Address reuse lets a listener restart over old connections. A UDP
    // socket keeps it off: Linux would give two of them one local port,
    // and answers from a server both talk to would reach either.
    if (type == SOCK_STREAM) {
        int on = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    prepare_socket(sock);
    return sock;
}

int prepare_socket(int sock) {
    if (!ip_nonblock) return 0;
    int flags = fcntl(sock, F_GETFL);
    if (flags == -1) return -1;
    return fcntl(sock, F_SETFL, flags | O_NONBLOCK) == -1 ? -1 : 0;
}

int connect_socket(const char *host, const char *service, const char *protocol,
                   const struct sockaddr_in *address, int attempts, int delay) {
    sys_check(protocol != nullptr && *protocol != '\0');

    connect_error_value = ERR_NONE;
    struct sockaddr_in end_point;
    if (service != nullptr && *service != '\0') {
        if (address_end_point(host, service, protocol, &end_point) != 0) return -1;
    } else {
        sys_check(address != nullptr);
        end_point = *address;
    }

    for (int attempt = 1;; attempt++) {
        int sock = create_socket(protocol);
        if (sock == -1) return -1;
        // A non-blocking connect finishes later; the caller sees it when the
        // socket becomes writable.
        if (connect(sock, reinterpret_cast<const struct sockaddr *>(&end_point),
                    sizeof end_point) == 0 ||
            errno == EINPROGRESS) {
            prepare_socket(sock);
            return sock;
        }
        discard_socket(sock);
        if (attempt >= attempts) {
            connect_error_value = ERR_CONNECT;
            return -1;
        }
        if (delay > 0) sleep(static_cast<unsigned>(delay));
    }
}

int connect_TCP(const char *host, const char *service) {
    return connect_socket(host, service, "tcp", nullptr, 3, 0);
}

int connect_UDP(const char *host, const char *service) {
    return connect_socket(host, service, "udp", nullptr, 3, 0);
}

int connect_TCP_fast(const struct sockaddr_in *address) {
    return connect_socket(nullptr, nullptr, "tcp", address, 1, 0);
}

int connect_UDP_fast(const struct sockaddr_in *address) {
    return connect_socket(nullptr, nullptr, "udp", address, 1, 0);
}

int connect_to_peer(int sock, const struct sockaddr_in *address) {
    sys_check(address != nullptr);
    int result = connect(sock, reinterpret_cast<const struct sockaddr *>(address), sizeof *address);
    int saved = errno;
    prepare_socket(sock);
    errno = saved;
    return result;
}

int address_end_point(const char *host, const char *service, const char *protocol,
                      struct sockaddr_in *address) {
    sys_check(service != nullptr && *service != '\0');
    sys_check(protocol != nullptr && *protocol != '\0');
    sys_check(address != nullptr);

    connect_error_value = ERR_NONE;
    memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;

    const struct servent *entry = getservbyname(service, protocol);
    if (entry != nullptr)
        address->sin_port = static_cast<in_port_t>(entry->s_port);
    else
        address->sin_port = htons(static_cast<uint16_t>(service_number(service)));

    if (host == nullptr || *host == '\0') host = "127.0.0.1";
    if (strlen(host) > HOST_MAX) {
        connect_error_value = ERR_HOST;
        return -1;
    }
    if (inet_pton(AF_INET, host, &address->sin_addr) == 1) return 0;
    qbyte resolved;
    if (!resolve_name(host, &resolved)) {
        connect_error_value = ERR_HOST;
        return -1;
    }
    address->sin_addr.s_addr = resolved;
    return 0;
}

void build_sockaddr(struct sockaddr_in *address, qbyte host, dbyte port) {
    sys_check(address != nullptr);
    memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(host);
    address->sin_port = htons(port);
}

int accept_socket(int sock) {
    int accepted = accept4(sock, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted == -1) return -1;
    prepare_socket(accepted);
    // Servers write a header and then its body: without this the body of a
    // small answer waits for the peer's delayed acknowledgement.
    int on = 1;
    setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return accepted;
}

int close_socket(int sock) {
    if (!socket_is_alive(sock)) return 0;
    shutdown(sock, SHUT_RDWR);
    return close(sock);
}

int connect_error(void) {
    return connect_error_value;
}

int sock_init(void) {
    return 0;
}

int sock_term(void) {
    return 0;
}

ssize_t read_TCP(int sock, void *buffer, size_t length) {
    return read(sock, buffer, length);
}

ssize_t write_TCP(int sock, const void *buffer, size_t length) {
    return write(sock, buffer, length);
}

ssize_t read_UDP(int sock, void *buffer, size_t length, struct sockaddr_in *sender) {
    sys_check(sender != nullptr);
    socklen_t size = sizeof *sender;
    return recvfrom(sock, buffer, length, 0, reinterpret_cast<struct sockaddr *>(sender), &size);
}

ssize_t write_UDP(int sock, const void *buffer, size_t length,
                  const struct sockaddr_in *destination) {
    sys_check(destination != nullptr);
    return sendto(sock, buffer, length, 0, reinterpret_cast<const struct sockaddr *>(destination),
                  sizeof *destination);
}

int sock_select(int count, fd_set *read_set, fd_set *write_set, fd_set *error_set,
                struct timeval *timeout) {
    sys_check(timeout != nullptr);
    return select(count, read_set, write_set, error_set, timeout);
}

Bool socket_is_alive(int sock) {
    int type;
    socklen_t size = sizeof type;
    return getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &size) == 0 ? TRUE : FALSE;
}

int socket_nodelay(int sock) {
    (void)sock;
    return 0;
}

// Fills the address from the socket's own or its peer's name, and the name
// buffer (when given) from a reverse look-up that finds a name.
static int socket_address(int sock, Bool peer, struct sockaddr_in *address, char *name,
                          size_t name_size) {
    sys_check(address != nullptr);
    struct sockaddr_storage storage;
    socklen_t size = sizeof storage;
    struct sockaddr *raw = reinterpret_cast<struct sockaddr *>(&storage);
    int result = peer ? getpeername(sock, raw, &size) : getsockname(sock, raw, &size);
    if (result != 0 || storage.ss_family != AF_INET) return -1;
    memcpy(address, &storage, sizeof *address);

    if (name != nullptr && name_size > 0) {
        char found[NI_MAXHOST];
        if (getnameinfo(raw, sizeof *address, found, sizeof found, nullptr, 0, NI_NAMEREQD) == 0)
            snprintf(name, name_size, "%s", found);
    }
    return 0;
}

int get_sock_addr(int sock, struct sockaddr_in *address, char *name, size_t name_size) {
    return socket_address(sock, FALSE, address, name, name_size);
}

int get_peer_addr(int sock, struct sockaddr_in *address, char *name, size_t name_size) {
    return socket_address(sock, TRUE, address, name, name_size);
}

// An unreadable address is reported as no address at all: taking it for
// the local host would pass an unknown client as a trusted one.
const char *socket_localaddr(int sock) {
    static char text[16];
    struct sockaddr_in address;
    if (get_sock_addr(sock, &address, nullptr, 0) != 0) {
        snprintf(text, sizeof text, "%s", unknown_address);
        return text;
    }
    return format_address(text, sizeof text, address.sin_addr.s_addr);
}

const char *socket_peeraddr(int sock) {
    static char text[16];
    struct sockaddr_in address;
    if (get_peer_addr(sock, &address, nullptr, 0) != 0) {
        snprintf(text, sizeof text, "%s", unknown_address);
        return text;
    }
    return format_address(text, sizeof text, address.sin_addr.s_addr);
}

const char *sock_ntoa(qbyte address) {
    static char text[16];
    return format_address(text, sizeof text, address);
}

const char *get_hostname(void) {
    static char name[1024];
    if (name[0] == '\0') {
        if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
        name[sizeof name - 1] = '\0';
        if (name[0] == '\0') snprintf(name, sizeof name, "%s", "localhost");
    }
    return name;
}

qbyte get_hostaddr(void) {
    qbyte address;
    return resolve_name(get_hostname(), &address) ? address : htonl(INADDR_LOOPBACK);
}

qbyte *get_hostaddrs(void) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(get_hostname(), nullptr, &hints, &found) != 0 || found == nullptr)
        return nullptr;

    size_t count = 0;
    for (const struct addrinfo *item = found; item; item = item->ai_next) count++;
    qbyte *addresses = static_cast<qbyte *>(mem_alloc((count + 1) * sizeof(qbyte)));
    if (addresses != nullptr) {
        // Each address once; 0 would end the list early, so it is left out.
        size_t stored = 0;
        for (const struct addrinfo *item = found; item; item = item->ai_next) {
            qbyte address =
                reinterpret_cast<const struct sockaddr_in *>(item->ai_addr)->sin_addr.s_addr;
            bool seen = address == 0;
            for (size_t i = 0; i < stored && !seen; i++) seen = addresses[i] == address;
            if (!seen) addresses[stored++] = address;
        }
        addresses[stored] = 0;
    }
    freeaddrinfo(found);
    return addresses;
}

// Adds the address to the zero-ended list unless it is 0 or there already;
// the list has room for it.
static void add_address_once(qbyte *list, size_t *count, qbyte address) {
    if (address == 0) return;
    for (size_t i = 0; i < *count; i++)
        if (list[i] == address) return;
    list[(*count)++] = address;
    list[*count] = 0;
}

// Walks the IPv4 interface addresses in the system's order: adds each to
// the list (when given) while it has room; returns how many there are,
// repeats counted.
static size_t interface_addresses(qbyte *list, size_t *count, size_t room) {
    struct ifaddrs *interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) return 0;
    size_t found = 0;
    for (const struct ifaddrs *item = interfaces; item; item = item->ifa_next) {
        if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) continue;
        found++;
        if (list != nullptr && *count < room)
            add_address_once(
                list, count,
                reinterpret_cast<const struct sockaddr_in *>(item->ifa_addr)->sin_addr.s_addr);
    }
    freeifaddrs(interfaces);
    return found;
}

// The given addresses (zero-ended, or NULL for none) and then those of the
// interfaces, each once.
static qbyte *addresses_with_interfaces(const qbyte *first) {
    size_t first_count = 0;
    while (first != nullptr && first[first_count] != 0) first_count++;
    // Interfaces can come and go between the two walks: room for a few more.
    const size_t room = first_count + interface_addresses(nullptr, nullptr, 0) + 8;
    qbyte *list = static_cast<qbyte *>(mem_alloc((room + 1) * sizeof(qbyte)));
    if (list == nullptr) return nullptr;
    size_t count = 0;
    list[0] = 0;
    for (size_t i = 0; i < first_count; i++) add_address_once(list, &count, first[i]);
    interface_addresses(list, &count, room);
    return list;
}

qbyte *get_interface_addrs(void) {
    return addresses_with_interfaces(nullptr);
}

qbyte *get_own_addrs(void) {
    qbyte *named = get_hostaddrs();
    qbyte *own = addresses_with_interfaces(named);
    if (named != nullptr) mem_free(named);
    return own;
}

const char *sockmsg(void) {
    return strerror(errno);
}

static bool is_mask_separator(char ch) {
    return ch == ',' || isspace(static_cast<unsigned char>(ch));
}

// TRUE when the pattern (length given) matches the whole address, or
// reaches "*" while some of the address is left.
static bool pattern_matches(const char *pattern, size_t length, const char *address) {
    for (size_t i = 0;; i++) {
        if (i == length) return address[i] == '\0';
        if (address[i] == '\0') return false;
        if (pattern[i] == '*') return true;
        if (pattern[i] != address[i]) return false;
    }
}

Bool socket_is_permitted(const char *address, const char *mask) {
    sys_check(address != nullptr);
    sys_check(mask != nullptr);
    // An address that could not be read never passes, whatever the mask.
    if (strcmp(address, unknown_address) == 0) return FALSE;

    const char *scan = mask;
    for (;;) {
        while (is_mask_separator(*scan)) scan++;
        if (*scan == '\0') return FALSE;
        const char *pattern = scan;
        while (*scan != '\0' && !is_mask_separator(*scan)) scan++;
        bool refuse = *pattern == '!';
        if (refuse) pattern++;
        if (pattern_matches(pattern, static_cast<size_t>(scan - pattern), address))
            return refuse ? FALSE : TRUE;
    }
}

// A pattern as socket_mask_valid takes it (length given).
static bool pattern_valid(const char *pattern, size_t length) {
    if (length > 0 && pattern[0] == '!') pattern++, length--;
    const bool star = length > 0 && pattern[length - 1] == '*';
    if (star) length--;
    if (length == 0) return star;
    int dots = 0, digits = 0, number = 0;
    for (size_t i = 0; i < length; i++) {
        if (pattern[i] == '.') {
            if (digits == 0 || ++dots > 3) return false;
            digits = number = 0;
        } else if (isdigit(static_cast<unsigned char>(pattern[i]))) {
            number = number * 10 + (pattern[i] - '0');
            if (++digits > 3 || number > 255) return false;
        } else {
            return false;
        }
    }
    return star || (dots == 3 && digits > 0);
}

Bool socket_mask_valid(const char *mask) {
    sys_check(mask != nullptr);
    for (const char *scan = mask;;) {
        while (is_mask_separator(*scan)) scan++;
        if (*scan == '\0') return TRUE;
        const char *pattern = scan;
        while (*scan != '\0' && !is_mask_separator(*scan)) scan++;
        if (!pattern_valid(pattern, static_cast<size_t>(scan - pattern))) return FALSE;
    }
}

const char *get_host_file(void) {
    static char name[1024];
    snprintf(name, sizeof name, "%s/hosts", etc_directory());
    return name;
}

int get_name_server(struct sockaddr_in *servers, int capacity) {
    sys_check(servers != nullptr);
    char name[1024 + sizeof "/resolv.conf"];
    snprintf(name, sizeof name, "%s/resolv.conf", etc_directory());
    FILE *stream = file_open(name, 'r');
    if (stream == nullptr) return 0;

    char line[FILE_LINE_MAX + 1];
    int count = 0;
    while (file_read(stream, line)) {
        if (strncmp(line, "nameserver", 10) != 0) continue;
        const char *scan = line + 10;
        if (!isspace(static_cast<unsigned char>(*scan))) continue;
        while (isspace(static_cast<unsigned char>(*scan))) scan++;
        // Only a dotted IPv4 address names a server here; anything longer
        // (an IPv6 address, say) is not read at all.
        size_t width = 0;
        while (scan[width] != '\0' && !isspace(static_cast<unsigned char>(scan[width]))) width++;
        if (width == 0 || width > TOKEN_MAX) continue;
        char token[TOKEN_MAX + 1];
        memcpy(token, scan, width);
        token[width] = '\0';
        struct in_addr address;
        if (inet_pton(AF_INET, token, &address) != 1) continue;

        if (count >= capacity) break;
        memset(&servers[count], 0, sizeof servers[count]);
        servers[count].sin_family = AF_INET;
        servers[count].sin_port = htons(DNS_PORT);
        servers[count].sin_addr = address;
        count++;
    }
    file_close(stream);
    return count;
}
