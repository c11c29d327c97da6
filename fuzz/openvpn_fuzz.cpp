// The OpenVPN dissector over one flow, both directions, on UDP or TCP.
//
// Input: a first byte of options (bit 0: UDP instead of TCP, bit 1: keep feeding after an answer
// that ends the dissector's part in the flow), then records of a 2-byte big-endian header and a
// payload: bit 15 of the header is the direction (set: server to client), bits 0-14 the payload
// length (cut to what is left), so any cut of the peers' packets can be expressed. Each payload
// is handed over in an allocation of its own size, so an over-read shows under ASan.
#include <cstddef>
#include <cstdint>
#include <span>

#include "dissectors/openvpn/dissector.h"
#include "fuzz/fuzz_records.h"
#include "tests/support/dissector_flow.h"

namespace {

constexpr std::uint8_t kOptionUdp = 0x1;
constexpr std::uint8_t kOptionPastTheEnd = 0x2;

// What must hold after every packet, whatever the input.
void CheckInvariants(qarvo3::testing::DissectorFlow& flow) {
    const auto& state = flow.StateAs<qarvo3::openvpn::ParserContext>();
    const auto& protocols = flow.Classification().protocols;
    if (state.packets_seen > qarvo3::openvpn::Dissector::kMaxPackets + 1) __builtin_trap();
    if (state.reported != !protocols.empty()) __builtin_trap();
    if (protocols.size() > 1 || (state.reported && protocols[0] != qarvo3::protocols::kOpenVpn)) __builtin_trap();
    if (flow.Last() == qarvo3::Result::Finished && !state.reported) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const qarvo3::openvpn::Dissector dissector(nullptr);
    const std::uint8_t options = data[0];
    qarvo3::testing::DissectorFlow flow(dissector, (options & kOptionUdp) ? qarvo3::kIpProtocolUdp
                                                                           : qarvo3::kIpProtocolTcp);
    std::span<const std::uint8_t> in(data + 1, size - 1);
    qarvo_fuzz::Record record;
    while (qarvo_fuzz::NextRecord(in, record)) {
        const auto direction = record.response ? net::Direction::Response : net::Direction::Request;
        const qarvo3::Result answer = flow.Feed(direction, record.payload);
        CheckInvariants(flow);
        if (qarvo3::testing::EndsDissection(answer) && !(options & kOptionPastTheEnd)) break;
    }
    return 0;
}
