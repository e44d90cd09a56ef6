// The built-in functions an expression can call: counting and testing data
// items, positions and names of scopes, the environment and files, and
// cutting, trimming and wrapping text.
#pragma once

#include "ztl/zgcomm.h"

// Runs a function on its CALL node (op3 the argument list): 0, or -1 after
// a report. It leaves the result undefined unless it gives one.
typedef int (*ZTL_FUNCTION_FCT)(SCRIPT_NODE *call);

struct ZTL_FUNCTION {
    char name[16];
    int min_args;
    int max_args;
    ZTL_FUNCTION_FCT function;
};

// In a fixed order, ended by a row with an empty name.
extern const ZTL_FUNCTION ztl_functions[];

// The n-th argument (from 1) of an argument list, or none when it is
// beyond the list or left empty.
SCRIPT_NODE *function_parameter(SCRIPT_NODE *list, int n);
// The number of arguments in a list (0 for none).
int function_parameter_count(SCRIPT_NODE *list);
