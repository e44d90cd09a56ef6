// formc, the page compiler of the console: a host program that the build
// runs on every page source before it compiles the console library.
//
//   formc -o <dir> <page>.form   writes <dir>/<page>.gen.cpp and .gen.hpp
//   formc --dump <page>.form     prints the compiled page back as page source
//
// A page that breaks a rule fails with "file:line: message" and status 1.
#include <iostream>

#include "console/formc/formc.h"

namespace {

int usage() {
    std::cerr << "usage: formc -o <dir> <page>.form\n"
                 "       formc --dump <page>.form\n";
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4) return usage();
    const std::string option = argv[1];
    const bool dump = option == "--dump" && argc == 3;
    if (!dump && (option != "-o" || argc != 4)) return usage();

    formc::Page page;
    formc::Compiled compiled;
    if (!formc::read_page(argv[argc - 1], page) || !formc::compile(page, compiled)) return 1;
    if (dump) {
        formc::dump_page(page, compiled);
        return 0;
    }
    return formc::write_sources(page, compiled, argv[2]) ? 0 : 1;
}
