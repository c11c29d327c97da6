#pragma once

#include <array>
#include <cstdint>

namespace qarvo3::template_protocol {

// One side's header as far as it has arrived: over TCP it may be cut anywhere.
struct HeaderSide {
    static constexpr std::uint8_t kSize = 6;  // magic and version

    std::array<std::uint8_t, kSize> bytes{};
    std::uint8_t size = 0;

    bool Complete() const noexcept { return size == kSize; }
};

// Sits inline in every flow, as every dissector's state does: keep it small, and put anything
// large or rare behind a std::unique_ptr allocated when first needed.
struct ParserContext {
    HeaderSide client;
    HeaderSide server;
    std::uint8_t packets_seen = 0;  // both directions; stays at the limit
};

}  // namespace qarvo3::template_protocol
