// dorvel's start-up, shared by the program and by test programs that run
// the whole server with agents of their own beside it.
#pragma once

// An agent of the caller's: its name, as the console shows it, and its
// start-up function, which returns 0, or -1 when the agent cannot start.
struct DORVEL_AGENT {
    const char *name;
    int (*start)(void);
};

// Everything dorvel does from the command line to its exit status.
// caller_agents (may be NULL) is a table of the caller's agents ended by a
// row whose name is NULL; they start in its order once the kernel is up and
// before any of the server's agents, so that the HTTP agent's start-up
// finds them. An agent of the caller's or of the server's that cannot start
// ends the program with status 1 and "<name>: could not start" on the
// console, before any port is opened.
int dorvel_main(int argc, char *argv[], const DORVEL_AGENT *caller_agents);
