// The ZTL and XML page agent. A ".ztl" file is a script that runs over an
// item "root"; a file that begins with "<" is loaded and runs the script
// its top element names (or the ".ztl" file beside it) over that element.
// The request's variables and query become attributes and "argument" items
// of the data item, and the script's standard output, captured into the
// page buffer, is the page.
//
// One thread serves one request at a time, whole within one action list:
// the template engine, whose state is the process's, runs to its end inside
// Process-Xml-File and holds the whole server meanwhile. What a request
// builds lives in this module's variables until Free-Xml-File.
#include "server/dvxxml.h"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <iterator>
#include <vector>

#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "server/dvwsx.h"
#include "server/dvxxml_dlg.h"
#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_ctx.h"
#include "server/krnhttpl_resp.h"
#include "server/krnhttpl_url.h"
#include "utl/utlcvdp.h"
#include "utl/utlcvtp.h"
#include "utl/utldate.h"
#include "utl/utlfile.h"
#include "utl/utlhttp.h"
#include "utl/utlmem.h"
#include "utl/utlsymb.h"
#include "utl/utlxml.h"
#include "utl/utlxmll.h"
#include "ztl/zgcode.h"

static const char module_name[] = "dvxxml";

using namespace dvxxml_dlg;

namespace {

enum : size_t {
    PAGE_SIZE = 64001,     // bytes of the page buffer
    PAGE_TEXT_MAX = 63999, // characters of output a page holds at most
};

const char script_attribute[] = "script"; // names the file the engine runs

QUEUE_ID operq = {}; // the operator agent's thread, for console lines

WSX_CALL call = {}; // the request being served

char *page = NULL; // the page buffer, held with the thread
size_t page_length = 0;
bool page_cut = false; // a piece did not fit: the capture has ended

XML_NODE *tree = NULL;       // the tree this request built; NULL before it has one
XML_NODE *data = NULL;       // the item the script runs over, inside tree
XML_NODE *switches = NULL;   // the engine's switches, made for this request
bool resolve_script = false; // an XML page, whose script is still to be found
std::string script_path;     // the script that runs

// How a step that may fail ended.
enum OUTCOME { DONE, MISSING, NO_MEMORY };

bool page_ready(void) {
    if (page == NULL) page = static_cast<char *>(mem_alloc(PAGE_SIZE));
    return page != NULL;
}

// Answers with 502 for want of memory; what was built goes with the
// request.
void answer_overloaded(void) {
    wsx_answer_error(&call, HTTP_502);
    raise_exception(Exception_Event);
}

void free_request(void) {
    if (switches) xml_free(switches);
    if (tree) xml_free(tree);
    switches = tree = data = NULL;
    resolve_script = false;
    script_path.clear();
    wsx_release_request(&call);
}

// Also when the kernel ends with the thread still waiting.
void release_everything(void) {
    free_request();
    mem_free(page);
    page = NULL;
    page_length = 0;
}

// The engine's output function: each piece goes on the page while it
// fits. The first that does not ends the capture, so that a page is never
// missing a piece in its middle.
void capture_output(const char *text) {
    if (text == NULL) {
        page_length = 0;
        page[0] = '\0';
        return;
    }
    if (page_cut) return;
    const size_t length = strlen(text);
    if (length > PAGE_TEXT_MAX - page_length) {
        page_cut = true;
        sendfmt(&operq, ERROR, "dvxxml: output of '%s' cut at %d characters", script_path.c_str(),
                static_cast<int>(page_length));
        return;
    }
    memcpy(page + page_length, text, length + 1);
    page_length += length;
}

// A script the engine can open: a file that opens for reading, not a
// directory.
bool is_script(const char *path) {
    const int handle = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) return false;
    struct stat info;
    const bool regular = fstat(handle, &info) == 0 && S_ISREG(info.st_mode);
    close(handle);
    return regular;
}

// The request's kind by its file: a ".ztl" script (the extension exactly),
// XML (a file whose first byte is "<"), or neither.
int16_t kind_of(const char *path) {
    const char *dot = path ? strrchr(path, '.') : NULL;
    if (dot == NULL) return Other_Event;
    if (strcmp(dot, ".ztl") == 0) return is_script(path) ? Ztl_File_Event : Not_Found_Event;
    const int handle = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) return Not_Found_Event;
    char first = '\0';
    const ssize_t got = file_read_all(handle, &first, 1);
    close(handle);
    return got == 1 && first == '<' ? Xml_File_Event : Other_Event;
}

// Every request symbol, the query's variables among them, as an attribute
// of the data item and an "argument" item below it. A script's root holds
// only "script", which no symbol sets, and the table's names are distinct:
// its attributes are added in one block without looking for them. An XML
// page's element has attributes of its own, which a symbol replaces.
bool put_arguments(SYMBOL_TABLE *symbols) {
    // A repeated variable, or one named as a request symbol, keeps the last value.
    const char *query = sym_get_value(symbols, "QUERY_STRING", NULL);
    cgi_parse_query_vars(symbols, std::string(query ? query : "").c_str(), "");
    std::vector<XML_PAIR> attrs;
    for (const SYMBOL_ENTRY *symbol = symbols->symbols; symbol; symbol = symbol->next) {
        const char *value = symbol->value ? symbol->value : "";
        const XML_PAIR argument[] = {{"name", symbol->name}, {"value", value}};
        if (xml_new_with(data, "argument", NULL, argument, 2) == NULL) return false;
        // The client never chooses the script: "script" is an argument only.
        if (strcmp(symbol->name, script_attribute) == 0) continue;
        if (!resolve_script)
            attrs.push_back({symbol->name, value});
        else if (xml_put_attr_ic(data, symbol->name, value, FALSE) < 0)
            return false;
    }
    return xml_add_attrs(data, attrs.data(), attrs.size()) == 0;
}

// An XML page's script: the URL of its top element's "script" attribute,
// folded as the request parser folds URLs and mapped as a plain file's
// ("alias" rows apply), or else the ".ztl" file beside the page.
OUTCOME find_script(const SYMBOL_TABLE *symbols, CONFIG_TABLE *config) {
    const char *file = call.request->file_name;
    utl::mem_ptr<char> path;
    if (XML_ATTRIBUTE *named = xml_attr_ic(data, script_attribute, FALSE)) {
        utl::mem_ptr<char> url(http_fold_url(xml_attr_value(named)));
        xml_free_attr(named);
        if (url == NULL) return NO_MEMORY;
        path.reset(http_map_uri(config, sym_get_value(symbols, "DOCUMENT_ROOT", "./"),
                                sym_get_value(symbols, "CGI_ROOT", ""), url.get(),
                                http_config(config, "server:cgi-url"), URL_TYPE_FILE));
    } else {
        // The kind was decided by a "." in the name.
        const std::string beside = std::string(file, strrchr(file, '.') + 1) + "ztl";
        path.reset(mem_strdup(beside.c_str()));
    }
    if (path == NULL) return NO_MEMORY;
    if (!is_script(path.get())) {
        sendfmt(&operq, ERROR, "dvxxml: script '%s' not found for '%s'", path.get(), file);
        return MISSING;
    }
    script_path = path.get();
    return xml_put_attr_ic(data, script_attribute, path.get(), FALSE) < 0 ? NO_MEMORY : DONE;
}

bool put_switches(void) {
    // Midnight is time 0, which the picture writes as no time at all.
    const LONG_TIME now = time_now();
    const std::string date = conv_date_pict(date_now(), "yyyy/mm/dd");
    const std::string time = conv_time_pict(now ? now : 1, "hh:mm:ss");
    const XML_PAIR values[] = {
        {"shuffle", "1"},
        {"ignorecase", "1"},
        {"template", "1"},
        {"me", module_name},
        {"date", date.c_str()},
        {"time", time.c_str()},
        {"filename", call.request->file_name},
    };
    switches = xml_new_with(NULL, "switches", "", values, std::size(values));
    return switches != NULL;
}

} // namespace

// The initialiser belongs to no transition, so the dialog does not list it.
static void initialise_the_thread(THREAD *);

int dvxxml_init(void) {
    if (agent_lookup(module_name) != NULL) return 0;
    static const SERVICE_ROW services[] = {{krnoper_init, "krnoper", &operq}};
    if (service_start(services) != 0 || krn_atexit(release_everything) != 0) return -1;
    return wsx_agent_start(module_name, tables, initialise_the_thread, Shutdown_Event,
                           Request_Event);
}

// Without memory for the page buffer now, each request tries again.
static void initialise_the_thread(THREAD *) {
    page_ready();
    the_next_event = Ok_Event;
}

static void decode_wsx_request(THREAD *thread) {
    wsx_take_request(thread, &call, Other_Event, Exception_Event);
    if (call.request == NULL) return; // answered already
    if (!page_ready()) {
        answer_overloaded();
        return;
    }
    the_next_event = kind_of(call.request->file_name);
}

static void create_empty_xml_file(THREAD *) {
    const char *file = call.request->file_name;
    tree = data = xml_create("root", "");
    resolve_script = false;
    script_path = file;
    if (tree == NULL || xml_put_attr_ic(tree, script_attribute, file, FALSE) < 0)
        answer_overloaded();
}

static void load_xml_file(THREAD *) {
    const char *file = call.request->file_name;
    const int loaded = xml_load_file(&tree, NULL, file, FALSE);
    data = tree ? xml_first_child(tree) : NULL;
    while (data && xml_item_name(data) == NULL) data = xml_next_sibling(data);
    if (loaded == 0 && data != NULL) {
        resolve_script = true;
        return;
    }
    if (loaded == 1)
        sendfmt(&operq, ERROR, "dvxxml: cannot read '%s': %s", file, xml_error_line());
    else // a load without an element is an error of the loader's too
        sendfmt(&operq, ERROR, "dvxxml: error in '%s': %s", file, xml_error_line());
    raise_exception(Not_Found_Event);
}

static void set_standard_attributes(THREAD *) {
    const KRN_WSX_REQUEST_RECORD *request = call.request;
    SYMBOL_TABLE *symbols = wsx_request_table(request->symbols_size, request->symbols_data);
    // Only an XML page's script is mapped with the configuration.
    CONFIG_TABLE *config =
        resolve_script ? wsx_request_table(request->config_size, request->config_data) : NULL;
    OUTCOME outcome =
        symbols && (config || !resolve_script) && put_arguments(symbols) ? DONE : NO_MEMORY;
    if (outcome == DONE && resolve_script) outcome = find_script(symbols, config);
    if (outcome == DONE && !put_switches()) outcome = NO_MEMORY;
    sym_delete_table(symbols);
    sym_delete_table(config);
    if (outcome == MISSING)
        raise_exception(Not_Found_Event);
    else if (outcome == NO_MEMORY)
        answer_overloaded();
}

// The engine's result is not looked at: a script that fails still gives
// the page it wrote up to its error, which the engine has reported.
static void process_xml_file(THREAD *) {
    page_length = 0;
    page[0] = '\0';
    page_cut = false;
    zg_send_stdout(capture_output, FALSE);
    zg_code(data, switches);
    zg_send_stdout(NULL, FALSE);
}

static void reply_wsx_with_output(THREAD *) {
    if (wsx_send_page(&call.client, &call.agent, page, page_length) != 0)
        wsx_answer_error(&call, HTTP_502);
}

static void reply_illegal_access(THREAD *) {
    wsx_answer_error(&call, HTTP_403);
}

static void reply_not_found(THREAD *) {
    wsx_answer_error(&call, HTTP_404);
}

// Only what this request built: each tree is NULL until it is made.
static void free_xml_file(THREAD *) {
    free_request();
}

static void terminate_the_thread(THREAD *) {
    release_everything();
    the_next_event = TERMINATE_EVENT;
}
