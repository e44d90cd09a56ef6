// Console agent: the pages not built yet. Each module shows its page, or
// the current one, and changes nothing, so that every link of the console
// leads somewhere and back.
#include "console/dvadmin_dlg.h"
#include "console/dvadmin_priv.h"

using namespace dvadmin_dlg;

namespace {

// A page shown before it was opened opens now.
void show_page(dvadmin::Page page) {
    // Focus moves first because the test and show_form below both work on the current form;
    // without it they would act on the page shown before.
    dvadmin::set_form_focus(page);
    // Opening gives a form its initial values, so a form already open is left as it is and keeps
    // what its fields hold.
    if (dvadmin::current_form_instance() == NULL) dvadmin::open_form(page);
    // Sends the page and waits for the next request, so it comes last.
    dvadmin::show_form();
}

} // namespace

// clang-format off
#define STANDIN_OPEN(function, page) void function(THREAD *) { open_form(page); }
// The names in these bodies are looked up where the macro is expanded, so the expansions must
// stand inside namespace dvadmin.
#define STANDIN_SHOW(function, page) void function(THREAD *) { show_page(page); }
#define STANDIN_RESHOW(function) void function(THREAD *) { show_form(); }
// The event raised depends on the link clicked, so the link back to the console works here too.
#define STANDIN_LIVELINK(function) void function(THREAD *) { livelink_event(); }
// Refuses without reading any field, so even a well-formed name raises the exception.
#define STANDIN_REFUSE(function) void function(THREAD *) { raise_exception(Exception_Event); }
// Returns with no event raised and the posted values stored nowhere.
#define STANDIN_NOTHING(function) void function(THREAD *) {}
// clang-format on

namespace dvadmin {

// An open module and its show module work as a pair: open_vhost_wizard makes the form, then
// show_vhost_wizard finds it open and only sends it. The first, next and same variants of a list
// expand to the same call, so none of them moves through rows.
STANDIN_OPEN(open_vhost_wizard, PAGE_VHOST_WIZARD)
STANDIN_SHOW(show_vhost_wizard, PAGE_VHOST_WIZARD)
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
STANDIN_OPEN(open_config_ftp_users, PAGE_CONFIG_FTP_USERS)
STANDIN_SHOW(show_config_ftp_users_first, PAGE_CONFIG_FTP_USERS)
STANDIN_LIVELINK(check_ftp_users_livelink)
STANDIN_OPEN(open_config_ftp_user, PAGE_CONFIG_FTP_USER)
STANDIN_SHOW(show_config_ftp_user_new, PAGE_CONFIG_FTP_USER)
STANDIN_SHOW(show_config_ftp_users_next, PAGE_CONFIG_FTP_USERS)
STANDIN_SHOW(show_config_ftp_users_same, PAGE_CONFIG_FTP_USERS)
STANDIN_SHOW(show_config_ftp_user, PAGE_CONFIG_FTP_USER)
STANDIN_SHOW(show_config_ftp_user_defaults, PAGE_CONFIG_FTP_USER)
STANDIN_NOTHING(set_permissions_as_chosen)
STANDIN_NOTHING(delete_config_ftp_user)
STANDIN_SHOW(show_config_ftp_user_same, PAGE_CONFIG_FTP_USER)
STANDIN_NOTHING(update_config_ftp_user)
STANDIN_SHOW(show_config_ftp_user_first, PAGE_CONFIG_FTP_USER)
STANDIN_SHOW(show_config_ftp_user_next, PAGE_CONFIG_FTP_USER)
STANDIN_REFUSE(check_new_ftp_dir_name)
STANDIN_OPEN(open_config_ftp_user_list, PAGE_CONFIG_FTP_URI_USERS)
STANDIN_LIVELINK(check_ftp_dir_livelink)
STANDIN_SHOW(show_config_ftp_dirs_next, PAGE_CONFIG_FTP_DIRS)
STANDIN_SHOW(show_config_ftp_dirs_same, PAGE_CONFIG_FTP_DIRS)
STANDIN_NOTHING(update_config_ftp_user_list)
STANDIN_REFUSE(validate_vhost_definition)
STANDIN_NOTHING(create_vhost_definition)

} // namespace dvadmin
