// The pipe definition loader (agent "KRNPIPE"): reads the throughput-pipe
// definitions from an XML file, has the transfer agent create one pipe per
// defined instance, and checks the file every 10 seconds; when it has
// changed, the transfer agent clears every pipe and they are created again
// from the new file.
//
//   <pipes>
//     <d NAME="slow" RATE="2" UNITS="1024">   (also INRATE, OUTRATE)
//       <i NAME="anonymous"/> <i NAME="guest"/>
//     </d>
//   </pipes>
#pragma once

// Starts the agent unless it runs already (the first file name stays);
// 0, or -1 when a needed thread cannot be found.
int krnpipe_init(const char *filename);
