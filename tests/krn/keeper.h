// What the kernel tests share: a keeper agent, which hands every message it
// declares to the test's keep_message and ends on "SHUTDOWN" where the test
// wants, and a clock the test moves by whole seconds.
//
// A test that includes this defines static void keep_message(THREAD *).
#pragma once

#include <ctime>
#include <initializer_list>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "utl/utldlg.h"

#define KEEPER_STATES(X) X(After_Init) X(Defaults)
#define KEEPER_EVENTS(X) X(Message_Event) X(Shutdown_Event)
#define KEEPER_MODULES(X)                                                                          \
    X(Keep_Message, keep_message) X(Stop_Keeper, stop_keeper)

DIALOG_DECLARE(keeper_dlg, MODULE_FN, KEEPER_STATES, KEEPER_EVENTS, KEEPER_MODULES)

namespace {
namespace keeper_dlg {
// clang-format off
constexpr Row rows[] = {
    {Defaults, Message_Event,  {Keep_Message}, Defaults},
    {Defaults, Shutdown_Event, {Stop_Keeper},  Defaults},
};
// clang-format on
constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;
} // namespace keeper_dlg

// Declares a keeper agent, whose threads are made by whoever needs them:
// each of the methods comes to keep_message, "SHUTDOWN" ends a thread when
// shutdown is keeper_dlg::Shutdown_Event and is dropped when it is
// NO_EVENT. The agent, or NULL.
inline AGENT *keeper_agent(const char *name, std::initializer_list<const char *> methods,
                           int16_t shutdown) {
    std::vector<METHOD_ROW> rows;
    for (const char *method : methods) rows.push_back({method, keeper_dlg::Message_Event, 0});
    rows.push_back({SHUTDOWN, shutdown, 0});
    return agent_define(
        name, keeper_dlg::tables, [](THREAD *) {}, 0, 0, 100, rows.data(), rows.size());
}

// Declares a keeper agent and creates its thread. The thread, or NULL.
inline THREAD *keeper(const char *name, std::initializer_list<const char *> methods,
                      int16_t shutdown, const char *thread_name = "") {
    if (keeper_agent(name, methods, shutdown) == NULL) return NULL;
    return thread_create(name, thread_name);
}

// The clock that krn_set_clock(fake_clock) gives the kernel.
inline time_t fake_now = 0;
inline void fake_clock(timespec *now) {
    now->tv_sec = fake_now;
    now->tv_nsec = 0;
}

} // namespace

static void stop_keeper(THREAD *) {
    the_next_event = TERMINATE_EVENT;
}
