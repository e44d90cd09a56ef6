// HTTP library: realms of the password file. Each section of the file is a
// realm named by a URL path ("/private", "private" or "/"); it covers that
// path and everything below it. Its keys: "realm" (the name shown in the
// challenge), "webmask" (admitted addresses), "http-update" (updates
// allowed), "all" ("*": no password needed) and one key per user whose
// value is a crypt hash ("$..."), a clear password, "-" (no login) or
// "*SSL" (login by certificate only).
#pragma once

#include "utl/utlini.h"
#include "utl/utlsyst.h"

struct HTTP_CONTEXT;

// Outcome of the realm check of a request.
enum HTTP_REALM_RESULT {
    HTTP_REALM_OK = 0,       // free, or the client is admitted
    HTTP_REALM_UNAUTHORIZED, // 401: credentials missing or wrong
    HTTP_REALM_FORBIDDEN,    // 403: the realm's mask refuses the client
};

// 1 when a realm of the password table covers path, else 0. path is a
// writable copy of the request's URL beginning with "/"; it is lower-cased
// and, on 1, holds the section name of the realm. A request whose password
// matches the host's "security:superuser" passes (0) a realm whose address
// mask admits the client on context->socket.
int http_uri_protected(HTTP_CONTEXT *context, CONFIG_TABLE *passwords, char *path);
// TRUE when the given password matches the stored value: a crypt hash when
// the stored value begins with "$" (one that cannot be checked never
// matches), otherwise clear text with case counting. FALSE when either is
// missing or the stored value is empty, when the stored value is "-" or
// "*SSL", or when the given password is "*SSL".
Bool http_password_okay(const char *stored, const char *given);
// A new tracked copy of a SHA-512 crypt hash ("$6$", the library's default
// rounds) of password, with a fresh random salt, for password and user
// files; NULL when no salt or hash could be made.
char *http_password_hash(const char *password);
// A new tracked copy of the mask to check: "@name" gives the contents of
// that file (a mask admitting nobody when it cannot be read); with a socket
// (0: none) the exact word "local" gives the socket's local address.
char *http_webmask(const char *mask, int sock);
// TRUE when the mask can be resolved and checked: "@" and a file name,
// "local", or patterns that socket_mask_valid takes.
Bool http_webmask_valid(const char *mask);
// Why the password table would shut the client at the address out of the
// path that needs a realm of its own (the console's "/admin"): the path's
// own realm gone or open to all, its mask refusing the address (a mask
// that needs a connection, "local", is not judged), or no user left who
// can log in by password. NULL when none of these.
const char *http_realm_shuts_out(CONFIG_TABLE *passwords, const char *path, const char *address);
// TRUE for the realm keys that are never user names (exact comparison).
Bool http_reserved_username(const char *name);
// The realm check of a request, after its URL has been mapped: finds the
// realm of context->url, sets context->realm to its name, checks the
// client's address on context->socket against its mask, then the
// certificate user (ssl_user, NULL for none) or the Basic credentials of
// the context. *update is TRUE only when the request is admitted to a
// realm with "http-update" on.
HTTP_REALM_RESULT http_realm_check(HTTP_CONTEXT *context, CONFIG_TABLE *passwords,
                                   const char *ssl_user, Bool *update);
// The sections of a password table reduced to what a URL must hold to fall
// under any of them: the first path segment of each section name, in lower
// case, and "/" when the root is a section. Built once per table, so that a
// URL no realm can cover is passed without a search; the table must not
// change while the index is used. A new table (free with sym_delete_table),
// NULL without memory.
SYMBOL_TABLE *http_realm_index(const CONFIG_TABLE *passwords);
// FALSE only when no section of the indexed table covers the URL (with or
// without its leading "/"), so that its realm check would find no realm;
// TRUE when one may.
Bool http_realm_may_cover(const SYMBOL_TABLE *index, const char *url);
// TRUE when the realm covering the URL is the section of the path itself
// ("[/admin]" or "[admin]" for "/admin"), not one above it, and is not
// open to all: a page that edits the server is never served through a
// realm made for something else.
Bool http_realm_is_own(CONFIG_TABLE *passwords, const char *url, const char *path);

