// QUIC and WireGuard flows through the classifier allocate nothing: their per-flow state is
// inline, and the QUIC client's source connection id is kept inline too.
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "classifier/classifier.h"
#include "dissectors/quic/dissector.h"
#include "dissectors/wireguard/dissector.h"
#include "support/allocation_counter.h"
#include "support/bytes.h"
#include "support/capturing_logger.h"

namespace qarvo3 {
namespace {

using testing::AllocationsOf;
using testing::AsData;

// A classifier with one dissector enabled, over UDP.
class UdpSteadyPathTest : public ::testing::Test {
protected:
    // Has to run before Feed(), as classifier_ is null until then. The dissector goes into
    // enabled_ first because the classifier is built from that map. This allocates, so tests call
    // it outside the counted section.
    void Enable(ProtocolId id, std::unique_ptr<IDissector> dissector) {
        enabled_.emplace(id, std::move(dissector));
        classifier_ = std::make_unique<Classifier>(enabled_, Scratch{}, logger_);
        tuple_.protocol = kIpProtocolUdp;
    }
    // Takes a std::string, so payloads are prepared beforehand: a literal would build a temporary
    // string, and possibly allocate, while allocations are being counted.
    void Feed(ClassifierContext& context, const std::string& payload, net::Direction direction) {
        classifier_->Classify(PacketInfo{AsData(payload), direction, &tuple_, 0}, context);
    }

    // A logger at the usual threshold: debug messages are not formatted.
    std::shared_ptr<testing::CapturingLogger> logger_ = std::make_shared<testing::CapturingLogger>(3);
    EnabledDissectors enabled_;
    std::unique_ptr<Classifier> classifier_;
    qarvo_flow_tuple_t tuple_{};
};

// A 1200-byte Initial with 8-byte destination and source ids and no token.
std::string QuicInitial() {
    std::string d = std::string("\xC3\x00\x00\x00\x01\x08", 6) + std::string(8, 'd') + '\x08' + std::string(8, 's');
    d += '\x00';
    // 23 header bytes and the empty token's length make 24, so rest is 1200 - 24 - 2 = 1174, or
    // 0x496, and the length field becomes 0x44 0x96. The 0x40 prefix marks a two-byte integer.
    const std::size_t rest = 1200 - d.size() - 2;
    d += static_cast<char>(0x40 | rest >> 8);
    d += static_cast<char>(rest & 0xFF);
    return d + std::string(rest, 'p');
}

TEST_F(UdpSteadyPathTest, QuicAllocatesNothing) {
    Enable(protocols::kQuic, std::make_unique<quic::Dissector>(quic::Config{}, logger_));
    const std::string server(1200, '\xC1');
    const std::string client = QuicInitial();
    const std::string short_client = client.substr(0, 1199);
    ClassifierContext waiting;
    ClassifierContext detected;
    ClassifierContext refused;
    // Covers a waiting, an accepted and a refused flow. Payloads and contexts are built before the
    // count starts and the checks come after it, so neither adds to the number.
    const std::size_t count = AllocationsOf([&] {
        for (int i = 0; i < 3; ++i) Feed(waiting, server, net::Direction::Response);
        Feed(detected, client, net::Direction::Request);
        Feed(refused, short_client, net::Direction::Request);
    });
    EXPECT_EQ(0u, count);
    ASSERT_EQ(1u, detected.result.protocols.size());
    EXPECT_EQ(protocols::kQuic, detected.result.protocols[0]);
    EXPECT_TRUE(refused.result.protocols.empty());
    EXPECT_TRUE(waiting.result.protocols.empty());
}

TEST_F(UdpSteadyPathTest, WireGuardAllocatesNothing) {
    Enable(protocols::kWireGuard, std::make_unique<wireguard::Dissector>(logger_));
    // A handshake whose first attempt is repeated: the retry has a new sender index, 0x55 in place
    // of 0x11 in its first byte, and the response names that newer index in its bytes 8 to 11. The
    // messages have the protocol's sizes, 148 bytes for an initiation and 92 for a response.
    const std::string initiation = std::string("\x01\x00\x00\x00\x11\x22\x33\x44", 8) + std::string(140, 'i');
    const std::string retry = std::string("\x01\x00\x00\x00\x55\x22\x33\x44", 8) + std::string(140, 'i');
    const std::string response = std::string("\x02\x00\x00\x00\x99\x88\x77\x66\x55\x22\x33\x44", 12) + std::string(80, 'r');
    ClassifierContext context;
    const std::size_t count = AllocationsOf([&] {
        Feed(context, initiation, net::Direction::Request);
        Feed(context, retry, net::Direction::Request);
        Feed(context, response, net::Direction::Response);
    });
    EXPECT_EQ(0u, count);
    ASSERT_EQ(1u, context.result.protocols.size());
    EXPECT_EQ(protocols::kWireGuard, context.result.protocols[0]);
}

}  // namespace
}  // namespace qarvo3
