// Tracked allocation against the plain C library, block by block.
#include "utl/utlmem.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

static const char module_name[] = "utlmem_bench";

static void tracked(benchmark::State &state) {
    size_t size = size_t(state.range(0));
    for (auto _ : state) {
        void *block = mem_alloc(size);
        benchmark::DoNotOptimize(block);
        mem_free(block);
    }
}

static void plain(benchmark::State &state) {
    size_t size = size_t(state.range(0));
    for (auto _ : state) {
        void *block = malloc(size);
        benchmark::DoNotOptimize(block);
        free(block);
    }
}

// 16 to 256 bytes is what the server allocates most; 32 KB blocks (file
// transfer buffers) are shown too, where freeing zeroes the whole block.
BENCHMARK(tracked)->RangeMultiplier(2)->Range(16, 256)->Arg(32768);
BENCHMARK(plain)->RangeMultiplier(2)->Range(16, 256)->Arg(32768);
