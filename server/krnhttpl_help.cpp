// HTTP library: request helpers.
#include "server/krnhttpl_help.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_ctx.h"
#include "utl/utlcons.h"
#include "utl/utlfile.h"
#include "utl/utlmime.h"
#include "utl/utlsock.h"
#include "utl/utlstr.h"
#include "utl/utltron.h"

static const char module_name[] = "krnhttpl";

namespace {

int32_t transfer_remainder = 0; // bytes not yet making up a kilobyte

// -1, 0 or 1 as the context's file is older than, as old as or newer than
// the date in the named header; 2 when the header holds no valid date.
int compare_file_date(HTTP_CONTEXT *context, const char *file_name, const char *header) {
    sys_check(context != NULL && file_name != NULL && header != NULL);
    LONG_DATE date;
    LONG_TIME time;
    const char *value = http_header_value(context, header);
    // Most requests send no such field: nothing to decode.
    if (*value == '\0' || !decode_mime_time(value, &date, &time)) return 2;
    if (context->file_date != date) return context->file_date < date ? -1 : 1;
    if (context->file_time != time) return context->file_time < time ? -1 : 1;
    return 0;
}

} // namespace

void http_capture_console(void) {
    const server::settings_view settings;
    if (!settings->console.capture) {
        console_capture(NULL, 'w');
        return;
    }
    const char mode = settings->console.append ? 'a' : 'w';
    const char *name =
        file_where('s', settings->server.log_dir, settings->console.filename, NULL);
    if (name == NULL || console_capture(name, mode) != 0)
        trace("Cannot capture console output to %s", name ? name : "(none)");
}

void http_message(const char *format, ...) {
    sys_check(format != NULL);
    // Formatted aside first: a value may be server_message itself.
    char text[SERVER_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    memcpy(server_message, text, sizeof text);
}

void http_count_transfer(int32_t bytes) {
    transfer_remainder += bytes;
    transfer_size += transfer_remainder / 1024;
    transfer_remainder %= 1024;
}

Bool http_local_client(const char *client, const qbyte *own_addresses) {
    sys_check(client != NULL);
    if (strncmp(client, "127", 3) == 0) return TRUE;
    for (const qbyte *host = own_addresses; host && *host; host++)
        if (strcmp(client, sock_ntoa(*host)) == 0) return TRUE;
    return FALSE;
}

char *http_clean_request(const char *request) {
    sys_check(request != NULL);
    const char *first = strchr(request, ' ');
    const char *last = strrchr(request, ' ');
    const size_t length = strlen(request);
    size_t inner = 0; // blanks to escape; the usual line has none, found by one memchr
    if (first != last && memchr(first + 1, ' ', static_cast<size_t>(last - first - 1)))
        for (const char *scan = first + 1; scan < last; scan++)
            if (*scan == ' ') inner++;

    size_t size = length + 2 * inner;
    if (size > HTTP_REQUEST_LINE_MAX) size = HTTP_REQUEST_LINE_MAX;
    char *clean = static_cast<char *>(mem_alloc(size + 1));
    if (clean == NULL) return NULL;
    if (inner == 0) { // the usual line: nothing to escape
        memcpy(clean, request, size);
        clean[size] = '\0';
        return clean;
    }

    size_t out = 0;
    for (const char *scan = request; *scan && out < size; scan++) {
        if (*scan == ' ' && scan != first && scan != last) {
            for (const char *escape = "%20"; *escape && out < size; escape++)
                clean[out++] = *escape;
        } else {
            clean[out++] = *scan;
        }
    }
    clean[out] = '\0';
    return clean;
}

size_t http_hostname_length(const char *name) {
    sys_check(name != NULL);
    const char *port = strrchr(name, ':');
    size_t length = port ? static_cast<size_t>(port - name) : strlen(name);
    if (length > 0 && name[length - 1] == '.') length--;
    return length;
}

char *http_clean_hostname(const char *name) {
    // Only what is kept is copied and lower-cased.
    const size_t length = http_hostname_length(name);
    char *clean = static_cast<char *>(mem_alloc(length + 1));
    if (clean == NULL) return NULL;
    memcpy(clean, name, length);
    clean[length] = '\0';
    return strlwc(clean);
}

Bool http_sent_conditions(const HTTP_CONTEXT *context) {
    sys_check(context != NULL);
    // Most requests carry a handful of fields and no condition: one walk
    // over the names is cheaper than looking up each condition by name.
    const SYMBOL_TABLE *fields = context->headers;
    for (const SYMBOL_ENTRY *field = fields ? fields->symbols : NULL; field; field = field->next)
        if (strncmp(field->name, "if-", 3) == 0) return TRUE;
    return FALSE;
}

Bool http_modified_since(HTTP_CONTEXT *context, const char *file_name, const char *header) {
    const int order = compare_file_date(context, file_name, header);
    return order == 2 || order > 0;
}

Bool http_unmodified_since(HTTP_CONTEXT *context, const char *file_name, const char *header) {
    return compare_file_date(context, file_name, header) != 1;
}

Bool http_same_date(HTTP_CONTEXT *context, const char *file_name, const char *header) {
    return compare_file_date(context, file_name, header) == 0;
}
