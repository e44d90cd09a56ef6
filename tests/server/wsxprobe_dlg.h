// The probe's dialog: one state, a request answered at once.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

#define WSXPROBE_STATES(X) X(After_Init)

#define WSXPROBE_EVENTS(X)                                                                         \
    X(Request_Event)                                                                               \
    X(Shutdown_Event)

#define WSXPROBE_MODULES(X)                                                                        \
    X(Answer_Request, answer_request)                                                              \
    X(Terminate_The_Thread, terminate_the_thread)

DIALOG_DECLARE(wsxprobe_dlg, MODULE_FN, WSXPROBE_STATES, WSXPROBE_EVENTS, WSXPROBE_MODULES)

namespace {
namespace wsxprobe_dlg {

// clang-format off
constexpr Row rows[] = {
    // state       event            action list              next state
    {After_Init,  Request_Event,   {Answer_Request},        After_Init},
    {After_Init,  Shutdown_Event,  {Terminate_The_Thread},  After_Init},
};
// clang-format on

constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

} // namespace wsxprobe_dlg
} // namespace
