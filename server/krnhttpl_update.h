// HTTP library: PUT, DELETE, MOVE and COPY on the files of realms that grant
// "http-update". The agent calls http_update_resource only for a request
// that passed such a realm; everything else here serves it.
//
// Every change replaces a file whole or not at all: new content (a PUT's
// body, a COPY's source) is written to a temporary file beside the target
// and renamed over it, so a failure leaves the old file as it was.
#pragma once

#include "utl/utlsyst.h"

struct HTTP_CONTEXT;

// Carries out the request's update method (context->method HTTP_PUT ..
// HTTP_COPY) on context->file_name, the mapped file of context->url:
// checks the request's "content-" fields (400, or 501 for base, encoding
// and range), finds the target (the mapped file, or the one named by
// "content-location", "destination" or "new-uri", decoded like the URL and
// lying in the request URL's own directory; 403 otherwise, and for a last
// component that is empty, "." or ".."), tests "If-Unmodified-Since" (412)
// and runs the method. Sets context->response; 0 when that is a success
// row (200, 201, 204), else -1 (the agent then ends the connection).
int http_update_resource(HTTP_CONTEXT *context);

// One method on the target file, setting context->response. A file
// operation that fails answers 403, or 500 with write_failure noted when
// the disk (or the owner's quota) had no room.
// PUT: 201 for a new file, 204 without a body (the file is then empty),
// else 200; the body is the content_length bytes of post_file when the
// body was spooled, else of post_data.
void http_put_resource(HTTP_CONTEXT *context, const char *target);
// DELETE: 404 when the target does not exist.
void http_delete_resource(HTTP_CONTEXT *context, const char *target);
// MOVE and COPY from context->file_name: 403 when source and target are
// one name, 404 when the source is missing, 412 when the target exists
// and http_overwrite_ok says no.
void http_move_resource(HTTP_CONTEXT *context, const char *target);
void http_copy_resource(HTTP_CONTEXT *context, const char *target);

// Status 403, tracing the system's error text of errno.
void set_access_failed(HTTP_CONTEXT *context);
// FALSE only when the "Overwrite" field, after one leading double quote,
// begins with "f" or "F".
Bool http_overwrite_ok(HTTP_CONTEXT *context);
