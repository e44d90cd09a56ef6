// Console agent: the list editor and the profile's list pages. A list is
// the keys of one section of a table ("alias:" ...): each page shows 15
// rows, the built-in rows read-only first, then the table's rows, and the
// operator renames, changes, adds and clears the editable ones. The rows'
// old names are the ones last shown, kept here: a post never names the key
// a row changes or deletes.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "console/dvadmin_dlg.h"
#include "console/dvadmin_priv.h"
#include "console/forms/dvadm04.gen.hpp"
#include "console/forms/dvadm05.gen.hpp"
#include "console/forms/dvadm09.gen.hpp"
#include "console/forms/dvadm11.gen.hpp"
#include "console/forms/dvadm13.gen.hpp"
#include "console/forms/dvadm14.gen.hpp"
#include "console/forms/dvadm15.gen.hpp"
#include "console/forms/dvadm19.gen.hpp"
#include "console/forms/dvadm20.gen.hpp"
#include "console/forms/dvadm26.gen.hpp"
#include "server/krnhttpl_conf.h"
#include "utl/utlsymb.h"

static const char module_name[] = "dvadmin_list";

using namespace dvadmin_dlg;

namespace dvadmin {

namespace {

// Every list page has these rows and fields.
enum { LIST_MAX = 15, LIST_KEY = 3, LIST_NAME = 4, LIST_VALUE = 5, LIST_INDEX = 6 };

template <int key, int name, int value, int index>
constexpr bool list_layout =
    key == LIST_KEY &&name == LIST_NAME &&value == LIST_VALUE &&index == LIST_INDEX;
static_assert(
    list_layout<dvadm04::alias_key, dvadm04::alias_name, dvadm04::alias_path, dvadm04::alias_list>);
static_assert(list_layout<dvadm05::vhost_key, dvadm05::vhost_host, dvadm05::vhost_config_file,
                          dvadm05::vhost_list>);
static_assert(list_layout<dvadm09::mime_key, dvadm09::mime_extension, dvadm09::mime_type,
                          dvadm09::mime_list>);
static_assert(list_layout<dvadm11::envir_key, dvadm11::envir_variable, dvadm11::envir_value,
                          dvadm11::cgi_envir_list>);
static_assert(
    list_layout<dvadm13::user_key, dvadm13::user_name, dvadm13::user_password, dvadm13::user_list>);
static_assert(list_layout<dvadm14::cgi_alias_key, dvadm14::cgi_alias_name, dvadm14::cgi_alias_path,
                          dvadm14::cgi_alias_list>);
static_assert(
    list_layout<dvadm15::wsx_key, dvadm15::wsx_url_alias, dvadm15::wsx_agent, dvadm15::wsx_list>);
static_assert(list_layout<dvadm19::dir_user_key, dvadm19::dir_user_name, dvadm19::dir_user_rights,
                          dvadm19::ftp_dir_user_list>);
static_assert(list_layout<dvadm20::filter_key, dvadm20::filter_extension, dvadm20::filter_command,
                          dvadm20::filter_list>);
static_assert(list_layout<dvadm26::ftp_alias_key, dvadm26::ftp_alias_name, dvadm26::ftp_alias_path,
                          dvadm26::ftp_alias_list>);

// The list being edited: its page, its rows' prefix and where its table is
// held (the profile's table is loaded again under the list's feet).
Page list_page = PAGE_NONE;
std::string list_prefix;
CONFIG_TABLE **list_table = NULL;
const LIST_RULES *list_rules = NULL;

// The rows last shown: an editable row's name as the table had it ("" for
// a new row); a read-only row is never stored.
struct SHOWN_ROW {
    std::string old_name;
    bool editable;
};
SHOWN_ROW shown[LIST_MAX];

// A row of the list as the table or the built-in defaults have it.
struct LIST_ROW {
    std::string name;
    const char *value;
    bool builtin;
};

CONFIG_TABLE *edited_table(void) {
    return list_table ? *list_table : NULL;
}

// The value column holds secrets: no value is ever put into the page.
bool secret_values(void) {
    return list_rules != NULL && list_rules->secret_value != NULL;
}

// The list's rows of the table, in the table's order, after rows.
void add_rows(std::vector<LIST_ROW> &rows, const SYMBOL_TABLE *table, bool builtin) {
    std::vector<LIST_ROW> found;
    for (const SYMBOL_ENTRY *symbol = table->symbols; symbol; symbol = symbol->next)
        if (strncmp(symbol->name, list_prefix.c_str(), list_prefix.size()) == 0)
            found.push_back(
                {symbol->name + list_prefix.size(), symbol->value ? symbol->value : "", builtin});
    // The built-in table is made newest first: its rows go in the order
    // they were written.
    if (builtin) std::reverse(found.begin(), found.end());
    rows.insert(rows.end(), found.begin(), found.end());
}

std::vector<LIST_ROW> list_rows(void) {
    std::vector<LIST_ROW> rows;
    if (defaults == NULL) load_defaults_table();
    if (defaults) add_rows(rows, defaults, true);
    if (edited_table()) add_rows(rows, edited_table(), false);
    return rows;
}

void mark_row(int row, int attr) {
    fxattr_put(LIST_NAME, row, attr);
    fxattr_put(LIST_VALUE, row,
               attr == FORM_ATTR_INPUT && secret_values() ? FORM_ATTR_PASSWORD : attr);
}

// The list editor acts only on the page it opened, while that page is
// the current one.
bool list_shown(void) {
    return list_page != PAGE_NONE && current_page() == list_page;
}

void show_list_page(void) {
    if (!list_shown()) {
        show_form();
        return;
    }
    fxputn_int(LIST_INDEX, 0, LIST_MAX);
    const std::vector<LIST_ROW> rows = list_rows();
    list_count = static_cast<int>(rows.size());
    for (int row = 0; row < LIST_MAX; row++) {
        const size_t index = static_cast<size_t>(list_base + row);
        if (index >= rows.size()) {
            fxputn_text(LIST_KEY, row, "");
            fxputn_text(LIST_NAME, row, "");
            fxputn_text(LIST_VALUE, row, "");
            mark_row(row, FORM_ATTR_INPUT);
            shown[row] = {"", true};
            continue;
        }
        const LIST_ROW &entry = rows[index];
        fxputn_text(LIST_KEY, row, entry.name.c_str());
        // A row the fields cannot hold whole could only be stored cut.
        const bool name_fits = put_whole_text(LIST_NAME, row, entry.name.c_str());
        const bool value_fits = put_whole_text(LIST_VALUE, row, secret_values() ? "" : entry.value);
        const bool editable = !entry.builtin && name_fits && value_fits;
        const int attr = entry.builtin ? FORM_ATTR_DEFAULT
                         : editable    ? FORM_ATTR_INPUT
                                       : FORM_ATTR_OUTPUT;
        mark_row(row, attr);
        shown[row] = {editable ? entry.name : "", editable};
    }
    show_first_next(LIST_MAX);
    show_form();
}

std::string row_text(int field, int row) {
    const char *text = fxgetn_text(field, row);
    return text ? text : "";
}

// A name as the table keeps it: the loader reads every key in lower case.
std::string row_name(int row) {
    std::string name = row_text(LIST_NAME, row);
    for (char &c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return name;
}

void refuse(const char *message) {
    fxputn_text(MESSAGE_FIELD, 0, message);
    raise_exception(Exception_Event);
}

// Marks every new name that is not valid or is already a key, as the rows
// would meet them stored in order; true when there is none.
bool new_names_allowed(CONFIG_TABLE *table) {
    std::set<std::string> added, removed;
    auto exists = [&](const std::string &name) {
        return added.count(name) != 0 ||
               (removed.count(name) == 0 &&
                sym_lookup_symbol(table, (list_prefix + name).c_str()) != NULL);
    };
    const char *message = NULL;
    for (int row = 0; row < LIST_MAX; row++) {
        if (!shown[row].editable) continue;
        const std::string name = row_name(row);
        const std::string &old_name = shown[row].old_name;
        if (name == old_name) continue;
        if (!name.empty()) {
            const bool refused =
                !list_name_valid(name) ||
                (list_rules && list_rules->name_refused && list_rules->name_refused(name));
            const char *problem = refused        ? "Invalid name"
                                  : exists(name) ? "Value already exists"
                                                 : NULL;
            if (problem) {
                fxattr_put(LIST_NAME, row, FORM_ATTR_ERROR);
                if (message == NULL) message = problem;
                continue;
            }
            added.insert(name);
            removed.erase(name);
        }
        if (!old_name.empty()) {
            removed.insert(old_name);
            added.erase(old_name);
        }
    }
    if (message) refuse(message);
    return message == NULL;
}

// Marks every named row whose value must be a list name and is not one;
// true when there is none.
bool values_allowed(void) {
    if (list_rules == NULL || !list_rules->values_are_names) return true;
    bool allowed = true;
    for (int row = 0; row < LIST_MAX; row++) {
        if (!shown[row].editable || row_name(row).empty()) continue;
        if (list_name_valid(row_text(LIST_VALUE, row))) continue;
        fxattr_put(LIST_VALUE, row, FORM_ATTR_ERROR);
        allowed = false;
    }
    if (!allowed) refuse("Invalid name");
    return allowed;
}

} // namespace

bool list_name_valid(const std::string &name) {
    if (name.empty() || name[0] == '#' || name[0] == ';') return false;
    if (isspace(static_cast<unsigned char>(name.front())) ||
        isspace(static_cast<unsigned char>(name.back())))
        return false;
    for (const char c : name)
        if (strchr(":=[]\"<>&", c) != NULL || iscntrl(static_cast<unsigned char>(c))) return false;
    return true;
}

bool open_value_list(Page page, const char *prefix, CONFIG_TABLE **table, const LIST_RULES *rules) {
    list_page = PAGE_NONE;
    if (!open_form(page)) return false;
    list_page = page;
    list_prefix = prefix;
    list_table = table;
    list_rules = rules;
    for (SHOWN_ROW &row : shown) row = {"", false};
    return true;
}

// The profile's lists.
#define PROFILE_LIST_OPEN(function, page, prefix)                                                  \
    void function(THREAD *) {                                                                      \
        open_value_list(page, prefix, &config_table);                                              \
    }

// A virtual host's value names its profile, a file the server loads at its
// next start.
void open_config_vhosts(THREAD *) {
    static const LIST_RULES profile_names = {NULL, NULL, true};
    open_value_list(PAGE_CONFIG_VHOSTS, "virtual-hosts:", &config_table, &profile_names);
}

PROFILE_LIST_OPEN(open_config_aliases, PAGE_CONFIG_ALIASES, "alias:")
PROFILE_LIST_OPEN(open_config_mimes, PAGE_CONFIG_MIMES, "mime:")
PROFILE_LIST_OPEN(open_config_wsx, PAGE_CONFIG_WSX, "wsx:")
PROFILE_LIST_OPEN(open_config_filter, PAGE_CONFIG_FILTER, "filter:")
PROFILE_LIST_OPEN(open_config_cgi_envir, PAGE_CONFIG_CGI_ENVIR, "cgi-environment:")
PROFILE_LIST_OPEN(open_config_cgi_alias, PAGE_CONFIG_CGI_ALIAS, "cgi-alias:")
PROFILE_LIST_OPEN(open_config_ftp_alias, PAGE_CONFIG_FTP_ALIAS, "ftp-alias:")

void show_config_value_list_first(THREAD *) {
    list_base = 0;
    show_list_page();
}

void show_config_value_list_next(THREAD *) {
    if (list_base < list_count) list_base += LIST_MAX;
    show_list_page();
}

// The editable rows go empty; their old names stay, so that storing the
// page deletes their keys.
void clear_config_value_list(THREAD *) {
    if (!list_shown()) return;
    for (int row = 0; row < LIST_MAX; row++) {
        if (!shown[row].editable) continue;
        fxputn_text(LIST_NAME, row, "");
        fxputn_text(LIST_VALUE, row, "");
        mark_row(row, FORM_ATTR_INPUT);
    }
}

// Every named row without a value is marked, and nothing is stored. A
// secret left empty keeps the one stored.
void validate_config_value_list(THREAD *) {
    if (!list_shown() || secret_values()) return;
    bool missing = false;
    for (int row = 0; row < LIST_MAX; row++) {
        if (!shown[row].editable) continue;
        mark_row(row, FORM_ATTR_INPUT);
        if (!row_text(LIST_NAME, row).empty() && row_text(LIST_VALUE, row).empty()) {
            fxattr_put(LIST_VALUE, row, FORM_ATTR_ERROR);
            missing = true;
        }
    }
    if (missing) refuse("Value must be supplied");
}

// The rows into the table: a row keeps, renames, adds or (named no more)
// deletes its key. A page with a new name that is not allowed stores
// nothing, so that the operator can mend it and store the page again.
bool store_value_list(void) {
    CONFIG_TABLE *table = edited_table();
    if (!list_shown() || table == NULL) return false;
    if (!values_allowed() || !new_names_allowed(table)) return false;
    for (int row = 0; row < LIST_MAX; row++) {
        if (!shown[row].editable) continue;
        const std::string name = row_name(row);
        std::string &old_name = shown[row].old_name;
        std::string value = row_text(LIST_VALUE, row);
        if (!name.empty() && secret_values()) {
            // Looked up before any key of the row changes: a renamed row
            // keeps its secret.
            const SYMBOL_ENTRY *old_key =
                old_name.empty() ? NULL
                                 : sym_lookup_symbol(table, (list_prefix + old_name).c_str());
            if (!list_rules->secret_value(name, value, old_key ? old_key->value : NULL, &value))
                continue;
        }
        // Without memory for the new key, the old one stays.
        if (!name.empty() &&
            sym_assume_symbol(table, (list_prefix + name).c_str(), value.c_str()) == NULL)
            continue;
        if (name == old_name) continue;
        if (!old_name.empty()) {
            SYMBOL_ENTRY *old_key = sym_lookup_symbol(table, (list_prefix + old_name).c_str());
            if (old_key) sym_delete_symbol(table, old_key);
        }
        old_name = name;
        fxputn_text(LIST_KEY, row, name.c_str());
    }
    // Pages walk the table in order: a new key goes to its place.
    sym_sort_table(table, NULL);
    return true;
}

void update_config_value_list(THREAD *) {
    store_value_list();
}

} // namespace dvadmin
