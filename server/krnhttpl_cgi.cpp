#include "server/krnhttpl_cgi.h"

#include <cstdio>

#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_resp.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"

static const char module_name[] = "krnhttpl";

namespace {
enum { PIPE_LAST = 9999 };
int pipe_counter = 0; // the last number given out
} // namespace

char *http_pipe(HTTP_CONTEXT *context, const char *extension) {
    sys_check(context != NULL && extension != NULL);
    if (++pipe_counter > PIPE_LAST) pipe_counter = 1;
    char name[FILENAME_MAX];
    snprintf(name, sizeof name, "pipe%04d.%s", pipe_counter, extension);
    return mem_strdup(file_where('s', http_config(context->config, "server:temp-dir"), name, NULL));
}

// Stand-ins until CGI and filter programs are built: nothing is started,
// and the agent answers 500 with the error text.

SYMBOL_TABLE *add_cgi_environment(HTTP_CONTEXT *context, Bool for_filter) {
    sys_check(context != NULL);
    (void)for_filter;
    return sym_create_table();
}

int http_create_cgi_process(HTTP_CONTEXT *context) {
    sys_check(context != NULL);
    context->cgi_error = CGI_ERROR_NOT_FOUND;
    return -1;
}

int http_create_filter_process(HTTP_CONTEXT *context) {
    return http_create_cgi_process(context);
}

int http_process_state(HTTP_CONTEXT *context) {
    sys_check(context != NULL);
    context->cgi_error = CGI_ERROR_INTERNAL;
    return 2;
}

void http_close_process(HTTP_CONTEXT *context) {
    sys_check(context != NULL);
    context->process = 0;
}

int http_reparse_output(HTTP_CONTEXT *context) {
    sys_check(context != NULL);
    return 0;
}

int http_reparse_buffer(HTTP_CONTEXT *context, char *buffer) {
    sys_check(context != NULL && buffer != NULL);
    return 0;
}
