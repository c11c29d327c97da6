#pragma once

// The short names every test gives to the two directions of a flow and to the answers a
// dissector gives on its way to a verdict. A test brings them in with
// `using namespace qarvo3::testing::flow_names;`.

#include "foundation/net.h"
#include "foundation/result.h"

namespace qarvo3::testing {
inline namespace flow_names {

inline constexpr net::Direction kClient = net::Direction::Request;
inline constexpr net::Direction kServer = net::Direction::Response;

inline constexpr Result kMore = Result::NeedMoreData;  // not decided yet
inline constexpr Result kNo = Result::NotFound;        // not this protocol
inline constexpr Result kDone = Result::Finished;      // recognised: no more payload wanted

}  // namespace flow_names
}  // namespace qarvo3::testing
