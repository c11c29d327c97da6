/*
 * Collects the first six bytes of each side in the flow's context and claims the flow once both
 * headers are whole and identical. A payload is counted against the packet limit before its bytes
 * are looked at. The server's bytes are taken only after the client's header is complete, so an
 * answer that comes earlier gives NotFound.
 */
#include "dissectors/template/dissector.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "foundation/byte_reader.h"

namespace qarvo3::template_protocol {

namespace {

using dissect_utils::ByteReader;

constexpr std::array<std::uint8_t, 4> kMagic = {'T', 'M', 'P', 'L'};
constexpr std::uint16_t kTemplatePort = 7070;

Signature MakeSignature() {
    return Signature{{kTemplatePort}, {ContentPattern{"^TMPL", net::Direction::Request, PatternKey{kIpProtocolTcp}}}};
}

// Appends what the payload holds of the side's header; false once the bytes so far cannot
// begin a header. Bytes after a complete header are not read.
bool TakeHeader(std::span<const std::uint8_t> payload, HeaderSide& side) noexcept {
    ByteReader reader(payload);
    std::span<const std::uint8_t> bytes;
    // Takes no more than the header still lacks: with 4 of 6 bytes stored and 10 at hand, 2 are
    // taken.
    reader.Take(std::min<std::size_t>(HeaderSide::kSize - side.size, reader.Remaining()), bytes);
    std::copy(bytes.begin(), bytes.end(), side.bytes.begin() + side.size);
    side.size = static_cast<std::uint8_t>(side.size + bytes.size());
    // Compares only the magic bytes that have arrived: "TM" passes, "TX" fails. The version bytes
    // are not judged here.
    const std::size_t magic_seen = std::min<std::size_t>(side.size, kMagic.size());
    return std::equal(kMagic.begin(), kMagic.begin() + magic_seen, side.bytes.begin());
}

}  // namespace

Dissector::Dissector(Config config, utils::LoggerPtr logger)
    : RowDissectorKit(MakeSignature(), std::move(logger)), config_(config) {
    AddPacketLimit(config_.max_packets_to_scan);
    LogCreated();
}

Result Dissector::Dissect(const PacketInfo& packet, DissectArguments& arguments) const {
    ParserContext* context = ContextOf(arguments);
    if (context == nullptr) return Result::Failed;
    if (!CountPacket(context->packets_seen, config_.max_packets_to_scan)) return Result::NotFound;
    HeaderSide* side = nullptr;
    if (packet.direction == net::Direction::Request) side = &context->client;
    if (packet.direction == net::Direction::Response && context->client.Complete()) side = &context->server;
    if (side == nullptr || !TakeHeader(packet.data, *side)) return Result::NotFound;
    // A complete server header implies a complete client one, so the comparison below never sees a
    // partial header.
    if (!context->server.Complete()) return Result::NeedMoreData;
    if (context->server.bytes != context->client.bytes) return Result::NotFound;
    return ReportFinished(*arguments.result);
}

}  // namespace qarvo3::template_protocol
