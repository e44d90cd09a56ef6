// A kernel for the tests of the single-thread extension agents: a recording
// agent "krnhttp" with a thread "main", which keeps every binding sent to
// it, and an inbox queue from which the tests send requests and in which
// the replies land.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "tests/testkit.h"
#include "utl/utldlg.h"

#define RECORDER_STATES(X) X(After_Init) X(Defaults)
#define RECORDER_EVENTS(X) X(Binding_Event) X(Shutdown_Event)
#define RECORDER_MODULES(X)                                                                        \
    X(Record_The_Binding, record_the_binding)                                                      \
    X(Terminate_The_Thread, terminate_the_thread)

DIALOG_DECLARE(recorder_dlg, MODULE_FN, RECORDER_STATES, RECORDER_EVENTS, RECORDER_MODULES)

namespace {
namespace recorder_dlg {
// clang-format off
constexpr Row rows[] = {
    {Defaults, Binding_Event,  {Record_The_Binding},   Defaults},
    {Defaults, Shutdown_Event, {Terminate_The_Thread}, Defaults},
};
// clang-format on
constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;
} // namespace recorder_dlg

// A binding as the HTTP agent's master received it.
struct Binding {
    std::string event, host, path, agent;
    bool operator==(const Binding &) const = default;
};
inline std::vector<Binding> bindings;

// An extension's answer: the event, its status row, its URL or its page.
struct Reply {
    std::string event;
    int status = -1;  // "WSX_ERROR"
    std::string url;  // "WSX_REDIRECT"
    qbyte sender = 0; // the replying queue
    std::string page = ""; // the text of "WSX_OK", the bytes of "WSX_BIN"
};

// What an extension answered, read from its reply event by the replies'
// codecs; a body that does not hold its reply leaves the fields empty.
inline Reply read_reply(const EVENT *event) {
    Reply reply{event->name, -1, "", event->sender.ident, ""};
    if (reply.event == WSX_ERROR) {
        KRN_WSX_ERROR_RECORD *record = NULL;
        if (decode_krn_wsx_error(event->body, event->body_size, &record) == 0)
            reply.status = record->status;
        free_krn_wsx_error(&record);
    } else if (reply.event == WSX_REDIRECT) {
        KRN_WSX_REDIRECT_RECORD *record = NULL;
        if (decode_krn_wsx_redirect(event->body, event->body_size, &record) == 0)
            reply.url = record->url ? record->url : "";
        free_krn_wsx_redirect(&record);
    } else if (reply.event == WSX_OK) {
        KRN_WSX_OK_RECORD *record = NULL;
        if (decode_krn_wsx_ok(event->body, event->body_size, &record) == 0)
            reply.page = record->text ? record->text : "";
        free_krn_wsx_ok(&record);
    } else if (reply.event == WSX_BIN) {
        KRN_WSX_BIN_RECORD *record = NULL;
        if (decode_krn_wsx_bin(event->body, event->body_size, &record) == 0 && record->data)
            reply.page.assign(reinterpret_cast<const char *>(record->data), record->size);
        free_krn_wsx_bin(&record);
    }
    return reply;
}

// Takes every reply off the queue, oldest first.
inline std::vector<Reply> take_replies_from(QUEUE *inbox) {
    std::vector<Reply> replies;
    while (EVENT *event = event_iterate(inbox, NULL)) {
        event = event_accept(inbox, event);
        replies.push_back(read_reply(event));
        event_destroy(event);
    }
    return replies;
}

class WsxAgentTest : public testkit::TempDirTest {
  protected:
    explicit WsxAgentTest(const char *prefix) : TempDirTest(prefix) {}

    void SetUp() override {
        TempDirTest::SetUp();
        bindings.clear();
        ASSERT_EQ(krn_init(), 0);
        static const METHOD_ROW methods[] = {{WSX_INSTALL, recorder_dlg::Binding_Event, 100},
                                             {WSX_CANCEL, recorder_dlg::Binding_Event, 100},
                                             {SHUTDOWN, recorder_dlg::Shutdown_Event, 255}};
        ASSERT_NE(agent_define("krnhttp", recorder_dlg::tables, [](THREAD *) {}, 0, 1, 100,
                               methods),
                  nullptr);
        ASSERT_NE(thread_create("krnhttp", "main"), nullptr);
        inbox = queue_create(nullptr, 0);
        ASSERT_NE(inbox, nullptr);
    }
    void TearDown() override {
        queue_destroy(inbox);
        krn_term();
        TempDirTest::TearDown();
    }

    // Sends a request for the URL with the query (NULL: none) and the
    // mapped file, runs the kernel and returns what came back.
    std::vector<Reply> request(const char *agent, const char *url, const char *query,
                               const std::string &file = "") {
        const byte_t symbols[] = "SERVER_NAME=localhost\0";
        const byte_t settings[] = "server:webpages=webpages\0";
        lsend_wsx_request(&main_of(agent), &inbox->qid, NULL, NULL, NULL, 0, url, query, "",
                          file.c_str(), "", sizeof symbols, symbols, sizeof settings, settings);
        return run();
    }
    // Sends a "WSX_REQUEST" with this body as it stands.
    std::vector<Reply> send_body(const char *agent, const std::vector<byte_t> &body) {
        event_send(&main_of(agent), &inbox->qid, WSX_REQUEST, body.empty() ? NULL : body.data(),
                   body.size(), NULL, NULL, NULL, 0);
        return run();
    }
    static const QUEUE_ID &main_of(const char *agent) {
        static QUEUE_ID none = {0, 0};
        THREAD *thread = thread_lookup(agent, "main");
        EXPECT_NE(thread, nullptr) << agent;
        return thread ? thread->queue->qid : none;
    }

    QUEUE *inbox = nullptr;

  private:
    // Runs the kernel, then takes every reply off the inbox.
    std::vector<Reply> run() {
        krn_exec_full();
        return take_replies_from(inbox);
    }
};

} // namespace

static void record_the_binding(THREAD *thread) {
    const EVENT *event = thread->event;
    Binding binding{event->name, "", "", ""};
    if (binding.event == WSX_INSTALL) {
        KRN_WSX_INSTALL_RECORD *record = NULL;
        if (decode_krn_wsx_install(event->body, event->body_size, &record) == 0)
            binding = {event->name, record->virtual_host ? record->virtual_host : "",
                       record->path ? record->path : "", record->agent ? record->agent : ""};
        free_krn_wsx_install(&record);
    }
    bindings.push_back(binding);
}

static void terminate_the_thread(THREAD *) {
    the_next_event = TERMINATE_EVENT;
}
