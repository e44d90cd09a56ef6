// The log agent's dialog.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

// Drives a log thread as a state machine: a row pairs a state with an event and gives the actions
// to run, in order, and the state that follows. A thread begins in After_Init, waits in
// Before_Opening while its file is closed and takes its lines in Logfile_Open. A cycle passes
// through one of two states, depending on whether the file is to be open afterwards. A request's
// line passes through Before_Writing_Log, and through Expect_Rdns_Reply as well when a host name
// is needed first. The three lists supply the names the rows are written in, so a new state, event
// or action must be listed before a row can use it.
#define DVXLOG_STATES(X)                                                                           \
    X(After_Init)                                                                                  \
    X(Before_Opening)                                                                              \
    X(Cycle_Before_Open)                                                                           \
    X(Cycle_While_Closed)                                                                          \
    X(Logfile_Open)                                                                                \
    X(Before_Writing_Log)                                                                          \
    X(Expect_Rdns_Reply)                                                                           \
    X(Defaults)

// The same event can mean different work by state. Cycle_Event with the file closed picks a
// method, sets the old file aside and returns to Before_Opening; with the file open it closes the
// file first and ends in Logfile_Open with a file open again. Cycle_Now_Event from Before_Opening
// also ends in Logfile_Open. The five events from Rename_Old_Event to Process_Old_Event, in
// whatever order they are listed, carry the chosen method and have rows in both cycle states, so a
// further method needs an event here and a row in each. Child_End_Event, Set_Rdns_Event,
// Shutdown_Event and Exception_Event have rows only under Defaults.
#define DVXLOG_EVENTS(X)                                                                           \
    X(Child_End_Event)                                                                             \
    X(Clear_Event)                                                                                 \
    X(Close_Event)                                                                                 \
    X(Concat_Old_Event)                                                                            \
    X(Cycle_Event)                                                                                 \
    X(Cycle_Now_Event)                                                                             \
    X(Delete_Old_Event)                                                                            \
    X(Error_Event)                                                                                 \
    X(Exception_Event)                                                                             \
    X(Log_Event)                                                                                   \
    X(Move_Old_Event)                                                                              \
    X(Ok_Event)                                                                                    \
    X(Open_Event)                                                                                  \
    X(Process_Old_Event)                                                                           \
    X(Put_Event)                                                                                   \
    X(Rdns_End_Event)                                                                              \
    X(Rdns_Error_Event)                                                                            \
    X(Rdns_Host_Event)                                                                             \
    X(Rdns_Required_Event)                                                                         \
    X(Rdns_Timeout_Event)                                                                          \
    X(Rename_Old_Event)                                                                            \
    X(Set_Rdns_Event)                                                                              \
    X(Shutdown_Event)                                                                              \
    X(Timer_Event)

// Each pair gives the name used in the rows, then the function's name. Order within a row matters:
// Close_Logfile comes before a cycle or a clear touches the file, and Write_Request_Log_Entry
// before Free_Log_Request_Arguments, because the line is filled from the request's record. Every
// row that leads to Logfile_Open ends with Check_Queued_Events_If_Any, which gives events parked
// during a look-up their turn; a new row leading there needs it too. After a rename, move or
// concat the file is opened for appending, so an old file that could not be set aside keeps its
// lines.
#define DVXLOG_MODULES(X)                                                                          \
    X(Create_Event_Queue, create_event_queue)                                                      \
    X(Terminate_The_Thread, terminate_the_thread)                                                  \
    X(Get_Logfile_Parameters, get_logfile_parameters)                                              \
    X(Build_Log_Filename, build_log_filename)                                                      \
    X(Check_If_Cycle_Before_Open, check_if_cycle_before_open)                                      \
    X(Open_Logfile_Append, open_logfile_append)                                                    \
    X(Recalculate_Cycle_Timer, recalculate_cycle_timer)                                            \
    X(Check_Queued_Events_If_Any, check_queued_events_if_any)                                      \
    X(Check_Cycle_Method, check_cycle_method)                                                      \
    X(Delete_Old_Logfile, delete_old_logfile)                                                      \
    X(Rename_Old_Logfile, rename_old_logfile)                                                      \
    X(Open_Logfile_Create, open_logfile_create)                                                    \
    X(Move_Old_Logfile, move_old_logfile)                                                          \
    X(Concat_Old_Logfile, concat_old_logfile)                                                      \
    X(Process_Old_Logfile, process_old_logfile)                                                    \
    X(Get_Log_Request_Arguments, get_log_request_arguments)                                        \
    X(Check_If_Rdns_Required, check_if_rdns_required)                                              \
    X(Write_Plain_Log_Entry, write_plain_log_entry)                                                \
    X(Check_If_Cycle_While_Open, check_if_cycle_while_open)                                        \
    X(Close_Logfile, close_logfile)                                                                \
    X(Flush_Event_Queue, flush_event_queue)                                                        \
    X(Write_Request_Log_Entry, write_request_log_entry)                                            \
    X(Free_Log_Request_Arguments, free_log_request_arguments)                                      \
    X(Send_Request_To_Resolver, send_request_to_resolver)                                          \
    X(Use_Resolved_Host_Name, use_resolved_host_name)                                              \
    X(Signal_Rdns_Error, signal_rdns_error)                                                        \
    X(Signal_Rdns_Timeout, signal_rdns_timeout)                                                    \
    X(Requeue_The_Event, requeue_the_event)                                                        \
    X(Initialise_Rdns_Library, initialise_rdns_library)                                            \
    X(Destroy_Event_Queue, destroy_event_queue)                                                    \
    X(Reap_Ended_Children, reap_ended_children)

// This must stand before the rows, which use the declared names unqualified. A translated request
// shows the path: Log_Event in Logfile_Open leads to Before_Writing_Log, Rdns_Required_Event sends
// the look-up and leads to Expect_Rdns_Reply, and a host, error, timeout or end reply writes the
// line and returns to Logfile_Open. A failed look-up thus still gets its line, with the client's
// address where no name is set. Log, Cycle, Clear and Close events arriving meanwhile are
// requeued, so they neither overtake the waiting line nor close its file; a timer event then only
// recalculates the timer, without checking for a cycle.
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
