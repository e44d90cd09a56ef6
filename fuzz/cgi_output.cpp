// CGI and extension output read back: the header lines at the start of a
// reply in memory (exactly its bytes, nothing after them) and of an output
// file. The body found lies inside the output.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzzkit.h"
#include "server/krnhttpl_cgi.h"
#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_ctx.h"

static const char module_name[] = "fuzz_cgi_output";

namespace {

CONFIG_TABLE *host_table = nullptr;

// A context as the agent has it when a program's output comes back.
void start_request(HTTP_CONTEXT *context, int url_type) {
    *context = HTTP_CONTEXT{};
    context->config = host_table;
    http_init_context(context);
    char request[] = "GET /cgi-bin/x.sh?old=1 HTTP/1.0\r\nUser-Agent: fuzz\r\n\r\n";
    http_parse_request(context, request);
    context->url_type = url_type;
}

void check_body(const HTTP_CONTEXT &context, int result, size_t size) {
    if (result != 0 || context.cgi_header) return;
    fuzzkit::require(context.body_offset >= 0 && context.file_size >= 0 &&
                         static_cast<size_t>(context.body_offset + context.file_size) == size,
                     "the body is not the rest of the output");
}

void reparse_reply(const std::string &input) {
    HTTP_CONTEXT context;
    start_request(&context, URL_TYPE_WSX);
    char *reply = static_cast<char *>(malloc(input.size() ? input.size() : 1));
    memcpy(reply, input.data(), input.size());
    context.file_size = static_cast<long>(input.size());
    const int result = http_reparse_buffer(&context, reply);
    check_body(context, result, input.size());
    free(reply);
    http_free_context(&context);
}

void reparse_file(const std::string &input) {
    HTTP_CONTEXT context;
    start_request(&context, URL_TYPE_CGI);
    fuzzkit::write_file("out.cgo", input);
    context.file_name = mem_strdup(fuzzkit::at("out.cgo").c_str());
    const int result = http_reparse_output(&context);
    check_body(context, result, input.size());
    http_free_context(&context);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    load_defaults_table();
    host_table = sym_create_table();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzkit::Balance balance;
    const std::string input = fuzzkit::text(data, size);
    reparse_reply(input);
    reparse_file(input);
    return 0;
}
