#include "capture_flows.h"

#include <pcap/pcap.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "packet_decoder.h"
#include "tcp_stream.h"

namespace qarvo_bench {
namespace {

using qarvo_pcap::DecodedPacket;
using qarvo_pcap::Endpoint;

struct Building {
    std::size_t index;
    Endpoint client;
    qarvo_pcap::TcpStream streams[2];
};

qarvo_flow_address_t ToAddress(const Endpoint& e) {
    qarvo_flow_address_t a{};
    a.version = e.version;
    if (e.version == 4)
        a.address.ipv4 = static_cast<std::uint32_t>(e.bytes[0]) << 24 | static_cast<std::uint32_t>(e.bytes[1]) << 16 |
                         static_cast<std::uint32_t>(e.bytes[2]) << 8 | e.bytes[3];
    else
        std::memcpy(a.address.ipv6, e.bytes.data(), 16);
    return a;
}

qarvo_flow_tuple_t TupleOf(const DecodedPacket& p, const Endpoint& client) {
    const Endpoint& server = client == p.source ? p.destination : p.source;
    qarvo_flow_tuple_t t{};
    t.client = ToAddress(client);
    t.client_port = client.port;
    t.server = ToAddress(server);
    t.server_port = server.port;
    t.protocol = static_cast<std::uint8_t>(p.transport);
    return t;
}

}  // namespace

std::vector<CaptureFlow> LoadCaptureFlows(const std::string& path) {
    char error[PCAP_ERRBUF_SIZE] = {};
    std::unique_ptr<pcap_t, void (*)(pcap_t*)> pcap(pcap_open_offline(path.c_str(), error), pcap_close);
    if (!pcap) throw std::runtime_error(path + ": " + error);
    const int dlt = pcap_datalink(pcap.get());
    std::vector<CaptureFlow> flows;
    std::map<std::tuple<int, Endpoint, Endpoint>, Building> open;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (pcap_next_ex(pcap.get(), &header, &data) == 1) {
        const auto decoded = qarvo_pcap::DecodeFrame(dlt, {data, header->caplen});
        if (decoded.skip != qarvo_pcap::DecodeSkip::None) continue;
        const DecodedPacket& p = decoded.packet;
        const bool ordered = p.source < p.destination;
        const auto key = std::make_tuple(static_cast<int>(p.transport), ordered ? p.source : p.destination,
                                         ordered ? p.destination : p.source);
        auto it = open.find(key);
        if (it == open.end()) {
            const bool syn_ack = (p.tcp_flags & (qarvo_pcap::kTcpSyn | qarvo_pcap::kTcpAck)) ==
                                 (qarvo_pcap::kTcpSyn | qarvo_pcap::kTcpAck);
            const Endpoint client = p.transport == qarvo_pcap::Transport::Tcp && syn_ack ? p.destination : p.source;
            flows.push_back({TupleOf(p, client), {}, 0});
            it = open.emplace(key, Building{flows.size() - 1, client, {}}).first;
        }
        CaptureFlow& flow = flows[it->second.index];
        const std::uint8_t direction = p.source == it->second.client ? QARVO_DIRECTION_REQUEST : QARVO_DIRECTION_RESPONSE;
        auto add = [&](std::span<const std::uint8_t> bytes) {
            flow.payloads.push_back({direction, {bytes.begin(), bytes.end()}});
            flow.bytes += bytes.size();
        };
        if (p.transport == qarvo_pcap::Transport::Udp) {
            if (!p.payload.empty()) add(p.payload);
        } else {
            it->second.streams[direction].Accept(p.tcp_sequence, p.tcp_flags, p.payload, p.declared_payload_length,
                                                 add);
        }
    }
    return flows;
}

}  // namespace qarvo_bench
