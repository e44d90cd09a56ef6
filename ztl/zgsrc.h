// Where script lines come from: script files and texts with their cache of
// lines and parse trees, raw lines for heredoc text, and the script stack
// that remembers where to go on after an include or a call.
//
// Every line is parsed at most once per run, in the template mode current
// when it is first reached; loops, calls and repeated includes run over the
// cached trees again.
#pragma once

#include "utl/utlsyst.h"
#include "ztl/zgcomm.h"

// The source being interpreted (none before the first or after the run),
// and the interpreter's current context.
extern SCRIPT_FILE *cur_script_file;
extern SCRIPT_BLOCK cur_script_block;

// Makes the file source of that name current, before its first line: from
// the cache when it was opened in this run, else found as written or along
// PATH with the default extension "ztl". 1, 0 when not found, -1 after a
// report.
int open_script_file(const char *name);
// Makes a new text source (a copy of the text) current: 0, or -1 after a
// report.
int open_script_text(const char *name, const char *text);
// Ends the current source: closes its stream, frees its text copy. The
// record and its lines stay cached.
void close_script(void);
// The parser's line reader over the current source: the next raw line (at
// most 1024 characters) into a buffer of 1025 bytes; FALSE at the end.
Bool script_read(char *line);
// Makes the next parsed line current, parsing and caching it when it is
// new: 1, 0 at the end of the source (the position is then past the end),
// -1 after a report.
int parse_next_script_line(void);
// Makes the next line current as a raw line: 1, 0 at the end of the source,
// -1 after a report.
int read_next_script_line(void);
// The current line of the current source, or none.
SCRIPT_LINE *script_position(void);
void restore_position(SCRIPT_LINE *position);
// Frees every cached source and line; no source is current afterwards.
void destroy_script_data(void);
// Collects raw lines up to one that begins with the terminator (not
// included) into a new tracked text, a "\n" after each. 0, or -1 after
// reporting "End of text not found." (or why it failed).
int collect_source_text(char **result, const char *terminator);

// The script stack. The pushes give 0, or -1 after a report with nothing
// pushed.
int push_script_block(void);
void pop_script_block(void);
void reset_script_stack(void);
int push_script_position(void);
// Restores the saved block and its position: 1, and the global "script"
// attribute names that position's source; 0 when nothing was saved (the
// run is over); -1 after a report.
int pop_script_position(void);

// .include and .ztl (the line in zg_run.script_root, after
// push_script_position): makes the named file or the text current. 0, or
// -1 after a report.
int prepare_to_interpret_ztl(void);
// Opens a script file and names it in the global "script" attribute. 0, or
// -1 after reporting "Can't open script file %s".
int prepare_script(const char *name);
