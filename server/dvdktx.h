// The DKTX agent: external application processes register on the DKTX
// port and serve the HTTP requests bound to them.
#pragma once

// Starts the agent unless it runs already; 0, or -1 when it cannot be set up.
int dvdktx_init(void);
