// The flows of a capture as in-order payloads, ready to hand to the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qarvo3.h"

namespace qarvo_bench {

struct Payload {
    std::uint8_t direction;  // QARVO_DIRECTION_REQUEST or QARVO_DIRECTION_RESPONSE
    std::vector<std::uint8_t> bytes;
};

struct CaptureFlow {
    qarvo_flow_tuple_t tuple{};
    std::vector<Payload> payloads;
};

// Throws std::runtime_error when the capture cannot be read.
std::vector<CaptureFlow> LoadCaptureFlows(const std::string& path);

}  // namespace qarvo_bench
