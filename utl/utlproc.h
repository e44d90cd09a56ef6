// Child processes: CGI, filter and command programs started with their
// standard handles redirected to files, scripts run through the
// interpreter their first line names, polling and ending children, the
// process alarm and the background copy of the server.
//
// Children come from execve of an argument array, in a vfork-style child
// that shares the server's memory until the program runs, or from fork
// when the child takes another identity or is detached; the server's own
// standard handles and current directory are never touched.
#pragma once

#include <sys/types.h>

#include "utl/utllist.h"
#include "utl/utlsymb.h"
#include "utl/utlsyst.h"

typedef pid_t PROCESS;

struct PROCESS_SPEC {
    const char *filename;       // command; split at blanks unless useshell
    const char **argv;          // further arguments (NULL-terminated), or NULL
    const char *path;           // variable naming the search path, or a list; NULL: "PATH"
    const char *shell;          // command shell; NULL: "/bin/sh"
    const char **searchext;     // script extensions tried (NULL-terminated); NULL: "sh"
    Bool searchpath;            // look for the program along the path
    Bool useshell;              // run the command through the shell as one argument
    Bool createdaemon;          // detach the child from the server
    Bool own_group;             // the child leads a process group of its own
    Bool wait;                  // wait for the child to end
    int32_t delay;              // not read here
    const char *rootdir;        // made current in the child first, or NULL
    const char *workdir;        // made current in the child next, or NULL
    int in, out, err;           // child's standard handles; -2 inherits the server's
    int32_t no_handles;         // not read here
    const char **envv;          // environment (NULL-terminated); NULL: the server's
    const SYMBOL_TABLE *envadd; // variables added or replaced, or NULL
    const SYMBOL_TABLE *envrm;  // variables (by symbol name) removed, or NULL
    const char *username;       // identity taken when the server runs as root
    const char *groupname;
    const char *password; // carried, never used
    Bool debug;           // cleared by process_setinfo, not read
    PROCESS pid;          // result: 0 when nothing started
    int returncode;       // result: -1 until waited for, then the exit code
    int error;            // result: 0 or the system error number
};

// Every field 0 or NULL except delay 1000, the handles -2 and no_handles 3.
extern const PROCESS_SPEC process_default;

// The exit code of the last child found ended with a non-zero code.
extern int32_t process_errno;
// Start 16-bit programs in a compatibility mode. There are none on this
// platform: the switch is kept and read by nothing.
extern Bool process_compatible;

// Starts the child *wanted describes: its pid, with its pid,
// returncode and error filled; 0 with its error set on failure.
PROCESS process_create_full(PROCESS_SPEC *wanted);
// Starts `file` with standard input, output (emptied) and error (appended
// to) redirected to the named files (NULL or "": the server's own). The
// pid, or 0 with errno set.
PROCESS process_create(const char *file, const char **argv, const char *workdir, const char *std_in,
                       const char *std_out, const char *std_err, const char **envv, Bool wait);
// Sets the search flag from the command, clears debug and opens the three
// files into the spec's handles. 0, or -1 (none left open) when one fails.
int process_setinfo(PROCESS_SPEC *spec, const char *std_in, const char *std_out, Bool out_replace,
                    const char *std_err, Bool err_replace);
// A descriptor for mode 'r', 'w' (created, emptied) or 'a' (created,
// appended to); -2 for a NULL or empty name; -1, after a line on standard
// error, when the file cannot be opened.
int process_open_io(const char *name, char mode);
// Closes the spec's handles that are open and sets them to -2.
void process_close_io(PROCESS_SPEC *spec);

// 0 running (or stopped), 1 exited with 0, 2 exited with another code
// (kept in process_errno), 3 ended by a signal, -1 not our child or error.
// Never waits; an ended child is reaped.
int process_status(PROCESS pid);
// Termination signal, up to five seconds for the child to end, then the
// kill signal until it has. Returns 0.
int process_kill(PROCESS pid);
// process_kill for a child started with own_group: the signals go to its
// whole group, so that what it started in the background ends with it;
// the kill signal goes to the group also once the child itself has ended.
int process_kill_group(PROCESS pid);
void process_close(PROCESS pid);
// Moves the server into the background: the original flushes its output
// and ends with status 0; the copy, in a session of its own with its
// standard handles on /dev/null, gets 0 and carries on. -1 when no copy can be made. The other arguments are not
// needed: the copy is the running server itself.
int process_server(const char *workdir, const char *logfile, int argc, char *argv[],
                   const char *sswitch[]);
// Points standard input, output and error at /dev/null, after writing out
// what is buffered.
void process_null_handles(void);
// Arms the process alarm signal for the milliseconds given (at least 1),
// replacing any armed before. TRUE.
Bool process_alarm(long delay);
int process_priority(int priority);

// Copies of the text with every blank turned into ESC (0x1B), or back, so
// that a program path with blanks stays one word when a command is split.
// dest NULL gives a new tracked text (NULL when memory runs out); dest may
// be the source itself.
char *process_esc(char *dest, const char *src);
char *process_unesc(char *dest, const char *src);

// The command that runs the script: its interpreter with the interpreter's
// arguments, or the shell, then the script's full name. A static text
// overwritten by the next call; NULL when the script is not found, names
// no usable interpreter and is no command script, or the command is too
// long.
char *redirect_via_interpreter(const char *script, Bool searchpath, const char *path,
                               const char **searchext, const char *shell);
// A new tracked name=value table (free with strtfree): the environment
// (NULL: the server's) with the additions put in and the removals taken
// out. NULL when memory runs out.
char **merge_environment(const char **envv, const SYMBOL_TABLE *envadd, const SYMBOL_TABLE *envrm);

// Argument lists: a ring of tracked argument texts.
struct ARGLIST {
    RING_LINKS links;
};
struct ARGNODE {
    RING_LINKS links;
    char *value;
};
// A new empty list, or NULL.
ARGLIST *arglist_create(void);
// Each returns 0, or -1 when memory runs out (what was added stays).
int arglist_add(ARGLIST *list, const char *text, Bool at_front);
int arglist_add_table(ARGLIST *list, const char *const *table, Bool at_front);
int arglist_add_string(ARGLIST *list, const char *text);
void arglist_remove_first(ARGLIST *list);
// A new tracked NULL-terminated array pointing at the list's texts (valid
// while the list is); free the array alone with mem_free. NULL when memory
// runs out.
char **arglist_to_table(const ARGLIST *list);
void arglist_free(ARGLIST *list);
