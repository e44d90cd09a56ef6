// The resolver agent: finds the host name of an IPv4 address
// ("GET_HOST_NAME") and the address of a host name ("GET_HOST_IP") for
// other agents by asking the name servers of server_list (krn/krnrdnsl.h)
// over UDP, never holding up the process. A key the cache holds is
// answered at once; for any other there is one look-up thread per key,
// which asks each listed server once and ends at the first that says the
// name does not exist. Every result is cached for its time to live, every
// failure for 120 seconds, and the hosts file ("$ETC/hosts") for the life
// of the process.
#pragma once

#include "utl/utlsyst.h"

// Starts the agent (and the operator, socket and timer agents) unless it
// runs already; 0, or -1 when it cannot be declared or a service agent's
// thread is not found.
int krnrdns_init(void);
// TRUE while the look-up of the key (a dotted address or a host name)
// waits for a name server, so that a client knows its wait may be long.
Bool krnrdns_asking(const char *key);
// The cache's answer for a dotted address, without a look-up and without
// an event: 1 with *name pointing at the host name (valid until the
// resolver runs again), 0 when the cache holds a failure for it, -1 when
// it holds nothing for it or no name server is listed (the look-up would
// fail then).
int krnrdns_cached_name(const char *dotted, const char **name);
