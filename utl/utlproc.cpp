#include "utl/utlproc.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "utl/utlstr.h"
#include "utl/utltok.h"

static const char module_name[] = "utlproc";

static constexpr PROCESS_SPEC default_spec() {
    PROCESS_SPEC spec{};
    spec.delay = 1000;
    spec.in = spec.out = spec.err = -2;
    spec.no_handles = 3;
    return spec;
}
const PROCESS_SPEC process_default = default_spec();

int32_t process_errno = 0;
Bool process_compatible = FALSE;

// Extensions tried for a script named without one, and those of command
// scripts, which run through the shell.
static const char *default_ext[] = {"sh", NULL};
static const char *const script_ext[] = {"sh", NULL};
static const char default_shell[] = "/bin/sh";
static const char shell_switch[] = "-c";

enum { ESC = 0x1B };

// The interpreter lookup's result; one line and its end.
static char interpreter_line[FILE_LINE_MAX + 1];

// ---------------------------------------------------------------------------
// Argument lists

ARGLIST *arglist_create(void) {
    auto *list = static_cast<ARGLIST *>(mem_alloc(sizeof(ARGLIST)));
    if (list) list_reset(&list->links);
    return list;
}

static ARGNODE *new_argnode(const char *text) {
    auto *node = static_cast<ARGNODE *>(mem_alloc(sizeof(ARGNODE)));
    if (!node) return NULL;
    node->value = mem_strdup(text);
    if (!node->value) {
        mem_free(node);
        return NULL;
    }
    list_reset(&node->links);
    return node;
}

// Puts a new node for the text after `left`; the node, or NULL.
static ARGNODE *insert_after(void *left, const char *text) {
    ARGNODE *node = new_argnode(text);
    if (node) list_relink(left, node, list_next(left));
    return node;
}

int arglist_add(ARGLIST *list, const char *text, Bool at_front) {
    sys_check(list && text);
    return insert_after(at_front ? (void *)list : list_prev(list), text) ? 0 : -1;
}

int arglist_add_table(ARGLIST *list, const char *const *table, Bool at_front) {
    sys_check(list);
    void *left = at_front ? (void *)list : list_prev(list);
    for (; table && *table; table++) {
        ARGNODE *node = insert_after(left, *table);
        if (!node) return -1;
        left = node;
    }
    return 0;
}

int arglist_add_string(ARGLIST *list, const char *text) {
    sys_check(list);
    TOKEN_LIST words = tok_split(text);
    if (!words) return -1;
    int result = arglist_add_table(list, words, FALSE);
    tok_free(words);
    return result;
}

void arglist_remove_first(ARGLIST *list) {
    sys_check(list);
    if (list_empty(list)) return;
    auto *node = static_cast<ARGNODE *>(list_unlink(list_next(list)));
    mem_free(node->value);
    mem_free(node);
}

char **arglist_to_table(const ARGLIST *list) {
    sys_check(list);
    size_t count = 0;
    for (void *node = list_next(list); node != list; node = list_next(node)) count++;
    auto table = static_cast<char **>(mem_alloc((count + 1) * sizeof(char *)));
    if (!table) return NULL;
    count = 0;
    for (void *node = list_next(list); node != list; node = list_next(node))
        table[count++] = static_cast<ARGNODE *>(node)->value;
    table[count] = NULL;
    return table;
}

void arglist_free(ARGLIST *list) {
    if (!list) return;
    while (!list_empty(list)) arglist_remove_first(list);
    mem_free(list);
}

static const char *first_argument(const ARGLIST *list) {
    return list_empty(list) ? NULL : static_cast<ARGNODE *>(list_next(list))->value;
}

// ---------------------------------------------------------------------------
// Blanks in program paths

static char *swap_chars(char *dest, const char *src, char from, char to) {
    sys_check(src);
    if (!dest) {
        dest = mem_strdup(src);
        if (!dest) return NULL;
    } else if (dest != src) {
        memmove(dest, src, strlen(src) + 1);
    }
    for (char *scan = dest; *scan; scan++)
        if (*scan == from) *scan = to;
    return dest;
}

char *process_esc(char *dest, const char *src) {
    return swap_chars(dest, src, ' ', ESC);
}

char *process_unesc(char *dest, const char *src) {
    return swap_chars(dest, src, ESC, ' ');
}

// ---------------------------------------------------------------------------
// Finding programs and interpreters

// A regular file we may execute.
static bool runnable(const char *name) {
    struct stat info;
    return stat(name, &info) == 0 && S_ISREG(info.st_mode) && access(name, X_OK) == 0;
}

// The full name the name is found under: as given, then, for a name
// without "/", along the path when one is given. A copy; empty when none.
static std::string locate(const char *name, const char *path) {
    const char *found = file_where('r', NULL, name, NULL);
    if (!found && path && !strchr(name, '/')) found = file_where('r', path, name, NULL);
    return found ? std::string(found) : std::string();
}

// TRUE when the name is a program by itself, not a script to interpret.
static bool is_program(const char *name, const char *path) {
    std::string found = locate(name, path);
    return !found.empty() && runnable(found.c_str());
}

// How a script is run: the program, its own arguments, then the script.
struct INTERPRETER {
    std::string program;
    std::string arguments;
    std::string script;
};

// The text after an interpreter mark at the start of the line, or NULL.
static char *interpreter_text(char *line) {
    if (strncmp(line, "#!", 2) == 0) return line + 2;
    if (strncmp(line, "/*!", 3) == 0) {
        char *end = strstr(line + 3, "*/");
        if (end) *end = '\0';
        return line + 3;
    }
    if (lexncmp(line, "EXTPROC", 7) == 0) return line + 7;
    return NULL;
}

// TRUE when the name's extension (after its last "." in the last
// component) is one of the command-script extensions, in any case.
static bool is_command_script(const std::string &name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return false;
    for (const char *const *ext = script_ext; *ext; ext++)
        if (lexcmp(name.c_str() + dot + 1, *ext) == 0) return true;
    return false;
}

// Works out how to run the script: 0, ENOENT when it is not found or has
// neither a usable interpreter nor a command-script extension, E2BIG when
// its first line is longer than a line.
static int find_interpreter(const char *script, Bool searchpath, const char *path,
                            const char **searchext, const char *shell, INTERPRETER &result) {
    if (strlen(script) > FILE_LINE_MAX) return ENOENT;
    const char *where = searchpath ? (path ? path : "PATH") : NULL;
    char *name = process_unesc(NULL, script);
    if (!name) return ENOMEM;
    const char *found = file_where('r', where, name, NULL);
    if (!found) found = file_where_ext('r', where, name, searchext ? searchext : default_ext);
    mem_free(name);
    if (!found) return ENOENT;
    result.script = found;

    char line[FILE_LINE_MAX + 1] = "";
    FILE *stream = file_open(result.script.c_str(), 'r');
    if (stream) {
        if (!file_read(stream, line)) line[0] = '\0';
        file_close(stream);
    }
    strconvch(line, '\\', '/');

    bool cut = strlen(line) >= FILE_LINE_MAX;
    char *text = interpreter_text(line);
    // An interpreter line cut short would run something else.
    if (text && cut) return E2BIG;
    if (text) {
        TOKEN_LIST words = tok_split(text);
        if (!words) return ENOMEM;
        if (words[0]) {
            const char *base = strrchr(words[0], '/');
            base = base ? base + 1 : words[0];
            bool usable = true;
            if (is_program(words[0], "PATH"))
                result.program = words[0];
            else if (*base && is_program(base, "PATH"))
                result.program = base;
            else
                usable = false;
            if (usable) {
                result.arguments.clear();
                for (char **word = words + 1; *word; word++) {
                    if (!result.arguments.empty()) result.arguments += ' ';
                    result.arguments += *word;
                }
            }
            tok_free(words);
            if (usable) return 0;
        } else {
            tok_free(words);
        }
    }
    if (is_command_script(result.script)) {
        result.program = shell;
        result.arguments.clear();
        return 0;
    }
    return ENOENT;
}

char *redirect_via_interpreter(const char *script, Bool searchpath, const char *path,
                               const char **searchext, const char *shell) {
    sys_check(script);
    INTERPRETER interpreter;
    if (find_interpreter(script, searchpath, path, searchext, shell ? shell : default_shell,
                         interpreter) != 0)
        return NULL;
    int length = snprintf(interpreter_line, sizeof interpreter_line, "%s%s%s %s",
                          interpreter.program.c_str(), interpreter.arguments.empty() ? "" : " ",
                          interpreter.arguments.c_str(), interpreter.script.c_str());
    // A command cut short would run something else.
    if (length < 0 || (size_t)length >= sizeof interpreter_line) return NULL;
    return interpreter_line;
}

// ---------------------------------------------------------------------------
// Environment

char **merge_environment(const char **envv, const SYMBOL_TABLE *envadd, const SYMBOL_TABLE *envrm) {
    SYMBOL_TABLE *table = strt2symb(const_cast<char **>(envv ? envv : (const char **)environ));
    if (!table) return NULL;
    bool ok = true;
    if (envadd) {
        for (SYMBOL_ENTRY *symbol = envadd->symbols; ok && symbol; symbol = symbol->next)
            ok = sym_assume_symbol(table, symbol->name, symbol->value) != NULL;
    }
    if (ok && envrm) {
        for (SYMBOL_ENTRY *symbol = envrm->symbols; symbol; symbol = symbol->next) {
            SYMBOL_ENTRY *found;
            while ((found = sym_lookup_symbol(table, symbol->name)) != NULL)
                sym_delete_symbol(table, found);
        }
    }
    char **result = ok ? symb2strt(table) : NULL;
    sym_delete_table(table);
    return result;
}

// ---------------------------------------------------------------------------
// Redirection files

int process_open_io(const char *name, char mode) {
    if (!name || !*name) return -2;
    sys_check(mode == 'r' || mode == 'w' || mode == 'a');
    int flags = mode == 'r'   ? O_RDONLY
                : mode == 'w' ? O_WRONLY | O_CREAT | O_TRUNC
                              : O_WRONLY | O_CREAT | O_APPEND;
    int handle = open(name, flags | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (handle < 0) perror("Error opening redirection stream");
    return handle < 0 ? -1 : handle;
}

void process_close_io(PROCESS_SPEC *spec) {
    sys_check(spec);
    for (int *handle : {&spec->in, &spec->out, &spec->err}) {
        if (*handle >= 0) close(*handle);
        *handle = -2;
    }
}

// TRUE unless the command's first word holds a "/".
static Bool command_needs_search(const char *command) {
    if (!command) return FALSE;
    const char *scan = command;
    while (*scan && isspace((unsigned char)*scan)) scan++;
    while (*scan && !isspace((unsigned char)*scan)) {
        if (*scan == '/') return FALSE;
        scan++;
    }
    return TRUE;
}

int process_setinfo(PROCESS_SPEC *spec, const char *std_in, const char *std_out, Bool out_replace,
                    const char *std_err, Bool err_replace) {
    sys_check(spec);
    spec->searchpath = command_needs_search(spec->filename);
    spec->debug = FALSE;
    spec->in = process_open_io(std_in, 'r');
    spec->out = spec->in == -1 ? -1 : process_open_io(std_out, out_replace ? 'w' : 'a');
    spec->err = spec->out == -1 ? -1 : process_open_io(std_err, err_replace ? 'w' : 'a');
    if (spec->err != -1) return 0;
    int saved = errno;
    process_close_io(spec);
    errno = saved;
    return -1;
}

// ---------------------------------------------------------------------------
// Starting a child

namespace {

// The identity a child takes before it runs its program.
struct IDENTITY {
    bool active = false;
    bool change_user = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// What the child sends back on the report pipe: the real child's pid from
// the detaching step, or the error that stopped it; nothing once the
// program runs.
struct REPORT {
    int32_t kind;
    int32_t value;
};
enum { REPORT_PID = 'P', REPORT_ERROR = 'E' };

struct START {
    const PROCESS_SPEC *wanted; // what the caller asked for
    const char *program;
    char **argv;
    char **envp;
    const char *trace;
    size_t trace_size;
    IDENTITY identity;
    uint64_t ignored = ~0ULL; // signals the server ignores, bit n-1 for signal n
};

// The signals the process ignores, from its status in /proc; all of them
// when that cannot be read. A program inherits only these of the server's
// dispositions, since starting it puts every caught signal back to its
// default: one read here spares the child a system call per signal.
uint64_t ignored_signals(void) {
    char text[4096];
    const int handle = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    ssize_t size = -1;
    if (handle >= 0) {
        do size = read(handle, text, sizeof text - 1);
        while (size < 0 && errno == EINTR);
        close(handle);
    }
    if (size <= 0) return ~0ULL;
    text[size] = '\0';
    static const char field[] = "\nSigIgn:";
    const char *at = strstr(text, field);
    if (at == NULL) return ~0ULL;
    char *end = NULL;
    const unsigned long long mask = strtoull(at + sizeof field - 1, &end, 16);
    return end != at + sizeof field - 1 && (*end == '\n' || *end == '\0') ? mask : ~0ULL;
}

void send_report(int report, int32_t kind, int32_t value) {
    REPORT message = {kind, value};
    ssize_t written;
    do written = write(report, &message, sizeof message);
    while (written < 0 && errno == EINTR);
}

[[noreturn]] void child_failed(int report, int error) {
    send_report(report, REPORT_ERROR, error);
    _exit(127);
}

void close_above_2(int report) {
    // The report pipe closes itself when the program starts.
    if ((report == 3 || close_range(3, (unsigned)report - 1, 0) == 0) &&
        close_range((unsigned)report + 1, ~0U, 0) == 0)
        return;
    struct rlimit limit;
    int top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                  ? (int)limit.rlim_cur
                  : 65536;
    for (int handle = 3; handle < top; handle++)
        if (handle != report) close(handle);
}

// In the new process, until the program runs: only system calls that are
// safe after fork and touch nothing of the server's memory but errno, since
// the child may share it.
[[noreturn]] void run_child(const START &start, int report) {
    const PROCESS_SPEC *wanted = start.wanted;
    if (report <= 2) {
        report = fcntl(report, F_DUPFD_CLOEXEC, 3);
        if (report < 0) _exit(127);
    }

    // Each handle is first moved above 2, so that one handle may feed two
    // standard handles or sit where another goes.
    int handles[3] = {wanted->in, wanted->out, wanted->err};
    int moved[3];
    for (int index = 0; index < 3; index++) {
        moved[index] = handles[index] < 0 ? -1 : fcntl(handles[index], F_DUPFD_CLOEXEC, 3);
        if (handles[index] >= 0 && moved[index] < 0) child_failed(report, errno);
    }
    for (int index = 0; index < 3; index++)
        if (moved[index] >= 0 && dup2(moved[index], index) < 0) child_failed(report, errno);

    if (wanted->own_group && setpgid(0, 0) < 0) child_failed(report, errno);
    if (wanted->rootdir && *wanted->rootdir && chdir(wanted->rootdir) < 0) child_failed(report, errno);
    if (wanted->workdir && *wanted->workdir && chdir(wanted->workdir) < 0) child_failed(report, errno);

    close_above_2(report);

    // The C library refuses to touch the two real-time signals it keeps for
    // itself, yet a parent may have left them ignored (make does), so every
    // ignored signal is reset through the system call itself.
    struct {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)(void);
        uint64_t mask;
    } action = {SIG_DFL, 0, NULL, 0};
    for (int sig = 1; sig < NSIG && sig <= 64; sig++)
        if (start.ignored & (1ULL << (sig - 1)))
            syscall(SYS_rt_sigaction, sig, &action, NULL, sizeof action.mask);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);

    const IDENTITY &identity = start.identity;
    if (identity.active) {
        if (setgroups(identity.groups.size(), identity.groups.data()) < 0 ||
            setgid(identity.gid) < 0 || (identity.change_user && setuid(identity.uid) < 0))
            child_failed(report, errno);
    }

    // The trace goes to the child's own error file.
    for (size_t done = 0; done < start.trace_size;) {
        ssize_t written = write(2, start.trace + done, start.trace_size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done += (size_t)written;
    }

    execve(start.program, start.argv, start.envp);
    child_failed(report, errno);
}

// What a child sharing the server's memory starts from.
struct SHARED_START {
    const START *start;
    int report;
};

int run_shared_child(void *argument) {
    const auto *shared = static_cast<const SHARED_START *>(argument);
    run_child(*shared->start, shared->report);
}

// The stack of a child that shares the server's memory: it only sets its
// handles, directories and signals up before the program replaces it.
enum { SHARED_STACK_SIZE = 64 * 1024 };

// A vfork-style child: it shares the server's memory, and the server waits
// until the program runs or the child ends, so no page table is copied.
// The server's signals are all held back, so none of its handlers runs on
// the borrowed stack. Not for a child that takes another identity: the C
// library's identity calls act on every thread of the process they think
// they are in.
pid_t start_shared(const START &start, int report) {
    alignas(16) char stack[SHARED_STACK_SIZE];
    SHARED_START shared = {&start, report};
    pid_t child =
        clone(run_shared_child, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &shared);
#if defined(__SANITIZE_ADDRESS__)
    // The child's frames marked parts of the borrowed stack as redzones in
    // the sanitizer's shadow, and never returned to clear them.
    __asan_unpoison_memory_region(stack, sizeof stack);
#endif
    return child;
}

// Starts the child; 0 with its pid, or the error.
int start_child(const START &start, PROCESS *pid) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0) return errno;

    // No handler of the server may run in the child before the program.
    sigset_t all, saved;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &saved);
    const bool shared = !start.identity.active && !start.wanted->createdaemon;
    pid_t child = shared ? start_shared(start, report[1]) : fork();
    if (child == 0) {
        close(report[0]);
        if (start.wanted->createdaemon) {
            // Detached: a new session, and a child the server never waits for.
            setsid();
            pid_t detached = fork();
            if (detached < 0) child_failed(report[1], errno);
            if (detached == 0) run_child(start, report[1]);
            send_report(report[1], REPORT_PID, detached);
            _exit(0);
        }
        run_child(start, report[1]);
    }
    int fork_error = errno;
    // Set on both sides, so that the group exists before either goes on;
    // a child sharing the server's memory has set it already, as the
    // server waited until the program ran.
    if (child > 0 && !shared && start.wanted->own_group && !start.wanted->createdaemon)
        setpgid(child, child);
    sigprocmask(SIG_SETMASK, &saved, NULL);
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        return fork_error;
    }

    pid_t started = child;
    int error = 0;
    for (;;) {
        REPORT message;
        ssize_t got = read(report[0], &message, sizeof message);
        if (got < 0 && errno == EINTR) continue;
        if (got != (ssize_t)sizeof message) break; // end: the program runs
        if (message.kind == REPORT_PID)
            started = message.value;
        else
            error = message.value;
    }
    close(report[0]);

    if (error || start.wanted->createdaemon) {
        while (waitpid(child, NULL, 0) < 0 && errno == EINTR) {
        }
    }
    if (error) return error;
    *pid = started;
    return 0;
}

// Looks up the identity named by the spec when the server runs as root.
// EPERM when the database does not know the user or group.
int resolve_identity(const PROCESS_SPEC *spec, IDENTITY &identity) {
    bool user = spec->username && *spec->username;
    bool group = spec->groupname && *spec->groupname;
    if (geteuid() != 0 || (!user && !group)) return 0;

    if (group) {
        struct group *entry = getgrnam(spec->groupname);
        if (!entry) return EPERM;
        identity.gid = entry->gr_gid;
        identity.groups.assign(1, entry->gr_gid);
    }
    if (user) {
        struct passwd *entry = getpwnam(spec->username);
        if (!entry) return EPERM;
        identity.uid = entry->pw_uid;
        if (!group) identity.gid = entry->pw_gid;
        std::string name = entry->pw_name;
        int count = 16;
        identity.groups.resize((size_t)count);
        while (getgrouplist(name.c_str(), identity.gid, identity.groups.data(), &count) < 0)
            identity.groups.resize((size_t)count + 16);
        identity.groups.resize((size_t)count);
        identity.change_user = true;
    }
    identity.active = true;
    return 0;
}

// "About to run: (program) [arg] ... " and a newline, as a tracked text.
char *make_trace(const char *program, char **argv, size_t *size) {
    size_t room = 17 + strlen(program) + 2;
    for (char **arg = argv; *arg; arg++) room += strlen(*arg) + 3;
    auto text = static_cast<char *>(mem_alloc(room));
    if (!text) return NULL;
    size_t length = (size_t)snprintf(text, room, "About to run: (%s) ", program);
    for (char **arg = argv; *arg; arg++)
        length += (size_t)snprintf(text + length, room - length, "[%s] ", *arg);
    length += (size_t)snprintf(text + length, room - length, "\n");
    *size = length;
    return text;
}

// Fills the argument list and finds the program to start: 0, or the error.
int build_arguments(const PROCESS_SPEC *spec, ARGLIST *args, const char *path, const char *shell,
                    std::string &program) {
    const char *name;
    bool search = spec->searchpath;
    std::string found; // the program itself, once it is known
    if (spec->useshell) {
        if (arglist_add(args, shell, FALSE) || arglist_add(args, shell_switch, FALSE) ||
            arglist_add(args, spec->filename, FALSE))
            return ENOMEM;
        search = true;
    } else {
        if (arglist_add_string(args, spec->filename)) return ENOMEM;
        if (list_empty(args)) return ENOENT;
        char *first = static_cast<ARGNODE *>(list_next(args))->value;
        process_unesc(first, first);
        found = locate(first, spec->searchpath ? path : NULL);
        if (found.empty() || !runnable(found.c_str())) {
            found.clear();
            INTERPRETER interpreter;
            int error = find_interpreter(first, spec->searchpath, path, spec->searchext, shell,
                                         interpreter);
            if (error) return error;
            // The script's name gives way to the interpreter, its
            // arguments and the script's full name, each one argument.
            arglist_remove_first(args);
            TOKEN_LIST words = tok_split(interpreter.arguments.c_str());
            if (!words) return ENOMEM;
            const char *head[] = {interpreter.program.c_str(), NULL};
            const char *tail[] = {interpreter.script.c_str(), NULL};
            bool failed = arglist_add_table(args, tail, TRUE) ||
                          arglist_add_table(args, words, TRUE) ||
                          arglist_add_table(args, head, TRUE);
            tok_free(words);
            if (failed) return ENOMEM;
            search = true;
        }
    }
    if (spec->argv && arglist_add_table(args, spec->argv, FALSE)) return ENOMEM;
    name = first_argument(args);

    if (found.empty()) {
        found = locate(name, search ? path : NULL);
        if (found.empty()) return ENOENT;
        if (!runnable(found.c_str())) return EACCES;
    }
    program = found;
    return 0;
}

} // namespace

PROCESS process_create_full(PROCESS_SPEC *wanted) {
    sys_check(wanted);
    sys_check(wanted->filename);
    wanted->pid = 0;
    wanted->error = 0;
    wanted->returncode = -1;
    const char *path = wanted->path ? wanted->path : "PATH";
    const char *shell = wanted->shell ? wanted->shell : default_shell;

    START start;
    start.wanted = wanted;
    std::string program;
    char **merged = NULL;
    char *trace = NULL;
    PROCESS pid = 0;
    int error = 0;

    start.argv = NULL;
    ARGLIST *args = arglist_create();
    if (!args) error = ENOMEM;
    if (!error) error = build_arguments(wanted, args, path, shell, program);
    if (!error && (wanted->envadd || wanted->envrm)) {
        errno = 0;
        merged = merge_environment(wanted->envv, wanted->envadd, wanted->envrm);
        if (!merged) error = errno ? errno : ENOMEM;
    }
    if (!error) error = resolve_identity(wanted, start.identity);
    if (!error && !(start.argv = arglist_to_table(args))) error = ENOMEM;
    if (!error && !(trace = make_trace(program.c_str(), start.argv, &start.trace_size)))
        error = ENOMEM;
    if (!error) {
        start.ignored = ignored_signals();
        start.program = program.c_str();
        start.envp =
            merged ? merged : const_cast<char **>(wanted->envv ? wanted->envv : (const char **)environ);
        start.trace = trace;
        error = start_child(start, &pid);
    }
    if (!error && wanted->wait && !wanted->createdaemon) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        wanted->returncode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    mem_free(trace);
    mem_free(start.argv);
    if (merged) strtfree(merged);
    arglist_free(args);
    wanted->error = error;
    wanted->pid = error ? 0 : pid;
    return wanted->pid;
}

PROCESS process_create(const char *file, const char **argv, const char *workdir, const char *std_in,
                       const char *std_out, const char *std_err, const char **envv, Bool wait) {
    PROCESS_SPEC spec = process_default;
    spec.filename = file;
    spec.argv = argv;
    spec.workdir = workdir;
    spec.envv = envv;
    spec.wait = wait;
    if (process_setinfo(&spec, std_in, std_out, TRUE, std_err, FALSE) < 0) return 0;
    PROCESS pid = process_create_full(&spec);
    process_close_io(&spec);
    errno = spec.error;
    return pid;
}

// ---------------------------------------------------------------------------
// Watching and ending children

int process_status(PROCESS pid) {
    if (pid <= 0) return -1; // waitpid would take any child
    int status;
    pid_t got;
    do got = waitpid(pid, &status, WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got == 0) return 0;
    if (got < 0) return -1;
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return 1;
        process_errno = WEXITSTATUS(status);
        return 2;
    }
    return WIFSIGNALED(status) ? 3 : 0;
}

static long elapsed_ms(const struct timespec &since) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

// Checks in short steps until the child has ended (or is no child of
// ours); FALSE when it still runs after `limit` ms (negative: no limit).
static bool await_end(PROCESS pid, long limit) {
    struct timespec since;
    clock_gettime(CLOCK_MONOTONIC, &since);
    long step = 1; // ms, growing to 100
    for (;;) {
        if (process_status(pid) != 0) return true;
        long left = limit < 0 ? step : limit - elapsed_ms(since);
        if (left <= 0) return false;
        long pause = step < left ? step : left;
        struct timespec delay = {pause / 1000, (pause % 1000) * 1000000};
        nanosleep(&delay, NULL);
        if (step < 100) step = step * 2 > 100 ? 100 : step * 2;
    }
}

int process_kill(PROCESS pid) {
    sys_check(pid > 0); // a negative pid would signal a whole group
    kill(pid, SIGTERM);
    kill(pid, SIGCONT); // a stopped child could not act on it
    if (!await_end(pid, 5000)) {
        kill(pid, SIGKILL);
        await_end(pid, -1);
    }
    return 0;
}

int process_kill_group(PROCESS pid) {
    sys_check(pid > 0);
    // The child itself too, should it lead no group.
    for (const int sig : {SIGTERM, SIGCONT}) {
        kill(-pid, sig);
        kill(pid, sig);
    }
    const bool ended = await_end(pid, 5000);
    kill(-pid, SIGKILL); // what is left of the group
    if (!ended) await_end(pid, -1);
    return 0;
}

void process_close(PROCESS) {}

// ---------------------------------------------------------------------------
// Server process

int process_server(const char *, const char *, int, char *[], const char *[]) {
    // Nothing buffered may be written twice.
    fflush(NULL);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid > 0) _exit(0);
    setsid();
    // Away from the terminal: the shell that started the server gets no
    // more of its output, and a terminal that closes does not end it.
    process_null_handles();
    return 0;
}

void process_null_handles(void) {
    fflush(NULL);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) return;
    for (int fd = 0; fd <= 2; fd++) dup2(null_fd, fd);
    if (null_fd > 2) close(null_fd);
}

Bool process_alarm(long delay) {
    if (delay < 1) delay = 1;
    struct itimerval timer;
    memset(&timer, 0, sizeof timer);
    timer.it_value.tv_sec = delay / 1000;
    timer.it_value.tv_usec = (delay % 1000) * 1000;
    setitimer(ITIMER_REAL, &timer, NULL);
    return TRUE;
}

int process_priority(int) {
    return 0;
}
