// A DKTX peer before it serves: its registration gathered and judged, the
// challenge and its answer, its registration with the router's table, a
// length field and its data read, its errors and its end.
//
// The registration, the challenge, the acceptance and the rejection are
// read and written directly on the peer's non-blocking socket.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/random.h>
#include <sys/uio.h>
#include <unistd.h>

#include "krn/krnmsg.h"
#include "krn/krnsock.h"
#include "server/dvdktx_dlg.h"
#include "server/dvdktx_priv.h"
#include "server/dvdktx_route.h"
#include "server/dvdktx_wire.h"
#include "server/dvwsx.h"
#include "server/krnhttpl_resp.h"
#include "server/krnhttpl_set.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "utl/utlsock.h"
#include "utl/utltron.h"

static const char module_name[] = "dvdktx_peer";

namespace dvdktx {

using namespace dvdktx_dlg;

namespace {

enum {
    MEMORY_REPLY_MAX = 16384, // bytes of a reply held in memory
    SPOOL_LAST = 9999,        // spool files are numbered from 1 to this
    READ_ON_MAX = 65536,      // bytes of a spooled reply read in one run
};

// Where spooled replies are read into before they are written out.
char databuf[DKTX_WRITE_BUFFER];
int spool_counter = 0; // the number of the last spool file made

const char non_numeric[] = "Received non-numeric data size value";

std::string shown(const char *text) {
    return dktx_printable(text ? text : "");
}

// Keeps the text as the socket error that Signal-Socket-Error tells.
void keep_socket_error(DVDKTX_TCB *tcb, const char *text) {
    mem_strfree(&tcb->socket_error);
    tcb->socket_error = mem_strdup(text);
}

// What a failed read or write means: the peer closed (set as the next
// event), the call would block (TRUE: wait for the next input), or another
// error (kept and raised).
bool failed_call(DVDKTX_TCB *tcb, int error) {
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return true;
    if (error == EPIPE || error == ECONNRESET) {
        the_next_event = Sock_Closed_Event;
        return false;
    }
    keep_socket_error(tcb, strerror(error));
    raise_exception(Sock_Error_Event);
    return false;
}

// One direct write of the bytes; FALSE when it failed (the event is chosen).
bool write_direct(DVDKTX_TCB *tcb, const std::string &bytes) {
    const ssize_t written = write_TCP(tcb->socket, bytes.data(), bytes.size());
    if (written == static_cast<ssize_t>(bytes.size())) return true;
    if (written >= 0 || failed_call(tcb, errno)) {
        keep_socket_error(tcb, "the peer takes no more data");
        raise_exception(Sock_Error_Event);
    }
    return false;
}

// A new spool file, "dktx%04d.dxo" in "server:temp-dir", made for its
// owner alone and never over a file already there (the next number is
// taken then). Its handle with its name as "@" and the path in *name, or
// -1 when none can be made.
int create_spool(char **name) {
    const server::settings_view settings;
    for (int tries = 0; tries < SPOOL_LAST; tries++) {
        if (++spool_counter > SPOOL_LAST) spool_counter = 1;
        char file[32];
        snprintf(file, sizeof file, "dktx%04d.dxo", spool_counter);
        const char *path = file_where('s', settings->server.temp_dir, file, NULL);
        if (path == NULL) return -1;
        const int handle = file_create_private(path);
        if (handle < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        *name = static_cast<char *>(mem_alloc(strlen(path) + 2));
        if (*name == NULL) {
            close(handle);
            unlink(path);
            return -1;
        }
        (*name)[0] = '@';
        strcpy(*name + 1, path);
        return handle;
    }
    return -1;
}

// Appends the bytes to the spool; a short write ends the spool, and the
// rest of the reply is read and dropped.
void spool_bytes(DVDKTX_TCB *tcb, const char *data, size_t size) {
    if (tcb->spool < 0 || size == 0) return;
    if (file_write_all(tcb->spool, data, size) != size) drop_spool(tcb);
}

// The reply goes to a new spool file from here on, beginning with the
// bytes held so far. Without a file its bytes are read and dropped, and
// its request is answered as a failed spool.
void start_spool(DVDKTX_TCB *tcb, const char *held, size_t size) {
    tcb->spooled = TRUE;
    tcb->spool = create_spool(&tcb->buffer);
    if (tcb->spool < 0) {
        tcb->spool = -2;
        sendfmt(&operq, ERROR, "dvdktx: could not create a spool file: %s", strerror(errno));
        return;
    }
    spool_bytes(tcb, held, size);
}

// Takes the got bytes of the reply just read: into memory they were read
// in place (into is where), into a spool file through databuf. TRUE while
// more remain; otherwise Finished-Event is chosen.
bool take_bytes(DVDKTX_TCB *tcb, const char *into, size_t got) {
    if (tcb->spooled)
        spool_bytes(tcb, databuf, got);
    else if (tcb->received == 0 && got > 0 && into[0] == '@' && tcb->application != NULL) {
        // A reply text beginning with "@" would name a file to the HTTP
        // agent: it goes through a spool file like a long one.
        char *held = tcb->buffer;
        tcb->buffer = NULL;
        start_spool(tcb, held, got);
        mem_free(held);
    }
    tcb->received += static_cast<int32_t>(got);
    if (tcb->received < tcb->expected) return true;
    if (!tcb->spooled) tcb->buffer[tcb->received] = '\0';
    the_next_event = Finished_Event;
    return false;
}

// One read of what remains of the reply: into memory, or through
// databuf into the spool file. TRUE when it took bytes and more remain;
// otherwise the next event is chosen, or the read would block.
bool read_some(DVDKTX_TCB *tcb) {
    size_t wanted = static_cast<size_t>(tcb->expected - tcb->received);
    if (tcb->spooled && wanted > sizeof databuf) wanted = sizeof databuf;
    char *into = tcb->spooled ? databuf : tcb->buffer + tcb->received;
    const ssize_t got = wanted ? read_TCP(tcb->socket, into, wanted) : 0;
    if (wanted) krnsock_read_done(tcb->socket, got, wanted);
    if (got == 0 && wanted) {
        the_next_event = Sock_Closed_Event;
        return false;
    }
    if (got < 0) {
        failed_call(tcb, errno);
        return false;
    }
    return take_bytes(tcb, into, static_cast<size_t>(got));
}

// The bytes that came in databuf behind the length field (ahead bytes)
// begin the data. Bytes past its end are more than the peer may send
// before its next request: the peer ends as if they had come after it.
void take_ahead(DVDKTX_TCB *tcb, size_t ahead) {
    const size_t wanted = static_cast<size_t>(tcb->expected);
    tcb->surplus = ahead > wanted ? TRUE : FALSE;
    if (ahead > wanted) ahead = wanted;
    if (ahead == 0) return;
    char *into = databuf;
    if (!tcb->spooled) {
        into = tcb->buffer;
        memcpy(into, databuf, ahead);
    }
    take_bytes(tcb, into, ahead);
}

void refuse(DVDKTX_TCB *tcb, DKTX_REFUSAL refusal) {
    tcb->rejection = dktx_refusal_text(refusal);
    the_next_event = Startup_Error_Event;
}

// Replaces the owned copy with one of the text; FALSE without memory.
bool keep_text(char **field, const std::string &text) {
    mem_strreplace(field, text.c_str());
    return *field != NULL;
}

// Judges the registration gathered so far.
void judge_registration(DVDKTX_TCB *tcb) {
    DKTX_REGISTRATION parsed;
    const DKTX_REFUSAL refusal = dktx_parse_registration(
        tcb->registration, static_cast<size_t>(tcb->registration_size), &parsed);
    mem_strfree(&tcb->registration);
    tcb->registration_size = 0;
    // The name and host go into the console line, also of a refusal.
    if (!keep_text(&tcb->name, parsed.name) || !keep_text(&tcb->host, parsed.host) ||
        !keep_text(&tcb->third, parsed.third)) {
        refuse(tcb, DKTX_NO_RESOURCES);
        return;
    }
    if (refusal != DKTX_ADMITTED) {
        refuse(tcb, refusal);
        return;
    }
    tcb->major = parsed.major;
    tcb->minor = parsed.minor;
    const server::settings_view settings;
    const DKTX_ADMISSION admission = dktx_admit(*settings, tcb->socket, parsed);
    if (admission.refusal != DKTX_ADMITTED)
        refuse(tcb, admission.refusal);
    else
        the_next_event = admission.challenge ? Challenge_Peer_Event : Peer_Accepted_Event;
}

// The application of the peer's key, made and bound when it is new; NULL
// without memory.
DKTX_APPLICATION *application_of(THREAD *thread) {
    const DVDKTX_TCB *tcb = context(thread);
    if (peerTable == NULL) peerTable = sym_create_table();
    if (peerTable == NULL) return NULL;
    const std::string key = application_key(tcb->host, tcb->name);
    if (SYMBOL *symbol = sym_lookup_symbol(peerTable, key.c_str()))
        return static_cast<DKTX_APPLICATION *>(symbol->data);
    auto *application = static_cast<DKTX_APPLICATION *>(mem_alloc(sizeof(DKTX_APPLICATION)));
    SYMBOL *symbol = application ? sym_create_symbol(peerTable, key.c_str(), NULL) : NULL;
    if (application) {
        application->name = mem_strdup(tcb->name);
        application->host = mem_strdup(tcb->host);
        list_reset(&application->peers);
        list_reset(&application->jobs);
    }
    if (symbol == NULL || application->name == NULL || application->host == NULL) {
        if (symbol) sym_delete_symbol(peerTable, symbol);
        if (application) {
            mem_free(application->name);
            mem_free(application->host);
        }
        mem_free(application);
        return NULL;
    }
    symbol->data = application;
    const QUEUE_ID http = wsx_http_master();
    if (http.ident != 0)
        lsend_wsx_install(&http, &thread->queue->qid, NULL, NULL, NULL, 0, application->host,
                          application->name, "dvdktx");
    return application;
}

} // namespace

// --- Registration -------------------------------------------------------------

void read_app_connection_request(THREAD *thread) {
    DVDKTX_TCB *tcb = context(thread);
    // An expiry judges what came as it stands.
    if (thread->the_event == Sock_Input_Ok_Event) {
        if (tcb->registration == NULL) {
            tcb->registration = static_cast<char *>(mem_alloc(DKTX_REGISTRATION_MAX));
            tcb->registration_size = 0;
            if (tcb->registration == NULL) {
                refuse(tcb, DKTX_NO_RESOURCES);
                return;
            }
        }
        const ssize_t got = read_TCP(tcb->socket, tcb->registration + tcb->registration_size,
                                     DKTX_REGISTRATION_MAX - static_cast<size_t>(tcb->registration_size));
        if (got == 0) {
            the_next_event = Sock_Closed_Event;
            return;
        }
        if (got < 0) {
            if (failed_call(tcb, errno)) the_next_event = More_Event;
            return;
        }
        tcb->registration_size += static_cast<int32_t>(got);
        if (!dktx_registration_complete(tcb->registration,
                                        static_cast<size_t>(tcb->registration_size))) {
            the_next_event = More_Event;
            return;
        }
    }
    judge_registration(tcb);
}

void send_peer_negotiation_challenge(THREAD *thread) {
    DVDKTX_TCB *tcb = context(thread);
    if (getrandom(tcb->challenge, sizeof tcb->challenge, 0) !=
        static_cast<ssize_t>(sizeof tcb->challenge)) {
        tcb->rejection = dktx_refusal_text(DKTX_NO_RESOURCES);
        raise_exception(Startup_Error_Event);
        return;
    }
    tcb->size_digits = 0;
    write_direct(tcb, dktx_challenge_message(tcb->challenge));
}

void check_peer_negotiation_response(THREAD *thread) {
    DVDKTX_TCB *tcb = context(thread);
    // The password is the key's value as the answer arrives.
    const server::settings_view settings;
    const char *password = dktx_application_key(*settings, tcb->name ? tcb->name : "");
    const Bool matches =
        tcb->buffer != NULL &&
        dktx_answer_matches(tcb->challenge, password, reinterpret_cast<const byte_t *>(tcb->buffer),
                            static_cast<size_t>(tcb->received));
    mem_strfree(&tcb->buffer);
    tcb->expected = tcb->received = 0;
    if (matches)
        the_next_event = Peer_Accepted_Event;
    else
        refuse(tcb, DKTX_BAD_RESPONSE);
}

void register_peer(THREAD *thread) {
    DVDKTX_TCB *tcb = context(thread);
    DKTX_APPLICATION *application = application_of(thread);
    auto *node = application ? static_cast<DKTX_PEER_NODE *>(mem_alloc(sizeof(DKTX_PEER_NODE)))
                             : NULL;
    if (node == NULL) {
        tcb->rejection = dktx_refusal_text(DKTX_NO_RESOURCES);
        raise_exception(Startup_Error_Event);
        return;
    }
    node->thread = thread;
    node->busy = FALSE;
    list_reset(node);
    list_relink(application->peers.prev, node, &application->peers);
    tcb->node = node;
    tcb->application = application;
    sendfmt(&operq, INFO, "dvdktx: Peer %s connected for %s host", shown(tcb->name).c_str(),
            shown(tcb->host).c_str());
}

void send_peer_acknowledgement(THREAD *thread) {
    DVDKTX_TCB *tcb = context(thread);
    write_direct(tcb, dktx_acceptance(tcb->major));
}

void signal_startup_error(THREAD *thread) {
    DVDKTX_TCB *tcb = context(thread);
    const char *text = tcb->rejection ? tcb->rejection : "";
    sendfmt(&operq, INFO, "dvdktx: Peer %s failed to connect (%s)", shown(tcb->name).c_str(), text);
    // The connection closes next, whether or not the peer reads this.
    const std::string rejection = dktx_rejection(tcb->major, text);
    if (write_TCP(tcb->socket, rejection.data(), rejection.size()) < 0)
        trace("dvdktx: rejection not written: %s", strerror(errno));
}

void signal_peer_closed(THREAD *thread) {
    const DVDKTX_TCB *tcb = context(thread);
    if (tcb->application)
        sendfmt(&operq, INFO, "dvdktx: App %s on %s terminating", shown(tcb->name).c_str(),
                shown(tcb->host).c_str());
    else
        sendfmt(&operq, INFO, "dvdktx: App %s on %s failed to connect", shown(tcb->name).c_str(),
                shown(tcb->host).c_str());
}

// --- A length field and its data ------------------------------------------------

void read_peer_data_size(THREAD *thread) {
    DVDKTX_TCB *tcb = context(thread);
    if (thread->the_event == Sock_Timeout_Event) {
        // What came of the digits is judged as it stands: too short.
        tcb->size_digits = 0;
        keep_socket_error(tcb, "incomplete length field");
        raise_exception(Sock_Error_Event);
        return;
    }
    // The digits and what follows of the data come in one read.
    const size_t digits_wanted = DKTX_LENGTH_DIGITS - static_cast<size_t>(tcb->size_digits);
    iovec parts[] = {{tcb->size_text + tcb->size_digits, digits_wanted},
                     {databuf, sizeof databuf}};
    const ssize_t got = readv(tcb->socket, parts, 2);
    krnsock_read_done(tcb->socket, got, digits_wanted + sizeof databuf);
    if (got == 0) {
        the_next_event = Sock_Closed_Event;
        return;
    }
    if (got < 0) {
        if (failed_call(tcb, errno)) raise_exception(More_Event);
        return;
    }
    const size_t count = static_cast<size_t>(got);
    const size_t ahead = count > digits_wanted ? count - digits_wanted : 0;
    const bool drained = count < digits_wanted + sizeof databuf; // a fuller read would block
    tcb->size_digits += static_cast<int32_t>(count - ahead);
    if (tcb->size_digits < DKTX_LENGTH_DIGITS) {
        raise_exception(More_Event);
        return;
    }
    tcb->size_digits = 0;
    tcb->size_text[DKTX_LENGTH_DIGITS] = '\0';
    const long length = dktx_length_value(tcb->size_text);
    if (length < 0) {
        trace("dvdktx: Unexpectedly received non-numeric data while expecting length from peer");
        sendfmt(&operq, INFO, "dvdktx: App %s on %s: Protocol error: %s", shown(tcb->name).c_str(),
                shown(tcb->host).c_str(), non_numeric);
        raise_exception(Protocol_Error_Event);
        return;
    }
    // A challenge's answer has one length: any other is refused before its
    // bytes are read.
    if (tcb->application == NULL && length != DKTX_CHALLENGE_SIZE) {
        tcb->rejection = dktx_refusal_text(DKTX_BAD_RESPONSE);
        raise_exception(Startup_Error_Event);
        return;
    }
    tcb->expected = static_cast<int32_t>(length);
    tcb->received = 0;
    drop_spool(tcb);
    mem_strfree(&tcb->buffer);
    tcb->spooled = FALSE;
    if (length > MEMORY_REPLY_MAX) {
        start_spool(tcb, NULL, 0);
    } else {
        tcb->buffer = static_cast<char *>(mem_alloc(static_cast<size_t>(length) + 1));
        if (tcb->buffer == NULL) {
            keep_socket_error(tcb, "Out of memory");
            raise_exception(Sock_Error_Event);
            return;
        }
    }
    take_ahead(tcb, ahead);
    if (length == 0)
        the_next_event = Finished_Event;
    else if (the_next_event == NO_EVENT && !drained)
        read_peer_data(thread); // more is there already, saving a wait for input
}

void read_peer_data(THREAD *thread) {
    DVDKTX_TCB *tcb = context(thread);
    // A spooled reply is read on until the socket would block, a bounded
    // amount at a time, rather than one buffer per wait for input.
    const int32_t start = tcb->received;
    while (read_some(tcb) && tcb->spooled && tcb->received - start < READ_ON_MAX) {
    }
    if (the_next_event == NO_EVENT && tcb->received < tcb->expected)
        trace("dvdktx: read_peer_data **** did not read full size!");
}

// --- Errors and the end -----------------------------------------------------------

void send_error_reply(THREAD *thread) {
    DVDKTX_TCB *tcb = context(thread);
    if (tcb->reply.ident == 0) return;
    lsend_wsx_error(&tcb->reply, &thread->queue->qid, NULL, NULL, NULL, 0, HTTP_500);
    tcb->reply = QUEUE_ID{0, 0};
}

void signal_socket_error(THREAD *thread) {
    DVDKTX_TCB *tcb = context(thread);
    // "SOCK_ERROR" and "TRAN_ERROR" both begin with the error's text.
    KRN_TRAN_ERROR_RECORD *error = NULL;
    const EVENT *event = thread->event;
    if (tcb->socket_error == NULL && event != NULL &&
        decode_krn_tran_error(event->body, event->body_size, &error) == 0)
        keep_socket_error(tcb, error->message);
    free_krn_tran_error(&error);
    sendfmt(&operq, ERROR, "dvdktx: error on socket: %s", tcb->socket_error ? tcb->socket_error : "");
    mem_strfree(&tcb->socket_error);
}

void drop_spool(DVDKTX_TCB *tcb) {
    if (tcb->spool >= 0) close(tcb->spool);
    tcb->spool = -2;
    if (tcb->spooled && tcb->buffer && tcb->buffer[0] == '@') unlink(tcb->buffer + 1);
    if (tcb->spooled) mem_strfree(&tcb->buffer);
}

void end_peer(THREAD *thread) {
    DVDKTX_TCB *tcb = context(thread);
    send_error_reply(thread);
    // Requests handed to the peer that it never took are answered too.
    fail_queued_jobs(thread);
    if (tcb->socket != 0) krnsock_close(tcb->socket);
    tcb->socket = 0;
    drop_spool(tcb);
    mem_strfree(&tcb->put_file);
    if (tcb->node) mem_free(list_unlink(tcb->node));
    tcb->node = NULL;
    tell_router(thread, "DKTX_PEERCLOSED");
}

} // namespace dvdktx
