// The socket agent's dialog.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

#define KRNSOCK_STATES(X)                                                                          \
    X(After_Init, "After-Init")                                                                    \
    X(Getting_Event, "Getting-Event")                                                              \
    X(Socket_Activity, "Socket-Activity")                                                          \
    X(After_Reading, "After-Reading")                                                              \
    X(After_Writing, "After-Writing")                                                              \
    X(Defaults, "Defaults")

#define KRNSOCK_EVENTS(X)                                                                          \
    X(Closed_Event, "Closed-Event")                                                                \
    X(Connect_Event, "Connect-Event")                                                              \
    X(Empty_Event, "Empty-Event")                                                                  \
    X(Error_Event, "Error-Event")                                                                  \
    X(Exception_Event, "Exception-Event")                                                          \
    X(Finished_Event, "Finished-Event")                                                            \
    X(Flush_Event, "Flush-Event")                                                                  \
    X(Incomplete_Event, "Incomplete-Event")                                                        \
    X(Input_Event, "Input-Event")                                                                  \
    X(Inputr_Event, "Inputr-Event")                                                                \
    X(Invalid_Event, "Invalid-Event")                                                              \
    X(No_Activity_Event, "No-Activity-Event")                                                      \
    X(No_Requests_Event, "No-Requests-Event")                                                      \
    X(Ok_Event, "Ok-Event")                                                                        \
    X(Output_Event, "Output-Event")                                                                \
    X(Read_Event, "Read-Event")                                                                    \
    X(Readh_Event, "Readh-Event")                                                                  \
    X(Readr_Event, "Readr-Event")                                                                  \
    X(Readrh_Event, "Readrh-Event")                                                                \
    X(Shutdown_Event, "Shutdown-Event")                                                            \
    X(Timeout_Event, "Timeout-Event")                                                              \
    X(Write_Event, "Write-Event")                                                                  \
    X(Writeh_Event, "Writeh-Event")

#define KRNSOCK_MODULES(X)                                                                         \
    X(Create_Read_Request, "Create-Read-Request", create_read_request)                             \
    X(Create_Read_Repeat_Request, "Create-Read-Repeat-Request", create_read_repeat_request)        \
    X(Create_Huge_Read_Request, "Create-Huge-Read-Request", create_huge_read_request)              \
    X(Create_Huge_Read_Repeat_Request, "Create-Huge-Read-Repeat-Request",                          \
      create_huge_read_repeat_request)                                                             \
    X(Create_Write_Request, "Create-Write-Request", create_write_request)                          \
    X(Create_Huge_Write_Request, "Create-Huge-Write-Request", create_huge_write_request)           \
    X(Create_Input_Request, "Create-Input-Request", create_input_request)                          \
    X(Create_Input_Repeat_Request, "Create-Input-Repeat-Request", create_input_repeat_request)     \
    X(Create_Output_Request, "Create-Output-Request", create_output_request)                       \
    X(Create_Connect_Request, "Create-Connect-Request", create_connect_request)                    \
    X(Flush_Socket_Requests, "Flush-Socket-Requests", flush_socket_requests)                       \
    X(Get_Next_Event_From_Queue, "Get-Next-Event-From-Queue", get_next_event_from_queue)           \
    X(Check_For_Expired_Requests, "Check-For-Expired-Requests", check_for_expired_requests)        \
    X(Wait_For_Socket_Activity, "Wait-For-Socket-Activity", wait_for_socket_activity)              \
    X(Check_First_Socket_Activity, "Check-First-Socket-Activity", check_first_socket_activity)     \
    X(Send_Timeout_Event_To_Self, "Send-Timeout-Event-To-Self", send_timeout_event_to_self)        \
    X(Signal_Socket_Ready_For_Input, "Signal-Socket-Ready-For-Input",                              \
      signal_socket_ready_for_input)                                                               \
    X(Signal_Socket_Ready_For_Output, "Signal-Socket-Ready-For-Output",                            \
      signal_socket_ready_for_output)                                                              \
    X(Check_Next_Socket_Activity, "Check-Next-Socket-Activity", check_next_socket_activity)        \
    X(Read_Data_From_Socket, "Read-Data-From-Socket", read_data_from_socket)                       \
    X(Write_Data_To_Socket, "Write-Data-To-Socket", write_data_to_socket)                          \
    X(Signal_Socket_Error, "Signal-Socket-Error", signal_socket_error)                             \
    X(Signal_Read_Complete, "Signal-Read-Complete", signal_read_complete)                          \
    X(Signal_Read_Closed, "Signal-Read-Closed", signal_read_closed)                                \
    X(Signal_Write_Complete, "Signal-Write-Complete", signal_write_complete)                       \
    X(Signal_Write_Closed, "Signal-Write-Closed", signal_write_closed)                             \
    X(Destroy_All_Requests, "Destroy-All-Requests", destroy_all_requests)                          \
    X(Terminate_The_Thread, "Terminate-The-Thread", terminate_the_thread)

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
