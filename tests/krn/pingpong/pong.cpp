// pong: answers every PING with a PONG of the same round.
#include <csignal>

#include "tests/krn/pingpong/pingpong.h"
#include "tests/krn/pingpong/pong_dlg.h"
#include "utl/utlexdr.h"

using namespace pong_dlg;

static void initialise_the_thread(THREAD *);

int pong_init(void) {
    return declare_player("pong", tables, initialise_the_thread, 100, "PING", Ping_Event,
                          Shutdown_Event)
               ? 0
               : -1;
}

static void initialise_the_thread(THREAD *) {
    the_next_event = Ok_Event;
}

// Sends back the number it read and keeps no count of its own, so each PONG names the round it
// answers.
static void answer_ping(THREAD *thread) {
    uint32_t round_number = 0;
    exdr_read(thread->event->body, "q", &round_number);
    // Set ahead of the loop and the crash, so the step is already named when either one strikes.
    krn_set_step("answering");
    // The volatile flag is read on every pass, so the compiler may not drop the loop.
    if (options.mode == Mode::loop)
        for (volatile bool forever = true; forever;) {
        }
    if (options.mode == Mode::crash) raise(SIGSEGV);
    if (options.rounds != 0) report("pong: PING %u", round_number);
    byte_t body[4];
    exdr_write(body, "q", round_number);
    // The sender is the queue ping gave with its PING, so pong needs no lookup.
    event_send(&thread->event->sender, &thread->queue->qid, "PONG", body, sizeof body, NULL, NULL,
               NULL, 0);
}

static void report_shutdown(THREAD *thread) {
    say_shutdown("pong", thread);
}

static void terminate_the_thread(THREAD *) {
    the_next_event = TERMINATE_EVENT;
}
