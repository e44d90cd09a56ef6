// The transfer agent: moves whole files between disk and sockets for the
// other agents ("PUT_FILE", "GET_FILE"), in blocks of at most 32768 bytes
// handed to the socket agent, converting line ends for text transfers, and
// length-prefixed blocks ("PUT_BLOCK", "GET_BLOCK", "PUT_HUGE",
// "GET_HUGE"). Named throughput pipes ("PIPE_CREATE", "CLEAR_PIPES") limit
// the bytes per second of the transfers that name them; the pipe manager
// thread refills their budgets once a second.
//
// Every file transfer runs in a thread of its own, created by the master
// thread (the empty name) and ended when the transfer ends. A file sent as
// it is, without a pipe, to a stream socket goes from the page cache to the
// socket in one call per piece, and waits for the socket agent only while
// the socket is full ("OUTPUT"); a file received so is read from the socket
// in large blocks straight into the file, and waits for the socket agent
// only while the socket has nothing ("INPUT").
#pragma once

#include <cstdint>

#include "krn/krnlib.h"

// A throughput pipe. The pipe table holds one reference and every transfer
// that draws on the pipe another, so a pipe removed by "CLEAR_PIPES" lives
// on, and is still refilled, until its last transfer ends.
struct TRANSFER_PIPE {
    TRANSFER_PIPE *next, *prev; // ring of every live pipe
    int32_t input_rate;         // bytes per second from sockets into files
    int32_t output_rate;        // bytes per second from files to sockets
    int64_t input_avail;        // budget left in the current second; may go below 0
    int64_t output_avail;
    int users; // references: the table's and each transfer's
};

// Thread context block; the creator fills it before the thread first runs.
struct TRAN_TCB {
    int16_t thread_type; // the dialog event that ends this kind of thread
    QUEUE_ID reply_to;   // the requester: every reply of a file transfer goes there
    qbyte socket;
    char *file_name;  // tracked, cleaned
    int64_t count;    // bytes written to the socket, or received from it
    int handle;       // file handle; -1: none
    size_t read_size; // bytes read from the file (or socket) into the buffer
    size_t send_size; // bytes to send, or received after conversion, in the block
    size_t buffer_size;
    byte_t *buffer;      // tracked data buffer
    byte_t *convert;     // tracked conversion buffer
    int64_t start;       // where the transfer begins in the file
    int64_t end;         // offset of the last byte to send; 0: the end of the file
    int64_t file_bytes;  // bytes taken from the file so far, which a range counts
    size_t written;      // bytes of the current block already written to the file
    Bool ascii;          // convert line ends
    Bool converted;      // the block lies in the conversion buffer
    Bool append;         // a received file is appended to
    uint64_t limit;      // most bytes written to a received file
    TRANSFER_PIPE *pipe; // or NULL
    Bool direct;         // the file goes straight between the socket and the disk
    int64_t file_size;   // of a file sent directly, when it was opened
};

// Starts the agent unless it runs already, with the operator, socket and
// timer agents; 0, or -1 when a needed thread cannot be found or created.
int krntran_init(void);
