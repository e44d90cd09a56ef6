// The FTP control agent: the FTP server's listening socket and its
// sessions, beside the HTTP agent.
#pragma once

// Starts the agent unless it runs already, with the FTP root (copied); 0,
// or -1 when it cannot be set up.
int krnftpc_init(const char *rootdir);
