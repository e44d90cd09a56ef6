#include "krn/krnoper.h"

#include <cstring>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krnoper_dlg.h"
#include "utl/utlcons.h"
#include "utl/utlexdr.h"

static const char module_name[] = "krnoper";

using namespace krnoper_dlg;

namespace {

enum { TEXT_MAX = 1024 };

char text[TEXT_MAX + 1];  // the text being printed
Bool enabled = TRUE;      // FALSE silences the console and the log copy
QUEUE_ID log_target = {}; // the server log's thread, once named

// Prints the text as one console line and copies it to the server log.
void send_text(void) {
    if (!enabled) return;
    if (log_target.ident != 0)
        event_send(&log_target, NULL, PUT, reinterpret_cast<const byte_t *>(text), strlen(text) + 1,
                   NULL, NULL, NULL, 0);
    coputs(text);
}

// A text body is taken by its size, at most TEXT_MAX bytes, up to any NUL.
void take_text(const EVENT *event) {
    size_t size = event->body_size < size_t(TEXT_MAX) ? event->body_size : size_t(TEXT_MAX);
    if (size > 0) memcpy(text, event->body, size);
    text[size] = '\0';
}

} // namespace

// The initialiser belongs to no transition, so the dialog does not list it.
static void initialise_the_thread(THREAD *);

int krnoper_init(void) {
    if (agent_lookup(module_name) != NULL) return 0;
    static const METHOD_ROW methods[] = {
        {SHUTDOWN, Shutdown_Event, 100}, {"SET_LOG", Log_Event, 100}, {ERROR, Error_Event, 100},
        {WARNING, Warning_Event, 100},   {INFO, Info_Event, 100},     {DISABLE, Disable_Event, 100},
        {ENABLE, Enable_Event, 100},
    };
    if (agent_define(module_name, tables, initialise_the_thread, 0, 1, 200, methods) == NULL)
        return -1;

    THREAD *thread = thread_create(module_name, "");
    if (thread == NULL) return -1;
    krn_set_console(&thread->queue->qid);
    enabled = TRUE;
    log_target = {};
    return 0;
}

static void initialise_the_thread(THREAD *) {
    console_set_mode(1);
    the_next_event = Ok_Event;
}

static void enable_console_messages(THREAD *) {
    enabled = TRUE;
}

static void disable_console_messages(THREAD *) {
    enabled = FALSE;
}

static void use_specified_log_queue(THREAD *thread) {
    KRN_OPER_LOG_RECORD *request = NULL;
    if (decode_krn_oper_log(thread->event->body, thread->event->body_size, &request) == 0) {
        THREAD *log_thread = thread_lookup(request->agent_name, request->thread_name);
        if (log_thread != NULL) log_target = log_thread->queue->qid;
    }
    free_krn_oper_log(&request);
}

// The level is not printed: errors, warnings and information look alike.
static void signal_error_message(THREAD *thread) {
    take_text(thread->event);
    send_text();
}

static void signal_warning_message(THREAD *thread) {
    signal_error_message(thread);
}

static void signal_info_message(THREAD *thread) {
    signal_error_message(thread);
}

static void signal_shutdown_in_progress(THREAD *thread) {
    dbyte value = 0;
    if (exdr_fits(thread->event->body, thread->event->body_size, "w"))
        exdr_read(thread->event->body, "w", &value);
    static const struct {
        dbyte value;
        const char *reason;
    } reasons[] = {{1, "-- interrupted"}, {2, "-- terminated"}, {3, "-- segment violation"}};
    if (value == 5) return; // a requested shut-down is not news
    const char *reason = "-- unknown signal";
    for (const auto &r : reasons)
        if (r.value == value) reason = r.reason;
    snprintf(text, sizeof text, "%s", reason);
    send_text();
}

static void terminate_the_thread(THREAD *) {
    the_next_event = TERMINATE_EVENT;
}
