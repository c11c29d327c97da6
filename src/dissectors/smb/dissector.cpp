/*
 * Checks the first eight bytes each side of a TCP connection sends against the SMB header layout.
 * Dissect counts the payload, DissectPacket picks the side by direction, and a short-lived
 * SideChecker walks that side's states over the bytes. Progress lives in SideState, so a header
 * may be spread over several payloads. One wrong byte on either side gives NotFound, and detection
 * is reported only once both sides are Done.
 */
#include "dissectors/smb/dissector.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <utility>

#include "foundation/byte_reader.h"
#include "foundation/enum_names.h"

namespace qarvo3::smb {

namespace {

constexpr std::string_view kSignature = "SMB";
constexpr std::uint8_t kSessionMessage = 0x00;
constexpr std::uint8_t kSmb1Id = 0xFF;
constexpr std::uint8_t kSmb2Id = 0xFE;

std::string_view SeekStateName(SeekState state) noexcept {
    static constexpr std::array kNames = {
        QARVO_ENUM_NAME(SeekState, LeadingByte), QARVO_ENUM_NAME(SeekState, SmbLength),
        QARVO_ENUM_NAME(SeekState, ProtocolIdByte), QARVO_ENUM_NAME(SeekState, ProtocolSignature),
        QARVO_ENUM_NAME(SeekState, Done)};
    return NameOf(state, kNames);
}

// One direction's header check over one payload. A step returns nothing to go on, or the call's result.
class SideChecker {
public:
    // The text is viewed as unsigned bytes, so that 0xFF and 0xFE compare correctly where char is
    // signed. Side and attributes are held by reference, which is how progress outlives this
    // object.
    SideChecker(SideState& side, ParserAttributes& attributes, std::string_view payload) noexcept
        : side_(side),
          attributes_(attributes),
          reader_(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size())) {}

    Result Run(const utils::LoggerPtr& logger) {
        // Each step consumes at least one byte or returns a result, so the loop ends. Running out
        // of bytes is not a failure: the state stays where it is for the next payload.
        while (!reader_.Empty())
            if (const std::optional<Result> result = RunStep(logger)) return *result;
        return Result::NeedMoreData;
    }

private:
    std::optional<Result> RunStep(const utils::LoggerPtr& logger) {
        switch (side_.state) {
            case SeekState::LeadingByte: return LeadingByte();
            case SeekState::SmbLength: return SkipLength();
            case SeekState::ProtocolIdByte: return ProtocolId();
            case SeekState::ProtocolSignature: return SignatureByte();
            default:
                // Done also lands here, which is why DissectPacket turns a finished side away
                // before it builds a checker.
                QARVO_LOG(logger, 4u, "Unexpected seek state [{}]", SeekStateName(side_.state));
                return Result::Failed;
        }
    }

    std::optional<Result> LeadingByte() {
        std::uint8_t b = 0;
        // The read needs no check of its own, because Run calls a step only while a byte is left.
        // The other single-byte steps rely on this too.
        reader_.ReadU8(b);
        if (b != kSessionMessage) return Result::NotFound;
        side_.state = SeekState::SmbLength;
        return std::nullopt;
    }

    // The length may be cut across payloads; its value is not checked.
    std::optional<Result> SkipLength() {
        // If a payload ends after the type byte and two length bytes, n is 2 and length_left drops
        // from 3 to 1. The state then stays, and the next payload supplies the last byte.
        const std::size_t n = std::min<std::size_t>(side_.length_left, reader_.Remaining());
        reader_.Skip(n);
        side_.length_left = static_cast<std::uint8_t>(side_.length_left - n);
        if (side_.length_left == 0) side_.state = SeekState::ProtocolIdByte;
        return std::nullopt;
    }

    std::optional<Result> ProtocolId() {
        std::uint8_t b = 0;
        reader_.ReadU8(b);
        if (b != kSmb1Id && b != kSmb2Id) return Result::NotFound;
        // Set before "SMB" is matched, so a version here does not prove a full header. Both sides
        // write the same field, and the later one wins.
        attributes_.version = b == kSmb1Id ? 1 : 2;
        side_.state = SeekState::ProtocolSignature;
        return std::nullopt;
    }

    // The rest of the payload after "SMB" is not examined.
    std::optional<Result> SignatureByte() {
        std::uint8_t b = 0;
        reader_.ReadU8(b);
        if (side_.signature_cursor >= kSignature.size() ||
            b != static_cast<std::uint8_t>(kSignature[side_.signature_cursor]))
            return Result::NotFound;
        // Cursor and count move in opposite directions, from 0 and 3 to 3 and 0, so the final B is
        // the byte that finishes the side.
        ++side_.signature_cursor;
        if (--side_.signature_left != 0) return std::nullopt;
        side_.state = SeekState::Done;
        return Result::Finished;
    }

    SideState& side_;
    ParserAttributes& attributes_;
    dissect_utils::ByteReader reader_;
};

Signature MakeSignature() {
    Signature signature;
    signature.ports = {445, 139};
    // The s flag lets a dot match a line feed, which a length byte may well be (0x0A).
    signature.patterns.push_back(
        ContentPattern{"^(?s)\\x00...(\\xff|\\xfe)SMB", net::Direction::Request, PatternKey{kIpProtocolTcp}});
    return signature;
}

}  // namespace

Dissector::Dissector(Config config, utils::LoggerPtr logger)
    : DissectorKit(MakeSignature(), std::move(logger)), config_(config) {
    AddPacketLimit(config_.max_packets_to_scan);
    LogCreated();
}

Result Dissector::Dissect(const PacketInfo& packet, DissectArguments& arguments) const {
    ParserContext* context = ContextOf(arguments);
    if (context == nullptr) return Result::Failed;
    // Tested before counting, so segments without payload do not use up the limit.
    if (packet.data.empty()) return Result::NeedMoreData;
    if (!CountPacket(context->packets_seen, config_.max_packets_to_scan)) return Result::NotFound;

    const bool server = packet.direction == net::Direction::Response;
    const Result result = DissectPacket(net::AsText(packet.data), *context, context->attributes, server);
    if (result != Result::Finished) return result;
    // Finished from DissectPacket speaks for one side only. If the client's header completes
    // first, the flow waits here until the server's does.
    if (context->server.state != SeekState::Done || context->client.state != SeekState::Done)
        return Result::NeedMoreData;
    return ReportFinished(*arguments.result);
}

Result Dissector::DissectPacket(std::string_view payload, ParserContext& context, ParserAttributes& attributes,
                                bool server) const {
    SideState& side = server ? context.server : context.client;
    if (side.state == SeekState::Done) return Result::NeedMoreData;
    return SideChecker(side, attributes, payload).Run(logger_);
}

}  // namespace qarvo3::smb
