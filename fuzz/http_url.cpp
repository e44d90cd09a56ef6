// URL decoding, cleaning and mapping: a request is parsed, typed and
// resolved to a file as the agent does it (aliases, the CGI root and a
// CGI alias, filters, alternates and default pages on a small web tree),
// and the file it names never lies outside the directory it was mapped
// below: the web root, the CGI root or an alias directory.
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "fuzz/fuzzkit.h"
#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_ctx.h"
#include "server/krnhttpl_url.h"

static const char module_name[] = "fuzz_http_url";

namespace fs = std::filesystem;

namespace {

CONFIG_TABLE *host_table = nullptr;
std::string root, cgi_root;
std::vector<std::string> directories; // every directory a URL may map below

// The path with "." and ".." components and doubled "/" taken out, as the
// file system reads it (no link is followed); "" when a ".." climbs above
// "/".
std::string lexical(const std::string &path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return "";
            parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }
    std::string result;
    for (const std::string &part : parts) result += '/' + part;
    return result.empty() ? "/" : result;
}

void check_inside(const char *file_name, const char *url) {
    if (file_name == nullptr) return;
    const std::string name = lexical(file_name);
    for (const std::string &directory : directories)
        if (name == directory || name.compare(0, directory.size() + 1, directory + '/') == 0)
            return;
    fuzzkit::fail("a URL maps outside the web root",
                  std::string(url ? url : "") + " -> " + file_name);
}

void make_tree() {
    const std::string base = fuzzkit::scratch_folder();
    root = base + "/webpages";
    cgi_root = base + "/cgi-bin";
    directories = {root, cgi_root, base + "/aliased", base + "/scripts"};
    for (const std::string &directory : directories) fs::create_directories(directory);
    fs::create_directories(root + "/sub");
    for (const char *page : {"/index.htm", "/a.html", "/b.htm.en", "/b.htm_fr", "/sub/index.html",
                             "/page.ssi", "/x.flt"})
        fuzzkit::write_file(std::string("webpages") + page, "page");
    fuzzkit::write_file("aliased/d.htm", "aliased");
    for (const char *program : {"cgi-bin/x.sh", "scripts/run.sh"}) {
        fuzzkit::write_file(program, "#!/bin/sh\n");
        chmod(fuzzkit::at(program).c_str(), 0700);
    }
    fuzzkit::write_file("host.cfg", "[alias]\n/docs = " + base + "/aliased\n" +
                                        "[cgi-alias]\n/scripts = " + base + "/scripts\n" +
                                        "[cgi]\nenabled = 1\n[filter]\nflt = fltprog\n" +
                                        "[wsx]\n.ssi = dvxssi\n/ext = dvext\n");
    host_table = ini_dyn_load(nullptr, fuzzkit::at("host.cfg").c_str());
}

// The file the agent would send or run for the request's URL, checked.
void resolve(HTTP_CONTEXT *context) {
    const int type = http_get_url_type(context);
    if (type == HTTP_URL_NONE || type == HTTP_URL_WSX) return;
    int found = http_check_file(context);
    check_inside(context->file_name, context->url);
    if (found == HTTP_FILE_DIRECTORY && http_get_default_page(context)) {
        http_check_file(context);
        check_inside(context->file_name, context->url);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    load_defaults_table();
    if (wsx_aliases == nullptr) wsx_aliases = sym_create_table();
    make_tree();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzkit::Balance balance;
    std::vector<char> request(data, data + size);
    request.push_back('\0');
    HTTP_CONTEXT context{};
    context.config = host_table;
    http_init_context(&context);
    context.port = 80;
    if (http_parse_request(&context, request.data(), static_cast<long>(size))) {
        context.rootdir = root.c_str();
        context.cgidir = cgi_root.c_str();
        context.vhost = "<any>";
        if (context.url) resolve(&context);
    }
    http_free_context(&context);
    return 0;
}
