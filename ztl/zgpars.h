// The ZTL parser: turns one logical line of ZTL source into a parse tree,
// and frees, cleans and dumps such trees.
//
// One parse at a time (the parser keeps its state in module variables).
// A tree's nodes and texts lie in a few tracked blocks that its root holds;
// a failed parse leaves none behind and its report is available from
// zg_error until the next parse.
#pragma once

#include <cstdio>

#include "utl/utlsyst.h"
#include "ztl/zgcomm.h"

// The longest source line a reader delivers, without its NUL.
enum { ZG_LINE_MAX = 1024 };

// Fills line (room for ZG_LINE_MAX characters and a NUL) with the next
// source line and returns TRUE, or returns FALSE when there is none.
typedef Bool (*SCRIPT_READER)(char *line);

// One line (with the lines it runs on to) in template or script mode, read
// through the reader; NULL on an error or when the reader has no line.
SCRIPT_NODE *zg_parse_template(SCRIPT_READER reader);
SCRIPT_NODE *zg_parse_ztl(SCRIPT_READER reader);
// The whole text as one expression; NULL on an error (an empty text too).
SCRIPT_NODE *zg_parse_expression(const char *text);
// The report of the last failed parse: the source line, a line with "^"
// under the token and the message, each ended by a newline; or the message
// alone when there is no line.
const char *zg_error(void);

// Frees a tree with its texts and results; NULL does nothing.
void zg_free(SCRIPT_NODE *tree);
// Clears the results of every node that is not constant (a constant node
// keeps its whole subtree) so that the tree can be evaluated again.
void zg_clean(SCRIPT_NODE *tree);
// The debug dump of a tree.
void zg_print(FILE *stream, const SCRIPT_NODE *tree);
// The text of an operator code ("" outside 1 to 21), and its priority (a
// higher one binds tighter; 0 outside 0 to 21).
const char *operator_text(int code);
int operator_priority(int code);
