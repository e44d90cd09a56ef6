// The scheduler: event delivery, signals and shut-down.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "krn/krnchild.h"
#include "krn/krnlib.h"
#include "utl/utlcons.h"
#include "utl/utldlg.h"
#include "utl/utlexdr.h"
#include "utl/utlmem.h"

// Drives the kernel with a small agent named sink and reads the order of its work from a shared
// trail of strings. A test puts events on thread queues, runs krn_exec_step for one pass or
// krn_exec_full until nothing more runs, and compares the trail, the threads and the queues with
// what it expects. High, low and shutdown events are logged through the Defaults rows of the
// dialog, while the After-Init rows crash, raise a signal, ask for shut-down or wait on a
// semaphore. The fixture starts the kernel, ends it and checks that memory use is back where it
// was.
#define SINK_STATES(X) X(After_Init) X(Later) X(Defaults)

#define SINK_EVENTS(X)                                                                             \
    X(Crash_Event)                                                                                 \
    X(High_Event)                                                                                  \
    X(Interrupt_Event)                                                                             \
    X(Low_Event)                                                                                   \
    X(Request_Event)                                                                               \
    X(Shutdown_Event)                                                                              \
    X(Sleep_Event)

// The first name of a pair goes into the dialog rows and appears in the crash report with hyphens,
// as Crash-Here; the second is the function run for it.
#define SINK_MODULES(X)                                                                            \
    X(Crash_Here, crash_here)                                                                      \
    X(Raise_Interrupt, raise_interrupt)                                                            \
    X(Request_Shutdown, request_shutdown)                                                          \
    X(Take_Semaph, take_semaph)                                                                    \
    X(Log_Resumed, log_resumed)                                                                    \
    X(Log_Event, log_event)

DIALOG_DECLARE(sink_dlg, MODULE_FN, SINK_STATES, SINK_EVENTS, SINK_MODULES)

namespace {
namespace sink_dlg {
// clang-format off
constexpr Row rows[] = {
    {After_Init, Crash_Event,     {Crash_Here},               After_Init},
    {After_Init, Interrupt_Event, {Raise_Interrupt},          Later},
    {After_Init, Request_Event,   {Request_Shutdown},         Later},
    {After_Init, Sleep_Event,     {Take_Semaph, Log_Resumed}, After_Init},
    {Defaults,   High_Event,      {Log_Event},                Defaults},
    {Defaults,   Low_Event,       {Log_Event},                Defaults},
    {Defaults,   Shutdown_Event,  {Log_Event},                Defaults},
};
// clang-format on
constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;
} // namespace sink_dlg
} // namespace

using namespace sink_dlg;

namespace {

// The actions get no more than their thread, so they leave what they saw here for the test to
// compare.
std::vector<std::string> trail;
SEMAPH *semaphore = nullptr;

void sink_initialise(THREAD *) {}

struct Scheduler : ::testing::Test {
    uint32_t memory = 0;
    AGENT *agent = nullptr;

    void SetUp() override {
        trail.clear();
        console_set_mode(0);
        // Taken before krn_init, so the comparison in TearDown covers what the kernel itself
        // allocates as well as what a test leaves to it.
        memory = mem_used();
        ASSERT_EQ(krn_init(), 0);
        // High outranks low by 200 to 50. IGNORED is declared but maps to NO_EVENT, so it counts
        // as known and still brings no event to a thread.
        static const METHOD_ROW methods[] = {
            {"CRASH", Crash_Event, 0},         {"HIGH", High_Event, 200},
            {"INTERRUPT", Interrupt_Event, 0}, {"LOW", Low_Event, 50},
            {"REQUEST", Request_Event, 0},     {"SHUTDOWN", Shutdown_Event, 0},
            {"SLEEP", Sleep_Event, 0},         {"IGNORED", NO_EVENT, 0}};
        agent = agent_define("sink", tables, sink_initialise, 0, 0, 100, methods);
        ASSERT_NE(agent, nullptr);
    }
    void TearDown() override {
        EXPECT_EQ(krn_term(), 0);
        EXPECT_EQ(mem_used(), memory);
    }

    // A thread waiting in After-Init.
    static THREAD *waiting(const char *name) {
        // A new thread needs one pass to reach its first wait. That pass is for the whole kernel,
        // so events already queued for other waiting threads go out with it: make the threads
        // first and send afterwards.
        THREAD *thread = thread_create("sink", name);
        EXPECT_TRUE(krn_exec_step());
        EXPECT_EQ(thread->status, THREAD_WAITING);
        return thread;
    }
    // A semaphore of one taken by a first waiting thread; a second one is
    // left waiting on it, and returned.
    static THREAD *blocked_behind(const char *first, const char *second) {
        // The holder runs until it waits again before the other gets its event, so it takes the
        // single unit and logs its resumption; it never signals. The second thread stops between
        // Take_Semaph and Log_Resumed, and its entry appears in the trail once the semaphore is
        // signalled.
        semaphore = semaph_create("s", 1);
        THREAD *holder = waiting(first);
        THREAD *blocked = waiting(second);
        send(holder->queue, "sleep");
        EXPECT_EQ(krn_exec_full(), 0);
        send(blocked->queue, "sleep");
        EXPECT_EQ(krn_exec_full(), 0);
        EXPECT_EQ(blocked->status, THREAD_WAIT_SEMAPH);
        return blocked;
    }
    // The body is sent with its terminator, so the text 1 has size 2, and describe takes the one
    // off again. Accept and reject name the replies that go to the from queue.
    static void send(const QUEUE *queue, const char *name, const char *body = nullptr,
                     const QUEUE_ID *from = nullptr, const char *accept = nullptr,
                     const char *reject = nullptr) {
        ASSERT_EQ(event_send(&queue->qid, from, name, reinterpret_cast<const byte_t *>(body),
                             body ? strlen(body) + 1 : 0, accept, reject, nullptr, 0),
                  0);
    }
    // Each queued event as its name and its body (a SHUTDOWN's as a number).
    static std::vector<std::string> held(QUEUE *queue) {
        std::vector<std::string> list;
        for (EVENT *event = event_iterate(queue, nullptr); event;
             event = event_iterate(queue, event))
            list.push_back(describe(event));
        return list;
    }
    static std::string describe(const EVENT *event) {
        std::string text = event->name;
        dbyte value = 0;
        // A SHUTDOWN body is a two-byte number rather than text; one of another size, or one that
        // cannot be read, is shown as text.
        if (text == "SHUTDOWN" && event->body_size == 2 && exdr_read(event->body, "w", &value) == 0)
            text += " " + std::to_string(value);
        else if (text == "TIMER")
            text += event->body_size == 1 && event->body[0] == 0 ? " nul" : " ?";
        else if (event->body_size)
            text += " " +
                    std::string(reinterpret_cast<const char *>(event->body), event->body_size - 1);
        return text;
    }
};

} // namespace

static void crash_here(THREAD *) {
    krn_set_step("step-x");
    raise(SIGSEGV);
}
// The signal comes in the middle of an action list, with the thread's transition still to be
// taken.
static void raise_interrupt(THREAD *) {
    raise(SIGINT);
}
static void request_shutdown(THREAD *) {
    krn_shutdown();
}
static void take_semaph(THREAD *) {
    semaph_wait(semaphore);
}
static void log_resumed(THREAD *thread) {
    trail.push_back(std::string(thread->name) + " resumed");
}
static void log_event(THREAD *thread) {
    trail.push_back(std::string(thread->name) + " " + Scheduler::describe(thread->event));
}

// Priority decides before age: both high events, 2 and 4, overtake low event 1, and within a
// priority the order of sending holds.
TEST_F(Scheduler, HigherPriorityFirstThenOlder) {
    THREAD *thread = waiting("t");
    send(thread->queue, "low", "1");
    send(thread->queue, "high", "2");
    send(thread->queue, "low", "3");
    send(thread->queue, "high", "4");
    EXPECT_EQ(krn_exec_full(), 0);
    EXPECT_EQ(trail, (std::vector<std::string>{"t HIGH 2", "t HIGH 4", "t LOW 1", "t LOW 3"}));
}

// The best event is the oldest of the highest priority however events come
// and go between deliveries: the queue keeps count of its highest priority
// and counts again when the last event of it leaves another way.
TEST_F(Scheduler, PriorityOrderHoldsAsEventsComeAndGo) {
    THREAD *thread = waiting("t");
    QUEUE *queue = thread->queue;
    send(queue, "low", "1");
    send(queue, "high", "2");
    send(queue, "high", "3");
    send(queue, "low", "4");
    EXPECT_TRUE(krn_exec_step());
    for (EVENT *event = event_iterate(queue, nullptr); event; event = event_iterate(queue, event))
        if (describe(event) == "HIGH 3") {
            // Removes the last high event without delivering it. The loop has to end here, as the
            // iteration cannot go on from an event that is gone.
            EXPECT_EQ(event_discard(queue, event), 0);
            break;
        }
    // With no high event left, LOW 1 is due. High event 6, sent later, then overtakes 4 and 5.
    EXPECT_TRUE(krn_exec_step());
    send(queue, "low", "5");
    send(queue, "high", "6");
    EXPECT_EQ(krn_exec_full(), 0);
    EXPECT_EQ(trail,
              (std::vector<std::string>{"t HIGH 2", "t LOW 1", "t HIGH 6", "t LOW 4", "t LOW 5"}));
}

// Events wait while their thread cannot take them: before its first run,
// and while it waits on a semaphore. They reach it as soon as it waits for
// events, however many such threads there are.
TEST_F(Scheduler, EventsWaitForAThreadThatIsNotWaiting) {
    THREAD *sleeper = blocked_behind("holder", "sleeper");
    send(sleeper->queue, "high", "held");
    trail.clear();

    const int fresh = 500;
    for (int at = 0; at < fresh; at++) {
        THREAD *thread = thread_create("sink", "");
        ASSERT_NE(thread, nullptr);
        send(thread->queue, "low", std::to_string(at).c_str());
    }
    EXPECT_EQ(krn_exec_full(), 0);
    EXPECT_EQ(trail.size(), static_cast<size_t>(fresh));
    EXPECT_EQ(held(sleeper->queue), std::vector<std::string>{"HIGH held"});

    trail.clear();
    // The unit goes to the sleeper, which first finishes its interrupted list and then takes the
    // event held for it.
    semaph_signal(semaphore);
    EXPECT_EQ(krn_exec_full(), 0);
    EXPECT_EQ(trail, (std::vector<std::string>{"sleeper resumed", "sleeper HIGH held"}));
}

TEST_F(Scheduler, OneEventPerQueuePerPass) {
    THREAD *older = waiting("older");
    THREAD *newer = waiting("newer");
    send(older->queue, "high", "1");
    send(older->queue, "high", "2");
    send(newer->queue, "high", "3");
    EXPECT_TRUE(krn_exec_step());
    // Both queues gave one event in that pass; the newer queue came first.
    EXPECT_EQ(trail, std::vector<std::string>{"newer HIGH 3"});
    // A pass delivers to the queues and then runs one thread, so the older thread has its event in
    // hand and waits its turn. HIGH 1 has left the queue and HIGH 2 remains, hence the count of 1.
    EXPECT_EQ(older->status, THREAD_ACTIVE);
    ASSERT_NE(older->event, nullptr);
    EXPECT_EQ(describe(older->event), "HIGH 1");
    EXPECT_EQ(older->queue->cur_events, 1);
    EXPECT_EQ(krn_exec_full(), 0);
    EXPECT_EQ(trail, (std::vector<std::string>{"newer HIGH 3", "older HIGH 1", "older HIGH 2"}));
}

// Queues fill and empty again and again: each pass still serves them newest
// first, whatever order they filled in.
TEST_F(Scheduler, QueuesThatFillAgainKeepTheirPlace) {
    // Creation order fixes the place: c is the newest and comes first in the rounds that fill it.
    // The rounds share one kernel, so each starts from the state the one before left behind.
    THREAD *a = waiting("a");
    THREAD *b = waiting("b");
    THREAD *c = waiting("c");
    struct {
        std::vector<THREAD *> filled;
        std::vector<std::string> served;
    } rounds[] = {
        {{a, c}, {"c HIGH", "a HIGH"}},
        {{b, a}, {"b HIGH", "a HIGH"}},
        {{a, b, c}, {"c HIGH", "b HIGH", "a HIGH"}},
        {{c}, {"c HIGH"}},
        {{a, c, b}, {"c HIGH", "b HIGH", "a HIGH"}},
    };
    for (size_t round = 0; round < std::size(rounds); round++) {
        SCOPED_TRACE(round);
        trail.clear();
        for (THREAD *thread : rounds[round].filled) send(thread->queue, "high");
        EXPECT_EQ(krn_exec_full(), 0);
        EXPECT_EQ(trail, rounds[round].served);
    }
}

// A queue that has just been emptied, by a delivery or by its owner taking
// the event itself, may go before the next pass, or fill again; the passes
// after it serve the others as before (the sanitizer build would see a gone
// queue touched).
TEST_F(Scheduler, QueuesEmptiedThenGoneOrRefilled) {
    THREAD *a = waiting("a");
    THREAD *b = waiting("b");
    THREAD *c = waiting("c");
    send(b->queue, "high", "1");
    EXPECT_TRUE(krn_exec_step());
    EXPECT_EQ(trail, std::vector<std::string>{"b HIGH 1"});
    EXPECT_EQ(b->queue->cur_events, 0);
    // The queue goes right after the delivery that emptied it, with no pass in between.
    EXPECT_EQ(thread_destroy(b, TRUE), 0);

    QUEUE *taken_from = c->queue;
    send(taken_from, "high", "2");
    // The event is taken past the scheduler and belongs to the test, which has to destroy it.
    EVENT *taken = event_accept(taken_from, NULL);
    ASSERT_NE(taken, nullptr);
    event_destroy(taken);
    EXPECT_FALSE(krn_exec_step()); // finds both queues empty: nothing runs
    EXPECT_EQ(trail, std::vector<std::string>{"b HIGH 1"});

    trail.clear();
    send(a->queue, "high", "3");
    send(taken_from, "high", "4");
    EXPECT_EQ(krn_exec_full(), 0);
    EXPECT_EQ(trail, (std::vector<std::string>{"c HIGH 4", "a HIGH 3"}));
}

// A reply sent while a pass delivers fills its queue in the middle of the
// pass: a queue the pass has still to visit is served in the same pass, one
// it has passed in the next.
TEST_F(Scheduler, QueueFilledDuringAPassIsServedWhenThePassComesToIt) {
    struct {
        const char *case_name;
        bool reply_to_older; // older queues are visited after newer ones
    } cases[] = {{"reply to a queue still ahead", true}, {"reply to a queue passed", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.case_name);
        trail.clear();
        THREAD *older = waiting("older");
        THREAD *middle = waiting("middle");
        THREAD *newer = waiting("newer");
        THREAD *replied = c.reply_to_older ? older : newer;
        // Accepting HIGH makes the kernel send LOW to the replied queue. Queues are visited as
        // newer, middle, older: a reply to older arrives ahead of the visit and is delivered at
        // once, while one to newer arrives after it and stays queued with a count of 1.
        send(middle->queue, "high", "1", &replied->queue->qid, "low");
        EXPECT_TRUE(krn_exec_step());
        EXPECT_EQ(trail, std::vector<std::string>{"middle HIGH 1"});
        if (c.reply_to_older) {
            EXPECT_EQ(replied->status, THREAD_ACTIVE);
            ASSERT_NE(replied->event, nullptr);
            EXPECT_STREQ(replied->event->name, "LOW");
        } else {
            EXPECT_EQ(replied->status, THREAD_WAITING);
            EXPECT_EQ(replied->queue->cur_events, 1);
        }
        EXPECT_EQ(krn_exec_full(), 0);
        EXPECT_EQ(trail, (std::vector<std::string>{"middle HIGH 1", replied == older ? "older LOW"
                                                                                      : "newer LOW"}));
        for (THREAD *thread : {older, middle, newer}) EXPECT_EQ(thread_destroy(thread, TRUE), 0);
    }
}

TEST_F(Scheduler, ActiveThreadsByAgentPriority) {
    // Built by hand instead of by agent_define: the dialog is shared with the sink, while priority
    // 200 and the one method HIGH are its own.
    AGENT *urgent = agent_declare("urgent");
    agent_attach_dialog(urgent, tables);
    urgent->initialise = sink_initialise;
    urgent->priority = 200;
    method_declare(urgent, "HIGH", High_Event, 0);
    THREAD *low = waiting("low");
    THREAD *high = thread_create("urgent", "high");
    EXPECT_TRUE(krn_exec_step());
    // The sink's queue is delivered first, yet the urgent agent runs first.
    send(low->queue, "high", "1");
    send(high->queue, "high", "2");
    EXPECT_EQ(krn_exec_full(), 0);
    EXPECT_EQ(trail, (std::vector<std::string>{"high HIGH 2", "low HIGH 1"}));
}

TEST_F(Scheduler, UndeclaredAndDroppedEvents) {
    QUEUE *console = queue_create(nullptr, 0);
    krn_set_console(&console->qid);
    QUEUE *sender = queue_create(agent, 0);
    THREAD *thread = waiting("t");
    // BOGUS has no method, so it is refused and reported; IGNORED is declared and therefore
    // accepted, then dropped. Neither makes a thread run, which is why the pass returns false
    // although both replies have gone out.
    send(thread->queue, "bogus", nullptr, &sender->qid, "taken", "refused");
    send(thread->queue, "ignored", nullptr, &sender->qid, "taken", "refused");
    EXPECT_FALSE(krn_exec_step());
    EXPECT_EQ(held(console), std::vector<std::string>{"ERROR Event BOGUS not declared by sink"});
    EXPECT_EQ(held(sender), (std::vector<std::string>{"REFUSED", "TAKEN"}));
    EXPECT_EQ(thread->queue->cur_events, 0);
    EXPECT_EQ(thread->status, THREAD_WAITING);
    EXPECT_TRUE(trail.empty());
    queue_destroy(console);
}

TEST_F(Scheduler, DueEventsExpire) {
    QUEUE *sender = queue_create(agent, 0);
    QUEUE *idle = queue_create(agent, 0);
    // The event may wait 5 seconds, after which LATE goes to the sender. The idle queue has no
    // thread that could take it before.
    ASSERT_EQ(event_send(&idle->qid, &sender->qid, "high", nullptr, 0, nullptr, nullptr, "late", 5),
              0);
    EXPECT_FALSE(krn_exec_step());
    EXPECT_EQ(idle->cur_events, 1);
    // Moves the deadline into the past instead of sleeping the 5 seconds; the next pass finds it
    // overdue.
    event_iterate(idle, nullptr)->timeout = time(nullptr) - 1;
    EXPECT_FALSE(krn_exec_step());
    EXPECT_EQ(idle->cur_events, 0);
    EXPECT_EQ(held(sender), std::vector<std::string>{"LATE"});
}

TEST_F(Scheduler, InterruptSendsOneShutdownToEveryQueue) {
    THREAD *first = waiting("first");
    THREAD *second = waiting("second");
    QUEUE *idle = queue_create(agent, 0);
    ASSERT_EQ(event_send(&idle->qid, nullptr, "high", nullptr, 0, nullptr, nullptr, nullptr, 5), 0);
    // Already overdue when the interrupt comes, so the event would be gone if expiry still ran.
    event_iterate(idle, nullptr)->timeout = time(nullptr) - 1;
    raise(SIGINT);
    EXPECT_EQ(krn_exec_full(), 0);
    EXPECT_EQ(trail, (std::vector<std::string>{"second SHUTDOWN 1", "first SHUTDOWN 1"}));
    // No expiry while the shut-down is pending.
    EXPECT_EQ(held(idle), (std::vector<std::string>{"HIGH", "SHUTDOWN 1"}));

    // A thread created later gets its SHUTDOWN too, and nobody a second one.
    THREAD *late = thread_create("sink", "late");
    EXPECT_EQ(krn_exec_full(), 0);
    EXPECT_EQ(trail, (std::vector<std::string>{"second SHUTDOWN 1", "first SHUTDOWN 1",
                                               "late SHUTDOWN 1"}));
    // The queue remembers that it has had its SHUTDOWN, which keeps later passes from sending
    // another.
    EXPECT_TRUE(late->queue->shutdown_sent);
    EXPECT_EQ(held(idle), (std::vector<std::string>{"HIGH", "SHUTDOWN 1"}));
    EXPECT_EQ(first->queue->cur_events + second->queue->cur_events, 0);
}

TEST_F(Scheduler, AlarmRightAfterAnInterruptKeepsTheShutdown) {
    QUEUE *timer = queue_create(agent, 0);
    krn_set_timer(&timer->qid);
    THREAD *thread = waiting("t");
    raise(SIGINT);
    raise(SIGALRM);
    EXPECT_EQ(krn_exec_full(), 0);
    EXPECT_EQ(held(timer), (std::vector<std::string>{"TIMER nul", "SHUTDOWN 1"}));
    EXPECT_EQ(trail, std::vector<std::string>{"t SHUTDOWN 1"});

    // An alarm after the shut-down has gone out ends it: a new queue gets
    // none, and expiry runs again.
    raise(SIGALRM);
    EXPECT_FALSE(krn_exec_step());
    EXPECT_EQ(held(timer), (std::vector<std::string>{"TIMER nul", "SHUTDOWN 1", "TIMER nul"}));
    QUEUE *idle = queue_create(agent, 0);
    ASSERT_EQ(event_send(&idle->qid, nullptr, "high", nullptr, 0, nullptr, nullptr, nullptr, 5), 0);
    // An overdue event serves as the probe: it disappears in the next pass, so expiry is on again.
    event_iterate(idle, nullptr)->timeout = time(nullptr) - 1;
    EXPECT_FALSE(krn_exec_step());
    EXPECT_EQ(idle->cur_events, 0);
    EXPECT_FALSE(idle->shutdown_sent);
    EXPECT_EQ(thread->status, THREAD_WAITING);
}

TEST_F(Scheduler, InterruptDuringAListParksTheThread) {
    THREAD *thread = waiting("t");
    send(thread->queue, "interrupt");
    EXPECT_TRUE(krn_exec_step());
    // Waiting where it stood, its transition not yet taken.
    EXPECT_EQ(thread->status, THREAD_WAITING);
    EXPECT_EQ(thread->state, After_Init);
    EXPECT_EQ(krn_exec_full(), 0);
    // The SHUTDOWN finishes the list, then is handled in the new state.
    EXPECT_EQ(trail, std::vector<std::string>{"t SHUTDOWN 1"});
    EXPECT_EQ(thread->state, Later);
}

TEST_F(Scheduler, ShutdownRequestSendsFiveWithoutParking) {
    THREAD *thread = waiting("t");
    QUEUE *idle = queue_create(agent, 0);
    // Unlike SIGINT, krn_shutdown called from an action lets the running list end, so one pass
    // already shows the new state. The number sent is 5 instead of 1.
    send(thread->queue, "request");
    EXPECT_TRUE(krn_exec_step());
    EXPECT_EQ(thread->state, Later);
    EXPECT_TRUE(trail.empty());
    EXPECT_EQ(krn_exec_full(), 0);
    EXPECT_EQ(trail, std::vector<std::string>{"t SHUTDOWN 5"});
    EXPECT_EQ(held(idle), std::vector<std::string>{"SHUTDOWN 5"});
}

TEST_F(Scheduler, LoopEndsWithOnlyWaitingThreads) {
    waiting("a");
    waiting("b");
    EXPECT_FALSE(krn_exec_step());
    EXPECT_FALSE(krn_active());
    EXPECT_EQ(krn_exec_full(), 0);
}

TEST_F(Scheduler, SemaphoreWaitersResumeInTurn) {
    THREAD *second = blocked_behind("first", "second");
    EXPECT_EQ(trail, std::vector<std::string>{"first resumed"});
    EXPECT_EQ(second->event, nullptr);
    EXPECT_EQ(semaphore->value, 0);

    semaph_signal(semaphore);
    EXPECT_EQ(krn_exec_full(), 0);
    EXPECT_EQ(trail, (std::vector<std::string>{"first resumed", "second resumed"}));
    EXPECT_EQ(second->status, THREAD_WAITING);
    // The unit signalled was used up by the waiter, so the value is back at 0.
    EXPECT_EQ(semaphore->value, 0);
}

TEST_F(Scheduler, QueueDeliverFeedsAThreadFromAPrivateQueue) {
    QUEUE *console = queue_create(nullptr, 0);
    krn_set_console(&console->qid);
    THREAD *thread = waiting("t");
    // A value that the events sent here would not set, so the check below shows that queue_deliver
    // leaves the field alone.
    thread->external_event = Crash_Event;
    QUEUE *parked = queue_create(nullptr, 100);
    send(parked, "low", "1");
    send(parked, "nonsense");
    send(parked, "high", "2");
    // Delivers by priority, HIGH 2 before LOW 1, and reports NONSENSE on the way. The thread gets
    // its event but is not made active, so the kernel stays idle.
    EXPECT_EQ(queue_deliver(parked, thread), 1);
    EXPECT_EQ(describe(thread->event), "HIGH 2");
    EXPECT_EQ(thread->next_event, High_Event);
    EXPECT_EQ(thread->external_event, Crash_Event);
    EXPECT_EQ(thread->status, THREAD_WAITING);
    EXPECT_EQ(held(console), std::vector<std::string>{"ERROR Event NONSENSE not declared by sink"});
    EXPECT_EQ(queue_deliver(parked, thread), 1); // the current event is freed
    EXPECT_EQ(describe(thread->event), "LOW 1");
    EXPECT_EQ(queue_deliver(parked, thread), 0);
    EXPECT_FALSE(krn_active());
    queue_destroy(parked);
    queue_destroy(console);
}

TEST_F(Scheduler, AlarmBetweenTwoInterruptsClearsTheirTime) {
    raise(SIGINT);
    // Each pause stays below two seconds while their sum does not, so the alarm has to clear the
    // time of the first interrupt for this process to survive.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    raise(SIGALRM);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    raise(SIGINT); // 2.4 s after the first: no abort
    QUEUE *idle = queue_create(agent, 0);
    EXPECT_FALSE(krn_exec_step());
    EXPECT_EQ(held(idle), std::vector<std::string>{"SHUTDOWN 1"});
}

using SchedulerDeathTest = Scheduler;

TEST_F(SchedulerDeathTest, SegmentViolationPrintsTheCrashReport) {
    // In this style the child process starts the test binary anew instead of going on from a fork
    // of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The report puts together agent, module, step, state and event. SIGSEGV is what is raised,
    // but the process ends by SIGABRT, since the kernel prints its report and then aborts.
    EXPECT_EXIT(
        {
            THREAD *thread = waiting("t");
            send(thread->queue, "crash");
            krn_exec_full();
        },
        ::testing::KilledBySignal(SIGABRT),
        "^Fatal error in application - aborted\n"
        "Abort at sink:Crash-Here:step-x \\(After-Init, Crash-Event\\)\n$");
}

TEST_F(SchedulerDeathTest, SecondInterruptAfterTwoSecondsWithoutAlarmAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string expected = std::string("^") + date_str() +
                           " [0-9]{2}:[0-9]{2}:[0-9]{2}: Application looping - aborted\n$";
    // The message goes to standard output while a death test matches standard error, so the one is
    // turned into the other, after a flush that keeps older text out. The text "still alive" and
    // exit code 0 are reached if no abort comes, and fail the test.
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(2, 1);
            raise(SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(2100));
            raise(SIGINT);
            fprintf(stderr, "still alive\n");
            _exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), expected);
}

// A child that runs until its pipe is closed, then ends with status 3.
struct Child {
    pid_t pid = -1;
    // The write end of the pipe, whose closing lets the child end; -1 once it is closed.
    int hold = -1;
    Child() {
        int ends[2];
        if (pipe(ends) != 0) return;
        pid = fork();
        if (pid == 0) {
            // Other children's write ends too, or they would never end.
            for (int handle = 3; handle < 1024; handle++)
                if (handle != ends[0]) close(handle);
            char byte;
            // Nothing is ever written, so read blocks until the last write end is closed and then
            // returns 0.
            while (read(ends[0], &byte, 1) > 0) {
            }
            // _exit skips the exit handlers and the buffered output inherited from the test
            // process.
            _exit(3);
        }
        close(ends[0]);
        hold = ends[1];
    }
    void end() {
        if (hold >= 0) close(hold);
        hold = -1;
    }
    // Passes of the kernel until the trail has the entries; false after 20 s.
    static bool await_trail(size_t entries) {
        // 20000 tries with a pause of 1 ms make about 20 seconds; the pause is left out once the
        // trail is long enough.
        for (int tries = 0; tries < 20000 && trail.size() < entries; tries++) {
            krn_exec_step();
            if (trail.size() < entries) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return trail.size() >= entries;
    }
    // Reaps the child: its exit code, or -1 when the kernel took it.
    int reap() {
        // The pipe has to be closed first, or waitpid would wait for a child that never ends.
        end();
        int status = 0;
        return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~Child() {
        // An open pipe means the child has not been reaped. After a bare end() nothing happens
        // here, so the test must call reap itself.
        if (hold >= 0) reap();
    }
};

TEST_F(Scheduler, WatchedChildSendsItsEventWhenItEndsAndIsLeftToReap) {
    THREAD *thread = waiting("t");
    Child running, unwatched, ended;
    ASSERT_GT(running.pid, 0);
    ASSERT_GT(unwatched.pid, 0);
    ASSERT_GT(ended.pid, 0);
    ASSERT_EQ(child_watch(running.pid, &thread->queue->qid, "HIGH"), 0);
    ASSERT_EQ(child_watch(unwatched.pid, &thread->queue->qid, "LOW"), 0);
    child_unwatch(unwatched.pid);
    unwatched.end();
    for (int pass = 0; pass < 20; pass++) krn_exec_step();
    EXPECT_TRUE(trail.empty());

    running.end();
    ASSERT_TRUE(Child::await_trail(1));
    EXPECT_EQ(trail, (std::vector<std::string>{"t HIGH"}));
    // Exit code 3 can still be had, so the kernel noticed the end of the child without collecting
    // its status.
    EXPECT_EQ(running.reap(), 3);
    EXPECT_EQ(unwatched.reap(), 3);

    // A child that has ended before it is watched: the event comes at once.
    ended.end();
    siginfo_t info;
    // Waits for the child to end but leaves it to be reaped, so the watch below starts on one
    // already dead.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(ended.pid), &info, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(child_watch(ended.pid, &thread->queue->qid, "LOW"), 0);
    ASSERT_TRUE(Child::await_trail(2));
    EXPECT_EQ(trail.back(), "t LOW");
    EXPECT_EQ(ended.reap(), 3);
}

TEST_F(Scheduler, ChildEndSignalIsTheDefaultAgainAfterTheKernel) {
    THREAD *thread = waiting("t");
    Child child;
    ASSERT_GT(child.pid, 0);
    ASSERT_EQ(child_watch(child.pid, &thread->queue->qid, NULL), 0);
    struct sigaction action;
    ASSERT_EQ(sigaction(SIGCHLD, NULL, &action), 0);
    // Watching a child puts the kernel's own handler in place; krn_term must take it out again.
    EXPECT_NE(action.sa_handler, SIG_DFL);
    EXPECT_EQ(krn_term(), 0);
    ASSERT_EQ(sigaction(SIGCHLD, NULL, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
    EXPECT_EQ(child.reap(), 3);
    ASSERT_EQ(krn_init(), 0); // for TearDown
}
