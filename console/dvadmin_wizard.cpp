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

// The page's fields.
enum : int {
    PROFILE = dvadm25::f329,
    OVERWRITE = dvadm25::f331,
    ADDRESS = dvadm25::f333,
    HOST = dvadm25::f335,
    WEB_ROOT = dvadm25::f337,
    CGI_DIR = dvadm25::f339,
    FTP_ROOT = dvadm25::f341,
    CREATE_DIRS = dvadm25::f343,
    SUPERUSER = dvadm25::f345,
    SHARED_LOGS = dvadm25::f347,
    FULL_CONSOLE = dvadm25::f349,
    FULL_USER = dvadm25::f351,
    FULL_PASSWORD = dvadm25::f353,
    LIMITED_CONSOLE = dvadm25::f355,
    LIMITED_USER = dvadm25::f357,
    LIMITED_PASSWORD = dvadm25::f359,
};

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
    {"/Admin", FULL_USER, FULL_PASSWORD},
    {"/Setup", LIMITED_USER, LIMITED_PASSWORD},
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
    {"server:webpages", WEB_ROOT},
    {"server:cgi-bin", CGI_DIR},
    {"ftp:root", FTP_ROOT},
};
// Keys that hold the empty text when their switch is off: the host then
// binds no console to the path.
const GIVEN_KEY unbound_keys[] = {
    {"wsx:admin", FULL_CONSOLE},
    {"wsx:setup", LIMITED_CONSOLE},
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
    return fxgetn_int(ADDRESS, 0) >= FIRST_ADDRESS ? fxlist_key(ADDRESS, 0) : "";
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
    {[] { return text(PROFILE).empty(); }, {PROFILE, 0}, "Enter a name for the profile"},
    {[] { return !plain_name(text(PROFILE)); }, {PROFILE, 0}, "You cannot use this filename"},
    {[] { return file_exists((text(PROFILE) + ".cfg").c_str()) && !yes(OVERWRITE); },
     {PROFILE, 0},
     "Profile already exists"},
    {[] { return reserved_config(text(PROFILE)); }, {PROFILE, 0}, "You cannot use this filename"},
    {[] { return chosen_address().empty() && text(HOST).empty(); },
     {ADDRESS, HOST},
     "Choose an address or supply a name"},
    {[] { return !chosen_address().empty() && !text(HOST).empty(); },
     {ADDRESS, HOST},
     "Choose just one of these"},
    {[] { return invalid_name(HOST); }, {HOST, 0}, "Invalid name"},
    {[] { return missing_directory(WEB_ROOT); }, {WEB_ROOT, 0}, "Directory does not exist"},
    {[] { return missing_directory(CGI_DIR); }, {CGI_DIR, 0}, "Directory does not exist"},
    {[] { return missing_directory(FTP_ROOT); }, {FTP_ROOT, 0}, "Directory does not exist"},
    {[] { return invalid_name(FULL_USER); }, {FULL_USER, 0}, "Invalid name"},
    {[] { return invalid_name(LIMITED_USER); }, {LIMITED_USER, 0}, "Invalid name"},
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
    if (stored && !yes(SHARED_LOGS))
        stored = sym_assume_symbol(table, "accesslog:filename", (name + ".log").c_str()) != NULL;
    if (stored)
        stored = sym_assume_symbol(table, "security:filename", (name + ".aut").c_str()) != NULL;
    if (stored && !text(SUPERUSER).empty()) {
        const std::string hash = hashed(text(SUPERUSER));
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
    std::string host = text(HOST).empty() ? chosen_address() : text(HOST);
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
        form->focus_field = PROFILE;
        form->focus_row = 0;
        show_address_choice(NULL, ADDRESS, 0);
    }
    show_form();
}

// The directories asked for are made before the checks, so a refused page
// has made them too.
void validate_vhost_definition(THREAD *) {
    set_form_focus(PAGE_VHOST_WIZARD);
    if (current_form_instance() == NULL) return;
    const std::string name = text(PROFILE);
    fxputn_text(PROFILE, 0, name.substr(0, name.find('.')).c_str());
    if (yes(CREATE_DIRS))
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
    const std::string name = text(PROFILE);
    const std::string realms_file = name + ".aut";
    std::string realms;
    if (password_file_text(realms_file, &realms) && write_profile(name) &&
        write_password_file(realms_file, realms))
        register_host(name);
}

} // namespace dvadmin
