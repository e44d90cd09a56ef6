// The ping agent's dialog.
#pragma once

#include "krn/krnlib.h"

#define PING_STATES(X)                                                                             \
    X(After_Init, "After-Init")                                                                    \
    X(Expect_Pong, "Expect-Pong")                                                                  \
    X(Defaults, "Defaults")

#define PING_EVENTS(X)                                                                             \
    X(Done_Event, "Done-Event")                                                                    \
    X(Ok_Event, "Ok-Event")                                                                        \
    X(Pong_Event, "Pong-Event")                                                                    \
    X(Shutdown_Event, "Shutdown-Event")

#define PING_MODULES(X)                                                                            \
    X(Send_Ping, "Send-Ping", send_ping)                                                           \
    X(Count_The_Round, "Count-The-Round", count_the_round)                                         \
    X(Finish_The_Rounds, "Finish-The-Rounds", finish_the_rounds)                                   \
    X(Report_Shutdown, "Report-Shutdown", report_shutdown)                                         \
    X(Terminate_The_Thread, "Terminate-The-Thread", terminate_the_thread)

DIALOG_DECLARE(ping_dlg, MODULE_FN, PING_STATES, PING_EVENTS, PING_MODULES)

namespace {
namespace ping_dlg {

// clang-format off
constexpr Row rows[] = {
    {After_Init,  Ok_Event,          {Send_Ping},                             Expect_Pong},
    {Expect_Pong, Pong_Event,        {Count_The_Round},                       Expect_Pong},
    {Expect_Pong, Ok_Event,          {Send_Ping},                             Expect_Pong},
    {Expect_Pong, Done_Event,        {Finish_The_Rounds},                     Expect_Pong},
    {Defaults,    Shutdown_Event,    {Report_Shutdown, Terminate_The_Thread}, Defaults},
};
// clang-format on

constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

} // namespace ping_dlg
} // namespace
