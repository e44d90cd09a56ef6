// The dynamic-DNS agent (agent DVDDNS): signs the server on and off with
// the dynamic-DNS providers of the configured profiles.
#pragma once

// Starts the agent unless it runs already; 0, or -1 when it cannot be set up.
int dvddns_init(void);
