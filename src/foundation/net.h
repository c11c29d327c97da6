#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace net {

// A read-only view of payload bytes. Never kept past the call that received it.
using Data = std::span<const std::uint8_t>;

enum class Direction : std::uint8_t {
    Undefined = 0,
    Request = 1,   // client to server
    Response = 2,  // server to client
    Max = 3,
};

// The enumerator's name, or "" for a value without one.
std::string_view DirectionName(Direction direction) noexcept;

inline std::string_view AsText(Data data) noexcept {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

}  // namespace net
