#pragma once

// Builders of TLS records and hellos for the parser and dissector tests, and the payloads of the
// real handshakes in data/.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo3::tls::testing {

using Bytes = std::vector<std::uint8_t>;

inline void PutU16(Bytes& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes Record(std::uint8_t type, const Bytes& body, std::uint16_t version = 0x0303) {
    Bytes out{type};
    PutU16(out, version);
    PutU16(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A record header announcing `length` bytes, followed by that many filler bytes.
inline Bytes FilledRecord(std::uint8_t type, std::size_t length) {
    Bytes out{type, 0x03, 0x03};
    PutU16(out, length);
    out.resize(out.size() + length, 0xAB);
    return out;
}

inline Bytes Handshake(std::uint8_t type, const Bytes& body) {
    Bytes out{type, 0x00};
    PutU16(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes Extension(std::uint16_t type, const Bytes& body) {
    Bytes out;
    PutU16(out, type);
    PutU16(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes ServerNameExtension(std::string_view name) {
    Bytes body;
    PutU16(body, name.size() + 3);
    body.push_back(0);  // host_name
    PutU16(body, name.size());
    body.insert(body.end(), name.begin(), name.end());
    return Extension(0, body);
}

inline Bytes AlpnExtension(std::initializer_list<std::string_view> names) {
    Bytes list;
    for (std::string_view n : names) {
        list.push_back(static_cast<std::uint8_t>(n.size()));
        list.insert(list.end(), n.begin(), n.end());
    }
    Bytes body;
    PutU16(body, list.size());
    body.insert(body.end(), list.begin(), list.end());
    return Extension(16, body);
}

// The extensions block: its length, then the extensions. `declared` overrides the length.
inline Bytes Extensions(const Bytes& extensions, int declared = -1) {
    Bytes out;
    PutU16(out, declared < 0 ? extensions.size() : static_cast<std::size_t>(declared));
    out.insert(out.end(), extensions.begin(), extensions.end());
    return out;
}

struct HelloOptions {
    std::uint8_t session_id_length = 32;
    std::uint8_t compression_methods = 1;
};

inline Bytes ClientHelloBody(const Bytes& extensions_block, HelloOptions options = {}) {
    Bytes body{0x03, 0x03};
    body.resize(body.size() + 32, 0x11);  // random
    body.push_back(options.session_id_length);
    body.resize(body.size() + options.session_id_length, 0x22);
    PutU16(body, 4);
    body.insert(body.end(), {0x13, 0x01, 0xC0, 0x2F});
    body.push_back(options.compression_methods);
    body.resize(body.size() + options.compression_methods, 0x00);
    body.insert(body.end(), extensions_block.begin(), extensions_block.end());
    return body;
}

inline Bytes ServerHelloBody(const Bytes& extensions_block) {
    Bytes body{0x03, 0x03};
    body.resize(body.size() + 32, 0x33);
    body.push_back(32);
    body.resize(body.size() + 32, 0x44);
    body.insert(body.end(), {0x13, 0x01, 0x00});  // chosen suite and method
    body.insert(body.end(), extensions_block.begin(), extensions_block.end());
    return body;
}

inline Bytes ClientHelloRecord(const Bytes& extensions, HelloOptions options = {}) {
    return Record(22, Handshake(1, ClientHelloBody(Extensions(extensions), options)));
}

inline Bytes ServerHelloRecord(const Bytes& extensions) {
    return Record(22, Handshake(2, ServerHelloBody(Extensions(extensions))));
}

// The payload bytes of one direction of a real handshake (data/<name>.bin). Throws when there are
// none: a test over a missing file would otherwise pass having tested nothing.
inline Bytes Captured(const std::string& name) {
    std::ifstream in(std::string(QARVO_TLS_TEST_DATA) + "/" + name + ".bin", std::ios::binary);
    Bytes bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    if (!in.is_open() || bytes.empty()) throw std::runtime_error("cannot read " + name);
    return bytes;
}

}  // namespace qarvo3::tls::testing
