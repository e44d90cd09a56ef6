// The error-test agent: answers a request for "/error-test" with the
// status its query names, so that every status of http_response can be seen
// as the server answers it.
#pragma once

// Starts the agent unless it runs already; 0, or -1 when it cannot be declared.
int dverror_init(void);
