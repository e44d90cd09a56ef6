// Directory listings over 20,000 entries: loading a sorted list and
// formatting every line, against `ls -l` of the same directory.
#include "utl/utldir.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int entry_count = 20000;

// Made once per run, removed at exit.
const std::string &listing_dir() {
    static std::string path;
    if (!path.empty()) return path;
    char pattern[] = "/tmp/dirlist_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    path = pattern;
    for (int i = 0; i < entry_count; i++) {
        char name[64];
        // Mixed case and some directories, so the sort has work to do.
        snprintf(name, sizeof name, "%s/%c%05d.%s", pattern, i % 3 ? 'f' : 'F', (i * 7919) % 100000,
                 i % 4 ? "txt" : "dat");
        if (i % 50 == 0) {
            if (mkdir(name, 0755) != 0) abort();
            continue;
        }
        int handle = open(name, O_CREAT | O_WRONLY, 0644);
        if (handle < 0) abort();
        if (i % 7 && write(handle, name, static_cast<size_t>(i % 40)) < 0) abort();
        close(handle);
    }
    atexit([] {
        std::string command = "rm -rf '" + path + "'";
        if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path.c_str());
    });
    return path;
}

void load_sorted_list(benchmark::State &state) {
    const std::string &path = listing_dir();
    for (auto _ : state) {
        RING_LINKS *list = load_dir_list(path.c_str(), "n");
        benchmark::DoNotOptimize(list);
        free_dir_list(list);
    }
    state.SetItemsProcessed(state.iterations() * entry_count);
}

// What a long listing costs: load, sort and format every entry.
void load_and_format(benchmark::State &state) {
    const std::string &path = listing_dir();
    for (auto _ : state) {
        RING_LINKS *list = load_dir_list(path.c_str(), "n");
        size_t length = 0;
        for (void *node = list_next(list); node != list; node = list_next(node)) {
            const char *line = format_dir(&static_cast<DIRECTORY_LIST_ITEM *>(node)->dir, FALSE);
            length += strlen(line);
        }
        benchmark::DoNotOptimize(length);
        free_dir_list(list);
    }
    state.SetItemsProcessed(state.iterations() * entry_count);
}

// The reference: the system's ls, started as a process like a user would.
void ls_long(benchmark::State &state) {
    std::string command = "ls -l '" + listing_dir() + "' >/dev/null";
    for (auto _ : state) {
        if (system(command.c_str()) != 0) {
            state.SkipWithError("ls -l failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * entry_count);
}

} // namespace

BENCHMARK(load_sorted_list)->Unit(benchmark::kMillisecond);
BENCHMARK(load_and_format)->Unit(benchmark::kMillisecond);
BENCHMARK(ls_long)->Unit(benchmark::kMillisecond);
