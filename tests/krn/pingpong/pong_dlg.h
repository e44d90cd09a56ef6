// The pong agent's dialog.
#pragma once

#include "krn/krnlib.h"

#define PONG_STATES(X)                                                                             \
    X(After_Init, "After-Init")                                                                    \
    X(Expect_Ping, "Expect-Ping")                                                                  \
    X(Defaults, "Defaults")

#define PONG_EVENTS(X)                                                                             \
    X(Ok_Event, "Ok-Event")                                                                        \
    X(Ping_Event, "Ping-Event")                                                                    \
    X(Shutdown_Event, "Shutdown-Event")

#define PONG_MODULES(X)                                                                            \
    X(Answer_Ping, "Answer-Ping", answer_ping)                                                     \
    X(Report_Shutdown, "Report-Shutdown", report_shutdown)                                         \
    X(Terminate_The_Thread, "Terminate-The-Thread", terminate_the_thread)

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
