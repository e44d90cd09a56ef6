// The HTTP agent's glue to an outside SSL agent ("KRNSSL"): it opens the
// secure port, announces each secure connection, and carries the
// connection's reads and writes. Without such an agent at start-up none of
// this runs and the server speaks plain HTTP only.
#include <cstring>
#include <string_view>

#include "krn/krnmsg.h"
#include "krn/krnsslm.h"
#include "server/krnhttp_priv.h"

static const char module_name[] = "krnhttp_ssl";

namespace krnhttp {

namespace {

// The event comes from a thread of the SSL agent, and the server was
// found secure at start: only then do its announcements count.
bool from_ssl_agent(const THREAD *thread, const char *what) {
    const EVENT *event = thread->event;
    const QUEUE *queue = event ? queue_lookup(&event->sender) : NULL;
    if (server_secure && queue && queue->agent && strcmp(queue->agent->name, ssl_agent) == 0)
        return true;
    sendfmt(&operq, WARNING, "krnhttp: %s not sent by %s - dropped", what, ssl_agent);
    return false;
}

} // namespace

namespace {

constexpr const char *ssl_replies[] = {SSL_READ_OK, SSL_WRITE_OK, SSL_PUT_SLICE_OK, SSL_ERROR};

// The quick test in foreign_ssl_reply lets through only names that begin so.
constexpr bool replies_named_alike() {
    for (const char *reply : ssl_replies)
        if (!std::string_view(reply).starts_with(ssl_reply_prefix)) return false;
    return true;
}
static_assert(replies_named_alike());

} // namespace

bool foreign_ssl_reply_named(const EVENT *event) {
    for (const char *reply : ssl_replies)
        if (strcmp(event->name, reply) == 0)
            return !tcb->secure || !same_queue(event->sender, tcb->ssl_queue);
    return false;
}

void open_ssl_socket_if_needed(THREAD *thread) {
    if (server_secure)
        lsend_ssl_open(&sslq, self(thread), NULL, NULL, NULL, 0,
                       global_settings->ssl_http.config_file);
}

void create_ssl_child_thread(THREAD *thread) {
    if (!from_ssl_agent(thread, SSL_ACCEPTED)) return;
    const EVENT *event = thread->event;
    SSL_ACCEPTED_RECORD *accepted = NULL;
    HTTP_TCB *block = NULL;
    if (decode_ssl_accepted(event->body, event->body_size, &accepted) == 0)
        block = new_connection(static_cast<int>(accepted->socket));
    if (block) {
        block->ssl_queue = event->sender;
        block->secure = TRUE;
        block->ssl_user = *accepted->user ? mem_strdup(accepted->user) : NULL;
    } else {
        // Over the limit, out of memory or unreadable: the SSL agent closes
        // the connection, as an over-limit plain one is closed at once.
        lsend_ssl_close(&event->sender, self(thread), NULL, NULL, NULL, 0);
    }
    free_ssl_accepted(&accepted);
}

void restart_ssl_agent_if_reqd(THREAD *thread) {
    if (server_secure) lsend_ssl_restart(&sslq, self(thread), NULL, NULL, NULL, 0);
}

void get_ssl_master_port(THREAD *thread) {
    if (!from_ssl_agent(thread, SSL_OPEN_OK)) return;
    const EVENT *event = thread->event;
    SSL_OPEN_OK_RECORD *opened = NULL;
    if (decode_ssl_open_ok(event->body, event->body_size, &opened) == 0) ssl_port = opened->port;
    free_ssl_open_ok(&opened);
}

} // namespace krnhttp
