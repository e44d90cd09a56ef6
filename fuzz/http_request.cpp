// The HTTP request as the connection thread reads it: the header's end,
// its body fields and its copy for the debug log, a chunked body, then the
// parser (request line, header fields, cookies, a body, keep-alive, Basic
// credentials), the "Range" list, the conditional dates and the CGI
// environment the fields make. Byte ranges always lie inside the file, and
// the list is read in at most one step per character; merged ranges are in
// order, apart, inside the file and never more than it; a chunked body
// decodes to no more bytes than it took.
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

void merge_ranges(HTTP_CONTEXT *context) {
    const char *value = http_header_value(context, "Range");
    if (strncmp(value, "bytes=", 6) != 0) return;
    const std::string merged = server::merged_byte_ranges(value + 6, file_size);
    const char *cursor = merged.c_str();
    long first = 0, last = 0, end = -2, total = 0, count = 0;
    while (server::next_byte_range(&cursor, file_size, &first, &last)) {
        fuzzkit::require(first > end + 1, "merged ranges that touch or are out of order", value);
        total += last - first + 1;
        end = last;
        count++;
    }
    fuzzkit::require(total <= file_size && count <= server::RANGES_MAX,
                     "merged ranges asking for more than the file", value);
}

// The bytes after the header as a chunked body, decoded in place in two
// pieces as if they came in two reads.
void decode_chunks(const char *body, size_t size) {
    std::vector<char> raw(body, body + size);
    server::CHUNK_DECODER decoder;
    server::chunk_start(&decoder);
    size_t at = 0;
    for (size_t piece : {size / 2, size - size / 2}) {
        size_t decoded = 0;
        const size_t taken = server::chunk_decode(&decoder, raw.data() + at, piece, &decoded);
        fuzzkit::require(taken <= piece && decoded <= taken, "a chunk decoded past its input");
        if (taken < piece) {
            fuzzkit::require(decoder.phase == server::CHUNK_DONE ||
                                 decoder.phase == server::CHUNK_BAD,
                             "a chunked body left unread before its end");
            return;
        }
        at += piece;
    }
}

void compare_dates(HTTP_CONTEXT *context) {
    context->file_date = 20240229;
    context->file_time = 12000000;
    http_modified_since(context, "page.htm", "If-Modified-Since");
    http_unmodified_since(context, "page.htm", "If-Unmodified-Since");
    http_same_date(context, "page.htm", "If-Range");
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

    const size_t header_length = http_header_length(buffer.data(), size);
    fuzzkit::require(header_length <= size, "a header longer than the text");
    const size_t header_part = header_length ? header_length : size;
    const std::string logged = server::masked_header(buffer.data(), header_part);
    const server::BODY_FIELDS fields = server::find_body_fields(buffer.data(), header_part);
    if (fields.chunked && header_length)
        decode_chunks(buffer.data() + header_length, size - header_length);
    // The agent's one walk finds what the two readings find apart.
    server::BODY_FIELDS walked{};
    fuzzkit::require(server::find_request_header(buffer.data(), size, &walked) == header_length,
                     "the one walk ends the header elsewhere");
    if (header_length) {
        size_t closed = header_length; // without the line ends that close it
        while (closed > 0 && (buffer[closed - 1] == '\n' || buffer[closed - 1] == '\r')) closed--;
        const server::BODY_FIELDS apart = server::find_body_fields(buffer.data(), closed);
        fuzzkit::require(walked.bad == apart.bad && walked.chunked == apart.chunked &&
                             walked.unknown_coding == apart.unknown_coding &&
                             walked.has_length == apart.has_length &&
                             walked.content_length == apart.content_length &&
                             walked.content_type == apart.content_type,
                         "the one walk reads other body fields");
    }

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
        merge_ranges(&context);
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
