/*
 * Answers HTTP requests with a reply chosen by the query string, so that a test can ask the server
 * for the form it wants to see. wsxprobe_init registers the agent and starts its thread, whose
 * initialiser asks the HTTP agent's master to bind a path. Each request then arrives as an event:
 * answer_request decodes it, and answer splits the query into verb and value and sends through
 * Reply to the event's sender. The thread keeps no data of its own between requests; file replies
 * go through temp/.
 */
#include "tests/server/wsxprobe.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "server/dvddns.h"
#include "server/krnhttpl_resp.h"
#include "tests/server/wsxprobe_dlg.h"

// Serves both as the name the agent is defined under and as the name sent with each path binding,
// so the two cannot drift apart.
static const char module_name[] = "wsxprobe";

using namespace wsxprobe_dlg;

// The body alone: the "file" reply writes a header in front of it. The extern declaration in the
// header gives this const array external linkage, which tests need to link against it.
const char wsxprobe_file_page[] = "from a file\n";

// Steps through the alphabet by 7, which shares no factor with 26, so all letters appear before
// the pattern repeats after 26 bytes. Seed 3 starts "dkryf": 3, 10, 17, 24, then 31 % 26 = 5.
std::string wsxprobe_bytes(size_t size, int seed) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 26);
    return data;
}

// Parts 1 and 2 differ in seed as well as length, so a swap or a mix-up between them shows in the
// joined body. An index outside 0 to 2 gives the closing part.
std::string wsxprobe_part(int index) {
    switch (index) {
    case 0:
        return "first part;";
    case 1:
        return wsxprobe_bytes(100000, 4);
    case 2:
        return wsxprobe_bytes(70000, 5);
    default:
        return "last part.";
    }
}

namespace {

const char text_type[] = "Content-type: text/plain\r\n\r\n";
const size_t block_max = 16 * 1024 * 1024; // the largest "bin:N" served

// A file of temp/ in the working directory holding the text; its full name.
std::string temp_file(const char *name, const std::string &text) {
    // The directory temp/ is not made here and must exist already.
    const std::string path = std::filesystem::current_path() / "temp" / name;
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before its name goes out in a reply.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The "NAME=value" texts of a request block, one a line.
std::string block_lines(const byte_t *data, dbyte size) {
    std::string lines;
    // Ends at the size, or earlier at an empty text. For "A=1", NUL, "B=2", NUL, NUL the offset
    // goes 0, 4, 8 and stops at the last NUL.
    for (size_t at = 0; data != NULL && at < size && data[at];) {
        // strnlen keeps a last text without its NUL from being read past the block.
        const std::string text(reinterpret_cast<const char *>(data) + at,
                               strnlen(reinterpret_cast<const char *>(data) + at, size - at));
        lines += text + "\n";
        at += text.size() + 1;
    }
    return lines;
}

// Makes an absent field print as empty, since building a std::string from NULL is undefined.
const char *text_of(const char *field) {
    return field != NULL ? field : "";
}

// Every field of the request: url, query, host, file and post lines, the
// spool file's content when the post names one ("@name"), then the
// request's variables and the host's settings as they came.
std::string echo_text(const KRN_WSX_REQUEST_RECORD &request) {
    const std::string post = text_of(request.post_data);
    std::string text = std::string("url=") + text_of(request.request_url) +
                       "\nquery=" + text_of(request.arguments) +
                       "\nhost=" + text_of(request.virtual_host) +
                       "\nfile=" + text_of(request.file_name) + "\npost=" + post + "\n";
    if (post.rfind("@", 0) == 0) text += "spool=" + file_text(post.substr(1)) + "\n";
    return text + block_lines(request.symbols_data, request.symbols_size) +
           block_lines(request.config_data, request.config_size);
}

// Keeps the two queue addresses as bare pointers, so it must not outlive the request being
// answered. Text goes out as a C string and ends at its first NUL; block passes an explicit size
// instead.
class Reply {
  public:
    Reply(const QUEUE_ID *to, const QUEUE_ID *from) : to_(to), from_(from) {}

    void ok(const std::string &text) const {
        lsend_wsx_ok(to_, from_, NULL, NULL, NULL, 0, text.c_str());
    }
    void part(const std::string &text) const {
        lsend_wsx_multipart(to_, from_, NULL, NULL, NULL, 0, text.c_str());
    }
    void block(const std::string &data, bool last) const {
        const qbyte size = static_cast<qbyte>(data.size());
        const byte_t *bytes = reinterpret_cast<const byte_t *>(data.data());
        if (last)
            lsend_wsx_bin(to_, from_, NULL, NULL, NULL, 0, size, bytes);
        else
            lsend_wsx_mbin(to_, from_, NULL, NULL, NULL, 0, size, bytes);
    }
    void error(int row) const {
        lsend_wsx_error(to_, from_, NULL, NULL, NULL, 0, static_cast<dbyte>(row));
    }

  private:
    const QUEUE_ID *to_, *from_;
};

// Binds or unbinds the path for every host at the HTTP agent's master.
void bind_path(const QUEUE_ID *from, const char *path, bool install) {
    // Looked up on each call, so no thread pointer is kept. Without a master the call sends
    // nothing.
    const THREAD *master = thread_lookup("krnhttp", "main");
    if (master == NULL) return;
    if (install)
        lsend_wsx_install(&master->queue->qid, from, NULL, NULL, NULL, 0, "", path, module_name);
    else
        lsend_wsx_cancel(&master->queue->qid, from, NULL, NULL, NULL, 0, "", path);
}

// Sends the event (one NUL byte) to the dynamic-DNS agent's thread "main",
// as the console's DDNS page does; false when there is no such thread.
bool tell_ddns(const QUEUE_ID *from, const char *event) {
    const THREAD *ddns = thread_lookup("DVDDNS", "main");
    if (ddns == NULL) return false;
    send_signal(&ddns->queue->qid, event, from);
    return true;
}

void answer(const KRN_WSX_REQUEST_RECORD &request, const QUEUE_ID *to, const QUEUE_ID *from) {
    const std::string query = text_of(request.arguments);
    const size_t colon = query.find(':');
    const std::string verb = query.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : query.substr(colon + 1);
    const Reply reply(to, from);
    if (verb == "ok") {
        reply.ok(std::string(text_type) + "probe ok");
    } else if (verb == "bin") {
        char *end = NULL;
        const unsigned long size = strtoul(value.c_str(), &end, 10);
        // An empty value needs its own test: strtoul would give 0 with end at the NUL, just as for
        // a valid "0". "12x" fails because end stops at the x.
        if (value.empty() || *end != '\0' || size > block_max)
            reply.error(HTTP_400);
        else
            reply.block("Content-type: application/octet-stream\r\n\r\n" + wsxprobe_bytes(size, 3),
                        true);
    } else if (verb == "error") {
        // atoi gives 0 when the value is missing or does not start with a number.
        reply.error(atoi(value.c_str()));
    } else if (verb == "redirect") {
        lsend_wsx_redirect(to, from, NULL, NULL, NULL, 0, value.c_str());
    } else if (verb == "location") {
        reply.ok("Location: " + value + "\r\n\r\n");
    } else if (verb == "loop") {
        reply.ok("Location: /probe?loop\r\n\r\n");
    } else if (verb == "file") {
        reply.ok('@' + temp_file("probe.out",
                                 std::string("Content-type: text/plain\n\n") + wsxprobe_file_page));
    } else if (verb == "http") {
        reply.ok("HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nas written");
    } else if (verb == "multi") {
        // Every part at once: the server must still send them in order.
        const std::string file = temp_file("part.out", wsxprobe_part(1));
        // Only the first part carries the header; the rest are bare body. The last goes through
        // ok, not part, which closes the series.
        reply.part(text_type + wsxprobe_part(0));
        reply.part("@" + file);
        reply.block(wsxprobe_part(2), false);
        reply.ok(wsxprobe_part(3));
    } else if (verb == "multihttp") {
        reply.part("HTTP/1.0 200 OK\r\n\r\none,");
        reply.ok("two");
    } else if (verb == "echo") {
        reply.ok(text_type + echo_text(request));
    } else if (verb == "restart") {
        lsend_wsx_restart(to, from, NULL, NULL, NULL, 0,
                          (text_type + std::string("restarting")).c_str());
    } else if (verb == "kill") {
        lsend_wsx_kill(to, from, NULL, NULL, NULL, 0, (text_type + std::string("bye")).c_str());
    } else if (verb == "install" && !value.empty()) {
        bind_path(from, value.c_str(), true);
        reply.ok(text_type + std::string("installed"));
    } else if (verb == "cancel" && !value.empty()) {
        bind_path(from, value.c_str(), false);
        reply.ok(text_type + std::string("cancelled"));
    } else if (verb == "signon" || verb == "signoff") {
        const bool told = tell_ddns(from, verb == "signon" ? DDNS_SIGNON : DDNS_SIGNOFF);
        reply.ok(text_type + std::string(told ? "ok" : "no agent"));
    } else {
        // Also reached by "install" and "cancel" without a path, as their branches require a
        // value.
        reply.error(HTTP_400);
    }
}

} // namespace

// The initialiser belongs to no transition, so the dialog does not list it.
static void initialise_the_thread(THREAD *);

int wsxprobe_init(void) {
    if (agent_lookup(module_name) != NULL) return 0;
    // Turns the two messages into the events of the dialog table.
    static const METHOD_ROW methods[] = {{SHUTDOWN, Shutdown_Event, 255},
                                         {WSX_REQUEST, Request_Event, 100}};
    if (agent_define(module_name, tables, initialise_the_thread, 0, 1, 100, methods) == NULL)
        return -1;
    return thread_create(module_name, "main") != NULL ? 0 : -1;
}

// Binds "/probe"; the HTTP master takes it up once it has started.
static void initialise_the_thread(THREAD *thread) {
    bind_path(&thread->queue->qid, "/probe", true);
    the_next_event = NO_EVENT; // wait for the first request
}

static void answer_request(THREAD *thread) {
    // The release below runs on both paths, so the pointer needs a defined value even when
    // decoding fails. In that case no reply is sent.
    KRN_WSX_REQUEST_RECORD *request = NULL;
    if (get_krn_wsx_request(thread->event->body, &request) == 0)
        answer(*request, &thread->event->sender, &thread->queue->qid);
    free_krn_wsx_request(&request);
}

// The thread ends through this event, not through the table, whose next state stays After_Init.
static void terminate_the_thread(THREAD *) {
    the_next_event = TERMINATE_EVENT;
}
