/*
 * Stops the run on a broken property and keeps the scratch files; at() and write_file() go through
 * scratch_folder(), so whichever runs first makes the folder.
 */
#include "fuzz/fuzzkit.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fuzzkit {

void fail(const char *why, const std::string &detail) {
    fprintf(stderr, "fuzz property broken: %s%s%s\n", why, detail.empty() ? "" : ": ",
            detail.c_str());
    abort();
}

const std::string &scratch_folder() {
    // Constructed before the atexit call below, so the exit handler runs while the string still
    // exists.
    static std::string folder;
    if (folder.empty()) {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/dorvel-fuzz-XXXXXX";
        require(mkdtemp(pattern.data()) != nullptr, "no scratch folder", pattern);
        // mkdtemp has replaced the X's in pattern with the real name.
        folder = pattern;
        // Removed when the process ends normally; a crash leaves it for a look.
        atexit([] { std::filesystem::remove_all(folder); });
    }
    return folder;
}

std::string at(const std::string &name) {
    return scratch_folder() + '/' + name;
}

void write_file(const std::string &name, const std::string &bytes) {
    // Truncating drops what a longer earlier input left.
    std::ofstream out(at(name), std::ios::binary | std::ios::trunc);
    out << bytes;
    require(out.good(), "cannot write", name);
}

} // namespace fuzzkit
