// The DKTX agent's routing and request framing: matching, dispatch, saved
// requests and the pieces of a request.
#include "server/dvdktx_route.h"

#include <cstdio>
#include <cstring>

#include "server/dvdktx_wire.h"
#include "utl/utllist.h"

// Picks who serves a request and cuts that request into pieces. A request passes through
// dktx_match and then dktx_take_idle_peer; when no peer is idle, dktx_save_job keeps it until
// dktx_take_saved_job brings it out again. Peers and jobs hang in rings whose heads lie inside the
// application, so these functions change state that outlives the call. The framing half keeps
// none: dktx_request_frame fills a local Gatherer, and dktx_content_length only reads its block.
static const char module_name[] = "dvdktx_route";

namespace {

// An empty vhost, which dktx_match also puts in place of NULL, leaves only the applications bound
// to any host. The comparison is exact, case included.
bool host_qualifies(const DKTX_APPLICATION *application, const char *vhost) {
    return strcmp(application->host, DKTX_ANY_HOST) == 0 ||
           (*vhost != '\0' && strcmp(application->host, vhost) == 0);
}

// ".dk" matches "a.dk" but not ".dk" itself; "app" matches "app/x" and also "apple", since no
// boundary is looked for after the name.
bool name_matches(const char *name, const char *url) {
    const size_t name_length = strlen(name);
    const size_t url_length = strlen(url);
    if (name[0] == '.')
        return url_length > name_length &&
               memcmp(url + url_length - name_length, name, name_length) == 0;
    return strncmp(url, name, name_length) == 0;
}

std::string size_field(size_t size) {
    char digits[24];
    snprintf(digits, sizeof digits, "%09zu", size);
    return digits;
}

// Gathers bytes into buffers of DKTX_WRITE_BUFFER bytes and hands each
// full or flushed one over as a piece.
struct Gatherer {
    std::vector<DKTX_PIECE> pieces;
    // Bytes not yet in pieces. They come before whatever is pushed next, so flush() must run
    // before anything is added to pieces directly.
    std::string buffer;

    bool fits(size_t size) const {
        return buffer.size() + size <= DKTX_WRITE_BUFFER;
    }
    void flush() {
        if (!buffer.empty()) pieces.push_back(DKTX_PIECE{buffer, "", 0});
        buffer.clear();
    }
    void alone(std::string bytes) {
        flush();
        if (!bytes.empty()) pieces.push_back(DKTX_PIECE{std::move(bytes), "", 0});
    }
};

} // namespace

DKTX_APPLICATION *dktx_match(const SYMBOL_TABLE *table, const char *url, const char *vhost) {
    sys_check(url != NULL);
    if (table == NULL) return NULL;
    if (vhost == NULL) vhost = "";
    if (url[0] == '/') url++;
    for (const SYMBOL *symbol = table->symbols; symbol; symbol = symbol->next) {
        auto *application = static_cast<DKTX_APPLICATION *>(symbol->data);
        if (application && host_qualifies(application, vhost) &&
            name_matches(application->name, url))
            return application;
    }
    return NULL;
}

DKTX_PEER_NODE *dktx_take_idle_peer(DKTX_APPLICATION *application, Bool round_robin) {
    sys_check(application != NULL);
    for (auto *node = static_cast<DKTX_PEER_NODE *>(application->peers.next);
         node != static_cast<void *>(&application->peers); node = node->next) {
        if (node->busy) continue;
        node->busy = TRUE;
        // A node that is already last stays put. Otherwise it is unlinked first, so that
        // peers.prev is then the true tail: from A, B, C, taking A leaves B, C, A.
        if (round_robin && node->next != static_cast<void *>(&application->peers)) {
            list_unlink(node);
            list_relink(application->peers.prev, node, &application->peers);
        }
        return node;
    }
    return NULL;
}

void dktx_save_job(DKTX_APPLICATION *application, DKTX_JOB *job) {
    sys_check(application != NULL && job != NULL);
    list_reset(job);
    list_relink(application->jobs.prev, job, &application->jobs);
}

DKTX_JOB *dktx_take_saved_job(DKTX_APPLICATION *application) {
    sys_check(application != NULL);
    // On an empty ring, next leads back to the head, which is no job and must not be unlinked.
    if (list_empty(&application->jobs)) return NULL;
    return static_cast<DKTX_JOB *>(list_unlink(application->jobs.next));
}

// Linking at the front keeps the order of arrival: with 1, 2, 3 saved, taking 1 and putting it
// back gives 1, 2, 3 again.
void dktx_put_back_job(DKTX_APPLICATION *application, DKTX_JOB *job) {
    sys_check(application != NULL && job != NULL);
    list_reset(job);
    list_relink(&application->jobs, job, application->jobs.next);
}

std::vector<DKTX_PIECE> dktx_request_frame(const char *environment, size_t environment_size,
                                           const DKTX_POSTED &posted) {
    sys_check(environment != NULL || environment_size == 0);
    Gatherer out;
    out.buffer = size_field(environment_size);
    if (out.fits(environment_size))
        out.buffer.append(environment, environment_size);
    else {
        // The size and the block's first bytes fill one buffer.
        const size_t first = DKTX_WRITE_BUFFER - out.buffer.size();
        // For a block of 10000 bytes the size field takes 9, so 8183 go here to make 8192, and the
        // remaining 1817 start the next buffer.
        out.buffer.append(environment, first);
        out.flush();
        const std::string rest(environment + first, environment_size - first);
        if (out.fits(rest.size() + DKTX_LENGTH_DIGITS))
            out.buffer = rest;
        else
            out.alone(rest);
    }
    out.buffer += size_field(posted.size);
    // A file of 0 or 1 bytes falls through to the in-memory path below. A larger one becomes a
    // piece of its own, after the flush that puts both size fields ahead of it.
    if (!posted.file.empty() && posted.size > 1) {
        out.flush();
        out.pieces.push_back(DKTX_PIECE{"", posted.file, posted.size});
        return out.pieces;
    }
    sys_check(posted.data != NULL || posted.size == 0);
    if (out.fits(posted.size))
        out.buffer.append(posted.data, posted.size);
    else
        out.alone(std::string(posted.data, posted.size));
    out.flush();
    return out.pieces;
}

long dktx_content_length(const char *environment, size_t environment_size) {
    static const char key[] = "CONTENT_LENGTH=";
    const size_t key_length = sizeof key - 1;
    size_t at = 0;
    // The block is a run of NUL-ended strings, closed by an empty string or by its size. strnlen
    // keeps a last entry without a NUL inside the block.
    while (at < environment_size && environment[at] != '\0') {
        const size_t length = strnlen(environment + at, environment_size - at);
        if (length > key_length && memcmp(environment + at, key, key_length) == 0) {
            long value = 0;
            for (size_t i = at + key_length; i < at + length; i++) {
                const char ch = environment[i];
                // Tested before the multiplication, so value * 10 + 9 cannot pass LONG_MAX. A
                // sign, a space or a number too large gives -1, which posted_data treats like a
                // missing length.
                if (ch < '0' || ch > '9' || value > (LONG_MAX - 9) / 10) return -1;
                value = value * 10 + (ch - '0');
            }
            return value;
        }
        at += length + 1;
    }
    return -1;
}
