// The FTP control agent's dialog: one master thread ("main") that builds the
// hosts, listens, accepts, reloads and restarts, and one thread per control
// connection. The thread type of each (Master-Event or Client-Event)
// chooses its end in End-Thread.
//
// Until the command reader comes, a connection greets its client and reads
// one line, which is answered 421 before the connection ends; a close, an
// error, "_CANCEL" or "SHUTDOWN" ends it without a reply.
//
// The modules live in several files of the agent (namespace krnftpc). The
// master's waiting states drop what they do not list, but the events that
// end a thread; those reach the Defaults rows, as on a connection.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

#define KRNFTPC_STATES(X)                                                                          \
    X(After_Init, "After-Init")                                                                    \
    X(Master_Startup, "Master-Startup")                                                            \
    X(Master_Disabled, "Master-Disabled")                                                          \
    X(Master_Input, "Master-Input")                                                                \
    X(Master_Restart, "Master-Restart")                                                            \
    X(Before_User, "Before-User")                                                                  \
    X(Defaults, "Defaults")                                                                        \
    X(End_Thread, "End-Thread")

#define KRNFTPC_EVENTS(X)                                                                          \
    X(Aborted_Event, "Aborted-Event")                                                              \
    X(Cancel_Event, "Cancel-Event")                                                                \
    X(Client_Event, "Client-Event")                                                                \
    X(Connected_Event, "Connected-Event")                                                          \
    X(Disabled_Event, "Disabled-Event")                                                            \
    X(End_Event, "End-Event")                                                                      \
    X(Error_Event, "Error-Event")                                                                  \
    X(Exception_Event, "Exception-Event")                                                          \
    X(Input_Ok_Event, "Input-Ok-Event")                                                            \
    X(Master_Event, "Master-Event")                                                                \
    X(No_Rootdir_Event, "No-Rootdir-Event")                                                        \
    X(Ok_Event, "Ok-Event")                                                                        \
    X(Reload_Event, "Reload-Event")                                                                \
    X(Restart_Event, "Restart-Event")                                                              \
    X(Shutdown_Event, "Shutdown-Event")                                                            \
    X(Sock_Closed_Event, "Sock-Closed-Event")                                                      \
    X(Sock_Error_Event, "Sock-Error-Event")                                                        \
    X(Sock_Retry_Event, "Sock-Retry-Event")                                                        \
    X(Sock_Timeout_Event, "Sock-Timeout-Event")                                                    \
    X(Timeout_Event, "Timeout-Event")                                                              \
    X(Unauthorised_Event, "Unauthorised-Event")

#define KRNFTPC_MODULES(X)                                                                         \
    X(Check_That_Http_Is_Active, "Check-That-Http-Is-Active", check_that_http_is_active)           \
    X(Initialise_Master_Thread, "Initialise-Master-Thread", initialise_master_thread)              \
    X(Check_If_Ftp_Enabled, "Check-If-Ftp-Enabled", check_if_ftp_enabled)                          \
    X(Load_Virtual_Hosts, "Load-Virtual-Hosts", load_virtual_hosts)                                \
    X(Check_Rootdir_Exists, "Check-Rootdir-Exists", check_rootdir_exists)                          \
    X(Open_Master_Socket, "Open-Master-Socket", open_master_socket)                                \
    X(Wait_For_Socket_Input, "Wait-For-Socket-Input", wait_for_socket_input)                       \
    X(Accept_Client_Connection, "Accept-Client-Connection", accept_client_connection)              \
    X(Reload_Config_If_Needed, "Reload-Config-If-Needed", reload_config_if_needed)                 \
    X(Free_All_Server_Resources, "Free-All-Server-Resources", free_all_server_resources)           \
    X(Kill_All_Active_Connections, "Kill-All-Active-Connections", kill_all_active_connections)     \
    X(Prepare_To_Close_Master_Socket, "Prepare-To-Close-Master-Socket",                            \
      prepare_to_close_master_socket)                                                              \
    X(Wait_For_Connections_To_Close, "Wait-For-Connections-To-Close",                              \
      wait_for_connections_to_close)                                                               \
    X(Close_Master_Socket, "Close-Master-Socket", close_master_socket)                             \
    X(Resolve_Ip_Virtual_Host, "Resolve-Ip-Virtual-Host", resolve_ip_virtual_host)                 \
    X(Initialise_Client_Thread, "Initialise-Client-Thread", initialise_client_thread)              \
    X(Check_Client_Ip_Allowed, "Check-Client-Ip-Allowed", check_client_ip_allowed)                 \
    X(Write_Service_Ready, "Write-Service-Ready", write_service_ready)                             \
    X(Write_Service_Unavailable, "Write-Service-Unavailable", write_service_unavailable)           \
    X(Prepare_To_Get_Input, "Prepare-To-Get-Input", prepare_to_get_input)                          \
    X(Read_Ftp_Request, "Read-Ftp-Request", read_ftp_request)                                      \
    X(Check_If_More_Input, "Check-If-More-Input", check_if_more_input)                             \
    X(Signal_Socket_Error, "Signal-Socket-Error", signal_socket_error)                             \
    X(Check_Socket_Type, "Check-Socket-Type", check_socket_type)                                   \
    X(Cancel_Data_Thread, "Cancel-Data-Thread", cancel_data_thread)                                \
    X(Terminate_The_Thread, "Terminate-The-Thread", terminate_the_thread)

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

    // One line is read and answered 421 until the commands come.
    {Before_User,     Ok_Event,         {Prepare_To_Get_Input, Wait_For_Socket_Input}, Before_User},
    {Before_User,     Input_Ok_Event,
        {Read_Ftp_Request, Check_If_More_Input, Write_Service_Unavailable, Check_Socket_Type},
        End_Thread},
    {Before_User,     Sock_Retry_Event, {Wait_For_Socket_Input},                    Before_User},

    // -- Every thread ----------------------------------------------------------------
    {Defaults,        Cancel_Event,       {Check_Socket_Type},                      End_Thread},
    {Defaults,        Exception_Event,    {Check_Socket_Type},                      End_Thread},
    {Defaults,        Shutdown_Event,     {Check_Socket_Type},                      End_Thread},
    {Defaults,        Sock_Closed_Event,  {Check_Socket_Type},                      End_Thread},
    {Defaults,        Sock_Error_Event,   {Signal_Socket_Error, Check_Socket_Type}, End_Thread},
    {Defaults,        Sock_Retry_Event,   {Check_Socket_Type},                      End_Thread},
    {Defaults,        Sock_Timeout_Event, {Check_Socket_Type},                      End_Thread},
    {Defaults,        Every_Other_Event,  {},                                       Defaults},

    {End_Thread,      Master_Event,
        {Free_All_Server_Resources, Prepare_To_Close_Master_Socket, Close_Master_Socket,
         Terminate_The_Thread},
        End_Thread},
    {End_Thread,      Client_Event,     {Cancel_Data_Thread, Terminate_The_Thread}, End_Thread},
};

// The master's waiting states drop what would end a connection: its own
// "_CANCEL" of a restart, a retry, and (but while listening) the socket
// agent's reports on a listener that is closed or not there.
constexpr Row master_quiet_rows[] = {
    {Master_Disabled, Cancel_Event,       {}, Master_Disabled},
    {Master_Disabled, Sock_Retry_Event,   {}, Master_Disabled},
    {Master_Disabled, Sock_Closed_Event,  {}, Master_Disabled},
    {Master_Disabled, Sock_Error_Event,   {}, Master_Disabled},
    {Master_Disabled, Sock_Timeout_Event, {}, Master_Disabled},
};
constexpr State master_quiet_states[] = {Master_Disabled, Master_Input, Master_Restart};
// clang-format on

constexpr utl::dialog_share<Row> shared_rows[] = {
    {master_quiet_rows, master_quiet_states},
};

constexpr const auto &rows = utl::dialog_expand<own_rows, shared_rows>;

} // namespace krnftpc_dlg
} // namespace
