// The server-side include agent's directives: config, echo, fsize,
// flastmod, the file names they give, and exec with its child process.
// Each runs on a directive thread (an include's file is read by the
// threads of dvxssi.cpp) and leaves its text in its SSI_COMMAND.
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "krn/krnchild.h"
#include "krn/krnmsg.h"
#include "server/dvxssi_dlg.h"
#include "server/dvxssi_priv.h"
#include "server/dvxssi_text.h"
#include "server/krnhttpl_cgi.h"
#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_ctx.h"
#include "server/krnhttpl_set.h"
#include "server/krnhttpl_url.h"
#include "utl/utlenv.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "utl/utlproc.h"
#include "utl/utlstr.h"
#include "utl/utltok.h"

// Works out single directives as the steps of event-driven threads: a step reads its directive
// through current_command, then picks the next step in the_next_event, leaves text with
// store_result, or gives up through fail. Steps that need a target read file_name and url, so
// get_file_name_from_uri has to come before the size, date and exec steps. An exec creates its
// output file and child, looks at the child again on each wake, and reads the file once the child
// has ended. Child and file are recorded in the thread's block, so release_child can clear up at
// whatever stage the thread stops. The formats, symbols and settings belong to the request and are
// shared by its threads.
static const char module_name[] = "dvxssi";

namespace dvxssi {

using namespace dvxssi_dlg;

namespace {

// How many names a fresh output file is tried under before giving up.
enum { OUTPUT_NAME_TRIES = 3 };

// The fallback serves both for a missing symbol and for one without a value; a symbol set to ""
// yields "". The text still belongs to the table or the caller, so it must not be freed.
const char *symbol(const SSI_REQUEST *request, const char *name, const char *otherwise) {
    const SYMBOL_ENTRY *entry = sym_lookup_symbol(request->symbols, name);
    return entry && entry->value ? entry->value : otherwise;
}

// NULL means either no current directive or a directive without arguments.
const char *arguments_of(const DVXSSI_TCB *tcb) {
    const SSI_COMMAND *command = current_command(tcb);
    return command ? command->arguments : NULL;
}

// Gives "" instead of NULL, so callers can compare the name or append it to a message without a
// test.
const char *name_of(const DVXSSI_TCB *tcb) {
    const SSI_COMMAND *command = current_command(tcb);
    return command && command->name ? command->name : "";
}

const HTTP_SETTINGS &settings_of(const DVXSSI_TCB *tcb) {
    return *tcb->request->settings;
}

// An exec's output file stays when "cgi:debug" begins with "1". The record's
// cgi.debug is the CGI reading of the key (on unless "0"), so this reader,
// an extension agent, takes the key's text.
bool keeps_output(const DVXSSI_TCB *tcb) {
    // Only the first character counts: "1" and "10" keep the file, "0" and "" do not. Without a
    // configuration the file is not kept.
    const CONFIG_TABLE *config = ssi_config(tcb->request);
    return config && http_config(config, "cgi:debug")[0] == '1';
}

// The program part of an exec name: up to its first "?".
std::string program_of(const char *name) {
    // "/cgi/list?a+b" gives "/cgi/list"; a name without "?" comes back whole.
    const char *mark = strchr(name, '?');
    return mark ? std::string(name, static_cast<size_t>(mark - name)) : name;
}

// Maps a folded URL as a plain request's URL is mapped: "alias" applies,
// "cgi-alias" does not.
std::string map_url(const DVXSSI_TCB *tcb, const std::string &url) {
    SSI_REQUEST *request = tcb->request;
    // This call has to come first: ssi_config reads the configuration in when it is first needed,
    // and the mapping below uses request->config directly. The "" returned here means the same to
    // the caller as a failed mapping: no file name.
    if (ssi_config(request) == NULL) return "";
    char *mapped = http_map_uri(request->config, symbol(request, "DOCUMENT_ROOT", "./"),
                                symbol(request, "CGI_ROOT", ""), url.c_str(),
                                settings_of(tcb).server.cgi_url, URL_TYPE_FILE);
    std::string name = mapped ? mapped : "";
    mem_free(mapped);
    return name;
}

// A context for the library's temporary names, reading the request's
// settings and table.
HTTP_CONTEXT library_context(const DVXSSI_TCB *tcb) {
    // Everything but the two fields set here stays zero. Both pointers are borrowed from the
    // request, so the context must not outlive it.
    HTTP_CONTEXT context{};
    context.config = ssi_config(tcb->request);
    context.settings = tcb->request->settings;
    return context;
}

// A new output file, made here and now, readable by the server alone; its
// handle, or -1.
int create_output(DVXSSI_TCB *tcb) {
    HTTP_CONTEXT context = library_context(tcb);
    // Each try asks for a new name, since creating the file may fail under the last one. Having no
    // name at all ends the attempts at once.
    for (int attempt = 0; attempt < OUTPUT_NAME_TRIES; attempt++) {
        char *name = http_pipe(&context, "cgo");
        if (name == NULL) return -1;
        const int handle = file_create_private(name);
        if (handle >= 0) {
            // The thread's block now owns the name, and release_child will delete the file and
            // free it. The handle is the caller's to close.
            tcb->output = name;
            return handle;
        }
        mem_free(name);
    }
    return -1;
}

// The child's arguments: the program, then the words of a query without
// "=", "+" between them.
TOKEN_LIST arguments_for(const char *name) {
    const char *mark = strchr(name, '?');
    // "list?a+b" becomes "a b" and is split into words, while "list" and "list?x=1" both give
    // NULL. The caller frees a list that is not NULL.
    if (mark == NULL || strchr(mark + 1, '=')) return NULL;
    std::string words = mark + 1;
    for (char &ch : words)
        if (ch == '+') ch = ' ';
    return tok_split(words.c_str());
}

// Directories are ruled out separately because they carry execute bits too. The mode must show at
// least one execute bit, whether for owner, group or others.
bool executable(const std::string &path) {
    return file_is_executable(path.c_str()) && !file_is_directory(path.c_str()) &&
           (file_mode(path.c_str()) & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

} // namespace

// Ends the child if it still runs, as the library ends a CGI program's.
void end_child(DVXSSI_TCB *tcb) {
    // The watch is dropped while the process number is still known. The number is cleared at the
    // end, so a second call finds no child to end.
    if (tcb->process) child_unwatch(tcb->process);
    HTTP_CONTEXT context{};
    context.process = tcb->process;
    http_close_process(&context);
    tcb->process = 0;
}

// The child is ended before its file is deleted, so it is no longer writing there. No output name
// means there is no file to remove.
void release_child(DVXSSI_TCB *tcb) {
    end_child(tcb);
    if (tcb->output == NULL) return;
    // Without a request there is no configuration to ask, so the file is deleted.
    if (tcb->request == NULL || !keeps_output(tcb)) file_delete(tcb->output);
    mem_strfree(&tcb->output);
}

// --- config -----------------------------------------------------------------

void execute_all_config_command(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    SSI_REQUEST *request = tcb->request;
    SSI_LIST *list = tcb->list;
    // Goes through the list in file order, so of two directives that set timefmt the later one
    // stands.
    for (size_t i = 0; i < list->count; i++) {
        SSI_COMMAND &command = list->commands[i];
        if (lexcmp(command.name, "config") != 0) continue;
        std::string value;
        const SSI_CONFIG_KEY key = ssi_config_value(command.arguments, value);
        // Points at the request's own text for the key. NULL marks an unknown key, which the error
        // below tells apart from a failed copy.
        char **target = key == SSI_CONFIG_ERRMSG    ? &request->errmsg
                        : key == SSI_CONFIG_TIMEFMT ? &request->timefmt
                        : key == SSI_CONFIG_SIZEFMT ? &request->sizefmt
                                                    : NULL;
        char *copy = target ? mem_strdup(value.c_str()) : NULL;
        // The old text is freed only once its copy is at hand, so running out of memory leaves the
        // former setting in force.
        if (copy) {
            mem_free(*target);
            *target = copy;
            continue;
        }
        store_error(&command, request,
                    target ? "Insufficient memory"
                           : std::string("Invalid config value ") +
                                 (command.arguments ? command.arguments : ""));
    }
}

// --- Directive types and file names -----------------------------------------

void get_command_type(THREAD *thread) {
    const char *name = name_of(context(thread));
    // Only these four go on from here; any other name, "" included, fails with that name in the
    // message.
    static const struct {
        const char *name;
        int16_t event;
    } types[] = {{"echo", Echo_Event},
                 {"exec", Exec_Event},
                 {"fsize", Fsize_Event},
                 {"flastmod", Flastmod_Event}};
    for (const auto &type : types)
        if (lexcmp(name, type.name) == 0) {
            the_next_event = type.event;
            return;
        }
    fail(std::string("Unrecognised directive ") + name, Command_Error_Event);
}

void get_file_name_from_uri(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    std::string value;
    const SSI_NAME_KIND kind = ssi_name_attribute(arguments_of(tcb), value);
    std::string name, url;
    if (kind == SSI_NAME_FILE) {
        // A file is named from the document root, as its URL is.
        name = ssi_file_value(value, symbol(tcb->request, "DOCUMENT_ROOT", "./"));
        url = ssi_fold_url(value);
    } else if (kind != SSI_NAME_NONE) {
        // For "/cgi/list?a+b" the query "?a+b" is set aside and only "/cgi/list" is folded and
        // mapped, so the query cannot affect which file is found.
        const size_t mark = value.find('?');
        const std::string query = mark == std::string::npos ? "" : value.substr(mark);
        url = ssi_fold_url(value.substr(0, mark));
        name = map_url(tcb, url);
        // A virtual name drops its query. The other kinds get it back on both texts, where
        // program_of and arguments_for later split it off again.
        if (!name.empty() && kind != SSI_NAME_VIRTUAL) {
            name += query;
            url += query;
        }
    }
    // One test covers a directive without a usable attribute, a file value that gave no name and a
    // URL that could not be mapped.
    if (name.empty()) {
        fail(std::string("No valid file name for #") + name_of(tcb), Command_Error_Event);
        return;
    }
    // Both copies are made before either field changes, so file_name and url are replaced together
    // or not at all.
    char *copy = mem_strdup(name.c_str());
    char *url_copy = copy ? mem_strdup(url.c_str()) : NULL;
    if (url_copy == NULL) {
        mem_free(copy);
        fail("Insufficient memory", Command_Error_Event);
        return;
    }
    mem_strfree(&tcb->file_name);
    tcb->file_name = copy;
    mem_strfree(&tcb->url);
    tcb->url = url_copy;
}

// --- echo -------------------------------------------------------------------

void get_variable_value(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    std::string name, error;
    if (ssi_echo_variable(arguments_of(tcb), name, error) != 0) {
        fail(error, Command_Error_Event);
        return;
    }
    static const struct {
        const char *name;
        int16_t event;
    } variables[] = {
        {"DOCUMENT_NAME", Doc_Name_Event},      {"DOCUMENT_URI", Doc_Uri_Event},
        {"DATE_GMT", Date_Gmt_Event},           {"DATE_LOCAL", Date_Local_Event},
        {"LAST_MODIFIED", Last_Modified_Event}, {"QUERY_STRING_UNESCAPED", Query_String_Event}};
    // These names are tried before the symbol table, so a symbol of the same name is not consulted
    // for them.
    for (const auto &variable : variables)
        if (lexcmp(name.c_str(), variable.name) == 0) {
            the_next_event = variable.event;
            return;
        }
    // Only the symbol's presence is tested: a known variable without a value passes and later
    // prints as empty text.
    if (sym_lookup_symbol(tcb->request->symbols, name.c_str()) == NULL) {
        fail("Unrecognised #echo variable " + name, Command_Error_Event);
        return;
    }
    the_next_event = Environ_Event;
}

void store_document_name_in_result(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    store_result(tcb, ssi_document_name(tcb->file_name));
}

// The URL comes from the request and goes into a page, so it is escaped; otherwise a "<" in it
// would be read as markup.
void store_document_uri_in_result(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    store_result(tcb, ssi_html_escape(tcb->request->record->request_url));
}

// The clock is read when this directive runs, so two dates in one page can differ.
void store_date_gmt_in_result(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    store_result(tcb, ssi_format_time(tcb->request->timefmt, time(NULL), true));
}

void store_date_local_in_result(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    store_result(tcb, ssi_format_time(tcb->request->timefmt, time(NULL), false));
}

// Uses the request's timefmt, which a config directive may have changed, unlike
// store_last_mod_date_in_result with its fixed form.
void store_current_last_mod_date_in_result(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    store_result(tcb, ssi_format_time(tcb->request->timefmt,
                                      ssi_facts(tcb->request, tcb->file_name).modified, false));
}

void store_query_string_in_result(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    store_result(tcb, ssi_html_escape(symbol(tcb->request, "QUERY_STRING", "")));
}

void store_environ_value_in_result(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    std::string name, error;
    // The name is parsed again because only the event was handed on from get_variable_value. The
    // same arguments already passed there, so the result code is not looked at.
    ssi_echo_variable(arguments_of(tcb), name, error);
    store_result(tcb, ssi_html_escape(symbol(tcb->request, name.c_str(), "")));
}

// --- fsize and flastmod -----------------------------------------------------

void store_file_size_in_result(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    const long size = static_cast<long>(ssi_facts(tcb->request, tcb->file_name).size);
    store_result(tcb, ssi_format_size(size, tcb->request->sizefmt));
}

void store_last_mod_date_in_result(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    // Always this form, whatever a config directive set.
    store_result(tcb, ssi_format_time("%A, %d-%b-%Y %H:%M:%S %Z",
                                      ssi_facts(tcb->request, tcb->file_name).modified, false));
}

// --- exec -------------------------------------------------------------------

void check_file_or_directory(THREAD *thread) {
    // The query is cut off before the file is tested. The message names the URL, not the path,
    // which keeps the server's directory layout out of the page.
    DVXSSI_TCB *tcb = context(thread);
    const std::string program = program_of(tcb->file_name);
    if (!executable(program)) {
        fail("#exec target " + program_of(tcb->url) + " is not executable", Command_Error_Event);
        return;
    }
    the_next_event = Executable_Event;
}

// create_cgi_process does not look at this setting itself, so this step has to be passed before
// it.
void check_if_cgi_protected(THREAD *thread) {
    if (!settings_of(context(thread)).ssi.exec) {
        fail("#exec command not permitted for security reasons;", Command_Error_Event);
        return;
    }
    the_next_event = Ok_Event;
}

void create_cgi_process(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    const HTTP_SETTINGS &settings = settings_of(tcb);
    const std::string program = program_of(tcb->file_name);
    // The file must exist first because its name goes into the child's environment. On a later
    // failure the name stays in tcb->output for release_child.
    const int output = create_output(tcb);
    if (output < 0) {
        fail("Error in CGI execution", Command_Error_Event);
        return;
    }
    SYMBOL_TABLE *symbols = tcb->request->symbols;
    std::string output_name = tcb->output;
    // Only the name told to the child changes, "/tmp/x" to "\tmp\x"; tcb->output keeps its slashes
    // for reading and deleting the file.
    if (settings.cgi.msdos_style)
        for (char &ch : output_name)
            if (ch == '/') ch = '\\';
    // Stays NULL if either symbol cannot be set, so the one test below covers that as well as a
    // failed conversion.
    STRING_TABLE environment = NULL;
    if (sym_assume_symbol(symbols, "Cgi-Stdout", output_name.c_str()) &&
        sym_assume_symbol(symbols, "Cgi-Stderr", settings.cgi.errlog))
        environment = symb2env(symbols);
    utl::mem_ptr<char> command(process_esc(NULL, program.c_str()));
    TOKEN_LIST words = arguments_for(tcb->file_name);
    if (environment == NULL || command == NULL) {
        close(output);
        if (environment) strtfree(environment);
        if (words) tok_free(words);
        fail("Insufficient memory", Command_Error_Event);
        return;
    }
    std::string workdir = settings.cgi.workdir;
    // "-" stands for the program's own directory: "/srv/cgi/list" gives "/srv/cgi", "/list" gives
    // "/" and "list" gives ".".
    if (workdir == "-") {
        const size_t slash = program.rfind('/');
        workdir = slash == std::string::npos ? "." : slash == 0 ? "/" : program.substr(0, slash);
    }

    // The launch record only borrows the command, words, directory and environment, so they are
    // released after process_create_full has returned.
    PROCESS_SPEC launch = process_default;
    launch.filename = command.get();
    launch.argv = const_cast<const char **>(words);
    launch.workdir = workdir.c_str();
    launch.envv = const_cast<const char **>(environment);
    // A child that reads its input meets the end of file at once instead of waiting.
    launch.in = process_open_io("/dev/null", 'r');
    // With stdio the child's standard output is the file itself. Otherwise the child learns the
    // file's name from Cgi-Stdout and has to open it on its own.
    if (settings.cgi.stdio) {
        launch.out = output;
        launch.err = process_open_io(settings.cgi.errlog, 'a');
    }
    tcb->process = process_create_full(&launch);
    // In stdio mode the handle is part of the launch record and left to process_close_io;
    // otherwise it is closed here.
    if (!settings.cgi.stdio) close(output);
    process_close_io(&launch);
    strtfree(environment);
    if (words) tok_free(words);
    if (tcb->process == 0) fail("Error in CGI execution", Command_Error_Event);
}

void wait_process_end(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    if (tcb->parent && tcb->parent->answered) {
        // The page went without this directive: its child goes too.
        release_child(tcb);
        raise_exception(Exception_Event);
        return;
    }
    const PROCESS child = tcb->process;
    // 0 means still running: the step arms its wake-ups and returns without choosing an event, to
    // look again when woken. 1 and 2 both count as ended, and the output is then read.
    switch (process_status(child)) {
    case 0: {
        // The child's end wakes the thread at once ("CHILD_END", taken as
        // the alarm's event); the monitor's alarm stays as the longest gap
        // between two looks, should a signal ever be missed.
        child_watch(child, &thread->queue->qid, CHILD_END);
        const long monitor = static_cast<long>(settings_of(tcb).cgi.monitor.count());
        // A monitor value of 500 gives 50. Values below 10 would divide to 0, so 1 is used and the
        // alarm always has a delay.
        const long csecs = monitor / 10 > 0 ? monitor / 10 : 1;
        lsend_alarm(&timeq, &thread->queue->qid, NULL, NULL, NULL, 0, 0, static_cast<qbyte>(csecs),
                    0, NULL);
        return;
    }
    case 1:
    case 2:
        child_unwatch(child);
        // Clearing the number keeps end_child from acting on it later, when the system may have
        // given it to another process.
        tcb->process = 0; // reaped
        the_next_event = Finished_Event;
        return;
    default:
        child_unwatch(child);
        tcb->process = 0;
        fail("CGI aborted", Command_Error_Event);
    }
}

// Leaves the output file in place, unlike release_child, so that it can still be read.
void close_child_process(THREAD *thread) {
    end_child(context(thread));
}

void store_cgi_output_in_result(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    const int64_t size = get_file_size(tcb->output);
    // An empty or unreadable file is not opened, and no result is stored from it.
    const int handle = size > 0 ? open(tcb->output, O_RDONLY | O_CLOEXEC) : -1;
    if (handle >= 0) {
        std::string text(static_cast<size_t>(size), '\0');
        const ssize_t got = file_read_all(handle, text.data(), text.size());
        close(handle);
        // Fewer bytes than measured may arrive, or none on an error; the text is cut to what was
        // read so no padding zeros reach the page.
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
        // ssi_program_page gives the offset at which the page begins in the program's output; what
        // stands before it is left out.
        store_result(tcb, text.substr(ssi_program_page(text.data(), text.size())));
    }
    release_child(tcb); // the output is read: it goes
}

} // namespace dvxssi
