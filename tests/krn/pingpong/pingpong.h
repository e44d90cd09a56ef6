// krnpingpong: a test program that shows the kernel in a real process.
// Two agents play ping-pong through the kernel while a third stands in for
// the socket agent's wait; the operator agent prints their reports.
#pragma once

#include "krn/krnlib.h"

enum class Mode { normal, halt, loop, crash };

struct Options {
    long rounds = 3; // 0: endless and silent
    Mode mode = Mode::normal;
};
extern Options options;

int ping_init(void);
int pong_init(void);
int idle_init(void);

// What every agent here does on SHUTDOWN: say so and end the thread.
void say_shutdown(const char *agent, const THREAD *thread);
// Sends a report line to the operator.
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Declares the common agent settings and methods; the agent, or NULL.
AGENT *declare_player(const char *name, const AGENT_DIALOG &dialog, MODULE_FN initialise,
                      int priority, const char *event, int16_t event_number,
                      int16_t shutdown_event);
