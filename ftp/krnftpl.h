// The FTP library: the session record of a control connection and the
// reply table with the one-line replies built from it.
//
// Replies whose text comes from the host's settings (the configured
// welcome, login and sign-off texts or the message script) are built here
// with their final line only; the texts that come before it join once the
// control agent reads its settings (see ftpc_return_message).
#pragma once

#include <cstddef>
#include <cstdint>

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

// The session record of a control connection. Sizes, usage and quotas
// count bytes in 64 bits: 32 bits overflow from 4096 MB.
struct FTP_CONNECTION {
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
    uint64_t usage;     // bytes used under the user's root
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

// Starts a record for a control socket: no strings, every flag and number
// 0, type A.
void ftpc_init_connection(FTP_CONNECTION *connection, int socket);
// Frees the record's strings (the argument is not its own).
void ftpc_free_connection(FTP_CONNECTION *connection);

// Writes the complete reply for the connection's reply index into the
// buffer, every line ended by CR LF, cut to the buffer; traces it as
// "FTP reply: %s" (up to its first CR, at most 100 characters). The
// argument is first cut to 40 characters where it stands. Returns the
// reply's length.
//
// 220 ends with the program's version text, 221 with "User <name>
// signed-off" and 230 with "User <name> logged-in"; the configured text
// before that final line is the part that waits for the host's settings.
size_t ftpc_return_message(FTP_CONNECTION *connection, char *buffer, size_t size);
