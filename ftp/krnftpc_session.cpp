// The FTP control agent's connections: the host of the control socket's
// local address, the client's address check, the greeting, the command
// reader with its idle time-out, the replies, and the data thread's end
// with the connection's.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ftp/krnftpc_priv.h"
#include "ftp/krnftpd.h"
#include "krn/krnmsg.h"
#include "krn/krntime.h"
#include "server/krnhttpl.h"
#include "utl/utlmem.h"
#include "utl/utlsock.h"

static const char module_name[] = "krnftpc_session";

namespace krnftpc {

namespace {

enum {
    TIMEOUT_MIN = 1000, // centiseconds of idle time-out at least, when there is one
};

} // namespace

qbyte host_order(const char *address) {
    in_addr parsed{};
    return inet_pton(AF_INET, address, &parsed) == 1 ? ntohl(parsed.s_addr) : 0;
}

void write_reply(THREAD *thread, FTP_REPLY reply, FTP_REPLY before) {
    size_t size = 0;
    if (before != FTP_REPLY_COUNT) {
        tcb->connection.reply = before;
        size = ftpc_return_message(&tcb->connection, buffer, sizeof buffer);
    }
    tcb->connection.reply = reply;
    size += ftpc_return_message(&tcb->connection, buffer + size, sizeof buffer - size);
    lsend_write(&sockq, self(thread), NULL, NULL, NULL, 0, 0, static_cast<qbyte>(tcb->socket),
                static_cast<dbyte>(size), reinterpret_cast<const byte_t *>(buffer), 0);
}

int64_t monotonic_ms(void) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool client_allowed(void) {
    const char *mask =
        strcmp(tcb->webmask, "local") == 0 ? socket_localaddr(tcb->socket) : tcb->webmask;
    // The local address is a static text that the peer's look-up reuses.
    char allowed[64];
    snprintf(allowed, sizeof allowed, "%s", mask);
    if (mask != tcb->webmask) mask = allowed;
    return socket_is_permitted(socket_peeraddr(tcb->socket), mask) != FALSE;
}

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
    tcb->start_ms = monotonic_ms();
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
    if (!client_allowed()) raise_exception(Unauthorised_Event);
}

KRNFTPC_REPLY_MODULE(write_service_ready, FTP_REPLY_220)

void write_service_unavailable(THREAD *thread) {
    write_reply(thread, FTP_REPLY_421);
    event_wait(); // the write's answer, or the connection's end
}

void write_time_out_message(THREAD *thread) {
    write_service_unavailable(thread);
}

void write_closing_connection(THREAD *thread) {
    write_reply(thread, FTP_REPLY_221);
    event_wait();
}

// The replies of a command, each from the connection's record.
void write_return_message(THREAD *thread) {
    write_reply(thread, static_cast<FTP_REPLY>(tcb->connection.reply));
    // Before the sign-off that ends the connection, the reply must be out.
    if (thread->the_event == Error_Event) event_wait();
}

KRNFTPC_REPLY_MODULE(write_user_logged_in, FTP_REPLY_230)
KRNFTPC_REPLY_MODULE(write_invalid_password, FTP_REPLY_530)
KRNFTPC_REPLY_MODULE(write_invalid_command, FTP_REPLY_500)
KRNFTPC_REPLY_MODULE(write_unsupported_command, FTP_REPLY_502)
KRNFTPC_REPLY_MODULE(write_unexpected_command, FTP_REPLY_503)
KRNFTPC_REPLY_MODULE(write_name_of_system, FTP_REPLY_215)
KRNFTPC_REPLY_MODULE(write_working_directory, FTP_REPLY_257)
KRNFTPC_REPLY_MODULE(write_help_message, FTP_REPLY_214)

bool drop_taken_line(void) {
    const int taken = tcb->line_length < tcb->input_count ? tcb->line_length : tcb->input_count;
    if (taken > 0)
        memmove(tcb->input, tcb->input + taken, static_cast<size_t>(tcb->input_count - taken));
    tcb->input_count -= taken;
    tcb->line_length = 0;
    tcb->input[tcb->input_count] = '\0';
    return memchr(tcb->input, '\n', static_cast<size_t>(tcb->input_count)) != NULL;
}

// The line just taken leaves the buffer; a whole line behind it is taken
// at once, without waiting for input.
void prepare_to_get_input(THREAD *) {
    if (drop_taken_line()) raise_exception(Return_Event);
}

void set_time_out(THREAD *thread) {
    if (tcb->connection.timeout != 0)
        lsend_alarm(&timeq, self(thread), NULL, NULL, NULL, 0, 0, tcb->connection.timeout, 0, NULL);
}

void flush_time_out(THREAD *thread) {
    if (tcb->connection.timeout != 0)
        event_send(&timeq, self(thread), FLUSH, NULL, 0, NULL, NULL, NULL, 0);
}

void dialog_call(THREAD *thread) {
    dialog_push(thread);
}

void dialog_return(THREAD *thread) {
    dialog_pop(thread, Return_Event);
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
