// The agent kernel: agents, methods, queues, events, threads and semaphores
// in one operating-system thread, the dialog interpreter and the scheduler.
//
// The records are part of the interface: the administration console walks
// agents, queues and threads to read other agents' context blocks, and the
// socket and transfer agents scan their own queues.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "utl/utldlg.h"
#include "utl/utllist.h"
#include "utl/utlsymb.h"
#include "utl/utlsyst.h"

struct AGENT;
struct METHOD;
struct QUEUE;
struct EVENT;
struct THREAD;
struct SEMAPH;

// NO_EVENT and TERMINATE_EVENT, the two special event numbers of every
// dialog, come with the dialog tables.

// An action module: runs on the thread it is given.
typedef void (*MODULE_FN)(THREAD *thread);
// Runs before each of an agent's modules on the same thread; FALSE skips
// the module (the hook has raised an exception or asked to wait again).
typedef Bool (*MODULE_HOOK)(THREAD *thread);
// The agent form of a dialog's tables, as made by the dialog builder.
typedef DIALOG_TABLES<MODULE_FN> AGENT_DIALOG;

// The address of a queue; node is always 0, ident counts from 1 (0: no queue).
struct QUEUE_ID {
    qbyte node;
    qbyte ident;
};

inline bool same_queue(const QUEUE_ID &left, const QUEUE_ID &right) {
    return left.node == right.node && left.ident == right.ident;
}

// Thread status.
enum : int16_t {
    THREAD_ACTIVE = 1,
    THREAD_WAITING = 2,   // for an event
    THREAD_WAIT_LIST = 3, // for an event, in the middle of an action list
    THREAD_WAIT_SEMAPH = 4
};

enum { AGENT_MATCHED_SLOTS = 16 };

struct AGENT {
    AGENT *next, *prev;
    RING_LINKS methods; // METHOD ring, newest first
    RING_LINKS queues;  // QUEUE ring, newest first
    char *name;
    Bool router;
    int priority;
    int max_threads; // 0: no limit
    int cur_threads;
    int top_threads;
    int thread_tally;
    long switch_tally;
    SYMBOL *symbol;
    size_t tcb_size; // per-thread context block; 0: none
    int stack_size;  // sub-dialog stack entries; 0: none
    MODULE_FN initialise;
    // The dialog's tables: next-state, action, offset, vector, module,
    // module-name, state-name and event-name.
    const dbyte *nextst_tbl;
    const dbyte *action_tbl;
    const dbyte *offset_tbl;
    const dbyte *vector_tbl;
    const MODULE_FN *module_tbl;
    const char *const *mname_tbl;
    const char *const *sname_tbl;
    const char *const *ename_tbl;
    int16_t defaults_state; // -1: none
    int16_t nbr_events;
    int16_t nbr_modules;
    int16_t nbr_states;
    Bool trace;
    MODULE_HOOK before_module; // NULL: none
    // Methods that events sent with a constant name (EVENT_NAME) have
    // matched, by a hash of the constant's address: an event sent with one
    // of them is its method's without a look at its name. A slot is emptied
    // when its method goes.
    struct {
        const char *constant;
        METHOD *method;
    } matched[AGENT_MATCHED_SLOTS];
};

struct METHOD {
    METHOD *next, *prev;
    AGENT *agent;
    char *name;
    size_t name_length; // a search passes names of another length unread
    int priority;
    int16_t event_number; // NO_EVENT: accepted and thrown away
    SYMBOL *symbol;
};

struct QUEUE {
    QUEUE *next, *prev;
    AGENT *agent;       // or NULL for a private queue
    RING_LINKS events;  // oldest first
    RING_LINKS threads; // newest first
    QUEUE_ID qid;
    int max_events; // 0: no limit
    int cur_events;
    SYMBOL *symbol;
    int timed_events;
    Bool shutdown_sent;
    uint64_t order; // place in delivery order while it holds events (agent queues)
    bool listed;    // in the delivery order; it may have emptied since
    // The newest events are not yet matched against the agent's methods:
    // how many. Of the matched ones, the highest priority and how many
    // events have it (0: not known).
    int unmatched;
    int top_priority;
    int top_count;
};

// One allocation: these fields, then the name (unless it is a constant of
// the program: see EVENT_NAME), the body and the reply names.
struct EVENT {
    EVENT *next, *prev;
    QUEUE *queue;
    QUEUE_ID sender; // both 0 when sent without sender
    const char *name;
    size_t body_size;
    byte_t *body; // NULL when body_size is 0
    char *accept_event;
    char *reject_event;
    char *expire_event;
    time_t timeout; // absolute; 0: never
    size_t size;    // of the whole allocation
    size_t name_length;
    int priority;   // 0 until matched against the receiver's methods
    int16_t event_number;
    const char *constant; // the EVENT_NAME the event was sent with; NULL: a name by text
};

struct THREAD {
    THREAD *next, *prev; // on the queue's thread ring
    QUEUE *queue;
    long thread_id;
    char *name;
    Bool trace;
    void *tcb; // the agent's context block, not cleared by the kernel
    EVENT *event;
    SYMBOL *symbol;
    THREAD *left, *right; // scheduler links: active ring or a semaphore's wait ring
    int16_t status;
    int list_position;
    int stack_depth;
    int16_t *stack;
    int16_t the_event;
    int16_t state;
    int16_t saved_state;
    int16_t action;
    int16_t next_event;
    int16_t external_event;
};

// The thread's own queue: the sender of every request it makes.
inline const QUEUE_ID *self(THREAD *thread) {
    return &thread->queue->qid;
}

struct SEMAPH {
    SEMAPH *next, *prev;
    char *name;
    SYMBOL *symbol;
    THREAD waiting; // head of the ring of waiting threads (scheduler links)
    int value;
};

// Error number and texts.
extern int krn_errno;
extern const char *const krn_errlist[];
enum {
    KRN_NOERRORS = 0,
    KRN_EVENTEXISTS = 1,
    KRN_AGENTERROR = 2,
    KRN_METHODEXISTS = 3,
    KRN_NOSUCHEVENT = 4,
    KRN_NOSUCHMETHOD = 5,
    KRN_NOSUCHQUEUE = 6,
    KRN_NOSUCHSEMAPH = 7,
    KRN_NOSUCHAGENT = 8,
    KRN_NOSUCHTHREAD = 9,
    KRN_NOTREADY = 10,
    KRN_OUTOFMEMORY = 11,
    KRN_QUEUEEMPTY = 12,
    KRN_QUEUEFULL = 13,
    KRN_SEMAPHEXISTS = 14,
    KRN_AGENTEXISTS = 15,
    KRN_NOTINIT = 16,
    KRN_THREADEXISTS = 17,
    KRN_TOOMANYTHREADS = 18
};

// Interpreter globals, read and set by the running thread's modules.
extern int16_t the_next_event;
extern int16_t the_external_event;
extern int16_t the_exception_event;
extern Bool exception_raised;
extern Bool io_completed;

// Kernel life.
int krn_init(void);
int krn_term(void);
int krn_atexit(void (*function)(void));
void krn_set_console(const QUEUE_ID *qid);
void krn_set_timer(const QUEUE_ID *qid);

// The clock that the timer's alarms and the socket agent's time-outs read:
// the system's real-time clock, or for tests a function set here (NULL
// restores the system clock). It stays set across krn_init and krn_term.
typedef void (*KRN_CLOCK)(struct timespec *now);
void krn_set_clock(KRN_CLOCK now);
void krn_clock(struct timespec *now);
// The same moment in milliseconds since 1970-01-01 UTC.
int64_t krn_clock_ms(void);

void krn_set_step(const char *step);
const char *krn_crash_report(void);
// The read end of the kernel's wake-up pipe: the signal handler writes a
// byte to it for every signal it notes, so that a wait in poll() that
// includes it ends even when the signal came just before the wait began.
// Non-blocking; whoever polls it drains it. -1 while the kernel is not
// initialised.
int krn_wakeup_fd(void);

// The loop.
int krn_exec_full(void);
Bool krn_exec_step(void);
Bool krn_active(void);
void krn_shutdown(void);

// Agents and their dialogs.
AGENT *agent_declare(const char *name);
AGENT *agent_lookup(const char *name);
int agent_destroy(AGENT *agent);
// Attaches the dialog's tables, counts and Defaults state to the agent.
void agent_attach_dialog(AGENT *agent, const AGENT_DIALOG &dialog);
// Sets the hook that runs before each of the agent's modules (NULL: none):
// the place for what every module of the agent would otherwise begin with.
void agent_before_module(AGENT *agent, MODULE_HOOK hook);

// One method of an agent: the external event name, the dialog event it
// becomes (NO_EVENT: accepted and thrown away) and its priority (0: 100).
struct METHOD_ROW {
    const char *name;
    int16_t event;
    int priority;
};

// Declares an agent as a start-up function does: the dialog's tables, the
// initialiser, the context-block size (0: none), the thread limit (0: none),
// the priority and the methods, in the table's order. NULL when a step
// fails; the agent is then not declared.
AGENT *agent_define(const char *name, const AGENT_DIALOG &dialog, MODULE_FN initialise,
                    size_t tcb_size, int max_threads, int priority, const METHOD_ROW *methods,
                    size_t nbr_methods);
template <size_t N>
AGENT *agent_define(const char *name, const AGENT_DIALOG &dialog, MODULE_FN initialise,
                    size_t tcb_size, int max_threads, int priority,
                    const METHOD_ROW (&methods)[N]) {
    return agent_define(name, dialog, initialise, tcb_size, max_threads, priority, methods, N);
}

// A service agent that an agent needs: its start-up function, its name, and
// where to keep the queue of its main thread (the thread with no name).
struct SERVICE_ROW {
    int (*start)(void);
    const char *agent;
    QUEUE_ID *queue;
};

// Starts the service agents in the table's order and keeps their queues.
// -1 at the first whose start-up function fails or that has no main thread.
int service_start(const SERVICE_ROW *services, size_t nbr_services);
template <size_t N> int service_start(const SERVICE_ROW (&services)[N]) {
    return service_start(services, N);
}

METHOD *method_declare(AGENT *agent, const char *name, int16_t event_number, int priority);
METHOD *method_lookup(const AGENT *agent, const char *name);
// The agent's method for the event's name, or NULL. A method found by the
// name's text moves to the front of the agent's ring: an agent meets a few
// events over and over, and finds them first. Names are unique without
// regard to case, so the order decides nothing else.
METHOD *method_match(AGENT *agent, const EVENT *event);
int method_destroy(METHOD *method);

QUEUE *queue_create(AGENT *agent, int max_events);
QUEUE *queue_lookup(const QUEUE_ID *qid);
// The agent's queue after the given one (NULL: its first), newest first;
// NULL after the last.
QUEUE *queue_iterate(AGENT *agent, QUEUE *queue);
// The queue's thread after the given one (NULL: its first), newest first;
// NULL after the last.
THREAD *thread_iterate(QUEUE *queue, THREAD *thread);
int queue_destroy(QUEUE *queue);
int queue_deliver(QUEUE *queue, THREAD *thread);
int queue_flush(QUEUE *queue);

int event_send(const QUEUE_ID *to, const QUEUE_ID *from, const char *name, const byte_t *body,
               size_t body_size, const char *accept_event, const char *reject_event,
               const char *expire_event, dbyte timeout);
// As event_send, but the body of body_size bytes is written by fill(body,
// context) straight into the event, so a body made for one send is not
// made twice. fill runs only when the event is made.
typedef void (*EVENT_FILL)(byte_t *body, void *context);
// An event that only signals: a body of one NUL byte, from the given
// queue (NULL: no sender).
int send_signal(const QUEUE_ID *to, const char *name, const QUEUE_ID *from = NULL);
int event_send_filled(const QUEUE_ID *to, const QUEUE_ID *from, const char *name,
                      size_t body_size, EVENT_FILL fill, void *context, const char *accept_event,
                      const char *reject_event, const char *expire_event, dbyte timeout);
// An event name that is a constant of the program, written in capitals
// (the message tables' names): an event sent with one points to it rather
// than holding a copy, and a receiver that has matched the constant once
// knows its method by the constant's address from then on.
struct EVENT_NAME {
    const char *text; // in capitals, ending at length; unchanged for the life of the program
    size_t length;
};
int event_send_filled(const QUEUE_ID *to, const QUEUE_ID *from, EVENT_NAME name,
                      size_t body_size, EVENT_FILL fill, void *context, const char *accept_event,
                      const char *reject_event, const char *expire_event, dbyte timeout);
EVENT *event_accept(QUEUE *queue, EVENT *event);
int event_reject(QUEUE *queue, EVENT *event);
int event_expire(QUEUE *queue, EVENT *event);
int event_discard(QUEUE *queue, EVENT *event);
EVENT *event_iterate(QUEUE *queue, EVENT *event);
int event_destroy(EVENT *event);
void event_wait(void);

THREAD *thread_create(const char *agent_name, const char *thread_name);
THREAD *thread_lookup(const char *agent_name, const char *thread_name);
int thread_destroy(THREAD *thread, Bool remove_queue);

SEMAPH *semaph_create(const char *name, int value);
SEMAPH *semaph_lookup(const char *name);
int semaph_destroy(SEMAPH *semaph);
int semaph_wait(SEMAPH *semaph);
int semaph_signal(SEMAPH *semaph);

// Texts to other agents.
int sendfmt(const QUEUE_ID *to, const char *name, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int senderr(const QUEUE_ID *to);

// Steering the interpreter from an action module.
int execute_thread(THREAD *thread);
void raise_exception(int16_t event);
void recycle_module(Bool wanted);
// Waits for the next event and runs the running module again with it. At
// the start of an action list the event now held is set aside as if it had
// never come: the next one is looked up afresh in the thread's state.
void event_wait_again(void);
// Sub-dialogs: an agent's "Dialog-Call" module pushes the state, its
// "Dialog-Return" module pops it and raises the dialog's return event.
void dialog_push(THREAD *thread);
void dialog_pop(THREAD *thread, int16_t return_event);

// File calls that never hold up the process: a call that would block
// leaves io_completed FALSE and runs the module again on the next pass.
int lazy_creat(const char *path, int permission);
int lazy_creat_text(const char *path, int permission);
int lazy_open(const char *path, int flags);
int lazy_open_text(const char *path, int flags);
long lazy_read(int handle, void *buffer, size_t size);
long lazy_write(int handle, const void *buffer, size_t size);
int lazy_close(int handle);
