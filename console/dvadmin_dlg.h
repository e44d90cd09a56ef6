// The console's dialog. Its events come first: every action of a console
// page carries the number of the event it raises, and a click comes back as
// that number, so the compiled pages and the agent share this one list.
// Events are numbered in alphabetical order of their names without
// "-Event" (Clear before Clear-Logs, Define before Define-Dirs).
//
// Every page display ends in Decode-Http-Request-Reponse, which waits for
// the operator's next request and chooses the event it stands for; a
// Dialog-Call after it still runs, so the page that opened a profile or a
// list is where Dialog-Return comes back to.
//
// The modules live in the agent's files (namespace dvadmin), listed in
// dvadmin_priv.h: start-up, decoding and forms, configuration editing,
// list editors, and the pages not built yet.
#pragma once

#include <cstdint>
#include <iterator>

#include "krn/krnlib.h"
#include "utl/utldlg.h"

// Defines the console's dialog as data: the events, states and action modules are X-macro lists,
// and a table of rows says for each state and event which modules run, in order, and which state
// follows. DVADMIN_EVENTS is expanded once into dvadmin_events for the compiled pages and passed
// once more to DIALOG_DECLARE_IN, so both sides number events from one text. The rows are then
// written with those names, in two parts: rows belonging to one state, and rows that several list
// pages share. dialog_expand joins the parts into the one table, rows. The order matters: the
// lists come first, then the declaration, then the rows that use its names.
#define DVADMIN_EVENTS(X)                                                                          \
    X(Accesslog_Event)                                                                             \
    X(Advanced_Event)                                                                              \
    X(Aliases_Event)                                                                               \
    X(Back_Event)                                                                                  \
    X(Basehost_Event)                                                                              \
    X(Cgi_Event)                                                                                   \
    X(Clear_Event)                                                                                 \
    X(Clear_Logs_Event)                                                                            \
    X(Config_Event)                                                                                \
    X(Console_Event)                                                                               \
    X(Cycle_Event)                                                                                 \
    X(Cycle_Logs_Event)                                                                            \
    X(Data_Error_Event)                                                                            \
    X(Ddns_Event)                                                                                  \
    X(Default_Event)                                                                               \
    X(Define_Event)                                                                                \
    X(Define_Dirs_Event)                                                                           \
    X(Define_Users_Event)                                                                          \
    X(Delete_Event)                                                                                \
    X(Details_Event)                                                                               \
    X(Enter_Event)                                                                                 \
    X(Environment_Event)                                                                           \
    X(Errorlog_Event)                                                                              \
    X(Errors_Event)                                                                                \
    X(Exception_Event)                                                                             \
    X(Exit_Event)                                                                                  \
    X(Filters_Event)                                                                               \
    X(First_Event)                                                                                 \
    X(Ftp_Event)                                                                                   \
    X(Ftperrors_Event)                                                                             \
    X(Ftplog_Event)                                                                                \
    X(Halt_Event)                                                                                  \
    X(Help_Event)                                                                                  \
    X(Hosts_Event)                                                                                 \
    X(Invert_Event)                                                                                \
    X(Logging_Event)                                                                               \
    X(Main_Event)                                                                                  \
    X(Messages_Event)                                                                              \
    X(Mimes_Event)                                                                                 \
    X(New_Event)                                                                                   \
    X(New_Session_Event)                                                                           \
    X(Next_Event)                                                                                  \
    X(Ok_Event)                                                                                    \
    X(Passwords_Event)                                                                             \
    X(Refresh_Event)                                                                               \
    X(Reshow_Form_Event)                                                                           \
    X(Resource_Event)                                                                              \
    X(Restart_Event)                                                                               \
    X(Return_Event)                                                                                \
    X(Save_Event)                                                                                  \
    X(Security_Event)                                                                              \
    X(Select_Config_Event)                                                                         \
    X(Select_Resource_Event)                                                                       \
    X(Select_User_Event)                                                                           \
    X(Server_Event)                                                                                \
    X(Serverlog_Event)                                                                             \
    X(Show_Event)                                                                                  \
    X(Shutdown_Event)                                                                              \
    X(Signoff_Event)                                                                               \
    X(Signon_Event)                                                                                \
    X(Ssi_Event)                                                                                   \
    X(Test_Event)                                                                                  \
    X(Timeout_Event)                                                                               \
    X(Undo_Event)                                                                                  \
    X(Vhosts_Event)                                                                                \
    X(Wizard_Event)                                                                                \
    X(Wsx_Event)

// The events alone, for the compiled pages (console/forms/), which name
// them in their actions.
namespace dvadmin_events {
// The type is fixed at 16 bits, so an event number has the same width wherever it is stored or
// passed. A number comes from the position in DVADMIN_EVENTS and is written down nowhere else: an
// event put in the middle of the list moves each later event up by one. Everything compiled with
// these numbers, the pages as well as the agent, therefore has to be rebuilt together after a
// change to the list; a page left with the old numbers would raise the neighbour of the event it
// means.
enum Event : int16_t { DVADMIN_EVENTS(UTL_DLG_ENUM_) };
// Built from the same list as the enum, so a name stands at the same position as its event: entry
// 0 is for Accesslog_Event and entry 66 for Wsx_Event. The array has no written bound, so it grows
// with the list and no second place needs editing. Being inline, it is one object for the whole
// program although the header is included in several sources, and being constexpr, it can be read
// by the order check below while compiling.
inline constexpr const char *event_name[] = {DVADMIN_EVENTS(UTL_DLG_NAME_)};
// Taken from the array and not typed in, so it cannot fall behind the list; with the present list
// it is 67, and the highest valid index into event_name is 66. The cast turns the unsigned result
// of std::size into the int that loops and comparisons over events use, without a signed and
// unsigned mix.
inline constexpr int nbr_events = static_cast<int>(std::size(event_name));
// Stops the build when an event is entered out of order, which would otherwise only show as
// numbers that differ from the documented order. The comparison leaves out the -Event ending, and
// that decides some places: with the ending, Define-Dirs-Event would sort before Define-Event,
// because D comes before E, but without it Define is a prefix of Define-Dirs and comes first. The
// same rule puts New before New-Session. Insert a new event by its bare name.
static_assert(::utl::dialog_events_sorted(event_name, nbr_events),
              "dialog: events must be in alphabetical order of their names without -Event");
} // namespace dvadmin_events

// Unlike the events, the states have no order check here; they stand roughly in the order an
// operator meets the pages. A state names the page whose request is awaited, and its rows say what
// that page's events do. After_Init is only a step: its Ok_Event runs no module and goes to
// Start_Session. Defaults is no page either: no other state's row leads to it, and it holds events
// such as Console_Event, Halt_Event and Restart_Event that no page state lists for itself. A new
// state needs an entry here and rows of its own in own_rows, or a place in list_states.
#define DVADMIN_STATES(X)                                                                          \
    X(After_Init)                                                                                  \
    X(Start_Session)                                                                               \
    X(Select_Initial)                                                                              \
    X(Main_Menu)                                                                                   \
    X(Config_List)                                                                                 \
    X(Config_Server)                                                                               \
    X(Config_Value_List)                                                                           \
    X(Config_Server_List)                                                                          \
    X(Config_Errors)                                                                               \
    X(Config_Ssi)                                                                                  \
    X(Config_Ddns)                                                                                 \
    X(Config_Advanced)                                                                             \
    X(Config_Cgi)                                                                                  \
    X(Config_Cgi_Sub_List)                                                                         \
    X(Config_Ftp)                                                                                  \
    X(Config_Ftp_Users)                                                                            \
    X(Config_Ftp_User)                                                                             \
    X(Config_Ftp_Dirs)                                                                             \
    X(Config_Ftp_User_List)                                                                        \
    X(Config_Ftp_Sub_List)                                                                         \
    X(Config_Security)                                                                             \
    X(Config_Resources)                                                                            \
    X(Config_User_List)                                                                            \
    X(Config_Logging)                                                                              \
    X(Config_Log_File)                                                                             \
    X(Console_Panel)                                                                               \
    X(Console_Messages)                                                                            \
    X(Console_Config)                                                                              \
    X(Connection_List)                                                                             \
    X(Vhost_Wizard)                                                                                \
    X(Defaults)

// Pairs the name used in the action lists with the function in namespace dvadmin that does the
// work; a module takes the THREAD pointer and returns nothing, as open_connection_list does.
// Opening and showing are separate modules so that a refresh can show again without opening:
// Details_Event on Console_Panel runs Open_Connection_List and Show_Connection_List, while
// Refresh_Event on Connection_List runs the second alone, which opens the form itself if no
// instance is there. Helpers such as put_connection_rows are called by modules and do not belong
// in this list. A new module needs its entry here before a row can name it.
#define DVADMIN_MODULES(X)                                                                         \
    X(Decode_Http_Initial_Request, decode_http_initial_request)                                    \
    X(Decode_Http_Request_Reponse, decode_http_request_reponse)                                    \
    X(Determine_Initial_Screen, determine_initial_screen)                                          \
    X(Open_Main_Admin_Menu, open_main_admin_menu)                                                  \
    X(Show_Main_Admin_Menu, show_main_admin_menu)                                                  \
    X(Send_Resource_File_If_Known, send_resource_file_if_known)                                    \
    X(Restart_Http_Server_Agent, restart_http_server_agent)                                        \
    X(Shutdown_Http_Server_Agent, shutdown_http_server_agent)                                      \
    X(Redirect_To_Home_Page, redirect_to_home_page)                                                \
    X(Terminate_The_Thread, terminate_the_thread)                                                  \
    X(Dialog_Call, dialog_call)                                                                    \
    X(Dialog_Return, dialog_return)                                                                \
    X(Close_Current_Form, close_current_form)                                                      \
    X(Close_All_Forms, close_all_forms)                                                            \
    X(Reshow_Current_Form, reshow_current_form)                                                    \
    X(Check_Simple_Livelink, check_simple_livelink)                                                \
    X(Use_Defaults_Config_Name, use_defaults_config_name)                                          \
    X(Load_Current_Config_File, load_current_config_file)                                          \
    X(Open_Config_Server, open_config_server)                                                      \
    X(Show_Config_Server, show_config_server)                                                      \
    X(Open_Config_List, open_config_list)                                                          \
    X(Show_Config_List_First, show_config_list_first)                                              \
    X(Use_Basehost_Config_Name, use_basehost_config_name)                                          \
    X(Check_Config_List_Livelink, check_config_list_livelink)                                      \
    X(Show_Config_List_Next, show_config_list_next)                                                \
    X(Update_Config_Server, update_config_server)                                                  \
    X(Open_Config_Advanced, open_config_advanced)                                                  \
    X(Show_Config_Advanced, show_config_advanced)                                                  \
    X(Cancel_Current_Config_File, cancel_current_config_file)                                      \
    X(Open_Config_Cgi, open_config_cgi)                                                            \
    X(Show_Config_Cgi, show_config_cgi)                                                            \
    X(Open_Config_Ddns, open_config_ddns)                                                          \
    X(Show_Config_Ddns, show_config_ddns)                                                          \
    X(Show_Config_Server_Defaults, show_config_server_defaults)                                    \
    X(Open_Config_Errors, open_config_errors)                                                      \
    X(Show_Config_Errors, show_config_errors)                                                      \
    X(Open_Config_Ftp, open_config_ftp)                                                            \
    X(Show_Config_Ftp, show_config_ftp)                                                            \
    X(Open_Config_Logging, open_config_logging)                                                    \
    X(Show_Config_Logging, show_config_logging)                                                    \
    X(Save_Current_Config_File, save_current_config_file)                                          \
    X(Open_Config_Security, open_config_security)                                                  \
    X(Show_Config_Security, show_config_security)                                                  \
    X(Open_Config_Ssi, open_config_ssi)                                                            \
    X(Show_Config_Ssi, show_config_ssi)                                                            \
    X(Show_Config_Errors_Defaults, show_config_errors_defaults)                                    \
    X(Update_Config_Errors, update_config_errors)                                                  \
    X(Show_Config_Ssi_Defaults, show_config_ssi_defaults)                                          \
    X(Update_Config_Ssi, update_config_ssi)                                                        \
    X(Show_Config_Ddns_Defaults, show_config_ddns_defaults)                                        \
    X(Update_Config_Ddns, update_config_ddns)                                                      \
    X(Show_Config_Advanced_Defaults, show_config_advanced_defaults)                                \
    X(Update_Config_Advanced, update_config_advanced)                                              \
    X(Update_Config_Cgi, update_config_cgi)                                                        \
    X(Show_Config_Cgi_Defaults, show_config_cgi_defaults)                                          \
    X(Update_Config_Security, update_config_security)                                              \
    X(Show_Config_Security_Defaults, show_config_security_defaults)                                \
    X(Update_Config_Ftp, update_config_ftp)                                                        \
    X(Show_Config_Ftp_Defaults, show_config_ftp_defaults)                                          \
    X(Open_Console_Config, open_console_config)                                                    \
    X(Show_Console_Config, show_console_config)                                                    \
    X(Show_Console_Config_Defaults, show_console_config_defaults)                                  \
    X(Update_Console_Config, update_console_config)                                                \
    X(Update_Config_Logging, update_config_logging)                                                \
    X(Show_Config_Logging_Defaults, show_config_logging_defaults)                                  \
    X(Open_Config_Aliases, open_config_aliases)                                                    \
    X(Open_Config_Mimes, open_config_mimes)                                                        \
    X(Open_Config_Wsx, open_config_wsx)                                                            \
    X(Open_Config_Filter, open_config_filter)                                                      \
    X(Open_Config_Vhosts, open_config_vhosts)                                                      \
    X(Open_Config_Cgi_Envir, open_config_cgi_envir)                                                \
    X(Open_Config_Cgi_Alias, open_config_cgi_alias)                                                \
    X(Open_Config_Ftp_Alias, open_config_ftp_alias)                                                \
    X(Show_Config_Value_List_First, show_config_value_list_first)                                  \
    X(Show_Config_Value_List_Next, show_config_value_list_next)                                    \
    X(Clear_Config_Value_List, clear_config_value_list)                                            \
    X(Validate_Config_Value_List, validate_config_value_list)                                      \
    X(Update_Config_Value_List, update_config_value_list)                                          \
    X(Open_Vhost_Wizard, open_vhost_wizard)                                                        \
    X(Show_Vhost_Wizard, show_vhost_wizard)                                                        \
    X(Open_Console_Panel, open_console_panel)                                                      \
    X(Show_Console_Panel, show_console_panel)                                                      \
    X(Send_Signoff_To_Ddns_Agent, send_signoff_to_ddns_agent)                                      \
    X(Send_Signon_To_Ddns_Agent, send_signon_to_ddns_agent)                                        \
    X(Test_Url_Mapping, test_url_mapping)                                                          \
    X(Open_Config_Resources, open_config_resources)                                                \
    X(Show_Config_Resources_First, show_config_resources_first)                                    \
    X(Cancel_Config_Resource_File, cancel_config_resource_file)                                    \
    X(Update_Config_Resources, update_config_resources)                                            \
    X(Check_New_Resource_Name, check_new_resource_name)                                            \
    X(Open_Config_User_List, open_config_user_list)                                                \
    X(Check_Resources_Livelink, check_resources_livelink)                                          \
    X(Show_Config_Resources_Next, show_config_resources_next)                                      \
    X(Save_Config_Resource_File, save_config_resource_file)                                        \
    X(Show_Config_Resources_Same, show_config_resources_same)                                      \
    X(Update_Config_User_List, update_config_user_list)                                            \
    X(Open_Config_Ftp_Dirs, open_config_ftp_dirs)                                                  \
    X(Show_Config_Ftp_Dirs_First, show_config_ftp_dirs_first)                                      \
    X(Open_Config_Ftp_Users, open_config_ftp_users)                                                \
    X(Show_Config_Ftp_Users_First, show_config_ftp_users_first)                                    \
    X(Check_Ftp_Users_Livelink, check_ftp_users_livelink)                                          \
    X(Open_Config_Ftp_User, open_config_ftp_user)                                                  \
    X(Show_Config_Ftp_User_New, show_config_ftp_user_new)                                          \
    X(Show_Config_Ftp_Users_Next, show_config_ftp_users_next)                                      \
    X(Show_Config_Ftp_Users_Same, show_config_ftp_users_same)                                      \
    X(Show_Config_Ftp_User, show_config_ftp_user)                                                  \
    X(Show_Config_Ftp_User_Defaults, show_config_ftp_user_defaults)                                \
    X(Set_Permissions_As_Chosen, set_permissions_as_chosen)                                        \
    X(Delete_Config_Ftp_User, delete_config_ftp_user)                                              \
    X(Show_Config_Ftp_User_Same, show_config_ftp_user_same)                                        \
    X(Update_Config_Ftp_User, update_config_ftp_user)                                              \
    X(Show_Config_Ftp_User_First, show_config_ftp_user_first)                                      \
    X(Show_Config_Ftp_User_Next, show_config_ftp_user_next)                                        \
    X(Cancel_Config_Ftp_Dir_File, cancel_config_ftp_dir_file)                                      \
    X(Check_New_Ftp_Dir_Name, check_new_ftp_dir_name)                                              \
    X(Open_Config_Ftp_User_List, open_config_ftp_user_list)                                        \
    X(Check_Ftp_Dir_Livelink, check_ftp_dir_livelink)                                              \
    X(Show_Config_Ftp_Dirs_Next, show_config_ftp_dirs_next)                                        \
    X(Save_Config_Ftp_Dir_File, save_config_ftp_dir_file)                                          \
    X(Show_Config_Ftp_Dirs_Same, show_config_ftp_dirs_same)                                        \
    X(Update_Config_Ftp_User_List, update_config_ftp_user_list)                                    \
    X(Clear_Console_Panel_Statistics, clear_console_panel_statistics)                              \
    X(Clear_All_Active_Logfiles, clear_all_active_logfiles)                                        \
    X(Cycle_All_Active_Logfiles, cycle_all_active_logfiles)                                        \
    X(Open_Connection_List, open_connection_list)                                                  \
    X(Show_Connection_List, show_connection_list)                                                  \
    X(Open_Console_Messages, open_console_messages)                                                \
    X(Show_Console_Messages, show_console_messages)                                                \
    X(Clear_Console_Messages, clear_console_messages)                                              \
    X(Invert_Console_Data, invert_console_data)                                                    \
    X(Reload_Server_Base_Config, reload_server_base_config)                                        \
    X(Validate_Vhost_Definition, validate_vhost_definition)                                        \
    X(Create_Vhost_Definition, create_vhost_definition)                                            \
    X(Open_Config_Log_File, open_config_log_file)                                                  \
    X(Choose_Http_Access_Log, choose_http_access_log)                                              \
    X(Show_Log_File_Details, show_log_file_details)                                                \
    X(Choose_Http_Error_Log, choose_http_error_log)                                                \
    X(Choose_Ftp_Error_Log, choose_ftp_error_log)                                                  \
    X(Choose_Ftp_Access_Log, choose_ftp_access_log)                                                \
    X(Choose_Server_Log, choose_server_log)                                                        \
    X(Clear_Log_File_If_Possible, clear_log_file_if_possible)                                      \
    X(Cycle_Log_File_If_Possible, cycle_log_file_if_possible)                                      \
    X(Show_Log_File_Defaults, show_log_file_defaults)                                              \
    X(Update_Log_File_Details, update_log_file_details)                                            \
    X(Show_Log_File_Format, show_log_file_format)

// Brings in the names the rows below are written with: the states, the events and the modules from
// the three lists above. It therefore has to stand after the lists and before the first row. The
// first argument is the namespace the module functions live in, the second the one for the dialog
// itself, which the agent's sources open with a using directive to write the names bare. The event
// list is expanded here a second time, giving an enum type apart from dvadmin_events::Event, and
// the check below ties the two together.
DIALOG_DECLARE_IN(dvadmin, dvadmin_dlg, MODULE_FN, DVADMIN_STATES, DVADMIN_EVENTS, DVADMIN_MODULES)

namespace {
namespace dvadmin_dlg {

// Comparing the last event is enough for the whole list: both enums come from the same list in the
// same order, so a different start or step in either numbering would show up at its end. Were one
// to start one higher, for example, Wsx_Event would be one higher there too and the build would
// stop. An event that sorts after Wsx has to take its place in this line, or the check no longer
// covers the end of the list. The cast to int is there because the two sides are different enum
// types, which should not be compared directly.
static_assert(static_cast<int>(Wsx_Event) == dvadmin_events::Wsx_Event,
              "dialog: the pages' event numbers are the dialog's");

// clang-format off
constexpr Row own_rows[] = {
    // {state, event, {action list}, next state}; a list ending in Dialog-Return
    // goes to the returned state
    {After_Init, Ok_Event, {}, Start_Session},

    {Start_Session, Ok_Event,
        {Decode_Http_Initial_Request, Determine_Initial_Screen}, Select_Initial},

    {Select_Initial, Config_Event,
        {Use_Defaults_Config_Name, Load_Current_Config_File, Open_Config_Server, Show_Config_Server,
         Decode_Http_Request_Reponse, Dialog_Call}, Config_Server},
    {Select_Initial, Hosts_Event,
        {Open_Config_List, Show_Config_List_First, Decode_Http_Request_Reponse, Dialog_Call},
        Config_List},
    {Select_Initial, Main_Event,
        {Open_Main_Admin_Menu, Show_Main_Admin_Menu, Decode_Http_Request_Reponse}, Main_Menu},
    {Select_Initial, Return_Event,
        {Close_All_Forms, Open_Main_Admin_Menu, Show_Main_Admin_Menu, Decode_Http_Request_Reponse},
        Main_Menu},

    {Main_Menu, Config_Event,
        {Use_Defaults_Config_Name, Load_Current_Config_File, Open_Config_Server, Show_Config_Server,
         Decode_Http_Request_Reponse, Dialog_Call}, Config_Server},
    {Main_Menu, Hosts_Event,
        {Open_Config_List, Show_Config_List_First, Decode_Http_Request_Reponse, Dialog_Call},
        Config_List},
    {Main_Menu, Return_Event,
        {Close_All_Forms, Open_Main_Admin_Menu, Show_Main_Admin_Menu, Decode_Http_Request_Reponse},
        Main_Menu},
    {Main_Menu, Wizard_Event,
        {Open_Vhost_Wizard, Show_Vhost_Wizard, Decode_Http_Request_Reponse, Dialog_Call},
        Vhost_Wizard},

    {Config_List, Back_Event, {Close_Current_Form, Dialog_Return}, Config_List},
    {Config_List, Basehost_Event,
        {Use_Basehost_Config_Name, Load_Current_Config_File, Open_Config_Server, Show_Config_Server,
         Decode_Http_Request_Reponse, Dialog_Call}, Config_Server},
    {Config_List, Default_Event,
        {Use_Defaults_Config_Name, Load_Current_Config_File, Open_Config_Server, Show_Config_Server,
         Decode_Http_Request_Reponse, Dialog_Call}, Config_Server},
    {Config_List, Enter_Event, {Check_Config_List_Livelink}, Config_List},
    {Config_List, First_Event, {Show_Config_List_First, Decode_Http_Request_Reponse}, Config_List},
    {Config_List, New_Event,
        {Open_Vhost_Wizard, Show_Vhost_Wizard, Decode_Http_Request_Reponse, Dialog_Call},
        Vhost_Wizard},
    {Config_List, Next_Event, {Show_Config_List_Next, Decode_Http_Request_Reponse}, Config_List},
    {Config_List, Reshow_Form_Event,
        {Show_Config_List_First, Decode_Http_Request_Reponse}, Config_List},
    {Config_List, Return_Event, {Show_Config_List_First, Decode_Http_Request_Reponse}, Config_List},
    {Config_List, Save_Event, {Close_Current_Form, Dialog_Return}, Config_List},
    {Config_List, Select_Config_Event,
        {Load_Current_Config_File, Open_Config_Server, Show_Config_Server,
         Decode_Http_Request_Reponse, Dialog_Call}, Config_Server},

    {Config_Server, Advanced_Event,
        {Update_Config_Server, Open_Config_Advanced, Show_Config_Advanced,
         Decode_Http_Request_Reponse}, Config_Advanced},
    {Config_Server, Aliases_Event,
        {Update_Config_Server, Open_Config_Aliases, Show_Config_Value_List_First,
         Decode_Http_Request_Reponse}, Config_Server_List},
    {Config_Server, Back_Event,
        {Cancel_Current_Config_File, Close_Current_Form, Dialog_Return}, Config_Server},
    {Config_Server, Cgi_Event,
        {Update_Config_Server, Close_Current_Form, Open_Config_Cgi, Show_Config_Cgi,
         Decode_Http_Request_Reponse}, Config_Cgi},
    {Config_Server, Ddns_Event,
        {Update_Config_Server, Open_Config_Ddns, Show_Config_Ddns, Decode_Http_Request_Reponse},
        Config_Ddns},
    {Config_Server, Default_Event,
        {Show_Config_Server_Defaults, Decode_Http_Request_Reponse}, Config_Server},
    {Config_Server, Errors_Event,
        {Update_Config_Server, Open_Config_Errors, Show_Config_Errors, Decode_Http_Request_Reponse},
        Config_Errors},
    {Config_Server, Filters_Event,
        {Update_Config_Server, Open_Config_Filter, Show_Config_Value_List_First,
         Decode_Http_Request_Reponse}, Config_Server_List},
    {Config_Server, Ftp_Event,
        {Update_Config_Server, Close_Current_Form, Open_Config_Ftp, Show_Config_Ftp,
         Decode_Http_Request_Reponse}, Config_Ftp},
    {Config_Server, Logging_Event,
        {Update_Config_Server, Close_Current_Form, Open_Config_Logging, Show_Config_Logging,
         Decode_Http_Request_Reponse}, Config_Logging},
    {Config_Server, Mimes_Event,
        {Update_Config_Server, Open_Config_Mimes, Show_Config_Value_List_First,
         Decode_Http_Request_Reponse}, Config_Server_List},
    {Config_Server, Save_Event,
        {Update_Config_Server, Save_Current_Config_File, Close_Current_Form, Dialog_Return},
        Config_Server},
    {Config_Server, Security_Event,
        {Update_Config_Server, Close_Current_Form, Open_Config_Security, Show_Config_Security,
         Decode_Http_Request_Reponse}, Config_Security},
    {Config_Server, Ssi_Event,
        {Update_Config_Server, Open_Config_Ssi, Show_Config_Ssi, Decode_Http_Request_Reponse},
        Config_Ssi},
    {Config_Server, Undo_Event, {Show_Config_Server, Decode_Http_Request_Reponse}, Config_Server},
    {Config_Server, Vhosts_Event,
        {Update_Config_Server, Close_Current_Form, Open_Config_Vhosts, Show_Config_Value_List_First,
         Decode_Http_Request_Reponse}, Config_Value_List},
    {Config_Server, Wsx_Event,
        {Update_Config_Server, Open_Config_Wsx, Show_Config_Value_List_First,
         Decode_Http_Request_Reponse}, Config_Server_List},

    {Config_Value_List, Back_Event,
        {Cancel_Current_Config_File, Close_Current_Form, Dialog_Return}, Config_Value_List},
    {Config_Value_List, Save_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Save_Current_Config_File,
         Close_Current_Form, Dialog_Return}, Config_Value_List},

    {Config_Server_List, Back_Event,
        {Close_Current_Form, Show_Config_Server, Decode_Http_Request_Reponse}, Config_Server},
    {Config_Server_List, Save_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form,
         Show_Config_Server, Decode_Http_Request_Reponse}, Config_Server},

    {Config_Errors, Back_Event,
        {Close_Current_Form, Show_Config_Server, Decode_Http_Request_Reponse}, Config_Server},
    {Config_Errors, Default_Event,
        {Show_Config_Errors_Defaults, Decode_Http_Request_Reponse}, Config_Errors},
    {Config_Errors, Save_Event,
        {Update_Config_Errors, Close_Current_Form, Show_Config_Server, Decode_Http_Request_Reponse},
        Config_Server},
    {Config_Errors, Undo_Event, {Show_Config_Errors, Decode_Http_Request_Reponse}, Config_Errors},

    {Config_Ssi, Back_Event,
        {Close_Current_Form, Show_Config_Server, Decode_Http_Request_Reponse}, Config_Server},
    {Config_Ssi, Default_Event,
        {Show_Config_Ssi_Defaults, Decode_Http_Request_Reponse}, Config_Ssi},
    {Config_Ssi, Save_Event,
        {Update_Config_Ssi, Close_Current_Form, Show_Config_Server, Decode_Http_Request_Reponse},
        Config_Server},
    {Config_Ssi, Undo_Event, {Show_Config_Ssi, Decode_Http_Request_Reponse}, Config_Ssi},

    {Config_Ddns, Back_Event,
        {Close_Current_Form, Show_Config_Server, Decode_Http_Request_Reponse}, Config_Server},
    {Config_Ddns, Default_Event,
        {Show_Config_Ddns_Defaults, Decode_Http_Request_Reponse}, Config_Ddns},
    {Config_Ddns, Save_Event,
        {Update_Config_Ddns, Close_Current_Form, Show_Config_Server, Decode_Http_Request_Reponse},
        Config_Server},
    {Config_Ddns, Signoff_Event,
        {Send_Signoff_To_Ddns_Agent, Reshow_Current_Form, Decode_Http_Request_Reponse},
        Config_Ddns},
    {Config_Ddns, Signon_Event,
        {Send_Signon_To_Ddns_Agent, Reshow_Current_Form, Decode_Http_Request_Reponse}, Config_Ddns},
    {Config_Ddns, Undo_Event, {Show_Config_Ddns, Decode_Http_Request_Reponse}, Config_Ddns},

    {Config_Advanced, Back_Event,
        {Close_Current_Form, Show_Config_Server, Decode_Http_Request_Reponse}, Config_Server},
    {Config_Advanced, Default_Event,
        {Show_Config_Advanced_Defaults, Decode_Http_Request_Reponse}, Config_Advanced},
    {Config_Advanced, Save_Event,
        {Update_Config_Advanced, Close_Current_Form, Show_Config_Server,
         Decode_Http_Request_Reponse}, Config_Server},
    {Config_Advanced, Test_Event,
        {Update_Config_Advanced, Test_Url_Mapping, Reshow_Current_Form,
         Decode_Http_Request_Reponse}, Config_Advanced},
    {Config_Advanced, Undo_Event,
        {Show_Config_Advanced, Decode_Http_Request_Reponse}, Config_Advanced},

    {Config_Cgi, Aliases_Event,
        {Update_Config_Cgi, Open_Config_Cgi_Alias, Show_Config_Value_List_First,
         Decode_Http_Request_Reponse}, Config_Cgi_Sub_List},
    {Config_Cgi, Back_Event,
        {Cancel_Current_Config_File, Close_Current_Form, Dialog_Return}, Config_Cgi},
    {Config_Cgi, Default_Event,
        {Show_Config_Cgi_Defaults, Decode_Http_Request_Reponse}, Config_Cgi},
    {Config_Cgi, Environment_Event,
        {Update_Config_Cgi, Open_Config_Cgi_Envir, Show_Config_Value_List_First,
         Decode_Http_Request_Reponse}, Config_Cgi_Sub_List},
    {Config_Cgi, Ftp_Event,
        {Update_Config_Cgi, Close_Current_Form, Open_Config_Ftp, Show_Config_Ftp,
         Decode_Http_Request_Reponse}, Config_Ftp},
    {Config_Cgi, Logging_Event,
        {Update_Config_Cgi, Close_Current_Form, Open_Config_Logging, Show_Config_Logging,
         Decode_Http_Request_Reponse}, Config_Logging},
    {Config_Cgi, Save_Event,
        {Update_Config_Cgi, Save_Current_Config_File, Close_Current_Form, Dialog_Return},
        Config_Cgi},
    {Config_Cgi, Security_Event,
        {Update_Config_Cgi, Close_Current_Form, Open_Config_Security, Show_Config_Security,
         Decode_Http_Request_Reponse}, Config_Security},
    {Config_Cgi, Server_Event,
        {Update_Config_Cgi, Close_Current_Form, Open_Config_Server, Show_Config_Server,
         Decode_Http_Request_Reponse}, Config_Server},
    {Config_Cgi, Undo_Event, {Show_Config_Cgi, Decode_Http_Request_Reponse}, Config_Cgi},
    {Config_Cgi, Vhosts_Event,
        {Update_Config_Cgi, Close_Current_Form, Open_Config_Vhosts, Show_Config_Value_List_First,
         Decode_Http_Request_Reponse}, Config_Value_List},

    {Config_Cgi_Sub_List, Back_Event,
        {Close_Current_Form, Show_Config_Cgi, Decode_Http_Request_Reponse}, Config_Cgi},
    {Config_Cgi_Sub_List, Save_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form, Show_Config_Cgi,
         Decode_Http_Request_Reponse}, Config_Cgi},

    {Config_Ftp, Aliases_Event,
        {Update_Config_Ftp, Open_Config_Ftp_Alias, Show_Config_Value_List_First,
         Decode_Http_Request_Reponse}, Config_Ftp_Sub_List},
    {Config_Ftp, Back_Event,
        {Cancel_Current_Config_File, Close_Current_Form, Dialog_Return}, Config_Ftp},
    {Config_Ftp, Cgi_Event,
        {Update_Config_Ftp, Close_Current_Form, Open_Config_Cgi, Show_Config_Cgi,
         Decode_Http_Request_Reponse}, Config_Cgi},
    {Config_Ftp, Default_Event,
        {Show_Config_Ftp_Defaults, Decode_Http_Request_Reponse}, Config_Ftp},
    {Config_Ftp, Define_Dirs_Event,
        {Update_Config_Ftp, Open_Config_Ftp_Dirs, Show_Config_Ftp_Dirs_First,
         Decode_Http_Request_Reponse}, Config_Ftp_Dirs},
    {Config_Ftp, Define_Users_Event,
        {Update_Config_Ftp, Open_Config_Ftp_Users, Show_Config_Ftp_Users_First,
         Decode_Http_Request_Reponse}, Config_Ftp_Users},
    {Config_Ftp, Logging_Event,
        {Update_Config_Ftp, Close_Current_Form, Open_Config_Logging, Show_Config_Logging,
         Decode_Http_Request_Reponse}, Config_Logging},
    {Config_Ftp, Save_Event,
        {Update_Config_Ftp, Save_Current_Config_File, Close_Current_Form, Dialog_Return},
        Config_Ftp},
    {Config_Ftp, Security_Event,
        {Update_Config_Ftp, Close_Current_Form, Open_Config_Security, Show_Config_Security,
         Decode_Http_Request_Reponse}, Config_Security},
    {Config_Ftp, Server_Event,
        {Update_Config_Ftp, Close_Current_Form, Open_Config_Server, Show_Config_Server,
         Decode_Http_Request_Reponse}, Config_Server},
    {Config_Ftp, Undo_Event, {Show_Config_Ftp, Decode_Http_Request_Reponse}, Config_Ftp},
    {Config_Ftp, Vhosts_Event,
        {Update_Config_Ftp, Close_Current_Form, Open_Config_Vhosts, Show_Config_Value_List_First,
         Decode_Http_Request_Reponse}, Config_Value_List},

    {Config_Ftp_Users, Back_Event,
        {Cancel_Config_Resource_File, Close_Current_Form, Show_Config_Ftp,
         Decode_Http_Request_Reponse}, Config_Ftp},
    {Config_Ftp_Users, Cgi_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form, Open_Config_Cgi,
         Show_Config_Cgi, Decode_Http_Request_Reponse}, Config_Cgi},
    {Config_Ftp_Users, Clear_Event,
        {Clear_Config_Value_List, Reshow_Current_Form, Decode_Http_Request_Reponse},
        Config_Ftp_Users},
    {Config_Ftp_Users, Enter_Event, {Check_Ftp_Users_Livelink}, Config_Ftp_Users},
    {Config_Ftp_Users, First_Event,
        {Show_Config_Ftp_Users_First, Decode_Http_Request_Reponse}, Config_Ftp_Users},
    {Config_Ftp_Users, Ftp_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form, Open_Config_Ftp,
         Show_Config_Ftp, Decode_Http_Request_Reponse}, Config_Ftp},
    {Config_Ftp_Users, Logging_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form,
         Open_Config_Logging, Show_Config_Logging, Decode_Http_Request_Reponse}, Config_Logging},
    {Config_Ftp_Users, New_Event,
        {Open_Config_Ftp_User, Show_Config_Ftp_User_New, Decode_Http_Request_Reponse},
        Config_Ftp_User},
    {Config_Ftp_Users, Next_Event,
        {Show_Config_Ftp_Users_Next, Decode_Http_Request_Reponse}, Config_Ftp_Users},
    {Config_Ftp_Users, Refresh_Event,
        {Show_Config_Ftp_Users_Same, Decode_Http_Request_Reponse}, Config_Ftp_Users},
    {Config_Ftp_Users, Save_Event,
        {Save_Config_Resource_File, Close_Current_Form, Show_Config_Ftp,
         Decode_Http_Request_Reponse}, Config_Ftp},
    {Config_Ftp_Users, Security_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form,
         Open_Config_Security, Show_Config_Security, Decode_Http_Request_Reponse}, Config_Security},
    {Config_Ftp_Users, Select_User_Event,
        {Open_Config_Ftp_User, Show_Config_Ftp_User, Decode_Http_Request_Reponse}, Config_Ftp_User},
    {Config_Ftp_Users, Server_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form,
         Open_Config_Server, Show_Config_Server, Decode_Http_Request_Reponse}, Config_Server},
    {Config_Ftp_Users, Undo_Event,
        {Show_Config_Ftp_Users_First, Decode_Http_Request_Reponse}, Config_Ftp_Users},
    {Config_Ftp_Users, Vhosts_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form,
         Open_Config_Vhosts, Show_Config_Value_List_First, Decode_Http_Request_Reponse},
        Config_Ftp_Users},

    {Config_Ftp_User, Back_Event,
        {Close_Current_Form, Show_Config_Ftp_Users_First, Decode_Http_Request_Reponse},
        Config_Ftp_Users},
    {Config_Ftp_User, Default_Event,
        {Show_Config_Ftp_User_Defaults, Decode_Http_Request_Reponse}, Config_Ftp_User},
    {Config_Ftp_User, Define_Event,
        {Set_Permissions_As_Chosen, Reshow_Current_Form, Decode_Http_Request_Reponse},
        Config_Ftp_User},
    {Config_Ftp_User, Delete_Event,
        {Delete_Config_Ftp_User, Show_Config_Ftp_User_Same, Decode_Http_Request_Reponse},
        Config_Ftp_User},
    {Config_Ftp_User, First_Event,
        {Update_Config_Ftp_User, Show_Config_Ftp_User_First, Decode_Http_Request_Reponse},
        Config_Ftp_User},
    {Config_Ftp_User, New_Event,
        {Show_Config_Ftp_User_New, Decode_Http_Request_Reponse}, Config_Ftp_User},
    {Config_Ftp_User, Next_Event,
        {Update_Config_Ftp_User, Show_Config_Ftp_User_Next, Decode_Http_Request_Reponse},
        Config_Ftp_User},
    {Config_Ftp_User, Save_Event,
        {Update_Config_Ftp_User, Close_Current_Form, Show_Config_Ftp_Users_First,
         Decode_Http_Request_Reponse}, Config_Ftp_Users},
    {Config_Ftp_User, Undo_Event,
        {Show_Config_Ftp_User, Decode_Http_Request_Reponse}, Config_Ftp_User},

    {Config_Ftp_Dirs, Back_Event,
        {Cancel_Config_Ftp_Dir_File, Close_Current_Form, Show_Config_Ftp,
         Decode_Http_Request_Reponse}, Config_Ftp},
    {Config_Ftp_Dirs, Define_Event,
        {Check_New_Ftp_Dir_Name, Open_Config_Ftp_User_List, Show_Config_Value_List_First,
         Decode_Http_Request_Reponse}, Config_Ftp_User_List},
    {Config_Ftp_Dirs, Enter_Event, {Check_Ftp_Dir_Livelink}, Config_Ftp_Dirs},
    {Config_Ftp_Dirs, First_Event,
        {Show_Config_Ftp_Dirs_First, Decode_Http_Request_Reponse}, Config_Ftp_Dirs},
    {Config_Ftp_Dirs, Next_Event,
        {Show_Config_Ftp_Dirs_Next, Decode_Http_Request_Reponse}, Config_Ftp_Dirs},
    {Config_Ftp_Dirs, Save_Event,
        {Save_Config_Ftp_Dir_File, Close_Current_Form, Show_Config_Ftp,
         Decode_Http_Request_Reponse}, Config_Ftp},
    {Config_Ftp_Dirs, Select_Resource_Event,
        {Open_Config_Ftp_User_List, Show_Config_Value_List_First, Decode_Http_Request_Reponse},
        Config_Ftp_User_List},

    {Config_Ftp_User_List, Back_Event,
        {Close_Current_Form, Show_Config_Ftp_Dirs_Same, Decode_Http_Request_Reponse},
        Config_Ftp_Dirs},
    {Config_Ftp_User_List, Cgi_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form, Open_Config_Cgi,
         Show_Config_Cgi, Decode_Http_Request_Reponse}, Config_Cgi},
    {Config_Ftp_User_List, Clear_Event,
        {Clear_Config_Value_List, Reshow_Current_Form, Decode_Http_Request_Reponse},
        Config_Ftp_User_List},
    {Config_Ftp_User_List, First_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Show_Config_Value_List_First,
         Decode_Http_Request_Reponse}, Config_Ftp_User_List},
    {Config_Ftp_User_List, Ftp_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form, Open_Config_Ftp,
         Show_Config_Ftp, Decode_Http_Request_Reponse}, Config_Ftp},
    {Config_Ftp_User_List, Logging_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form,
         Open_Config_Logging, Show_Config_Logging, Decode_Http_Request_Reponse}, Config_Logging},
    {Config_Ftp_User_List, Next_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Show_Config_Value_List_Next,
         Decode_Http_Request_Reponse}, Config_Ftp_User_List},
    {Config_Ftp_User_List, Save_Event,
        {Validate_Config_Value_List, Update_Config_Ftp_User_List, Close_Current_Form,
         Show_Config_Ftp_Dirs_Same, Decode_Http_Request_Reponse}, Config_Ftp_Dirs},
    {Config_Ftp_User_List, Security_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form,
         Open_Config_Security, Show_Config_Security, Decode_Http_Request_Reponse}, Config_Security},
    {Config_Ftp_User_List, Server_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form,
         Open_Config_Server, Show_Config_Server, Decode_Http_Request_Reponse}, Config_Server},
    {Config_Ftp_User_List, Undo_Event,
        {Show_Config_Value_List_First, Decode_Http_Request_Reponse}, Config_Ftp_User_List},
    {Config_Ftp_User_List, Vhosts_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form,
         Open_Config_Vhosts, Show_Config_Value_List_First, Decode_Http_Request_Reponse},
        Config_Ftp_User_List},

    {Config_Ftp_Sub_List, Back_Event,
        {Close_Current_Form, Show_Config_Ftp, Decode_Http_Request_Reponse}, Config_Ftp},
    {Config_Ftp_Sub_List, Save_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form, Show_Config_Ftp,
         Decode_Http_Request_Reponse}, Config_Ftp},

    {Config_Security, Back_Event,
        {Cancel_Current_Config_File, Close_Current_Form, Dialog_Return}, Config_Security},
    {Config_Security, Cgi_Event,
        {Update_Config_Security, Close_Current_Form, Open_Config_Cgi, Show_Config_Cgi,
         Decode_Http_Request_Reponse}, Config_Cgi},
    {Config_Security, Default_Event,
        {Show_Config_Security_Defaults, Decode_Http_Request_Reponse}, Config_Security},
    {Config_Security, Ftp_Event,
        {Update_Config_Security, Close_Current_Form, Open_Config_Ftp, Show_Config_Ftp,
         Decode_Http_Request_Reponse}, Config_Ftp},
    {Config_Security, Logging_Event,
        {Update_Config_Security, Close_Current_Form, Open_Config_Logging, Show_Config_Logging,
         Decode_Http_Request_Reponse}, Config_Logging},
    {Config_Security, Passwords_Event,
        {Update_Config_Security, Open_Config_Resources, Show_Config_Resources_First,
         Decode_Http_Request_Reponse}, Config_Resources},
    {Config_Security, Save_Event,
        {Update_Config_Security, Save_Current_Config_File, Close_Current_Form, Dialog_Return},
        Config_Security},
    {Config_Security, Server_Event,
        {Update_Config_Security, Close_Current_Form, Open_Config_Server, Show_Config_Server,
         Decode_Http_Request_Reponse}, Config_Server},
    {Config_Security, Undo_Event,
        {Show_Config_Security, Decode_Http_Request_Reponse}, Config_Security},
    {Config_Security, Vhosts_Event,
        {Update_Config_Security, Close_Current_Form, Open_Config_Vhosts,
         Show_Config_Value_List_First, Decode_Http_Request_Reponse}, Config_Value_List},

    {Config_Resources, Back_Event,
        {Cancel_Config_Resource_File, Close_Current_Form, Show_Config_Security,
         Decode_Http_Request_Reponse}, Config_Security},
    {Config_Resources, Define_Event,
        {Update_Config_Resources, Check_New_Resource_Name, Open_Config_User_List,
         Show_Config_Value_List_First, Decode_Http_Request_Reponse}, Config_User_List},
    {Config_Resources, Enter_Event, {Check_Resources_Livelink}, Config_Resources},
    {Config_Resources, First_Event,
        {Update_Config_Resources, Show_Config_Resources_First, Decode_Http_Request_Reponse},
        Config_Resources},
    {Config_Resources, Next_Event,
        {Update_Config_Resources, Show_Config_Resources_Next, Decode_Http_Request_Reponse},
        Config_Resources},
    {Config_Resources, Save_Event,
        {Update_Config_Resources, Save_Config_Resource_File, Close_Current_Form,
         Show_Config_Security, Decode_Http_Request_Reponse}, Config_Security},
    {Config_Resources, Select_Resource_Event,
        {Open_Config_User_List, Show_Config_Value_List_First, Decode_Http_Request_Reponse},
        Config_User_List},
    {Config_Resources, Undo_Event,
        {Show_Config_Resources_First, Decode_Http_Request_Reponse}, Config_Resources},

    {Config_User_List, Back_Event,
        {Close_Current_Form, Show_Config_Resources_Same, Decode_Http_Request_Reponse},
        Config_Resources},
    {Config_User_List, Cgi_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form, Open_Config_Cgi,
         Show_Config_Cgi, Decode_Http_Request_Reponse}, Config_Cgi},
    {Config_User_List, Clear_Event,
        {Clear_Config_Value_List, Reshow_Current_Form, Decode_Http_Request_Reponse},
        Config_User_List},
    {Config_User_List, First_Event,
        {Update_Config_Value_List, Show_Config_Value_List_First, Decode_Http_Request_Reponse},
        Config_User_List},
    {Config_User_List, Ftp_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form, Open_Config_Ftp,
         Show_Config_Ftp, Decode_Http_Request_Reponse}, Config_Ftp},
    {Config_User_List, Logging_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form,
         Open_Config_Logging, Show_Config_Logging, Decode_Http_Request_Reponse}, Config_Logging},
    {Config_User_List, Next_Event,
        {Update_Config_Value_List, Show_Config_Value_List_Next, Decode_Http_Request_Reponse},
        Config_User_List},
    {Config_User_List, Save_Event,
        {Update_Config_User_List, Close_Current_Form, Show_Config_Resources_Same,
         Decode_Http_Request_Reponse}, Config_Resources},
    {Config_User_List, Security_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form,
         Open_Config_Security, Show_Config_Security, Decode_Http_Request_Reponse}, Config_Security},
    {Config_User_List, Server_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form,
         Open_Config_Server, Show_Config_Server, Decode_Http_Request_Reponse}, Config_Server},
    {Config_User_List, Undo_Event,
        {Show_Config_Value_List_First, Decode_Http_Request_Reponse}, Config_User_List},
    {Config_User_List, Vhosts_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form,
         Open_Config_Vhosts, Show_Config_Value_List_First, Decode_Http_Request_Reponse},
        Config_User_List},

    {Config_Logging, Accesslog_Event,
        {Update_Config_Logging, Open_Config_Log_File, Choose_Http_Access_Log, Show_Log_File_Details,
         Decode_Http_Request_Reponse}, Config_Log_File},
    {Config_Logging, Back_Event,
        {Cancel_Current_Config_File, Close_Current_Form, Dialog_Return}, Config_Logging},
    {Config_Logging, Cgi_Event,
        {Update_Config_Logging, Close_Current_Form, Open_Config_Cgi, Show_Config_Cgi,
         Decode_Http_Request_Reponse}, Config_Cgi},
    {Config_Logging, Default_Event,
        {Show_Config_Logging_Defaults, Decode_Http_Request_Reponse}, Config_Logging},
    {Config_Logging, Errorlog_Event,
        {Update_Config_Logging, Open_Config_Log_File, Choose_Http_Error_Log, Show_Log_File_Details,
         Decode_Http_Request_Reponse}, Config_Log_File},
    {Config_Logging, Ftp_Event,
        {Update_Config_Logging, Close_Current_Form, Open_Config_Ftp, Show_Config_Ftp,
         Decode_Http_Request_Reponse}, Config_Ftp},
    {Config_Logging, Ftperrors_Event,
        {Update_Config_Logging, Open_Config_Log_File, Choose_Ftp_Error_Log, Show_Log_File_Details,
         Decode_Http_Request_Reponse}, Config_Log_File},
    {Config_Logging, Ftplog_Event,
        {Update_Config_Logging, Open_Config_Log_File, Choose_Ftp_Access_Log, Show_Log_File_Details,
         Decode_Http_Request_Reponse}, Config_Log_File},
    {Config_Logging, Save_Event,
        {Update_Config_Logging, Save_Current_Config_File, Close_Current_Form, Dialog_Return},
        Config_Logging},
    {Config_Logging, Security_Event,
        {Update_Config_Logging, Close_Current_Form, Open_Config_Security, Show_Config_Security,
         Decode_Http_Request_Reponse}, Config_Security},
    {Config_Logging, Server_Event,
        {Update_Config_Logging, Close_Current_Form, Open_Config_Server, Show_Config_Server,
         Decode_Http_Request_Reponse}, Config_Server},
    {Config_Logging, Serverlog_Event,
        {Update_Config_Logging, Open_Config_Log_File, Choose_Server_Log, Show_Log_File_Details,
         Decode_Http_Request_Reponse}, Config_Log_File},
    {Config_Logging, Undo_Event,
        {Show_Config_Logging, Decode_Http_Request_Reponse}, Config_Logging},
    {Config_Logging, Vhosts_Event,
        {Update_Config_Logging, Close_Current_Form, Open_Config_Vhosts,
         Show_Config_Value_List_First, Decode_Http_Request_Reponse}, Config_Value_List},

    {Config_Log_File, Back_Event,
        {Close_Current_Form, Show_Config_Logging, Decode_Http_Request_Reponse}, Config_Logging},
    {Config_Log_File, Clear_Event,
        {Clear_Log_File_If_Possible, Decode_Http_Request_Reponse}, Config_Log_File},
    {Config_Log_File, Cycle_Event,
        {Cycle_Log_File_If_Possible, Decode_Http_Request_Reponse}, Config_Log_File},
    {Config_Log_File, Default_Event,
        {Show_Log_File_Defaults, Decode_Http_Request_Reponse}, Config_Log_File},
    {Config_Log_File, Save_Event,
        {Update_Log_File_Details, Close_Current_Form, Show_Config_Logging,
         Decode_Http_Request_Reponse}, Config_Logging},
    {Config_Log_File, Show_Event,
        {Show_Log_File_Format, Decode_Http_Request_Reponse}, Config_Log_File},
    {Config_Log_File, Undo_Event,
        {Show_Log_File_Details, Decode_Http_Request_Reponse}, Config_Log_File},

    {Console_Panel, Back_Event,
        {Close_All_Forms, Open_Main_Admin_Menu, Show_Main_Admin_Menu, Decode_Http_Request_Reponse},
        Main_Menu},
    {Console_Panel, Clear_Event,
        {Clear_Console_Panel_Statistics, Show_Console_Panel, Decode_Http_Request_Reponse},
        Console_Panel},
    {Console_Panel, Clear_Logs_Event,
        {Clear_All_Active_Logfiles, Show_Console_Panel, Decode_Http_Request_Reponse},
        Console_Panel},
    {Console_Panel, Cycle_Logs_Event,
        {Cycle_All_Active_Logfiles, Show_Console_Panel, Decode_Http_Request_Reponse},
        Console_Panel},
    {Console_Panel, Define_Event,
        {Use_Defaults_Config_Name, Load_Current_Config_File, Open_Console_Config,
         Show_Console_Config, Decode_Http_Request_Reponse, Dialog_Call}, Console_Config},
    {Console_Panel, Details_Event,
        {Open_Connection_List, Show_Connection_List, Decode_Http_Request_Reponse}, Connection_List},
    {Console_Panel, Messages_Event,
        {Open_Console_Messages, Show_Console_Messages, Decode_Http_Request_Reponse},
        Console_Messages},
    {Console_Panel, Refresh_Event,
        {Show_Console_Panel, Decode_Http_Request_Reponse}, Console_Panel},
    {Console_Panel, Reshow_Form_Event,
        {Show_Console_Panel, Decode_Http_Request_Reponse}, Console_Panel},
    {Console_Panel, Return_Event, {Show_Console_Panel, Decode_Http_Request_Reponse}, Console_Panel},

    {Console_Messages, Back_Event,
        {Close_Current_Form, Show_Console_Panel, Decode_Http_Request_Reponse}, Console_Panel},
    {Console_Messages, Clear_Event,
        {Clear_Console_Messages, Show_Console_Messages, Decode_Http_Request_Reponse},
        Console_Messages},
    {Console_Messages, Define_Event,
        {Use_Defaults_Config_Name, Load_Current_Config_File, Open_Console_Config,
         Show_Console_Config, Decode_Http_Request_Reponse, Dialog_Call}, Console_Config},
    {Console_Messages, Invert_Event,
        {Invert_Console_Data, Show_Console_Messages, Decode_Http_Request_Reponse},
        Console_Messages},
    {Console_Messages, Refresh_Event,
        {Show_Console_Messages, Decode_Http_Request_Reponse}, Console_Messages},
    {Console_Messages, Reshow_Form_Event,
        {Show_Console_Messages, Decode_Http_Request_Reponse}, Console_Messages},
    {Console_Messages, Return_Event,
        {Show_Console_Messages, Decode_Http_Request_Reponse}, Console_Messages},

    {Console_Config, Back_Event,
        {Cancel_Current_Config_File, Close_Current_Form, Dialog_Return}, Console_Config},
    {Console_Config, Default_Event,
        {Show_Console_Config_Defaults, Decode_Http_Request_Reponse}, Console_Config},
    {Console_Config, Save_Event,
        {Update_Console_Config, Save_Current_Config_File, Reload_Server_Base_Config,
         Close_Current_Form, Dialog_Return}, Console_Config},
    {Console_Config, Undo_Event,
        {Show_Console_Config, Decode_Http_Request_Reponse}, Console_Config},

    {Connection_List, Back_Event,
        {Close_Current_Form, Show_Console_Panel, Decode_Http_Request_Reponse}, Console_Panel},
    {Connection_List, Refresh_Event,
        {Show_Connection_List, Decode_Http_Request_Reponse}, Connection_List},
    {Connection_List, Reshow_Form_Event,
        {Show_Connection_List, Decode_Http_Request_Reponse}, Connection_List},

    {Vhost_Wizard, Back_Event, {Close_Current_Form, Dialog_Return}, Vhost_Wizard},
    {Vhost_Wizard, Define_Event,
        {Validate_Vhost_Definition, Create_Vhost_Definition, Close_Current_Form, Dialog_Return},
        Vhost_Wizard},

    {Defaults, Console_Event,
        {Close_All_Forms, Open_Console_Panel, Show_Console_Panel, Decode_Http_Request_Reponse},
        Console_Panel},
    {Defaults, Data_Error_Event, {Reshow_Current_Form, Decode_Http_Request_Reponse}, Defaults},
    {Defaults, Enter_Event, {Check_Simple_Livelink}, Defaults},
    {Defaults, Exception_Event, {Reshow_Current_Form, Decode_Http_Request_Reponse}, Defaults},
    {Defaults, Exit_Event, {Close_All_Forms, Redirect_To_Home_Page}, Start_Session},
    {Defaults, Halt_Event,
        {Close_All_Forms, Shutdown_Http_Server_Agent, Terminate_The_Thread}, Defaults},
    {Defaults, Help_Event, {Reshow_Current_Form, Decode_Http_Request_Reponse}, Defaults},
    {Defaults, New_Session_Event, {Close_All_Forms, Determine_Initial_Screen}, Select_Initial},
    {Defaults, Reshow_Form_Event, {Reshow_Current_Form, Decode_Http_Request_Reponse}, Defaults},
    {Defaults, Resource_Event,
        {Send_Resource_File_If_Known, Decode_Http_Request_Reponse}, Defaults},
    {Defaults, Restart_Event,
        {Close_All_Forms, Restart_Http_Server_Agent, Decode_Http_Initial_Request,
         Determine_Initial_Screen}, Select_Initial},
    {Defaults, Shutdown_Event, {Close_All_Forms, Terminate_The_Thread}, Defaults},
    {Defaults, Timeout_Event, {}, Defaults},
};

// The list pages' rows, written for the virtual-host list; the pages above
// the server, CGI and FTP pages differ in Back and Save alone.
constexpr Row list_rows[] = {
    {Config_Value_List, Cgi_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form, Open_Config_Cgi,
         Show_Config_Cgi, Decode_Http_Request_Reponse}, Config_Cgi},
    {Config_Value_List, Clear_Event,
        {Clear_Config_Value_List, Reshow_Current_Form, Decode_Http_Request_Reponse},
        Config_Value_List},
    {Config_Value_List, First_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Show_Config_Value_List_First,
         Decode_Http_Request_Reponse}, Config_Value_List},
    {Config_Value_List, Ftp_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form, Open_Config_Ftp,
         Show_Config_Ftp, Decode_Http_Request_Reponse}, Config_Ftp},
    {Config_Value_List, Logging_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form,
         Open_Config_Logging, Show_Config_Logging, Decode_Http_Request_Reponse}, Config_Logging},
    {Config_Value_List, Next_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Show_Config_Value_List_Next,
         Decode_Http_Request_Reponse}, Config_Value_List},
    {Config_Value_List, Security_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form,
         Open_Config_Security, Show_Config_Security, Decode_Http_Request_Reponse}, Config_Security},
    {Config_Value_List, Server_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form,
         Open_Config_Server, Show_Config_Server, Decode_Http_Request_Reponse}, Config_Server},
    {Config_Value_List, Undo_Event,
        {Show_Config_Value_List_First, Decode_Http_Request_Reponse}, Config_Value_List},
    {Config_Value_List, Vhosts_Event,
        {Validate_Config_Value_List, Update_Config_Value_List, Close_Current_Form,
         Open_Config_Vhosts, Show_Config_Value_List_First, Decode_Http_Request_Reponse},
        Config_Value_List},
};
// These four states each receive the ten rows of list_rows, 40 rows in all, with the state in
// place of Config_Value_List. Config_Value_List has to be named too, since own_rows holds only its
// Back and Save rows. Those two are written out for each state because they lead to different
// places: Back on Config_Server_List shows the server page, on Config_Cgi_Sub_List the CGI page.
// Config_User_List and Config_Ftp_User_List stay out: they have their full sets in own_rows, where
// First_Event of Config_User_List, for one, runs no Validate_Config_Value_List, and naming them
// here would give them two rows for one event.
constexpr State list_states[] = {Config_Value_List, Config_Server_List, Config_Cgi_Sub_List,
                                 Config_Ftp_Sub_List};
// clang-format on

constexpr utl::dialog_share<Row> shared_rows[] = {
    {list_rows, list_states},
};

// This is the complete table; own_rows alone lacks most events of the list pages, so code that
// looks up a state and event has to use this name. The joining is done while compiling, from the
// two arrays given as template arguments, which is possible because they are constexpr objects at
// namespace scope. The result is bound by reference, so the expanded array is not copied.
// Clear_Event on Config_Ftp_Sub_List, for example, is found only here: it is written once in
// list_rows for Config_Value_List and reaches that state through list_states.
constexpr const auto &rows = utl::dialog_expand<own_rows, shared_rows>;

} // namespace dvadmin_dlg
} // namespace
