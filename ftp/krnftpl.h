// The FTP library: the session record of a control connection, the reply
// table and the replies built from it, users and passwords, access rights
// and quotas, FTP paths and the message texts. The files, by area:
//   krnftpl.cpp         the session record, the replies, the quota lines
//   krnftpl_text.cpp    the welcome, login and sign-off texts, from the
//                       settings, a file or the message script
//   krnftpl_user.cpp    users, passwords, the session's set-up
//   krnftpl_rights.cpp  access letters, rights of a path, quotas
//   krnftpl_path.cpp    FTP paths and the local names they map to
//   krnftpl_dir.cpp     directories of an argument; CWD, CDUP, MKD, RMD
//   krnftpl_log.cpp     the log entry of a command
//   krnftpl_port.cpp    the data port of PORT
//   krnftpl_listing.cpp the listing file of LIST and NLST
#pragma once

#include <cstddef>
#include <cstdint>

#include "krn/krnlib.h"
#include "server/krnhttp_vhost.h"
#include "server/krnhttpl_set.h"
#include "utl/utlini.h"
#include "utl/utlsyst.h"

// Representation type bits (TYPE); a transfer is in ASCII when FTP_TYPE_A is set.
enum : dbyte {
    FTP_TYPE_A = 1,
    FTP_TYPE_E = 2,
    FTP_TYPE_I = 4,
    FTP_TYPE_N = 8,
    FTP_TYPE_T = 16,
    FTP_TYPE_C = 32,
    FTP_TYPE_L = 64
};

// The bytes used under one root, shared by every session with quotas
// that works there (krnftpl_rights.cpp).
struct FTP_USAGE;

// The session record of a control connection. Sizes, usage and quotas
// count bytes in 64 bits: 32 bits overflow from 4096 MB.
struct FTP_CONNECTION {
    const HTTP_SETTINGS *settings; // the host's record; not owned (the thread holds it)
    CONFIG_TABLE *users;       // the host's FTP user file; not owned
    CONFIG_TABLE *directories; // the host's directory-access file; not owned
    CONFIG_TABLE *config;      // the host's layered table; not owned
    char *user_name;           // lower case, at most 50 characters
    char *password;            // the user file's "password" value, "-" when absent
    char *email;               // given as password by an anonymous user
    char *root_given;          // the user's "root" as written ("" when none)
    char *root;                // the user's root as an absolute directory
    char *current_dir;         // the current FTP path, "/" after login
    char *rights_path;         // the path whose rights were looked up last
    char *file;                // the current file command's file, or the temporary listing
    char *pipe;                // the throughput pipe ("" for none)
    char *argument;            // into the input buffer, not owned; NULL: none
    char verb[8];              // the current command's verb, upper case
    int socket;                // the control connection
    dbyte aliases;             // the user sees alias directories
    dbyte logged_in;
    dbyte passive;      // the next transfer uses a passive listener
    dbyte quotas;       // the user has quotas
    dbyte temp_listing; // file names a temporary listing to delete after its transfer
    dbyte rights;       // access bits of the rights path
    dbyte type;         // FTP_TYPE_... bits
    dbyte reply;        // the row of ftp_response to write next
    dbyte control_port; // the port the service listens on, with the base
    dbyte data_port;    // the client's data port (PORT) or the listener's (PASV); 0 none
    uint64_t usage;     // bytes used under the user's root, without a shared count
    uint64_t soft_quota;
    uint64_t hard_quota;
    int64_t file_size;       // of the last file command's file, upload or listing
    int64_t restart_offset;  // REST offset for the next transfer
    qbyte passive_address;   // announced by PASV, host order
    qbyte timeout;           // idle time-out in centiseconds; 0 none
    qbyte data_host;         // of the data connection, host order; 0 none
    dbyte passive_port_base; // first port to try for a passive listener
    dbyte connected;         // the data agent reported the transfer's connection open
    int64_t size_before_append;
    // The control connection's addresses, dotted, as they were when it
    // began: a connection reset since is still logged with its client.
    char client_address[16];
    char server_address[16];
    FTP_USAGE *shared_usage; // the usage count of the root, with quotas; counted
    uint64_t reserved;       // bytes the upload under way may still add
};

// One row of the reply table: the code and the fixed text ("" where the
// text is made from the connection).
struct FTP_RESPONSE {
    const char *code;
    const char *text;
};

// The rows of ftp_response, by code; a connection's reply and a log
// entry's status are these numbers.
enum FTP_REPLY : dbyte {
    FTP_REPLY_110,
    FTP_REPLY_120,
    FTP_REPLY_125,
    FTP_REPLY_150,
    FTP_REPLY_200,
    FTP_REPLY_202,
    FTP_REPLY_211,
    FTP_REPLY_212,
    FTP_REPLY_213,
    FTP_REPLY_214,
    FTP_REPLY_215,
    FTP_REPLY_220,
    FTP_REPLY_221,
    FTP_REPLY_225,
    FTP_REPLY_226,
    FTP_REPLY_227,
    FTP_REPLY_230,
    FTP_REPLY_250,
    FTP_REPLY_257,
    FTP_REPLY_331,
    FTP_REPLY_332,
    FTP_REPLY_350,
    FTP_REPLY_421,
    FTP_REPLY_425,
    FTP_REPLY_426,
    FTP_REPLY_450,
    FTP_REPLY_451,
    FTP_REPLY_452,
    FTP_REPLY_500,
    FTP_REPLY_501,
    FTP_REPLY_502,
    FTP_REPLY_503,
    FTP_REPLY_504,
    FTP_REPLY_530,
    FTP_REPLY_532,
    FTP_REPLY_550,
    FTP_REPLY_551,
    FTP_REPLY_552,
    FTP_REPLY_553,
    FTP_REPLY_COUNT
};
extern const FTP_RESPONSE ftp_response[FTP_REPLY_COUNT];

enum {
    FTP_PATH_MAX = 1024,    // characters of an FTP path
    FTP_USER_MAX = 50,      // characters of a user name
    FTP_ARGUMENT_SHOWN = 40 // characters of an argument a reply shows
};

// Starts a record for a control socket: no strings, every flag and number
// 0, type A, and the socket's two addresses ("0.0.0.0" when unknown).
void ftpc_init_connection(FTP_CONNECTION *connection, int socket);
// Frees the record's strings (the argument is not its own) and leaves
// the shared usage count.
void ftpc_free_connection(FTP_CONNECTION *connection);

// -- Replies (krnftpl.cpp) ------------------------------------------------------

// Writes the complete reply for the connection's reply index into the
// buffer, every line ended by CR LF, cut to the buffer; traces it as
// "FTP reply: %s" (up to its first CR, at most 100 characters). The
// argument is first cut to 40 characters where it stands. Returns the
// reply's length. 220, 221 and 230 carry the host's configured texts
// (format_welcome_text) before their final line; 221 and 230 the quota
// lines too, just before it (257 none: clients read the directory from a
// reply of one line).
size_t ftpc_return_message(FTP_CONNECTION *connection, char *buffer, size_t size);
// Appends the quota warning lines of a user with quotas, continuation lines
// ("<code>-***  Warning ..."), to the reply of length bytes in the buffer;
// the new length.
size_t check_quotas(const FTP_CONNECTION *connection, char *buffer, size_t size, size_t length,
                    const char *code);

// -- Message texts (krnftpl_text.cpp) ----------------------------------------------

// The reply of a configured text (the host's "ftp:welcome", "ftp:login-text"
// or "ftp:signoff" value) ending with the line "<code> <final>": the
// message script's output when the host names one, else
// format_message_buffer. Each line ends with CR LF; the length.
size_t format_welcome_text(FTP_CONNECTION *connection, char *buffer, size_t size,
                           const char *code, const char *text, const char *final);
// The configured text alone: "@name" reads the file (first at "/name" of a
// logged-in user's own tree), every line but those beginning with "#" one
// reply line ("<code>- " first, " " after), up to the line that brings the
// count (each line's length plus 6) above 2000; any other text is one line;
// then the final line. Cut to the buffer; the length.
size_t format_message_buffer(FTP_CONNECTION *connection, char *buffer, size_t size,
                             const char *code, const char *text, const char *final);
// The script's text: the template named by "ftp:message-script" runs over
// a "message" item describing the connection, and every line it writes is
// a reply line as in format_message_buffer (1999 characters at most); a
// run that fails or writes nothing leaves the final line alone.
size_t ztlgen_message_buffer(FTP_CONNECTION *connection, char *buffer, size_t size,
                             const char *code, const char *final);
// The engine's output hook while a message script runs.
void ztlgen_stdout(const char *text);
// Open control connections, counted by the control agent: a script's
// "curusers".
extern int32_t ftp_connects;

// -- Users (krnftpl_user.cpp) ------------------------------------------------------

// USER: FALSE with reply 501 without an argument or a user table; else the
// argument, cut to 50 characters and lower-cased, is the user name, reply 331.
Bool ftpc_get_user(FTP_CONNECTION *connection);
// The user's "password" value ("-" when absent) becomes the stored
// password; FALSE when no user is named.
Bool ftpc_get_password(FTP_CONNECTION *connection);
// PASS: TRUE when the argument logs the user in; sets logged_in, reply
// 230 or 530, and keeps an anonymous user's e-mail address.
Bool ftpc_verify_password(FTP_CONNECTION *connection);
// The user's root below the host's root, the aliases flag, and "/" as the
// current directory; FALSE when memory runs out.
Bool ftpc_get_rootdir(FTP_CONNECTION *connection, const char *host_root);
// The user's "pipe", else the host's "ftp:pipe"; FALSE when memory runs out.
Bool ftpc_get_pipe(FTP_CONNECTION *connection);
// A value of the user's section of the user file, or the default.
const char *ftpc_user_value(const FTP_CONNECTION *connection, const char *key,
                            const char *default_value);

// -- Rights and quotas (krnftpl_rights.cpp) ------------------------------------------

// Access bits: G 1, P and S 2, D 4, M 8, R 16, U 32 (either case), * all.
enum : dbyte {
    FTP_ACCESS_GET = 1,
    FTP_ACCESS_PUT = 2,
    FTP_ACCESS_DELETE = 4,
    FTP_ACCESS_MKDIR = 8,
    FTP_ACCESS_RMDIR = 16,
    FTP_ACCESS_UPLOAD = 32,
    FTP_ACCESS_ALL = 0xFFFF
};
// Builds the table of access letters; once, before any connection.
void ftp_initialise(void);
// The OR of the bits of every letter of the text; 0 for none.
dbyte ftpc_access_bits(const char *letters);
// The user's rights on a path: a local name (local TRUE, as ftpc_map_name
// makes it) or an FTP path. The directory file's entry nearest to the path
// for the user, else his "access" letters. The last path's are cached.
dbyte ftpc_permissions(FTP_CONNECTION *connection, const char *path, Bool local);
// TRUE when a directory of path, from path itself upwards, has an entry
// for the user in the table; path (lower-cased, "\" made "/") is cut in
// place to that level.
Bool ftp_path_protected(CONFIG_TABLE *directories, char *path, const char *user);
// The user's quotas ("use-quotas", "soft-quota", "hard-quota" in MB) and
// the bytes under his root, hidden entries left out; all 0 without quotas.
// Every session with quotas on one root shares one count: the first
// measures it, the others join it.
void ftpc_get_quotas(FTP_CONNECTION *connection);
// The bytes used under the user's root: the shared count, when there is one.
uint64_t ftpc_usage(const FTP_CONNECTION *connection);
// The session leaves the shared count (at the next login and at its end),
// and an upload's hold on it goes.
void ftpc_leave_usage(FTP_CONNECTION *connection);
// The quota steps of the transfer commands. An upload's limit: the bytes
// it may store, or -1 for no limit; FTP_OVER_QUOTA when it is refused.
// The limit keeps the usage after the upload at or below the hard quota,
// counting what uploads of other sessions on the root may still add: it
// is held for the upload until ftpc_upload_ended.
enum : int64_t { FTP_OVER_QUOTA = -2 };
// STOR from offset (REST) over a file of existing bytes (-1: none): the old
// file's size leaves the usage first, and comes back when the upload is
// refused; the bytes before the offset stay in the file and count.
int64_t ftpc_store_limit(FTP_CONNECTION *connection, int64_t existing, int64_t offset);
int64_t ftpc_append_limit(FTP_CONNECTION *connection);
// The end of an upload of a file now of size bytes; append tells APPE,
// whose growth over size_before_append counts.
void ftpc_upload_ended(FTP_CONNECTION *connection, int64_t size, Bool append);
// A file of size bytes has been deleted.
void ftpc_file_deleted(FTP_CONNECTION *connection, int64_t size);
// The console text of a user over his quota, or "" (text of size bytes).
const char *ftpc_quota_warning(const FTP_CONNECTION *connection, char *text, size_t size);

// -- Paths (krnftpl_path.cpp) -------------------------------------------------------

// The FTP path the argument names (the current directory without one), at
// most 1024 characters, folded so that it never leaves "/", into a buffer
// of FTP_PATH_MAX + 1 bytes at least.
void ftpc_file_name(const FTP_CONNECTION *connection, char *path, size_t size);
// A new tracked text: the local name of an FTP path, below the alias
// directory that matches (for a user with aliases) or below the user's
// root. NULL when memory runs out.
char *ftpc_map_name(const FTP_CONNECTION *connection, const char *path);

// -- Directories (krnftpl_dir.cpp) ---------------------------------------------------

// TRUE when the argument (the current directory without one) names an
// existing directory, whose FTP path the buffer then holds; else FALSE
// with the current directory in the buffer (FTP_PATH_MAX + 1 bytes at least).
Bool ftpc_dir_name(FTP_CONNECTION *connection, char *path, size_t size);
// The directory commands; each leaves its reply in the record. CWD: 250
// (also without an argument), 550 for no directory, 553 without G or P.
void ftpc_chdir(FTP_CONNECTION *connection);
// CDUP: the parent of the current directory ("/" stays "/"), 250 or 553
// without G or P on it.
void ftpc_cdup(FTP_CONNECTION *connection);
// MKD: 501 without an argument; 250, or 553 without M or when the
// directory is there or cannot be made.
void ftpc_mkdir(FTP_CONNECTION *connection);
// RMD of the argument (the current directory without one): 550 for no
// directory; 250, or 553 without R, for "/", or when it cannot be removed
// (one that is not empty).
void ftpc_rmdir(FTP_CONNECTION *connection);

// -- Data connections and listings (krnftpl_port.cpp, krnftpl_listing.cpp) ---------

// PORT: the argument's six numbers h1,h2,h3,h4,p1,p2 (each 0 to 255) name
// the data host and port. TRUE with reply 200 when they were taken; 501
// for any other argument, 504 (nothing changed) for a host that is not
// the control connection's peer.
Bool ftpc_get_port(FTP_CONNECTION *connection);
// LIST (full lines) or NLST (names; full too with an "-l" option): the
// directory the argument (behind its options) names; else the directory
// its path up to the last "/" names, with the last part as pattern and
// each name shown behind that path as written ("pub/a.txt"); else the
// current one with the argument as pattern. Each line ended by CR LF, in
// a new listing file
// "ls%06d.ftp" of the host's temporary directory (mode 0600, never over an
// existing file). The connection's file and file size become the
// listing's and its temporary-listing flag is set. FALSE when the listing
// cannot be made (memory, the file).
Bool ftpc_make_listing(FTP_CONNECTION *connection, Bool full);
// Deletes the connection's listing file, if it holds one, and clears the flag.
void ftpc_drop_listing(FTP_CONNECTION *connection);

// -- Log entries (krnftpl_log.cpp) ----------------------------------------------------

// What a log entry takes beside the session record.
struct FTP_LOG_ENTRY {
    const QUEUE_ID *sender;             // the connection's thread
    const LOG_QUEUE_BLOCK *access_log;  // the host's "ftplog" target, or NULL
    const LOG_QUEUE_BLOCK *error_log;   // the host's "ftperrlog" target, or NULL
    const char *request_line;           // the recorded command line (PASS alone)
    const char *host_name;              // the virtual host
    long bytes_received;                // the command line as read
    qbyte duration_ms;                  // since the connection began
    const qbyte *own_addresses;         // the server's, 0-ended: their clients are local
};
// Sends the entry of the command answered with the connection's reply:
// to the access log unless the client is local and "ftplog:local" is off,
// and for a reply of 421 and above to the error log unless the client is
// local and "ftperrlog:local" is off.
void ftpc_log_entry(const FTP_CONNECTION *connection, const FTP_LOG_ENTRY *entry);
