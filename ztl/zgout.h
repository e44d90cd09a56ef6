// The engine's output: template text lines laid out and numbered, .literal
// text, the output file of .output and .append, console lines of .echo and
// .abort, and the routing of text without an output file to the caller's
// output function and standard output.
//
// Commands work on the line in zg_run.script_root and return 0, or -1
// after a report: the run then ends at that line.
#pragma once

#include "utl/utlsyst.h"
#include "ztl/zgcode.h"

// Where text goes without an output file; process-wide, kept across runs.
extern ZG_OUTPUT_FCT stdout_fct;
extern Bool stdout_echo;

// A run starts without output file, at output line 1.
void reset_output(void);

int copy_line_to_output(void);
int copy_direct_to_output(void);
int open_file_for_output(void);
int open_file_for_append(void);
// Closes the output file, if any, and removes the global "outfile" and
// "line" attributes.
void close_output_file(void);
int echo_text_to_console(void);

// Writes the text, and a line end when asked, to the output file, or else
// to the output function and (with echo) standard output.
void print_to_output_or_stdout(const char *text, Bool newline);
