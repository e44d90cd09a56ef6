// The HTTP agent's answers: response headers with the access and error
// logs, the error answers, files whole or by ranges under the request's
// conditions, directories (default pages and listings), and updates.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "krn/krnmsg.h"
#include "server/dvxlogm.h"
#include "server/krnhttp_priv.h"
#include "server/krnhttp_req.h"
#include "server/krnhttpl_file.h"
#include "server/krnhttpl_list.h"
#include "server/krnhttpl_update.h"
#include "utl/utlfile.h"
#include "utl/utlsock.h"
#include "utl/utltron.h"

static const char module_name[] = "krnhttp_deliver";

namespace krnhttp {

namespace {

enum {
    SMALL_FILE_MAX = HTTP_FILE_BYTES_MAX, // a file up to this size goes in the header's write
};

bool is_local_client(const char *client) {
    return http_local_client(client, hostaddrs) != FALSE;
}

// Milliseconds since the connection began; a time of day below the start
// is on the next day.
qbyte elapsed_ms(void) {
    long start = time_to_csecs(tcb->start_time);
    long now = csecs_now();
    if (now < start) now += CSECS_PER_DAY;
    return static_cast<qbyte>((now - start) * 10);
}

// The bytes the request took from the connection: its header and the body
// read so far, or what arrived of a request whose header did not end.
long request_bytes(void) {
    return tcb->header_length > 0 ? tcb->header_length + tcb->body_wire : tcb->bytes_read;
}

void send_log_entry(THREAD *thread, const LOG_QUEUE_BLOCK *block, const char *client,
                    const char *server, long sent) {
    if (block == NULL) return;
    const HTTP_CONTEXT &context = tcb->context;
    lsend_log(&block->queue, self(thread), NULL, NULL, NULL, 0, client, server,
              context.username, "HTTP", context.request, context.query,
              http_methods[context.method], http_response[context.response].code,
              static_cast<qbyte>(request_bytes()), static_cast<uint64_t>(sent > 0 ? sent : 0), elapsed_ms(),
              context.referer, http_user_agent(&context), http_from(&context), context.file_name, context.vhost);
}

// One access-log entry per header written, and an error-log entry for an
// error other than 401; sent is the body the answer carries. The addresses
// are the connection's own texts, kept while it lasts.
void log_request(THREAD *thread, long sent) {
    const char *client = peer_address();
    const char *server = local_address();
    const bool local = is_local_client(client);
    const HTTP_SETTINGS &settings = *tcb->hold.settings;
    if (!local || settings.accesslog.local)
        send_log_entry(thread, tcb->hold.access_log, client, server, sent);
    const dbyte response = tcb->context.response;
    if ((response == HTTP_400 || response > HTTP_401) && (!local || settings.errorlog.local))
        send_log_entry(thread, tcb->hold.error_log, client, server, sent);
}

// The body bytes the client gets with the header just formatted: the page
// it carries after its empty line (page characters), and the body that
// follows it, of the size given (-1: the one the context gives).
long body_bytes(size_t page_length, long following) {
    const HTTP_CONTEXT &context = tcb->context;
    if (context.method == HTTP_HEAD) return 0; // the header alone goes out
    const long page = static_cast<long>(page_length);
    if (following < 0) {
        const long size = context.file_size > 0 ? context.file_size : 0;
        const bool update = context.method >= HTTP_PUT && context.method <= HTTP_COPY;
        switch (context.response) {
        case HTTP_200: // an update's answer has no body
            following = update ? 0 : size;
            break;
        case HTTP_206:
            following = tcb->range_body;
            break;
        case HTTP_302: // only program output goes on after a redirect
            following = context.output_headers ? size : 0;
            break;
        default:
            following = 0;
        }
    }
    return page + following;
}

// Where the body of an answer about to be written comes from.
enum class JOINED { NONE, FILE, OUTPUT };

// A whole small file, or the small body of a program's output, on a plain
// connection goes out in the header's write: one write instead of a
// transfer's open, write and close, and the client is woken once.
JOINED body_joins_header(const THREAD *thread, size_t header_length) {
    const HTTP_CONTEXT &context = tcb->context;
    const bool file = thread->state == Get_Range_Header || thread->state == Get_Range_If_Header;
    const bool output = thread->state == Wait_For_Cgi || thread->state == Wait_For_Filter;
    if (!file && !output) return JOINED::NONE;
    if (tcb->secure || context.method == HTTP_HEAD || context.response != HTTP_200)
        return JOINED::NONE;
    if (context.file_name == NULL || context.file_size <= 0 || context.file_size > SMALL_FILE_MAX)
        return JOINED::NONE;
    // A file goes whole; program output from where its own header ended.
    if (file && (context.url_type != URL_TYPE_FILE || context.body_offset != 0))
        return JOINED::NONE;
    if (output && (context.cgi_header || context.body_offset < 0)) return JOINED::NONE;
    if (header_length + static_cast<size_t>(context.file_size) > HTTP_BUFFER_MAX)
        return JOINED::NONE;
    if (*global_settings->server.pipe != '\0') return JOINED::NONE;
    return file ? JOINED::FILE : JOINED::OUTPUT;
}

// Reads the body after the header in the buffer; false when it could not
// be read whole. A file that grew since it was measured goes out as the
// header gives it, as a file sent by the transfer agent does. Program
// output is a temporary file whose name comes round again: it is never
// taken from the kept files.
bool append_file_body(size_t header_length, JOINED joined) {
    const HTTP_CONTEXT &context = tcb->context;
    const size_t want = static_cast<size_t>(context.file_size);
    char *into = tcb->buffer + header_length;
    size_t kept = 0;
    if (joined == JOINED::FILE) {
        if (const char *bytes = http_file_bytes(context.file_name, &kept); bytes && kept == want) {
            memcpy(into, bytes, want);
            return true;
        }
    }
    const int handle = open(context.file_name, O_RDONLY | O_CLOEXEC);
    if (handle < 0) return false;
    const bool placed = context.body_offset == 0 ||
                        lseek(handle, static_cast<off_t>(context.body_offset), SEEK_SET) ==
                            static_cast<off_t>(context.body_offset);
    const ssize_t got = placed ? file_read_all(handle, into, want) : -1;
    close(handle);
    return got == static_cast<ssize_t>(want);
}

// An extension's reply in memory joins the header's write as a small file
// does: write_http_body then finds it written.
bool reply_joins_header(size_t header_length) {
    const HTTP_CONTEXT &context = tcb->context;
    if (tcb->wsx_reply == NULL || tcb->wsx_multipart || tcb->body_written != 0) return false;
    if (tcb->secure || context.method == HTTP_HEAD || context.response > HTTP_LAST_SUCCESS)
        return false;
    if (context.file_size <= 0 || context.body_offset < 0) return false;
    return header_length + static_cast<size_t>(context.file_size) <= HTTP_BUFFER_MAX;
}

} // namespace

void write_header(THREAD *thread, bool with_body, long following) {
    // An answer given before the host was chosen still goes to a host's log.
    if (tcb->hold.host == NULL && tcb->thread_kind == Client_Event) take_host();
    // An answer whose row then ends the thread (a redirect of the file
    // check or an extension, an extension's restart or shut-down) says so.
    if (list_ends_thread(thread)) tcb->context.keep_alive = FALSE;
    size_t page_at = 0;
    size_t length = http_format_header(&tcb->context, tcb->buffer, &page_at);
    if (tcb->hold.access_log) log_request(thread, body_bytes(length - page_at, following));
    // A HEAD request gets the header without the page an answer carries,
    // an error page too.
    if (tcb->context.method == HTTP_HEAD) length = page_at;
    if (length == 0) return;
    if (debug_on()) {
        std::string text(tcb->buffer, length);
        if (text.back() != '\n') text += "\n\n";
        append_debug(header_log, text);
    }
    size_t total = length;
    if (const JOINED joined = with_body ? body_joins_header(thread, length) : JOINED::NONE;
        joined != JOINED::NONE && append_file_body(length, joined)) {
        total += static_cast<size_t>(tcb->context.file_size);
        tcb->body_sent = TRUE;
    } else if (with_body && reply_joins_header(length)) {
        const size_t size = static_cast<size_t>(tcb->context.file_size);
        memcpy(tcb->buffer + length, tcb->wsx_reply + tcb->context.body_offset, size);
        total += size;
        tcb->body_written = size;
        http_count_transfer(static_cast<int32_t>(size));
    }
    write_and_wait(thread, tcb->buffer, total);
}

void answer(THREAD *thread, int status) {
    tcb->context.response = static_cast<dbyte>(status);
    write_header(thread);
}

void write_http_header(THREAD *thread) {
    HTTP_CONTEXT &context = tcb->context;
    if (tcb->wsx_header_sent) return; // a later part of an extension's reply
    if (!tcb->wsx_multipart) {
        write_header(thread, true);
        return;
    }
    // The first of several parts: the length of the whole is not known, so
    // the header gives none and the connection ends after the last part.
    const long body_size = context.file_size;
    context.file_size = -1;
    context.keep_alive = FALSE;
    tcb->wsx_header_sent = TRUE;
    write_header(thread, false, body_size > 0 ? body_size : 0); // the log knows the first part
    context.file_size = body_size;
}

void signal_partial_content(THREAD *thread) {
    // A multipart body carries no length: the connection ends after it.
    if (!tcb->context.single_range) tcb->context.keep_alive = FALSE;
    answer(thread, HTTP_206);
}

// The error answers: each module answers with its status.
#define ANSWER_WITH(module, status)                                                                \
    void module(THREAD *thread) {                                                                  \
        answer(thread, status);                                                                    \
    }
ANSWER_WITH(signal_not_modified, HTTP_304)
ANSWER_WITH(signal_bad_request, HTTP_400)
ANSWER_WITH(signal_url_unauthorized, HTTP_401)
ANSWER_WITH(signal_url_forbidden, HTTP_403)
ANSWER_WITH(signal_url_not_found, HTTP_404)
ANSWER_WITH(signal_precondition, HTTP_412)
ANSWER_WITH(signal_too_large, HTTP_413)
ANSWER_WITH(signal_internal_error, HTTP_500)
ANSWER_WITH(signal_not_implemented, HTTP_501)
ANSWER_WITH(signal_overloaded, HTTP_502)
#undef ANSWER_WITH

// ---------------------------------------------------------------------------
// Files and ranges

void check_for_conditional_get(THREAD *) {
    HTTP_CONTEXT &context = tcb->context;
    if (!http_sent_conditions(&context)) return;
    if (context.default_page && !context.settings->server.cache_defaults) return;
    const char *file = context.file_name ? context.file_name : "";
    if (!http_modified_since(&context, file, "if-modified-since"))
        raise_exception(Not_Modified_Event);
    else if (!http_unmodified_since(&context, file, "if-unmodified-since"))
        raise_exception(Precondition_Event);
}

namespace {

// What follows the last part of a multipart body.
std::string closing_delimiter(void) {
    return std::string("--") + byterange_boundary + "--\r\n";
}

} // namespace

void look_for_range_header(THREAD *) {
    HTTP_CONTEXT &context = tcb->context;
    the_next_event = Not_Found_Event;
    const char *value = header_value("range");
    if (strncmp(value, "bytes=", 6) != 0) return;
    get_file_properties(&context);
    // Ranges that overlap or touch go as one; a list that asks for more
    // than the file, or for a great many pieces of it, gets the whole file.
    const std::string ranges = server::merged_byte_ranges(value + 6, context.file_size);
    if (ranges.empty()) return;
    tcb->range_list = mem_strdup(ranges.c_str());
    if (tcb->range_list == NULL) return; // the whole file needs no list
    // The body's length is known before its header goes: one range is the
    // body itself; several are parts, each with its header and line end.
    std::vector<char> part(HTTP_BUFFER_MAX);
    const char *probe = tcb->range_list;
    long first, last, count = 0, body = 0;
    while (server::next_byte_range(&probe, context.file_size, &first, &last)) {
        if (count++ == 0) {
            context.range_first = first;
            context.range_last = last;
        }
        body += static_cast<long>(
                    http_range_part_header(&context, part.data(), part.size(), first, last)) +
                (last - first + 1) + 2;
    }
    context.single_range = count == 1 ? TRUE : FALSE;
    tcb->range_body = context.single_range ? context.range_last - context.range_first + 1
                                           : body + static_cast<long>(closing_delimiter().size());
    tcb->range_cursor = tcb->range_list;
    the_next_event = Ok_Event;
}

void look_for_range_if_header(THREAD *) {
    // Ranges of the file the client holds a copy of: only a date that is
    // the file's own says that copy is still this file.
    const char *file = tcb->context.file_name ? tcb->context.file_name : "";
    const bool same =
        *header_value("if-range") == '\0' || http_same_date(&tcb->context, file, "If-Range");
    the_next_event = same ? Ok_Event : Modified_Event;
}

void get_next_range_specifier(THREAD *) {
    HTTP_CONTEXT &context = tcb->context;
    long first, last;
    if (context.method != HTTP_HEAD && tcb->range_cursor != NULL &&
        server::next_byte_range(&tcb->range_cursor, context.file_size, &first, &last)) {
        context.range_first = first;
        context.range_last = last;
        the_next_event = More_Event;
    } else {
        the_next_event = Finished_Event;
    }
}

void write_http_range_header(THREAD *thread) {
    HTTP_CONTEXT &context = tcb->context;
    // One range is the whole body: it has no part header.
    size_t length = context.single_range
                        ? 0
                        : http_range_part_header(&context, tcb->buffer, HTTP_BUFFER_MAX,
                                                 context.range_first, context.range_last);
    if (context.range_last == 0) {
        // The transfer agent reads an end of 0 as the end of the file: the
        // first byte alone goes with the part's header.
        FILE *file = file_open(context.file_name, 'r');
        const int byte = file ? fgetc(file) : EOF;
        if (file) file_close(file);
        if (byte == EOF) {
            raise_exception(Exception_Event);
            return;
        }
        tcb->buffer[length++] = static_cast<char>(byte);
    }
    if (length > 0) write_and_wait(thread, tcb->buffer, length);
}

void write_http_range_body(THREAD *thread) {
    const HTTP_CONTEXT &context = tcb->context;
    trace("Transfer range=%s from=%ld to=%ld", context.file_name, context.range_first,
          context.range_last);
    http_count_transfer(static_cast<int32_t>(context.range_last - context.range_first + 1));
    if (context.range_last == 0) {
        the_next_event = Finished_Event; // sent with the part's header
        return;
    }
    send_file_part(thread, context.range_first, context.range_last);
}

void write_http_range_footer(THREAD *thread) {
    if (tcb->context.single_range) return; // no parts, no delimiters
    const char *probe = tcb->range_cursor;
    long first, last;
    const bool more =
        probe != NULL && server::next_byte_range(&probe, tcb->context.file_size, &first, &last);
    const std::string footer = more ? std::string("\r\n") : "\r\n" + closing_delimiter();
    write_and_wait(thread, footer.data(), footer.size());
}

namespace {

// The transfer's end is awaited here when modules follow the sending: the
// next part of an extension's reply, or the restart or shut-down it asks for.
bool awaits_transfer(const THREAD *thread) {
    return thread->state == Process_Wsx_Multipart || thread->state == Process_Wsx_Restart ||
           thread->state == Process_Wsx_Kill;
}

} // namespace

void send_file_to_browser(THREAD *thread) {
    HTTP_CONTEXT &context = tcb->context;
    the_next_event = Finished_Event; // when nothing is to be sent
    if (context.response > HTTP_LAST_SUCCESS) {
        // The header became an error page (program output that could not
        // be used): no body, and the connection ends.
        context.keep_alive = FALSE;
        return;
    }
    if (context.method == HTTP_HEAD) return;
    // Program output, or an extension's file, may have no body at all.
    if (context.url_type != URL_TYPE_FILE && context.file_size <= 0) return;
    the_next_event = NO_EVENT;
    sys_check(context.file_name != NULL);
    trace("Transfer file=%s size=%ld from=%ld", context.file_name, context.file_size,
          context.body_offset);
    if (tcb->body_sent) {
        tcb->body_sent = FALSE;
        http_count_transfer(static_cast<int32_t>(context.file_size));
        the_next_event = Finished_Event;
        return;
    }
    send_file_part(thread, context.body_offset, 0);
    if (context.file_size > 0) http_count_transfer(static_cast<int32_t>(context.file_size));
    if (awaits_transfer(thread)) {
        tcb->reply_pending = TRUE;
        event_wait();
    }
}

void check_if_keep_alive(THREAD *) {
    the_next_event =
        tcb->context.keep_alive ? Ok_Event : Close_Event; // a closed socket fails the next read
}

void update_resource_from_request(THREAD *) {
    if (!tcb->update_right)
        raise_exception(Forbidden_Event);
    else if (http_update_resource(&tcb->context) != 0) {
        if (tcb->context.write_failure) report_error("%s", tcb->context.write_failure);
        raise_exception(Error_Event);
    }
}

// ---------------------------------------------------------------------------
// Directories

void get_default_web_page(THREAD *) {
    the_next_event = http_get_default_page(&tcb->context) ? File_Event : Not_Found_Event;
}

void make_directory_listing(THREAD *) {
    if (!http_dirlist_allowed(&tcb->context, tcb->cgi_flag))
        raise_exception(Forbidden_Event);
    else if (!http_list_directory(&tcb->context))
        // A template that wrote no page is the server's fault, not a refusal.
        raise_exception(tcb->context.response == HTTP_500 ? Internal_Error_Event : Forbidden_Event);
}

} // namespace krnhttp
