/*
 * Registers an agent with a single thread and gives it a way to print: text is formatted locally,
 * then sent as an INFO message to the operator thread's queue.
 */
#include <cstdarg>
#include <cstdio>

#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "tests/krn/pingpong/pingpong.h"
#include "utl/utlexdr.h"

Options options;

void report(const char *format, ...) {
    // Longer text is cut to 255 characters plus the terminator.
    char line[256];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    THREAD *operator_thread = thread_lookup("krnoper", "");
    // Passing the text through "%s" keeps a percent sign in it from being formatted twice. Without
    // an operator thread the line is dropped.
    if (operator_thread != NULL) sendfmt(&operator_thread->queue->qid, INFO, "%s", line);
}

void say_shutdown(const char *agent, const THREAD *thread) {
    dbyte value = 0;
    // A body shorter than two bytes is not decoded, so 0 is reported.
    if (thread->event->body_size >= 2) exdr_read(thread->event->body, "w", &value);
    report("%s: SHUTDOWN %u", agent, value);
}

// NULL means the name was already taken, the definition failed or the thread could not be created.
AGENT *declare_player(const char *name, const AGENT_DIALOG &dialog, MODULE_FN initialise,
                      int priority, const char *event, int16_t event_number,
                      int16_t shutdown_event) {
    if (agent_lookup(name) != NULL) return NULL;
    // SHUTDOWN goes before anything else waiting on the queue.
    const METHOD_ROW methods[] = {{SHUTDOWN, shutdown_event, 255}, {event, event_number, 100}};
    AGENT *agent = agent_define(name, dialog, initialise, 0, 1, priority, methods);
    if (agent == NULL) return NULL;
    krnoper_init();
    return thread_create(name, "") ? agent : NULL;
}
