// Console agent: the virtual-host wizard. One page makes a host: its
// profile beside the other profiles, a password file with the console's two
// paths when the host has none yet, and its row in defaults.cfg. The
// profile and the password file are written before defaults.cfg, and the
// first file that cannot be written stops the rest, so the server is never
// told of a host whose files are missing.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

#include "console/dvadmin_dlg.h"
#include "console/dvadmin_priv.h"
#include "console/forms/dvadm25.gen.hpp"
#include "server/krnhttpl_realm.h"
#include "utl/utldir.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "utl/utlsymb.h"

static const char module_name[] = "dvadmin_wizard";

using namespace dvadmin_dlg;

namespace dvadmin {

namespace {

// The address list begins with "*", all addresses, which names no host.
enum { FIRST_ADDRESS = 2 };

// The registry of hosts, whatever "server:defaults" says, and its section.
constexpr char DEFAULTS_FILE[] = "defaults.cfg";
constexpr char HOSTS_KEY[] = "virtual-hosts:";

// A console path of the new host's password file, with its user's fields.
struct CONSOLE_REALM {
    const char *path;
    int user, password;
};
const CONSOLE_REALM console_realms[] = {
    {"/Admin", dvadm25::full_user, dvadm25::full_password},
    {"/Setup", dvadm25::limited_user, dvadm25::limited_password},
};
constexpr char DEFAULT_USER[] = "admin";
// The password file's mark of a user who cannot log in, and of one who logs
// in by certificate alone: both are written as typed, never hashed.
constexpr char NO_LOGIN[] = "-";
constexpr char SSL_ONLY[] = "*SSL";

// The profile's keys taken from the page when given: key, field.
struct GIVEN_KEY {
    const char *key;
    int field;
};
const GIVEN_KEY directory_keys[] = {
    {"server:webpages", dvadm25::web_root},
    {"server:cgi-bin", dvadm25::cgi_dir},
    {"ftp:root", dvadm25::ftp_root},
};
// Keys that hold the empty text when their switch is off: the host then
// binds no console to the path.
const GIVEN_KEY unbound_keys[] = {
    {"wsx:admin", dvadm25::full_console},
    {"wsx:setup", dvadm25::limited_console},
};

std::string text(int field) {
    const char *value = fxgetn_text(field, 0);
    return value ? value : "";
}

bool yes(int field) {
    return fxgetn_bool(field, 0) == TRUE;
}

// The chosen address's key, "" for none.
std::string chosen_address(void) {
    return fxgetn_int(dvadm25::address, 0) >= FIRST_ADDRESS ? fxlist_key(dvadm25::address, 0) : "";
}

// A profile is named by a plain file name, so that its files stay in the
// working directory.
bool plain_name(const std::string &name) {
    for (const char c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return true;
}

// A name given that a list row could not take: it is written into a file
// as a key.
bool invalid_name(int field) {
    const std::string name = text(field);
    return !name.empty() && !list_name_valid(name);
}

bool missing_directory(int field) {
    const std::string path = text(field);
    return !path.empty() && !file_is_directory(path.c_str());
}

// The checks in order: the first that fails marks its fields in error and
// gives its message.
struct CHECK {
    bool (*fails)(void);
    int fields[2]; // 0: none
    const char *message;
};
const CHECK checks[] = {
    {[] { return text(dvadm25::profile).empty(); },
     {dvadm25::profile, 0},
     "Enter a name for the profile"},
    {[] { return !plain_name(text(dvadm25::profile)); },
     {dvadm25::profile, 0},
     "You cannot use this filename"},
    {[] {
         return file_exists((text(dvadm25::profile) + ".cfg").c_str()) && !yes(dvadm25::overwrite);
     },
     {dvadm25::profile, 0},
     "Profile already exists"},
    {[] { return reserved_config(text(dvadm25::profile)); },
     {dvadm25::profile, 0},
     "You cannot use this filename"},
    {[] { return chosen_address().empty() && text(dvadm25::host).empty(); },
     {dvadm25::address, dvadm25::host},
     "Choose an address or supply a name"},
    {[] { return !chosen_address().empty() && !text(dvadm25::host).empty(); },
     {dvadm25::address, dvadm25::host},
     "Choose just one of these"},
    {[] { return invalid_name(dvadm25::host); }, {dvadm25::host, 0}, "Invalid name"},
    {[] { return missing_directory(dvadm25::web_root); },
     {dvadm25::web_root, 0},
     "Directory does not exist"},
    {[] { return missing_directory(dvadm25::cgi_dir); },
     {dvadm25::cgi_dir, 0},
     "Directory does not exist"},
    {[] { return missing_directory(dvadm25::ftp_root); },
     {dvadm25::ftp_root, 0},
     "Directory does not exist"},
    {[] { return invalid_name(dvadm25::full_user); }, {dvadm25::full_user, 0}, "Invalid name"},
    {[] { return invalid_name(dvadm25::limited_user); },
     {dvadm25::limited_user, 0},
     "Invalid name"},
};

// A salted hash of the password, "" when none could be made.
std::string hashed(const std::string &typed) {
    char *hash = http_password_hash(typed.c_str());
    if (hash == NULL) return "";
    std::string stored = hash;
    mem_free(hash);
    return stored;
}

// The password as the password file keeps it, "" when it could not be
// hashed.
std::string stored_password(const std::string &typed) {
    return typed == NO_LOGIN || typed == SSL_ONLY ? typed : hashed(typed);
}

void refuse_password(void) {
    fxputn_text(MESSAGE_FIELD, 0, "The password could not be hashed; nothing is written");
    raise_exception(Exception_Event);
}

// The profile: the page's roots and choices in a new table, written over
// the file's keys (its head above the end marker stays).
bool write_profile(const std::string &name) {
    CONFIG_TABLE *table = sym_create_table();
    bool stored = table != NULL;
    for (const GIVEN_KEY &given : directory_keys)
        if (stored && !text(given.field).empty())
            stored = sym_assume_symbol(table, given.key, text(given.field).c_str()) != NULL;
    for (const GIVEN_KEY &unbound : unbound_keys)
        if (stored && !yes(unbound.field))
            stored = sym_assume_symbol(table, unbound.key, "") != NULL;
    if (stored && !yes(dvadm25::shared_logs))
        stored = sym_assume_symbol(table, "accesslog:filename", (name + ".log").c_str()) != NULL;
    if (stored)
        stored = sym_assume_symbol(table, "security:filename", (name + ".aut").c_str()) != NULL;
    if (stored && !text(dvadm25::superuser_password).empty()) {
        const std::string hash = hashed(text(dvadm25::superuser_password));
        if (hash.empty()) {
            sym_delete_table(table);
            refuse_password();
            return false;
        }
        stored = sym_assume_symbol(table, "security:superuser", hash.c_str()) != NULL;
    }
    if (!stored) {
        sym_delete_table(table);
        cannot_write(name + ".cfg", ENOMEM);
        return false;
    }
    const bool saved = save_table_file(table, name + ".cfg");
    sym_delete_table(table);
    return saved;
}

// The password file's lines, made only when the host has none: a file of
// that name already there is the operator's and stays as it is. "" when
// none is to be written; false when a password could not be hashed.
bool password_file_text(const std::string &file, std::string *lines) {
    lines->clear();
    if (file_exists(file.c_str())) return true;
    *lines = "#   Created by Virtual Host wizard\n";
    for (const CONSOLE_REALM &realm : console_realms) {
        const std::string password = stored_password(text(realm.password));
        if (password.empty()) {
            refuse_password();
            return false;
        }
        *lines +=
            '[' + std::string(realm.path) + "]\n    " + text(realm.user) + '=' + password + '\n';
    }
    return true;
}

bool write_password_file(const std::string &file, const std::string &lines) {
    if (lines.empty()) return true;
    const int handle = file_create_private(file.c_str());
    if (handle < 0) {
        cannot_write(file, errno);
        return false;
    }
    const bool written = file_write_all(handle, lines.data(), lines.size()) == lines.size();
    const int error = errno;
    if (close(handle) != 0 || !written) {
        // A part of the file would pass for the host's own next time.
        unlink(file.c_str());
        cannot_write(file, written ? EIO : error);
        return false;
    }
    return true;
}

// The host's row in the registry, naming the profile.
bool register_host(const std::string &name) {
    CONFIG_TABLE *table = ini_dyn_load(NULL, DEFAULTS_FILE);
    // Keys are kept in lower case, as a loaded file has them.
    std::string host = text(dvadm25::host).empty() ? chosen_address() : text(dvadm25::host);
    for (char &c : host) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (table == NULL ||
        sym_assume_symbol(table, (HOSTS_KEY + host).c_str(), (name + ".cfg").c_str()) == NULL) {
        sym_delete_table(table);
        cannot_write(DEFAULTS_FILE, ENOMEM);
        return false;
    }
    const bool saved = save_table_file(table, DEFAULTS_FILE);
    sym_delete_table(table);
    return saved;
}

} // namespace

void open_vhost_wizard(THREAD *) {
    open_form(PAGE_VHOST_WIZARD);
}

void show_vhost_wizard(THREAD *) {
    set_form_focus(PAGE_VHOST_WIZARD);
    if (FORM_INSTANCE *form = current_form_instance()) {
        form->focus_field = dvadm25::profile;
        form->focus_row = 0;
        show_address_choice(NULL, dvadm25::address, 0);
    }
    show_form();
}

// The directories asked for are made before the checks, so a refused page
// has made them too.
void validate_vhost_definition(THREAD *) {
    set_form_focus(PAGE_VHOST_WIZARD);
    if (current_form_instance() == NULL) return;
    const std::string name = text(dvadm25::profile);
    fxputn_text(dvadm25::profile, 0, name.substr(0, name.find('.')).c_str());
    if (yes(dvadm25::create_dirs))
        for (const GIVEN_KEY &given : directory_keys)
            if (!text(given.field).empty()) make_dir(text(given.field).c_str());
    for (const CHECK &check : checks) {
        if (!check.fails()) continue;
        for (const int field : check.fields)
            if (field) fxattr_put(field, 0, FORM_ATTR_ERROR);
        fxputn_text(MESSAGE_FIELD, 0, check.message);
        raise_exception(Exception_Event);
        return;
    }
    for (const CONSOLE_REALM &realm : console_realms) {
        if (text(realm.user).empty()) fxputn_text(realm.user, 0, DEFAULT_USER);
        if (text(realm.password).empty()) fxputn_text(realm.password, 0, NO_LOGIN);
    }
}

void create_vhost_definition(THREAD *) {
    set_form_focus(PAGE_VHOST_WIZARD);
    if (current_form_instance() == NULL) return;
    const std::string name = text(dvadm25::profile);
    const std::string realms_file = name + ".aut";
    std::string realms;
    if (password_file_text(realms_file, &realms) && write_profile(name) &&
        write_password_file(realms_file, realms))
        register_host(name);
}

} // namespace dvadmin
