// The evaluator: computes the values of a parse tree in place, every node
// receiving its result in its own fields. Constant nodes keep their results
// between evaluations; zg_clean clears the others for the next pass.
#pragma once

#include "utl/utlsyst.h"
#include "ztl/zgcomm.h"

// Evaluates the tree; an undefined result is reported (a warning) and gives
// -1, as does any failure (after its report). A none tree gives 0.
int evaluate_script(SCRIPT_NODE *tree);
// Evaluates one node and what it needs below it: 0, or -1 after a report.
// An undefined result is not an error here.
int evaluate_script_node(SCRIPT_NODE *node);

// A number as a truth value: NaN is false, otherwise the value truncated
// toward zero is tested in its low 16 bits.
Bool zg_truth(double value);
// A count or position truncated toward zero and clamped to [low, high]
// (NaN gives low), so that it can be converted safely.
long long zg_clamp(double value, long long low, long long high);
