// The page compiler: reads a page source (docs/forms.md) and writes the
// compiled page as C++ (formc_write.cpp), or prints a compiled page back as
// page source (formc_dump.cpp).
//
// A page is held as the blocks it compiles to, each a FORM_BLOCK whose
// texts point into the page's text pool, with what the stream does not
// carry beside it: where the block was written, the names its numbers are
// made from, and a field's alias and key annotations.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "console/formdef.h"

namespace formc {

// A place in a page source, for messages.
struct Place {
    std::string file;
    int line = 0;
};

struct Block {
    FORM_BLOCK b{}; // numbers and texts; start and length unused
    Place at;
    std::string target;               // if, unless, repeat: the field; rlabel: the radio
    std::string event;                // action: the event's name
    std::string alias;                // field: a second name in the field enum
    std::string key, label;           // field: configuration key and the label field
    std::string key_row;              // field: its row in the field-to-key table, from 1
    std::vector<std::string> options; // select: options 1 ... count
    std::string html;                 // plain: the text
    bool occurs_given = false;        // field: x= was written
    int close_line = 0;               // if, unless, repeat: the line of its "}"
};

struct Page {
    std::string name; // the file's name without ".form": "dvadm01"
    std::string events_header, events_scope;
    std::string keys_name = "keys"; // the field-to-key table's name
    std::deque<std::string> texts; // what the blocks' texts point into
    std::vector<Block> blocks;

    // A text kept for as long as the page.
    const char *keep(const std::string &text) { return texts.emplace_back(text).c_str(); }
};

// The page's name from a source file's name, or "" when the file name does
// not make a C++ identifier ending in ".form".
std::string page_name(const std::string &path);

// Reads a page source into blocks; numbers that depend on other blocks
// (field numbers, scopes, offsets) are settled by compile(). FALSE after a
// message on standard error.
bool read_page(const std::string &path, Page &page);

// Settles the numbers that come from other blocks and checks the page's
// rules; the stream itself. Empty with a message on standard error when the
// page breaks a rule.
struct Compiled {
    std::vector<uint8_t> stream;
    std::vector<int> block_offset; // of each block
    std::vector<FORM_FIELD> fields;
    int action_states = 0;
};
bool compile(Page &page, Compiled &out);

// A keyed field's row in the field-to-key table (its keyrow=), -1 when it
// has none or the text is not a number.
int key_row(const Block &block);

// Writes <dir>/<page>.gen.cpp and <dir>/<page>.gen.hpp. FALSE after a message.
bool write_sources(const Page &page, const Compiled &compiled, const std::string &dir);

// Prints the compiled page as page source on standard output.
void dump_page(const Page &page, const Compiled &compiled);

// The text quoted with escapes: as a C++ string literal, or as the source
// language reads it.
std::string quote_text(const std::string &text, bool cpp = false);

// Prints "file:line: message" on standard error; returns FALSE.
bool fail(const Place &at, const std::string &message);

// The source language's names of attribute codes and action states.
extern const char *const attr_names[FORM_ATTRS];
extern const char *const state_names[3];

// The keyword of a block type's lines ("textual", "button", ...); actions
// have one per kind.
const char *keyword_of(const FORM_BLOCK &b);

// A key=value of a block line, for the block types whose bits are in
// `types`: it sets a number of the block (written by name when `names` is
// given), a text of the block, or a text kept beside it.
struct Key {
    const char *name;
    unsigned types;
    int FORM_BLOCK::*number;
    const char *FORM_BLOCK::*text;
    std::string Block::*side;
    int low, high;
    const char *const *names;
};
extern const Key keys[];
extern const int key_count;

constexpr unsigned type_bit(int type) {
    return 1u << type;
}

} // namespace formc
