/*
 * Turns pipe definitions held in XML into create requests to the transfer agent, one for each
 * named instance. krnpipe_init defines the agent, fills the service queues and starts one thread;
 * from then on the rows in krnpipe_dlg.h choose which of the static modules below run. The parsed
 * file stays in tree between wake-ups, because the refresh compares against it and the pipes are
 * made from it. Start-up and reload share create_pipes, so both apply the same checks and report
 * the same errors.
 */
#include "krn/krnpipe.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "krn/krnpipe_dlg.h"
#include "krn/krntime.h"
#include "krn/krntran.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "utl/utlxml.h"
#include "utl/utlxmll.h"

static const char module_name[] = "krnpipe";

using namespace krnpipe_dlg;

namespace {

constexpr char AGENT_NAME[] = "KRNPIPE";
constexpr char SEARCH_PATH[] = "PATH";
enum : qbyte { SLEEP_CSECS = 1000 };
constexpr long MAX_RATE = 0x7FFFFFFF;

std::string pipe_file; // as given to the first krnpipe_init
XML_NODE *tree = NULL; // the loaded definitions
// Filled in by service_start in krnpipe_init, so they hold before the agent's thread is created.
QUEUE_ID operq, tranq, timeq;

// The item itself counts: it is returned when it has a name, otherwise the first named sibling
// after it, or NULL at the end.
XML_NODE *element_from(XML_NODE *item) {
    while (item && xml_item_name(item) == NULL) item = xml_next_sibling(item);
    return item;
}

// A NULL parent gives NULL, so create_pipes does nothing when no tree is loaded or the file has no
// definitions.
XML_NODE *first_element(XML_NODE *parent) {
    return parent ? element_from(xml_first_child(parent)) : NULL;
}

XML_NODE *next_element(XML_NODE *item) {
    return element_from(xml_next_sibling(item));
}

// An attribute's value as a decimal number; text that is not one counts as 0.
long number_attr(XML_NODE *item, const char *name, const char *deflt) {
    return strtol(xml_get_attr_ic(item, name, deflt, TRUE), NULL, 10);
}

// Bytes per second: rate times units in 64 bits, at most 2^31 - 1; 0 when
// the product is not positive.
qbyte pipe_rate(long rate, long units) {
    long product = 0;
    if (rate <= 0 || units <= 0) return 0;
    // The signs are checked first, so an overflow can only be upwards and the cap is right for it.
    // RATE 2 with UNITS 1024 gives 2048; 3000000 times 1024 is capped.
    if (__builtin_mul_overflow(rate, units, &product) || product > MAX_RATE) return MAX_RATE;
    return static_cast<qbyte>(product);
}

void create_pipes(THREAD *thread) {
    const QUEUE_ID *self = &thread->queue->qid;
    // Three levels are walked: the outermost element, its definitions, and their instances.
    // Element names are not checked, only positions and attributes.
    XML_NODE *top = first_element(tree);
    for (XML_NODE *definition = first_element(top); definition;
         definition = next_element(definition)) {
        const char *name = xml_get_attr_ic(definition, "NAME", NULL, TRUE);
        if (name == NULL) {
            sendfmt(&operq, ERROR, "krnpipe: syntax error in '%s' - no NAME", pipe_file.c_str());
            continue;
        }
        const long rate = number_attr(definition, "RATE", "0");
        const long units = number_attr(definition, "UNITS", "1");
        long input = number_attr(definition, "INRATE", "0");
        long output = number_attr(definition, "OUTRATE", "0");
        // A missing or zero rate for one direction takes RATE. With RATE 2, UNITS 1024 and INRATE
        // 5 the pipe gets 5120 in and 2048 out. A negative value does not fall back, so pipe_rate
        // makes it 0 and the definition is refused.
        if (input == 0) input = rate;
        if (output == 0) output = rate;
        const qbyte input_rate = pipe_rate(input, units);
        const qbyte output_rate = pipe_rate(output, units);
        // A rate of 0 (or below) would let nothing through the pipe.
        if (input_rate == 0 || output_rate == 0) {
            sendfmt(&operq, ERROR, "krnpipe: pipe '%s' badly defined", name);
            continue;
        }
        for (XML_NODE *instance = first_element(definition); instance;
             instance = next_element(instance)) {
            const char *instance_name = xml_get_attr_ic(instance, "NAME", NULL, TRUE);
            if (instance_name == NULL)
                sendfmt(&operq, ERROR, "krnpipe: pipe '%s' instance has no name", name);
            else
                lsend_pipe_create(&tranq, self, NULL, NULL, NULL, 0, instance_name, input_rate,
                                  output_rate);
        }
    }
}

void drop_tree(void) {
    if (tree) xml_free(tree);
    tree = NULL;
}

} // namespace

// The initialiser belongs to no transition, so the dialog does not list it.
static void initialise_the_thread(THREAD *thread);

int krnpipe_init(const char *filename) {
    sys_check(filename != NULL);
    if (agent_lookup(AGENT_NAME) != NULL) return 0;
    static const METHOD_ROW methods[] = {{SHUTDOWN, Shutdown_Event, 0},
                                         {TIME_ALARM, Timer_Event, 50}};
    if (agent_define(AGENT_NAME, tables, initialise_the_thread, 0, 1, 100, methods) == NULL)
        return -1;
    static const SERVICE_ROW services[] = {
        {krnoper_init, "krnoper", &operq},
        {krntran_init, "krntran", &tranq},
        {krntime_init, "krntime", &timeq},
    };
    if (service_start(services) != 0) return -1;

    pipe_file = filename;
    drop_tree();
    // Frees a tree still loaded when the kernel ends. After Drop_Pipe_Definitions it finds NULL
    // and does nothing.
    krn_atexit(drop_tree);
    return thread_create(AGENT_NAME, "") ? 0 : -1;
}

// Supplies the event that takes the thread out of After_Init.
static void initialise_the_thread(THREAD *) {
    the_next_event = Ok_Event;
}

// A file missing or broken at start-up ends the agent: no pipes until the
// server is started again.
static void load_pipe_definitions(THREAD *) {
    const char *name = pipe_file.c_str();
    if (file_where('r', SEARCH_PATH, name, NULL) == NULL) {
        // Kept across sendfmt, which may change errno before senderr reports the reason.
        const int error = errno;
        sendfmt(&operq, ERROR, "krnpipe: '%s' not found", name);
        errno = error;
        senderr(&operq);
        raise_exception(Exception_Event);
        return;
    }
    // Loaded into a local first, so tree is set only by a load that succeeded and a partial result
    // is freed here.
    XML_NODE *root = NULL;
    if (xml_load_file(&root, SEARCH_PATH, name, FALSE) != 0) {
        sendfmt(&operq, ERROR, "krnpipe: error in '%s': %s", name, xml_error());
        if (root) xml_free(root);
        raise_exception(Exception_Event);
        return;
    }
    tree = root;
}

static void create_transfer_pipes(THREAD *thread) {
    create_pipes(thread);
}

// Both working rows end with this module, so the next alarm is requested only after the pipes have
// been dealt with.
static void sleep_for_a_while(THREAD *thread) {
    lsend_alarm(&timeq, &thread->queue->qid, NULL, NULL, NULL, 0, 0, SLEEP_CSECS, 0, NULL);
}

// A changed file that loads replaces every pipe; one that does not load
// leaves the pipes as they are.
static void reload_pipes_if_changed(THREAD *thread) {
    if (tree == NULL || !xml_refresh(&tree)) return;
    // Must go before the create requests on the same queue, or the new pipes would be cleared too.
    lsend_clear_pipes(&tranq, &thread->queue->qid, NULL, NULL, NULL, 0);
    create_pipes(thread);
}

static void drop_pipe_definitions(THREAD *) {
    drop_tree();
}

static void terminate_the_thread(THREAD *) {
    the_next_event = TERMINATE_EVENT;
}
