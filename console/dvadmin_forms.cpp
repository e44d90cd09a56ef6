// Console agent: decoding a request into the dialog's next event, the
// session keys that tie a post to the page last sent, and opening,
// showing and closing the pages.
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "console/dvadmin_dlg.h"
#include "console/dvadmin_priv.h"
#include "console/forms/dvadm01.gen.hpp"
#include "console/forms/dvadm02.gen.hpp"
#include "console/forms/dvadm03.gen.hpp"
#include "console/forms/dvadm04.gen.hpp"
#include "console/forms/dvadm05.gen.hpp"
#include "console/forms/dvadm06.gen.hpp"
#include "console/forms/dvadm07.gen.hpp"
#include "console/forms/dvadm08.gen.hpp"
#include "console/forms/dvadm09.gen.hpp"
#include "console/forms/dvadm10.gen.hpp"
#include "console/forms/dvadm11.gen.hpp"
#include "console/forms/dvadm12.gen.hpp"
#include "console/forms/dvadm13.gen.hpp"
#include "console/forms/dvadm14.gen.hpp"
#include "console/forms/dvadm15.gen.hpp"
#include "console/forms/dvadm16.gen.hpp"
#include "console/forms/dvadm17.gen.hpp"
#include "console/forms/dvadm18.gen.hpp"
#include "console/forms/dvadm19.gen.hpp"
#include "console/forms/dvadm20.gen.hpp"
#include "console/forms/dvadm21.gen.hpp"
#include "console/forms/dvadm22.gen.hpp"
#include "console/forms/dvadm23.gen.hpp"
#include "console/forms/dvadm24.gen.hpp"
#include "console/forms/dvadm25.gen.hpp"
#include "console/forms/dvadm26.gen.hpp"
#include "console/forms/dvadm27.gen.hpp"
#include "console/forms/dvadm28.gen.hpp"
#include "console/forms/dvadm29.gen.hpp"
#include "console/forms/dvadm30.gen.hpp"
#include "console/forms/dvadm31.gen.hpp"
#include "krn/krnmsg.h"
#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_resp.h"
#include "utl/utlcons.h"
#include "utl/utlconv.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "utl/utlstr.h"
#include "utl/utlsymb.h"

static const char module_name[] = "dvadmin_forms";

using namespace dvadmin_dlg;

namespace {

enum { PAGE_MAX = 16000 }; // bytes of a page, its NUL not counted

const FORM_DEFINITION *const definitions[dvadmin::PAGE_COUNT] = {
    &form_dvadm01, &form_dvadm02, &form_dvadm03, &form_dvadm04, &form_dvadm05, &form_dvadm06,
    &form_dvadm07, &form_dvadm08, &form_dvadm09, &form_dvadm10, &form_dvadm11, &form_dvadm12,
    &form_dvadm13, &form_dvadm14, &form_dvadm15, &form_dvadm16, &form_dvadm17, &form_dvadm18,
    &form_dvadm19, &form_dvadm20, &form_dvadm21, &form_dvadm22, &form_dvadm23, &form_dvadm24,
    &form_dvadm25, &form_dvadm26, &form_dvadm27, &form_dvadm28, &form_dvadm29, &form_dvadm30,
    &form_dvadm31,
};

FORM_INSTANCE *forms[dvadmin::PAGE_COUNT] = {}; // the open pages
dvadmin::Page cur_formp = dvadmin::PAGE_NONE;    // the page last focused
FORM_INSTANCE *cur_form = NULL;                  // and its form

char session_key[16] = ""; // key of the page last sent
char last_key[16] = "";    // key of the page sent before it
// Why the post just taken was not applied, for the next page sent.
std::string bounced;
SYMBOL_TABLE *symbols = NULL;
char *page_area = NULL; // PAGE_MAX + 1 bytes

const char *global_config(const char *key) {
    return http_config(config, key);
}

// The request's posted data: the text itself, or the contents of the spool
// file that "@" names (the HTTP agent spools every body beginning with
// "@"); the text itself when that file cannot be read.
std::string posted_data(const KRN_WSX_REQUEST_RECORD *request) {
    const char *post = request->post_data ? request->post_data : "";
    if (post[0] != '@') return post;
    SIZED_BLOCK *contents = file_slurpl(post + 1);
    if (contents == NULL) return post;
    std::string text(reinterpret_cast<const char *>(contents->data), contents->size);
    mem_free(contents);
    return text;
}

// A click or a post on a page other than the last one sent: what
// the operator did there is not applied, and the page shown says so.
void note_bounced(const char *query, const KRN_WSX_REQUEST_RECORD *request) {
    const bool keyed = strspn(query, "0123456789ABCDEF") == 8;
    const bool acted = strchr(query, '&') != NULL ||
                       (request->post_data != NULL && request->post_data[0] != '\0');
    if (!keyed || !acted) return;
    char started[8];
    snprintf(started, sizeof started, "%04X", dvadmin::session_id);
    // The message line holds 80 characters.
    bounced = strncmp(query, started, 4) == 0
                  ? "Not applied: that page was out of date"
                  : "Not applied: another console session started after that page was sent";
}

// True when the text begins with the non-empty key.
bool carries_key(const char *query, const char *key) {
    return key[0] != '\0' && strncmp(query, key, strlen(key)) == 0;
}

// The event the post chose, when the page last drawn offered it: an action
// enabled on the page, or a value drawn as a click link; else
// Exception-Event.
int16_t offered_event(FORM_INSTANCE *form) {
    if (form->event != form->default_event)
        return action_offered(form, form->event) ? static_cast<int16_t>(form->event)
                                                 : static_cast<int16_t>(Exception_Event);
    if (form->click_field > 0 && fxdrawn_get(form->click_field, form->click_row) != FORM_DRAWN_CLICK)
        return Exception_Event;
    return static_cast<int16_t>(form->event);
}

// "17 December, 2026".
void put_date_symbols(void) {
    const time_t now = time(NULL);
    struct tm local = {};
    localtime_r(&now, &local);
    char date[32];
    snprintf(date, sizeof date, "%02d %s, %04d", local.tm_mday,
             utl::conv_month_name[local.tm_mon], local.tm_year + 1900);
    char clock[8];
    snprintf(clock, sizeof clock, "%02d:%02d", local.tm_hour, local.tm_min);
    sym_assume_symbol(symbols, "date", date);
    sym_assume_symbol(symbols, "time", clock);
}

} // namespace

namespace dvadmin {

uint16_t session_id = 0;

uint16_t random_below_65535(void) {
    uint16_t value = 0;
    while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value))
        if (errno != EINTR) sys_check(false);
    return static_cast<uint16_t>(value % 65535);
}

bool forms_init(void) {
    symbols = sym_create_table();
    page_area = static_cast<char *>(mem_alloc(PAGE_MAX + 1));
    session_key[0] = last_key[0] = '\0';
    return symbols != NULL && page_area != NULL;
}

void forms_term(void) {
    for (int page = 0; page < PAGE_COUNT; page++) close_form(static_cast<Page>(page));
    cur_formp = PAGE_NONE;
    wsx_release_request(&call);
    sym_delete_table(symbols);
    symbols = NULL;
    mem_free(page_area);
    page_area = NULL;
}

bool open_form(Page page) {
    close_form(page);
    FORM_INSTANCE *form = form_init(definitions[page], TRUE);
    if (form == NULL) return false;
    form->default_event = Enter_Event;
    form->date_order = 1;
    form->date_separator = '-';
    form->decimal_point = '.';
    forms[page] = form;
    set_form_focus(page);
    return true;
}

void set_form_focus(Page page) {
    cur_formp = page;
    cur_form = forms[page];
    if (cur_form) form_use(cur_form);
}

Page current_page(void) {
    return cur_form ? cur_formp : PAGE_NONE;
}

FORM_INSTANCE *current_form_instance(void) {
    return cur_form;
}

void close_form(Page page) {
    if (forms[page] == NULL) return;
    if (cur_form == forms[page]) cur_form = NULL;
    form_term(forms[page]);
    forms[page] = NULL;
}

void close_all_forms(THREAD *thread) {
    for (int page = 0; page < PAGE_COUNT; page++) close_form(static_cast<Page>(page));
    cur_formp = PAGE_NONE;
    // Pages left through the Defaults state never return: their calls go.
    thread->stack_depth = 0;
}

// The current form drawn into the page area as the page for the request
// held (the current session key in its address); its buffer's account.
static FORM_BUFFER draw_page(void) {
    form_use(cur_form);
    const char *url = call.request && call.request->request_url ? call.request->request_url : "";
    const std::string uri = std::string(url) + '?' + session_key;
    sym_assume_symbol(symbols, "uri", uri.c_str());
    sym_assume_symbol(symbols, "proto", "");
    sym_assume_symbol(symbols, "host", "");
    put_date_symbols();
    sym_assume_symbol(symbols, "config", config_file.c_str());
    sym_assume_symbol(symbols, "product", server_name);
    cur_form->javascript = global_config("console:javascript")[0] == '1';
    FORM_BUFFER buffer = {PAGE_MAX + 1, 0, page_area, 0};
    form_put(cur_form, &buffer, symbols);
    return buffer;
}

// Keys have one length, so a page drawn now is as long as when it is sent.
bool page_fits(void) {
    return cur_form != NULL && page_area != NULL && draw_page().dropped == 0;
}

void show_form(void) {
    strcpy(last_key, session_key);
    snprintf(session_key, sizeof session_key, "%04X%04X", session_id, random_below_65535());
    event_wait();
    if (call.request == NULL) return;
    if (cur_form == NULL) { // the page could not be opened
        wsx_answer_error(&call, HTTP_500);
        wsx_release_request(&call);
        return;
    }
    if (!bounced.empty()) {
        form_use(cur_form);
        fxputn_text(MESSAGE_FIELD, 0, bounced.c_str());
        bounced.clear();
    }
    const FORM_BUFFER buffer = draw_page();
    if (buffer.dropped > 0)
        coprintf("dvadmin: W: page %s cut to %u bytes", cur_form->definition->name,
                 buffer.length);
    wsx_send_page(&call.client, &call.agent, page_area, buffer.length);
    wsx_release_request(&call);
}

void livelink_event(void) {
    raise_exception(strcmp(cur_form ? cur_form->livelink : "", "console") == 0 ? Console_Event
                                                                                : Exception_Event);
}

int clicked_row(int field, size_t rows) {
    if (cur_form == NULL || cur_form->livelink[0] != '\0' || cur_form->click_field != field)
        return -1;
    const int row = cur_form->click_row;
    return row >= 0 && static_cast<size_t>(row) < rows ? row : -1;
}

// Takes the request that arrived; false when it was not a request (the
// event it was is raised) or its body held none.
static bool take_request(THREAD *thread) {
    if (the_external_event != Ok_Event) {
        raise_exception(the_external_event);
        return false;
    }
    wsx_take_request(thread, &call, Ok_Event, Exception_Event);
    return call.request != NULL;
}

// An image: the URL has a second path component.
static bool is_image_request(const KRN_WSX_REQUEST_RECORD *request) {
    const char *url = request->request_url ? request->request_url : "";
    const char *slash = url[0] ? strchr(url + 1, '/') : NULL;
    return slash != NULL && slash[1] != '\0';
}

// An image asked for before any page (a browser's cache, a bookmark) is
// served too; the session starts with the next page.
void decode_http_initial_request(THREAD *thread) {
    if (take_request(thread) && is_image_request(call.request)) raise_exception(Resource_Event);
}

void decode_http_request_reponse(THREAD *thread) {
    if (!take_request(thread)) return;
    const KRN_WSX_REQUEST_RECORD *request = call.request;
    const char *query = request->arguments ? request->arguments : "";
    if (is_image_request(request)) {
        the_next_event = Resource_Event;
        return;
    }
    if (cur_form != NULL) {
        form_use(cur_form);
        fxputn_text(MESSAGE_FIELD, 0, "");
        if (carries_key(query, session_key)) {
            const char *amp = strchr(query, '&');
            const std::string data = posted_data(request) + (amp ? amp : "");
            if (form_get(cur_form, data.c_str()) < 0) {
                fxputn_text(MESSAGE_FIELD, 0, form_strerror());
                the_next_event = Data_Error_Event;
            } else
                the_next_event = offered_event(cur_form);
            return;
        }
        // The page before the last again (the browser went back): shown
        // again, unless another session began since, which starts over.
        if (carries_key(query, last_key)) {
            note_bounced(query, request);
            if (strncmp(last_key, session_key, 4) != 0) {
                raise_exception(New_Session_Event);
                return;
            }
            strcpy(session_key, last_key);
            the_next_event = Reshow_Form_Event;
            return;
        }
    }
    note_bounced(query, request);
    raise_exception(New_Session_Event);
}

void close_current_form(THREAD *) {
    if (cur_formp != PAGE_NONE) close_form(cur_formp);
}

void reshow_current_form(THREAD *) {
    show_form();
}

void check_simple_livelink(THREAD *) {
    livelink_event();
}

void dialog_call(THREAD *thread) {
    dialog_push(thread);
}

void dialog_return(THREAD *thread) {
    dialog_pop(thread, Return_Event);
}

} // namespace dvadmin
