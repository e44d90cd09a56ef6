// HTTP agent: request text read before the parser runs, the chunked coding,
// "Range" lists and the masked header copy for the debug log.
#include "server/krnhttp_req.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "server/krnhttpl_ctx.h"

static const char module_name[] = "krnhttp";

namespace server {

namespace {

bool is_blank(char ch) {
    return ch == ' ' || ch == '\t';
}

// The lines of a header text, each without its line end.
template <class Visit> void each_line(const char *header, size_t length, Visit visit) {
    const char *end = header + length;
    for (const char *line = header; line < end;) {
        const char *stop = static_cast<const char *>(memchr(line, '\n', size_t(end - line)));
        if (stop == nullptr) stop = end;
        const char *content_end = stop > line && stop[-1] == '\r' ? stop - 1 : stop;
        visit(line, size_t(content_end - line), line == header);
        line = stop < end ? stop + 1 : end;
    }
}

// The value of a "name:" line (name without case), or NULL.
const char *field_value(const char *line, size_t length, const char *name) {
    const size_t name_length = strlen(name);
    if (length <= name_length || strncasecmp(line, name, name_length) != 0 ||
        line[name_length] != ':')
        return nullptr;
    const char *value = line + name_length + 1;
    while (value < line + length && is_blank(*value)) value++;
    return value;
}

// A decimal number that ends the line (blanks may follow); false for
// anything else or a value beyond 32 bits.
bool read_length(const char *value, const char *end, int32_t *number) {
    int64_t total = 0;
    const char *scan = value;
    for (; scan < end && isdigit(static_cast<unsigned char>(*scan)); scan++) {
        total = total * 10 + (*scan - '0');
        if (total > INT32_MAX) return false;
    }
    if (scan == value) return false;
    while (scan < end && is_blank(*scan)) scan++;
    if (scan != end) return false;
    *number = static_cast<int32_t>(total);
    return true;
}

// Digits at the cursor as a number that stops growing at LONG_MAX / 10;
// -1 when there are none.
long read_number(const char **cursor) {
    long value = -1;
    for (; isdigit(static_cast<unsigned char>(**cursor)); (*cursor)++) {
        if (value < 0) value = 0;
        if (value < LONG_MAX / 10) value = value * 10 + (**cursor - '0');
    }
    return value;
}

} // namespace

namespace {

// Reads the body fields from the header lines given to it one by one.
class body_field_reader {
  public:
    // A header line without its line end.
    void line(const char *line, size_t size);
    BODY_FIELDS done();

  private:
    BODY_FIELDS fields_{false, false, false, false, 0, nullptr};
    bool coded_ = false;
};

void body_field_reader::line(const char *line, size_t size) {
    enum { LENGTH, CODING, TYPE };
    static const struct {
        const char *name;
        size_t length;
    } body_names[] = {{"content-length", 14}, {"transfer-encoding", 17}, {"content-type", 12}};
    // The name ends at the line's first colon: its length tells which of
    // the names it can be before any text is compared.
    const char *colon = static_cast<const char *>(memchr(line, ':', size));
    if (colon == nullptr) return;
    // A blank before the colon: one reader in front of the server may take
    // the name with the blank cut off (a second framing of the body),
    // another the line as no field at all. A line that begins with a blank
    // goes on the field before it and names none.
    if (colon > line && is_blank(colon[-1]) && !is_blank(line[0])) {
        fields_.bad = true;
        return;
    }
    // Each of the names begins with "c" or "t": the rest of the lines are
    // passed over by their first letter.
    const char first = static_cast<char>(line[0] | 0x20);
    if (first != 'c' && first != 't') return;
    const size_t name_length = size_t(colon - line);
    int kind = 0;
    while (kind <= TYPE && (name_length != body_names[kind].length ||
                            strncasecmp(line, body_names[kind].name, name_length) != 0))
        kind++;
    if (kind > TYPE) return;
    const char *value = colon + 1;
    while (value < line + size && is_blank(*value)) value++;
    if (kind == LENGTH) {
        int32_t number = 0;
        if (!read_length(value, line + size, &number) ||
            (fields_.has_length && number != fields_.content_length))
            fields_.bad = true;
        fields_.has_length = true;
        fields_.content_length = number;
    } else if (kind == CODING) {
        if (coded_) fields_.bad = true;
        coded_ = true;
        const char *end = line + size;
        while (end > value && is_blank(end[-1])) end--;
        fields_.chunked = end - value == 7 && strncasecmp(value, "chunked", 7) == 0;
        fields_.unknown_coding = !fields_.chunked;
    } else if (fields_.content_type == nullptr) {
        fields_.content_type = value;
    }
}

BODY_FIELDS body_field_reader::done() {
    // Two framings of one body: whichever a proxy in front took, the
    // other would read the rest as a request of its own.
    if (coded_ && fields_.has_length) fields_.bad = true;
    return fields_;
}

} // namespace

BODY_FIELDS find_body_fields(const char *header, size_t length) {
    sys_check(header != nullptr);
    body_field_reader reader;
    each_line(header, length, [&reader](const char *line, size_t size, bool request_line) {
        if (!request_line) reader.line(line, size); // the request line is no header line
    });
    return reader.done();
}

size_t find_request_header(const char *text, size_t length, BODY_FIELDS *fields) {
    sys_check(text != nullptr && fields != nullptr);
    body_field_reader reader;
    // The header closes with its last line that holds more than CRs: that
    // line loses every CR at its end, any line before it only the CR of its
    // line end (find_body_fields on the header without its closing line
    // ends). A line is read once the next such line has come.
    const char *held = nullptr;
    size_t held_size = 0;
    bool request_line = true;
    const size_t header_length =
        http_header_lines(text, length, [&](const char *line, size_t size) {
            if (request_line) {
                request_line = false;
                return;
            }
            if (std::all_of(line, line + size, [](char ch) { return ch == '\r'; })) return;
            if (held)
                reader.line(held, held_size > 0 && held[held_size - 1] == '\r' ? held_size - 1
                                                                               : held_size);
            held = line;
            held_size = size;
        });
    if (header_length == 0) return 0;
    if (held) {
        while (held_size > 0 && held[held_size - 1] == '\r') held_size--;
        reader.line(held, held_size);
    }
    *fields = reader.done();
    return header_length;
}

namespace {

enum {
    CHUNK_LINE_MAX = 4096,     // bytes of a size line with its extensions, or of a trailer line
    CHUNK_TRAILER_MAX = 16384, // bytes of all trailer lines
};

// The byte that ends a line of the coding has come (the LF).
void chunk_line_end(CHUNK_DECODER *decoder) {
    switch (decoder->phase) {
    case CHUNK_SIZE:
    case CHUNK_EXTENSION:
        if (!decoder->digits) {
            decoder->phase = CHUNK_BAD;
            return;
        }
        decoder->phase = decoder->left == 0 ? CHUNK_TRAILER : CHUNK_DATA;
        break;
    case CHUNK_DATA_END:
        decoder->phase = CHUNK_SIZE;
        decoder->digits = false;
        break;
    case CHUNK_TRAILER:
        if (decoder->line == 0) decoder->phase = CHUNK_DONE; // the empty line
        break;
    }
    decoder->line = 0;
}

int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// One byte of a line of the coding (not its data).
void chunk_line_byte(CHUNK_DECODER *decoder, char ch) {
    if (decoder->cr) {
        decoder->cr = false;
        if (ch == '\n')
            chunk_line_end(decoder);
        else
            decoder->phase = CHUNK_BAD; // a bare CR
        return;
    }
    if (ch == '\r') {
        decoder->cr = true;
        return;
    }
    if (ch == '\n') {
        chunk_line_end(decoder);
        return;
    }
    if (++decoder->line > CHUNK_LINE_MAX) {
        decoder->phase = CHUNK_BAD;
        return;
    }
    switch (decoder->phase) {
    case CHUNK_SIZE: {
        const int digit = hex_digit(ch);
        if (digit >= 0) {
            decoder->left = decoder->left * 16 + static_cast<uint64_t>(digit);
            decoder->digits = true;
            if (decoder->left > INT32_MAX) decoder->phase = CHUNK_BAD;
        } else if (decoder->digits && (ch == ';' || is_blank(ch))) {
            decoder->phase = CHUNK_EXTENSION;
        } else {
            decoder->phase = CHUNK_BAD;
        }
        break;
    }
    case CHUNK_EXTENSION:
        break;
    case CHUNK_DATA_END: // the data must be followed by its line end
        decoder->phase = CHUNK_BAD;
        break;
    case CHUNK_TRAILER:
        if (++decoder->trailer > CHUNK_TRAILER_MAX) decoder->phase = CHUNK_BAD;
        break;
    }
}

} // namespace

void chunk_start(CHUNK_DECODER *decoder) {
    sys_check(decoder != nullptr);
    *decoder = CHUNK_DECODER{CHUNK_SIZE, 0, 0, 0, false, false};
}

size_t chunk_decode(CHUNK_DECODER *decoder, char *data, size_t size, size_t *decoded) {
    sys_check(decoder != nullptr && (data != nullptr || size == 0) && decoded != nullptr);
    size_t taken = 0, out = 0;
    while (taken < size && decoder->phase != CHUNK_DONE && decoder->phase != CHUNK_BAD) {
        if (decoder->phase == CHUNK_DATA) {
            size_t part = size - taken;
            if (part > decoder->left) part = static_cast<size_t>(decoder->left);
            memmove(data + out, data + taken, part);
            out += part;
            taken += part;
            decoder->left -= part;
            if (decoder->left == 0) decoder->phase = CHUNK_DATA_END;
            continue;
        }
        chunk_line_byte(decoder, data[taken++]);
    }
    *decoded = out;
    return taken;
}

bool next_byte_range(const char **cursor, long size, long *first, long *last) {
    sys_check(cursor != nullptr && *cursor != nullptr && first != nullptr && last != nullptr);
    for (;;) {
        const char *scan = *cursor;
        long from, to;
        if (isdigit(static_cast<unsigned char>(*scan))) {
            from = read_number(&scan);
            to = size - 1;
            if (*scan == '-') {
                scan++;
                long given = read_number(&scan);
                if (given >= 0 && given < to) to = given;
            }
        } else if (*scan == '-') {
            scan++;
            long count = read_number(&scan);
            if (count < 0) count = 0;
            from = count < size ? size - count : 0;
            to = size - 1;
            if (count == 0) from = size; // "-0" asks for nothing
        } else {
            return false;
        }
        while (*scan == ',') scan++;
        *cursor = scan;
        if (from < size && from <= to) {
            *first = from;
            *last = to;
            return true;
        }
    }
}

std::string merged_byte_ranges(const char *list, long size) {
    sys_check(list != nullptr);
    std::vector<std::pair<long, long>> ranges;
    long asked = 0;
    const char *cursor = list;
    for (long first, last; next_byte_range(&cursor, size, &first, &last);) {
        asked += last - first + 1;
        if (asked > size || ranges.size() == RANGES_MAX) return "";
        ranges.emplace_back(first, last);
    }
    std::sort(ranges.begin(), ranges.end());
    std::string merged;
    for (size_t at = 0; at < ranges.size();) {
        const long first = ranges[at].first;
        long last = ranges[at].second;
        for (at++; at < ranges.size() && ranges[at].first <= last + 1; at++)
            last = std::max(last, ranges[at].second);
        if (!merged.empty()) merged += ',';
        merged += std::to_string(first) + "-" + std::to_string(last);
    }
    return merged;
}

std::string masked_header(const char *header, size_t length) {
    sys_check(header != nullptr);
    std::string text;
    text.reserve(length);
    each_line(header, length, [&](const char *line, size_t size, bool) {
        if (line != header) text += "\r\n";
        const char *value = field_value(line, size, "authorization");
        if (value == nullptr) value = field_value(line, size, "proxy-authorization");
        if (value != nullptr) {
            text.append(line, size_t(value - line));
            text += "(hidden)";
        } else {
            text.append(line, size);
        }
    });
    return text;
}

} // namespace server
