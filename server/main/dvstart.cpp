// dorvel's start-up: reads the command line and the configuration, may move
// into the background, starts every agent and runs the kernel until they
// have ended. The program's main is only a call to it.
#include "server/main/dvstart.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "console/dvadmin.h"
#include "ftp/krnftpc.h"
#include "krn/krnlib.h"
#include "krn/krnpipe.h"
#include "krn/krnsock.h"
#include "server/dvddns.h"
#include "server/dvdktx.h"
#include "server/dverror.h"
#include "server/dvimap.h"
#include "server/dvsuper.h"
#include "server/dvxlog.h"
#include "server/dvxssi.h"
#include "server/dvxxml.h"
#include "server/krnhttp.h"
#include "server/krnhttpl.h"
#include "utl/utlmem.h"
#include "utl/utlproc.h"
#include "utl/utlsock.h"
#include "utl/utluid.h"

static const char module_name[] = "dvstart";

static const char version_text[] = "Dorvel v0.1 - web server with FTP";
static const char library_version[] = "0.1";

static const char syntax_text[] =
    "Syntax: dorvel [options...]\n"
    "Options:\n"
    "  -w directory     Working directory for server\n"
    "  -r directory     Root directory for web pages (webpages)\n"
    "  -c directory     Directory for CGI programs (cgi-bin)\n"
    "  -b portbase      Shift HTTP port 80 by this value.  E.g. to run\n"
    "                   Dorvel on port 5080, do 'dorvel -b 5000'\n"
    "  -f directory     Root directory for FTP files (webpages)\n"
    "  -q               Quiet mode: no messages\n"
    "  -s               Server mode: run as background job\n"
    "  -S               Console mode: run as foreground job\n"
    "  -t               Trace all socket i/o operations to log file\n"
    "  -v               Show Dorvel version information\n"
    "  -h               Show summary of command-line options\n"
    "\n"
    "The order of arguments is not important. Switches and filenames\n"
    "are case sensitive. See documentation for detailed information.";

// What the command line gave; a value is set when its switch was seen.
struct ARGUMENTS {
    const char *workdir = NULL;
    const char *rootdir = NULL;
    const char *cgidir = NULL;
    const char *portbase = NULL;
    const char *ftproot = NULL;
    const char *background = NULL;
    Bool quiet = FALSE;
    Bool trace = FALSE;
};

enum PARSE_RESULT { PARSE_OK, PARSE_MISSING, PARSE_INVALID, PARSE_DONE };

// The switches that take the next argument as their value.
struct VALUE_SWITCH {
    char letter;
    const char *ARGUMENTS::*value;
};
static const VALUE_SWITCH value_switches[] = {
    {'w', &ARGUMENTS::workdir},  {'r', &ARGUMENTS::rootdir}, {'c', &ARGUMENTS::cgidir},
    {'b', &ARGUMENTS::portbase}, {'f', &ARGUMENTS::ftproot},
};

static const char **value_switch(ARGUMENTS *args, char letter) {
    for (const VALUE_SWITCH &entry : value_switches)
        if (entry.letter == letter) return &(args->*entry.value);
    return NULL;
}

// Reads the switches; only the letter after the dash counts. -v and -h
// print at once and end the scan with PARSE_DONE.
static PARSE_RESULT parse_arguments(int argc, char *argv[], ARGUMENTS *args) {
    const char **expected = NULL; // where the next argument goes
    Bool invalid = FALSE;
    for (int index = 1; index < argc; index++) {
        const char *arg = argv[index];
        if (expected != NULL) {
            if (arg[0] == '-') {
                invalid = TRUE;
                break;
            }
            *expected = arg;
            expected = NULL;
            continue;
        }
        if (arg[0] != '-') {
            invalid = TRUE;
            break;
        }
        const char letter = arg[1];
        if ((expected = value_switch(args, letter)) != NULL) continue;
        switch (letter) {
        case 'q':
            args->quiet = TRUE;
            break;
        case 's':
            args->background = "1";
            break;
        case 'S':
            args->background = "0";
            break;
        case 't':
            args->trace = TRUE;
            break;
        case 'v':
            puts(version_text);
            printf("Built %s %s, kernel %s, library %s\n", __DATE__, __TIME__, library_version,
                   library_version);
            return PARSE_DONE;
        case 'h':
            puts(version_text);
            puts(syntax_text);
            return PARSE_DONE;
        default:
            invalid = TRUE;
            break;
        }
    }
    if (expected != NULL) return PARSE_MISSING;
    return invalid ? PARSE_INVALID : PARSE_OK;
}

// Loads "dorvel.cfg" and then the defaults file it names into config.
static void load_configuration(void) {
    config = ini_dyn_load(NULL, "dorvel.cfg");
    sys_check(config != NULL);
    // The name lives in the table being loaded into.
    std::string defaults_file = http_config(config, "server:defaults");
    ini_dyn_load(config, defaults_file.c_str());
}

// The command line's value, else the configuration's (copied: the agents
// reload the table in place).
static std::string value_of(const char *given, const char *key) {
    return given != NULL ? given : http_config(config, key);
}

static Bool switched_on(const char *key) {
    return http_config(config, key)[0] == '1';
}

// Quiet mode: nothing reads from or writes to the terminal any more.
static void go_quiet(void) {
    fflush(NULL);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) return;
    for (int fd = 0; fd <= 2; fd++) dup2(null_fd, fd);
    if (null_fd > 2) close(null_fd);
}

static void start_agents(const std::string &pipedef, const std::string &rootdir,
                         const std::string &cgidir, const std::string &ftproot,
                         void (*declare_agents)(void)) {
    // Agents of the caller's first, so that the HTTP agent finds them.
    if (declare_agents != NULL) declare_agents();
    if (switched_on("dktx:enabled")) dvdktx_init();
    if (switched_on("security:admin")) dvadmin_init();
    if (switched_on("server:supervisor")) dvsuper_init();
    dverror_init();
    dvddns_init();
    dvimap_init();
    dvxlog_init();
    dvxssi_init();
    dvxxml_init();
    krnpipe_init(pipedef.c_str());
    krnhttp_init(rootdir.c_str(), cgidir.c_str());
    krnftpc_init(ftproot.c_str());
}

int dorvel_main(int argc, char *argv[], void (*declare_agents)(void)) {
    set_uid_user();

    ARGUMENTS args;
    switch (parse_arguments(argc, argv, &args)) {
    case PARSE_DONE:
        return 0;
    case PARSE_MISSING:
        puts("Argument missing - type 'dorvel -h' for help");
        return 1;
    case PARSE_INVALID:
        puts("Invalid arguments - type 'dorvel -h' for help");
        return 1;
    case PARSE_OK:
        break;
    }
    if (args.workdir != NULL && chdir(args.workdir) != 0) {
        printf("Can't work in '%s' - %s\n", args.workdir, strerror(errno));
        return 1;
    }

    load_configuration();
    std::string rootdir = value_of(args.rootdir, "server:webpages");
    std::string cgidir = value_of(args.cgidir, "server:cgi-bin");
    std::string portbase = value_of(args.portbase, "server:portbase");
    std::string background = value_of(args.background, "server:background");
    std::string ftproot = value_of(args.ftproot, "ftp:root");
    std::string pipedef = http_config(config, "server:pipedef");
    ip_portbase = atoi(portbase.c_str());

    if (args.quiet)
        go_quiet();
    else
        puts(version_text);

    // The original ends inside process_server; the copy returns from it and
    // carries on as the server, already in its working directory, and never
    // passes this test again whatever the configuration says.
    if (background[0] == '1') {
        puts("Moving into the background");
        if (process_server(NULL, NULL, argc, argv, NULL) != 0) {
            puts("Backgrounding failed.  Giving up.");
            sym_delete_table(config);
            config = NULL;
            return 1;
        }
    }

    krn_init();
    server_name = "Dorvel";
    server_version = version_text;
    if (args.trace) krnsock_trace(TRUE);
    start_agents(pipedef, rootdir, cgidir, ftproot, declare_agents);
    krn_exec_full();
    krn_term();

    sym_delete_table(config);
    config = NULL;
    mem_assert();
    return krnhttp_exit_status();
}
