#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qarvo3::testing {

// The bytes of a text, as payloads are handed over (net::Data is this span).
inline std::span<const std::uint8_t> AsData(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace qarvo3::testing
