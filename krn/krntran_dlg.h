// The transfer agent's dialog: one table for its three kinds of thread
// (master, pipe manager, file transfer), each started by its own event.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

// After_Init is where all three kinds of thread begin, and their first event picks the branch:
// Master_Event leads to Getting_Event, Pipe_Manager_Event to Refresh_Pipes, Put_File_Event to
// File_Buffer_Out and Get_File_Event to File_Buffer_In. Those four working states lead only back
// to themselves, so a thread never crosses into another kind's rows. No ordinary row names
// Defaults or End_Thread as its next state: the Defaults rows hold what the working states leave
// out, such as End_Of_File_Event, and only their Shutdown_Event and Exception_Event rows lead to
// End_Thread. A state added here needs rows of its own and a row that leads to it.
#define KRNTRAN_STATES(X)                                                                          \
    X(After_Init)                                                                                  \
    X(Getting_Event)                                                                               \
    X(File_Buffer_Out)                                                                             \
    X(File_Buffer_In)                                                                              \
    X(Refresh_Pipes)                                                                               \
    X(Defaults)                                                                                    \
    X(End_Thread)

// An event's meaning depends on the state. Put_File_Event starts a sending thread in After_Init,
// asks the master to create one in Getting_Event, and ends that thread in End_Thread;
// Get_File_Event works the same way for receiving. Sock_Closed_Event is the normal end of a
// received file, so File_Buffer_In answers with Signal_Get_File_Okay, while in File_Buffer_Out it
// cuts the sending short and is signalled as a closed socket. Writeh_Ok_Event and Readh_Ok_Event
// have rows only in Getting_Event, because file transfers do not use the huge calls. Ok_Event
// resumes a direct transfer, and its Defaults row does nothing.
#define KRNTRAN_EVENTS(X)                                                                          \
    X(Alarm_Event)                                                                                 \
    X(Clear_Pipes_Event)                                                                           \
    X(Commit_Event)                                                                                \
    X(Empty_Event)                                                                                 \
    X(End_Of_File_Event)                                                                           \
    X(Error_Event)                                                                                 \
    X(Exception_Event)                                                                             \
    X(Get_Block_Event)                                                                             \
    X(Get_File_Event)                                                                              \
    X(Get_Huge_Event)                                                                              \
    X(Master_Event)                                                                                \
    X(Ok_Event)                                                                                    \
    X(Pipe_Create_Event)                                                                           \
    X(Pipe_Manager_Event)                                                                          \
    X(Put_Block_Event)                                                                             \
    X(Put_File_Event)                                                                              \
    X(Put_Huge_Event)                                                                              \
    X(Read_Ok_Event)                                                                               \
    X(Readh_Ok_Event)                                                                              \
    X(Shutdown_Event)                                                                              \
    X(Sock_Closed_Event)                                                                           \
    X(Sock_Error_Event)                                                                            \
    X(Write_Ok_Event)                                                                              \
    X(Writeh_Ok_Event)

// Each entry pairs the name used in the rows with the function that does the work, so both must
// change together. Some modules run in several settings and must cope with each.
// Put_Buffer_To_Socket follows a fresh read and conversion after Write_Ok_Event, but runs alone
// after Alarm_Event or Ok_Event, where it has to go on with what the thread context already holds.
// Destroy_All_Transfer_Pipes serves both a "CLEAR_PIPES" request and the end of the pipe manager.
// Keep comments out of the list: the backslashes join its lines before comments are removed, so a
// line comment would swallow every entry after it.
#define KRNTRAN_MODULES(X)                                                                         \
    X(Wait_For_Pipe_Refresh, wait_for_pipe_refresh)                                                \
    X(Open_File_For_Input, open_file_for_input)                                                    \
    X(Read_File_Data_Buffer, read_file_data_buffer)                                                \
    X(Convert_Ascii_To_Net_If_Reqd, convert_ascii_to_net_if_reqd)                                  \
    X(Put_Buffer_To_Socket, put_buffer_to_socket)                                                  \
    X(Open_File_For_Output, open_file_for_output)                                                  \
    X(Get_Buffer_From_Socket, get_buffer_from_socket)                                              \
    X(Create_Put_File_Thread, create_put_file_thread)                                              \
    X(Process_Transfer_Requests, process_transfer_requests)                                        \
    X(Get_Next_Event_From_Queue, get_next_event_from_queue)                                        \
    X(Create_Get_File_Thread, create_get_file_thread)                                              \
    X(Create_Put_Block_Request, create_put_block_request)                                          \
    X(Create_Get_Block_Request, create_get_block_request)                                          \
    X(Create_Put_Huge_Request, create_put_huge_request)                                            \
    X(Create_Get_Huge_Request, create_get_huge_request)                                            \
    X(Create_Transfer_Pipe, create_transfer_pipe)                                                  \
    X(Destroy_All_Transfer_Pipes, destroy_all_transfer_pipes)                                      \
    X(Okay_If_No_Requests_Left, okay_if_no_requests_left)                                          \
    X(Update_Request_After_Write, update_request_after_write)                                      \
    X(Update_Request_After_Writeh, update_request_after_writeh)                                    \
    X(Update_Request_After_Read, update_request_after_read)                                        \
    X(Update_Request_After_Readh, update_request_after_readh)                                      \
    X(Update_Request_After_Closed, update_request_after_closed)                                    \
    X(Update_Request_After_Error, update_request_after_error)                                      \
    X(Regenerate_Alarm_Event, regenerate_alarm_event)                                              \
    X(Signal_Socket_Closed, signal_socket_closed)                                                  \
    X(Terminate_The_Thread, terminate_the_thread)                                                  \
    X(Signal_Socket_Error, signal_socket_error)                                                    \
    X(Convert_Net_To_Ascii_If_Reqd, convert_net_to_ascii_if_reqd)                                  \
    X(Write_File_Data_Buffer, write_file_data_buffer)                                              \
    X(Signal_Get_File_Okay, signal_get_file_okay)                                                  \
    X(Refresh_All_Pipes, refresh_all_pipes)                                                        \
    X(Signal_Put_File_Okay, signal_put_file_okay)                                                  \
    X(Check_Thread_Type, check_thread_type)                                                        \
    X(Destroy_All_Requests, destroy_all_requests)

// This has to come before the table, whose rows use the state, event and module names unqualified.
// The actions of a row are listed in working order: a received block is converted, then written,
// and only then is the next one asked for, since the buffers are reused. In the master's reply
// rows the request is updated before the list is walked. For a short get, a prefix of bytes 1 and
// 44 makes request_read set size to 1 * 256 + 44 = 300 and clear posted, so the walk that follows
// can post the read of 300 bytes. Each source file that includes this header gets its own copy of
// the table.
DIALOG_DECLARE(krntran_dlg, MODULE_FN, KRNTRAN_STATES, KRNTRAN_EVENTS, KRNTRAN_MODULES)

namespace {
namespace krntran_dlg {

// clang-format off
constexpr Row rows[] = {
    // state          event                action list                                    next state
    {After_Init,      Master_Event,       {},                                             Getting_Event},
    {After_Init,      Pipe_Manager_Event, {Wait_For_Pipe_Refresh},                        Refresh_Pipes},
    {After_Init,      Put_File_Event,     {Open_File_For_Input, Read_File_Data_Buffer,
                                           Convert_Ascii_To_Net_If_Reqd,
                                           Put_Buffer_To_Socket},                         File_Buffer_Out},
    {After_Init,      Get_File_Event,     {Open_File_For_Output, Get_Buffer_From_Socket}, File_Buffer_In},

    {Getting_Event,   Put_File_Event,     {Create_Put_File_Thread, Process_Transfer_Requests,
                                           Get_Next_Event_From_Queue},                    Getting_Event},
    {Getting_Event,   Get_File_Event,     {Create_Get_File_Thread, Process_Transfer_Requests,
                                           Get_Next_Event_From_Queue},                    Getting_Event},
    {Getting_Event,   Put_Block_Event,    {Create_Put_Block_Request, Process_Transfer_Requests,
                                           Get_Next_Event_From_Queue},                    Getting_Event},
    {Getting_Event,   Get_Block_Event,    {Create_Get_Block_Request, Process_Transfer_Requests,
                                           Get_Next_Event_From_Queue},                    Getting_Event},
    {Getting_Event,   Put_Huge_Event,     {Create_Put_Huge_Request, Process_Transfer_Requests,
                                           Get_Next_Event_From_Queue},                    Getting_Event},
    {Getting_Event,   Get_Huge_Event,     {Create_Get_Huge_Request, Process_Transfer_Requests,
                                           Get_Next_Event_From_Queue},                    Getting_Event},
    {Getting_Event,   Pipe_Create_Event,  {Create_Transfer_Pipe, Get_Next_Event_From_Queue}, Getting_Event},
    {Getting_Event,   Clear_Pipes_Event,  {Destroy_All_Transfer_Pipes,
                                           Get_Next_Event_From_Queue},                    Getting_Event},
    {Getting_Event,   Commit_Event,       {Okay_If_No_Requests_Left,
                                           Get_Next_Event_From_Queue},                    Getting_Event},
    {Getting_Event,   Write_Ok_Event,     {Update_Request_After_Write,
                                           Process_Transfer_Requests},                    Getting_Event},
    {Getting_Event,   Writeh_Ok_Event,    {Update_Request_After_Writeh,
                                           Process_Transfer_Requests},                    Getting_Event},
    {Getting_Event,   Read_Ok_Event,      {Update_Request_After_Read,
                                           Process_Transfer_Requests},                    Getting_Event},
    {Getting_Event,   Readh_Ok_Event,     {Update_Request_After_Readh,
                                           Process_Transfer_Requests},                    Getting_Event},
    {Getting_Event,   Sock_Closed_Event,  {Update_Request_After_Closed,
                                           Process_Transfer_Requests},                    Getting_Event},
    {Getting_Event,   Sock_Error_Event,   {Update_Request_After_Error,
                                           Process_Transfer_Requests},                    Getting_Event},
    {Getting_Event,   Alarm_Event,        {Regenerate_Alarm_Event},                       Getting_Event},
    {Getting_Event,   Empty_Event,        {Process_Transfer_Requests},                    Getting_Event},

    {File_Buffer_Out, Write_Ok_Event,     {Read_File_Data_Buffer, Convert_Ascii_To_Net_If_Reqd,
                                           Put_Buffer_To_Socket},                         File_Buffer_Out},
    {File_Buffer_Out, Alarm_Event,        {Put_Buffer_To_Socket},                         File_Buffer_Out},
    // A file that goes straight to the socket goes on once the socket takes more.
    {File_Buffer_Out, Ok_Event,           {Put_Buffer_To_Socket},                         File_Buffer_Out},
    {File_Buffer_Out, Sock_Closed_Event,  {Signal_Socket_Closed, Terminate_The_Thread},   File_Buffer_Out},
    {File_Buffer_Out, Sock_Error_Event,   {Signal_Socket_Error, Terminate_The_Thread},    File_Buffer_Out},

    {File_Buffer_In,  Read_Ok_Event,      {Convert_Net_To_Ascii_If_Reqd, Write_File_Data_Buffer,
                                           Get_Buffer_From_Socket},                       File_Buffer_In},
    {File_Buffer_In,  Alarm_Event,        {Get_Buffer_From_Socket},                       File_Buffer_In},
    // A socket read straight into the file goes on once it has more.
    {File_Buffer_In,  Ok_Event,           {Get_Buffer_From_Socket},                       File_Buffer_In},
    {File_Buffer_In,  Sock_Closed_Event,  {Signal_Get_File_Okay, Terminate_The_Thread},   File_Buffer_In},
    {File_Buffer_In,  Sock_Error_Event,   {Signal_Socket_Error, Terminate_The_Thread},    File_Buffer_In},

    {Refresh_Pipes,   Alarm_Event,        {Refresh_All_Pipes, Wait_For_Pipe_Refresh},     Refresh_Pipes},

    {Defaults,        End_Of_File_Event,  {Signal_Put_File_Okay, Terminate_The_Thread},   Defaults},
    {Defaults,        Error_Event,        {Terminate_The_Thread},                         Defaults},
    {Defaults,        Shutdown_Event,     {Check_Thread_Type},                            End_Thread},
    {Defaults,        Exception_Event,    {Check_Thread_Type},                            End_Thread},
    {Defaults,        Ok_Event,           {},                                             Defaults},

    {End_Thread,      Master_Event,       {Destroy_All_Requests, Terminate_The_Thread},   End_Thread},
    {End_Thread,      Pipe_Manager_Event, {Destroy_All_Transfer_Pipes, Terminate_The_Thread}, End_Thread},
    {End_Thread,      Put_File_Event,     {Terminate_The_Thread},                         End_Thread},
    {End_Thread,      Get_File_Event,     {Terminate_The_Thread},                         End_Thread},
};
// clang-format on

constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

} // namespace krntran_dlg
} // namespace
