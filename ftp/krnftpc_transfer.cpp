// The FTP control agent's transfers: PORT and PASV, the requests of RETR,
// STOR, APPE, LIST and NLST to the data agent, its answers, the commands
// typed while a transfer runs, and ABOR. The data connection itself is
// the data agent's (ftp/krnftpd.h).
#include <cstring>

#include "ftp/krnftpc_priv.h"
#include "ftp/krnftpd.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"

static const char module_name[] = "krnftpc_transfer";

namespace krnftpc {

namespace {

// The largest limit an upload request carries below "no limit".
constexpr int64_t LIMIT_MAX = static_cast<int64_t>(FTPD_NO_LIMIT) - 1;

qbyte control_id(THREAD *thread) {
    return static_cast<qbyte>(thread->thread_id);
}

// A passive listener still waiting ends, so that no later PASV finds its
// port or its thread taken; the data connection is to be named again.
void drop_data_connection(THREAD *thread) {
    FTP_CONNECTION &session = tcb->connection;
    if (session.passive) cancel_data_thread(thread);
    session.passive = 0;
    session.data_host = 0;
    session.data_port = 0;
}

// The next transfer needs a new PORT or PASV, and a new REST.
void drop_data_settings(THREAD *thread) {
    drop_data_connection(thread);
    tcb->connection.restart_offset = 0;
}

// A transfer is over (ended, failed or aborted): its settings go. The
// input the transfer state asked for needs no flush: the reader's next
// request replaces it at the socket agent, and an answer of it already
// sent reaches a state that drops it. (A flush would also drop a reply
// still waiting to be written.)
void transfer_over(THREAD *thread) {
    // The data thread is gone or going: nothing of it to end.
    tcb->connection.passive = 0;
    drop_data_settings(thread);
}

// A transfer command refused before its request: the listing made for it
// goes, and so does a passive listener made for it.
void refuse(THREAD *thread, Event event) {
    ftpc_drop_listing(&tcb->connection);
    drop_data_settings(thread);
    raise_exception(event);
}

// The request has gone: the connection waits for its answers.
void transfer_sent(int result, bool upload) {
    tcb->connection.connected = 0;
    tcb->uploading = upload;
    tcb->abort_sent = false;
    if (result != 0) {
        // The data agent will never answer: the transfer has failed.
        sendfmt(&operq, ERROR, "krnftpc: out of memory");
        tcb->connection.reply = FTP_REPLY_451;
        raise_exception(Error_Event);
    }
}

qbyte upload_limit(int64_t limit) {
    return limit < 0 ? FTPD_NO_LIMIT : static_cast<qbyte>(limit < LIMIT_MAX ? limit : LIMIT_MAX);
}

// The size of the connection's file; -1 when there is no such file.
int64_t existing_size(void) {
    const char *file = tcb->connection.file;
    if (file == NULL || !file_exists(file) || file_is_directory(file)) return -1;
    return get_file_size(file);
}

} // namespace

// -- PORT and PASV -----------------------------------------------------------------------

void get_data_port(THREAD *thread) {
    FTP_CONNECTION &session = tcb->connection;
    const bool passive = session.passive != 0;
    if (!ftpc_get_port(&session) || !passive) return;
    // PORT after PASV: the listener ends and the transfer goes active.
    cancel_data_thread(thread);
    session.passive = 0;
}

void open_passive_data_connection(THREAD *thread) {
    FTP_CONNECTION &session = tcb->connection;
    // A second PASV: the first listener ends before the next one opens. A
    // REST before the PASV still holds for the transfer after it.
    drop_data_connection(thread);
    // The listener takes the address the client reached, and that client alone.
    if (lsend_ftpd_passive(&dataq, self(thread), NULL, NULL, NULL, 0, control_id(thread),
                           session.passive_port_base, session.passive_address,
                           host_order(session.client_address),
                           host_order(session.server_address)) != 0)
        raise_exception(Error_Event);
}

void make_open_passive_message(THREAD *thread) {
    FTP_CONNECTION &session = tcb->connection;
    KRN_FTPD_PASS_OK_RECORD *listener = NULL;
    const EVENT *event = thread->event;
    if (decode_krn_ftpd_pass_ok(event->body, event->body_size, &listener) != 0) {
        cancel_data_thread(thread);
        raise_exception(Error_Event);
        return;
    }
    session.passive = 1;
    session.data_host = listener->host;
    session.data_port = listener->port;
    free_krn_ftpd_pass_ok(&listener);
}

KRNFTPC_REPLY_MODULE(write_open_passive_okay, FTP_REPLY_227)

void write_open_passive_failed(THREAD *thread) {
    drop_data_connection(thread);
    write_reply(thread, FTP_REPLY_425);
}

// -- Listings ----------------------------------------------------------------------------

namespace {
void make_listing(THREAD *thread, Bool full) {
    if (ftpc_make_listing(&tcb->connection, full)) return;
    sendfmt(&operq, ERROR, "krnftpc: could not make a listing in the temporary directory");
    tcb->connection.reply = FTP_REPLY_451;
    drop_data_settings(thread);
    raise_exception(Error_Event);
}
} // namespace

void make_full_directory_listing(THREAD *thread) {
    make_listing(thread, TRUE);
}

void make_brief_directory_listing(THREAD *thread) {
    make_listing(thread, FALSE);
}

// -- The requests --------------------------------------------------------------------------

void check_ready_for_file_transfer(THREAD *thread) {
    const FTP_CONNECTION &session = tcb->connection;
    if (!session.passive && session.data_host == 0 && session.data_port == 0)
        refuse(thread, Unexpected_Event);
}

void send_put_data_file_request(THREAD *thread) {
    FTP_CONNECTION &session = tcb->connection;
    if (!session.temp_listing &&
        !(ftpc_permissions(&session, session.file, TRUE) & FTP_ACCESS_GET)) {
        refuse(thread, Unauthorised_Event);
        return;
    }
    transfer_sent(lsend_ftpd_put_file(&dataq, self(thread), NULL, NULL, NULL, 0, control_id(thread),
                                      session.passive, session.type, session.file,
                                      static_cast<qbyte>(session.restart_offset), session.data_host,
                                      session.data_port, session.pipe),
                  false);
}

void send_get_data_file_request(THREAD *thread) {
    FTP_CONNECTION &session = tcb->connection;
    const int64_t existing = existing_size();
    // A new name takes the upload right; a file there, the put right.
    const dbyte rights = ftpc_permissions(&session, session.file, TRUE);
    const bool allowed = (rights & FTP_ACCESS_PUT) || (existing < 0 && !file_exists(session.file) &&
                                                       (rights & FTP_ACCESS_UPLOAD));
    if (!allowed) {
        refuse(thread, Unauthorised_Event);
        return;
    }
    const int64_t limit = ftpc_store_limit(&session, existing, session.restart_offset);
    if (limit == FTP_OVER_QUOTA) {
        refuse(thread, Over_Quota_Event);
        return;
    }
    session.size_before_append = 0;
    transfer_sent(lsend_ftpd_get_file(&dataq, self(thread), NULL, NULL, NULL, 0, control_id(thread),
                                      session.passive, session.type, session.file,
                                      static_cast<qbyte>(session.restart_offset), session.data_host,
                                      session.data_port, upload_limit(limit), session.pipe),
                  true);
}

void send_append_data_file_request(THREAD *thread) {
    FTP_CONNECTION &session = tcb->connection;
    if (!(ftpc_permissions(&session, session.file, TRUE) & FTP_ACCESS_PUT)) {
        refuse(thread, Unauthorised_Event);
        return;
    }
    const int64_t limit = ftpc_append_limit(&session);
    if (limit == FTP_OVER_QUOTA) {
        refuse(thread, Over_Quota_Event);
        return;
    }
    const int64_t existing = existing_size();
    session.size_before_append = existing > 0 ? existing : 0;
    transfer_sent(lsend_ftpd_append_file(&dataq, self(thread), NULL, NULL, NULL, 0,
                                         control_id(thread), session.passive, session.type,
                                         session.file, session.data_host, session.data_port,
                                         upload_limit(limit), session.pipe),
                  true);
}

// -- The data agent's answers ------------------------------------------------------------

void write_data_connected(THREAD *thread) {
    tcb->connection.connected = 1;
    write_reply(thread, FTP_REPLY_150);
}

void set_transfer_ended(THREAD *thread) {
    tcb->connection.reply = FTP_REPLY_226;
    transfer_over(thread);
}

// 425 when the data connection was never open, 426 when it broke.
void set_transfer_failed(THREAD *thread) {
    tcb->connection.reply = tcb->connection.connected ? FTP_REPLY_426 : FTP_REPLY_425;
    transfer_over(thread);
}

// The transfer's last reply. The data agent's end can overtake its report
// of the connection (the end is answered first): the 150 then goes just
// before the 226, and the late report finds no transfer to answer.
void write_transfer_reply(THREAD *thread) {
    const FTP_CONNECTION &session = tcb->connection;
    const auto reply = static_cast<FTP_REPLY>(session.reply);
    write_reply(thread, reply,
                reply == FTP_REPLY_226 && !session.connected ? FTP_REPLY_150 : FTP_REPLY_COUNT);
}

void account_upload(FTPC_TCB *block) {
    if (!block->uploading) return;
    block->uploading = false;
    FTP_CONNECTION &session = block->connection;
    const int64_t size = session.file ? get_file_size(session.file) : -1;
    ftpc_upload_ended(&session, size > 0 ? size : 0,
                      strcmp(session.verb, "APPE") == 0 ? TRUE : FALSE);
}

void get_uploaded_file_size(THREAD *) {
    account_upload(tcb);
}

void check_if_temporary_file(THREAD *) {
    ftpc_drop_listing(&tcb->connection);
}

void send_abort_to_data_connection(THREAD *thread) {
    tcb->abort_sent = true;
    lsend_ftpd_abort(&dataq, self(thread), NULL, NULL, NULL, 0, control_id(thread));
}

void write_transfer_aborted(THREAD *thread) {
    transfer_over(thread);
    write_reply(thread, FTP_REPLY_451);
}

// A refusal of the transfer rows: no transfer follows on these settings.
void clear_data_settings(THREAD *thread) {
    drop_data_settings(thread);
}

// -- Commands while a transfer runs --------------------------------------------------------

// The transfer's command line, verb and reply stay its own while a
// command typed meanwhile is read and answered.
void keep_transfer_record(THREAD *) {
    mem_strfree(&tcb->transfer_request);
    tcb->transfer_request = tcb->last_request;
    tcb->last_request = NULL;
    memcpy(tcb->transfer_verb, tcb->connection.verb, sizeof tcb->transfer_verb);
    tcb->transfer_reply = tcb->connection.reply;
}

// Back to the transfer state the command came from, the transfer's record
// restored; after ABOR the transfer state goes on to wait for its end.
void return_to_transfer(THREAD *thread) {
    mem_strfree(&tcb->last_request);
    tcb->last_request = tcb->transfer_request;
    tcb->transfer_request = NULL;
    tcb->summary.request = tcb->last_request;
    memcpy(tcb->connection.verb, tcb->transfer_verb, sizeof tcb->connection.verb);
    tcb->connection.reply = tcb->transfer_reply;
    tcb->connection.argument = NULL;
    dialog_pop(thread, tcb->abort_sent ? Abort_Event : Return_Event);
}

} // namespace krnftpc
