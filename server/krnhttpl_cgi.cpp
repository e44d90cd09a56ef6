#include "server/krnhttpl_cgi.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <sys/statvfs.h>
#include <unistd.h>

#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_list.h"
#include "server/krnhttpl_resp.h"
#include "server/krnhttpl_url.h"
#include "utl/utldir.h"
#include "utl/utlenv.h"
#include "utl/utlfile.h"
#include "utl/utlfind.h"
#include "utl/utlhttp.h"
#include "utl/utlmem.h"
#include "utl/utlproc.h"
#include "utl/utlsock.h"
#include "utl/utlstr.h"
#include "utl/utltok.h"
#include "utl/utltron.h"

static const char module_name[] = "krnhttpl";

namespace {

enum {
    PIPE_LAST = 9999,        // temporary names run from pipe0001 to pipe9999
    REPARSE_LINE_MAX = 4096, // characters of output read as one line
};

int pipe_counter = 0; // the last number given out

// A request header's value, "" when absent (also without a header table).
const char *header_value(HTTP_CONTEXT *context, const char *name) {
    return context->headers ? http_header_value(context, name) : "";
}

// Headers that never reach a program: credentials, and "Proxy", which as
// HTTP_PROXY would point the program's own HTTP clients elsewhere.
bool withheld_header(const char *name) {
    static const char *const withheld[] = {"authorization", "proxy-authorization", "proxy"};
    for (const char *text : withheld)
        if (strcmp(name, text) == 0) return true;
    return false;
}

// Full paths of directories and files, without a final "/", against the
// current directory, asked for once for all of them.
class FULL_PATHS {
  public:
    std::string operator()(const char *path) {
        std::string result;
        if (current == nullptr) current.reset(get_curdir());
        if (current == nullptr) return result;
        char *full = locate_path(current.get(), path && *path ? path : ".");
        if (full == nullptr) return result;
        result = full;
        mem_free(full);
        if (!result.empty() && result.back() == '/') result.pop_back();
        return result;
    }

  private:
    utl::mem_ptr<char> current;
};

void to_backslashes(std::string &text) {
    for (char &ch : text)
        if (ch == '/') ch = '\\';
}

void to_backslashes(char *text) {
    if (text) strconvch(text, '/', '\\');
}

// Each field of a body held in memory as prefix + name. The prefixes are
// never empty: request data cannot name any variable (PATH, LD_PRELOAD).
bool add_form_fields(HTTP_CONTEXT *context, const HTTP_SETTINGS &settings, SYMBOL_TABLE *table) {
    if (context->post_data == nullptr || !settings.cgi.form_fields) return true;
    cgi_parse_query_vars(table, context->post_data, settings.cgi.form_prefix);
    return true;
}

bool add_header_fields(HTTP_CONTEXT *context, const HTTP_SETTINGS &settings, SYMBOL_TABLE *table) {
    if (context->headers == nullptr || !settings.cgi.http_fields) return true;
    const std::string prefix = settings.cgi.http_prefix;
    // Taken newest first, they end in the block in the request's order.
    for (const SYMBOL_ENTRY *field = context->headers->symbols; field; field = field->next) {
        if (withheld_header(field->name)) continue;
        const std::string name = prefix + field->name;
        if (!sym_assume_packed(table, name.c_str(), field->value ? field->value : "")) return false;
    }
    return true;
}

bool add_configured(HTTP_CONTEXT *context, SYMBOL_TABLE *table) {
    if (context->config == nullptr) return true;
    static const char section[] = "cgi-environment:";
    const size_t length = sizeof section - 1;
    for (const SYMBOL_ENTRY *key = context->config->symbols; key; key = key->next) {
        if (strncmp(key->name, section, length) != 0 || key->name[length] == '\0') continue;
        if (!sym_assume_packed(table, key->name + length, key->value ? key->value : ""))
            return false;
    }
    return true;
}

bool add_server_variables(HTTP_CONTEXT *context, const HTTP_SETTINGS &settings, SYMBOL_TABLE *table,
                          Bool for_filter) {
    FULL_PATHS full_path;
    std::string document_root = full_path(context->rootdir);
    std::string cgi_root = full_path(context->cgidir);
    std::string translated =
        document_root + (for_filter ? (context->url ? context->url : "")
                                    : (context->path_info ? context->path_info : ""));
    if (settings.cgi.msdos_style) {
        to_backslashes(context->script_path);
        to_backslashes(context->script_name);
        to_backslashes(document_root);
        to_backslashes(cgi_root);
        to_backslashes(translated);
    }
    char server_url[HTTP_URL_MAX + 64];
    format_full_url(context, server_url, sizeof server_url, "/", nullptr);
    const int32_t port = context->secure ? context->ssl_port : context->port;
    const char *method = context->method >= HTTP_GET && context->method <= HTTP_COPY
                             ? http_methods[context->method]
                             : "";
    const std::string remote = http_peer_address(context);

    const std::pair<const char *, std::string> variables[] = {
        {"SERVER_SOFTWARE", server_name ? server_name : ""},
        {"SERVER_VERSION", server_version ? server_version : ""},
        {"SERVER_NAME", http_hostname(context)},
        {"SERVER_URL", server_url},
        {"SERVER_PORT", std::to_string(port)},
        {"SERVER_PROTOCOL", "HTTP/1.1"},
        {"SERVER_SECURITY", context->secure ? "SSL" : "-"},
        {"GATEWAY_INTERFACE", "CGI/1.1"},
        {"REQUEST_METHOD", method},
        {"QUERY_METHOD", method},
        {"SCRIPT_PATH", context->script_path ? context->script_path : ""},
        {"SCRIPT_NAME", context->script_name ? context->script_name : ""},
        {"CONTENT_TYPE", header_value(context, "content-type")},
        {"CONTENT_LENGTH", header_value(context, "content-length")},
        {"REMOTE_USER", context->username ? context->username : "-"},
        {"REMOTE_HOST", remote},
        {"REMOTE_ADDR", remote},
        {"PATH_INFO", context->path_info ? context->path_info : ""},
        {"PATH_TRANSLATED", translated},
        {"DOCUMENT_ROOT", document_root},
        {"CGI_ROOT", cgi_root},
        {"CGI_URL", settings.server.cgi_url},
    };
    for (const auto &[name, value] : variables)
        if (!sym_assume_packed(table, name, value.c_str())) return false;

    const char *query = context->query;
    if (query == nullptr && context->post_data && settings.cgi.form_query)
        query = context->post_data;
    if (query) return sym_assume_packed(table, "QUERY_STRING", query) != nullptr;
    // No query: none inherited from the server's environment either.
    if (SYMBOL_ENTRY *inherited = sym_lookup_symbol(table, "QUERY_STRING"))
        sym_delete_symbol(table, inherited);
    return true;
}

// Makes the file anew, readable by the owner only, holding the body held
// in memory and, when asked, a line end after it. An absent body leaves it
// empty. false (errno set) when the file was made but could not take it
// all; one that cannot be made fails as standard input when the child
// starts.
bool write_input(const char *name, const HTTP_CONTEXT *context, bool line_end) {
    file_delete(name);
    const int handle = file_create_private(name);
    if (handle < 0) return true;
    bool ok = true;
    if (context->post_data && context->content_length > 0) {
        const size_t size = static_cast<size_t>(context->content_length);
        ok = file_write_all(handle, context->post_data, size) == size;
        if (ok && line_end) ok = file_write_all(handle, "\n", 1) == 1;
    }
    const int error = errno;
    if (close(handle) != 0)
        ok = false;
    else
        errno = error;
    return ok;
}

// The program's input, made here, could not be written whole: no child
// runs on a body cut short. -1, the file gone.
int input_failed(HTTP_CONTEXT *context) {
    http_write_failed(context, context->post_file, errno);
    context->cgi_error = CGI_ERROR_RESOURCES;
    file_delete(context->post_file);
    mem_strfree(&context->post_file);
    return -1;
}

// Whether the program's output, now ended, may have been cut by a full
// disk. The child writes its file itself, so the server never sees its
// writes fail: a process in between that did would cost a fork for every
// request. A write cut short for want of space leaves its file system with
// no free block, which the server can see afterwards. The file's own file
// system is asked (a removed file is answered by reading it back).
bool output_may_be_cut(const char *name) {
    struct statvfs fs;
    return name && statvfs(name, &fs) == 0 && http_no_block_left(fs);
}

// The CGI program's output file: the input's name with its last character
// made "o" (pipe0001.cgi gives pipe0001.cgo); a fresh name should that be
// the input itself.
char *output_name(HTTP_CONTEXT *context) {
    const size_t length = strlen(context->post_file);
    if (length == 0 || context->post_file[length - 1] == 'o') return http_pipe(context, "cgo");
    char *name = mem_strdup(context->post_file);
    if (name) name[length - 1] = 'o';
    return name;
}

// Turns the table into the child's environment block, kept in the
// context; the table is deleted. false (cgi_error 1) when that fails.
bool keep_environment(HTTP_CONTEXT *context, SYMBOL_TABLE *table) {
    STRING_TABLE block = table ? symb2env(table) : nullptr;
    if (table) sym_delete_table(table);
    if (block == nullptr) {
        context->cgi_error = CGI_ERROR_RESOURCES;
        return false;
    }
    if (context->cgi_environment) strtfree(context->cgi_environment);
    context->cgi_environment = block;
    return true;
}

// One child to start.
struct CHILD {
    const char *command;    // the program (a filter's with its own arguments)
    const char **arguments; // further arguments, each one word, or NULL
    const char *workdir;    // or NULL
    const char *input;
    const char *output;
    const char *errors;
    bool redirect; // the three files become the standard handles
};

// 0 with the child's process kept, or -1 with cgi_error 4.
int start_child(HTTP_CONTEXT *context, const CHILD &child) {
    PROCESS_SPEC launch = process_default;
    launch.filename = child.command;
    launch.argv = child.arguments;
    launch.workdir = child.workdir;
    launch.envv = const_cast<const char **>(context->cgi_environment);
    // A program that outlives its time is ended with whatever it started.
    launch.own_group = TRUE;
    // Opened either way: with redirection off the files are still made.
    if (process_setinfo(&launch, child.input, child.output, TRUE, child.errors, FALSE) < 0) {
        trace("Can't redirect i/o: %s", strerror(errno));
        context->cgi_error = CGI_ERROR_NOT_FOUND;
        return -1;
    }
    if (!child.redirect) process_close_io(&launch);
    const PROCESS pid = process_create_full(&launch);
    process_close_io(&launch);
    if (pid == 0) {
        trace("Can't start process: %s", strerror(launch.error));
        context->cgi_error = CGI_ERROR_NOT_FOUND;
        return -1;
    }
    context->process = pid;
    return 0;
}

// The words of the query as arguments, when "cgi:passargs" allows and the
// query holds no "=". "+", "|", "<" and ">" separate words like blanks;
// each word reaches the program as plain text. NULL for none.
TOKEN_LIST query_arguments(HTTP_CONTEXT *context, const HTTP_SETTINGS &settings) {
    const char *query = context->query;
    if (query == nullptr || strchr(query, '=') || !settings.cgi.passargs) return nullptr;
    std::string words = query;
    for (char &ch : words)
        if (strchr("+|<>", ch)) ch = ' ';
    return tok_split(words.c_str());
}

int start_cgi(HTTP_CONTEXT *context, const HTTP_SETTINGS &settings, const char *input,
              const char *output) {
    const char *errors = settings.cgi.errlog;
    SYMBOL_TABLE *table = add_cgi_environment(context, FALSE);
    if (table) {
        // Full names: the program runs in a directory of its own.
        FULL_PATHS full_path;
        std::string files[] = {full_path(input), full_path(output),
                               *errors ? full_path(errors) : ""};
        static const char *const names[] = {"CGI_STDIN", "CGI_STDOUT", "CGI_STDERR"};
        const bool msdos = settings.cgi.msdos_style;
        for (size_t index = 0; table && index < 3; index++) {
            if (msdos) to_backslashes(files[index]);
            if (sym_assume_symbol(table, names[index], files[index].c_str())) continue;
            sym_delete_table(table);
            table = nullptr;
        }
    }
    if (!keep_environment(context, table)) return -1;

    const char *workdir = settings.cgi.workdir;
    if (strcmp(workdir, "-") == 0) workdir = context->script_path;
    // The program's name stays one word even with blanks in it.
    utl::mem_ptr<char> command(process_esc(nullptr, context->file_name));
    if (command == nullptr) {
        context->cgi_error = CGI_ERROR_RESOURCES;
        return -1;
    }
    TOKEN_LIST words = query_arguments(context, settings);
    const CHILD child = {
        command.get(),     const_cast<const char **>(words), workdir, input, output, errors,
        settings.cgi.stdio};
    const int result = start_child(context, child);
    if (words) tok_free(words);
    return result;
}

int start_filter(HTTP_CONTEXT *context, const HTTP_SETTINGS &settings, const char *input,
                 const char *output) {
    const char *errors = settings.cgi.errlog;
    const char *workdir = settings.cgi.workdir;
    if (strcmp(workdir, "-") == 0) workdir = nullptr;

    std::string command = context->script_name;
    std::string file = context->file_name;
    if (settings.cgi.msdos_style) {
        to_backslashes(command);
        to_backslashes(file);
    }
    char *url = mem_strdup(context->url);
    if (url == nullptr) {
        context->cgi_error = CGI_ERROR_RESOURCES;
        return -1;
    }
    mem_strfree(&context->script_name);
    context->script_name = url;
    if (!keep_environment(context, add_cgi_environment(context, TRUE))) return -1;

    const char *arguments[] = {file.c_str(), nullptr};
    const CHILD child = {command.c_str(), arguments, workdir, input, output, errors, true};
    return start_child(context, child);
}

// Starts the child (start: start_cgi or start_filter) with a new empty
// output file (tracked name, given over). On success the output is the
// file to send, and to delete; on failure the files this start made go
// again (input_made: the post file too).
int start_with_output(HTTP_CONTEXT *context,
                      int (*start)(HTTP_CONTEXT *, const HTTP_SETTINGS &, const char *,
                                   const char *),
                      const char *input, char *output, bool input_made) {
    int result = -1;
    if (output == nullptr) {
        context->cgi_error = CGI_ERROR_RESOURCES;
    } else {
        file_delete(output);
        const server::settings_view settings(context);
        result = start(context, *settings, input, output);
    }
    if (result == 0) {
        mem_strfree(&context->file_name);
        context->file_name = output;
        context->delete_file = TRUE;
        return 0;
    }
    if (output) file_delete(output);
    mem_free(output);
    if (input_made && context->post_file) {
        file_delete(context->post_file);
        mem_strfree(&context->post_file);
    }
    return -1;
}

// What program output replaces: a new table for its fields, the body from
// the start. false (response 500) when no table can be had.
bool begin_reparse(HTTP_CONTEXT *context) {
    http_close_cgi(context);
    context->headers = sym_create_table();
    context->body_offset = 0;
    context->cgi_header = FALSE;
    context->output_headers = context->headers != nullptr;
    if (context->headers == nullptr) {
        context->response = HTTP_500;
        context->file_size = 0;
    }
    return context->headers != nullptr;
}

// Whether the line file_readn just read into text ended where it was cut:
// a line of the most characters is whole only when its line end (or the end
// of the file) follows, which is then taken.
bool line_ends_here(FILE *stream, const char *text) {
    if (strlen(text) < REPARSE_LINE_MAX) return true;
    int ch;
    do ch = getc(stream);
    while (ch == '\r');
    if (ch == '\n' || ch == EOF) return true;
    ungetc(ch, stream);
    return false;
}

bool text_starts_with(const char *text, size_t size, const char *prefix) {
    const size_t length = strlen(prefix);
    return size >= length && memcmp(text, prefix, length) == 0;
}

int take_location(HTTP_CONTEXT *context, const char *value) {
    const bool full = is_full_url(value);
    const bool local = !full && *value == '/';
    char *url = nullptr;
    char *query = nullptr;
    bool ok = true;
    if (local) {
        std::string path = value;
        const size_t mark = path.find('?');
        if (mark != std::string::npos) {
            query = mem_strdup(path.c_str() + mark + 1);
            ok = query != nullptr;
            path.resize(mark);
        }
        url = http_fold_url(path.c_str());
    } else {
        url = mem_strdup(value);
    }
    if (url == nullptr || !ok) {
        mem_free(url);
        mem_free(query);
        context->response = HTTP_500;
        return 0;
    }
    mem_strfree(&context->cgi_status);
    mem_strfree(&context->url);
    context->url = url;
    context->extension = nullptr;
    if (!local) {
        context->response = full ? HTTP_302 : HTTP_404;
        return 0;
    }
    // The redirect names its own query: the request's does not go with it.
    mem_strfree(&context->query);
    context->query = query;
    context->extension = strrchr(context->url, '.');
    return 1;
}

} // namespace

char *http_pipe(HTTP_CONTEXT *context, const char *extension) {
    sys_check(context != NULL && extension != NULL);
    if (++pipe_counter > PIPE_LAST) pipe_counter = 1;
    char name[FILENAME_MAX];
    snprintf(name, sizeof name, "pipe%04d.%s", pipe_counter, extension);
    const server::settings_view settings(context);
    return mem_strdup(file_where('s', settings->server.temp_dir, name, NULL));
}

SYMBOL_TABLE *add_cgi_environment(HTTP_CONTEXT *context, Bool for_filter) {
    sys_check(context != NULL);
    SYMBOL_TABLE *table = sym_create_table();
    if (table && fill_cgi_environment(context, for_filter, table)) return table;
    sym_delete_table(table);
    return nullptr;
}

// The symbols are packed in the table's store rather than in blocks of
// their own: a table made for one request, or one emptied and filled again.
Bool fill_cgi_environment(HTTP_CONTEXT *context, Bool for_filter, SYMBOL_TABLE *table) {
    sys_check(context != NULL && table != NULL);
    const server::settings_view settings(context);
    return (!settings->cgi.environment || env_add_symbols(table)) &&
                   add_configured(context, table) &&
                   add_header_fields(context, *settings, table) &&
                   add_form_fields(context, *settings, table) &&
                   add_server_variables(context, *settings, table, for_filter)
               ? TRUE
               : FALSE;
}

int http_create_cgi_process(HTTP_CONTEXT *context) {
    sys_check(context != NULL && context->file_name != NULL);
    context->cgi_error = CGI_ERROR_NONE;
    const bool input_made = context->post_file == nullptr;
    if (input_made) {
        context->post_file = http_pipe(context, "cgi");
        if (context->post_file && !write_input(context->post_file, context, true))
            return input_failed(context);
    }
    char *output = context->post_file ? output_name(context) : nullptr;
    return start_with_output(context, start_cgi, context->post_file, output, input_made);
}

int http_create_filter_process(HTTP_CONTEXT *context) {
    sys_check(context != NULL && context->file_name != NULL && context->script_name != NULL &&
              context->url != NULL);
    context->cgi_error = CGI_ERROR_NONE;
    bool input_made = false;
    switch (context->method) {
    case HTTP_GET:
    case HTTP_HEAD:
        break;
    case HTTP_POST:
        if (context->post_file == nullptr) {
            input_made = true;
            context->post_file = http_pipe(context, "flt");
            if (context->post_file && !write_input(context->post_file, context, false))
                return input_failed(context);
        }
        break;
    default:
        trace("CGI internal error: invalid method %d", context->method);
        context->cgi_error = CGI_ERROR_INTERNAL;
        return -1;
    }
    const char *input = context->method == HTTP_POST ? context->post_file : context->file_name;
    char *output = input ? http_pipe(context, "flt") : nullptr;
    return start_with_output(context, start_filter, input, output, input_made);
}

bool http_no_block_left(const struct statvfs &fs) {
    // A file system that counts no blocks at all (some virtual or network
    // ones) tells nothing about its space.
    return fs.f_blocks > 0 && fs.f_bavail == 0;
}

int http_process_state(HTTP_CONTEXT *context) {
    sys_check(context != NULL);
    if (context->process == 0) {
        trace("CGI internal error: process not created");
        context->cgi_error = CGI_ERROR_INTERNAL;
        return 2;
    }
    const int status = process_status(context->process);
    if (status == 0) return 0;
    // Ended and reaped: its number may soon belong to another child.
    context->process = 0;
    switch (status) {
    case 1:
    case 2:
        if (!output_may_be_cut(context->file_name)) return 1;
        http_write_failed(context, context->file_name, ENOSPC);
        context->cgi_error = CGI_ERROR_INTERNAL;
        return 2;
    case 3:
        context->cgi_error = CGI_ERROR_INTERRUPTED;
        return 2;
    default:
        trace("CGI internal error: unknown process state");
        context->cgi_error = CGI_ERROR_INTERNAL;
        return 2;
    }
}

void http_close_process(HTTP_CONTEXT *context) {
    sys_check(context != NULL);
    if (context->process == 0) return;
    if (process_status(context->process) == 0)
        process_kill_group(context->process);
    else
        process_close(context->process);
    context->process = 0;
}

int http_reparse_output(HTTP_CONTEXT *context) {
    sys_check(context != NULL);
    if (!begin_reparse(context)) return 0;
    const char *name = context->file_name;
    errno = ENOENT;
    const int64_t size = name ? get_file_size(name) : -1;
    FILE *stream = size >= 0 ? file_open(name, 'r') : nullptr;
    if (stream == nullptr) {
        trace("Cannot reparse %s: %s", name ? name : "(none)", strerror(errno));
        // Nothing to send: never a length of -1.
        context->file_size = 0;
        context->response = HTTP_500;
        context->cgi_error = CGI_ERROR_INTERNAL;
        return 0;
    }
    context->file_size = static_cast<long>(size);

    std::vector<char> line(REPARSE_LINE_MAX + 1);
    bool redirect = false, too_long = false;
    while (file_readn(stream, line.data(), REPARSE_LINE_MAX)) {
        char *text = line.data();
        if (lexncmp(text, "<html>", 6) == 0) break;
        const bool whole = line_ends_here(stream, text);
        context->body_offset = ftell(stream);
        if (*text == '\0') break;
        char *colon = strchr(text, ':');
        if (colon == nullptr || strchr(text, '<')) {
            context->body_offset = 0;
            context->cgi_header = strncmp(text, "HTTP/", 5) == 0;
            break;
        }
        // A field cut short would send the rest of its line as the body.
        if (!whole) {
            too_long = true;
            break;
        }
        if (parse_cgi_header(context, text, colon) == 1) redirect = true;
    }
    file_close(stream);
    if (too_long) {
        trace("CGI output %s: a header line is longer than %d bytes", name, REPARSE_LINE_MAX);
        context->file_size = 0;
        context->body_offset = 0;
        context->response = HTTP_500;
        context->cgi_error = CGI_ERROR_INTERNAL;
        return 0;
    }

    if (!redirect) {
        context->file_size -= context->body_offset;
        return 0;
    }
    file_delete(context->file_name);
    mem_strfree(&context->file_name);
    context->delete_file = FALSE;
    context->file_size = 0;
    context->body_offset = 0;
    return 1;
}

int http_reparse_buffer(HTTP_CONTEXT *context, char *buffer) {
    sys_check(context != NULL && buffer != NULL && context->file_size >= 0);
    const size_t size = static_cast<size_t>(context->file_size);
    if (!begin_reparse(context)) return 0;
    if (text_starts_with(buffer, size, "HTTP/")) {
        context->cgi_header = TRUE;
        return 0;
    }
    // The end of the header: an empty CR LF line, else an empty LF line.
    static const char crlf_end[] = "\r\n\r\n", lf_end[] = "\n\n";
    const char *end = nullptr;
    size_t end_size = 0;
    if (!text_starts_with(buffer, size, "<")) {
        end = static_cast<const char *>(memfind_r(buffer, size, crlf_end, 4));
        end_size = 4;
        if (end == nullptr) {
            end = static_cast<const char *>(memfind_r(buffer, size, lf_end, 2));
            end_size = 2;
        }
    }
    if (end == nullptr) { // all of it is the body, as HTML
        sym_create_symbol(context->headers, "content-type", "text/html");
        return 0;
    }
    // The lines up to the empty one are read by the rules of an output
    // file; each is handled as a copy, so that a text found to be all body
    // reaches the client as it came.
    const size_t header_end = static_cast<size_t>(end - buffer) + end_size;
    bool redirect = false;
    for (size_t start = 0; start < header_end;) {
        const char *line = buffer + start;
        if (lexncmp(line, "<html>", 6) == 0) break;
        const char *feed = static_cast<const char *>(memchr(line, '\n', header_end - start));
        if (feed == nullptr) break;
        start = static_cast<size_t>(feed - buffer) + 1;
        context->body_offset = static_cast<long>(start);
        std::string text(line, static_cast<size_t>(feed - line));
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty()) break;
        const size_t colon = text.find(':');
        if (colon == std::string::npos || text.find('<') != std::string::npos) {
            context->body_offset = 0;
            if (sym_lookup_symbol(context->headers, "content-type") == nullptr)
                sym_create_symbol(context->headers, "content-type", "text/html");
            break;
        }
        if (parse_cgi_header(context, text.data(), text.data() + colon) == 1) redirect = true;
    }
    if (!redirect) context->file_size -= context->body_offset;
    return redirect ? 1 : 0;
}

int parse_cgi_header(HTTP_CONTEXT *context, char *line, char *colon) {
    sys_check(context != NULL && line != NULL && colon != NULL && *colon == ':');
    sys_check(context->headers != NULL);
    *colon = '\0';
    strlwc(line);
    const char *value = colon + 1;
    while (*value == ' ' || *value == '\t') value++;
    if (strcmp(line, "location") == 0) return take_location(context, value);
    if (strcmp(line, "status") == 0) {
        if (char *status = mem_strdup(value)) {
            mem_strfree(&context->cgi_status);
            context->cgi_status = status;
        }
        return 0;
    }
    sym_create_symbol(context->headers, line, value);
    return 0;
}
