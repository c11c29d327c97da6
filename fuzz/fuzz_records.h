// The records the connection-level fuzz targets cut their input into, as
// make_seeds.py writes them: a 2-byte big-endian header whose bit 15 is the
// direction (set: server to client) and bits 0-14 the payload length, cut to
// what is left of the input. Standard library only, so that a target over the
// public header can use it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qarvo_fuzz {

struct Record {
    bool response = false;  // server to client
    std::span<const std::uint8_t> payload;
};

// Takes the next record off `in`; false once fewer than two bytes are left.
inline bool NextRecord(std::span<const std::uint8_t>& in, Record& record) {
    constexpr std::uint16_t kDirectionBit = 0x8000;
    constexpr std::uint16_t kLengthMask = 0x7fff;
    if (in.size() < 2) return false;
    const auto header = static_cast<std::uint16_t>(in[0] << 8 | in[1]);
    in = in.subspan(2);
    const std::size_t length = std::min<std::size_t>(header & kLengthMask, in.size());
    record = {(header & kDirectionBit) != 0, in.first(length)};
    in = in.subspan(length);
    return true;
}

}  // namespace qarvo_fuzz
