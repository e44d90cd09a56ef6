// Assertions, the basic scalar types and the system name.
#pragma once

#include <cstdint>

// A 16-bit Boolean, as stored in the system's records and flags.
typedef int16_t Bool;
#ifndef TRUE
#define TRUE  1
#define FALSE 0
#endif

typedef uint8_t byte_t;
typedef uint16_t dbyte;
typedef uint32_t qbyte;

// Flushes standard output, reports the failed check on standard error and aborts.
[[noreturn]] void sys_assert(const char *file, unsigned line);

// The system-type text the FTP server gives for SYST.
const char *sys_name(void);

// Every module defines `static const char module_name[] = "<module>";` and
// checks its preconditions with sys_check, which names that module and line.
#define sys_check(cond) ((cond) ? (void)0 : sys_assert(module_name, __LINE__))
