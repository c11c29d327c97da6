/*
 * Turns a decoded packet into the names of its flow: a direction-free hash and key, the client and
 * server sides, and the library's tuple. Each side is hashed alone and the two are added, so a
 * packet and its reply hash alike. KeyOf reaches the same end by sorting the sides, and both hash
 * functions share FlowHashOf, so a key and its packets give equal values.
 */
#include "flow_tuple.h"

#include <cstdint>
#include <cstring>

namespace qarvo_pcap {
namespace {

// Word-wise mixing: one multiply per 8 bytes of the key instead of one per byte.
std::uint64_t Mix(std::uint64_t hash, std::uint64_t word) {
    hash ^= word;
    hash *= 0x9E3779B97F4A7C15ull;
    return hash ^ (hash >> 32);
}

// memcpy reads bytes at any alignment; the word follows the machine's byte order, which is enough
// for a hash used within one run.
std::uint64_t Word(const std::uint8_t* bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

std::uint32_t Word32(const std::uint8_t* bytes) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// A multiply carries bits only upwards, so the shifts fold the high half back down: both the low
// bits and the high half are used to place flows.
std::uint64_t Finish(std::uint64_t hash) {
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    return hash ^ (hash >> 33);
}

// One word per side; summed, so that the order of the two sides does not matter.
std::uint64_t Ipv4Side(std::uint32_t address, std::uint16_t port) {
    // The address takes bits 16 to 47 and the port bits 0 to 15, so no two sides share a word
    // before the multiply.
    return (std::uint64_t{address} << 16 | port) * 0x9E3779B97F4A7C15ull;
}

std::uint64_t SideOf(const Endpoint& endpoint) {
    if (endpoint.version == 4) return Ipv4Side(Word32(endpoint.bytes.data()), endpoint.port);
    return Mix(Mix(Word(endpoint.bytes.data()), Word(endpoint.bytes.data() + 8)), endpoint.port);
}

std::uint64_t FlowHashOf(std::uint64_t sides, std::uint8_t transport) {
    return Finish(sides + transport);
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
    // The flow hash's final mix spreads every bit of the key into the low bits that pick the bucket.
    return static_cast<std::size_t>(
        FlowHashOf(SideOf(key.low) + SideOf(key.high), static_cast<std::uint8_t>(key.transport)));
}

std::uint64_t FlowHash(const DecodedPacket& packet) {
    return FlowHashOf(SideOf(packet.source) + SideOf(packet.destination), static_cast<std::uint8_t>(packet.transport));
}

FlowKey KeyOf(const DecodedPacket& packet) {
    const bool ordered = packet.source < packet.destination;
    return {packet.transport, ordered ? packet.source : packet.destination,
            ordered ? packet.destination : packet.source};
}

const Endpoint& ClientOf(const DecodedPacket& packet) {
    // Both bits must be set, so a plain SYN or a plain ACK leaves the sender as client.
    const bool syn_ack = packet.transport == Transport::Tcp && (packet.tcp_flags & (kTcpSyn | kTcpAck)) ==
                                                                   (kTcpSyn | kTcpAck);
    return syn_ack ? packet.destination : packet.source;
}

const Endpoint& ServerOf(const DecodedPacket& packet) {
    // Compares addresses, not values, so it still names the other side when both endpoints are
    // equal.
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
