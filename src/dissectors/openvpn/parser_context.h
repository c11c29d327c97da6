#pragma once

#include <array>
#include <cstdint>

namespace qarvo3::openvpn {

// A peer's session id: stored whole once, never replaced.
struct SessionId {
    static constexpr std::uint8_t kSize = 8;

    std::array<std::uint8_t, kSize> bytes{};
    std::uint8_t size = 0;

    bool Empty() const noexcept { return size == 0; }
    bool Complete() const noexcept { return size == kSize; }
};

// The control messages that were seen carrying the right session ids; only ever set.
enum MessageFlag : std::uint8_t {
    kClientResetStored = 0,   // the client's hard reset stored its session id
    kServerResetStored = 1,   // the server's hard reset stored its session id
    kClientAckMatched = 2,    // a client acknowledgement carried the client's session id
    kClientControlMatched = 3,  // a client control packet did
};
inline constexpr std::uint8_t kAllMessages = 0x0F;

struct ParserContext {
    SessionId client_session_id;
    SessionId server_session_id;
    std::uint8_t messages_seen = 0;  // bits of MessageFlag
    std::uint16_t packets_seen = 0;  // both directions; stops one past the limit
    bool reported = false;
};

}  // namespace qarvo3::openvpn
