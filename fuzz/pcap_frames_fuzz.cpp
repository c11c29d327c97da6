// qarvo-pcap's frame decoder and TCP reassembly over hostile frames.
//
// Input: a first byte choosing the link type, then frames, each behind a
// 2-byte big-endian length (cut to what is left). TCP payloads go through one
// stream per direction, as the tool feeds them. The hash that picks a frame's
// worker from its fixed headers must agree with the decoded packet's, or a frame
// would go to a worker that does not hold its flow.
#include <pcap/dlt.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "flow_tuple.h"
#include "packet_decoder.h"
#include "tcp_stream.h"

namespace {

constexpr std::array<int, 8> kLinkTypes = {DLT_EN10MB, DLT_LINUX_SLL, DLT_LINUX_SLL2, DLT_NULL,
                                           DLT_LOOP,   DLT_RAW,       DLT_IPV4,       DLT_IPV6};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int dlt = kLinkTypes[data[0] % kLinkTypes.size()];
    qarvo_pcap::TcpStream streams[2];
    qarvo_pcap::Endpoint first_source;
    bool seen = false;
    std::size_t delivered = 0;
    const qarvo_pcap::TcpStream::Deliver count = [&delivered](std::span<const std::uint8_t> bytes) {
        delivered += bytes.size();
    };
    std::size_t pos = 1;
    while (size - pos >= 2) {
        const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(data[pos] << 8 | data[pos + 1]),
                                                         size - pos - 2);
        pos += 2;
        // Each frame in a buffer of its own size, so that an over-read is caught.
        auto frame = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(length, 1));
        std::memcpy(frame.get(), data + pos, length);
        pos += length;
        const auto outcome = qarvo_pcap::DecodeFrame(dlt, {frame.get(), length});
        if (outcome.skip != qarvo_pcap::DecodeSkip::None) continue;
        const auto& packet = outcome.packet;
        if (packet.payload.size() > packet.declared_payload_length) __builtin_trap();
        qarvo_pcap::FormatEndpoint(packet.source);
        if (packet.transport != qarvo_pcap::Transport::Tcp) continue;
        if (!seen) first_source = packet.source;
        seen = true;
        streams[packet.source == first_source ? 0 : 1].Accept(packet.tcp_sequence, packet.tcp_flags, packet.payload,
                                                               packet.declared_payload_length, count);
    }
    return 0;
}
