// DNS messages built byte by byte for the resolver's tests.
#pragma once

#include <arpa/inet.h>
#include <string>
#include <vector>

namespace rdns_bytes {

using Bytes = std::string;

// A name in labels; a label may hold any byte.
inline Bytes labels(const std::vector<std::string> &parts) {
    Bytes out;
    for (const std::string &part : parts) out += static_cast<char>(part.size()) + part;
    return out + '\0';
}
inline Bytes name(const std::string &dotted) {
    std::vector<std::string> parts;
    for (size_t start = 0; start < dotted.size();) {
        size_t dot = dotted.find('.', start);
        if (dot == std::string::npos) dot = dotted.size();
        parts.push_back(dotted.substr(start, dot - start));
        start = dot + 1;
    }
    return labels(parts);
}
inline Bytes u16(unsigned value) {
    return {static_cast<char>(value >> 8), static_cast<char>(value)};
}
inline Bytes u32(unsigned long value) {
    return u16(static_cast<unsigned>(value >> 16)) + u16(static_cast<unsigned>(value & 0xFFFF));
}
// A response header: flags 0x84 is an authoritative answer, and the
// recursion-available bit is set unless said.
inline Bytes header(unsigned qd, unsigned an, unsigned ns, unsigned ar, unsigned rcode = 0,
                    unsigned flags = 0x84, unsigned id = 0x1234, bool available = true) {
    return u16(id) + static_cast<char>(flags) + static_cast<char>((available ? 0x80 : 0) | rcode) +
           u16(qd) + u16(an) + u16(ns) + u16(ar);
}
inline Bytes question(const Bytes &owner, unsigned type) {
    return owner + u16(type) + u16(1);
}
inline Bytes rr(const Bytes &owner, unsigned type, unsigned long ttl, const Bytes &data) {
    return owner + u16(type) + u16(1) + u32(ttl) + u16(static_cast<unsigned>(data.size())) + data;
}
inline Bytes a_data(const char *dotted) {
    in_addr address;
    inet_pton(AF_INET, dotted, &address);
    return Bytes(reinterpret_cast<const char *>(&address), 4);
}

} // namespace rdns_bytes
