// The log translator's agent: takes the program's arguments one at a time
// and rewrites the client address at the start of every line of each log
// file named into the host name the resolver agent finds for it, writing
// the result beside the input with the extension "hlo". Up to 20 lines
// are looked up at once; the output keeps the order of the input.
#pragma once

// Starts the agent (and the operator and resolver agents) and keeps the
// arguments; 0, also when it runs already, or -1 when it or a service
// agent's thread cannot be made.
int krnhlog_init(int argc, char **argv);
// The program's exit status once the kernel loop has ended: 1 when a log
// file or its output could not be opened or a "-s" address was bad, else 0.
int krnhlog_exit_status(void);
