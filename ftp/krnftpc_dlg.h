// The FTP control agent's dialog: one master thread ("main") that builds the
// hosts, listens, accepts, reloads and restarts, and one thread per control
// connection. The thread type of each (Master-Event or Client-Event)
// chooses its end in End-Thread.
//
// A connection greets its client and then reads one command line at a
// time through the sub-dialog Client-Input, entered from each Before
// state; the Expect states handle the event the command table gives the
// line's verb. A command a state does not take is answered 503. A close,
// an error, "_CANCEL" or "SHUTDOWN" ends a connection without a reply.
//
// The modules live in several files of the agent (namespace krnftpc). The
// master's waiting states drop what they do not list, but the events that
// end a thread; those reach the Defaults rows, as on a connection.
#pragma once

#include <iterator>

#include "krn/krnlib.h"
#include "utl/utldlg.h"

// Builds the dialog that drives the agent's threads, as constant data. Three lists name the
// states, events and modules; each row then says which modules run, in order, when an event meets
// a state, and which state follows. A module may set the_next_event, which picks the next row.
// Rows for a single state stand in own_rows, while rows that several states take alike are written
// once and paired with a list of states. The last line joins both into rows, the table from which
// krnftpc.cpp defines the agent.
#define KRNFTPC_STATES(X)                                                                          \
    X(After_Init)                                                                                  \
    X(Master_Startup)                                                                              \
    X(Master_Disabled)                                                                             \
    X(Master_Input)                                                                                \
    X(Master_Restart)                                                                              \
    X(Client_Input)                                                                                \
    X(Before_User)                                                                                 \
    X(Before_Password)                                                                             \
    X(Before_Password_Fake)                                                                        \
    X(Before_Command)                                                                              \
    X(Expect_User)                                                                                 \
    X(Expect_Password)                                                                             \
    X(Expect_Password_Fake)                                                                        \
    X(Expect_Command)                                                                              \
    X(Have_User)                                                                                   \
    X(Have_Password)                                                                               \
    X(Failed_Password)                                                                             \
    X(Check_File_For_Size)                                                                         \
    X(Check_File_To_Rename)                                                                        \
    X(Expect_Rename_To)                                                                            \
    X(Check_File_To_Download)                                                                      \
    X(After_Open_Passive)                                                                          \
    X(Uploading_File)                                                                              \
    X(Downloading_File)                                                                            \
    X(Transfer_Command)                                                                            \
    X(Aborting_Transfer)                                                                           \
    X(Defaults)                                                                                    \
    X(End_Thread)

// Events reach a thread in three ways: the method table in krnftpc.cpp maps a message to one, the
// command table gives one for a verb, and modules set one in the_next_event. Some names serve more
// than one source, and the state tells them apart: Restart_Event is the RESTART message in
// Master_Input but the REST command in Expect_Command, and Invalid_Event is an unknown verb in
// Expect_Command but a refused password in Have_Password. Every_Other_Event, which closes the
// Defaults rows, is not in this list. A new verb's event belongs here and in the two lists of
// refused commands below.
#define KRNFTPC_EVENTS(X)                                                                          \
    X(Abort_Event)                                                                                 \
    X(Aborted_Event)                                                                               \
    X(Append_Event)                                                                                \
    X(Cancel_Event)                                                                                \
    X(Cdup_Event)                                                                                  \
    X(Client_Event)                                                                                \
    X(Connected_Event)                                                                             \
    X(Cwd_Event)                                                                                   \
    X(Delete_Event)                                                                                \
    X(Disabled_Event)                                                                              \
    X(End_Event)                                                                                   \
    X(Error_Event)                                                                                 \
    X(Exception_Event)                                                                             \
    X(Help_Event)                                                                                  \
    X(Input_Ok_Event)                                                                              \
    X(Invalid_Event)                                                                               \
    X(Invalid_Vhost_Event)                                                                         \
    X(List_Event)                                                                                  \
    X(Master_Event)                                                                                \
    X(Mkdir_Event)                                                                                 \
    X(Mode_Event)                                                                                  \
    X(Names_Event)                                                                                 \
    X(No_Rootdir_Event)                                                                            \
    X(Noop_Event)                                                                                  \
    X(Not_Found_Event)                                                                             \
    X(Not_Protected_Event)                                                                         \
    X(Ok_Event)                                                                                    \
    X(Over_Quota_Event)                                                                            \
    X(Passive_Event)                                                                               \
    X(Password_Event)                                                                              \
    X(Port_Event)                                                                                  \
    X(Pwd_Event)                                                                                   \
    X(Quit_Event)                                                                                  \
    X(Reinit_Event)                                                                                \
    X(Reload_Event)                                                                                \
    X(Rename_From_Event)                                                                           \
    X(Rename_To_Event)                                                                             \
    X(Restart_Event)                                                                               \
    X(Retrieve_Event)                                                                              \
    X(Return_Event)                                                                                \
    X(Rmdir_Event)                                                                                 \
    X(Shutdown_Event)                                                                              \
    X(Size_Event)                                                                                  \
    X(Sock_Closed_Event)                                                                           \
    X(Sock_Error_Event)                                                                            \
    X(Sock_Retry_Event)                                                                            \
    X(Sock_Timeout_Event)                                                                          \
    X(Store_Event)                                                                                 \
    X(Structure_Event)                                                                             \
    X(System_Event)                                                                                \
    X(Timeout_Event)                                                                               \
    X(Type_Event)                                                                                  \
    X(Unauthorised_Event)                                                                          \
    X(Unexpected_Event)                                                                            \
    X(Unsupported_Event)                                                                           \
    X(User_Event)

// Each entry pairs the name the rows use with the function that is called. The order here does not
// matter to a thread; the order inside a row does, since its modules run from left to right.
// Signal_Socket_Error, for example, stands before Check_Socket_Type, which sets the thread's type
// as the next event and so chooses the row in End_Thread. Before each module before_module points
// tcb at the thread's own block, so a module must not count on tcb staying the same for a later
// one. The thread initialiser is called outside the rows and therefore has no entry.
#define KRNFTPC_MODULES(X)                                                                         \
    X(Check_That_Http_Is_Active, check_that_http_is_active)                                        \
    X(Initialise_Master_Thread, initialise_master_thread)                                          \
    X(Check_If_Ftp_Enabled, check_if_ftp_enabled)                                                  \
    X(Load_Virtual_Hosts, load_virtual_hosts)                                                      \
    X(Check_Rootdir_Exists, check_rootdir_exists)                                                  \
    X(Open_Master_Socket, open_master_socket)                                                      \
    X(Wait_For_Socket_Input, wait_for_socket_input)                                                \
    X(Accept_Client_Connection, accept_client_connection)                                          \
    X(Reload_Config_If_Needed, reload_config_if_needed)                                            \
    X(Free_All_Server_Resources, free_all_server_resources)                                        \
    X(Kill_All_Active_Connections, kill_all_active_connections)                                    \
    X(Prepare_To_Close_Master_Socket, prepare_to_close_master_socket)                              \
    X(Wait_For_Connections_To_Close, wait_for_connections_to_close)                                \
    X(Close_Master_Socket, close_master_socket)                                                    \
    X(Resolve_Ip_Virtual_Host, resolve_ip_virtual_host)                                            \
    X(Initialise_Client_Thread, initialise_client_thread)                                          \
    X(Check_Client_Ip_Allowed, check_client_ip_allowed)                                            \
    X(Write_Service_Ready, write_service_ready)                                                    \
    X(Write_Service_Unavailable, write_service_unavailable)                                        \
    X(Set_Time_Out, set_time_out)                                                                  \
    X(Prepare_To_Get_Input, prepare_to_get_input)                                                  \
    X(Dialog_Call, dialog_call)                                                                    \
    X(Read_Ftp_Request, read_ftp_request)                                                          \
    X(Check_If_More_Input, check_if_more_input)                                                    \
    X(Flush_Time_Out, flush_time_out)                                                              \
    X(Dialog_Return, dialog_return)                                                                \
    X(Write_Time_Out_Message, write_time_out_message)                                              \
    X(Get_Ftp_Command, get_ftp_command)                                                            \
    X(Resolve_User_Virtual_Host, resolve_user_virtual_host)                                        \
    X(Check_User_Profile, check_user_profile)                                                      \
    X(Check_User_Password, check_user_password)                                                    \
    X(Initialise_User_Session, initialise_user_session)                                            \
    X(Sleep_After_Failed_Password, sleep_after_failed_password)                                    \
    X(Refuse_Command_During_Delay, refuse_command_during_delay)                                    \
    X(Check_Refusal_Alarm, check_refusal_alarm)                                                    \
    X(Check_Idle_Alarm, check_idle_alarm)                                                          \
    X(Write_Entry_To_Logfile, write_entry_to_logfile)                                              \
    X(Check_User_Quotas, check_user_quotas)                                                        \
    X(Write_Return_Message, write_return_message)                                                  \
    X(Write_User_Logged_In, write_user_logged_in)                                                  \
    X(Write_Invalid_Password, write_invalid_password)                                              \
    X(Write_Closing_Connection, write_closing_connection)                                          \
    X(Write_Invalid_Command, write_invalid_command)                                                \
    X(Write_Unsupported_Command, write_unsupported_command)                                        \
    X(Write_Unexpected_Command, write_unexpected_command)                                          \
    X(Write_Name_Of_System, write_name_of_system)                                                  \
    X(Write_Working_Directory, write_working_directory)                                            \
    X(Write_Help_Message, write_help_message)                                                      \
    X(Make_File_Name, make_file_name)                                                              \
    X(Check_If_File_Exists, check_if_file_exists)                                                  \
    X(Write_File_Size, write_file_size)                                                            \
    X(Write_File_Not_Found, write_file_not_found)                                                  \
    X(Write_User_Not_Authorised, write_user_not_authorised)                                        \
    X(Write_User_Over_Quota, write_user_over_quota)                                                \
    X(Write_Pending_Action, write_pending_action)                                                  \
    X(Delete_The_File, delete_the_file)                                                            \
    X(Rename_The_File, rename_the_file)                                                            \
    X(Change_Current_Directory, change_current_directory)                                          \
    X(Directory_Move_Up, directory_move_up)                                                        \
    X(Make_New_Directory, make_new_directory)                                                      \
    X(Remove_Directory, remove_directory)                                                          \
    X(Get_Data_Port, get_data_port)                                                                \
    X(Open_Passive_Data_Connection, open_passive_data_connection)                                  \
    X(Make_Open_Passive_Message, make_open_passive_message)                                        \
    X(Write_Open_Passive_Okay, write_open_passive_okay)                                            \
    X(Write_Open_Passive_Failed, write_open_passive_failed)                                        \
    X(Make_Full_Directory_Listing, make_full_directory_listing)                                    \
    X(Make_Brief_Directory_Listing, make_brief_directory_listing)                                  \
    X(Check_Ready_For_File_Transfer, check_ready_for_file_transfer)                                \
    X(Send_Put_Data_File_Request, send_put_data_file_request)                                      \
    X(Send_Get_Data_File_Request, send_get_data_file_request)                                      \
    X(Send_Append_Data_File_Request, send_append_data_file_request)                                \
    X(Write_Data_Connected, write_data_connected)                                                  \
    X(Set_Transfer_Ended, set_transfer_ended)                                                      \
    X(Set_Transfer_Failed, set_transfer_failed)                                                    \
    X(Get_Uploaded_File_Size, get_uploaded_file_size)                                              \
    X(Check_If_Temporary_File, check_if_temporary_file)                                            \
    X(Write_Transfer_Reply, write_transfer_reply)                                                  \
    X(Send_Abort_To_Data_Connection, send_abort_to_data_connection)                                \
    X(Write_Transfer_Aborted, write_transfer_aborted)                                              \
    X(Clear_Data_Settings, clear_data_settings)                                                    \
    X(Keep_Transfer_Record, keep_transfer_record)                                                  \
    X(Return_To_Transfer, return_to_transfer)                                                      \
    X(Set_Representation_Type, set_representation_type)                                            \
    X(Set_Structure_Type, set_structure_type)                                                      \
    X(Set_Stream_Mode, set_stream_mode)                                                            \
    X(Set_Restart_Position, set_restart_position)                                                  \
    X(Signal_Socket_Error, signal_socket_error)                                                    \
    X(Check_Socket_Type, check_socket_type)                                                        \
    X(Cancel_Data_Thread, cancel_data_thread)                                                      \
    X(Terminate_The_Thread, terminate_the_thread)

// Must stand before the tables, which use the types State, Event and Row and the listed names. The
// first argument is the namespace that holds the agent's functions, the second the one that holds
// the dialog's names and is opened again just below. That inner namespace lies in an unnamed one,
// so each source file that includes this header has tables of its own and they do not clash when
// the program is linked.
DIALOG_DECLARE_IN(krnftpc, krnftpc_dlg, MODULE_FN, KRNFTPC_STATES, KRNFTPC_EVENTS, KRNFTPC_MODULES)

namespace {
namespace krnftpc_dlg {

// clang-format off
constexpr Row own_rows[] = {
    // -- The master ------------------------------------------------------------------
    {After_Init,      Master_Event,
        {Check_That_Http_Is_Active, Initialise_Master_Thread, Check_If_Ftp_Enabled},
        Master_Startup},
    {After_Init,      Shutdown_Event,   {Terminate_The_Thread},                     After_Init},

    {Master_Startup,  Ok_Event,
        {Load_Virtual_Hosts, Check_Rootdir_Exists, Open_Master_Socket, Wait_For_Socket_Input},
        Master_Input},
    {Master_Startup,  Disabled_Event,   {},                                         Master_Disabled},
    {Master_Startup,  No_Rootdir_Event,
        {Free_All_Server_Resources, Terminate_The_Thread},
        Master_Startup},

    {Master_Disabled, Restart_Event,    {Check_If_Ftp_Enabled},                     Master_Startup},
    {Master_Disabled, Shutdown_Event,   {Terminate_The_Thread},                     Master_Disabled},

    {Master_Input,    Input_Ok_Event,
        {Accept_Client_Connection, Wait_For_Socket_Input},
        Master_Input},
    {Master_Input,    Reload_Event,     {Reload_Config_If_Needed},                  Master_Input},
    // Out of descriptors, the listener pauses (a retry) until this alarm.
    {Master_Input,    Timeout_Event,    {Wait_For_Socket_Input},                    Master_Input},
    {Master_Input,    Restart_Event,
        {Free_All_Server_Resources, Kill_All_Active_Connections,
         Prepare_To_Close_Master_Socket, Wait_For_Connections_To_Close},
        Master_Restart},
    // The listener's own end: the service stops, the web server goes on.
    {Master_Input,    Sock_Closed_Event, {Check_Socket_Type},                       End_Thread},
    {Master_Input,    Sock_Error_Event,
        {Signal_Socket_Error, Check_Socket_Type},
        End_Thread},
    {Master_Input,    Sock_Timeout_Event, {Check_Socket_Type},                      End_Thread},

    {Master_Restart,  Timeout_Event,
        {Close_Master_Socket, Check_If_Ftp_Enabled},
        Master_Startup},

    // -- A connection ----------------------------------------------------------------
    {After_Init,      Client_Event,
        {Resolve_Ip_Virtual_Host, Initialise_Client_Thread, Check_Client_Ip_Allowed,
         Write_Service_Ready},
        Before_User},
    {After_Init,      Unauthorised_Event,
        {Write_Service_Unavailable, Terminate_The_Thread},
        After_Init},

    // The command reader: input until a line feed, then back to the caller.
    {Client_Input,    Input_Ok_Event,
        {Read_Ftp_Request, Check_If_More_Input, Flush_Time_Out, Dialog_Return},
        Client_Input},
    {Client_Input,    Ok_Event,         {Wait_For_Socket_Input},                    Client_Input},
    {Client_Input,    Sock_Retry_Event, {Wait_For_Socket_Input},                    Client_Input},
    {Client_Input,    Timeout_Event,
        {Check_Idle_Alarm, Write_Time_Out_Message, Check_Socket_Type},
        End_Thread},

    {Before_User,     Return_Event,     {Get_Ftp_Command},                          Expect_User},
    {Before_Password, Return_Event,     {Get_Ftp_Command},                          Expect_Password},
    {Before_Password_Fake, Return_Event, {Get_Ftp_Command},                   Expect_Password_Fake},
    {Before_Command,  Return_Event,     {Get_Ftp_Command},                          Expect_Command},

    // -- Logging in --------------------------------------------------------------------
    {Expect_User,     Invalid_Vhost_Event,
        {Check_User_Profile, Write_Return_Message},
        Before_Password_Fake},
    {Expect_User,     Help_Event,       {Write_Help_Message},                       Before_User},
    {Expect_User,     Noop_Event,       {Write_Return_Message},                     Before_User},

    {Have_User,       Ok_Event,         {Write_Return_Message},                     Before_Password},
    {Have_User,       Not_Protected_Event,
        {Initialise_User_Session, Write_User_Logged_In},
        Before_Command},

    {Expect_Password, Password_Event,   {Check_User_Password},                      Have_Password},
    {Expect_Password, Invalid_Vhost_Event, {Write_Return_Message},            Before_Password_Fake},
    {Expect_Password, Help_Event,       {Write_Help_Message},                       Before_Password},
    {Expect_Password, Noop_Event,       {Write_Return_Message},                     Before_Password},

    {Have_Password,   Ok_Event,
        {Initialise_User_Session, Write_Entry_To_Logfile, Check_User_Quotas,
         Write_User_Logged_In},
        Before_Command},
    {Have_Password,   Invalid_Event,
        {Wait_For_Socket_Input, Sleep_After_Failed_Password},
        Failed_Password},

    // Two seconds, then the refusal. A command meanwhile is answered 503
    // instead, and the refusal is neither answered nor logged; a client
    // that goes meanwhile is logged as refused. A restart or shut-down
    // ends the connection (Defaults).
    {Failed_Password, Timeout_Event,
        {Check_Refusal_Alarm, Write_Entry_To_Logfile, Write_Invalid_Password},
        Before_User},
    {Failed_Password, Input_Ok_Event,
        {Read_Ftp_Request, Check_If_More_Input, Refuse_Command_During_Delay},
        Before_User},
    {Failed_Password, Return_Event,     {Refuse_Command_During_Delay},              Before_User},
    {Failed_Password, Sock_Retry_Event, {Wait_For_Socket_Input},                    Failed_Password},
    {Failed_Password, Sock_Closed_Event,
        {Write_Entry_To_Logfile, Check_Socket_Type},
        End_Thread},
    {Failed_Password, Sock_Error_Event,
        {Write_Entry_To_Logfile, Signal_Socket_Error, Check_Socket_Type},
        End_Thread},

    {Expect_Password_Fake, Password_Event,
        {Wait_For_Socket_Input, Sleep_After_Failed_Password},
        Failed_Password},
    {Expect_Password_Fake, Invalid_Vhost_Event, {Write_Return_Message},       Before_Password_Fake},
    {Expect_Password_Fake, Help_Event,  {Write_Help_Message},                  Before_Password_Fake},
    {Expect_Password_Fake, Noop_Event,  {Write_Return_Message},                Before_Password_Fake},

    // -- Commands --------------------------------------------------------------------
    {Expect_Command,  Noop_Event,       {Write_Return_Message},                     Before_Command},
    {Expect_Command,  Help_Event,       {Write_Help_Message},                       Before_Command},
    {Expect_Command,  System_Event,     {Write_Name_Of_System},                     Before_Command},
    {Expect_Command,  Pwd_Event,        {Write_Working_Directory},                  Before_Command},
    {Expect_Command,  Type_Event,
        {Set_Representation_Type, Write_Return_Message},
        Before_Command},
    {Expect_Command,  Structure_Event,
        {Set_Structure_Type, Write_Return_Message},
        Before_Command},
    {Expect_Command,  Mode_Event,       {Set_Stream_Mode, Write_Return_Message},    Before_Command},
    {Expect_Command,  Restart_Event,
        {Set_Restart_Position, Write_Return_Message},
        Before_Command},
    {Expect_Command,  User_Event,       {Check_User_Profile},                       Have_User},
    {Expect_Command,  Reinit_Event,     {Write_Service_Ready},                      Before_User},
    {Expect_Command,  Quit_Event,
        {Write_Entry_To_Logfile, Check_User_Quotas, Write_Closing_Connection,
         Check_Socket_Type},
        End_Thread},
    {Expect_Command,  Invalid_Event,    {Write_Invalid_Command},                    Before_Command},
    {Expect_Command,  Unsupported_Event, {Write_Unsupported_Command},               Before_Command},
    // A file command's own refusals.
    {Expect_Command,  Unauthorised_Event, {Write_User_Not_Authorised},              Before_Command},
    {Expect_Command,  Over_Quota_Event, {Write_User_Over_Quota},                    Before_Command},
    {Expect_Command,  Unexpected_Event, {Write_Unexpected_Command},                 Before_Command},

    // -- Directories and files -------------------------------------------------------
    {Expect_Command,  Cwd_Event,
        {Change_Current_Directory, Write_Return_Message},
        Before_Command},
    {Expect_Command,  Cdup_Event,       {Directory_Move_Up, Write_Return_Message}, Before_Command},
    {Expect_Command,  Mkdir_Event,
        {Make_New_Directory, Write_Return_Message},
        Before_Command},
    {Expect_Command,  Rmdir_Event,      {Remove_Directory, Write_Return_Message},  Before_Command},
    {Expect_Command,  Delete_Event,
        {Make_File_Name, Delete_The_File, Write_Entry_To_Logfile, Write_Return_Message},
        Before_Command},
    {Expect_Command,  Rename_From_Event,
        {Make_File_Name, Check_If_File_Exists},
        Check_File_To_Rename},
    {Expect_Command,  Size_Event,
        {Make_File_Name, Check_If_File_Exists},
        Check_File_For_Size},
    {Check_File_For_Size, Ok_Event,     {Write_File_Size},                          Before_Command},
    {Check_File_For_Size, Not_Found_Event,
        {Write_Entry_To_Logfile, Write_File_Not_Found},
        Before_Command},
    {Check_File_For_Size, Unauthorised_Event,
        {Write_Entry_To_Logfile, Write_User_Not_Authorised},
        Before_Command},

    // A rename: 350, and the next line is read here at once; NOOP and HELP
    // keep the rename, any other command but QUIT drops it.
    {Check_File_To_Rename, Ok_Event,
        {Write_Pending_Action, Prepare_To_Get_Input, Set_Time_Out, Wait_For_Socket_Input,
         Dialog_Call},
        Client_Input},
    {Check_File_To_Rename, Return_Event, {Get_Ftp_Command},                      Expect_Rename_To},
    {Check_File_To_Rename, Not_Found_Event,
        {Write_Entry_To_Logfile, Write_File_Not_Found},
        Before_Command},
    {Expect_Rename_To, Rename_To_Event,
        {Rename_The_File, Write_Entry_To_Logfile, Write_Return_Message},
        Before_Command},
    {Expect_Rename_To, Unauthorised_Event,
        {Write_Entry_To_Logfile, Write_User_Not_Authorised},
        Before_Command},
    {Expect_Rename_To, Help_Event,
        {Write_Help_Message, Prepare_To_Get_Input, Set_Time_Out, Wait_For_Socket_Input,
         Dialog_Call},
        Client_Input},
    {Expect_Rename_To, Noop_Event,
        {Write_Return_Message, Prepare_To_Get_Input, Set_Time_Out, Wait_For_Socket_Input,
         Dialog_Call},
        Client_Input},
    {Expect_Rename_To, Return_Event,    {Get_Ftp_Command},                          Expect_Rename_To},
    {Expect_Rename_To, Quit_Event,
        {Write_Entry_To_Logfile, Check_User_Quotas, Write_Closing_Connection,
         Check_Socket_Type},
        End_Thread},
    {Expect_Rename_To, User_Event,      {Write_Unexpected_Command},                 Before_Command},
    {Expect_Rename_To, Invalid_Event,   {Write_Invalid_Command},                    Before_Command},
    {Expect_Rename_To, Unsupported_Event, {Write_Unsupported_Command},              Before_Command},

    // -- Transfers -------------------------------------------------------------------
    // The data agent moves the file; the connection reads the control line
    // meanwhile, so that ABOR can stop the transfer.
    {Expect_Command,  Port_Event,       {Get_Data_Port, Write_Return_Message},      Before_Command},
    {Expect_Command,  Passive_Event,    {Open_Passive_Data_Connection},         After_Open_Passive},
    {Expect_Command,  Retrieve_Event,
        {Make_File_Name, Check_If_File_Exists},
        Check_File_To_Download},
    {Expect_Command,  Store_Event,
        {Make_File_Name, Check_Ready_For_File_Transfer, Send_Get_Data_File_Request,
         Prepare_To_Get_Input, Wait_For_Socket_Input},
        Uploading_File},
    {Expect_Command,  Append_Event,
        {Make_File_Name, Check_Ready_For_File_Transfer, Send_Append_Data_File_Request,
         Prepare_To_Get_Input, Wait_For_Socket_Input},
        Uploading_File},
    {Expect_Command,  List_Event,
        {Make_Full_Directory_Listing, Check_Ready_For_File_Transfer, Send_Put_Data_File_Request,
         Prepare_To_Get_Input, Wait_For_Socket_Input},
        Downloading_File},
    {Expect_Command,  Names_Event,
        {Make_Brief_Directory_Listing, Check_Ready_For_File_Transfer, Send_Put_Data_File_Request,
         Prepare_To_Get_Input, Wait_For_Socket_Input},
        Downloading_File},

    // A refusal here ends a passive listener made for the transfer.
    {Check_File_To_Download, Ok_Event,
        {Check_Ready_For_File_Transfer, Send_Put_Data_File_Request, Prepare_To_Get_Input,
         Wait_For_Socket_Input},
        Downloading_File},
    {Check_File_To_Download, Not_Found_Event,
        {Clear_Data_Settings, Write_Entry_To_Logfile, Write_File_Not_Found},
        Before_Command},
    {Check_File_To_Download, Unauthorised_Event,
        {Write_Entry_To_Logfile, Write_User_Not_Authorised},
        Before_Command},
    {Check_File_To_Download, Unexpected_Event,
        {Check_If_Temporary_File, Write_Unexpected_Command},
        Before_Command},

    {After_Open_Passive, Ok_Event,
        {Make_Open_Passive_Message, Write_Open_Passive_Okay},
        Before_Command},
    {After_Open_Passive, Error_Event,   {Write_Open_Passive_Failed},                Before_Command},

    {Uploading_File,  End_Event,
        {Check_If_Temporary_File, Set_Transfer_Ended, Get_Uploaded_File_Size,
         Write_Entry_To_Logfile, Check_User_Quotas, Write_Transfer_Reply},
        Before_Command},
    {Downloading_File, End_Event,
        {Check_If_Temporary_File, Set_Transfer_Ended, Write_Entry_To_Logfile,
         Write_Transfer_Reply},
        Before_Command},

    // A command typed during a transfer: the transfer state it came from is
    // kept on the thread's stack (Dialog-Call) and Return-To-Transfer goes
    // back to it; lines that came together are answered in turn.
    {Transfer_Command, Abort_Event,
        {Send_Abort_To_Data_Connection, Return_To_Transfer},
        Transfer_Command},
    {Transfer_Command, Invalid_Event,
        {Write_Invalid_Command, Prepare_To_Get_Input, Wait_For_Socket_Input, Return_To_Transfer},
        Transfer_Command},
    {Transfer_Command, Unsupported_Event,
        {Write_Unsupported_Command, Prepare_To_Get_Input, Wait_For_Socket_Input,
         Return_To_Transfer},
        Transfer_Command},
    {Transfer_Command, Return_Event,    {Get_Ftp_Command},                          Transfer_Command},

    // After ABOR the data agent's abort, or the end that came first, is
    // answered; nothing else is read meanwhile.
    {Aborting_Transfer, Aborted_Event,
        {Check_If_Temporary_File, Get_Uploaded_File_Size, Write_Transfer_Aborted},
        Before_Command},
    {Aborting_Transfer, End_Event,
        {Check_If_Temporary_File, Set_Transfer_Ended, Get_Uploaded_File_Size,
         Write_Entry_To_Logfile, Check_User_Quotas, Write_Transfer_Reply},
        Before_Command},
    {Aborting_Transfer, Error_Event,
        {Check_If_Temporary_File, Set_Transfer_Failed, Get_Uploaded_File_Size,
         Write_Entry_To_Logfile, Write_Transfer_Reply},
        Before_Command},

    // -- Every thread ----------------------------------------------------------------
    {Defaults,        Cancel_Event,       {Check_Socket_Type},                      End_Thread},
    {Defaults,        Exception_Event,    {Check_Socket_Type},                      End_Thread},
    {Defaults,        Shutdown_Event,     {Check_Socket_Type},                      End_Thread},
    {Defaults,        Sock_Closed_Event,  {Check_Socket_Type},                      End_Thread},
    {Defaults,        Sock_Error_Event,   {Signal_Socket_Error, Check_Socket_Type}, End_Thread},
    {Defaults,        Sock_Retry_Event,   {Check_Socket_Type},                      End_Thread},
    {Defaults,        Sock_Timeout_Event, {Check_Socket_Type},                      End_Thread},
    // A user that cannot be named: the pending reply (501), 221, the end.
    {Defaults,        Error_Event,
        {Write_Return_Message, Write_Closing_Connection, Check_Socket_Type},
        End_Thread},
    {Defaults,        Every_Other_Event,  {},                                       Defaults},

    {End_Thread,      Master_Event,
        {Free_All_Server_Resources, Prepare_To_Close_Master_Socket, Close_Master_Socket,
         Terminate_The_Thread},
        End_Thread},
    {End_Thread,      Client_Event,     {Cancel_Data_Thread, Terminate_The_Thread}, End_Thread},
};

// The master's waiting states drop what would end a connection: its own
// "_CANCEL" of a restart, a retry, a data agent's error, and (but while
// listening) the socket agent's reports on a listener that is closed or
// not there.
constexpr Row master_quiet_rows[] = {
    {Master_Disabled, Cancel_Event,       {}, Master_Disabled},
    {Master_Disabled, Sock_Retry_Event,   {}, Master_Disabled},
    {Master_Disabled, Sock_Closed_Event,  {}, Master_Disabled},
    {Master_Disabled, Sock_Error_Event,   {}, Master_Disabled},
    {Master_Disabled, Sock_Timeout_Event, {}, Master_Disabled},
    {Master_Disabled, Error_Event,        {}, Master_Disabled},
};
// The rows are written for Master_Disabled but serve these three states, and each state has to
// stay where it is when it drops an event. Master_Input has rows of its own for Sock_Closed_Event,
// Sock_Error_Event and Sock_Timeout_Event; those must win, because the end of the listener ends
// the service. Without the quiet rows the "_CANCEL" of a restart would reach the Defaults row and
// end the master while it waits in Master_Restart. Shutdown_Event is left out on purpose of these
// rows, so that it still ends the master from Master_Input and Master_Restart through Defaults.
constexpr State master_quiet_states[] = {Master_Disabled, Master_Input, Master_Restart};

// Each Before state waits for its reply's write, then reads a line; a line
// already read behind the last one is taken at once.
constexpr Row before_rows[] = {
    {Before_User,     Ok_Event,
        {Prepare_To_Get_Input, Set_Time_Out, Wait_For_Socket_Input, Dialog_Call},
        Client_Input},
};
// The four states share the way into Client_Input but not the way out. Dialog_Call keeps the
// calling state, and when the line is complete Return_Event meets that state's own row, which runs
// Get_Ftp_Command and moves to the matching Expect state. After USER, for example, the path is
// Before_Password, Client_Input, Before_Password again with Return_Event, then Expect_Password,
// where PASS gives Password_Event. A new Before state needs both an entry here and its own
// Return_Event row. The rename states make the same call from rows of their own, because they put
// a reply in front of it.
constexpr State before_states[] = {Before_User, Before_Password, Before_Password_Fake,
                                   Before_Command};

// An idle alarm that crossed its "FLUSH" is dropped wherever a connection
// does not wait for one.
constexpr Row alarm_quiet_rows[] = {
    {Before_User,     Timeout_Event,    {},                                         Before_User},
};
// Set_Time_Out starts the idle alarm on the way into Client_Input and Flush_Time_Out withdraws it
// once a line is complete, but an alarm already sent can still arrive afterwards, in one of these
// ten states. Dropping it leaves the state as it was, so Before_Command, for example, goes on
// waiting for the Ok_Event of its reply. Client_Input and Failed_Password are absent because a
// Timeout_Event means something there: the first starts its row with Check_Idle_Alarm, the second
// with Check_Refusal_Alarm. A new state on the path between two commands should be added here too.
constexpr State alarm_quiet_states[] = {
    Before_User, Before_Password, Before_Password_Fake, Before_Command, Expect_User,
    Expect_Password, Expect_Password_Fake, Expect_Command, Have_User, Have_Password};

// What each state before the login takes alike.
constexpr Row login_rows[] = {
    {Expect_User,     User_Event,
        {Resolve_User_Virtual_Host, Check_User_Profile},
        Have_User},
    {Expect_User,     Quit_Event,
        {Write_Closing_Connection, Check_Socket_Type},
        End_Thread},
    {Expect_User,     Invalid_Event,    {Write_Invalid_Command},                    Before_User},
    {Expect_User,     Unsupported_Event, {Write_Unsupported_Command},               Before_User},
    // The host USER name@host chose refuses the client's address.
    {Expect_User,     Unauthorised_Event,
        {Write_Service_Unavailable, Check_Socket_Type},
        End_Thread},
};
// In these three states nobody is logged in yet, so USER may be repeated and starts the login
// again through Have_User, choosing the host afresh each time. After the login USER takes the row
// in Expect_Command instead, which checks the profile without resolving a host. An unknown or
// unsupported verb leads to Before_User from all three, so a client that sends one in place of
// PASS has to send USER again; HELP and NOOP have rows of their own in each state and keep its
// place. QUIT ends the connection here without the log entry that it writes after a login.
constexpr State login_states[] = {Expect_User, Expect_Password, Expect_Password_Fake};

// What both transfer states take alike; the rest waits for the transfer's end.
constexpr Row transfer_rows[] = {
    {Uploading_File,  Connected_Event,  {Flush_Time_Out, Write_Data_Connected},     Uploading_File},
    {Uploading_File,  Error_Event,
        {Check_If_Temporary_File, Set_Transfer_Failed, Get_Uploaded_File_Size,
         Write_Entry_To_Logfile, Write_Transfer_Reply},
        Before_Command},
    {Uploading_File,  Input_Ok_Event,
        {Read_Ftp_Request, Check_If_More_Input, Keep_Transfer_Record, Dialog_Call,
         Get_Ftp_Command},
        Transfer_Command},
    {Uploading_File,  Sock_Retry_Event, {Wait_For_Socket_Input},                    Uploading_File},
    {Uploading_File,  Abort_Event,      {},                                         Aborting_Transfer},
};
// The rows are written for Uploading_File, and a download must come back to Downloading_File where
// they come back to Uploading_File. End_Event is not shared, since only an upload's end measures
// the file and checks the quotas. The shared Error_Event row runs Get_Uploaded_File_Size for a
// download as well, so that module has to cope with a transfer that is not an upload. Abort_Event
// has no modules because ABOR was already passed to the data agent in Transfer_Command; the event
// only moves the thread on to Aborting_Transfer, where Aborted_Event, the data agent's answer, is
// awaited.
constexpr State transfer_states[] = {Uploading_File, Downloading_File};
// clang-format on

// The verbs of the command table that a state may not take: 503, and the
// client goes on where it stood (before or after the login).
constexpr Event refused_commands[] = {
    Abort_Event,   Append_Event,      Cdup_Event,      Cwd_Event,       Delete_Event,
    Help_Event,    List_Event,        Mkdir_Event,     Mode_Event,      Names_Event,
    Noop_Event,    Passive_Event,     Password_Event,  Port_Event,      Pwd_Event,
    Reinit_Event,  Rename_From_Event, Rename_To_Event, Restart_Event,   Retrieve_Event,
    Rmdir_Event,   Size_Event,        Store_Event,     Structure_Event, System_Event,
    Type_Event,
};
// Makes one refusal row for each verb in refused_commands, so that a verb added to that list is
// refused both before and after the login. Written is the state the rows are made for and Next the
// state the client goes on in after the 503. The list holds 26 of the 29 events the command table
// can give; User_Event, Quit_Event and Unsupported_Event are missing because the login states and
// Expect_Command each have rows for them.
template <State Written, State Next> struct Refusals {
    // Sized from the list, so the two cannot drift apart. The empty braces give each row a value
    // before the constructor's body fills it; before C++20 a constexpr constructor may not leave a
    // member uninitialised.
    Row rows[std::size(refused_commands)]{};
    // Runs while the program is compiled, because the objects below are constexpr. The finished
    // rows can therefore serve as input to dialog_expand, which takes its tables as template
    // arguments.
    constexpr Refusals() {
        // With Expect_User and Before_User, the first pass writes the row that answers ABOR in
        // Expect_User with Write_Unexpected_Command and goes on in Before_User; the last pass does
        // the same for TYPE.
        for (size_t i = 0; i < std::size(refused_commands); i++)
            rows[i] = Row{Written, refused_commands[i], {Write_Unexpected_Command}, Next};
    }
};
// Next has to be Before_User here. A verb that the login states did not cover would fall to the
// Defaults rows, whose refusals go on in Before_Command, the state of a client that has logged in.
// Some of these rows overlap rows that a login state has of its own, and those come first: HELP
// and NOOP in all three states, PASS in Expect_Password and Expect_Password_Fake. In Expect_User,
// PASS is refused with 503 because no user has been named. A "PWD" sent in place of the password
// is refused as well, and USER is then needed again.
constexpr Refusals<Expect_User, Before_User> login_refusals{};
// Written for Defaults, these rows act where a state has no row for the verb. In Expect_Command
// that leaves three: ABOR with no transfer to stop, PASS after the login, and RNTO without an RNFR
// before it. Expect_Rename_To relies on them more: a "CWD /pub" sent after RNFR finds no row
// there, is answered 503 without changing the directory, and the client goes on in Before_Command
// with the rename dropped.
constexpr Refusals<Defaults, Before_Command> command_refusals{};
// A list of one, because a shared entry pairs its rows with a list of states. The rows are made
// for Defaults already, so they are taken as they stand.
constexpr State defaults_state[] = {Defaults};

// Every command but ABOR during a transfer: 503, and the transfer goes on.
constexpr Event transfer_refused[] = {
    Append_Event,  Cdup_Event,      Cwd_Event,       Delete_Event,  Help_Event,     List_Event,
    Mkdir_Event,   Mode_Event,      Names_Event,     Noop_Event,    Passive_Event,  Password_Event,
    Port_Event,    Pwd_Event,       Quit_Event,      Reinit_Event,  Rename_From_Event,
    Rename_To_Event, Restart_Event, Retrieve_Event,  Rmdir_Event,   Size_Event,     Store_Event,
    Structure_Event, System_Event,  Type_Event,      User_Event,
};
// A refusal during a transfer needs more than the 503 that Refusals writes: the control line must
// be made ready for the next command, and the thread must go back to the upload or download it
// came from. The state is the same for each row, so no template is needed. The list of verbs
// differs as well: ABOR is left out because it is obeyed here, while QUIT and USER are added,
// since neither may end or replace the session while the data agent is still moving a file.
struct TransferRefusals {
    // One row for each listed verb, 27 in all. With the rows Transfer_Command has of its own for
    // Abort_Event and Unsupported_Event they cover the 29 events of the command table;
    // Invalid_Event, for a verb outside that table, has its own row too.
    Row rows[std::size(transfer_refused)]{};
    // Fills the rows at compile time, as Refusals does, so that the table can be handed to
    // dialog_expand.
    constexpr TransferRefusals() {
        // The order of the four modules matters. The 503 comes first, then the input buffer is
        // prepared and the socket watched again, and Return_To_Transfer comes last because it
        // takes the thread back to the state kept by Dialog_Call. Without Wait_For_Socket_Input no
        // further Input_Ok_Event would be asked for, and a later ABOR would go unread until the
        // transfer was over. Set_Time_Out is absent, unlike in before_rows: a client that is
        // silent during a long transfer is not idle, and the transfer states have no row for an
        // idle alarm.
        for (size_t i = 0; i < std::size(transfer_refused); i++)
            rows[i] = Row{Transfer_Command, transfer_refused[i],
                          {Write_Unexpected_Command, Prepare_To_Get_Input, Wait_For_Socket_Input,
                           Return_To_Transfer},
                          Transfer_Command};
    }
};
// The single set of these rows. For a "QUIT" typed during a download it holds the row that answers
// 503 and returns to Downloading_File, so the client has to send QUIT again when the transfer has
// ended.
constexpr TransferRefusals transfer_refusals{};
// Only Transfer_Command is listed: the verb is looked up while the thread is in that state, not in
// Uploading_File or Downloading_File, whose rows see just the arrival of input and, after ABOR,
// Abort_Event.
constexpr State transfer_command_state[] = {Transfer_Command};

// Each entry gives its rows to each state in its list: the 26 login refusals for three states
// stand for 78 rows, the five transfer rows for two states for 10. Where a state has its own row
// for the same event, the own row has to prevail, as for HELP in Expect_User or Sock_Closed_Event
// in Master_Input. Between the entries themselves no state gets the same event twice, and a new
// row should keep it so, since nothing here says which would win. A table that is not entered here
// has no effect on the dialog.
constexpr utl::dialog_share<Row> shared_rows[] = {
    {master_quiet_rows, master_quiet_states},
    {before_rows, before_states},
    {alarm_quiet_rows, alarm_quiet_states},
    {login_rows, login_states},
    {login_refusals.rows, login_states},
    {command_refusals.rows, defaults_state},
    {transfer_rows, transfer_states},
    {transfer_refusals.rows, transfer_command_state},
};

// The finished table, worked out by the compiler from both sources; it is a reference, so no
// second copy is made. It stands last because each table it draws on must be complete by then.
// krnftpc.cpp passes it through dialog_agent_form to agent_define. To trace one command through
// it: "REST 100" after the login gives Restart_Event in Expect_Command, Set_Restart_Position
// stores 100 and sets the reply to 350, Write_Return_Message follows, and the thread waits in
// Before_Command for the write to finish before it reads the next line.
constexpr const auto &rows = utl::dialog_expand<own_rows, shared_rows>;

} // namespace krnftpc_dlg
} // namespace
