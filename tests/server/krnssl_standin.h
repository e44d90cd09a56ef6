// A stand-in for the outside SSL agent "KRNSSL", for the tests only: plain
// text, no TLS. Its thread "main" opens the secure service when the HTTP
// agent sends "SSL_OPEN" and announces every connection it accepts with
// "SSL_ACCEPTED"; each connection then has a thread of its own that serves
// the HTTP agent's reads, writes and file slices on the connection's socket
// through the socket and transfer agents.
//
// Settings, read from the environment when the agent is declared:
//   DORVEL_SSL_PORTS  loopback ports to listen on, separated by commas; each
//                     "SSL_OPEN" takes the next one, the last one repeats
//   DORVEL_SSL_USER   the user name every "SSL_ACCEPTED" carries (unset: "")
//   DORVEL_SSL_LOG    file that gets one line per event received and per
//                     announcement, error and failed close (unset: none)
//
// Log lines: "<order> <thread> <what> <detail>", where the thread is "main"
// or "c<n>" for the n-th connection accepted, and what is
//   recv <EVENT> <body size>    an event the thread received
//   sent <EVENT>                "SSL_ACCEPTED" or "SSL_ERROR" sent
//   open <port>                 the secure service listens on the port
//   fail <text>                 a listening socket not opened, a failed close
#pragma once

// Declares the agent and creates its thread "main", starting the socket
// and transfer agents; 0 (also when it exists already) or -1. Call it after
// krn_init and before the HTTP agent starts.
int krnssl_standin_init(void);
