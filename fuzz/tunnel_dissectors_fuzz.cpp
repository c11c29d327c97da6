// The QUIC, WireGuard, SMB, IPsec key-exchange and OpenVPN dissectors over the same payloads: each
// on its transports (UDP for QUIC, WireGuard and IPsec, TCP for SMB, both for OpenVPN), fed as the
// classifier feeds a candidate, until an answer ends its part in the flow.
//
// Input: a cut byte (when not 0, each payload longer than it is handed over in two parts cut
// there), then records of fuzz_records.h (direction and payload). The harness copies each part
// into its own allocation, freed after the call. Whatever the bytes, a dissector writes at most
// its own protocol, and a flow it finishes carries exactly that.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "dissectors/ipsec/dissector.h"
#include "dissectors/openvpn/dissector.h"
#include "dissectors/quic/dissector.h"
#include "dissectors/smb/dissector.h"
#include "dissectors/wireguard/dissector.h"
#include "fuzz/fuzz_records.h"
#include "tests/support/dissector_flow.h"

namespace {

using qarvo3::testing::DissectorFlow;

struct Dissectors {
    qarvo3::quic::Dissector quic{qarvo3::quic::Config{}, nullptr};
    qarvo3::wireguard::Dissector wireguard{nullptr};
    qarvo3::smb::Dissector smb{qarvo3::smb::Config{}, nullptr};
    qarvo3::ipsec::Dissector ipsec{nullptr};
    qarvo3::openvpn::Dissector openvpn{nullptr};
};

void Check(const DissectorFlow& flow, qarvo3::ProtocolId id) {
    const auto& protocols = flow.Classification().protocols;
    if (protocols.size() > 1 || (protocols.size() == 1 && protocols[0] != id)) std::abort();
    if (flow.Last() == qarvo3::Result::Finished && protocols.empty()) std::abort();
}

void Feed(DissectorFlow& flow, qarvo3::ProtocolId id, net::Direction direction, std::span<const std::uint8_t> part) {
    if (qarvo3::testing::EndsDissection(flow.Last())) return;
    flow.Feed(direction, part);
    Check(flow, id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Dissectors d;
    if (size < 1) return 0;
    const std::size_t cut = data[0];
    struct Entry {
        DissectorFlow flow;
        qarvo3::ProtocolId id;
    };
    std::vector<Entry> flows;
    flows.reserve(6);
    flows.push_back({DissectorFlow(d.quic, qarvo3::kIpProtocolUdp), qarvo3::protocols::kQuic});
    flows.push_back({DissectorFlow(d.wireguard, qarvo3::kIpProtocolUdp), qarvo3::protocols::kWireGuard});
    flows.push_back({DissectorFlow(d.ipsec, qarvo3::kIpProtocolUdp), qarvo3::protocols::kIpsec});
    flows.push_back({DissectorFlow(d.openvpn, qarvo3::kIpProtocolUdp), qarvo3::protocols::kOpenVpn});
    flows.push_back({DissectorFlow(d.openvpn, qarvo3::kIpProtocolTcp), qarvo3::protocols::kOpenVpn});
    flows.push_back({DissectorFlow(d.smb, qarvo3::kIpProtocolTcp), qarvo3::protocols::kSmb});

    std::span<const std::uint8_t> in(data + 1, size - 1);
    qarvo_fuzz::Record record;
    while (qarvo_fuzz::NextRecord(in, record)) {
        const auto direction = record.response ? net::Direction::Response : net::Direction::Request;
        const bool split = cut != 0 && record.payload.size() > cut;
        for (Entry& entry : flows) {
            Feed(entry.flow, entry.id, direction, split ? record.payload.first(cut) : record.payload);
            if (split) Feed(entry.flow, entry.id, direction, record.payload.subspan(cut));
        }
    }
    return 0;
}
