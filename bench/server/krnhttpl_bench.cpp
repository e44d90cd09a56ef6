// One typical browser request (12 fields, about 700 bytes) parsed into a
// context and answered with a 200 header for a small file, as the HTTP
// agent does per request. Reports per request the CPU time, the part of it
// spent outside system calls, tracked allocations and system calls (see
// syscall_probe.h); one_system_call shows what a stat costs here.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bench/server/syscall_probe.h"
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
        if (!http_parse_request(&context, buffer.data(), sizeof REQUEST - 1)) abort();
    }
    // Formats its 200 header once the agent has resolved the file.
    void answer(HTTP_CONTEXT &context) {
        context.file_name = mem_strdup(file.c_str());
        benchmark::DoNotOptimize(http_format_header(&context, buffer.data(), nullptr));
    }
    void serve_one() {
        HTTP_CONTEXT context{};
        parse(context);
        answer(context);
        http_free_context(&context);
    }
};

} // namespace

static void parse_request(benchmark::State &state) {
    Site site;
    auto work = [&site] {
        HTTP_CONTEXT context{};
        site.parse(context);
        http_free_context(&context);
    };
    probe::Tally tally;
    for (auto _ : state) work();
    tally.finish(state, work);
}

static void format_200_header(benchmark::State &state) {
    Site site;
    HTTP_CONTEXT context{};
    site.parse(context);
    auto work = [&site, &context] {
        mem_strfree(&context.file_name);
        context.file_size = 0;
        context.file_date = 0;
        site.answer(context);
    };
    probe::Tally tally;
    for (auto _ : state) work();
    tally.finish(state, work);
    http_free_context(&context);
}

static void serve_request(benchmark::State &state) {
    Site site;
    auto work = [&site] { site.serve_one(); };
    probe::Tally tally;
    for (auto _ : state) work();
    tally.finish(state, work);
}

// What one stat of the served file costs on this machine.
static void one_system_call(benchmark::State &state) {
    Site site;
    struct stat info;
    for (auto _ : state) benchmark::DoNotOptimize(stat(site.file.c_str(), &info));
}

BENCHMARK(parse_request);
BENCHMARK(format_200_header);
BENCHMARK(serve_request);
BENCHMARK(one_system_call);
