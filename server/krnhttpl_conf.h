// HTTP library: the configuration model and the library's process-wide
// state. The web server reads its settings as fields of a settings record
// (krnhttpl_set.h), filled from a table and the built-in defaults by the
// typed rows of config_list. http_config gives any key's text, the table's
// value, else the built-in default, else "", for the readers that want
// text: start-up, the console's editors, extension agents and templates.
#pragma once

#include <cstdint>

#include "server/krnhttpl_set.h"
#include "utl/utldate.h"
#include "utl/utlini.h"
#include "utl/utlsymb.h"
#include "utl/utlsyst.h"

enum {
    CONFIG_DEFAULT_KEYS = 337,  // keys in config_list
    SERVER_MESSAGE_SIZE = 1024, // bytes of server_message, NUL included
};

// The built-in defaults and the typed rows that fill HTTP_SETTINGS.
extern const CONFIG_ROW config_list[];

// Global configuration table: owned by main, which loads it before the
// kernel starts; http_init loads "dorvel.cfg" and the defaults file itself
// only when it is still NULL, and then sets config_loaded.
extern CONFIG_TABLE *config;
extern Bool config_loaded;
// Built-in defaults ("section:key" -> value), built from config_list on
// first need; deleted by http_term.
extern SYMBOL_TABLE *defaults;
// Extension bindings registered at run time ("host:path" -> agent name).
extern SYMBOL_TABLE *wsx_aliases;
// Log, temporary and debug directories of every loaded virtual host.
extern SYMBOL_TABLE *http_dirs;
// The table an extension request's CGI variables are gathered in, emptied
// after each request (http_wsx_symbols), so that its store is made once.
extern SYMBOL_TABLE *wsx_symbols;
// When http_init ran.
extern LONG_DATE date_started;
extern LONG_TIME time_started;

// Server counters and texts, shown (and partly cleared) by the console.
extern int32_t connect_count;                    // connections accepted
extern int32_t cur_connects;                     // connections open now
extern int32_t max_connects;                     // most connections open at once
extern int32_t error_count;                      // error responses (400, 402-502; not 401)
extern int32_t transfer_size;                    // kilobytes sent (http_count_transfer)
extern char server_message[SERVER_MESSAGE_SIZE]; // last message (http_message)
extern const char *server_name;                  // "" until main sets "Dorvel"

// The value of key ("section:key", looked up exactly as given) in table,
// else its built-in default, else "". A NULL table gives "" at once.
// Never NULL; the text is the table's own and goes with its next change.
const char *http_config(const CONFIG_TABLE *table, const char *key);
// Loads "dorvel.cfg", then the defaults file it names, into the table, or
// into a new one when table is NULL; the table, NULL only when a new one
// cannot be made.
CONFIG_TABLE *http_load_global_table(CONFIG_TABLE *table);
// Builds defaults from config_list (replacing any earlier table).
void load_defaults_table(void);
// Sets up the module state: loads config when NULL, builds defaults, the
// empty wsx_aliases, http_dirs and wsx_symbols, makes global_settings anew (left NULL
// when memory runs out), starts tracing to debug.log when
// "server:debug" is on, notes the start time, starts console capture and
// warns about keys written with "_" for "-".
void http_init(void);
// Releases the module state (global_settings too); deletes config only when
// http_init loaded it.
void http_term(void);
// Sets the process priority from "server:priority" of the global table.
void http_set_priority(void);
