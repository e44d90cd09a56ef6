// What the transfer agent's files share: the agent's state, the dialog's
// events that the files other than the dialog's raise, and the helpers that
// more than one file calls. Not for use outside the agent. The files, by
// area:
//   krntran.cpp        the agent's state, replies and requests to other
//                      agents, start-up and clean-up, the dialog's modules
//                      (the master, sending and receiving a file, the pipe
//                      manager, every thread's end)
//   krntran_block.cpp  block requests: the master's list, posting their
//                      socket requests, the socket agent's replies
//   krntran_file.cpp   file threads: starting one, buffers, failures, files
//                      sent straight to the socket and received straight
//                      from it
//   krntran_pipe.cpp   throughput pipes: the table, references, rates
//
// Only krntran.cpp includes the dialog (krntran_dlg.h), which declares its
// modules static and derives its tables there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krn/krnlib.h"
#include "krn/krntran.h"
#include "utl/utlsymb.h"

// A block request of the master, on its request list in arrival order.
struct TRAN_REQUEST {
    TRAN_REQUEST *next, *prev;
    QUEUE_ID reply_to;
    dbyte direction; // DIRECTION_PUT: memory to socket; DIRECTION_GET: socket to memory
    qbyte socket;
    qbyte size;   // of the block; known for a get once its prefix is read
    byte_t *data; // tracked: the block to send
    Bool header;  // the length prefix is still to be sent or received
    Bool posted;  // a socket request for the current phase is outstanding
    Bool huge;    // 4-byte prefix and 32-bit sizes
    qbyte number; // the tag of its socket requests
    TRANSFER_PIPE *pipe;
};

namespace krntran {

inline constexpr char agent_name[] = "krntran";

enum : size_t {
    BLOCK_SIZE = 32768,
    // Text blocks are half as long, so that a block of nothing but line
    // feeds still fits one "WRITE" once every LF has become CR LF.
    TEXT_BLOCK_SIZE = 16384,
    CONVERT_SIZE = 2 * TEXT_BLOCK_SIZE + 1, // also a received block and its NUL
    // Most bytes one call hands straight from a file to a socket, and one
    // turn reads straight from a socket into a file, so that a large file
    // lets the other threads run between its pieces.
    DIRECT_CHUNK = 1 << 20,
    // A read straight from a socket takes all that a loopback socket
    // usually holds at once.
    RECEIVE_SIZE = 256 << 10,
    // What it read goes to the file in writes of at most this: larger ones
    // have the page cache take large pages for the file, which cost the
    // kernel several times the CPU per byte whenever it has to find them.
    FILE_WRITE_SIZE = 64 << 10
};
enum : dbyte { DIRECTION_GET = 0, DIRECTION_PUT = 1 };

// The dialog's events that the file threads' helpers raise; bound to the
// dialog's numbers in krntran.cpp.
struct TRAN_EVENTS {
    int16_t put_file, end_of_file, error, write_ok;
};
extern const TRAN_EVENTS dialog_event;

// -- The agent's state (krntran.cpp) ----------------------------------------------

extern QUEUE_ID operq, sockq, timeq;
extern int running_files; // file threads from creation to end
extern TRAN_TCB *tcb;     // the running thread's context

// -- Replies to requesters (krntran.cpp) ----------------------------------------------

void reply_closed(const QUEUE_ID *to, const QUEUE_ID *self);
void reply_error(const QUEUE_ID *to, const QUEUE_ID *self, const char *text);
// A request that the agent has no memory for is answered as failed.
void reply_no_memory(const QUEUE_ID *to, const QUEUE_ID *self);
// The running file thread's requester learns the bytes it received.
void reply_received(THREAD *thread);

// -- Block requests (krntran_block.cpp) -------------------------------------------------

extern RING_LINKS requests; // of TRAN_REQUEST
extern qbyte request_tally; // the number of the next request

void destroy_request(TRAN_REQUEST *request);
void destroy_requests(void);
// The request a socket agent's reply is about; NULL for a body short of its
// format or a request that is gone.
TRAN_REQUEST *replied_request(const EVENT *event);
// A new request of the event's sender, which takes the data; FALSE without
// memory for it (the data stays the caller's).
Bool create_request(const EVENT *event, dbyte direction, Bool huge, qbyte socket, qbyte size,
                    byte_t *data, const char *pipe_name);
enum POSTING { POST_HELD, POST_SENT, POST_FAILED };
// Posts the socket requests of one request's current phase: held back by
// its pipe, sent, or failed for want of memory.
POSTING post_request(TRAN_REQUEST *request, const QUEUE_ID *self);
// The socket agent's reply to a write or a read of the thread's event.
void request_written(THREAD *thread);
void request_read(THREAD *thread, Bool huge);

// -- File threads (krntran_file.cpp) ----------------------------------------------------

// A file thread for the request of the thread's event ("PUT_FILE" or
// "GET_FILE" by the type); the requester is answered at once when there
// is no memory for it.
void start_file_transfer(THREAD *thread, int16_t type);
// Gives back what a thread's context holds.
void release_tcb(TRAN_TCB *context);
// A file failure: the message and the system's text to the operator, the
// system's text to the requester, and the end of the transfer.
void file_error(THREAD *thread, const char *format, ...) __attribute__((format(printf, 2, 3)));
// A file thread without memory for its next step ends as on a file failure.
void file_no_memory(THREAD *thread);
// A request to another agent that could not be sent for want of memory
// ends the transfer.
void file_sent(THREAD *thread, int rc);
// The running thread's buffers, allocated when first needed (the data
// buffer of the size given); FALSE without memory (has_convert_buffer has
// then ended the transfer).
Bool has_buffer(size_t size);
Bool has_convert_buffer(THREAD *thread);
// TRUE when the text block would convert to nothing.
Bool converts_to_nothing(const byte_t *data, size_t size);
// How many of size received bytes the size limit lets the running thread
// store, counted from the bytes received before them.
size_t storable(size_t size);
// Whether the running thread's file goes straight to the socket, and how
// many of its bytes are still to go.
Bool can_send_directly(void);
int64_t direct_bytes_left(void);
// One piece of the file straight to the socket.
void send_directly(THREAD *thread);
// Whether the running thread's socket goes straight into its file, and one
// turn of it.
Bool can_receive_directly(void);
void receive_directly(THREAD *thread);

// -- Pipes (krntran_pipe.cpp) -------------------------------------------------------------

extern SYMBOL_TABLE *pipe_table; // pipe name -> TRANSFER_PIPE
extern RING_LINKS pipes;         // every live pipe, in the table or not

// Takes and gives back a transfer's reference; the last one destroys the pipe.
TRANSFER_PIPE *pipe_use(TRANSFER_PIPE *pipe);
void pipe_release(TRANSFER_PIPE **pipe);
// The pipe of the name; NULL for none or an empty name.
TRANSFER_PIPE *pipe_find(const char *name);
int32_t rate_value(qbyte rate);
// Empties the table, giving back its references.
void clear_pipe_table(void);

} // namespace krntran
