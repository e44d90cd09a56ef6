// The FTP data agent: opens the data connections of the FTP server, to the
// client's port (active) or on a listener of its own (passive), and hands
// each file to the transfer agent. The control agent sends it one request
// per transfer and per PASV and gets the answers back; a master thread with
// the empty name takes the requests, and each control connection has at
// most one data thread, named by the control thread's number ("%ld").
#pragma once

#include "krn/krnlib.h"

inline constexpr char KRNFTPD_AGENT[] = "krnftpd";

// What a data thread does with its connection.
enum : int {
    FTPD_MODE_NONE = 0,    // a passive listener without a file request yet
    FTPD_MODE_SEND = 1,    // send a file to the client (RETR, LIST, NLST)
    FTPD_MODE_RECEIVE = 2, // receive a file (STOR)
    FTPD_MODE_APPEND = 3,  // receive and append (APPE)
    FTPD_MODE_PASSIVE = 4  // a passive listener is asked for
};

// No size limit on a receive.
inline constexpr qbyte FTPD_NO_LIMIT = 0xFFFFFFFFu;

// The context block of every thread of the agent, the master's and each
// data thread's.
struct FTPD_TCB {
    int socket;           // the data connection, or the passive listener; 0: none
    int mode;             // FTPD_MODE_...
    int16_t start_event;  // the dialog event the thread was created for
    QUEUE_ID reply_queue; // the control thread to answer
    char *file_name;      // owned
    char *pipe_name;      // owned; "" for none
    dbyte type;           // the control side's type bits; ASCII when bit 1 is set
    dbyte port;           // the client's data port, or the passive port with the base
    dbyte passive;        // non-zero: the transfer uses the passive listener
    qbyte control_id;     // the control thread's number, which names the data thread
    qbyte start_offset;   // restart offset
    qbyte host;         // the client's address (active) or the one to report (passive), host order
    qbyte size_limit;   // most bytes to store on a receive; FTPD_NO_LIMIT: none
    qbyte client;       // passive: the control connection's client, the only one let in
    qbyte local;        // passive: the address the client reached, the only one listened on
    dbyte entered_port; // the port this thread entered as in use (without the base); 0: none
    Bool abort_asked;   // an abort waits for the transfer agent's answer
};

// Declares the agent unless it exists, starts the operator, socket, timer
// and transfer agents and creates the master thread. 0, or -1 when the
// agent, a service agent's thread or the master cannot be made.
int krnftpd_init(void);
