#pragma once

// The short names every test gives to the two directions of a flow, to the answers a dissector
// gives on its way to a verdict and to the flags of a final result. A test brings them in with
// `using namespace qarvo3::testing::flow_names;`.

#include <cstdint>

#include "classifier/classification_result.h"
#include "foundation/net.h"
#include "foundation/result.h"

namespace qarvo3::testing {
inline namespace flow_names {

inline constexpr net::Direction kClient = net::Direction::Request;
inline constexpr net::Direction kServer = net::Direction::Response;

inline constexpr Result kMore = Result::NeedMoreData;  // not decided yet
inline constexpr Result kNo = Result::NotFound;        // not this protocol
inline constexpr Result kDone = Result::Finished;      // recognised: no more payload wanted

// The flags of a final result: classified, and no more payload wanted.
inline constexpr std::uint64_t kEnded = ClassificationResult::kClassified | ClassificationResult::kOffloaded;

}  // namespace flow_names
}  // namespace qarvo3::testing
