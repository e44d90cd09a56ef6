// HTTP agent: request text read before the parser runs, "Range" lists and
// the masked header copy for the debug log.
#include "server/krnhttp_req.h"

#include <cctype>
#include <climits>
#include <cstring>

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

BODY_FIELDS find_body_fields(const char *header, size_t length) {
    sys_check(header != nullptr);
    BODY_FIELDS fields{false, false, 0, nullptr};
    each_line(header, length, [&](const char *line, size_t size, bool request_line) {
        if (request_line) return; // the request line is no header line
        if (const char *value = field_value(line, size, "content-length")) {
            int32_t number = 0;
            if (!read_length(value, line + size, &number) ||
                (fields.has_length && number != fields.content_length))
                fields.bad = true;
            fields.has_length = true;
            fields.content_length = number;
        } else if (const char *type = field_value(line, size, "content-type")) {
            if (fields.content_type == nullptr) fields.content_type = type;
        }
    });
    return fields;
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
