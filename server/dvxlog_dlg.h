// The log agent's dialog.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

#define DVXLOG_STATES(X)                                                                           \
    X(After_Init, "After-Init")                                                                    \
    X(Before_Opening, "Before-Opening")                                                            \
    X(Cycle_Before_Open, "Cycle-Before-Open")                                                      \
    X(Cycle_While_Closed, "Cycle-While-Closed")                                                    \
    X(Logfile_Open, "Logfile-Open")                                                                \
    X(Before_Writing_Log, "Before-Writing-Log")                                                    \
    X(Expect_Rdns_Reply, "Expect-Rdns-Reply")                                                      \
    X(Defaults, "Defaults")

#define DVXLOG_EVENTS(X)                                                                           \
    X(Child_End_Event, "Child-End-Event")                                                          \
    X(Clear_Event, "Clear-Event")                                                                  \
    X(Close_Event, "Close-Event")                                                                  \
    X(Concat_Old_Event, "Concat-Old-Event")                                                        \
    X(Cycle_Event, "Cycle-Event")                                                                  \
    X(Cycle_Now_Event, "Cycle-Now-Event")                                                          \
    X(Delete_Old_Event, "Delete-Old-Event")                                                        \
    X(Error_Event, "Error-Event")                                                                  \
    X(Exception_Event, "Exception-Event")                                                          \
    X(Log_Event, "Log-Event")                                                                      \
    X(Move_Old_Event, "Move-Old-Event")                                                            \
    X(Ok_Event, "Ok-Event")                                                                        \
    X(Open_Event, "Open-Event")                                                                    \
    X(Process_Old_Event, "Process-Old-Event")                                                      \
    X(Put_Event, "Put-Event")                                                                      \
    X(Rdns_End_Event, "Rdns-End-Event")                                                            \
    X(Rdns_Error_Event, "Rdns-Error-Event")                                                        \
    X(Rdns_Host_Event, "Rdns-Host-Event")                                                          \
    X(Rdns_Required_Event, "Rdns-Required-Event")                                                  \
    X(Rdns_Timeout_Event, "Rdns-Timeout-Event")                                                    \
    X(Rename_Old_Event, "Rename-Old-Event")                                                        \
    X(Set_Rdns_Event, "Set-Rdns-Event")                                                            \
    X(Shutdown_Event, "Shutdown-Event")                                                            \
    X(Timer_Event, "Timer-Event")

#define DVXLOG_MODULES(X)                                                                          \
    X(Create_Event_Queue, "Create-Event-Queue", create_event_queue)                                \
    X(Terminate_The_Thread, "Terminate-The-Thread", terminate_the_thread)                          \
    X(Get_Logfile_Parameters, "Get-Logfile-Parameters", get_logfile_parameters)                    \
    X(Build_Log_Filename, "Build-Log-Filename", build_log_filename)                                \
    X(Check_If_Cycle_Before_Open, "Check-If-Cycle-Before-Open", check_if_cycle_before_open)        \
    X(Open_Logfile_Append, "Open-Logfile-Append", open_logfile_append)                             \
    X(Recalculate_Cycle_Timer, "Recalculate-Cycle-Timer", recalculate_cycle_timer)                 \
    X(Check_Queued_Events_If_Any, "Check-Queued-Events-If-Any", check_queued_events_if_any)        \
    X(Check_Cycle_Method, "Check-Cycle-Method", check_cycle_method)                                \
    X(Delete_Old_Logfile, "Delete-Old-Logfile", delete_old_logfile)                                \
    X(Rename_Old_Logfile, "Rename-Old-Logfile", rename_old_logfile)                                \
    X(Open_Logfile_Create, "Open-Logfile-Create", open_logfile_create)                             \
    X(Move_Old_Logfile, "Move-Old-Logfile", move_old_logfile)                                      \
    X(Concat_Old_Logfile, "Concat-Old-Logfile", concat_old_logfile)                                \
    X(Process_Old_Logfile, "Process-Old-Logfile", process_old_logfile)                             \
    X(Get_Log_Request_Arguments, "Get-Log-Request-Arguments", get_log_request_arguments)           \
    X(Check_If_Rdns_Required, "Check-If-Rdns-Required", check_if_rdns_required)                    \
    X(Write_Plain_Log_Entry, "Write-Plain-Log-Entry", write_plain_log_entry)                       \
    X(Check_If_Cycle_While_Open, "Check-If-Cycle-While-Open", check_if_cycle_while_open)           \
    X(Close_Logfile, "Close-Logfile", close_logfile)                                               \
    X(Flush_Event_Queue, "Flush-Event-Queue", flush_event_queue)                                   \
    X(Write_Request_Log_Entry, "Write-Request-Log-Entry", write_request_log_entry)                 \
    X(Free_Log_Request_Arguments, "Free-Log-Request-Arguments", free_log_request_arguments)        \
    X(Send_Request_To_Resolver, "Send-Request-To-Resolver", send_request_to_resolver)              \
    X(Use_Resolved_Host_Name, "Use-Resolved-Host-Name", use_resolved_host_name)                    \
    X(Signal_Rdns_Error, "Signal-Rdns-Error", signal_rdns_error)                                   \
    X(Signal_Rdns_Timeout, "Signal-Rdns-Timeout", signal_rdns_timeout)                             \
    X(Requeue_The_Event, "Requeue-The-Event", requeue_the_event)                                   \
    X(Initialise_Rdns_Library, "Initialise-Rdns-Library", initialise_rdns_library)                 \
    X(Destroy_Event_Queue, "Destroy-Event-Queue", destroy_event_queue)                             \
    X(Reap_Ended_Children, "Reap-Ended-Children", reap_ended_children)

DIALOG_DECLARE(dvxlog_dlg, MODULE_FN, DVXLOG_STATES, DVXLOG_EVENTS, DVXLOG_MODULES)

namespace {
namespace dvxlog_dlg {

// clang-format off
constexpr Row rows[] = {
    // state, event,
    //     action list,
    //     next state
    {After_Init, Ok_Event,
        {Create_Event_Queue},
        Before_Opening},
    {After_Init, Error_Event,
        {Terminate_The_Thread},
        After_Init},

    {Before_Opening, Open_Event,
        {Get_Logfile_Parameters, Build_Log_Filename, Check_If_Cycle_Before_Open,
         Open_Logfile_Append, Recalculate_Cycle_Timer, Check_Queued_Events_If_Any},
        Logfile_Open},
    {Before_Opening, Cycle_Event,
        {Check_Cycle_Method},
        Cycle_While_Closed},
    {Before_Opening, Cycle_Now_Event,
        {Check_Cycle_Method},
        Cycle_Before_Open},
    {Before_Opening, Clear_Event,
        {Delete_Old_Logfile},
        Before_Opening},

    {Cycle_Before_Open, Rename_Old_Event,
        {Rename_Old_Logfile, Open_Logfile_Append, Recalculate_Cycle_Timer,
         Check_Queued_Events_If_Any},
        Logfile_Open},
    {Cycle_Before_Open, Delete_Old_Event,
        {Open_Logfile_Create, Recalculate_Cycle_Timer, Check_Queued_Events_If_Any},
        Logfile_Open},
    {Cycle_Before_Open, Move_Old_Event,
        {Move_Old_Logfile, Open_Logfile_Append, Recalculate_Cycle_Timer,
         Check_Queued_Events_If_Any},
        Logfile_Open},
    {Cycle_Before_Open, Concat_Old_Event,
        {Concat_Old_Logfile, Open_Logfile_Append, Recalculate_Cycle_Timer,
         Check_Queued_Events_If_Any},
        Logfile_Open},
    {Cycle_Before_Open, Process_Old_Event,
        {Process_Old_Logfile, Open_Logfile_Create, Recalculate_Cycle_Timer,
         Check_Queued_Events_If_Any},
        Logfile_Open},

    {Cycle_While_Closed, Rename_Old_Event,
        {Rename_Old_Logfile},
        Before_Opening},
    {Cycle_While_Closed, Delete_Old_Event,
        {Delete_Old_Logfile},
        Before_Opening},
    {Cycle_While_Closed, Move_Old_Event,
        {Move_Old_Logfile},
        Before_Opening},
    {Cycle_While_Closed, Concat_Old_Event,
        {Concat_Old_Logfile},
        Before_Opening},
    {Cycle_While_Closed, Process_Old_Event,
        {Process_Old_Logfile},
        Before_Opening},

    {Logfile_Open, Log_Event,
        {Get_Log_Request_Arguments, Check_If_Rdns_Required},
        Before_Writing_Log},
    {Logfile_Open, Put_Event,
        {Write_Plain_Log_Entry, Check_Queued_Events_If_Any},
        Logfile_Open},
    {Logfile_Open, Timer_Event,
        {Check_If_Cycle_While_Open, Recalculate_Cycle_Timer, Check_Queued_Events_If_Any},
        Logfile_Open},
    {Logfile_Open, Cycle_Event,
        {Close_Logfile, Check_Cycle_Method},
        Cycle_Before_Open},
    {Logfile_Open, Cycle_Now_Event,
        {Close_Logfile, Check_Cycle_Method},
        Cycle_Before_Open},
    {Logfile_Open, Clear_Event,
        {Close_Logfile, Open_Logfile_Create, Check_Queued_Events_If_Any},
        Logfile_Open},
    {Logfile_Open, Close_Event,
        {Close_Logfile, Flush_Event_Queue},
        Before_Opening},

    {Before_Writing_Log, Ok_Event,
        {Write_Request_Log_Entry, Free_Log_Request_Arguments, Check_Queued_Events_If_Any},
        Logfile_Open},
    {Before_Writing_Log, Rdns_Required_Event,
        {Send_Request_To_Resolver},
        Expect_Rdns_Reply},

    {Expect_Rdns_Reply, Rdns_Host_Event,
        {Use_Resolved_Host_Name, Write_Request_Log_Entry, Free_Log_Request_Arguments,
         Check_Queued_Events_If_Any},
        Logfile_Open},
    {Expect_Rdns_Reply, Rdns_Error_Event,
        {Signal_Rdns_Error, Write_Request_Log_Entry, Free_Log_Request_Arguments,
         Check_Queued_Events_If_Any},
        Logfile_Open},
    {Expect_Rdns_Reply, Rdns_Timeout_Event,
        {Signal_Rdns_Timeout, Write_Request_Log_Entry, Free_Log_Request_Arguments,
         Check_Queued_Events_If_Any},
        Logfile_Open},
    {Expect_Rdns_Reply, Rdns_End_Event,
        {Write_Request_Log_Entry, Free_Log_Request_Arguments, Check_Queued_Events_If_Any},
        Logfile_Open},
    {Expect_Rdns_Reply, Log_Event,
        {Requeue_The_Event},
        Expect_Rdns_Reply},
    {Expect_Rdns_Reply, Cycle_Event,
        {Requeue_The_Event},
        Expect_Rdns_Reply},
    {Expect_Rdns_Reply, Clear_Event,
        {Requeue_The_Event},
        Expect_Rdns_Reply},
    {Expect_Rdns_Reply, Close_Event,
        {Requeue_The_Event},
        Expect_Rdns_Reply},
    {Expect_Rdns_Reply, Timer_Event,
        {Recalculate_Cycle_Timer},
        Expect_Rdns_Reply},

    {Defaults, Child_End_Event,
        {Reap_Ended_Children},
        Defaults},
    {Defaults, Set_Rdns_Event,
        {Initialise_Rdns_Library},
        Defaults},
    {Defaults, Shutdown_Event,
        {Destroy_Event_Queue, Terminate_The_Thread},
        Defaults},
    {Defaults, Exception_Event,
        {Destroy_Event_Queue, Terminate_The_Thread},
        Defaults},
    {Defaults, Every_Other_Event,
        {},
        Defaults},
};
// clang-format on

constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

} // namespace dvxlog_dlg
} // namespace
