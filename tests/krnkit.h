// Shared helpers for tests that drive the kernel step by step, and for the
// tests of message decoders.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "krn/krnlib.h"
#include "krn/krnmsgdef.h"
#include "tests/testkit.h"
#include "utl/utldlg.h"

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

// The agent's dialog, read back from its tables, is the golden dump (a file
// in the calling test's data). The agent's record, or NULL (a failure) when
// no agent has the name.
inline const AGENT *expect_dialog_as_golden(const char *name, const char *golden,
                                            const char *caller = __builtin_FILE()) {
    const AGENT *agent = agent_lookup(name);
    EXPECT_NE(agent, nullptr) << name;
    if (agent) {
        EXPECT_EQ(dialog_dump(agent_dialog(agent)), read_golden(golden, caller));
    }
    return agent;
}

// What an agent's start-up leaves, for expect_started.
struct AgentStart {
    const char *name;                       // as the agent declares it
    int threads;                            // running once it has started
    int max_threads;                        // its limit, 0 for none
    std::vector<const char *> thread_names; // each one there ("": the unnamed one)
    const char *golden = nullptr;           // its dialog's dump, or NULL: not compared
    int (*init)(void) = nullptr;            // when set, called twice first: both return 0
    int priority = 100;
};

// The agent as its start-up should leave it, started twice when the start-up
// is given (the second finds it and does nothing): its name, thread counts
// and priority, each thread named and its dialog. The agent's record, or
// NULL (a failure) when there is none.
inline const AGENT *expect_started(const AgentStart &start, const char *caller = __builtin_FILE()) {
    if (start.init) {
        EXPECT_EQ(start.init(), 0) << start.name;
        EXPECT_EQ(start.init(), 0) << start.name << ", started again";
    }
    const AGENT *agent = agent_lookup(start.name);
    if (agent == nullptr) {
        ADD_FAILURE() << "no agent " << start.name;
        return nullptr;
    }
    if (start.golden) expect_dialog_as_golden(start.name, start.golden, caller);
    EXPECT_STREQ(agent->name, start.name);
    EXPECT_EQ(agent->cur_threads, start.threads) << start.name;
    EXPECT_EQ(agent->max_threads, start.max_threads) << start.name;
    EXPECT_EQ(agent->priority, start.priority) << start.name;
    for (const char *thread : start.thread_names)
        EXPECT_NE(thread_lookup(start.name, thread), nullptr)
            << start.name << " has no thread \"" << thread << '"';
    return agent;
}

// Decodes the first size bytes of body from a copy of exactly that size (NULL
// for none), so that the sanitizer build shows a read past it.
template <class Record>
int decode_copy(krn::msg::decoder<Record> decode, const byte_t *body, size_t size,
                Record **record) {
    const std::vector<byte_t> copy(body, body + size);
    return decode(copy.empty() ? nullptr : copy.data(), size, record);
}

// The decoder refuses the body, leaving no record.
template <class Record>
void expect_refused(krn::msg::decoder<Record> decode, const byte_t *body, size_t size) {
    Record stale{};
    Record *record = &stale;
    EXPECT_EQ(decode_copy(decode, body, size, &record), -1);
    EXPECT_EQ(record, nullptr);
}

// A body made by a put_ function decodes whole and with a byte after it;
// every shorter piece of it is refused.
template <class Record>
void expect_only_whole_body_decodes(krn::msg::decoder<Record> decode,
                                    krn::msg::releaser<Record> release, const byte_t *body,
                                    size_t size) {
    for (size_t piece = 0; piece < size; piece++) {
        SCOPED_TRACE("first " + std::to_string(piece) + " of " + std::to_string(size) + " bytes");
        expect_refused(decode, body, piece);
    }
    std::vector<byte_t> longer(body, body + size);
    longer.push_back(0xEE);
    Record *record = nullptr;
    EXPECT_EQ(decode_copy(decode, longer.data(), longer.size(), &record), 0);
    EXPECT_NE(record, nullptr);
    release(&record);
}

} // namespace testkit
