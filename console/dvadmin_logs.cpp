// Console agent: the log-file page, which edits one of a profile's five
// logs (whether it is written, its file, format and cycling) and makes the
// running log agent cycle or empty that log at once. The names of cycle
// conditions and methods and the built-in formats are the log agent's.
#include <cctype>
#include <cstring>
#include <string>

#include "console/dvadmin_dlg.h"
#include "console/dvadmin_priv.h"
#include "console/forms/dvadm29.gen.hpp"
#include "server/dvxlog.h"
#include "server/dvxlogc.h"
#include "utl/utlstr.h"

static const char module_name[] = "dvadmin_logs";

using namespace dvadmin_dlg;

namespace dvadmin {

namespace {

// The five logs: section, title, and whether the format, local-request
// and translation settings apply.
struct LOG_CHOICE {
    const char *prefix;
    const char *title;
    int rich;
};
enum { SERVER_LOG, ACCESS_LOG, ERROR_LOG, FTP_LOG, FTP_ERROR_LOG };
const LOG_CHOICE logs[] = {{"serverlog", "Server messages", 0},
                           {"accesslog", "HTTP accesses", 1},
                           {"errorlog", "HTTP errors", 1},
                           {"ftplog", "FTP accesses", 1},
                           {"ftperrlog", "FTP errors", 1}};
const LOG_CHOICE *chosen_log = &logs[SERVER_LOG];

struct OPTION {
    const char *key;
    const char *label;
};
const OPTION cycle_options[] = {{"startup", "When starting the server"},
                                {"hourly", "Every hour at mm minutes"},
                                {"daily", "Every day at hh:mm"},
                                {"weekly", "Every week at dd:hh:mm"},
                                {"monthly", "Every month at dd:hh:mm"},
                                {"size", "When log file exceeds X Kb"},
                                {"lines", "When log file exceeds X lines"},
                                {"manual", "Manual cycling only"}};
const OPTION format_options[] = {{"CLF", "NCSA common logging format (basic)"},
                                 {"CLFX", "NCSA common logging format (extended)"},
                                 {"MS", "Microsoft IIS format"},
                                 {"LML", "Dorvel Logging Markup Language (LML)"},
                                 {"XLML", "Dorvel Extended LML"},
                                 {"custom", "Custom-defined format"}};

constexpr int FORMAT_COLUMNS = 65;
constexpr int NO_OPTION = 99; // past the options of a fixed choice: shows nothing

std::string log_key(const char *key) {
    return config_key(chosen_log->prefix, key);
}

// Two names of a cycle condition mean the same when the log agent reads
// them alike ("2" is "daily", "Daily" too); formats match in any case.
bool same_condition(const char *one, const char *two) {
    const int when = dvxlog_cycle_when(one);
    return when >= 0 && when == dvxlog_cycle_when(two);
}

bool same_format(const char *one, const char *two) {
    return lexcmp(one, two) == 0;
}

// The options into the choice field, the one matching the value selected;
// a value that none matches is offered as it stands, so that a Save keeps
// it.
template <size_t N>
void show_choice(int field, const OPTION (&options)[N], const char *value,
                 bool (*same)(const char *, const char *)) {
    if (fxlist_reset(field, 0) != 0) return;
    int chosen = 0;
    for (const OPTION &option : options) {
        const int entry = fxlist_append(field, 0, option.key, option.label);
        if (chosen == 0 && same(value, option.key)) chosen = entry;
    }
    if (chosen == 0) chosen = fxlist_append(field, 0, value, value);
    fxputn_int(field, 0, chosen);
}

// The cycle method as the number of its option; one the log agent does
// not know is shown, never stored.
void show_cycle_method(const char *value) {
    const int how = dvxlog_cycle_how(value);
    if (how < 0) {
        fxputn_int(dvadm29::cycle_how, 0, NO_OPTION);
        fxattr_put(dvadm29::cycle_how, 0, FORM_ATTR_OUTPUT);
        return;
    }
    if (fxattr_get(dvadm29::cycle_how, 0) == FORM_ATTR_OUTPUT)
        fxattr_put(dvadm29::cycle_how, 0, FORM_ATTR_INPUT);
    fxputn_int(dvadm29::cycle_how, 0, how);
    fxattr_put(dvadm29::cycle_how_label, 0,
               how == dvxlog_cycle_how(builtin(log_key("cycle-how").c_str())) ? FORM_ATTR_DEFAULT
                                                                              : FORM_ATTR_EM);
}

// The format text as stored; one longer than the text box holds is shown,
// never stored back (trailing blanks, which the box drops, aside).
void show_format_text(const char *text) {
    fxputn_text(dvadm29::log_format_string, 0, text);
    const char *held = fxgetn_text(dvadm29::log_format_string, 0);
    size_t length = strlen(text);
    while (length > 0 && isspace(static_cast<unsigned char>(text[length - 1]))) length--;
    const bool whole = held && strlen(held) == length && strncmp(held, text, length) == 0;
    fxattr_put(dvadm29::log_format_string, 0, whole ? FORM_ATTR_INPUT : FORM_ATTR_OUTPUT);
}

// The choices and texts beyond the table, from the values given.
void show_log_choices(const char *cycle, const char *how, const char *format, const char *custom) {
    fxputn_text(dvadm29::log_type, 0, chosen_log->title);
    fxputn_int(dvadm29::rich_logging, 0, chosen_log->rich);
    show_choice(dvadm29::log_cycle, cycle_options, cycle, same_condition);
    show_cycle_method(how);
    if (!chosen_log->rich) return;
    show_choice(dvadm29::log_format, format_options, format, same_format);
    show_format_text(custom);
}

// Sends the log thread of the page's file the signal; the message line says
// what became of it.
void signal_log(int (*send)(KRN_MSG_EVENT_PARAMS), const char *done) {
    set_form_focus(PAGE_CONFIG_LOG_FILE);
    const char *file = fxgetn_text(dvadm29::log_file, 0);
    const char *name = dvxlog_file_name(profile_value("server:log-dir"), file ? file : "");
    const THREAD *thread = *name ? thread_lookup(DVXLOG_AGENT, name) : NULL;
    if (thread == NULL) {
        fxputn_text(MESSAGE_FIELD, 0, "Log file is not active");
    } else {
        send(&thread->queue->qid, &call.agent, NULL, NULL, NULL, 0);
        fxputn_text(MESSAGE_FIELD, 0, done);
    }
    show_form();
}

void choose(int log) {
    chosen_log = &logs[log];
}

} // namespace

std::string format_shown(const char *text) {
    char *wrapped = strreformat(text, FORMAT_COLUMNS, "");
    if (wrapped == NULL) return text;
    // The layout's blank after each word would come back doubled, and its
    // line end before a first word too long for a line as a blank.
    std::string shown;
    for (const char *at = wrapped; *at; at++) {
        if (*at == ' ' && (at[1] == '\n' || at[1] == '\0')) continue;
        if (*at == '\n' && shown.empty()) continue;
        shown += *at;
    }
    mem_free(wrapped);
    return shown;
}

std::string format_stored(const char *text) {
    std::string stored;
    for (const char *at = text; *at; at++) {
        if (at[0] == '\r' && at[1] == '\n') continue;
        stored += *at == '\n' || *at == '\r' ? ' ' : *at;
    }
    return stored;
}

void open_config_log_file(THREAD *) {
    open_form(PAGE_CONFIG_LOG_FILE);
}

void choose_server_log(THREAD *) {
    choose(SERVER_LOG);
}
void choose_http_access_log(THREAD *) {
    choose(ACCESS_LOG);
}
void choose_http_error_log(THREAD *) {
    choose(ERROR_LOG);
}
void choose_ftp_access_log(THREAD *) {
    choose(FTP_LOG);
}
void choose_ftp_error_log(THREAD *) {
    choose(FTP_ERROR_LOG);
}

void show_log_file_details(THREAD *) {
    set_form_focus(PAGE_CONFIG_LOG_FILE);
    if (current_form_instance() == NULL && !open_form(PAGE_CONFIG_LOG_FILE)) {
        show_form();
        return;
    }
    put_values(chosen_log->prefix, dvadm29::log_file_fields);
    show_log_choices(profile_value(log_key("cycle")), profile_value(log_key("cycle-how")),
                     profile_value(log_key("format")), profile_value(log_key("custom")));
    show_form();
}

void show_log_file_defaults(THREAD *) {
    set_form_focus(PAGE_CONFIG_LOG_FILE);
    put_defaults(chosen_log->prefix, dvadm29::log_file_fields);
    show_log_choices(builtin(log_key("cycle").c_str()), builtin(log_key("cycle-how").c_str()),
                     builtin(log_key("format").c_str()), builtin(log_key("custom").c_str()));
    show_form();
}

void update_log_file_details(THREAD *) {
    set_form_focus(PAGE_CONFIG_LOG_FILE);
    if (current_form_instance() == NULL) return;
    get_values(chosen_log->prefix, dvadm29::log_file_fields);
    update_choice(log_key("cycle").c_str(), dvadm29::log_cycle);
    if (!chosen_log->rich) return;
    update_choice(log_key("format").c_str(), dvadm29::log_format);
    if (fxattr_get(dvadm29::log_format_string, 0) == FORM_ATTR_INPUT &&
        fxdrawn_get(dvadm29::log_format_string, 0) == FORM_DRAWN_INPUT) {
        const char *text = fxgetn_text(dvadm29::log_format_string, 0);
        update_value(chosen_log->prefix, "custom", format_stored(text ? text : "").c_str(), 0);
    }
}

// The chosen built-in format's template into the text box; nothing stored.
void show_log_file_format(THREAD *) {
    set_form_focus(PAGE_CONFIG_LOG_FILE);
    const char *chosen = fxlist_key(dvadm29::log_format, 0);
    for (const OPTION &option : format_options) {
        const char *line = dvxlog_format_line(option.key);
        if (line && same_format(chosen, option.key)) show_format_text(format_shown(line).c_str());
    }
    show_form();
}

void cycle_log_file_if_possible(THREAD *) {
    signal_log(lsend_cycle, "Active log file has been cycled");
}

void clear_log_file_if_possible(THREAD *) {
    signal_log(lsend_clear, "Active log file has been emptied");
}

} // namespace dvadmin
