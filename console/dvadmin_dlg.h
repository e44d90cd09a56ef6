// The console's dialog. Its events come first: every action of a console
// page carries the number of the event it raises, and a click comes back as
// that number, so the compiled pages and the agent share this one list.
// Events are numbered in alphabetical order of their names without
// "-Event" (Clear before Clear-Logs, Define before Define-Dirs).
#pragma once

#include <cstdint>
#include <iterator>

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
