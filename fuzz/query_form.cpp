// Query strings, form bodies and multipart bodies: the splitters and the
// multipart reader take any bytes, and every field a query gives comes back
// from its own escaped form.
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/fuzzkit.h"
#include "utl/utlhttp.h"
#include "utl/utlstr.h"

static const char module_name[] = "fuzz_query_form";

namespace fs = std::filesystem;

namespace {

void split_query(const char *query) {
    STRING_TABLE fields = http_query2strt(query);
    if (fields) strtfree(fields);
    if (SYMBOL_TABLE *symbols = http_query2symb(query)) sym_delete_table(symbols);
    if (SIZED_BLOCK *block = http_query2descr(query)) mem_free(block);
    if (SYMBOL_TABLE *symbols = sym_create_table()) {
        cgi_parse_query_vars(symbols, query, "form_");
        sym_delete_table(symbols);
    }
}

// A field escaped and unescaped again is the field, CR and LF apart (the
// escaper writes both as one pair).
void escape_round_trip(const std::string &text) {
    if (text.find_first_of("\r\n") != std::string::npos) return;
    char *escaped = http_escape(text.c_str(), NULL, 0);
    if (escaped == NULL) return;
    std::string back(escaped);
    mem_free(escaped);
    back.resize(strlen(http_unescape(back.data(), NULL)));
    fuzzkit::require(back == text.substr(0, strlen(text.c_str())), "escape and unescape differ",
                     text);
}

void decode_multipart(const std::string &body) {
    static const std::string uploads = fuzzkit::at("uploads"), mime = fuzzkit::at("body.mime");
    static const bool made = fs::create_directories(uploads);
    (void)made;
    fuzzkit::write_file("body.mime", body);
    if (SIZED_BLOCK *fields = http_multipart_decode(mime.c_str(), uploads.c_str(), "local_%s"))
        mem_free(fields);
    for (const auto &entry : fs::directory_iterator(uploads)) fs::remove(entry.path());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzkit::Balance balance;
    const std::string input = fuzzkit::text(data, size);
    split_query(input.c_str());
    escape_round_trip(input);
    decode_multipart(input);
    return 0;
}
