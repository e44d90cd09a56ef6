// The template engine's entry: one run of a ZTL script over an XML data
// tree, and where the script's standard output goes.
#pragma once

#include "utl/utlsyst.h"
#include "utl/utlxml.h"

// Receives each piece of the engine's standard output (valid only during
// the call), and "\n" after each completed line.
typedef void (*ZG_OUTPUT_FCT)(const char *text);

// Runs the script that the switches' or else the data's "script" attribute
// names over the data item; the caller keeps and frees both items. 0 when
// the run ended normally and nothing was reported, -1 otherwise; 1 while
// the engine is not built (no script is run).
int zg_code(XML_NODE *data, XML_NODE *switches);
// Sets the function that receives the standard output of every later run
// (NULL: none) and whether it is also written to standard output.
void zg_send_stdout(ZG_OUTPUT_FCT function, Bool echo);
