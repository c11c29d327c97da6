// The QUIC and WireGuard dissectors over one UDP flow each.
//
// Input: an options byte (bit 0: the QUIC connection id limit raised to 255, bit 1: the QUIC
// packet limit raised to 255), a cut byte (when not 0, each payload longer than it is handed
// over in two parts cut there), then records of a 2-byte big-endian header and a payload: bit 15
// of the header is the direction (set: server to client), bits 0-14 the payload length (cut to
// what is left). Each part is copied into its own allocation that is freed after the call, so a
// view kept past it shows under ASan. A claim must write exactly the dissector's protocol and
// end the flow; any other answer must leave the result untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "classifier/dissector.h"
#include "dissectors/quic/dissector.h"
#include "dissectors/wireguard/dissector.h"
#include "fuzz/fuzz_records.h"
#include "tests/support/dissector_flow.h"

namespace {

constexpr std::uint8_t kLongIds = 0x1;
constexpr std::uint8_t kManyPackets = 0x2;

using qarvo3::Result;
using qarvo3::testing::DissectorFlow;
using qarvo3::testing::EndsDissection;

struct Dissectors {
    qarvo3::quic::Dissector quic{qarvo3::quic::Config{}, nullptr};
    qarvo3::quic::Dissector quic_long_ids{qarvo3::quic::Config{8, 255}, nullptr};
    qarvo3::quic::Dissector quic_many_packets{qarvo3::quic::Config{255, 20}, nullptr};
    qarvo3::quic::Dissector quic_both{qarvo3::quic::Config{255, 255}, nullptr};
    qarvo3::wireguard::Dissector wireguard{nullptr};

    const qarvo3::quic::Dissector& Quic(std::uint8_t options) const {
        const bool long_ids = (options & kLongIds) != 0;
        const bool many = (options & kManyPackets) != 0;
        return long_ids && many ? quic_both : long_ids ? quic_long_ids : many ? quic_many_packets : quic;
    }
};

void Check(bool condition) {
    if (!condition) std::abort();
}

// The flow's result after one answer: only a claim writes, and it writes the protocol alone.
void CheckAnswer(const DissectorFlow& flow, qarvo3::ProtocolId id) {
    const qarvo3::ClassificationResult& result = flow.Classification();
    if (flow.Last() == Result::Finished) {
        Check(result.protocols.size() == 1 && result.protocols[0] == id && result.IsFinal());
    } else {
        Check(result.protocols.empty() && result.flags == 0);
    }
}

// Feeds one part; false once the dissector's part in the flow has ended.
bool Feed(DissectorFlow& flow, qarvo3::ProtocolId id, net::Direction direction, std::span<const std::uint8_t> part) {
    if (EndsDissection(flow.Last())) return false;
    flow.Feed(direction, part);
    CheckAnswer(flow, id);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Dissectors dissectors;
    if (size < 2) return 0;
    const std::uint8_t options = data[0];
    const std::size_t cut = data[1];
    std::span<const std::uint8_t> in(data + 2, size - 2);

    const qarvo3::quic::Dissector& quic = dissectors.Quic(options);
    DissectorFlow quic_flow(quic, qarvo3::kIpProtocolUdp);
    DissectorFlow wireguard_flow(dissectors.wireguard, qarvo3::kIpProtocolUdp);
    qarvo_fuzz::Record record;
    while (qarvo_fuzz::NextRecord(in, record)) {
        const auto direction = record.response ? net::Direction::Response : net::Direction::Request;
        const bool split = cut != 0 && record.payload.size() > cut;
        const std::span<const std::uint8_t> first = split ? record.payload.first(cut) : record.payload;
        for (DissectorFlow* flow : {&quic_flow, &wireguard_flow}) {
            const qarvo3::ProtocolId id =
                flow == &quic_flow ? qarvo3::protocols::kQuic : qarvo3::protocols::kWireGuard;
            if (Feed(*flow, id, direction, first) && split) Feed(*flow, id, direction, record.payload.subspan(cut));
        }
    }
    const auto& quic_state = std::get<qarvo3::quic::ParserContext>(quic_flow.Context());
    Check(quic_state.client_connection_id.size() <= 255);
    return 0;
}
