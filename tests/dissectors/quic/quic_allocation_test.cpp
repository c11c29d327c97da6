// A QUIC flow through the classifier allocates nothing: the client's source connection id is
// kept inline in the flow's state.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "classifier/classifier.h"
#include "dissectors/quic/quic.h"
#include "support/allocation_counter.h"
#include "support/bytes.h"
#include "support/capturing_logger.h"

namespace qarvo3::quic {
namespace {

using testing::AllocationsOf;
using testing::AsData;

// A 1200-byte Initial with 8-byte destination and source ids and no token.
std::string Initial(std::size_t size) {
    // The explicit length 6 keeps the zero bytes, at the first of which a plain C string would
    // end. The header so far is 6 + 8 + 1 + 8 = 23 bytes.
    std::string d = std::string("\xC3\x00\x00\x00\x01\x08", 6) + std::string(8, 'd') + '\x08' + std::string(8, 's');
    d += '\x00';
    // The remaining length leaves out the 24 bytes written and its own two. For 1200 it is 1174,
    // or 0x496, stored as 44 96: the 0x40 marks a two-byte QUIC integer, which holds values up to
    // 16383.
    const std::size_t rest = size - d.size() - 2;
    d += static_cast<char>(0x40 | rest >> 8);
    d += static_cast<char>(rest & 0xFF);
    return d + std::string(rest, 'p');
}

TEST(QuicSteadyPathTest, ClassifyingAllocatesNothing) {
    auto logger = std::make_shared<testing::CapturingLogger>(3);
    EnabledDissectors enabled;
    enabled.emplace(protocols::kQuic, std::make_unique<Dissector>(Config{}, logger));
    Classifier classifier(enabled, Scratch{}, logger);
    qarvo_flow_tuple_t tuple{};
    tuple.protocol = kIpProtocolUdp;
    const std::string server(1200, '\xC1');
    // One byte below the 1200 that QUIC requires of a client's Initial datagram, with the length
    // field still promising the full size.
    const std::string short_client = Initial(1200).substr(0, 1199);
    const std::string client = Initial(1200);
    ClassifierContext waiting;
    ClassifierContext detected;
    ClassifierContext refused;
    // Packets, contexts and classifier are built beforehand, so only the Classify calls are
    // counted. The three contexts keep the waiting, detected and refused flows apart.
    const std::size_t count = AllocationsOf([&] {
        for (int i = 0; i < 3; ++i) classifier.Classify(PacketInfo{AsData(server), net::Direction::Response, &tuple, 0}, waiting);
        classifier.Classify(PacketInfo{AsData(client), net::Direction::Request, &tuple, 0}, detected);
        classifier.Classify(PacketInfo{AsData(short_client), net::Direction::Request, &tuple, 0}, refused);
    });
    EXPECT_EQ(0u, count);
    // Stops the test if the list is empty, since the next line reads its first element.
    ASSERT_EQ(1u, detected.result.protocols.size());
    EXPECT_EQ(protocols::kQuic, detected.result.protocols[0]);
    EXPECT_TRUE(refused.result.protocols.empty());
    EXPECT_TRUE(waiting.result.protocols.empty());
}

}  // namespace
}  // namespace qarvo3::quic
