// The scheduler: delivery passes, the loop, signals and shut-down, and the
// crash report.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "krn/krnlib.h"
#include "krn/krnpriv.h"
#include "utl/utlexdr.h"

static const char module_name[] = "krnlib";

using namespace krn;

namespace {

// --- Signal state --------------------------------------------------------------
// The handler only sets these; everything else happens in a pass.

volatile sig_atomic_t alarm_pending = 0;
// 1 interrupted, 2 terminated, 5 shut-down requested; 0 none. Kept apart
// from the alarm so that an alarm cannot hide it.
volatile sig_atomic_t signal_value = 0;
// Counts non-alarm signals, so a pass knows whether one came after it had
// sent its SHUTDOWN events.
volatile sig_atomic_t signal_serial = 0;
sig_atomic_t shutdown_serial = -1; // serial a pass has sent SHUTDOWN for
// Monotonic time of the first non-alarm signal since the last alarm; 0 none.
std::atomic<long long> first_signal_ns{0};
static_assert(std::atomic<long long>::is_always_lock_free);
// Local time's offset from UTC in seconds, for the looping line's prefix.
volatile sig_atomic_t local_offset = 0;
time_t offset_checked = 0;

const int caught_signals[] = {SIGINT, SIGTERM, SIGALRM, SIGSEGV};

// The wake-up pipe: the handler writes one byte per signal to the write
// end; -1 when closed, so that a byte never goes to a reused descriptor.
volatile sig_atomic_t wakeup_write = -1;
int wakeup_read = -1;

// A child has ended since the last pass looked at the watched children.
// The child-end signal counts for nothing else (never towards "looping").
volatile sig_atomic_t child_ended = 0;
bool child_handler_set = false;

long long monotonic_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

[[gnu::noinline]] void read_local_offset(time_t now) {
    offset_checked = now;
    struct tm fields;
    if (localtime_r(&now, &fields)) local_offset = static_cast<sig_atomic_t>(fields.tm_gmtoff);
}

// Once a minute at most. Every delivery pass asks: the look at the clock is
// kept in the pass, and the reading of the offset out of it.
inline void refresh_local_offset() {
    time_t now = time(NULL);
    if (offset_checked && now - offset_checked < 60 && now >= offset_checked) return;
    read_local_offset(now);
}

// --- Crash report ----------------------------------------------------------------
// Only the names are kept as they change (fixed buffers, each always ending
// in a NUL); the text is put together when it is asked for, by code the
// signal handler may run.

enum { REPORT_SIZE = 512 };

void copy_name(char (&to)[CRASH_NAME_SIZE], const char *from) {
    size_t length = from ? strnlen(from, CRASH_NAME_SIZE - 1) : 0;
    memcpy(to, from ? from : "", length);
    to[length] = '\0';
}

// Appends a text to a buffer, cut at the buffer's end.
char *append(char *to, const char *end, const char *text) {
    while (*text && to < end) *to++ = *text++;
    return to;
}

// The name of a table's entry, or "" for a number outside it.
const char *table_name(const char *const *table, int16_t count, int number) {
    const char *name = number >= 0 && number < count ? table[number] : NULL;
    return name ? name : "";
}

// Builds "Abort at %s:%s:%s (%s, %s)" into a buffer of REPORT_SIZE bytes
// without allocating.
void format_report(char (&report)[REPORT_SIZE]) {
    const char *agent = crash_agent, *state = crash_state, *event = crash_event;
    const char *module = crash_module_name;
    if (const AGENT *dialog = crash_dialog) {
        agent = dialog->name;
        state = table_name(dialog->sname_tbl, dialog->nbr_states, crash_state_number);
        event = table_name(dialog->ename_tbl, dialog->nbr_events, crash_event_number);
        if (crash_module_number != CRASH_NO_MODULE)
            module = table_name(dialog->mname_tbl, dialog->nbr_modules, crash_module_number);
    }
    char *to = report;
    const char *end = to + REPORT_SIZE - 1;
    for (const char *part : {"Abort at ", agent, ":", module, ":",
                             static_cast<const char *>(crash_step), " (", state, ", ", event, ")"})
        to = append(to, end, part);
    *to = '\0';
}

// --- The handler --------------------------------------------------------------

void write_text(int handle, const char *text, size_t length) {
    while (length > 0) {
        ssize_t done = write(handle, text, length);
        if (done <= 0) {
            if (done < 0 && errno == EINTR) continue;
            return;
        }
        text += done;
        length -= static_cast<size_t>(done);
    }
}

char *put_number(char *to, long value, int digits) {
    for (int place = digits - 1; place >= 0; place--) {
        to[place] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return to + digits;
}

// "yyyy/mm/dd hh:mm:ss: Application looping - aborted", as the operator's
// console prints its lines, from the clock and the offset noted earlier.
void report_looping() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    long long seconds = static_cast<long long>(now.tv_sec) + local_offset;
    long long days = seconds / 86400;
    long long in_day = seconds % 86400;
    if (in_day < 0) in_day += 86400, days--;
    // Civil date from a day count since 1970-01-01.
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long day = doy - (153 * mp + 2) / 5 + 1;
    long long month = mp < 10 ? mp + 3 : mp - 9;
    long long year = yoe + era * 400 + (month <= 2);

    char line[80];
    char *to = line;
    to = put_number(to, static_cast<long>(year), 4);
    *to++ = '/';
    to = put_number(to, static_cast<long>(month), 2);
    *to++ = '/';
    to = put_number(to, static_cast<long>(day), 2);
    *to++ = ' ';
    to = put_number(to, static_cast<long>(in_day / 3600), 2);
    *to++ = ':';
    to = put_number(to, static_cast<long>(in_day / 60 % 60), 2);
    *to++ = ':';
    to = put_number(to, static_cast<long>(in_day % 60), 2);
    to = append(to, line + sizeof line - 1, ": Application looping - aborted\n");
    write_text(STDOUT_FILENO, line, static_cast<size_t>(to - line));
}

// A full pipe already wakes the waiter: a failed write loses nothing.
void wake_up() {
    if (wakeup_write >= 0) {
        const char byte = 0;
        ssize_t written = write(wakeup_write, &byte, 1);
        (void)written;
    }
}

void signal_handler(int caught) {
    int saved_errno = errno;
    if (caught == SIGALRM)
        first_signal_ns = 0;
    else {
        long long now = monotonic_ns();
        long long first = first_signal_ns;
        if (first == 0)
            first_signal_ns = now ? now : 1;
        else if (now - first > 2000000000LL) {
            report_looping();
            abort();
        }
    }
    switch (caught) {
    case SIGSEGV: {
        static const char fatal[] = "Fatal error in application - aborted\n";
        write_text(STDERR_FILENO, fatal, sizeof fatal - 1);
        char report[REPORT_SIZE];
        format_report(report);
        write_text(STDERR_FILENO, report, strlen(report));
        write_text(STDERR_FILENO, "\n", 1);
        abort();
    }
    case SIGINT:
    case SIGTERM:
        signal_value = caught == SIGINT ? 1 : 2;
        signal_serial = (signal_serial + 1) & 0x3FFFFFFF;
        shutdown_request = 1;
        break;
    case SIGALRM:
        alarm_pending = 1;
        break;
    default:
        break;
    }
    wake_up();
    errno = saved_errno;
}

void child_handler(int) {
    int saved_errno = errno;
    child_ended = 1;
    wake_up();
    errno = saved_errno;
}

// Runs with the caught signals held back, so the handler cannot slip in.
template <class F> void with_signals_held(F work) {
    sigset_t held, previous;
    sigemptyset(&held);
    for (int caught : caught_signals)
        if (caught != SIGSEGV) sigaddset(&held, caught);
    sigprocmask(SIG_BLOCK, &held, &previous);
    work();
    sigprocmask(SIG_SETMASK, &previous, NULL);
}

// --- Delivery -------------------------------------------------------------------

// Counts a matched event's priority into the queue's highest one.
void note_priority(QUEUE *queue, int priority) {
    if (queue->top_count == 0 || priority > queue->top_priority)
        queue->top_priority = priority, queue->top_count = 1;
    else if (priority == queue->top_priority)
        queue->top_count++;
}

// Matches the events that came since the queue was last looked at against
// the agent's methods: refuses undeclared ones, drops NO_EVENT ones, and
// gives the rest their priority. Those events are the newest, so only they
// are walked: a queue where many events wait is not walked whole for each
// delivery.
void match_new_events(QUEUE *queue, AGENT *agent) {
    if (queue->unmatched == 0) return;
    // The highest priority is kept up to date while it is known, and while
    // no event is matched it is known from the start.
    const bool counting = queue->top_count > 0 || queue->cur_events == queue->unmatched;
    auto *event = static_cast<EVENT *>(queue->events.prev);
    for (int older = queue->unmatched - 1; older > 0; older--) event = event->prev;
    while (event != static_cast<void *>(&queue->events)) {
        auto *next = event->next;
        const METHOD *method = method_match(agent, event);
        if (method == NULL) {
            sendfmt(&console_qid, "ERROR", "Event %s not declared by %s", event->name, agent->name);
            event_reject(queue, event);
        } else if (method->event_number == NO_EVENT)
            event_destroy(event_accept(queue, event));
        else {
            event->priority = method->priority;
            event->event_number = method->event_number;
            queue->unmatched--;
            if (counting) note_priority(queue, event->priority);
        }
        event = next;
    }
}

// Counts again the highest priority among the queue's matched events (the
// unmatched ones are behind them).
void count_top_priority(QUEUE *queue) {
    queue->top_count = 0;
    for (auto *event = static_cast<EVENT *>(queue->events.next);
         event != static_cast<void *>(&queue->events) && event->priority != 0; event = event->next)
        note_priority(queue, event->priority);
}

int deliver_event(QUEUE *queue, THREAD *thread) {
    EVENT *event = select_event(queue, agent_of(thread));
    if (event == NULL) return 0;
    thread->external_event = event->event_number;
    if (thread->status == THREAD_WAITING) thread->next_event = event->event_number;
    sys_check(thread->event == NULL);
    thread->event = event_accept(queue, event);
    make_active(thread);
    return 1;
}

// Gives the queue's best event to a waiting thread. A queue that no thread
// waits on leaves the delivery order (false) until one does, unless events
// with a time limit, which expire in a pass, keep it there.
bool serve_queue(QUEUE *queue) {
    if (queue->timed_events > 0) queue_flush(queue);
    if (queue->cur_events == 0) return true;
    THREAD *thread = first_waiting(queue);
    if (thread == NULL) return queue->timed_events > 0;
    deliver_event(queue, thread);
    return true;
}

void deliver_events() {
    refresh_local_offset();
    if (alarm_pending) {
        alarm_pending = 0;
        send_signal(&timer_qid, "TIMER");
        // A shut-down stays pending until a pass has sent it.
        if (signal_value)
            with_signals_held([] {
                if (signal_value && signal_serial == shutdown_serial) signal_value = 0;
            });
    }
    if (child_ended) {
        child_ended = 0; // before the look: a child ending during it is seen next time
        children_check();
    }
    sig_atomic_t serial = signal_serial;
    sig_atomic_t value = signal_value;
    if (value) {
        // Every queue, created before or after the signal, gets one SHUTDOWN.
        byte_t body[2];
        exdr_write(body, "w", static_cast<int>(value));
        for (auto *agent = static_cast<AGENT *>(agents.next); agent != static_cast<void *>(&agents);
             agent = agent->next) {
            for (auto *queue = static_cast<QUEUE *>(agent->queues.next);
                 queue != static_cast<void *>(&agent->queues); queue = queue->next) {
                if (!queue->shutdown_sent) {
                    queue->shutdown_sent = TRUE;
                    event_send(&queue->qid, NULL, "SHUTDOWN", body, sizeof body, NULL, NULL, NULL,
                               0);
                }
                if (queue->cur_events > 0)
                    if (THREAD *thread = first_waiting(queue)) deliver_event(queue, thread);
            }
        }
        shutdown_serial = serial;
    } else
        visit_busy(serve_queue);
    shutdown_request = 0;

    for (auto *semaph = static_cast<SEMAPH *>(semaphs.next);
         semaph != static_cast<void *>(&semaphs); semaph = semaph->next) {
        if (semaph->value > 0 && !sched_empty(&semaph->waiting)) {
            semaph->value--;
            make_active(semaph->waiting.right);
        }
    }
}

} // namespace

namespace krn {

volatile sig_atomic_t shutdown_request = 0;

void signals_clear(void) {
    alarm_pending = 0;
    signal_value = 0;
    signal_serial = 0;
    shutdown_serial = -1;
    shutdown_request = 0;
    first_signal_ns = 0;
    offset_checked = 0;
    refresh_local_offset();
}

void wakeup_open(void) {
    wakeup_close();
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return; // waits then rely on EINTR alone
    wakeup_read = ends[0];
    wakeup_write = ends[1];
}

void wakeup_close(void) {
    int write_end = wakeup_write;
    wakeup_write = -1; // before the close: the handler must not see the old number
    if (write_end >= 0) close(write_end);
    if (wakeup_read >= 0) close(wakeup_read);
    wakeup_read = -1;
}

void signals_install(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = signal_handler;
    sigemptyset(&action.sa_mask);
    for (int caught : caught_signals) sigaddset(&action.sa_mask, caught);
    action.sa_flags = 0;
    for (int caught : caught_signals) sigaction(caught, &action, NULL);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, NULL);
}

void children_signal_install(void) {
    if (child_handler_set) return;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = child_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    child_handler_set = sigaction(SIGCHLD, &action, NULL) == 0;
}

void children_signals_restore(void) {
    if (!child_handler_set) return;
    signal(SIGCHLD, SIG_DFL);
    child_handler_set = false;
    child_ended = 0;
}

EVENT *select_event(QUEUE *queue, AGENT *agent) {
    match_new_events(queue, agent);
    // Events sent while matching (a refusal's reply, a console line) wait
    // for the next look.
    if (queue->cur_events == queue->unmatched) return NULL;
    if (queue->top_count == 0) count_top_priority(queue);
    // The oldest event of the highest priority: as a rule the first.
    auto *event = static_cast<EVENT *>(queue->events.next);
    while (event->priority != queue->top_priority) event = event->next;
    return event;
}

const char *crash_agent = "", *crash_state = "", *crash_event = "", *crash_module_name = "";
const AGENT *crash_dialog = NULL;
int16_t crash_state_number = -1, crash_event_number = -1;
dbyte crash_module_number = CRASH_NO_MODULE;
char crash_step[CRASH_NAME_SIZE];

void crash_reset(void) {
    crash_agent = crash_state = crash_event = crash_module_name = "";
    crash_dialog = NULL;
    crash_state_number = crash_event_number = -1;
    crash_module_number = CRASH_NO_MODULE;
    crash_step[0] = '\0';
}

void crash_forget(const AGENT *agent) {
    if (crash_dialog == agent || crash_agent == agent->name) crash_reset();
}

} // namespace krn

// --- Interface ----------------------------------------------------------------

void krn_set_step(const char *step) {
    copy_name(crash_step, step);
}

const char *krn_crash_report(void) {
    static char report[REPORT_SIZE];
    format_report(report);
    return report;
}

int krn_wakeup_fd(void) {
    return initialised ? wakeup_read : -1;
}

int krn_exec_full(void) {
    while (krn_exec_step()) {
    }
    return 0;
}

Bool krn_exec_step(void) {
    if (!initialised) return FALSE;
    deliver_events();
    if (sched_empty(&active)) return FALSE;
    THREAD *thread = active.right;
    if (execute_thread(thread) == -1) thread_destroy(thread, FALSE);
    return TRUE;
}

Bool krn_active(void) {
    return initialised && !sched_empty(&active);
}

void krn_shutdown(void) {
    with_signals_held([] {
        signal_value = 5;
        signal_serial = (signal_serial + 1) & 0x3FFFFFFF;
    });
}

int queue_deliver(QUEUE *queue, THREAD *thread) {
    sys_check(queue != NULL && thread != NULL);
    EVENT *event = select_event(queue, agent_of(thread));
    if (event == NULL) return 0;
    if (thread->event) event_destroy(thread->event);
    thread->next_event = event->event_number;
    thread->event = event_accept(queue, event);
    return 1;
}

int queue_flush(QUEUE *queue) {
    if (!initialised) {
        krn_errno = KRN_NOTREADY;
        return -1;
    }
    sys_check(queue != NULL);
    time_t now = time(NULL);
    int expired = 0;
    for (auto *event = static_cast<EVENT *>(queue->events.next);
         event != static_cast<void *>(&queue->events);) {
        auto *next = event->next;
        if (event->timeout && event->timeout < now) {
            event_expire(queue, event);
            expired++;
        }
        event = next;
    }
    return expired;
}
