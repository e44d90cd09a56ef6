// The socket layer: listening sockets on a port shifted by a process-wide
// base, non-blocking accepts and connects, address and host-name
// conversions, address masks, the resolver's name servers and hosts file,
// and the number of the last socket-layer failure with its texts.
//
// IPv4 only. Results that point to static text last until the next call of
// the same function.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include <netinet/in.h>
#include <sys/select.h>
#include <sys/types.h>

#include "utl/utlsyst.h"

// Added to the port of every listening socket (never to outgoing ones).
extern int32_t ip_portbase;
// When TRUE, every socket made, connected or accepted here is non-blocking.
extern Bool ip_nonblock;
// Local address (network order) for the next listening socket only; that
// call resets it to 0 (any address).
extern qbyte ip_passive;
// Number of the last socket-layer failure; its text is connect_errlist[n].
extern int32_t connect_error_value;
extern const char *const connect_errlist[9];

// Listening and connecting. Sockets are descriptors; -1 is the failure.
// The queue length a server's listener asks for: listen() cuts it to the
// system's largest (net.core.somaxconn), so a burst of clients waits there
// instead of being refused.
constexpr int LISTEN_QUEUE_MAX = INT_MAX;
int passive_TCP(const char *service, int queue_length);
int passive_UDP(const char *service);
int passive_socket(const char *service, const char *protocol, int queue_length);
int create_socket(const char *protocol);
int prepare_socket(int sock);
int connect_socket(const char *host, const char *service, const char *protocol,
                   const struct sockaddr_in *address, int attempts, int delay);
int connect_TCP(const char *host, const char *service);
int connect_UDP(const char *host, const char *service);
int connect_TCP_fast(const struct sockaddr_in *address);
int connect_UDP_fast(const struct sockaddr_in *address);
int connect_to_peer(int sock, const struct sockaddr_in *address);
int address_end_point(const char *host, const char *service, const char *protocol,
                      struct sockaddr_in *address);
// Host address and port in host order.
void build_sockaddr(struct sockaddr_in *address, qbyte host, dbyte port);
int accept_socket(int sock);
int close_socket(int sock);
int connect_error(void);
int sock_init(void);
int sock_term(void);

// Data transfer.
ssize_t read_TCP(int sock, void *buffer, size_t length);
ssize_t write_TCP(int sock, const void *buffer, size_t length);
ssize_t read_UDP(int sock, void *buffer, size_t length, struct sockaddr_in *sender);
ssize_t write_UDP(int sock, const void *buffer, size_t length,
                  const struct sockaddr_in *destination);
int sock_select(int count, fd_set *read_set, fd_set *write_set, fd_set *error_set,
                struct timeval *timeout);
Bool socket_is_alive(int sock);
int socket_nodelay(int sock);

// Addresses and names. An address that cannot be read is "0.0.0.0".
const char *socket_localaddr(int sock);
const char *socket_peeraddr(int sock);
int get_sock_addr(int sock, struct sockaddr_in *address, char *name, size_t name_size);
int get_peer_addr(int sock, struct sockaddr_in *address, char *name, size_t name_size);
const char *sock_ntoa(qbyte address);
const char *get_hostname(void);
qbyte get_hostaddr(void);
qbyte *get_hostaddrs(void);
// The IPv4 addresses of the host's interfaces (network order), in the
// system's interface order, each once, ending with 0: a tracked array the
// caller owns, holding only the 0 when there are none; NULL without memory.
qbyte *get_interface_addrs(void);
// The host's own addresses: those of get_hostaddrs, then those of the
// interfaces, each once; the same form as get_interface_addrs.
qbyte *get_own_addrs(void);
const char *sockmsg(void);
Bool socket_is_permitted(const char *address, const char *mask);
// TRUE when every pattern of the mask is well formed: an optional "!", then
// a whole dotted address (four numbers up to 255), or the start of one
// ending in "*" ("*", "10.*", "192.168.1*"). An empty mask is well formed.
Bool socket_mask_valid(const char *mask);
const char *get_host_file(void);
int get_name_server(struct sockaddr_in *servers, int capacity);
