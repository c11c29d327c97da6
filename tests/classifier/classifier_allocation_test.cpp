// The steady path of a flow allocates nothing: this program replaces the global allocation
// functions to count what the classifier allocates while it processes packets.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "classifier/classifier.h"
#include "dissectors/dns/dissector.h"
#include "dissectors/ipsec/dissector.h"
#include "dissectors/openvpn/dissector.h"
#include "dissectors/openvpn/openvpn_packets.h"
#include "dissectors/smb/dissector.h"
#include "dissectors/ssh/dissector.h"
#include "support/allocation_counter.h"
#include "support/capturing_logger.h"
#include "dissectors/dns/dns_messages.h"
#include "support/scripted_dissector.h"

namespace qarvo3 {
namespace {

using testing::AllocationsOf;
using testing::AsData;
using testing::ScriptedDissector;
using testing::TcpPattern;

class SteadyPathTest : public ::testing::Test {
protected:
    SteadyPathTest() { tuple_.protocol = kIpProtocolTcp; }

    void Build() { classifier_ = std::make_unique<Classifier>(enabled_, Scratch{}, logger_); }
    Result Feed(ClassifierContext& context, std::string_view payload, net::Direction direction) {
        return classifier_->Classify(PacketInfo{AsData(payload), direction, &tuple_, 0}, context);
    }

    // A logger at the usual threshold: debug messages are not formatted.
    std::shared_ptr<testing::CapturingLogger> logger_ = std::make_shared<testing::CapturingLogger>(3);
    qarvo_flow_tuple_t tuple_{};
    EnabledDissectors enabled_;
    std::unique_ptr<Classifier> classifier_;
};

TEST_F(SteadyPathTest, SshExchangeAllocatesNothing) {
    enabled_.emplace(9, std::make_unique<ssh::Dissector>(ssh::Config{}, logger_));
    Build();
    ClassifierContext context;
    std::vector<Result> results;
    results.reserve(2);
    const std::size_t count = AllocationsOf([&] {
        results.push_back(Feed(context, "SSH-2.0-client\r\n", net::Direction::Request));
        results.push_back(Feed(context, "SSH-2.0-server\r\n", net::Direction::Response));
    });
    EXPECT_EQ(0u, count);
    EXPECT_EQ((std::vector<Result>{Result::Success, Result::Success}), results);
    ASSERT_EQ(1u, context.result.protocols.size());
    EXPECT_EQ(9u, context.result.protocols[0]);
}

TEST_F(SteadyPathTest, SmbExchangeAllocatesNothing) {
    enabled_.emplace(7, std::make_unique<smb::Dissector>(smb::Config{}, logger_));
    Build();
    ClassifierContext context;
    const std::string client = std::string("\x00\x00\x00\x2f\xffSMB", 8) + std::string(40, 'c');
    const std::string server = std::string("\x00\x00\x00\x55\xfeSMB", 8) + std::string(80, 's');
    const std::size_t count = AllocationsOf([&] {
        Feed(context, client, net::Direction::Request);
        Feed(context, std::string_view(server).substr(0, 6), net::Direction::Response);  // a cut header
        Feed(context, std::string_view(server).substr(6), net::Direction::Response);
    });
    EXPECT_EQ(0u, count);
    ASSERT_EQ(1u, context.result.protocols.size());
    EXPECT_EQ(7u, context.result.protocols[0]);
}

// The IKE pattern matches at every end offset of a datagram: the repeated matches must not
// allocate either.
TEST_F(SteadyPathTest, IkeExchangeAllocatesNothing) {
    tuple_.protocol = kIpProtocolUdp;
    enabled_.emplace(12, std::make_unique<ipsec::Dissector>(logger_));
    Build();
    ClassifierContext context;
    const std::string spi_i("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    const std::string spi_r("\x99\xaa\xbb\xcc\xdd\xee\xf0\x01", 8);
    const auto ike = [](const std::string& i, const std::string& r, char flags) {
        return std::string(4, '\0') + i + r + std::string("\x21\x20\x22", 3) + flags + std::string(1200, 'b');
    };
    const std::string request = ike(spi_i, std::string(8, '\0'), '\x08');
    const std::string response = ike(spi_i, spi_r, '\x20');
    const std::size_t count = AllocationsOf([&] {
        Feed(context, request, net::Direction::Request);
        Feed(context, request, net::Direction::Request);  // a retransmission
        Feed(context, response, net::Direction::Response);
    });
    EXPECT_EQ(0u, count);
    ASSERT_EQ(1u, context.result.protocols.size());
    EXPECT_EQ(12u, context.result.protocols[0]);
}

TEST_F(SteadyPathTest, ScansAndDetectedLayersAllocateNothing) {
    auto quiet = [](ProtocolId id, const char* pattern) {
        auto fake = std::make_unique<ScriptedDissector>(id, std::vector<ContentPattern>{TcpPattern(pattern)},
                                                        ScriptedDissector::Answer{Result::NeedMoreData});
        fake->Record(false);
        return fake;
    };
    enabled_.emplace(2, quiet(2, "^LAYER"));
    enabled_.emplace(3, quiet(3, "^LAYER"));
    enabled_.emplace(4, quiet(4, "^OTHER"));
    Build();
    ClassifierContext noise;
    ClassifierContext layered;
    layered.detected.push_back(DissectorEntry{enabled_.at(2).get(), enabled_.at(2)->CreateParserContext()});
    layered.state = ClassifierState::Detected;
    ClassifierContext pending;
    const std::string payload(1400, 'n');

    const std::size_t count = AllocationsOf([&] {
        for (int i = 0; i < 4; ++i) {
            Feed(noise, payload, net::Direction::Request);
            Feed(layered, payload, net::Direction::Response);
            Feed(pending, "LAYER", net::Direction::Request);  // two candidates, both waiting
        }
    });
    EXPECT_EQ(0u, count);
    EXPECT_EQ(2u, pending.candidates.size());
    EXPECT_FALSE(noise.result.IsFinal());
}

// Every handler of the OpenVPN dissector runs: the four control messages with nothing echoed,
// as a tls-crypt session sends them, on UDP and on TCP.
TEST_F(SteadyPathTest, OpenVpnExchangesAllocateNothing) {
    namespace ov = openvpn::test;
    enabled_.emplace(13, std::make_unique<openvpn::Dissector>(logger_));
    Build();
    const std::vector<std::pair<net::Direction, std::string>> packets = {
        {net::Direction::Request, ov::ClientReset(ov::kClientId)},
        {net::Direction::Response, ov::ServerResetWithoutEcho(ov::kServerId)},
        {net::Direction::Request, ov::Control(ov::kClientId)},
        {net::Direction::Request, ov::Ack(ov::kClientId, ov::kOtherId)}};
    std::vector<std::string> framed;
    for (const auto& packet : packets) framed.push_back(ov::OverTcp(packet.second));
    ClassifierContext udp;
    ClassifierContext tcp;
    qarvo_flow_tuple_t udp_tuple = tuple_;
    udp_tuple.protocol = kIpProtocolUdp;
    const std::size_t count = AllocationsOf([&] {
        for (std::size_t i = 0; i < packets.size(); ++i) {
            classifier_->Classify(PacketInfo{AsData(packets[i].second), packets[i].first, &udp_tuple, 0}, udp);
            Feed(tcp, framed[i], packets[i].first);
        }
    });
    EXPECT_EQ(0u, count);
    for (const ClassifierContext* context : {&udp, &tcp}) {
        ASSERT_EQ(1u, context->result.protocols.size());
        EXPECT_EQ(13u, context->result.protocols[0]);
    }
}

// Later lookups on a detected UDP flow allocate for what a decoded message keeps: a few blocks
// per query and answer, freed again, never growing with the flow.
TEST_F(SteadyPathTest, DnsLookupsOnADetectedFlowAllocateABoundedAmountEach) {
    namespace dt = dns::testing;
    tuple_.protocol = kIpProtocolUdp;
    enabled_.emplace(protocols::kDns, std::make_unique<dns::Dissector>(dns::Config{}, logger_));
    Build();
    ClassifierContext context;
    const std::string query = dt::Query("www.example.test");
    const std::string answer = dt::Answer("www.example.test", 1, std::string("\x0a\x4d\x00\x0a", 4));
    Feed(context, query, net::Direction::Request);
    Feed(context, answer, net::Direction::Response);
    ASSERT_EQ(1u, context.result.protocols.size());
    const auto lookups = [&](int n) {
        return AllocationsOf([&] {
            for (int i = 0; i < n; ++i) {
                Feed(context, query, net::Direction::Request);
                Feed(context, answer, net::Direction::Response);
            }
        });
    };
    lookups(1);  // the worker's buffers grow to the messages
    constexpr std::size_t kPerLookup = 5;
    EXPECT_LE(lookups(3), 3 * kPerLookup);
    EXPECT_EQ(protocols::kDns, context.result.protocols[0]);
}

// The scan handler runs inside Hyperscan: the match set must have room for every protocol, so
// that inserting into it can never allocate (nor throw through the scan).
TEST_F(SteadyPathTest, AScanMatchingEveryProtocolAllocatesNothing) {
    for (ProtocolId id = 1; id <= kMaxProtocolId; ++id) {
        auto fake = std::make_unique<ScriptedDissector>(id, std::vector<ContentPattern>{TcpPattern("^ALL")});
        fake->Record(false);
        enabled_.emplace(id, std::move(fake));
    }
    const Prefilter prefilter(enabled_, logger_);
    Scratch scratch;
    prefilter.AllocateScratch(scratch.hyperscan);
    Dissectors found;
    Result scanned = Result::Failed;
    const std::size_t count = AllocationsOf([&] {
        scanned = prefilter.ProcessContent(PacketInfo{AsData("ALL"), net::Direction::Request, &tuple_, 0}, scratch,
                                           found);
    });
    EXPECT_EQ(0u, count);
    EXPECT_EQ(Result::Success, scanned);
    EXPECT_EQ(std::size_t{kMaxProtocolId}, found.size());
}

}  // namespace
}  // namespace qarvo3
