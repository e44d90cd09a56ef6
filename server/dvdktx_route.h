// The DKTX agent's routing and request framing, apart from the kernel:
// which application a request goes to, which of its peers takes it, the
// saved requests of an application, and the pieces in which a request is
// written to its peer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "server/dvdktx.h"
#include "utl/utlsymb.h"

enum {
    DKTX_WRITE_BUFFER = 8192, // bytes gathered for one write
};

// The application that serves the URL on the virtual host ("" for the
// base host), or NULL. One leading "/" of the URL is dropped. The table's
// applications are tried newest first; one qualifies when its host is
// "<any>" or equals the virtual host. A name beginning with "." matches a
// URL that is longer than the name and ends with it; any other name
// matches a URL that begins with it, byte for byte.
DKTX_APPLICATION *dktx_match(const SYMBOL_TABLE *table, const char *url, const char *vhost);

// The first idle peer of the application, marked busy, or NULL when every
// peer is busy. With round robin, the peer taken moves to the end of the
// ring.
DKTX_PEER_NODE *dktx_take_idle_peer(DKTX_APPLICATION *application, Bool round_robin);

// Saved requests: a new one goes to the end; the oldest is taken from the
// front (NULL when none), and goes back there when no peer is idle.
void dktx_save_job(DKTX_APPLICATION *application, DKTX_JOB *job);
DKTX_JOB *dktx_take_saved_job(DKTX_APPLICATION *application);
void dktx_put_back_job(DKTX_APPLICATION *application, DKTX_JOB *job);

// The posted data of a request: held in memory (file empty), or in a
// file, of which size bytes are sent. A file of one byte carries that
// byte in data, since it is written with the rest.
struct DKTX_POSTED {
    const char *data = "";
    size_t size = 0;
    std::string file;
};

// One piece of a request: bytes to write, or (bytes empty) the first
// file_size bytes of a file, sent by the transfer agent.
struct DKTX_PIECE {
    std::string bytes;
    std::string file;
    size_t file_size = 0;
    bool operator==(const DKTX_PIECE &) const = default;
};

// The request's pieces, which joined give its frame: the environment's
// size and block, the posted data's size and data. Pieces are gathered up
// to DKTX_WRITE_BUFFER bytes; a block too large for that is cut after the
// buffer's first DKTX_WRITE_BUFFER bytes, and its rest starts the next
// buffer when a size field fits after it, else goes alone. Posted data in
// memory joins the buffer when it fits, else follows alone.
std::vector<DKTX_PIECE> dktx_request_frame(const char *environment, size_t environment_size,
                                           const DKTX_POSTED &posted);

// The value of CONTENT_LENGTH in an environment block, or -1 when it is
// absent or no number.
long dktx_content_length(const char *environment, size_t environment_size);
