// HTTP library: the settings record. Every setting that the web server
// reads is a field of one record, filled from a configuration table and the
// built-in defaults by the rows of config_list (krnhttpl_conf.cpp), each of
// which names its key, its default, its type and the field it fills.
//
// A record never changes once made: a reload makes a new one and swaps it
// in whole. Records are counted; whoever keeps one beyond the action that
// found it takes a reference (http_settings_take) and drops it when done
// (http_settings_drop), so that nothing read from it can change or be
// freed under its reader. Each virtual host holds the record of its table,
// and the library keeps global_settings, the record of the global table.
//
// Adding a setting: a field here, of the C++ type its row's type gives
// (setting_field below), and one row in config_list:
//     SETTING("timeout", "60", SETTING_SECONDS_OR_HOUR, cgi.timeout),
// A row whose type does not match its field's type does not compile.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "utl/utlini.h"
#include "utl/utlsyst.h"

struct HTTP_CONTEXT;

// How a row's text becomes its field.
enum SETTING_TYPE : uint8_t {
    SETTING_NONE = 0,        // no field: read as text with http_config only
    SETTING_FLAG,            // on when the value begins with "1"
    SETTING_FLAG_UNLESS_0,   // on unless the value begins with "0"
    SETTING_FLAG_EXACT,      // on only when the value is exactly "1"
    SETTING_NUMBER,          // a whole number as atol reads it: leading digits, else 0
    SETTING_SECONDS,         // a whole number of seconds
    SETTING_SECONDS_OR_HOUR, // seconds, where 0 or less (or no number) means an hour
    SETTING_MILLISECONDS,    // a whole number of milliseconds
    SETTING_TEXT,            // the text as it stands
    SETTING_PREFIX,          // a name prefix: an empty one cannot be used
    SETTING_LIST,            // the row's key and the keys numbered after it ("default1",
                             // "default2", ...) up to the first empty one
    SETTING_SECTION,         // every key of the row's section that has a value, as
                             // "key=value" (the row's own key is the section,
                             // "dktx-application:"); found with http_section_value
};

enum { SETTINGS_LIST_MAX = 31 }; // items of a list at most

// A log file and its cycling: the keys that the sections "accesslog",
// "errorlog" and "serverlog" share.
struct LOG_SETTINGS {
    bool enabled;
    const char *filename;
    const char *cycle;
    const char *cycle_arg;
    const char *cycle_day;
    const char *cycle_how;
    const char *cycle_lines;
    const char *cycle_size;
    const char *cycle_time;
};

// A host's log of requests: "accesslog" and "errorlog".
struct HOST_LOG_SETTINGS {
    LOG_SETTINGS file;
    bool local;     // requests from the server's own addresses are logged too
    bool translate; // client addresses are resolved to names
    const char *format; // "custom" takes the custom format
    const char *custom;
};

// A dynamic-DNS profile: the section "ddns", "ddns1", "ddns2", ... of the
// configuration files.
struct DDNS_PROFILE {
    const char *service; // NULL in the entry that ends the profiles
    const char *username;
    const char *password;
    const char *domain;
};

// Texts are never NULL; a list ends with NULL.
struct HTTP_SETTINGS {
    struct {
        bool background;
        bool cache_defaults; // conditional GETs of default pages are answered
        bool debug;
        bool keep_alive;
        bool supervisor;
        bool use_error_script;
        long keep_alive_max;
        long limit;
        long portbase;
        std::chrono::seconds refresh;
        std::chrono::seconds timeout;
        const char *const *default_pages; // "default1", "default2", ...
        const char *base_host;
        const char *cgi_bin;
        const char *cgi_url;
        const char *debug_dir;
        const char *defaults;
        const char *dir_script;
        const char *dirsort;
        const char *error_footer;
        const char *error_header;
        const char *error_script;
        const char *header_dir;
        // The environment variable header_dir names, when there is one:
        // the directories it lists, read once as the record is made. No row.
        const char *header_dir_listed;
        const char *hostname;
        const char *ipaddress;
        const char *log_dir;
        const char *pipe;
        const char *pipedef;
        const char *priority;
        const char *temp_dir;
        const char *text_400;
        const char *text_401;
        const char *text_402;
        const char *text_403;
        const char *text_404;
        const char *text_412;
        const char *text_413;
        const char *text_500;
        const char *text_501;
        const char *text_502;
        const char *webpages;
    } server;
    struct {
        bool debug; // on unless "0": programs' files stay on disk
        bool dirlist;
        bool enabled;
        bool environment;
        bool form_fields;
        bool form_query;
        bool http_fields;
        bool mixed_url;
        bool msdos_style;
        bool passargs; // on unless "0"
        bool stdio;    // on unless "0"
        bool wildcard;
        std::chrono::seconds timeout;
        std::chrono::milliseconds monitor;
        const char *errlog;
        const char *form_prefix;
        const char *http_prefix;
        const char *workdir;
    } cgi;
    struct {
        bool admin;
        bool dirlist;
        bool password_case; // on unless "0": passwords keep their case
        bool safepaths;
        bool setuid;
        const char *filename;
        const char *setuid_group;
        const char *setuid_user;
        const char *superuser;
        const char *webmask;
    } security;
    HOST_LOG_SETTINGS accesslog;
    HOST_LOG_SETTINGS errorlog;
    LOG_SETTINGS serverlog;
    struct {
        bool debug;
        bool recurse_lookups;
        const char *primary_server;
        const char *secondary_server;
    } rdns;
    struct {
        bool exec;                    // directives may run programs
        std::chrono::seconds timeout; // 0 or less: none
        const char *errmsg;
        const char *sizefmt;
        const char *timefmt;
    } ssi;
    struct {
        bool append;
        bool capture;
        const char *filename;
    } console;
    struct {
        bool allow_all;
        bool enabled;
        long port; // 0 or less: the built-in port
        bool round_robin;
        const char *webmask;
        const char *const *applications; // "dktx-application": name=key
    } dktx;
    struct {
        bool enabled;
        std::chrono::seconds refresh;
        const char *filename;
        // The sections up to the first without "service", from the files
        // only: the built-in defaults name no profile.
        const DDNS_PROFILE *profiles;
    } ddns;
    struct {
        bool enabled;
        bool force_ip; // passive replies name "ftp:ipaddress", not the local address
        long data_port; // first passive port, before the port base
        long limit;     // connections at most; 0 or less: no limit
        long port;      // the control port, before the port base
        std::chrono::seconds timeout; // idle time-out; 0: none
        bool email_check;   // an anonymous user's password must hold "@"
        bool http_aliases;  // the web server's "alias" rows map FTP paths too
        bool password_case; // off: a given password is lower-cased first
        bool user_at_host;  // USER name@host chooses the host
        const char *directory_file;
        const char *dirsort; // sort keys of LIST and NLST
        const char *ipaddress;
        const char *login_text; // 230's text: the text, "@" and a file name, or ""
        const char *message_script; // the message template; "": the texts above
        const char *pipe;
        const char *root;
        const char *signoff; // 221's text, as login_text
        const char *user_file;
        const char *webmask;
        const char *welcome; // 220's text, as login_text
    } ftp;
    HOST_LOG_SETTINGS ftplog;
    HOST_LOG_SETTINGS ftperrlog;
    struct {
        const char *config_file;
    } ssl_http;
    mutable int references; // holders; the record is freed with the last
    // Tells records apart where an address cannot (a freed record's may be
    // reused): each that http_settings_load makes has its own; the built-in
    // record has 0. No row.
    uint64_t serial;
};

// The C++ type of the field that each type of row fills.
template <SETTING_TYPE type> struct setting_field;
template <> struct setting_field<SETTING_FLAG> { using type = bool; };
template <> struct setting_field<SETTING_FLAG_UNLESS_0> { using type = bool; };
template <> struct setting_field<SETTING_FLAG_EXACT> { using type = bool; };
template <> struct setting_field<SETTING_NUMBER> { using type = long; };
template <> struct setting_field<SETTING_SECONDS> { using type = std::chrono::seconds; };
template <> struct setting_field<SETTING_SECONDS_OR_HOUR> { using type = std::chrono::seconds; };
template <> struct setting_field<SETTING_MILLISECONDS> {
    using type = std::chrono::milliseconds;
};
template <> struct setting_field<SETTING_TEXT> { using type = const char *; };
template <> struct setting_field<SETTING_PREFIX> { using type = const char *; };
template <> struct setting_field<SETTING_LIST> { using type = const char *const *; };
template <> struct setting_field<SETTING_SECTION> { using type = const char *const *; };

// One row of the built-in defaults. A row with a NULL value opens a section
// (name "server:"); the rows after it name keys of that section ("timeout").
// The list ends with a row whose name is NULL. A typed row also fills the
// field at that offset of HTTP_SETTINGS.
struct CONFIG_ROW {
    const char *name;
    const char *value;
    SETTING_TYPE type = SETTING_NONE;
    size_t field = 0; // offsetof(HTTP_SETTINGS, ...)
};

// A typed row; the field's type must be the one the row's type fills.
template <SETTING_TYPE type, class Field>
constexpr CONFIG_ROW setting_row(const char *name, const char *value, size_t field) {
    static_assert(std::is_same_v<Field, typename setting_field<type>::type>,
                  "the field's type is not the one its row's type fills");
    return CONFIG_ROW{name, value, type, field};
}
#define SETTING(name, value, type, field)                                                          \
    setting_row<type, decltype(std::declval<HTTP_SETTINGS &>().field)>(                            \
        name, value, offsetof(HTTP_SETTINGS, field))

// The record of the global table: made by http_settings_reload, dropped by
// http_term; NULL before.
extern const HTTP_SETTINGS *global_settings;

// A new record (one reference) of the table's values, else the built-in
// defaults; a NULL table gives every key the empty text. A value that its
// type cannot use (a number out of range, an empty prefix) gets the default
// and one console warning naming the key and the table's file. NULL when
// memory runs out.
HTTP_SETTINGS *http_settings_load(const CONFIG_TABLE *table);
// One more holder; the record is returned.
const HTTP_SETTINGS *http_settings_take(const HTTP_SETTINGS *record);
// One holder less (the last frees the record); *record becomes NULL.
void http_settings_drop(const HTTP_SETTINGS **record);
// The value of the key in a section field, or NULL when the section has
// no such key. Keys are compared as they stand (a table's are lower case).
const char *http_section_value(const char *const *section, const char *key);
// Replaces global_settings by a record of the global table config; holders
// of the old one keep it. -1 (the old one kept) when memory runs out.
int http_settings_reload(void);

namespace server {

// The record a reader in the library uses for one call: the context's own
// (the one the agent holds for the request, read under the holder's
// reference, which outlasts the call) or, without a context, the global
// record. A caller outside the agent, whose context or library has
// none, gets a record made from its table (context->config, or config) for
// as long as the view lives, so that it reads the table as it is now.
class settings_view {
  public:
    explicit settings_view(const HTTP_CONTEXT *context);
    settings_view();
    ~settings_view();
    settings_view(const settings_view &) = delete;
    settings_view &operator=(const settings_view &) = delete;
    const HTTP_SETTINGS *operator->() const { return record_; }
    const HTTP_SETTINGS &operator*() const { return *record_; }

  private:
    void hold(const HTTP_SETTINGS *record, const CONFIG_TABLE *table);
    const HTTP_SETTINGS *record_ = nullptr;
    bool counted_ = false; // record_ holds a reference (not the built-in record)
};

// The record of the built-in defaults alone, made without memory of its
// own; what a view reads when no record can be made.
const HTTP_SETTINGS &builtin_settings(void);

} // namespace server
