// The log agent: one thread per log file, named by the file's full path and
// created by its senders. A thread opens its file on "OPEN", writes one line
// per "LOG" by the file's template and each "PUT" as it stands, and cycles
// the file by time, size or line count, or on "CYCLE" and "CLEAR". With
// "translate" on, each line waits for the resolver's name of its client
// address, and what arrives meanwhile is parked so that order is kept.
// "SET_RDNS" sets the resolver's name servers for the whole process. Its
// messages are those of server/dvxlogm.h.
//
// Lines bound for a regular file are written together while more lines are
// queued for the thread: a line waits in memory only until the thread runs
// out of queued lines (or its buffer fills), and before the file is closed,
// cycled or cleared, before a host-name look-up and when the kernel ends.
// A line reaches the file whole or not at all; the operator hears once
// when writing fails ("Could not write '<file>' - <reason>") and how many
// lines were lost once it works again.
#pragma once

#include "krn/krnlib.h"
#include "server/dvxlogm.h"
#include "server/krnhttpl_set.h"
#include "utl/utldate.h"
#include "utl/utlproc.h"
#include "utl/utlsymb.h"

// A piece of a compiled template: a stretch of its text, then the request
// variable that follows it (none after the last piece).
struct DVXLOG_PIECE {
    size_t start;  // where the text begins in the compiled template
    size_t length; // its bytes
    int variable;  // the variable's number; -1 ends the template
};

// A log thread's context block. The console sums the first two fields of
// every thread, so they stay first and keep their meaning.
struct DVXLOG_TCB {
    qbyte bytes_written; // bytes in the file: its size when opened, plus each line since
    qbyte lines_written; // lines in the file, counted the same way
    DVXLOG_OPEN_RECORD *open_record; // the last "OPEN"
    DVXLOG_LOG_RECORD *log_record;   // the "LOG" being written (log_view); NULL between requests
    DVXLOG_LOG_RECORD log_view;      // its fields, in the event's body or in log_body
    byte_t *log_body;                // tracked: a look-up's copy of the body; NULL until needed
    size_t log_body_room;            // bytes log_body holds
    int file;                        // the open log file; -1 when closed
    char *file_name;                 // full path of the file; NULL before the first "OPEN"
    const char *line_template;       // a built-in template or the open record's format
    char *compiled;            // the template, environment values in, request variables marked
    DVXLOG_PIECE *pieces;      // tracked: compiled cut at its marks; NULL with it
    size_t template_ends;      // line ends in compiled's own text
    Bool xml_values;           // values escaped for XML (LML, XLML), else with "\"
    char *resolved_name;       // host name of the current "LOG"; NULL when none
    Bool translate;            // resolve the client address before writing
    int32_t cycle_when;        // condition, DVXLOG_CYCLE_STARTUP...
    int32_t cycle_how;         // method, DVXLOG_CYCLE_RENAME...
    LONG_DATE next_cycle_date; // when a timed cycle is next due
    LONG_TIME next_cycle_time;
    int32_t cycle_limit;     // kilobytes for "size", lines for "lines"
    PROCESS cycle_process;   // the last "process" command started; 0 when none
    SYMBOL_TABLE *variables; // the environment, names in upper case
    QUEUE *parked;           // events parked while a host name is looked up; no limit
    Bool alarm_armed;        // a check alarm is on its way to this thread
    Bool keep_file;          // the cycle could not set the old file aside: reopen appending
    Bool buffered;           // a regular file: a line may wait for the lines queued behind it
    char *pending;           // tracked: lines not yet written, in order; NULL until needed
    size_t pending_size;     // bytes in it
    size_t pending_ends;     // line ends in them
    size_t lines_lost;       // lines no write could take since the last one that went whole
};

// Declares the agent and starts the timer, operator and resolver agents it
// talks to; 0, or -1 when that fails. Creates no thread.
int dvxlog_init(void);

// The line template of a built-in format ("CLF", "CLFX", "MS", "LML",
// "XLML" and the older "XCLF") named in any case, or NULL.
const char *dvxlog_format_line(const char *name);

// -- Log targets -------------------------------------------------------------
// How the agents that write logs open and close them, so that none of them
// needs to know how the log agent names and makes its threads.

// The agent's name, by which the operator finds a log thread.
inline constexpr char DVXLOG_AGENT[] = "dvxlog";

// Where a log file is and how its lines are written and cycled: what "OPEN"
// carries.
struct DVXLOG_TARGET {
    const char *log_directory;
    const char *file_name;
    const char *format; // NULL: the plain lines of the server log
    const char *cycle_when;
    const char *cycle_how;
    const char *cycle_time;
    const char *cycle_day;
    const char *cycle_size;
    const char *cycle_lines;
    const char *cycle_argument;
    Bool translate; // resolve client addresses into host names
};

// The name servers a target's thread is to use: what "SET_RDNS" carries.
struct DVXLOG_SERVERS {
    const char *primary;
    const char *secondary;
    Bool recursive;
    Bool debug;
};

// The full name of the log file, which also names its thread: a static
// buffer, valid until the next call.
const char *dvxlog_file_name(const char *log_directory, const char *file_name);

// The target of a log file's settings, in log_directory, with the format
// (NULL for the server log) and translation given. Its texts are the
// settings' own.
DVXLOG_TARGET dvxlog_target(const char *log_directory, const LOG_SETTINGS *log, const char *format,
                            Bool translate);

// Opens the target: its log directory is made (mode 0755) when it is not
// there, and its file's thread (the one that has the file, else a new one;
// *created, when given, says which) is sent the name servers when given,
// then "OPEN". The thread's queue, or the null queue when no thread
// could be made (nothing is then sent).
QUEUE_ID dvxlog_open_target(const QUEUE_ID *sender, const DVXLOG_TARGET *target,
                            const DVXLOG_SERVERS *servers, Bool *created);

// Closes the target's file; its thread ends once it has written what it
// holds. -1 when the thread is gone.
int dvxlog_close_target(const QUEUE_ID *sender, const QUEUE_ID *target);
