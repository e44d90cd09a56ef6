// What the ZTL parser's files share: the parser's state, the dialog's
// events that the files other than the dialog's give, and the helpers that
// more than one file calls. Not for use outside the parser. The files, by
// area:
//   zgpars.cpp        the driver and the run's state, reports, the run on
//                     the standalone driver, keywords, the dialog's action
//                     modules, the entry points
//   zgpars_tree.cpp   tree tables and tree functions: freeing, cleaning and
//                     dumping a tree, operators' texts and priorities
//   zgpars_read.cpp   the line and the last token; recognisers: the token at
//                     the read position
//   zgpars_build.cpp  the tree being built: new nodes, the insertion cursor,
//                     climbing
//
// Only zgpars.cpp includes the dialog (zgpars_dlg.h), which declares its
// modules static and derives its tables there.
#pragma once

#include <cstdint>
#include <vector>

#include "utl/utldlg.h"
#include "utl/utlmem.h"
#include "ztl/zgpars.h"

namespace zgpars {

// The dialog's events that the recognisers and the tree builder give; bound
// to the dialog's numbers in zgpars.cpp.
struct PARSER_EVENTS {
    int16_t spaces, sign, unary_operator, next_argument, operator_, default_, assign, number, quote,
        extend, end_of_line, other, text, literal, internal_error;
};
extern const PARSER_EVENTS dialog_event;

inline constexpr char unexpected_token[] = "Unexpected token.";
inline constexpr char mismatched_brackets[] = "Mismatched brackets.";

// -- The parser's state ---------------------------------------------------------------

extern DIALOG_DRIVER driver; // zgpars.cpp

// The line and the last token (zgpars_read.cpp).
extern const char *script_line; // zgpars.cpp's line buffer, or the caller's text
extern int script_ptr;          // read position
extern int prev_posn;           // where the last reader started
extern int prev_pending;        // and the blanks pending there
extern int token_posn;
extern int token_length;
extern int token_spaces;
extern int pending_spaces; // blanks read for the next token
extern char the_token;
extern int the_operator;
extern std::vector<char> quote_stack; // open strings' quotes, innermost last

// The tree being built (zgpars_build.cpp).
extern int brackets; // "(" read and not yet given to a node
extern int deferred_length;
extern int deferred_spaces;
extern SCRIPT_NODE *the_root;
extern SCRIPT_NODE *the_parent;    // none: the slot is the root
extern SCRIPT_NODE **the_node_ptr; // the slot

// -- Reports (zgpars.cpp) -------------------------------------------------------------

// The report of the message at the token, and the dialog's error event.
void error_exception(const char *message);

// -- Recognisers (zgpars_read.cpp) ----------------------------------------------------

// Each matches at the read position, sets the event and the token, moves
// past it and returns true; or returns false and changes nothing.
bool fixed(const char *text, int16_t event);
bool spaces(void);
bool sign(void);
bool unary(void);
bool next_argument(void);
bool operator_token(void);
bool assign(void);
bool number(void);
bool quote(void);
bool closing_quote(void);
bool extend(void);
bool end_of_line(void);
bool other(void);
bool text(char stop);
bool bracketed_text(void);
bool modifier_text(void);
bool comment_text(void);
bool literal(void);
// Begins a token reader: no event yet, the place to rewind to kept, and
// the blanks in front collected when asked.
void start_reader(bool collect_blanks);

// -- Tree building (zgpars_build.cpp) -------------------------------------------------

// A node of the type in the parse's blocks; NULL (an event raised) without
// memory.
SCRIPT_NODE *new_node(int32_t type);
// The parse's blocks go to the finished tree's root, or are given back.
void keep_node_blocks(SCRIPT_NODE *root);
void drop_node_blocks(void);
// Gives back the blocks of a parsed tree (its root's "blocks").
void free_node_blocks(void *blocks);
// A parse without memory for its tree fails as on an error in the line.
void no_memory(void);
// The node takes the length and blanks counted while the slot was empty.
void take_deferred(SCRIPT_NODE *node);
// Climbs from the slot to the slot that holds its parent; false when that
// failed (an event is raised).
bool return_one_level(void);
// Puts a node (or, for a binary operator, none) into the slot, joining it
// to the node there under the operator.
void insert_the_node(SCRIPT_NODE *node, int code);
// A node of the type, taking the pending "(", into the slot.
void insert_typed_node(int32_t type);
// A TEXT node of the text (NULL: none) and the blanks in front into the slot.
void insert_text(const char *from, int length, int spaces_in_front);
// The node in the slot, for a module that needs one.
SCRIPT_NODE *slot_node(void);
// The node in the slot becomes the parent; the cursor moves to its field.
void ready_for(SCRIPT_NODE *SCRIPT_NODE::*field);

} // namespace zgpars
