// The log translator's agent.
//
// The master reads each log file a line at a time, queues the lines in
// input order and gives every line that starts with an address a look-up
// thread of its own, which asks the resolver and reports back; the master
// writes the queue's head as soon as it is no longer pending.
#include "tools/krnhlog.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "krn/krnrdns.h"
#include "krn/krnrdnsl.h"
#include "tools/krnhlog_dlg.h"
#include "utl/utlcons.h"
#include "utl/utlexdr.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "utl/utlsock.h"

// Turns each log file into a copy whose leading addresses are replaced by host names, with one
// master thread driving files and lines and short-lived look-up threads asking the resolver. The
// actions below are called from the dialog's rows and steer it by setting the_next_event; a thread
// that leaves it unset waits for its next message. The master passes a line from read_next_line to
// create_request through the shared variable line, then writes it at once or queues it. A look-up
// thread records its outcome in the queued entry and sends "_COMPLETE", upon which the master
// writes finished entries from the head until it meets a pending one.
static const char module_name[] = "krnhlog";

using namespace krnhlog_dlg;

// Entry status.
enum : byte_t {
    // Also the value for queued lines without an address, which wait behind a pending line just to
    // keep the order.
    LINE_AS_READ = 0, // no address: written as it was read
    // The one status that holds back the head of the queue; an entry with any other status may be
    // written.
    LINE_PENDING = 1,
    // Set only when host_name holds a copy of the name, because store_line_to_output then writes
    // host_name instead of the address.
    LINE_RESOLVED = 2,
    LINE_ERROR = 3,
    LINE_TIMEOUT = 4,
    LINE_NOT_FOUND = 5
};

// One queued line.
struct LOG_LINE_REQUEST {
    // The links stay first: the queue's head is a plain RING_LINKS, and its next and prev are cast
    // straight back to entries.
    LOG_LINE_REQUEST *next, *prev;
    // Sent to the resolver as the request's tag and compared with the reply's tag in
    // store_host_name.
    qbyte line_number;
    // Written straight after the name or address, so the blank between them comes from here. For a
    // line without an address it holds the whole line.
    char *rest; // from the first blank to the end, line end included
    size_t rest_size;
    char *address;   // the first field, or NULL for a line without an address
    char *host_name; // once found
    byte_t status;
    // Lets free_entry reach the look-up and cut its link back to this entry. It is NULL for
    // entries that never needed a thread, and the look-up clears it before it ends.
    THREAD *lookup; // the look-up thread while the entry is pending
};

// One layout serves both kinds of thread. Whoever creates a thread zeroes the block and sets kind
// before sending the first event, since kind decides how the thread ends.
struct HLOG_TCB {
    dbyte kind;                // Master_Event or Request_Event
    RING_LINKS queue;          // master: the lines not yet written, in input order
    dbyte queued;              // master
    FILE *input;               // master
    FILE *output;              // master
    qbyte line_number;         // master: lines read from the current file
    Bool end_of_file;          // master
    LOG_LINE_REQUEST *request; // look-up: its entry; NULL once the master dropped it
    QUEUE_ID master;           // look-up
};

namespace {

// Counts queued lines, not look-ups: lines without an address and cached ones count too when they
// wait behind a pending line. At 19 the master still reads another line, at 20 it stops and waits.
enum { QUEUE_LIMIT = 20 };

QUEUE_ID operq, rdnsq;
int arg_count = 0;
char **arg_vector = NULL;
// Starts at 1 to step over the program's name.
int next_argument = 1;
Bool verbose = FALSE;
const char *server_argument = NULL; // the argument after "-s"
const char *current_name = NULL;    // the log file being read
// Shared by read_next_line, create_request and write_current_line_to_output. create_request may
// put a cached host name into it before it is written.
std::string line;                   // the line just read
bool line_read = false;             // false at the end of the file
time_t opened_at = 0;
Bool statistics_shown = FALSE;
// Once set to 1 it stays so for the run, even if later log files succeed.
int exit_status = 0;
// One log file and its output are open at a time.
char input_buffer[1 << 14], output_buffer[1 << 14];

HLOG_TCB *tcb_of(THREAD *thread) {
    return static_cast<HLOG_TCB *>(thread->tcb);
}

// The head is the oldest line not yet written. An empty ring points back to itself, so the test
// must come before the cast.
LOG_LINE_REQUEST *first_entry(HLOG_TCB *tcb) {
    return list_empty(&tcb->queue) ? NULL : static_cast<LOG_LINE_REQUEST *>(tcb->queue.next);
}

void free_entry(HLOG_TCB *tcb, LOG_LINE_REQUEST *entry) {
    // A look-up still running must not touch the entry any more.
    if (entry->status == LINE_PENDING && entry->lookup) tcb_of(entry->lookup)->request = NULL;
    // Unlinking needs the entry's own links, so it comes before the memory is released.
    list_unlink(entry);
    mem_free(entry->rest);
    mem_strfree(&entry->address);
    mem_strfree(&entry->host_name);
    mem_free(entry);
    tcb->queued--;
}

// Exactly four dotted decimal parts of at most 255 each, nothing else.
bool parse_dotted(const char *text, size_t length, qbyte *address) {
    qbyte value = 0;
    size_t at = 0;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (at >= length || text[at] != '.') return false;
            at++;
        }
        size_t digits = 0;
        unsigned number = 0;
        // Stopping after three digits keeps number at 999 or less. A fourth digit is left unread
        // and fails the test for a dot or for the end of the text.
        while (at < length && isdigit(static_cast<unsigned char>(text[at])) && digits < 3) {
            number = number * 10 + static_cast<unsigned>(text[at++] - '0');
            digits++;
        }
        // Rejects an empty part, as in two dots in a row, and values such as 256.
        if (digits == 0 || number > 255) return false;
        value = value << 8 | number;
    }
    // Anything left after the fourth part, such as a port or a fifth part, makes the text no
    // address.
    if (at != length) return false;
    *address = htonl(value);
    return true;
}

// Refuses all zeros and all ones. Both read the same in either byte order, so the value needs no
// conversion first.
bool usable_address(qbyte address) {
    return address != 0 && address != 0xFFFFFFFFu;
}

// Puts a server first in the list; the third is dropped when it is full.
void put_server_first(qbyte address) {
    // keep is the number of old servers that survive. With room for 3, a list of 2 keeps both and
    // grows to 3, while a full list keeps 2 and stays at 3.
    int keep = server_list.count < RDNS_MAX_SERVERS ? server_list.count : RDNS_MAX_SERVERS - 1;
    // Runs from the end downwards so that each slot is copied before it is overwritten.
    for (int i = keep; i > 0; i--) {
        server_list.ns_addr[i] = server_list.ns_addr[i - 1];
        server_list.recursive[i] = server_list.recursive[i - 1];
    }
    memset(&server_list.ns_addr[0], 0, sizeof server_list.ns_addr[0]);
    server_list.ns_addr[0].sin_family = AF_INET;
    server_list.ns_addr[0].sin_port = htons(RDNS_PORT);
    server_list.ns_addr[0].sin_addr.s_addr = address;
    // Takes over the current mode, so a "-r" given before "-s" also holds for the new server;
    // set_recursive_mode covers the opposite order.
    server_list.recursive[0] = dns_recursive;
    server_list.count = static_cast<dbyte>(keep + 1);
}

// The output's name: the extension of the last path component replaced
// by "hlo", or ".hlo" added, so that the input is never the output.
std::string output_name(const std::string &input) {
    size_t base = input.rfind('/');
    base = base == std::string::npos ? 0 : base + 1;
    // A dot counts only within the last path component: "logs.d/access" becomes
    // "logs.d/access.hlo", and "access.log" becomes "access.hlo".
    size_t dot = input.rfind('.');
    std::string name =
        dot != std::string::npos && dot >= base ? input.substr(0, dot) + ".hlo" : input + ".hlo";
    // An input already called "a.hlo" would be its own output, so it yields "a.hlo.hlo".
    if (name == input) name += ".hlo";
    return name;
}

void close_files(HLOG_TCB *tcb) {
    if (tcb->input) file_close(tcb->input);
    if (tcb->output) file_close(tcb->output);
    // The NULLs make a second call harmless, as happens when open_log_file closes after a failure
    // and partial_initialisation follows.
    tcb->input = tcb->output = NULL;
}

void write_text(FILE *output, const char *text, size_t size) {
    if (output && size) fwrite(text, 1, size, output);
}

// The output is written in blocks. What is written so far goes out when
// the master waits for a line whose address a name server is being asked
// (the file then holds every line before it), when it waits at the end of
// the input, and when the file is closed.
void flush_output(HLOG_TCB *tcb) {
    const LOG_LINE_REQUEST *head = first_entry(tcb);
    // A pending entry has an address, because create_request gives that status to address lines
    // alone, so head->address can be passed on here.
    if (tcb->output && head && head->status == LINE_PENDING && krnrdns_asking(head->address))
        fflush(tcb->output);
}

// Does nothing once the master has dropped the entry, so a late answer cannot write to freed
// memory.
void set_feedback(THREAD *thread, byte_t status) {
    if (LOG_LINE_REQUEST *entry = tcb_of(thread)->request) entry->status = status;
}

// The verbose mode's line for a looked-up address.
void show_result(qbyte line_number, const char *address, byte_t status, const char *host) {
    // A timeout is shown as "not found", though it has a status of its own. host is used for a
    // resolved line alone and may be NULL otherwise.
    if (!verbose) return;
    long number = static_cast<long>(line_number);
    if (status == LINE_RESOLVED)
        coprintf("line %6ld: %-15s -> %s", number, address, host);
    else if (status == LINE_NOT_FOUND || status == LINE_TIMEOUT)
        coprintf("line %6ld: %-15s -> not found", number, address);
    else
        coprintf("line %6ld: %-15s -> error", number, address);
}

// True while the event the thread last received is the shutdown message. The look-up then has no
// result worth showing or reporting.
bool ended_by_shutdown(const THREAD *thread) {
    return thread->event && strcmp(thread->event->name, SHUTDOWN) == 0;
}

} // namespace

// The initialiser belongs to no transition, so the dialog does not list it.
static void initialise_the_thread(THREAD *);

// Defines the agent, starts the services it sends to, then creates the master and sends it
// "_MASTER". A second call returns 0 at once and leaves the first call's arguments in force.
int krnhlog_init(int argc, char **argv) {
    if (agent_lookup(module_name) != NULL) return 0;
    static const METHOD_ROW methods[] = {
        {SHUTDOWN, Shutdown_Event, 255},
        {HOST_NAME, Host_Event, 100},
        {HOST_IP, Ip_Event, 100},
        {HOST_ERROR, Error_Event, 100},
        {HOST_END, End_Event, 100},
        {HOST_TIMEOUT, Timeout_Event, 100},
        {"_MASTER", Master_Event, 100},
        {"_REQUEST", Request_Event, 100},
        {"_COMPLETE", Request_Complete_Event, 100},
    };
    if (agent_define(module_name, tables, initialise_the_thread, sizeof(HLOG_TCB), 0, 100,
                     methods) == NULL)
        return -1;
    static const SERVICE_ROW services[] = {
        {krnoper_init, "krnoper", &operq},
        {krnrdns_init, "krnrdns", &rdnsq},
    };
    if (service_start(services) != 0) return -1;

    THREAD *master = thread_create(module_name, "");
    if (master == NULL) return -1;
    HLOG_TCB *tcb = tcb_of(master);
    memset(static_cast<void *>(tcb), 0, sizeof *tcb);
    // After the zeroing the links are NULL; the reset turns them into an empty ring, which
    // first_entry and the insertion at the tail depend on.
    list_reset(&tcb->queue);
    tcb->kind = Master_Event;
    static const byte_t nul[1] = {0};
    // The arguments are stored after this send, so the event must not be handled before this
    // function returns: get_next_argument would find arg_count 0 and show the help.
    event_send(&master->queue->qid, NULL, "_MASTER", nul, 1, NULL, NULL, NULL, 0);

    arg_count = argc;
    arg_vector = argv;
    next_argument = 1;
    verbose = FALSE;
    exit_status = 0;
    puts("dvxlat 0.1 - host names for web server logs");
    fflush(stdout);
    return 0;
}

int krnhlog_exit_status(void) {
    return exit_status;
}

// Empty because krnhlog_init and create_request_thread fill the control block themselves, with
// different contents for the master and a look-up.
static void initialise_the_thread(THREAD *) {}

// --- Arguments ---------------------------------------------------------------

static void initialise_dns_library(THREAD *) {
    rdns_init(&server_list);
}

// Turns one argument into one event. No arguments at all lead to the help, while running out of
// them after at least one ends the master normally.
static void get_next_argument(THREAD *) {
    if (arg_count <= 1) {
        the_next_event = Help_Event;
        return;
    }
    if (next_argument >= arg_count) {
        the_next_event = End_Event;
        return;
    }
    const char *argument = arg_vector[next_argument++];
    static const struct {
        const char *prefix;
        int16_t event;
    } switches[] = {
        {"-s", Server_Ip_Event},
        {"-d", Debug_Mode_Event},
        {"-v", Verbose_Mode_Event},
        {"-r", Recursive_Mode_Event},
    };
    if (argument[0] != '-') {
        current_name = argument;
        the_next_event = Log_File_Event;
        return;
    }
    // The default for switches not in the table, which is also how "-h" reaches the help.
    the_next_event = Help_Event;
    // Compares the first two characters alone, so "-verbose" acts as "-v".
    for (const auto &option : switches)
        if (strncmp(argument, option.prefix, 2) == 0) {
            the_next_event = option.event;
            break;
        }
    if (the_next_event == Server_Ip_Event) {
        // "-s" takes the following argument as its value, whatever it looks like; as the last
        // argument it has none and leads to the help.
        if (next_argument >= arg_count)
            the_next_event = Help_Event;
        else
            server_argument = arg_vector[next_argument++];
    }
}

static void set_debug_mode(THREAD *) {
    dns_debug_mode = TRUE;
    console_capture("dvxlat.log", 'a');
    console_set_mode(1);
}

static void set_verbose_mode(THREAD *) {
    verbose = TRUE;
}

static void set_recursive_mode(THREAD *) {
    dns_recursive = TRUE;
    // Updates the servers already listed; those added later take dns_recursive in
    // put_server_first.
    for (int i = 0; i < server_list.count && i < RDNS_MAX_SERVERS; i++)
        server_list.recursive[i] = TRUE;
}

static void set_server_ip_value(THREAD *) {
    const char *text = server_argument;
    while (*text == ' ') text++;
    qbyte address = 0;
    // Both tests must pass before the list is touched, so a bad address leaves the servers as they
    // were.
    if (!parse_dotted(text, strlen(text), &address) || !usable_address(address)) {
        coprintf("%s: Invalid DNS IP address !!!", server_argument);
        exit_status = 1;
        // Leads to the Defaults rows of the dialog, which end the master from whichever state it
        // is in.
        raise_exception(Fatal_Event);
        return;
    }
    put_server_first(address);
}

static void check_dns_config(THREAD *) {
    // Runs before each log file is opened. After the first file the list is no longer empty, so
    // the local server is added at most once.
    if (server_list.count == 0) put_server_first(htonl(INADDR_LOOPBACK));
}

static void show_help(THREAD *) {
    static const char help[] =
        "Syntax: dvxlat [-d] [-v] [-r] [-s DNS-server] [-h] logfile\n"
        "Options:\n"
        "  -d              Debug DNS lookups into dvxlat.log.\n"
        "  -v              Verbose mode.\n"
        "  -r              Use recursive DNS lookups - off by default.\n"
        "                  Recursive DNS lookups are less work, but slower.\n"
        "  -s DNS-server   Use this DNS server.  Specify the address as a\n"
        "                  name or string address (xxx.xxx.xxx.xxx).\n"
        "                  Defaults to 127.0.0.1.\n"
        "  -h              Show summary of command-line options.\n"
        "  logfile         Name of logfile to resolve.  The resolved log file\n"
        "                  has the same name and the extension '.hlo'.\n"
        "\n"
        "The order of arguments is not important. Switches and filenames\n"
        "are case sensitive. See documentation for detailed information.\n";
    fputs(help, stdout);
    // An empty list can be seen here because the fallback to the local server is made on the way
    // to a log file, not on the way to the help.
    if (server_list.count == 0) {
        puts("No default DNS server is defined or could be located.  You must use");
        puts("the '-s' option to specify a DNS server.");
    } else {
        puts("Current DNS configuration:");
        for (int i = 0; i < server_list.count && i < RDNS_MAX_SERVERS; i++)
            printf("    %s\n", sock_ntoa(server_list.ns_addr[i].sin_addr.s_addr));
    }
    fflush(stdout);
}

// --- A log file --------------------------------------------------------------

static void open_log_file(THREAD *thread) {
    HLOG_TCB *tcb = tcb_of(thread);
    tcb->input = file_open(current_name, 'r');
    if (tcb->input == NULL) {
        sendfmt(&operq, ERROR, "can't open %s", current_name);
        exit_status = 1;
        the_next_event = Error_Event;
        return;
    }
    sendfmt(&operq, INFO, "processing %s...", current_name);
    std::string output = output_name(current_name);
    // Opened after the input, so a mistyped log name does not create or empty an output file.
    tcb->output = file_open(output.c_str(), 'w');
    if (tcb->output == NULL) {
        sendfmt(&operq, ERROR, "can't create %s", output.c_str());
        exit_status = 1;
        close_files(tcb);
        the_next_event = Error_Event;
        return;
    }
    // setvbuf must come before the first read or write on a stream. Both static buffers are reused
    // for each file, so the earlier pair has to be closed first, which partial_initialisation
    // does.
    setvbuf(tcb->input, input_buffer, _IOFBF, sizeof input_buffer);
    setvbuf(tcb->output, output_buffer, _IOFBF, sizeof output_buffer);
    tcb->line_number = 0;
    tcb->end_of_file = FALSE;
    statistics_shown = FALSE;
    opened_at = time(NULL);
    the_next_event = Ok_Event;
}

// Reads a whole line, however long, with its line end.
static void read_next_line(THREAD *thread) {
    HLOG_TCB *tcb = tcb_of(thread);
    line.clear();
    char chunk[4096];
    // Each call brings at most 4095 characters: a line of 5000 with its end arrives as 4095 and
    // 905. The loop also stops at the end of the file, so a last line without a line end is still
    // taken.
    while (fgets(chunk, sizeof chunk, tcb->input)) {
        line.append(chunk);
        if (!line.empty() && line.back() == '\n') break;
    }
    line_read = !line.empty();
    if (line_read) tcb->line_number++;
}

// Has three outcomes: End_Of_File_Event when nothing was read, Error_Event when the current line
// is to be written directly, and Ok_Event when an entry was added at the queue's tail.
static void create_request(THREAD *thread) {
    HLOG_TCB *tcb = tcb_of(thread);
    if (!line_read) {
        the_next_event = End_Of_File_Event;
        return;
    }
    // The address must be followed by a space; a line holding nothing but an address passes
    // through unchanged.
    size_t blank = line.find(' ');
    qbyte address = 0;
    bool has_address = blank != std::string::npos && parse_dotted(line.data(), blank, &address) &&
                       usable_address(address);
    // An address the resolver's cache knows needs no look-up thread.
    const char *host = NULL;
    // 1 means that the cache has a name, left in host; 0 that it knows there is none; a negative
    // value that the resolver must be asked.
    const int cached = has_address ? krnrdns_cached_name(line.substr(0, blank).c_str(), &host) : -1;
    // Only an empty queue allows writing directly, as the line would otherwise overtake earlier
    // ones still waiting. It follows that the first entry put into an empty queue is a pending
    // one, whose look-up will wake the master.
    if (list_empty(&tcb->queue) && (!has_address || cached >= 0)) {
        if (cached >= 0) {
            show_result(tcb->line_number, line.substr(0, blank).c_str(),
                        cached ? LINE_RESOLVED : LINE_NOT_FOUND, host);
            if (cached) line.replace(0, blank, host);
        }
        the_next_event = Error_Event; // written at once
        return;
    }
    auto *entry = static_cast<LOG_LINE_REQUEST *>(mem_alloc(sizeof(LOG_LINE_REQUEST)));
    if (entry == NULL) {
        the_next_event = Error_Event;
        return;
    }
    memset(static_cast<void *>(entry), 0, sizeof *entry);
    // Splits the line so that front and rest add up to it again. With the blank at position 8 of
    // an 80-character line, rest gets 72 characters and address the first 8.
    size_t from = has_address ? blank : 0;
    entry->rest_size = line.size() - from;
    entry->rest = static_cast<char *>(mem_alloc(entry->rest_size + 1));
    if (has_address) entry->address = mem_strdup(line.substr(0, blank).c_str());
    if (entry->rest == NULL || (has_address && entry->address == NULL)) {
        mem_free(entry->rest);
        mem_strfree(&entry->address);
        mem_free(entry);
        the_next_event = Error_Event;
        return;
    }
    // The extra byte is the string's terminating zero, for which the allocation above left room.
    memcpy(entry->rest, line.data() + from, entry->rest_size + 1);
    entry->line_number = tcb->line_number;
    entry->status = has_address ? LINE_PENDING : LINE_AS_READ;
    if (cached == 1) entry->host_name = mem_strdup(host);
    // If the name cannot be copied, the entry falls back to "not found", so the address is written
    // instead of a missing name.
    if (cached == 0 || (cached == 1 && entry->host_name == NULL))
        entry->status = LINE_NOT_FOUND;
    else if (cached == 1)
        entry->status = LINE_RESOLVED;
    if (cached >= 0) show_result(entry->line_number, entry->address, entry->status, host);
    list_reset(entry);
    // Links the entry between the last one and the ring's head, which is the tail;
    // create_request_thread relies on finding it there.
    list_relink(tcb->queue.prev, entry, &tcb->queue);
    tcb->queued++;
    the_next_event = Ok_Event;
}

static void create_request_thread(THREAD *thread) {
    HLOG_TCB *tcb = tcb_of(thread);
    auto *entry = static_cast<LOG_LINE_REQUEST *>(tcb->queue.prev);
    // Lines without an address and cached ones already have their final status and need no thread.
    // check_stack_level, next in the same row, chooses the event.
    if (entry->status != LINE_PENDING) return;
    static const byte_t nul[1] = {0};
    THREAD *lookup = thread_create(module_name, "");
    if (lookup) {
        HLOG_TCB *child = tcb_of(lookup);
        memset(static_cast<void *>(child), 0, sizeof *child);
        child->kind = Request_Event;
        child->request = entry;
        child->master = thread->queue->qid;
        if (event_send(&lookup->queue->qid, NULL, "_REQUEST", nul, 1, NULL, NULL, NULL, 0) == 0) {
            // Recorded only after the start event was accepted, so the entry never points to the
            // thread destroyed below.
            entry->lookup = lookup;
            return;
        }
        thread_destroy(lookup, TRUE);
    }
    // Without a look-up the line goes out as it was read, in its turn.
    entry->status = LINE_ERROR;
    // The master wakes itself: if this entry is the head, no look-up would ever send the
    // "_COMPLETE" it waits for.
    event_send(&thread->queue->qid, NULL, "_COMPLETE", nul, 1, NULL, NULL, NULL, 0);
}

static void check_stack_level(THREAD *thread) {
    HLOG_TCB *tcb = tcb_of(thread);
    // The end of the file counts as full, so a master woken by an unfinished head goes back to
    // waiting instead of reading on.
    if (tcb->queued < QUEUE_LIMIT && !tcb->end_of_file) {
        the_next_event = Not_Full_Event;
        return;
    }
    flush_output(tcb);
    the_next_event = Full_Event;
}

static void write_current_line_to_output(THREAD *thread) {
    HLOG_TCB *tcb = tcb_of(thread);
    write_text(tcb->output, line.data(), line.size());
}

// Runs when the input has been read to its end, so look-ups may still be pending and their time is
// not included.
static void show_processing_statistics(THREAD *thread) {
    if (statistics_shown) return;
    statistics_shown = TRUE;
    sendfmt(&operq, INFO, "processed %ld lines in %ld seconds",
            static_cast<long>(tcb_of(thread)->line_number),
            static_cast<long>(time(NULL) - opened_at));
}

static void set_end_file_flag(THREAD *thread) {
    HLOG_TCB *tcb = tcb_of(thread);
    tcb->end_of_file = TRUE;
    // The last look-ups may not have reached the resolver yet.
    if (list_empty(&tcb->queue))
        the_next_event = End_Of_File_Event;
    else if (tcb->output)
        fflush(tcb->output);
}

// Called on each "_COMPLETE" and again after each line written. If the queue holds resolved, not
// found and pending entries in that order, two lines go out and the third stops the loop. A
// surplus "_COMPLETE", for an entry already written, just repeats the check.
static void check_if_first_request_complete(THREAD *thread) {
    HLOG_TCB *tcb = tcb_of(thread);
    LOG_LINE_REQUEST *entry = first_entry(tcb);
    if (entry == NULL)
        the_next_event = tcb->end_of_file ? End_Of_File_Event : Empty_Stack_Event;
    else
        the_next_event = entry->status == LINE_PENDING ? Not_First_Event : First_Request_Event;
}

static void store_line_to_output(THREAD *thread) {
    HLOG_TCB *tcb = tcb_of(thread);
    const LOG_LINE_REQUEST *entry = first_entry(tcb);
    // Everything but a resolved line falls back to the address, giving the line as read; for a
    // line without an address this is NULL and rest is the whole line.
    const char *front = entry->status == LINE_RESOLVED ? entry->host_name : entry->address;
    if (front) write_text(tcb->output, front, strlen(front));
    write_text(tcb->output, entry->rest, entry->rest_size);
}

static void remove_request_form_stack(THREAD *thread) {
    HLOG_TCB *tcb = tcb_of(thread);
    if (LOG_LINE_REQUEST *entry = first_entry(tcb)) free_entry(tcb, entry);
}

// Returns the master to its state between files, and also cleans up at its end. Entries still
// queued are dropped unwritten, and free_entry detaches their look-ups.
static void partial_initialisation(THREAD *thread) {
    HLOG_TCB *tcb = tcb_of(thread);
    close_files(tcb);
    while (LOG_LINE_REQUEST *entry = first_entry(tcb)) free_entry(tcb, entry);
    line.clear();
    line.shrink_to_fit();
}

// --- A look-up thread --------------------------------------------------------

static void send_request_to_resolver(THREAD *thread) {
    const LOG_LINE_REQUEST *entry = tcb_of(thread)->request;
    // The master may have dropped the entry before this thread first ran.
    if (entry == NULL) return;
    // The reply comes back to this thread's own queue, where the method table in krnhlog_init
    // turns it into the event for Resolver_Feedback.
    lsend_get_host_name(&rdnsq, &thread->queue->qid, NULL, NULL, NULL, 0, 0, entry->address,
                        entry->line_number);
}

static void store_host_name(THREAD *thread) {
    LOG_LINE_REQUEST *entry = tcb_of(thread)->request;
    if (entry == NULL) return;
    const EVENT *event = thread->event;
    // Error is assumed first, so a reply that cannot be decoded, has another tag or an empty name,
    // or whose name cannot be copied, leaves the line to go out with its address.
    entry->status = LINE_ERROR;
    KRN_HOST_NAME_RECORD *reply = NULL;
    if (decode_krn_host_name(event->body, event->body_size, &reply) == 0 &&
        reply->tag == entry->line_number && *reply->host_name) {
        entry->host_name = mem_strdup(reply->host_name);
        if (entry->host_name) entry->status = LINE_RESOLVED;
    }
    free_krn_host_name(&reply);
}

static void set_feedback_to_error(THREAD *thread) {
    set_feedback(thread, LINE_ERROR);
}

static void set_feedback_to_not_found(THREAD *thread) {
    set_feedback(thread, LINE_NOT_FOUND);
}

static void set_feedback_to_timeout(THREAD *thread) {
    set_feedback(thread, LINE_TIMEOUT);
}

static void display_result_to_console(THREAD *thread) {
    const LOG_LINE_REQUEST *entry = tcb_of(thread)->request;
    if (entry == NULL || ended_by_shutdown(thread)) return;
    show_result(entry->line_number, entry->address, entry->status, entry->host_name);
}

static void send_request_complete(THREAD *thread) {
    HLOG_TCB *tcb = tcb_of(thread);
    if (tcb->request == NULL || ended_by_shutdown(thread)) return;
    // Cleared before the master is told, so that free_entry cannot follow it to a thread about to
    // end.
    tcb->request->lookup = NULL;
    static const byte_t nul[1] = {0};
    event_send(&tcb->master, NULL, "_COMPLETE", nul, 1, NULL, NULL, NULL, 0);
}

// --- Ends --------------------------------------------------------------------

static void check_thread_type(THREAD *thread) {
    // kind holds an event number, so it serves directly as the event that picks the master's or
    // the look-up's row in End_Thread.
    the_next_event = static_cast<int16_t>(tcb_of(thread)->kind);
}

static void terminate_the_thread(THREAD *thread) {
    HLOG_TCB *tcb = tcb_of(thread);
    if (tcb->kind == Master_Event) {
        partial_initialisation(thread);
        // The counterpart of the capture begun in set_debug_mode.
        console_capture(NULL, 'a');
    } else if (tcb->request && tcb->request->lookup == thread)
        tcb->request->lookup = NULL;
    the_next_event = TERMINATE_EVENT;
}

// Stands in the master's closing row alone, so the end of a look-up does not stop the program.
static void shutdown_application(THREAD *) {
    krn_shutdown();
}
