// The server-side include agent: pages whose directives are worked out and
// replaced by their results.
//
// Thread "main" (the master) hands each "WSX_REQUEST" to a file thread of
// its own and is ready for the next at once. A file thread (and, for each
// "include", an include thread) reads its file whole, cuts out the
// directives, applies the "config" ones and starts a directive thread for
// each other; it waits for them under the "ssi:timeout" alarm and puts its
// text together from what they left. Text work lives in dvxssi_text.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "krn/krnlib.h"
#include "utl/utlini.h"
#include "utl/utlproc.h"
#include "utl/utlsymb.h"

struct HTTP_SETTINGS;
struct KRN_WSX_REQUEST_RECORD;

// Bytes of a key of the open-files table: device and inode in hexadecimal.
enum { SSI_OPEN_KEY = 40 };

// One directive of a file.
struct SSI_COMMAND {
    char *name;      // owned copy of the text from behind "<!--#" to "-->", cut at its first blank
    char *arguments; // the rest of that copy behind the blank, or NULL
    size_t start;    // offset of its "<!--#" in the file text
    size_t end;      // offset just behind its "-->"
    char *result;    // owned, or NULL until its thread stores one
    size_t result_length;
};

// What every thread of one request shares: held by each (references), freed
// by the last. config directives change the three texts for what is worked
// out after them.
struct SSI_REQUEST {
    int references;
    KRN_WSX_REQUEST_RECORD *record;
    SYMBOL_TABLE *symbols;         // the request's CGI variables
    CONFIG_TABLE *config;          // the host's configuration, as the request carried it (read
                                   // from the record when first needed: see ssi_config)
    const HTTP_SETTINGS *settings; // its record, with the built-in defaults behind it
    SYMBOL_TABLE *open_files;      // the files being read along the request, by device and inode
    SYMBOL_TABLE *examined;        // what stat said of each file looked at, by name (data: SSI_FACTS)
    char *errmsg;
    char *timefmt;
    char *sizefmt;
};

// A waiting thread's directives, held by it and by each of its directive
// threads; answered once the waiting thread has taken the results.
struct SSI_LIST {
    int references;
    Bool answered;
    size_t count;
    SSI_COMMAND *commands;
};

// What stat said of a file: its size (-1 when it could not be examined)
// and the time it was last changed (0 then).
struct SSI_FACTS {
    int64_t size;
    time_t modified;
};

// The context block of every thread of the agent.
struct DVXSSI_TCB {
    int16_t kind;         // the event its end dispatches on: master, file, include or command
    SSI_REQUEST *request; // held
    QUEUE_ID reply;       // the HTTP client (file thread) or the creating thread
    char *result;         // the assembled text
    size_t result_length;
    char *text;       // the file read whole, NUL-terminated
    size_t length;    // bytes read
    int handle;       // the file while it is open, else -1
    char *file_name;  // owned: the file this thread reads, or the directive's target
    char *url;        // owned: the URL path file_name stands for, the name messages give
    char listed[SSI_OPEN_KEY]; // the key under which this thread put its file into open_files,
                               // or ""
    int64_t measured;          // the plain file's size fstat gave when it was opened, or -1
    SSI_LIST *list;   // held: its own directives
    SSI_LIST *parent; // held: the list of the directive it works out
    size_t index;     // that directive in parent
    int pending;      // directive threads not yet ended
    Bool alarm_set;
    PROCESS process; // exec's child, 0 when none
    char *output;    // exec's output file
};

// Starts the agent unless it runs already; 0, or -1 when it cannot be set up.
int dvxssi_init(void);

// How the agent makes its threads; tests replace it to see a refusal.
extern THREAD *(*dvxssi_thread_create)(const char *agent_name, const char *thread_name);
