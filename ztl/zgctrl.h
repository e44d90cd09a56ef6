// The interpreter's control constructs: the control stack of the current
// script block, the skipping of blocks that do not run, the selection of
// the items a loop or a sort walks through, and the commands .if, .elsif,
// .else, .endif, .for, .endfor, .while, .endwhile, .next, .last, .template
// and .endtemplate.
//
// Commands work on the line in zg_run.script_root and return 0, or -1
// after a report: the run then ends at that line.
#pragma once

#include <cstdint>

#include "utl/utlsyst.h"
#include "ztl/zgcomm.h"

enum SCRIPT_CONTROL_TYPE : int32_t {
    CONTROL_NONE, // what a pop from an empty stack gives
    CONTROL_IF,   // a branch is being run
    CONTROL_ELSE,
    CONTROL_FOR,
    CONTROL_WHILE,
    CONTROL_MACRO,    // a macro call
    CONTROL_FUNCTION, // a function call
    CONTROL_NEW,
    CONTROL_TEMPLATE,
};

// Pushes a control opened by the current line: 0, or -1 after a report.
int push_control(int32_t type, intptr_t data);
// Removes the newest control and hands back a copy; an empty stack gives
// type CONTROL_NONE, data 0 and no position.
SCRIPT_CONTROL pop_control(void);
// Pops the newest control, which must be of one of the two types; else
// reports "Unmatched control at (%s %u)." or "Unmatched control." and
// gives -1.
int pop_matching_control(int32_t type, int32_t other_type, SCRIPT_CONTROL *control);
void unmatched_control_error(const SCRIPT_CONTROL *control);

// The next raw line of the current source (heredoc text): 1, 0 at its end,
// -1 after a report. At the end the position stays on the last line read,
// so that the next parsed line is the end of the source and not its first
// line again.
int read_raw_line(void);

// Skips the rest of a construct of the given type: the current line is
// then the line that closed it (also in zg_run.script_root). Lines are
// parsed and cached in the mode they would run in; heredoc text is read
// raw. 0, or -1 after a report.
int skip_control_block(int32_t type);

// The children of parent (named `name`, or every named child for none)
// that pass `where`, as the items of a pushed block, sorted by the key
// `by` when there is one. The block's current item is not set. 0, or -1.
int select_scope_items(SCOPE_BLOCK *block, XML_NODE *parent, const char *name, SCRIPT_NODE *where,
                       SCRIPT_NODE *by);

// The commands.
int skip_if_block_if_false(void);
int skip_elsif_block_always(void);
int skip_else_block_always(void);
int close_if_block(void);
int initialise_for_block(void);
int iterate_for_block(void);
int initialise_while_block(void);
int iterate_while_block(void);
int iterate_for_or_while_block(void);
int terminate_for_or_while_block(void);
int push_template_control(void);
int pop_template_control(void);
// At the end of a source: the newest open control, if any, is reported.
int verify_all_controls_closed(void);
