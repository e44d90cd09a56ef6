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

#define DVADMIN_EVENTS(X)                                                                          \
    X(Accesslog_Event, "Accesslog-Event")                                                          \
    X(Advanced_Event, "Advanced-Event")                                                            \
    X(Aliases_Event, "Aliases-Event")                                                              \
    X(Back_Event, "Back-Event")                                                                    \
    X(Basehost_Event, "Basehost-Event")                                                            \
    X(Cgi_Event, "Cgi-Event")                                                                      \
    X(Clear_Event, "Clear-Event")                                                                  \
    X(Clear_Logs_Event, "Clear-Logs-Event")                                                        \
    X(Config_Event, "Config-Event")                                                                \
    X(Console_Event, "Console-Event")                                                              \
    X(Cycle_Event, "Cycle-Event")                                                                  \
    X(Cycle_Logs_Event, "Cycle-Logs-Event")                                                        \
    X(Data_Error_Event, "Data-Error-Event")                                                        \
    X(Ddns_Event, "Ddns-Event")                                                                    \
    X(Default_Event, "Default-Event")                                                              \
    X(Define_Event, "Define-Event")                                                                \
    X(Define_Dirs_Event, "Define-Dirs-Event")                                                      \
    X(Define_Users_Event, "Define-Users-Event")                                                    \
    X(Delete_Event, "Delete-Event")                                                                \
    X(Details_Event, "Details-Event")                                                              \
    X(Enter_Event, "Enter-Event")                                                                  \
    X(Environment_Event, "Environment-Event")                                                      \
    X(Errorlog_Event, "Errorlog-Event")                                                            \
    X(Errors_Event, "Errors-Event")                                                                \
    X(Exception_Event, "Exception-Event")                                                          \
    X(Exit_Event, "Exit-Event")                                                                    \
    X(Filters_Event, "Filters-Event")                                                              \
    X(First_Event, "First-Event")                                                                  \
    X(Ftp_Event, "Ftp-Event")                                                                      \
    X(Ftperrors_Event, "Ftperrors-Event")                                                          \
    X(Ftplog_Event, "Ftplog-Event")                                                                \
    X(Halt_Event, "Halt-Event")                                                                    \
    X(Help_Event, "Help-Event")                                                                    \
    X(Hosts_Event, "Hosts-Event")                                                                  \
    X(Invert_Event, "Invert-Event")                                                                \
    X(Logging_Event, "Logging-Event")                                                              \
    X(Main_Event, "Main-Event")                                                                    \
    X(Messages_Event, "Messages-Event")                                                            \
    X(Mimes_Event, "Mimes-Event")                                                                  \
    X(New_Event, "New-Event")                                                                      \
    X(New_Session_Event, "New-Session-Event")                                                      \
    X(Next_Event, "Next-Event")                                                                    \
    X(Ok_Event, "Ok-Event")                                                                        \
    X(Passwords_Event, "Passwords-Event")                                                          \
    X(Refresh_Event, "Refresh-Event")                                                              \
    X(Reshow_Form_Event, "Reshow-Form-Event")                                                      \
    X(Resource_Event, "Resource-Event")                                                            \
    X(Restart_Event, "Restart-Event")                                                              \
    X(Return_Event, "Return-Event")                                                                \
    X(Save_Event, "Save-Event")                                                                    \
    X(Security_Event, "Security-Event")                                                            \
    X(Select_Config_Event, "Select-Config-Event")                                                  \
    X(Select_Resource_Event, "Select-Resource-Event")                                              \
    X(Select_User_Event, "Select-User-Event")                                                      \
    X(Server_Event, "Server-Event")                                                                \
    X(Serverlog_Event, "Serverlog-Event")                                                          \
    X(Show_Event, "Show-Event")                                                                    \
    X(Shutdown_Event, "Shutdown-Event")                                                            \
    X(Signoff_Event, "Signoff-Event")                                                              \
    X(Signon_Event, "Signon-Event")                                                                \
    X(Ssi_Event, "Ssi-Event")                                                                      \
    X(Test_Event, "Test-Event")                                                                    \
    X(Timeout_Event, "Timeout-Event")                                                              \
    X(Undo_Event, "Undo-Event")                                                                    \
    X(Vhosts_Event, "Vhosts-Event")                                                                \
    X(Wizard_Event, "Wizard-Event")                                                                \
    X(Wsx_Event, "Wsx-Event")

// The events alone, for the compiled pages (console/forms/), which name
// them in their actions.
namespace dvadmin_events {
enum Event : int16_t { DVADMIN_EVENTS(UTL_DLG_ENUM_) };
inline constexpr const char *event_name[] = {DVADMIN_EVENTS(UTL_DLG_NAME_)};
inline constexpr const char *event_ident[] = {DVADMIN_EVENTS(UTL_DLG_IDENT_)};
inline constexpr int nbr_events = static_cast<int>(std::size(event_name));
static_assert(::utl::dialog_events_sorted(event_name, nbr_events),
              "dialog: events must be in alphabetical order of their names without -Event");
static_assert(::utl::dialog_idents_are(event_ident, event_name, nbr_events, false),
              "dialog: an event's constant must be its name with '_' for '-'");
} // namespace dvadmin_events

#define DVADMIN_STATES(X)                                                                          \
    X(After_Init, "After-Init")                                                                    \
    X(Start_Session, "Start-Session")                                                              \
    X(Select_Initial, "Select-Initial")                                                            \
    X(Main_Menu, "Main-Menu")                                                                      \
    X(Config_List, "Config-List")                                                                  \
    X(Config_Server, "Config-Server")                                                              \
    X(Config_Value_List, "Config-Value-List")                                                      \
    X(Config_Server_List, "Config-Server-List")                                                    \
    X(Config_Errors, "Config-Errors")                                                              \
    X(Config_Ssi, "Config-Ssi")                                                                    \
    X(Config_Ddns, "Config-Ddns")                                                                  \
    X(Config_Advanced, "Config-Advanced")                                                          \
    X(Config_Cgi, "Config-Cgi")                                                                    \
    X(Config_Cgi_Sub_List, "Config-Cgi-Sub-List")                                                  \
    X(Config_Ftp, "Config-Ftp")                                                                    \
    X(Config_Ftp_Users, "Config-Ftp-Users")                                                        \
    X(Config_Ftp_User, "Config-Ftp-User")                                                          \
    X(Config_Ftp_Dirs, "Config-Ftp-Dirs")                                                          \
    X(Config_Ftp_User_List, "Config-Ftp-User-List")                                                \
    X(Config_Ftp_Sub_List, "Config-Ftp-Sub-List")                                                  \
    X(Config_Security, "Config-Security")                                                          \
    X(Config_Resources, "Config-Resources")                                                        \
    X(Config_User_List, "Config-User-List")                                                        \
    X(Config_Logging, "Config-Logging")                                                            \
    X(Config_Log_File, "Config-Log-File")                                                          \
    X(Console_Panel, "Console-Panel")                                                              \
    X(Console_Messages, "Console-Messages")                                                        \
    X(Console_Config, "Console-Config")                                                            \
    X(Connection_List, "Connection-List")                                                          \
    X(Vhost_Wizard, "Vhost-Wizard")                                                                \
    X(Defaults, "Defaults")

#define DVADMIN_MODULES(X)                                                                         \
    X(Decode_Http_Initial_Request, "Decode-Http-Initial-Request", decode_http_initial_request)     \
    X(Decode_Http_Request_Reponse, "Decode-Http-Request-Reponse", decode_http_request_reponse)     \
    X(Determine_Initial_Screen, "Determine-Initial-Screen", determine_initial_screen)              \
    X(Open_Main_Admin_Menu, "Open-Main-Admin-Menu", open_main_admin_menu)                          \
    X(Show_Main_Admin_Menu, "Show-Main-Admin-Menu", show_main_admin_menu)                          \
    X(Send_Resource_File_If_Known, "Send-Resource-File-If-Known", send_resource_file_if_known)     \
    X(Restart_Http_Server_Agent, "Restart-Http-Server-Agent", restart_http_server_agent)           \
    X(Shutdown_Http_Server_Agent, "Shutdown-Http-Server-Agent", shutdown_http_server_agent)        \
    X(Redirect_To_Home_Page, "Redirect-To-Home-Page", redirect_to_home_page)                       \
    X(Terminate_The_Thread, "Terminate-The-Thread", terminate_the_thread)                          \
    X(Dialog_Call, "Dialog-Call", dialog_call)                                                     \
    X(Dialog_Return, "Dialog-Return", dialog_return)                                               \
    X(Close_Current_Form, "Close-Current-Form", close_current_form)                                \
    X(Close_All_Forms, "Close-All-Forms", close_all_forms)                                         \
    X(Reshow_Current_Form, "Reshow-Current-Form", reshow_current_form)                             \
    X(Check_Simple_Livelink, "Check-Simple-Livelink", check_simple_livelink)                       \
    X(Use_Defaults_Config_Name, "Use-Defaults-Config-Name", use_defaults_config_name)              \
    X(Load_Current_Config_File, "Load-Current-Config-File", load_current_config_file)              \
    X(Open_Config_Server, "Open-Config-Server", open_config_server)                                \
    X(Show_Config_Server, "Show-Config-Server", show_config_server)                                \
    X(Open_Config_List, "Open-Config-List", open_config_list)                                      \
    X(Show_Config_List_First, "Show-Config-List-First", show_config_list_first)                    \
    X(Use_Basehost_Config_Name, "Use-Basehost-Config-Name", use_basehost_config_name)              \
    X(Check_Config_List_Livelink, "Check-Config-List-Livelink", check_config_list_livelink)        \
    X(Show_Config_List_Next, "Show-Config-List-Next", show_config_list_next)                       \
    X(Update_Config_Server, "Update-Config-Server", update_config_server)                          \
    X(Open_Config_Advanced, "Open-Config-Advanced", open_config_advanced)                          \
    X(Show_Config_Advanced, "Show-Config-Advanced", show_config_advanced)                          \
    X(Cancel_Current_Config_File, "Cancel-Current-Config-File", cancel_current_config_file)        \
    X(Open_Config_Cgi, "Open-Config-Cgi", open_config_cgi)                                         \
    X(Show_Config_Cgi, "Show-Config-Cgi", show_config_cgi)                                         \
    X(Open_Config_Ddns, "Open-Config-Ddns", open_config_ddns)                                      \
    X(Show_Config_Ddns, "Show-Config-Ddns", show_config_ddns)                                      \
    X(Show_Config_Server_Defaults, "Show-Config-Server-Defaults", show_config_server_defaults)     \
    X(Open_Config_Errors, "Open-Config-Errors", open_config_errors)                                \
    X(Show_Config_Errors, "Show-Config-Errors", show_config_errors)                                \
    X(Open_Config_Ftp, "Open-Config-Ftp", open_config_ftp)                                         \
    X(Show_Config_Ftp, "Show-Config-Ftp", show_config_ftp)                                         \
    X(Open_Config_Logging, "Open-Config-Logging", open_config_logging)                             \
    X(Show_Config_Logging, "Show-Config-Logging", show_config_logging)                             \
    X(Save_Current_Config_File, "Save-Current-Config-File", save_current_config_file)              \
    X(Open_Config_Security, "Open-Config-Security", open_config_security)                          \
    X(Show_Config_Security, "Show-Config-Security", show_config_security)                          \
    X(Open_Config_Ssi, "Open-Config-Ssi", open_config_ssi)                                         \
    X(Show_Config_Ssi, "Show-Config-Ssi", show_config_ssi)                                         \
    X(Show_Config_Errors_Defaults, "Show-Config-Errors-Defaults", show_config_errors_defaults)     \
    X(Update_Config_Errors, "Update-Config-Errors", update_config_errors)                          \
    X(Show_Config_Ssi_Defaults, "Show-Config-Ssi-Defaults", show_config_ssi_defaults)              \
    X(Update_Config_Ssi, "Update-Config-Ssi", update_config_ssi)                                   \
    X(Show_Config_Ddns_Defaults, "Show-Config-Ddns-Defaults", show_config_ddns_defaults)           \
    X(Update_Config_Ddns, "Update-Config-Ddns", update_config_ddns)                                \
    X(Show_Config_Advanced_Defaults, "Show-Config-Advanced-Defaults",                              \
      show_config_advanced_defaults)                                                               \
    X(Update_Config_Advanced, "Update-Config-Advanced", update_config_advanced)                    \
    X(Update_Config_Cgi, "Update-Config-Cgi", update_config_cgi)                                   \
    X(Show_Config_Cgi_Defaults, "Show-Config-Cgi-Defaults", show_config_cgi_defaults)              \
    X(Update_Config_Security, "Update-Config-Security", update_config_security)                    \
    X(Show_Config_Security_Defaults, "Show-Config-Security-Defaults",                              \
      show_config_security_defaults)                                                               \
    X(Update_Config_Ftp, "Update-Config-Ftp", update_config_ftp)                                   \
    X(Show_Config_Ftp_Defaults, "Show-Config-Ftp-Defaults", show_config_ftp_defaults)              \
    X(Open_Console_Config, "Open-Console-Config", open_console_config)                             \
    X(Show_Console_Config, "Show-Console-Config", show_console_config)                             \
    X(Show_Console_Config_Defaults, "Show-Console-Config-Defaults", show_console_config_defaults)  \
    X(Update_Console_Config, "Update-Console-Config", update_console_config)                       \
    X(Update_Config_Logging, "Update-Config-Logging", update_config_logging)                       \
    X(Show_Config_Logging_Defaults, "Show-Config-Logging-Defaults", show_config_logging_defaults)  \
    X(Open_Config_Aliases, "Open-Config-Aliases", open_config_aliases)                             \
    X(Open_Config_Mimes, "Open-Config-Mimes", open_config_mimes)                                   \
    X(Open_Config_Wsx, "Open-Config-Wsx", open_config_wsx)                                         \
    X(Open_Config_Filter, "Open-Config-Filter", open_config_filter)                                \
    X(Open_Config_Vhosts, "Open-Config-Vhosts", open_config_vhosts)                                \
    X(Open_Config_Cgi_Envir, "Open-Config-Cgi-Envir", open_config_cgi_envir)                       \
    X(Open_Config_Cgi_Alias, "Open-Config-Cgi-Alias", open_config_cgi_alias)                       \
    X(Open_Config_Ftp_Alias, "Open-Config-Ftp-Alias", open_config_ftp_alias)                       \
    X(Show_Config_Value_List_First, "Show-Config-Value-List-First", show_config_value_list_first)  \
    X(Show_Config_Value_List_Next, "Show-Config-Value-List-Next", show_config_value_list_next)     \
    X(Clear_Config_Value_List, "Clear-Config-Value-List", clear_config_value_list)                 \
    X(Validate_Config_Value_List, "Validate-Config-Value-List", validate_config_value_list)        \
    X(Update_Config_Value_List, "Update-Config-Value-List", update_config_value_list)              \
    X(Open_Vhost_Wizard, "Open-Vhost-Wizard", open_vhost_wizard)                                   \
    X(Show_Vhost_Wizard, "Show-Vhost-Wizard", show_vhost_wizard)                                   \
    X(Open_Console_Panel, "Open-Console-Panel", open_console_panel)                                \
    X(Show_Console_Panel, "Show-Console-Panel", show_console_panel)                                \
    X(Send_Signoff_To_Ddns_Agent, "Send-Signoff-To-Ddns-Agent", send_signoff_to_ddns_agent)        \
    X(Send_Signon_To_Ddns_Agent, "Send-Signon-To-Ddns-Agent", send_signon_to_ddns_agent)           \
    X(Test_Url_Mapping, "Test-Url-Mapping", test_url_mapping)                                      \
    X(Open_Config_Resources, "Open-Config-Resources", open_config_resources)                       \
    X(Show_Config_Resources_First, "Show-Config-Resources-First", show_config_resources_first)     \
    X(Cancel_Config_Resource_File, "Cancel-Config-Resource-File", cancel_config_resource_file)     \
    X(Update_Config_Resources, "Update-Config-Resources", update_config_resources)                 \
    X(Check_New_Resource_Name, "Check-New-Resource-Name", check_new_resource_name)                 \
    X(Open_Config_User_List, "Open-Config-User-List", open_config_user_list)                       \
    X(Check_Resources_Livelink, "Check-Resources-Livelink", check_resources_livelink)              \
    X(Show_Config_Resources_Next, "Show-Config-Resources-Next", show_config_resources_next)        \
    X(Save_Config_Resource_File, "Save-Config-Resource-File", save_config_resource_file)           \
    X(Show_Config_Resources_Same, "Show-Config-Resources-Same", show_config_resources_same)        \
    X(Update_Config_User_List, "Update-Config-User-List", update_config_user_list)                 \
    X(Open_Config_Ftp_Dirs, "Open-Config-Ftp-Dirs", open_config_ftp_dirs)                          \
    X(Show_Config_Ftp_Dirs_First, "Show-Config-Ftp-Dirs-First", show_config_ftp_dirs_first)        \
    X(Open_Config_Ftp_Users, "Open-Config-Ftp-Users", open_config_ftp_users)                       \
    X(Show_Config_Ftp_Users_First, "Show-Config-Ftp-Users-First", show_config_ftp_users_first)     \
    X(Check_Ftp_Users_Livelink, "Check-Ftp-Users-Livelink", check_ftp_users_livelink)              \
    X(Open_Config_Ftp_User, "Open-Config-Ftp-User", open_config_ftp_user)                          \
    X(Show_Config_Ftp_User_New, "Show-Config-Ftp-User-New", show_config_ftp_user_new)              \
    X(Show_Config_Ftp_Users_Next, "Show-Config-Ftp-Users-Next", show_config_ftp_users_next)        \
    X(Show_Config_Ftp_Users_Same, "Show-Config-Ftp-Users-Same", show_config_ftp_users_same)        \
    X(Show_Config_Ftp_User, "Show-Config-Ftp-User", show_config_ftp_user)                          \
    X(Show_Config_Ftp_User_Defaults, "Show-Config-Ftp-User-Defaults",                              \
      show_config_ftp_user_defaults)                                                               \
    X(Set_Permissions_As_Chosen, "Set-Permissions-As-Chosen", set_permissions_as_chosen)           \
    X(Delete_Config_Ftp_User, "Delete-Config-Ftp-User", delete_config_ftp_user)                    \
    X(Show_Config_Ftp_User_Same, "Show-Config-Ftp-User-Same", show_config_ftp_user_same)           \
    X(Update_Config_Ftp_User, "Update-Config-Ftp-User", update_config_ftp_user)                    \
    X(Show_Config_Ftp_User_First, "Show-Config-Ftp-User-First", show_config_ftp_user_first)        \
    X(Show_Config_Ftp_User_Next, "Show-Config-Ftp-User-Next", show_config_ftp_user_next)           \
    X(Cancel_Config_Ftp_Dir_File, "Cancel-Config-Ftp-Dir-File", cancel_config_ftp_dir_file)        \
    X(Check_New_Ftp_Dir_Name, "Check-New-Ftp-Dir-Name", check_new_ftp_dir_name)                    \
    X(Open_Config_Ftp_User_List, "Open-Config-Ftp-User-List", open_config_ftp_user_list)           \
    X(Check_Ftp_Dir_Livelink, "Check-Ftp-Dir-Livelink", check_ftp_dir_livelink)                    \
    X(Show_Config_Ftp_Dirs_Next, "Show-Config-Ftp-Dirs-Next", show_config_ftp_dirs_next)           \
    X(Save_Config_Ftp_Dir_File, "Save-Config-Ftp-Dir-File", save_config_ftp_dir_file)              \
    X(Show_Config_Ftp_Dirs_Same, "Show-Config-Ftp-Dirs-Same", show_config_ftp_dirs_same)           \
    X(Update_Config_Ftp_User_List, "Update-Config-Ftp-User-List", update_config_ftp_user_list)     \
    X(Clear_Console_Panel_Statistics, "Clear-Console-Panel-Statistics",                            \
      clear_console_panel_statistics)                                                              \
    X(Clear_All_Active_Logfiles, "Clear-All-Active-Logfiles", clear_all_active_logfiles)           \
    X(Cycle_All_Active_Logfiles, "Cycle-All-Active-Logfiles", cycle_all_active_logfiles)           \
    X(Open_Connection_List, "Open-Connection-List", open_connection_list)                          \
    X(Show_Connection_List, "Show-Connection-List", show_connection_list)                          \
    X(Open_Console_Messages, "Open-Console-Messages", open_console_messages)                       \
    X(Show_Console_Messages, "Show-Console-Messages", show_console_messages)                       \
    X(Clear_Console_Messages, "Clear-Console-Messages", clear_console_messages)                    \
    X(Invert_Console_Data, "Invert-Console-Data", invert_console_data)                             \
    X(Reload_Server_Base_Config, "Reload-Server-Base-Config", reload_server_base_config)           \
    X(Validate_Vhost_Definition, "Validate-Vhost-Definition", validate_vhost_definition)           \
    X(Create_Vhost_Definition, "Create-Vhost-Definition", create_vhost_definition)                 \
    X(Open_Config_Log_File, "Open-Config-Log-File", open_config_log_file)                          \
    X(Choose_Http_Access_Log, "Choose-Http-Access-Log", choose_http_access_log)                    \
    X(Show_Log_File_Details, "Show-Log-File-Details", show_log_file_details)                       \
    X(Choose_Http_Error_Log, "Choose-Http-Error-Log", choose_http_error_log)                       \
    X(Choose_Ftp_Error_Log, "Choose-Ftp-Error-Log", choose_ftp_error_log)                          \
    X(Choose_Ftp_Access_Log, "Choose-Ftp-Access-Log", choose_ftp_access_log)                       \
    X(Choose_Server_Log, "Choose-Server-Log", choose_server_log)                                   \
    X(Clear_Log_File_If_Possible, "Clear-Log-File-If-Possible", clear_log_file_if_possible)        \
    X(Cycle_Log_File_If_Possible, "Cycle-Log-File-If-Possible", cycle_log_file_if_possible)        \
    X(Show_Log_File_Defaults, "Show-Log-File-Defaults", show_log_file_defaults)                    \
    X(Update_Log_File_Details, "Update-Log-File-Details", update_log_file_details)                 \
    X(Show_Log_File_Format, "Show-Log-File-Format", show_log_file_format)

DIALOG_DECLARE_IN(dvadmin, dvadmin_dlg, MODULE_FN, DVADMIN_STATES, DVADMIN_EVENTS, DVADMIN_MODULES)

namespace {
namespace dvadmin_dlg {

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
constexpr State list_states[] = {Config_Value_List, Config_Server_List, Config_Cgi_Sub_List,
                                 Config_Ftp_Sub_List};
// clang-format on

constexpr utl::dialog_share<Row> shared_rows[] = {
    {list_rows, list_states},
};

constexpr const auto &rows = utl::dialog_expand<own_rows, shared_rows>;

} // namespace dvadmin_dlg
} // namespace
