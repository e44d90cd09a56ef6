// HTTP library: URL types, alias matching, URL mapping and file resolution.
#include "server/krnhttpl_url.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "server/krnhttpl_cgi.h"
#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_ctx.h"
#include "server/krnhttpl_file.h"
#include "server/krnhttpl_resp.h"
#include "utl/utldir.h"
#include "utl/utlenv.h"
#include "utl/utlfile.h"
#include "utl/utlstr.h"
#include "utl/utltok.h"
#include "utl/utltron.h"

static const char module_name[] = "krnhttpl";

namespace {

const char ANY_HOST[] = "<any>"; // run-time bindings for every host

// The lower-cased URL that http_match_alias probes; its remainder is handed
// out, so it lives until the next call. One request probes one URL against
// several sections, so the URL's prefixes are found once: alias_url is the
// URL that alias_work was made from, alias_prefixes the end of each prefix
// that is probed, longest first, with its key sum.
struct AliasPrefix {
    size_t end;
    unsigned sum;
};
std::string alias_url;
std::string alias_work;
std::vector<AliasPrefix> alias_prefixes;

// The root directory that http_map_uri last folded, and the result.
std::string folded_from;
std::string folded_root;

const char *last_dot(const char *text) {
    return text ? strrchr(text, '.') : nullptr;
}

bool points_into(const char *pointer, const char *text) {
    if (pointer == nullptr || text == nullptr) return false;
    auto at = reinterpret_cast<uintptr_t>(pointer);
    auto start = reinterpret_cast<uintptr_t>(text);
    return at >= start && at <= start + strlen(text);
}

// Replaces an owned text of the context. The extension must never point
// into freed text: when it pointed into the old text it moves to the last
// "." of the new one (of the url when the text is dropped).
void replace_text(HTTP_CONTEXT *context, char **field, char *text) {
    bool moves = points_into(context->extension, *field);
    mem_strfree(field);
    *field = text;
    if (moves) context->extension = const_cast<char *>(last_dot(text ? text : context->url));
}

char *copy_of(const std::string &text) {
    return mem_strdup(text.c_str());
}

// The predicates read the mode of one look (cached_mode), answered by the
// file cache while the file stays as it was. The look also gives the
// status (*status, when asked for; valid until the next call into the
// cache), so that a plain file is looked at once for its mode and its
// properties; it fails for an empty name.
dbyte cached_mode(const char *name, const struct stat **status = nullptr) {
    const struct stat *found = *name != '\0' ? http_file_status(name) : nullptr;
    if (status) *status = found;
    return found ? static_cast<dbyte>(found->st_mode) : 0;
}
bool is_directory(dbyte mode) {
    return S_ISDIR(mode);
}
// Readable as the file layer counts it: the owner's read bit, and a name
// ending in "/" only for a directory.
bool is_readable(dbyte mode, const char *name) {
    if (!(mode & S_IRUSR)) return false;
    size_t length = strlen(name);
    return is_directory(mode) || length == 0 || name[length - 1] != '/';
}
// A program runs only with an execute permission bit: uploads never get
// one, and a "#!" line alone does not make a file of the web tree a program.
bool is_program(dbyte mode) {
    return S_ISREG(mode) && (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}
bool readable_name(const char *name) {
    return is_readable(cached_mode(name), name);
}

// The sections of a host's table that requests read, by HTTP_HOST_...
const utl::ini_named_section host_sections[] = {
    utl::ini_named_section("wsx"), utl::ini_named_section("alias"),
    utl::ini_named_section("cgi-alias"), utl::ini_named_section("filter"),
    utl::ini_named_section("mime")};
static_assert(std::size(host_sections) == HTTP_HOST_SECTIONS);
const utl::ini_named_section any_host_section(ANY_HOST);

// Most sites have none or few of those sections, yet every request probes
// each of them. Which of them have keys is found once per settings record:
// a host's table changes only as a reload makes a new record of it.
struct SectionsSeen {
    uint64_t serial = 0;    // of the record; 0: none
    unsigned with_keys = 0; // a bit per row of host_sections
};
SectionsSeen sections_seen[4]; // the records of the hosts served lately
size_t sections_next = 0;      // the row to use for another record

unsigned sections_with_keys(const CONFIG_TABLE *table) {
    unsigned found = 0;
    for (const SYMBOL_ENTRY *symbol = table ? table->symbols : nullptr; symbol;
         symbol = symbol->next)
        for (size_t row = 0; row < std::size(host_sections); row++) {
            const INI_SECTION &keys = host_sections[row].keys;
            if (strncmp(symbol->name, keys.name, keys.length) == 0 &&
                symbol->name[keys.length] == ':')
                found |= 1u << row;
        }
    return found;
}

// The row of the record with that serial, made from its table when the
// record is not among them. Out of line: a request mostly finds its row at
// once, and that check should cost no more than a comparison.
[[gnu::noinline]] const SectionsSeen &sections_of(uint64_t serial, const CONFIG_TABLE *table) {
    for (const SectionsSeen &row : sections_seen)
        if (row.serial == serial) return row;
    SectionsSeen &row = sections_seen[sections_next];
    sections_next = (sections_next + 1) % std::size(sections_seen);
    row = SectionsSeen{serial, sections_with_keys(table)};
    return row;
}

// match_alias_at in a table. Out of line: most sections probed are in
// none, and are then told at once.
[[gnu::noinline]] const char *probe_aliases(const INI_SECTION &keys, const char *url,
                                            size_t *rest_at) {
    if (alias_work.empty() || strcmp(alias_url.c_str(), url) != 0) {
        alias_url = url; // url may lie in alias_work: read from the copy
        alias_work.clear();
        if (alias_url[0] != '/') alias_work += '/';
        alias_work += alias_url;
        strlwc(alias_work.data());
        alias_prefixes.clear();
        unsigned sum = ini_key_sum(alias_work.data(), alias_work.size());
        for (size_t end = alias_work.size(); end > 1;) {
            alias_prefixes.push_back({end, sum});
            const size_t cut = alias_work.rfind('/', end - 1);
            sum -= ini_key_sum(alias_work.data() + cut, end - cut);
            end = cut;
        }
    }

    // Each prefix is probed in place: no name is built per look-up.
    const char *work = alias_work.c_str();
    if (const char *value = ini_section_find(&keys, "/", 1, '/', nullptr)) {
        *rest_at = 0;
        return value;
    }
    for (const AliasPrefix &prefix : alias_prefixes) {
        const char *value =
            ini_section_find(&keys, work + 1, prefix.end - 1, prefix.sum - '/', nullptr);
        if (value == nullptr)
            value = ini_section_find(&keys, work, prefix.end, prefix.sum, nullptr);
        if (value) {
            *rest_at = prefix.end;
            return value;
        }
    }
    return nullptr;
}

// The value of the longest prefix of url that is a key of the opened
// section, with the offset of the rest in alias_work (url lower-cased, "/"
// in front).
const char *match_alias_at(const INI_SECTION &keys, const char *url, size_t *rest_at) {
    sys_check(url != nullptr);
    return keys.table ? probe_aliases(keys, url, rest_at) : nullptr;
}

// The value of the longest prefix of url in the opened section, and the
// rest of the URL (lower case) in *rest when asked for.
const char *match_alias_in(const INI_SECTION &keys, const char *url, const char **rest) {
    size_t rest_at = 0;
    const char *value = match_alias_at(keys, url, &rest_at);
    if (value && rest) *rest = alias_work.c_str() + rest_at;
    return value;
}

// The directory as http_map_uri joins names to it: "\\" written "/", the
// path resolved, no final "/". The last text is folded once; NULL when
// memory runs out.
const std::string *folded_directory(const char *directory) {
    if (!folded_root.empty() && strcmp(folded_from.c_str(), directory) == 0) return &folded_root;
    std::string written = directory;
    for (char &ch : written)
        if (ch == '\\') ch = '/';
    char *folded = resolve_path(written.c_str());
    if (folded == nullptr) return nullptr;
    folded_root = folded;
    mem_free(folded);
    while (!folded_root.empty() && folded_root.back() == '/') folded_root.pop_back();
    folded_from = directory;
    return &folded_root;
}

// http_map_uri on the opened sections.
char *map_uri(const INI_SECTION &cgi_aliases, const INI_SECTION &aliases, const char *rootdir,
              const char *cgidir, const char *url, const char *cgi_url, int url_type) {
    sys_check(url != nullptr);
    size_t rest_at = 0;
    const char *directory = nullptr;
    if (url_type == URL_TYPE_CGI) directory = match_alias_at(cgi_aliases, url, &rest_at);
    if (directory == nullptr) directory = match_alias_at(aliases, url, &rest_at);

    const char *rest = url; // joined with a "/" unless it begins with one
    bool slash = false;     // a "/" even before an empty rest
    if (directory) {
        // The rest in the URL's own case, so that names with capitals below
        // an alias directory stay reachable.
        if (url[0] == '/')
            rest = url + rest_at;
        else if (rest_at == 0)
            slash = true;
        else
            rest = url + rest_at - 1;
    } else {
        // A URL mostly differs from the CGI prefix at once, and the prefix is
        // then not measured.
        const size_t prefix =
            cgi_url && *cgi_url && strprefixed(url, cgi_url) ? strlen(cgi_url) : 0;
        if (prefix > 0 && url[prefix] == '/') {
            directory = cgidir;
            rest = url + prefix;
        } else {
            directory = rootdir;
        }
    }
    sys_check(directory != nullptr);

    const std::string *root = folded_directory(directory);
    if (root == nullptr) return nullptr;
    slash = slash || (*rest != '\0' && *rest != '/');
    const size_t rest_length = strlen(rest);
    char *name = static_cast<char *>(mem_alloc(root->size() + slash + rest_length + 1));
    if (name == nullptr) return nullptr;
    memcpy(name, root->data(), root->size());
    if (slash) name[root->size()] = '/';
    memcpy(name + root->size() + slash, rest, rest_length + 1);
    return name;
}

// The context's url mapped below its host's directories.
char *map_context_url(HTTP_CONTEXT *context, const HTTP_SETTINGS &settings) {
    sys_check(context->config != nullptr);
    const unsigned sections = http_host_sections(context);
    return map_uri(http_host_section(context, sections, HTTP_HOST_CGI_ALIAS),
                   http_host_section(context, sections, HTTP_HOST_ALIAS), context->rootdir,
                   context->cgidir, context->url, settings.server.cgi_url, context->url_type);
}

// The host whose run-time bindings were opened last, and their section: a
// connection's requests mostly name the same host, which then costs no
// pass over its name.
std::string bindings_host;
utl::ini_named_section bindings_section("");

// The run-time bindings of the context's host, opened once for the path
// and the extension look-ups (none without a host).
INI_SECTION host_bindings(const HTTP_CONTEXT *context) {
    if (context->vhost == nullptr) return bindings_section.in(nullptr);
    if (strcmp(bindings_host.c_str(), context->vhost) != 0) {
        bindings_host = context->vhost;
        bindings_section = utl::ini_named_section(bindings_host.c_str());
    }
    return bindings_section.in(wsx_aliases);
}

// A path binding of the url: the host's "wsx" rows, then the run-time
// bindings of the host, then (for a host found by name or address) those
// of every host.
const char *match_wsx_path(HTTP_CONTEXT *context, const INI_SECTION &agents,
                           const INI_SECTION &host, const char **rest) {
    const char *agent = match_alias_in(agents, context->url, rest);
    if (agent == nullptr) agent = match_alias_in(host, context->url, rest);
    if (agent == nullptr && context->specific_vhost)
        agent = match_alias_in(any_host_section.in(wsx_aliases), context->url, rest);
    return agent;
}

// An extension binding of the url, in the same order.
const char *match_wsx_extension(HTTP_CONTEXT *context, const INI_SECTION &agents,
                                const INI_SECTION &host) {
    const char *extension = context->extension;
    const size_t length = strlen(extension);
    const unsigned sum = ini_key_sum(extension, length);
    const char *agent = ini_section_find(&agents, extension, length, sum, nullptr);
    if (agent == nullptr) agent = ini_section_find(&host, extension, length, sum, nullptr);
    if (agent == nullptr && context->specific_vhost) {
        const INI_SECTION any = any_host_section.in(wsx_aliases);
        agent = ini_section_find(&any, extension, length, sum, nullptr);
    }
    return agent;
}

bool is_cgi_url(HTTP_CONTEXT *context, const HTTP_SETTINGS &settings) {
    const char *url = context->url;
    const char *cgi_url = settings.server.cgi_url;
    if (*cgi_url) {
        if (settings.cgi.wildcard && strstr(url, cgi_url)) return true;
        if (strprefixed(url, cgi_url)) return true;
    }
    const INI_SECTION aliases =
        http_host_section(context, http_host_sections(context), HTTP_HOST_CGI_ALIAS);
    return match_alias_in(aliases, url, nullptr) != nullptr;
}

// Splits a mapped CGI name into the script and the path-info after it: the
// script is the component after the longest leading part that is a
// directory. Without such a part the name stays whole.
bool split_script(HTTP_CONTEXT *context) {
    const std::string name = context->file_name;
    for (size_t cut = name.rfind('/'); cut != std::string::npos && cut > 0;
         cut = name.rfind('/', cut - 1)) {
        const std::string directory = name.substr(0, cut);
        if (!is_directory(cached_mode(directory.c_str()))) continue;

        size_t script_end = name.find('/', cut + 1);
        if (script_end == std::string::npos) script_end = name.size();
        const std::string info = name.substr(script_end);
        const std::string url = context->url;
        const size_t kept = url.size() >= info.size() ? url.size() - info.size() : 0;
        context->path_info = copy_of(info);
        context->script_path = copy_of(directory);
        context->script_name = copy_of(url.substr(0, kept));
        replace_text(context, &context->file_name, copy_of(name.substr(0, script_end)));
        return context->path_info && context->script_path && context->script_name &&
               context->file_name;
    }
    return true;
}

// A filter runs over the file: its program, the URL's directory and the
// file's directory.
bool set_filter_fields(HTTP_CONTEXT *context) {
    const char *program = http_get_filter(context);
    const std::string url = context->url;
    const std::string name = context->file_name;
    const size_t url_slash = url.rfind('/');
    const size_t name_slash = name.rfind('/');
    context->script_name = mem_strdup(program ? program : "");
    context->path_info = copy_of(url.substr(0, url_slash == std::string::npos ? 0 : url_slash));
    context->script_path =
        copy_of(name.substr(0, name_slash == std::string::npos ? 0 : name_slash));
    return context->script_name && context->path_info && context->script_path;
}

// An alternate named after a language ("pic.gif.fr", "page.htm_de"), not
// the name asked for or the other of ".htm" and ".html".
bool is_language_variant(const char *asked, const char *found) {
    if (strcmp(asked, found) == 0) return false;
    const char *dot = last_dot(asked);
    const std::string base(asked, dot ? static_cast<size_t>(dot - asked) : strlen(asked));
    return found != base + ".htm" && found != base + ".html";
}

// A language variant is sent as the type of the name asked for, which the
// URL ends with: "/pic.gif" served from "pic.gif.fr" is a GIF image.
void type_as_asked(HTTP_CONTEXT *context, const std::string &asked_extension) {
    const char *url = context->url;
    const size_t url_length = strlen(url), length = asked_extension.size();
    if (length == 0 || url_length < length) return;
    if (strcmp(url + url_length - length, asked_extension.c_str()) != 0) return;
    context->extension = const_cast<char *>(url + url_length - length);
}

// http_get_file_name with the context's settings, also giving the mode of
// the name it settles on (0 when it cannot be examined; else *status, when
// asked for, is its status until the next call into the file cache: a found
// name's mode has its type bits), so that the caller need not look again.
// false when memory runs out.
bool resolve_file_name(HTTP_CONTEXT *context, const HTTP_SETTINGS &settings, dbyte *mode,
                       const struct stat **status) {
    sys_check(context != nullptr && context->url != nullptr);
    mem_strfree(&context->path_info);
    mem_strfree(&context->script_path);
    mem_strfree(&context->script_name);
    replace_text(context, &context->file_name, nullptr);
    // A new file: the properties of the last one (a directory before its
    // default page) must not stay.
    context->file_size = 0;
    context->file_date = 0;
    context->file_time = 0;

    context->file_name = map_context_url(context, settings);
    if (context->file_name == nullptr) return false;
    if (context->url_type == URL_TYPE_CGI) {
        if (!split_script(context)) return false;
    } else if (context->url_type == URL_TYPE_FILTER) {
        if (!set_filter_fields(context)) return false;
    } else if (const char *dot = last_dot(context->file_name)) {
        context->extension = const_cast<char *>(dot);
    }

    const char *name = context->file_name;
    *mode = cached_mode(name, status);
    const size_t length = strlen(name);
    // A name not ending in "/" is readable by its mode alone.
    if ((length == 0 || name[length - 1] != '/') && !(*mode & S_IRUSR) && !is_program(*mode)) {
        char *alternate = look_for_alternate(context, name);
        if (alternate) {
            const char *dot = last_dot(name);
            const std::string asked_extension =
                dot && !strchr(dot, '/') && is_language_variant(name, alternate) ? dot : "";
            replace_text(context, &context->file_name, alternate);
            type_as_asked(context, asked_extension);
        }
        // Looked at again: the search has called the cache since.
        *mode = cached_mode(context->file_name, status);
    }
    return true;
}

// A language tag as Accept-Language gives it (the quality value cut off):
// letters, digits and "-", nothing that could lead out of a directory.
bool is_language_tag(const char *language, size_t length) {
    if (length == 0 || length > HTTP_ALT_LANGUAGE_MAX) return false;
    for (size_t at = 0; at < length; at++) {
        const auto ch = static_cast<unsigned char>(language[at]);
        if (!isalnum(ch) && ch != '-') return false;
    }
    return true;
}

char *readable_copy(const std::string &candidate) {
    trace(" - trying %s", candidate.c_str());
    return readable_name(candidate.c_str()) ? copy_of(candidate) : nullptr;
}

} // namespace

int http_get_url_type(HTTP_CONTEXT *context) {
    sys_check(context != nullptr);
    if (context->url == nullptr) return HTTP_URL_NONE;
    context->url_type = URL_TYPE_FILE;
    trace("Resolving URL request: %s", context->url);
    if (context->url[0] != '/') {
        trace(" - URL is illegal, does not start with '/'");
        return HTTP_URL_NONE;
    }
    if (const char *agent = http_match_wsx(context)) {
        context->url_type = URL_TYPE_WSX;
        trace(" - URL refers to WSX '%s' with PATH-INFO='%s'", agent, context->path_info);
        return HTTP_URL_WSX;
    }
    if (const char *program = http_get_filter(context)) {
        context->url_type = URL_TYPE_FILTER;
        trace(" - URL handled by filter '%s'", program);
        return HTTP_URL_FILTER;
    }
    const server::settings_view settings(context);
    if (is_cgi_url(context, *settings)) {
        trace(" - URL is refers to a CGI");
        context->url_type = URL_TYPE_CGI;
        if (settings->cgi.enabled) return HTTP_URL_CGI;
        trace(" - but CGIs are disabled for this virtual host");
        return HTTP_URL_NONE;
    }
    trace(" - URL refers to a normal HTML file");
    return HTTP_URL_PLAIN;
}

unsigned http_host_sections(const HTTP_CONTEXT *context) {
    sys_check(context != nullptr);
    const HTTP_SETTINGS *settings = context->settings;
    if (settings == nullptr || settings->serial == 0) return ~0u;
    static const SectionsSeen *last = &sections_seen[0]; // a request asks several times
    if (last->serial != settings->serial) last = &sections_of(settings->serial, context->config);
    return last->with_keys;
}

INI_SECTION http_host_section(const HTTP_CONTEXT *context, unsigned sections, int which) {
    sys_check(context != nullptr && which >= 0 && which < HTTP_HOST_SECTIONS);
    return host_sections[which].in(sections & (1u << which) ? context->config : nullptr);
}

const char *http_match_wsx(HTTP_CONTEXT *context) {
    sys_check(context != nullptr && context->url != nullptr);
    sys_check(wsx_aliases != nullptr);
    mem_strfree(&context->wsx_agent);
    mem_strfree(&context->path_info);
    replace_text(context, &context->file_name, nullptr);

    const char *rest = nullptr;
    std::string path_info;
    char *file_name = nullptr;
    const INI_SECTION agents =
        http_host_section(context, http_host_sections(context), HTTP_HOST_WSX);
    const INI_SECTION host = host_bindings(context);
    const char *agent = match_wsx_path(context, agents, host, &rest);
    if (agent) {
        path_info = rest; // lives in the alias buffer: copied at once
    } else if (context->extension &&
               (agent = match_wsx_extension(context, agents, host)) != nullptr) {
        path_info = context->url;
        const server::settings_view settings(context);
        file_name = map_context_url(context, *settings);
    }
    if (agent == nullptr) return nullptr;

    context->wsx_agent = mem_strdup(agent);
    context->path_info = copy_of(path_info);
    context->file_name = file_name ? file_name : mem_strdup(context->url);
    if (context->wsx_agent && context->path_info && context->file_name) return context->wsx_agent;
    mem_strfree(&context->wsx_agent); // out of memory: no binding half made
    mem_strfree(&context->path_info);
    mem_strfree(&context->file_name);
    return nullptr;
}

const char *http_get_filter(HTTP_CONTEXT *context) {
    sys_check(context != nullptr);
    const char *extension = context->extension;
    if (extension == nullptr || extension[0] == '\0') return nullptr;
    // The section has no built-in rows: the host's table alone has them.
    const INI_SECTION filters =
        http_host_section(context, http_host_sections(context), HTTP_HOST_FILTER);
    if (filters.table == nullptr) return nullptr; // nothing to measure the extension for
    const size_t length = strlen(extension);
    const unsigned sum = ini_key_sum(extension, length);
    const char *program = ini_section_find(&filters, extension, length, sum, "");
    if (*program == '\0' && extension[0] == '.' && length > 1) // the extension without its dot
        program = ini_section_find(&filters, extension + 1, length - 1, sum - '.', "");
    return *program ? program : nullptr;
}

const char *http_match_alias(CONFIG_TABLE *table, const char *url, const char *section,
                             const char **rest) {
    sys_check(section != nullptr);
    INI_SECTION keys;
    ini_section_open(&keys, table, section);
    return match_alias_in(keys, url, rest);
}

char *http_fold_url(const char *url) {
    sys_check(url != nullptr);
    std::string single;
    for (const char *at = url; *at; at++) {
        const char ch = *at == '\\' ? '/' : *at;
        if (ch != '/' || single.empty() || single.back() != '/') single += ch;
    }
    return resolve_path(single.c_str());
}

char *http_map_uri(CONFIG_TABLE *table, const char *rootdir, const char *cgidir, const char *url,
                   const char *cgi_url, int url_type) {
    sys_check(table != nullptr && url != nullptr);
    return map_uri(host_sections[HTTP_HOST_CGI_ALIAS].in(table),
                   host_sections[HTTP_HOST_ALIAS].in(table), rootdir, cgidir, url, cgi_url,
                   url_type);
}

SIZED_BLOCK *http_wsx_symbols(HTTP_CONTEXT *context) {
    sys_check(context != nullptr && context->url != nullptr);
    mem_strfree(&context->script_name);
    mem_strfree(&context->script_path);
    context->script_name = mem_strdup(context->url);
    context->script_path = mem_strdup("");

    // The module's table serves every request, emptied after each (one is
    // made for this request before http_init has run).
    SYMBOL_TABLE *symbols = wsx_symbols ? wsx_symbols : sym_create_table();
    SIZED_BLOCK *block = nullptr;
    if (symbols && fill_cgi_environment(context, FALSE, symbols)) block = symb2envdescr(symbols);
    if (symbols == wsx_symbols)
        sym_empty_table(symbols);
    else
        sym_delete_table(symbols);
    if (block == nullptr) {
        context->cgi_error = CGI_ERROR_RESOURCES;
        context->response = HTTP_500;
    }
    return block;
}

int http_check_file(HTTP_CONTEXT *context) {
    sys_check(context != nullptr);
    const server::settings_view settings(context);
    dbyte mode = 0;
    const struct stat *status = nullptr;
    if (!resolve_file_name(context, *settings, &mode, &status)) {
        trace("- insufficient memory");
        context->response = HTTP_502;
        return HTTP_FILE_REFUSED;
    }
    http_file_properties_of(context, mode != 0 ? status : nullptr);
    const char *name = context->file_name;
    if (!file_is_legal(name) && settings->security.safepaths) {
        trace("- request refers to an illegal filename");
        context->response = HTTP_403;
        return HTTP_FILE_REFUSED;
    }
    if (context->url_type == URL_TYPE_CGI) {
        if (is_program(mode)) {
            trace("- CGI request refers to an executable file");
            context->response = HTTP_200;
            return HTTP_FILE_EXECUTABLE;
        }
        if (!is_directory(mode) && is_readable(mode, name) && settings->cgi.mixed_url) {
            trace("- CGI request refers to a resource file");
            context->response = HTTP_200;
            context->url_type = URL_TYPE_FILE;
            return HTTP_FILE_READABLE;
        }
    }
    if (!is_directory(mode)) {
        if (is_readable(mode, name)) {
            trace("- request refers to a normal readable file");
            context->response = HTTP_200;
            return HTTP_FILE_READABLE;
        }
        trace("- requested file '%s' not found", name);
        context->response = HTTP_404;
        return HTTP_FILE_NOT_FOUND;
    }
    const size_t length = strlen(context->url);
    if (length > 0 && context->url[length - 1] == '/') {
        trace("- request refers to a directory name");
        context->url_type = URL_TYPE_FILE;
        return HTTP_FILE_DIRECTORY;
    }
    // The directory again with its final "/", as a full URL for Location.
    const size_t size = strlen(http_hostname(context)) + length + 64;
    std::string full(size, '\0');
    format_full_url(context, full.data(), size, context->url, "/");
    full.resize(strlen(full.c_str()));
    char *redirect = copy_of(full);
    if (redirect == nullptr) {
        trace("- insufficient memory");
        context->response = HTTP_502;
        return HTTP_FILE_REFUSED;
    }
    replace_text(context, &context->url, redirect);
    trace("- request redirected to %s", context->url);
    context->response = HTTP_302;
    context->url_type = URL_TYPE_FILE;
    return HTTP_FILE_REFUSED;
}

char *http_get_file_name(HTTP_CONTEXT *context) {
    sys_check(context != nullptr);
    const server::settings_view settings(context);
    dbyte mode = 0;
    return resolve_file_name(context, *settings, &mode, nullptr) ? context->file_name : nullptr;
}

char *look_for_alternate(HTTP_CONTEXT *context, const char *name) {
    sys_check(context != nullptr && name != nullptr);
    if (readable_name(name)) return mem_strdup(name);
    trace("Look for alternatives for: %s", name);

    const char *dot = strrchr(name, '.');
    const std::string base(name, dot ? static_cast<size_t>(dot - name) : strlen(name));
    const std::string extension = dot ? dot + 1 : "";
    const bool html = extension == "htm" || extension == "html";
    const char *first = html ? "htm" : extension.c_str();
    const char *second = html ? "html" : nullptr;

    char *found = nullptr;
    if (html) {
        found = try_alt_name(base.c_str(), "htm", nullptr);
        if (found == nullptr) found = try_alt_name(base.c_str(), "html", nullptr);
    }
    if (found || context->headers == nullptr) return found;

    std::string accepted = http_header_value(context, "accept-language");
    strconvch(accepted.data(), ',', ' ');
    TOKEN_LIST languages = tok_split(accepted.c_str());
    int tried = 0;
    for (char **language = languages; language && *language && found == nullptr; language++) {
        // Only language tags become part of a file name.
        if (!is_language_tag(*language, strcspn(*language, ";"))) continue;
        if (++tried > HTTP_ALT_LANGUAGES_TRIED) break;
        found = try_alt_name(base.c_str(), first, *language);
        if (found == nullptr && second) found = try_alt_name(base.c_str(), second, *language);
    }
    tok_free(languages);
    return found;
}

char *try_alt_name(const char *base, const char *extension, const char *language) {
    sys_check(base != nullptr);
    std::string candidate = base;
    if (extension && *extension) {
        candidate += '.';
        candidate += extension;
    }
    if (language == nullptr || *language == '\0') return readable_copy(candidate);

    const size_t length = strcspn(language, ";"); // a quality value is dropped
    if (!is_language_tag(language, length)) return nullptr;
    const size_t separator = candidate.size();
    candidate += '.';
    candidate.append(language, length);
    if (char *found = readable_copy(candidate)) return found;
    candidate[separator] = '_';
    return readable_copy(candidate);
}

Bool http_get_default_page(HTTP_CONTEXT *context) {
    sys_check(context != nullptr && context->url != nullptr && context->file_name != nullptr);
    context->default_page = FALSE;
    const server::settings_view settings(context);
    for (const char *const *pages = settings->server.default_pages; *pages; pages++) {
        const char *page = *pages;
        std::string candidate = context->file_name;
        if (!candidate.empty() && candidate.back() != '/') candidate += '/';
        candidate += page;
        char *found = look_for_alternate(context, candidate.c_str());
        if (found == nullptr) continue;

        // A language variant keeps the page's own name, which finds it again
        // and gives it the page's type.
        const char *slash = strrchr(found, '/');
        std::string url = context->url;
        if (!url.empty() && url.back() != '/') url += '/';
        url += is_language_variant(candidate.c_str(), found) ? page : slash ? slash + 1 : found;
        mem_free(found);
        char *page_url = copy_of(url);
        if (page_url == nullptr) return FALSE;
        replace_text(context, &context->url, page_url);
        context->extension = const_cast<char *>(last_dot(context->url));
        context->default_page = TRUE;
        return TRUE;
    }
    return FALSE;
}
