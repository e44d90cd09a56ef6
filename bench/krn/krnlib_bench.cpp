// Ping-pong through the kernel, with many other threads waiting on empty
// queues beside it: a pass must not cost more for threads with nothing to do.
#include <benchmark/benchmark.h>

#include <string>

#include "krn/krnlib.h"
#include "utl/utldlg.h"

#define BALL_STATES(X)  X(After_Init) X(Defaults)
#define BALL_EVENTS(X)  X(Ball_Event)
#define BALL_MODULES(X) X(Return_Ball, return_ball)

DIALOG_DECLARE(ball_dlg, MODULE_FN, BALL_STATES, BALL_EVENTS, BALL_MODULES)

namespace {
namespace ball_dlg {
// clang-format off
constexpr Row rows[] = {
    {Defaults, Ball_Event, {Return_Ball}, Defaults},
};
// clang-format on
constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;
} // namespace ball_dlg

long rounds_left = 0;
const byte_t nothing = 0;

AGENT *declare(const char *name) {
    AGENT *agent = agent_declare(name);
    agent_attach_dialog(agent, ball_dlg::tables);
    agent->initialise = [](THREAD *) {};
    method_declare(agent, "BALL", ball_dlg::Ball_Event, 0);
    return agent;
}

} // namespace

// Each side hits the ball back until the rounds are played.
static void return_ball(THREAD *thread) {
    if (rounds_left-- > 0)
        event_send(&thread->event->sender, &thread->queue->qid, "BALL", &nothing, 1, NULL, NULL,
                   NULL, 0);
}

static void ping_pong(benchmark::State &state) {
    krn_init();
    declare("ping");
    declare("pong");
    THREAD *ping = thread_create("ping", "");
    THREAD *pong = thread_create("pong", "");
    declare("extra");
    for (long i = 0; i < state.range(0); i++) thread_create("extra", std::to_string(i).c_str());
    krn_exec_full(); // every thread initialised and waiting

    const long rounds = 1000;
    for (auto _ : state) {
        rounds_left = rounds;
        event_send(&pong->queue->qid, &ping->queue->qid, "BALL", &nothing, 1, NULL, NULL, NULL, 0);
        krn_exec_full();
    }
    state.SetItemsProcessed(state.iterations() * rounds);
    krn_term();
}

// Rates: compare items_per_second across the three thread counts.
BENCHMARK(ping_pong)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
