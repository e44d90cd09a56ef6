// Console agent: the password file's pages. The resources page lists the
// file's sections (URL paths) with where each maps to, its address mask,
// its realm and its number of users; a resource's user list edits its
// users and their passwords, which no page ever shows and which are stored
// hashed. While a user list is open, its resource's mask and realm are
// held here, out of the table, so that the list shows no row for them;
// leaving the list, by Save or by Back, puts them back once.
#include <cstring>
#include <iterator>
#include <string>

#include "console/dvadmin_dlg.h"
#include "console/dvadmin_priv.h"
#include "console/forms/dvadm07.gen.hpp"
#include "console/forms/dvadm12.gen.hpp"
#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_ctx.h"
#include "server/krnhttpl_realm.h"
#include "server/krnhttpl_url.h"
#include "utl/utlmem.h"
#include "utl/utlsymb.h"

static const char module_name[] = "dvadmin_realms";

using namespace dvadmin_dlg;

namespace dvadmin {

namespace {

// A resource's keys that are not users.
constexpr char MASK_KEY[] = "webmask";
constexpr char REALM_KEY[] = "realm";
// A user who cannot log in by password, and the marks a password may be
// instead of a hash: that one, and login by certificate only.
constexpr char NO_LOGIN[] = "-";
const char *const password_marks[] = {NO_LOGIN, "*SSL"};

// The resources page's mask and realm columns, with their keys.
struct COLUMN {
    int field;
    const char *key;
};
const COLUMN resource_columns[] = {{dvadm12::resource_mask, MASK_KEY},
                                   {dvadm12::resource_realm, REALM_KEY}};

// The mask and realm of the resource whose user list is open, and whether
// they are held.
std::string held_values[std::size(resource_columns)];
bool holding = false;

std::string resource_key(const std::string &resource, const char *key) {
    return resource + ':' + key;
}

// The key gets the value; an empty value removes it.
void set_or_remove(const std::string &key, const char *value) {
    SYMBOL_ENTRY *present = sym_lookup_symbol(passwd_table, key.c_str());
    if (*value)
        sym_assume_symbol(passwd_table, key.c_str(), value);
    else if (present)
        sym_delete_symbol(passwd_table, present);
}

// The file a resource maps to in the profile's web or CGI directory, as a
// file request, so that the CGI aliases are left out.
std::string mapped_path(const char *resource) {
    if (config_table == NULL) return "";
    char *file = http_map_uri(config_table, profile_value("server:webpages"),
                              profile_value("server:cgi-bin"), resource,
                              profile_value("server:cgi-url"), URL_TYPE_FILE);
    const std::string path = file ? file : "";
    mem_free(file);
    return path;
}

// A mask or realm the field cannot hold whole is shown, never stored back.
void put_resource_row(int row, const SIDE_SECTION *section) {
    fxputn_text(dvadm12::resource_path, row, section ? mapped_path(section->name).c_str() : "");
    int users = 0;
    const char *values[std::size(resource_columns)] = {"", ""};
    for (size_t index = 0; section && index < section->keys.size(); index++) {
        const SIDE_KEY &key = section->keys[index];
        bool user = true;
        for (size_t column = 0; column < std::size(resource_columns); column++)
            if (strcmp(key.name, resource_columns[column].key) == 0) {
                values[column] = key.value;
                user = false;
            }
        users += user;
    }
    for (size_t column = 0; column < std::size(resource_columns); column++) {
        const int field = resource_columns[column].field;
        fxattr_put(field, row,
                   put_whole_text(field, row, values[column]) ? FORM_ATTR_INPUT : FORM_ATTR_OUTPUT);
    }
    if (section)
        fxputn_int(dvadm12::resource_users, row, users);
    else
        fxputn_text(dvadm12::resource_users, row, "");
}

const SECTION_PAGE resources_page = {.page = PAGE_CONFIG_RESOURCE,
                                     .table = &passwd_table,
                                     .file = &passwd_file,
                                     .below = PAGE_CONFIG_SECURITY,
                                     .file_field = dvadm07::password_file,
                                     .no_file = "Supply password file name",
                                     .name_field = dvadm12::resource_uri,
                                     .rows_field = dvadm12::resource_list,
                                     .new_field = dvadm12::new_resource,
                                     .no_name = "Please supply name for resource",
                                     .section_name = NULL,
                                     .put_row = put_resource_row};

// The held mask and realm go back into the table, each left out when empty.
void put_back_held(void) {
    if (!holding) return;
    holding = false;
    if (passwd_table == NULL) return;
    for (size_t column = 0; column < std::size(resource_columns); column++)
        set_or_remove(resource_key(resource_name, resource_columns[column].key),
                      held_values[column].c_str());
    sym_sort_table(passwd_table, NULL);
}

void take_out_held(void) {
    for (size_t column = 0; column < std::size(resource_columns); column++) {
        const std::string key = resource_key(resource_name, resource_columns[column].key);
        SYMBOL_ENTRY *present = sym_lookup_symbol(passwd_table, key.c_str());
        held_values[column] = present && present->value ? present->value : "";
        if (present) sym_delete_symbol(passwd_table, present);
    }
    holding = true;
}

// The mask and realm are out of the table while the list is open: a user
// of either name would be lost when they come back.
bool held_name(const std::string &name) {
    for (const COLUMN &column : resource_columns)
        if (name == column.key) return true;
    return false;
}

// An empty password keeps the stored one (a new user cannot log in); the
// marks, and the values of the keys that are not users, are stored as
// typed; any other password hashed.
bool user_password(const std::string &name, const std::string &typed, const char *stored,
                   std::string *value) {
    if (typed.empty()) {
        *value = stored ? stored : NO_LOGIN;
        return true;
    }
    bool as_typed = http_reserved_username(name.c_str());
    for (const char *mark : password_marks) as_typed = as_typed || typed == mark;
    if (as_typed) {
        *value = typed;
        return true;
    }
    return hash_password(typed.c_str(), value);
}

const LIST_RULES user_rules = {held_name, user_password, false};

} // namespace

// A new password file each time: nothing held from an earlier one.
void open_config_resources(THREAD *) {
    holding = false;
    open_section_file(resources_page);
}

void show_config_resources_first(THREAD *) {
    show_sections(resources_page, 0);
}

void show_config_resources_next(THREAD *) {
    show_next_sections(resources_page);
}

// Back from a user list comes here without storing it: the mask and
// realm go back here, unless its Save put them back already.
void show_config_resources_same(THREAD *) {
    put_back_held();
    show_sections(resources_page, resource_base);
}

void check_resources_livelink(THREAD *) {
    check_section_livelink(resources_page);
}

void check_new_resource_name(THREAD *) {
    check_new_section_name(resources_page);
}

// The rows' masks and realms, of the resources shown, into the table. A
// mask that cannot be checked is marked and kept out: the page says so
// and stays (Exception-Event).
void update_config_resources(THREAD *) {
    if (current_page() != PAGE_CONFIG_RESOURCE || passwd_table == NULL) return;
    const char *refused = NULL;
    for (int row = 0;; row++) {
        const std::string *resource = shown_section(resources_page, row);
        if (resource == NULL) break;
        for (const COLUMN &column : resource_columns) {
            if (fxattr_get(column.field, row) != FORM_ATTR_INPUT ||
                fxdrawn_get(column.field, row) != FORM_DRAWN_INPUT)
                continue;
            const char *typed = fxgetn_text(column.field, row);
            const char *text = typed ? typed : "";
            const std::string key = resource_key(*resource, column.key);
            if (strcmp(column.key, MASK_KEY) == 0 &&
                !mask_allowed(column.field, row, text,
                              sym_get_value(passwd_table, key.c_str(), ""))) {
                refused = refused ? refused : text;
                continue;
            }
            set_or_remove(key, text);
        }
    }
    sym_sort_table(passwd_table, NULL);
    if (refused) refuse_mask(refused);
}

bool console_realm_kept(void) {
    if (call.request == NULL || passwd_table == NULL) return true;
    SYMBOL_TABLE *host = wsx_request_table(call.request->config_size, call.request->config_data);
    SYMBOL_TABLE *symbols =
        wsx_request_table(call.request->symbols_size, call.request->symbols_data);
    const char *reason = NULL;
    if (host && symbols && passwd_file == http_config(host, "security:filename"))
        reason = http_realm_shuts_out(passwd_table, CONSOLE_PATH,
                                      sym_get_value(symbols, "REMOTE_ADDR", ""));
    sym_delete_table(host);
    sym_delete_table(symbols);
    if (reason == NULL) return true;
    // The message line holds 80 characters.
    const std::string message =
        std::string("Not saved, it locks you out of ") + CONSOLE_PATH + ": " + reason;
    fxputn_text(MESSAGE_FIELD, 0, message.c_str());
    raise_exception(Exception_Event);
    return false;
}

void open_config_user_list(THREAD *) {
    put_back_held();
    if (open_value_list(PAGE_CONFIG_USERS, resource_full.c_str(), &passwd_table, &user_rules) &&
        passwd_table != NULL)
        take_out_held();
}

// The rows first: a page refused keeps the mask and realm held, since the
// list stays open. The resource's section is made when it is new.
void update_config_user_list(THREAD *) {
    if (passwd_table == NULL || !store_value_list()) return;
    sym_assume_symbol(passwd_table, resource_name.c_str(), "");
    put_back_held();
    sym_sort_table(passwd_table, NULL);
}

} // namespace dvadmin
