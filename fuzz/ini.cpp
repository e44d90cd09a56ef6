// Configuration files: any text loads, every key it gives is found again
// by its section and keyword, and the table saves and loads again.
#include <cstring>
#include <string>

#include "fuzz/fuzzkit.h"
#include "utl/utlini.h"
#include "utl/utltok.h"

namespace {

// Looks every "section:key" symbol up the ways the server does.
void look_up_keys(CONFIG_TABLE *table) {
    for (SYMBOL_ENTRY *symbol = table->symbols; symbol; symbol = symbol->next) {
        const std::string name = symbol->name;
        // Any split at a ":" names the symbol again; one with no key names a
        // section, and longer names are never looked up.
        const size_t colon = name.rfind(':');
        if (colon == std::string::npos || colon + 1 == name.size() || name.size() > 1024)
            continue;
        const std::string section = name.substr(0, colon), key = name.substr(colon + 1);
        const char *value = ini_dyn_value(table, section.c_str(), key.c_str(), nullptr);
        fuzzkit::require(value != nullptr, "a key not found by its section", name);
        INI_SECTION keys;
        ini_section_open(&keys, table, section.c_str());
        const char *opened = ini_section_value(&keys, key.c_str(), key.size(), nullptr);
        fuzzkit::require(opened != nullptr && strcmp(opened, value) == 0,
                         "an opened section gives another value", name);
        tok_free(ini_dyn_values(table, section.c_str(), key.c_str(), ""));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzkit::Balance balance;
    fuzzkit::write_file("input.ini", fuzzkit::text(data, size));
    CONFIG_TABLE *table = ini_dyn_load(nullptr, fuzzkit::at("input.ini").c_str());
    if (table == nullptr) return 0;
    look_up_keys(table);
    const std::string saved_name = fuzzkit::at("saved.ini");
    if (ini_dyn_save(table, saved_name.c_str()) == 0) {
        CONFIG_TABLE *saved = ini_dyn_load(nullptr, saved_name.c_str());
        if (saved) sym_delete_table(saved);
    }
    sym_delete_table(table);
    return 0;
}
