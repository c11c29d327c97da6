#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace qarvo3 {

// Live workers of one engine. Workers refer to the dissector objects, so while any exists no
// protocol may be disabled.
using WorkerCount = std::shared_ptr<std::atomic<std::uint32_t>>;

}  // namespace qarvo3
