#pragma once

#include <cstdint>

namespace qarvo3::wireguard {

struct ParserContext {
    bool initiation_seen = false;
    bool response_seen = false;
    std::uint8_t initiations = 0;       // initiations accepted, those after a cookie reply too
    std::uint32_t initiator_index = 0;  // sender index of the pending initiation, big-endian
    std::uint32_t responder_index = 0;  // sender index of the accepted response
};

}  // namespace qarvo3::wireguard
