// The ZTL parser: the input's lines parsed one logical line at a time in
// script and in template mode, each tree dumped, cleaned and freed, and the
// whole text parsed as one expression.
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzzkit.h"
#include "ztl/zgpars.h"

namespace {

const std::string *source = nullptr;
size_t position = 0;
FILE *sink = nullptr;

// The parser's reader over the input: its lines, each cut to the longest a
// reader delivers.
Bool read_line(char *line) {
    if (position >= source->size()) return FALSE;
    size_t end = source->find('\n', position);
    if (end == std::string::npos) end = source->size();
    size_t length = std::min<size_t>(end - position, ZG_LINE_MAX);
    memcpy(line, source->data() + position, length);
    line[length] = '\0';
    position = end + 1;
    return TRUE;
}

void parse_all(SCRIPT_NODE *(*parse)(SCRIPT_READER)) {
    position = 0;
    while (position < source->size()) {
        const size_t before = position;
        SCRIPT_NODE *tree = parse(read_line);
        if (tree) {
            zg_print(sink, tree);
            zg_clean(tree);
            zg_free(tree);
        } else {
            zg_error();
        }
        if (position == before) break; // no line taken: the reader is done
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    sink = fopen("/dev/null", "w");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzkit::Balance balance;
    const std::string input = fuzzkit::text(data, size);
    source = &input;
    parse_all(zg_parse_ztl);
    parse_all(zg_parse_template);
    if (SCRIPT_NODE *tree = zg_parse_expression(input.c_str())) zg_free(tree);
    source = nullptr;
    return 0;
}
