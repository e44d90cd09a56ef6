// The ZTL and XML page agent: script pages and XML data pages run through
// the template engine.
#pragma once

// Starts the agent unless it runs already; 0, or -1 when it cannot be declared.
int dvxxml_init(void);
