// Reading XML text into a tree and writing a tree back as text.
//
// The loader takes a forgiving subset of XML: elements, attributes,
// character data and character entities; declarations, comments,
// processing instructions and sections are skipped. One load runs at a
// time: the loader's state is the module's own.
#pragma once

#include "utl/utlsyst.h"
#include "utl/utlxml.h"

// Loads the file, found with file_where along the search path (an
// environment variable's name, or NULL) with the default extension "xml",
// as children of *root; a NULL *root first becomes a new item "root".
// A normal load takes one top-level element and puts "filename",
// "filedate" and "filetime" on the root; an extended load takes any number
// and leaves the root's attributes alone. 0 loaded, 1 not found or not
// opened, 2 an error in the text (xml_error says which).
int xml_load_file(XML_NODE **root, const char *path, const char *name, Bool extended);
// The same from a text in memory: 0 or 2.
int xml_load_string(XML_NODE **root, const char *text, Bool extended);
// The last error's text, with the file name and line where one applies.
const char *xml_error(void);
// The same on one line, for a log: its line ends become "; ".
const char *xml_error_line(void);
// 0 when the file begins with "<?", 1 when it cannot be found or opened,
// 2 otherwise.
int xml_seems_to_be(const char *path, const char *name);

// Writes the item and everything below it as an XML file: 0, or 1 when the
// file cannot be opened, written or closed.
int xml_save_file(XML_NODE *item, const char *filename);
// The same in compact form, as a new tracked text; NULL when out of memory.
char *xml_save_string(XML_NODE *item);
