// The HTTP request as the connection thread reads it: the header's body
// fields and its copy for the debug log, then the parser (request line,
// header fields, cookies, a body, keep-alive, Basic credentials), the
// "Range" list, the conditional dates and the CGI environment the fields
// make. Byte ranges always lie inside the file, and the list is read in
// at most one step per character.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzkit.h"
#include "server/krnhttp_req.h"
#include "server/krnhttpl_cgi.h"
#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_ctx.h"
#include "server/krnhttpl_help.h"
#include "utl/utlstr.h"

static const char module_name[] = "fuzz_http_request";

namespace {

const long file_size = 1000;

CONFIG_TABLE *host_table = nullptr;

void read_ranges(HTTP_CONTEXT *context) {
    const char *value = http_header_value(context, "Range");
    if (strncmp(value, "bytes=", 6) != 0) return;
    const char *cursor = value + 6;
    const size_t most = strlen(cursor) + 1;
    long first = 0, last = 0;
    for (size_t taken = 0; server::next_byte_range(&cursor, file_size, &first, &last); taken++) {
        fuzzkit::require(taken < most, "the range list does not advance", value);
        fuzzkit::require(first >= 0 && first <= last && last < file_size,
                         "a range outside the file", value);
    }
}

void compare_dates(HTTP_CONTEXT *context) {
    context->file_date = 20240229;
    context->file_time = 12000000;
    http_modified_since(context, "page.htm", "If-Modified-Since");
    http_unmodified_since(context, "page.htm", "If-Unmodified-Since");
    http_unmodified_since(context, "page.htm", "If-Range");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    load_defaults_table();
    host_table = sym_create_table();
    sym_assume_symbol(host_table, "server:keep-alive", "1");
    sym_assume_symbol(host_table, "server:keep-alive-max", "10");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzkit::Balance balance;
    // The connection's buffer: the bytes received and a NUL.
    std::vector<char> buffer(data, data + size);
    buffer.push_back('\0');

    size_t header_part = size;
    if (const void *end = memmem(buffer.data(), size, "\r\n\r\n", 4))
        header_part = static_cast<size_t>(static_cast<const char *>(end) - buffer.data());
    else if (const void *end_lf = memmem(buffer.data(), size, "\n\n", 2))
        header_part = static_cast<size_t>(static_cast<const char *>(end_lf) - buffer.data());
    const std::string logged = server::masked_header(buffer.data(), header_part);
    const server::BODY_FIELDS fields = server::find_body_fields(buffer.data(), header_part);

    HTTP_CONTEXT context{};
    context.config = host_table;
    http_init_context(&context);
    if (fields.has_length && !fields.bad) context.content_length = fields.content_length;
    if (http_parse_request(&context, buffer.data(), static_cast<long>(size))) {
        fuzzkit::require(context.content_length >= 0 &&
                             (context.post_data == nullptr ||
                              static_cast<size_t>(context.content_length) <= size),
                         "a body longer than what was received");
        read_ranges(&context);
        compare_dates(&context);
        if (context.url) {
            context.file_name = mem_strdup("page.htm");
            if (SYMBOL_TABLE *environment = add_cgi_environment(&context, FALSE))
                sym_delete_table(environment);
        }
    }
    http_free_context(&context);
    return 0;
}
