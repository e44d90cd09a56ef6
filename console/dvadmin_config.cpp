// Console agent: configuration editing. One profile at a time is loaded
// whole into config_table; each page shows its values through its
// field-to-key table and stores them back when the operator leaves it, and
// Save writes the table to the profile's file.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "console/dvadmin_dlg.h"
#include "console/dvadmin_priv.h"
#include "console/forms/dvadm02.gen.hpp"
#include "console/forms/dvadm03.gen.hpp"
#include "console/forms/dvadm06.gen.hpp"
#include "console/forms/dvadm07.gen.hpp"
#include "console/forms/dvadm08.gen.hpp"
#include "console/forms/dvadm10.gen.hpp"
#include "console/forms/dvadm16.gen.hpp"
#include "console/forms/dvadm23.gen.hpp"
#include "console/forms/dvadm28.gen.hpp"
#include "console/forms/dvadm30.gen.hpp"
#include "console/forms/dvadm31.gen.hpp"
#include "server/krnhttpl_conf.h"
#include "utl/utldate.h"
#include "utl/utlsymb.h"

// Carries one configuration profile at a time from its file to the browser pages and back. A list
// click or a use_ module puts a name in config_file, load_current_config_file reads that profile
// into config_table, and the page modules then copy values between the table and the form in
// focus. They share that state through globals, so the name must be set before the load and the
// load done before a page can store anything. Values equal to the built-in default are taken out
// of the table, so a save writes only what differs. Save and cancel both end by dropping the
// table, except that a failed save keeps it.
static const char module_name[] = "dvadmin_config";

using namespace dvadmin_dlg;

namespace dvadmin {

// Index of the first entry on the page, moved in steps of PROFILE_ROWS.
int list_base = 0;
// Number of entries found by the last scan, not the number on the page.
int list_count = 0;

namespace {

// Also the paging step, so consecutive pages neither overlap nor skip a profile.
enum { PROFILE_ROWS = 15 }; // rows of the profile list

// A page of a profile, shown and stored through its field-to-key table.
struct PROFILE_PAGE {
    Page page;
    // Ends with a row whose field is 0; put_values, put_defaults and get_values all loop until
    // they meet it.
    const FORM_KEY *keys;
    const char *section; // joined to keys without ":"
    int main_config;     // the reserved-profile flag's field, 0 for none
    // When true, a profile that is not reserved leaves the main_config field untouched instead of
    // setting it to 0.
    bool ftp_flag;       // the flag is set only for a reserved profile
    // Fields given the constants 1 and 0 each time the page is shown.
    int on_unix, on_windows_32; // 0 for none
    // Its show, defaults and store calls may each be NULL; each runs after the key table has been
    // handled.
    const PAGE_EXTRAS *extras;  // choices and fields beyond the table, or NULL
};

const PROFILE_PAGE server_page = {PAGE_CONFIG_SERVER, dvadm03::server_fields, "server",
                                  dvadm03::main_config, false, dvadm03::on_unix,
                                  dvadm03::on_windows_32, &server_extras};
// Shares the section "server" with server_page and errors_page. Each page stores only the keys in
// its own table, so leaving one does not disturb values edited on another.
const PROFILE_PAGE advanced_page = {PAGE_CONFIG_ADVANCED, dvadm31::advanced_fields, "server",
                                    dvadm31::main_config, false, 0, 0, &advanced_extras};
const PROFILE_PAGE errors_page = {PAGE_CONFIG_ERRORS, dvadm10::error_fields, "server", 0, false,
                                  0, 0, NULL};
const PROFILE_PAGE ssi_page = {PAGE_CONFIG_SSI, dvadm28::ssi_fields, "ssi", 0, false, 0, 0,
                               &ssi_extras};
const PROFILE_PAGE ddns_page = {PAGE_CONFIG_DDNS, dvadm30::ddns_fields, "ddns", 0, false, 0, 0,
                                &ddns_extras};
const PROFILE_PAGE cgi_page = {PAGE_CONFIG_CGI, dvadm06::cgi_fields, "cgi", 0, false, 0,
                               dvadm06::on_windows_32, NULL};
const PROFILE_PAGE security_page = {PAGE_CONFIG_SECURITY, dvadm07::security_fields, "security", 0,
                                    false, dvadm07::on_unix, dvadm07::on_windows_32, NULL};
// The empty section makes config_key pass keys through unchanged, so this table has to carry
// complete key names.
const PROFILE_PAGE logging_page = {PAGE_CONFIG_LOGGING, dvadm08::logging_fields, "",
                                   dvadm08::main_config, false, 0, 0, NULL};
const PROFILE_PAGE ftp_page = {PAGE_CONFIG_FTP, dvadm16::ftp_fields, "ftp", dvadm16::main_config,
                               true, 0, 0, &ftp_extras};
const PROFILE_PAGE console_page = {PAGE_CONSOLE_CONFIG, dvadm23::console_fields, "console", 0,
                                   false, 0, 0, NULL};

// The profiles the list showed last, by row: their names on disk, less
// ".cfg". A click takes its name from here, never from the post.
std::vector<std::string> shown_profiles;

// The pointer is cleared because NULL is how the other functions here recognise that no profile is
// loaded.
void drop_config_table(void) {
    sym_delete_table(config_table);
    config_table = NULL;
}

// Opens the form if it is not open yet, then fills it in a fixed order: flags, table values,
// extras. If it cannot be opened, nothing is filled in and show_form runs on whatever form is
// current.
void show_profile_page(const PROFILE_PAGE &page) {
    set_form_focus(page.page);
    if (current_form_instance() == NULL && !open_form(page.page)) {
        show_form();
        return;
    }
    if (page.main_config && (!page.ftp_flag || reserved_config(config_file)))
        fxputn_int(page.main_config, 0, reserved_config(config_file) ? 1 : 0);
    if (page.on_unix) fxputn_int(page.on_unix, 0, 1);
    if (page.on_windows_32) fxputn_int(page.on_windows_32, 0, 0);
    put_values(page.section, page.keys);
    if (page.extras && page.extras->show) page.extras->show();
    show_form();
}

// Changes the form only. config_table keeps the profile's values until update_profile_page stores
// the page.
void show_profile_defaults(const PROFILE_PAGE &page) {
    set_form_focus(page.page);
    put_defaults(page.section, page.keys);
    if (page.extras && page.extras->defaults) page.extras->defaults();
    show_form();
}

// With no such form open there is no input to read, and the table stays as it is.
void update_profile_page(const PROFILE_PAGE &page) {
    set_form_focus(page.page);
    if (current_form_instance() == NULL) return;
    get_values(page.section, page.keys);
    if (page.extras && page.extras->store) page.extras->store();
}

// The length test rejects a bare ".cfg", so cutting four characters off an accepted name always
// leaves a stem. Case is ignored: "Site.CFG" passes, and "Dorvel.cfg" is left out just like
// "dorvel.cfg".
bool profile_file(const std::string &name) {
    if (name.size() <= 4) return false;
    std::string lower = name;
    for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return lower.compare(lower.size() - 4, 4, ".cfg") == 0 && lower != "dorvel.cfg";
}

// Counts newline characters, so "a\nb" gives 1. A file that cannot be opened gives 0.
long line_count(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    long lines = 0;
    char buffer[4096];
    // The last, short block makes read fail although it delivered bytes; the gcount test lets that
    // block be counted. The next read delivers nothing and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        for (std::streamsize i = 0; i < in.gcount(); i++) lines += buffer[i] == '\n';
    return lines;
}

// Scans the working directory afresh on each call, so list_count and shown_profiles match what
// this page shows. With 32 profiles and list_base 30, rows 0 and 1 show entries 30 and 31, and the
// other 13 rows are blanked.
void show_profile_list(void) {
    set_form_focus(PAGE_CONFIG_LIST);
    if (current_form_instance() == NULL && !open_form(PAGE_CONFIG_LIST)) {
        show_form();
        return;
    }
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a directory that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto &entry : std::filesystem::directory_iterator(".", error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file(error) && profile_file(name)) names.push_back(name);
    }
    // Directory order is unspecified; without the sort, entries could move between pages from one
    // scan to the next.
    std::sort(names.begin(), names.end());
    list_count = static_cast<int>(names.size());
    shown_profiles.clear();
    for (int row = 0; row < PROFILE_ROWS; row++) {
        const int index = list_base + row;
        if (index >= list_count) {
            // Rows past the end are cleared, or they would keep the text of the page shown before.
            fxputn_text(dvadm02::config_name, row, "");
            fxputn_text(dvadm02::config_date, row, "");
            fxputn_text(dvadm02::config_time, row, "");
            fxputn_text(dvadm02::config_lines, row, "");
            continue;
        }
        const std::string &name = names[static_cast<size_t>(index)];
        const std::string stem = name.substr(0, name.size() - 4);
        // Filled rows come first, so the position in this vector equals the row number that a
        // click reports.
        shown_profiles.push_back(stem);
        // Only the displayed name is lowered; the stem keeps its case because it is later used to
        // build a file name.
        std::string shown = stem;
        for (char &c : shown) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        fxputn_text(dvadm02::config_name, row, shown.c_str());
        struct stat status = {};
        if (stat(name.c_str(), &status) == 0) {
            fxputn_date(dvadm02::config_date, row, timer_to_date(status.st_mtime));
            fxputn_time(dvadm02::config_time, row, timer_to_time(status.st_mtime));
        }
        fxputn_long(dvadm02::config_lines, row, line_count(name));
    }
    fxputn_int(dvadm02::config_list, 0, static_cast<int>(shown_profiles.size()));
    show_first_next(PROFILE_ROWS);
    show_form();
}

} // namespace

// The comparison is exact and case-sensitive, on the name without ".cfg".
bool reserved_config(const std::string &name) {
    return name == "dorvel" || name == "defaults";
}

// An error of 0 is reported as EIO, so the message does not claim success when the failing call
// left errno unset.
void cannot_write(const std::string &file, int error) {
    const std::string message = "Cannot write '" + file + "' - " + strerror(error ? error : EIO);
    fxputn_text(MESSAGE_FIELD, 0, message.c_str());
    raise_exception(Exception_Event);
}

bool save_table_file(CONFIG_TABLE *table, const std::string &file) {
    // Clears any older error, so that a failure which sets no errno is not blamed on an earlier
    // call.
    errno = 0;
    if (ini_dyn_save(table, file.c_str()) == 0) return true;
    cannot_write(file, errno);
    return false;
}

// Loads the defaults on first use. If they cannot be loaded it returns an empty string, and the
// next call tries again.
const char *builtin(const char *key) {
    if (defaults == NULL) load_defaults_table();
    return defaults ? sym_get_value(defaults, key, "") : "";
}

// The key's value in the profile, else its built-in default.
const char *profile_value(const std::string &key) {
    return config_table ? http_config(config_table, key.c_str()) : builtin(key.c_str());
}

// Section "ftp" with key "webmask" gives "ftp:webmask", while "console:startup" already has its
// colon and is returned as it is.
std::string config_key(const char *section, const char *key) {
    if (strchr(key, ':') != NULL || section == NULL || *section == '\0') return key;
    return std::string(section) + ':' + key;
}

// Text must match exactly, but number-like types compare through atol: "080" equals "80", and an
// empty value equals "0". A type not listed counts as default, so store_value removes its key
// instead of storing it.
bool is_default(const char *key, const char *value, int type) {
    const char *standard = builtin(key);
    switch (type) {
    case FORM_TEXTUAL:
    case FORM_TEXTBOX:
        return strcmp(value, standard) == 0;
    case FORM_NUMERIC:
    case FORM_DATE:
    case FORM_BOOLEAN:
    case FORM_SELECT:
    case FORM_RADIO:
        return atol(value) == atol(standard);
    default:
        return true;
    }
}

// Keeps the table to differences from the defaults: setting a value back to its default deletes
// the entry.
void store_value(CONFIG_TABLE *table, const std::string &key, const char *value, int type) {
    SYMBOL_ENTRY *present = sym_lookup_symbol(table, key.c_str());
    if (is_default(key.c_str(), value, type)) {
        if (present) sym_delete_symbol(table, present);
        return;
    }
    // Leading zeros go but the last character stays: "0080" is stored as "80" and "000" as "0".
    // Only the local pointer moves; the caller's text is unchanged.
    if (type == FORM_NUMERIC)
        while (value[0] == '0' && value[1] != '\0') value++;
    sym_assume_symbol(table, key.c_str(), value);
    // Pages and lists walk the table in order: it stays sorted.
    sym_sort_table(table, NULL);
}

// A field below 1, or no form in focus, makes the value textual, so it is compared with its
// default character by character. With no profile loaded the value is dropped.
void update_value(const char *section, const char *key, const char *value, int field) {
    if (config_table == NULL) return;
    FORM_INSTANCE *form = current_form_instance();
    const int type = field < 1 || form == NULL ? FORM_TEXTUAL : form_ftype(form, field);
    store_value(config_table, config_key(section, key), value, type);
}

// Reads the field back to learn whether it kept everything. If it held 10 of 12 characters, the
// result is false.
bool put_whole_text(int field, int row, const char *text) {
    fxputn_text(field, row, text);
    const char *held = fxgetn_text(field, row);
    return held != NULL && strcmp(held, text) == 0;
}

// Expects the page's form to be in focus already, as the field types come from it.
void put_values(const char *section, const FORM_KEY *keys) {
    FORM_INSTANCE *form = current_form_instance();
    for (const FORM_KEY *row = keys; row->field != 0; row++) {
        const std::string key = config_key(section, row->key);
        const char *value = profile_value(key);
        // A secret is never written into a page, not even as a hidden value;
        // a value the field cannot hold whole is shown, never stored back.
        const bool secret = fxattr_get(row->field, 0) == FORM_ATTR_PASSWORD;
        // The write happens inside this condition, so put_whole_text must come first: placed after
        // the secret test, it would never clear a password field. Turning the field to output is
        // what makes get_values skip it, so a shortened value cannot replace the full one.
        if (!put_whole_text(row->field, 0, secret ? "" : value) && !secret &&
            fxattr_get(row->field, 0) == FORM_ATTR_INPUT)
            fxattr_put(row->field, 0, FORM_ATTR_OUTPUT);
        if (row->label)
            fxattr_put(row->label, 0,
                       is_default(key.c_str(), value, form_ftype(form, row->field))
                           ? FORM_ATTR_DEFAULT
                           : FORM_ATTR_EM);
    }
}

// Reopens fields that put_values had locked because their value did not fit, since the default now
// replaces that value.
void put_defaults(const char *section, const FORM_KEY *keys) {
    for (const FORM_KEY *row = keys; row->field != 0; row++) {
        const std::string key = config_key(section, row->key);
        fxputn_text(row->field, 0, builtin(key.c_str()));
        if (fxattr_get(row->field, 0) == FORM_ATTR_OUTPUT) fxattr_put(row->field, 0, FORM_ATTR_INPUT);
        if (row->label) fxattr_put(row->label, 0, FORM_ATTR_DEFAULT);
    }
}

// Only what the last page drew as an input goes back: a value hidden by
// an if, shown as output or in error stays as the table has it. A
// password field left empty keeps the stored secret; an address mask that
// cannot be checked is marked and kept out, and the page says so.
void get_values(const char *section, const FORM_KEY *keys) {
    // Keeps the first refused mask only. The page is told after the loop, so one bad mask does not
    // stop the other fields from being stored.
    const char *refused = NULL;
    for (const FORM_KEY *row = keys; row->field != 0; row++) {
        const int attr = fxattr_get(row->field, 0);
        if (attr != FORM_ATTR_INPUT && attr != FORM_ATTR_PASSWORD) continue;
        if (fxdrawn_get(row->field, 0) != FORM_DRAWN_INPUT) continue;
        const char *value = fxgetn_text(row->field, 0);
        value = value ? value : "";
        const std::string key = config_key(section, row->key);
        // The size test keeps the offset from wrapping below zero. For "ftp:webmask", 11
        // characters long, the comparison starts at 3.
        if (key.size() > 8 && key.compare(key.size() - 8, 8, ":webmask") == 0 &&
            !mask_allowed(row->field, 0, value, profile_value(key))) {
            refused = refused ? refused : value;
            continue;
        }
        if (attr == FORM_ATTR_PASSWORD)
            update_password(section, row->key, value, row->field);
        else
            update_value(section, row->key, value, row->field);
    }
    if (refused) refuse_mask(refused);
}

// Next is hidden when all entries are fewer than one page or list_base has reached the end: 12
// entries with size 15, or list_base 45 with 32 entries. First is hidden on the first page.
void show_first_next(int size) {
    FORM_INSTANCE *form = current_form_instance();
    if (form == NULL) return;
    if (list_count < size || list_count <= list_base)
        action_hide(form, Next_Event);
    else
        action_enable(form, Next_Event);
    if (list_base > 0)
        action_enable(form, First_Event);
    else
        action_hide(form, First_Event);
}

// Only sets the name; the table changes when load_current_config_file runs.
void use_defaults_config_name(THREAD *) {
    config_file = "defaults";
}

void use_basehost_config_name(THREAD *) {
    config_file = "basehost";
}

// Unsaved changes to the previous profile are lost here. If the load gives NULL, pages show
// built-in defaults and update_value stores nothing.
void load_current_config_file(THREAD *) {
    drop_config_table();
    config_full = config_file + ".cfg";
    config_table = ini_dyn_load(NULL, config_full.c_str());
    if (config_table) sym_sort_table(config_table, NULL);
}

// A file that cannot be written keeps the table and the page, and says why.
void save_current_config_file(THREAD *) {
    if (config_table == NULL) return;
    // Writes to config_full, fixed at load time, so a later change of config_file cannot send this
    // table to another profile's file.
    if (save_table_file(config_table, config_full)) drop_config_table();
}

void cancel_current_config_file(THREAD *) {
    drop_config_table();
}

// The profile list.
void open_config_list(THREAD *) {
    open_form(PAGE_CONFIG_LIST);
}

void show_config_list_first(THREAD *) {
    list_base = 0;
    show_profile_list();
}

void show_config_list_next(THREAD *) {
    // The test stops list_base from growing once it is past the end: with 32 profiles it goes 15,
    // 30, 45 and stays there.
    if (list_base < list_count) list_base += PROFILE_ROWS;
    show_profile_list();
}

// A negative row means the click was not on a listed profile, and livelink_event handles it.
// Otherwise the name is set before the event is raised, ready for the load.
void check_config_list_livelink(THREAD *) {
    const int row = clicked_row(dvadm02::config_name, shown_profiles.size());
    if (row < 0) {
        livelink_event();
        return;
    }
    config_file = shown_profiles[static_cast<size_t>(row)];
    raise_exception(Select_Config_Event);
}

// The profile pages: open, show, store, show the built-in defaults.
#define PROFILE_PAGE_MODULES(name, profile)                                                           \
    void open_##name(THREAD *) {                                                                   \
        open_form(profile.page);                                                                      \
    }                                                                                              \
    void show_##name(THREAD *) {                                                                   \
        show_profile_page(profile);                                                                   \
    }                                                                                              \
    void update_##name(THREAD *) {                                                                 \
        update_profile_page(profile);                                                                 \
    }                                                                                              \
    void show_##name##_defaults(THREAD *) {                                                        \
        show_profile_defaults(profile);                                                               \
    }

// Each line defines four modules with pasted names, here open_config_server, show_config_server,
// update_config_server and show_config_server_defaults, so a text search for those names does not
// find their definitions.
PROFILE_PAGE_MODULES(config_server, server_page)
PROFILE_PAGE_MODULES(config_advanced, advanced_page)
PROFILE_PAGE_MODULES(config_errors, errors_page)
PROFILE_PAGE_MODULES(config_ssi, ssi_page)
PROFILE_PAGE_MODULES(config_ddns, ddns_page)
PROFILE_PAGE_MODULES(config_cgi, cgi_page)
PROFILE_PAGE_MODULES(config_security, security_page)
PROFILE_PAGE_MODULES(config_logging, logging_page)
PROFILE_PAGE_MODULES(config_ftp, ftp_page)
PROFILE_PAGE_MODULES(console_config, console_page)

} // namespace dvadmin
