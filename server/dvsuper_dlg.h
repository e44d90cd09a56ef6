// The supervisor's dialog.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

// After_Init is left once, by the first sleep; from then on Have_Alarm and Ready_To_Go alternate.
// Each row that leads to Have_Alarm ends with Sleep_For_An_Hour_Or_So, so a new wait is asked for
// before every round; a row added without it would break that chain.
#define DVSUPER_STATES(X)                                                                          \
    X(After_Init)                                                                                  \
    X(Have_Alarm)                                                                                  \
    X(Ready_To_Go)                                                                                 \
    X(Defaults)

// Busy_Event and Not_Busy_Event have rows only in Ready_To_Go, which is entered by running
// Check_Whether_Dorvel_Busy, so that check has to choose between them: Ok_Event has no row there.
#define DVSUPER_EVENTS(X)                                                                          \
    X(Busy_Event)                                                                                  \
    X(Not_Busy_Event)                                                                              \
    X(Ok_Event)                                                                                    \
    X(Shutdown_Event)

// Both clean-ups stand only in the Not_Busy_Event row, temporary files first; the Busy_Event row
// has Check_Whether_Overdue in their place.
#define DVSUPER_MODULES(X)                                                                         \
    X(Sleep_For_An_Hour_Or_So, sleep_for_an_hour_or_so)                                            \
    X(Check_Whether_Dorvel_Busy, check_whether_dorvel_busy)                                        \
    X(Check_Whether_Overdue, check_whether_overdue)                                                \
    X(Clean_Up_Temporary_Files, clean_up_temporary_files)                                          \
    X(Clean_Up_Log_Files, clean_up_log_files)                                                      \
    X(Terminate_The_Thread, terminate_the_thread)

// Has to come before the rows, which use the listed names unqualified: a state, event or action
// must be in its list before a row can name it.
DIALOG_DECLARE(dvsuper_dlg, MODULE_FN, DVSUPER_STATES, DVSUPER_EVENTS, DVSUPER_MODULES)

namespace {
namespace dvsuper_dlg {

// clang-format off
constexpr Row rows[] = {
    // state, event,
    //     action list,
    //     next state
    {After_Init, Ok_Event,
        {Sleep_For_An_Hour_Or_So},
        Have_Alarm},
    {Have_Alarm, Ok_Event,
        {Check_Whether_Dorvel_Busy},
        Ready_To_Go},
    {Ready_To_Go, Busy_Event,
        {Check_Whether_Overdue, Sleep_For_An_Hour_Or_So},
        Have_Alarm},
    {Ready_To_Go, Not_Busy_Event,
        {Clean_Up_Temporary_Files, Clean_Up_Log_Files, Sleep_For_An_Hour_Or_So},
        Have_Alarm},
    {Defaults, Shutdown_Event,
        {Terminate_The_Thread},
        Defaults},
};
// clang-format on

constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

} // namespace dvsuper_dlg
} // namespace
