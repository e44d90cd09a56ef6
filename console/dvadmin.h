// The administration console: the browser pages under "/admin" that edit
// the configuration and show the server's state.
#pragma once

// Starts the agent unless it runs already; 0, or -1 when it cannot be declared.
int dvadmin_init(void);
