// The ZTL and XML page agent: script pages and XML data pages run through
// the template engine.
#pragma once

// Starts the agent (and the operator agent) unless it runs already; 0, or
// -1 when it cannot be declared or the operator agent's thread is not found.
int dvxxml_init(void);
