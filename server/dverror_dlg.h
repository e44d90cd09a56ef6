// The error-test agent's dialog.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

// Drives a thread that handles one request at a time. Ok_Event from the initialiser moves it to
// Expect_Request, Request_Event has the request taken into the static call record, and a second
// Ok_Event has it answered from that record and leads back to Expect_Request. Taking must
// therefore come before replying.
#define DVERROR_STATES(X)                                                                          \
    X(After_Init)                                                                                  \
    X(Expect_Request)                                                                              \
    X(Have_Request)                                                                                \
    X(Defaults)

// Request_Event and Shutdown_Event are handed to wsx_agent_start, Ok_Event and Exception_Event to
// wsx_take_request. Exception_Event runs no module and goes back to Expect_Request, so the reply
// is skipped.
#define DVERROR_EVENTS(X)                                                                          \
    X(Exception_Event)                                                                             \
    X(Ok_Event)                                                                                    \
    X(Request_Event)                                                                               \
    X(Shutdown_Event)

// The reply releases the request itself; termination releases it too, since a shutdown is listed
// under Defaults and not tied to one state.
#define DVERROR_MODULES(X)                                                                         \
    X(Decode_Wsx_Request, decode_wsx_request)                                                      \
    X(Reply_To_Wsx_Request, reply_to_wsx_request)                                                  \
    X(Terminate_The_Thread, terminate_the_thread)

DIALOG_DECLARE(dverror_dlg, MODULE_FN, DVERROR_STATES, DVERROR_EVENTS, DVERROR_MODULES)

namespace {
namespace dverror_dlg {

// clang-format off
constexpr Row rows[] = {
    // state          event             action list               next state
    {After_Init,      Ok_Event,         {},                       Expect_Request},
    {Expect_Request,  Request_Event,    {Decode_Wsx_Request},     Have_Request},
    {Have_Request,    Ok_Event,         {Reply_To_Wsx_Request},   Expect_Request},
    {Defaults,        Exception_Event,  {},                       Expect_Request},
    {Defaults,        Shutdown_Event,   {Terminate_The_Thread},   Defaults},
};
// clang-format on

constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

} // namespace dverror_dlg
} // namespace
