// The ping agent's dialog.
#pragma once

#include "krn/krnlib.h"

// Plays the rounds inside one state, Expect_Pong. Ok_Event sends a PING, and the PONG that answers
// it runs count_the_round, which picks the next step itself: Ok_Event for another round or
// Done_Event for the closing step. Done_Event does not leave the state, so the thread ends only
// through the Shutdown_Event row under Defaults.
#define PING_STATES(X)                                                                             \
    X(After_Init)                                                                                  \
    X(Expect_Pong)                                                                                 \
    X(Defaults)

// Ok_Event and Done_Event are raised by ping.cpp itself through the_next_event. Pong_Event and
// Shutdown_Event are the numbers ping_init hands to declare_player, the first along with the
// message name "PONG".
#define PING_EVENTS(X)                                                                             \
    X(Done_Event)                                                                                  \
    X(Ok_Event)                                                                                    \
    X(Pong_Event)                                                                                  \
    X(Shutdown_Event)

// The shutdown row names Report_Shutdown ahead of Terminate_The_Thread, so the report is listed
// before the step that sets TERMINATE_EVENT.
#define PING_MODULES(X)                                                                            \
    X(Send_Ping, send_ping)                                                                        \
    X(Count_The_Round, count_the_round)                                                            \
    X(Finish_The_Rounds, finish_the_rounds)                                                        \
    X(Report_Shutdown, report_shutdown)                                                            \
    X(Terminate_The_Thread, terminate_the_thread)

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
