// The HTTP agent's programs: CGI programs and filters started as child
// processes, looked at when they end (or at the latest every "cgi:monitor"
// until they do), and their output read back into the answer, or into a
// local redirection.
#include "krn/krnchild.h"
#include "krn/krnmsg.h"
#include "krn/krntime.h"
#include "server/krnhttp_priv.h"
#include "utl/utldate.h"
#include "utl/utlfile.h"

namespace krnhttp {

namespace {

enum {
    REDIRECT_MAX = 10, // local redirections one request may take
};

// The deadline of a child started now: "cgi:timeout" of the host.
void set_cgi_timeout(void) {
    HTTP_CONTEXT &context = tcb->context;
    const long seconds = context.settings->cgi.timeout.count();
    context.cgi_deadline_date = 0;
    context.cgi_deadline_time = 0;
    const long day = CSECS_PER_DAY / 100;
    future_date(&context.cgi_deadline_date, &context.cgi_deadline_time, seconds / day,
                seconds % day * 100);
}

// A file the program needed, or the output it wrote, that could not be
// written whole is shown on the console: the answer is then 500.
void report_write_failure(void) {
    if (tcb->context.write_failure) report_error("%s", tcb->context.write_failure);
}

void start_child(int (*start)(HTTP_CONTEXT *)) {
    if (start(&tcb->context) != 0) {
        report_write_failure();
        raise_exception(Internal_Error_Event); // the page names the CGI error
    } else
        set_cgi_timeout();
}

} // namespace

// After the output asked for a local redirection: the request starts again
// as a GET of the new URL, up to REDIRECT_MAX times, then is answered 500.
void take_local_redirect(void) {
    HTTP_CONTEXT &context = tcb->context;
    if (++tcb->redirects > REDIRECT_MAX) {
        context.response = HTTP_500;
        context.cgi_error = CGI_ERROR_NONE;
        return;
    }
    if (context.method != HTTP_HEAD) context.method = HTTP_GET;
    context.body_offset = 0; // the new URL's file is sent whole
    context.file_size = 0;
    release_reply();
    raise_exception(Redirect_Event);
}

void create_cgi_process(THREAD *) {
    start_child(http_create_cgi_process);
}

void create_filter_process(THREAD *) {
    start_child(http_create_filter_process);
}

// The child's end wakes the thread at once ("CHILD_END", taken as the
// timer's event); the monitor's alarm stays as the longest gap between
// two looks, should a signal ever be missed.
void wait_process_end(THREAD *thread) {
    HTTP_CONTEXT &context = tcb->context;
    const PROCESS child = context.process;
    switch (http_process_state(&context)) {
    case 0:
        break;
    case 1:
        child_unwatch(child);
        the_next_event = Finished_Event;
        return;
    default:
        child_unwatch(child);
        report_write_failure();
        the_next_event = Internal_Error_Event;
        return;
    }
    if (date_is_past(context.cgi_deadline_date, context.cgi_deadline_time)) {
        // The child is killed when the context is released.
        child_unwatch(child);
        the_next_event = Overloaded_Event;
        return;
    }
    // Without a watch the alarm alone still brings the next look.
    child_watch(child, self(thread), CHILD_END);
    const long monitor = context.settings->cgi.monitor.count();
    const long centiseconds = monitor > 0 ? monitor / 10 : 0;
    lsend_alarm(&timeq, self(thread), NULL, NULL, NULL, 0, 0,
                static_cast<qbyte>(centiseconds < 0xFFFFFFFFL ? centiseconds : 0xFFFFFFFFL), 0,
                NULL);
}

void close_child_process(THREAD *) {
    if (tcb->context.process) child_unwatch(tcb->context.process);
    http_close_process(&tcb->context);
}

void reparse_process_output(THREAD *) {
    HTTP_CONTEXT &context = tcb->context;
    if (tcb->wsx_header_sent) {
        // A later part of an extension's reply goes as it stands.
        const int64_t size = get_file_size(context.file_name);
        context.body_offset = 0;
        context.file_size = size > 0 ? static_cast<long>(size) : 0;
        return;
    }
    if (http_reparse_output(&context) == 1) take_local_redirect();
}

} // namespace krnhttp
