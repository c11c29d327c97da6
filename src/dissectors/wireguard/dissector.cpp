#include "dissectors/wireguard/dissector.h"

#include <utility>

#include "foundation/byte_reader.h"

namespace qarvo3::wireguard {

namespace {

using dissect_utils::ByteReader;

constexpr std::uint16_t kWireGuardPort = 51820;
// A whole handshake initiation: its exact size and its header.
constexpr std::string_view kInitiationPattern = "^(?s)\\x01\\x00{3}.{144}$";

constexpr std::uint8_t kInitiation = 1;
constexpr std::uint8_t kResponse = 2;
constexpr std::uint8_t kCookieReply = 3;
constexpr std::size_t kHeaderSize = 4;

Signature MakeSignature() {
    return Signature{{kWireGuardPort}, {ContentPattern{std::string(kInitiationPattern), net::Direction::Request,
                                                       PatternKey{kIpProtocolUdp}}}};
}

// The sender index (bytes 4-7) and, for a response, the receiver index (bytes 8-11).
struct Indexes {
    std::uint32_t sender = 0;
    std::uint32_t receiver = 0;
};
bool ReadIndexes(std::span<const std::uint8_t> payload, bool with_receiver, Indexes& out) {
    ByteReader reader(payload);
    return reader.Skip(kHeaderSize) && reader.ReadU32Be(out.sender) && (!with_receiver || reader.ReadU32Be(out.receiver));
}

}  // namespace

Dissector::Dissector(utils::LoggerPtr logger) : DissectorKit(MakeSignature(), std::move(logger)) { LogCreated(); }

Result Dissector::Dissect(const PacketInfo& packet, DissectArguments& arguments) const {
    ParserContext* context = ContextOf(arguments);
    if (context == nullptr) return Result::Failed;
    Result result = Result::NotFound;
    switch (packet.data.size()) {
        case kInitiationSize: result = ProcessHandshakeInitiation(packet, *context); break;
        case kResponseSize: result = ProcessHandshakeResponse(packet, *context); break;
        case kCookieReplySize: result = ProcessCookieReply(packet, *context); break;
        default: return Result::NotFound;
    }
    if (result != Result::Finished) return result;
    return ReportFinished(*arguments.result);
}

// A client retries an unanswered initiation with a new sender index (after about 5 s): the
// retry replaces the pending initiation, as the initiation after a cookie reply does. Retries
// beyond one handshake attempt's are refused, so a flow of initiations alone is given up.
Result Dissector::ProcessHandshakeInitiation(const PacketInfo& packet, ParserContext& context) const {
    Indexes indexes;
    if (packet.direction != net::Direction::Request || context.response_seen ||
        context.initiations >= kMaxUnansweredInitiations || !CheckMessageHeader(packet.data, kInitiation) ||
        !ReadIndexes(packet.data, false, indexes))
        return Result::NotFound;
    ++context.initiations;
    context.initiator_index = indexes.sender;
    context.initiation_seen = true;
    return Result::NeedMoreData;
}

Result Dissector::ProcessHandshakeResponse(const PacketInfo& packet, ParserContext& context) const {
    Indexes indexes;
    if (packet.direction != net::Direction::Response || !context.initiation_seen || context.response_seen ||
        !CheckMessageHeader(packet.data, kResponse) || !ReadIndexes(packet.data, true, indexes) ||
        indexes.receiver != context.initiator_index)
        return Result::NotFound;
    context.responder_index = indexes.sender;
    context.response_seen = true;
    return Result::Finished;
}

// A server under load answers with a cookie reply; the client's next initiation carries the
// cookie and is accepted again.
Result Dissector::ProcessCookieReply(const PacketInfo& packet, ParserContext& context) const {
    if (packet.direction != net::Direction::Response || !context.initiation_seen || context.response_seen ||
        !CheckMessageHeader(packet.data, kCookieReply))
        return Result::NotFound;
    context.initiation_seen = false;
    return Result::NeedMoreData;
}

bool Dissector::CheckMessageHeader(std::span<const std::uint8_t> payload, std::uint8_t type) noexcept {
    ByteReader reader(payload);
    std::uint32_t header = 0;
    return reader.ReadU32Be(header) && header == std::uint32_t{type} << 24;
}

}  // namespace qarvo3::wireguard
