// The timer agent's dialog.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

// A thread leaves After_Init through the Ok_Event that initialise_the_thread sets, and stays in
// Expect_Event while it serves requests. Shutdown_Event and Exception_Event have their rows under
// Defaults alone, so one pair of rows holds the clean-up.
#define KRNTIME_STATES(X)                                                                          \
    X(After_Init)                                                                                  \
    X(Expect_Event)                                                                                \
    X(Defaults)

// Mostly the numbers that the method table in krntime_init gives to incoming messages; TIMER and
// _TIMER share Timer_Event at different priorities. Ok_Event comes from the initialiser instead. A
// new message needs an entry here, a method row and a transition.
#define KRNTIME_EVENTS(X)                                                                          \
    X(Alarm_Event)                                                                                 \
    X(Clock_Event)                                                                                 \
    X(Error_Event)                                                                                 \
    X(Exception_Event)                                                                             \
    X(Flush_Event)                                                                                 \
    X(Ok_Event)                                                                                    \
    X(Shutdown_Event)                                                                              \
    X(Timer_Event)                                                                                 \
    X(Wakeup_Event)

// Each pair ties the name used in the rows to its function in krntime.cpp. Order within a row
// matters: the flush comes first so that a queue keeps at most one request, even if the new body
// is then refused as too short. Generate_Response_Events comes last because the change may have
// altered which request is earliest. An ALARM of 50 centiseconds is due 500000 microseconds on; if
// 200 have passed when the alarm is set, the 499800 left round up to 500 ms. A WAKEUP already past
// is answered in the same run.
#define KRNTIME_MODULES(X)                                                                         \
    X(Flush_Requests_For_Client, flush_requests_for_client)                                        \
    X(Create_Single_Alarm_Request, create_single_alarm_request)                                    \
    X(Create_Single_Wakeup_Request, create_single_wakeup_request)                                  \
    X(Create_Cycled_Clock_Request, create_cycled_clock_request)                                    \
    X(Generate_Response_Events, generate_response_events)                                          \
    X(Destroy_All_Requests, destroy_all_requests)                                                  \
    X(Terminate_The_Thread, terminate_the_thread)

// Has to stand before the rows, which use the state, event and module names from the three lists.
DIALOG_DECLARE(krntime_dlg, MODULE_FN, KRNTIME_STATES, KRNTIME_EVENTS, KRNTIME_MODULES)

namespace {
namespace krntime_dlg {

// clang-format off
constexpr Row rows[] = {
    // state        event              action list                                    next state
    {After_Init,   Ok_Event,          {},                                            Expect_Event},
    {After_Init,   Error_Event,       {Terminate_The_Thread},                        After_Init},

    {Expect_Event, Alarm_Event,       {Flush_Requests_For_Client, Create_Single_Alarm_Request,
                                       Generate_Response_Events},                    Expect_Event},
    {Expect_Event, Wakeup_Event,      {Flush_Requests_For_Client, Create_Single_Wakeup_Request,
                                       Generate_Response_Events},                    Expect_Event},
    {Expect_Event, Clock_Event,       {Flush_Requests_For_Client, Create_Cycled_Clock_Request,
                                       Generate_Response_Events},                    Expect_Event},
    {Expect_Event, Flush_Event,       {Flush_Requests_For_Client, Generate_Response_Events},
                                                                                     Expect_Event},
    {Expect_Event, Timer_Event,       {Generate_Response_Events},                    Expect_Event},

    {Defaults,     Shutdown_Event,    {Destroy_All_Requests, Terminate_The_Thread},  Defaults},
    {Defaults,     Exception_Event,   {Destroy_All_Requests, Terminate_The_Thread},  Defaults},
    {Defaults,     Every_Other_Event, {},                                            Defaults},
};
// clang-format on

constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

} // namespace krntime_dlg
} // namespace
