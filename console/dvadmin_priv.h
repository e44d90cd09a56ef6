// What the console agent's files share: the agent's state (one operator
// session at a time, so module globals), the pages and the helpers called
// from more than one area.
//
// Files: dvadmin.cpp (start-up, thread life, initial screen, main menu,
// restart, halt and exit, console lines), dvadmin_forms.cpp (decoding a
// request, session keys, opening, showing and closing pages),
// dvadmin_image.cpp (the button images), dvadmin_config.cpp (the profile
// list, loading and saving a profile, its pages), dvadmin_list.cpp (the list
// editor and the profile's list pages), dvadmin_server.cpp (what the server
// pages show and store beyond their tables: choices from files, addresses,
// SSI extensions, passwords, the URL test, DDNS sign-on), dvadmin_logs.cpp
// (the log-file page), dvadmin_files.cpp (the password, FTP user and FTP
// directory files the pages load and save), dvadmin_operator.cpp (the
// console panel, its log actions, the messages page and the reload after the
// preferences), dvadmin_connections.cpp (the connection list),
// dvadmin_pages.cpp (the pages not built yet, which show themselves and
// nothing more).
#pragma once

#include <cstdint>
#include <string>

#include "console/formio.h"
#include "krn/krnlib.h"
#include "server/dvwsx.h"
#include "utl/utlini.h"
#include "utl/utllbuf.h"

namespace dvadmin {

// The pages, numbered after their forms (form_dvadm01 is PAGE_MAIN_MENU).
enum Page : int {
    PAGE_MAIN_MENU,
    PAGE_CONFIG_LIST,
    PAGE_CONFIG_SERVER,
    PAGE_CONFIG_ALIASES,
    PAGE_CONFIG_VHOSTS,
    PAGE_CONFIG_CGI,
    PAGE_CONFIG_SECURITY,
    PAGE_CONFIG_LOGGING,
    PAGE_CONFIG_MIMES,
    PAGE_CONFIG_ERRORS,
    PAGE_CONFIG_CGI_ENVIR,
    PAGE_CONFIG_RESOURCE,
    PAGE_CONFIG_USERS,
    PAGE_CONFIG_CGI_ALIAS,
    PAGE_CONFIG_WSX,
    PAGE_CONFIG_FTP,
    PAGE_CONFIG_FTP_USERS,
    PAGE_CONFIG_FTP_DIRS,
    PAGE_CONFIG_FTP_URI_USERS,
    PAGE_CONFIG_FILTER,
    PAGE_CONSOLE_PANEL,
    PAGE_CONSOLE_MESSAGES,
    PAGE_CONSOLE_CONFIG,
    PAGE_CONNECTION_LIST,
    PAGE_VHOST_WIZARD,
    PAGE_CONFIG_FTP_ALIAS,
    PAGE_CONFIG_FTP_USER,
    PAGE_CONFIG_SSI,
    PAGE_CONFIG_LOG_FILE,
    PAGE_CONFIG_DDNS,
    PAGE_CONFIG_ADVANCED,
    PAGE_COUNT,
    PAGE_NONE = -1
};

// The message line of every page.
enum { MESSAGE_FIELD = 0 };

// The request being answered, whom it came from, and the agent's thread.
extern WSX_CALL call;
// The profile being edited: its name, its file and its table (NULL while
// none is loaded).
extern std::string config_file;
extern std::string config_full;
extern CONFIG_TABLE *config_table;
// The most recent console lines, for the messages page.
extern LINE_RING *messages_buffer;

// Configuration editing (dvadmin_config.cpp).
// The key's built-in default, "" when it has none.
const char *builtin(const char *key);
// The key's value in the profile, else its built-in default.
const char *profile_value(const std::string &key);
// The first row shown of a list, and the rows of the list.
extern int list_base;
extern int list_count;
// The key of a page's row: key as it stands when it holds ":", else the
// section, ":" and key.
std::string config_key(const char *section, const char *key);
// The value counts as the key's built-in default for a field of the type:
// texts compared as texts; numbers, dates, booleans and choices as whole
// numbers; any other type always.
bool is_default(const char *key, const char *value, int type);
// Stores the value of a field of the type under the key: a default value
// removes the key, a number loses its leading zeros.
void store_value(CONFIG_TABLE *table, const std::string &key, const char *value, int type);
// The same for a value field of the current form, into config_table.
void update_value(const char *section, const char *key, const char *value, int field);
// Puts the text into an occurrence of the current form; false when the
// field holds less than the whole text (cut at its max).
bool put_whole_text(int field, int row, const char *text);
// The profile's values into the current form's value fields, the labels
// of values that differ from the built-in defaults emphasised.
void put_values(const char *section, const FORM_KEY *keys);
// The built-in defaults into the value fields.
void put_defaults(const char *section, const FORM_KEY *keys);
// The value fields the last page drew as inputs, into config_table.
void get_values(const char *section, const FORM_KEY *keys);
// First and Next of a list page of size rows, after list_base and
// list_count.
void show_first_next(int size);
// Writes the table to the file. When it cannot be written: the message line
// says "Cannot write '<file>' - <reason>", Exception-Event is raised (the
// page stays) and false comes back; the table is kept either way.
bool save_table_file(CONFIG_TABLE *table, const std::string &file);

// The files a profile names beside itself (dvadmin_files.cpp), each loaded
// whole when its first page opens and written only by that page's Save: the
// password file or the FTP user file in passwd_table, the FTP
// directory-access file in direct_table (NULL while none is loaded).
extern std::string passwd_file;
extern CONFIG_TABLE *passwd_table;
extern std::string direct_file;
extern CONFIG_TABLE *direct_table;
// The password-file section or FTP directory being opened, the same
// followed by ":" (its user list's prefix), and the first row its list page
// showed last, so that the page comes back at the same place.
extern std::string resource_name;
extern std::string resource_full;
extern int resource_base;
// Loads the file (under its name, then along PATH; a missing file gives an
// empty table) into *table, sorted by name, dropping what it held; false
// when memory runs out.
bool load_side_table(CONFIG_TABLE **table, const std::string &file);
// Drops the table, if loaded.
void drop_side_table(CONFIG_TABLE **table);

// The list editor (dvadmin_list.cpp). Opens the list page, whose rows 3
// (old name, hidden), 4 (name), 5 (value) and 6 (row count) follow the
// profile lists' layout, to edit the keys beginning with the prefix of the
// table held in *table (NULL: no table, nothing stored); false when memory
// runs out.
bool open_value_list(Page page, const char *prefix, CONFIG_TABLE **table);
// A name a list row may take: not empty, no ":", "=", "[", "]", double
// quote or control character, not beginning "#" or ";", no outer blanks.
bool list_name_valid(const std::string &name);

// What a profile page shows and stores beyond its field-to-key table: run
// after its values are shown, after the built-in defaults are shown, and
// after its values are stored (each NULL for nothing).
struct PAGE_EXTRAS {
    void (*show)(void);
    void (*defaults)(void);
    void (*store)(void);
};

// Server pages (dvadmin_server.cpp).
extern const PAGE_EXTRAS server_extras, advanced_extras, ssi_extras, ddns_extras;
// Stores a password field posted non-empty (an empty one keeps the stored
// value): a secret the server checks as a salted hash, one it presents to
// others as typed.
void update_password(const char *section, const char *key, const char *value, int field);
// The throttle pipes of "pipedef.xml" into the choice field, the key's
// value selected and the label emphasised when it is not the default; a
// file that cannot be read leaves the list as it was and says so.
void show_pipe_choice(const char *key, int field, int label);
// The server addresses into the choice field: all, the host's own, the
// loopback address, and the key's value when none of these; the key's
// value selected (none when key is NULL).
void show_address_choice(const char *key, int field, int label);
// Selects the built-in address of the key in the choice field.
void select_builtin_address(const char *key, int field);
// Stores the chosen option's key of a choice field under the full key, as
// text; a choice whose list was never built leaves the key alone.
void update_choice(const char *key, int field);
// Stores the chosen address under the full key ("*" when none); the
// built-in default removes the key.
void update_ipaddress(const char *key, int field);

// Log pages (dvadmin_logs.cpp). A log format as the page shows it: wrapped
// at 65 columns between words, no blank before a line end; and as the
// profile stores it: every line end a blank.
std::string format_shown(const char *text);
std::string format_stored(const char *text);

// Operator pages (dvadmin_operator.cpp, dvadmin_connections.cpp), each
// filling the current form, which is its page. The panel: start, last
// message, ports, counters, data sent and the log agent's files, lines and
// kilobytes.
void put_panel_values(void);
// The newest line first on the messages page.
extern bool messages_invert;
// The console lines, each ended by a line feed, the oldest left out until
// the page fits whole.
void put_message_lines(void);
// Up to 20 rows of the HTTP, then the FTP control agent's connections.
void put_connection_rows(void);

// Session keys (dvadmin_forms.cpp). The first half of every key; a new
// random value each time the main menu opens.
extern uint16_t session_id;
// A random number below 65535, from the system's entropy source.
uint16_t random_below_65535(void);

// Pages (dvadmin_forms.cpp).
// Opens the page's form with its initial values and makes it current;
// false when memory runs out (the page is left closed).
bool open_form(Page page);
// Makes the page's form the current one.
void set_form_focus(Page page);
// The page of the current form, PAGE_NONE when no page is open.
Page current_page(void);
// Sends the current form as the next page and waits for the next request.
void show_form(void);
// The current form, drawn now as the next page, loses nothing.
bool page_fits(void);
// Closes the page's form, if open.
void close_form(Page page);
// Closes every page and empties the thread's dialog-call stack.
void close_all_forms(THREAD *thread);
// The current page's form, NULL when no page is open.
FORM_INSTANCE *current_form_instance(void);
// Console-Event for the live link "console", else Exception-Event, raised.
void livelink_event(void);

// Closes every page, releases the request held and the page texts.
void forms_term(void);
// Makes the page symbols and the page area; false when memory runs out.
bool forms_init(void);

} // namespace dvadmin
