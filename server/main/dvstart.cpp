// dorvel's start-up: reads the command line and the configuration, may move
// into the background, starts every agent and runs the kernel until they
// have ended. The program's main is only a call to it.
#include "server/main/dvstart.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "console/dvadmin.h"
#include "dorvel_version.h"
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

static const char version_text[] = "Dorvel v" DORVEL_VERSION " - web server with FTP";
static const char library_version[] = DORVEL_VERSION;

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

// Loads "dorvel.cfg" and then the defaults file it names into config, and
// makes its settings record; FALSE when there is no memory for that.
static Bool load_configuration(void) {
    config = http_load_global_table(NULL);
    sys_check(config != NULL);
    return http_settings_reload() == 0 ? TRUE : FALSE;
}

// The command line's value, else the setting's (copied: the agents make the
// record anew when they reload).
static std::string value_of(const char *given, const char *setting) {
    return given != NULL ? given : setting;
}

// What the agents that take arguments start with.
struct START_VALUES {
    std::string pipedef, rootdir, cgidir, ftproot;
};

// One of the server's agents: its name, its start-up, and the setting that
// enables it (NULL: it always starts).
struct SERVER_AGENT {
    const char *name;
    int (*start)(const START_VALUES &values);
    bool (*enabled_by)(const HTTP_SETTINGS &settings);
};

template <int (*init)(void)> static int start_plain(const START_VALUES &) {
    return init();
}

// The web server starts before FTP: its master runs first, so its hosts
// have opened their logs when FTP's open theirs, and a fatal start-up
// error of its own ends the program before the FTP port opens.
static const SERVER_AGENT server_agents[] = {
    {"dvdktx", start_plain<dvdktx_init>, [](const HTTP_SETTINGS &s) { return s.dktx.enabled; }},
    {"dvadmin", start_plain<dvadmin_init>,
     [](const HTTP_SETTINGS &s) { return s.security.admin; }},
    {"dvsuper", start_plain<dvsuper_init>,
     [](const HTTP_SETTINGS &s) { return s.server.supervisor; }},
    {"dverror", start_plain<dverror_init>, NULL},
    {"dvddns", start_plain<dvddns_init>, NULL},
    {"dvimap", start_plain<dvimap_init>, NULL},
    {"dvxlog", start_plain<dvxlog_init>, NULL},
    {"dvxssi", start_plain<dvxssi_init>, NULL},
    {"dvxxml", start_plain<dvxxml_init>, NULL},
    {"krnpipe", [](const START_VALUES &v) { return krnpipe_init(v.pipedef.c_str()); }, NULL},
    {"krnhttp",
     [](const START_VALUES &v) { return krnhttp_init(v.rootdir.c_str(), v.cgidir.c_str()); }, NULL},
    {"krnftpc", [](const START_VALUES &v) { return krnftpc_init(v.ftproot.c_str()); }, NULL},
};

// TRUE when the agent started; otherwise the console says so.
// Every connection holds a descriptor: the server may take as many as the
// system lets it, not only the soft limit it was started with.
static void raise_descriptor_limit(void) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

static Bool started(const char *name, int result) {
    if (result == 0) return TRUE;
    printf("%s: could not start\n", name);
    return FALSE;
}

// Starts the caller's agents, then the server's that are enabled, up to
// the first that cannot start; FALSE when there was one.
static Bool start_agents(const START_VALUES &values, const DORVEL_AGENT *caller_agents) {
    for (const DORVEL_AGENT *agent = caller_agents; agent && agent->name; agent++)
        if (!started(agent->name, agent->start())) return FALSE;
    for (const SERVER_AGENT &agent : server_agents) {
        if (agent.enabled_by != NULL && !agent.enabled_by(*global_settings)) continue;
        if (!started(agent.name, agent.start(values))) return FALSE;
    }
    return TRUE;
}

int dorvel_main(int argc, char *argv[], const DORVEL_AGENT *caller_agents) {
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

    if (!load_configuration()) {
        puts("Not enough memory to start");
        http_term();
        sym_delete_table(config);
        config = NULL;
        return 1;
    }
    const HTTP_SETTINGS &settings = *global_settings;
    const START_VALUES values = {
        .pipedef = settings.server.pipedef,
        .rootdir = value_of(args.rootdir, settings.server.webpages),
        .cgidir = value_of(args.cgidir, settings.server.cgi_bin),
        .ftproot = value_of(args.ftproot, settings.ftp.root),
    };
    ip_portbase = args.portbase ? atoi(args.portbase) : static_cast<int>(settings.server.portbase);
    const bool background = args.background ? args.background[0] == '1' : settings.server.background;

    if (args.quiet)
        process_null_handles(); // nothing reads from or writes to the terminal any more
    else
        puts(version_text);

    // The original ends inside process_server; the copy returns from it and
    // carries on as the server, already in its working directory, and never
    // passes this test again whatever the configuration says.
    if (background) {
        puts("Moving into the background");
        if (process_server(NULL, NULL, argc, argv, NULL) != 0) {
            puts("Backgrounding failed.  Giving up.");
            http_term();
            sym_delete_table(config);
            config = NULL;
            return 1;
        }
    }

    raise_descriptor_limit();
    krn_init();
    server_name = "Dorvel";
    server_version = version_text;
    if (args.trace) krnsock_trace(TRUE);
    // Ports open only once the kernel runs, so an agent that cannot start
    // ends the program before any is opened.
    const Bool ready = start_agents(values, caller_agents);
    if (ready) krn_exec_full();
    krn_term();

    // The HTTP agent's end releases the library's tables that the look-ups
    // here loaded; without that end, this does.
    http_term();
    sym_delete_table(config);
    config = NULL;
    mem_assert();
    return ready ? krnhttp_exit_status() : 1;
}
