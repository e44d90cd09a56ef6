// Child watches: an agent hears at once when a child process it started
// ends, instead of looking at the child on a timer. The child-end signal
// writes to the kernel's wake-up pipe, so that a wait for sockets ends, and
// the next delivery pass sends each watcher of an ended child its event.
// The child is not reaped here: its owner still learns how it ended from
// process_status.
#pragma once

#include <sys/types.h>

#include "krn/krnlib.h"

// The event a watch sends when none is named: no body, no sender.
inline constexpr char CHILD_END[] = "CHILD_END";

// Sends the event to the queue once the child has ended (at the next pass
// when it has already), then forgets the watch; a second watch of the same
// child replaces the first. 0, or -1 when the kernel is not initialised or
// memory runs out.
int child_watch(pid_t pid, const QUEUE_ID *qid, const char *event);
// Forgets the watch of the child, if there is one.
void child_unwatch(pid_t pid);
