// Console agent: the connection list, a row for each open connection of the
// HTTP agent, then of the FTP control agent, read from the head of their
// threads' context blocks at the moment the page is made.
#include "console/dvadmin_dlg.h"
#include "console/dvadmin_priv.h"
#include "console/forms/dvadm24.gen.hpp"
#include "ftp/krnftpc.h"
#include "server/krnhttp.h"
#include "utl/utlsock.h"

using namespace dvadmin_dlg;

namespace dvadmin {

namespace {

enum { LIST_ROWS = 20 }; // rows of the page

// The agents listed, in order, and the type their rows show.
struct LISTED_AGENT {
    const char *agent;
    const char *type;
};
const LISTED_AGENT listed[] = {{"krnhttp", "Http"}, {KRNFTPC_AGENT, "Ftp"}};

const char *or_none(const char *text) {
    return text && *text ? text : "(None)";
}

// Fills rows from the connection threads of the agent, up to LIST_ROWS.
void put_agent_rows(const LISTED_AGENT &listing, int &rows) {
    AGENT *agent = agent_lookup(listing.agent);
    if (agent == NULL) return;
    for (QUEUE *queue = queue_iterate(agent, NULL); queue && rows < LIST_ROWS;
         queue = queue_iterate(agent, queue)) {
        const THREAD *thread = thread_iterate(queue, NULL);
        if (thread == NULL || thread->tcb == NULL) continue;
        const auto *summary = static_cast<const CONNECTION_SUMMARY *>(thread->tcb);
        if (summary->connection == 0) continue;
        fxputn_text(dvadm24::client_type, rows, listing.type);
        fxputn_text(dvadm24::client_address, rows, socket_peeraddr(summary->socket));
        fxputn_text(dvadm24::client_request, rows, or_none(summary->request));
        fxputn_text(dvadm24::client_user, rows, or_none(summary->username));
        rows++;
    }
}

} // namespace

void put_connection_rows(void) {
    int rows = 0;
    for (const LISTED_AGENT &listing : listed) put_agent_rows(listing, rows);
    fxputn_int(dvadm24::client_list, 0, rows);
    for (int row = rows; row < LIST_ROWS; row++)
        for (int field : {dvadm24::client_type, dvadm24::client_address, dvadm24::client_request,
                          dvadm24::client_user})
            fxputn_text(field, row, "");
}

// The list shows values only: it has no input fields.
static bool open_list(void) {
    if (!open_form(PAGE_CONNECTION_LIST)) return false;
    current_form_instance()->input_range = range_none;
    return true;
}

void open_connection_list(THREAD *) {
    open_list();
}

void show_connection_list(THREAD *) {
    set_form_focus(PAGE_CONNECTION_LIST);
    if (current_form_instance() != NULL || open_list()) put_connection_rows();
    show_form();
}

} // namespace dvadmin
