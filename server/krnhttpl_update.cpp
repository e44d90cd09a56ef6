// HTTP library: resource updates.
#include "server/krnhttpl_update.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "server/krnhttpl_ctx.h"
#include "server/krnhttpl_help.h"
#include "server/krnhttpl_resp.h"
#include "utl/utldate.h"
#include "utl/utldir.h"
#include "utl/utlfile.h"
#include "utl/utlhttp.h"
#include "utl/utlmem.h"
#include "utl/utltron.h"

static const char module_name[] = "krnhttpl";

namespace {

const size_t COPY_BLOCK = 65536; // bytes moved per read while copying

// What the rest of a "content-" field's name means for an update; any
// other rest is a bad request.
struct CONTENT_FIELD {
    const char *rest;
    dbyte response;
};
const CONTENT_FIELD content_fields[] = {
    {"language", HTTP_200}, {"length", HTTP_200}, {"md5", HTTP_200},      {"type", HTTP_200},
    {"location", HTTP_200}, {"base", HTTP_501},   {"encoding", HTTP_501}, {"range", HTTP_501},
};

// The fields that may name another target, the first non-empty one counting.
const char *const target_fields[] = {"content-location", "destination", "new-uri"};

// The status the request's "content-" fields call for: the first field, in
// request order, that is not accepted decides.
dbyte check_content_fields(const HTTP_CONTEXT *context) {
    if (context->headers == nullptr) return HTTP_200;
    // The table lists its fields newest first.
    SYMBOL_ENTRY *oldest = context->headers->symbols;
    while (oldest && oldest->next) oldest = oldest->next;
    for (SYMBOL_ENTRY *field = oldest; field; field = field->prev) {
        if (strncmp(field->name, "content-", 8) != 0) continue;
        dbyte response = HTTP_400;
        for (const CONTENT_FIELD &known : content_fields)
            if (strcmp(field->name + 8, known.rest) == 0) response = known.response;
        if (response != HTTP_200) return response;
    }
    return HTTP_200;
}

// TRUE when the last component of a URL path can name a file here: not
// empty, not "." or "..", without a "\".
Bool plain_file_component(const std::string &url) {
    const std::string last = url.substr(url.rfind('/') + 1);
    return !last.empty() && last != "." && last != ".." && last.find('\\') == std::string::npos;
}

// The directory part of a path or URL, up to its last "/" (without it).
std::string directory_part(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Takes a tracked text into a string and frees it; FALSE for NULL.
Bool take_text(char *text, std::string &into) {
    if (text == nullptr) return FALSE;
    into = text;
    mem_free(text);
    return TRUE;
}

// The URL a target field names, decoded as the request URL is (query cut
// off, escapes decoded, "\" as "/"), made absolute against the request URL
// and with "." and ".." folded. FALSE for a full URL, which never names a
// target here, or when memory runs out.
Bool decode_target(const HTTP_CONTEXT *context, const char *value, std::string &url) {
    std::string text(value, strcspn(value, "?"));
    http_unescape_hex(text.data(), nullptr);
    text.resize(strlen(text.c_str()));
    if (is_full_url(text.c_str())) return FALSE;
    for (char &ch : text)
        if (ch == '\\') ch = '/';
    std::string absolute;
    if (!take_text(build_full_url(text.c_str(), context->url), absolute)) return FALSE;
    return take_text(resolve_path(absolute.c_str()), url);
}

// The file the update works on: the mapped file, or the file another
// field names in the same directory. FALSE when the request may not
// update that target.
Bool find_target(HTTP_CONTEXT *context, std::string &target) {
    const std::string request_url = context->url;
    if (!plain_file_component(request_url)) return FALSE;
    const char *named = "";
    for (const char *field : target_fields)
        if (!*named) named = http_header_value(context, field);
    if (!*named) {
        target = context->file_name;
        return TRUE;
    }
    std::string url;
    if (!decode_target(context, named, url) || !plain_file_component(url) ||
        directory_part(url) != directory_part(request_url))
        return FALSE;
    const std::string mapped = context->file_name;
    const size_t slash = mapped.rfind('/');
    target = (slash == std::string::npos ? std::string() : mapped.substr(0, slash + 1)) +
             url.substr(url.rfind('/') + 1);
    return TRUE;
}

// The mapped file's date for the precondition, when the agent has not
// looked it up.
void note_file_date(HTTP_CONTEXT *context) {
    if (context->file_date != 0) return;
    time_t when = get_file_time(context->file_name);
    if (when == 0) return;
    context->file_date = timer_to_date(when);
    context->file_time = timer_to_time(when);
}

// Copies the source file's first `limit` bytes (all of it for -1) to fd.
// A source shorter than the limit is a failure.
Bool copy_file_bytes(int fd, const char *source, int64_t limit) {
    int from = open(source, O_RDONLY | O_CLOEXEC);
    if (from < 0) return FALSE;
    std::string block(COPY_BLOCK, '\0');
    Bool done = TRUE;
    int64_t left = limit;
    while (done && left != 0) {
        const size_t wanted = left < 0 || static_cast<uint64_t>(left) > COPY_BLOCK
                                  ? COPY_BLOCK
                                  : static_cast<size_t>(left);
        const ssize_t got = file_read_all(from, block.data(), wanted);
        if (got < 0) {
            done = FALSE;
            break;
        }
        done =
            file_write_all(fd, block.data(), static_cast<size_t>(got)) == static_cast<size_t>(got);
        if (left > 0) left -= got;
        if (static_cast<size_t>(got) < wanted) { // the source's end
            if (done && left > 0) {
                errno = EIO; // the source ended early
                done = FALSE;
            }
            break;
        }
    }
    int saved = errno;
    close(from);
    errno = saved;
    return done;
}

// Gives target new content: size bytes of data or, with a source file, its
// first `limit` bytes (-1: all of it), written to a temporary file beside
// it and renamed over it. FALSE with errno set when anything failed; the
// target is then as it was and no temporary file remains.
Bool replace_file(const std::string &target, const char *data, size_t size, const char *source,
                  int64_t limit) {
    if (file_is_directory(target.c_str())) {
        errno = EISDIR;
        return FALSE;
    }
    char *temp = nullptr;
    int fd = file_create_beside(target.c_str(), &temp);
    if (fd < 0) return FALSE;
    Bool done = source                                   ? copy_file_bytes(fd, source, limit)
                : file_write_all(fd, data, size) == size ? TRUE
                                                         : FALSE;
    int saved = errno;
    if (close(fd) != 0 && done) {
        saved = errno;
        done = FALSE;
    }
    if (done && rename(temp, target.c_str()) != 0) {
        saved = errno;
        done = FALSE;
    }
    if (!done) unlink(temp);
    mem_free(temp);
    errno = saved;
    return done;
}

// The checks MOVE and COPY share; TRUE when the operation may go on.
Bool may_replace(HTTP_CONTEXT *context, const char *target) {
    const char *source = context->file_name;
    if (strcmp(source, target) == 0) {
        context->response = HTTP_403;
        return FALSE;
    }
    if (!file_exists(source)) {
        context->response = HTTP_404;
        return FALSE;
    }
    if (file_exists(target)) {
        if (!http_overwrite_ok(context)) {
            context->response = HTTP_412;
            return FALSE;
        }
        if (file_is_directory(target)) { // never replaced by a file or emptied
            errno = EISDIR;
            set_access_failed(context);
            return FALSE;
        }
    }
    return TRUE;
}

// A file operation on the target failed: for lack of space the server is
// at fault (500, and the console hears why), otherwise the request (403).
void update_failed(HTTP_CONTEXT *context, const char *target) {
    const int error = errno;
    if (error != ENOSPC && error != EDQUOT) {
        set_access_failed(context);
        return;
    }
    trace("  failed with error: %s", strerror(error));
    http_write_failed(context, target, error);
}

typedef void (*UPDATE_FUNCTION)(HTTP_CONTEXT *context, const char *target);
// By method, from HTTP_PUT on.
const UPDATE_FUNCTION update_functions[] = {http_put_resource, http_delete_resource,
                                            http_move_resource, http_copy_resource};

} // namespace

int http_update_resource(HTTP_CONTEXT *context) {
    sys_check(context != nullptr && context->url != nullptr && context->file_name != nullptr);
    sys_check(context->method >= HTTP_PUT && context->method <= HTTP_COPY);
    context->response = check_content_fields(context);
    std::string target;
    if (!find_target(context, target)) context->response = HTTP_403;
    note_file_date(context);
    if (!http_unmodified_since(context, context->file_name, "if-unmodified-since"))
        context->response = HTTP_412;
    if (context->response == HTTP_200)
        update_functions[context->method - HTTP_PUT](context, target.c_str());
    return context->response <= HTTP_LAST_SUCCESS ? 0 : -1;
}

void http_put_resource(HTTP_CONTEXT *context, const char *target) {
    sys_check(context != nullptr && target != nullptr);
    trace("HTTP PUT file=%s size=%ld", target, static_cast<long>(context->content_length));
    context->response = file_exists(target) ? HTTP_200 : HTTP_201;
    const size_t size =
        context->content_length > 0 ? static_cast<size_t>(context->content_length) : 0;
    if (size == 0) context->response = HTTP_204;
    Bool done;
    if (context->post_file && size > 0) {
        // The spool ends with a line end of its own after the body.
        done = replace_file(target, nullptr, 0, context->post_file, static_cast<int64_t>(size));
    } else if (size > 0 && context->post_data == nullptr) {
        errno = EIO; // a body announced but not received
        done = FALSE;
    } else {
        done = replace_file(target, context->post_data, size, nullptr, 0);
        if (done) http_count_transfer(static_cast<int32_t>(size));
    }
    if (!done) update_failed(context, target);
}

void http_delete_resource(HTTP_CONTEXT *context, const char *target) {
    sys_check(context != nullptr && target != nullptr);
    trace("HTTP DELETE file=%s", target);
    if (!file_exists(target))
        context->response = HTTP_404;
    else if (file_delete(target) != 0)
        set_access_failed(context);
}

void http_move_resource(HTTP_CONTEXT *context, const char *target) {
    sys_check(context != nullptr && context->file_name != nullptr && target != nullptr);
    trace("HTTP MOVE from=%s to=%s", context->file_name, target);
    // rename replaces an existing target in one step.
    if (may_replace(context, target) && file_rename(context->file_name, target) != 0)
        update_failed(context, target);
}

void http_copy_resource(HTTP_CONTEXT *context, const char *target) {
    sys_check(context != nullptr && context->file_name != nullptr && target != nullptr);
    trace("HTTP COPY from=%s to=%s", context->file_name, target);
    if (may_replace(context, target) && !replace_file(target, nullptr, 0, context->file_name, -1))
        update_failed(context, target);
}

void set_access_failed(HTTP_CONTEXT *context) {
    sys_check(context != nullptr);
    const int error = errno;
    context->response = HTTP_403;
    trace("  failed with error: %s", strerror(error));
}

Bool http_overwrite_ok(HTTP_CONTEXT *context) {
    sys_check(context != nullptr);
    const char *value = http_header_value(context, "overwrite");
    if (*value == '"') value++;
    return *value == 'f' || *value == 'F' ? FALSE : TRUE;
}
