// The idle agent's dialog.
#pragma once

#include "krn/krnlib.h"

// Keeps the idle thread going round a loop that feeds itself. The initialiser sets Ok_Event, the
// After_Init row runs wait_a_while, and the _TICK that function posts to the thread's own queue
// comes back as Tick_Event to run it again in Expect_Tick. Shutdown_Event has its one row under
// Defaults, which ends the thread.
#define IDLE_STATES(X)                                                                             \
    X(After_Init)                                                                                  \
    X(Expect_Tick)                                                                                 \
    X(Defaults)

#define IDLE_EVENTS(X)                                                                             \
    X(Ok_Event)                                                                                    \
    X(Shutdown_Event)                                                                              \
    X(Tick_Event)

// The first name is the one the rows use and the second is the function idle.cpp defines, so a
// rename has to reach both files.
#define IDLE_MODULES(X)                                                                            \
    X(Wait_A_While, wait_a_while)                                                                  \
    X(Report_Shutdown, report_shutdown)                                                            \
    X(Terminate_The_Thread, terminate_the_thread)

DIALOG_DECLARE(idle_dlg, MODULE_FN, IDLE_STATES, IDLE_EVENTS, IDLE_MODULES)

namespace {
namespace idle_dlg {

// clang-format off
constexpr Row rows[] = {
    {After_Init,  Ok_Event,          {Wait_A_While},                          Expect_Tick},
    {Expect_Tick, Tick_Event,        {Wait_A_While},                          Expect_Tick},
    {Defaults,    Shutdown_Event,    {Report_Shutdown, Terminate_The_Thread}, Defaults},
};
// clang-format on

constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

} // namespace idle_dlg
} // namespace
