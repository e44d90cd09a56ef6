// The transfer agent's start-up and its dialog's modules: the master takes
// block and file requests, walks its block requests and answers a
// committer; file threads send and receive their files block by block; the
// pipe manager refills the pipes. The block requests, the file threads'
// helpers and the pipes have files of their own (krntran_priv.h lists them).
#include "krn/krntran.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "krn/krnsock.h"
#include "krn/krntime.h"
#include "krn/krntran_dlg.h"
#include "krn/krntran_priv.h"
#include "utl/utlexdr.h"
#include "utl/utlfile.h"
#include "utl/utllist.h"
#include "utl/utlmem.h"
#include "utl/utlnode.h"
#include "utl/utlsymb.h"

static const char module_name[] = "krntran";

using namespace krntran_dlg;

namespace krntran {

// The events the other files raise, by the dialog's numbers.
const TRAN_EVENTS dialog_event = {
    .put_file = Put_File_Event,
    .end_of_file = End_Of_File_Event,
    .error = Error_Event,
    .write_ok = Write_Ok_Event,
};

QUEUE_ID operq, sockq, timeq;
int running_files = 0;
TRAN_TCB *tcb;

// -- Replies to requesters ------------------------------------------------------------

void reply_closed(const QUEUE_ID *to, const QUEUE_ID *self) {
    lsend_tran_closed(to, self, NULL, NULL, NULL, 0);
}

void reply_error(const QUEUE_ID *to, const QUEUE_ID *self, const char *text) {
    lsend_tran_error(to, self, NULL, NULL, NULL, 0, text);
}

// A request that the agent has no memory for is answered as failed.
void reply_no_memory(const QUEUE_ID *to, const QUEUE_ID *self) {
    reply_error(to, self, strerror(ENOMEM));
}

void reply_received(THREAD *thread) {
    lsend_tran_getf_ok(&tcb->reply_to, &thread->queue->qid, NULL, NULL, NULL, 0,
                       static_cast<qbyte>(tcb->count));
}

} // namespace krntran

using namespace krntran;

namespace {

enum : qbyte { RETRY_CSECS = 50, REFILL_CSECS = 100, COMMIT_CSECS = 100 };

constexpr char EMPTY_TAG[] = "EMPTY";
constexpr char COMMIT_TAG[] = "COMMIT";

QUEUE_ID masterq;            // the master thread, which answers a committer
QUEUE_ID committer = {0, 0}; // ident 0: none
// An alarm of the master is on its way: asking again would only move it.
Bool master_alarm = FALSE;

// -- Requests to other agents ---------------------------------------------------------

// 0, or -1 when the request could not be sent.
int ask_alarm(const QUEUE_ID *self, qbyte csecs, const char *tag) {
    return lsend_alarm(&timeq, self, NULL, NULL, NULL, 0, 0, csecs,
                       static_cast<dbyte>(tag ? strlen(tag) : 0),
                       reinterpret_cast<const byte_t *>(tag));
}

// A committer is answered once nothing is pending and no file moves.
void check_committer(void) {
    if (committer.ident == 0 || !list_empty(&requests) || running_files > 0) return;
    const QUEUE_ID to = committer;
    committer = {0, 0};
    reply_closed(&to, &masterq);
}

// The error text of a socket agent's failure reply.
void socket_error_text(const EVENT *event, char *text, size_t size) {
    snprintf(text, size, "%s", strerror(ETIMEDOUT)); // "SOCK_TIMEOUT" carries no text
    if (strcmp(event->name, SOCK_ERROR) != 0) return;
    KRN_SOCK_ERROR_RECORD *reply = NULL;
    if (decode_krn_sock_error(event->body, event->body_size, &reply) == 0)
        snprintf(text, size, "%s", reply->message);
    free_krn_sock_error(&reply);
}

// -- Clean-up at the kernel's end ----------------------------------------------------

// Releases what the agent's threads and module state still hold when the
// kernel ends without having shut them down.
void release_module_state(void) {
    if (AGENT *agent = agent_lookup(agent_name)) {
        for (auto *queue = static_cast<QUEUE *>(agent->queues.next);
             queue != static_cast<void *>(&agent->queues); queue = queue->next)
            for (auto *thread = static_cast<THREAD *>(queue->threads.next);
                 thread != static_cast<void *>(&queue->threads); thread = thread->next)
                if (thread->tcb) release_tcb(static_cast<TRAN_TCB *>(thread->tcb));
    }
    destroy_requests();
    clear_pipe_table();
    if (pipe_table) sym_delete_table(pipe_table);
    pipe_table = NULL;
    while (!list_empty(&pipes)) node_destroy(pipes.next); // none, unless a thread was lost
    running_files = 0;
    committer = {0, 0};
    master_alarm = FALSE;
}

THREAD *start_thread(const char *name, int16_t type, const char *start_event) {
    THREAD *thread = thread_create(agent_name, name);
    if (thread == NULL) return NULL;
    auto *context = static_cast<TRAN_TCB *>(thread->tcb);
    memset(context, 0, sizeof *context);
    context->thread_type = type;
    context->handle = -1;
    if (send_signal(&thread->queue->qid, start_event) != 0) {
        thread_destroy(thread, TRUE);
        return NULL;
    }
    return thread;
}

} // namespace

// -- Start-up ------------------------------------------------------------------------

// The initialiser belongs to no transition, so the dialog does not list it.
static void initialise_the_thread(THREAD *thread);

int krntran_init(void) {
    if (agent_lookup(agent_name) != NULL) return 0;
    static const METHOD_ROW methods[] = {
        {SHUTDOWN, Shutdown_Event, 255},
        {SOCK_INPUT_OK, Ok_Event, 100},
        {SOCK_OUTPUT_OK, Ok_Event, 100},
        {SOCK_READ_OK, Read_Ok_Event, 100},
        {SOCK_READH_OK, Readh_Ok_Event, 100},
        {SOCK_WRITE_OK, Write_Ok_Event, 100},
        {SOCK_WRITEH_OK, Writeh_Ok_Event, 100},
        {SOCK_CLOSED, Sock_Closed_Event, 100},
        {SOCK_ERROR, Sock_Error_Event, 100},
        {SOCK_TIMEOUT, Sock_Error_Event, 100},
        {TIME_ALARM, Alarm_Event, 100},
        {TIME_ERROR, Error_Event, 100},
        {PUT_BLOCK, Put_Block_Event, 100},
        {GET_BLOCK, Get_Block_Event, 100},
        {PUT_HUGE, Put_Huge_Event, 100},
        {GET_HUGE, Get_Huge_Event, 100},
        {PUT_FILE, Put_File_Event, 100},
        {GET_FILE, Get_File_Event, 100},
        {PIPE_CREATE, Pipe_Create_Event, 100},
        {CLEAR_PIPES, Clear_Pipes_Event, 100},
        // Answered only when every other pending event has been handled.
        {TRAN_COMMIT, Commit_Event, 1},
        {"_MASTER", Master_Event, 100},
        {"_PIPE_MANAGER", Pipe_Manager_Event, 100},
    };
    if (agent_define(agent_name, tables, initialise_the_thread, sizeof(TRAN_TCB), 0, 100,
                     methods) == NULL)
        return -1;
    static const SERVICE_ROW services[] = {
        {krnoper_init, "krnoper", &operq},
        {krnsock_init, "krnsock", &sockq},
        {krntime_init, "krntime", &timeq},
    };
    if (service_start(services) != 0) return -1;

    request_tally = 0;
    running_files = 0;
    committer = {0, 0};
    master_alarm = FALSE;
    destroy_requests();
    pipe_table = sym_create_table();
    if (pipe_table == NULL) return -1;
    krn_atexit(release_module_state);

    THREAD *master = start_thread("", Master_Event, "_MASTER");
    if (master == NULL) return -1;
    masterq = master->queue->qid;
    if (start_thread("__pipe_manager", Pipe_Manager_Event, "_PIPE_MANAGER") == NULL) return -1;
    return 0;
}

static void initialise_the_thread(THREAD *thread) {
    tcb = static_cast<TRAN_TCB *>(thread->tcb);
    tcb->handle = -1;
    tcb->buffer = NULL;
    tcb->convert = NULL;
    tcb->buffer_size = 0;
    tcb->converted = FALSE;
}

// -- The master: requests ---------------------------------------------------------------

static void create_put_file_thread(THREAD *thread) {
    start_file_transfer(thread, Put_File_Event);
}

static void create_get_file_thread(THREAD *thread) {
    start_file_transfer(thread, Get_File_Event);
}

// A block request as its event gives it (a put or a get, short or huge, by
// its decoder); one that cannot be taken (a body short of its format, or no
// memory for its record) is answered at once. A put request takes over the
// data.
template <class Record>
void create_block_request(THREAD *thread, Bool huge, krn::msg::decoder<Record> decode,
                          krn::msg::releaser<Record> release) {
    const EVENT *event = thread->event;
    Record *request = NULL;
    Bool taken = FALSE;
    if (decode(event->body, event->body_size, &request) == 0) {
        if constexpr (requires { request->data; }) {
            taken = create_request(event, DIRECTION_PUT, huge, request->socket, request->size,
                                   request->data, request->pipe);
            if (taken) request->data = NULL;
        } else
            taken =
                create_request(event, DIRECTION_GET, huge, request->socket, 0, NULL, request->pipe);
    }
    if (!taken) reply_no_memory(&event->sender, &thread->queue->qid);
    release(&request);
}

static void create_put_block_request(THREAD *thread) {
    create_block_request(thread, FALSE, decode_krn_tran_putb, free_krn_tran_putb);
}

static void create_put_huge_request(THREAD *thread) {
    create_block_request(thread, TRUE, decode_krn_tran_puth, free_krn_tran_puth);
}

static void create_get_block_request(THREAD *thread) {
    create_block_request(thread, FALSE, decode_krn_tran_getb, free_krn_tran_getb);
}

static void create_get_huge_request(THREAD *thread) {
    create_block_request(thread, TRUE, decode_krn_tran_geth, free_krn_tran_geth);
}

static void create_transfer_pipe(THREAD *thread) {
    KRN_PIPE_CREATE_RECORD *request = NULL;
    if (pipe_table &&
        decode_krn_pipe_create(thread->event->body, thread->event->body_size, &request) == 0 &&
        *request->name) {
        TRANSFER_PIPE *pipe = pipe_find(request->name);
        if (pipe == NULL) {
            pipe = static_cast<TRANSFER_PIPE *>(node_create(pipes.prev, sizeof(TRANSFER_PIPE)));
            SYMBOL *symbol = pipe ? sym_create_symbol(pipe_table, request->name, NULL) : NULL;
            if (symbol) {
                symbol->data = pipe;
                pipe->users = 1;
            } else if (pipe) {
                node_destroy(pipe);
                pipe = NULL;
            }
        }
        if (pipe) {
            pipe->input_rate = rate_value(request->input_rate);
            pipe->output_rate = rate_value(request->output_rate);
            pipe->input_avail = 0;
            pipe->output_avail = 0;
        }
    }
    free_krn_pipe_create(&request);
}

// Pipes that running transfers still hold stay with them until they end.
static void destroy_all_transfer_pipes(THREAD *) {
    clear_pipe_table();
}

static void okay_if_no_requests_left(THREAD *thread) {
    if (committer.ident == 0 && strcmp(thread->event->name, TRAN_COMMIT) == 0)
        committer = thread->event->sender;
    check_committer();
    // Without memory for the alarm, the next event wakes the master instead.
    if (committer.ident != 0)
        master_alarm = ask_alarm(&thread->queue->qid, COMMIT_CSECS, COMMIT_TAG) == 0 ? TRUE : FALSE;
}

// Takes the oldest event of the master's queue as its current event.
static void get_next_event_from_queue(THREAD *thread) {
    QUEUE *queue = thread->queue;
    EVENT *event = event_iterate(queue, NULL);
    if (event == NULL) {
        the_next_event = Empty_Event;
        return;
    }
    const METHOD *method = method_match(queue->agent, event);
    if (method == NULL) {
        event_reject(queue, event);
        return;
    }
    event = event_accept(queue, event);
    if (thread->event) event_destroy(thread->event);
    thread->event = event;
    the_next_event = method->event_number;
}

// One walk over the block requests: each one not waiting for the socket
// agent posts its next phase when its pipe lets it. One that cannot be
// posted for want of memory is answered as failed and dropped.
static void process_transfer_requests(THREAD *thread) {
    const QUEUE_ID *self = &thread->queue->qid;
    Bool posted = FALSE;
    for (auto *request = static_cast<TRAN_REQUEST *>(requests.next);
         request != static_cast<void *>(&requests);) {
        TRAN_REQUEST *next = request->next;
        const POSTING posting = request->posted ? POST_HELD : post_request(request, self);
        if (posting == POST_SENT) {
            request->posted = TRUE;
            posted = TRUE;
        } else if (posting == POST_FAILED) {
            reply_no_memory(&request->reply_to, self);
            destroy_request(request);
        }
        request = next;
    }
    // The timer keeps one alarm per queue: while one is on its way, which
    // wakes the master as well, asking again would only cost the timer a
    // new setting. Without memory for it, the next event wakes the master.
    if (!posted && !master_alarm)
        master_alarm = ask_alarm(self, RETRY_CSECS, EMPTY_TAG) == 0 ? TRUE : FALSE;
    // Whichever alarm is on its way, the committer is checked on every walk.
    check_committer();
}

// -- The master: socket and timer replies -------------------------------------------

static void update_request_after_write(THREAD *thread) {
    request_written(thread);
}

static void update_request_after_writeh(THREAD *thread) {
    request_written(thread);
}

static void update_request_after_read(THREAD *thread) {
    request_read(thread, FALSE);
}

static void update_request_after_readh(THREAD *thread) {
    request_read(thread, TRUE);
}

static void update_request_after_closed(THREAD *thread) {
    TRAN_REQUEST *request = replied_request(thread->event);
    if (request == NULL) return;
    const qbyte socket = request->socket;
    reply_closed(&request->reply_to, &thread->queue->qid);
    for (auto *scan = static_cast<TRAN_REQUEST *>(requests.next);
         scan != static_cast<void *>(&requests);) {
        TRAN_REQUEST *next = scan->next;
        if (scan->socket == socket) destroy_request(scan);
        scan = next;
    }
}

static void update_request_after_error(THREAD *thread) {
    const EVENT *event = thread->event;
    TRAN_REQUEST *request = replied_request(event);
    if (request == NULL) return;
    char text[1024];
    socket_error_text(event, text, sizeof text);
    reply_error(&request->reply_to, &thread->queue->qid, text);
    destroy_request(request);
}

static void regenerate_alarm_event(THREAD *thread) {
    master_alarm = FALSE;
    KRN_TIME_REPLY_RECORD *reply = NULL;
    Bool commit = FALSE;
    if (decode_krn_time_reply(thread->event->body, thread->event->body_size, &reply) == 0)
        commit = reply->tag_size == strlen(COMMIT_TAG) && reply->tag_data &&
                         memcmp(reply->tag_data, COMMIT_TAG, reply->tag_size) == 0
                     ? TRUE
                     : FALSE;
    free_krn_time_reply(&reply);
    the_next_event = commit ? Commit_Event : Empty_Event;
}

// -- Sending a file -------------------------------------------------------------------

static void open_file_for_input(THREAD *thread) {
    tcb = static_cast<TRAN_TCB *>(thread->tcb);
    const int handle = lazy_open(tcb->file_name, O_RDONLY);
    if (!io_completed) return;
    if (handle < 0) {
        file_error(thread, "krntran: cannot open '%s' for '%c'", tcb->file_name, 'i');
        return;
    }
    tcb->handle = handle;
    tcb->count = 0;
    tcb->file_bytes = 0;
    // A direct send names its offsets itself.
    tcb->direct = can_send_directly();
    if (!tcb->direct && tcb->start > 0 && lseek(handle, tcb->start, SEEK_SET) < 0)
        file_error(thread, "krntran: could not read from %s", tcb->file_name);
}

// The next block of the file, counted in file bytes so that a range ends
// where it should whatever the conversion makes of it.
static void read_file_data_buffer(THREAD *thread) {
    tcb = static_cast<TRAN_TCB *>(thread->tcb);
    if (tcb->direct) {
        tcb->read_size = 0;
        if (direct_bytes_left() <= 0) raise_exception(End_Of_File_Event);
        return;
    }
    if (!has_buffer(BLOCK_SIZE)) {
        file_no_memory(thread);
        return;
    }
    const size_t block = tcb->ascii ? TEXT_BLOCK_SIZE : BLOCK_SIZE;
    for (;;) {
        size_t want = block;
        if (tcb->end > 0) {
            const int64_t left = tcb->end - tcb->start + 1 - tcb->file_bytes;
            if (left <= 0) {
                raise_exception(End_Of_File_Event);
                return;
            }
            if (left < static_cast<int64_t>(want)) want = static_cast<size_t>(left);
        }
        const long got = lazy_read(tcb->handle, tcb->buffer, want);
        if (!io_completed) return;
        if (got < 0) {
            file_error(thread, "krntran: could not read from %s", tcb->file_name);
            return;
        }
        if (got == 0) {
            raise_exception(End_Of_File_Event);
            return;
        }
        tcb->read_size = static_cast<size_t>(got);
        tcb->file_bytes += got;
        // A text block that converts to nothing would be an empty "WRITE",
        // which the socket agent refuses: take the next one instead.
        if (!tcb->ascii || !converts_to_nothing(tcb->buffer, tcb->read_size)) return;
    }
}

static void convert_ascii_to_net_if_reqd(THREAD *thread) {
    tcb = static_cast<TRAN_TCB *>(thread->tcb);
    tcb->converted = FALSE;
    tcb->send_size = tcb->read_size;
    if (!tcb->ascii) return;
    if (!has_convert_buffer(thread)) return;
    tcb->send_size = file_set_eoln(reinterpret_cast<char *>(tcb->convert),
                                   reinterpret_cast<const char *>(tcb->buffer),
                                   static_cast<dbyte>(tcb->read_size), TRUE);
    tcb->converted = TRUE;
}

static void put_buffer_to_socket(THREAD *thread) {
    tcb = static_cast<TRAN_TCB *>(thread->tcb);
    if (tcb->direct) {
        send_directly(thread);
        return;
    }
    const QUEUE_ID *self = &thread->queue->qid;
    if (tcb->pipe && tcb->pipe->output_avail <= 0) {
        file_sent(thread, ask_alarm(self, RETRY_CSECS, NULL));
        return;
    }
    if (lsend_write(&sockq, self, NULL, NULL, NULL, 0, 0, tcb->socket,
                    static_cast<dbyte>(tcb->send_size), tcb->converted ? tcb->convert : tcb->buffer,
                    0) != 0) {
        file_no_memory(thread);
        return;
    }
    tcb->count += static_cast<int64_t>(tcb->send_size);
    if (tcb->pipe) tcb->pipe->output_avail -= static_cast<int64_t>(tcb->send_size);
}

static void signal_put_file_okay(THREAD *thread) {
    tcb = static_cast<TRAN_TCB *>(thread->tcb);
    lsend_tran_putf_ok(&tcb->reply_to, &thread->queue->qid, NULL, NULL, NULL, 0,
                       static_cast<qbyte>(tcb->count));
}

static void signal_socket_closed(THREAD *thread) {
    tcb = static_cast<TRAN_TCB *>(thread->tcb);
    reply_closed(&tcb->reply_to, &thread->queue->qid);
}

static void signal_socket_error(THREAD *thread) {
    tcb = static_cast<TRAN_TCB *>(thread->tcb);
    char text[1024];
    socket_error_text(thread->event, text, sizeof text);
    reply_error(&tcb->reply_to, &thread->queue->qid, text);
}

// -- Receiving a file -----------------------------------------------------------------

static void open_file_for_output(THREAD *thread) {
    tcb = static_cast<TRAN_TCB *>(thread->tcb);
    int handle;
    char mode = 'o';
    if (tcb->append) {
        handle = lazy_open(tcb->file_name, O_WRONLY | O_CREAT | O_APPEND);
        mode = 'a';
    } else if (tcb->start > 0)
        // A resumed upload keeps the bytes before its start.
        handle = lazy_open(tcb->file_name, O_WRONLY | O_CREAT);
    else
        handle = lazy_creat(tcb->file_name, 0600);
    if (!io_completed) return;
    if (handle < 0) {
        file_error(thread, "krntran: cannot open '%s' for '%c'", tcb->file_name, mode);
        return;
    }
    tcb->handle = handle;
    tcb->count = 0;
    tcb->written = 0;
    tcb->direct = can_receive_directly();
    if (tcb->start > 0 && ((!tcb->append && ftruncate(handle, tcb->start) != 0) ||
                           lseek(handle, tcb->start, SEEK_SET) < 0))
        file_error(thread, "krntran: could not write to %s", tcb->file_name);
}

static void get_buffer_from_socket(THREAD *thread) {
    tcb = static_cast<TRAN_TCB *>(thread->tcb);
    if (tcb->direct) {
        receive_directly(thread);
        return;
    }
    const QUEUE_ID *self = &thread->queue->qid;
    if (tcb->pipe && tcb->pipe->input_avail < 1) {
        file_sent(thread, ask_alarm(self, RETRY_CSECS, NULL));
        return;
    }
    file_sent(thread,
              lsend_read(&sockq, self, NULL, NULL, NULL, 0, 0, tcb->socket, BLOCK_SIZE, 1, 0));
}

static void convert_net_to_ascii_if_reqd(THREAD *thread) {
    tcb = static_cast<TRAN_TCB *>(thread->tcb);
    const EVENT *event = thread->event;
    dbyte size = 0;
    // The block goes straight into the thread's buffer, so the reply is
    // measured here rather than decoded.
    if (exdr_fits(event->body, event->body_size, "dqmM"))
        exdr_read(event->body, "dqm", NULL, NULL, &size);
    sys_check(size <= BLOCK_SIZE); // never more than was asked for
    if (!has_buffer(BLOCK_SIZE)) {
        file_no_memory(thread);
        return;
    }
    if (size > 0) exdr_read(event->body, "dqmM", NULL, NULL, &size, &tcb->buffer);
    tcb->read_size = size;
    if (tcb->pipe) tcb->pipe->input_avail -= size;
    tcb->converted = FALSE;
    tcb->send_size = size;
    if (!tcb->ascii || size == 0) return;
    if (!has_convert_buffer(thread)) return;
    tcb->send_size = file_set_eoln(reinterpret_cast<char *>(tcb->convert),
                                   reinterpret_cast<const char *>(tcb->buffer), size, FALSE);
    tcb->converted = TRUE;
}

// Writes the block as far as the size limit allows; the count takes the
// whole block, so the requester learns how much was sent.
static void write_file_data_buffer(THREAD *thread) {
    tcb = static_cast<TRAN_TCB *>(thread->tcb);
    const byte_t *data = tcb->converted ? tcb->convert : tcb->buffer;
    const size_t allowed = storable(tcb->send_size);
    while (tcb->written < allowed) {
        const long done = lazy_write(tcb->handle, data + tcb->written, allowed - tcb->written);
        if (!io_completed) return;
        if (done < 0) {
            file_error(thread, "krntran: could not write to %s", tcb->file_name);
            return;
        }
        tcb->written += static_cast<size_t>(done);
    }
    tcb->count += static_cast<int64_t>(tcb->send_size);
    tcb->written = 0;
}

static void signal_get_file_okay(THREAD *thread) {
    tcb = static_cast<TRAN_TCB *>(thread->tcb);
    reply_received(thread);
}

// -- The pipe manager -----------------------------------------------------------------

static void wait_for_pipe_refresh(THREAD *thread) {
    ask_alarm(&thread->queue->qid, REFILL_CSECS, NULL);
}

// An idle pipe holds at most one second of budget; a pipe driven below 0
// recovers over as many seconds as it takes.
static void refresh_all_pipes(THREAD *) {
    for (auto *pipe = static_cast<TRANSFER_PIPE *>(pipes.next); pipe != static_cast<void *>(&pipes);
         pipe = pipe->next) {
        pipe->input_avail += pipe->input_rate;
        if (pipe->input_avail > pipe->input_rate) pipe->input_avail = pipe->input_rate;
        pipe->output_avail += pipe->output_rate;
        if (pipe->output_avail > pipe->output_rate) pipe->output_avail = pipe->output_rate;
    }
}

// -- Every thread's end -----------------------------------------------------------------

static void check_thread_type(THREAD *thread) {
    tcb = static_cast<TRAN_TCB *>(thread->tcb);
    the_next_event = tcb->thread_type;
}

static void destroy_all_requests(THREAD *) {
    destroy_requests();
}

static void terminate_the_thread(THREAD *thread) {
    tcb = static_cast<TRAN_TCB *>(thread->tcb);
    release_tcb(tcb);
    if (tcb->thread_type == Master_Event) destroy_requests();
    if (tcb->thread_type == Put_File_Event || tcb->thread_type == Get_File_Event) {
        running_files--;
        check_committer();
    }
    the_next_event = TERMINATE_EVENT;
}
