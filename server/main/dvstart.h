// dorvel's start-up, shared by the program and by test programs that run
// the whole server with agents of their own beside it.
#pragma once

// Everything dorvel does from the command line to its exit status.
// declare_agents (may be NULL) declares the caller's agents once the kernel
// is up and before any of the server's agents starts, so that the HTTP
// agent's start-up finds them.
int dorvel_main(int argc, char *argv[], void (*declare_agents)(void));
