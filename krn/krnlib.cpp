// The kernel's records, its name dictionary and its interface: agents,
// methods, queues, events, threads and semaphores. The delivery order that
// the scheduler walks is kept apart (krnbusy.cpp).
#include "krn/krnlib.h"

#include <cerrno>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <array>
#include <new>
#include <stdexcept>
#include <unordered_map>

#include "krn/krnpriv.h"
#include "utl/utlmem.h"

// Holds each kernel record in a symbol table under a prefixed, lower-cased key and links it into
// rings: methods and queues hang on their agent, events and threads on their queue. An event
// enters through post_event, which finds its queue, builds the event in one block, appends it and
// lists the queue for delivery; method_match then picks the agent's method, and event_accept,
// event_reject or event_expire take the event off and answer the sender. krn_init must come first,
// as most calls refuse to work before it. Failures return -1 or NULL and leave their reason in
// krn_errno.
static const char module_name[] = "krnlib";

// Written when a call fails and left alone by a success, so it means something only right after a
// call has returned -1 or NULL.
int krn_errno = 0;

const char *const krn_errlist[] = {"No errors",
                                   "Event already declared",
                                   "Agent had internal error",
                                   "Method already declared",
                                   "Unknown event name",
                                   "Unknown method name",
                                   "Event queue not defined",
                                   "Unknown semaphore name",
                                   "Agent not defined",
                                   "Thread not declared",
                                   "KRN API not initialised",
                                   "Not enough heap memory left",
                                   "Event queue is empty",
                                   "Event queue is full",
                                   "Semaphore already declared",
                                   "Agent already declared",
                                   "Agent not initialised",
                                   "Thread already declared",
                                   "Too many threads"};

namespace krn {
bool initialised = false;
// A ring head linked to itself is an empty ring. Walks end when they come back to the head's
// address, which is not a record and must not be read as one.
RING_LINKS agents = {&agents, &agents};
RING_LINKS semaphs = {&semaphs, &semaphs};
// Serves as the head of the scheduler's ring, linked by left and right. It has no queue, so a walk
// must stop at its address before asking for a thread's agent.
THREAD active;
long thread_count = 0;
// Number 0 stands for no queue: the first queue gets number 1, and post_event quietly drops what
// is sent to 0.
QUEUE_ID console_qid = {0, 0};
QUEUE_ID timer_qid = {0, 0};
} // namespace krn

using namespace krn;

namespace {

SYMBOL_TABLE *dictionary = NULL;
RING_LINKS exit_functions = {&exit_functions, &exit_functions};
// Stays set after krn_term, so that a second krn_init does not register the hook twice.
bool exit_hook_set = false;

// The head and the entries are linked through the same two pointers, so next and prev must stay at
// the front.
struct EXIT_FUNCTION {
    EXIT_FUNCTION *next, *prev;
    void (*function)(void);
};

// Queue numbers are never reused in the life of the process.
qbyte queue_tally = 0;
// Goes up with each declared agent and is not set back by krn_term. Gaps do no harm, since just
// the order of the numbers counts.
uint64_t agent_tally = 0;

// Beside the dictionary: queue number to queue.
std::unordered_map<qbyte, QUEUE *> queue_index;
// In front of the index: the queue last found in each slot. Events go to a
// few queues at a time, and a slot costs one look where the index costs a
// division and a walk. A queue's slot is emptied when the queue goes.
struct RECENT_QUEUE {
    qbyte ident;
    QUEUE *queue;
};
// Queues whose numbers differ by a multiple of 256 share a slot: 5 and 261 both use slot 5, and
// the one looked up last holds it.
enum { RECENT_QUEUES = 256 };
RECENT_QUEUE recent_queues[RECENT_QUEUES];
// Gives queue_create the upper half of a queue's order value.
std::unordered_map<const AGENT *, uint64_t> agent_order;

// The ending NUL is not counted, which is why the key buffers have one byte more.
enum { KEY_MAX = 1024 };

int fail(int error) {
    krn_errno = error;
    return -1;
}

// T cannot be deduced from the argument, so the caller has to name the record type.
template <class T> T *fail_null(int error) {
    krn_errno = error;
    return NULL;
}

bool ready() {
    if (initialised) return true;
    krn_errno = KRN_NOTREADY;
    return false;
}

// Folds plain ASCII letters whatever the locale; other bytes pass unchanged. Keys and name
// matching must agree on this rule.
constexpr char fold_lower(char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}
constexpr char fold_upper(char ch) {
    return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}

// A dictionary key: the prefix, the first name and, when given, "~" and
// the second name, lower-cased. False when it would pass KEY_MAX.
bool make_key(char (&key)[KEY_MAX + 1], const char *prefix, const char *first, const char *second) {
    // Counted before anything is written, so a refused key leaves the buffer untouched. For "m~",
    // "timer" and "Tick" it is 2 + 5 + 1 + 4 = 12, and the key reads "m~timer~tick".
    size_t length = strlen(prefix) + strlen(first) + (second ? 1 + strlen(second) : 0);
    if (length > KEY_MAX) return false;
    char *to = key;
    for (const char *from = prefix; *from;) *to++ = *from++;
    for (const char *from = first; *from;) *to++ = fold_lower(*from++);
    // An empty second name still adds the "~", which a NULL one does not. So agent "a" has the key
    // "s~a", and its unnamed thread has "s~a~".
    if (second) {
        *to++ = '~';
        for (const char *from = second; *from;) *to++ = fold_lower(*from++);
    }
    *to = '\0';
    return true;
}

// Agent names hold no "~", so an agent's key never reads as a thread's.
bool agent_key(char (&key)[KEY_MAX + 1], const char *agent_name, const char *thread_name) {
    if (strchr(agent_name, '~')) return false;
    return make_key(key, "s~", agent_name, thread_name);
}

// Gives a zeroed record linked to itself, that is, on no ring. It leaves krn_errno to the caller,
// and T must be a type for which all-zero bytes are a valid start.
template <class T> T *new_record() {
    auto *record = static_cast<T *>(mem_alloc(sizeof(T)));
    if (record == NULL) return NULL;
    memset(static_cast<void *>(record), 0, sizeof(T));
    // Has to follow the memset, which would wipe the links.
    list_reset(record);
    return record;
}

void *symbol_data(const char *key) {
    SYMBOL *symbol = sym_lookup_symbol(dictionary, key);
    return symbol ? symbol->data : NULL;
}

// The symbol keeps the record's bare address, so it must be dropped before the record is freed.
SYMBOL *new_symbol(const char *key, void *data) {
    SYMBOL *symbol = sym_create_symbol(dictionary, key, NULL);
    if (symbol) symbol->data = data;
    return symbol;
}

// Accepts NULL so that a half-built record can be undone without asking how far it got.
void drop_symbol(SYMBOL *symbol) {
    if (symbol) sym_delete_symbol(dictionary, symbol);
}

void exit_hook() {
    if (initialised) krn_term();
}

// Returns NULL for an unknown number without touching krn_errno; the callers choose the error.
QUEUE *find_queue(qbyte ident) {
    RECENT_QUEUE &slot = recent_queues[ident % RECENT_QUEUES];
    // The pointer is tested too, because an empty slot has number 0 and would otherwise match a
    // search for queue 0.
    if (slot.ident == ident && slot.queue) return slot.queue;
    auto entry = queue_index.find(ident);
    if (entry == queue_index.end()) return NULL;
    // Just a hit is remembered, in place of whatever queue had the slot.
    slot = {ident, entry->second};
    return entry->second;
}

// Index and slots are emptied together: a slot left filled would still be found first and lead to
// a queue that is gone.
void forget_queues() {
    queue_index.clear();
    for (RECENT_QUEUE &slot : recent_queues) slot = {};
}

// Takes a queued event off its queue and keeps the counts. A queue that
// empties stays in the index until a delivery pass finds it empty: most
// get their next event before that, and so are not taken out and put back.
[[gnu::always_inline]] inline void unqueue(EVENT *event) {
    // The event must be on its queue, and it is not freed here. Each count lowered below was
    // raised when the event was posted or matched, so both sides have to change together.
    QUEUE *queue = event->queue;
    list_unlink(event);
    queue->cur_events--;
    if (event->timeout) queue->timed_events--;
    // Priority 0 marks an event still unmatched. Otherwise top_count goes down just for an event
    // of the top priority: with top_priority 200 and top_count 2, taking a 200 leaves 1, while
    // taking a 100 changes nothing.
    if (event->priority == 0)
        queue->unmatched--;
    else if (queue->top_count > 0 && event->priority == queue->top_priority)
        queue->top_count--;
}

// On an empty ring next is the head itself, which must not be taken for an event, hence the test.
EVENT *first_event(QUEUE *queue) {
    return list_empty(&queue->events) ? NULL : static_cast<EVENT *>(queue->events.next);
}

void send_reply(const EVENT *event, const char *reply) {
    // Sent without a sender of its own, so a reply can ask for no further reply. Whether it could
    // be delivered is not reported; with no sender in the event it goes nowhere.
    if (reply) event_send(&event->sender, NULL, reply, NULL, 0, NULL, NULL, NULL, 0);
}

// Each byte upper-cased: a name is folded as it is copied, one look a byte.
constexpr std::array<char, 256> upper_bytes = [] {
    // Worked out at compile time. The index goes through unsigned char, here and in copy_upper, so
    // that bytes from 128 up do not become negative indexes.
    std::array<char, 256> table{};
    for (size_t at = 0; at < table.size(); at++)
        table[at] = fold_upper(static_cast<char>(static_cast<unsigned char>(at)));
    return table;
}();

// Copies a name of the given length into an event, upper-cased; returns
// the byte after it.
char *copy_upper(char *to, const char *name, size_t length) {
    // The target needs length + 1 bytes. "Open" with length 4 becomes "OPEN" and a NUL, and the
    // result is to + 5, where the next text can start.
    for (size_t at = 0; at < length; at++)
        to[at] = upper_bytes[static_cast<unsigned char>(name[at])];
    to[length] = '\0';
    return to + length + 1;
}

} // namespace

// --- Internals shared with the interpreter and the scheduler ---------------

namespace krn {

void sched_unlink(THREAD *thread) {
    thread->left->right = thread->right;
    thread->right->left = thread->left;
    // Linked to itself, the thread can be unlinked again without harm; make_active and
    // thread_destroy rely on that.
    thread->left = thread->right = thread;
}

// Overwrites the thread's own links, so it must be off its former ring first. The left neighbour
// is reached through before->left, which is why that link changes last.
void sched_link_before(THREAD *thread, THREAD *before) {
    thread->left = before->left;
    thread->right = before;
    before->left->right = thread;
    before->left = thread;
}

void make_active(THREAD *thread) {
    // Taken off before the search, so that a thread already in the ring is not compared with
    // itself.
    sched_unlink(thread);
    AGENT *agent = agent_of(thread);
    // The ring is ordered by priority: the place is behind the last thread
    // not below this one. The search goes from the end, where the few
    // threads of lower priority (the socket agent's wait) stand.
    THREAD *after = active.left;
    while (after != &active && agent_of(after)->priority < agent->priority) after = after->left;
    // With priorities 200, 100, 100, 50 in the ring, a new 100 lands between the second 100 and
    // the 50. On an empty ring the search stops at the head and the thread becomes the sole entry.
    sched_link_before(thread, after->right);
    thread->status = THREAD_ACTIVE;
    agent->switch_tally++;
}

// Ends the handling of the thread's current event and leaves the thread on no scheduler ring; a
// caller that wants it on a semaphore's ring must link it there afterwards.
void make_waiting(THREAD *thread, int16_t status) {
    if (thread->event) {
        event_destroy(thread->event);
        thread->event = NULL;
    }
    sched_unlink(thread);
    thread->status = status;
    // A delivery pass leaves out a queue that no thread waits on; it comes
    // back now that one does. The index has room for every queue.
    QUEUE *queue = thread->queue;
    // Just the two statuses that wait for events matter here, and an empty queue or one without an
    // agent has nothing to deliver.
    if ((status == THREAD_WAITING || status == THREAD_WAIT_LIST) && queue->cur_events > 0 &&
        queue->agent)
        sys_check(mark_busy(queue));
}

METHOD *method_find(const AGENT *agent, const char *name) {
    return method_find(agent, name, strlen(name));
}

// Walks the ring from the front and returns NULL without setting krn_errno. The length must be the
// name's true length.
METHOD *method_find(const AGENT *agent, const char *name, size_t length) {
    for (auto *method = static_cast<METHOD *>(agent->methods.next);
         method != static_cast<const void *>(&agent->methods); method = method->next) {
        // Equal lengths also let the slow comparison below watch for the end of one name alone.
        if (method->name_length != length) continue;
        // Names are mostly written as the method was: equal bytes need no folding.
        if (memcmp(method->name, name, length) == 0) return method;
        const char *left = method->name, *right = name;
        // Equal bytes pass at once and others are folded, so "Open" matches "OPEN". Reaching the
        // NUL of the method's name means that all letters agreed.
        while (*left && (*left == *right || fold_upper(*left) == fold_upper(*right)))
            left++, right++;
        if (*left == '\0') return method;
    }
    return NULL;
}

} // namespace krn

// --- Kernel life ------------------------------------------------------------

int krn_init(void) {
    // A repeated call succeeds and leaves the running kernel's records as they are.
    if (initialised) return 0;
    // Transfers allocate and free 32 KB blocks all the time; without a high
    // trim threshold the C library hands the heap's top back to the system
    // and faults it in again for every block.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    signals_clear();
    dictionary = sym_create_table();
    // The kernel still counts as not initialised at this point, so krn_init can simply be called
    // again.
    if (dictionary == NULL) return fail(KRN_OUTOFMEMORY);

    // Done on each start, as the kernel may have been ended and started again in the same process.
    list_reset(&agents);
    list_reset(&semaphs);
    list_reset(&exit_functions);
    memset(static_cast<void *>(&active), 0, sizeof active);
    active.left = active.right = &active;
    thread_count = 0;
    console_qid = {0, 0};
    timer_qid = {0, 0};
    forget_queues();
    agent_order.clear();
    busy_reset();
    crash_reset();
    exec_reset();

    wakeup_open();
    signals_install();
    // The flag is set when atexit accepts the hook; after a refusal the next krn_init tries once
    // more.
    if (!exit_hook_set) exit_hook_set = atexit(exit_hook) == 0;
    // Set last: until here ready() turns the interface calls away.
    initialised = true;
    return 0;
}

int krn_term(void) {
    if (!ready()) return -1;
    // The exit functions run first, while agents, queues and semaphores still exist. The head is
    // read afresh each round, so a function registered by an exit function is run as well.
    while (!list_empty(&exit_functions)) {
        auto *entry = static_cast<EXIT_FUNCTION *>(exit_functions.next);
        // Unlinked and freed before the call, so the loop moves on whatever the function does. A
        // function that registers itself again gets another turn, and doing so each time would
        // keep the loop from ending.
        list_unlink(entry);
        void (*function)(void) = entry->function;
        mem_free(entry);
        function();
    }
    // Agents and semaphores drop their symbols as they go, so the dictionary must outlive them.
    // The kernel must also still count as initialised, or these calls would refuse to work.
    agent_destroy(NULL);
    semaph_destroy(NULL);
    sym_delete_table(dictionary);
    dictionary = NULL;
    forget_queues();
    agent_order.clear();
    busy_release();
    children_clear();
    children_signals_restore();
    wakeup_close();
    initialised = false;
    return 0;
}

int krn_atexit(void (*function)(void)) {
    if (!ready()) return -1;
    sys_check(function != NULL);
    // A function registered twice keeps its first place and runs once.
    for (auto *entry = static_cast<EXIT_FUNCTION *>(exit_functions.next);
         entry != static_cast<void *>(&exit_functions); entry = entry->next)
        if (entry->function == function) return 0;
    auto *entry = new_record<EXIT_FUNCTION>();
    if (entry == NULL) return fail(KRN_OUTOFMEMORY);
    entry->function = function;
    // Added at the end of the ring, so the functions run in the order they were registered.
    list_relink(exit_functions.prev, entry, &exit_functions);
    return 0;
}

void krn_set_console(const QUEUE_ID *qid) {
    sys_check(qid != NULL);
    // Just the number is kept, not a pointer to the queue. If that queue goes, sending to the
    // number fails with KRN_NOSUCHQUEUE and does not reach another queue.
    console_qid = *qid;
}

void krn_set_timer(const QUEUE_ID *qid) {
    sys_check(qid != NULL);
    timer_qid = *qid;
}

// --- Clock --------------------------------------------------------------------

namespace {
KRN_CLOCK clock_function = NULL;
} // namespace

// NULL brings back the system's clock.
void krn_set_clock(KRN_CLOCK now) {
    clock_function = now;
}

void krn_clock(struct timespec *now) {
    sys_check(now != NULL);
    if (clock_function)
        clock_function(now);
    else
        clock_gettime(CLOCK_REALTIME, now);
}

int64_t krn_clock_ms(void) {
    timespec now;
    krn_clock(&now);
    // The seconds are widened before they are multiplied. 12 s and 345678901 ns give 12345, with
    // the rest of the nanoseconds cut off. The system clock read here is wall time and can be set
    // back, so a later reading may be smaller.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// --- Agents -------------------------------------------------------------------

AGENT *agent_declare(const char *name) {
    if (!ready()) return NULL;
    sys_check(name != NULL);
    char key[KEY_MAX + 1];
    // A name with "~" or one too long is a caller's mistake here, whereas agent_lookup just finds
    // no such agent.
    sys_check(agent_key(key, name, NULL));
    // Keys are lower-cased, so "Mail" and "MAIL" count as the same agent.
    if (symbol_data(key)) return fail_null<AGENT>(KRN_AGENTEXISTS);

    auto *agent = new_record<AGENT>();
    if (agent == NULL) return fail_null<AGENT>(KRN_OUTOFMEMORY);
    agent->name = mem_strdup(name);
    agent->symbol = agent->name ? new_symbol(key, agent) : NULL;
    bool ordered = false;
    if (agent->symbol) {
        try {
            // If the insertion throws, the map keeps no entry, so the undo below has nothing to
            // erase from it.
            agent_order[agent] = ++agent_tally;
            ordered = true;
        } catch (const std::bad_alloc &) {
        }
    }
    if (!ordered) {
        drop_symbol(agent->symbol);
        mem_free(agent->name);
        mem_free(agent);
        return fail_null<AGENT>(KRN_OUTOFMEMORY);
    }
    list_reset(&agent->methods);
    list_reset(&agent->queues);
    agent->priority = 100;
    agent->defaults_state = 0;
    list_relink(agents.prev, agent, &agents);
    return agent;
}

AGENT *agent_lookup(const char *name) {
    if (!ready()) return NULL;
    sys_check(name != NULL);
    char key[KEY_MAX + 1];
    auto *agent = agent_key(key, name, NULL) ? static_cast<AGENT *>(symbol_data(key)) : NULL;
    return agent ? agent : fail_null<AGENT>(KRN_NOSUCHAGENT);
}

// NULL destroys all agents. Queues, with their threads and events, and then methods go before the
// agent's record, because their own destruction reads it. Each of those calls unlinks its record,
// which is what brings the loops to an end.
int agent_destroy(AGENT *agent) {
    if (!ready()) return -1;
    if (agent == NULL) {
        while (!list_empty(&agents)) agent_destroy(static_cast<AGENT *>(agents.next));
        return 0;
    }
    while (!list_empty(&agent->queues)) queue_destroy(static_cast<QUEUE *>(agent->queues.next));
    while (!list_empty(&agent->methods)) method_destroy(static_cast<METHOD *>(agent->methods.next));
    drop_symbol(agent->symbol);
    // Keeps the map free of addresses of freed records.
    agent_order.erase(agent);
    crash_forget(agent);
    list_unlink(agent);
    mem_free(agent->name);
    mem_free(agent);
    return 0;
}

void agent_attach_dialog(AGENT *agent, const AGENT_DIALOG &dialog) {
    sys_check(agent != NULL);
    agent->nextst_tbl = dialog.nextst;
    agent->action_tbl = dialog.action;
    agent->offset_tbl = dialog.offset;
    agent->vector_tbl = dialog.vector;
    agent->module_tbl = dialog.module;
    agent->mname_tbl = dialog.module_name;
    agent->sname_tbl = dialog.state_name;
    agent->ename_tbl = dialog.event_name;
    agent->nbr_events = dialog.nbr_events;
    agent->nbr_modules = dialog.nbr_modules;
    agent->nbr_states = dialog.nbr_states;
    agent->defaults_state = dialog.defaults_state;
}

void agent_before_module(AGENT *agent, MODULE_HOOK hook) {
    sys_check(agent != NULL);
    agent->before_module = hook;
}

// Declares the agent and its methods as one step: either all rows are in or no agent is left. The
// limits are stored as given: max_threads 0 means no limit and tcb_size 0 no block, while a
// priority of 0 stays 0 here, unlike a method's.
AGENT *agent_define(const char *name, const AGENT_DIALOG &dialog, MODULE_FN initialise,
                    size_t tcb_size, int max_threads, int priority, const METHOD_ROW *methods,
                    size_t nbr_methods) {
    sys_check(initialise != NULL && (methods != NULL || nbr_methods == 0));
    AGENT *agent = agent_declare(name);
    if (agent == NULL) return NULL;
    agent_attach_dialog(agent, dialog);
    agent->initialise = initialise;
    agent->tcb_size = tcb_size;
    agent->max_threads = max_threads;
    agent->priority = priority;
    for (size_t i = 0; i < nbr_methods; i++) {
        if (method_declare(agent, methods[i].name, methods[i].event, methods[i].priority)) continue;
        // A half-declared agent would pass its start-up function's next call.
        int error = krn_errno;
        agent_destroy(agent);
        krn_errno = error;
        return NULL;
    }
    return agent;
}

// Starts the services in table order and stops at the first failure, leaving the earlier ones
// running. Each queue number is stored before the next start, so a later service can already use
// it.
int service_start(const SERVICE_ROW *services, size_t nbr_services) {
    sys_check(services != NULL || nbr_services == 0);
    for (size_t i = 0; i < nbr_services; i++) {
        const SERVICE_ROW &service = services[i];
        sys_check(service.start != NULL && service.agent != NULL && service.queue != NULL);
        // A start function has to leave an unnamed thread behind; returning 0 without one also
        // counts as a failure.
        THREAD *thread = service.start() == 0 ? thread_lookup(service.agent, "") : NULL;
        if (thread == NULL) return -1;
        *service.queue = thread->queue->qid;
    }
    return 0;
}

// --- Methods ------------------------------------------------------------------

METHOD *method_declare(AGENT *agent, const char *name, int16_t event_number, int priority) {
    if (!ready()) return NULL;
    sys_check(agent != NULL && name != NULL);
    char key[KEY_MAX + 1];
    sys_check(make_key(key, "m~", agent->name, name));
    if (symbol_data(key)) return fail_null<METHOD>(KRN_METHODEXISTS);

    auto *method = new_record<METHOD>();
    if (method == NULL) return fail_null<METHOD>(KRN_OUTOFMEMORY);
    method->name = mem_strdup(name);
    // Kept so that method_find can pass over names of another length without reading them.
    method->name_length = strlen(name);
    method->symbol = method->name ? new_symbol(key, method) : NULL;
    if (method->symbol == NULL) {
        mem_free(method->name);
        mem_free(method);
        return fail_null<METHOD>(KRN_OUTOFMEMORY);
    }
    method->agent = agent;
    // A priority of 0 becomes 100, which keeps 0 free as the mark of an unmatched event.
    method->priority = priority ? priority : 100;
    method->event_number = event_number;
    // New methods go to the front. The agent's matched slots need no clearing, since they record
    // hits and not failed searches.
    list_relink(&agent->methods, method, agent->methods.next);
    return method;
}

namespace {
// The agent's slot for methods matched by the constant.
auto &matched_slot(AGENT *agent, const char *constant) {
    // The top bits of the address times the golden ratio: constants laid
    // side by side spread over the slots.
    const auto hash = reinterpret_cast<uintptr_t>(constant) * uint64_t{0x9E3779B97F4A7C15};
    // The shift keeps the top 4 of 64 bits, a number from 0 to 15. Addresses 1, 2 and 3, for
    // example, would fall in slots 9, 3 and 13.
    return agent->matched[hash >> 60];
}
// Slot count and shift must change together: 32 slots would need a shift by 59.
static_assert(AGENT_MATCHED_SLOTS == 16, "the hash gives four bits");
} // namespace

METHOD *method_lookup(const AGENT *agent, const char *name) {
    if (!ready()) return NULL;
    sys_check(agent != NULL && name != NULL);
    // Looked up on the agent's own ring: it is short, and names of another
    // length are passed unread.
    METHOD *method = method_find(agent, name);
    return method ? method : fail_null<METHOD>(KRN_NOSUCHMETHOD);
}

namespace {
// method_match by the event's name. Apart, so that a match by the constant
// saves nothing for it.
[[gnu::noinline]] METHOD *match_by_text(AGENT *agent, const EVENT *event) {
    METHOD *method = method_find(agent, event->name, event->name_length);
    if (method == NULL) return fail_null<METHOD>(KRN_NOSUCHMETHOD);
    // The method found moves to the front, so a run of events with the same text finds it at the
    // first look. This makes the order of the ring change with use.
    if (agent->methods.next != method) {
        list_unlink(method);
        list_relink(&agent->methods, method, agent->methods.next);
    }
    // The constant's text never changes: it names this method while it lasts.
    if (event->constant) matched_slot(agent, event->constant) = {event->constant, method};
    return method;
}
} // namespace

METHOD *method_match(AGENT *agent, const EVENT *event) {
    sys_check(agent != NULL && event != NULL);
    if (event->constant) {
        auto &slot = matched_slot(agent, event->constant);
        // The full address is compared because two constants can share a slot; the one matched
        // later then takes it over. An empty slot cannot match, as the event's constant is not
        // NULL here.
        if (slot.constant == event->constant) return slot.method;
    }
    return match_by_text(agent, event);
}

int method_destroy(METHOD *method) {
    if (!ready()) return -1;
    sys_check(method != NULL);
    // A slot left behind would make method_match return a freed record. The loop does not stop at
    // the first find, since constants at several addresses can name the same method.
    for (auto &slot : method->agent->matched)
        if (slot.method == method) slot = {};
    drop_symbol(method->symbol);
    list_unlink(method);
    mem_free(method->name);
    mem_free(method);
    return 0;
}

// --- Queues -------------------------------------------------------------------

QUEUE *queue_create(AGENT *agent, int max_events) {
    // The agent may be NULL: such a queue is on no agent's ring and is not listed for delivery. A
    // max_events of 0 means no limit.
    if (!ready()) return NULL;
    auto *queue = new_record<QUEUE>();
    if (queue == NULL) return fail_null<QUEUE>(KRN_OUTOFMEMORY);
    list_reset(&queue->events);
    list_reset(&queue->threads);
    // Counted up before use, so the first queue is 1 and 0 stays free for "no queue".
    queue->qid = {0, ++queue_tally};
    queue->max_events = max_events;
    queue->agent = agent;

    char key[KEY_MAX + 1];
    // Queue 7 gets the key "q~000000007". Nine digits are the least width, so larger numbers make
    // longer keys and are not cut.
    snprintf(key, sizeof key, "q~%09ld", static_cast<long>(queue->qid.ident));
    queue->symbol = new_symbol(key, queue);
    bool indexed = false;
    if (queue->symbol) {
        // For agent number 3, queue 5 gets 3 in the upper 32 bits and 0xFFFFFFFA in the lower;
        // queue 6 gets 0xFFFFFFF9 and so sorts ahead of it. An agent that was not declared makes
        // at() throw, which ends in the same undo as a lack of memory.
        try {
            // Agent declaration order, then the newest queue first.
            if (agent)
                queue->order = agent_order.at(agent) << 32 | (0xFFFFFFFFu - queue->qid.ident);
            queue_index[queue->qid.ident] = queue;
            // Room is made here, where a failure can still be undone. make_waiting counts on it,
            // having no way to report one.
            if (agent) busy_room_for_one_more();
            indexed = true;
        } catch (const std::exception &) {
            // Erasing a number that was not yet entered does nothing, so one undo serves wherever
            // the exception came from.
            queue_index.erase(queue->qid.ident);
        }
    }
    if (!indexed) {
        drop_symbol(queue->symbol);
        mem_free(queue);
        return fail_null<QUEUE>(KRN_OUTOFMEMORY);
    }
    // Put at the front, so the ring has the newest queue first, as the order value does.
    if (agent) list_relink(&agent->queues, queue, agent->queues.next);
    return queue;
}

QUEUE *queue_lookup(const QUEUE_ID *qid) {
    if (!ready()) return NULL;
    sys_check(qid != NULL);
    QUEUE *queue = find_queue(qid->ident);
    return queue ? queue : fail_null<QUEUE>(KRN_NOSUCHQUEUE);
}

int queue_destroy(QUEUE *queue) {
    if (!ready()) return -1;
    sys_check(queue != NULL);
    // Waiting events are dropped without a reply, so their senders hear nothing.
    while (EVENT *event = first_event(queue)) {
        unqueue(event);
        mem_free(event);
    }
    // FALSE keeps thread_destroy from destroying this same queue when its last thread goes.
    while (!list_empty(&queue->threads))
        thread_destroy(static_cast<THREAD *>(queue->threads.next), FALSE);
    if (queue->listed) mark_idle(queue);
    drop_symbol(queue->symbol);
    queue_index.erase(queue->qid.ident);
    // The slot may meanwhile belong to another queue, such as 261 when queue 5 goes, and is then
    // left alone.
    if (RECENT_QUEUE &slot = recent_queues[queue->qid.ident % RECENT_QUEUES]; slot.queue == queue)
        slot = {};
    // Gives back the room taken in queue_create, which was taken just for queues with an agent.
    if (queue->agent) busy_one_less();
    list_unlink(queue);
    mem_free(queue);
    return 0;
}

// --- Events -------------------------------------------------------------------

namespace {

// An event's name as its sender gave it: a text, folded to capitals as it
// is copied, or a constant (EVENT_NAME), which the event points to.
struct GIVEN_NAME {
    const char *text;
    size_t length;
    const char *constant; // NULL for a text
};

// Part of each sender: a call would pass its ten arguments on once more.
[[gnu::always_inline]] inline int post_event(const QUEUE_ID *to, const QUEUE_ID *from,
                                             const GIVEN_NAME &name, size_t body_size,
                                             EVENT_FILL fill, void *context,
                                             const char *accept_event, const char *reject_event,
                                             const char *expire_event, dbyte timeout) {
    if (!ready()) return -1;
    // Without a target the call succeeds and does nothing, even before the name is checked. A
    // result of 0 therefore does not prove that an event was queued.
    if (to == NULL || to->ident == 0) return 0;
    sys_check(name.text != NULL && name.length > 0);
    sys_check(fill != NULL || body_size == 0);
    QUEUE *queue = find_queue(to->ident);
    if (queue == NULL) return fail(KRN_NOSUCHQUEUE);
    if (queue->max_events && queue->cur_events >= queue->max_events) return fail(KRN_QUEUEFULL);

    // Replies go back to the sender: without one they have nowhere to go.
    bool has_sender = from != NULL && from->ident != 0;
    // Most events ask for no reply at all.
    const bool has_replies = has_sender && (accept_event || reject_event || expire_event);
    // A constant name stays where it is; a text is copied.
    size_t size = sizeof(EVENT) + (name.constant ? 0 : name.length + 1) + body_size;
    // This sum must agree with what is written below. A text name "OPEN", a body of 10 bytes and
    // the one reply "ok" need 5 + 10 + 3 bytes after the record; a constant name saves the 5.
    if (has_replies)
        for (const char *reply : {accept_event, reject_event, expire_event})
            if (reply) size += strlen(reply) + 1;
    // Record, name, body and reply names share one block, so a single mem_free releases them all.
    auto *event = static_cast<EVENT *>(mem_alloc(size));
    if (event == NULL) return fail(KRN_OUTOFMEMORY);

    auto *text = reinterpret_cast<char *>(event + 1);
    *event = EVENT{.next = event,
                   .prev = event,
                   .queue = queue,
                   .sender = has_sender ? *from : QUEUE_ID{},
                   .name = name.constant ? name.constant : text,
                   .body_size = body_size,
                   .body = NULL,
                   .accept_event = NULL,
                   .reject_event = NULL,
                   .expire_event = NULL,
                   .timeout = timeout ? time(NULL) + timeout : 0,
                   .size = size,
                   .name_length = name.length,
                   .priority = 0,
                   .event_number = 0,
                   .constant = name.constant};
    if (name.constant == NULL) text = copy_upper(text, name.text, name.length);
    if (body_size) {
        // The body starts right behind the name, or behind the record when the name is a constant.
        // After "OPEN" that is 5 bytes on, so fill must not count on any alignment.
        event->body = reinterpret_cast<byte_t *>(text);
        // The event is on no queue yet, so nobody can meet it half filled.
        fill(event->body, context);
        text += body_size;
    }
    if (has_replies) {
        // Kept in the same order as the fields below. A reply not asked for leaves its field NULL,
        // which send_reply takes as nothing to send.
        const char *replies[] = {accept_event, reject_event, expire_event};
        char **reply_names[] = {&event->accept_event, &event->reject_event, &event->expire_event};
        for (size_t at = 0; at < 3; at++)
            if (replies[at])
                *reply_names[at] = text, text = copy_upper(text, replies[at], strlen(replies[at]));
    }

    // Most queues are in the index already: no call for them. A queue that
    // no thread waits on joins when one starts waiting (make_waiting),
    // unless the event has a time limit, which a pass must watch.
    if (queue->agent && !queue->listed && (timeout || first_waiting(queue)) && !mark_busy(queue)) {
        mem_free(event);
        return fail(KRN_OUTOFMEMORY);
    }
    // Linked at the end, so events stand in the order they were sent. The queue was listed
    // beforehand, so that a failure there left just the event to free.
    list_relink(queue->events.prev, event, &queue->events);
    queue->cur_events++;
    queue->unmatched++;
    // Counts events with a time limit; unqueue lowers it by the same test.
    if (event->timeout) queue->timed_events++;
    return 0;
}

struct COPIED_BODY {
    const byte_t *body;
    size_t size;
};
void copy_body(byte_t *to, void *context) {
    auto *from = static_cast<const COPIED_BODY *>(context);
    // Runs inside the send call, so the caller may reuse its bytes as soon as that returns.
    memcpy(to, from->body, from->size);
}

} // namespace

int event_send(const QUEUE_ID *to, const QUEUE_ID *from, const char *name, const byte_t *body,
               size_t body_size, const char *accept_event, const char *reject_event,
               const char *expire_event, dbyte timeout) {
    sys_check(body != NULL || body_size == 0);
    COPIED_BODY copied = {body, body_size};
    return event_send_filled(to, from, name, body_size, copy_body, &copied, accept_event,
                             reject_event, expire_event, timeout);
}

int send_signal(const QUEUE_ID *to, const char *name, const QUEUE_ID *from) {
    // The body is a single NUL, so the receiver finds an empty text there and not a NULL pointer.
    static const byte_t nul = 0;
    return event_send(to, from, name, &nul, 1, NULL, NULL, NULL, 0);
}

int event_send_filled(const QUEUE_ID *to, const QUEUE_ID *from, const char *name,
                      size_t body_size, EVENT_FILL fill, void *context, const char *accept_event,
                      const char *reject_event, const char *expire_event, dbyte timeout) {
    // A NULL name gets length 0, since strlen must not see it; post_event then refuses it, unless
    // there is no target to send to.
    return post_event(to, from, {name, name ? strlen(name) : 0, NULL}, body_size, fill, context,
                      accept_event, reject_event, expire_event, timeout);
}

int event_send_filled(const QUEUE_ID *to, const QUEUE_ID *from, EVENT_NAME name, size_t body_size,
                      EVENT_FILL fill, void *context, const char *accept_event,
                      const char *reject_event, const char *expire_event, dbyte timeout) {
    // The text is handed over as the constant too, so the event points to it and it must outlive
    // the event. Its letters are not folded.
    return post_event(to, from, {name.text, name.length, name.text}, body_size, fill, context,
                      accept_event, reject_event, expire_event, timeout);
}

namespace {

// Takes the event (the first when NULL) off the queue and sends its sender
// the reply that the field names, if any; NULL when the queue is empty.
EVENT *take_event(QUEUE *queue, EVENT *event, char *EVENT::*reply) {
    if (!ready()) return NULL;
    sys_check(queue != NULL);
    // Tested even when the caller names an event, since an empty queue cannot hold it.
    if (list_empty(&queue->events)) return fail_null<EVENT>(KRN_QUEUEEMPTY);
    if (event == NULL) event = first_event(queue);
    unqueue(event);
    // Sent after the event has left the queue. If the sender is this same queue and its limit is
    // 1, the count is back to 0 and the reply fits.
    if (reply) send_reply(event, event->*reply);
    return event;
}

// The same, and the event goes.
int drop_event(QUEUE *queue, EVENT *event, char *EVENT::*reply) {
    // The reply is already on its way as a copy, so the event's block can be freed with the reply
    // name in it.
    EVENT *taken = take_event(queue, event, reply);
    if (taken == NULL) return -1;
    mem_free(taken);
    return 0;
}

} // namespace

// The event returned is off its queue and belongs to the caller, who releases it with
// event_destroy; make_waiting does that for the event a thread holds.
EVENT *event_accept(QUEUE *queue, EVENT *event) {
    return take_event(queue, event, &EVENT::accept_event);
}

int event_reject(QUEUE *queue, EVENT *event) {
    return drop_event(queue, event, &EVENT::reject_event);
}

int event_expire(QUEUE *queue, EVENT *event) {
    return drop_event(queue, event, &EVENT::expire_event);
}

int event_discard(QUEUE *queue, EVENT *event) {
    return drop_event(queue, event, nullptr);
}

// NULL starts the walk, and NULL at its end is no error. The step reads the given queue's link, so
// fetch the next queue before destroying the current one.
QUEUE *queue_iterate(AGENT *agent, QUEUE *queue) {
    if (!ready()) return NULL;
    sys_check(agent != NULL);
    void *next = queue ? queue->next : agent->queues.next;
    return next == &agent->queues ? NULL : static_cast<QUEUE *>(next);
}

THREAD *thread_iterate(QUEUE *queue, THREAD *thread) {
    if (!ready()) return NULL;
    sys_check(queue != NULL);
    void *next = thread ? thread->next : queue->threads.next;
    return next == &queue->threads ? NULL : static_cast<THREAD *>(next);
}

EVENT *event_iterate(QUEUE *queue, EVENT *event) {
    if (!ready()) return NULL;
    sys_check(queue != NULL);
    void *next = event ? event->next : queue->events.next;
    // Unlike the two walks above, reaching the end sets krn_errno, even when events were returned
    // on the way.
    if (next == &queue->events) return fail_null<EVENT>(KRN_QUEUEEMPTY);
    return static_cast<EVENT *>(next);
}

int event_destroy(EVENT *event) {
    sys_check(event != NULL);
    // An event linked to itself has already been taken off; one still queued must first leave its
    // queue and the counts.
    if (list_next(event) != event) unqueue(event);
    mem_free(event);
    return 0;
}

// --- Threads ------------------------------------------------------------------

THREAD *thread_create(const char *agent_name, const char *thread_name) {
    if (!ready()) return NULL;
    sys_check(agent_name != NULL);
    if (thread_name == NULL) thread_name = "";
    char key[KEY_MAX + 1];
    AGENT *agent = agent_key(key, agent_name, NULL) ? static_cast<AGENT *>(symbol_data(key)) : NULL;
    if (agent == NULL) return fail_null<THREAD>(KRN_NOSUCHAGENT);
    if (agent->max_threads && agent->cur_threads >= agent->max_threads)
        return fail_null<THREAD>(KRN_TOOMANYTHREADS);
    if (agent->initialise == NULL) return fail_null<THREAD>(KRN_NOTINIT);

    // The key buffer is used again: first it found the agent, and now it holds the thread's key.
    sys_check(agent_key(key, agent_name, thread_name));
    QUEUE *queue = NULL;
    // What a name already in use means depends on the agent. A router's new thread joins the queue
    // of the existing one, a named thread is refused otherwise, and an unnamed one goes on to get
    // a queue of its own.
    if (auto *existing = static_cast<THREAD *>(symbol_data(key))) {
        if (agent->router)
            queue = existing->queue;
        else if (*thread_name)
            return fail_null<THREAD>(KRN_THREADEXISTS);
    }
    bool own_queue = queue == NULL;
    if (own_queue && (queue = queue_create(agent, 0)) == NULL) return NULL;

    auto *thread = new_record<THREAD>();
    bool complete = thread != NULL;
    if (complete) {
        thread->symbol = new_symbol(key, thread);
        thread->name = mem_strdup(thread_name);
        if (agent->tcb_size) thread->tcb = mem_alloc(agent->tcb_size);
        if (agent->stack_size > 0)
            thread->stack = static_cast<int16_t *>(mem_alloc(sizeof(int16_t) * agent->stack_size));
        // Checked once for all parts: a missing block counts as a failure just when the agent asks
        // for one.
        complete = thread->symbol && thread->name && (thread->tcb || !agent->tcb_size) &&
                   (thread->stack || agent->stack_size <= 0);
    }
    if (!complete) {
        if (thread) {
            drop_symbol(thread->symbol);
            mem_free(thread->name);
            mem_free(thread->tcb);
            mem_free(thread->stack);
            mem_free(thread);
        }
        // A queue shared with other threads must stay; just the one made in this call is taken
        // back.
        if (own_queue) queue_destroy(queue);
        return fail_null<THREAD>(KRN_OUTOFMEMORY);
    }
    thread->queue = queue;
    list_relink(&queue->threads, thread, queue->threads.next);
    thread->thread_id = agent->thread_tally++;
    thread->trace = agent->trace;
    // make_active begins by unlinking the thread, and the zeroed links would make it follow NULL
    // pointers.
    thread->left = thread->right = thread;
    thread->state = -1;

    thread_count++;
    // Keeps the highest number of threads that the agent has had at one time.
    if (++agent->cur_threads > agent->top_threads) agent->top_threads = agent->cur_threads;
    // Just puts the thread in its place on the active ring; none of its code runs here.
    make_active(thread);
    return thread;
}

THREAD *thread_lookup(const char *agent_name, const char *thread_name) {
    if (!ready()) return NULL;
    sys_check(agent_name != NULL);
    char key[KEY_MAX + 1];
    auto *thread = agent_key(key, agent_name, thread_name ? thread_name : "")
                       ? static_cast<THREAD *>(symbol_data(key))
                       : NULL;
    if (thread == NULL) return fail_null<THREAD>(KRN_NOSUCHTHREAD);
    // Returns the first thread on the queue, which is the newest. Where a router's threads share a
    // queue, this may be another thread than the one the key led to.
    return static_cast<THREAD *>(thread->queue->threads.next);
}

// Queue and agent are read first, because the thread's record is gone by the time they are needed.
// An event still held is freed without a reply.
int thread_destroy(THREAD *thread, Bool remove_queue) {
    if (!ready()) return -1;
    sys_check(thread != NULL);
    QUEUE *queue = thread->queue;
    AGENT *agent = queue->agent;
    drop_symbol(thread->symbol);
    if (thread->event) event_destroy(thread->event);
    // Works for whichever ring the thread is on, active or a semaphore's, and also when it is on
    // none.
    sched_unlink(thread);
    mem_free(thread->tcb);
    mem_free(thread->stack);
    mem_free(thread->name);
    list_unlink(thread);
    mem_free(thread);
    thread_count--;
    if (agent) agent->cur_threads--;
    // Even when asked for, the queue goes only with its last thread, and its remaining events go
    // with it.
    if (remove_queue && list_empty(&queue->threads)) queue_destroy(queue);
    return 0;
}

// --- Semaphores ---------------------------------------------------------------

SEMAPH *semaph_create(const char *name, int value) {
    if (!ready()) return NULL;
    // The starting value must be at least 1, so a semaphore cannot be created as already taken.
    sys_check(name != NULL && value >= 1);
    char key[KEY_MAX + 1];
    sys_check(make_key(key, "x~", name, NULL));
    if (symbol_data(key)) return fail_null<SEMAPH>(KRN_SEMAPHEXISTS);

    auto *semaph = new_record<SEMAPH>();
    if (semaph == NULL) return fail_null<SEMAPH>(KRN_OUTOFMEMORY);
    semaph->name = mem_strdup(name);
    semaph->symbol = semaph->name ? new_symbol(key, semaph) : NULL;
    if (semaph->symbol == NULL) {
        mem_free(semaph->name);
        mem_free(semaph);
        return fail_null<SEMAPH>(KRN_OUTOFMEMORY);
    }
    // The head of the waiters' ring uses left and right, which new_record leaves zeroed, so it is
    // made an empty ring here.
    semaph->waiting.left = semaph->waiting.right = &semaph->waiting;
    semaph->value = value;
    list_relink(semaphs.prev, semaph, &semaphs);
    return semaph;
}

SEMAPH *semaph_lookup(const char *name) {
    if (!ready()) return NULL;
    sys_check(name != NULL);
    char key[KEY_MAX + 1];
    auto *semaph = make_key(key, "x~", name, NULL) ? static_cast<SEMAPH *>(symbol_data(key)) : NULL;
    return semaph ? semaph : fail_null<SEMAPH>(KRN_NOSUCHSEMAPH);
}

// NULL destroys all semaphores.
int semaph_destroy(SEMAPH *semaph) {
    if (!ready()) return -1;
    if (semaph == NULL) {
        while (!list_empty(&semaphs)) semaph_destroy(static_cast<SEMAPH *>(semaphs.next));
        return 0;
    }
    // Its waiters stay waiting, on no ring.
    while (!sched_empty(&semaph->waiting)) sched_unlink(semaph->waiting.right);
    drop_symbol(semaph->symbol);
    list_unlink(semaph);
    mem_free(semaph->name);
    mem_free(semaph);
    return 0;
}

int semaph_signal(SEMAPH *semaph) {
    if (!ready()) return -1;
    sys_check(semaph != NULL);
    // Just raises the value; no waiting thread is woken by this call.
    semaph->value++;
    return 0;
}

// --- Texts to other agents ----------------------------------------------------

int sendfmt(const QUEUE_ID *to, const char *name, const char *format, ...) {
    // One buffer serves all calls, since event_send copies the text before it returns. A text
    // longer than 4095 bytes is cut there without an error.
    static char buffer[4096];
    sys_check(format != NULL);
    va_list args;
    va_start(args, format);
    if (vsnprintf(buffer, sizeof buffer, format, args) < 0) buffer[0] = '\0';
    va_end(args);
    // The ending NUL is sent too: a text of "42" makes a body of 3 bytes.
    return event_send(to, NULL, name, reinterpret_cast<const byte_t *>(buffer), strlen(buffer) + 1,
                      NULL, NULL, NULL, 0);
}

int senderr(const QUEUE_ID *to) {
    // errno has to be still that of the failed call, so call this before anything that may change
    // it.
    const char *text = strerror(errno);
    // The body is the bare text without an ending NUL, unlike that of sendfmt, so its end is known
    // from body_size alone.
    return event_send(to, NULL, "ERROR", reinterpret_cast<const byte_t *>(text), strlen(text), NULL,
                      NULL, NULL, 0);
}
