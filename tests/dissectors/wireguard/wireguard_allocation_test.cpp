// A WireGuard handshake through the classifier allocates nothing.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "classifier/classifier.h"
#include "dissectors/wireguard/wireguard.h"
#include "support/allocation_counter.h"
#include "support/bytes.h"
#include "support/capturing_logger.h"

namespace qarvo3::wireguard {
namespace {

using testing::AllocationsOf;
using testing::AsData;

TEST(WireGuardSteadyPathTest, ClassifyingAllocatesNothing) {
    auto logger = std::make_shared<testing::CapturingLogger>(3);
    EnabledDissectors enabled;
    enabled.emplace(protocols::kWireGuard, std::make_unique<Dissector>(Config{}, logger));
    Classifier classifier(enabled, Scratch{}, logger);
    qarvo_flow_tuple_t tuple{};
    tuple.protocol = kIpProtocolUdp;
    const std::string initiation = std::string("\x01\x00\x00\x00\x11\x22\x33\x44", 8) + std::string(140, 'i');
    const std::string retry = std::string("\x01\x00\x00\x00\x55\x22\x33\x44", 8) + std::string(140, 'i');
    const std::string response = std::string("\x02\x00\x00\x00\x99\x88\x77\x66\x55\x22\x33\x44", 12) + std::string(80, 'r');
    ClassifierContext context;
    const std::size_t count = AllocationsOf([&] {
        classifier.Classify(PacketInfo{AsData(initiation), net::Direction::Request, &tuple, 0}, context);
        classifier.Classify(PacketInfo{AsData(retry), net::Direction::Request, &tuple, 0}, context);
        classifier.Classify(PacketInfo{AsData(response), net::Direction::Response, &tuple, 0}, context);
    });
    EXPECT_EQ(0u, count);
    ASSERT_EQ(1u, context.result.protocols.size());
    EXPECT_EQ(protocols::kWireGuard, context.result.protocols[0]);
}

}  // namespace
}  // namespace qarvo3::wireguard
