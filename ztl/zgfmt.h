// Substitution layout, modifiers and formats: how a substituted value keeps
// the columns of its template line, changes case or character set (":"),
// and is formatted printf-style ("%").
#pragma once

#include "ztl/zgcomm.h"

enum { ZG_FORMAT_MAX = 1024 }; // a formatted value, with its NUL

// Before a node is evaluated: its indent from its blanks and the shuffle
// coming in, by the threshold `shuffle`; never below 0.
void layout_node(SCRIPT_NODE *node);
// After: the shuffle going out behind the node.
void layout_node_out(SCRIPT_NODE *node);

// Applies the modifiers (a text that lists them, or none) and the case
// example (or none) to the value, in place.
void pretty_print(char *value, const char *modifiers, const char *case_example);
// TRUE when the modifiers (or none) hold the word.
Bool has_modifier(const char *modifiers, const char *word);
// The text with & < > " ' written as character entities, for the modifier
// "html": a new tracked text, or none after a report.
char *html_escape(const char *text);
// Neat case in place: the first letter of every run of letters upper case,
// the others lower case.
char *strneat(char *text);
// Formats a substitution's result by its format into the buffer of
// ZG_FORMAT_MAX bytes: 0, or -1 after a warning (or a report of no memory).
int format_output(char *buffer, SCRIPT_NODE *substitute);
