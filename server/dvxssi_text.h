// The server-side include agent's text work, apart from the kernel: finding
// the directives of a page, reading their arguments, the texts that
// replace them, and putting the page together again.
//
// A directive is written "<!--#" name, a blank, arguments, "-->"; its name
// is compared without case. The functions here read and format only; the
// agent's threads (server/dvxssi.cpp) decide when each runs.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "server/dvxssi.h"

namespace dvxssi {

// Where a directive lies in its file's text: the offset of its "<!--#" and
// the offset just behind its "-->".
struct SSI_SPAN {
    size_t start;
    size_t end;
};

// Finds the directives of the text (length bytes, which may hold NULs) in
// file order into spans. 0, or -1 when a "<!--#" is never closed by "-->".
int ssi_scan(const char *text, size_t length, std::vector<SSI_SPAN> &spans);

// Fills the command's name (a new tracked copy of the text between "<!--#"
// and "-->", cut at its first blank) and arguments (the rest of that copy
// behind the blank, or NULL when there is none). -1 when memory runs out.
int ssi_command_make(SSI_COMMAND *command, const char *text, const SSI_SPAN &span);
// Releases what ssi_command_make and the directive's thread stored.
void ssi_command_free(SSI_COMMAND *command);

// The page again: the text (length bytes) with each directive replaced by
// its result, in one tracked block of the exact length plus a NUL. NULL
// when memory runs out; *assembled receives the length.
char *ssi_assemble(const char *text, size_t length, const SSI_COMMAND *commands, size_t count,
                   size_t *assembled);

// The keys a "config" directive sets.
enum SSI_CONFIG_KEY {
    SSI_CONFIG_NONE = -1,
    SSI_CONFIG_ERRMSG,
    SSI_CONFIG_TIMEFMT,
    SSI_CONFIG_SIZEFMT
};
// Reads a config directive's arguments (NULL for none): the key they begin
// with (without case), or SSI_CONFIG_NONE; the value is the text behind
// "=" without its opening quote, its last quote and whatever follows that.
SSI_CONFIG_KEY ssi_config_value(const char *arguments, std::string &value);

// The message shown for an error: the format with its first "%s" replaced
// by the text; every other "%" stands as written.
std::string ssi_error_message(const char *format, const char *text);

// The size as fsize shows it: "%ld bytes" when the format is "bytes"
// (without case), else in Kbytes or Mbytes with two decimals.
std::string ssi_format_size(long size, const char *format);

// The time formatted by strftime into at most 1,023 characters, as
// Greenwich or local time; "" when that gives nothing.
std::string ssi_format_time(const char *format, time_t when, bool gmt);

// The attributes that name a file, in the order in which they are sought.
enum SSI_NAME_KIND {
    SSI_NAME_NONE = -1,
    SSI_NAME_VIRTUAL,
    SSI_NAME_FILE,
    SSI_NAME_CGI,
    SSI_NAME_CMD
};
// Finds the first of virtual=", file=", cgi=", cmd=" that occurs in the
// arguments; the value runs to the next quote mark (or the end).
SSI_NAME_KIND ssi_name_attribute(const char *arguments, std::string &value);
// The name a directive's value leads to, or "" when it is refused: a file
// value is a path below the document root and may not hold ".."; a URL
// (virtual, cgi, cmd) is folded as the request parser folds URLs so that
// it never climbs above the root, and is mapped by the caller.
std::string ssi_file_value(const std::string &value, const char *document_root);
std::string ssi_fold_url(const std::string &value);

// The variable an echo directive names. 0 with the name, or -1 with the
// error text ("#echo variable missing", "syntax error in #echo variable").
int ssi_echo_variable(const char *arguments, std::string &name, std::string &error);
// The value with & < > " ' written as character references.
std::string ssi_html_escape(const char *value);
// DOCUMENT_NAME of a file: its path from the last "/" on, or the whole path.
const char *ssi_document_name(const char *path);

// Where a program's page begins in its output: at "<html>", else "<HTML>",
// found after the first character; 0 (the whole output) when neither is.
size_t ssi_program_page(const char *output, size_t length);

} // namespace dvxssi
