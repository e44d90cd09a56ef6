// Macros and functions: named blocks of script lines, defined with .macro
// or .function and run by a call with a parameter scope of their own. A
// macro's body runs in template mode, a function's in script mode.
//
// Commands work on the line in zg_run.script_root and return 0, or -1
// after a report: the run then ends at that line.
#pragma once

#include <cstdint>

#include "utl/utlsyst.h"
#include "utl/utlxml.h"
#include "ztl/zgcomm.h"

// One defined name, the data of its symbol in the macro table.
struct MACRO_DEFINITION {
    SCRIPT_NODE *parameters; // the definition line's parameter names, or none
    SCRIPT_LINE *position;   // the definition line
    int32_t kind;            // 1 macro, 0 function: the mode the body runs in
};

// The run's macro table, made at its start (0, or -1 after a report) and
// freed with every definition at its end.
int create_macro_table(void);
void destroy_macro_table(void);

int store_macro_definition(void);
int skip_macro_body(void);
int store_function_definition(void);
int skip_function_body(void);
// A call, once push_script_position has saved the caller's context.
int initialise_macro_block(void);
// The end of a body; pop_script_position then returns to the caller.
int close_macro_block(void);
int close_function_block(void);

// Sets the parameters on the call's item from the arguments: 0, or -1
// after "Mismatched parameters." (the caller's context restored first) or
// another report.
int substitute_parameters_into_xml(XML_NODE *item, SCRIPT_NODE *parameters, SCRIPT_NODE *arguments);
int substitute_parameter_into_xml(XML_NODE *item, SCRIPT_NODE *parameter, SCRIPT_NODE *argument);
