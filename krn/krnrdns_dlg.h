// The resolver agent's dialog: one master thread that takes every request,
// and one look-up thread per key. The thread kind of each (Master-Event or
// Client-Event) chooses its end in End-Thread.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

#define KRNRDNS_STATES(X)                                                                          \
    X(After_Init, "After-Init")                                                                    \
    X(Master_Input, "Master-Input")                                                                \
    X(After_Thread_Search, "After-Thread-Search")                                                  \
    X(Request_Type, "Request-Type")                                                                \
    X(Host_Name_In_Cache, "Host-Name-In-Cache")                                                    \
    X(Ip_Address_In_Cache, "Ip-Address-In-Cache")                                                  \
    X(Server_Connection, "Server-Connection")                                                      \
    X(Server_Connected, "Server-Connected")                                                        \
    X(Query_Type, "Query-Type")                                                                    \
    X(After_Send_Query, "After-Send-Query")                                                        \
    X(Read_Answer, "Read-Answer")                                                                  \
    X(Recursive_Check, "Recursive-Check")                                                          \
    X(Get_Answer, "Get-Answer")                                                                    \
    X(Answer_For_Host_Request, "Answer-For-Host-Request")                                          \
    X(Answer_For_Ip_Request, "Answer-For-Ip-Request")                                              \
    X(After_Next_Request, "After-Next-Request")                                                    \
    X(Validate_Request, "Validate-Request")                                                        \
    X(Defaults, "Defaults")                                                                        \
    X(End_Thread, "End-Thread")

#define KRNRDNS_EVENTS(X)                                                                          \
    X(Cached_Event, "Cached-Event")                                                                \
    X(Cancel_Event, "Cancel-Event")                                                                \
    X(Client_Event, "Client-Event")                                                                \
    X(End_Event, "End-Event")                                                                      \
    X(Error_Event, "Error-Event")                                                                  \
    X(Exception_Event, "Exception-Event")                                                          \
    X(Fatal_Event, "Fatal-Event")                                                                  \
    X(Found_Event, "Found-Event")                                                                  \
    X(Found_Bad_Event, "Found-Bad-Event")                                                          \
    X(Get_Host_Event, "Get-Host-Event")                                                            \
    X(Get_Ip_Event, "Get-Ip-Event")                                                                \
    X(Host_Name_Event, "Host-Name-Event")                                                          \
    X(Initialisation_Error_Event, "Initialisation-Error-Event")                                    \
    X(Input_Ok_Event, "Input-Ok-Event")                                                            \
    X(Invalid_Event, "Invalid-Event")                                                              \
    X(Ip_Value_Event, "Ip-Value-Event")                                                            \
    X(Master_Event, "Master-Event")                                                                \
    X(Name_Server_Event, "Name-Server-Event")                                                      \
    X(Name_Server_Ip_Event, "Name-Server-Ip-Event")                                                \
    X(Not_Found_Event, "Not-Found-Event")                                                          \
    X(Ok_Event, "Ok-Event")                                                                        \
    X(Read_More_Event, "Read-More-Event")                                                          \
    X(Shutdown_Event, "Shutdown-Event")                                                            \
    X(Sock_Closed_Event, "Sock-Closed-Event")                                                      \
    X(Sock_Error_Event, "Sock-Error-Event")                                                        \
    X(Sock_Retry_Event, "Sock-Retry-Event")                                                        \
    X(Sock_Timeout_Event, "Sock-Timeout-Event")                                                    \
    X(Timer_Event, "Timer-Event")

#define KRNRDNS_MODULES(X)                                                                         \
    X(Add_Bad_Result_To_Cache, "Add-Bad-Result-To-Cache", add_bad_result_to_cache)                 \
    X(Add_To_Cache, "Add-To-Cache", add_to_cache)                                                  \
    X(Add_User_Data_In_Client_Thread, "Add-User-Data-In-Client-Thread",                            \
      add_user_data_in_client_thread)                                                              \
    X(Check_If_Answer_Is_Complete, "Check-If-Answer-Is-Complete", check_if_answer_is_complete)     \
    X(Check_Recursive_Value, "Check-Recursive-Value", check_recursive_value)                       \
    X(Check_Request_In_Invalid_Server_Table, "Check-Request-In-Invalid-Server-Table",              \
      check_request_in_invalid_server_table)                                                       \
    X(Check_Server_Address, "Check-Server-Address", check_server_address)                          \
    X(Check_Thread_Type, "Check-Thread-Type", check_thread_type)                                   \
    X(Clean_Previous_Request_Resource, "Clean-Previous-Request-Resource",                          \
      clean_previous_request_resource)                                                             \
    X(Connect_To_Server, "Connect-To-Server", connect_to_server)                                   \
    X(Create_Host_Request, "Create-Host-Request", create_host_request)                             \
    X(Create_Ip_Request, "Create-Ip-Request", create_ip_request)                                   \
    X(Create_Request_Thread, "Create-Request-Thread", create_request_thread)                       \
    X(Create_Timeout_Alarm, "Create-Timeout-Alarm", create_timeout_alarm)                          \
    X(Flush_Timeout_Alarm, "Flush-Timeout-Alarm", flush_timeout_alarm)                             \
    X(Free_All_Server_Resources, "Free-All-Server-Resources", free_all_server_resources)           \
    X(Get_Answer_Result, "Get-Answer-Result", get_answer_result)                                   \
    X(Get_Current_Request_Type, "Get-Current-Request-Type", get_current_request_type)              \
    X(Get_Host_Message_Value, "Get-Host-Message-Value", get_host_message_value)                    \
    X(Get_Ip_Message_Value, "Get-Ip-Message-Value", get_ip_message_value)                          \
    X(Get_Main_Request_Type, "Get-Main-Request-Type", get_main_request_type)                       \
    X(Get_Next_Request, "Get-Next-Request", get_next_request)                                      \
    X(Get_Number_Of_Rr, "Get-Number-Of-Rr", get_number_of_rr)                                      \
    X(Get_Socket_Handle, "Get-Socket-Handle", get_socket_handle)                                   \
    X(Load_Host_File_In_Cache, "Load-Host-File-In-Cache", load_host_file_in_cache)                 \
    X(Load_Name_Server_Config, "Load-Name-Server-Config", load_name_server_config)                 \
    X(Lookup_Host_In_Cache, "Lookup-Host-In-Cache", lookup_host_in_cache)                          \
    X(Lookup_Ip_In_Cache, "Lookup-Ip-In-Cache", lookup_ip_in_cache)                                \
    X(Make_Ip_Query_Buffer, "Make-Ip-Query-Buffer", make_ip_query_buffer)                          \
    X(Make_Reverse_Query_Buffer, "Make-Reverse-Query-Buffer", make_reverse_query_buffer)           \
    X(Prepare_Client_Thread, "Prepare-Client-Thread", prepare_client_thread)                       \
    X(Purge_Equivalent_Request_From_Stack, "Purge-Equivalent-Request-From-Stack",                  \
      purge_equivalent_request_from_stack)                                                         \
    X(Read_Answer_From_Server, "Read-Answer-From-Server", read_answer_from_server)                 \
    X(Refresh_Cache, "Refresh-Cache", refresh_cache)                                               \
    X(Search_Thread_For_Request, "Search-Thread-For-Request", search_thread_for_request)           \
    X(Send_Cached_Value, "Send-Cached-Value", send_cached_value)                                   \
    X(Send_Host_Name_Value, "Send-Host-Name-Value", send_host_name_value)                          \
    X(Send_Ip_Address_Value, "Send-Ip-Address-Value", send_ip_address_value)                       \
    X(Send_Query_To_Server, "Send-Query-To-Server", send_query_to_server)                          \
    X(Set_New_Value_Of_Recursive, "Set-New-Value-Of-Recursive", set_new_value_of_recursive)        \
    X(Set_Refresh_Cache_Timer, "Set-Refresh-Cache-Timer", set_refresh_cache_timer)                 \
    X(Signal_End_Of_Search, "Signal-End-Of-Search", signal_end_of_search)                          \
    X(Signal_Error, "Signal-Error", signal_error)                                                  \
    X(Signal_Timeout, "Signal-Timeout", signal_timeout)                                            \
    X(Terminate_The_Thread, "Terminate-The-Thread", terminate_the_thread)                          \
    X(Wait_For_Socket_Input, "Wait-For-Socket-Input", wait_for_socket_input)

DIALOG_DECLARE(krnrdns_dlg, MODULE_FN, KRNRDNS_STATES, KRNRDNS_EVENTS, KRNRDNS_MODULES)

namespace {
namespace krnrdns_dlg {

// clang-format off
constexpr Row rows[] = {
    // state                 event                       action list        next state
    {After_Init,             Client_Event,               {Prepare_Client_Thread, Get_Current_Request_Type},
                                                                            Request_Type},
    {After_Init,             Initialisation_Error_Event, {Signal_Error, Check_Thread_Type},
                                                                            End_Thread},
    {After_Init,             Master_Event,               {Load_Host_File_In_Cache, Load_Name_Server_Config,
                                                          Set_Refresh_Cache_Timer},
                                                                            Master_Input},

    {Master_Input,           Get_Host_Event,             {Get_Host_Message_Value, Search_Thread_For_Request},
                                                                            After_Thread_Search},
    {Master_Input,           Get_Ip_Event,               {Get_Ip_Message_Value, Search_Thread_For_Request},
                                                                            After_Thread_Search},
    {Master_Input,           Timer_Event,                {Refresh_Cache, Set_Refresh_Cache_Timer},
                                                                            Master_Input},

    // An empty or over-long key is refused without a look-up.
    // A key in the cache is answered by the master itself.
    {After_Thread_Search,    Cached_Event,               {Send_Cached_Value},
                                                                            Master_Input},
    {After_Thread_Search,    Error_Event,                {Signal_Error},   Master_Input},
    {After_Thread_Search,    Found_Event,                {Add_User_Data_In_Client_Thread},
                                                                            Master_Input},
    {After_Thread_Search,    Not_Found_Event,            {Create_Request_Thread},
                                                                            Master_Input},

    {Request_Type,           Host_Name_Event,            {Lookup_Ip_In_Cache},
                                                                            Host_Name_In_Cache},
    {Request_Type,           Ip_Value_Event,             {Lookup_Host_In_Cache},
                                                                            Ip_Address_In_Cache},
    {Request_Type,           Name_Server_Ip_Event,       {Check_Server_Address},
                                                                            Server_Connection},

    {Host_Name_In_Cache,     Found_Event,                {Send_Host_Name_Value, Check_Thread_Type},
                                                                            End_Thread},
    {Host_Name_In_Cache,     Found_Bad_Event,            {Signal_End_Of_Search, Check_Thread_Type},
                                                                            End_Thread},
    {Host_Name_In_Cache,     Not_Found_Event,            {Create_Timeout_Alarm, Check_Server_Address},
                                                                            Server_Connection},

    {Ip_Address_In_Cache,    Found_Event,                {Send_Ip_Address_Value, Check_Thread_Type},
                                                                            End_Thread},
    {Ip_Address_In_Cache,    Found_Bad_Event,            {Signal_End_Of_Search, Check_Thread_Type},
                                                                            End_Thread},
    {Ip_Address_In_Cache,    Not_Found_Event,            {Create_Timeout_Alarm, Check_Server_Address},
                                                                            Server_Connection},

    {Server_Connection,      Error_Event,                {Signal_Error, Check_Thread_Type},
                                                                            End_Thread},
    {Server_Connection,      Ok_Event,                   {Connect_To_Server},
                                                                            Server_Connected},

    {Server_Connected,       Ok_Event,                   {Get_Socket_Handle, Get_Current_Request_Type},
                                                                            Query_Type},
    {Server_Connected,       Sock_Closed_Event,          {Get_Next_Request},
                                                                            After_Next_Request},
    {Server_Connected,       Sock_Error_Event,           {Get_Next_Request},
                                                                            After_Next_Request},
    {Server_Connected,       Sock_Timeout_Event,         {Get_Next_Request},
                                                                            After_Next_Request},

    {Query_Type,             Host_Name_Event,            {Make_Reverse_Query_Buffer, Send_Query_To_Server},
                                                                            After_Send_Query},
    // A host name that cannot be encoded is never sent: the next request.
    {Query_Type,             Invalid_Event,              {Get_Next_Request},
                                                                            After_Next_Request},
    {Query_Type,             Ip_Value_Event,             {Make_Ip_Query_Buffer, Send_Query_To_Server},
                                                                            After_Send_Query},
    {Query_Type,             Name_Server_Ip_Event,       {Make_Ip_Query_Buffer, Send_Query_To_Server},
                                                                            After_Send_Query},

    {After_Send_Query,       Ok_Event,                   {Wait_For_Socket_Input},
                                                                            Read_Answer},
    {After_Send_Query,       Sock_Closed_Event,          {Get_Next_Request},
                                                                            After_Next_Request},
    {After_Send_Query,       Sock_Error_Event,           {Get_Next_Request},
                                                                            After_Next_Request},
    {After_Send_Query,       Sock_Retry_Event,           {Send_Query_To_Server},
                                                                            After_Send_Query},
    {After_Send_Query,       Sock_Timeout_Event,         {Get_Next_Request},
                                                                            After_Next_Request},

    {Read_Answer,            Input_Ok_Event,             {Read_Answer_From_Server, Check_If_Answer_Is_Complete,
                                                          Check_Recursive_Value},
                                                                            Recursive_Check},
    {Read_Answer,            Read_More_Event,            {Wait_For_Socket_Input},
                                                                            Read_Answer},
    {Read_Answer,            Sock_Closed_Event,          {Get_Next_Request},
                                                                            After_Next_Request},
    {Read_Answer,            Sock_Error_Event,           {Get_Next_Request},
                                                                            After_Next_Request},
    // Input was reported but the read would block: wait for it again.
    {Read_Answer,            Sock_Retry_Event,           {Wait_For_Socket_Input},
                                                                            Read_Answer},
    {Read_Answer,            Sock_Timeout_Event,         {Get_Next_Request},
                                                                            After_Next_Request},

    {Recursive_Check,        Invalid_Event,              {Set_New_Value_Of_Recursive,
                                                          Clean_Previous_Request_Resource,
                                                          Check_Server_Address},
                                                                            Server_Connection},
    {Recursive_Check,        Ok_Event,                   {Get_Number_Of_Rr, Get_Main_Request_Type},
                                                                            Get_Answer},

    {Get_Answer,             Host_Name_Event,            {Get_Answer_Result},
                                                                            Answer_For_Host_Request},
    {Get_Answer,             Ip_Value_Event,             {Get_Answer_Result},
                                                                            Answer_For_Ip_Request},

    {Answer_For_Host_Request, Host_Name_Event,           {Send_Host_Name_Value, Add_To_Cache,
                                                          Check_Thread_Type},
                                                                            End_Thread},
    {Answer_For_Host_Request, Ip_Value_Event,            {Create_Host_Request,
                                                          Purge_Equivalent_Request_From_Stack,
                                                          Get_Next_Request},
                                                                            After_Next_Request},
    {Answer_For_Host_Request, Name_Server_Event,         {Get_Next_Request},
                                                                            After_Next_Request},
    {Answer_For_Host_Request, Not_Found_Event,           {Signal_End_Of_Search, Add_Bad_Result_To_Cache,
                                                          Check_Thread_Type},
                                                                            End_Thread},

    {Answer_For_Ip_Request,  Host_Name_Event,            {Create_Ip_Request,
                                                          Purge_Equivalent_Request_From_Stack,
                                                          Get_Next_Request},
                                                                            After_Next_Request},
    {Answer_For_Ip_Request,  Ip_Value_Event,             {Send_Ip_Address_Value, Add_To_Cache,
                                                          Check_Thread_Type},
                                                                            End_Thread},
    {Answer_For_Ip_Request,  Name_Server_Event,          {Get_Next_Request},
                                                                            After_Next_Request},
    {Answer_For_Ip_Request,  Not_Found_Event,            {Signal_End_Of_Search, Add_Bad_Result_To_Cache,
                                                          Check_Thread_Type},
                                                                            End_Thread},

    {After_Next_Request,     End_Event,                  {Signal_End_Of_Search, Add_Bad_Result_To_Cache,
                                                          Check_Thread_Type},
                                                                            End_Thread},
    {After_Next_Request,     Error_Event,                {Signal_Error, Add_Bad_Result_To_Cache,
                                                          Check_Thread_Type},
                                                                            End_Thread},
    {After_Next_Request,     Ok_Event,                   {Check_Request_In_Invalid_Server_Table},
                                                                            Validate_Request},

    {Validate_Request,       Invalid_Event,              {Get_Next_Request},
                                                                            After_Next_Request},
    {Validate_Request,       Ok_Event,                   {Clean_Previous_Request_Resource,
                                                          Check_Server_Address},
                                                                            Server_Connection},

    {Defaults,               Cancel_Event,               {Check_Thread_Type},
                                                                            End_Thread},
    {Defaults,               Error_Event,                {Signal_Error, Check_Thread_Type},
                                                                            End_Thread},
    {Defaults,               Exception_Event,            {Check_Thread_Type},
                                                                            End_Thread},
    {Defaults,               Fatal_Event,                {Check_Thread_Type},
                                                                            End_Thread},
    {Defaults,               Input_Ok_Event,             {},               Defaults},
    {Defaults,               Ok_Event,                   {},               Defaults},
    {Defaults,               Shutdown_Event,             {Check_Thread_Type},
                                                                            End_Thread},
    {Defaults,               Sock_Closed_Event,          {Check_Thread_Type},
                                                                            End_Thread},
    {Defaults,               Sock_Error_Event,           {Signal_Error, Check_Thread_Type},
                                                                            End_Thread},
    {Defaults,               Sock_Retry_Event,           {Check_Thread_Type},
                                                                            End_Thread},
    {Defaults,               Sock_Timeout_Event,         {Check_Thread_Type},
                                                                            End_Thread},
    {Defaults,               Timer_Event,                {Signal_Timeout, Add_Bad_Result_To_Cache,
                                                          Check_Thread_Type},
                                                                            End_Thread},

    {End_Thread,             Client_Event,               {Flush_Timeout_Alarm, Terminate_The_Thread},
                                                                            End_Thread},
    {End_Thread,             Master_Event,               {Free_All_Server_Resources,
                                                          Terminate_The_Thread},
                                                                            End_Thread},
};
// clang-format on

constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

} // namespace krnrdns_dlg
} // namespace
