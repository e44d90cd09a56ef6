// The transfer agent's file threads apart from their modules: starting a
// thread for a "PUT_FILE" or "GET_FILE", its buffers, its failures (each
// told to the operator and the requester, and ending the transfer), the
// file sent as it is straight from the page cache to a stream socket, and
// a stream socket read as it is straight into the file.
// The events these raise are the dialog's, bound by krntran.cpp in
// dialog_event.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "krn/krnsock.h"
#include "krn/krntran_priv.h"
#include "utl/utldir.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"

static const char module_name[] = "krntran_file";

namespace krntran {

namespace {

enum : qbyte { NO_LIMIT = 0xFFFFFFFF };

} // namespace

void release_tcb(TRAN_TCB *context) {
    if (context->handle >= 0) close(context->handle);
    context->handle = -1;
    if (context->file_name) mem_strfree(&context->file_name);
    if (context->buffer) mem_free(context->buffer);
    if (context->convert) mem_free(context->convert);
    context->buffer = context->convert = NULL;
    context->buffer_size = 0;
    pipe_release(&context->pipe);
}

// A file failure: the message and the system's text to the operator, the
// system's text to the requester, and the end of the transfer.
void file_error(THREAD *thread, const char *format, ...) {
    const int error = errno;
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    sendfmt(&operq, ERROR, "%s", message);
    sendfmt(&operq, ERROR, "%s", strerror(error));
    reply_error(&tcb->reply_to, &thread->queue->qid, strerror(error));
    raise_exception(dialog_event.error);
}

// A file thread without memory for its next step ends as on a file failure.
void file_no_memory(THREAD *thread) {
    errno = ENOMEM;
    file_error(thread, "krntran: no memory to transfer %s", tcb->file_name);
}

// A request to another agent that could not be sent for want of memory
// ends the transfer.
void file_sent(THREAD *thread, int rc) {
    if (rc != 0) file_no_memory(thread);
}

Bool has_buffer(size_t size) {
    if (tcb->buffer == NULL) {
        tcb->buffer = static_cast<byte_t *>(mem_alloc(size));
        if (tcb->buffer == NULL) return FALSE;
        tcb->buffer_size = size;
    }
    return TRUE;
}

Bool has_convert_buffer(THREAD *thread) {
    if (tcb->convert == NULL) tcb->convert = static_cast<byte_t *>(mem_alloc(CONVERT_SIZE));
    if (tcb->convert == NULL) file_no_memory(thread);
    return tcb->convert != NULL;
}

// TRUE when the text block would convert to nothing: it is all CR and
// Ctrl-Z up to its end or a NUL.
Bool converts_to_nothing(const byte_t *data, size_t size) {
    for (size_t i = 0; i < size && data[i] != 0; i++)
        if (data[i] != '\r' && data[i] != 0x1A) return FALSE;
    return TRUE;
}

size_t storable(size_t size) {
    const uint64_t count = static_cast<uint64_t>(tcb->count);
    if (count >= tcb->limit) return 0;
    return tcb->limit - count < size ? static_cast<size_t>(tcb->limit - count) : size;
}

// -- Files that go straight between the socket and the disk ---------------------------

namespace {

// A transfer without a pipe and without conversion over a stream socket
// moves its bytes itself; anything else (a pipe, a text transfer, a
// descriptor that is no stream socket) goes in blocks through the socket
// agent.
bool direct_stream(void) {
    if (tcb->ascii || tcb->pipe) return false;
    int type = 0;
    socklen_t length = sizeof type;
    return getsockopt(static_cast<int>(tcb->socket), SOL_SOCKET, SO_TYPE, &type, &length) == 0 &&
           type == SOCK_STREAM;
}

} // namespace

// A file sent as it is goes from the page cache to the socket without
// passing through the agent's buffers.
Bool can_send_directly(void) {
    struct stat info;
    if (!direct_stream() || fstat(tcb->handle, &info) != 0 || !S_ISREG(info.st_mode)) return FALSE;
    tcb->file_size = info.st_size;
    return TRUE;
}

// A file received as it is goes from the socket into the file in large
// reads, without a request to the socket agent for each block.
Bool can_receive_directly(void) {
    return direct_stream() ? TRUE : FALSE;
}

// Bytes still to send: up to the end of the range, but no further than the
// file reached when it was opened.
int64_t direct_bytes_left(void) {
    int64_t last = tcb->file_size; // one past the last byte to send
    if (tcb->end > 0 && tcb->end + 1 < last) last = tcb->end + 1;
    return last - tcb->start - tcb->file_bytes;
}

namespace {

// The socket agent answers "SOCK_OUTPUT_OK" once the socket takes more.
void wait_for_socket(THREAD *thread) {
    file_sent(thread,
              lsend_output(&sockq, &thread->queue->qid, NULL, NULL, NULL, 0, 0, tcb->socket, 0));
}

// The socket agent answers "SOCK_INPUT_OK" once the socket has more.
void wait_for_input(THREAD *thread) {
    file_sent(thread,
              lsend_input(&sockq, &thread->queue->qid, NULL, NULL, NULL, 0, 0, tcb->socket, 0));
}

} // namespace

// One piece of the file straight to the socket. A socket that takes less
// than the piece is full: the next piece waits until it has room. Where the
// system cannot send the file this way, the blocks take over from the
// bytes already sent.
void send_directly(THREAD *thread) {
    const int64_t left = direct_bytes_left();
    if (left <= 0) {
        raise_exception(dialog_event.end_of_file);
        return;
    }
    off_t offset = static_cast<off_t>(tcb->start + tcb->file_bytes);
    const size_t piece = left < int64_t(DIRECT_CHUNK) ? static_cast<size_t>(left) : DIRECT_CHUNK;
    const ssize_t sent = sendfile(static_cast<int>(tcb->socket), tcb->handle, &offset, piece);
    if (sent > 0) {
        tcb->file_bytes += sent;
        tcb->count += sent;
        if (sent == left)
            raise_exception(dialog_event.end_of_file);
        else
            wait_for_socket(thread);
        return;
    }
    if (sent == 0) { // the file has become shorter
        raise_exception(dialog_event.end_of_file);
        return;
    }
    const QUEUE_ID *self = &thread->queue->qid;
    switch (errno) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
        wait_for_socket(thread);
        return;
    case EPIPE:
    case ECONNRESET:
        reply_closed(&tcb->reply_to, self);
        raise_exception(dialog_event.error);
        return;
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
        if (lseek(tcb->handle, tcb->start + tcb->file_bytes, SEEK_SET) >= 0) {
            tcb->direct = FALSE;
            the_next_event = dialog_event.write_ok; // as if a block had been confirmed
            return;
        }
        break;
    default:
        break;
    }
    reply_error(&tcb->reply_to, self, strerror(errno));
    raise_exception(dialog_event.error);
}

namespace {

// The peer's end is the normal end of a file received: the requester
// learns the bytes received. The thread may not have reached the state that
// waits for the socket yet, so it ends as on a failure.
void peer_ended(THREAD *thread) {
    reply_received(thread);
    raise_exception(dialog_event.error);
}

} // namespace

// Reads the socket into the file until it has nothing more for now (then
// the socket agent says when it has), at most a turn's worth of bytes so
// that the other threads run between them, or until the peer closes, the
// normal end. Bytes past the size limit are read and dropped, as by the
// blocks; a socket failure ends the transfer as the socket agent's would.
void receive_directly(THREAD *thread) {
    if (!has_buffer(RECEIVE_SIZE)) {
        file_no_memory(thread);
        return;
    }
    const int socket = static_cast<int>(tcb->socket);
    for (size_t turn = 0; turn < DIRECT_CHUNK;) {
        const ssize_t got = recv(socket, tcb->buffer, tcb->buffer_size, MSG_DONTWAIT);
        if (got > 0) {
            const size_t keep = storable(static_cast<size_t>(got));
            for (size_t done = 0; done < keep; done += FILE_WRITE_SIZE) {
                const size_t piece = keep - done < FILE_WRITE_SIZE ? keep - done : FILE_WRITE_SIZE;
                if (file_write_all(tcb->handle, tcb->buffer + done, piece) != piece) {
                    file_error(thread, "krntran: could not write to %s", tcb->file_name);
                    return;
                }
            }
            tcb->count += got;
            turn += static_cast<size_t>(got);
            continue;
        }
        if (got == 0) {
            peer_ended(thread);
            return;
        }
        switch (errno) {
        case EINTR:
            continue;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            wait_for_input(thread);
            return;
        case EPIPE:
        case ECONNRESET: // as the socket agent takes it: the peer's end
            peer_ended(thread);
            return;
        default:
            reply_error(&tcb->reply_to, &thread->queue->qid, strerror(errno));
            raise_exception(dialog_event.error);
            return;
        }
    }
    wait_for_input(thread);
}

void start_file_transfer(THREAD *thread, int16_t type) {
    const EVENT *event = thread->event;
    const Bool put = type == dialog_event.put_file;
    qbyte socket = 0, start = 0, end = 0, limit = NO_LIMIT;
    dbyte ascii = 0, append = 0;
    const char *name = NULL, *pipe_name = NULL;

    KRN_TRAN_PUTF_RECORD *putf = NULL;
    KRN_TRAN_GETF_RECORD *getf = NULL;
    int result = -1;
    if (put) {
        result = decode_krn_tran_putf(event->body, event->body_size, &putf);
        if (result == 0) {
            socket = putf->socket, name = putf->file_name, ascii = putf->filetype;
            start = putf->start, end = putf->end, pipe_name = putf->pipe;
        }
    } else {
        result = decode_krn_tran_getf(event->body, event->body_size, &getf);
        if (result == 0) {
            socket = getf->socket, name = getf->file_name, ascii = getf->filetype;
            start = getf->start, end = getf->end, append = getf->append;
            limit = getf->maxsize, pipe_name = getf->pipe;
        }
    }
    // The file thread takes the request; without memory for it, or for the
    // request's record, the requester is answered at once.
    const QUEUE_ID *self = &thread->queue->qid;
    char *file_name = result == 0 && name ? mem_strdup(clean_path(name)) : NULL;
    THREAD *file = file_name ? thread_create(agent_name, "") : NULL;
    if (file == NULL) {
        mem_free(file_name);
        reply_no_memory(&event->sender, self);
    } else {
        auto *context = static_cast<TRAN_TCB *>(file->tcb);
        memset(context, 0, sizeof *context);
        context->thread_type = type;
        context->reply_to = event->sender;
        context->socket = socket;
        context->file_name = file_name;
        context->handle = -1;
        context->start = start;
        context->end = end;
        context->ascii = ascii ? TRUE : FALSE;
        context->append = !put && append ? TRUE : FALSE;
        context->limit = put || limit == NO_LIMIT ? UINT64_MAX : limit;
        context->pipe = pipe_use(pipe_find(pipe_name));
        if (event_send(&file->queue->qid, &event->sender, put ? PUT_FILE : GET_FILE, NULL, 0, NULL,
                       NULL, NULL, 0) != 0) {
            release_tcb(context);
            thread_destroy(file, TRUE);
            reply_no_memory(&event->sender, self);
        } else
            running_files++;
    }
    free_krn_tran_putf(&putf);
    free_krn_tran_getf(&getf);
}

} // namespace krntran
