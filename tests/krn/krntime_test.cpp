// The timer agent under a clock the test moves: requests come from private
// client queues, and "TIMER" is sent by hand as the kernel sends it on the
// alarm signal. One test lets a real alarm signal through.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krntime.h"
#include "utl/utldate.h"
#include "utl/utlexdr.h"
#include "utl/utlmem.h"

namespace {

// 2023-11-14 22:13:20 UTC, the test clock's origin.
const int64_t BASE = 1700000000000;
// All in milliseconds, the unit of the test clock, while requests count in centiseconds.
const int64_t SECOND = 1000, MINUTE = 60 * SECOND, HOUR = 60 * MINUTE, DAY = 24 * HOUR;

// Time stands still between assignments, so a request and the answer to it are judged at exactly
// the moment the test chose.
int64_t fake_ms = BASE;

void fake_clock(timespec *now) {
    int64_t seconds = fake_ms / 1000, millis = fake_ms % 1000;
    // Division truncates towards zero, but tv_nsec must not be negative. For -1 ms the quotient is
    // 0 and the rest -1, which becomes second -1 and 999 ms.
    if (millis < 0) millis += 1000, seconds--;
    now->tv_sec = static_cast<time_t>(seconds);
    now->tv_nsec = static_cast<long>(millis) * 1000000;
}

// What is left of the process alarm, in milliseconds; 0 when none is armed.
int64_t armed_ms() {
    itimerval value;
    getitimer(ITIMER_REAL, &value);
    return static_cast<int64_t>(value.it_value.tv_sec) * 1000 + value.it_value.tv_usec / 1000;
}

// A zero it_value stops the timer, so no alarm signal from one test can reach the next.
void disarm() {
    itimerval none;
    memset(&none, 0, sizeof none);
    setitimer(ITIMER_REAL, &none, NULL);
}

// Fails the next tracked allocation (the library asks the system twice,
// the second time after its scavengers ran), then lets them through.
struct FlakySystem {
    static inline int failures_left = 0;
    // With failures_left at 2 the first two calls return null and the third reaches malloc. The
    // counter goes on below zero, which still lets calls through.
    static void *alloc(size_t n) { return failures_left-- > 0 ? nullptr : malloc(n); }
    static void *resize(void *p, size_t n) { return realloc(p, n); }
    static void release(void *p) { free(p); }
};
void fail_next_allocation() {
    // Static, because mem_set_system is given the table's address and the table must outlive this
    // call. The caller puts the normal system back with mem_set_system(nullptr).
    static const MEM_SYSTEM flaky = {FlakySystem::alloc, FlakySystem::resize, FlakySystem::release};
    FlakySystem::failures_left = 2;
    mem_set_system(&flaky);
}

// The timer agent with three client queues A, B and C, which the test reads.
class TimerAgent : public ::testing::Test {
  protected:
    void SetUp() override {
        // Taken before the kernel starts, so that TearDown can demand the same figure once
        // everything is released.
        used = mem_used();
        fake_ms = BASE;
        krn_set_clock(fake_clock);
        ASSERT_EQ(krn_init(), 0);
        ASSERT_EQ(krntime_init(), 0);
        // Lets the agent's thread run once before its queue is looked up and any request is sent.
        krn_exec_full();
        THREAD *timer = thread_lookup("krntime", "");
        ASSERT_NE(timer, nullptr);
        // A copy of the id, not a pointer into the thread, so it can still be used as an address
        // after the agent has ended.
        timeq = timer->queue->qid;
        for (QUEUE *&client : clients) {
            client = queue_create(NULL, 0);
            ASSERT_NE(client, nullptr);
        }
    }
    void TearDown() override {
        // Comes first, as a failed assertion may have left the failing allocator in place. The
        // clients are then destroyed while the kernel is still up, and memory is compared last. An
        // entry is null if SetUp stopped early or the test destroyed that queue itself.
        mem_set_system(nullptr);
        for (QUEUE *client : clients)
            if (client) queue_destroy(client);
        krn_term();
        krn_set_clock(nullptr);
        disarm();
        EXPECT_EQ(mem_used(), used);
    }

    // Valid for 'A' to 'C' only, and only while that client's queue exists, since the entry is
    // dereferenced.
    const QUEUE_ID *client(char name) { return &clients[name - 'A']->qid; }

    void alarm(char from, qbyte days, qbyte csecs, const std::string &tag) {
        lsend_alarm(&timeq, client(from), NULL, NULL, NULL, 0, days, csecs,
                    static_cast<dbyte>(tag.size()), reinterpret_cast<const byte_t *>(tag.data()));
    }
    void clock(char from, qbyte days, qbyte csecs, dbyte cycles, const std::string &tag) {
        lsend_clock(&timeq, client(from), NULL, NULL, NULL, 0, days, csecs, cycles,
                    static_cast<dbyte>(tag.size()), reinterpret_cast<const byte_t *>(tag.data()));
    }
    // A wake-up at the local date and time of a moment of the test clock.
    void wakeup(char from, int64_t moment, const std::string &tag) {
        time_t seconds = static_cast<time_t>(moment / 1000);
        LONG_DATE date = timer_to_date(seconds);
        // The part below a second is added as centiseconds: a moment ending in 050 ms adds 5.
        // Anything finer than 10 ms is lost, so the cases use multiples of ten.
        LONG_TIME time = timer_to_time(seconds) + static_cast<LONG_TIME>(moment % 1000 / 10);
        // Two four-byte numbers and a two-byte tag size make ten bytes, which leaves room for a
        // tag of at most 64.
        byte_t body[10 + 64];
        int size = exdr_write(body, "qqmM", date, time, static_cast<int>(tag.size()),
                              reinterpret_cast<const byte_t *>(tag.data()));
        event_send(&timeq, client(from), WAKEUP, body, static_cast<size_t>(size), NULL, NULL, NULL,
                   0);
    }
    void flush(char from) { event_send(&timeq, client(from), FLUSH, NULL, 0, NULL, NULL, NULL, 0); }
    void timer() { send_signal(&timeq, TIMER); }

    // Every event the clients hold, in client order, as "A:tag" (answers)
    // or "A!text" (errors), separated by blanks; the queues are emptied.
    std::string answers() {
        // The order is by client and not by time of arrival across clients: if B was answered
        // before A, A's text still comes first. Only within one client does the order of its queue
        // show.
        std::string text;
        for (char name = 'A'; name <= 'C'; name++) {
            QUEUE *queue = clients[name - 'A'];
            if (queue == nullptr) continue;
            while (EVENT *event = event_accept(queue, NULL)) {
                if (!text.empty()) text += ' ';
                EXPECT_EQ(event->sender.ident, 0u) << "answers go without sender";
                if (strcmp(event->name, TIME_ALARM) == 0) {
                    KRN_TIME_REPLY_RECORD *reply = nullptr;
                    EXPECT_EQ(get_krn_time_reply(event->body, &reply), 0);
                    // The body is a two-byte size followed by the tag and nothing more, so an
                    // empty tag gives a body of two bytes.
                    EXPECT_EQ(event->body_size, 2u + reply->tag_size);
                    text += name;
                    text += ':';
                    if (reply->tag_size)
                        text.append(reinterpret_cast<const char *>(reply->tag_data),
                                    reply->tag_size);
                    free_krn_time_reply(&reply);
                } else {
                    text += name;
                    text += '!';
                    text += event->name;
                    // The text stops at the first zero byte or at the body's end, whichever comes
                    // first, so a missing terminator cannot lead the read past the body.
                    if (event->body_size) {
                        text += ' ';
                        text.append(
                            reinterpret_cast<const char *>(event->body),
                            strnlen(reinterpret_cast<const char *>(event->body), event->body_size));
                    }
                }
                event_destroy(event);
            }
        }
        return text;
    }

    uint32_t used = 0;
    QUEUE_ID timeq{};
    // An entry is set to null when a test destroys that queue; answers() and TearDown then skip
    // it.
    QUEUE *clients[3] = {};
};

// One step of a case: at a moment of the test clock (from BASE), one
// request or "TIMER"; then the answers the clients hold and, unless -1, the
// alarm left armed (0: none).
enum Op { ALARM_, CLOCK_, WAKEUP_, FLUSH_, TIMER_, SHORT_ };
struct Step {
    int64_t at;
    Op op;
    char from = 'A';
    qbyte days = 0, csecs = 0;
    dbyte cycles = 0;
    const char *tag = "";
    int64_t when = 0; // WAKEUP_: the moment to wake at, from BASE
    const char *expect = "";
    int64_t armed = -1;
};
struct Case {
    const char *name;
    std::vector<Step> steps;
};

// The helpers below fill Step by position, so the values must keep the order of its fields; a
// field added in the middle has to be added in each of them.
Step Alarm(int64_t at, char from, qbyte days, qbyte csecs, const char *tag, const char *expect,
           int64_t armed = -1) {
    return {at, ALARM_, from, days, csecs, 0, tag, 0, expect, armed};
}
// Expects no answer at the step itself; the first one comes with a later Timer step, one interval
// on.
Step Clock(int64_t at, char from, qbyte csecs, dbyte cycles, const char *tag, int64_t armed = -1) {
    return {at, CLOCK_, from, 0, csecs, cycles, tag, 0, "", armed};
}
Step Wakeup(int64_t at, char from, int64_t when, const char *tag, const char *expect,
            int64_t armed = -1) {
    return {at, WAKEUP_, from, 0, 0, 0, tag, when, expect, armed};
}
Step Flush(int64_t at, char from, int64_t armed = -1) {
    return {at, FLUSH_, from, 0, 0, 0, "", 0, "", armed};
}
Step Timer(int64_t at, const char *expect, int64_t armed = -1) {
    return {at, TIMER_, 'A', 0, 0, 0, "", 0, expect, armed};
}
// An "ALARM" whose block size promises more bytes than the body has.
Step Short(int64_t at, char from, int64_t armed = -1) {
    return {at, SHORT_, from, 0, 0, 0, "", 0, "", armed};
}

// Steps build on each other, so their order matters. When the clock is put back, the alarm of
// 60000 centiseconds is due at 10 min; at 1 min, 9 min are left. The clock then jumps to 1 min
// less an hour and 9 min must still be left, so the due moment has moved to 10 min less an hour.
// For missed periods, a one-second clock first looked at after 5500 ms answers once and is next
// due at 6500, not at 6000.
const Case cases[] = {
    {"alarm of nothing answers after one centisecond",
     {Alarm(0, 'A', 0, 0, "a", ""), Timer(9, ""), Timer(10, "A:a", 0), Timer(20, "")}},
    {"a second alarm replaces the first",
     {Alarm(0, 'A', 0, 100, "first", ""), Alarm(500, 'A', 0, 100, "second", "", 1000),
      Timer(1000, ""), Timer(1500, "A:second", 0), Timer(3000, "")}},
    {"clock of three cycles answers three times",
     {Clock(0, 'A', 100, 3, "c", 1000), Timer(1000, "A:c", 1000), Timer(2000, "A:c", 1000),
      Timer(3000, "A:c", 0), Timer(4000, "")}},
    {"clock of no cycles answers until flushed",
     {Clock(0, 'A', 100, 0, "c"), Timer(1000, "A:c"), Timer(2000, "A:c"), Timer(3000, "A:c"),
      Flush(3500, 'A', 0), Timer(4000, "")}},
    {"clock of no cycles answers until another request",
     {Clock(0, 'A', 100, 0, "c"), Timer(1000, "A:c"), Alarm(1500, 'A', 0, 200, "a", ""),
      Timer(2000, ""), Timer(3500, "A:a", 0), Timer(4500, "")}},
    {"wake-up in the past answers at once",
     {Wakeup(0, 'A', -HOUR, "w", "A:w", 0), Timer(SECOND, "")}},
    {"wake-up in the future answers at its moment, centiseconds too",
     {Wakeup(0, 'A', 90 * SECOND + 50, "w", "", 90 * SECOND + 50), Timer(90 * SECOND + 40, ""),
      Timer(90 * SECOND + 50, "A:w", 0)}},
    {"clock put back an hour under a ten-minute alarm",
     {Alarm(0, 'A', 0, 60000, "a", ""), Timer(MINUTE, "", 9 * MINUTE),
      Timer(MINUTE - HOUR, "", 9 * MINUTE), Timer(10 * MINUTE - 10 - HOUR, ""),
      Timer(10 * MINUTE - HOUR, "A:a", 0)}},
    {"a request made after the clock was put back is not moved with the others",
     {Alarm(0, 'A', 0, 60000, "a", ""), Alarm(-HOUR, 'B', 0, 100, "b", "", SECOND),
      Timer(SECOND - HOUR, "B:b", 10 * MINUTE - SECOND), Timer(10 * MINUTE - HOUR, "A:a", 0)}},
    {"missed periods answer once, the next one interval after now",
     {Clock(0, 'A', 100, 0, "c"), Timer(5500, "A:c", SECOND), Timer(6400, ""),
      Timer(6500, "A:c", SECOND)}},
    {"flush from a client without request changes nothing and re-arms",
     {Alarm(0, 'A', 0, 1000, "a", ""), Alarm(0, 'B', 0, 500, "b", "", 5 * SECOND),
      Flush(2000, 'C', 3 * SECOND), Timer(5000, "B:b", 5 * SECOND), Timer(10000, "A:a", 0)}},
    {"flush removes only the sender's request",
     {Alarm(0, 'A', 0, 300, "a", ""), Alarm(0, 'B', 0, 300, "b", ""), Flush(1000, 'B'),
      Timer(3000, "A:a", 0)}},
    {"an empty tag comes back as an empty block",
     {Alarm(0, 'A', 0, 100, "", ""), Alarm(0, 'B', 0, 100, "b", ""), Timer(1000, "A: B:b", 0)}},
    {"a delay past 24 days wakes at the cap and arms again",
     {Alarm(0, 'A', 30, 23 * 360000, "far", "", 24 * DAY + 23 * HOUR),
      Timer(24 * DAY + 23 * HOUR, "", 6 * DAY), Timer(30 * DAY + 23 * HOUR, "A:far", 0)}},
    {"a body shorter than its block is ignored",
     {Alarm(0, 'A', 0, 100, "a", ""), Short(10, 'A', 0), Timer(2000, "")}},
};

TEST_F(TimerAgent, EdgeCases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const Step &step : c.steps) {
            SCOPED_TRACE(testing::Message() << "at " << step.at);
            // Set before the request is sent and the agent runs, so the agent sees the step's time
            // when it handles the request.
            fake_ms = BASE + step.at;
            switch (step.op) {
            case ALARM_:
                alarm(step.from, step.days, step.csecs, step.tag);
                break;
            case CLOCK_:
                clock(step.from, step.days, step.csecs, step.cycles, step.tag);
                break;
            case WAKEUP_:
                wakeup(step.from, BASE + step.when, step.tag);
                break;
            case FLUSH_:
                flush(step.from);
                break;
            case TIMER_:
                timer();
                break;
            case SHORT_: {
                byte_t body[10];
                // Writes only the ten bytes before the block, whose size claims 100 more. The case
                // that uses this has an alarm of the same client pending and expects nothing armed
                // and no answer later, so that earlier request does not survive either.
                exdr_write(body, "qqm", 0, 100, 100);
                event_send(&timeq, client(step.from), ALARM, body, sizeof body, NULL, NULL, NULL,
                           0);
                break;
            }
            }
            // Sending only queues the request; the agent handles it here, and only after that can
            // answers and the armed alarm be checked.
            krn_exec_full();
            EXPECT_EQ(answers(), step.expect);
            if (step.armed == 0) {
                EXPECT_EQ(armed_ms(), 0);
            } else if (step.armed > 0) {
                // The process alarm runs in real time while the test clock stands still, so a
                // little less than the nominal value may be left. For 1000 ms, anything above 500
                // and up to 1001 passes; -1 skips the check.
                int64_t left = armed_ms();
                EXPECT_LE(left, step.armed + 1);
                EXPECT_GT(left, step.armed - 500);
            }
        }
        // Nothing is left over for the next case.
        for (char name = 'A'; name <= 'C'; name++) flush(name);
        krn_exec_full();
        EXPECT_EQ(answers(), "");
        EXPECT_EQ(armed_ms(), 0);
    }
}

TEST_F(TimerAgent, RequestWithoutMemoryAnswersTimeError) {
    alarm('B', 0, 100, "kept");
    krn_exec_full();
    // Queued before allocations start to fail, so that sending succeeds and the failure meets the
    // agent while it handles the request.
    alarm('A', 0, 100, "lost");
    fail_next_allocation();
    krn_exec_full();
    // Restored before answers() is called, so that reading and decoding the events is not
    // affected.
    mem_set_system(nullptr);
    EXPECT_EQ(answers(), "A!TIME_ERROR Out of memory");
    // B's alarm was set before the failure and is due after 100 centiseconds; it must come through
    // although A's request was refused.
    fake_ms += SECOND;
    timer();
    krn_exec_full();
    EXPECT_EQ(answers(), "B:kept");
}

TEST_F(TimerAgent, AnswerWithoutMemoryIsTriedAgain) {
    alarm('A', 0, 100, "late");
    krn_exec_full();
    fake_ms += SECOND;
    // The signal is queued before the failure is switched on, so the answer and not the signal is
    // what lacks memory.
    timer();
    fail_next_allocation(); // the answer's event
    krn_exec_full();
    mem_set_system(nullptr);
    EXPECT_EQ(answers(), "");
    // The alarm, armed again at once, brings the answer without help.
    std::string got;
    // The test sends no "TIMER" here and leaves its clock alone: only the real alarm signal can
    // wake the agent. 500 rounds of 2 ms bound the wait at about a second.
    for (int tries = 0; got.empty() && tries < 500; tries++) {
        usleep(2000);
        krn_exec_full();
        got = answers();
    }
    EXPECT_EQ(got, "A:late");
    EXPECT_EQ(armed_ms(), 0);
}

TEST_F(TimerAgent, ClockOfAClientThatHasGoneEnds) {
    clock('A', 0, 100, 0, "a");
    alarm('B', 0, 500, "b");
    krn_exec_full();
    queue_destroy(clients[0]);
    // Keeps answers() and TearDown from touching the destroyed queue.
    clients[0] = nullptr;
    fake_ms += SECOND;
    timer();
    krn_exec_full();
    // One second has passed, so B's five-second alarm has about four left. Had A's clock of one
    // second survived, at most one second would be armed.
    EXPECT_GT(armed_ms(), 3 * SECOND) << "armed for B only";
    fake_ms += 4 * SECOND;
    timer();
    krn_exec_full();
    EXPECT_EQ(answers(), "B:b");
    EXPECT_EQ(armed_ms(), 0);
}

TEST_F(TimerAgent, ShutdownDropsEveryRequestAndEndsTheThread) {
    alarm('A', 0, 100, "a");
    clock('B', 0, 50, 0, "b");
    krn_exec_full();
    // Both requests are pending at this point; the shutdown must end the agent without answering
    // them and leave no alarm behind.
    krn_shutdown();
    krn_exec_full();
    EXPECT_EQ(answers(), "");
    EXPECT_EQ(thread_lookup("krntime", ""), nullptr);
    EXPECT_EQ(armed_ms(), 0);
    fake_ms += 10 * SECOND;
    timer(); // to a queue that has gone: dropped
    krn_exec_full();
    EXPECT_EQ(answers(), "");
}

// The real clock and the real alarm signal: 30 and 70 centiseconds answer
// in that order, each no sooner than asked. (How far apart they come shows
// only on an idle machine; the fake-clock cases above show each is timed
// on its own.)
TEST_F(TimerAgent, SubSecondAlarmsArriveBySignal) {
    krn_set_clock(nullptr);
    using clock_type = std::chrono::steady_clock;
    // Taken before the requests are sent, so the measured times can only be longer than the
    // agent's own delays, and the lower bounds of 300 and 700 ms hold even on a slow machine.
    const auto start = clock_type::now();
    alarm('A', 0, 30, "short");
    alarm('B', 0, 70, "long");
    krn_exec_full();
    // -1 means not yet answered, which ends the test below if the five seconds run out.
    int64_t short_ms = -1, long_ms = -1;
    while (long_ms < 0 && clock_type::now() - start < std::chrono::seconds(5)) {
        krn_exec_full();
        std::string got = answers();
        int64_t elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start)
                .count();
        if (got.find("A:short") != std::string::npos) short_ms = elapsed;
        if (got.find("B:long") != std::string::npos) long_ms = elapsed;
        if (got.empty()) usleep(2000); // the alarm signal cuts the sleep short
    }
    ASSERT_GE(short_ms, 0) << "no answer within 5 s";
    ASSERT_GE(long_ms, 0) << "no answer within 5 s";
    EXPECT_GE(short_ms, 300);
    EXPECT_GE(long_ms, 700);
    // Equal is allowed, because on a busy machine both answers may be picked up in the same round
    // and get the same time.
    EXPECT_LE(short_ms, long_ms);
}

} // namespace
