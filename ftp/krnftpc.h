// The FTP control agent: the FTP server's listening socket and its
// sessions, beside the HTTP agent. Its master thread "main" builds the FTP
// virtual hosts, listens on "ftp:port" plus the port base, accepts
// connections and reloads or restarts the service when the HTTP agent asks;
// every connection has a thread of its own.
#pragma once

#include <cstdint>

#include "ftp/krnftpc_vhost.h"
#include "ftp/krnftpl.h"
#include "krn/krnlib.h"
#include "server/krnhttp.h"
#include "utl/utldate.h"

inline constexpr char KRNFTPC_AGENT[] = "krnftpc";

// A thread's context block, the master's and each connection's. It opens
// with the head the console reads of the HTTP agent's blocks too. The
// kernel does not clear it: the creator sets the thread type and socket,
// the initialiser the rest.
struct FTPC_TCB {
    CONNECTION_SUMMARY summary;    // request "(Logging in)" until the first command
    int socket;                    // the control connection, or the master's listener; 0: closed
    int input_count;               // bytes held in the input buffer
    int line_length;               // bytes of the command line taken, with its line end
    CONFIG_TABLE *config;          // the host's table; the global table until a host is chosen
    CONFIG_TABLE *users;           // the host's FTP user table
    CONFIG_TABLE *directories;     // the host's directory-access table
    LOG_QUEUE_BLOCK *access_log;   // the host's "ftplog" target
    LOG_QUEUE_BLOCK *error_log;    // the host's "ftperrlog" target
    LONG_TIME start_time;          // when the connection's thread began
    int64_t start_ms;              // the same moment on the monotonic clock
    char *root;                    // owned copies of the host's root, mask and name
    char *webmask;                 //
    char *host_name;               //
    char *input;                   // the command reader's buffer, INPUT_SIZE + 1 bytes; owned
    char *last_request;            // the recorded command line; owned
    int16_t thread_type;           // Master-Event or Client-Event: the thread's ending row
    bool fake_host;                // USER named a host that is not there
    FTP_VHOST *vhost;              // counted reference to the host, or NULL
    const HTTP_SETTINGS *settings; // counted reference to the host's record, or NULL
    FTP_CONNECTION connection;     // the session
    // The transfer under way: its recorded command line, verb and reply
    // while a command typed meanwhile is answered (the line owned), and
    // what its end must do.
    char *transfer_request;
    char transfer_verb[8];
    dbyte transfer_reply;
    bool uploading;  // the usage follows the file once the transfer is over
    bool abort_sent; // ABOR has gone to the data agent
};

// Starts the agent unless it runs already, with the FTP root (copied); 0,
// or -1 when the agent, a service agent's thread, the data agent or the
// master cannot be made.
int krnftpc_init(const char *rootdir);
