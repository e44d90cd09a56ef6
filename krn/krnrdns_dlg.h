// The resolver agent's dialog: one master thread that takes every request,
// and one look-up thread per key. The thread kind of each (Master-Event or
// Client-Event) chooses its end in End-Thread.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

// A look-up thread goes from After_Init through Request_Type to one of the two cache states, and
// on a miss enters the server loop at Server_Connection. The loop runs on to Get_Answer, which
// picks one of the two answer states. A socket failure, an unencodable name or an answer that only
// leads further goes to After_Next_Request, and Validate_Request then either returns to
// Server_Connection or asks for the next request again. The master stays between Master_Input and
// After_Thread_Search, so it never waits in a server state. No row of another state leads to
// Defaults; its rows cover what can end a thread at various points, such as cancel, shutdown or
// the alarm.
#define KRNRDNS_STATES(X)                                                                          \
    X(After_Init)                                                                                  \
    X(Master_Input)                                                                                \
    X(After_Thread_Search)                                                                         \
    X(Request_Type)                                                                                \
    X(Host_Name_In_Cache)                                                                          \
    X(Ip_Address_In_Cache)                                                                         \
    X(Server_Connection)                                                                           \
    X(Server_Connected)                                                                            \
    X(Query_Type)                                                                                  \
    X(After_Send_Query)                                                                            \
    X(Read_Answer)                                                                                 \
    X(Recursive_Check)                                                                             \
    X(Get_Answer)                                                                                  \
    X(Answer_For_Host_Request)                                                                     \
    X(Answer_For_Ip_Request)                                                                       \
    X(After_Next_Request)                                                                          \
    X(Validate_Request)                                                                            \
    X(Defaults)                                                                                    \
    X(End_Thread)

// What an event means depends on the state that receives it, so check each state before raising
// one from a new place. Host_Name_Event picks the reverse query in Query_Type, is the wanted
// result in Answer_For_Host_Request, but in Answer_For_Ip_Request is only another name, for which
// Create_Ip_Request makes a further request. Timer_Event refreshes the cache in the master's
// Master_Input, while under Defaults it ends a look-up as timed out and caches the failure.
// Invalid_Event skips to the next request in Query_Type and Validate_Request, but in
// Recursive_Check it changes the recursive setting and goes back to Server_Connection without
// taking a new request.
#define KRNRDNS_EVENTS(X)                                                                          \
    X(Cached_Event)                                                                                \
    X(Cancel_Event)                                                                                \
    X(Client_Event)                                                                                \
    X(End_Event)                                                                                   \
    X(Error_Event)                                                                                 \
    X(Exception_Event)                                                                             \
    X(Fatal_Event)                                                                                 \
    X(Found_Event)                                                                                 \
    X(Found_Bad_Event)                                                                             \
    X(Get_Host_Event)                                                                              \
    X(Get_Ip_Event)                                                                                \
    X(Host_Name_Event)                                                                             \
    X(Initialisation_Error_Event)                                                                  \
    X(Input_Ok_Event)                                                                              \
    X(Invalid_Event)                                                                               \
    X(Ip_Value_Event)                                                                              \
    X(Master_Event)                                                                                \
    X(Name_Server_Event)                                                                           \
    X(Name_Server_Ip_Event)                                                                        \
    X(Not_Found_Event)                                                                             \
    X(Ok_Event)                                                                                    \
    X(Read_More_Event)                                                                             \
    X(Shutdown_Event)                                                                              \
    X(Sock_Closed_Event)                                                                           \
    X(Sock_Error_Event)                                                                            \
    X(Sock_Retry_Event)                                                                            \
    X(Sock_Timeout_Event)                                                                          \
    X(Timer_Event)

// Each pair ties the name used in the rows to its function. Order within an action list matters.
// Check_Thread_Type comes last in each row that enters End_Thread from another state, because
// End_Thread has rows only for Client_Event and Master_Event. Clean_Previous_Request_Resource
// precedes Check_Server_Address whenever the loop returns to Server_Connection, so the last
// attempt's resources go before a new connection. Create_Timeout_Alarm runs only on a cache miss,
// not on each server, so one alarm spans the whole look-up. Get_Current_Request_Type chooses the
// query, but Get_Main_Request_Type chooses the answer state, as the request being asked may be a
// side step towards the main one.
#define KRNRDNS_MODULES(X)                                                                         \
    X(Add_Bad_Result_To_Cache, add_bad_result_to_cache)                                            \
    X(Add_To_Cache, add_to_cache)                                                                  \
    X(Add_User_Data_In_Client_Thread, add_user_data_in_client_thread)                              \
    X(Check_If_Answer_Is_Complete, check_if_answer_is_complete)                                    \
    X(Check_Recursive_Value, check_recursive_value)                                                \
    X(Check_Request_In_Invalid_Server_Table, check_request_in_invalid_server_table)                \
    X(Check_Server_Address, check_server_address)                                                  \
    X(Check_Thread_Type, check_thread_type)                                                        \
    X(Clean_Previous_Request_Resource, clean_previous_request_resource)                            \
    X(Connect_To_Server, connect_to_server)                                                        \
    X(Create_Host_Request, create_host_request)                                                    \
    X(Create_Ip_Request, create_ip_request)                                                        \
    X(Create_Request_Thread, create_request_thread)                                                \
    X(Create_Timeout_Alarm, create_timeout_alarm)                                                  \
    X(Flush_Timeout_Alarm, flush_timeout_alarm)                                                    \
    X(Free_All_Server_Resources, free_all_server_resources)                                        \
    X(Get_Answer_Result, get_answer_result)                                                        \
    X(Get_Current_Request_Type, get_current_request_type)                                          \
    X(Get_Host_Message_Value, get_host_message_value)                                              \
    X(Get_Ip_Message_Value, get_ip_message_value)                                                  \
    X(Get_Main_Request_Type, get_main_request_type)                                                \
    X(Get_Next_Request, get_next_request)                                                          \
    X(Get_Number_Of_Rr, get_number_of_rr)                                                          \
    X(Get_Socket_Handle, get_socket_handle)                                                        \
    X(Load_Host_File_In_Cache, load_host_file_in_cache)                                            \
    X(Load_Name_Server_Config, load_name_server_config)                                            \
    X(Lookup_Host_In_Cache, lookup_host_in_cache)                                                  \
    X(Lookup_Ip_In_Cache, lookup_ip_in_cache)                                                      \
    X(Make_Ip_Query_Buffer, make_ip_query_buffer)                                                  \
    X(Make_Reverse_Query_Buffer, make_reverse_query_buffer)                                        \
    X(Prepare_Client_Thread, prepare_client_thread)                                                \
    X(Purge_Equivalent_Request_From_Stack, purge_equivalent_request_from_stack)                    \
    X(Read_Answer_From_Server, read_answer_from_server)                                            \
    X(Refresh_Cache, refresh_cache)                                                                \
    X(Search_Thread_For_Request, search_thread_for_request)                                        \
    X(Send_Cached_Value, send_cached_value)                                                        \
    X(Send_Host_Name_Value, send_host_name_value)                                                  \
    X(Send_Ip_Address_Value, send_ip_address_value)                                                \
    X(Send_Query_To_Server, send_query_to_server)                                                  \
    X(Set_New_Value_Of_Recursive, set_new_value_of_recursive)                                      \
    X(Set_Refresh_Cache_Timer, set_refresh_cache_timer)                                            \
    X(Signal_End_Of_Search, signal_end_of_search)                                                  \
    X(Signal_Error, signal_error)                                                                  \
    X(Signal_Timeout, signal_timeout)                                                              \
    X(Terminate_The_Thread, terminate_the_thread)                                                  \
    X(Wait_For_Socket_Input, wait_for_socket_input)

// The three lists must be defined above this line, where they are expanded, and the rows below use
// their names bare, so a state, event or module missing from its list stops the build. The rows
// and tables are constexpr and sit in an unnamed namespace, so each source file that includes this
// header gets its own copy. Retries differ by row: Sock_Retry_Event after a send repeats
// Send_Query_To_Server, whereas after a read it only waits for input again, so the query is not
// sent twice. Read_More_Event likewise returns to waiting on the same server, and Get_Next_Request
// is reached only once that attempt is given up or its answer needs a further request.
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
