// HTTP library: what a URL names and where it lives. The URL type decides
// the handler (extension agent, filter, CGI program or plain file); the
// "alias", "cgi-alias" and "wsx" sections are matched by path prefix; a URL
// maps to a file below an alias directory, the CGI root or the web root;
// resolution then splits CGI script and path-info, tries alternates (the
// other of ".htm"/".html", language variants) and finds default pages.
#pragma once

#include "utl/utlini.h"
#include "utl/utlmem.h"
#include "utl/utlsyst.h"

struct HTTP_CONTEXT;

// Results of http_get_url_type.
enum {
    HTTP_URL_NONE = 0,   // no URL, not beginning with "/", or CGI while disabled
    HTTP_URL_PLAIN = 1,  // plain file, page or directory
    HTTP_URL_CGI = 2,    // CGI program
    HTTP_URL_WSX = 3,    // extension agent
    HTTP_URL_FILTER = 4, // filter program
};

// Results of http_check_file.
enum {
    HTTP_FILE_READABLE = 1,   // a file to send
    HTTP_FILE_DIRECTORY = 2,  // a directory named with its final "/"
    HTTP_FILE_EXECUTABLE = 3, // a CGI program to run
    HTTP_FILE_REFUSED = 4,    // 502 no name, 403 illegal name, 302 directory without "/"
    HTTP_FILE_NOT_FOUND = 5,  // 404
};

enum { HTTP_ALT_LANGUAGE_MAX = 17, HTTP_ALT_LANGUAGES_TRIED = 10 };

// The sections of a host's table that every request reads.
enum {
    HTTP_HOST_WSX = 0,   // "wsx": extension agents by path or extension
    HTTP_HOST_ALIAS,     // "alias": directories by path
    HTTP_HOST_CGI_ALIAS, // "cgi-alias": CGI directories by path
    HTTP_HOST_FILTER,    // "filter": filter programs by extension
    HTTP_HOST_MIME,      // "mime": content types by extension
    HTTP_HOST_SECTIONS
};

// The sections of the context's table that may have keys, a bit
// (1u << HTTP_HOST_...) each. Which sections of a table have keys is found
// once per settings record, since a table changes only as a reload makes a
// new record of it; for a context without a record of its own every bit is
// set, and its table is read as it is now.
unsigned http_host_sections(const HTTP_CONTEXT *context);
// The section (HTTP_HOST_...) of the context's table, opened for look-ups;
// opened on no table, so that its look-ups cost nothing, when its bit is
// not among the sections (of http_host_sections).
INI_SECTION http_host_section(const HTTP_CONTEXT *context, unsigned sections, int which);

// Types the context's url (HTTP_URL_...): sets url_type, and for an extension
// URL wsx_agent, path_info and file_name.
int http_get_url_type(HTTP_CONTEXT *context);
// The extension agent bound to the url ("wsx" rows of the host's table,
// then the run-time bindings of wsx_aliases), or NULL; on a match sets
// wsx_agent (the result points at it), path_info and file_name.
const char *http_match_wsx(HTTP_CONTEXT *context);
// The filter program bound to the context's extension, or NULL.
const char *http_get_filter(HTTP_CONTEXT *context);
// The value of the longest path prefix of url that is a key of the
// section (tried without, then with, its leading "/"; the key "/" matches
// every URL), or NULL. *rest (when rest is given) receives the rest of the
// URL in lower case, "" or beginning with "/", in a buffer valid until the
// next call into the library.
const char *http_match_alias(CONFIG_TABLE *table, const char *url, const char *section,
                             const char **rest);
// A new tracked file name for url: below the "cgi-alias" (url_type
// URL_TYPE_CGI only) or "alias" directory that matches, else below cgidir
// when url begins with cgi_url and a "/", else below rootdir. The rest
// below an alias keeps the URL's own case. NULL when memory runs out.
char *http_map_uri(CONFIG_TABLE *table, const char *rootdir, const char *cgidir, const char *url,
                   const char *cgi_url, int url_type);
// A local URL as the request parser leaves one: "\\" written "/", runs of
// "/" made one, "." and ".." folded so that it never climbs above its
// first "/". A new tracked text; NULL when memory runs out.
char *http_fold_url(const char *url);
// The request's CGI-style variables packed as "NAME=value" texts; sets
// script_name to the url and script_path to "". They are made in work, an
// empty table the caller keeps for these requests, and work is left empty.
// NULL with cgi_error 1 and response 500 when the environment cannot be
// built.
SIZED_BLOCK *http_wsx_symbols(HTTP_CONTEXT *context, SYMBOL_TABLE *work);

// Resolves the url to a file (HTTP_FILE_...): fills file_name, the script
// fields, file_size, file_date and file_time, and sets response.
int http_check_file(HTTP_CONTEXT *context);
// Maps the url and stores the result in file_name: CGI script and
// path-info split, filter fields, an alternate for a missing file. Clears
// file_size, file_date and file_time. NULL when memory runs out.
char *http_get_file_name(HTTP_CONTEXT *context);
// A new tracked name of a readable file: the name itself, the other of
// ".htm"/".html", or a variant for a language of "Accept-Language" (only
// language tags, the first HTTP_ALT_LANGUAGES_TRIED of them); NULL when none.
char *look_for_alternate(HTTP_CONTEXT *context, const char *name);
// A new tracked name of a readable candidate: base.extension, or with a
// language base.extension.language, then base.extension_language; NULL
// when none is readable or the language is no language tag.
char *try_alt_name(const char *base, const char *extension, const char *language);
// Looks for "server:default1".."server:default31" in the directory
// file_name; TRUE when one is found: url then names the page.
Bool http_get_default_page(HTTP_CONTEXT *context);
