// The timer agent: delays ("ALARM"), wake-ups at a date and time ("WAKEUP")
// and periodic clocks ("CLOCK") for other agents, answered with
// "TIME_ALARM" and the request's tag. Each client queue has at most one
// request; a new one or "FLUSH" drops the old. The agent arms the process
// alarm for the earliest request and runs when the kernel turns the alarm
// signal into "TIMER". Every moment is read from the kernel's clock
// (krn_clock), so tests can move time themselves.
#pragma once

// Starts the agent unless it runs already; 0, or -1 when it cannot be declared.
int krntime_init(void);
