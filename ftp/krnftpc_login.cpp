// The FTP control agent's logins: USER (with name@host), PASS and the
// delay after a refusal, the session's set-up, the quota lines on the
// console, and the log entry of a command.
#include <cctype>
#include <cstdint>
#include <cstring>

#include "ftp/krnftpc_priv.h"
#include "krn/krnmsg.h"
#include "server/krnhttpl.h"
#include "utl/utlmem.h"

static const char module_name[] = "krnftpc_login";

namespace krnftpc {

namespace {

enum {
    REFUSAL_DELAY = 200, // centiseconds between a refused password and its reply
};
// The refusal's alarm, told apart from the idle alarm of the command reader.
constexpr byte_t REFUSAL_TAG[1] = {'R'};

bool refusal_alarm(const THREAD *thread) {
    const EVENT *event = thread->event;
    KRN_TIME_REPLY_RECORD *alarm = NULL;
    bool refusal = false;
    if (event != NULL && decode_krn_time_reply(event->body, event->body_size, &alarm) == 0)
        refusal = alarm->tag_size == sizeof REFUSAL_TAG && alarm->tag_data &&
                  memcmp(alarm->tag_data, REFUSAL_TAG, sizeof REFUSAL_TAG) == 0;
    free_krn_time_reply(&alarm);
    return refusal;
}

// The replies a row writes after its log entry, where the entry comes first.
struct LoggedReply {
    Event event;
    FTP_REPLY reply;
};
constexpr LoggedReply logged_replies[] = {
    {Quit_Event, FTP_REPLY_221},
    {Not_Found_Event, FTP_REPLY_550},
    {Unauthorised_Event, FTP_REPLY_553},
};

} // namespace

void resolve_user_virtual_host(THREAD *) {
    FTP_CONNECTION &session = tcb->connection;
    tcb->fake_host = false;
    if (!tcb->settings->ftp.user_at_host || session.argument == NULL) return;
    for (char *scan = session.argument; *scan; scan++)
        *scan = static_cast<char>(tolower(static_cast<unsigned char>(*scan)));
    char *at = strchr(session.argument, '@');
    if (at == NULL) return;
    *at = '\0';
    FTP_VHOST *host = ftpc_vhost_lookup(at + 1);
    if (host == NULL) {
        // The usual prompt, then a refusal: a host name is not given away.
        tcb->fake_host = true;
        raise_exception(Invalid_Vhost_Event);
        return;
    }
    inherit_vhost(host);
    if (!client_allowed()) raise_exception(Unauthorised_Event);
}

void check_user_profile(THREAD *) {
    FTP_CONNECTION &session = tcb->connection;
    const bool named = ftpc_get_user(&session) != FALSE;
    // The console reads the summary's name: never the one just replaced.
    if (session.logged_in) tcb->summary.username = session.user_name;
    if (!named || !ftpc_get_password(&session)) {
        session.reply = FTP_REPLY_501;
        raise_exception(Error_Event);
        return;
    }
    if (tcb->fake_host) return; // every password is refused, an empty one too
    the_next_event = *session.password ? Ok_Event : Not_Protected_Event;
}

namespace {
// The password leaves the input buffer once checked.
void forget_password(FTP_CONNECTION &session) {
    if (session.argument && strcmp(session.verb, "PASS") == 0)
        memset(session.argument, 0, strlen(session.argument));
}
} // namespace

void check_user_password(THREAD *) {
    FTP_CONNECTION &session = tcb->connection;
    const bool okay = ftpc_verify_password(&session) != FALSE;
    forget_password(session);
    the_next_event = okay ? Ok_Event : Invalid_Event;
}

void initialise_user_session(THREAD *) {
    FTP_CONNECTION &session = tcb->connection;
    session.logged_in = 1;
    tcb->summary.username = session.user_name;
    mem_strfree(&session.rights_path); // another root, other rights
    if (!ftpc_get_rootdir(&session, tcb->root) || !ftpc_get_pipe(&session)) {
        sendfmt(&operq, ERROR, "krnftpc: out of memory");
        raise_exception(Exception_Event);
        return;
    }
    ftpc_get_quotas(&session);
}

// The refusal waits; on the fake host's path no password was checked. The
// connection reads on meanwhile: a line already behind the password is
// taken at once.
void sleep_after_failed_password(THREAD *thread) {
    FTP_CONNECTION &session = tcb->connection;
    forget_password(session);
    session.logged_in = 0;
    session.reply = FTP_REPLY_530;
    lsend_alarm(&timeq, self(thread), NULL, NULL, NULL, 0, 0, REFUSAL_DELAY, sizeof REFUSAL_TAG,
                REFUSAL_TAG);
    if (drop_taken_line()) the_next_event = Return_Event;
}

// An alarm that crossed the flush meant to drop it is let go where the
// other kind is awaited: an idle alarm during the delay, the refusal's
// alarm once a command has dropped the refusal. The reader then waits on.
void check_refusal_alarm(THREAD *thread) {
    if (!refusal_alarm(thread)) raise_exception(Sock_Retry_Event);
}

void check_idle_alarm(THREAD *thread) {
    if (refusal_alarm(thread)) raise_exception(Sock_Retry_Event);
}

// A command during the delay: 503, and the refusal is dropped with its
// alarm; the client names its user again.
void refuse_command_during_delay(THREAD *thread) {
    event_send(&timeq, self(thread), FLUSH, NULL, 0, NULL, NULL, NULL, 0);
    get_ftp_command(thread);
    the_next_event = NO_EVENT; // the command itself does not run
    write_reply(thread, FTP_REPLY_503);
}

void check_user_quotas(THREAD *) {
    char text[256];
    if (*ftpc_quota_warning(&tcb->connection, text, sizeof text))
        sendfmt(&operq, ERROR, "%s", text);
}

void write_entry_to_logfile(THREAD *thread) {
    FTP_CONNECTION &session = tcb->connection;
    for (const LoggedReply &row : logged_replies)
        if (thread->the_event == row.event) session.reply = row.reply;
    // Only a completed transfer moves bytes.
    if (session.reply == FTP_REPLY_226)
        for (int64_t left = session.file_size; left > 0; left -= INT32_MAX)
            http_count_transfer(static_cast<int32_t>(left < INT32_MAX ? left : INT32_MAX));
    if (tcb->vhost == NULL) return;
    const FTP_LOG_ENTRY entry = {
        self(thread),
        tcb->access_log,
        tcb->error_log,
        tcb->last_request ? tcb->last_request : "",
        tcb->host_name ? tcb->host_name : "",
        tcb->line_length,
        static_cast<qbyte>(monotonic_ms() - tcb->start_ms),
        hostaddrs,
    };
    ftpc_log_entry(&session, &entry);
}

} // namespace krnftpc
