// The commands that change the data tree: assignments, .new and .endnew,
// .delete, .move, .copy, .sort, .xml and .load, and .save.
//
// Commands work on the line in zg_run.script_root and return 0, or -1
// after a report: the run then ends at that line.
#pragma once

#include "utl/utlsyst.h"
#include "utl/utlxml.h"
#include "ztl/zgcomm.h"

namespace ztl::msg {
inline constexpr char cannot_delete_root[] = "Cannot delete the data root.";
} // namespace ztl::msg

int store_symbol_definition(void);
int initialise_new_block(void);
int close_new_block(void);
// Releases the innermost block's new item (it stays in the tree) and pops
// the block: what .endnew does once its control is off the stack.
void end_new_block(void);
int delete_xml_item(void);
int move_xml_item(void);
int copy_xml_item(void);
int sort_xml_items(void);
int load_source_xml(void);
int save_xml_file(void);

// Finds where .new, .move, .copy, .xml and .load put an item from the
// command's evaluated "to" (op2), "before" (pretty) and "after" (format)
// operands: 0, or -1 after a report.
int parse_locator(SCRIPT_NODE *command);
// Copies every attribute and, recursively, every child of source into dest:
// 0, or -1 after a report (dest may then hold part of the copy).
int copy_xml(XML_NODE *dest, XML_NODE *source);
