// How the host names a flow: its key in the flow tables, its sides and the
// tuple handed to the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packet_decoder.h"
#include "qarvo3.h"

namespace qarvo_pcap {

// Both directions of a connection give the same key.
struct FlowKey {
    Transport transport;
    Endpoint low;
    Endpoint high;
    friend bool operator==(const FlowKey&, const FlowKey&) = default;
};

struct FlowKeyHash {
    std::size_t operator()(const FlowKey& key) const;
};

FlowKey KeyOf(const DecodedPacket& packet);

// A hash of the flow of a decoded packet, the same for both directions: it picks the flow's worker.
std::uint64_t FlowHash(const DecodedPacket& packet);
// The side that opened the flow: the sender of a SYN, the receiver of a
// SYN-ACK, otherwise the sender of the first packet seen.
const Endpoint& ClientOf(const DecodedPacket& packet);
// The other side of the packet from ClientOf().
const Endpoint& ServerOf(const DecodedPacket& packet);

qarvo_flow_tuple_t ToLibraryTuple(Transport transport, const Endpoint& client, const Endpoint& server);

}  // namespace qarvo_pcap
