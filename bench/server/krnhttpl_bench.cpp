// One typical browser request (12 fields, about 700 bytes) parsed into a
// context and answered with a 200 header for a small file, as the HTTP
// agent does per request. Reports CPU time, tracked allocations and system
// calls per request; the system calls are counted once, in a traced child,
// and one_system_call shows what each costs here.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_ctx.h"
#include "server/krnhttpl_resp.h"
#include "utl/utlmem.h"

static const char module_name[] = "krnhttpl_bench";

namespace {

const char REQUEST[] =
    "GET /images/logo.gif HTTP/1.1\r\n"
    "Host: www.example.com\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n"
    "Accept: image/avif,image/webp,image/png,image/svg+xml,image/*;q=0.8,*/*;q=0.5\r\n"
    "Accept-Language: en-GB,en;q=0.7,fr;q=0.3\r\n"
    "Accept-Encoding: gzip, deflate, br, zstd\r\n"
    "Referer: http://www.example.com/products/index.htm?category=tools&page=2\r\n"
    "Connection: Keep-Alive\r\n"
    "Cookie: session=4f2a9c1e7b3d5f608a1c2e4b6d8f0a1c; theme=dark; lang=en; seen=1\r\n"
    "If-None-Match: \"5e1-18c4d2a7f10\"\r\n"
    "Cache-Control: max-age=0\r\n"
    "Sec-Fetch-Dest: image\r\n"
    "Sec-Fetch-Mode: no-cors\r\n"
    "\r\n";

// A working directory with the file the request names.
struct Site {
    std::string dir;
    std::string file;
    CONFIG_TABLE *table = nullptr;
    std::vector<char> buffer = std::vector<char>(HTTP_BUFFER_SIZE, '\0');

    Site() {
        char pattern[] = "/tmp/krnhttpl_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr) abort();
        dir = pattern;
        file = dir + "/logo.gif";
        FILE *out = fopen(file.c_str(), "wb");
        if (out == nullptr) abort();
        fwrite(std::string(1234, 'g').data(), 1, 1234, out);
        fclose(out);
        if (chdir(dir.c_str()) != 0) abort();
        server_name = "Dorvel";
        load_defaults_table();
        table = sym_create_table();
    }
    ~Site() {
        sym_delete_table(table);
        remove(file.c_str());
        if (chdir("/") == 0) rmdir(dir.c_str());
    }

    // Parses the request text as the agent's buffer holds it.
    void parse(HTTP_CONTEXT &context) {
        memcpy(buffer.data(), REQUEST, sizeof REQUEST);
        context.config = table;
        http_init_context(&context);
        context.socket = 0;
        context.port = 80;
        if (!http_parse_request(&context, buffer.data())) abort();
    }
    // Formats its 200 header once the agent has resolved the file.
    void answer(HTTP_CONTEXT &context) {
        context.file_name = mem_strdup(file.c_str());
        benchmark::DoNotOptimize(http_format_header(&context, buffer.data()));
    }
    void serve_one() {
        HTTP_CONTEXT context{};
        parse(context);
        answer(context);
        http_free_context(&context);
    }
};

// System calls made by `rounds` calls of work, counted by tracing a child.
template <class Work> double syscalls_per_call(Work work, int rounds) {
    pid_t child = fork();
    if (child == 0) {
        work(); // warmed up: time zone, caches
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
        raise(SIGSTOP);
        for (int i = 0; i < rounds; i++) work();
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return -1;
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    long stops = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) != 0) break;
        if (waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status)) break;
        if (WIFSTOPPED(status) && WSTOPSIG(status) == (SIGTRAP | 0x80)) stops++;
    }
    // Entry and exit stop per call; the final exit_group has an entry only.
    return static_cast<double>((stops - 1) / 2) / rounds;
}

void report(benchmark::State &state, long allocations, double syscalls) {
    state.counters["allocs/req"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.counters["syscalls/req"] = syscalls;
}

} // namespace

static void parse_request(benchmark::State &state) {
    Site site;
    long before = mem_allocs();
    for (auto _ : state) {
        HTTP_CONTEXT context{};
        site.parse(context);
        http_free_context(&context);
    }
    long allocations = mem_allocs() - before;
    report(state, allocations,
           syscalls_per_call(
               [&site] {
                   HTTP_CONTEXT context{};
                   site.parse(context);
                   http_free_context(&context);
               },
               100));
}

static void format_200_header(benchmark::State &state) {
    Site site;
    HTTP_CONTEXT context{};
    site.parse(context);
    auto answer = [&site, &context] {
        mem_strfree(&context.file_name);
        context.file_size = 0;
        context.file_date = 0;
        site.answer(context);
    };
    long before = mem_allocs();
    for (auto _ : state) answer();
    long allocations = mem_allocs() - before;
    double syscalls = syscalls_per_call(answer, 100);
    http_free_context(&context);
    report(state, allocations, syscalls);
}

static void serve_request(benchmark::State &state) {
    Site site;
    long before = mem_allocs();
    for (auto _ : state) site.serve_one();
    long allocations = mem_allocs() - before;
    report(state, allocations, syscalls_per_call([&site] { site.serve_one(); }, 100));
}

// What one of those system calls costs on this machine, to tell the time
// spent outside them.
static void one_system_call(benchmark::State &state) {
    Site site;
    struct stat info;
    for (auto _ : state) benchmark::DoNotOptimize(stat(site.file.c_str(), &info));
}

BENCHMARK(parse_request);
BENCHMARK(format_200_header);
BENCHMARK(serve_request);
BENCHMARK(one_system_call);
