// Console agent: start-up and the thread's life, the initial screen, the
// main menu, restart, halt and exit, and the capture of console lines.
#include "console/dvadmin.h"

#include <cstdio>
#include <cstring>

#include "console/dvadmin_dlg.h"
#include "console/dvadmin_priv.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "server/krnhttpl_conf.h"
#include "utl/utlcons.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "utl/utlsymb.h"

static const char module_name[] = "dvadmin";

namespace {
namespace dvadmin_dlg {
// Only the start-up file derives the tables: the others need the names.
constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;
} // namespace dvadmin_dlg
} // namespace

using namespace dvadmin_dlg;

namespace dvadmin {

WSX_CALL call = {};
std::string config_file;
std::string config_full;
CONFIG_TABLE *config_table = NULL;
LINE_RING *messages_buffer = NULL;

} // namespace dvadmin

using namespace dvadmin;

namespace {

enum { MESSAGES_SIZE = 4000 }; // bytes of the console lines kept

QUEUE_ID operq = {}; // the operator agent's thread

// The browser reloads the console by itself once the server is back; the
// text says so, with a link for a browser that ignores the refresh.
const char restart_page[] =
    "<HTML><BODY><META HTTP-EQUIV=\"REFRESH\" CONTENT=\"5; URL=/admin\">"
    "<H2>Restarting the Web Server...</H2>"
    "<P>The console comes back by itself in five seconds. If it does not, "
    "<A HREF=\"/admin\">open the console</A> again.</P></BODY></HTML>";
const char halt_page[] = "<HTML><BODY><H2>Shutting-down the Web Server...</H2>";

// Every console line, into the ring of the most recent.
void messages_handler(const char *line) {
    if (messages_buffer) linebuf_append(messages_buffer, line);
}

// What the thread holds, released when it ends or the kernel does.
void release_console(void) {
    forms_term();
    sym_delete_table(config_table);
    config_table = NULL;
    drop_side_table(&passwd_table);
    drop_side_table(&direct_table);
    if (messages_buffer == NULL) return;
    console_send(NULL, TRUE);
    linebuf_destroy(messages_buffer);
    messages_buffer = NULL;
}

} // namespace

// The initialiser belongs to no transition, so the dialog does not list it.
static void initialise_the_thread(THREAD *);

int dvadmin_init(void) {
    if (agent_lookup(module_name) != NULL) return 0;
    static const METHOD_ROW methods[] = {{SHUTDOWN, Shutdown_Event, 255},
                                         {WSX_REQUEST, Ok_Event, 100}};
    AGENT *agent = agent_define(module_name, tables, initialise_the_thread, 0, 1, 100, methods);
    if (agent == NULL) return -1;
    agent->stack_size = 20; // the pages that open profiles and lists call them
    static const SERVICE_ROW services[] = {{krnoper_init, "krnoper", &operq}};
    if (service_start(services) != 0) return -1;
    if (krn_atexit(release_console) != 0) return -1;
    if (thread_create(module_name, "main") == NULL) return -1;
    if (messages_buffer == NULL) messages_buffer = linebuf_create(MESSAGES_SIZE);
    if (messages_buffer == NULL) return -1;
    console_send(messages_handler, TRUE);
    return 0;
}

static void initialise_the_thread(THREAD *) {
    if (!forms_init()) {
        coprintf("dvadmin: E: out of memory");
        the_next_event = Shutdown_Event;
        return;
    }
    config_file.clear();
    the_next_event = Ok_Event;
}

namespace dvadmin {

void terminate_the_thread(THREAD *thread) {
    close_all_forms(thread);
    release_console();
    the_next_event = TERMINATE_EVENT;
}

// The event is the list's outcome, looked up in Select-Initial.
void determine_initial_screen(THREAD *) {
    switch (atol(http_config(config, "console:startup"))) {
    case 2:
        the_next_event = Config_Event;
        break;
    case 3:
        the_next_event = Hosts_Event;
        break;
    case 4:
        the_next_event = Console_Event;
        break;
    default:
        the_next_event = Main_Event;
    }
}

void open_main_admin_menu(THREAD *) {
    open_form(PAGE_MAIN_MENU);
    session_id = random_below_65535();
    FILE *note = file_open("dvadmin.adm", 'w');
    if (note == NULL || file_write(note, "Admin screens accessed successfully.") == NULL)
        coprintf("dvadmin: W: cannot write 'dvadmin.adm'");
    file_close(note);
}

void show_main_admin_menu(THREAD *) {
    set_form_focus(PAGE_MAIN_MENU);
    show_form();
}

void restart_http_server_agent(THREAD *) {
    event_wait();
    if (call.request == NULL) return;
    lsend_wsx_restart(&call.client, &call.agent, NULL, NULL, NULL, 0, restart_page);
    wsx_release_request(&call);
}

void shutdown_http_server_agent(THREAD *) {
    if (call.request == NULL) return;
    lsend_wsx_kill(&call.client, &call.agent, NULL, NULL, NULL, 0, halt_page);
    wsx_release_request(&call);
}

void redirect_to_home_page(THREAD *) {
    if (call.request == NULL) return;
    wsx_answer_redirect(&call, "/");
    wsx_release_request(&call);
}

} // namespace dvadmin
