// The DNS dissector, and through it the message parser, record decoders and tunnel scorer,
// over one flow.
//
// Input: an options byte (bit 0 TCP framing instead of UDP, bit 1 skip malformed messages,
// bit 2 a small buffer limit, bit 3 payload handed back by a carrying protocol), then records
// of a 2-byte big-endian header and a payload: bit 15 of the header is the direction (set:
// server to client), bits 0-14 the payload length (cut to what is left). The harness copies
// each payload into its own allocation, freed after the call, so a view kept past it shows
// under ASan.
#include <algorithm>
#include <any>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "dissectors/dns/dissector.h"
#include "fuzz/fuzz_records.h"
#include "tests/support/dissector_flow.h"

namespace {

constexpr std::uint8_t kTcp = 0x1;
constexpr std::uint8_t kSkipMalformed = 0x2;
constexpr std::uint8_t kSmallLimit = 0x4;
constexpr std::uint8_t kCarried = 0x8;
constexpr std::uint64_t kSmallBufferLimit = 64;

// What the flow keeps and reports must stay bounded and consistent whatever the bytes.
void CheckFlow(qarvo3::testing::DissectorFlow& flow) {
    const auto& state = flow.StateAs<qarvo3::dns::ParserContext>();
    const auto& protocols = flow.Classification().protocols;
    if (protocols.size() > 2 || protocols.empty() == state.detected) std::abort();
    if (protocols.size() == 2 && (protocols[0] != 1 || protocols[1] != 16)) std::abort();
    if (state.decoded) {
        using qarvo3::dns::DecodedItems;
        const DecodedItems& kept = *state.decoded;
        if (kept.queries.size() > DecodedItems::kMaxQueries || kept.record_count > DecodedItems::kMaxRecords ||
            kept.bytes > DecodedItems::kMaxBytes)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t options = data[0];
    qarvo3::dns::Config config;
    config.skip_malformed_packet = (options & kSkipMalformed) != 0;
    if ((options & kSmallLimit) != 0) config.buffer_size_limit = kSmallBufferLimit;
    const qarvo3::dns::Dissector dissector(config, nullptr);
    const std::uint8_t ip = (options & kTcp) != 0 ? qarvo3::kIpProtocolTcp : qarvo3::kIpProtocolUdp;
    qarvo3::testing::DissectorFlow flow(dissector, ip);

    std::span<const std::uint8_t> in(data + 1, size - 1);
    qarvo_fuzz::Record record;
    while (qarvo_fuzz::NextRecord(in, record)) {
        const auto direction = record.response ? net::Direction::Response : net::Direction::Request;
        qarvo3::Result result;
        if ((options & kCarried) != 0) {
            // Inner payload of an HTTP body: parsed as one datagram whatever the flow's transport.
            const std::vector<std::uint8_t> copy(record.payload.begin(), record.payload.end());
            const qarvo3::PacketInfo packet{{copy.data(), copy.size()}, direction, &flow.Tuple(), 3};
            net::Data tunnel;
            qarvo3::DissectArguments arguments{&flow.Context(), &tunnel, &flow.MutableResult(), &flow.GetScratch()};
            result = dissector.Dissect(packet, arguments);
        } else {
            result = flow.Feed(direction, record.payload);
        }
        CheckFlow(flow);
        if (result == qarvo3::Result::Finished) break;
    }
    return 0;
}
