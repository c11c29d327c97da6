/*
 * Reads a capture in one pass and groups its decoded packets into flows, ordered by first packet.
 * A map from flow key to working state finds each packet's flow, while the result vector collects
 * the payloads. UDP payloads are appended directly; TCP segments pass through one stream per
 * direction, which delivers bytes through a callback.
 */
#include "capture_flows.h"

#include <pcap/pcap.h>

#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "flow_tuple.h"
#include "packet_decoder.h"
#include "tcp_stream.h"

namespace qarvo_bench {
namespace {

using qarvo_pcap::DecodedPacket;
using qarvo_pcap::Endpoint;

struct Building {
    // An index, not a pointer, because growing the result vector moves its elements.
    std::size_t index;
    Endpoint client;
    qarvo_pcap::TcpStream streams[2];
};

}  // namespace

std::vector<CaptureFlow> LoadCaptureFlows(const std::string& path) {
    char error[PCAP_ERRBUF_SIZE] = {};
    std::unique_ptr<pcap_t, void (*)(pcap_t*)> pcap(pcap_open_offline(path.c_str(), error), pcap_close);
    if (!pcap) throw std::runtime_error(path + ": " + error);
    const int dlt = pcap_datalink(pcap.get());
    std::vector<CaptureFlow> flows;
    std::unordered_map<qarvo_pcap::FlowKey, Building, qarvo_pcap::FlowKeyHash> open;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (pcap_next_ex(pcap.get(), &header, &data) == 1) {
        const auto decoded = qarvo_pcap::DecodeFrame(dlt, {data, header->caplen});
        if (decoded.skip != qarvo_pcap::DecodeSkip::None) continue;
        const DecodedPacket& p = decoded.packet;
        const auto key = qarvo_pcap::KeyOf(p);
        auto it = open.find(key);
        if (it == open.end()) {
            const Endpoint& client = qarvo_pcap::ClientOf(p);
            flows.push_back({qarvo_pcap::ToLibraryTuple(p.transport, client, qarvo_pcap::ServerOf(p)), {}});
            it = open.emplace(key, Building{flows.size() - 1, client, {}}).first;
        }
        CaptureFlow& flow = flows[it->second.index];
        // The first packet's client fixes the direction for the whole flow; the value also indexes
        // the two streams, so it must be 0 or 1.
        const std::uint8_t direction = p.source == it->second.client ? QARVO_DIRECTION_REQUEST : QARVO_DIRECTION_RESPONSE;
        auto add = [&](std::span<const std::uint8_t> bytes) {
            // Copies the bytes, since libpcap may reuse its packet buffer on the next read.
            flow.payloads.push_back({direction, {bytes.begin(), bytes.end()}});
        };
        if (p.transport == qarvo_pcap::Transport::Udp) {
            if (!p.payload.empty()) add(p.payload);
        } else {
            // Called even for empty segments, so the stream also sees their flags and sequence
            // numbers.
            it->second.streams[direction].Accept(p.tcp_sequence, p.tcp_flags, p.payload, p.declared_payload_length,
                                                 add);
        }
    }
    return flows;
}

}  // namespace qarvo_bench
