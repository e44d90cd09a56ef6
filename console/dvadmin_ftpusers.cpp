// Console agent: the FTP page's choices, and the FTP user file's pages: the
// list of its users with the space each one's login tree holds, and the
// page of one user. The file is loaded into passwd_table when the list
// opens and written only by the list's Save (dvadmin_files.cpp). A user is
// a section of the file, a key of the table without ":" and with an empty
// value; the user's settings are the keys "<user>:password", "<user>:root"
// and so on.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "console/dvadmin_dlg.h"
#include "console/dvadmin_priv.h"
#include "console/forms/dvadm16.gen.hpp"
#include "console/forms/dvadm17.gen.hpp"
#include "console/forms/dvadm27.gen.hpp"
#include "ftp/krnftpl.h"
#include "server/krnhttpl_realm.h"
#include "utl/utldir.h"
#include "utl/utlmem.h"
#include "utl/utlsymb.h"

static const char module_name[] = "dvadmin_ftpusers";

using namespace dvadmin_dlg;

namespace dvadmin {

namespace {

enum { USER_ROWS = 15 }; // rows of the user list

// The user the user page shows ("" for a new one), and the users the list
// showed last, by row: a click takes its name from here, never from the
// post.
std::string user_name;
std::vector<std::string> shown_users;

// The six permission flags of the user page, in the order their letters
// are written.
struct PERMISSION_FLAG {
    char letter;
    dbyte bit;
    int field;
};
const PERMISSION_FLAG permission_flags[] = {
    {'G', FTP_ACCESS_GET, dvadm27::may_get},       {'P', FTP_ACCESS_PUT, dvadm27::may_put},
    {'U', FTP_ACCESS_UPLOAD, dvadm27::may_upload}, {'D', FTP_ACCESS_DELETE, dvadm27::may_delete},
    {'M', FTP_ACCESS_MKDIR, dvadm27::may_mkdir},   {'R', FTP_ACCESS_RMDIR, dvadm27::may_rmdir},
};

// The permission chooser's options after "Leave unchanged", in order: what
// "User sees aliases?" becomes and the only flags left set.
struct PERMISSION_CHOICE {
    const char *aliases;
    dbyte bits;
};
const PERMISSION_CHOICE permission_choices[] = {
    {"1", FTP_ACCESS_GET | FTP_ACCESS_PUT | FTP_ACCESS_DELETE | FTP_ACCESS_MKDIR |
              FTP_ACCESS_RMDIR},                                // Full access
    {"0", FTP_ACCESS_GET | FTP_ACCESS_PUT | FTP_ACCESS_DELETE}, // Restricted access
    {"0", FTP_ACCESS_PUT},                                      // Full upload
    {"0", FTP_ACCESS_UPLOAD},                                   // Restricted upload
    {"0", FTP_ACCESS_GET},                                      // Download only
};

// The user's settings that the page edits field for field, and what a user
// without the key shows (also the page's defaults).
struct USER_SETTING {
    const char *key;
    int field;
    const char *absent;
    bool flag; // a yes/no: "1" when the value begins with "1", else "0"
};
const USER_SETTING user_settings[] = {
    {"root", dvadm27::login_directory, "", false},  {"aliases", dvadm27::sees_aliases, "0", true},
    {"use-quotas", dvadm27::use_quotas, "0", true}, {"soft-quota", dvadm27::soft_quota, "", false},
    {"hard-quota", dvadm27::hard_quota, "", false},
};

// Names of users are kept as the loader reads every section: in lower case.
std::string lower(const char *text) {
    std::string result = text ? text : "";
    for (char &c : result) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return result;
}

std::string field_text(int field) {
    const char *text = fxgetn_text(field, 0);
    return text ? text : "";
}

bool is_user(const SYMBOL_ENTRY *symbol) {
    return symbol->name[0] != '\0' && strchr(symbol->name, ':') == NULL && symbol->value != NULL &&
           symbol->value[0] == '\0';
}

// The users of the table in name order.
std::vector<std::string> file_users(void) {
    std::vector<std::string> users;
    if (passwd_table == NULL) return users;
    sym_sort_table(passwd_table, NULL);
    for (const SYMBOL_ENTRY *symbol = passwd_table->symbols; symbol; symbol = symbol->next)
        if (is_user(symbol)) users.push_back(symbol->name);
    return users;
}

// The user after the one named in name order, "" when it is the last or
// is not a user.
std::string user_after(const std::string &user) {
    const std::vector<std::string> users = file_users();
    for (size_t index = 0; index + 1 < users.size(); index++)
        if (users[index] == user) return users[index + 1];
    return "";
}

std::string first_user(void) {
    const std::vector<std::string> users = file_users();
    return users.empty() ? "" : users.front();
}

// The user's setting, else the text given.
const char *user_value(const std::string &user, const char *key, const char *absent) {
    if (passwd_table == NULL || user.empty()) return absent;
    return sym_get_value(passwd_table, (user + ':' + key).c_str(), absent);
}

// Removes the user's section and every setting of the user.
void remove_user(const std::string &user) {
    if (passwd_table == NULL || user.empty()) return;
    const std::string prefix = user + ':';
    for (SYMBOL_ENTRY *symbol = passwd_table->symbols; symbol;) {
        SYMBOL_ENTRY *next = symbol->next;
        if (user == symbol->name || strncmp(symbol->name, prefix.c_str(), prefix.size()) == 0)
            sym_delete_symbol(passwd_table, symbol);
        symbol = next;
    }
}

void refuse_name(const char *message) {
    fxattr_put(dvadm27::ftp_user_name, 0, FORM_ATTR_ERROR);
    fxputn_text(MESSAGE_FIELD, 0, message);
    raise_exception(Exception_Event);
}

// Why the name typed cannot name the user shown, NULL when it can. A name
// the table holds for something else than a user is no user's name.
const char *name_problem(const std::string &name) {
    if (name.empty()) return "Supply user name";
    if (!list_name_valid(name)) return "Invalid name";
    if (name == user_name) return NULL;
    const SYMBOL_ENTRY *present = sym_lookup_symbol(passwd_table, name.c_str());
    if (present == NULL) return NULL;
    return is_user(present) ? "This user already exists" : "Invalid name";
}

// The password to store: the one typed (hashed, but for the marks "-",
// cannot log in, and "*", anonymous), else the one stored for the user
// shown, else "-". false when a typed one cannot be hashed.
bool password_to_store(std::string *password) {
    const std::string typed = field_text(dvadm27::ftp_password);
    if (typed.empty()) {
        *password = user_value(user_name, "password", "-");
        return true;
    }
    if (typed == "-" || typed == "*") {
        *password = typed;
        return true;
    }
    utl::mem_ptr<char> hash(http_password_hash(typed.c_str()));
    if (!hash) return false;
    *password = hash.get();
    return true;
}

bool flag_set(int field) {
    return field_text(field)[0] == '1';
}

void put_flag(int field, bool set) {
    fxputn_text(field, 0, set ? "1" : "0");
}

void show_user_list(void) {
    set_form_focus(PAGE_CONFIG_FTP_USERS);
    if (current_form_instance() == NULL && !open_form(PAGE_CONFIG_FTP_USERS)) {
        show_form();
        return;
    }
    const std::vector<std::string> users = file_users();
    list_count = static_cast<int>(users.size());
    const std::string ftp_root = profile_value("ftp:root");
    shown_users.clear();
    for (int row = 0; row < USER_ROWS; row++) {
        const size_t index = static_cast<size_t>(list_base + row);
        // A stored password is never written into a page.
        fxputn_text(dvadm17::ftp_user_password, row, "");
        if (index >= users.size()) {
            for (const int field :
                 {dvadm17::ftp_user_name, dvadm17::ftp_user_home, dvadm17::ftp_user_permissions,
                  dvadm17::ftp_user_space, dvadm17::ftp_user_files})
                fxputn_text(field, row, "");
            continue;
        }
        const std::string &user = users[index];
        shown_users.push_back(user);
        fxputn_text(dvadm17::ftp_user_name, row, user.c_str());
        fxputn_text(dvadm17::ftp_user_permissions, row,
                    permissions_shown(user_value(user, "access", "")).c_str());
        utl::mem_ptr<char> home(locate_path(ftp_root.c_str(), user_value(user, "root", "")));
        fxputn_text(dvadm17::ftp_user_home, row, home ? home.get() : "");
        fxputn_text(dvadm17::ftp_user_space, row,
                    home ? megabytes_text(dir_usage(home.get(), TRUE)).c_str() : "");
        fxputn_long(dvadm17::ftp_user_files, row, home ? dir_files(home.get(), TRUE) : 0);
    }
    fxputn_int(dvadm17::ftp_user_list, 0, static_cast<int>(shown_users.size()));
    show_first_next(USER_ROWS);
    show_form();
}

// The user's throttle pipe chosen among those of the definitions file. A
// file that cannot be read leaves no list, not the last user's choice.
void show_user_pipe(void) {
    if (!put_pipe_choices(dvadm27::ftp_pipe)) {
        fxlist_reset(dvadm27::ftp_pipe, 0);
        return;
    }
    const char *pipe = user_value(user_name, "pipe", "");
    fxlist_set(dvadm27::ftp_pipe, 0, pipe);
    fxattr_put(dvadm27::ftp_pipe_label, 0, *pipe ? FORM_ATTR_EM : FORM_ATTR_DEFAULT);
}

// A list never built (the definitions file unreadable) keeps the pipe.
std::string pipe_to_store(void) {
    if (fxlist_size(dvadm27::ftp_pipe, 0) == 0) return user_value(user_name, "pipe", "");
    return fxlist_key(dvadm27::ftp_pipe, 0);
}

void show_user(void) {
    set_form_focus(PAGE_CONFIG_FTP_USER);
    if (current_form_instance() == NULL && !open_form(PAGE_CONFIG_FTP_USER)) {
        show_form();
        return;
    }
    fxputn_text(dvadm27::ftp_user_name, 0, user_name.c_str());
    fxattr_put(dvadm27::ftp_user_name, 0, FORM_ATTR_INPUT);
    fxputn_text(dvadm27::ftp_password, 0, "");
    for (const USER_SETTING &setting : user_settings) {
        const char *value = user_value(user_name, setting.key, setting.absent);
        if (setting.flag) {
            put_flag(setting.field, value[0] == '1');
            continue;
        }
        // A value the field cannot hold whole is shown, and kept as stored.
        fxattr_put(setting.field, 0,
                   put_whole_text(setting.field, 0, value) ? FORM_ATTR_INPUT : FORM_ATTR_OUTPUT);
    }
    const dbyte bits = ftpc_access_bits(user_value(user_name, "access", ""));
    for (const PERMISSION_FLAG &flag : permission_flags)
        put_flag(flag.field, (bits & flag.bit) != 0);
    show_user_pipe();
    show_form();
}

} // namespace

std::string access_letters(dbyte bits) {
    std::string letters;
    for (const PERMISSION_FLAG &flag : permission_flags)
        if (bits & flag.bit) letters += flag.letter;
    return letters;
}

std::string permissions_shown(const char *letters) {
    return lower(letters) == "gpudmr" ? "*" : letters;
}

std::string megabytes_text(int64_t bytes) {
    char text[32];
    snprintf(text, sizeof text, "%.3f", static_cast<double>(bytes) / 1048576.0);
    return text;
}

// The FTP page: its passive address and its default throttle pipe.
namespace {

void show_ftp(void) {
    show_address_choice("ftp:ipaddress", dvadm16::passive_address, dvadm16::passive_address_label);
    show_pipe_choice("ftp:pipe", dvadm16::ftp_pipe, dvadm16::ftp_pipe_label);
}

// The pipe choice stays as it was.
void show_ftp_defaults(void) {
    select_builtin_address("ftp:ipaddress", dvadm16::passive_address);
    fxattr_put(dvadm16::passive_address_label, 0, FORM_ATTR_DEFAULT);
}

void store_ftp(void) {
    update_ipaddress("ftp:ipaddress", dvadm16::passive_address);
    update_choice("ftp:pipe", dvadm16::ftp_pipe);
}

} // namespace

const PAGE_EXTRAS ftp_extras = {show_ftp, show_ftp_defaults, store_ftp};

// The user list.
void open_config_ftp_users(THREAD *) {
    set_form_focus(PAGE_CONFIG_FTP);
    if (current_form_instance() == NULL) return;
    const std::string file = field_text(dvadm16::ftp_user_file);
    if (file.empty()) {
        fxattr_put(dvadm16::ftp_user_file, 0, FORM_ATTR_ERROR);
        fxputn_text(MESSAGE_FIELD, 0, "Supply user definition file name");
        raise_exception(Exception_Event);
        return;
    }
    passwd_file = file;
    if (!load_side_table(&passwd_table, passwd_file)) {
        raise_exception(Exception_Event);
        return;
    }
    open_form(PAGE_CONFIG_FTP_USERS);
}

void show_config_ftp_users_first(THREAD *) {
    list_base = 0;
    show_user_list();
}

void show_config_ftp_users_next(THREAD *) {
    if (list_base < list_count) list_base += USER_ROWS;
    show_user_list();
}

void show_config_ftp_users_same(THREAD *) {
    show_user_list();
}

void check_ftp_users_livelink(THREAD *) {
    const int row = clicked_row(dvadm17::ftp_user_name, shown_users.size());
    if (row < 0) {
        livelink_event();
        return;
    }
    user_name = shown_users[static_cast<size_t>(row)];
    raise_exception(Select_User_Event);
}

// The user page.
void open_config_ftp_user(THREAD *) {
    open_form(PAGE_CONFIG_FTP_USER);
}

void show_config_ftp_user(THREAD *) {
    show_user();
}

void show_config_ftp_user_same(THREAD *) {
    show_user();
}

void show_config_ftp_user_new(THREAD *) {
    user_name.clear();
    show_user();
}

void show_config_ftp_user_first(THREAD *) {
    user_name = first_user();
    show_user();
}

void show_config_ftp_user_next(THREAD *) {
    const std::string next = user_after(user_name);
    if (!next.empty()) user_name = next;
    show_user();
}

// The password field is left empty, so that the stored password stays
// unless the operator types one.
void show_config_ftp_user_defaults(THREAD *) {
    set_form_focus(PAGE_CONFIG_FTP_USER);
    fxputn_text(dvadm27::ftp_password, 0, "");
    for (const USER_SETTING &setting : user_settings) {
        fxputn_text(setting.field, 0, setting.absent);
        fxattr_put(setting.field, 0, FORM_ATTR_INPUT);
    }
    for (const PERMISSION_FLAG &flag : permission_flags) put_flag(flag.field, false);
    show_form();
}

void set_permissions_as_chosen(THREAD *) {
    set_form_focus(PAGE_CONFIG_FTP_USER);
    const int option = fxgetn_int(dvadm27::permissions_chooser, 0);
    if (option < 1 || option > static_cast<int>(std::size(permission_choices))) return;
    const PERMISSION_CHOICE &choice = permission_choices[option - 1];
    fxputn_text(dvadm27::sees_aliases, 0, choice.aliases);
    for (const PERMISSION_FLAG &flag : permission_flags)
        put_flag(flag.field, (choice.bits & flag.bit) != 0);
}

// The user shown is replaced by the page's: under a new name, the old
// name's keys go. Every setting is written, empty ones too.
void update_config_ftp_user(THREAD *) {
    set_form_focus(PAGE_CONFIG_FTP_USER);
    if (current_form_instance() == NULL || passwd_table == NULL) return;
    const std::string name = lower(fxgetn_text(dvadm27::ftp_user_name, 0));
    if (const char *problem = name_problem(name)) {
        refuse_name(problem);
        return;
    }
    std::string password;
    if (!password_to_store(&password)) {
        fxputn_text(MESSAGE_FIELD, 0, "The password could not be hashed; it is not stored");
        raise_exception(Exception_Event);
        return;
    }
    dbyte bits = 0;
    for (const PERMISSION_FLAG &flag : permission_flags)
        if (flag_set(flag.field)) bits |= flag.bit;
    std::vector<std::pair<std::string, std::string>> settings = {
        {"password", password}, {"access", access_letters(bits)}, {"pipe", pipe_to_store()}};
    for (const USER_SETTING &setting : user_settings) {
        std::string value = setting.flag ? (flag_set(setting.field) ? "1" : "0")
                            : fxattr_get(setting.field, 0) == FORM_ATTR_INPUT
                                ? field_text(setting.field)
                                : user_value(user_name, setting.key, setting.absent);
        settings.emplace_back(setting.key, value);
    }
    remove_user(user_name);
    user_name = name;
    sym_assume_symbol(passwd_table, user_name.c_str(), "");
    for (const auto &[key, value] : settings)
        sym_assume_symbol(passwd_table, (user_name + ':' + key).c_str(), value.c_str());
    sym_sort_table(passwd_table, NULL);
}

// The next user is shown, else the first, else an empty page.
void delete_config_ftp_user(THREAD *) {
    if (passwd_table == NULL || user_name.empty()) return;
    const SYMBOL_ENTRY *present = sym_lookup_symbol(passwd_table, user_name.c_str());
    if (present == NULL || !is_user(present)) return;
    const std::string next = user_after(user_name);
    remove_user(user_name);
    user_name = next.empty() ? first_user() : next;
}

} // namespace dvadmin
