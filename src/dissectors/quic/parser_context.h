#pragma once

#include <cstdint>

#include <boost/container/small_vector.hpp>

namespace qarvo3::quic {

// Room inline for the longest connection id QUIC version 1 allows; a longer one (only possible
// when the connection id limit is raised) goes to the heap.
inline constexpr std::size_t kInlineConnectionIdLength = 20;
using ConnectionId = boost::container::small_vector<std::uint8_t, kInlineConnectionIdLength>;

struct ParserContext {
    std::uint8_t packets_seen = 0;    // of either direction; stops at the limit, so it never wraps
    ConnectionId client_connection_id;  // the Source Connection ID of the accepted Initial
};

}  // namespace qarvo3::quic
