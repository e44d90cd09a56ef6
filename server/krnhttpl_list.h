// HTTP library: directory listings and template runs. A directory without
// a default page is described as a data tree ("directory" with one "file"
// item per entry) and the listing template turns it into an HTML page in a
// temporary file, which the agent sends like any file; the context deletes
// the page when it is freed. Error pages made by the error template go
// through the same run, process_ztl_script.
#pragma once

#include "utl/utlsyst.h"
#include "utl/utlxml.h"

struct HTTP_CONTEXT;

// The program's version text, handed to templates as "server_version";
// "" until main sets it (like server_name).
extern const char *server_version;

// TRUE when the context's table allows a listing: "cgi:dirlist" for a
// directory under the CGI root (cgi TRUE), else "security:dirlist"; only
// the exact value "1" allows one.
Bool http_dirlist_allowed(HTTP_CONTEXT *context, Bool cgi);

// Lists the directory context->file_name (context->url names it, ending in
// "/"; context->query "order=<letters>" picks the sort, else
// "server:dirsort") through the listing template, which writes its page to
// "tmp%05ld.htm" (the socket) in "server:temp-dir". With "server:debug" of
// the global table on, the tree is also saved as "httpdir.xml".
// TRUE when the page was written: url is then "/tmp%05ld", extension
// ".htm", file_name the page (delete_file and no_cache set) and file_size,
// file_date and file_time its own. FALSE with context->response set and
// the context otherwise unchanged: HTTP_403 when no directory list could be
// made (memory), HTTP_500 when the template wrote no page.
Bool http_list_directory(HTTP_CONTEXT *context);

// Runs the template named by data's "script" attribute over data in
// template mode, after adding to data the request's header fields as
// "http_<name>" (except authorization, proxy-authorization and cookie)
// and the server and request attributes. The engine's result is not used:
// a template tells what it did by the file it writes.
void process_ztl_script(HTTP_CONTEXT *context, XML_NODE *data);

// The switches of a template run ("shuffle", "ignorecase" and "template"
// on, "me" "ztlgen", today's "date" and "time"): a new item the caller
// frees, or NULL when memory runs out.
XML_NODE *http_template_switches(void);

// The function that runs a template (data, switches): zg_code, or, for
// tests, another one (NULL puts zg_code back).
typedef int (*HTTP_TEMPLATE_RUNNER)(XML_NODE *data, XML_NODE *switches);
void http_set_template_runner(HTTP_TEMPLATE_RUNNER runner);
