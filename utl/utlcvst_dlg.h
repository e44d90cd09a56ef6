// The time parser's dialog: reads a time component by component.
#pragma once

#include "utl/utldlg.h"

// State table for reading a time: hour, minutes, seconds and centiseconds in that order, each
// number moving the state on by one. An am/pm mark leaves the state as it is until four numbers
// are read, so it may stand before, between or after them. Defaults holds the rows for events a
// state does not list, such as a delimiter or a number too many. The text may end early, as
// Finished_Event under Defaults completes the time too. Get_Next_Component stands last in its
// rows, because it sets the event for the next state.
#define UTLCVST_STATES(X)                                                                          \
    X(After_Init)                                                                                  \
    X(Expect_Hour)                                                                                 \
    X(Expect_Minute)                                                                               \
    X(Expect_Second)                                                                               \
    X(Expect_Centisecond)                                                                          \
    X(After_Time)                                                                                  \
    X(After_Am_Pm)                                                                                 \
    X(Defaults)

// Am_Pm_Event, Delimiter_Event, Finished_Event and Number_Event come from the text as it is read.
// Ok_Event starts the dialog from After_Init. Error_Event is raised by a function that finds a
// second am/pm mark or a value out of range, and its only row ends the dialog with -1.
#define UTLCVST_EVENTS(X)                                                                          \
    X(Am_Pm_Event)                                                                                 \
    X(Delimiter_Event)                                                                             \
    X(Error_Event)                                                                                 \
    X(Finished_Event)                                                                              \
    X(Number_Event)                                                                                \
    X(Ok_Event)

// Pairs the name used in the rows below with the function that does the work, defined in the
// source file that includes this header. A new action needs an entry here as well as its function.
// Order inside a row matters: a Have_ action comes before Get_Next_Component, which can overwrite
// the component or character it uses.
#define UTLCVST_MODULES(X)                                                                         \
    X(Get_Next_Component, get_next_component)                                                      \
    X(Have_Hour, have_hour)                                                                        \
    X(Have_Minute, have_minute)                                                                    \
    X(Have_Second, have_second)                                                                    \
    X(Have_Centisecond, have_centisecond)                                                          \
    X(Have_Am_Pm_Indicator, have_am_pm_indicator)                                                  \
    X(Have_Delimiter, have_delimiter)                                                              \
    X(Have_Complete_Time, have_complete_time)                                                      \
    X(Have_Invalid_Time, have_invalid_time)                                                        \
    X(Terminate_The_Program, terminate_the_program)

// Takes the three lists above and must come before the rows, which are written with names from
// those lists. The rows and `tables` sit in an unnamed namespace, so they are private to the
// source file that includes this.
DIALOG_DECLARE(utlcvst_dlg, DIALOG_MODULE, UTLCVST_STATES, UTLCVST_EVENTS, UTLCVST_MODULES)

namespace {
namespace utlcvst_dlg {

// clang-format off
constexpr Row rows[] = {
    // state              event             action list                                   next state
    {After_Init,         Ok_Event,         {Get_Next_Component},                          Expect_Hour},

    {Expect_Hour,        Am_Pm_Event,      {Have_Am_Pm_Indicator, Get_Next_Component},    Expect_Hour},
    {Expect_Hour,        Number_Event,     {Have_Hour, Get_Next_Component},               Expect_Minute},

    {Expect_Minute,      Am_Pm_Event,      {Have_Am_Pm_Indicator, Get_Next_Component},    Expect_Minute},
    {Expect_Minute,      Number_Event,     {Have_Minute, Get_Next_Component},             Expect_Second},

    {Expect_Second,      Am_Pm_Event,      {Have_Am_Pm_Indicator, Get_Next_Component},    Expect_Second},
    {Expect_Second,      Number_Event,     {Have_Second, Get_Next_Component},             Expect_Centisecond},

    {Expect_Centisecond, Am_Pm_Event,      {Have_Am_Pm_Indicator, Get_Next_Component},    Expect_Centisecond},
    {Expect_Centisecond, Number_Event,     {Have_Centisecond, Get_Next_Component},        After_Time},

    {After_Time,         Am_Pm_Event,      {Have_Am_Pm_Indicator, Get_Next_Component},    After_Am_Pm},

    {After_Am_Pm,        Finished_Event,   {Have_Complete_Time, Terminate_The_Program},   After_Am_Pm},

    {Defaults,           Am_Pm_Event,      {Have_Invalid_Time, Terminate_The_Program},    Defaults},
    {Defaults,           Delimiter_Event,  {Have_Delimiter, Get_Next_Component},          Defaults},
    {Defaults,           Error_Event,      {Have_Invalid_Time, Terminate_The_Program},    Defaults},
    {Defaults,           Finished_Event,   {Have_Complete_Time, Terminate_The_Program},   Defaults},
    {Defaults,           Number_Event,     {Have_Invalid_Time, Terminate_The_Program},    Defaults},
};
// clang-format on

constexpr const STANDALONE_DIALOG &tables = utl::dialog_standalone_form<rows>;

} // namespace utlcvst_dlg
} // namespace
