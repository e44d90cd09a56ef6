// The log translator's dialog: the master reads the arguments and the log
// files, a look-up thread per address line asks the resolver. The thread
// kind (Master-Event or Request-Event) chooses its end in End-Thread.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

// Describes the translator as a table: in a given state an event runs a list of actions and leads
// to the next state. Master and look-up threads share it and part at After_Init, where their first
// event sends the master to Process_Argument and a look-up to Resolver_Feedback. The master then
// cycles through opening, reading and queueing, waiting in Master_Input until a look-up reports.
// Both kinds meet again in End_Thread, where the thread's kind selects the closing actions. The
// three lists supply the names, and the rows become the tables handed to agent_define.
#define KRNHLOG_STATES(X)                                                                          \
    X(After_Init)                                                                                  \
    X(Process_Argument)                                                                            \
    X(After_Open_File)                                                                             \
    X(After_Request_Creation)                                                                      \
    X(Stack_Level)                                                                                 \
    X(Master_Input)                                                                                \
    X(After_Request_Complete)                                                                      \
    X(Resolver_Feedback)                                                                           \
    X(Defaults)                                                                                    \
    X(End_Thread)

// Events come from messages, through the method table in krnhlog_init, from actions that set
// the_next_event, or from raise_exception. A name's meaning depends on the state: Error_Event is a
// failed open in After_Open_File, a line to be written directly in After_Request_Creation, and a
// resolver error in Resolver_Feedback. End_Event likewise means no more arguments for the master
// but no name found for a look-up. Master_Event and Request_Event occur twice in a thread's life,
// first as the starting message and later, from check_thread_type, as the choice of ending.
#define KRNHLOG_EVENTS(X)                                                                          \
    X(Debug_Mode_Event)                                                                            \
    X(Empty_Stack_Event)                                                                           \
    X(End_Event)                                                                                   \
    X(End_Of_File_Event)                                                                           \
    X(Error_Event)                                                                                 \
    X(Exception_Event)                                                                             \
    X(Fatal_Event)                                                                                 \
    X(First_Request_Event)                                                                         \
    X(Full_Event)                                                                                  \
    X(Help_Event)                                                                                  \
    X(Host_Event)                                                                                  \
    X(Ip_Event)                                                                                    \
    X(Log_File_Event)                                                                              \
    X(Master_Event)                                                                                \
    X(Not_First_Event)                                                                             \
    X(Not_Full_Event)                                                                              \
    X(Ok_Event)                                                                                    \
    X(Recursive_Mode_Event)                                                                        \
    X(Request_Event)                                                                               \
    X(Request_Complete_Event)                                                                      \
    X(Server_Ip_Event)                                                                             \
    X(Shutdown_Event)                                                                              \
    X(Timeout_Event)                                                                               \
    X(Verbose_Mode_Event)

// Pairs the name used in the rows with the function in krnhlog.cpp that does the work, so a new
// action needs a pair here, its function there and a place in a row. Actions of a row depend on
// their order: Read_Next_Line fills the line that Create_Request examines, Store_Line_To_Output
// must use the head before Remove_Request_Form_Stack frees it, and Send_Request_Complete must
// report before Terminate_The_Thread ends the look-up.
#define KRNHLOG_MODULES(X)                                                                         \
    X(Initialise_Dns_Library, initialise_dns_library)                                              \
    X(Get_Next_Argument, get_next_argument)                                                        \
    X(Send_Request_To_Resolver, send_request_to_resolver)                                          \
    X(Set_Debug_Mode, set_debug_mode)                                                              \
    X(Set_Verbose_Mode, set_verbose_mode)                                                          \
    X(Set_Recursive_Mode, set_recursive_mode)                                                      \
    X(Set_Server_Ip_Value, set_server_ip_value)                                                    \
    X(Check_Dns_Config, check_dns_config)                                                          \
    X(Open_Log_File, open_log_file)                                                                \
    X(Show_Help, show_help)                                                                        \
    X(Check_Thread_Type, check_thread_type)                                                        \
    X(Read_Next_Line, read_next_line)                                                              \
    X(Create_Request, create_request)                                                              \
    X(Partial_Initialisation, partial_initialisation)                                              \
    X(Create_Request_Thread, create_request_thread)                                                \
    X(Check_Stack_Level, check_stack_level)                                                        \
    X(Write_Current_Line_To_Output, write_current_line_to_output)                                  \
    X(Show_Processing_Statistics, show_processing_statistics)                                      \
    X(Set_End_File_Flag, set_end_file_flag)                                                        \
    X(Check_If_First_Request_Complete, check_if_first_request_complete)                            \
    X(Store_Line_To_Output, store_line_to_output)                                                  \
    X(Remove_Request_Form_Stack, remove_request_form_stack)                                        \
    X(Store_Host_Name, store_host_name)                                                            \
    X(Set_Feedback_To_Error, set_feedback_to_error)                                                \
    X(Set_Feedback_To_Not_Found, set_feedback_to_not_found)                                        \
    X(Set_Feedback_To_Timeout, set_feedback_to_timeout)                                            \
    X(Terminate_The_Thread, terminate_the_thread)                                                  \
    X(Shutdown_Application, shutdown_application)                                                  \
    X(Display_Result_To_Console, display_result_to_console)                                        \
    X(Send_Request_Complete, send_request_complete)

// In the rows below, the last action to set the_next_event decides how the next state is left.
// Full_Event has no actions, so nothing is set and the master waits in Master_Input for
// "_COMPLETE". First_Request_Event returns to its own state, which makes the loop that writes
// finished lines; it ends with Not_First_Event, Empty_Stack_Event or End_Of_File_Event.
// Not_First_Event goes through Check_Stack_Level, so reading resumes as soon as written lines have
// made room. The Defaults rows take shutdown and fatal events to End_Thread from the other states.
DIALOG_DECLARE(krnhlog_dlg, MODULE_FN, KRNHLOG_STATES, KRNHLOG_EVENTS, KRNHLOG_MODULES)

namespace {
namespace krnhlog_dlg {

// clang-format off
constexpr Row rows[] = {
    // state                event                   action list                         next state
    {After_Init,             Master_Event,           {Initialise_Dns_Library, Get_Next_Argument},
                                                                                         Process_Argument},
    {After_Init,             Request_Event,          {Send_Request_To_Resolver},        Resolver_Feedback},

    {Process_Argument,       Debug_Mode_Event,       {Set_Debug_Mode, Get_Next_Argument},
                                                                                         Process_Argument},
    {Process_Argument,       End_Event,              {Check_Thread_Type},               End_Thread},
    {Process_Argument,       Help_Event,             {Show_Help, Check_Thread_Type},    End_Thread},
    {Process_Argument,       Log_File_Event,         {Check_Dns_Config, Open_Log_File}, After_Open_File},
    {Process_Argument,       Recursive_Mode_Event,   {Set_Recursive_Mode, Get_Next_Argument},
                                                                                         Process_Argument},
    {Process_Argument,       Server_Ip_Event,        {Set_Server_Ip_Value, Get_Next_Argument},
                                                                                         Process_Argument},
    {Process_Argument,       Verbose_Mode_Event,     {Set_Verbose_Mode, Get_Next_Argument},
                                                                                         Process_Argument},

    {After_Open_File,        Error_Event,            {Partial_Initialisation, Get_Next_Argument},
                                                                                         Process_Argument},
    {After_Open_File,        Ok_Event,               {Read_Next_Line, Create_Request},  After_Request_Creation},

    {After_Request_Creation, End_Of_File_Event,      {Show_Processing_Statistics, Set_End_File_Flag},
                                                                                         Master_Input},
    {After_Request_Creation, Error_Event,            {Write_Current_Line_To_Output, Read_Next_Line,
                                                      Create_Request},                  After_Request_Creation},
    {After_Request_Creation, Ok_Event,               {Create_Request_Thread, Check_Stack_Level},
                                                                                         Stack_Level},

    {Stack_Level,            Full_Event,             {},                                Master_Input},
    {Stack_Level,            Not_Full_Event,         {Read_Next_Line, Create_Request},  After_Request_Creation},

    {Master_Input,           End_Of_File_Event,      {Partial_Initialisation, Get_Next_Argument},
                                                                                         Process_Argument},
    {Master_Input,           Request_Complete_Event, {Check_If_First_Request_Complete}, After_Request_Complete},

    {After_Request_Complete, Empty_Stack_Event,      {Read_Next_Line, Create_Request},  After_Request_Creation},
    {After_Request_Complete, End_Of_File_Event,      {Partial_Initialisation, Get_Next_Argument},
                                                                                         Process_Argument},
    {After_Request_Complete, First_Request_Event,    {Store_Line_To_Output, Remove_Request_Form_Stack,
                                                      Check_If_First_Request_Complete}, After_Request_Complete},
    {After_Request_Complete, Not_First_Event,        {Check_Stack_Level},               Stack_Level},

    {Resolver_Feedback,      End_Event,              {Set_Feedback_To_Not_Found, Check_Thread_Type},
                                                                                         End_Thread},
    {Resolver_Feedback,      Error_Event,            {Set_Feedback_To_Error, Check_Thread_Type},
                                                                                         End_Thread},
    {Resolver_Feedback,      Host_Event,             {Store_Host_Name, Check_Thread_Type},
                                                                                         End_Thread},
    {Resolver_Feedback,      Ip_Event,               {Set_Feedback_To_Error, Check_Thread_Type},
                                                                                         End_Thread},
    {Resolver_Feedback,      Timeout_Event,          {Set_Feedback_To_Timeout, Check_Thread_Type},
                                                                                         End_Thread},

    {Defaults,               Exception_Event,        {Check_Thread_Type},               End_Thread},
    {Defaults,               Fatal_Event,            {Check_Thread_Type},               End_Thread},
    {Defaults,               Shutdown_Event,         {Check_Thread_Type},               End_Thread},

    {End_Thread,             Master_Event,           {Terminate_The_Thread, Shutdown_Application},
                                                                                         End_Thread},
    {End_Thread,             Request_Event,          {Display_Result_To_Console, Send_Request_Complete,
                                                      Terminate_The_Thread},            End_Thread},
};
// clang-format on

constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

} // namespace krnhlog_dlg
} // namespace
