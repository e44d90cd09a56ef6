// The FTP library: the session record and the reply texts.
#include "ftp/krnftpl.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "ftp/krnftpl_priv.h"
#include "server/krnhttpl_list.h"
#include "utl/utlmem.h"
#include "utl/utlsock.h"
#include "utl/utltext.h"
#include "utl/utltron.h"

static const char module_name[] = "krnftpl";

// Indexed by the reply number in the session record, so the rows must keep the order of the
// FTP_REPLY_ constants; a row put in the middle shifts the codes of those after it unless the
// constants move too. The declared size rejects a surplus row at compile time, but a row too few
// would leave a null code at the end. The text is read only by the default branch of
// ftpc_return_message: a reply with a case of its own there takes just the code from here.
const FTP_RESPONSE ftp_response[FTP_REPLY_COUNT] = {
    {"110", ""},
    {"120", "Service ready in %d minutes"},
    {"125", "Data connection already open; transfer starting"},
    {"150", ""},
    {"200", "Command okay"},
    {"202", "Command not implemented"},
    {"211", "System status, or system help reply"},
    {"212", "Directory status"},
    {"213", ""},
    {"214", ""},
    {"215", ""},
    {"220", ""},
    {"221", ""},
    {"225", "Data connection open; no transfer in progress"},
    {"226", "Closing data connection"},
    {"227", ""},
    {"230", ""},
    {"250", "Requested file action okay, completed"},
    {"257", ""},
    {"331", ""},
    {"332", "Need account for login"},
    {"350", ""},
    {"421", "Service not available at present"},
    {"425", "Can't open data connection"},
    {"426", "Connection closed; transfer aborted"},
    {"450", "Requested file action not taken"},
    {"451", "Requested action aborted: local error in processing"},
    {"452", "Command failed - insufficient disk quota"},
    {"500", ""},
    {"501", "Syntax error in parameters or arguments"},
    {"502", ""},
    {"503", ""},
    {"504", "Command not implemented for that parameter"},
    {"530", ""},
    {"532", "Need account for storing files"},
    {"550", ""},
    {"551", "Failed: page type unknown"},
    {"552", "Failed: aborted"},
    {"553", ""},
};

// Puts the record into the state of a new session. The old contents are overwritten, not released,
// so a record that already owns strings must go through ftpc_free_connection first. A socket of 0
// or less stands for no connection, and both addresses then read as zeros.
void ftpc_init_connection(FTP_CONNECTION *connection, int socket) {
    sys_check(connection != NULL);
    *connection = FTP_CONNECTION{};
    // Set after the wipe, which would clear it. ASCII is the type FTP prescribes until the client
    // sends TYPE.
    connection->type = FTP_TYPE_A;
    connection->socket = socket;
    // Each comes in the same static buffer.
    snprintf(connection->client_address, sizeof connection->client_address, "%s",
             socket > 0 ? socket_peeraddr(socket) : "0.0.0.0");
    snprintf(connection->server_address, sizeof connection->server_address, "%s",
             socket > 0 ? socket_localaddr(socket) : "0.0.0.0");
}

void ftpc_free_connection(FTP_CONNECTION *connection) {
    sys_check(connection != NULL);
    // The strings the record owns. A new owned field must be added here or it leaks with each
    // session. The command's argument is not in the list, so its memory is not released by this
    // function.
    char **owned[] = {&connection->file,       &connection->current_dir, &connection->root,
                      &connection->root_given, &connection->user_name,   &connection->password,
                      &connection->email,      &connection->rights_path, &connection->pipe};
    for (char **text : owned) mem_strfree(text);
    // Called when the strings are already released, so this step cannot depend on the user name or
    // the paths in the record.
    ftpc_leave_usage(connection);
}

namespace {

// A reply is built in the caller's buffer; what does not fit is cut.
using Reply = utl::text_builder;

constexpr size_t TRACE_MAX = 100;

// Guards the building of a std::string, which is undefined for a null pointer. A 550 reply to a
// command without an argument thus reads "550 (none): No such file or directory".
const char *text_or_none(const char *text) {
    return text ? text : "(none)";
}

// A client's text as a reply shows it: control characters as "?".
std::string shown(const char *text) {
    // Works on a copy, so the session keeps the client's text as it was sent.
    std::string result = text;
    for (char &ch : result)
        if (static_cast<unsigned char>(ch) < ' ' || ch == 0x7F) ch = '?';
    return result;
}

// A directory as clients parse it: quoted, each '"' within doubled.
std::string quoted(const char *path) {
    // For example, the directory /pub/6"disk comes out as "/pub/6""disk", so a client can tell the
    // quote in the name from the closing one.
    std::string result = "\"";
    for (const char *scan = path; *scan; scan++) {
        if (*scan == '"') result += '"';
        result += *scan;
    }
    return result + '"';
}

// The fixed command list, eight verbs a line, a star on each one not
// implemented.
void help_block(Reply &reply) {
    // Verbs are at most five characters with the star, which the column widths below rely on. The
    // table is fixed text and is not derived from the command handling: when a verb is added or
    // implemented, its entry must be changed by hand.
    static const char *const verbs[6][8] = {
        {"USER", "PASV", "STOU*", "MAIL*", "ALLO*", "CWD", "PWD", "XMKD"},
        {"PASS", "TYPE", "SYST", "MSND*", "REST", "CDUP", "RMD", "XRMD"},
        {"ACCT*", "STRU", "XSYS*", "MSOM*", "RNFR", "XCWD", "SITE*", "XPWD"},
        {"REIN", "MODE", "PASV", "MSAM*", "RNTO", "LIST", "STAT*", "XCUP*"},
        {"QUIT", "RETR", "APPE", "MRSQ*", "ABOR", "MKD", "HELP", "XEXC*"},
        {"PORT", "STOR", "MLFL*", "MRCP*", "DELE", "NLST", "NOOP", "SIZE"},
    };
    // A reply of several lines opens with the code and a hyphen and ends at the line with the same
    // code and a space. The lines between are indented, so none of them can be taken for that last
    // line.
    reply.print("214-The following commands are recognized (* =>'s unimplemented).\r\n");
    for (const auto &line : verbs)
        reply.print("    %-8s%-8s%-8s%-8s%-8s%-8s%-8s%-5s\r\n", line[0], line[1], line[2], line[3],
                  line[4], line[5], line[6], line[7]);
    reply.print("214 %s\r\n", server_version);
}

size_t user_text_reply(FTP_CONNECTION *connection, char *buffer, size_t size, const char *code,
                       const char *text, const char *what);

} // namespace

// Adds the warnings to a reply that already holds length characters and returns the new total, or
// length itself when there is nothing to add. The lines carry the code with a hyphen, so the
// caller must still append a final line with the code and a space. It only reports and refuses no
// upload itself.
size_t check_quotas(const FTP_CONNECTION *connection, char *buffer, size_t size, size_t length,
                    const char *code) {
    sys_check(connection != NULL && buffer != NULL && size > 0 && code != NULL);
    Reply reply(buffer, size, length);
    if (connection->quotas) {
        const uint64_t usage = ftpc_usage(connection);
        // Both limits are tested on their own, and usage equal to a limit does not exceed it. With
        // a soft quota of 100 and a hard one of 200, a usage of 100 gives no line, 150 and 200
        // give the first, and 201 gives both.
        if (usage > connection->soft_quota)
            reply.print("%s-***  Warning - FTP disk quota exceeded  ***\r\n", code);
        if (usage > connection->hard_quota)
            reply.print("%s-***   Uploads are no longer permitted   ***\r\n", code);
    }
    return reply.length;
}

namespace {

// The login or sign-off reply: the configured text, the quota lines, the
// final line naming the user. The quota lines go before the final line,
// or clients would take them for the replies to their next commands.
size_t user_text_reply(FTP_CONNECTION *connection, char *buffer, size_t size, const char *code,
                       const char *text, const char *what) {
    const std::string user = std::string("User ") + ftpl::user_of(connection) + " " + what;
    const size_t length = format_welcome_text(connection, buffer, size, code, text, user.c_str());
    // Rebuilt exactly as the formatted text is expected to end, because its size tells where the
    // quota lines go. For a user bob with code 230 it is "230 User bob logged-in" and the line
    // end, 24 characters.
    const std::string final = std::string(code) + " " + user + "\r\n";
    // The length is tested first, so that the subtraction cannot point before the start of the
    // buffer.
    const bool ends = length >= final.size() && final.compare(0, std::string::npos,
                                                              buffer + length - final.size()) == 0;
    if (!ends) return length; // the final line never misses: it always fits
    // Writing restarts at the beginning of the final line, which the quota lines overwrite and
    // which is then added again behind them. With a text of 120 characters and a final line of 24,
    // the quota lines start at offset 96. Without quotas the offset comes back unchanged and the
    // same line is written over itself.
    Reply reply(buffer, size,
                check_quotas(connection, buffer, size, length - final.size(), code));
    // Passed as an argument and not as the format, since a user name may contain a percent sign.
    reply.print("%s", final.c_str());
    return reply.length;
}

} // namespace

// Builds the reply chosen by connection->reply and returns its length; sending it is left to the
// caller. The fields a reply shows must be set beforehand: file_size for 213, data_host and
// data_port for 227, restart_offset for 350, the verb for 502 and 503.
size_t ftpc_return_message(FTP_CONNECTION *connection, char *buffer, size_t size) {
    sys_check(connection != NULL && buffer != NULL && size > 0);
    sys_check(connection->reply < FTP_REPLY_COUNT);
    // Later steps of the same command see the argument as cut here.
    if (connection->argument && strlen(connection->argument) > FTP_ARGUMENT_SHOWN)
        connection->argument[FTP_ARGUMENT_SHOWN] = '\0';
    // Taken after the cut above, so at most FTP_ARGUMENT_SHOWN characters of the client's text
    // reach a reply. The 500, 550 and 553 replies use it.
    const std::string argument = shown(text_or_none(connection->argument));
    const FTP_RESPONSE &row = ftp_response[connection->reply];
    const char *code = row.code;
    Reply reply(buffer, size);
    switch (connection->reply) {
    case FTP_REPLY_150:
        // Only the ASCII bit is tested; every type without it is announced as binary.
        reply.print("%s Preparing to transfer %s file\r\n", code,
                  connection->type & FTP_TYPE_A ? "ASCII" : "binary");
        break;
    case FTP_REPLY_213:
        reply.print("%s %lld\r\n", code, static_cast<long long>(connection->file_size));
        break;
    case FTP_REPLY_214:
        help_block(reply);
        break;
    case FTP_REPLY_215:
        reply.print("%s %s\r\n", code, sys_name());
        break;
    case FTP_REPLY_220:
        // The text is written straight into the buffer, past the builder, so the builder has to be
        // told the resulting length or the function would return 0 for this reply.
        reply.at(format_welcome_text(connection, buffer, size, code,
                                      ftpl::settings_of(connection).ftp.welcome, server_version));
        break;
    case FTP_REPLY_221:
        reply.at(user_text_reply(connection, buffer, size, code,
                                 ftpl::settings_of(connection).ftp.signoff, "signed-off"));
        break;
    case FTP_REPLY_227: {
        // The host is in host order, so the shifts give its bytes with the most significant first,
        // as PASV replies need on any machine. The port follows as two bytes, high one first: 5001
        // is sent as 19,137, because 19 * 256 + 137 = 5001.
        const qbyte host = connection->data_host;
        reply.print("%s Entering Passive Mode (%u,%u,%u,%u,%u,%u)\r\n", code, (host >> 24) & 0xFF,
                  (host >> 16) & 0xFF, (host >> 8) & 0xFF, host & 0xFF,
                  (connection->data_port >> 8) & 0xFF, connection->data_port & 0xFF);
        break;
    }
    case FTP_REPLY_230:
        reply.at(user_text_reply(connection, buffer, size, code,
                                 ftpl::settings_of(connection).ftp.login_text, "logged-in"));
        break;
    case FTP_REPLY_257:
        // The temporary string lives until the print call is over, so its c_str() stays valid
        // there.
        reply.print("%s %s is the current directory\r\n", code,
                  quoted(connection->current_dir ? connection->current_dir : "/").c_str());
        break;
    case FTP_REPLY_331:
        // A stored password of "*" marks an account open to anonymous login. A null password is
        // tested first and falls to the ordinary prompt.
        if (connection->password && strcmp(connection->password, "*") == 0)
            reply.print("%s Anonymous access ok: give e-mail address as password\r\n", code);
        else
            reply.print("%s Password required for user %s\r\n", code, ftpl::user_of(connection));
        break;
    case FTP_REPLY_350:
        reply.print("%s Restarting from %lld\r\n", code,
                  static_cast<long long>(connection->restart_offset));
        break;
    case FTP_REPLY_500:
        // Echoes the argument and not the verb, so for an unknown command the caller must have
        // left the text to show in the argument.
        reply.print("%s '%s' is not a valid command\r\n", code, argument.c_str());
        break;
    case FTP_REPLY_502:
        reply.print("%s '%s' not implemented\r\n", code, connection->verb);
        break;
    case FTP_REPLY_503:
        // One code covers two cases: a command out of sequence in a logged-in session, and a
        // command sent before login, where the verb matters less than the hint to log in.
        if (connection->logged_in)
            reply.print("%s '%s' not valid at this time\r\n", code, connection->verb);
        else
            reply.print("%s Log-in with 'USER' first\r\n", code);
        break;
    case FTP_REPLY_530:
        reply.print("%s User %s cannot login\r\n", code, ftpl::user_of(connection));
        break;
    case FTP_REPLY_550:
        reply.print("%s %s: No such file or directory\r\n", code, argument.c_str());
        break;
    case FTP_REPLY_553:
        reply.print("%s %s: Permission denied\r\n", code, argument.c_str());
        break;
    default:
        reply.print("%s %s\r\n", code, row.text);
        break;
    }
    // Only the first line is traced, so a long welcome or help text gives one short entry. If
    // there is no CR, the count runs to the terminating zero.
    const size_t line = strcspn(buffer, "\r");
    // The precision of "%.*s" must be an int, hence the cast. A first line of 150 characters is
    // traced as its first 100; the reply itself is not shortened.
    trace("FTP reply: %.*s", static_cast<int>(line < TRACE_MAX ? line : TRACE_MAX), buffer);
    return reply.length;
}
