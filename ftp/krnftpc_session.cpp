// The FTP control agent's connections: the host of the control socket's
// local address, the client's address check, the greeting, one command
// line read from the client, and the data thread's end with the
// connection's.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ftp/krnftpc_priv.h"
#include "ftp/krnftpd.h"
#include "krn/krnmsg.h"
#include "server/krnhttpl.h"
#include "utl/utlmem.h"
#include "utl/utlsock.h"

static const char module_name[] = "krnftpc_session";

namespace krnftpc {

namespace {

enum {
    TIMEOUT_MIN = 1000, // centiseconds of idle time-out at least, when there is one
};

// Writes the reply for the reply index; the socket agent answers the write.
void write_reply(THREAD *thread, FTP_REPLY reply) {
    tcb->connection.reply = reply;
    const size_t size = ftpc_return_message(&tcb->connection, buffer, sizeof buffer);
    lsend_write(&sockq, self(thread), NULL, NULL, NULL, 0, 0, static_cast<qbyte>(tcb->socket),
                static_cast<dbyte>(size), reinterpret_cast<const byte_t *>(buffer), 0);
}

// A dotted address as a number in host order; 0 when it is none.
qbyte host_order(const char *address) {
    in_addr parsed{};
    return inet_pton(AF_INET, address, &parsed) == 1 ? ntohl(parsed.s_addr) : 0;
}

} // namespace

void resolve_ip_virtual_host(THREAD *) {
    FTP_VHOST *host = ftpc_vhost_resolve(socket_localaddr(tcb->socket));
    // A restart released the hosts before this connection began.
    if (host == NULL) {
        raise_exception(Exception_Event);
        return;
    }
    inherit_vhost(host);
}

void initialise_client_thread(THREAD *) {
    const HTTP_SETTINGS &settings = *tcb->settings;
    FTP_CONNECTION &session = tcb->connection;
    const long seconds = settings.ftp.timeout.count();
    long timeout = seconds > 0 && seconds < 0xFFFFFFFF / 100 ? seconds * 100 : 0;
    if (timeout > 0 && timeout < TIMEOUT_MIN) timeout = TIMEOUT_MIN;
    session.timeout = static_cast<qbyte>(timeout);
    session.passive_address =
        host_order(settings.ftp.force_ip ? settings.ftp.ipaddress : socket_localaddr(tcb->socket));
    session.passive_port_base = static_cast<dbyte>(settings.ftp.data_port);
    session.control_port = control_port;
    tcb->start_time = time_now();
    tcb->summary = CONNECTION_SUMMARY{1, tcb->socket, "(Logging in)", ""};
    tcb->input = static_cast<char *>(mem_alloc(INPUT_SIZE + 1));
    if (tcb->input == NULL) {
        sendfmt(&operq, ERROR, "krnftpc: out of memory");
        raise_exception(Exception_Event);
        return;
    }
    memset(tcb->input, 0, INPUT_SIZE + 1);
}

void check_client_ip_allowed(THREAD *) {
    const char *mask =
        strcmp(tcb->webmask, "local") == 0 ? socket_localaddr(tcb->socket) : tcb->webmask;
    // The local address is a static text that the peer's look-up reuses.
    char allowed[64];
    snprintf(allowed, sizeof allowed, "%s", mask);
    if (mask != tcb->webmask) mask = allowed;
    if (!socket_is_permitted(socket_peeraddr(tcb->socket), mask))
        raise_exception(Unauthorised_Event);
}

void write_service_ready(THREAD *thread) {
    write_reply(thread, FTP_REPLY_220);
}

void write_service_unavailable(THREAD *thread) {
    write_reply(thread, FTP_REPLY_421);
    event_wait(); // the write's answer, or the connection's end
}

void prepare_to_get_input(THREAD *) {
    tcb->input_count = 0;
}

void read_ftp_request(THREAD *) {
    const size_t room = INPUT_SIZE - static_cast<size_t>(tcb->input_count);
    // A full buffer without a line end counts as a closed connection.
    const ssize_t got = room > 0 ? read_TCP(tcb->socket, tcb->input + tcb->input_count, room) : 0;
    if (got > 0) {
        tcb->input_count += static_cast<int>(got);
        tcb->input[tcb->input_count] = '\0';
        return;
    }
    if (got == 0 || errno == ECONNRESET || errno == EPIPE)
        raise_exception(Sock_Closed_Event);
    else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        raise_exception(Sock_Retry_Event);
    else
        raise_exception(Sock_Error_Event);
}

void check_if_more_input(THREAD *) {
    if (memchr(tcb->input, '\n', static_cast<size_t>(tcb->input_count)) == NULL)
        raise_exception(Sock_Retry_Event);
}

void cancel_data_thread(THREAD *thread) {
    char name[24];
    snprintf(name, sizeof name, "%ld", thread->thread_id);
    if (THREAD *data = thread_lookup(KRNFTPD_AGENT, name))
        send_signal(&data->queue->qid, FTPD_CLOSECTRL);
}

} // namespace krnftpc
