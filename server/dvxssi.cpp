// The server-side include agent: its start-up, the master, and the threads
// that read a file, start a thread per directive, wait for them and put the
// text together. The directives themselves are in dvxssi_cmd.cpp.
//
// A request's shared data (SSI_REQUEST) is held by every thread of the
// request, and a waiting thread's directive list (SSI_LIST) by that thread
// and each of its directive threads; the last holder frees either. Once the
// waiting thread has answered (or handed its text on) it marks its list:
// a directive thread that ends later writes only into what it holds, and
// tells no one.
#include "server/dvxssi.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "krn/krnchild.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "krn/krntime.h"
#include "server/dvwsx.h"
#include "server/dvxssi_dlg.h"
#include "server/dvxssi_priv.h"
#include "server/dvxssi_text.h"
#include "server/krnhttp_vhost.h"
#include "server/krnhttpl_resp.h"
#include "server/krnhttpl_set.h"
#include "utl/utlenv.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "utl/utlstr.h"

static const char module_name[] = "dvxssi";

THREAD *(*dvxssi_thread_create)(const char *, const char *) = thread_create;

namespace dvxssi {

using namespace dvxssi_dlg;

QUEUE_ID timeq = {};
QUEUE_ID operq = {};

namespace {

std::string error_text; // kept by fail() for the error row that follows

// --- Tables kept between requests -------------------------------------------

// A request's tables are emptied and kept for the next request rather than
// deleted: a freed block is cleared, and the symbol table with its store
// is the largest thing a request makes. As many are kept as requests
// usually run side by side.
enum { SPARE_TABLES = 32 };
SYMBOL_TABLE *spare_tables[SPARE_TABLES];
int spare_count = 0;

// An empty table, kept or new; NULL when memory runs out.
SYMBOL_TABLE *take_table(void) {
    return spare_count > 0 ? spare_tables[--spare_count] : sym_create_table();
}

// The table (NULL for none), emptied and kept, or deleted when enough are.
void give_table(SYMBOL_TABLE *table) {
    if (table == NULL) return;
    if (spare_count == SPARE_TABLES) {
        sym_delete_table(table);
        return;
    }
    sym_empty_table(table);
    spare_tables[spare_count++] = table;
}

void release_spare_tables(void) {
    while (spare_count > 0) sym_delete_table(spare_tables[--spare_count]);
}

// A table of one of a request's blocks of "NAME=value" texts; NULL when
// memory runs out.
SYMBOL_TABLE *request_table(dbyte size, byte_t *texts) {
    SYMBOL_TABLE *table = take_table();
    const SIZED_BLOCK block = {size, texts};
    if (table && !sym_add_descr(table, &block)) {
        give_table(table);
        return NULL;
    }
    return table;
}

// --- Holding and releasing --------------------------------------------------

void hold(SSI_REQUEST *request) {
    if (request) request->references++;
}

void drop(SSI_REQUEST **held) {
    SSI_REQUEST *request = *held;
    *held = NULL;
    if (request == NULL || --request->references > 0) return;
    free_krn_wsx_request(&request->record);
    give_table(request->symbols);
    give_table(request->config);
    give_table(request->open_files);
    if (request->examined) {
        for (SYMBOL_ENTRY *entry = request->examined->symbols; entry; entry = entry->next)
            mem_free(entry->data);
        give_table(request->examined);
    }
    http_settings_drop(&request->settings);
    mem_free(request->errmsg);
    mem_free(request->timefmt);
    mem_free(request->sizefmt);
    mem_free(request);
}

void hold(SSI_LIST *list) {
    if (list) list->references++;
}

void drop(SSI_LIST **held) {
    SSI_LIST *list = *held;
    *held = NULL;
    if (list == NULL || --list->references > 0) return;
    for (size_t i = 0; i < list->count; i++) ssi_command_free(&list->commands[i]);
    mem_free(list->commands);
    mem_free(list);
}

// The name an open file has in the open-files table: its device and
// inode, so that one file has one name however a directive wrote it or
// whichever link led to it.
void open_key(const struct stat &info, char (&key)[SSI_OPEN_KEY]) {
    snprintf(key, sizeof key, "%jx:%jx", static_cast<uintmax_t>(info.st_dev),
             static_cast<uintmax_t>(info.st_ino));
}

// Takes the thread's file out of the open-files table when it put it there.
void unlist_file(DVXSSI_TCB *tcb) {
    if (tcb->listed[0] == '\0') return;
    if (tcb->request && tcb->request->open_files)
        if (SYMBOL_ENTRY *entry = sym_lookup_symbol(tcb->request->open_files, tcb->listed))
            sym_delete_symbol(tcb->request->open_files, entry);
    tcb->listed[0] = '\0';
}

// Keeps the facts of the file under its name, unless it has some already;
// those kept, or these when they cannot be kept.
SSI_FACTS note_facts(SSI_REQUEST *request, const char *name, SSI_FACTS facts) {
    if (request->examined == NULL && (request->examined = take_table()) == NULL)
        return facts;
    SYMBOL_ENTRY *entry = sym_lookup_symbol(request->examined, name);
    if (entry && entry->data) return *static_cast<SSI_FACTS *>(entry->data);
    auto *kept = static_cast<SSI_FACTS *>(mem_alloc(sizeof(SSI_FACTS)));
    if (kept == NULL) return facts;
    if (entry == NULL) entry = sym_create_symbol(request->examined, name, NULL);
    if (entry == NULL) {
        mem_free(kept);
        return facts;
    }
    *kept = facts;
    entry->data = kept;
    return facts;
}

SSI_FACTS facts_of(const struct stat &info) {
    return SSI_FACTS{static_cast<int64_t>(info.st_size), info.st_mtime};
}

// What a file or include thread read and made.
void release_file(DVXSSI_TCB *tcb) {
    unlist_file(tcb);
    if (tcb->handle >= 0) close(tcb->handle);
    tcb->handle = -1;
    mem_free(tcb->text);
    tcb->text = NULL;
    mem_free(tcb->result);
    tcb->result = NULL;
    if (tcb->list) tcb->list->answered = TRUE;
    drop(&tcb->list);
}

// Everything a thread still holds.
void release_thread(DVXSSI_TCB *tcb) {
    release_child(tcb);
    release_file(tcb);
    mem_strfree(&tcb->file_name);
    mem_strfree(&tcb->url);
    drop(&tcb->parent);
    drop(&tcb->request);
}

// At the kernel's end, threads that never reached their end row, and the
// tables kept.
void release_everything(void) {
    if (AGENT *agent = agent_lookup(module_name))
        for (QUEUE *queue = queue_iterate(agent, NULL); queue; queue = queue_iterate(agent, queue))
            for (auto *thread = static_cast<THREAD *>(queue->threads.next);
                 thread != static_cast<void *>(&queue->threads); thread = thread->next)
                if (auto *tcb = static_cast<DVXSSI_TCB *>(thread->tcb)) release_thread(tcb);
    release_spare_tables();
}

// A new thread of the agent with a cleared block, sent its first event.
THREAD *new_thread(const char *name, int16_t kind, const char *event) {
    THREAD *thread = dvxssi_thread_create(module_name, name);
    if (thread == NULL) return NULL;
    DVXSSI_TCB *tcb = context(thread);
    *tcb = DVXSSI_TCB{};
    tcb->kind = kind;
    tcb->handle = -1;
    send_signal(&thread->queue->qid, event);
    return thread;
}

void console_line(const char *text) {
    sendfmt(&operq, ERROR, "dvxssi: %s", text);
}

char *copy_text(const char *text) {
    return mem_strdup(text ? text : "");
}

} // namespace

CONFIG_TABLE *ssi_config(SSI_REQUEST *request) {
    if (request->config == NULL)
        request->config = request_table(request->record->config_size, request->record->config_data);
    return request->config;
}

SSI_FACTS ssi_facts(SSI_REQUEST *request, const char *name) {
    if (request->examined)
        if (const SYMBOL_ENTRY *entry = sym_lookup_symbol(request->examined, name))
            if (entry->data) return *static_cast<const SSI_FACTS *>(entry->data);
    struct stat info;
    const bool seen = *name != '\0' && stat(name, &info) == 0;
    return note_facts(request, name, seen ? facts_of(info) : SSI_FACTS{-1, 0});
}

SSI_COMMAND *current_command(const DVXSSI_TCB *tcb) {
    return tcb->parent && tcb->index < tcb->parent->count ? &tcb->parent->commands[tcb->index]
                                                          : NULL;
}

void fail(const std::string &text, int16_t event) {
    error_text = text;
    raise_exception(event);
}

void store_text(SSI_COMMAND *command, const std::string &text) {
    if (command == NULL) return;
    mem_free(command->result);
    command->result = NULL;
    command->result_length = 0;
    if (text.empty()) return;
    command->result = static_cast<char *>(mem_alloc(text.size() + 1));
    if (command->result == NULL) return;
    memcpy(command->result, text.c_str(), text.size() + 1);
    command->result_length = text.size();
}

void store_error(SSI_COMMAND *command, const SSI_REQUEST *request, const std::string &text) {
    const char *format = request && request->errmsg ? request->errmsg : "%s";
    const std::string message = ssi_error_message(format, text.c_str());
    store_text(command, message);
    console_line(message.c_str());
}

// --- The master -------------------------------------------------------------

void get_wsx_request(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    const EVENT *event = thread->event;
    drop(&tcb->request);
    tcb->reply = event->sender;
    auto *request = static_cast<SSI_REQUEST *>(mem_alloc(sizeof(SSI_REQUEST)));
    if (request) *request = SSI_REQUEST{};
    if (request == NULL ||
        decode_krn_wsx_request(event->body, event->body_size, &request->record) != 0) {
        // An unreadable request is answered; the master goes on.
        mem_free(request);
        lsend_wsx_error(&tcb->reply, &thread->queue->qid, NULL, NULL, NULL, 0, HTTP_404);
        return;
    }
    request->references = 1;
    tcb->request = request;
}

void create_master_file_thread(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    if (tcb->request == NULL) return;
    // Every page has a thread of its own, so none is named.
    THREAD *file = new_thread("", File_Event, "_FILE");
    if (file == NULL) {
        lsend_wsx_error(&tcb->reply, &thread->queue->qid, NULL, NULL, NULL, 0, HTTP_502);
        drop(&tcb->request);
        return;
    }
    DVXSSI_TCB *page = context(file);
    page->request = tcb->request;
    tcb->request = NULL;
    page->reply = tcb->reply;
}

// --- Reading a file ---------------------------------------------------------

void make_config_table(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    SSI_REQUEST *request = tcb->request;
    const KRN_WSX_REQUEST_RECORD *record = request->record;
    request->symbols = request_table(record->symbols_size, record->symbols_data);
    request->open_files = take_table();
    tcb->file_name = copy_text(request->record->file_name);
    tcb->url = copy_text(request->record->request_url);
    // The record the HTTP agent holds for the request's host; one is made
    // from the table the request carried only when that host is not
    // registered (rebuilt away since, or the agent runs alone).
    const HTTP_SETTINGS *settings = vhost_settings_take(request->record->virtual_host);
    if (settings == NULL && ssi_config(request)) settings = http_settings_load(request->config);
    request->settings = settings;
    if (settings) {
        request->errmsg = copy_text(settings->ssi.errmsg);
        request->timefmt = copy_text(settings->ssi.timefmt);
        request->sizefmt = copy_text(settings->ssi.sizefmt);
    }
    if (!request->symbols || !request->open_files || !tcb->file_name ||
        !tcb->url || !settings || !request->errmsg || !request->timefmt || !request->sizefmt)
        fail("Insufficient memory", Error_Event);
}

void open_ssi_file(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    tcb->handle = open(tcb->file_name, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (tcb->handle < 0 || fstat(tcb->handle, &info) != 0) {
        fail(std::string("Can't open ssi file ") + tcb->url, Error_Event);
        return;
    }
    char key[SSI_OPEN_KEY];
    open_key(info, key);
    SYMBOL_TABLE *open_files = tcb->request->open_files;
    if (sym_lookup_symbol(open_files, key) != NULL) {
        fail(std::string(tcb->url) + " is already open", Command_Error_Event);
        return;
    }
    if (sym_create_symbol(open_files, key, "") == NULL) {
        fail("Insufficient memory", Error_Event);
        return;
    }
    memcpy(tcb->listed, key, sizeof key);
    // A plain file's length is what fstat said, and its facts serve the
    // directives that ask for them; anything else is measured by seeking.
    tcb->measured = -1;
    if (S_ISREG(info.st_mode)) {
        tcb->measured = info.st_size;
        note_facts(tcb->request, tcb->file_name, facts_of(info));
    }
}

void read_ssi_file(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    off_t size = tcb->measured;
    if (size < 0 && (size = lseek(tcb->handle, 0, SEEK_END)) >= 0 &&
        lseek(tcb->handle, 0, SEEK_SET) != 0)
        size = -1;
    if (size < 0) {
        fail(std::string("Can't open ssi file ") + tcb->url, Error_Event);
        return;
    }
    tcb->text = static_cast<char *>(mem_alloc(static_cast<size_t>(size) + 1));
    if (tcb->text == NULL) {
        fail("Insufficient memory", Error_Event);
        return;
    }
    const ssize_t got = file_read_all(tcb->handle, tcb->text, static_cast<size_t>(size));
    tcb->length = got > 0 ? static_cast<size_t>(got) : 0;
    tcb->text[tcb->length] = '\0';
    close(tcb->handle);
    tcb->handle = -1;
}

void get_all_ssi_command(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    std::vector<SSI_SPAN> spans;
    if (ssi_scan(tcb->text, tcb->length, spans) != 0) {
        fail("Syntax error: Missing end of SSI command", Error_Event);
        return;
    }
    if (spans.empty()) {
        the_next_event = No_Command_Event;
        return;
    }
    auto *list = static_cast<SSI_LIST *>(mem_alloc(sizeof(SSI_LIST)));
    SSI_COMMAND *commands =
        static_cast<SSI_COMMAND *>(mem_alloc(sizeof(SSI_COMMAND) * spans.size()));
    if (list == NULL || commands == NULL) {
        mem_free(list);
        mem_free(commands);
        fail("Insufficient memory", Error_Event);
        return;
    }
    *list = SSI_LIST{1, FALSE, 0, commands};
    tcb->list = list;
    for (const SSI_SPAN &span : spans) {
        const int made = ssi_command_make(&commands[list->count], tcb->text, span);
        list->count++; // a failed one is cleared, and freed with the rest
        if (made != 0) {
            fail("Insufficient memory", Error_Event);
            return;
        }
    }
    the_next_event = Ok_Event;
}

void set_no_command_return_file(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    tcb->result = tcb->text;
    tcb->result_length = tcb->length;
    tcb->text = NULL;
}

void set_no_command_include_file(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    store_result(tcb, std::string(tcb->text, tcb->length));
}

// --- Directive threads ------------------------------------------------------

void create_command_thread(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    SSI_LIST *list = tcb->list;
    tcb->pending = 0;
    for (size_t i = 0; i < list->count; i++) {
        const SSI_COMMAND &command = list->commands[i];
        if (lexcmp(command.name, "config") == 0) continue;
        const bool include = lexcmp(command.name, "include") == 0;
        THREAD *child = new_thread("", include ? Include_Event : Command_Event,
                                   include ? "_INCLUDE" : "_COMMAND");
        char *file_name = child ? copy_text(tcb->file_name) : NULL;
        char *url = file_name ? copy_text(tcb->url) : NULL;
        if (child == NULL || url == NULL) {
            mem_free(file_name);
            if (child) thread_destroy(child, TRUE);
            // Counted as ended at once, with its error in its place.
            store_error(&list->commands[i], tcb->request, "Insufficient memory");
            continue;
        }
        DVXSSI_TCB *directive = context(child);
        directive->request = tcb->request;
        hold(tcb->request);
        directive->parent = list;
        hold(list);
        directive->index = i;
        directive->reply = thread->queue->qid;
        directive->file_name = file_name;
        directive->url = url;
        tcb->pending++;
    }
}

void set_time_out(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    if (tcb->pending == 0) {
        // Nothing to wait for: on as if the last directive had ended.
        tcb->pending = 1;
        the_next_event = End_Of_Command_Event;
        return;
    }
    const long seconds = static_cast<long>(tcb->request->settings->ssi.timeout.count());
    if (seconds <= 0) return;
    const long limit = 0x7FFFFFFFL / 100;
    lsend_alarm(&timeq, &thread->queue->qid, NULL, NULL, NULL, 0, 0,
                static_cast<qbyte>((seconds < limit ? seconds : limit) * 100), 0, NULL);
    tcb->alarm_set = TRUE;
}

void increment_command_end_count(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    if (tcb->pending > 0) tcb->pending--;
}

void check_if_all_command_complete(THREAD *thread) {
    the_next_event = context(thread)->pending == 0 ? Ok_Event : More_Event;
}

void signal_timeout(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    tcb->alarm_set = FALSE;
    sendfmt(&operq, ERROR, "dvxssi: timeout for file %s", tcb->url);
}

void flush_time_out(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    if (!tcb->alarm_set) return;
    tcb->alarm_set = FALSE;
    event_send(&timeq, &thread->queue->qid, FLUSH, NULL, 0, NULL, NULL, NULL, 0);
}

// --- Answers ----------------------------------------------------------------

void make_return_file(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    SSI_LIST *list = tcb->list;
    mem_free(tcb->result);
    tcb->result =
        ssi_assemble(tcb->text, tcb->length, list->commands, list->count, &tcb->result_length);
    // Taken: what ends from now on goes nowhere.
    list->answered = TRUE;
    if (tcb->result == NULL) fail("Insufficient memory", Error_Event);
}

void make_include_return_file(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    SSI_COMMAND *command = current_command(tcb);
    if (command == NULL) return;
    mem_free(command->result);
    command->result = tcb->result;
    command->result_length = tcb->result_length;
    tcb->result = NULL;
}

void send_wsx_response(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    if (tcb->list) tcb->list->answered = TRUE;
    wsx_send_page(&tcb->reply, &thread->queue->qid, tcb->result, tcb->result_length);
}

void return_wsx_error(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    if (tcb->kind != File_Event) return;
    if (tcb->list) tcb->list->answered = TRUE;
    lsend_wsx_error(&tcb->reply, &thread->queue->qid, NULL, NULL, NULL, 0, HTTP_404);
}

void store_ssi_error_in_result(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    if (SSI_COMMAND *command = current_command(tcb)) store_error(command, tcb->request, error_text);
}

void signal_ssi_error(THREAD *thread) {
    if (current_command(context(thread)) == NULL) console_line(error_text.c_str());
}

// --- Ends -------------------------------------------------------------------

void check_thread_type(THREAD *thread) {
    the_next_event = context(thread)->kind;
}

void signal_end_of_command(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    if (tcb->parent && !tcb->parent->answered)
        send_signal(&tcb->reply, "_CMD_END", &thread->queue->qid);
}

void free_include_resource(THREAD *thread) {
    release_file(context(thread));
}

void free_all_resources(THREAD *thread) {
    DVXSSI_TCB *tcb = context(thread);
    flush_time_out(thread);
    release_file(tcb);
}

void terminate_the_thread(THREAD *thread) {
    release_thread(context(thread));
    the_next_event = TERMINATE_EVENT;
}

} // namespace dvxssi

using namespace dvxssi;
using namespace dvxssi_dlg;

namespace {
constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

// The initialiser belongs to no transition: every thread's block is set by
// its creator, and its first event is waiting for it.
void initialise_the_thread(THREAD *) {
    the_next_event = NO_EVENT;
}
} // namespace

int dvxssi_init(void) {
    if (agent_lookup(module_name) != NULL) return 0;
    static const METHOD_ROW methods[] = {
        {SHUTDOWN, Shutdown_Event, 255},  {WSX_REQUEST, Request_Event, 100},
        {TIME_ALARM, Time_Out_Event, 50}, {CHILD_END, Time_Out_Event, 50},
        {"_MASTER", Master_Event, 100},
        {"_FILE", File_Event, 100},       {"_COMMAND", Command_Event, 100},
        {"_INCLUDE", Include_Event, 100}, {"_CMD_END", End_Of_Command_Event, 100},
    };
    if (agent_define(module_name, tables, initialise_the_thread, sizeof(DVXSSI_TCB), 0, 100,
                     methods) == NULL)
        return -1;
    if (krn_atexit(release_everything) != 0) return -1;
    static const SERVICE_ROW services[] = {
        {krnoper_init, "krnoper", &operq},
        {krntime_init, "krntime", &timeq},
    };
    if (service_start(services) != 0) return -1;
    return new_thread("main", Master_Event, "_MASTER") != NULL ? 0 : -1;
}
