// A DKTX peer's registration: any bytes are judged within their first
// 1,023, a registration not yet complete is never admitted, and what is
// admitted reads back the same from its fields, with names fit for an
// operator line.
#include <string>

#include "fuzz/fuzzkit.h"
#include "server/dvdktx_wire.h"

namespace {

bool same(const DKTX_REGISTRATION &one, const DKTX_REGISTRATION &other) {
    return one.major == other.major && one.minor == other.minor && one.name == other.name &&
           one.host == other.host && one.third == other.third;
}

// The fields written again in the registration's own form; the name with
// one "/" before it, which the reading drops.
std::string written(const DKTX_REGISTRATION &parsed) {
    const std::string host = parsed.host == DKTX_ANY_HOST ? "" : parsed.host;
    std::string bytes;
    bytes += DKTX_SEPARATOR;
    bytes += std::to_string(parsed.major) + '.' + std::to_string(parsed.minor);
    bytes += DKTX_SEPARATOR;
    bytes += '/' + parsed.name + DKTX_SEPARATOR + host + DKTX_SEPARATOR;
    if (parsed.major == 1) bytes += parsed.third;
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzkit::Balance balance;
    const std::string input = fuzzkit::text(data, size);
    DKTX_REGISTRATION parsed;
    const DKTX_REFUSAL refusal = dktx_parse_registration(input.data(), input.size(), &parsed);

    DKTX_REGISTRATION cut;
    const std::string judged = input.substr(0, DKTX_REGISTRATION_MAX);
    fuzzkit::require(dktx_parse_registration(judged.data(), judged.size(), &cut) == refusal &&
                         same(cut, parsed),
                     "bytes past the judged ones count");
    if (!dktx_registration_complete(input.data(), input.size()))
        fuzzkit::require(refusal == DKTX_MALFORMED || refusal == DKTX_MALFORMED_V2,
                         "an incomplete registration is admitted", dktx_printable(input));
    for (const std::string *text : {&parsed.name, &parsed.host})
        for (char ch : dktx_printable(*text))
            fuzzkit::require(ch >= 0x20 && ch < 0x7F, "a shown name holds a control byte");
    if (refusal != DKTX_ADMITTED) return 0;

    fuzzkit::require(parsed.major == 1 || parsed.major == 2, "an unknown version is admitted");
    fuzzkit::require(!parsed.name.empty() && parsed.name.size() <= DKTX_COMPONENT_MAX &&
                         !parsed.host.empty() && parsed.host.size() <= DKTX_COMPONENT_MAX,
                     "an admitted name or host is empty or too long");
    const std::string again = written(parsed);
    DKTX_REGISTRATION reread;
    if (again.size() <= DKTX_REGISTRATION_MAX)
        fuzzkit::require(dktx_parse_registration(again.data(), again.size(), &reread) ==
                                 DKTX_ADMITTED &&
                             same(reread, parsed),
                         "the fields do not read back", dktx_printable(again));
    return 0;
}
