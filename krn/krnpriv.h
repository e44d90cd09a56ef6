// Kernel internals shared by its parts: the records and interface
// (krnlib.cpp), the dialog interpreter (krnexec.cpp), the scheduler with its
// signal handling (krnsched.cpp) and the delivery order it walks
// (krnbusy.cpp). Not for use outside krn/.
#pragma once

#include <csignal>

#include "krn/krnlib.h"

namespace krn {

// Kernel state (krnlib.cpp).
extern bool initialised;
extern RING_LINKS agents;  // AGENT ring, declaration order
extern RING_LINKS semaphs; // SEMAPH ring, creation order
extern THREAD active;      // head of the active ring (scheduler links)
extern long thread_count;
extern QUEUE_ID console_qid;
extern QUEUE_ID timer_qid;

// The agent a thread belongs to.
inline AGENT *agent_of(const THREAD *thread) {
    return thread->queue->agent;
}

// The queue's first thread that waits for an event; NULL when none does.
inline THREAD *first_waiting(QUEUE *queue) {
    for (auto *thread = static_cast<THREAD *>(queue->threads.next);
         thread != static_cast<void *>(&queue->threads); thread = thread->next)
        if (thread->status == THREAD_WAITING || thread->status == THREAD_WAIT_LIST) return thread;
    return NULL;
}

// Scheduler links (left, right): the active ring or a semaphore's wait ring.
void sched_unlink(THREAD *thread);
void sched_link_before(THREAD *thread, THREAD *before);
inline bool sched_empty(const THREAD *head) {
    return head->right == head;
}

// Puts the thread on the active ring behind every thread of its agent's
// priority or higher.
void make_active(THREAD *thread);
// Frees the thread's current event and takes it off the active ring.
void make_waiting(THREAD *thread, int16_t status);

// The agent's method of the name, without regard to case; NULL when it
// has none (krnlib.cpp).
METHOD *method_find(const AGENT *agent, const char *name);
METHOD *method_find(const AGENT *agent, const char *name, size_t length);

// The delivery order (krnbusy.cpp): the agents' queues holding events that
// a pass must look at, ordered by QUEUE::order. visit_busy calls the
// function for each, in order, tolerating changes to the index made by the
// function itself; a queue for which it returns false leaves the index
// until it gets an event or one of its threads starts waiting.
void visit_busy(bool (*function)(QUEUE *queue));
// Puts the queue in the order unless it is there (QUEUE::listed); false
// when there is no memory for it.
bool mark_busy(QUEUE *queue);
// Takes a listed queue out of the order.
void mark_idle(QUEUE *queue);
// Keeps room in the order for every agent queue: one more is made (throws
// std::bad_alloc when there is no room for it), one has gone.
void busy_room_for_one_more(void);
void busy_one_less(void);
// Empties the order, at the kernel's start; and releases it, at its end.
void busy_reset(void);
void busy_release(void);

// Picks the event a thread would be given from the queue: matches
// unmatched events against the agent's methods (refusing undeclared
// events, dropping NO_EVENT ones), returns the best, or NULL (krnsched.cpp).
EVENT *select_event(QUEUE *queue, AGENT *agent);

// Crash-report names (krnsched.cpp), read when a fault stops the program.
// Names given outright are kept as pointers. The running list's place is
// kept as its agent and the numbers of its state, event and module, named
// from the agent's tables only when a report is made: every module then
// costs a store, not a look into tables that the rest of a request has
// pushed out of the cache. An agent that goes clears what is its. A step
// may be any text and is copied.
enum { CRASH_NAME_SIZE = 96 };
enum : dbyte { CRASH_NO_MODULE = 0xFFFF };
extern const char *crash_agent, *crash_state, *crash_event, *crash_module_name;
extern const AGENT *crash_dialog; // NULL: the agent, state and event names hold
extern int16_t crash_state_number, crash_event_number;
extern dbyte crash_module_number; // CRASH_NO_MODULE: the module name holds
extern char crash_step[CRASH_NAME_SIZE];

inline void crash_names(const char *agent, const char *state, const char *event) {
    crash_dialog = NULL;
    crash_agent = agent ? agent : "";
    crash_state = state ? state : "";
    crash_event = event ? event : "";
}
inline void crash_place(const AGENT *agent, int16_t state, int16_t event) {
    crash_dialog = agent;
    crash_state_number = state;
    crash_event_number = event;
}
inline void crash_module(const char *module) {
    crash_module_number = CRASH_NO_MODULE;
    crash_module_name = module ? module : "";
    crash_step[0] = '\0';
}
inline void crash_module_at(dbyte module) {
    crash_module_number = module;
    crash_step[0] = '\0';
}
void crash_reset(void);
// Clears the names when they are the agent's, before the agent goes.
void crash_forget(const AGENT *agent);

// Signal state (krnsched.cpp).
extern volatile sig_atomic_t shutdown_request;
// Clears the signal state; installs the handlers.
void signals_clear(void);
void signals_install(void);
// Opens and closes the wake-up pipe (krn_init, krn_term).
void wakeup_open(void);
void wakeup_close(void);

// Child watches (krnchild.cpp): sends the events of the watched children
// that have ended; drops every watch (krn_term).
void children_check(void);
void children_clear(void);
// Catches the child-end signal from now until krn_term, which gives it
// back its default (krnsched.cpp).
void children_signal_install(void);
void children_signals_restore(void);

// Interpreter state (krnexec.cpp).
void exec_reset(void);

} // namespace krn
