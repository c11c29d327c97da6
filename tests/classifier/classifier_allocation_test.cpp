// The steady path of a flow allocates nothing: this program replaces the global allocation
// functions to count what the classifier allocates while it processes packets.
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classifier/classifier.h"
#include "dissectors/ssh/dissector.h"
#include "support/allocation_counter.h"
#include "support/capturing_logger.h"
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

}  // namespace
}  // namespace qarvo3
