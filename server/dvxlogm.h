// Message codecs of the log agent, and the names of its events. The
// functions follow krn/krnmsg.h (records, put_, get_, decode_, free_ and
// lsend_), from the dvxlog_ table below.
//
// "PUT", "CYCLE", "CLEAR" and "CLOSE" are named by krn/krnmsg.h already,
// since the operator agent and the console build them by hand; this header
// adds "SET_RDNS", "OPEN" and "LOG".
//
// The signals' senders return event_send's result like every other sender.
//
// "LOG" carries the bytes sent in 64 bits, so that a download of more than
// 4 GB is logged as it was; no file or peer reads the body.
#pragma once

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krnmsgdef.h"

// clang-format off
#define DVXLOG_MSG_CODECS(CODEC)                                                                   \
    CODEC(dvxlog_set_rdns, DVXLOG_SET_RDNS, "ssBB",                                                \
          ((s, primary_server), (s, secondary_server), (B, recursive), (B, debug)),                \
          (SET_RDNS, set_rdns))                                                                    \
    CODEC(dvxlog_open, DVXLOG_OPEN, "ssssssssssB",                                                 \
          ((s, log_directory), (s, file_name), (s, format), (s, cycle_when), (s, cycle_how),       \
           (s, cycle_time), (s, cycle_day), (s, cycle_size), (s, cycle_lines),                     \
           (s, cycle_argument), (B, translate)),                                                   \
          (OPEN, open))                                                                            \
    CODEC(dvxlog_log, DVXLOG_LOG, "ssssssssqQqsssss",                                              \
          ((s, client_address), (s, server_address), (s, user), (s, service), (s, request),        \
           (s, query), (s, method), (s, status), (q, bytes_received), (Q, bytes_sent),             \
           (q, duration), (s, referer), (s, user_agent), (s, from_header), (s, file),              \
           (s, virtual_host)),                                                                     \
          (LOG, log))                                                                              \
    CODEC(dvxlog_put, DVXLOG_PUT, "s", ((s, text)),                                                \
          (PUT, put))

#define DVXLOG_MSG_SIGNALS(SIGNAL)                                                                 \
    SIGNAL(CYCLE, cycle)                                                                           \
    SIGNAL(CLEAR, clear)                                                                           \
    SIGNAL(CLOSE, close)
// clang-format on

inline constexpr char SET_RDNS[] = "SET_RDNS";
inline constexpr char OPEN[] = "OPEN";
inline constexpr char LOG[] = "LOG";

// The kernel's declarations without the event-name constants.
#define DVXLOG_MSG_DECLARE_SENDER(name, NAME, format, fields, EVENT, event)                        \
    int lsend_##event(                                                                             \
        KRN_MSG_EVENT_PARAMS KRN_MSG_FOR_FIELDS(KRN_MSG_F_PARAM, KRN_MSG_UNPAREN fields));
#define DVXLOG_MSG_DECLARE_CODEC(name, NAME, format, fields, ...)                                  \
    KRN_MSG_DECLARE_CODEC(name, NAME, format, fields)                                              \
    KRN_MSG_FOR_EVENTS(DVXLOG_MSG_DECLARE_SENDER, (name, NAME, format, fields), __VA_ARGS__)
#define DVXLOG_MSG_DECLARE_SIGNAL(EVENT, event) int lsend_##event(KRN_MSG_EVENT_PARAMS);

DVXLOG_MSG_CODECS(DVXLOG_MSG_DECLARE_CODEC)
DVXLOG_MSG_SIGNALS(DVXLOG_MSG_DECLARE_SIGNAL)
