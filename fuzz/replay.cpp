// The replay main that stands in for libFuzzer in the test trees: every file
// of the harness's folders goes through LLVMFuzzerTestOneInput once, in name
// order, with no search. The first folder (the seeds) must hold files; the
// others (past findings) may be missing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace fs = std::filesystem;

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s corpus-folder [folder...]\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    size_t replayed = 0;
    for (int arg = 1; arg < argc; arg++) {
        std::error_code error;
        std::vector<fs::path> files;
        for (const auto &entry : fs::directory_iterator(argv[arg], error))
            if (entry.is_regular_file()) files.push_back(entry.path());
        if (arg == 1 && files.empty()) {
            fprintf(stderr, "%s: no seeds\n", argv[arg]);
            return 1;
        }
        std::sort(files.begin(), files.end());
        for (const fs::path &file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
            fprintf(stderr, "replaying %s\n", file.c_str());
            LLVMFuzzerTestOneInput(input.data(), input.size());
            replayed++;
        }
    }
    printf("%zu inputs replayed\n", replayed);
    return 0;
}
