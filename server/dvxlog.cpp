// The log agent: its start-up, the line templates and the actions of its
// dialog. Lines are made by server/dvxlog_line.cpp, and cycling works
// through server/dvxlogc.cpp.
#include "server/dvxlog.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "krn/krnchild.h"
#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "krn/krnrdns.h"
#include "krn/krnrdnsl.h"
#include "krn/krntime.h"
#include "server/dvxlog_dlg.h"
#include "server/dvxlog_line.h"
#include "server/dvxlogc.h"
#include "server/dvxlogm.h"
#include "utl/utlcvst.h"
#include "utl/utldate.h"
#include "utl/utlenv.h"
#include "utl/utlfile.h"
#include "utl/utllang.h"
#include "utl/utlmem.h"
#include "utl/utlstr.h"

static const char module_name[] = "dvxlog";

using namespace dvxlog_dlg;

namespace {

QUEUE_ID timeq = {}; // the timer agent's thread
QUEUE_ID operq = {}; // the operator agent's thread
QUEUE_ID rdnsq = {}; // the resolver agent's master thread

DVXLOG_TCB *context(THREAD *thread) {
    return static_cast<DVXLOG_TCB *>(thread->tcb);
}

// --- Templates -------------------------------------------------------------------

struct Format {
    const char *name;
    const char *line;
    Bool xml; // the line is an XML element, so its values take XML escapes
};
const char clfx_line[] = "$(client) - $(user) [$(datetime)] \"$(request)\" $(status) $(sent) "
                         "\"$(referer)\" \"$(agent)\"";
const Format formats[] = {
    {"CLF", "$(client) - $(user) [$(datetime)] \"$(request)\" $(status) $(sent)", FALSE},
    {"CLFX", clfx_line, FALSE},
    {"XCLF", clfx_line, FALSE},
    {"MS",
     "$(client), $(user), $(mon)/$(day)/$(year), $(hh):$(mm):$(ss), $(service), Dorvel, "
     "$(ipsrv), $(stime), $(recd), $(sent), $(status), 0, $(method), $(file)",
     FALSE},
    {"LML",
     "<LOG DATE=\"$(datetime)\" CLIENT=\"$(client)\" REQUEST=\"$(request)\" METHOD=\"$(method)\" "
     "STATUS=\"$(status)\" SENT=\"$(sent)\" FILENAME=\"$(file)\" USERNAME=\"$(user)\" "
     "SERVICE=\"$(service)\"/>",
     TRUE},
    {"XLML",
     "<LOG DATE=\"$(datetime)\" CLIENT=\"$(client)\" CLIENTIP=\"$(ipcli)\" SERVERIP=\"$(ipsrv)\" "
     "REQUEST=\"$(request)\" METHOD=\"$(method)\" STATUS=\"$(status)\" RECEIVED=\"$(recd)\" "
     "SENT=\"$(sent)\" DURATION=\"$(time_ms)\" FILENAME=\"$(file)\" USERAGENT=\"$(agent)\" "
     "REFERER=\"$(referer)\" USERNAME=\"$(user)\" SERVICE=\"$(service)\" VHOST=\"$(vhost)\"/>",
     TRUE},
};

// The built-in format of the name, in any case; NULL for none.
const Format *builtin_format(const char *name) {
    for (const Format &format : formats)
        if (lexcmp(name, format.name) == 0) return &format;
    return NULL;
}

// --- Writing ---------------------------------------------------------------------

// The line being written, made by the request's template or a "PUT".
dvxlog::Line line;

// Lines that wait for the ones queued behind them, at most.
enum : size_t { PENDING_SIZE = 16384 };

// The line ends in the bytes.
size_t line_ends(const char *data, size_t size) {
    size_t ends = 0;
    const char *end = data + size;
    while (
        (data = static_cast<const char *>(memchr(data, '\n', static_cast<size_t>(end - data))))) {
        ends++;
        data++;
    }
    return ends;
}

// Failures are told to the operator agent only while the kernel runs.
bool reporting = true;

// A line kept whole, or not at all: a write cut short in a regular file
// is cut back to the end of its last whole line, so that no fragment of a
// line is left for the next one to follow. The lines that did not go out
// are counted lost; the first failure of a spell is reported once, and the
// count of lines lost when a write goes through again.
void count_write(DVXLOG_TCB *tcb, const char *data, size_t size, size_t ends, size_t written,
                 int error) {
    if (written < size && tcb->buffered) {
        const void *last = written ? memrchr(data, '\n', written) : NULL;
        const size_t whole =
            last ? static_cast<size_t>(static_cast<const char *>(last) - data) + 1 : 0;
        const off_t end = lseek(tcb->file, 0, SEEK_END);
        if (written > whole && end >= static_cast<off_t>(written - whole) &&
            ftruncate(tcb->file, end - static_cast<off_t>(written - whole)) == 0)
            written = whole;
    }
    const size_t kept = written == size ? ends : line_ends(data, written);
    tcb->bytes_written += static_cast<qbyte>(written);
    tcb->lines_written += static_cast<qbyte>(kept);
    if (written == size) {
        if (tcb->lines_lost == 0 || !reporting) return;
        sendfmt(&operq, ERROR, "Writing '%s' again - %lu lines were lost", tcb->file_name,
                static_cast<unsigned long>(tcb->lines_lost));
        tcb->lines_lost = 0;
        return;
    }
    if (tcb->lines_lost == 0 && reporting)
        sendfmt(&operq, ERROR, "Could not write '%s' - %s", tcb->file_name, strerror(error));
    tcb->lines_lost += ends - kept;
}

// Writes the lines that wait and counts the bytes that reached the file,
// and the lines they end. A regular file does not make a write wait, so
// the lines go out at once.
void flush_lines(DVXLOG_TCB *tcb) {
    if (tcb->file >= 0 && tcb->pending_size > 0) {
        const size_t written = file_write_all(tcb->file, tcb->pending, tcb->pending_size);
        count_write(tcb, tcb->pending, tcb->pending_size, tcb->pending_ends, written, errno);
    }
    tcb->pending_size = 0;
    tcb->pending_ends = 0;
}

// Whether the thread's next event is another line, which writes what waits.
bool line_follows(const THREAD *thread) {
    const RING_LINKS *events = &thread->queue->events;
    if (events->next == events) return false;
    // The kernel keeps an event's name in capitals, and its length.
    const EVENT *next = static_cast<const EVENT *>(events->next);
    const auto named = [next](const char *name) {
        return next->name_length == strlen(name) && memcmp(next->name, name, strlen(name)) == 0;
    };
    return named(LOG) || named(PUT);
}

// What waits goes out unless another line comes next.
void settle_lines(const THREAD *thread) {
    DVXLOG_TCB *tcb = static_cast<DVXLOG_TCB *>(thread->tcb);
    if (tcb->pending_size > 0 && !line_follows(thread)) flush_lines(tcb);
}

// Adds the line, which holds the line ends given, to those that wait;
// FALSE when it is to be written alone.
bool keep_line(DVXLOG_TCB *tcb, size_t ends) {
    if (!tcb->buffered || line.size() > PENDING_SIZE) return false;
    if (tcb->pending == NULL) tcb->pending = static_cast<char *>(mem_alloc(PENDING_SIZE));
    if (tcb->pending == NULL) return false;
    if (tcb->pending_size + line.size() > PENDING_SIZE) flush_lines(tcb);
    memcpy(tcb->pending + tcb->pending_size, line.data(), line.size());
    tcb->pending_size += line.size();
    tcb->pending_ends += ends;
    return true;
}

// Writes the line, or keeps it for the lines queued behind it, and counts
// it once it is in the file. The line ends within its text are given, so
// that a kept line is not searched for them.
void write_line(const THREAD *thread, size_t inner_ends) {
    DVXLOG_TCB *tcb = static_cast<DVXLOG_TCB *>(thread->tcb);
    if (tcb->file < 0) return;
    line.append("\n", 1);
    if (keep_line(tcb, inner_ends + 1)) {
        settle_lines(thread);
        return;
    }
    flush_lines(tcb);
    const size_t ends = inner_ends + 1;
    if (tcb->buffered) {
        const size_t written = file_write_all(tcb->file, line.data(), line.size());
        count_write(tcb, line.data(), line.size(), ends, written, errno);
        return;
    }
    const long written = lazy_write(tcb->file, line.data(), line.size());
    if (!io_completed) return;
    // A write cut short without an error found the pipe or device full.
    count_write(tcb, line.data(), line.size(), ends, written > 0 ? static_cast<size_t>(written) : 0,
                written < 0 ? errno : EAGAIN);
}

// --- Files -----------------------------------------------------------------------

// Opens the file for appending, or emptied unless the last cycle could not
// set the old file aside. An open that access denies is tried once more with
// "$" for the name's last character.
void open_logfile(THREAD *thread, bool append) {
    DVXLOG_TCB *tcb = context(thread);
    const bool empty = !append && !tcb->keep_file;
    for (int attempt = 0;; attempt++) {
        tcb->bytes_written = tcb->lines_written = 0;
        if (!empty && file_exists(tcb->file_name)) {
            const int64_t size = get_file_size(tcb->file_name);
            tcb->bytes_written = size > 0 ? static_cast<qbyte>(size) : 0;
            tcb->lines_written = static_cast<qbyte>(get_file_lines(tcb->file_name));
        }
        const int flags = O_WRONLY | O_CREAT | O_APPEND | (empty ? O_TRUNC : 0);
        tcb->file = lazy_open_text(tcb->file_name, flags);
        if (!io_completed) return;
        if (tcb->file >= 0) {
            struct stat info;
            tcb->buffered = fstat(tcb->file, &info) == 0 && S_ISREG(info.st_mode) ? TRUE : FALSE;
            break;
        }
        if (errno == EACCES && attempt == 0 && *tcb->file_name) {
            tcb->file_name[strlen(tcb->file_name) - 1] = '$';
            continue;
        }
        tcb->file = -1;
        dvxlog_report_failure(&operq, errno, "Could not open %s", tcb->file_name);
        raise_exception(Exception_Event);
        return;
    }
    tcb->keep_file = FALSE;
}

// The old file of a cycle, when there is one to work on.
const char *old_file(const DVXLOG_TCB *tcb) {
    return tcb->file_name && tcb->open_record && file_exists(tcb->file_name) ? tcb->file_name
                                                                             : NULL;
}

// The event goes before the look-up's answer comes: the record is made
// again on a copy of its body. false, and no record, without memory.
bool keep_log_body(DVXLOG_TCB *tcb, const EVENT *event) {
    if (event->body_size > tcb->log_body_room) {
        mem_free(tcb->log_body);
        tcb->log_body = static_cast<byte_t *>(mem_alloc(event->body_size));
        tcb->log_body_room = tcb->log_body ? event->body_size : 0;
    }
    tcb->log_record = NULL;
    if (tcb->log_body == NULL) return false;
    memcpy(tcb->log_body, event->body, event->body_size);
    if (view_dvxlog_log(tcb->log_body, event->body_size, &tcb->log_view) != 0) return false;
    tcb->log_record = &tcb->log_view;
    return true;
}

void release_request(DVXLOG_TCB *tcb) {
    tcb->log_record = NULL;
    mem_strfree(&tcb->resolved_name);
}

// One check a minute, except for the conditions that have none: the
// answer comes back as "TIME_ALARM".
void arm_cycle_check(THREAD *thread) {
    DVXLOG_TCB *tcb = context(thread);
    if (tcb->cycle_when == DVXLOG_CYCLE_STARTUP || tcb->cycle_when == DVXLOG_CYCLE_MANUAL) return;
    lsend_alarm(&timeq, &thread->queue->qid, NULL, NULL, NULL, 0, 0, 6000, 0, NULL);
    tcb->alarm_armed = TRUE;
}

// Writes what waits, closes the file and releases what the thread holds.
void release_thread(DVXLOG_TCB *tcb) {
    flush_lines(tcb);
    if (tcb->file >= 0) close(tcb->file);
    tcb->file = -1;
    free_dvxlog_open(&tcb->open_record);
    release_request(tcb);
    mem_strfree(&tcb->compiled);
    mem_free(tcb->pieces);
    tcb->pieces = NULL;
    mem_strfree(&tcb->file_name);
    mem_free(tcb->pending);
    tcb->pending = NULL;
    tcb->pending_size = 0;
    tcb->pending_ends = 0;
    mem_free(tcb->log_body);
    tcb->log_body = NULL;
    tcb->log_body_room = 0;
    if (tcb->variables) sym_delete_table(tcb->variables);
    tcb->variables = NULL;
}

// A kernel that ends without shutting the log threads down still gets every
// waiting line into its file, and keeps nothing of theirs.
void release_every_thread(void) {
    AGENT *agent = agent_lookup(module_name);
    if (agent == NULL) return;
    reporting = false;
    for (auto *queue = static_cast<QUEUE *>(agent->queues.next);
         queue != static_cast<void *>(&agent->queues); queue = queue->next)
        for (auto *thread = static_cast<THREAD *>(queue->threads.next);
             thread != static_cast<void *>(&queue->threads); thread = thread->next)
            if (auto *tcb = static_cast<DVXLOG_TCB *>(thread->tcb)) {
                release_thread(tcb);
                if (tcb->parked) queue_destroy(tcb->parked);
                tcb->parked = NULL;
            }
}

void now_local(LONG_DATE *today, LONG_TIME *now) {
    const time_t clock = date_clock();
    *today = timer_to_date(clock);
    *now = timer_to_time(clock);
}

} // namespace

// The initialiser belongs to no transition, so the dialog does not list it.
static void initialise_the_thread(THREAD *);

int dvxlog_init(void) {
    if (agent_lookup(module_name) != NULL) return 0;
    reporting = true;
    static const METHOD_ROW methods[] = {
        {SHUTDOWN, Shutdown_Event, 255},
        {TIME_ALARM, Timer_Event, 100},
        {CHILD_END, Child_End_Event, 100},
        {HOST_NAME, Rdns_Host_Event, 100},
        {HOST_IP, Rdns_Error_Event, 100},
        {HOST_ERROR, Rdns_Error_Event, 100},
        {HOST_END, Rdns_End_Event, 100},
        {HOST_TIMEOUT, Rdns_Timeout_Event, 100},
        {SET_RDNS, Set_Rdns_Event, 100},
        {OPEN, Open_Event, 100},
        {LOG, Log_Event, 100},
        {PUT, Put_Event, 100},
        {CYCLE, Cycle_Event, 100},
        {CLEAR, Clear_Event, 100},
        {CLOSE, Close_Event, 100},
    };
    if (agent_define(module_name, tables, initialise_the_thread, sizeof(DVXLOG_TCB), 0, 100,
                     methods) == NULL)
        return -1;
    if (krn_atexit(release_every_thread) != 0) return -1;
    static const SERVICE_ROW services[] = {
        {krntime_init, "krntime", &timeq},
        {krnoper_init, "krnoper", &operq},
        {krnrdns_init, "krnrdns", &rdnsq},
    };
    return service_start(services) != 0 ? -1 : 0;
}

static void initialise_the_thread(THREAD *thread) {
    DVXLOG_TCB *tcb = context(thread);
    *tcb = DVXLOG_TCB{};
    tcb->file = -1;
    tcb->variables = env2symb();
    the_next_event = tcb->variables ? Ok_Event : Error_Event;
}

// No limit: an event parked behind a look-up is never lost.
static void create_event_queue(THREAD *thread) {
    context(thread)->parked = queue_create(NULL, 0);
    if (context(thread)->parked == NULL) raise_exception(Exception_Event);
}

static void get_logfile_parameters(THREAD *thread) {
    DVXLOG_TCB *tcb = context(thread);
    const EVENT *event = thread->event;
    free_dvxlog_open(&tcb->open_record);
    mem_strfree(&tcb->compiled);
    mem_free(tcb->pieces);
    tcb->pieces = NULL;
    tcb->line_template = "";
    if (decode_dvxlog_open(event->body, event->body_size, &tcb->open_record) != 0) {
        // Not to be used: the "OPEN" is dropped, and the thread stays closed.
        raise_exception(Ok_Event);
        return;
    }
    const DVXLOG_OPEN_RECORD *open = tcb->open_record;

    const Format *format = builtin_format(open->format);
    tcb->line_template = format ? format->line : open->format;
    tcb->xml_values = format ? format->xml : FALSE;
    tcb->cycle_when = dvxlog_cycle_when(open->cycle_when);
    if (tcb->cycle_when < 0) {
        sendfmt(&operq, ERROR, "Invalid cycle condition: %s", open->cycle_when);
        raise_exception(Exception_Event);
        return;
    }
    tcb->cycle_how = dvxlog_cycle_how(open->cycle_how);
    if (tcb->cycle_how < 0) {
        sendfmt(&operq, ERROR, "Invalid cycle method: %s", open->cycle_how);
        raise_exception(Exception_Event);
        return;
    }
    tcb->translate = open->translate && strstr(tcb->line_template, "$(client)") ? TRUE : FALSE;
    tcb->compiled = dvxlog::compile_template(tcb->line_template, tcb->variables, tcb->xml_values);
    tcb->pieces = tcb->compiled ? dvxlog::cut_template(tcb->compiled) : NULL;
    // A request's values are escaped: its line's ends are the template's own.
    tcb->template_ends = tcb->compiled ? line_ends(tcb->compiled, strlen(tcb->compiled)) : 0;
    if (tcb->pieces == NULL) {
        mem_strfree(&tcb->compiled);
        free_dvxlog_open(&tcb->open_record);
        raise_exception(Ok_Event);
    }
}

static void build_log_filename(THREAD *thread) {
    DVXLOG_TCB *tcb = context(thread);
    const char *directory = tcb->open_record->log_directory;
    if (*directory && !file_is_directory(directory)) {
        sendfmt(&operq, ERROR, "Log path '%s' is not accessible", directory);
        raise_exception(Exception_Event);
        return;
    }
    char *expanded = timestamp_string(NULL, tcb->open_record->file_name);
    char *name = expanded ? mem_strdup(file_where('s', directory, expanded, NULL)) : NULL;
    mem_free(expanded);
    if (name == NULL) {
        raise_exception(Exception_Event);
        return;
    }
    mem_free(tcb->file_name);
    tcb->file_name = name;
}

static void check_if_cycle_before_open(THREAD *thread) {
    DVXLOG_TCB *tcb = context(thread);
    const char *file = tcb->file_name;
    if (!file_exists(file)) return;
    bool cycle = false;
    if (tcb->cycle_when == DVXLOG_CYCLE_STARTUP)
        cycle = true;
    else if (tcb->cycle_when == DVXLOG_CYCLE_SIZE)
        cycle = get_file_size(file) / 1024 > dvxlog_cycle_number(tcb->open_record->cycle_size);
    else if (tcb->cycle_when == DVXLOG_CYCLE_LINES)
        cycle = get_file_lines(file) > dvxlog_cycle_number(tcb->open_record->cycle_lines);
    if (cycle) raise_exception(Cycle_Now_Event);
}

static void open_logfile_append(THREAD *thread) {
    open_logfile(thread, true);
}

static void open_logfile_create(THREAD *thread) {
    open_logfile(thread, false);
}

static void recalculate_cycle_timer(THREAD *thread) {
    DVXLOG_TCB *tcb = context(thread);
    const DVXLOG_OPEN_RECORD *open = tcb->open_record;
    // During a look-up the check only comes again: a cycle that fell due
    // meanwhile stays due and happens at the first check after the line.
    if (thread->state == Expect_Rdns_Reply) {
        arm_cycle_check(thread);
        return;
    }
    LONG_DATE today;
    LONG_TIME now;
    now_local(&today, &now);
    const LONG_TIME cycle_time = conv_str_time(open->cycle_time);
    if (dvxlog_next_cycle(tcb->cycle_when, cycle_time > 0 ? cycle_time : 0,
                          dvxlog_cycle_number(open->cycle_day), today, now, &tcb->next_cycle_date,
                          &tcb->next_cycle_time) != 0) {
        sendfmt(&operq, ERROR, "%s", "dvxlog: internal error 001");
        raise_exception(Exception_Event);
        return;
    }
    if (tcb->cycle_when == DVXLOG_CYCLE_SIZE)
        tcb->cycle_limit = static_cast<int32_t>(dvxlog_cycle_number(open->cycle_size));
    else if (tcb->cycle_when == DVXLOG_CYCLE_LINES)
        tcb->cycle_limit = static_cast<int32_t>(dvxlog_cycle_number(open->cycle_lines));
    arm_cycle_check(thread);
}

static void check_queued_events_if_any(THREAD *thread) {
    QUEUE *parked = context(thread)->parked;
    if (parked && parked->cur_events > 0 && queue_deliver(parked, thread) == 1)
        the_next_event = thread->next_event;
}

static void check_cycle_method(THREAD *thread) {
    DVXLOG_TCB *tcb = context(thread);
    tcb->keep_file = FALSE;
    if (tcb->file_name == NULL || tcb->open_record == NULL) {
        // Nothing opened yet: the request is ignored where it came.
        raise_exception(Ok_Event);
        return;
    }
    static const int16_t events[] = {Rename_Old_Event, Delete_Old_Event, Move_Old_Event,
                                     Concat_Old_Event, Process_Old_Event};
    if (tcb->cycle_how < 0 || tcb->cycle_how >= int(std::size(events))) {
        sendfmt(&operq, ERROR, "%s", "dvxlog: internal error 003");
        raise_exception(Exception_Event);
        return;
    }
    the_next_event = events[tcb->cycle_how];
}

static void delete_old_logfile(THREAD *thread) {
    if (const char *file = old_file(context(thread))) file_delete(file);
}

static void rename_old_logfile(THREAD *thread) {
    const DVXLOG_TCB *tcb = context(thread);
    if (const char *file = old_file(tcb))
        dvxlog_rename_old(file, tcb->open_record->log_directory, tcb->open_record->cycle_argument,
                          &operq);
}

static void move_old_logfile(THREAD *thread) {
    const DVXLOG_TCB *tcb = context(thread);
    if (const char *file = old_file(tcb))
        dvxlog_move_old(file, tcb->open_record->cycle_argument, &operq);
}

static void concat_old_logfile(THREAD *thread) {
    const DVXLOG_TCB *tcb = context(thread);
    if (const char *file = old_file(tcb))
        dvxlog_concat_old(file, tcb->open_record->cycle_argument, &operq);
}

static void process_old_logfile(THREAD *thread) {
    DVXLOG_TCB *tcb = context(thread);
    const char *file = old_file(tcb);
    if (file == NULL) return;
    Bool set_aside = FALSE;
    PROCESS child = dvxlog_process_old(file, tcb->open_record->cycle_argument, &operq, &set_aside);
    if (child) {
        tcb->cycle_process = child;
        // Its end comes back as "CHILD_END", and the child is released then.
        child_watch(child, &thread->queue->qid, CHILD_END);
    }
    // A file that kept its name keeps its lines too.
    if (!set_aside) tcb->keep_file = TRUE;
}

// The record's texts point into the event's body, which lives until the
// line is written unless a host name is looked up first (the look-up keeps
// a copy). A body not to be used leaves no record: the line is lost, and
// the parked events go on.
static void get_log_request_arguments(THREAD *thread) {
    DVXLOG_TCB *tcb = context(thread);
    release_request(tcb);
    const EVENT *event = thread->event;
    if (event->body_size > 0 && view_dvxlog_log(event->body, event->body_size, &tcb->log_view) == 0)
        tcb->log_record = &tcb->log_view;
}

static void check_if_rdns_required(THREAD *thread) {
    const DVXLOG_TCB *tcb = context(thread);
    the_next_event = tcb->translate && tcb->log_record ? Rdns_Required_Event : Ok_Event;
}

static void write_request_log_entry(THREAD *thread) {
    DVXLOG_TCB *tcb = context(thread);
    if (tcb->log_record == NULL) {
        settle_lines(thread);
        return;
    }
    dvxlog::fill_line(tcb, line);
    write_line(thread, tcb->template_ends);
}

static void free_log_request_arguments(THREAD *thread) {
    release_request(context(thread));
}

static void write_plain_log_entry(THREAD *thread) {
    const EVENT *event = thread->event;
    const char *text = reinterpret_cast<const char *>(event->body);
    line.clear();
    if (text) line.append(text, strnlen(text, event->body_size));
    write_line(thread, line_ends(line.data(), line.size()));
}

static void check_if_cycle_while_open(THREAD *thread) {
    DVXLOG_TCB *tcb = context(thread);
    const Bool was_armed = tcb->alarm_armed;
    tcb->alarm_armed = FALSE;
    LONG_DATE today;
    LONG_TIME now;
    now_local(&today, &now);
    bool cycle = false;
    switch (tcb->cycle_when) {
    case DVXLOG_CYCLE_STARTUP:
    case DVXLOG_CYCLE_MANUAL:
        // An alarm armed before a "CLOSE" may come after an "OPEN" that sets
        // none; only an alarm nobody armed is an error.
        if (was_armed) return;
        sendfmt(&operq, ERROR, "%s", "dvxlog: internal error 002");
        raise_exception(Exception_Event);
        return;
    case DVXLOG_CYCLE_HOURLY:
    case DVXLOG_CYCLE_DAILY:
    case DVXLOG_CYCLE_WEEKLY:
    case DVXLOG_CYCLE_MONTHLY:
        cycle = dvxlog_cycle_due(tcb->next_cycle_date, tcb->next_cycle_time, today, now);
        break;
    case DVXLOG_CYCLE_SIZE:
        cycle = tcb->bytes_written / 1024 > static_cast<qbyte>(tcb->cycle_limit);
        break;
    case DVXLOG_CYCLE_LINES:
        cycle = tcb->lines_written > static_cast<qbyte>(tcb->cycle_limit);
        break;
    default: // the timer's recalculation reports it
        break;
    }
    if (cycle) raise_exception(Cycle_Now_Event);
}

static void close_logfile(THREAD *thread) {
    DVXLOG_TCB *tcb = context(thread);
    flush_lines(tcb);
    if (tcb->file >= 0) lazy_close(tcb->file);
    tcb->file = -1;
}

static void flush_event_queue(THREAD *thread) {
    if (QUEUE *parked = context(thread)->parked) queue_flush(parked);
}

// --- Host names of the client addresses ----------------------------------------

// Asks the resolver for the client's name; the reply comes back to this
// thread. A request that cannot be sent ends the look-up without a name.
static void send_request_to_resolver(THREAD *thread) {
    DVXLOG_TCB *tcb = context(thread);
    flush_lines(tcb); // the look-up may take a while
    if (!keep_log_body(tcb, thread->event)) {
        the_next_event = Rdns_Error_Event; // the line is lost
        return;
    }
    if (lsend_get_host_name(&rdnsq, &thread->queue->qid, NULL, NULL, NULL, 0, 0,
                            tcb->log_record->client_address, 0) != 0)
        the_next_event = Rdns_Error_Event;
}

static void use_resolved_host_name(THREAD *thread) {
    DVXLOG_TCB *tcb = context(thread);
    KRN_HOST_NAME_RECORD *reply = NULL;
    mem_strfree(&tcb->resolved_name);
    if (decode_krn_host_name(thread->event->body, thread->event->body_size, &reply) == 0 &&
        *reply->host_name)
        tcb->resolved_name = mem_strdup(reply->host_name);
    free_krn_host_name(&reply);
}

// Without a name the line shows the address; nothing is reported.
static void signal_rdns_error(THREAD *thread) {
    mem_strfree(&context(thread)->resolved_name);
}

static void signal_rdns_timeout(THREAD *thread) {
    mem_strfree(&context(thread)->resolved_name);
}

// Parks the event, as it came, behind the look-up in progress.
static void requeue_the_event(THREAD *thread) {
    const EVENT *event = thread->event;
    event_send(&context(thread)->parked->qid, &event->sender, event->name, event->body,
               event->body_size, event->accept_event, event->reject_event, event->expire_event, 0);
}

// Replaces the resolver's process-wide list by the primary and then the
// secondary server. A server that is not a dotted IPv4 address is left
// out, so the list may end up empty: every look-up then fails at once.
static void initialise_rdns_library(THREAD *thread) {
    DVXLOG_SET_RDNS_RECORD *servers = NULL;
    if (decode_dvxlog_set_rdns(thread->event->body, thread->event->body_size, &servers) != 0)
        return;
    // The resolver's first rdns_init clears the list: let it come first.
    rdns_init(&server_list);
    SERVER_LIST list = {};
    for (const char *text : {servers->primary_server, servers->secondary_server}) {
        in_addr address;
        if (inet_pton(AF_INET, text, &address) != 1) continue;
        sockaddr_in &entry = list.ns_addr[list.count];
        entry.sin_family = AF_INET;
        entry.sin_port = htons(RDNS_PORT);
        entry.sin_addr = address;
        list.recursive[list.count++] = servers->recursive ? TRUE : FALSE;
    }
    server_list = list;
    dns_debug_mode = servers->debug ? TRUE : FALSE;
    free_dvxlog_set_rdns(&servers);
}

static void reap_ended_children(THREAD *) {
    dvxlog_reap_children();
}

static void destroy_event_queue(THREAD *thread) {
    DVXLOG_TCB *tcb = context(thread);
    if (tcb->parked) queue_destroy(tcb->parked);
    tcb->parked = NULL;
}

static void terminate_the_thread(THREAD *thread) {
    release_thread(context(thread));
    the_next_event = TERMINATE_EVENT;
}

const char *dvxlog_format_line(const char *name) {
    sys_check(name != NULL);
    const Format *format = builtin_format(name);
    return format ? format->line : NULL;
}

// -- Log targets -------------------------------------------------------------

const char *dvxlog_file_name(const char *log_directory, const char *file_name) {
    sys_check(log_directory != NULL && file_name != NULL);
    static std::string full;
    const char *where = file_where('s', log_directory, file_name, NULL);
    full = where ? where : file_name;
    return full.c_str();
}

DVXLOG_TARGET dvxlog_target(const char *log_directory, const LOG_SETTINGS *log, const char *format,
                            Bool translate) {
    sys_check(log_directory != NULL && log != NULL);
    return DVXLOG_TARGET{
        log_directory,    log->filename,   format,         log->cycle,
        log->cycle_how,   log->cycle_time, log->cycle_day, log->cycle_size,
        log->cycle_lines, log->cycle_arg,  translate,
    };
}

QUEUE_ID dvxlog_open_target(const QUEUE_ID *sender, const DVXLOG_TARGET *target,
                            const DVXLOG_SERVERS *servers, Bool *created) {
    sys_check(target != NULL && target->log_directory != NULL && target->file_name != NULL);
    if (created) *created = FALSE;
    // A log directory that is not there yet is made, so that a fresh site
    // logs from its first request; one that cannot be made is reported by
    // the thread when it opens its file. The directory is there before the
    // file's full name, which names the thread, is worked out.
    const char *directory = target->log_directory;
    if (*directory && !file_is_directory(directory)) mkdir(directory, 0755);
    const std::string name = dvxlog_file_name(target->log_directory, target->file_name);
    THREAD *thread = thread_lookup(DVXLOG_AGENT, name.c_str());
    if (thread == NULL) {
        thread = thread_create(DVXLOG_AGENT, name.c_str());
        if (thread == NULL) return QUEUE_ID{0, 0};
        if (created) *created = TRUE;
    }
    const QUEUE_ID queue = thread->queue->qid;
    if (servers)
        lsend_set_rdns(&queue, sender, NULL, NULL, NULL, 0, servers->primary, servers->secondary,
                       servers->recursive, servers->debug);
    lsend_open(&queue, sender, NULL, NULL, NULL, 0, target->log_directory, target->file_name,
               target->format, target->cycle_when, target->cycle_how, target->cycle_time,
               target->cycle_day, target->cycle_size, target->cycle_lines, target->cycle_argument,
               target->translate);
    return queue;
}

int dvxlog_close_target(const QUEUE_ID *sender, const QUEUE_ID *target) {
    sys_check(target != NULL);
    return lsend_close(target, sender, NULL, NULL, NULL, 0);
}
