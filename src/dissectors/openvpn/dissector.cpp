#include "dissectors/openvpn/dissector.h"

#include <algorithm>
#include <span>
#include <utility>

#include "foundation/byte_reader.h"

namespace qarvo3::openvpn {
namespace {

using dissect_utils::ByteReader;

// The whole first byte: opcode in the high five bits, key id (only 0 is recognised) in the low three.
constexpr std::uint8_t kHardResetClientV2 = 0x38;
constexpr std::uint8_t kHardResetServerV2 = 0x40;
constexpr std::uint8_t kAckV1 = 0x28;
constexpr std::uint8_t kControlV1 = 0x20;

constexpr std::size_t kTcpLengthSize = 2;  // skipped, never checked
constexpr std::size_t kMinResetSize = 14;    // from the first byte on
constexpr std::size_t kMinControlSize = 10;  // likewise
constexpr std::size_t kSearchWindow = 128;

std::uint8_t IpProtocolOf(const PacketInfo& packet) noexcept {
    return packet.tuple == nullptr ? 0 : packet.tuple->protocol;
}

// Where the header starts: after the length on TCP.
std::size_t HeaderOffset(const PacketInfo& packet) noexcept {
    return IpProtocolOf(packet) == kIpProtocolTcp ? kTcpLengthSize : 0;
}

// The first byte of the header; false when the payload ends before it.
bool ReadFirstByte(const PacketInfo& packet, std::uint8_t& out) noexcept {
    ByteReader reader(packet.data);
    return reader.Skip(HeaderOffset(packet)) && reader.ReadU8(out);
}

// The sender's session id, the 8 bytes after the first byte; false when the header is shorter
// than `min_size` (counted from the first byte).
bool ReadSenderId(const PacketInfo& packet, std::size_t min_size, std::span<const std::uint8_t>& out) noexcept {
    ByteReader reader(packet.data);
    std::span<const std::uint8_t> header;
    return reader.Skip(HeaderOffset(packet)) && reader.Peek(min_size, header) && reader.Skip(1) &&
           reader.Take(SessionId::kSize, out);
}

void Store(SessionId& id, std::span<const std::uint8_t> bytes) noexcept {
    std::copy(bytes.begin(), bytes.end(), id.bytes.begin());
    id.size = SessionId::kSize;
}

bool SameId(const SessionId& id, std::span<const std::uint8_t> bytes) noexcept {
    return id.Complete() && std::equal(bytes.begin(), bytes.end(), id.bytes.begin(), id.bytes.end());
}

// Finished when the stored id is a contiguous run wholly inside the payload's first 128 bytes,
// counted from the payload's start; NeedMoreData when it is not, or not stored.
Result SearchEcho(const PacketInfo& packet, const SessionId& id) noexcept {
    if (!id.Complete()) return Result::NeedMoreData;
    const net::Data window = packet.data.first(std::min(packet.data.size(), kSearchWindow));
    const bool found = std::search(window.begin(), window.end(), id.bytes.begin(), id.bytes.end()) != window.end();
    return found ? Result::Finished : Result::NeedMoreData;
}

void SetFlag(ParserContext& context, std::uint8_t flag) noexcept {
    context.messages_seen = static_cast<std::uint8_t>(context.messages_seen | (1u << flag));
}

// Counts the payload; false once the limit is passed. The count stops one past the limit.
bool CountPayload(ParserContext& context) noexcept {
    if (context.packets_seen <= Dissector::kMaxPackets) ++context.packets_seen;
    return context.packets_seen <= Dissector::kMaxPackets;
}

Signature MakeSignature() {
    Signature signature;
    signature.ports = {1194};
    signature.patterns.push_back(
        ContentPattern{"^(?s).{2}\\x38", net::Direction::Request, PatternKey{kIpProtocolTcp}});
    signature.patterns.push_back(ContentPattern{"^(?s)\\x38", net::Direction::Request, PatternKey{kIpProtocolUdp}});
    return signature;
}

}  // namespace

Dissector::Dissector(utils::LoggerPtr logger)
    : DissectorKit(MakeSignature(), std::move(logger),
                   dissect_utils::ParameterMessages::StandardWithPlainUnknownKey(kRow.name)) {
    LogCreated();
}

Result Dissector::Dissect(const PacketInfo& packet, DissectArguments& arguments) const {
    ParserContext* context = ContextOf(arguments);
    if (context == nullptr) return Result::Failed;
    if (packet.data.empty()) return Result::NeedMoreData;
    if (!CountPayload(*context)) return Result::NotFound;
    const std::uint8_t ip_protocol = IpProtocolOf(packet);
    if (ip_protocol != kIpProtocolTcp && ip_protocol != kIpProtocolUdp) {
        QARVO_LOG(logger_, 4u, "Unsupported protocol [{}].", ip_protocol);
        return Result::Failed;
    }
    return DispatchOpcode(packet, arguments);
}

Result Dissector::DispatchOpcode(const PacketInfo& packet, DissectArguments& arguments) const {
    ParserContext* context = ContextOf(arguments);
    if (context == nullptr) return Result::Failed;
    std::uint8_t first = 0;
    if (!ReadFirstByte(packet, first)) return Result::NeedMoreData;

    Result handled = Result::NeedMoreData;
    if (packet.direction == net::Direction::Request) {
        if (first == kHardResetClientV2) {
            ProcessControlHardResetClientV2Request(packet, arguments);  // never decides by itself
        } else if (first == kAckV1 || first == kControlV1) {
            handled = ProcessControlRequest(packet, first == kAckV1 ? kClientAckMatched : kClientControlMatched,
                                            arguments);
            if (handled != Result::NeedMoreData && handled != Result::Finished) return handled;
        }
    } else if (first == kHardResetServerV2) {
        handled = ProcessControlHardResetServerV2Response(packet, arguments);
    }
    if (handled == Result::NeedMoreData && context->messages_seen != kAllMessages) return Result::NeedMoreData;
    return Detected(*context, arguments);
}

Result Dissector::ProcessControlHardResetClientV2Request(const PacketInfo& packet,
                                                         DissectArguments& arguments) const {
    ParserContext* context = ContextOf(arguments);
    if (context == nullptr) return Result::Failed;
    if (context->client_session_id.Complete()) {
        QARVO_LOG(logger_, 1u, "Client session id already set. Skipping.");
        return Result::NeedMoreData;
    }
    std::span<const std::uint8_t> id;
    if (!ReadSenderId(packet, kMinResetSize, id)) {
        QARVO_LOG(logger_, 1u, "Packet data size is too small [{}].", packet.data.size());
        return Result::NeedMoreData;
    }
    Store(context->client_session_id, id);
    SetFlag(*context, kClientResetStored);
    return Result::NeedMoreData;
}

Result Dissector::ProcessControlHardResetServerV2Response(const PacketInfo& packet,
                                                          DissectArguments& arguments) const {
    ParserContext* context = ContextOf(arguments);
    if (context == nullptr) return Result::Failed;
    if (context->server_session_id.Empty()) {
        std::span<const std::uint8_t> id;
        if (!ReadSenderId(packet, kMinResetSize, id)) return Result::NeedMoreData;
        Store(context->server_session_id, id);
        SetFlag(*context, kServerResetStored);
    }
    return SearchEcho(packet, context->client_session_id);
}

Result Dissector::ProcessControlRequest(const PacketInfo& packet, std::uint8_t flag,
                                        DissectArguments& arguments) const {
    ParserContext* context = ContextOf(arguments);
    if (context == nullptr) return Result::Failed;
    if (context->client_session_id.Empty()) {
        QARVO_LOG(logger_, 1u, "Client session id not set.");
        return Result::NotFound;
    }
    std::span<const std::uint8_t> id;
    if (!ReadSenderId(packet, kMinControlSize, id)) {
        QARVO_LOG(logger_, 1u, "Packet data size is too small [{}].", packet.data.size());
        return Result::NeedMoreData;
    }
    if (!SameId(context->client_session_id, id)) {
        QARVO_LOG(logger_, 1u, "Client session id mismatch. Skipping.");
        return Result::NeedMoreData;
    }
    SetFlag(*context, flag);
    return SearchEcho(packet, context->server_session_id);
}

Result Dissector::Detected(ParserContext& context, DissectArguments& arguments) const {
    if (context.reported) return Result::Finished;
    context.reported = true;
    return ReportFinished(*arguments.result);
}

}  // namespace qarvo3::openvpn
