// HTTP library: directory listings and template runs.
#include "server/krnhttpl_list.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_ctx.h"
#include "server/krnhttpl_resp.h"
#include "utl/utldate.h"
#include "utl/utldir.h"
#include "utl/utlfile.h"
#include "utl/utlhttp.h"
#include "utl/utlmime.h"
#include "utl/utlsock.h"
#include "utl/utlxmll.h"
#include "ztl/zgcode.h"

// Describes a directory as an XML tree, has a template turn the tree into an HTML page on disk,
// and makes that page the file the context sends. http_list_directory builds the tree from the
// sorted entries, process_ztl_script adds the request's header fields and the server's details and
// calls the runner, and take_page then judges the run by the file left behind. The page's path is
// both handed to the template and checked afterwards, so it has to be settled and cleared before
// the run. The runner is one pointer shared by all runs.
static const char module_name[] = "krnhttpl";

const char *server_version = "";

namespace {

// Called by process_ztl_script for each run. It is never null, since http_set_template_runner puts
// zg_code back when given NULL.
HTTP_TEMPLATE_RUNNER template_runner = zg_code;

// The extension of every listing page; context->extension points at it.
char page_extension[] = ".htm";

// Sizes are shown below this number in the largest unit that gets them there.
const int64_t SIZE_SHOWN_BELOW = 99999;
// In step with the divisions by 1024 in add_entry: the index is the number of divisions made.
const char *const size_units[] = {"bytes", "Kb", "Mb", "Gb"};

// Request fields that carry credentials: never handed to a template.
const char *const secret_fields[] = {"authorization", "proxy-authorization", "cookie"};

void put_attr(XML_NODE *item, const char *name, const char *value) {
    xml_put_attr_ic(item, name, value, FALSE);
}

// 24 bytes hold any int64_t: at most 19 digits, a sign and the terminator.
void put_number(XML_NODE *item, const char *name, int64_t value) {
    char text[24];
    snprintf(text, sizeof text, "%" PRId64, value);
    put_attr(item, name, text);
}

// Both values are packed decimal digits: date 20240305 gives "2024/03/05", and time 14302599 gives
// "14:30:25", the last two digits being dropped.
void put_date_time(XML_NODE *item, LONG_DATE date, LONG_TIME time) {
    char text[16];
    snprintf(text, sizeof text, "%04ld/%02ld/%02ld", static_cast<long>(date / 10000),
             static_cast<long>(date / 100 % 100), static_cast<long>(date % 100));
    put_attr(item, "date", text);
    snprintf(text, sizeof text, "%02ld:%02ld:%02ld", static_cast<long>(time / 1000000),
             static_cast<long>(time / 10000 % 100), static_cast<long>(time / 100 % 100));
    put_attr(item, "time", text);
}

// The name as a URL path component: the unreserved marks - . _ ~ stay as
// they are, everything but letters and digits is escaped (a blank as %20).
std::string name_url(const char *name) {
    std::string url;
    // The loop ends before the terminator, which matters to strchr below: it would find a '\0' in
    // its set as a match.
    for (const char *scan = name; *scan; scan++) {
        if (strchr("-._~", *scan)) {
            url += *scan;
            continue;
        }
        char code[8];
        // The escape function's result is taken as the number of characters it put in code, so no
        // terminator is needed.
        url.append(code, http_escape_char(*scan, code, sizeof code, TRUE));
    }
    return url;
}

// One "file" item for a directory entry.
void add_entry(XML_NODE *root, const DIRECTORY_LIST_ITEM *item) {
    const DIRECTORY_ENTRY &dir = item->dir;
    XML_NODE *file = xml_new(root, "file", "\n");
    if (file == nullptr) return;
    put_attr(file, "name", dir.file_name);
    put_attr(file, "nameurl", name_url(dir.file_name).c_str());
    const LONG_DATE date = timer_to_date(dir.file_time);
    const LONG_TIME time = timer_to_time(dir.file_time);
    put_date_time(file, date, time);
    put_attr(file, "mimetime", encode_mime_time(date, time));
    // A directory gets no size, units or type; the "directory" attribute is what tells it from a
    // file.
    if (item->is_directory) {
        put_attr(file, "directory", "1");
        return;
    }
    int64_t size = dir.file_size;
    size_t unit = 0;
    // Division truncates, and the bound on unit stops at "Gb" however large the number remains.
    // 250000 bytes become 244 Kb; 200000000 become 195312 Kb, still too large, and then 190 Mb.
    while (size >= SIZE_SHOWN_BELOW && unit + 1 < sizeof size_units / sizeof size_units[0]) {
        size /= 1024;
        unit++;
    }
    put_number(file, "size", size);
    put_attr(file, "units", size_units[unit]);
    // Only the part after the last dot counts: "a.tar.gz" has type "gz", and a name without a dot
    // has an empty type.
    const char *dot = strrchr(dir.file_name, '.');
    put_attr(file, "type", dot ? dot + 1 : "");
}

// The URL of the directory above url ("/a/b/" gives "/a/").
std::string parent_url(const std::string &url) {
    std::string trimmed = url;
    // Without its final slash the last component can be cut at the slash before it. "/" becomes
    // empty here, finds no slash and gives "/" again.
    if (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? std::string("/") : trimmed.substr(0, slash + 1);
}

// A header field name that can stand in an attribute name.
Bool plain_field_name(const char *name) {
    for (const char *scan = name; *scan; scan++) {
        // isalnum is defined only for unsigned char values and EOF, so a byte above 127 must not
        // reach it as a negative char.
        unsigned char ch = static_cast<unsigned char>(*scan);
        if (!isalnum(ch) && ch != '-' && ch != '_' && ch != '.') return FALSE;
    }
    // An empty name passes the loop untested and is refused here.
    return *name ? TRUE : FALSE;
}

// The comparison is exact, so it relies on field names being held in lower case, as
// http_sent_conditions does with "if-".
Bool secret_field(const char *name) {
    for (const char *secret : secret_fields)
        if (strcmp(name, secret) == 0) return TRUE;
    return FALSE;
}

// "http_<name>" for every header field a template may see.
void add_header_attributes(HTTP_CONTEXT *context, XML_NODE *data) {
    if (context->headers == nullptr) return;
    for (SYMBOL_ENTRY *field = context->headers->symbols; field; field = field->next) {
        if (secret_field(field->name) || !plain_field_name(field->name)) continue;
        // The prefix keeps fields sent by the client apart from the attributes set here, such as
        // "script" and "tempfile". "user-agent" becomes "http_user_agent".
        std::string name = std::string("http_") + field->name;
        for (char &ch : name)
            ch = ch == '-' ? '_' : static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        put_attr(data, name.c_str(), field->value ? field->value : "");
    }
}

// A "-" stands for no user and for a connection that is not secure. remote_host carries the
// address too, as no name is looked up.
void add_server_attributes(HTTP_CONTEXT *context, XML_NODE *data) {
    put_attr(data, "server_software", server_name);
    put_attr(data, "server_version", server_version);
    put_attr(data, "server_name", http_hostname(context));
    char url[HTTP_URL_MAX + 64];
    put_attr(data, "server_url", format_full_url(context, url, sizeof url, "/", nullptr));
    put_number(data, "server_port", context->secure ? context->ssl_port : context->port);
    put_attr(data, "server_protocol", "HTTP/1.1");
    put_attr(data, "server_security", context->secure ? "SSL" : "-");
    put_attr(data, "remote_user", context->username ? context->username : "-");
    // Copied: the address comes in a static buffer.
    const std::string address = http_peer_address(context);
    put_attr(data, "remote_host", address.c_str());
    put_attr(data, "remote_addr", address.c_str());
}

} // namespace

XML_NODE *http_template_switches(void) {
    XML_NODE *switches = xml_create("switches", "");
    if (switches == nullptr) return nullptr;
    put_attr(switches, "shuffle", "1");
    put_attr(switches, "ignorecase", "1");
    put_attr(switches, "template", "1");
    put_attr(switches, "me", "ztlgen");
    put_date_time(switches, date_now(), time_now());
    return switches;
}

namespace {

// Makes the page the template wrote the context's file to send. FALSE
// (500) when there is none.
Bool take_page(HTTP_CONTEXT *context, const std::string &page) {
    char url[32];
    snprintf(url, sizeof url, "/tmp%05ld", static_cast<long>(context->socket));
    char *new_url = nullptr, *new_name = nullptr;
    // An empty file counts as no page, the same as a missing one.
    if (!page.empty() && get_file_size(page.c_str()) > 0) {
        new_url = mem_strdup(url);
        new_name = mem_strdup(page.c_str());
    }
    // Both copies are made before the context is touched, so a failure leaves its url and file
    // name as they were. The page is deleted here because the context has not taken charge of it.
    if (new_url == nullptr || new_name == nullptr) {
        mem_free(new_url);
        mem_free(new_name);
        if (!page.empty()) file_delete(page.c_str());
        context->response = HTTP_500;
        return FALSE;
    }
    mem_strfree(&context->url);
    context->url = new_url;
    // This points at a static array, unlike url and file_name, which are tracked copies freed
    // before they are replaced.
    context->extension = page_extension;
    mem_strfree(&context->file_name);
    context->file_name = new_name;
    context->delete_file = TRUE;
    context->no_cache = TRUE;
    context->file_size = 0; // the directory's: the page's are looked up afresh
    context->file_date = 0;
    get_file_properties(context);
    return TRUE;
}

} // namespace

Bool http_dirlist_allowed(HTTP_CONTEXT *context, Bool cgi) {
    sys_check(context != nullptr);
    const server::settings_view settings(context);
    return (cgi ? settings->cgi.dirlist : settings->security.dirlist) ? TRUE : FALSE;
}

Bool http_list_directory(HTTP_CONTEXT *context) {
    sys_check(context != nullptr && context->file_name != nullptr && context->url != nullptr);
    const char *query = context->query;
    const server::settings_view settings(context);
    // The order must come first in the query, and all that follows "order=" is taken: "order=ns"
    // gives "ns". It is copied, as it is needed again for the tree.
    const std::string order =
        query && strncmp(query, "order=", 6) == 0 ? query + 6 : settings->server.dirsort;
    RING_LINKS *list = load_dir_list(context->file_name, order.c_str());
    XML_NODE *root = list ? xml_create("directory", "") : nullptr;
    // A list may exist without a root, so it is freed on this path as well.
    if (root == nullptr) {
        if (list) free_dir_list(list);
        context->response = HTTP_403;
        return FALSE;
    }
    int64_t files = 0, total = 0;
    // The list is a ring whose head is no entry: the walk ends when it comes back to the head, and
    // an empty list ends at once.
    for (auto *item = static_cast<DIRECTORY_LIST_ITEM *>(list_next(list));
         item != static_cast<void *>(list);
         item = static_cast<DIRECTORY_LIST_ITEM *>(list_next(item))) {
        // Hidden entries are left out of the counts and the total too.
        if (item->dir.file_attrs & ATTR_HIDDEN) continue;
        add_entry(root, item);
        files++;
        // The total is in bytes, unscaled, and takes in the size recorded for a directory, which
        // its own item does not show.
        total += item->dir.file_size;
    }
    free_dir_list(list);

    char name[32];
    // Named after the socket, so requests on different open sockets write different pages: socket
    // 7 gives "tmp00007.htm".
    snprintf(name, sizeof name, "tmp%05ld", static_cast<long>(context->socket));
    const char *where = file_where('s', settings->server.temp_dir, name, "htm");
    const std::string page = where ? where : ""; // file_where's buffer is shared
    // A page left by an earlier run must not pass for this one's.
    if (!page.empty()) file_delete(page.c_str());

    // The root has no directory above it, so its tree carries no urlparent.
    if (strcmp(context->url, "/") != 0)
        put_attr(root, "urlparent", parent_url(context->url).c_str());
    put_attr(root, "script", settings->server.dir_script);
    put_number(root, "files", files);
    put_number(root, "size", total);
    put_attr(root, "order", order.c_str());
    put_attr(root, "urlbase", context->url);
    // Tells the template where to write; take_page looks for the page at this same path.
    put_attr(root, "tempfile", page.c_str());

    zg_send_stdout(nullptr, FALSE);
    process_ztl_script(context, root);
    // Saved after the run, so the file also shows the attributes process_ztl_script added.
    if (server::settings_view()->server.debug) xml_save_file(root, "httpdir.xml");
    xml_free(root);
    return take_page(context, page);
}

void process_ztl_script(HTTP_CONTEXT *context, XML_NODE *data) {
    sys_check(context != nullptr && data != nullptr);
    XML_NODE *switches = http_template_switches();
    add_header_attributes(context, data);
    add_server_attributes(context, data);
    // Without switches the template is not run; a listing then finds no page and answers HTTP_500.
    // The data stays the caller's to free either way.
    if (switches) {
        template_runner(data, switches);
        xml_free(switches);
    }
}

void http_set_template_runner(HTTP_TEMPLATE_RUNNER runner) {
    template_runner = runner ? runner : zg_code;
}
