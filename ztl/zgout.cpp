/*
 * Sends the script's output to the open output file or, without one, to a hook function and
 * standard output. Template lines are evaluated, indented and, if asked for, given COBOL line
 * numbers, while direct output passes its text on unchanged. The file, its name and the counters
 * for the current line are shared state: opening a file sets them, each finished template line
 * advances them, and the global attributes "outfile" and "line" let scripts see them.
 */
#include "ztl/zgout.h"

#include <climits>
#include <cstring>
#include <string>

#include "utl/utlcons.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "ztl/zgctrl.h"
#include "ztl/zgeval.h"
#include "ztl/zgpars.h"
#include "ztl/zgsrc.h"

static const char module_name[] = "zgout";

// The hook and the echo work independently: with both on, text goes to both, and with neither it
// is dropped. An open output file bypasses them.
ZG_OUTPUT_FCT stdout_fct = NULL;
Bool stdout_echo = TRUE;

namespace {

// A COBOL line begins with its number and "00" in the first six columns.
enum { COBOL_PREFIX = 6 };

FILE *output_file = NULL;
char *output_name = NULL;
long output_line = 1;   // the output line about to be written
long last_prefixed = 0; // the last line that received a COBOL prefix
long line_length = 0;   // characters written on the current output line

int put_line_attr(void) {
    XML_NODE *global = global_item();
    // Without a global item there is nowhere to publish the number, and that counts as success.
    return global ? put_numeric_attr(global, "line", output_line) : 0;
}

// Makes the file the output file; its first line is `first_line`. 0, or -1
// after a report with no output file.
int open_output_file(const char *name, char mode, long first_line) {
    // The name is copied before the file is opened, so running out of memory here leaves no open
    // stream behind.
    char *copy = mem_strdup(name);
    if (copy == NULL) return zg_no_memory();
    FILE *stream = *name ? file_open(name, mode) : NULL;
    if (stream == NULL) {
        mem_free(copy);
        zg_report_error('E', ztl::msg::cant_open_output, name);
        return -1;
    }
    output_file = stream;
    output_name = copy;
    output_line = first_line;
    last_prefixed = 0;
    line_length = 0;
    if (put_global_attr("outfile", name) == 0 && put_line_attr() == 0) return 0;
    // The stream and name are already in place by now, so a failure has to undo them through the
    // regular close.
    close_output_file();
    return -1;
}

// The evaluated file name of .output and .append: 0, or -1 after a report.
int file_name_operand(const char **text) {
    SCRIPT_NODE *name = zg_run.script_root->op1;
    return evaluate_script(name) || optional_string(name, "", text) ? -1 : 0;
}

long count_lines(const char *name) {
    FILE *stream = file_exists(name) ? file_open(name, 'r') : NULL;
    if (stream == NULL) return 0;
    char line[FILE_LINE_MAX + 1];
    long count = 0;
    while (file_read(stream, line)) count++;
    file_close(stream);
    return count;
}

} // namespace

void reset_output(void) {
    // An output file must have been closed before the counters start over.
    sys_check(output_file == NULL && output_name == NULL);
    output_line = 1;
    last_prefixed = 0;
}

void print_to_output_or_stdout(const char *text, Bool newline) {
    if (output_file) {
        fputs(text, output_file);
        if (newline) fputc('\n', output_file);
        return;
    }
    if (stdout_fct) {
        stdout_fct(text);
        if (newline) stdout_fct("\n");
    }
    if (stdout_echo) {
        fputs(text, stdout);
        if (newline) fputc('\n', stdout);
    }
}

int copy_line_to_output(void) {
    SCRIPT_NODE *root = zg_run.script_root;
    // Characters left on the line by an earlier extended line are handed to the layout as incoming
    // shuffle, limited to what an int32_t holds.
    root->shuffle_in = static_cast<int32_t>(line_length < INT32_MAX ? line_length : INT32_MAX);
    const char *text;
    if (evaluate_script(root) || (text = string_result(root)) == NULL) return -1;
    long indent = root->indent;
    std::string line;
    // An output line gets one prefix, even if several template lines build it up.
    if (global_attr("cobol") && output_line > last_prefixed) {
        // The prefix takes the place of six blanks: an indent of 8 leaves 2 after it, so the text
        // keeps its column.
        if (indent >= COBOL_PREFIX)
            indent -= COBOL_PREFIX;
        else {
            const size_t length = strlen(text);
            // With a smaller indent the prefix covers the start of the text, which is cut off to
            // hold the columns: an indent of 2 drops four characters. A text of six characters or
            // fewer is dropped whole, so the pointer cannot run past its end.
            text += length <= COBOL_PREFIX ? length : size_t(COBOL_PREFIX - indent);
            indent = 0;
        }
        char prefix[32];
        snprintf(prefix, sizeof prefix, "%04ld00", output_line);
        line = prefix;
        last_prefixed = output_line;
    }
    // Most lines go out as their value stands; only a prefix or an
    // indent makes a line of its own.
    if (indent > 0 || !line.empty()) {
        line.append(size_t(indent), ' ');
        line += text;
        text = line.c_str();
    }
    line_length += static_cast<long>(strlen(text));
    print_to_output_or_stdout(text, !root->extend);
    // An extended line stays open: its number and length are kept for the template line that
    // continues it.
    if (root->extend) return 0;
    output_line++;
    line_length = 0;
    return put_line_attr();
}

// Writes out one of three sources: the value of an expression, the lines of a named file, or the
// script's own lines up to a terminator.
int copy_direct_to_output(void) {
    SCRIPT_NODE *source = zg_run.script_root->op1;
    const char *text;
    if (source == NULL || source->type != NODE_SOURCE) {
        if (evaluate_script(source) || optional_string(source, "", &text)) return -1;
        print_to_output_or_stdout(text, TRUE);
        return 0;
    }
    if (source->op1) {
        const char *name;
        if (evaluate_script(source->op1) || (name = string_result(source->op1)) == NULL) return -1;
        FILE *stream = file_locate("PATH", name, NULL);
        if (stream == NULL) {
            zg_report_error('E', ztl::msg::cant_open_literal, name);
            return -1;
        }
        char line[FILE_LINE_MAX + 1];
        while (file_read(stream, line)) print_to_output_or_stdout(line, TRUE);
        file_close(stream);
        return 0;
    }
    if (evaluate_script(source->op2) || (text = string_result(source->op2)) == NULL) return -1;
    // A copy is needed because the node's result is cleared on the next line, while the terminator
    // is compared with every line read.
    const std::string terminator = text;
    zg_clean(source->op2);
    int got;
    while ((got = read_raw_line()) > 0) {
        text = script_position()->text ? script_position()->text : "";
        // Only the beginning of the line is compared, so text behind the terminator does not keep
        // it from ending the block.
        if (strncmp(text, terminator.c_str(), terminator.size()) == 0) break;
        print_to_output_or_stdout(text, TRUE);
    }
    // Running out of script lines before the terminator ends the output normally; only a read
    // error fails.
    return got < 0 ? -1 : 0;
}

int open_file_for_output(void) {
    const char *name;
    return file_name_operand(&name) ? -1 : open_output_file(name, 'w', 1);
}

int open_file_for_append(void) {
    const char *name;
    return file_name_operand(&name) ? -1 : open_output_file(name, 'a', count_lines(name) + 1);
}

// Also works with no file open; the two global attributes are then all that changes.
void close_output_file(void) {
    if (output_file) file_close(output_file);
    output_file = NULL;
    mem_strfree(&output_name);
    put_global_attr("outfile", NULL);
    put_global_attr("line", NULL);
}

int echo_text_to_console(void) {
    SCRIPT_NODE *text = zg_run.script_root->op1;
    const char *message;
    if (evaluate_script(text) || optional_string(text, NULL, &message)) return -1;
    const char *me = global_attr("me");
    // Without a text only the "M:" mark is printed, after the value of "me" if there is one.
    if (message)
        coprintf("%s M: %s", me ? me : "", message);
    else
        coprintf("%s M:", me ? me : "");
    return 0;
}
