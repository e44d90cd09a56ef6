// The dialog of the stand-in agents: one state.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

#define DVSTUB_STATES(X) X(After_Init, "After-Init")

// stub_agent_init maps only WSX_REQUEST and SHUTDOWN to these; other methods get NO_EVENT and need
// no row.
#define DVSTUB_EVENTS(X)                                                                           \
    X(Request_Event, "Request-Event")                                                              \
    X(Shutdown_Event, "Shutdown-Event")

#define DVSTUB_MODULES(X)                                                                          \
    X(Reply_Not_Implemented, "Reply-Not-Implemented", reply_not_implemented)                       \
    X(Terminate_The_Thread, "Terminate-The-Thread", terminate_the_thread)

DIALOG_DECLARE(dvstub_dlg, MODULE_FN, DVSTUB_STATES, DVSTUB_EVENTS, DVSTUB_MODULES)

namespace {
namespace dvstub_dlg {

// clang-format off
constexpr Row rows[] = {
    // state       event            action list                next state
    {After_Init,  Request_Event,   {Reply_Not_Implemented},   After_Init},
    {After_Init,  Shutdown_Event,  {Terminate_The_Thread},    After_Init},
};
// clang-format on

constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

} // namespace dvstub_dlg
} // namespace
