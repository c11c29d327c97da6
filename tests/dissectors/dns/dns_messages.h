#pragma once

// DNS messages written byte by byte for the tests.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qarvo3::dns::testing {

inline std::string U16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
inline std::string U32(std::uint32_t v) { return U16(static_cast<std::uint16_t>(v >> 16)) + U16(static_cast<std::uint16_t>(v)); }

// A name in wire form from its dotted text ("" is the root).
inline std::string Name(std::string_view dotted) {
    std::string wire;
    while (!dotted.empty()) {
        const std::size_t dot = dotted.find('.');
        const std::string_view label = dotted.substr(0, dot);
        wire += static_cast<char>(label.size());
        wire += label;
        dotted = dot == std::string_view::npos ? std::string_view{} : dotted.substr(dot + 1);
    }
    return wire + '\0';
}
// A compression pointer to `offset` bytes from the start of the message.
inline std::string Pointer(std::uint16_t offset) { return U16(static_cast<std::uint16_t>(0xC000 | offset)); }

struct Header {
    std::uint16_t id = 0x1234;
    std::uint8_t flags1 = 0x01;  // a query with RD
    std::uint8_t flags2 = 0x00;
    std::uint16_t qd = 1, an = 0, ns = 0, ar = 0;
    std::string Bytes() const {
        return U16(id) + std::string{static_cast<char>(flags1), static_cast<char>(flags2)} + U16(qd) + U16(an) +
               U16(ns) + U16(ar);
    }
};
inline constexpr std::uint8_t kResponse = 0x81;  // QR and RD
inline constexpr std::uint8_t kRecursionAvailable = 0x80;

inline std::string Question(std::string_view name, std::uint16_t type = 1, std::uint16_t cls = 1) {
    return Name(name) + U16(type) + U16(cls);
}
inline std::string Record(const std::string& owner_wire, std::uint16_t type, const std::string& rdata,
                          std::uint32_t ttl = 300, std::uint16_t cls = 1) {
    return owner_wire + U16(type) + U16(cls) + U32(ttl) + U16(static_cast<std::uint16_t>(rdata.size())) + rdata;
}
// An OPT record advertising `udp_size`.
inline std::string Opt(std::uint16_t udp_size, std::uint32_t ttl = 0) { return Record(std::string(1, '\0'), 41, "", ttl, udp_size); }

inline std::string Query(std::string_view name, std::uint16_t type = 1, std::uint16_t id = 0x1234) {
    Header h;
    h.id = id;
    return h.Bytes() + Question(name, type);
}
// A response of one question and one answer of `type` with `rdata` for the question's name.
inline std::string Answer(std::string_view name, std::uint16_t type, const std::string& rdata, std::uint32_t ttl = 300) {
    Header h;
    h.flags1 = kResponse;
    h.flags2 = kRecursionAvailable;
    h.an = 1;
    return h.Bytes() + Question(name, type) + Record(Pointer(12), type, rdata, ttl);
}
inline std::string Tcp(const std::string& message) { return U16(static_cast<std::uint16_t>(message.size())) + message; }

}  // namespace qarvo3::dns::testing
