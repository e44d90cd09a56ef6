// The pong agent's dialog.
#pragma once

#include "krn/krnlib.h"

// Holds pong in Expect_Ping, where each PING runs answer_ping and leaves the state as it was. The
// After_Init row has no modules: Ok_Event only moves the thread on, as pong has nothing to send
// until a PING arrives. Shutdown_Event is handled by the row under Defaults.
#define PONG_STATES(X)                                                                             \
    X(After_Init)                                                                                  \
    X(Expect_Ping)                                                                                 \
    X(Defaults)

// NOSUCH, which ping sends after its last round, has no entry here. Adding one would take away the
// undeclared event that ping's closing step is there to send.
#define PONG_EVENTS(X)                                                                             \
    X(Ok_Event)                                                                                    \
    X(Ping_Event)                                                                                  \
    X(Shutdown_Event)

#define PONG_MODULES(X)                                                                            \
    X(Answer_Ping, answer_ping)                                                                    \
    X(Report_Shutdown, report_shutdown)                                                            \
    X(Terminate_The_Thread, terminate_the_thread)

DIALOG_DECLARE(pong_dlg, MODULE_FN, PONG_STATES, PONG_EVENTS, PONG_MODULES)

namespace {
namespace pong_dlg {

// clang-format off
constexpr Row rows[] = {
    {After_Init,  Ok_Event,          {},                                      Expect_Ping},
    {Expect_Ping, Ping_Event,        {Answer_Ping},                           Expect_Ping},
    {Defaults,    Shutdown_Event,    {Report_Shutdown, Terminate_The_Thread}, Defaults},
};
// clang-format on

constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

} // namespace pong_dlg
} // namespace
