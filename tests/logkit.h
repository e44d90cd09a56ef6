// A stand-in for the log agent, for tests of the code that opens log
// targets: a keeper agent declared as "dvxlog" whose threads, made by the
// code under test (one per log file, named by it), keep each SET_RDNS, OPEN
// and CLOSE they receive in log_events, the bodies' fields decoded.
//
// It defines the keeper's keep_message: a test that includes this keeps no
// messages of its own.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "krn/krnlib.h"
#include "server/dvxlogm.h"
#include "tests/krn/keeper.h"

namespace {

// One event as a log thread received it.
struct LogEvent {
    std::string thread; // the log thread's name
    QUEUE_ID sender;
    std::string event;
    // SET_RDNS and OPEN: the body's fields in its order ("1"/"0" for flags).
    std::vector<std::string> fields;
};

// What the log threads received, oldest first; a test empties it.
inline std::vector<LogEvent> log_events;

// Declares the stand-in in the running kernel; the agent, or NULL.
inline AGENT *declare_log_keeper() {
    return keeper_agent("dvxlog", {SET_RDNS, OPEN, CLOSE}, NO_EVENT);
}

// The events one log thread received, oldest first.
inline std::vector<LogEvent> log_events_of(const std::string &thread) {
    std::vector<LogEvent> found;
    for (const LogEvent &event : log_events)
        if (event.thread == thread) found.push_back(event);
    return found;
}

inline const char *log_flag(Bool value) {
    return value ? "1" : "0";
}

} // namespace

static void keep_message(THREAD *thread) {
    const EVENT *event = thread->event;
    LogEvent kept{thread->name, event->sender, event->name, {}};
    if (kept.event == SET_RDNS) {
        DVXLOG_SET_RDNS_RECORD *rdns = nullptr;
        ASSERT_EQ(get_dvxlog_set_rdns(event->body, &rdns), 0);
        kept.fields = {rdns->primary_server, rdns->secondary_server, log_flag(rdns->recursive),
                       log_flag(rdns->debug)};
        free_dvxlog_set_rdns(&rdns);
    } else if (kept.event == OPEN) {
        DVXLOG_OPEN_RECORD *open = nullptr;
        ASSERT_EQ(get_dvxlog_open(event->body, &open), 0);
        kept.fields = {open->log_directory,  open->file_name,          open->format,
                       open->cycle_when,     open->cycle_how,          open->cycle_time,
                       open->cycle_day,      open->cycle_size,         open->cycle_lines,
                       open->cycle_argument, log_flag(open->translate)};
        free_dvxlog_open(&open);
    } else {
        EXPECT_EQ(event->body_size, 0u) << kept.event;
    }
    log_events.push_back(kept);
}
