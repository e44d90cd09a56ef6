// The server-side include agent's dialog. Every thread begins in After-Init
// with the event of its kind: the master (Master-Event) takes requests; a
// file or include thread (File-Event, Include-Event) reads its file, starts
// a thread per directive and waits for them; a directive thread
// (Command-Event) works out one directive. Check-Thread-Type makes the
// thread's kind the next event, on which End-Thread chooses how it ends.
//
// The modules live in the agent's files (namespace dvxssi): the threads'
// machinery in dvxssi.cpp, the directives in dvxssi_cmd.cpp.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

// Control runs from After_Init, to which no row returns, to End_Thread, whose rows lead only back
// to itself. File and include threads have parallel sets of three states: one for the scanned
// page, one for waiting and one for judging a finished directive. In the waiting pair,
// End_Of_Command_Event leads to the judging state, More_Event leads back to waiting without
// running an action, and Ok_Event goes on to assembly. A change to one set usually needs its twin
// in the other. No row leads to Defaults; its rows hold the error, exception and shutdown events,
// which belong to no single step.
#define DVXSSI_STATES(X)                                                                           \
    X(After_Init)                                                                                  \
    X(Master_Thread)                                                                               \
    X(After_Get_Command)                                                                           \
    X(Wait_End_Of_Command)                                                                         \
    X(End_Of_Command)                                                                              \
    X(Type_Of_Command)                                                                             \
    X(Replace_Variable_Value)                                                                      \
    X(Have_Type_Of_Cgi)                                                                            \
    X(Before_Runnig_Cgi)                                                                           \
    X(Wait_For_Cgi)                                                                                \
    X(After_Get_Include_Command)                                                                   \
    X(Wait_End_Of_Include_Command)                                                                 \
    X(End_Of_Include_Command)                                                                      \
    X(End_Thread)                                                                                  \
    X(Defaults)

// An event has meaning only together with a state. Ok_Event starts directive threads after a scan,
// begins assembly after the last directive, and starts the child in Before_Runnig_Cgi.
// Time_Out_Event ends the wait of a file or include thread, but in Wait_For_Cgi it only runs
// Wait_Process_End again and stays there. The four thread kinds, Command, File, Include and
// Master, have rows both in After_Init and in End_Thread, so a new kind needs a row in each.
// Command_Error_Event stores the error text and ends the thread, while Error_Event under Defaults
// also runs Signal_Ssi_Error and Return_Wsx_Error.
#define DVXSSI_EVENTS(X)                                                                           \
    X(Command_Event)                                                                               \
    X(Command_Error_Event)                                                                         \
    X(Date_Gmt_Event)                                                                              \
    X(Date_Local_Event)                                                                            \
    X(Doc_Name_Event)                                                                              \
    X(Doc_Uri_Event)                                                                               \
    X(Echo_Event)                                                                                  \
    X(End_Of_Command_Event)                                                                        \
    X(Environ_Event)                                                                               \
    X(Error_Event)                                                                                 \
    X(Exception_Event)                                                                             \
    X(Exec_Event)                                                                                  \
    X(Executable_Event)                                                                            \
    X(File_Event)                                                                                  \
    X(Finished_Event)                                                                              \
    X(Flastmod_Event)                                                                              \
    X(Fsize_Event)                                                                                 \
    X(Include_Event)                                                                               \
    X(Last_Modified_Event)                                                                         \
    X(Master_Event)                                                                                \
    X(More_Event)                                                                                  \
    X(No_Command_Event)                                                                            \
    X(Ok_Event)                                                                                    \
    X(Query_String_Event)                                                                          \
    X(Request_Event)                                                                               \
    X(Shutdown_Event)                                                                              \
    X(Time_Out_Event)

// The rows name a module by the first word of its pair. The order inside an action list matters:
// Make_Return_File comes before Send_Wsx_Response or Make_Include_Return_File, which pass on the
// page it builds. Check_Thread_Type stands last in every row that enters End_Thread from another
// state, because End_Thread has rows only for the four kind events. Flush_Time_Out belongs to the
// Ok_Event rows; the Time_Out_Event rows of the waiting states run Signal_Timeout in its place. At
// the end of a thread, Terminate_The_Thread comes last, after the signal to the waiting thread and
// the release of resources.
#define DVXSSI_MODULES(X)                                                                          \
    X(Get_Wsx_Request, get_wsx_request)                                                            \
    X(Create_Master_File_Thread, create_master_file_thread)                                        \
    X(Make_Config_Table, make_config_table)                                                        \
    X(Open_Ssi_File, open_ssi_file)                                                                \
    X(Read_Ssi_File, read_ssi_file)                                                                \
    X(Get_All_Ssi_Command, get_all_ssi_command)                                                    \
    X(Set_No_Command_Return_File, set_no_command_return_file)                                      \
    X(Send_Wsx_Response, send_wsx_response)                                                        \
    X(Check_Thread_Type, check_thread_type)                                                        \
    X(Execute_All_Config_Command, execute_all_config_command)                                      \
    X(Create_Command_Thread, create_command_thread)                                                \
    X(Set_Time_Out, set_time_out)                                                                  \
    X(Increment_Command_End_Count, increment_command_end_count)                                    \
    X(Check_If_All_Command_Complete, check_if_all_command_complete)                                \
    X(Signal_Timeout, signal_timeout)                                                              \
    X(Make_Return_File, make_return_file)                                                          \
    X(Flush_Time_Out, flush_time_out)                                                              \
    X(Get_Command_Type, get_command_type)                                                          \
    X(Get_Variable_Value, get_variable_value)                                                      \
    X(Get_File_Name_From_Uri, get_file_name_from_uri)                                              \
    X(Check_File_Or_Directory, check_file_or_directory)                                            \
    X(Store_Last_Mod_Date_In_Result, store_last_mod_date_in_result)                                \
    X(Store_File_Size_In_Result, store_file_size_in_result)                                        \
    X(Store_Date_Gmt_In_Result, store_date_gmt_in_result)                                          \
    X(Store_Date_Local_In_Result, store_date_local_in_result)                                      \
    X(Store_Document_Name_In_Result, store_document_name_in_result)                                \
    X(Store_Document_Uri_In_Result, store_document_uri_in_result)                                  \
    X(Store_Environ_Value_In_Result, store_environ_value_in_result)                                \
    X(Store_Current_Last_Mod_Date_In_Result, store_current_last_mod_date_in_result)                \
    X(Store_Query_String_In_Result, store_query_string_in_result)                                  \
    X(Check_If_Cgi_Protected, check_if_cgi_protected)                                              \
    X(Create_Cgi_Process, create_cgi_process)                                                      \
    X(Wait_Process_End, wait_process_end)                                                          \
    X(Close_Child_Process, close_child_process)                                                    \
    X(Store_Cgi_Output_In_Result, store_cgi_output_in_result)                                      \
    X(Set_No_Command_Include_File, set_no_command_include_file)                                    \
    X(Make_Include_Return_File, make_include_return_file)                                          \
    X(Store_Ssi_Error_In_Result, store_ssi_error_in_result)                                        \
    X(Signal_Ssi_Error, signal_ssi_error)                                                          \
    X(Return_Wsx_Error, return_wsx_error)                                                          \
    X(Free_All_Resources, free_all_resources)                                                      \
    X(Signal_End_Of_Command, signal_end_of_command)                                                \
    X(Free_Include_Resource, free_include_resource)                                                \
    X(Terminate_The_Thread, terminate_the_thread)

// The three lists must be defined above this line, where they are used, and a name in the table
// below must stand in its list. A row gives state, event, actions in order and next state. For
// example, a flastmod directive starts at After_Init with Command_Event, runs Get_Command_Type and
// enters Type_Of_Command. Flastmod_Event there runs Get_File_Name_From_Uri,
// Store_Last_Mod_Date_In_Result and Check_Thread_Type and enters End_Thread, where Command_Event
// runs Signal_End_Of_Command and Terminate_The_Thread. An exec directive takes the longer way
// through Have_Type_Of_Cgi, Before_Runnig_Cgi and Wait_For_Cgi before it reaches the same end.
DIALOG_DECLARE_IN(dvxssi, dvxssi_dlg, MODULE_FN, DVXSSI_STATES, DVXSSI_EVENTS, DVXSSI_MODULES)

namespace {
namespace dvxssi_dlg {

// clang-format off
constexpr Row rows[] = {
    // state, event,
    //     action list,
    //     next state
    {After_Init, Command_Event,
        {Get_Command_Type},
        Type_Of_Command},
    {After_Init, Error_Event,
        {Return_Wsx_Error, Check_Thread_Type},
        End_Thread},
    {After_Init, File_Event,
        {Make_Config_Table, Open_Ssi_File, Read_Ssi_File, Get_All_Ssi_Command},
        After_Get_Command},
    {After_Init, Include_Event,
        {Get_File_Name_From_Uri, Open_Ssi_File, Read_Ssi_File, Get_All_Ssi_Command},
        After_Get_Include_Command},
    {After_Init, Master_Event,
        {},
        Master_Thread},

    {Master_Thread, Request_Event,
        {Get_Wsx_Request, Create_Master_File_Thread},
        Master_Thread},

    {After_Get_Command, No_Command_Event,
        {Set_No_Command_Return_File, Send_Wsx_Response, Check_Thread_Type},
        End_Thread},
    {After_Get_Command, Ok_Event,
        {Execute_All_Config_Command, Create_Command_Thread, Set_Time_Out},
        Wait_End_Of_Command},

    {Wait_End_Of_Command, End_Of_Command_Event,
        {Increment_Command_End_Count, Check_If_All_Command_Complete},
        End_Of_Command},
    {Wait_End_Of_Command, Time_Out_Event,
        {Signal_Timeout, Make_Return_File, Send_Wsx_Response, Check_Thread_Type},
        End_Thread},

    {End_Of_Command, More_Event,
        {},
        Wait_End_Of_Command},
    {End_Of_Command, Ok_Event,
        {Flush_Time_Out, Make_Return_File, Send_Wsx_Response, Check_Thread_Type},
        End_Thread},

    {Type_Of_Command, Echo_Event,
        {Get_Variable_Value},
        Replace_Variable_Value},
    {Type_Of_Command, Exec_Event,
        {Get_File_Name_From_Uri, Check_File_Or_Directory},
        Have_Type_Of_Cgi},
    {Type_Of_Command, Flastmod_Event,
        {Get_File_Name_From_Uri, Store_Last_Mod_Date_In_Result, Check_Thread_Type},
        End_Thread},
    {Type_Of_Command, Fsize_Event,
        {Get_File_Name_From_Uri, Store_File_Size_In_Result, Check_Thread_Type},
        End_Thread},

    {Replace_Variable_Value, Date_Gmt_Event,
        {Store_Date_Gmt_In_Result, Check_Thread_Type},
        End_Thread},
    {Replace_Variable_Value, Date_Local_Event,
        {Store_Date_Local_In_Result, Check_Thread_Type},
        End_Thread},
    {Replace_Variable_Value, Doc_Name_Event,
        {Store_Document_Name_In_Result, Check_Thread_Type},
        End_Thread},
    {Replace_Variable_Value, Doc_Uri_Event,
        {Store_Document_Uri_In_Result, Check_Thread_Type},
        End_Thread},
    {Replace_Variable_Value, Environ_Event,
        {Store_Environ_Value_In_Result, Check_Thread_Type},
        End_Thread},
    {Replace_Variable_Value, Last_Modified_Event,
        {Store_Current_Last_Mod_Date_In_Result, Check_Thread_Type},
        End_Thread},
    {Replace_Variable_Value, Query_String_Event,
        {Store_Query_String_In_Result, Check_Thread_Type},
        End_Thread},

    {Have_Type_Of_Cgi, Executable_Event,
        {Check_If_Cgi_Protected},
        Before_Runnig_Cgi},

    {Before_Runnig_Cgi, Ok_Event,
        {Create_Cgi_Process, Wait_Process_End},
        Wait_For_Cgi},

    {Wait_For_Cgi, Finished_Event,
        {Close_Child_Process, Store_Cgi_Output_In_Result, Check_Thread_Type},
        End_Thread},
    {Wait_For_Cgi, Time_Out_Event,
        {Wait_Process_End},
        Wait_For_Cgi},

    {After_Get_Include_Command, No_Command_Event,
        {Set_No_Command_Include_File, Check_Thread_Type},
        End_Thread},
    {After_Get_Include_Command, Ok_Event,
        {Execute_All_Config_Command, Create_Command_Thread, Set_Time_Out},
        Wait_End_Of_Include_Command},

    {Wait_End_Of_Include_Command, End_Of_Command_Event,
        {Increment_Command_End_Count, Check_If_All_Command_Complete},
        End_Of_Include_Command},
    {Wait_End_Of_Include_Command, Time_Out_Event,
        {Signal_Timeout, Make_Return_File, Make_Include_Return_File, Check_Thread_Type},
        End_Thread},

    {End_Of_Include_Command, More_Event,
        {},
        Wait_End_Of_Include_Command},
    {End_Of_Include_Command, Ok_Event,
        {Flush_Time_Out, Make_Return_File, Make_Include_Return_File, Check_Thread_Type},
        End_Thread},

    {End_Thread, Command_Event,
        {Signal_End_Of_Command, Terminate_The_Thread},
        End_Thread},
    {End_Thread, File_Event,
        {Free_All_Resources, Terminate_The_Thread},
        End_Thread},
    {End_Thread, Include_Event,
        {Signal_End_Of_Command, Free_Include_Resource, Terminate_The_Thread},
        End_Thread},
    {End_Thread, Master_Event,
        {Terminate_The_Thread},
        End_Thread},

    {Defaults, Command_Error_Event,
        {Store_Ssi_Error_In_Result, Check_Thread_Type},
        End_Thread},
    {Defaults, Error_Event,
        {Store_Ssi_Error_In_Result, Signal_Ssi_Error, Return_Wsx_Error, Check_Thread_Type},
        End_Thread},
    {Defaults, Exception_Event,
        {Check_Thread_Type},
        End_Thread},
    {Defaults, Shutdown_Event,
        {Check_Thread_Type},
        End_Thread},
};
// clang-format on

} // namespace dvxssi_dlg
} // namespace
