// The dynamic-DNS agent (agent DVDDNS): signs the server on and off with
// the dynamic-DNS providers of the configured profiles.
#pragma once

// The agent's name; its one thread is "main".
inline constexpr char DVDDNS_AGENT[] = "DVDDNS";

// What its thread "main" takes from the console (one NUL byte as body):
// a sign-on or a sign-off with every profile.
inline constexpr char DDNS_SIGNON[] = "SIGNON";
inline constexpr char DDNS_SIGNOFF[] = "SIGNOFF";

// Starts the agent unless it runs already; 0, or -1 when it cannot be set up.
int dvddns_init(void);
