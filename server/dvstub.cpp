#include "server/dvstub.h"

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "server/dvstub_dlg.h"
#include "server/krnhttpl_resp.h"
#include "utl/utlmem.h"
#include "utl/utlstr.h"

static const char module_name[] = "dvstub";

using namespace dvstub_dlg;

// The initialiser belongs to no transition, so the dialog does not list it.
static void initialise_the_thread(THREAD *);

int stub_agent_init(const char *agent_name, int max_threads, const STUB_METHOD *methods,
                    size_t count) {
    sys_check(agent_name != NULL && methods != NULL);
    if (agent_lookup(agent_name) != NULL) return 0;
    utl::mem_ptr<METHOD_ROW> rows(
        count ? static_cast<METHOD_ROW *>(mem_alloc(sizeof(METHOD_ROW) * count)) : NULL);
    if (count && rows == NULL) return -1;
    for (size_t i = 0; i < count; i++) {
        // The methods a stand-in does not serve are accepted and dropped
        // by the kernel, so no sender sees a refusal.
        int16_t event = NO_EVENT;
        if (lexcmp(methods[i].name, SHUTDOWN) == 0)
            event = Shutdown_Event;
        else if (lexcmp(methods[i].name, WSX_REQUEST) == 0)
            event = Request_Event;
        rows.get()[i] = {methods[i].name, event, methods[i].priority};
    }
    if (agent_define(agent_name, tables, initialise_the_thread, 0, max_threads, 100, rows.get(),
                     count) == NULL)
        return -1;
    return thread_create(agent_name, "main") != NULL ? 0 : -1;
}

static void initialise_the_thread(THREAD *) {
    the_next_event = NO_EVENT; // wait for the first request
}

static void reply_not_implemented(THREAD *thread) {
    lsend_wsx_error(&thread->event->sender, &thread->queue->qid, NULL, NULL, NULL, 0, HTTP_501);
}

static void terminate_the_thread(THREAD *) {
    the_next_event = TERMINATE_EVENT;
}
