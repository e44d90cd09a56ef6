/*
 * Turns a page's text into directives and back into a page, with the small parsers and formatters
 * needed in between. A page passes through ssi_scan, which yields spans, then ssi_command_make for
 * each span; once results are stored in the commands, ssi_assemble joins them with the untouched
 * text, and ssi_command_free releases them. The spans are offsets, so assembly needs the same text
 * that was scanned. The functions keep no state between calls: what they work on comes in through
 * the arguments, and blocks they hand out belong to the caller.
 */
#include "server/dvxssi_text.h"

#include <cstdio>
#include <cstring>

#include "utl/utldir.h"
#include "utl/utlmem.h"
#include "utl/utlstr.h"

static const char module_name[] = "dvxssi_text";

namespace dvxssi {

namespace {

const char opening[] = "<!--#";
const char closing[] = "-->";
// sizeof counts the closing NUL of the literal, hence the minus one: the sizes are 5 and 3.
const size_t opening_size = sizeof opening - 1;
const size_t closing_size = sizeof closing - 1;

// Searches by length and not by NUL, because a page or a program's output may hold NUL bytes. The
// test on from keeps length - from, which is unsigned, from wrapping to a huge count; from equal
// to length is allowed and finds nothing.
const char *find(const char *text, size_t length, size_t from, const char *what, size_t size) {
    if (from > length) return nullptr;
    return static_cast<const char *>(memmem(text + from, length - from, what, size));
}

// Whether the text begins with the prefix, without case.
bool begins_without_case(const char *text, const char *prefix) {
    return lexncmp(text, prefix, strlen(prefix)) == 0;
}

} // namespace

// The spans come out ascending and without overlap, as ssi_assemble needs them. In "a<!--#echo
// x-->b" the opening lies at 1 and the closing at 12, so the span is 1 to 15. On -1 the spans
// found before the unclosed directive remain in the vector.
int ssi_scan(const char *text, size_t length, std::vector<SSI_SPAN> &spans) {
    spans.clear();
    for (size_t from = 0;;) {
        const char *open = find(text, length, from, opening, opening_size);
        if (open == nullptr) return 0;
        const size_t start = static_cast<size_t>(open - text);
        // The search for the closing starts behind the opening, so a span is at least 8 bytes long
        // and the size computed in ssi_command_make cannot wrap. An opening inside a directive is
        // part of that directive's text, since the next search starts behind the closing.
        const char *close = find(text, length, start + opening_size, closing, closing_size);
        if (close == nullptr) return -1;
        from = static_cast<size_t>(close - text) + closing_size;
        spans.push_back(SSI_SPAN{start, from});
    }
}

// The command is overwritten without releasing what it held, so it must be new or already freed.
// When -1 is returned, the span's offsets are set but there is no name.
int ssi_command_make(SSI_COMMAND *command, const char *text, const SSI_SPAN &span) {
    *command = SSI_COMMAND{};
    command->start = span.start;
    command->end = span.end;
    const size_t size = span.end - span.start - opening_size - closing_size;
    command->name = static_cast<char *>(mem_alloc(size + 1));
    if (command->name == nullptr) return -1;
    memcpy(command->name, text + span.start + opening_size, size);
    command->name[size] = '\0';
    // One allocation serves both fields: the first blank becomes the NUL that ends the name, and
    // arguments points just behind it. Only that one blank is consumed; a second one stays at the
    // head of the arguments.
    if (char *blank = strchr(command->name, ' ')) {
        *blank = '\0';
        command->arguments = blank + 1;
    }
    return 0;
}

// The arguments are not freed on their own because they lie inside the name's block. Resetting the
// command afterwards drops that pointer together with the two freed ones.
void ssi_command_free(SSI_COMMAND *command) {
    mem_free(command->name);
    mem_free(command->result);
    *command = SSI_COMMAND{};
}

// The commands must be in file order, must not overlap and must come from this same text, because
// each gap is copied from the end of one directive to the start of the next.
char *ssi_assemble(const char *text, size_t length, const SSI_COMMAND *commands, size_t count,
                   size_t *assembled) {
    // The length is worked out first so that one block suffices. A text of 100 bytes with a
    // directive from 10 to 40 and a result of 5 bytes gives 100 - 30 + 5 = 75. The sum counts
    // result_length without looking at result, so a command without a result must have length 0.
    size_t total = length;
    for (size_t i = 0; i < count; i++)
        total = total - (commands[i].end - commands[i].start) + commands[i].result_length;
    char *page = static_cast<char *>(mem_alloc(total + 1));
    if (page == nullptr) return nullptr;
    char *at = page;
    size_t from = 0;
    for (size_t i = 0; i < count; i++) {
        const SSI_COMMAND &command = commands[i];
        memcpy(at, text + from, command.start - from);
        at += command.start - from;
        if (command.result && command.result_length) {
            memcpy(at, command.result, command.result_length);
            at += command.result_length;
        }
        from = command.end;
    }
    // Copies what follows the last directive, or the whole text when count is 0.
    memcpy(at, text + from, length - from);
    at += length - from;
    *at = '\0';
    *assembled = total;
    return page;
}

// The position of a key in the array is returned as the enumerator, so the array must keep the
// order of SSI_CONFIG_KEY. A key counts only at the very start of the arguments.
SSI_CONFIG_KEY ssi_config_value(const char *arguments, std::string &value) {
    static const char *const keys[] = {"errmsg=", "timefmt=", "sizefmt="};
    value.clear();
    if (arguments == nullptr) return SSI_CONFIG_NONE;
    for (size_t key = 0; key < sizeof keys / sizeof *keys; key++) {
        if (!begins_without_case(arguments, keys[key])) continue;
        const char *rest = arguments + strlen(keys[key]);
        // The last quote is sought before rest steps over the opening one. If the opening quote is
        // the only one, last then lies before rest and the whole remainder is taken: errmsg="oops
        // gives oops. Quotes inside the value survive, since only the last one ends it.
        const char *last = strrchr(rest, '"');
        if (*rest == '"') rest++;
        if (last && last >= rest)
            value.assign(rest, static_cast<size_t>(last - rest));
        else
            value = rest;
        return static_cast<SSI_CONFIG_KEY>(key);
    }
    return SSI_CONFIG_NONE;
}

// The format is never handed to printf, so stray conversions in a page's own message do no harm.
// Without a "%s" the text does not appear at all.
std::string ssi_error_message(const char *format, const char *text) {
    std::string message = format;
    const size_t mark = message.find("%s");
    if (mark != std::string::npos) message.replace(mark, 2, text);
    return message;
}

std::string ssi_format_size(long size, const char *format) {
    char text[64];
    if (lexcmp(format, "bytes") == 0) {
        snprintf(text, sizeof text, "%ld bytes", size);
        return text;
    }
    const double kbytes = static_cast<double>(size) / 1024.0;
    // The limit itself still counts as Kbytes: 1,048,576 bytes give "1024.00 Kbytes", while
    // 1,572,864 bytes give "1.50 Mbytes" and 1,536 bytes "1.50 Kbytes".
    if (kbytes <= 1024.0)
        snprintf(text, sizeof text, "%.2f Kbytes", kbytes);
    else
        snprintf(text, sizeof text, "%.2f Mbytes", kbytes / 1024.0);
    return text;
}

// The format comes from a page or the configuration: strftime reads no
// arguments, so any text is safe as its format.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string ssi_format_time(const char *format, time_t when, bool gmt) {
    struct tm parts {};
    // The _r forms write into the local parts, so threads formatting at the same time do not share
    // a buffer. They return NULL when the year cannot be represented.
    if ((gmt ? gmtime_r(&when, &parts) : localtime_r(&when, &parts)) == nullptr) return "";
    char text[1024];
    // strftime returns 0 when the result does not fit and leaves the buffer's contents
    // unspecified; building the string from size makes that an empty string.
    const size_t size = strftime(text, sizeof text, format, &parts);
    return std::string(text, size);
}
#pragma GCC diagnostic pop

// The order of the array decides, not the order in the arguments: cmd="x" file="y" gives
// SSI_NAME_FILE with y. The array must match SSI_NAME_KIND, since the index is cast to it. The
// match is sensitive to case.
SSI_NAME_KIND ssi_name_attribute(const char *arguments, std::string &value) {
    static const char *const attributes[] = {"virtual=\"", "file=\"", "cgi=\"", "cmd=\""};
    value.clear();
    if (arguments == nullptr) return SSI_NAME_NONE;
    for (size_t kind = 0; kind < sizeof attributes / sizeof *attributes; kind++) {
        const char *found = strstr(arguments, attributes[kind]);
        if (found == nullptr) continue;
        const char *begin = found + strlen(attributes[kind]);
        const char *quote = strchr(begin, '"');
        value = quote ? std::string(begin, static_cast<size_t>(quote - begin)) : begin;
        return static_cast<SSI_NAME_KIND>(kind);
    }
    return SSI_NAME_NONE;
}

std::string ssi_file_value(const std::string &value, const char *document_root) {
    if (value.find("..") != std::string::npos) return "";
    return std::string(document_root) + '/' + value;
}

// Backslashes are turned first so that the later steps see one kind of separator; then a leading
// slash is ensured and runs of slashes shrink to one. An empty value thus becomes "/" and a\b//c
// becomes /a/b/c before resolve_path gets it.
std::string ssi_fold_url(const std::string &value) {
    std::string path = value;
    for (char &ch : path)
        if (ch == '\\') ch = '/';
    if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
    std::string single;
    for (char ch : path)
        if (ch != '/' || single.empty() || single.back() != '/') single += ch;
    char *folded = resolve_path(single.c_str());
    if (folded == nullptr) return "";
    std::string result = folded;
    mem_free(folded);
    // Whatever climbs above the root stays at the root.
    while (result.compare(0, 4, "/../") == 0) result.erase(0, 3);
    // The loop above removes three characters at a time and keeps the following slash, so /../../x
    // shrinks to /../x and then /x. A bare /.. has no slash behind it and is handled here.
    if (result == "/..") result = "/";
    return result;
}

// The error is written only when -1 is returned; on success it keeps what it held. A missing
// closing quote is accepted and the name then runs to the end.
int ssi_echo_variable(const char *arguments, std::string &name, std::string &error) {
    name.clear();
    if (arguments == nullptr) {
        error = "#echo variable missing";
        return -1;
    }
    const char *found = strstr(arguments, "var=\"");
    if (found == nullptr) {
        error = "syntax error in #echo variable";
        return -1;
    }
    const char *begin = found + 5;
    const char *quote = strchr(begin, '"');
    name = quote ? std::string(begin, static_cast<size_t>(quote - begin)) : begin;
    return 0;
}

// Reads the original once and writes to a separate string, so the ampersands of the references it
// adds are not escaped again.
std::string ssi_html_escape(const char *value) {
    std::string text;
    for (const char *at = value; *at; at++) {
        switch (*at) {
        case '&':
            text += "&amp;";
            break;
        case '<':
            text += "&lt;";
            break;
        case '>':
            text += "&gt;";
            break;
        case '"':
            text += "&quot;";
            break;
        case '\'':
            text += "&#39;";
            break;
        default:
            text += *at;
        }
    }
    return text;
}

// The slash stays in the result: /web/a.html gives /a.html. The pointer leads into path and is
// valid only as long as path is.
const char *ssi_document_name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash : path;
}

// The whole output is searched for the lower-case tag before the upper-case one is tried, so a
// lower-case tag wins even if it comes later. Both are 6 characters long, the size passed to find.
size_t ssi_program_page(const char *output, size_t length) {
    if (length < 2) return 0;
    for (const char *tag : {"<html>", "<HTML>"})
        if (const char *found = find(output, length, 1, tag, 6))
            return static_cast<size_t>(found - output);
    return 0;
}

} // namespace dvxssi
