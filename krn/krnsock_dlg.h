// The socket agent's dialog.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

// The dialog alternates between taking requests and serving sockets. Getting_Event handles one
// queued event after another, and not until Empty_Event does it check for expired requests and
// wait. Socket_Activity then goes through what the wait found, one event at a time, until
// Finished_Event sends the agent a time-out event and leads back to Getting_Event. After_Reading
// and After_Writing exist because a transfer has four outcomes: finished, incomplete, closed or
// error. Each outcome leads back to Socket_Activity, so one socket's failure doesn't end the pass
// over the others. Shutdown_Event and Exception_Event have their rows under Defaults alone.
#define KRNSOCK_STATES(X)                                                                          \
    X(After_Init)                                                                                  \
    X(Getting_Event)                                                                               \
    X(Socket_Activity)                                                                             \
    X(After_Reading)                                                                               \
    X(After_Writing)                                                                               \
    X(Defaults)

// An event's meaning depends on the state it meets. Read_Event creates a request in Getting_Event
// but moves data in Socket_Activity, and Finished_Event ends the pass in Socket_Activity but
// completes a transfer in After_Reading or After_Writing. Readr_Event, Readh_Event, Readrh_Event,
// Writeh_Event, Inputr_Event and Connect_Event have rows in Getting_Event alone, so activity on
// such requests has to be reported as one of the plain events that Socket_Activity handles.
// No_Requests_Event and No_Activity_Event too have rows in Getting_Event alone: they must arise
// before the dialog has moved on to Socket_Activity.
#define KRNSOCK_EVENTS(X)                                                                          \
    X(Closed_Event)                                                                                \
    X(Connect_Event)                                                                               \
    X(Empty_Event)                                                                                 \
    X(Error_Event)                                                                                 \
    X(Exception_Event)                                                                             \
    X(Finished_Event)                                                                              \
    X(Flush_Event)                                                                                 \
    X(Incomplete_Event)                                                                            \
    X(Input_Event)                                                                                 \
    X(Inputr_Event)                                                                                \
    X(Invalid_Event)                                                                               \
    X(No_Activity_Event)                                                                           \
    X(No_Requests_Event)                                                                           \
    X(Ok_Event)                                                                                    \
    X(Output_Event)                                                                                \
    X(Read_Event)                                                                                  \
    X(Readh_Event)                                                                                 \
    X(Readr_Event)                                                                                 \
    X(Readrh_Event)                                                                                \
    X(Shutdown_Event)                                                                              \
    X(Timeout_Event)                                                                               \
    X(Write_Event)                                                                                 \
    X(Writeh_Event)

// Each pair gives the name used in the rows and the function's name. The order within a row
// matters: the last action has to supply the event that the next state handles. So request rows
// end with Get_Next_Event_From_Queue, and rows that lead to Socket_Activity end with a check for
// activity, after the signal for the current one. Read_Data_From_Socket and Write_Data_To_Socket
// stand alone, since their own outcome is the next event. For example, a write that moves only
// part of its data gives Incomplete_Event in After_Writing, which signals nothing and goes on to
// the next activity.
#define KRNSOCK_MODULES(X)                                                                         \
    X(Create_Read_Request, create_read_request)                                                    \
    X(Create_Read_Repeat_Request, create_read_repeat_request)                                      \
    X(Create_Huge_Read_Request, create_huge_read_request)                                          \
    X(Create_Huge_Read_Repeat_Request, create_huge_read_repeat_request)                            \
    X(Create_Write_Request, create_write_request)                                                  \
    X(Create_Huge_Write_Request, create_huge_write_request)                                        \
    X(Create_Input_Request, create_input_request)                                                  \
    X(Create_Input_Repeat_Request, create_input_repeat_request)                                    \
    X(Create_Output_Request, create_output_request)                                                \
    X(Create_Connect_Request, create_connect_request)                                              \
    X(Flush_Socket_Requests, flush_socket_requests)                                                \
    X(Get_Next_Event_From_Queue, get_next_event_from_queue)                                        \
    X(Check_For_Expired_Requests, check_for_expired_requests)                                      \
    X(Wait_For_Socket_Activity, wait_for_socket_activity)                                          \
    X(Check_First_Socket_Activity, check_first_socket_activity)                                    \
    X(Send_Timeout_Event_To_Self, send_timeout_event_to_self)                                      \
    X(Signal_Socket_Ready_For_Input, signal_socket_ready_for_input)                                \
    X(Signal_Socket_Ready_For_Output, signal_socket_ready_for_output)                              \
    X(Check_Next_Socket_Activity, check_next_socket_activity)                                      \
    X(Read_Data_From_Socket, read_data_from_socket)                                                \
    X(Write_Data_To_Socket, write_data_to_socket)                                                  \
    X(Signal_Socket_Error, signal_socket_error)                                                    \
    X(Signal_Read_Complete, signal_read_complete)                                                  \
    X(Signal_Read_Closed, signal_read_closed)                                                      \
    X(Signal_Write_Complete, signal_write_complete)                                                \
    X(Signal_Write_Closed, signal_write_closed)                                                    \
    X(Destroy_All_Requests, destroy_all_requests)                                                  \
    X(Terminate_The_Thread, terminate_the_thread)

// The three lists are passed by name and expanded through their X parameter, so they must be
// defined above this line, and the names they declare must exist before the rows below use them. A
// new state, event or module therefore needs its entry in a list as well as its rows. The rows are
// constexpr because they serve as a template argument to utl::dialog_agent_form, which ties the
// tables to them at compile time. All of it sits in an unnamed namespace, so each source file that
// includes the header gets its own copy.
DIALOG_DECLARE(krnsock_dlg, MODULE_FN, KRNSOCK_STATES, KRNSOCK_EVENTS, KRNSOCK_MODULES)

namespace {
namespace krnsock_dlg {

// clang-format off
constexpr Row rows[] = {
    // state           event               action list                                   next state
    {After_Init,      Ok_Event,           {},                                            Getting_Event},

    {Getting_Event,   Read_Event,         {Create_Read_Request,
                                           Get_Next_Event_From_Queue},                   Getting_Event},
    {Getting_Event,   Readr_Event,        {Create_Read_Repeat_Request,
                                           Get_Next_Event_From_Queue},                   Getting_Event},
    {Getting_Event,   Readh_Event,        {Create_Huge_Read_Request,
                                           Get_Next_Event_From_Queue},                   Getting_Event},
    {Getting_Event,   Readrh_Event,       {Create_Huge_Read_Repeat_Request,
                                           Get_Next_Event_From_Queue},                   Getting_Event},
    {Getting_Event,   Write_Event,        {Create_Write_Request,
                                           Get_Next_Event_From_Queue},                   Getting_Event},
    {Getting_Event,   Writeh_Event,       {Create_Huge_Write_Request,
                                           Get_Next_Event_From_Queue},                   Getting_Event},
    {Getting_Event,   Input_Event,        {Create_Input_Request,
                                           Get_Next_Event_From_Queue},                   Getting_Event},
    {Getting_Event,   Inputr_Event,       {Create_Input_Repeat_Request,
                                           Get_Next_Event_From_Queue},                   Getting_Event},
    {Getting_Event,   Output_Event,       {Create_Output_Request,
                                           Get_Next_Event_From_Queue},                   Getting_Event},
    {Getting_Event,   Connect_Event,      {Create_Connect_Request,
                                           Get_Next_Event_From_Queue},                   Getting_Event},
    {Getting_Event,   Flush_Event,        {Flush_Socket_Requests,
                                           Get_Next_Event_From_Queue},                   Getting_Event},
    {Getting_Event,   Timeout_Event,      {Get_Next_Event_From_Queue},                   Getting_Event},
    {Getting_Event,   Invalid_Event,      {Get_Next_Event_From_Queue},                   Getting_Event},
    {Getting_Event,   Empty_Event,        {Check_For_Expired_Requests,
                                           Wait_For_Socket_Activity,
                                           Check_First_Socket_Activity},                 Socket_Activity},
    {Getting_Event,   No_Requests_Event,  {Send_Timeout_Event_To_Self},                  Getting_Event},
    {Getting_Event,   No_Activity_Event,  {Send_Timeout_Event_To_Self},                  Getting_Event},

    {Socket_Activity, Input_Event,        {Signal_Socket_Ready_For_Input,
                                           Check_Next_Socket_Activity},                  Socket_Activity},
    {Socket_Activity, Output_Event,       {Signal_Socket_Ready_For_Output,
                                           Check_Next_Socket_Activity},                  Socket_Activity},
    {Socket_Activity, Read_Event,         {Read_Data_From_Socket},                       After_Reading},
    {Socket_Activity, Write_Event,        {Write_Data_To_Socket},                        After_Writing},
    {Socket_Activity, Error_Event,        {Signal_Socket_Error,
                                           Check_Next_Socket_Activity},                  Socket_Activity},
    {Socket_Activity, Finished_Event,     {Send_Timeout_Event_To_Self},                  Getting_Event},

    {After_Reading,   Finished_Event,     {Signal_Read_Complete,
                                           Check_Next_Socket_Activity},                  Socket_Activity},
    {After_Reading,   Incomplete_Event,   {Check_Next_Socket_Activity},                  Socket_Activity},
    {After_Reading,   Closed_Event,       {Signal_Read_Closed,
                                           Check_Next_Socket_Activity},                  Socket_Activity},
    {After_Reading,   Error_Event,        {Signal_Socket_Error,
                                           Check_Next_Socket_Activity},                  Socket_Activity},

    {After_Writing,   Finished_Event,     {Signal_Write_Complete,
                                           Check_Next_Socket_Activity},                  Socket_Activity},
    {After_Writing,   Incomplete_Event,   {Check_Next_Socket_Activity},                  Socket_Activity},
    {After_Writing,   Closed_Event,       {Signal_Write_Closed,
                                           Check_Next_Socket_Activity},                  Socket_Activity},
    {After_Writing,   Error_Event,        {Signal_Socket_Error,
                                           Check_Next_Socket_Activity},                  Socket_Activity},

    {Defaults,        Shutdown_Event,     {Destroy_All_Requests, Terminate_The_Thread},  Defaults},
    {Defaults,        Exception_Event,    {Destroy_All_Requests, Terminate_The_Thread},  Defaults},
    {Defaults,        Every_Other_Event,  {},                                            Defaults},
};
// clang-format on

constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

} // namespace krnsock_dlg
} // namespace
