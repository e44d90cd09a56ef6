// What the server-side include agent's files share. The files and their
// areas:
//   dvxssi.cpp      start-up, the master, file and include threads: reading,
//                   starting directive threads, waiting, assembly, replies
//                   and the end of every thread
//   dvxssi_cmd.cpp  the directives: config, echo, fsize, flastmod, the file
//                   names they give, exec and its child, their errors
//   dvxssi_text.cpp the text work, apart from the kernel
#pragma once

#include <string>

#include "krn/krnlib.h"
#include "server/dvxssi.h"

namespace dvxssi {

extern QUEUE_ID timeq; // the timer agent's thread
extern QUEUE_ID operq; // the operator agent's thread

inline DVXSSI_TCB *context(THREAD *thread) {
    return static_cast<DVXSSI_TCB *>(thread->tcb);
}

// The directive a directive or include thread works out; NULL for others.
SSI_COMMAND *current_command(const DVXSSI_TCB *tcb);
// Keeps the text as the thread's error and raises the event.
void fail(const std::string &text, int16_t event);
// The directive's result becomes a copy of the text (none when empty); a
// NULL command takes nothing.
void store_text(SSI_COMMAND *command, const std::string &text);
// The message for an error through the request's "ssi:errmsg", stored as
// the directive's result, with its console line.
void store_error(SSI_COMMAND *command, const SSI_REQUEST *request, const std::string &text);
inline void store_result(const DVXSSI_TCB *tcb, const std::string &text) {
    store_text(current_command(tcb), text);
}
// The request's configuration table, read from its record when first
// asked for (most pages never need it); NULL when memory runs out.
CONFIG_TABLE *ssi_config(SSI_REQUEST *request);
// What stat says of the named file, asked once per request: an fsize, a
// flastmod and a LAST_MODIFIED of one file, and the include that read it,
// share one look. A file's facts within a request are those of the first look.
SSI_FACTS ssi_facts(SSI_REQUEST *request, const char *name);
// Ends the thread's child, if any, and deletes its output file (kept when
// "cgi:debug" begins with "1").
void release_child(DVXSSI_TCB *tcb);

} // namespace dvxssi
