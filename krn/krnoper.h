// The operator agent: turns the texts of every agent, and of the kernel
// itself, into console lines and, once the server log's thread is named,
// into lines of the server log.
#pragma once

// Starts the agent unless it runs already; 0, or -1 when it cannot be declared.
int krnoper_init(void);
