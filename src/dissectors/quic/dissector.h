#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "classifier/dissector.h"
#include "dissectors/dissect_utils/dissector_kit.h"
#include "dissectors/quic/parser_context.h"
#include "foundation/byte_reader.h"
#include "foundation/result.h"

namespace qarvo3::quic {

struct Config {
    std::uint8_t max_packets_to_scan = 8;        // "quic_max_number_of_packets_to_scan"; 0 is refused
    std::uint8_t max_connection_id_length = 20;  // "quic_max_connection_id_length"; 0 is refused
};

// A long header's fields, viewed over the datagram.
struct LongHeader {
    std::span<const std::uint8_t> destination_connection_id;
    std::span<const std::uint8_t> source_connection_id;
    std::span<const std::uint8_t> rest;  // what follows the source connection id
};

// Recognises QUIC from the client's first datagram: one whole long-header packet of at least
// 1200 bytes whose length field covers exactly the rest of the datagram. Only the unprotected
// header is read; nothing is decrypted.
class Dissector : public dissect_utils::DissectorKit<protocols::kQuic, ParserContext> {
public:
    static constexpr std::size_t kMinInitialDatagram = 1200;  // clients pad their first datagram to it

    Dissector(Config config, utils::LoggerPtr logger);
    explicit Dissector(const IDissectorParametersProvider& provider) : Dissector(Config{}, provider.GetLogger()) {}

    Result Dissect(const PacketInfo& packet, DissectArguments& arguments) const override;

    // Finished when the datagram is an acceptable Initial (its source connection id is then
    // copied into client_connection_id), NotFound otherwise.
    Result CheckInitial(std::span<const std::uint8_t> datagram, ConnectionId& client_connection_id) const;

    // One long-header packet that fills the reader's datagram exactly.
    static std::optional<LongHeader> ParseInitialPacket(dissect_utils::ByteReader& reader,
                                                        std::uint8_t max_connection_id_length);
    // The first byte, the version and both connection ids; the reader ends after the source id.
    static std::optional<LongHeader> ParseLongHeader(dissect_utils::ByteReader& reader,
                                                     std::uint8_t max_connection_id_length);
    // A variable-length integer that at least one byte follows.
    static std::optional<std::uint64_t> ReadVarInt(dissect_utils::ByteReader& reader);

private:
    Config config_;
};

}  // namespace qarvo3::quic
