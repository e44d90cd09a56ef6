// idle: stands in for the socket agent's wait. It runs only when nothing
// else is ready, blocks up to a second, then wakes itself up again.
#include <poll.h>

#include "tests/krn/pingpong/idle_dlg.h"
#include "tests/krn/pingpong/pingpong.h"

using namespace idle_dlg;

namespace {
bool first_run = true;
}

static void initialise_the_thread(THREAD *);

int idle_init(void) {
    return declare_player("idle", tables, initialise_the_thread, 50, "_TICK", Tick_Event,
                          Shutdown_Event)
               ? 0
               : -1;
}

static void initialise_the_thread(THREAD *) {
    the_next_event = Ok_Event;
}

static void wait_a_while(THREAD *thread) {
    if (first_run) report("idle: first run");
    first_run = false;
    poll(NULL, 0, 1000); // a signal ends the wait early
    send_signal(&thread->queue->qid, "_TICK");
}

static void report_shutdown(THREAD *thread) {
    say_shutdown("idle", thread);
}

static void terminate_the_thread(THREAD *) {
    the_next_event = TERMINATE_EVENT;
}
