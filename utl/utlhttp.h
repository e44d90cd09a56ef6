// Text conversions of the web: URL escaping, character entities, query
// strings and multipart form bodies, relative URLs, the log-file time stamp,
// and small helpers for CGI programs written with the library.
//
// Letters and digits are the ASCII ones; bytes from 0x80 up are escaped like
// any other punctuation. Sizes of output buffers count the terminating NUL.
#pragma once

#include <cstddef>
#include <cstdio>

#include "utl/utlmem.h"
#include "utl/utlsymb.h"
#include "utl/utlsyst.h"

// URL escaping. With no buffer, one of `outmax` bytes is allocated (tracked;
// NULL when memory runs out); an `outmax` of 0 means http_escape_size, so the
// whole text fits. The output stops before the first character that no
// longer fits. CR, LF and the pairs CR LF and LF CR become one "%0A%0D".
char *http_escape(const char *text, char *result, size_t outmax);
// The same with a blank written as "%20" rather than "+".
char *http_escape_hex(const char *text, char *result, size_t outmax);
// The buffer size that always holds the escaped text and its NUL.
size_t http_escape_size(const char *text);
// Writes one escaped character when it fits in `outmax` characters (no NUL
// written); returns the number written, 0 when it does not fit.
size_t http_escape_char(char code, char *result, size_t outmax, Bool hex_spaces);

// "%" and two hexadecimal digits become that byte, "+" a blank; a decoded CR
// is dropped. A "%" not followed by two hexadecimal digits stays as it is.
// Writes into `result`, or into `text` itself when `result` is NULL.
char *http_unescape(char *text, char *result);
// The same, but "+" stays "+" and a decoded CR is kept.
char *http_unescape_hex(char *text, char *result);
// Reads ASCII hexadecimal digits from *input (at most `outmax`, 0 = no
// limit), advancing *input past them; their value, 0 when there is none.
unsigned long decode_hex(const char **input, size_t outmax);

// Copies *input to output (at most outmax - 1 characters and a NUL), writing
// & < > " as entities unless `html` is TRUE. An entity is written whole or
// not at all. Advances *input past what was taken; the output length.
size_t http_encode_meta(char *output, const char **input, size_t outmax, Bool html);
// One character of the above when its text is shorter than `outmax` (no NUL
// written); the number of characters written, 0 when it does not fit.
size_t encode_meta_char(char *output, char code, size_t outmax, Bool html);
// Decodes entities (the four names, "&#nnn;" and "&#xhh;"). An ampersand
// without a semicolon among the last 10 characters is left in *input for the
// caller to complete. Advances *input; the output length.
size_t http_decode_meta(char *output, const char **input, size_t outmax);
// The byte named by the `length` characters after an ampersand (up to the
// semicolon), or 0 when they name none.
char decode_meta_charn(const char *input, size_t length);

// Query strings: fields split at "&" and ";" (one leading "&" skipped), each
// unescaped. A table of the fields (an empty query gives one empty text).
STRING_TABLE http_query2strt(const char *query);
// The fields holding "=" as symbols; NULL when the query cannot be split.
SYMBOL_TABLE *http_query2symb(const char *query);
// The fields packed into a sized block.
SIZED_BLOCK *http_query2descr(const char *query);
// Sets prefix + name = value for every field holding "="; the number set.
int cgi_parse_query_vars(SYMBOL_TABLE *symtab, const char *query, const char *prefix);
// Reads `size` bytes (at most 65535) from the stream and parses them as a
// query; the number set, 0 when memory runs out.
int cgi_parse_file_vars(SYMBOL_TABLE *symtab, FILE *file, const char *prefix, size_t size);
// Decodes a multipart/form-data body held in `mime_file`. Uploaded files are
// stored in `store_path` (new files, mode 0600); for an upload, the field
// name gets the client's file name and the name made by replacing the "%s"
// of `local_format` with the field name gets the stored file's name. The
// fields as one query string of escaped values, or NULL (no "%s" in the
// format, the file cannot be read, no memory).
SIZED_BLOCK *http_multipart_decode(const char *mime_file, const char *store_path,
                                   const char *local_format);
// "name=value" for every symbol in list order (newest first), joined by "&"
// and NUL-terminated; NULL for a NULL table or when memory runs out.
SIZED_BLOCK *http_multipart2url(const SYMBOL_TABLE *symtab);

// TRUE when the URL begins with a scheme: letters, digits, "+", "-" or "."
// followed by ":".
Bool is_full_url(const char *url);
// A new tracked text: the URI when full or absolute, else the URI relative
// to the directory of the base URI.
char *build_full_url(const char *uri, const char *base_uri);
// The local time now as "dd/Mon/yyyy:hh:mm:ss +hhmm"; static buffer.
char *http_time_str(void);

// CGI program helpers; none of them is used by the server.
// The request data by method: 0 QUERY_STRING (GET), 1 CONTENT_LENGTH bytes
// of standard input (POST), 2 POST when CONTENT_LENGTH is set and not 0,
// else GET. A
// malloc'd text (release with free), or NULL when there is no data, the
// length is not a decimal number or the input ends early.
char *cgi_get_input(int method);
// Fields are separated by "&" and end at the first empty one; a value is the
// text after the first "=", without leading white space, unescaped. The
// buffers need room for the input's length plus one.
// The value of the last field beginning with `name` (compared without case;
// the name is trimmed in place) into `result`; empty when none.
char *cgi_fld_by_name(char *name, const char *input, char *result);
// The value of field `index` (from 0) into `value`, and when
// `name` is given, the field's text before "=" as it stands.
char *cgi_fld_by_index(int index, const char *input, char *value, char *name);
// The lengths of what cgi_fld_by_index gives; returns the value length.
int cgi_fld_len_by_index(int index, const char *input, int *value_size, int *name_size);
// Prints the file to standard output, each line without trailing white
// space and with stringreplace's list applied; 1 when the file cannot be
// opened, else 0.
int displayform(const char *filename, const char *list);
