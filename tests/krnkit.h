// Shared helpers for tests that drive the kernel step by step.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "krn/krnlib.h"

namespace testkit {

// Turns the kernel until done says so; false when it still does not hold
// after the given time, or once the kernel loop has ended without it.
inline bool run_kernel_until(const std::function<bool()> &done, int seconds = 20) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        if (!krn_exec_step()) {
            if (!krn_active()) return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

// The dialog of a declared agent, read back from its tables for a dump.
inline AGENT_DIALOG agent_dialog(const AGENT *agent) {
    return AGENT_DIALOG{
        .nextst = agent->nextst_tbl,
        .action = agent->action_tbl,
        .offset = agent->offset_tbl,
        .vector = agent->vector_tbl,
        .module = agent->module_tbl,
        .module_name = agent->mname_tbl,
        .state_name = agent->sname_tbl,
        .event_name = agent->ename_tbl,
        .nbr_states = agent->nbr_states,
        .nbr_events = agent->nbr_events,
        .nbr_modules = agent->nbr_modules,
        .nbr_actions = 0,
        .row_width = 0,
        .defaults_state = agent->defaults_state,
    };
}

} // namespace testkit
