// The image-map agent: a click on a server-side image map redirects to the
// URL of the area it hit.
#pragma once

// Starts the agent unless it runs already; 0, or -1 when it cannot be declared.
int dvimap_init(void);
