// HTTP library: CGI and filter programs run as child processes with their
// standard handles redirected to files, the CGI environment, the program
// output read back, and the numbered temporary file names.
#pragma once

#include "server/krnhttpl_ctx.h"
#include "utl/utlsymb.h"
#include "utl/utlsyst.h"

// A fresh temporary name (new tracked text): "pipe" and a four-digit number
// from one process-wide counter (pipe0001 to pipe9999, then pipe0001
// again), a dot and the extension, placed in the directory named by
// "server:temp-dir" of the context's table. The file is not created.
char *http_pipe(HTTP_CONTEXT *context, const char *extension);

// A new table of the request's CGI variables (for_filter: for a filter
// program), NULL when it cannot be made; the caller deletes it.
SYMBOL_TABLE *add_cgi_environment(HTTP_CONTEXT *context, Bool for_filter);

// Start the CGI program or filter of the request: 0 when the child runs,
// -1 with context->cgi_error set.
int http_create_cgi_process(HTTP_CONTEXT *context);
int http_create_filter_process(HTTP_CONTEXT *context);
// 0 while the child runs, 1 when it has ended, 2 when it failed (cgi_error set).
int http_process_state(HTTP_CONTEXT *context);
// Ends the child when it still runs and forgets it.
void http_close_process(HTTP_CONTEXT *context);

// Read the header lines at the start of program output, from the output
// file (context->file_name) or from a reply text in memory of
// context->file_size bytes, into the context. 1 when the output asks for a
// local redirect, else 0.
int http_reparse_output(HTTP_CONTEXT *context);
int http_reparse_buffer(HTTP_CONTEXT *context, char *buffer);
