// The pipe definition loader's dialog.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

// After_Init is left once, on the first Ok_Event; After_Waking returns to itself on every alarm.
// Defaults holds the rows that are not tied to one state, so a shutdown or a failed load is
// handled the same way wherever the thread stands.
#define KRNPIPE_STATES(X)                                                                          \
    X(After_Init)                                                                                  \
    X(After_Waking)                                                                                \
    X(Defaults)

// Ok_Event comes from the initialiser and Exception_Event from a failed load. Shutdown_Event and
// Timer_Event are what the method table in krnpipe_init makes of SHUTDOWN and TIME_ALARM messages.
#define KRNPIPE_EVENTS(X)                                                                          \
    X(Error_Event)                                                                                 \
    X(Exception_Event)                                                                             \
    X(Ok_Event)                                                                                    \
    X(Shutdown_Event)                                                                              \
    X(Timer_Event)

// Each pair ties the name used in the rows to the function in krnpipe.cpp that does the work, so a
// new module needs both. Order in an action list matters: loading sets the tree that creating
// reads.
#define KRNPIPE_MODULES(X)                                                                         \
    X(Load_Pipe_Definitions, load_pipe_definitions)                                                \
    X(Create_Transfer_Pipes, create_transfer_pipes)                                                \
    X(Sleep_For_A_While, sleep_for_a_while)                                                        \
    X(Reload_Pipes_If_Changed, reload_pipes_if_changed)                                            \
    X(Drop_Pipe_Definitions, drop_pipe_definitions)                                                \
    X(Terminate_The_Thread, terminate_the_thread)

// Has to stand before the rows, which use the names from all three lists.
DIALOG_DECLARE(krnpipe_dlg, MODULE_FN, KRNPIPE_STATES, KRNPIPE_EVENTS, KRNPIPE_MODULES)

namespace {
namespace krnpipe_dlg {

// clang-format off
constexpr Row rows[] = {
    // state        event              action list                                  next state
    {After_Init,   Ok_Event,          {Load_Pipe_Definitions, Create_Transfer_Pipes,
                                       Sleep_For_A_While},                          After_Waking},
    {After_Waking, Timer_Event,       {Reload_Pipes_If_Changed, Sleep_For_A_While}, After_Waking},

    {Defaults,     Shutdown_Event,    {Drop_Pipe_Definitions, Terminate_The_Thread}, Defaults},
    {Defaults,     Exception_Event,   {Drop_Pipe_Definitions, Terminate_The_Thread}, Defaults},
    {Defaults,     Every_Other_Event, {},                                            Defaults},
};
// clang-format on

constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

} // namespace krnpipe_dlg
} // namespace
