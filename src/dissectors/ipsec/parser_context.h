#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace qarvo3::ipsec {

// An IKE SPI (an IKEv1 cookie), kept and compared as raw bytes.
using Spi = std::array<std::uint8_t, 8>;

struct ParserContext {
    std::optional<Spi> initiator_spi;
    std::optional<Spi> responder_spi;
    std::uint16_t packets_seen = 0;
    bool reported = false;
};

}  // namespace qarvo3::ipsec
