// The resolver agent and its cache.
//
// The master thread takes every request, answers it from the cache when it
// can, and otherwise hands it to the look-up thread of its key (the dotted
// address or the host name), creating that thread when none runs. A look-up consults the cache, then asks the servers of
// server_list one after another and follows the servers their answers
// refer to; every requester gets one reply.
#include "krn/krnrdns.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <string>
#include <sys/random.h>
#include <unordered_map>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "krn/krnrdns_dlg.h"
#include "krn/krnrdnsl.h"
#include "krn/krnsock.h"
#include "krn/krntime.h"
#include "utl/utlcons.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "utl/utlsock.h"
#include "utl/utlstr.h"
#include "utl/utltok.h"
#include "utl/utltron.h"

static const char module_name[] = "krnrdns";

using namespace krnrdns_dlg;

// One requester served by a look-up.
struct RDNS_REQUESTER {
    RDNS_REQUESTER *next, *prev;
    QUEUE_ID reply_to;
    qbyte tag;
};

// The context block of every thread of the agent.
struct RDNS_TCB {
    qbyte socket;       // the look-up's UDP socket; 0: none
    qbyte count;        // the query's length, then the answer's
    dbyte kind;         // Master_Event or Client_Event: chooses the end
    QUEUE_ID requester; // master: the request being handled
    qbyte tag;
    qbyte address; // network order
    char *dotted_address;
    char *host_name;
    byte_t *buffer;        // the query sent
    RDNS_REQUEST requests; // ring head; the first request is the current one
    RING_LINKS requesters; // RDNS_REQUESTERs, the latest first
    RDNS_REQUEST *current;
    SYMBOL_TABLE *tried_names; // server names this look-up has finished with
    byte_t lookup;             // RDNS_HOST_NAME or RDNS_HOST_IP
    RDNS_RESULT *results;
    dbyte result_count;
    Bool replied;
    Bool alarm_set;   // the look-up asks servers (and its time limit runs)
    Bool alarm_armed; // the time limit's alarm is at the timer agent
    int64_t asked_at; // krn_clock_ms when it began to ask
    byte_t *answer;   // the datagram received, read afresh each time
    qbyte query_size; // of the query in buffer
};

namespace {

enum {
    KEY_MAX = 253,        // the longest host name; longer keys are refused
    NEGATIVE_TTL = 120,   // seconds a failure stays cached
    LOOKUP_LIMIT = 6000,  // centiseconds a look-up may take
    SWEEP_PERIOD = 60000, // centiseconds between cache sweeps
    CONNECT_TIMEOUT = 30,
    WRITE_TIMEOUT = 5,
    INPUT_TIMEOUT = 10,
    RECURSIVE_INPUT_TIMEOUT = 40
};

const time_t NEVER = -1;

QUEUE_ID operq, sockq, timeq;
int asking_count = 0; // look-ups whose alarm runs, which are those that ask servers
// The cache: host names (or the dotted address of a failed name look-up)
// with their dotted addresses; each symbol's data is its CACHE_ENTRY.
SYMBOL_TABLE *cache_table = NULL;

RDNS_TCB *tcb_of(THREAD *thread) {
    return static_cast<RDNS_TCB *>(thread->tcb);
}

time_t now(void) {
    timespec clock;
    krn_clock(&clock);
    return clock.tv_sec;
}

// A query identifier nobody can guess.
qbyte random_identifier(void) {
    static qbyte fallback = 0;
    uint16_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value)
        value = static_cast<uint16_t>(++fallback * 40503u ^ static_cast<qbyte>(now()));
    return value;
}

// --- The cache ---------------------------------------------------------------

// Every entry's data: when it expires, and its place in the order of
// creation, which is the order of the table's list of symbols.
struct CACHE_ENTRY {
    time_t expiry; // NEVER for the hosts file
    uint64_t created;
};

// The entries of the cache by value, newest first: the first entry of the
// table's list that holds an address, found without walking the list.
std::unordered_map<std::string, std::vector<SYMBOL *>> by_value;
uint64_t entries_created = 0;

CACHE_ENTRY *entry_of(const SYMBOL *symbol) {
    return static_cast<CACHE_ENTRY *>(symbol->data);
}

bool expired(const SYMBOL *symbol, time_t moment) {
    time_t expiry = entry_of(symbol)->expiry;
    return expiry != NEVER && expiry < moment;
}

void index_entry(SYMBOL *symbol) {
    if (symbol->value == NULL) return;
    std::vector<SYMBOL *> &same = by_value[symbol->value];
    uint64_t created = entry_of(symbol)->created;
    auto older = std::find_if(same.begin(), same.end(), [created](const SYMBOL *other) {
        return entry_of(other)->created < created;
    });
    same.insert(older, symbol);
}

void unindex_entry(SYMBOL *symbol) {
    if (symbol->value == NULL) return;
    auto found = by_value.find(symbol->value);
    if (found == by_value.end()) return;
    std::vector<SYMBOL *> &same = found->second;
    same.erase(std::remove(same.begin(), same.end(), symbol), same.end());
    if (same.empty()) by_value.erase(found);
}

// The newest entry whose value is the text, or NULL.
SYMBOL *newest_with_value(const char *value) {
    auto found = by_value.find(value);
    return found == by_value.end() ? NULL : found->second.front();
}

void delete_entry(SYMBOL *symbol) {
    unindex_entry(symbol);
    mem_free(symbol->data);
    sym_delete_symbol(cache_table, symbol);
}

// Creates the entry, or gives it the new value, and a new expiry. An entry
// that cannot have its data is not made.
void store_entry(const char *name, const char *value, time_t expiry) {
    if (cache_table == NULL) return;
    SYMBOL *symbol = sym_lookup_symbol(cache_table, name);
    if (symbol) {
        unindex_entry(symbol);
        sym_set_value(symbol, value);
    } else {
        auto *entry = static_cast<CACHE_ENTRY *>(mem_alloc(sizeof(CACHE_ENTRY)));
        symbol = entry ? sym_create_symbol(cache_table, name, value) : NULL;
        if (symbol == NULL) {
            mem_free(entry);
            return;
        }
        entry->created = ++entries_created;
        symbol->data = entry;
    }
    entry_of(symbol)->expiry = expiry;
    index_entry(symbol);
}

void load_hosts(void) {
    FILE *hosts = file_open(get_host_file(), 'r');
    if (hosts == NULL) return;
    char line[FILE_LINE_MAX + 1];
    while (file_read(hosts, line)) {
        const char *text = strskp(line);
        if (*text == '#') continue;
        TOKEN_LIST tokens = tok_split(text);
        if (tokens == NULL) continue;
        if (tok_size(tokens) >= 2)
            for (int i = 1; tokens[i] && tokens[i][0] != '#'; i++)
                if (sym_lookup_symbol(cache_table, tokens[i]) == NULL)
                    store_entry(tokens[i], tokens[0], NEVER);
        tok_free(tokens);
    }
    file_close(hosts);
}

// The cache's entry for the key of a look-up of the kind (a dotted address
// for a host name, a host name for an address), or NULL; an expired entry
// goes. *failed tells an entry that holds a failure.
SYMBOL *cached_entry(byte_t lookup, const char *key, bool *failed) {
    *failed = false;
    if (cache_table == NULL || key == NULL) return NULL;
    SYMBOL *symbol = lookup == RDNS_HOST_NAME ? newest_with_value(key)
                                              : sym_lookup_symbol(cache_table, key);
    if (symbol == NULL) return NULL;
    if (expired(symbol, now())) {
        delete_entry(symbol);
        return NULL;
    }
    *failed = lookup == RDNS_HOST_NAME ? strcmp(symbol->name, symbol->value) == 0
                                       : symbol->value == NULL;
    return symbol;
}

void free_cache(void) {
    if (cache_table == NULL) return;
    for (SYMBOL *symbol = cache_table->symbols; symbol; symbol = symbol->next)
        mem_free(symbol->data);
    sym_delete_table(cache_table);
    cache_table = NULL;
    by_value.clear();
}

// --- Look-ups ----------------------------------------------------------------

RDNS_REQUEST *first_request(RDNS_TCB *tcb) {
    return tcb->requests.next == &tcb->requests ? NULL : tcb->requests.next;
}

void close_look_up_socket(RDNS_TCB *tcb) {
    if (tcb->socket) krnsock_close(static_cast<int>(tcb->socket));
    tcb->socket = 0;
}

void release_buffers(RDNS_TCB *tcb) {
    if (tcb->buffer) mem_free(tcb->buffer);
    if (tcb->answer) mem_free(tcb->answer);
    tcb->buffer = tcb->answer = NULL;
    tcb->count = tcb->query_size = 0;
}

void release_results(RDNS_TCB *tcb) {
    if (tcb->results) mem_free(tcb->results);
    tcb->results = NULL;
    tcb->result_count = 0;
}

// Sets the replied flag and sends one failure to every requester (the
// master's own requester on the master).
void reply_failure(THREAD *thread, const char *name) {
    RDNS_TCB *tcb = tcb_of(thread);
    tcb->replied = TRUE;
    if (tcb->kind == Master_Event) {
        send_signal(&tcb->requester, name);
        mem_strfree(&tcb->dotted_address);
        mem_strfree(&tcb->host_name);
        return;
    }
    for (auto *r = static_cast<RDNS_REQUESTER *>(tcb->requesters.next);
         r != static_cast<void *>(&tcb->requesters); r = r->next)
        send_signal(&r->reply_to, name);
}

// The request's host name, in a kind-2 look-up, is the look-up's own.
bool own_host_name(const RDNS_TCB *tcb, const RDNS_REQUEST *request) {
    return tcb->lookup == RDNS_HOST_IP && request->kind == RDNS_HOST_IP && request->host_name &&
           tcb->host_name && strcasecmp(request->host_name, tcb->host_name) == 0;
}

bool own_dotted_address(const RDNS_TCB *tcb, const RDNS_REQUEST *request) {
    return tcb->lookup == RDNS_HOST_NAME && request->kind == RDNS_HOST_NAME &&
           request->dotted_address && tcb->dotted_address &&
           strcmp(request->dotted_address, tcb->dotted_address) == 0;
}

// A request for the look-up's question to the server just found, behind
// the current one.
void queue_request_to_found_server(RDNS_TCB *tcb, byte_t kind) {
    RDNS_REQUEST *current = tcb->current;
    if (current == NULL || current->kind != RDNS_HOST_IP) return;
    RDNS_REQUEST *request =
        kind == RDNS_HOST_NAME
            ? rdns_request_alloc(tcb->address, tcb->dotted_address, NULL, RDNS_HOST_NAME)
            : rdns_request_alloc(0, NULL, tcb->host_name, RDNS_HOST_IP);
    if (request == NULL) return;
    request->server_address = current->address;
    if (current->host_name) request->server_name = mem_strdup(current->host_name);
    list_relink(current, request, current->next);
}

// Reads the request body ("qsq" or "sq") into the master's fields.
void take_request(THREAD *thread, byte_t lookup) {
    RDNS_TCB *tcb = tcb_of(thread);
    const EVENT *event = thread->event;
    tcb->requester = event->sender;
    tcb->lookup = lookup;
    tcb->tag = 0;
    tcb->address = 0;
    mem_strfree(&tcb->dotted_address);
    mem_strfree(&tcb->host_name);
    if (lookup == RDNS_HOST_NAME) {
        KRN_GET_HOST_NAME_RECORD *request = NULL;
        if (decode_krn_get_host_name(event->body, event->body_size, &request) == 0) {
            tcb->address = request->address;
            tcb->dotted_address = request->dotted_address; // taken over
            request->dotted_address = NULL;
            tcb->tag = request->tag;
        }
        free_krn_get_host_name(&request);
    } else {
        KRN_GET_HOST_IP_RECORD *request = NULL;
        if (decode_krn_get_host_ip(event->body, event->body_size, &request) == 0) {
            tcb->host_name = request->host_name; // taken over
            request->host_name = NULL;
            tcb->tag = request->tag;
        }
        free_krn_get_host_ip(&request);
    }
}

const char *key_of(const RDNS_TCB *tcb) {
    return tcb->lookup == RDNS_HOST_NAME ? tcb->dotted_address : tcb->host_name;
}

} // namespace

// The initialiser belongs to no transition, so the dialog does not list it.
static void initialise_the_thread(THREAD *);

int krnrdns_init(void) {
    if (agent_lookup(module_name) != NULL) return 0;
    static const METHOD_ROW methods[] = {
        {SHUTDOWN, Shutdown_Event, 255},      {SOCK_INPUT_OK, Input_Ok_Event, 100},
        {SOCK_OUTPUT_OK, Ok_Event, 100},      {SOCK_READ_OK, Ok_Event, 100},
        {SOCK_WRITE_OK, Ok_Event, 100},       {SOCK_CLOSED, Sock_Closed_Event, 100},
        {SOCK_ERROR, Sock_Error_Event, 100},  {SOCK_TIMEOUT, Sock_Timeout_Event, 100},
        {GET_HOST_NAME, Get_Host_Event, 100}, {GET_HOST_IP, Get_Ip_Event, 100},
        {TIME_ALARM, Timer_Event, 50},        {"_MASTER", Master_Event, 100},
        {"_CLIENT", Client_Event, 100},
    };
    if (agent_define(module_name, tables, initialise_the_thread, sizeof(RDNS_TCB), 0, 100,
                     methods) == NULL)
        return -1;
    static const SERVICE_ROW services[] = {
        {krnoper_init, "krnoper", &operq},
        {krnsock_init, "krnsock", &sockq},
        {krntime_init, "krntime", &timeq},
    };
    if (service_start(services) != 0) return -1;

    // A cache left when the kernel ends without a shut-down goes with it.
    if (krn_atexit(free_cache) != 0) return -1;
    THREAD *master = thread_create(module_name, "");
    if (master == NULL) return -1;
    RDNS_TCB *tcb = tcb_of(master);
    memset(static_cast<void *>(tcb), 0, sizeof *tcb);
    tcb->kind = Master_Event;
    send_signal(&master->queue->qid, "_MASTER");
    return 0;
}

Bool krnrdns_asking(const char *key) {
    if (asking_count == 0) return FALSE;
    THREAD *look_up = key && *key ? thread_lookup(module_name, key) : NULL;
    if (look_up == NULL) return FALSE;
    const RDNS_TCB *tcb = tcb_of(look_up);
    return tcb->kind == Client_Event && tcb->alarm_set && !tcb->replied;
}

int krnrdns_cached_name(const char *dotted, const char **name) {
    sys_check(name != NULL);
    bool failed;
    const SYMBOL *symbol =
        server_list.count ? cached_entry(RDNS_HOST_NAME, dotted, &failed) : NULL;
    if (symbol == NULL) return -1;
    if (dns_debug_mode) coputs("Found in cache");
    if (failed) return 0;
    *name = symbol->name;
    return 1;
}

static void initialise_the_thread(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    tcb->socket = tcb->count = tcb->query_size = 0;
    tcb->buffer = tcb->answer = NULL;
    tcb->current = NULL;
    tcb->tried_names = NULL;
    tcb->results = NULL;
    tcb->result_count = 0;
    tcb->replied = FALSE;
    tcb->alarm_set = FALSE;
    tcb->alarm_armed = FALSE;
    tcb->asked_at = 0;
    memset(static_cast<void *>(&tcb->requests), 0, sizeof tcb->requests);
    list_reset(&tcb->requests);
    if (tcb->kind == Master_Event) {
        list_reset(&tcb->requesters);
        asking_count = 0; // none runs before the master
        if (cache_table == NULL) cache_table = sym_create_table();
    }
}

// --- Master ------------------------------------------------------------------

static void load_host_file_in_cache(THREAD *) {
    if (cache_table) load_hosts();
}

static void load_name_server_config(THREAD *) {
    rdns_init(&server_list);
}

static void set_refresh_cache_timer(THREAD *thread) {
    lsend_alarm(&timeq, &thread->queue->qid, NULL, NULL, NULL, 0, 0, SWEEP_PERIOD, 0, NULL);
}

static void refresh_cache(THREAD *) {
    if (cache_table == NULL) return;
    time_t moment = now();
    for (SYMBOL *symbol = cache_table->symbols, *next; symbol; symbol = next) {
        next = symbol->next;
        if (expired(symbol, moment)) delete_entry(symbol);
    }
}

static void free_all_server_resources(THREAD *) {
    free_cache();
}

static void get_host_message_value(THREAD *thread) {
    take_request(thread, RDNS_HOST_NAME);
}

static void get_ip_message_value(THREAD *thread) {
    take_request(thread, RDNS_HOST_IP);
}

static void search_thread_for_request(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    const char *key = key_of(tcb);
    // The empty name is the master's own; a longer one is no host name.
    if (key == NULL || *key == '\0' || strlen(key) > KEY_MAX) {
        the_next_event = Error_Event;
        return;
    }
    THREAD *look_up = thread_lookup(module_name, key);
    bool failed;
    if (look_up && tcb_of(look_up)->kind == Client_Event && !tcb_of(look_up)->replied)
        the_next_event = Found_Event;
    // Most requests of a log translation are for keys known already: the
    // master answers them itself, without a look-up thread. Without a
    // server the look-up fails as it always has.
    else if (server_list.count && cached_entry(tcb->lookup, key, &failed))
        the_next_event = Cached_Event;
    else
        the_next_event = Not_Found_Event;
}

static void send_cached_value(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    bool failed = true;
    const SYMBOL *symbol = cached_entry(tcb->lookup, key_of(tcb), &failed);
    if (symbol == NULL || failed)
        send_signal(&tcb->requester, HOST_END);
    else if (tcb->lookup == RDNS_HOST_NAME)
        lsend_host_name(&tcb->requester, &thread->queue->qid, NULL, NULL, NULL, 0,
                        tcb->address ? tcb->address : inet_addr(tcb->dotted_address),
                        symbol->name, tcb->tag);
    else
        lsend_host_ip(&tcb->requester, &thread->queue->qid, NULL, NULL, NULL, 0,
                      inet_addr(symbol->value), tcb->host_name, tcb->tag);
    if (dns_debug_mode) coputs("Found in cache");
    mem_strfree(&tcb->dotted_address);
    mem_strfree(&tcb->host_name);
}

// Puts a requester first on the look-up's list; false without memory.
static bool add_requester(RDNS_TCB *look_up, const QUEUE_ID &reply_to, qbyte tag) {
    auto *requester = static_cast<RDNS_REQUESTER *>(mem_alloc(sizeof(RDNS_REQUESTER)));
    if (requester == NULL) return false;
    requester->reply_to = reply_to;
    requester->tag = tag;
    list_reset(requester);
    list_relink(&look_up->requesters, requester, look_up->requesters.next);
    return true;
}

static void add_user_data_in_client_thread(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    THREAD *look_up = thread_lookup(module_name, key_of(tcb));
    if (look_up == NULL || !add_requester(tcb_of(look_up), tcb->requester, tcb->tag))
        send_signal(&tcb->requester, HOST_ERROR);
    mem_strfree(&tcb->dotted_address);
    mem_strfree(&tcb->host_name);
}

static void create_request_thread(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    THREAD *look_up = thread_create(module_name, key_of(tcb));
    bool started = false;
    if (look_up) {
        RDNS_TCB *child = tcb_of(look_up);
        memset(static_cast<void *>(child), 0, sizeof *child);
        list_reset(&child->requesters);
        child->kind = Client_Event;
        child->lookup = tcb->lookup;
        const EVENT *event = thread->event;
        started = add_requester(child, tcb->requester, tcb->tag) &&
                  event_send(&look_up->queue->qid, &tcb->requester, "_CLIENT", event->body,
                             event->body_size, NULL, NULL, NULL, 0) == 0;
        if (started) {
            child->address = tcb->address;
            child->dotted_address = tcb->dotted_address;
            child->host_name = tcb->host_name;
            tcb->dotted_address = tcb->host_name = NULL;
        } else {
            while (!list_empty(&child->requesters)) mem_free(list_unlink(child->requesters.next));
            thread_destroy(look_up, TRUE);
        }
    }
    if (!started) send_signal(&tcb->requester, HOST_ERROR);
    mem_strfree(&tcb->dotted_address);
    mem_strfree(&tcb->host_name);
}

// --- Look-up: start and cache ------------------------------------------------

// Whether an earlier entry of server_list names the same server and port.
static bool listed_before(int entry) {
    const sockaddr_in &server = server_list.ns_addr[entry];
    for (int i = 0; i < entry; i++)
        if (server_list.ns_addr[i].sin_addr.s_addr == server.sin_addr.s_addr &&
            server_list.ns_addr[i].sin_port == server.sin_port)
            return true;
    return false;
}

static void prepare_client_thread(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    if (server_list.count == 0) {
        raise_exception(Initialisation_Error_Event);
        return;
    }
    for (int i = 0; i < server_list.count && i < RDNS_MAX_SERVERS; i++) {
        if (listed_before(i)) continue; // a server listed twice is asked once
        RDNS_REQUEST *request =
            rdns_request_alloc(tcb->address, tcb->dotted_address, tcb->host_name, tcb->lookup);
        if (request == NULL) {
            raise_exception(Error_Event);
            return;
        }
        request->server_address = server_list.ns_addr[i].sin_addr.s_addr;
        request->port = server_list.ns_addr[i].sin_port;
        request->recursive = server_list.recursive[i];
        request->from_table = TRUE;
        request->table_index = static_cast<byte_t>(i);
        list_relink(tcb->requests.prev, request, &tcb->requests);
    }
    tcb->current = first_request(tcb);
}

static void get_current_request_type(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    const RDNS_REQUEST *request = tcb->current;
    if (own_dotted_address(tcb, request))
        the_next_event = Host_Name_Event;
    else if (own_host_name(tcb, request))
        the_next_event = Ip_Value_Event;
    else
        the_next_event = Name_Server_Ip_Event;
}

static void lookup_ip_in_cache(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    the_next_event = Not_Found_Event;
    bool failed;
    const SYMBOL *symbol = cached_entry(RDNS_HOST_NAME, tcb->current->dotted_address, &failed);
    if (symbol == NULL) return;
    if (failed) {
        the_next_event = Found_Bad_Event;
        return;
    }
    char *name = mem_strdup(symbol->name);
    if (name == NULL) return;
    mem_strfree(&tcb->host_name);
    tcb->host_name = name;
    if (dns_debug_mode) coputs("Found in cache");
    the_next_event = Found_Event;
}

static void lookup_host_in_cache(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    the_next_event = Not_Found_Event;
    bool failed;
    const SYMBOL *symbol = cached_entry(RDNS_HOST_IP, tcb->current->host_name, &failed);
    if (symbol == NULL) return;
    if (failed) {
        the_next_event = Found_Bad_Event;
        return;
    }
    char *dotted = mem_strdup(symbol->value);
    if (dotted == NULL) return;
    mem_strfree(&tcb->dotted_address);
    tcb->dotted_address = dotted;
    tcb->address = inet_addr(dotted);
    if (dns_debug_mode) coputs("Found in cache");
    the_next_event = Found_Event;
}

static void add_to_cache(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    if (cache_table == NULL || tcb->host_name == NULL || tcb->address == 0 ||
        tcb->dotted_address == NULL)
        return;
    store_entry(tcb->host_name, tcb->dotted_address,
                now() + static_cast<time_t>(tcb->current ? tcb->current->ttl : 0));
}

static void add_bad_result_to_cache(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    time_t expiry = now() + NEGATIVE_TTL;
    if (tcb->host_name)
        store_entry(tcb->host_name, NULL, expiry);
    else if (tcb->dotted_address)
        store_entry(tcb->dotted_address, tcb->dotted_address, expiry);
    else if (tcb->address) {
        char dotted[16];
        snprintf(dotted, sizeof dotted, "%s", sock_ntoa(tcb->address));
        store_entry(dotted, dotted, expiry);
    }
}

// The time limit starts. Its alarm goes to the timer agent only once the
// look-up moves on from its first server (arm_timeout_alarm): the first
// server's answer is awaited for less than the limit in any case, so most
// look-ups never make a timer request.
static void create_timeout_alarm(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    if (!tcb->alarm_set) asking_count++;
    tcb->alarm_set = TRUE;
    tcb->alarm_armed = FALSE;
    tcb->asked_at = krn_clock_ms();
}

static void arm_timeout_alarm(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    if (!tcb->alarm_set || tcb->alarm_armed) return;
    tcb->alarm_armed = TRUE;
    const int64_t left = LOOKUP_LIMIT - (krn_clock_ms() - tcb->asked_at) / 10;
    lsend_alarm(&timeq, &thread->queue->qid, NULL, NULL, NULL, 0, 0,
                static_cast<qbyte>(left > 1 ? left : 1), 0, NULL);
}

// A look-up answered from the cache, or by its first server, has no alarm
// to withdraw, and the timer agent is spared a request.
static void flush_timeout_alarm(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    if (!tcb->alarm_set) return;
    tcb->alarm_set = FALSE;
    asking_count--;
    if (tcb->alarm_armed) event_send(&timeq, &thread->queue->qid, FLUSH, NULL, 0, NULL, NULL, NULL, 0);
    tcb->alarm_armed = FALSE;
}

// --- Look-up: asking a server ------------------------------------------------

static void check_server_address(THREAD *thread) {
    the_next_event = tcb_of(thread)->current->server_address ? Ok_Event : Error_Event;
}

static void connect_to_server(THREAD *thread) {
    const RDNS_REQUEST *request = tcb_of(thread)->current;
    if (dns_debug_mode)
        coprintf("Connect to : %s (%s) port %d", sock_ntoa(request->server_address),
                 request->server_name ? request->server_name : "", ntohs(request->port));
    lsend_connect(&sockq, &thread->queue->qid, NULL, NULL, NULL, 0, CONNECT_TIMEOUT, "udp", NULL,
                  NULL, ntohs(request->port), ntohl(request->server_address), 0);
}

static void get_socket_handle(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    KRN_SOCK_OK_RECORD *reply = NULL;
    tcb->socket = decode_krn_sock_ok(thread->event->body, thread->event->body_size, &reply) == 0
                      ? reply->socket
                      : 0;
    free_krn_sock_ok(&reply);
}

// A query in the buffer, with an identifier of its own.
template <class Make> void make_query(THREAD *thread, const char *question, Make make) {
    RDNS_TCB *tcb = tcb_of(thread);
    release_buffers(tcb);
    int length = -1;
    byte_t *query =
        question ? make(question, random_identifier(), &length, tcb->current->recursive) : NULL;
    if (query == NULL) {
        raise_exception(length < 0 ? Invalid_Event : Error_Event);
        return;
    }
    tcb->buffer = query;
    tcb->count = static_cast<qbyte>(length);
}

static void make_reverse_query_buffer(THREAD *thread) {
    make_query(thread, tcb_of(thread)->current->dotted_address, rdns_make_query);
}

static void make_ip_query_buffer(THREAD *thread) {
    make_query(thread, tcb_of(thread)->current->host_name, rdns_make_ip_query);
}

static void send_query_to_server(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    if (lsend_write(&sockq, &thread->queue->qid, NULL, NULL, NULL, 0, WRITE_TIMEOUT, tcb->socket,
                    static_cast<dbyte>(tcb->count), tcb->buffer, 0) != 0) {
        raise_exception(Error_Event);
        return;
    }
    tcb->query_size = tcb->count;
    tcb->count = 0;
}

static void wait_for_socket_input(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    dbyte timeout = tcb->current->recursive ? RECURSIVE_INPUT_TIMEOUT : INPUT_TIMEOUT;
    lsend_input(&sockq, &thread->queue->qid, NULL, NULL, NULL, 0, timeout, tcb->socket, 0);
}

// Each datagram is read into an empty block: one that is not the answer
// is dropped whole.
static void read_answer_from_server(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    if (tcb->answer == NULL) tcb->answer = static_cast<byte_t *>(mem_alloc(RDNS_BLOCK_SIZE));
    if (tcb->answer == NULL) {
        raise_exception(Error_Event);
        return;
    }
    tcb->count = 0;
    ssize_t got = read_TCP(static_cast<int>(tcb->socket), tcb->answer, RDNS_BLOCK_SIZE);
    if (got > 0)
        tcb->count = static_cast<qbyte>(got);
    else if (got == 0 || errno == EPIPE || errno == ECONNRESET)
        raise_exception(Sock_Closed_Event);
    else if (errno == EAGAIN || errno == EWOULDBLOCK)
        raise_exception(Sock_Retry_Event);
    else {
        trace("Socket error: %s", strerror(errno));
        raise_exception(Sock_Error_Event);
    }
}

// A datagram that does not answer the query sent, or is not whole, is
// dropped, and the look-up waits again.
static void check_if_answer_is_complete(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    int length = static_cast<int>(tcb->count);
    if (!rdns_same_question(tcb->buffer, static_cast<int>(tcb->query_size), tcb->answer, length) ||
        !rdns_check_answer_size(tcb->answer, length)) {
        tcb->count = 0;
        // Stray datagrams could otherwise keep the first wait going forever.
        arm_timeout_alarm(thread);
        raise_exception(Read_More_Event);
    }
}

static void check_recursive_value(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    the_next_event =
        tcb->current->recursive && !rdns_is_recursive(tcb->answer) ? Invalid_Event : Ok_Event;
}

static void set_new_value_of_recursive(THREAD *thread) {
    RDNS_REQUEST *request = tcb_of(thread)->current;
    request->recursive = FALSE;
    if (request->from_table && request->table_index < RDNS_MAX_SERVERS)
        server_list.recursive[request->table_index] = FALSE;
}

static void clean_previous_request_resource(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    close_look_up_socket(tcb);
    release_buffers(tcb);
}

// --- Look-up: the answer -----------------------------------------------------

static void get_number_of_rr(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    release_results(tcb);
    // No answer holds more records than fit in its bytes.
    int slots = std::min<int>(rdns_get_nbr_rr_result(tcb->answer),
                              static_cast<int>(tcb->count / RDNS_RECORD_MIN));
    if (slots <= 0) return;
    size_t size = sizeof(RDNS_RESULT) * static_cast<size_t>(slots);
    tcb->results = static_cast<RDNS_RESULT *>(mem_alloc(size));
    if (tcb->results == NULL) {
        raise_exception(Error_Event);
        return;
    }
    memset(tcb->results, 0, size);
    tcb->result_count = static_cast<dbyte>(slots);
}

static void get_main_request_type(THREAD *thread) {
    the_next_event = tcb_of(thread)->lookup == RDNS_HOST_NAME ? Host_Name_Event : Ip_Value_Event;
}

// Takes a copy of the request's text as the look-up's; false without memory.
static bool take_text(char **target, const char *text) {
    char *copy = mem_strdup(text);
    if (copy == NULL) return false;
    mem_strfree(target);
    *target = copy;
    return true;
}

static void get_answer_result(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    RDNS_REQUEST *request = tcb->current;
    int found = rdns_read_answer(tcb->answer, static_cast<int>(tcb->count), request,
                                 tcb->tried_names, tcb->results, tcb->result_count);
    release_results(tcb);
    if (!found) {
        // A server that says the look-up's own name does not exist has
        // answered it: no other server is asked.
        const bool own = own_dotted_address(tcb, request) || own_host_name(tcb, request);
        the_next_event = own && rdns_answer_code(tcb->answer) == RDNS_NAME_ERROR
                             ? Not_Found_Event
                             : Name_Server_Event;
        return;
    }
    if (tcb->lookup == RDNS_HOST_NAME) {
        if (!own_dotted_address(tcb, request)) {
            the_next_event = Ip_Value_Event; // a name server's address
            return;
        }
        if (!take_text(&tcb->host_name, request->host_name)) raise_exception(Error_Event);
        the_next_event = Host_Name_Event;
        return;
    }
    if (!own_host_name(tcb, request)) {
        the_next_event = Host_Name_Event; // a name server's address
        return;
    }
    if (!take_text(&tcb->dotted_address, request->dotted_address)) raise_exception(Error_Event);
    tcb->address = request->address;
    the_next_event = Ip_Value_Event;
}

static void create_host_request(THREAD *thread) {
    queue_request_to_found_server(tcb_of(thread), RDNS_HOST_NAME);
}

static void create_ip_request(THREAD *thread) {
    queue_request_to_found_server(tcb_of(thread), RDNS_HOST_IP);
}

static void purge_equivalent_request_from_stack(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    const RDNS_REQUEST *current = tcb->current;
    for (RDNS_REQUEST *request = current->next, *next; request != &tcb->requests; request = next) {
        next = request->next;
        if (request->kind != current->kind) continue;
        bool same = current->kind == RDNS_HOST_IP
                        ? request->host_name && current->host_name &&
                              strcasecmp(request->host_name, current->host_name) == 0
                        : request->dotted_address && current->dotted_address &&
                              strcmp(request->dotted_address, current->dotted_address) == 0;
        if (same) rdns_request_free(request);
    }
}

static void get_next_request(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    if (RDNS_REQUEST *request = tcb->current) {
        // The table is made for the first name: most look-ups never ask a server.
        if (request->host_name && !own_host_name(tcb, request)) {
            if (tcb->tried_names == NULL) tcb->tried_names = sym_create_table();
            if (tcb->tried_names && sym_lookup_symbol(tcb->tried_names, request->host_name) == NULL)
                sym_create_symbol(tcb->tried_names, request->host_name, "");
        }
        rdns_request_free(request);
    }
    tcb->current = first_request(tcb);
    the_next_event = tcb->current ? Ok_Event : End_Event;
    if (tcb->current) arm_timeout_alarm(thread);
}

static void check_request_in_invalid_server_table(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    const char *name = tcb->current->host_name;
    the_next_event = name && tcb->tried_names && sym_lookup_symbol(tcb->tried_names, name)
                         ? Invalid_Event
                         : Ok_Event;
}

// --- Replies -----------------------------------------------------------------

template <class Send> void reply_each(THREAD *thread, Send send) {
    RDNS_TCB *tcb = tcb_of(thread);
    tcb->replied = TRUE;
    for (auto *r = static_cast<RDNS_REQUESTER *>(tcb->requesters.next);
         r != static_cast<void *>(&tcb->requesters); r = r->next)
        send(r);
}

static void send_host_name_value(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    if (tcb->address == 0 && tcb->dotted_address) tcb->address = inet_addr(tcb->dotted_address);
    reply_each(thread, [&](const RDNS_REQUESTER *r) {
        lsend_host_name(&r->reply_to, &thread->queue->qid, NULL, NULL, NULL, 0, tcb->address,
                        tcb->host_name, r->tag);
    });
}

static void send_ip_address_value(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    reply_each(thread, [&](const RDNS_REQUESTER *r) {
        lsend_host_ip(&r->reply_to, &thread->queue->qid, NULL, NULL, NULL, 0, tcb->address,
                      tcb->host_name, r->tag);
    });
}

static void signal_end_of_search(THREAD *thread) {
    reply_failure(thread, HOST_END);
}

static void signal_error(THREAD *thread) {
    reply_failure(thread, HOST_ERROR);
}

static void signal_timeout(THREAD *thread) {
    reply_failure(thread, HOST_TIMEOUT);
}

// --- Ends --------------------------------------------------------------------

static void check_thread_type(THREAD *thread) {
    the_next_event = static_cast<int16_t>(tcb_of(thread)->kind);
}

static void terminate_the_thread(THREAD *thread) {
    RDNS_TCB *tcb = tcb_of(thread);
    mem_strfree(&tcb->dotted_address);
    mem_strfree(&tcb->host_name);
    close_look_up_socket(tcb);
    release_buffers(tcb);
    release_results(tcb);
    while (RDNS_REQUEST *request = first_request(tcb)) rdns_request_free(request);
    tcb->current = NULL;
    while (!list_empty(&tcb->requesters)) mem_free(list_unlink(tcb->requesters.next));
    sym_delete_table(tcb->tried_names);
    tcb->tried_names = NULL;
    the_next_event = TERMINATE_EVENT;
}
