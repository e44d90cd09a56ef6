// The FTP library: the texts of the welcome (220), login (230) and
// sign-off (221) replies, from the host's settings, a file, or the
// message script run through the template engine.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "ftp/krnftpl.h"
#include "ftp/krnftpl_priv.h"
#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_list.h"
#include "utl/utlmem.h"
#include "utl/utlsock.h"
#include "utl/utltext.h"
#include "utl/utlxml.h"
#include "utl/utlxmll.h"
#include "ztl/zgcode.h"

static const char module_name[] = "krnftpl_text";

namespace {

// A reply is built in the caller's buffer; what does not fit is cut.
using Reply = utl::text_builder;

enum {
    FILE_TEXT_MAX = 2000,   // a file's lines, each counted with 6 more, up to the one past this
    FILE_LINE_EXTRA = 6,    //
    SCRIPT_TEXT_MAX = 1999, // a script's lines, each counted with 1 more, at most
    TAB_STOP = 8,
};

// Lines of a configured text, each a reply line ("<code>- " before the
// first, " " before every later one), kept within the room the final line
// leaves.
class TextLines {
  public:
    TextLines(char *buffer, size_t room, const char *code) : reply_(buffer, room), code_(code) {}
    void add(const std::string &line) {
        if (first_)
            reply_.print("%s- %s\r\n", code_, line.c_str());
        else
            reply_.print(" %s\r\n", line.c_str());
        first_ = false;
    }
    bool empty() const { return first_; }
    size_t length() const { return reply_.length; }

  private:
    Reply reply_;
    const char *code_;
    bool first_ = true;
};

// The room for the lines before the final one, which always fits.
size_t room_before(size_t size, const std::string &final_line) {
    return final_line.size() < size ? size - final_line.size() : 1;
}

size_t add_final(char *buffer, size_t size, size_t length, const std::string &final_line) {
    Reply reply(buffer, size, length);
    reply.print("%s", final_line.c_str());
    return reply.length;
}

std::string final_line(const char *code, const char *final) {
    return std::string(code) + ' ' + final + "\r\n";
}

// A line of a file as shown: tabs to stops of 8 columns, no line end.
std::string expanded(const char *line, size_t length) {
    std::string result;
    for (size_t i = 0; i < length; i++) {
        if (line[i] == '\n' || line[i] == '\r') continue;
        if (line[i] == '\t')
            result.append(TAB_STOP - result.size() % TAB_STOP, ' ');
        else
            result += line[i];
    }
    return result;
}

// The message file: first at the top of a logged-in user's own tree.
FILE *open_message_file(const FTP_CONNECTION *connection, const char *name) {
    if (connection->logged_in && connection->root) {
        FTP_CONNECTION top = *connection;
        char argument[FTP_PATH_MAX + 2];
        snprintf(argument, sizeof argument, "/%s", name);
        top.argument = argument;
        char path[FTP_PATH_MAX + 1];
        ftpc_file_name(&top, path, sizeof path);
        if (char *local = ftpc_map_name(connection, path)) {
            FILE *file = fopen(local, "r");
            mem_free(local);
            if (file) return file;
        }
    }
    return fopen(name, "r");
}

void add_file_lines(TextLines &lines, FILE *file) {
    char *line = NULL;
    size_t capacity = 0;
    ssize_t got;
    size_t count = 0;
    while (count <= FILE_TEXT_MAX && (got = getline(&line, &capacity, file)) >= 0) {
        if (line[0] == '#') continue;
        const std::string shown = expanded(line, static_cast<size_t>(got));
        lines.add(shown);
        count += shown.size() + FILE_LINE_EXTRA;
    }
    free(line); // getline's own allocation
}

// -- The message script ------------------------------------------------------------

// Where the running script's output goes: one run at a time per process.
struct ScriptSink {
    TextLines *lines = NULL;
    std::string line;     // the line being gathered
    size_t gathered = 0;  // characters of the lines taken, each with one more
    bool full = false;    // later lines are dropped
};
ScriptSink sink;

void take_script_line(void) {
    if (sink.full) return;
    if (sink.gathered + sink.line.size() + 1 > SCRIPT_TEXT_MAX) {
        sink.full = true;
        return;
    }
    sink.gathered += sink.line.size() + 1;
    sink.lines->add(sink.line);
}

// The "message" item a script reads: the connection, its user and quotas.
XML_NODE *message_data(const FTP_CONNECTION *connection, const char *code, const char *script) {
    XML_NODE *data = xml_create("message", "");
    if (data == NULL) return NULL;
    const server::settings_view global;
    const auto number = [](int64_t value) { return std::to_string(value); };
    const std::string address = connection->socket > 0 ? connection->client_address : "";
    const std::pair<const char *, std::string> attributes[] = {
        {"curusers", number(ftp_connects)},
        {"maxusers", number(global->ftp.limit)},
        {"status", code},
        {"script", script},
        {"server_software", server_name ? server_name : ""},
        {"server_version", server_version},
        {"server_name", *global->server.hostname ? global->server.hostname : get_hostname()},
        {"server_port", number(connection->control_port)},
        {"remote_user", connection->logged_in ? ftpl::user_of(connection) : "-"},
        {"remote_host", address},
        {"remote_addr", address},
        {"use_quotas", connection->quotas ? "1" : "0"},
        {"soft_quota", number(static_cast<int64_t>(connection->soft_quota))},
        {"hard_quota", number(static_cast<int64_t>(connection->hard_quota))},
        {"disk_usage", number(static_cast<int64_t>(ftpc_usage(connection)))},
    };
    for (const auto &[name, value] : attributes) xml_put_attr_ic(data, name, value.c_str(), FALSE);
    return data;
}

} // namespace

void ztlgen_stdout(const char *text) {
    if (sink.lines == NULL || text == NULL) return;
    for (const char *scan = text; *scan; scan++) {
        if (*scan == '\n') {
            take_script_line();
            sink.line.clear();
        } else if (*scan != '\r')
            sink.line += *scan;
    }
}

size_t ztlgen_message_buffer(FTP_CONNECTION *connection, char *buffer, size_t size,
                             const char *code, const char *final) {
    sys_check(connection != NULL && buffer != NULL && size > 0 && code != NULL && final != NULL);
    const std::string last = final_line(code, final);
    TextLines lines(buffer, room_before(size, last), code);
    const char *script = ftpl::settings_of(connection).ftp.message_script;
    XML_NODE *data = message_data(connection, code, script);
    XML_NODE *switches = http_template_switches();
    bool written = false;
    if (data && switches) {
        sink = ScriptSink{};
        sink.lines = &lines;
        zg_send_stdout(ztlgen_stdout, FALSE);
        const int result = zg_code(data, switches);
        zg_send_stdout(NULL, FALSE);
        if (!sink.line.empty()) take_script_line();
        sink = ScriptSink{};
        written = result == 0 && !lines.empty();
        if (server::settings_view()->server.debug) xml_save_file(data, "ftpmesg.xml");
    }
    if (data) xml_free(data);
    if (switches) xml_free(switches);
    return add_final(buffer, size, written ? lines.length() : 0, last);
}

size_t format_message_buffer(FTP_CONNECTION *connection, char *buffer, size_t size,
                             const char *code, const char *text, const char *final) {
    sys_check(connection != NULL && buffer != NULL && size > 0 && code != NULL && text != NULL &&
              final != NULL);
    const std::string last = final_line(code, final);
    TextLines lines(buffer, room_before(size, last), code);
    if (text[0] == '@') {
        if (FILE *file = open_message_file(connection, text + 1)) {
            add_file_lines(lines, file);
            fclose(file);
        }
    } else if (*text)
        lines.add(text);
    return add_final(buffer, size, lines.length(), last);
}

size_t format_welcome_text(FTP_CONNECTION *connection, char *buffer, size_t size,
                           const char *code, const char *text, const char *final) {
    sys_check(connection != NULL && text != NULL);
    if (*ftpl::settings_of(connection).ftp.message_script)
        return ztlgen_message_buffer(connection, buffer, size, code, final);
    return format_message_buffer(connection, buffer, size, code, text, final);
}
