// The HTTP agent's extension requests: a request passed to the agent bound
// to its URL, the replies (text, binary, a file, an error, a redirection,
// in several parts, a restart or shut-down of the server), and bindings
// installed and cancelled at run time.
#include <cctype>
#include <cstring>
#include <string>
#include <utility>

#include "krn/krnmsg.h"
#include "server/krnhttp_priv.h"
#include "utl/utlfile.h"
#include "utl/utlstr.h"

static const char module_name[] = "krnhttp_wsx";

namespace krnhttp {

namespace {

enum {
    REQUEST_BLOCK_MAX = 0xFFFF, // bytes of a "WSX_REQUEST" block, whose size has 16 bits
};

const char console_agent[] = "dvadmin"; // served only inside a realm

// A block for "WSX_REQUEST"; NULL (response 500) for one missing or too
// large, which is never cut.
SIZED_BLOCK *request_block(SIZED_BLOCK *block) {
    if (block != NULL && block->size <= REQUEST_BLOCK_MAX) return block;
    if (block) mem_free(block);
    tcb->context.response = HTTP_500;
    return NULL;
}

// A body held in memory that begins with "@", or that holds a NUL byte,
// goes to a spool file first: the agents read "@" as the name of a file
// holding the body, and the body travels as a text, which a NUL would cut.
bool spool_posted_at(void) {
    HTTP_CONTEXT &context = tcb->context;
    if (context.post_file || context.post_data == NULL) return true;
    const size_t size =
        context.content_length > 0 ? static_cast<size_t>(context.content_length) : 0;
    if (context.post_data[0] != '@' && memchr(context.post_data, '\0', size) == NULL) return true;
    context.post_file = http_pipe(&context, "cgi");
    FILE *spool = context.post_file ? create_spool_file(context.post_file) : NULL;
    if (spool == NULL) return false;
    const bool written = fwrite(context.post_data, 1, size, spool) == size;
    return file_close(spool) == 0 && written;
}

struct REPLY {
    const byte_t *body;
    size_t size;
};

// The extension's reply being handled: one kept while a part was sent, or
// the event that woke the thread.
REPLY current_reply(const THREAD *thread) {
    if (tcb->replay) return REPLY{tcb->replay->body(), tcb->replay->size};
    const EVENT *event = thread->event;
    if (event == NULL) return REPLY{NULL, 0};
    return REPLY{event->body, event->body_size};
}

// Takes up the first reply kept while parts were sent, as the next event.
void take_deferred_reply(void) {
    free_deferred(&tcb->replay);
    WSX_DEFERRED *kept = tcb->deferred;
    if (kept == NULL) return;
    tcb->deferred = kept->next;
    kept->next = NULL;
    tcb->replay = kept;
    the_next_event = kept->event;
}

// Forgets the file of a part sent before, deleting it as the context would.
void drop_sent_file(void) {
    HTTP_CONTEXT &context = tcb->context;
    if (context.delete_file && context.file_name && !context.settings->cgi.debug)
        file_delete(context.file_name);
    mem_strfree(&context.file_name);
}

// The reply's text, a new tracked text, or NULL when the body holds none.
// The text replies share one format.
char *reply_text(const REPLY &reply) {
    KRN_WSX_OK_RECORD *record = NULL;
    char *text = NULL;
    if (decode_krn_wsx_ok(reply.body, reply.size, &record) == 0) std::swap(text, record->text);
    free_krn_wsx_ok(&record);
    return text;
}

// The first part of a reply says whether more parts follow.
void count_part(THREAD *thread) {
    if (!tcb->wsx_header_sent)
        tcb->wsx_multipart =
            thread->the_event == Wsx_Multi_Event || thread->the_event == Wsx_Multibin_Event;
}

// The key of a run-time binding: the host ("<any>" for every host), ":"
// and the path less its leading "/" (except "/" alone), in lower case.
std::string binding_key(const char *host, const char *path) {
    std::string key = host && *host ? host : VHOST_BASE;
    key += ':';
    key += path[0] == '/' && path[1] != '\0' ? path + 1 : path;
    for (char &ch : key) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return key;
}

} // namespace

void pass_request_to_wsx_agent(THREAD *thread) {
    HTTP_CONTEXT &context = tcb->context;
    const char *agent_name = context.wsx_agent ? context.wsx_agent : "";
    // The console serves only requests its own realm has admitted.
    if (lexcmp(agent_name, console_agent) == 0 &&
        (context.realm == NULL || !http_realm_is_own(tcb->hold.passwords, context.url, "/admin"))) {
        raise_exception(Forbidden_Event);
        return;
    }
    // Only an agent that takes requests gets one: any other would leave
    // the connection waiting for ever.
    THREAD *main_thread = thread_lookup(agent_name, "main");
    if (main_thread == NULL || method_lookup(main_thread->queue->agent, WSX_REQUEST) == NULL) {
        raise_exception(Not_Implemented_Event);
        return;
    }
    if (!spool_posted_at()) {
        raise_exception(Internal_Error_Event);
        return;
    }
    if (wsx_symbols == NULL) wsx_symbols = sym_create_table();
    utl::mem_ptr<SIZED_BLOCK> symbols(
        request_block(wsx_symbols ? http_wsx_symbols(&context, wsx_symbols) : NULL));
    utl::mem_ptr<SIZED_BLOCK> settings(symbols ? request_block(symb2descr(context.config)) : NULL);
    if (settings == NULL) {
        raise_exception(Error_Event); // with the status set above
        return;
    }
    const std::string posted = context.post_file   ? std::string("@") + context.post_file
                               : context.post_data ? context.post_data
                                                   : "";
    const char *host = context.vhost && strcmp(context.vhost, VHOST_BASE) != 0 ? context.vhost : "";
    lsend_wsx_request(&main_thread->queue->qid, self(thread), NULL, NULL, NULL, 0, context.url,
                      context.query, host, context.file_name, posted.c_str(),
                      static_cast<dbyte>(symbols->size), symbols->data,
                      static_cast<dbyte>(settings->size), settings->data);
}

void get_wsx_return_fields(THREAD *thread) {
    HTTP_CONTEXT &context = tcb->context;
    char *text = reply_text(current_reply(thread));
    free_deferred(&tcb->replay);
    release_reply();
    count_part(thread);
    if (text == NULL) {
        text = mem_strdup("");
        if (text == NULL) {
            raise_exception(Exception_Event);
            return;
        }
    }
    if (text[0] == '@') {
        // A file to send and then delete; one sent before goes first.
        char *name = mem_strdup(text + 1);
        mem_free(text);
        if (name == NULL) {
            raise_exception(Exception_Event);
            return;
        }
        drop_sent_file();
        context.file_name = name;
        context.delete_file = TRUE;
        the_next_event = Wsx_Redirect_Event;
        return;
    }
    tcb->wsx_reply = reinterpret_cast<byte_t *>(text);
    context.file_size = static_cast<long>(strlen(text));
    context.body_offset = 0;
    the_next_event = Wsx_Ok_Event;
}

void get_wsx_bin_return_fields(THREAD *thread) {
    HTTP_CONTEXT &context = tcb->context;
    const REPLY reply = current_reply(thread);
    KRN_WSX_BIN_RECORD *record = NULL; // WSX_BIN and WSX_MBIN share one format
    qbyte size = 0;
    byte_t *data = NULL;
    if (decode_krn_wsx_bin(reply.body, reply.size, &record) == 0) {
        size = record->size;
        std::swap(data, record->data);
    }
    free_krn_wsx_bin(&record);
    free_deferred(&tcb->replay);
    release_reply();
    count_part(thread);
    if (data == NULL) { // every reply gets storage of its own, an empty one too
        size = 0;
        data = static_cast<byte_t *>(mem_alloc(1));
        if (data == NULL) {
            raise_exception(Exception_Event);
            return;
        }
    }
    tcb->wsx_reply = data;
    context.file_size = static_cast<long>(size);
    context.body_offset = 0;
    the_next_event = Wsx_Ok_Event;
}

void get_wsx_error_fields(THREAD *thread) {
    const REPLY reply = current_reply(thread);
    KRN_WSX_ERROR_RECORD *record = NULL;
    dbyte status = HTTP_500;
    if (decode_krn_wsx_error(reply.body, reply.size, &record) == 0) status = record->status;
    free_krn_wsx_error(&record);
    free_deferred(&tcb->replay);
    // A row outside the table is no status of ours.
    tcb->context.response = status <= HTTP_502 ? status : static_cast<dbyte>(HTTP_500);
}

void get_wsx_redirect_fields(THREAD *thread) {
    HTTP_CONTEXT &context = tcb->context;
    char *url = reply_text(current_reply(thread));
    free_deferred(&tcb->replay);
    if (url == NULL) {
        context.response = HTTP_500;
        return;
    }
    mem_strfree(&context.url);
    context.url = url;
    context.extension = NULL; // pointed into the old URL
    context.response = HTTP_302;
}

void reparse_http_body(THREAD *) {
    HTTP_CONTEXT &context = tcb->context;
    if (tcb->wsx_header_sent) return; // a later part goes as it stands
    if (http_reparse_buffer(&context, reinterpret_cast<char *>(tcb->wsx_reply)) == 1)
        take_local_redirect();
}

void write_http_body(THREAD *thread) {
    HTTP_CONTEXT &context = tcb->context;
    if (context.response > HTTP_LAST_SUCCESS) context.keep_alive = FALSE; // an error page went
    const size_t size = context.file_size > 0 ? static_cast<size_t>(context.file_size) : 0;
    if (tcb->wsx_reply == NULL || context.method == HTTP_HEAD ||
        context.response > HTTP_LAST_SUCCESS || tcb->body_written >= size) {
        release_reply();
        return;
    }
    // One "WRITE" carries at most WRITE_MAX bytes: a longer body goes in
    // several, each awaited, in order.
    size_t part = size - tcb->body_written;
    if (part > WRITE_MAX) part = WRITE_MAX;
    send_write(thread, tcb->wsx_reply + context.body_offset + tcb->body_written, part);
    http_count_transfer(static_cast<int32_t>(part));
    tcb->body_written += part;
    if (tcb->body_written < size) {
        event_wait_again();
        return;
    }
    release_reply();
    event_wait();
}

void wait_for_part_sent(THREAD *) {
    the_next_event = NO_EVENT;
    // An error page in place of the first part ends the connection.
    if (tcb->context.response > HTTP_LAST_SUCCESS) {
        raise_exception(Exception_Event);
        return;
    }
    take_deferred_reply();
}

void install_wsx_alias(THREAD *thread) {
    KRN_WSX_INSTALL_RECORD *binding = NULL;
    const EVENT *event = thread->event;
    if (decode_krn_wsx_install(event->body, event->body_size, &binding) == 0 && *binding->path &&
        *binding->agent) {
        const char *host = *binding->virtual_host ? binding->virtual_host : VHOST_BASE;
        sym_assume_symbol(wsx_aliases, binding_key(host, binding->path).c_str(), binding->agent);
        sym_assume_symbol(wsx_aliases, host, "");
        sym_sort_table(wsx_aliases, NULL);
    }
    free_krn_wsx_install(&binding);
}

void cancel_wsx_alias(THREAD *thread) {
    KRN_WSX_CANCEL_RECORD *binding = NULL;
    const EVENT *event = thread->event;
    if (decode_krn_wsx_cancel(event->body, event->body_size, &binding) == 0 && *binding->path) {
        const std::string key = binding_key(binding->virtual_host, binding->path);
        if (SYMBOL *symbol = sym_lookup_symbol(wsx_aliases, key.c_str()))
            sym_delete_symbol(wsx_aliases, symbol);
    }
    free_krn_wsx_cancel(&binding);
}

void send_master_thread_restart(THREAD *) {
    send_signal(&mainq, "_RESTART");
}

void send_master_thread_shutdown(THREAD *) {
    send_signal(&mainq, SHUTDOWN);
}

// ---------------------------------------------------------------------------
// Replies that overtake the awaited one

void defer_reply(THREAD *thread) {
    const EVENT *event = thread->event;
    auto *kept = static_cast<WSX_DEFERRED *>(mem_alloc(sizeof(WSX_DEFERRED) + event->body_size));
    if (kept == NULL) return; // lost, as any event is without memory
    kept->next = NULL;
    kept->event = the_external_event;
    kept->size = event->body_size;
    if (event->body_size) memcpy(kept->body(), event->body, event->body_size);
    WSX_DEFERRED **last = &tcb->deferred;
    while (*last) last = &(*last)->next;
    *last = kept;
}

void free_deferred(WSX_DEFERRED **list) {
    while (WSX_DEFERRED *kept = *list) {
        *list = kept->next;
        mem_free(kept);
    }
}

} // namespace krnhttp
