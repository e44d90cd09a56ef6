// Console agent: the pages not built yet. Each module shows its page, or
// the current one, and changes nothing, so that every link of the console
// leads somewhere and back.
#include "console/dvadmin_dlg.h"
#include "console/dvadmin_priv.h"

using namespace dvadmin_dlg;

namespace {

// A page shown before it was opened opens now.
void show_page(dvadmin::Page page) {
    dvadmin::set_form_focus(page);
    if (dvadmin::current_form_instance() == NULL) dvadmin::open_form(page);
    dvadmin::show_form();
}

} // namespace

// clang-format off
#define STANDIN_OPEN(function, page) void function(THREAD *) { open_form(page); }
#define STANDIN_SHOW(function, page) void function(THREAD *) { show_page(page); }
#define STANDIN_RESHOW(function) void function(THREAD *) { show_form(); }
#define STANDIN_LIVELINK(function) void function(THREAD *) { livelink_event(); }
#define STANDIN_REFUSE(function) void function(THREAD *) { raise_exception(Exception_Event); }
#define STANDIN_NOTHING(function) void function(THREAD *) {}
// clang-format on

namespace dvadmin {

STANDIN_OPEN(open_console_panel, PAGE_CONSOLE_PANEL)
STANDIN_SHOW(show_console_panel, PAGE_CONSOLE_PANEL)
STANDIN_OPEN(open_config_resources, PAGE_CONFIG_RESOURCE)
STANDIN_SHOW(show_config_resources_first, PAGE_CONFIG_RESOURCE)
STANDIN_NOTHING(update_config_resources)
STANDIN_REFUSE(check_new_resource_name)
STANDIN_OPEN(open_config_user_list, PAGE_CONFIG_USERS)
STANDIN_LIVELINK(check_resources_livelink)
STANDIN_SHOW(show_config_resources_next, PAGE_CONFIG_RESOURCE)
STANDIN_SHOW(show_config_resources_same, PAGE_CONFIG_RESOURCE)
STANDIN_NOTHING(update_config_user_list)
STANDIN_OPEN(open_config_ftp_dirs, PAGE_CONFIG_FTP_DIRS)
STANDIN_SHOW(show_config_ftp_dirs_first, PAGE_CONFIG_FTP_DIRS)
STANDIN_REFUSE(check_new_ftp_dir_name)
STANDIN_OPEN(open_config_ftp_user_list, PAGE_CONFIG_FTP_URI_USERS)
STANDIN_LIVELINK(check_ftp_dir_livelink)
STANDIN_SHOW(show_config_ftp_dirs_next, PAGE_CONFIG_FTP_DIRS)
STANDIN_SHOW(show_config_ftp_dirs_same, PAGE_CONFIG_FTP_DIRS)
STANDIN_NOTHING(update_config_ftp_user_list)
STANDIN_NOTHING(clear_console_panel_statistics)
STANDIN_NOTHING(clear_all_active_logfiles)
STANDIN_NOTHING(cycle_all_active_logfiles)
STANDIN_OPEN(open_connection_list, PAGE_CONNECTION_LIST)
STANDIN_SHOW(show_connection_list, PAGE_CONNECTION_LIST)
STANDIN_OPEN(open_console_messages, PAGE_CONSOLE_MESSAGES)
STANDIN_SHOW(show_console_messages, PAGE_CONSOLE_MESSAGES)
STANDIN_NOTHING(clear_console_messages)
STANDIN_NOTHING(invert_console_data)
STANDIN_NOTHING(reload_server_base_config)

} // namespace dvadmin
