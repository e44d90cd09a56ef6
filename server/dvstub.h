// Stand-in agents: the neighbours of the web server that are not built
// yet, declared under their own names with their own methods so that
// everyone who sends to them finds them, and so that they can be replaced
// one by one by the real agents.
//
// A stand-in agent has one thread, "main", and one state. "WSX_REQUEST" is
// answered with "WSX_ERROR" 17 (501 Not implemented), "SHUTDOWN" ends the
// thread, and every other method is accepted and dropped. Nothing else
// happens: no port is opened, no child started, no service agent needed.
#pragma once

#include <cstddef>

struct STUB_METHOD {
    const char *name; // external event name
    int priority;     // method priority
};

// Declares the agent (priority 100, at most max_threads threads, 0 for no
// limit) with the methods and creates its thread "main". 0, also when the
// agent exists already; -1 when it cannot be declared.
int stub_agent_init(const char *agent_name, int max_threads, const STUB_METHOD *methods,
                    size_t count);

template <size_t N>
int stub_agent_init(const char *agent_name, int max_threads, const STUB_METHOD (&methods)[N]) {
    return stub_agent_init(agent_name, max_threads, methods, N);
}
