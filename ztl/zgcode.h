// The template engine's entry: one run of a ZTL script over an XML data
// tree, and where the script's standard output goes.
//
// A run holds the caller until it ends; one run at a time per process, and
// none may be started from inside the output function.
#pragma once

#include "utl/utlsyst.h"
#include "utl/utlxml.h"

// Receives each piece of the engine's standard output (valid only during
// the call), and "\n" after each completed line.
typedef void (*ZG_OUTPUT_FCT)(const char *text);

// Runs the script that the switches' or else the data's "script" attribute
// names over the data item, the switches' attributes becoming the global
// scope. The caller keeps and frees both items: the data is changed in
// place (its root item is never freed), the switches are only read. 0 when
// the run ended normally and nothing was reported, -1 otherwise.
int zg_code(XML_NODE *data, XML_NODE *switches);
// Sets the function that receives the standard output of every later run
// (NULL: none) and whether it is also written to standard output. Without
// a call, output goes to standard output only.
void zg_send_stdout(ZG_OUTPUT_FCT function, Bool echo);
// The most script lines one run interprets (0, the default: no limit);
// past it the run ends with "Line limit reached.". For runs of scripts that
// no one vouches for, whose loops may never end.
void zg_set_line_limit(long lines);
// The handler of SIGSEGV and SIGABRT while a run lasts: reports the fault
// with the script's position and ends the process.
void zg_handle_signal(int signal_number);
