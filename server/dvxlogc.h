// Log cycling for the log agent: when a file falls due under its cycle
// condition, and what each cycle method does with the old file.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldate.h"
#include "utl/utlproc.h"

// Cycle conditions and methods, numbered as "OPEN" may give them by digit.
enum {
    DVXLOG_CYCLE_STARTUP = 0,
    DVXLOG_CYCLE_HOURLY = 1,
    DVXLOG_CYCLE_DAILY = 2,
    DVXLOG_CYCLE_WEEKLY = 3,
    DVXLOG_CYCLE_MONTHLY = 4,
    DVXLOG_CYCLE_MANUAL = 5,
    DVXLOG_CYCLE_SIZE = 6,
    DVXLOG_CYCLE_LINES = 7
};
enum {
    DVXLOG_CYCLE_RENAME = 0,
    DVXLOG_CYCLE_DELETE = 1,
    DVXLOG_CYCLE_MOVE = 2,
    DVXLOG_CYCLE_CONCAT = 3,
    DVXLOG_CYCLE_PROCESS = 4
};

// The index of a condition or method named in any case, or given by its
// digit; -1 when there is none.
int dvxlog_cycle_when(const char *name);
int dvxlog_cycle_how(const char *name);
// A decimal field of "OPEN"; empty, negative and non-numeric texts give 0.
long dvxlog_cycle_number(const char *text);

// The moment the next cycle falls due under the condition, seen at today and
// now (HHMMSSCC): the cycle time's hour and minute, the cycle day a weekday
// (weekly) or day of the month (monthly). Conditions without a timed cycle
// give today and the present hour and minute. 0, or -1 for an unknown
// condition (nothing stored).
int dvxlog_next_cycle(int when, LONG_TIME cycle_time, long cycle_day, LONG_DATE today,
                      LONG_TIME now, LONG_DATE *date, LONG_TIME *time);
// TRUE once today and now have reached the moment.
Bool dvxlog_cycle_due(LONG_DATE date, LONG_TIME time, LONG_DATE today, LONG_TIME now);

// The methods' work on the old file, which must exist. Each failure goes to
// the operator queue as "ERROR" texts and leaves the file where it was.
//   rename: to the argument picture expanded and placed in the directory,
//           or the first free "_NNN" form of that name;
//   move:   into the argument directory under the file's own last name (or
//           its first free "_NNN" form);
//   concat: appended to the argument picture expanded, then deleted.
void dvxlog_rename_old(const char *file, const char *directory, const char *argument,
                       const QUEUE_ID *operq);
void dvxlog_move_old(const char *file, const char *argument, const QUEUE_ID *operq);
void dvxlog_concat_old(const char *file, const char *argument, const QUEUE_ID *operq);
// process: renames the file to its first "_NNN" form that begins no name
// in its directory (so that the names a command makes by adding to it,
// "x.log_000.gz" say, are free too) and starts the command on that name
// without waiting. The command is split into words, each word expanded as
// a picture with "%f" standing for the name as it is. What the command
// writes is kept. The child, or 0; *set_aside is FALSE when the file kept
// its name (nothing started then).
PROCESS dvxlog_process_old(const char *file, const char *argument, const QUEUE_ID *operq,
                           Bool *set_aside);
// Releases every child of the process method that has ended. One that
// failed is told to its operator queue, "Command '<command>' failed with
// status <n>" (or "was ended by a signal") as "ERROR"; then each line it
// wrote, as "ERROR" after a failure and as "INFO" otherwise.
void dvxlog_reap_children(void);

// Sends the formatted text and then the text of the system error as two
// "ERROR" texts to the queue.
void dvxlog_report_failure(const QUEUE_ID *operq, int error, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
