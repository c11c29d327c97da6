#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

namespace qarvo3 {

// Result of internal operations and of a dissector's Dissect.
enum class Result : std::uint8_t {
    Success = 0,           // done; for Dissect: the dissector claims the flow or accepted the packet
    Failed = 1,
    NeedMoreData = 2,
    Malformed = 3,
    InvalidParameter = 4,  // never returned by the library itself
    NotFound = 5,          // unknown name, id or key; for Dissect: not this protocol
    Disabled = 6,
    BufferTooSmall = 7,
    Finished = 8,          // the dissector has written its final result
};

// The enumerator's name, or "" for a value without one.
std::string_view ResultName(Result result) noexcept;

// Readable test failures instead of "1-byte object <02>".
inline void PrintTo(Result result, std::ostream* os) {
    *os << ResultName(result) << '(' << static_cast<unsigned>(result) << ')';
}

using ProtocolId = std::uint32_t;
using ServiceId = std::uint32_t;
using ApplicationId = std::uint32_t;
using FamilyId = std::uint32_t;
using ProtocolTags = std::uint32_t;

}  // namespace qarvo3
