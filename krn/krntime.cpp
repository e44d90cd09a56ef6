#include "krn/krntime.h"

#include <algorithm>
#include <cstring>
#include <sys/time.h>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krntime_dlg.h"
#include "utl/utldate.h"
#include "utl/utlexdr.h"
#include "utl/utllist.h"
#include "utl/utlmem.h"
#include "utl/utlproc.h"

static const char module_name[] = "krntime";

using namespace krntime_dlg;

// One per client queue, on the request list in order of arrival.
struct TIME_REQUEST {
    TIME_REQUEST *next, *prev;
    QUEUE_ID reply_to;
    qbyte days; // the interval
    qbyte csecs;
    dbyte cycles;   // 1: answer once; n > 1: n more times; 0: for ever
    int64_t due;    // microseconds on the kernel's clock
    dbyte tag_size; // the client's block, returned in every answer
    byte_t *tag;
};

namespace {

constexpr int64_t MSECS_PER_DAY = 86400000, MAX_ALARM_DAYS = 24;
// Longer intervals (some 27,000 years) and moments further off are cut
// there, so that no sum of moments overflows.
constexpr int64_t MAX_INTERVAL_DAYS = 10000000, MAX_SECONDS = MAX_INTERVAL_DAYS * 86400;

// Moments are kept in microseconds, so that rounding never answers early;
// the alarm is armed to the millisecond, rounded up.
int64_t clock_now(void) {
    timespec now;
    krn_clock(&now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

RING_LINKS requests = {&requests, &requests};
// The moment of the previous run, to notice a clock put back; 0 at start.
int64_t last_run = 0;
// The answer is built here, so no allocation of its own can fail.
byte_t reply[2 + 65535];

TIME_REQUEST *first_request(void) {
    return list_empty(&requests) ? NULL : static_cast<TIME_REQUEST *>(requests.next);
}

TIME_REQUEST *next_request(TIME_REQUEST *request) {
    return request->next == static_cast<void *>(&requests) ? NULL : request->next;
}

void destroy_request(TIME_REQUEST *request) {
    list_unlink(request);
    if (request->tag) mem_free(request->tag);
    mem_free(request);
}

void disarm_alarm(void) {
    struct itimerval none;
    memset(&none, 0, sizeof none);
    setitimer(ITIMER_REAL, &none, NULL);
}

void release_requests(void) {
    while (TIME_REQUEST *request = first_request()) destroy_request(request);
    disarm_alarm();
}

int64_t interval_of(const TIME_REQUEST *request) {
    int64_t days = std::min<int64_t>(request->days, MAX_INTERVAL_DAYS);
    return (days * MSECS_PER_DAY + static_cast<int64_t>(request->csecs) * 10) * 1000;
}

// When the clock was put back since the previous run, every request moves
// back with it, so that a delay still lasts as long as it was asked for.
// Also run before a new request is timed, so the new one is not moved.
void follow_clock(int64_t now) {
    if (last_run > now) {
        int64_t back = last_run - now;
        for (TIME_REQUEST *request = first_request(); request; request = next_request(request))
            request->due -= back;
    }
    last_run = now;
}

void report_no_memory(const EVENT *event) {
    sendfmt(&event->sender, TIME_ERROR, "%s", "Out of memory");
}

// A request of the sender's, put last on the list; NULL (reported to the
// sender) without memory. The tag comes from the body through read.
template <class Read> TIME_REQUEST *new_request(const EVENT *event, Read read) {
    auto *request = static_cast<TIME_REQUEST *>(mem_alloc(sizeof(TIME_REQUEST)));
    if (request == NULL) {
        report_no_memory(event);
        return NULL;
    }
    memset(static_cast<void *>(request), 0, sizeof *request);
    list_reset(request);
    if (read(request) != 0) {
        if (request->tag) mem_free(request->tag);
        mem_free(request);
        report_no_memory(event);
        return NULL;
    }
    request->reply_to = event->sender;
    list_relink(requests.prev, request, &requests);
    return request;
}

void create_interval_request(const EVENT *event, bool cycled) {
    int64_t now = clock_now();
    follow_clock(now);
    if (!exdr_fits(event->body, event->body_size, cycled ? "qqwmM" : "qqmM")) return;
    TIME_REQUEST *request = new_request(event, [&](TIME_REQUEST *r) {
        if (cycled)
            return utl::exdr::read<"qqwmM">(event->body, &r->days, &r->csecs, &r->cycles,
                                            &r->tag_size, &r->tag);
        r->cycles = 1;
        return utl::exdr::read<"qqmM">(event->body, &r->days, &r->csecs, &r->tag_size, &r->tag);
    });
    if (request == NULL) return;
    if (request->days == 0 && request->csecs == 0) request->csecs = 1;
    request->due = now + interval_of(request);
}

} // namespace

// The initialiser belongs to no transition, so the dialog does not list it.
static void initialise_the_thread(THREAD *);

int krntime_init(void) {
    if (agent_lookup(module_name) != NULL) return 0;
    static const METHOD_ROW methods[] = {
        {SHUTDOWN, Shutdown_Event, 255}, {TIMER, Timer_Event, 100},   {"_TIMER", Timer_Event, 50},
        {ALARM, Alarm_Event, 100},       {WAKEUP, Wakeup_Event, 100}, {CLOCK, Clock_Event, 100},
        {FLUSH, Flush_Event, 100},
    };
    if (agent_define(module_name, tables, initialise_the_thread, 0, 1, 100, methods) == NULL)
        return -1;

    // Requests left when the kernel ends without a shut-down go with it.
    if (krn_atexit(release_requests) != 0) return -1;
    if (thread_create(module_name, "") == NULL) return -1;
    return 0;
}

static void initialise_the_thread(THREAD *thread) {
    release_requests();
    last_run = 0;
    krn_set_timer(&thread->queue->qid);
    the_next_event = Ok_Event;
}

static void flush_requests_for_client(THREAD *thread) {
    const QUEUE_ID &sender = thread->event->sender;
    for (TIME_REQUEST *request = first_request(), *next; request; request = next) {
        next = next_request(request);
        if (request->reply_to.node == sender.node && request->reply_to.ident == sender.ident)
            destroy_request(request);
    }
}

static void create_single_alarm_request(THREAD *thread) {
    create_interval_request(thread->event, false);
}

static void create_cycled_clock_request(THREAD *thread) {
    create_interval_request(thread->event, true);
}

static void create_single_wakeup_request(THREAD *thread) {
    const EVENT *event = thread->event;
    follow_clock(clock_now());
    if (!exdr_fits(event->body, event->body_size, "qqmM")) return;
    LONG_DATE date = 0;
    LONG_TIME time = 0;
    TIME_REQUEST *request = new_request(event, [&](TIME_REQUEST *r) {
        return utl::exdr::read<"qqmM">(event->body, &date, &time, &r->tag_size, &r->tag);
    });
    if (request == NULL) return;
    request->cycles = 1;
    // The date and time are local; the centiseconds are not in the calendar time.
    int64_t seconds = std::clamp<int64_t>(date_to_timer(date, time), -MAX_SECONDS, MAX_SECONDS);
    request->due = (seconds * 1000 + time % 100 * 10) * 1000;
}

static void generate_response_events(THREAD *) {
    int64_t now = clock_now();
    krn_set_step("handle clock adjustment");
    follow_clock(now);

    krn_set_step("expire old requests");
    for (TIME_REQUEST *request = first_request(), *next; request; request = next) {
        next = next_request(request);
        if (request->due > now) continue;
        int size = utl::exdr::write<"mM">(reply, request->tag_size,
                                          static_cast<const byte_t *>(request->tag));
        if (event_send(&request->reply_to, NULL, TIME_ALARM, reply, static_cast<size_t>(size), NULL,
                       NULL, NULL, 0) != 0) {
            // Still due: the alarm comes back at once and the answer is tried again.
            if (krn_errno == KRN_OUTOFMEMORY) continue;
            // A client that has gone needs no more answers.
            if (krn_errno == KRN_NOSUCHQUEUE) {
                destroy_request(request);
                continue;
            }
        }
        if (request->cycles == 1) {
            destroy_request(request);
            continue;
        }
        // Periods missed while the agent was held up are not answered one by one.
        request->due += interval_of(request);
        if (request->due < now) request->due = now + interval_of(request);
        if (request->cycles > 1) request->cycles--;
    }

    krn_set_step("calculate next signal");
    TIME_REQUEST *earliest = NULL;
    for (TIME_REQUEST *request = first_request(); request; request = next_request(request))
        if (earliest == NULL || request->due < earliest->due) earliest = request;

    krn_set_step("set alarm request");
    if (earliest == NULL) {
        disarm_alarm();
        return;
    }
    int64_t delay = earliest->due - now;
    delay = delay > 0 ? (delay + 999) / 1000 : 0;
    if (delay / MSECS_PER_DAY > MAX_ALARM_DAYS)
        delay = MAX_ALARM_DAYS * MSECS_PER_DAY + delay % MSECS_PER_DAY;
    process_alarm(static_cast<long>(delay));
}

static void destroy_all_requests(THREAD *) {
    release_requests();
}

static void terminate_the_thread(THREAD *) {
    the_next_event = TERMINATE_EVENT;
}
