// The FTP library: the log entry of a login, a refused login, a file
// command or a transfer, to the access log and, for replies of 421 and
// above, to the error log.
#include <string>

#include "ftp/krnftpl.h"
#include "ftp/krnftpl_priv.h"
#include "server/dvxlogm.h"
#include "server/krnhttpl_help.h"

static const char module_name[] = "krnftpl_log";

namespace {

void send_entry(const FTP_LOG_ENTRY *entry, const LOG_QUEUE_BLOCK *target,
                const FTP_CONNECTION *connection, const std::string &client,
                const std::string &server, const std::string &request) {
    if (target == NULL) return;
    const char *file = connection->file ? connection->file : "";
    lsend_log(&target->queue, entry->sender, NULL, NULL, NULL, 0, client.c_str(), server.c_str(),
              ftpl::user_of(connection), "FTP", request.c_str(), "", entry->request_line,
              ftp_response[connection->reply].code, static_cast<qbyte>(entry->bytes_received),
              static_cast<uint64_t>(connection->file_size > 0 ? connection->file_size : 0),
              entry->duration_ms, "-", connection->email ? connection->email : "", "", file,
              entry->host_name);
}

} // namespace

void ftpc_log_entry(const FTP_CONNECTION *connection, const FTP_LOG_ENTRY *entry) {
    sys_check(connection != NULL && entry != NULL);
    // As the connection began: a client that reset it since is still known.
    const std::string client = connection->client_address;
    const std::string server = connection->server_address;
    const std::string request =
        "ftp://" + client + "/" + (connection->file ? connection->file : "");
    const HTTP_SETTINGS &settings = ftpl::settings_of(connection);
    const bool local = http_local_client(client.c_str(), entry->own_addresses) != FALSE;
    if (!local || settings.ftplog.local)
        send_entry(entry, entry->access_log, connection, client, server, request);
    if (connection->reply > FTP_REPLY_350 && (!local || settings.ftperrlog.local))
        send_entry(entry, entry->error_log, connection, client, server, request);
}
