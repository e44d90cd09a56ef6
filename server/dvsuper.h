// The supervisor: removes old log and temporary files of the virtual
// hosts while the server is idle.
#pragma once

// Starts the agent unless it runs already; 0, or -1 when it cannot be set up.
int dvsuper_init(void);
