#pragma once

#include <cstdint>
#include <span>

#include "classifier/dissector.h"
#include "dissectors/dissect_utils/dissector_kit.h"
#include "dissectors/wireguard/parser_context.h"
#include "foundation/result.h"

namespace qarvo3::wireguard {

// Recognises WireGuard from its handshake: an initiation from the client answered by a response
// from the server that names the initiation's sender index. No cryptographic field is read. It
// has no settings and no packet limit.
class Dissector : public dissect_utils::DissectorKit<protocols::kWireGuard, ParserContext> {
public:
    // Handshake messages have fixed sizes; the size alone chooses the handler.
    static constexpr std::size_t kInitiationSize = 148;
    static constexpr std::size_t kResponseSize = 92;
    static constexpr std::size_t kCookieReplySize = 64;
    // A peer retries an unanswered initiation every 5 s for up to 90 s: 18 initiations in one
    // handshake attempt. A flow that sends more without a response is not given more.
    static constexpr std::uint8_t kMaxUnansweredInitiations = 18;

    explicit Dissector(utils::LoggerPtr logger);
    explicit Dissector(const IDissectorParametersProvider& provider) : Dissector(provider.GetLogger()) {}

    Result Dissect(const PacketInfo& packet, DissectArguments& arguments) const override;

    Result ProcessHandshakeInitiation(const PacketInfo& packet, ParserContext& context) const;
    Result ProcessHandshakeResponse(const PacketInfo& packet, ParserContext& context) const;
    Result ProcessCookieReply(const PacketInfo& packet, ParserContext& context) const;

    // A type byte followed by three zero bytes.
    static bool CheckMessageHeader(std::span<const std::uint8_t> payload, std::uint8_t type) noexcept;
};

}  // namespace qarvo3::wireguard
