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
// directory files the pages load and save), dvadmin_sections.cpp (the pages
// that list those files' sections), dvadmin_realms.cpp (the password file's
// resources and their users), dvadmin_ftpdirs.cpp (the FTP directory-access
// file's directories and their users), dvadmin_ftpusers.cpp (the FTP page's
// choices, the FTP user list and the FTP user page), dvadmin_operator.cpp
// (the console panel, its log actions, the messages page and the reload
// after the preferences), dvadmin_connections.cpp (the connection list) and
// dvadmin_wizard.cpp (the virtual-host wizard).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
// The same message and exception for a file that failed with the error
// number (0 counts as EIO).
void cannot_write(const std::string &file, int error);
// The profiles of the server-wide files, "dorvel" and "defaults".
bool reserved_config(const std::string &name);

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

// The password file's pages (dvadmin_realms.cpp). The password file
// edited, when it guards the console of the request's host, keeps the
// console's realm open to the operator; else the page says why it is not
// saved, Exception-Event is raised and false comes back.
bool console_realm_kept(void);

// Address masks (dvadmin_server.cpp). The console's path, whose realm must
// be its own.
constexpr char CONSOLE_PATH[] = "/admin";
// True when the mask typed into the occurrence can be checked, or is the
// one stored (a file's mask is kept as it is); else the occurrence is
// marked in error and false comes back.
bool mask_allowed(int field, int row, const char *mask, const char *stored);
// The message line names the mask refused and Exception-Event is raised.
void refuse_mask(const char *mask);

// Side files by section (dvadmin_sections.cpp). A section is a key of the
// table with an empty value (a section line) and the keys that follow it
// in name order beginning with its name and ":", named here without that
// prefix (never empty). The texts are the table's, valid while it stays as
// it is.
struct SIDE_KEY {
    const char *name;
    const char *value;
};
struct SIDE_SECTION {
    const char *name;
    std::vector<SIDE_KEY> keys;
};
// The sections of the table (none for NULL), which is sorted by name first.
std::vector<SIDE_SECTION> side_sections(CONFIG_TABLE *table);
// A page that lists a side file's sections, 15 to a page: a click on a
// row's name opens the section's list, and a field names a new section.
// The file's name comes from a field of the page beneath, whose values are
// stored by then.
struct SECTION_PAGE {
    Page page;
    CONFIG_TABLE **table;
    std::string *file;
    Page below;          // the page naming the file
    int file_field;      // its field with the file's name
    const char *no_file; // what an empty file name says
    int name_field;      // each row's section name, clickable
    int rows_field;      // the number of rows shown
    int new_field;       // a new section's name
    const char *no_name; // what an empty new name says
    // A new name as the file's reader names its sections (NULL: as typed).
    std::string (*section_name)(const std::string &typed);
    // The row's other fields, from its section (NULL: the row is empty).
    void (*put_row)(int row, const SIDE_SECTION *section);
};
// Loads the file the page beneath names and opens the page; an empty name
// is marked there and refused (Exception-Event).
void open_section_file(const SECTION_PAGE &page);
// Shows the sections from number base on, which becomes resource_base.
void show_sections(const SECTION_PAGE &page, int base);
// Shows the next rows, when there are more.
void show_next_sections(const SECTION_PAGE &page);
// A click on a row's name makes its section resource_name and raises
// Select-Resource-Event; the live link "console" raises Console-Event,
// anything else Exception-Event.
void check_section_livelink(const SECTION_PAGE &page);
// The new section's name becomes resource_name, in lower case as the
// file's loader keeps names; an empty one, or one that is no list name once
// made a section's name, is marked and refused (Exception-Event).
void check_new_section_name(const SECTION_PAGE &page);
// The section the page shows on the row, NULL for none.
const std::string *shown_section(const SECTION_PAGE &page, int row);

// The list editor (dvadmin_list.cpp). What a list asks beyond a plain one
// (each NULL for nothing): names it refuses ("Invalid name") beyond those
// list_name_valid refuses; and a value column of secrets, never written
// into the page and never required, whose value to store the list asks
// for: given the row's name, the text typed ("" for none) and the value
// stored under the row's old name (NULL for a new row); false leaves the
// row as the table has it. A value column that names something (a
// profile) takes list names only ("Invalid name").
struct LIST_RULES {
    bool (*name_refused)(const std::string &name);
    bool (*secret_value)(const std::string &name, const std::string &typed, const char *stored,
                         std::string *value);
    bool values_are_names;
};
// Opens the list page, whose rows 3 (old name, hidden), 4 (name), 5 (value)
// and 6 (row count) follow the profile lists' layout, to edit the keys
// beginning with the prefix of the table held in *table (NULL: no table,
// nothing stored), under the rules (NULL for none); false when memory runs
// out.
bool open_value_list(Page page, const char *prefix, CONFIG_TABLE **table,
                     const LIST_RULES *rules = NULL);
// Stores the rows of the list page shown into its table; false when there
// is none, or when a new name is refused (the page is marked, says why and
// Exception-Event is raised) and nothing is stored.
bool store_value_list(void);
// A name a list row may take: not empty, no ":", "=", "[", "]", double
// quote, markup ("<", ">", "&") or control character, not beginning "#" or
// ";", no outer blanks.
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
// A salted hash of the typed password, for a secret the server checks;
// false, the message line saying so, when none could be made.
bool hash_password(const char *typed, std::string *hash);
// The throttle pipes of "pipedef.xml" into the choice field, the key's
// value selected and the label emphasised when it is not the default; a
// file that cannot be read leaves the list as it was and says so.
void show_pipe_choice(const char *key, int field, int label);
// The same list, none chosen; false, the reason in the message line, when
// the file cannot be read (the list is left as it was).
bool put_pipe_choices(int field);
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

// FTP user pages (dvadmin_ftpusers.cpp).
extern const PAGE_EXTRAS ftp_extras;
// The access letters of the bits, in the order G, P, U, D, M, R.
std::string access_letters(dbyte bits);
// The access letters as the user list shows them: "*" for all six.
std::string permissions_shown(const char *letters);
// Bytes as megabytes (1048576 bytes) with three decimals.
std::string megabytes_text(int64_t bytes);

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
// The row of the field that the current page's click names, when the field
// is clicked, no live link is, and the row is below rows; else -1.
int clicked_row(int field, size_t rows);

// Closes every page, releases the request held and the page texts.
void forms_term(void);
// Makes the page symbols and the page area; false when memory runs out.
bool forms_init(void);

} // namespace dvadmin
