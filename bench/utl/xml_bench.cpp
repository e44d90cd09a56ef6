// Loading a 5 MB XML data file into a tree. The file is the one named by
// XML_BENCH_FILE (bench/xml/compare.sh passes the file it also gives to
// Python's ElementTree), else one written here in the same shape.
#include "utl/utlmem.h"
#include "utl/utlxmll.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

static const char module_name[] = "xml_bench";

namespace {

// A listing of files, as the server hands its templates: one element per
// file with attributes and a line of text, grouped in folders.
std::string generate(size_t size) {
    std::string text = "<?xml version=\"1.0\"?>\n<listing root=\"/srv/www\">\n";
    for (int folder = 0; text.size() < size; folder++) {
        text += "    <folder name=\"dir" + std::to_string(folder) + "\">\n";
        for (int file = 0; file < 50; file++) {
            const int n = folder * 50 + file;
            text += "        <file name=\"file" + std::to_string(n) + ".html\" size=\"" +
                    std::to_string(n * 37 % 100000) + "\" date=\"2024" +
                    std::to_string(1001 + n % 28) + "\" time=\"" +
                    std::to_string(10000000 + n % 1000 * 100) + "\" type=\"text/html\">Page " +
                    std::to_string(n) + " of the site &amp; its &lt;index&gt;</file>\n";
        }
        text += "    </folder>\n";
    }
    return text + "</listing>\n";
}

struct DataFile {
    std::string path;
    std::string text;
    bool temporary = false;

    DataFile() {
        if (const char *given = getenv("XML_BENCH_FILE")) {
            path = given;
            FILE *file = fopen(path.c_str(), "rb");
            if (file) {
                char buffer[65536];
                size_t got;
                while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
                fclose(file);
            }
            return;
        }
        char name[] = "/tmp/xml_bench_XXXXXX.xml";
        const int fd = mkstemps(name, 4);
        if (fd < 0) return;
        text = generate(5 * 1024 * 1024);
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) text.clear();
        close(fd);
        path = name;
        temporary = true;
    }
    ~DataFile() {
        if (temporary) unlink(path.c_str());
    }
};

DataFile &data() {
    static DataFile file;
    return file;
}

// The loader from the file, as the server loads its data files; the tree
// is freed outside the timing.
void xml_load_file_5mb(benchmark::State &state) {
    const DataFile &file = data();
    for (auto _ : state) {
        XML_NODE *root = nullptr;
        if (xml_load_file(&root, nullptr, file.path.c_str(), FALSE) != 0) {
            state.SkipWithError(xml_error());
            xml_free(root);
            break;
        }
        state.PauseTiming();
        xml_free(root);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.text.size()));
}

// The same text from memory: the parser and tree without the line reader.
void xml_load_string_5mb(benchmark::State &state) {
    const DataFile &file = data();
    for (auto _ : state) {
        XML_NODE *root = nullptr;
        if (xml_load_string(&root, file.text.c_str(), FALSE) != 0) {
            state.SkipWithError(xml_error());
            xml_free(root);
            break;
        }
        state.PauseTiming();
        xml_free(root);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.text.size()));
}

// Freeing the loaded tree.
void xml_free_5mb(benchmark::State &state) {
    const DataFile &file = data();
    for (auto _ : state) {
        state.PauseTiming();
        XML_NODE *root = nullptr;
        xml_load_string(&root, file.text.c_str(), FALSE);
        state.ResumeTiming();
        xml_free(root);
    }
}

} // namespace

BENCHMARK(xml_load_file_5mb)->Unit(benchmark::kMillisecond);
BENCHMARK(xml_load_string_5mb)->Unit(benchmark::kMillisecond);
BENCHMARK(xml_free_5mb)->Unit(benchmark::kMillisecond);
