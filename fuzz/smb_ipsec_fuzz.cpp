// The SMB dissector over a TCP flow and the IPsec key-exchange dissector over a UDP flow, both
// fed the same payloads, as the classifier feeds them: until an answer ends the dissector's part.
//
// Input: an options byte (the SMB packet limit; 0 keeps the default), then records of a 2-byte
// big-endian header and a payload: bit 15 of the header is the direction (set: server to
// client), bits 0-14 the payload length (cut to what is left), so payloads are cut anywhere.
// The harness copies each payload into its own allocation, freed after the call.
#include <cstddef>
#include <cstdint>
#include <span>

#include "dissectors/ipsec/dissector.h"
#include "dissectors/smb/dissector.h"
#include "fuzz/fuzz_records.h"
#include "tests/support/dissector_flow.h"

namespace {

// A finished flow must have reported its protocol exactly once.
void CheckOutcome(const qarvo3::testing::DissectorFlow& flow, qarvo3::ProtocolId id) {
    if (flow.Last() != qarvo3::Result::Finished) return;
    const auto& protocols = flow.Classification().protocols;
    if (protocols.size() != 1 || protocols[0] != id) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    qarvo3::smb::Config config;
    if (data[0] != 0) config.max_packets_to_scan = data[0];
    const qarvo3::smb::Dissector smb(config, nullptr);
    const qarvo3::ipsec::Dissector ipsec(nullptr);
    qarvo3::testing::DissectorFlow tcp(smb, qarvo3::kIpProtocolTcp);
    qarvo3::testing::DissectorFlow udp(ipsec, qarvo3::kIpProtocolUdp);

    std::span<const std::uint8_t> in(data + 1, size - 1);
    qarvo_fuzz::Record record;
    while (qarvo_fuzz::NextRecord(in, record)) {
        const auto direction = record.response ? net::Direction::Response : net::Direction::Request;
        for (qarvo3::testing::DissectorFlow* flow : {&tcp, &udp})
            if (!qarvo3::testing::EndsDissection(flow->Last())) flow->Feed(direction, record.payload);
    }
    CheckOutcome(tcp, qarvo3::protocols::kSmb);
    CheckOutcome(udp, qarvo3::protocols::kIpsec);
    return 0;
}
