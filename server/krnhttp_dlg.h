// The HTTP agent's dialog: one master thread ("main") that listens, accepts,
// refreshes and restarts, and one thread per connection. The thread kind of
// each (Master-Event or Client-Event) chooses its end in End-Thread.
//
// The modules live in several files of the agent (namespace krnhttp). Rows
// that several states take alike are written once: the master's two states
// share theirs, and the connection states share the rows of the superstate
// Client (every error answer ends the connection). A state's own row for
// an event replaces the shared one.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

// A row's own state stays in thread->state while its modules run, and some modules act on it.
// body_joins_header lets a small file go out with the header in Get_Range_Header and
// Get_Range_If_Header, and program output in Wait_For_Cgi and Wait_For_Filter. awaits_transfer
// makes Send_File_To_Browser wait in the multipart, restart and kill states of Process_Wsx. Moving
// such a row to another state therefore changes how its answer is sent, though its modules are the
// same. A new connection state also has to be named in client_states to get the shared error
// answers.
#define KRNHTTP_STATES(X)                                                                          \
    X(After_Init)                                                                                  \
    X(Master_Input)                                                                                \
    X(Master_Restart)                                                                              \
    X(Client)                                                                                      \
    X(Client_Input)                                                                                \
    X(Have_Client_Request)                                                                         \
    X(Execute_Http_Request)                                                                        \
    X(Process_Http_Get)                                                                            \
    X(Have_Type_Of_Get)                                                                            \
    X(Trying_To_Get_File)                                                                          \
    X(Get_Range_Header)                                                                            \
    X(Get_Range_If_Header)                                                                         \
    X(Have_Range_To_Send)                                                                          \
    X(After_Sending_Range)                                                                         \
    X(Process_Http_Post)                                                                           \
    X(Process_Http_Update)                                                                         \
    X(Have_Type_Of_Update)                                                                         \
    X(Trying_To_Update)                                                                            \
    X(After_Sending_File)                                                                          \
    X(Trying_To_Get_Dir)                                                                           \
    X(Have_Default)                                                                                \
    X(Have_Type_Of_Cgi)                                                                            \
    X(Before_Running_Cgi)                                                                          \
    X(Wait_For_Cgi)                                                                                \
    X(Have_Type_Of_Filter)                                                                         \
    X(Trying_To_Get_Filter)                                                                        \
    X(Wait_For_Filter)                                                                             \
    X(Trying_To_Get_Wsx)                                                                           \
    X(Wait_For_Wsx)                                                                                \
    X(Process_Wsx_Done)                                                                            \
    X(Process_Wsx_Multipart)                                                                       \
    X(Process_Wsx_Restart)                                                                         \
    X(Process_Wsx_Kill)                                                                            \
    X(Request_Finished)                                                                            \
    X(Defaults)                                                                                    \
    X(End_Thread)

// What an event means depends on the state that receives it. Not_Found_Event is a 404 answer in
// the shared Client rows, but in Get_Range_Header it says there is no range to serve and the whole
// file goes out, in Have_Default it leads to a directory listing, and in Have_Type_Of_Update the
// update goes on to its access check. A module that sets the_next_event or raises an exception
// must therefore suit each state whose rows name it. Master_Event and Client_Event also serve as
// thread kinds: write_header compares tcb->thread_kind with Client_Event before it takes a host.
#define KRNHTTP_EVENTS(X)                                                                          \
    X(Bad_Request_Event)                                                                           \
    X(Cancel_Event)                                                                                \
    X(Cgi_Event)                                                                                   \
    X(Client_Event)                                                                                \
    X(Close_Event)                                                                                 \
    X(Directory_Event)                                                                             \
    X(Error_Event)                                                                                 \
    X(Exception_Event)                                                                             \
    X(Executable_Event)                                                                            \
    X(Fatal_Event)                                                                                 \
    X(File_Event)                                                                                  \
    X(Filter_Event)                                                                                \
    X(Finished_Event)                                                                              \
    X(Forbidden_Event)                                                                             \
    X(Get_Request_Event)                                                                           \
    X(Html_Event)                                                                                  \
    X(Internal_Error_Event)                                                                        \
    X(Master_Event)                                                                                \
    X(Modified_Event)                                                                              \
    X(More_Event)                                                                                  \
    X(New_Ssl_Client_Event)                                                                        \
    X(Not_Found_Event)                                                                             \
    X(Not_Implemented_Event)                                                                       \
    X(Not_Modified_Event)                                                                          \
    X(Ok_Event)                                                                                    \
    X(Overloaded_Event)                                                                            \
    X(Post_Event)                                                                                  \
    X(Post_Request_Event)                                                                          \
    X(Precondition_Event)                                                                          \
    X(Redirect_Event)                                                                              \
    X(Restart_Event)                                                                               \
    X(Shutdown_Event)                                                                              \
    X(Sock_Closed_Event)                                                                           \
    X(Sock_Error_Event)                                                                            \
    X(Sock_Retry_Event)                                                                            \
    X(Sock_Timeout_Event)                                                                          \
    X(Ssl_Error_Event)                                                                             \
    X(Ssl_Open_Event)                                                                              \
    X(Timer_Event)                                                                                 \
    X(Too_Large_Event)                                                                             \
    X(Unauthorized_Event)                                                                          \
    X(Update_Request_Event)                                                                        \
    X(Wsx_Event)                                                                                   \
    X(Wsx_Binary_Event)                                                                            \
    X(Wsx_Cancel_Event)                                                                            \
    X(Wsx_Error_Event)                                                                             \
    X(Wsx_Install_Event)                                                                           \
    X(Wsx_Kill_Event)                                                                              \
    X(Wsx_Multi_Event)                                                                             \
    X(Wsx_Multibin_Event)                                                                          \
    X(Wsx_Ok_Event)                                                                                \
    X(Wsx_Redirect_Event)                                                                          \
    X(Wsx_Restart_Event)

// Each pair ties the name used in the rows to the function that does the work. Modules hand
// results on through the tcb, so their order in a row matters. Write_Http_Header sets body_sent
// when a small file went out with the header, and Send_File_To_Browser must follow it to clear the
// flag and finish without a second transfer. Write_Http_Range_Footer looks ahead from range_cursor
// without moving it, so it goes before Get_Next_Range_Specifier: with two ranges, the other order
// would use up the second one and put the closing delimiter after the first part.
#define KRNHTTP_MODULES(X)                                                                         \
    X(Open_Server_Log_File, open_server_log_file)                                                  \
    X(Load_Virtual_Hosts, load_virtual_hosts)                                                      \
    X(Check_Rootdir_Exists, check_rootdir_exists)                                                  \
    X(Open_Ssl_Socket_If_Needed, open_ssl_socket_if_needed)                                        \
    X(Open_Master_Socket, open_master_socket)                                                      \
    X(Set_Server_Process_State, set_server_process_state)                                          \
    X(Wait_For_Socket_Input, wait_for_socket_input)                                                \
    X(Prepare_Client_Thread, prepare_client_thread)                                                \
    X(Prepare_To_Read_Request, prepare_to_read_request)                                            \
    X(Read_Input_From_Socket, read_input_from_socket)                                              \
    X(Accept_Client_Connection, accept_client_connection)                                          \
    X(Create_Ssl_Child_Thread, create_ssl_child_thread)                                            \
    X(Reload_Config_If_Needed, reload_config_if_needed)                                            \
    X(Free_All_Server_Resources, free_all_server_resources)                                        \
    X(Kill_All_Active_Connections, kill_all_active_connections)                                    \
    X(Prepare_To_Close_Master_Socket, prepare_to_close_master_socket)                              \
    X(Wait_For_Connections_To_Close, wait_for_connections_to_close)                                \
    X(Signal_Socket_Closed, signal_socket_closed)                                                  \
    X(Check_Socket_Type, check_socket_type)                                                        \
    X(Get_Ssl_Master_Port, get_ssl_master_port)                                                    \
    X(Install_Wsx_Alias, install_wsx_alias)                                                        \
    X(Cancel_Wsx_Alias, cancel_wsx_alias)                                                          \
    X(Close_Master_Socket, close_master_socket)                                                    \
    X(Reload_Config_If_Changed, reload_config_if_changed)                                          \
    X(Restart_Ftp_Server_If_Reqd, restart_ftp_server_if_reqd)                                      \
    X(Restart_Ssl_Agent_If_Reqd, restart_ssl_agent_if_reqd)                                        \
    X(Reject_Client_Connection, reject_client_connection)                                          \
    X(Signal_Socket_Error, signal_socket_error)                                                    \
    X(Terminate_The_Thread, terminate_the_thread)                                                  \
    X(Write_Http_Header, write_http_header)                                                        \
    X(Signal_Bad_Request, signal_bad_request)                                                      \
    X(Signal_Url_Unauthorized, signal_url_unauthorized)                                            \
    X(Signal_Url_Forbidden, signal_url_forbidden)                                                  \
    X(Signal_Url_Not_Found, signal_url_not_found)                                                  \
    X(Signal_Too_Large, signal_too_large)                                                          \
    X(Signal_Internal_Error, signal_internal_error)                                                \
    X(Signal_Not_Implemented, signal_not_implemented)                                              \
    X(Signal_Overloaded, signal_overloaded)                                                        \
    X(Read_Http_Request_Next, read_http_request_next)                                              \
    X(Check_If_Request_Complete, check_if_request_complete)                                        \
    X(Parse_Http_Request, parse_http_request)                                                      \
    X(Resolve_Virtual_Hostname, resolve_virtual_hostname)                                          \
    X(Check_Client_Ip_Allowed, check_client_ip_allowed)                                            \
    X(Read_Http_Posted_Data, read_http_posted_data)                                                \
    X(Get_Url_Type, get_url_type)                                                                  \
    X(Check_File_Or_Directory, check_file_or_directory)                                            \
    X(Check_If_Protected, check_if_protected)                                                      \
    X(Check_For_Conditional_Get, check_for_conditional_get)                                        \
    X(Look_For_Range_Header, look_for_range_header)                                                \
    X(Signal_Not_Modified, signal_not_modified)                                                    \
    X(Check_If_Keep_Alive, check_if_keep_alive)                                                    \
    X(Signal_Precondition, signal_precondition)                                                    \
    X(Look_For_Range_If_Header, look_for_range_if_header)                                          \
    X(Send_File_To_Browser, send_file_to_browser)                                                  \
    X(Signal_Partial_Content, signal_partial_content)                                              \
    X(Get_Next_Range_Specifier, get_next_range_specifier)                                          \
    X(Write_Http_Range_Header, write_http_range_header)                                            \
    X(Write_Http_Range_Body, write_http_range_body)                                                \
    X(Write_Http_Range_Footer, write_http_range_footer)                                            \
    X(Update_Resource_From_Request, update_resource_from_request)                                  \
    X(Get_Default_Web_Page, get_default_web_page)                                                  \
    X(Make_Directory_Listing, make_directory_listing)                                              \
    X(Create_Cgi_Process, create_cgi_process)                                                      \
    X(Wait_Process_End, wait_process_end)                                                          \
    X(Close_Child_Process, close_child_process)                                                    \
    X(Reparse_Process_Output, reparse_process_output)                                              \
    X(Create_Filter_Process, create_filter_process)                                                \
    X(Pass_Request_To_Wsx_Agent, pass_request_to_wsx_agent)                                        \
    X(Get_Wsx_Return_Fields, get_wsx_return_fields)                                                \
    X(Get_Wsx_Bin_Return_Fields, get_wsx_bin_return_fields)                                        \
    X(Get_Wsx_Error_Fields, get_wsx_error_fields)                                                  \
    X(Get_Wsx_Redirect_Fields, get_wsx_redirect_fields)                                            \
    X(Reparse_Http_Body, reparse_http_body)                                                        \
    X(Write_Http_Body, write_http_body)                                                            \
    X(Send_Master_Thread_Restart, send_master_thread_restart)                                      \
    X(Send_Master_Thread_Shutdown, send_master_thread_shutdown)                                    \
    X(Partial_Clear_Http_Context, partial_clear_http_context)                                      \
    X(Shutdown_The_Application, shutdown_the_application)                                          \
    X(Flush_Socket_Requests, flush_socket_requests)                                                \
    X(Wait_For_Part_Sent, wait_for_part_sent)

// The tables below are built from the state, event and module names of the three lists, so this
// line stands before them, and a name has to be in its list before a row can use it. The names
// also reach the agent's own code, which compares thread->state with them and assigns them to
// the_next_event. The modules a row holds can change the answer itself: write_header asks
// list_ends_thread about the row being run and turns keep_alive off when the thread ends there,
// whereas a row that closes with Check_If_Keep_Alive leaves that choice to the request's context.
DIALOG_DECLARE_IN(krnhttp, krnhttp_dlg, MODULE_FN, KRNHTTP_STATES, KRNHTTP_EVENTS, KRNHTTP_MODULES)

namespace {
namespace krnhttp_dlg {

// clang-format off
constexpr Row own_rows[] = {
    // -- The master ----------------------------------------------------------------
    {After_Init, Master_Event,
        {Open_Server_Log_File, Load_Virtual_Hosts, Check_Rootdir_Exists,
         Open_Ssl_Socket_If_Needed, Open_Master_Socket, Set_Server_Process_State,
         Wait_For_Socket_Input},
        Master_Input},
    {After_Init, Sock_Retry_Event,
        {Open_Master_Socket, Set_Server_Process_State, Wait_For_Socket_Input},
        Master_Input},

    {Master_Input, Ok_Event,
        {Accept_Client_Connection, Wait_For_Socket_Input},
        Master_Input},
    {Master_Input, Timer_Event,
        {Reload_Config_If_Needed},
        Master_Input},
    {Master_Restart, Ok_Event,
        {Reject_Client_Connection, Wait_For_Socket_Input},
        Master_Restart},
    {Master_Restart, Timer_Event,
        {Close_Master_Socket, Reload_Config_If_Changed, Open_Server_Log_File, Load_Virtual_Hosts,
         Check_Rootdir_Exists, Restart_Ftp_Server_If_Reqd, Restart_Ssl_Agent_If_Reqd,
         Open_Ssl_Socket_If_Needed, Open_Master_Socket, Wait_For_Socket_Input},
        Master_Input},

    // -- A connection: reading the request ----------------------------------------------
    // The request is checked on its header alone; its body is read by the
    // first module of the handler's row (Read-Http-Posted-Data), so that a
    // refused request is answered before any of its body is taken. The
    // next request may already be in the buffer when one is finished.
    {After_Init, Client_Event,
        {Prepare_Client_Thread, Prepare_To_Read_Request, Read_Input_From_Socket},
        Client_Input},

    {Client_Input, Ok_Event,
        {Read_Http_Request_Next, Check_If_Request_Complete},
        Have_Client_Request},
    {Client_Input, Sock_Retry_Event,
        {Read_Input_From_Socket},
        Client_Input},

    {Have_Client_Request, Finished_Event,
        {Parse_Http_Request, Resolve_Virtual_Hostname, Check_Client_Ip_Allowed},
        Execute_Http_Request},
    {Have_Client_Request, More_Event,
        {Read_Input_From_Socket},
        Client_Input},

    // -- Typing the URL and checking the file ---------------------------------------
    {Execute_Http_Request, Get_Request_Event,
        {Get_Url_Type},
        Process_Http_Get},
    {Execute_Http_Request, Post_Request_Event,
        {Get_Url_Type},
        Process_Http_Post},
    {Execute_Http_Request, Update_Request_Event,
        {Get_Url_Type},
        Process_Http_Update},

    {Process_Http_Get, Html_Event,
        {Check_File_Or_Directory},
        Have_Type_Of_Get},
    {Process_Http_Get, Cgi_Event,
        {Check_File_Or_Directory},
        Have_Type_Of_Cgi},
    {Process_Http_Get, Filter_Event,
        {Check_File_Or_Directory},
        Have_Type_Of_Filter},
    {Process_Http_Get, Wsx_Event,
        {Check_If_Protected},
        Trying_To_Get_Wsx},

    {Process_Http_Post, Html_Event,
        {Signal_Bad_Request, Terminate_The_Thread},
        Process_Http_Post},
    {Process_Http_Post, Cgi_Event,
        {Check_File_Or_Directory},
        Have_Type_Of_Cgi},
    {Process_Http_Post, Filter_Event,
        {Check_File_Or_Directory},
        Have_Type_Of_Filter},
    {Process_Http_Post, Wsx_Event,
        {Check_If_Protected},
        Trying_To_Get_Wsx},

    {Process_Http_Update, Html_Event,
        {Check_File_Or_Directory},
        Have_Type_Of_Update},
    {Process_Http_Update, Cgi_Event,
        {Signal_Bad_Request, Terminate_The_Thread},
        Process_Http_Update},
    {Process_Http_Update, Filter_Event,
        {Signal_Bad_Request, Terminate_The_Thread},
        Process_Http_Update},
    {Process_Http_Update, Wsx_Event,
        {Signal_Bad_Request, Terminate_The_Thread},
        Process_Http_Update},

    {Have_Type_Of_Get, Directory_Event,
        {Check_If_Protected},
        Trying_To_Get_Dir},
    {Have_Type_Of_Get, File_Event,
        {Check_If_Protected},
        Trying_To_Get_File},
    {Have_Type_Of_Get, Executable_Event,
        {Check_If_Protected},
        Trying_To_Get_File},

    {Have_Type_Of_Cgi, Directory_Event,
        {Check_If_Protected},
        Trying_To_Get_Dir},
    {Have_Type_Of_Cgi, Executable_Event,
        {Check_If_Protected},
        Before_Running_Cgi},
    {Have_Type_Of_Cgi, File_Event,
        {Check_If_Protected},
        Trying_To_Get_File},

    {Have_Type_Of_Filter, Directory_Event,
        {Check_If_Protected},
        Trying_To_Get_Dir},
    {Have_Type_Of_Filter, File_Event,
        {Check_If_Protected},
        Trying_To_Get_Filter},
    {Have_Type_Of_Filter, Executable_Event,
        {Check_If_Protected},
        Trying_To_Get_Filter},

    {Have_Type_Of_Update, File_Event,
        {Check_If_Protected},
        Trying_To_Update},
    {Have_Type_Of_Update, Not_Found_Event,
        {Check_If_Protected},
        Trying_To_Update},
    {Have_Type_Of_Update, Directory_Event,
        {Signal_Url_Forbidden, Terminate_The_Thread},
        Have_Type_Of_Update},
    {Have_Type_Of_Update, Executable_Event,
        {Signal_Url_Forbidden, Terminate_The_Thread},
        Have_Type_Of_Update},

    // -- Files and ranges ------------------------------------------------------------
    {Trying_To_Get_File, Ok_Event,
        {Read_Http_Posted_Data, Check_For_Conditional_Get, Look_For_Range_Header},
        Get_Range_Header},
    {Trying_To_Get_File, Not_Modified_Event,
        {Signal_Not_Modified, Check_If_Keep_Alive},
        Request_Finished},
    {Trying_To_Get_File, Precondition_Event,
        {Signal_Precondition, Check_If_Keep_Alive},
        Request_Finished},

    {Get_Range_Header, Not_Found_Event,
        {Write_Http_Header, Send_File_To_Browser},
        After_Sending_File},
    {Get_Range_Header, Ok_Event,
        {Look_For_Range_If_Header},
        Get_Range_If_Header},

    {Get_Range_If_Header, Modified_Event,
        {Write_Http_Header, Send_File_To_Browser},
        After_Sending_File},
    {Get_Range_If_Header, Ok_Event,
        {Signal_Partial_Content, Get_Next_Range_Specifier},
        Have_Range_To_Send},

    {Have_Range_To_Send, More_Event,
        {Write_Http_Range_Header, Write_Http_Range_Body},
        After_Sending_Range},
    {Have_Range_To_Send, Finished_Event,
        {Check_If_Keep_Alive},
        Request_Finished},

    {After_Sending_Range, Finished_Event,
        {Write_Http_Range_Footer, Get_Next_Range_Specifier},
        Have_Range_To_Send},

    {Trying_To_Update, Ok_Event,
        {Read_Http_Posted_Data, Update_Resource_From_Request, Write_Http_Header, Check_If_Keep_Alive},
        Request_Finished},

    {After_Sending_File, Finished_Event,
        {Check_If_Keep_Alive},
        Request_Finished},

    // -- Directories -----------------------------------------------------------------
    {Trying_To_Get_Dir, Ok_Event,
        {Read_Http_Posted_Data, Get_Default_Web_Page},
        Have_Default},

    {Have_Default, File_Event,
        {Get_Url_Type},
        Process_Http_Get},
    {Have_Default, Not_Found_Event,
        {Make_Directory_Listing, Write_Http_Header, Send_File_To_Browser},
        After_Sending_File},

    // -- CGI and filter programs -----------------------------------------------------
    {Before_Running_Cgi, Ok_Event,
        {Read_Http_Posted_Data, Create_Cgi_Process, Wait_Process_End},
        Wait_For_Cgi},

    {Wait_For_Cgi, Timer_Event,
        {Wait_Process_End},
        Wait_For_Cgi},
    {Wait_For_Cgi, Finished_Event,
        {Close_Child_Process, Reparse_Process_Output, Write_Http_Header, Send_File_To_Browser},
        After_Sending_File},
    {Wait_For_Cgi, Redirect_Event,
        {Get_Url_Type},
        Process_Http_Get},
    {Wait_For_Cgi, Error_Event,
        {Close_Child_Process, Write_Http_Header, Terminate_The_Thread},
        Wait_For_Cgi},

    {Trying_To_Get_Filter, Ok_Event,
        {Read_Http_Posted_Data, Create_Filter_Process, Wait_Process_End},
        Wait_For_Filter},

    {Wait_For_Filter, Timer_Event,
        {Wait_Process_End},
        Wait_For_Filter},
    {Wait_For_Filter, Finished_Event,
        {Close_Child_Process, Reparse_Process_Output, Write_Http_Header, Send_File_To_Browser},
        After_Sending_File},
    {Wait_For_Filter, Redirect_Event,
        {Get_Url_Type},
        Process_Http_Get},
    {Wait_For_Filter, Error_Event,
        {Close_Child_Process, Write_Http_Header, Terminate_The_Thread},
        Wait_For_Filter},

    // -- Extension agents ------------------------------------------------------------
    {Trying_To_Get_Wsx, Ok_Event,
        {Read_Http_Posted_Data, Pass_Request_To_Wsx_Agent},
        Wait_For_Wsx},

    {Wait_For_Wsx, Wsx_Ok_Event,
        {Get_Wsx_Return_Fields},
        Process_Wsx_Done},
    {Wait_For_Wsx, Wsx_Binary_Event,
        {Get_Wsx_Bin_Return_Fields},
        Process_Wsx_Done},
    {Wait_For_Wsx, Wsx_Multi_Event,
        {Get_Wsx_Return_Fields},
        Process_Wsx_Multipart},
    {Wait_For_Wsx, Wsx_Multibin_Event,
        {Get_Wsx_Bin_Return_Fields},
        Process_Wsx_Multipart},
    {Wait_For_Wsx, Wsx_Restart_Event,
        {Get_Wsx_Return_Fields},
        Process_Wsx_Restart},
    {Wait_For_Wsx, Wsx_Kill_Event,
        {Get_Wsx_Return_Fields},
        Process_Wsx_Kill},
    {Wait_For_Wsx, Wsx_Error_Event,
        {Get_Wsx_Error_Fields, Write_Http_Header, Terminate_The_Thread},
        Wait_For_Wsx},
    {Wait_For_Wsx, Wsx_Redirect_Event,
        {Get_Wsx_Redirect_Fields, Write_Http_Header, Terminate_The_Thread},
        Wait_For_Wsx},

    {Process_Wsx_Done, Wsx_Ok_Event,
        {Reparse_Http_Body, Write_Http_Header, Write_Http_Body, Check_If_Keep_Alive},
        Request_Finished},
    {Process_Wsx_Done, Wsx_Redirect_Event,
        {Reparse_Process_Output, Write_Http_Header, Send_File_To_Browser},
        After_Sending_File},
    {Process_Wsx_Done, Redirect_Event,
        {Get_Url_Type},
        Process_Http_Get},

    // A part is sent whole before the next reply is taken up.
    {Process_Wsx_Multipart, Wsx_Ok_Event,
        {Reparse_Http_Body, Write_Http_Header, Write_Http_Body, Wait_For_Part_Sent},
        Wait_For_Wsx},
    {Process_Wsx_Multipart, Wsx_Redirect_Event,
        {Reparse_Process_Output, Write_Http_Header, Send_File_To_Browser, Wait_For_Part_Sent},
        Wait_For_Wsx},
    {Process_Wsx_Multipart, Redirect_Event,
        {Get_Url_Type},
        Process_Http_Get},

    {Process_Wsx_Restart, Wsx_Ok_Event,
        {Reparse_Http_Body, Write_Http_Header, Write_Http_Body, Send_Master_Thread_Restart,
         Terminate_The_Thread},
        Process_Wsx_Restart},
    {Process_Wsx_Restart, Wsx_Redirect_Event,
        {Reparse_Process_Output, Write_Http_Header, Send_File_To_Browser,
         Send_Master_Thread_Restart, Terminate_The_Thread},
        Process_Wsx_Restart},
    {Process_Wsx_Restart, Redirect_Event,
        {Get_Url_Type},
        Process_Http_Get},

    {Process_Wsx_Kill, Wsx_Ok_Event,
        {Reparse_Http_Body, Write_Http_Header, Write_Http_Body, Send_Master_Thread_Shutdown,
         Terminate_The_Thread},
        Process_Wsx_Kill},
    {Process_Wsx_Kill, Wsx_Redirect_Event,
        {Reparse_Process_Output, Write_Http_Header, Send_File_To_Browser,
         Send_Master_Thread_Shutdown, Terminate_The_Thread},
        Process_Wsx_Kill},
    {Process_Wsx_Kill, Redirect_Event,
        {Get_Url_Type},
        Process_Http_Get},

    // -- The next request, or the end -------------------------------------------------
    {Request_Finished, Ok_Event,
        {Partial_Clear_Http_Context, Check_If_Request_Complete},
        Have_Client_Request},
    {Request_Finished, Close_Event,
        {Terminate_The_Thread},
        Request_Finished},

    // -- Every thread ------------------------------------------------------------------
    {Defaults, Shutdown_Event,
        {Check_Socket_Type},
        End_Thread},
    {Defaults, Cancel_Event,
        {Check_Socket_Type},
        End_Thread},
    {Defaults, Exception_Event,
        {Check_Socket_Type},
        End_Thread},
    {Defaults, Sock_Closed_Event,
        {Check_Socket_Type},
        End_Thread},
    {Defaults, Sock_Retry_Event,
        {Check_Socket_Type},
        End_Thread},
    {Defaults, Sock_Timeout_Event,
        {Check_Socket_Type},
        End_Thread},
    {Defaults, Sock_Error_Event,
        {Signal_Socket_Error, Check_Socket_Type},
        End_Thread},
    // The SSL agent's error ends a secure connection in any state, as a
    // closed socket ends a plain one.
    {Defaults, Ssl_Error_Event,
        {Check_Socket_Type},
        End_Thread},
    {Defaults, Fatal_Event,
        {Free_All_Server_Resources, Shutdown_The_Application, Terminate_The_Thread},
        Defaults},
    {Defaults, Every_Other_Event,
        {},
        Defaults},

    {End_Thread, Client_Event,
        {Flush_Socket_Requests, Terminate_The_Thread},
        End_Thread},
    {End_Thread, Master_Event,
        {Free_All_Server_Resources, Shutdown_The_Application, Prepare_To_Close_Master_Socket,
         Close_Master_Socket, Terminate_The_Thread},
        End_Thread},
};

// The rows of the superstate Client, each ending the connection.
constexpr Row client_rows[] = {
    {Client, Bad_Request_Event,     {Signal_Bad_Request, Terminate_The_Thread},      Client},
    {Client, Error_Event,           {Write_Http_Header, Terminate_The_Thread},       Client},
    {Client, Forbidden_Event,       {Signal_Url_Forbidden, Terminate_The_Thread},    Client},
    {Client, Internal_Error_Event,  {Signal_Internal_Error, Terminate_The_Thread},   Client},
    {Client, Not_Found_Event,       {Signal_Url_Not_Found, Terminate_The_Thread},    Client},
    {Client, Not_Implemented_Event, {Signal_Not_Implemented, Terminate_The_Thread},  Client},
    {Client, Overloaded_Event,      {Signal_Overloaded, Terminate_The_Thread},       Client},
    {Client, Too_Large_Event,       {Signal_Too_Large, Terminate_The_Thread},        Client},
    {Client, Unauthorized_Event,    {Signal_Url_Unauthorized, Terminate_The_Thread}, Client},
    {Client, Sock_Error_Event,      {Signal_Socket_Error, Terminate_The_Thread},     Client},
    {Client, Sock_Closed_Event,     {Terminate_The_Thread},                          Client},
    {Client, Sock_Timeout_Event,    {Terminate_The_Thread},                          Client},
    {Client, Sock_Retry_Event,      {Terminate_The_Thread},                          Client},
    {Client, Ssl_Error_Event,       {Terminate_The_Thread},                          Client},
};

// The states that take the Client rows.
constexpr State client_states[] = {
    Client,               Client_Input,        Have_Client_Request,
    Execute_Http_Request, Process_Http_Get,    Have_Type_Of_Get,
    Trying_To_Get_File,   Process_Http_Post,   Process_Http_Update,  Have_Type_Of_Update,
    Trying_To_Update,     After_Sending_File,  Trying_To_Get_Dir,    Have_Default,
    Have_Type_Of_Cgi,     Before_Running_Cgi,  Wait_For_Cgi,         Have_Type_Of_Filter,
    Trying_To_Get_Filter, Wait_For_Filter,     Trying_To_Get_Wsx,    Wait_For_Wsx,
    Request_Finished,
};

// The rows of both master states, written for Master-Input.
constexpr Row master_rows[] = {
    {Master_Input, Restart_Event,
        {Free_All_Server_Resources, Kill_All_Active_Connections, Prepare_To_Close_Master_Socket,
         Wait_For_Connections_To_Close},
        Master_Restart},
    {Master_Input, Sock_Closed_Event,
        {Signal_Socket_Closed, Check_Socket_Type},
        End_Thread},
    {Master_Input, Sock_Retry_Event,     {Open_Master_Socket, Wait_For_Socket_Input}, Master_Input},
    {Master_Input, Cancel_Event,         {},                                          Master_Input},
    {Master_Input, Wsx_Install_Event,    {Install_Wsx_Alias},                         Master_Input},
    {Master_Input, Wsx_Cancel_Event,     {Cancel_Wsx_Alias},                          Master_Input},
    {Master_Input, Ssl_Open_Event,       {Get_Ssl_Master_Port},                       Master_Input},
    {Master_Input, New_Ssl_Client_Event, {Create_Ssl_Child_Thread},                   Master_Input},
};

// Only events that both states treat alike belong in the shared rows. Ok_Event and Timer_Event
// stay in own_rows because they differ: Master_Input accepts a connection and reloads the
// configuration if needed, while Master_Restart rejects the connection and, on the timer, closes
// the master socket, reloads, opens the sockets again and returns to Master_Input. After_Init is
// left out since connection threads start there too, told apart by Client_Event, and its
// Sock_Retry_Event row also sets the process state. Neither state may join client_states, whose
// rows end the thread, even on a Sock_Retry_Event that here opens the master socket again.
constexpr State master_states[] = {Master_Input, Master_Restart};
// clang-format on

constexpr utl::dialog_share<Row> shared_rows[] = {
    {master_rows, master_states},
    {client_rows, client_states},
};

// The full table is worked out at compile time from the own rows and the shared ones. Since an own
// row wins over a shared one, removing it can bring the shared row back without any error from the
// compiler. Take Wait_For_Cgi with Error_Event: its own row runs Close_Child_Process before the
// header is written, and the Client row would skip that step. Likewise, without its own
// Not_Found_Event row, Have_Default would answer 404 for a directory with no default page instead
// of trying a listing, and Client_Input would end the connection on Sock_Retry_Event instead of
// reading again.
constexpr const auto &rows = utl::dialog_expand<own_rows, shared_rows>;

} // namespace krnhttp_dlg
} // namespace
