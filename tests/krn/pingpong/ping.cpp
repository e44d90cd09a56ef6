// ping: sends each round's number to pong and counts the answers.
#include "krn/krnmsg.h"
#include "tests/krn/pingpong/ping_dlg.h"
#include "tests/krn/pingpong/pingpong.h"
#include "utl/utlexdr.h"

using namespace ping_dlg;

namespace {
// The last round sent. send_ping raises it before writing the body, so the first PING carries 1.
uint32_t round_number = 0;
QUEUE_ID pongq;
} // namespace

static void initialise_the_thread(THREAD *);

int ping_init(void) {
    return declare_player("ping", tables, initialise_the_thread, 100, "PONG", Pong_Event,
                          Shutdown_Event)
               ? 0
               : -1;
}

static void initialise_the_thread(THREAD *) {
    round_number = 0;
    // When the lookup finds no thread, an empty id is stored and the null pointer is not followed.
    THREAD *pong = thread_lookup("pong", "");
    pongq = pong ? pong->queue->qid : QUEUE_ID{};
    the_next_event = Ok_Event;
}

static void send_ping(THREAD *thread) {
    byte_t body[4];
    exdr_write(body, "q", ++round_number);
    event_send(&pongq, &thread->queue->qid, "PING", body, sizeof body, NULL, NULL, NULL, 0);
}

static void count_the_round(THREAD *thread) {
    uint32_t answered = 0;
    exdr_read(thread->event->body, "q", &answered);
    // With no limit set, this returns ahead of the report and cannot reach Done_Event.
    if (options.rounds == 0) {
        the_next_event = Ok_Event;
        return;
    }
    report("ping: PONG %u", answered);
    // With 3 rounds, answers 1 and 2 give Ok_Event and so another PING; answer 3 gives Done_Event.
    the_next_event = answered < uint32_t(options.rounds) ? Ok_Event : Done_Event;
}

// After the rounds: an event pong does not declare, then halt if asked.
static void finish_the_rounds(THREAD *thread) {
    send_signal(&pongq, "NOSUCH", &thread->queue->qid);
    // In the other modes ping sends nothing more and stays in Expect_Pong.
    if (options.mode == Mode::halt) krn_shutdown();
}

static void report_shutdown(THREAD *thread) {
    say_shutdown("ping", thread);
}

static void terminate_the_thread(THREAD *) {
    the_next_event = TERMINATE_EVENT;
}
