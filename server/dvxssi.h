// The server-side include agent: pages whose directives are worked out and
// replaced by their results.
#pragma once

// Starts the agent unless it runs already; 0, or -1 when it cannot be set up.
int dvxssi_init(void);
