#include "flow_tuple.h"

#include <cstdint>
#include <cstring>

namespace qarvo_pcap {
namespace {

std::size_t HashBytes(std::size_t hash, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;  // FNV-1a
    return hash;
}

std::size_t HashEndpoint(std::size_t hash, const Endpoint& endpoint) {
    hash = HashBytes(hash, &endpoint.version, 1);
    hash = HashBytes(hash, endpoint.bytes.data(), endpoint.bytes.size());
    return HashBytes(hash, &endpoint.port, sizeof endpoint.port);
}

qarvo_flow_address_t ToLibraryAddress(const Endpoint& endpoint) {
    qarvo_flow_address_t address{};
    address.version = endpoint.version;
    if (endpoint.version == 4) {
        const auto& b = endpoint.bytes;
        address.address.ipv4 = static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
                               static_cast<std::uint32_t>(b[2]) << 8 | b[3];
    } else {
        std::memcpy(address.address.ipv6, endpoint.bytes.data(), sizeof address.address.ipv6);
    }
    return address;
}

}  // namespace

std::size_t FlowKeyHash::operator()(const FlowKey& key) const {
    std::size_t hash = 14695981039346656037ull;
    hash = HashBytes(hash, &key.transport, 1);
    return HashEndpoint(HashEndpoint(hash, key.low), key.high);
}

FlowKey KeyOf(const DecodedPacket& packet) {
    const bool ordered = packet.source < packet.destination;
    return {packet.transport, ordered ? packet.source : packet.destination,
            ordered ? packet.destination : packet.source};
}

const Endpoint& ClientOf(const DecodedPacket& packet) {
    const bool syn_ack = packet.transport == Transport::Tcp && (packet.tcp_flags & (kTcpSyn | kTcpAck)) ==
                                                                   (kTcpSyn | kTcpAck);
    return syn_ack ? packet.destination : packet.source;
}

const Endpoint& ServerOf(const DecodedPacket& packet) {
    return &ClientOf(packet) == &packet.source ? packet.destination : packet.source;
}

qarvo_flow_tuple_t ToLibraryTuple(Transport transport, const Endpoint& client, const Endpoint& server) {
    qarvo_flow_tuple_t tuple{};
    tuple.client = ToLibraryAddress(client);
    tuple.client_port = client.port;
    tuple.server = ToLibraryAddress(server);
    tuple.server_port = server.port;
    tuple.protocol = static_cast<std::uint8_t>(transport);
    return tuple;
}

}  // namespace qarvo_pcap
