/*
 * Decides on QUIC from the client's datagram alone. Dissect counts the call, lets server datagrams
 * pass and hands the client's to CheckInitial, which parses the header through ParseInitialPacket,
 * ParseLongHeader and ReadVarInt over one shared reader. A refused client datagram ends in
 * NotFound, not in a wait for more data. The context keeps the packet count and, after acceptance,
 * the client's connection id.
 */
#include "dissectors/quic/dissector.h"

#include <utility>

namespace qarvo3::quic {

namespace {

using dissect_utils::ByteReader;

constexpr std::uint16_t kQuicPort = 443;
// A long header of type 0 with the fixed bit set, and room for the smallest Initial datagram.
constexpr std::string_view kInitialPattern = "^(?s)[\\xC0-\\xCF].{1199}";
constexpr std::uint8_t kLongHeaderBits = 0xC0;  // header form and fixed bit
constexpr std::size_t kVersionLength = 4;
constexpr std::size_t kMinLongHeader = 7;  // first byte, version, both id lengths

Signature MakeSignature() {
    return Signature{{kQuicPort},
                     {ContentPattern{std::string(kInitialPattern), net::Direction::Request, PatternKey{kIpProtocolUdp}}}};
}

// A length byte of at most `max` and that many bytes after it.
bool ReadConnectionId(ByteReader& reader, std::uint8_t max, std::span<const std::uint8_t>& id) {
    // Works on a copy, so a failed read leaves the caller's reader where it was, even when the
    // length byte was already taken.
    ByteReader r = reader;
    std::uint8_t length = 0;
    if (!r.ReadU8(length) || length > max || !r.Take(length, id)) return false;
    reader = r;
    return true;
}

}  // namespace

Dissector::Dissector(Config config, utils::LoggerPtr logger)
    : DissectorKit(MakeSignature(), std::move(logger)), config_(config) {
    AddPacketLimit(config_.max_packets_to_scan);
    parameters_.Add<std::uint8_t>("quic_max_connection_id_length", config_.max_connection_id_length,
                                  dissect_utils::RefuseZero<std::uint8_t>);
    LogCreated();
}

Result Dissector::Dissect(const PacketInfo& packet, DissectArguments& arguments) const {
    ParserContext* context = ContextOf(arguments);
    if (context == nullptr) return Result::Failed;
    // Every call counts, whatever its direction or size; the call after the limit is refused.
    if (!CountPacket(context->packets_seen, config_.max_packets_to_scan)) return Result::NotFound;
    // Server datagrams decide nothing but still use up the limit: with the default of 8, a client
    // Initial that arrives as the ninth call is refused above.
    if (packet.direction != net::Direction::Request) return Result::NeedMoreData;
    if (CheckInitial(packet.data, context->client_connection_id) != Result::Finished) return Result::NotFound;
    return ReportFinished(*arguments.result);
}

Result Dissector::CheckInitial(std::span<const std::uint8_t> datagram, ConnectionId& client_connection_id) const {
    if (datagram.size() < kMinInitialDatagram) return Result::NotFound;
    ByteReader reader(datagram);
    const std::optional<LongHeader> header = ParseInitialPacket(reader, config_.max_connection_id_length);
    if (!header) return Result::NotFound;
    // Copied because the header's spans only view the datagram. A refused datagram leaves the
    // stored id untouched.
    client_connection_id.assign(header->source_connection_id.begin(), header->source_connection_id.end());
    return Result::Finished;
}

std::optional<LongHeader> Dissector::ParseInitialPacket(ByteReader& reader, std::uint8_t max_connection_id_length) {
    std::uint8_t first = 0;
    if (reader.Remaining() < kMinLongHeader || !reader.PeekU8(first) || (first & kLongHeaderBits) != kLongHeaderBits)
        return std::nullopt;
    std::optional<LongHeader> header = ParseLongHeader(reader, max_connection_id_length);
    if (!header) return std::nullopt;
    const std::optional<std::uint64_t> token_length = ReadVarInt(reader);
    // A varint can hold up to 2^62 - 1, so the token length is compared with the bytes left before
    // it moves the reader.
    if (!token_length || *token_length > reader.Remaining() || !reader.Skip(*token_length)) return std::nullopt;
    // The packet must end where the datagram ends: a further coalesced packet is refused.
    const std::optional<std::uint64_t> length = ReadVarInt(reader);
    // For a 1200-byte datagram with an 8-byte destination id, an empty source id, an empty token
    // and a 2-byte length field, 18 bytes are read by now, so the length must be 1182.
    if (!length || *length != reader.Remaining()) return std::nullopt;
    return header;
}

std::optional<LongHeader> Dissector::ParseLongHeader(ByteReader& reader, std::uint8_t max_connection_id_length) {
    ByteReader r = reader;
    LongHeader header;
    if (!r.Skip(1 + kVersionLength) ||
        !ReadConnectionId(r, max_connection_id_length, header.destination_connection_id) ||
        !ReadConnectionId(r, max_connection_id_length, header.source_connection_id))
        return std::nullopt;
    header.rest = r.Rest();
    reader = r;
    return header;
}

std::optional<std::uint64_t> Dissector::ReadVarInt(ByteReader& reader) {
    std::uint8_t first = 0;
    if (!reader.PeekU8(first)) return std::nullopt;
    // The top two bits give the size: for 0x44 the shift yields 1, so the integer takes 2 bytes.
    // The possible sizes are 1, 2, 4 and 8.
    const std::size_t length = std::size_t{1} << (first >> 6);
    // Equality is refused as well, because nothing would follow the integer. A packet length of 0
    // can therefore never equal what remains.
    if (reader.Remaining() <= length) return std::nullopt;
    std::uint64_t value = 0;
    if (!reader.ReadQuicVarint(value)) return std::nullopt;
    return value;
}

}  // namespace qarvo3::quic
