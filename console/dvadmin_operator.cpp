// Console agent: the operator's pages. The console panel shows the running
// server's start, its last message, ports and counters, and the log agent's
// files; it clears the counters and cycles or empties every log at once. The
// messages page shows the most recent console lines, and saving the
// preferences reloads the global table they live in.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "console/dvadmin_dlg.h"
#include "console/dvadmin_priv.h"
#include "console/forms/dvadm21.gen.hpp"
#include "console/forms/dvadm22.gen.hpp"
#include "server/dvxlog.h"
#include "server/dvxlogm.h"
#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_help.h"
#include "server/krnhttpl_set.h"
#include "utl/utllbuf.h"
#include "utl/utlsock.h"

using namespace dvadmin_dlg;

namespace dvadmin {

bool messages_invert = false;

namespace {

enum { HTTP_PORT = 80 };             // before the port base
constexpr int32_t UNIT_STEP = 10000; // shown as it stands up to this, else in the next unit

// The data sent, kilobytes, in the unit that keeps it at most UNIT_STEP.
void put_transfer(int32_t kilobytes) {
    static const char *const units[] = {"Kb", "Mb", "Gb"};
    long amount = kilobytes;
    size_t unit = 0;
    while (amount > UNIT_STEP && unit + 1 < std::size(units)) {
        amount /= 1024;
        unit++;
    }
    fxputn_long(dvadm21::data_amount, 0, amount);
    fxputn_text(dvadm21::data_unit, 0, units[unit]);
}

// The log agent's files, lines and kilobytes, from the first two fields of
// each file's thread; what is left below a kilobyte carries on to the next
// file. All 0 without the agent.
void put_log_statistics(void) {
    long files = 0;
    int64_t lines = 0, kilobytes = 0, carry = 0;
    if (AGENT *agent = agent_lookup(DVXLOG_AGENT))
        for (QUEUE *queue = queue_iterate(agent, NULL); queue;
             queue = queue_iterate(agent, queue)) {
            const THREAD *thread = thread_iterate(queue, NULL);
            if (thread == NULL || thread->tcb == NULL) continue;
            const auto *tcb = static_cast<const DVXLOG_TCB *>(thread->tcb);
            files++;
            lines += tcb->lines_written;
            carry += tcb->bytes_written;
            kilobytes += carry / 1024;
            carry %= 1024;
        }
    fxputn_long(dvadm21::log_files, 0, files);
    fxputn_long(dvadm21::log_lines, 0, static_cast<long>(lines));
    fxputn_long(dvadm21::log_kilobytes, 0, static_cast<long>(kilobytes));
}

// The page, open and current; false when it cannot be opened.
bool focus_page(Page page) {
    set_form_focus(page);
    return current_form_instance() != NULL || open_form(page);
}

// Sends the signal to every log thread; the panel says what became of it.
void signal_all_logs(int (*send)(KRN_MSG_EVENT_PARAMS), const char *done) {
    const char *message = "Logging agent is not running";
    if (AGENT *agent = agent_lookup(DVXLOG_AGENT)) {
        for (QUEUE *queue = queue_iterate(agent, NULL); queue; queue = queue_iterate(agent, queue))
            send(&queue->qid, NULL, NULL, NULL, NULL, 0);
        message = done;
    }
    if (focus_page(PAGE_CONSOLE_PANEL)) fxputn_text(MESSAGE_FIELD, 0, message);
}

// The lines of the ring, oldest first.
std::vector<std::string> console_lines(void) {
    std::vector<std::string> lines;
    if (messages_buffer == NULL) return lines;
    std::vector<byte_t> copy(messages_buffer->size + 1);
    SIZED_BLOCK block = {static_cast<uint32_t>(copy.size()), copy.data()};
    for (const char *at = linebuf_first(messages_buffer, &block); at;
         at = linebuf_next(messages_buffer, &block, at))
        lines.emplace_back(reinterpret_cast<const char *>(block.data));
    return lines;
}

} // namespace

void put_panel_values(void) {
    // "18 December 2026, 06:30:00": the page's date picture and comma, not
    // the label ":" between two numbers.
    fxputn_date(dvadm21::start_date, 0, date_started);
    fxattr_put(dvadm21::start_separator, 0, FORM_ATTR_NONE);
    fxputn_time(dvadm21::start_time, 0, time_started);
    fxputn_text(dvadm21::server_message, 0, server_message);
    fxputn_long(dvadm21::http_port, 0, ip_portbase + HTTP_PORT);
    fxputn_long(dvadm21::ftp_port, 0, ip_portbase + atol(http_config(config, "ftp:port")));
    fxputn_long(dvadm21::open_connections, 0, cur_connects);
    fxputn_long(dvadm21::highest_connections, 0, max_connects);
    fxputn_long(dvadm21::total_hits, 0, connect_count);
    fxputn_long(dvadm21::total_errors, 0, error_count);
    put_transfer(transfer_size);
    put_log_statistics();
}

void put_message_lines(void) {
    const std::vector<std::string> lines = console_lines();
    for (size_t oldest = 0;; oldest++) {
        std::string text;
        for (size_t line = oldest; line < lines.size(); line++)
            text += lines[messages_invert ? lines.size() - 1 - (line - oldest) : line] + '\n';
        fxputn_text(dvadm22::messages, 0, text.c_str());
        if (oldest >= lines.size() || page_fits()) return;
    }
}

void open_console_panel(THREAD *) {
    open_form(PAGE_CONSOLE_PANEL);
}

void show_console_panel(THREAD *) {
    // The panel shows values only: it has no input fields.
    if (focus_page(PAGE_CONSOLE_PANEL)) {
        current_form_instance()->input_range = range_none;
        put_panel_values();
    }
    show_form();
}

// The open connections are the server's state, not a count: they stay.
void clear_console_panel_statistics(THREAD *) {
    max_connects = connect_count = error_count = transfer_size = 0;
}

void cycle_all_active_logfiles(THREAD *) {
    signal_all_logs(lsend_cycle, "Cycled all log files");
}

void clear_all_active_logfiles(THREAD *) {
    signal_all_logs(lsend_clear, "Cleared all log files");
}

void open_console_messages(THREAD *) {
    open_form(PAGE_CONSOLE_MESSAGES);
}

void show_console_messages(THREAD *) {
    if (focus_page(PAGE_CONSOLE_MESSAGES)) put_message_lines();
    show_form();
}

void clear_console_messages(THREAD *) {
    if (messages_buffer) linebuf_reset(messages_buffer);
}

void invert_console_data(THREAD *) {
    messages_invert = !messages_invert;
}

// The table is emptied and filled again in place, never made anew: the
// hosts and the FTP sessions hold it. Its record follows, and the capture
// starts afresh when its switch or its file changed.
void reload_server_base_config(THREAD *) {
    if (config == NULL) return;
    const std::string capture = http_config(config, "console:capture");
    const std::string file = http_config(config, "console:filename");
    sym_empty_table(config);
    http_load_global_table(config);
    http_settings_reload();
    if (capture != http_config(config, "console:capture") ||
        file != http_config(config, "console:filename"))
        http_capture_console();
}

} // namespace dvadmin
