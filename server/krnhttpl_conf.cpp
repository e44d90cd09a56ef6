// HTTP library: configuration look-ups with their built-in defaults, and the
// library's process-wide state.
#include "server/krnhttpl_conf.h"

#include <cstring>
#include <string>

#include "server/krnhttpl_help.h"
#include "utl/utlcons.h"
#include "utl/utlfile.h"
#include "utl/utlproc.h"
#include "utl/utltron.h"

// Answers configuration look-ups from two layers, a loaded table and the built-in defaults, and
// holds the state that lasts as long as the process. The flat rows of config_list become a table
// of "section:key" names, which http_config consults when the loaded table has no such key. At
// start-up http_init loads the configuration, makes the tables and then the settings record, in
// that order because the record is filled from the tables. http_set_priority reads that record,
// and http_term releases what http_init made. A NULL table pointer means "not made yet"
// throughout.
static const char module_name[] = "krnhttpl";

// Starts NULL, and http_init takes any other value as a table that someone else has loaded and
// still owns. Code that sets this pointer before http_init therefore also decides that http_term
// will leave the table alone.
CONFIG_TABLE *config = NULL;
// Records ownership, not whether a configuration exists: it stays FALSE when the table came from
// outside http_init, however full that table is.
Bool config_loaded = FALSE;
// May be NULL even after an attempt to build it, when no table could be made, so readers test it
// before each look-up.
SYMBOL_TABLE *defaults = NULL;
// This table and the two run-time tables below are created empty by http_init and go back to NULL
// in http_term. Each is also NULL when its creation failed, since http_init goes on without
// checking.
SYMBOL_TABLE *wsx_aliases = NULL;
SYMBOL_TABLE *http_dirs = NULL;
SYMBOL_TABLE *wsx_symbols = NULL;
// Both start values are 0 until http_init sets them near its end. http_term leaves them as they
// are, and a later http_init overwrites them.
LONG_DATE date_started = 0;
LONG_TIME time_started = 0;

// Neither http_init nor http_term assigns these counters itself, so they are counted from the
// start of the process and not from the last http_init.
int32_t connect_count = 0;
int32_t cur_connects = 0;
int32_t max_connects = 0;
int32_t error_count = 0;
int32_t transfer_size = 0;
char server_message[SERVER_MESSAGE_SIZE] = "";
// Holds a pointer, not a copy: a text assigned here has to stay in place for as long as anything
// may read the name.
const char *server_name = "";

// The built-in defaults, section by section ("mime:default" before the
// extensions); a typed row also fills its field of HTTP_SETTINGS.
const CONFIG_ROW config_list[] = {
    {"accesslog:", NULL},
    SETTING("custom", "", SETTING_TEXT, accesslog.custom),
    SETTING("cycle", "daily", SETTING_TEXT, accesslog.file.cycle),
    SETTING("cycle-arg", "ac%yy%mm%dd.log", SETTING_TEXT, accesslog.file.cycle_arg),
    SETTING("cycle-day", "0", SETTING_TEXT, accesslog.file.cycle_day),
    SETTING("cycle-how", "rename", SETTING_TEXT, accesslog.file.cycle_how),
    SETTING("cycle-lines", "0", SETTING_TEXT, accesslog.file.cycle_lines),
    SETTING("cycle-size", "0", SETTING_TEXT, accesslog.file.cycle_size),
    SETTING("cycle-time", "00:00", SETTING_TEXT, accesslog.file.cycle_time),
    SETTING("enabled", "1", SETTING_FLAG, accesslog.file.enabled),
    SETTING("filename", "access.log", SETTING_TEXT, accesslog.file.filename),
    SETTING("format", "CLFX", SETTING_TEXT, accesslog.format),
    SETTING("local", "1", SETTING_FLAG, accesslog.local),
    SETTING("translate", "0", SETTING_FLAG, accesslog.translate),
    {"cgi:", NULL},
    SETTING("debug", "0", SETTING_FLAG_UNLESS_0, cgi.debug),
    SETTING("dirlist", "0", SETTING_FLAG_EXACT, cgi.dirlist),
    SETTING("enabled", "1", SETTING_FLAG, cgi.enabled),
    SETTING("environment", "1", SETTING_FLAG, cgi.environment),
    SETTING("errlog", "cgierr.log", SETTING_TEXT, cgi.errlog),
    SETTING("form-fields", "1", SETTING_FLAG, cgi.form_fields),
    SETTING("form-prefix", "FORM_", SETTING_PREFIX, cgi.form_prefix),
    SETTING("form-query", "0", SETTING_FLAG, cgi.form_query),
    SETTING("http-fields", "1", SETTING_FLAG, cgi.http_fields),
    SETTING("http-prefix", "HTTP_", SETTING_PREFIX, cgi.http_prefix),
    SETTING("mixed-url", "1", SETTING_FLAG, cgi.mixed_url),
    SETTING("monitor", "200", SETTING_MILLISECONDS, cgi.monitor),
    SETTING("msdos-style", "0", SETTING_FLAG, cgi.msdos_style),
    SETTING("passargs", "0", SETTING_FLAG_UNLESS_0, cgi.passargs),
    SETTING("stdio", "1", SETTING_FLAG_UNLESS_0, cgi.stdio),
    SETTING("timeout", "60", SETTING_SECONDS_OR_HOUR, cgi.timeout),
    SETTING("wildcard", "0", SETTING_FLAG, cgi.wildcard),
    SETTING("workdir", "-", SETTING_TEXT, cgi.workdir),
    {"console:", NULL},
    SETTING("append", "0", SETTING_FLAG, console.append),
    SETTING("capture", "1", SETTING_FLAG, console.capture),
    SETTING("filename", "console.log", SETTING_TEXT, console.filename),
    {"javascript", "1"},
    {"large-icons", "1"},
    {"rate", "10"},
    {"refresh", "0"},
    {"startup", "1"},
    {"ddns:", NULL},
    {"domain", "-"},
    SETTING("enabled", "0", SETTING_FLAG, ddns.enabled),
    SETTING("filename", "ddnsdef.xml", SETTING_TEXT, ddns.filename),
    {"password", "-"},
    SETTING("refresh", "3600", SETTING_SECONDS, ddns.refresh),
    {"service", "localhost"},
    {"username", "-"},
    {"errorlog:", NULL},
    SETTING("custom", "", SETTING_TEXT, errorlog.custom),
    SETTING("cycle", "daily", SETTING_TEXT, errorlog.file.cycle),
    SETTING("cycle-arg", "er%yy%mm%dd.log", SETTING_TEXT, errorlog.file.cycle_arg),
    SETTING("cycle-day", "0", SETTING_TEXT, errorlog.file.cycle_day),
    SETTING("cycle-how", "rename", SETTING_TEXT, errorlog.file.cycle_how),
    SETTING("cycle-lines", "0", SETTING_TEXT, errorlog.file.cycle_lines),
    SETTING("cycle-size", "0", SETTING_TEXT, errorlog.file.cycle_size),
    SETTING("cycle-time", "00:00", SETTING_TEXT, errorlog.file.cycle_time),
    SETTING("enabled", "1", SETTING_FLAG, errorlog.file.enabled),
    SETTING("filename", "errors.log", SETTING_TEXT, errorlog.file.filename),
    SETTING("format", "CLFX", SETTING_TEXT, errorlog.format),
    SETTING("local", "1", SETTING_FLAG, errorlog.local),
    SETTING("translate", "0", SETTING_FLAG, errorlog.translate),
    {"ftp:", NULL},
    SETTING("data-port", "200", SETTING_NUMBER, ftp.data_port),
    SETTING("directory-file", "ftpdirs.aut", SETTING_TEXT, ftp.directory_file),
    SETTING("dirsort", "n", SETTING_TEXT, ftp.dirsort),
    SETTING("email-check", "0", SETTING_FLAG_UNLESS_0, ftp.email_check),
    SETTING("enabled", "1", SETTING_FLAG, ftp.enabled),
    SETTING("force-ip", "0", SETTING_FLAG, ftp.force_ip),
    {"hard-quota", "5"},
    SETTING("http-aliases", "0", SETTING_FLAG, ftp.http_aliases),
    SETTING("ipaddress", "*", SETTING_TEXT, ftp.ipaddress),
    SETTING("limit", "25", SETTING_NUMBER, ftp.limit),
    SETTING("login-text", "@ftplogin.txt", SETTING_TEXT, ftp.login_text),
    SETTING("message-script", "templates/ftpmesg.ztl", SETTING_TEXT, ftp.message_script),
    SETTING("password-case", "1", SETTING_FLAG_UNLESS_0, ftp.password_case),
    SETTING("pipe", "", SETTING_TEXT, ftp.pipe),
    SETTING("port", "21", SETTING_NUMBER, ftp.port),
    SETTING("root", "./ftproot", SETTING_TEXT, ftp.root),
    SETTING("signoff", "@ftpadios.txt", SETTING_TEXT, ftp.signoff),
    {"soft-quota", "2.5"},
    SETTING("timeout", "300", SETTING_SECONDS, ftp.timeout),
    SETTING("user-at-host", "1", SETTING_FLAG, ftp.user_at_host),
    SETTING("user-file", "ftpusers.aut", SETTING_TEXT, ftp.user_file),
    SETTING("webmask", "*", SETTING_TEXT, ftp.webmask),
    SETTING("welcome", "@ftphello.txt", SETTING_TEXT, ftp.welcome),
    {"ftperrlog:", NULL},
    SETTING("custom", "", SETTING_TEXT, ftperrlog.custom),
    SETTING("cycle", "daily", SETTING_TEXT, ftperrlog.file.cycle),
    SETTING("cycle-arg", "er%yy%mm%dd.log", SETTING_TEXT, ftperrlog.file.cycle_arg),
    SETTING("cycle-day", "0", SETTING_TEXT, ftperrlog.file.cycle_day),
    SETTING("cycle-how", "rename", SETTING_TEXT, ftperrlog.file.cycle_how),
    SETTING("cycle-lines", "0", SETTING_TEXT, ftperrlog.file.cycle_lines),
    SETTING("cycle-size", "0", SETTING_TEXT, ftperrlog.file.cycle_size),
    SETTING("cycle-time", "00:00", SETTING_TEXT, ftperrlog.file.cycle_time),
    SETTING("enabled", "1", SETTING_FLAG, ftperrlog.file.enabled),
    SETTING("filename", "errors.log", SETTING_TEXT, ftperrlog.file.filename),
    SETTING("format", "CLFX", SETTING_TEXT, ftperrlog.format),
    SETTING("local", "1", SETTING_FLAG, ftperrlog.local),
    SETTING("translate", "0", SETTING_FLAG, ftperrlog.translate),
    {"ftplog:", NULL},
    SETTING("custom", "", SETTING_TEXT, ftplog.custom),
    SETTING("cycle", "daily", SETTING_TEXT, ftplog.file.cycle),
    SETTING("cycle-arg", "ac%yy%mm%dd.log", SETTING_TEXT, ftplog.file.cycle_arg),
    SETTING("cycle-day", "0", SETTING_TEXT, ftplog.file.cycle_day),
    SETTING("cycle-how", "rename", SETTING_TEXT, ftplog.file.cycle_how),
    SETTING("cycle-lines", "0", SETTING_TEXT, ftplog.file.cycle_lines),
    SETTING("cycle-size", "0", SETTING_TEXT, ftplog.file.cycle_size),
    SETTING("cycle-time", "00:00", SETTING_TEXT, ftplog.file.cycle_time),
    SETTING("enabled", "1", SETTING_FLAG, ftplog.file.enabled),
    SETTING("filename", "access.log", SETTING_TEXT, ftplog.file.filename),
    SETTING("format", "CLFX", SETTING_TEXT, ftplog.format),
    SETTING("local", "1", SETTING_FLAG, ftplog.local),
    SETTING("translate", "0", SETTING_FLAG, ftplog.translate),
    {"dktx:", NULL},
    SETTING("allow-all", "1", SETTING_FLAG, dktx.allow_all),
    SETTING("enabled", "1", SETTING_FLAG, dktx.enabled),
    SETTING("port", "81", SETTING_NUMBER, dktx.port),
    SETTING("round-robin", "", SETTING_FLAG, dktx.round_robin),
    SETTING("webmask", "local", SETTING_TEXT, dktx.webmask),
    {"dktx-application:", NULL},
    SETTING("", "", SETTING_SECTION, dktx.applications),
    {"mime:", NULL},
    {"default", "application/octet-stream"},
    {".", "text/plain"},
    {"7z", "application/x-7z-compressed"},
    {"aab", "application/x-authorware-bin"},
    {"aam", "application/x-authorware-map"},
    {"aas", "application/x-authorware-seg"},
    {"ai", "application/postscript"},
    {"aif", "audio/x-aiff"},
    {"aifc", "audio/x-aiff"},
    {"aiff", "audio/x-aiff"},
    {"au", "audio/basic"},
    {"avi", "video/msvideo"},
    {"avif", "image/avif"},
    {"bcpio", "application/x-bcpio"},
    {"bin", "application/octet-stream"},
    {"bz2", "application/x-bzip2"},
    {"cdf", "application/x-netcdf"},
    {"cpio", "application/x-cpio"},
    {"csh", "application/x-csh"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"dcr", "application/x-director"},
    {"dir", "application/x-director"},
    {"doc", "application/msword"},
    {"dvi", "application/x-dvi"},
    {"dxr", "application/x-director"},
    {"eps", "application/postscript"},
    {"etx", "text/x-setext"},
    {"exe", "application/octet-stream"},
    {"fh", "image/x-freehand"},
    {"fh4", "image/x-freehand"},
    {"fh5", "image/x-freehand"},
    {"fh7", "image/x-freehand"},
    {"fhc", "image/x-freehand"},
    {"gif", "image/gif"},
    {"gtar", "application/x-gtar"},
    {"gz", "application/x-gzip"},
    {"hdf", "application/x-hdf"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"htp", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"ief", "image/ief"},
    {"jar", "application/java-archive"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "application/x-javascript"},
    {"json", "application/json"},
    {"latex", "application/x-latex"},
    {"ltx", "application/x-latex"},
    {"lzh", "application/x-lzh"},
    {"m3u", "audio/mpegurl"},
    {"m4a", "audio/mp4"},
    {"man", "application/x-troff-man"},
    {"md", "text/markdown"},
    {"me", "application/x-troff-me"},
    {"mid", "audio/midi"},
    {"mjs", "text/javascript"},
    {"mov", "video/quicktime"},
    {"movie", "video/x-sgi-movie"},
    {"mp3", "audio/mpeg"},
    {"mp3url", "audio/mpegurl"},
    {"mp4", "video/mp4"},
    {"mpe", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"ms", "application/x-troff-ms"},
    {"nc", "application/x-netcdf"},
    {"oda", "application/oda"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/ogg"},
    {"otf", "font/otf"},
    {"pbm", "image/x-portable-bitmap"},
    {"pdf", "application/pdf"},
    {"pgm", "image/x-portable-graymap"},
    {"png", "image/png"},
    {"pnm", "image/x-portable-anymap"},
    {"ppm", "image/x-portable-pixmap"},
    {"ps", "application/postscript"},
    {"qt", "video/quicktime"},
    {"qtv", "video/quicktime"},
    {"ra", "audio/x-realaudio"},
    {"ram", "audio/x-pn-realaudio"},
    {"ras", "image/x-cmu-raster"},
    {"rgb", "image/x-rgb"},
    {"rm", "audio/x-pn-realaudio"},
    {"rmi", "audio/midi"},
    {"roff", "application/x-troff"},
    {"rpm", "audio/x-pn-realaudio-plugin"},
    {"rtf", "application/rtf"},
    {"rtx", "text/richtext"},
    {"sh", "application/x-sh"},
    {"shar", "application/x-shar"},
    {"snd", "audio/basic"},
    {"spl", "application/futuresplash"},
    {"src", "application/x-wais-source"},
    {"sv4cpio", "application/x-sv4cpio"},
    {"sv4crc", "application/x-sv4crc"},
    {"svg", "image/svg+xml"},
    {"swf", "application/x-shockwave-flash"},
    {"t", "application/x-troff"},
    {"tar", "application/tar"},
    {"tcl", "application/x-tcl"},
    {"tex", "application/x-tex"},
    {"texi", "application/x-texinfo"},
    {"texinfo", "application/x-texinfo"},
    {"tgz", "application/x-gzip"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"tr", "application/x-troff"},
    {"tsv", "text/tab-separated-values"},
    {"ttf", "font/ttf"},
    {"txi", "application/x-texinfo"},
    {"txt", "text/plain"},
    {"ustar", "application/x-ustar"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"wrl", "x-world/x-vrml"},
    {"wrz", "x-world/x-vrml"},
    {"xbm", "image/x-xbitmap"},
    {"xml", "application/xml"},
    {"xpm", "image/x-xpixmap"},
    {"xwd", "image/x-xwindowdump"},
    {"xz", "application/x-xz"},
    {"zip", "application/zip"},
    {"zst", "application/zstd"},
    {"rdns:", NULL},
    SETTING("debug", "0", SETTING_FLAG, rdns.debug),
    SETTING("primary-server", "127.0.0.1", SETTING_TEXT, rdns.primary_server),
    SETTING("recurse-lookups", "1", SETTING_FLAG, rdns.recurse_lookups),
    SETTING("secondary-server", "", SETTING_TEXT, rdns.secondary_server),
    {"ssi:", NULL},
    {"enabled", "1"},
    SETTING("errmsg", "<P>[Dorvel SSI: \"%s\" produced errors]", SETTING_TEXT, ssi.errmsg),
    SETTING("exec", "0", SETTING_FLAG, ssi.exec),
    SETTING("sizefmt", "bytes", SETTING_TEXT, ssi.sizefmt),
    SETTING("timefmt", "%A, %d-%b-%Y %H:%M:%S %Z", SETTING_TEXT, ssi.timefmt),
    SETTING("timeout", "30", SETTING_SECONDS, ssi.timeout),
    {"security:", NULL},
    SETTING("admin", "1", SETTING_FLAG, security.admin),
    {"cgi-groupname", ""},
    {"cgi-password", ""},
    {"cgi-username", ""},
    SETTING("dirlist", "1", SETTING_FLAG_EXACT, security.dirlist),
    SETTING("filename", "dorvel.aut", SETTING_TEXT, security.filename),
    SETTING("password-case", "1", SETTING_FLAG_UNLESS_0, security.password_case),
    SETTING("safepaths", "1", SETTING_FLAG, security.safepaths),
    SETTING("setuid", "0", SETTING_FLAG, security.setuid),
    SETTING("setuid-group", "nogroup", SETTING_TEXT, security.setuid_group),
    SETTING("setuid-user", "nobody", SETTING_TEXT, security.setuid_user),
    SETTING("superuser", "", SETTING_TEXT, security.superuser),
    SETTING("webmask", "*", SETTING_TEXT, security.webmask),
    {"server:", NULL},
    {"autostart", "0"},
    SETTING("background", "0", SETTING_FLAG, server.background),
    SETTING("base-host", "basehost.cfg", SETTING_TEXT, server.base_host),
    SETTING("cache-defaults", "1", SETTING_FLAG_UNLESS_0, server.cache_defaults),
    SETTING("cgi-bin", "./cgi-bin", SETTING_TEXT, server.cgi_bin),
    SETTING("cgi-url", "/cgi-bin", SETTING_TEXT, server.cgi_url),
    SETTING("debug", "0", SETTING_FLAG, server.debug),
    SETTING("debug-dir", "debug", SETTING_TEXT, server.debug_dir),
    SETTING("default1", "index.htm", SETTING_LIST, server.default_pages),
    {"default2", "default.htm"},
    SETTING("defaults", "defaults.cfg", SETTING_TEXT, server.defaults),
    SETTING("dir-script", "templates/httpdir.ztl", SETTING_TEXT, server.dir_script),
    SETTING("dirsort", "n", SETTING_TEXT, server.dirsort),
    SETTING("error-footer", "@errors/footer.htm", SETTING_TEXT, server.error_footer),
    SETTING("error-header", "@errors/header.htm", SETTING_TEXT, server.error_header),
    SETTING("error-script", "templates/errors.ztl", SETTING_TEXT, server.error_script),
    SETTING("header-dir", "./headers", SETTING_TEXT, server.header_dir),
    SETTING("hostname", "", SETTING_TEXT, server.hostname),
    SETTING("ipaddress", "*", SETTING_TEXT, server.ipaddress),
    SETTING("keep-alive", "1", SETTING_FLAG, server.keep_alive),
    SETTING("keep-alive-max", "50", SETTING_NUMBER, server.keep_alive_max),
    SETTING("limit", "0", SETTING_NUMBER, server.limit),
    SETTING("log-dir", "./logs", SETTING_TEXT, server.log_dir),
    SETTING("pipe", "", SETTING_TEXT, server.pipe),
    SETTING("pipedef", "pipedef.xml", SETTING_TEXT, server.pipedef),
    SETTING("portbase", "0", SETTING_NUMBER, server.portbase),
    SETTING("priority", "1", SETTING_TEXT, server.priority),
    {"recover", "0"},
    SETTING("refresh", "60", SETTING_SECONDS, server.refresh),
    SETTING("supervisor", "0", SETTING_FLAG, server.supervisor),
    SETTING("temp-dir", "temp", SETTING_TEXT, server.temp_dir),
    SETTING("text-400", "@errors/text-400.htm", SETTING_TEXT, server.text_400),
    SETTING("text-401", "@errors/text-401.htm", SETTING_TEXT, server.text_401),
    SETTING("text-402", "@errors/text-402.htm", SETTING_TEXT, server.text_402),
    SETTING("text-403", "@errors/text-403.htm", SETTING_TEXT, server.text_403),
    SETTING("text-404", "@errors/text-404.htm", SETTING_TEXT, server.text_404),
    SETTING("text-412", "@errors/text-412.htm", SETTING_TEXT, server.text_412),
    SETTING("text-413", "@errors/text-413.htm", SETTING_TEXT, server.text_413),
    SETTING("text-500", "@errors/text-500.htm", SETTING_TEXT, server.text_500),
    SETTING("text-501", "@errors/text-501.htm", SETTING_TEXT, server.text_501),
    SETTING("text-502", "@errors/text-502.htm", SETTING_TEXT, server.text_502),
    SETTING("timeout", "30", SETTING_SECONDS, server.timeout),
    SETTING("use-error-script", "0", SETTING_FLAG, server.use_error_script),
    SETTING("webpages", "./webpages", SETTING_TEXT, server.webpages),
    {"serverlog:", NULL},
    SETTING("cycle", "daily", SETTING_TEXT, serverlog.cycle),
    SETTING("cycle-arg", "dv%yy%mm%dd.log", SETTING_TEXT, serverlog.cycle_arg),
    SETTING("cycle-day", "0", SETTING_TEXT, serverlog.cycle_day),
    SETTING("cycle-how", "rename", SETTING_TEXT, serverlog.cycle_how),
    SETTING("cycle-lines", "0", SETTING_TEXT, serverlog.cycle_lines),
    SETTING("cycle-size", "0", SETTING_TEXT, serverlog.cycle_size),
    SETTING("cycle-time", "00:00", SETTING_TEXT, serverlog.cycle_time),
    SETTING("enabled", "1", SETTING_FLAG, serverlog.enabled),
    SETTING("filename", "dorvel.log", SETTING_TEXT, serverlog.filename),
    {"ssl-http:", NULL},
    SETTING("config-file", "sslhttp.cfs", SETTING_TEXT, ssl_http.config_file),
    {"enabled", "1"},
    {"wsx:", NULL},
    {".ztl", "dvxxml"},
    {".map", "dvimap"},
    {".shtm", "dvxssi"},
    {".shtml", "dvxssi"},
    {".ssi", "dvxssi"},
    {".xml", "dvxxml"},
    {"admin", "dvadmin"},
    {"error", "dverror"},
    {"win32:", NULL},
    {"16bit-cgi", "0"},
    {"secure", "0"},
    {"service-name", "Dorvel"},
    {"service-text", "Dorvel Web Server"},
    {NULL, NULL},
};

namespace {

// Lets http_term undo the trace file only when http_init set one; a trace file chosen elsewhere is
// then left as it was.
Bool trace_file_opened = FALSE; // http_init sent the trace to debug.log

// These are the values handed to process_priority, and they differ from the digits of the
// "server:priority" setting: setting "1" means PRIORITY_NORMAL (2), and setting "2" means
// PRIORITY_LOW (1). http_set_priority translates between the two.
enum { PRIORITY_LOW = 1, PRIORITY_NORMAL = 2, PRIORITY_HIGH = 3 };

// Takes the address of the pointer so that it can be cleared after the deletion. That makes a
// second call harmless and lets the NULL tests in http_init and http_config see that the table
// must be made again. It also serves config, which compiles because CONFIG_TABLE and SYMBOL_TABLE
// are the same type.
void delete_table(SYMBOL_TABLE **table) {
    // The table may never have been made, for instance when memory ran out or http_term runs
    // without http_init.
    if (*table) sym_delete_table(*table);
    *table = NULL;
}

// A key written with "_" for "-" is never found under the name its reader
// looks up; say so once at start-up.
Bool warn_underscore(SYMBOL_ENTRY *symbol, va_list) {
    // The name is the full "section:key" text, so an underscore in the section part counts as well
    // as one in the key.
    const char *name = sym_get_name(symbol);
    // Keys of the "virtual-hosts:" section are exempt; 14 is the length of that prefix with its
    // colon. For example "server:temp_dir" is reported, because readers ask for "server:temp-dir"
    // and would get the default "temp" instead of the configured value.
    if (strchr(name, '_') && strncmp(name, "virtual-hosts:", 14) != 0)
        coprintf("Warning: '_' in '%s' should probably '-'", name);
    // The result is the same whether or not the entry was reported, so one bad key does not change
    // how the walk over the table goes on.
    return TRUE;
}

} // namespace

// Looks in the given table first and in the defaults second. What decides is whether the key is
// present, not whether it has text: a key present with an empty value gives "" and hides its
// default. With "cgi:timeout" absent from the table the result is "60"; with it present but empty
// the result is "".
const char *http_config(const CONFIG_TABLE *table, const char *key) {
    sys_check(key != NULL);
    // This comes before the defaults are built, so without a table even a key that has a built-in
    // default gives "".
    if (table == NULL) return "";
    // Built on demand because a look-up can come before http_init has made the defaults:
    // http_load_global_table does one while the configuration is still loading.
    if (defaults == NULL) load_defaults_table();

    const SYMBOL_ENTRY *symbol = sym_lookup_symbol(table, key);
    // The second test of defaults is needed because the build above can fail. Look-ups then work
    // from the given table alone, and the next call tries the build again.
    if (symbol == NULL && defaults) symbol = sym_lookup_symbol(defaults, key);
    // An entry may exist without a value; it is turned into "" so that callers can use the result
    // as a string without a test.
    return symbol && symbol->value ? symbol->value : "";
}

// Walks config_list once, carrying the current section from its heading row to the key rows that
// follow it. The meaning of a key row therefore depends on its place in the list: moved below
// another heading, it becomes a different key.
void load_defaults_table(void) {
    // The old table goes before the new one is made, so default texts that http_config returned
    // earlier must not be used after this call, and a failure below leaves no defaults at all.
    delete_table(&defaults);
    defaults = sym_create_table();
    if (defaults == NULL) return;

    // One string serves all rows: its front keeps the section while its tail is replaced by each
    // key.
    std::string name;
    size_t section_end = 0; // just past the section's colon
    // The end of the list is the row whose name is NULL. A NULL value cannot mark it, since
    // section headings have that too.
    for (const CONFIG_ROW *row = config_list; row->name; row++) {
        // Only a NULL value makes a row a heading. A key whose default is the empty text, such as
        // "custom", has a value and is stored like the others.
        if (row->value == NULL) {
            name = row->name;
            // For "accesslog:" the colon is at index 9, so section_end is 10. A heading without a
            // colon would give 0, since npos + 1 wraps round, and its keys would be stored with no
            // section in front.
            section_end = name.find(':') + 1;
            continue;
        }
        // Cuts the previous key off and keeps the section: "accesslog:custom" shrinks to its first
        // 10 characters, "accesslog:", and the next row makes it "accesslog:cycle".
        name.resize(section_end);
        name += row->name;
        sym_assume_symbol(defaults, name.c_str(), row->value);
    }
}

// Loads two files into one table, the first of which can name the second. When "dorvel.cfg" does
// not set "server:defaults", the look-up falls back to the built-in "defaults.cfg", so a second
// file is tried in that case too.
CONFIG_TABLE *http_load_global_table(CONFIG_TABLE *table) {
    table = ini_dyn_load(table, "dorvel.cfg");
    // With no table there is nowhere to put the second file. This return also comes before
    // http_config, so the built-in defaults may still be missing when http_init gets NULL back.
    if (table == NULL) return NULL;
    // The loader replaces the value it was given: keep a copy.
    const std::string defaults_file = http_config(table, "server:defaults");
    // Setting "server:defaults" to an empty value in "dorvel.cfg" turns the second load off. The
    // result can be ignored because the table passed in already exists.
    if (!defaults_file.empty()) ini_dyn_load(table, defaults_file.c_str());
    return table;
}

// The order of steps matters: configuration and defaults come before the settings record, and the
// record before the debug test that reads it. Each table is made only when its pointer is NULL, so
// a repeated call keeps the existing tables, though it makes the settings record anew and sets the
// start time again.
void http_init(void) {
    if (config == NULL) {
        config = http_load_global_table(NULL);
        // Set only after a successful load made here, which makes http_term responsible for
        // deleting the table.
        if (config) config_loaded = TRUE;
    }
    // After a load above, the defaults usually exist already, because looking up the defaults file
    // builds them. This line covers a configuration supplied by the caller and a load that failed.
    if (defaults == NULL) load_defaults_table();
    if (wsx_aliases == NULL) wsx_aliases = sym_create_table();
    if (http_dirs == NULL) http_dirs = sym_create_table();
    if (wsx_symbols == NULL) wsx_symbols = sym_create_table();
    // Has to follow the configuration and the defaults, the two sources from which the record's
    // fields are filled.
    http_settings_reload();

    // Created after the reload, so that the debug settings tested below come from the record just
    // made.
    const server::settings_view settings;
    if (settings->server.debug) {
        // Tracing is switched on before the file's path is known. If no path can be made, it stays
        // on without a file set here, and http_term still switches it off.
        enable_trace();
        const char *debug_file = file_where('s', settings->server.debug_dir, "debug.log", NULL);
        if (debug_file) {
            set_trace_file(debug_file, 'a');
            trace_file_opened = TRUE;
        }
    }
    date_started = date_now();
    time_started = time_now();
    http_capture_console();

    // Runs last, after console capture has been started. The table is missing when the load
    // failed, and then there is nothing to check; the built-in defaults are not scanned.
    if (config) sym_exec_all(config, warn_underscore);
}

// Clears each pointer it releases, so a second call finds nothing to delete and a later http_init
// starts afresh.
void http_term(void) {
    // The settings record goes first, while the tables it was filled from still exist.
    http_settings_drop(&global_settings);
    delete_table(&defaults);
    delete_table(&wsx_aliases);
    delete_table(&http_dirs);
    delete_table(&wsx_symbols);
    // A table loaded by someone else stays, and config goes on pointing at it. Clearing the flag
    // matters as well: left TRUE, it would make a later http_term delete a table that its owner
    // still uses.
    if (config_loaded) {
        delete_table(&config);
        config_loaded = FALSE;
    }
    // Done whether or not http_init enabled tracing, and before the trace file is taken away.
    disable_trace();
    if (trace_file_opened) {
        set_trace_file(NULL, 'a');
        trace_file_opened = FALSE;
    }
}

// Maps the first character of the setting to a priority value: "2" gives PRIORITY_LOW, "3" gives
// PRIORITY_HIGH, and everything else, including the default "1", an empty text or a word, gives
// PRIORITY_NORMAL. Later characters are ignored, so "25" counts as "2".
void http_set_priority(void) {
    int priority;
    // The view is a temporary that ends with this expression; that is enough, because only a
    // single character is taken from the text and no pointer into the settings is kept.
    switch (*server::settings_view()->server.priority) {
    case '2':
        priority = PRIORITY_LOW;
        break;
    case '3':
        priority = PRIORITY_HIGH;
        break;
    default:
        priority = PRIORITY_NORMAL;
    }
    process_priority(priority);
}
