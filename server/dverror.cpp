#include "server/dverror.h"

#include <cstring>

#include "krn/krnmsg.h"
#include "server/dverror_dlg.h"
#include "server/dvwsx.h"
#include "server/krnhttpl_resp.h"

static const char module_name[] = "dverror";

using namespace dverror_dlg;

namespace {

const char alias[] = "error-test"; // the path bound for every host

WSX_CALL call = {}; // the request being answered

// The row of http_response whose code is the first length characters of
// the text, HTTP_400 for none.
dbyte status_row(const char *code, size_t length) {
    for (dbyte row = 0; http_response[row].code != NULL; row++)
        if (strlen(http_response[row].code) == length &&
            strncmp(code, http_response[row].code, length) == 0)
            return row;
    return HTTP_400;
}

// A place on this server to send a browser to: nothing (the root), or a
// path of printable characters without blanks, beginning with one "/"
// (never "//" or "/\", which browsers take as another host).
bool local_target(const char *text) {
    if (*text == '\0') return true;
    if (text[0] != '/' || text[1] == '/' || text[1] == '\\') return false;
    for (const char *at = text; *at; at++)
        if (*at <= ' ' || *at > '~') return false;
    return true;
}

} // namespace

// The initialiser belongs to no transition, so the dialog does not list it.
static void initialise_the_thread(THREAD *);

int dverror_init(void) {
    return wsx_agent_start(module_name, tables, initialise_the_thread, Shutdown_Event,
                           Request_Event);
}

// Binds the alias for every host. Main starts the HTTP agent, with its
// thread "main", whenever it starts this agent.
static void initialise_the_thread(THREAD *thread) {
    const QUEUE_ID master = wsx_http_master();
    sys_check(master.ident != 0);
    lsend_wsx_install(&master, &thread->queue->qid, NULL, NULL, NULL, 0, "", alias, module_name);
    the_next_event = Ok_Event;
}

static void decode_wsx_request(THREAD *thread) {
    wsx_take_request(thread, &call, Ok_Event, Exception_Event);
}

// The query is "code" or "code:text"; only a redirect reads the text.
static void reply_to_wsx_request(THREAD *) {
    const char *query = call.request->arguments ? call.request->arguments : "";
    const char *colon = strchr(query, ':');
    const char *text = colon ? colon + 1 : "";
    const dbyte row = status_row(query, colon ? static_cast<size_t>(colon - query) : strlen(query));
    if (row != HTTP_302)
        wsx_answer_error(&call, row);
    else if (local_target(text))
        wsx_answer_redirect(&call, text);
    else
        wsx_answer_error(&call, HTTP_400);
    wsx_release_request(&call);
}

static void terminate_the_thread(THREAD *) {
    wsx_release_request(&call);
    the_next_event = TERMINATE_EVENT;
}
