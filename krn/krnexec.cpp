// The dialog interpreter: runs one thread through its agent's dialog, and
// the calls action modules use to steer it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "krn/krnlib.h"
#include "krn/krnpriv.h"
#include "utl/utlcons.h"

static const char module_name[] = "krnlib";

// These globals are how the interpreter and the action modules talk: execute_thread loads the
// first two from the thread on entry, modules change them while they run, and only the_next_event
// is written back to the thread.
int16_t the_next_event = NO_EVENT;
int16_t the_external_event = NO_EVENT;
int16_t the_exception_event = NO_EVENT;
Bool exception_raised = FALSE;
Bool io_completed = TRUE;

using namespace krn;

namespace {

// What the running module asked for.
enum Request { REQUEST_NONE, REQUEST_RECYCLE, REQUEST_WAIT, REQUEST_AGAIN, REQUEST_SEMAPH };
// Cleared before each stretch of a list, then set by the calls below. There is one slot, so the
// last request a module makes is the one acted on.
Request request = REQUEST_NONE;
SEMAPH *request_semaph = NULL;

bool tracing(const AGENT *agent, const THREAD *thread) {
    return agent->trace && thread->trace;
}

// Only EAGAIN counts as unfinished and has the calling module run again. Any other failure passes
// through as a completed call with a negative result, which the module must check itself.
long lazy_result(long result) {
    if (result < 0 && errno == EAGAIN) {
        io_completed = FALSE;
        recycle_module(TRUE);
    } else
        io_completed = TRUE;
    return result;
}

// Looks up the action list for the thread's next event; false when the
// dialog cannot go on (the console has been told why).
bool look_up_action(THREAD *thread, AGENT *agent) {
    int16_t event = thread->the_event = the_next_event;
    if (event < 0 || event >= agent->nbr_events) {
        coprintf("%s: state %s - event #%d is out of range", agent->name,
                 agent->sname_tbl[thread->state], event);
        return false;
    }
    // Kept before a possible switch to the Defaults state, so that the thread can return to its
    // real state afterwards.
    thread->saved_state = thread->state;
    // One row per state, one column per event: with 10 events, state 2 and event 3 use entry 23.
    // Action 0 means that the state does not accept the event.
    thread->action = agent->action_tbl[thread->state * agent->nbr_events + event];
    if (thread->action == 0 && agent->defaults_state >= 0) {
        thread->state = agent->defaults_state;
        thread->action = agent->action_tbl[thread->state * agent->nbr_events + event];
    }
    if (tracing(agent, thread)) {
        coprintf("%-10s %4ld> %s:", agent->name, thread->thread_id,
                 agent->sname_tbl[thread->state]);
        coprintf("%-10s %4ld>     (--) %s", agent->name, thread->thread_id,
                 agent->ename_tbl[event]);
    }
    if (thread->action == 0) {
        coprintf("%s: state %s - event %s is not accepted", agent->name,
                 agent->sname_tbl[thread->state], agent->ename_tbl[event]);
        return false;
    }
    // The event is used up here, so whatever the_next_event holds when the list ends was put there
    // by a module.
    the_next_event = NO_EVENT;
    thread->list_position = agent->offset_tbl[thread->action];
    return true;
}

} // namespace

namespace krn {
void exec_reset(void) {
    the_next_event = the_external_event = the_exception_event = NO_EVENT;
    exception_raised = FALSE;
    io_completed = TRUE;
    request = REQUEST_NONE;
    request_semaph = NULL;
}
} // namespace krn

// Runs the thread until it waits, recycles or is destroyed, and returns 0. A result of -1 means
// that its event could not be looked up; next_event is then not written back.
int execute_thread(THREAD *thread) {
    sys_check(thread != NULL);
    AGENT *agent = agent_of(thread);
    the_next_event = thread->next_event;
    the_external_event = thread->external_event;

    // State -1 marks a thread that has not run yet. Its initialiser chooses the first event; if it
    // chooses none, the thread waits in state 0.
    if (thread->state == -1) {
        crash_names(agent->name, "Initialising", "(None)");
        crash_module("Initialise-The-Thread");
        the_next_event = NO_EVENT;
        request = REQUEST_NONE;
        agent->initialise(thread);
        thread->state = 0;
        if (the_next_event == NO_EVENT) {
            thread->next_event = NO_EVENT;
            make_waiting(thread, THREAD_WAITING);
            return 0;
        }
    }

    while (thread->status == THREAD_ACTIVE) {
        // A non-zero action is a list that stopped part way: it resumes at list_position without
        // looking up an event.
        if (thread->action == 0 && !look_up_action(thread, agent)) return -1;

        the_exception_event = NO_EVENT;
        exception_raised = FALSE;
        io_completed = TRUE;
        request = REQUEST_NONE;
        crash_place(agent, thread->state, thread->the_event);

        // Only this loop moves the position: it is noted in the thread when
        // the list stops.
        const dbyte *vector = agent->vector_tbl;
        int position = thread->list_position;
        while (vector[position] != DIALOG_END_OF_LIST) {
            dbyte module = vector[position];
            crash_module_at(module);
            if (tracing(agent, thread))
                coprintf("%-10s %4ld>           + %s", agent->name, thread->thread_id,
                         agent->mname_tbl[module]);
            // When before_module returns false the module is skipped, but the list still moves on
            // to the next one.
            if (agent->before_module == NULL || agent->before_module(thread))
                agent->module_tbl[module](thread);
            if (!exception_raised && request == REQUEST_NONE) {
                position++;
                continue;
            }
            // A module to be run again stays next in the list.
            if (request != REQUEST_RECYCLE && request != REQUEST_AGAIN) position++;
            break;
        }
        thread->list_position = position;

        // Tested first, so an exception outranks any request made in the same module, and the rest
        // of the list is dropped.
        if (exception_raised) {
            // The raised event is handled in the state where the list began.
            if (the_exception_event != NO_EVENT) thread->the_event = the_exception_event;
            // Raised with NO_EVENT, the event that started the list is looked up again. An event
            // out of range is traced as "?" and then refused by look_up_action.
            the_next_event = thread->the_event;
            if (tracing(agent, thread))
                coprintf("%-10s %4ld>     (=>) %s", agent->name, thread->thread_id,
                         the_next_event >= 0 && the_next_event < agent->nbr_events
                             ? agent->ename_tbl[the_next_event]
                             : "?");
            thread->action = 0;
            if (thread->state == agent->defaults_state) thread->state = thread->saved_state;
        } else if (request == REQUEST_AGAIN &&
                   thread->list_position == agent->offset_tbl[thread->action]) {
            // Nothing of the list has run: the next event finds the thread
            // as this one did.
            thread->state = thread->saved_state;
            thread->action = 0;
            make_waiting(thread, THREAD_WAITING);
        } else if (request == REQUEST_SEMAPH) {
            // The position is already past the module that asked, so the thread resumes with the
            // next one and does not call semaph_wait again. This holds even at the list's end,
            // where resuming goes straight to the change of state.
            make_waiting(thread, THREAD_WAIT_SEMAPH);
            sched_link_before(thread, &request_semaph->waiting);
        } else if (shutdown_request) {
            // Park where it stands so that its SHUTDOWN reaches it promptly.
            make_waiting(thread, THREAD_WAITING);
        } else if (vector[thread->list_position] == DIALOG_END_OF_LIST) {
            // Also reached when the last module asked to wait: the state changes first, and the
            // thread waits only if no next event is set.
            thread->state = static_cast<int16_t>(
                agent->nextst_tbl[thread->state * agent->nbr_events + thread->the_event]);
            thread->action = 0;
            // A next state equal to the Defaults state means no change: if state 2 borrowed a list
            // from Defaults state 5 and the table gives 5, the thread is back in 2.
            if (thread->state == agent->defaults_state) thread->state = thread->saved_state;
            if (the_next_event == NO_EVENT)
                make_waiting(thread, THREAD_WAITING);
            else if (the_next_event == TERMINATE_EVENT) {
                // Returns at once, because the write to next_event below must not touch a
                // destroyed thread.
                thread_destroy(thread, TRUE);
                return 0;
            }
        } else if (request == REQUEST_RECYCLE) {
            // Runs again on a later pass, behind the threads now ready.
            make_active(thread);
            // The thread is still active, so the loop would otherwise rerun the module at once and
            // hold up the others.
            break;
        } else
            make_waiting(thread, THREAD_WAIT_LIST);
    }
    thread->next_event = the_next_event;
    return 0;
}

// Only sets flags: the calling module runs on to its own return before the list is abandoned.
void raise_exception(int16_t event) {
    exception_raised = TRUE;
    the_exception_event = event;
}

// FALSE withdraws only an earlier recycle; a wait asked for by the same module stands.
void recycle_module(Bool wanted) {
    if (wanted)
        request = REQUEST_RECYCLE;
    else if (request == REQUEST_RECYCLE)
        request = REQUEST_NONE;
}

void event_wait(void) {
    request = REQUEST_WAIT;
}

// The module runs again when the thread resumes. If it was the first in the list, the whole list
// is given up and the next event is looked up afresh in the original state.
void event_wait_again(void) {
    request = REQUEST_AGAIN;
}

// Returns 0 whether or not the thread must wait, and parks it only once the module returns. With a
// value of 1, the first caller takes it to 0 and goes on; the second is parked.
int semaph_wait(SEMAPH *semaph) {
    if (!initialised) {
        krn_errno = KRN_NOTREADY;
        return -1;
    }
    sys_check(semaph != NULL);
    if (semaph->value > 0)
        semaph->value--;
    else {
        request = REQUEST_SEMAPH;
        request_semaph = semaph;
    }
    return 0;
}

void dialog_push(THREAD *thread) {
    sys_check(thread != NULL);
    if (thread->stack == NULL || thread->stack_depth >= agent_of(thread)->stack_size) {
        fprintf(stderr, "State %d - Dialog-Call overflow\n", thread->state);
        exit(1);
    }
    // The state the event was looked up in: the current state, unless the
    // list came from the Defaults state.
    thread->stack[thread->stack_depth++] = thread->saved_state;
}

// The return event is raised as an exception, so the current list's next state is never taken and
// the event is looked up in the state that was pushed.
void dialog_pop(THREAD *thread, int16_t return_event) {
    sys_check(thread != NULL);
    if (thread->stack_depth <= 0) {
        fprintf(stderr, "State %d - Dialog-Return underflow\n", thread->state);
        exit(1);
    }
    // Both fields are set so that the exception handling in execute_thread cannot put back the
    // state being left.
    thread->state = thread->saved_state = thread->stack[--thread->stack_depth];
    raise_exception(return_event);
}

int lazy_creat(const char *path, int permission) {
    return static_cast<int>(
        lazy_result(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, permission)));
}

// Text mode and binary mode are one on this system.
int lazy_creat_text(const char *path, int permission) {
    return lazy_creat(path, permission);
}

// The mode 0600 matters only when the flags ask for the file to be created.
int lazy_open(const char *path, int flags) {
    return static_cast<int>(lazy_result(open(path, flags | O_NONBLOCK, 0600)));
}

int lazy_open_text(const char *path, int flags) {
    return lazy_open(path, flags);
}

// On EAGAIN the whole module is run again from its start, so what it does before the read must
// bear repeating.
long lazy_read(int handle, void *buffer, size_t size) {
    return lazy_result(read(handle, buffer, size));
}

// A short write counts as completed: the caller must compare the result with size and send the
// rest itself.
long lazy_write(int handle, const void *buffer, size_t size) {
    return lazy_result(write(handle, buffer, size));
}

int lazy_close(int handle) {
    return static_cast<int>(lazy_result(close(handle)));
}
