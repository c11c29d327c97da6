// A line dissector allocates nothing per packet: its per-flow state is inline and it keeps no
// copy of the payload. This program replaces the global allocation functions to count.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "line_protocols.h"
#include "support/allocation_counter.h"
#include "support/bytes.h"

namespace qarvo3::testing {
namespace {

class LineAllocationTest : public ::testing::TestWithParam<LineProtocol> {};

TEST_P(LineAllocationTest, NoAllocationPerPacket) {
    const LineProtocol& p = GetParam();
    // 255 is the largest limit a std::uint8_t holds, far more than the few payloads of an
    // exchange, so the packet limit does not cut the measurement short.
    const std::unique_ptr<IDissector> dissector = p.Make(255);
    // Built before counting starts, so these strings are not charged to the dissector. The
    // exchanges cover the usual case, a cut greeting with a refused command and a retry, and
    // multi-line replies with a 300-byte client line.
    const std::vector<Exchange> exchanges = {
        {{kServer, p.greeting}, {kClient, p.command}, {kServer, p.reply}},
        {{kServer, p.greeting.substr(0, 2)}, {kServer, p.greeting.substr(2)}, {kClient, "XYZW 1\r\n"},
         {kServer, "500-no\r\n500 no\r\n"}, {kClient, p.command}, {kServer, p.reply}},
        {{kServer, "250-a\r\n250-b\r\n250 c\r\n"}, {kClient, LineProtocol::LineOf(p.client_token, 300)}},
    };
    DissectorContext context;
    ClassificationResult result;
    Scratch scratch;
    net::Data tunnel;
    qarvo_flow_tuple_t tuple{};
    for (const Exchange& exchange : exchanges) {
        // Context and result are renewed outside the counted lambda, so only the Dissect loop is
        // measured.
        context = dissector->CreateParserContext();
        result = ClassificationResult{};
        const std::size_t count = AllocationsOf([&] {
            for (const Payload& payload : exchange) {
                const PacketInfo packet{AsData(payload.bytes), payload.direction, &tuple, 0};
                DissectArguments arguments{&context, &tunnel, &result, &scratch};
                if (EndsDissection(dissector->Dissect(packet, arguments))) break;
            }
        });
        // The count spans a whole exchange, so zero means that no payload in it allocated.
        EXPECT_EQ(0u, count);
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, LineAllocationTest, ::testing::ValuesIn(LineProtocols()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qarvo3::testing
