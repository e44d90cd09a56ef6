// HTTP library: CGI and filter programs run as child processes with their
// standard handles redirected to files, the CGI environment, the program
// output read back, and the numbered temporary file names.
//
// A child is started from an argument array (no shell) with only its
// standard handles open; the agent polls it on a timer and never waits for
// it here. Input, output and error files live in "server:temp-dir" and
// "cgi:errlog"; the context deletes the input and output files when it is
// released (unless "cgi:debug" is on).
#pragma once

#include <sys/statvfs.h>

#include "server/krnhttpl_ctx.h"
#include "utl/utlsymb.h"
#include "utl/utlsyst.h"

// A fresh temporary name (new tracked text): "pipe" and a four-digit number
// from one process-wide counter (pipe0001 to pipe9999, then pipe0001
// again), a dot and the extension, placed in the directory named by
// "server:temp-dir" of the context's table. The file is not created.
char *http_pipe(HTTP_CONTEXT *context, const char *extension);

// A new table of the request's CGI variables (for_filter: for a filter
// program), NULL when it cannot be made; the caller deletes it. Built on
// the server's environment ("cgi:environment"), the "cgi-environment"
// section, the request headers as "cgi:http-prefix" + name (never
// "authorization", "proxy-authorization" or "proxy"), the fields of a body
// held in memory as "cgi:form-prefix" + name, then the server's own
// variables. An empty prefix falls back to its built-in default. With
// "cgi:msdos-style" on, "/" becomes "\" in the context's script_path and
// script_name too.
SYMBOL_TABLE *add_cgi_environment(HTTP_CONTEXT *context, Bool for_filter);
// The same variables added to the table (an empty one, which a caller that
// builds them for every request may keep and empty between requests);
// FALSE when memory runs out, with the table part filled.
Bool fill_cgi_environment(HTTP_CONTEXT *context, Bool for_filter, SYMBOL_TABLE *table);

// Start the CGI program or filter of the request: 0 when the child runs
// (file_name then names its output file, delete_file set, process kept),
// -1 with context->cgi_error set (1 no memory, 4 not started, 7 a filter
// for another method than GET, HEAD or POST); a failed start removes the
// files it made. The CGI program's input is the post file, or a new one
// holding the body held in memory and a line end; the filter's is the
// requested file (GET, HEAD) or the body without a line end (POST).
int http_create_cgi_process(HTTP_CONTEXT *context);
int http_create_filter_process(HTTP_CONTEXT *context);
// 0 while the child runs, 1 when it has ended (whatever its exit status),
// 2 when it failed (cgi_error 6 ended by a signal, 7 no child or unknown
// state, or output the disk may have cut: the output file's file system
// has no block left (http_no_block_left), then also 500 and write_failure).
// An ended child is released and process cleared.
int http_process_state(HTTP_CONTEXT *context);
// Whether the file system fs describes has no block left for a writer
// without privileges, so that a write to it may have been cut short.
bool http_no_block_left(const struct statvfs &fs);
// Ends the child when it still runs, with its process group (termination
// signal, up to five seconds, then the kill signal) and forgets it.
void http_close_process(HTTP_CONTEXT *context);

// Read the header lines at the start of program output, from the output
// file (context->file_name) or from a reply in memory of
// context->file_size bytes, into the context: a new headers table of the
// output's fields (output_headers set), cgi_status, cgi_header for a
// complete response, body_offset and file_size for the body. 1 when the
// output asks for a local redirect (url and query then name it, and for a
// file the output is deleted), else 0. An output file that cannot be read
// gives response 500 with file_size 0.
int http_reparse_output(HTTP_CONTEXT *context);
int http_reparse_buffer(HTTP_CONTEXT *context, char *buffer);
// Handles one header line of program output; colon points at its first
// ":" (the line is cut there and its name lower-cased). "location" sets
// the url (302 for a full URL, 404 for a relative one), "status" the
// cgi_status, any other name is added to the headers table. 1 for a local
// redirect, else 0.
int parse_cgi_header(HTTP_CONTEXT *context, char *line, char *colon);
