// The operator agent's dialog.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

// Drives the operator agent as a state table: an event in the current state picks a row, whose
// action list runs before the next state is taken. The three lists below supply the names the rows
// are written in. The initialiser in krnoper.cpp raises Ok_Event, which enables the console and
// moves After_Init to Expect_Event, where each message event is handled without leaving the state.
#define KRNOPER_STATES(X)                                                                          \
    X(After_Init)                                                                                  \
    X(Expect_Event)                                                                                \
    X(Defaults)

// Messages reach these events through the method table in krnoper.cpp, for example SET_LOG as
// Log_Event; Ok_Event is raised by the initialiser instead. The state decides what an event means:
// Error_Event ends the thread in After_Init but prints a text in Expect_Event.
#define KRNOPER_EVENTS(X)                                                                          \
    X(Disable_Event)                                                                               \
    X(Enable_Event)                                                                                \
    X(Error_Event)                                                                                 \
    X(Exception_Event)                                                                             \
    X(Info_Event)                                                                                  \
    X(Log_Event)                                                                                   \
    X(Ok_Event)                                                                                    \
    X(Shutdown_Event)                                                                              \
    X(Warning_Event)

// Each entry pairs the name used in the action lists with the function that does the work. The
// second name must match a static function in krnoper.cpp exactly, so rename both together.
#define KRNOPER_MODULES(X)                                                                         \
    X(Enable_Console_Messages, enable_console_messages)                                            \
    X(Terminate_The_Thread, terminate_the_thread)                                                  \
    X(Disable_Console_Messages, disable_console_messages)                                          \
    X(Signal_Error_Message, signal_error_message)                                                  \
    X(Signal_Warning_Message, signal_warning_message)                                              \
    X(Signal_Info_Message, signal_info_message)                                                    \
    X(Use_Specified_Log_Queue, use_specified_log_queue)                                            \
    X(Signal_Shutdown_In_Progress, signal_shutdown_in_progress)

// This has to come before the table, because the rows use the state, event and action names passed
// in here. A new row therefore needs its names added to the lists first.
DIALOG_DECLARE(krnoper_dlg, MODULE_FN, KRNOPER_STATES, KRNOPER_EVENTS, KRNOPER_MODULES)

namespace {
namespace krnoper_dlg {

// clang-format off
constexpr Row rows[] = {
    // state        event              action list                     next state
    {After_Init,   Ok_Event,          {Enable_Console_Messages},      Expect_Event},
    {After_Init,   Error_Event,       {Terminate_The_Thread},         After_Init},

    {Expect_Event, Disable_Event,     {Disable_Console_Messages},     Expect_Event},
    {Expect_Event, Enable_Event,      {Enable_Console_Messages},      Expect_Event},
    {Expect_Event, Error_Event,       {Signal_Error_Message},         Expect_Event},
    {Expect_Event, Warning_Event,     {Signal_Warning_Message},       Expect_Event},
    {Expect_Event, Info_Event,        {Signal_Info_Message},          Expect_Event},
    {Expect_Event, Log_Event,         {Use_Specified_Log_Queue},      Expect_Event},

    {Defaults,     Shutdown_Event,    {Signal_Shutdown_In_Progress},  Defaults},
    {Defaults,     Exception_Event,   {Terminate_The_Thread},         Defaults},
    {Defaults,     Every_Other_Event, {},                             Defaults},
};
// clang-format on

constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

} // namespace krnoper_dlg
} // namespace
