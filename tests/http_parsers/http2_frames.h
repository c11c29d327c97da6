/*
 * Builds raw HTTP/2 bytes for the parser tests. Frames and settings are put together from
 * big-endian integers, so a test can also set unusual flags, streams or payloads. Header blocks
 * come from hex text or from an encoder whose table persists between calls; its blocks must reach
 * the decoder in the order they were encoded.
 */
#pragma once

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qarvo3::testing {

inline constexpr std::string_view kClientPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

namespace h2 {
inline constexpr std::uint8_t kData = 0, kHeaders = 1, kPriority = 2, kRstStream = 3, kSettings = 4,
                              kPushPromise = 5, kPing = 6, kGoaway = 7, kWindowUpdate = 8, kContinuation = 9;
inline constexpr std::uint8_t kEndStream = 0x1, kEndHeaders = 0x4, kPadded = 0x8, kPriorityFlag = 0x20;
}  // namespace h2

// Writes the low `bytes` bytes, highest first, and drops higher bits: BigEndian(300, 3) gives 00
// 01 2c.
inline std::string BigEndian(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// One frame: 9-byte header and the payload as given.
inline std::string Frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
    return BigEndian(payload.size(), 3) + static_cast<char>(type) + static_cast<char>(flags) + BigEndian(stream, 4) +
           std::string(payload);
}

inline std::string Setting(std::uint16_t id, std::uint32_t value) { return BigEndian(id, 2) + BigEndian(value, 4); }

// Pairs up lower-case hex digits. Other characters, upper-case digits included, are skipped even
// inside a pair, and an unpaired last digit is dropped.
inline std::string Unhex(std::string_view hex) {
    std::string out;
    int high = -1;
    for (const char c : hex) {
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    return out;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// An HPACK encoder for one direction of a test connection (nghttp2's deflater).
class HpackEncoder {
public:
    explicit HpackEncoder(std::size_t tableSize = 4096) {
        if (nghttp2_hd_deflate_new(&deflater_, tableSize) != 0) throw std::runtime_error("deflate_new");
    }
    // The raw deflater pointer has one owner; a copy would delete it twice.
    HpackEncoder(const HpackEncoder&) = delete;
    HpackEncoder& operator=(const HpackEncoder&) = delete;
    ~HpackEncoder() { nghttp2_hd_deflate_del(deflater_); }

    std::string Encode(const Fields& fields) {
        // The entries point into the caller's strings without copying, which holds because
        // `fields` outlives the call. nghttp2_nv wants non-const pointers, hence the casts.
        std::vector<nghttp2_nv> nvs;
        for (const auto& [name, value] : fields)
            nvs.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                           reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                           value.size(), NGHTTP2_NV_FLAG_NONE});
        // The bound is an upper limit, so the buffer is cut to the written length afterwards.
        std::string out(nghttp2_hd_deflate_bound(deflater_, nvs.data(), nvs.size()), '\0');
        const auto written = nghttp2_hd_deflate_hd(deflater_, reinterpret_cast<std::uint8_t*>(out.data()), out.size(),
                                                   nvs.data(), nvs.size());
        if (written < 0) throw std::runtime_error("deflate_hd");
        out.resize(static_cast<std::size_t>(written));
        return out;
    }

private:
    nghttp2_hd_deflater* deflater_ = nullptr;
};

inline Fields Request(std::string_view authority, std::string_view path, Fields extra = {}) {
    Fields fields{{":method", "GET"}, {":scheme", "http"}, {":authority", std::string(authority)},
                  {":path", std::string(path)}};
    // Extra fields go last, since HTTP/2 requires pseudo-header fields before regular ones.
    fields.insert(fields.end(), extra.begin(), extra.end());
    return fields;
}

}  // namespace qarvo3::testing
