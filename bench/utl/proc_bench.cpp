// Starting and reaping children with process_create_full; bench/proc/compare.sh
// sets it beside Python's subprocess.run doing the same.
#include "utl/utlproc.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

static const char module_name[] = "proc_bench";

// 500 children of /bin/true per iteration, each waited for before the next.
static void start_and_reap_500(benchmark::State &state) {
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC); // takes the trace lines
    for (auto _ : state) {
        for (int n = 0; n < 500; n++) {
            PROCESS_SPEC child = process_default;
            child.filename = "/bin/true";
            child.err = null;
            child.wait = TRUE;
            if (process_create_full(&child) == 0 || child.returncode != 0) {
                state.SkipWithError("a child failed");
                break;
            }
        }
    }
    close(null);
    state.SetItemsProcessed(state.iterations() * 500);
}

// The time is the children's as much as ours: count wall-clock time.
BENCHMARK(start_and_reap_500)->Unit(benchmark::kMillisecond)->UseRealTime();
