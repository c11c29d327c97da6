/*
 * Sends short text payloads through a Classifier and checks which dissector sees them, what the
 * flow is recorded as, and when work on it stops. ClassifierHarness owns the dissectors, the
 * classifier and one ClassifierContext, so successive Feed calls act as packets of the same TCP
 * flow. Scripted dissectors return prepared answers and record the payloads they were offered;
 * tests compare those records with the result, protocols, flags and state left in the context.
 * Dissectors are added before the first Feed, which builds the classifier. Tables of named cases
 * cover chained inner payloads, the switch to decrypted data, the byte limit and the answers of a
 * candidate.
 */
#include "classifier/classifier.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dissectors/ssh/dissector.h"
#include "support/capturing_logger.h"
#include "support/scripted_dissector.h"

namespace qarvo3 {
namespace {

using testing::CapturingLogger;
using testing::ScriptedDissector;
using testing::TcpPattern;
using testing::TunnelPattern;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Answer = ScriptedDissector::Answer;

// Used as a mask. A flow that is given up has both bits set, and so has one that a dissector
// finished, so tests look at the protocols to tell the two apart.
constexpr std::uint64_t kGiveUpFlags = ClassificationResult::kClassified | ClassificationResult::kOffloaded;

// The true makes the dissector a detected layer. The empty payload hands nothing inward, so the
// call ends there.
const Answer kClaim{Result::Success, {}, true};
const Answer kWait{Result::NeedMoreData};
const Answer kNotMine{Result::NotFound};

// A classifier over scripted dissectors and one TCP flow.
class ClassifierHarness {
public:
    // Threshold 0 lets the capturing logger keep the level 4 messages that some tests look for.
    // The tuple says TCP because the outermost patterns are keyed by the IP protocol.
    explicit ClassifierHarness(int log_threshold = 0) : logger_(std::make_shared<CapturingLogger>(log_threshold)) {
        tuple_.protocol = kIpProtocolTcp;
    }

    // The returned reference stays valid because the object lives on the heap and only its owning
    // pointer moves into enabled_. Use a new id for each call. Without a later Script call, the
    // fallback is what the dissector answers.
    ScriptedDissector& Add(ProtocolId id, std::vector<ContentPattern> patterns, Answer fallback = kWait) {
        auto fake = std::make_unique<ScriptedDissector>(id, std::move(patterns), std::move(fallback));
        ScriptedDissector& ref = *fake;
        enabled_.emplace(id, std::move(fake));
        return ref;
    }
    // Takes a ready dissector and keys it by the id it reports. No reference comes back, so such a
    // test judges the dissector through Outcome.
    void AddDissector(std::unique_ptr<IDissector> dissector) {
        const ProtocolId id = dissector->GetProtocolId();
        enabled_.emplace(id, std::move(dissector));
    }
    void Build() { classifier_ = std::make_unique<Classifier>(enabled_, Scratch{}, logger_); }

    // The classifier is built once, from what enabled_ holds at the first call, and then kept. The
    // flow's memory is context_, which is passed to each call again; the packet itself lasts for
    // this call only.
    Result Feed(std::string_view payload, net::Direction direction = net::Direction::Request) {
        if (!classifier_) Build();
        const PacketInfo packet{testing::AsData(payload), direction, &tuple_, 0};
        return classifier_->Classify(packet, context_);
    }
    // Does not build the classifier, so a Feed or a Build has to come first.
    Result SwitchToDecrypted() { return classifier_->SwitchToDecrypted(context_); }

    const ClassificationResult& Outcome() const { return context_.result; }
    const ClassifierContext& Context() const { return context_; }
    CapturingLogger& Log() { return *logger_; }

private:
    std::shared_ptr<CapturingLogger> logger_;
    qarvo_flow_tuple_t tuple_{};
    EnabledDissectors enabled_;
    // Declared after enabled_ and therefore destroyed before it, so the dissectors outlive the
    // classifier built over them.
    std::unique_ptr<Classifier> classifier_;
    ClassifierContext context_;
};

// Copies the payloads in call order. An exact match on this list also shows which packets were
// withheld from the dissector.
std::vector<std::string> Payloads(const ScriptedDissector& d) {
    std::vector<std::string> out;
    for (const auto& call : d.Calls()) out.push_back(call.payload);
    return out;
}

TEST(ClassifierTest, NotFoundExcludesTheProtocolUntilAnotherCandidateEndsIt) {
    ClassifierHarness flow;
    ScriptedDissector& a = flow.Add(2, {TcpPattern("A")}, kNotMine);
    ScriptedDissector& b = flow.Add(3, {TcpPattern("B")}, Answer{Result::Failed});

    EXPECT_EQ(Result::Success, flow.Feed("A1"));
    EXPECT_EQ(Result::Success, flow.Feed("A2"));  // matches again, still not offered
    EXPECT_THAT(Payloads(a), ElementsAre("A1"));

    EXPECT_EQ(Result::Failed, flow.Feed("AB3"));  // only b is tried; its failure lifts the exclusion
    EXPECT_THAT(Payloads(a), ElementsAre("A1"));
    EXPECT_THAT(Payloads(b), ElementsAre("AB3"));

    EXPECT_EQ(Result::Success, flow.Feed("A4"));
    EXPECT_THAT(Payloads(a), ElementsAre("A1", "A4"));
}

TEST(ClassifierTest, ClaimLiftsTheExclusionForInnerPayload) {
    ClassifierHarness flow;
    // Two patterns for one dissector: the first matches directly over TCP, the second only inside
    // protocol 3. It answers NotFound to the bare "PLAIN" and is excluded, so a second call to it
    // proves that the claim by 3 lifted the exclusion within the same packet.
    ScriptedDissector& inner = flow.Add(2, {TcpPattern("^PLAIN"), TunnelPattern("^PLAIN", 3)}, kNotMine);
    flow.Add(3, {TcpPattern("^OUTER")}, Answer{Result::Success, "PLAIN inner", true});

    EXPECT_EQ(Result::Success, flow.Feed("PLAIN"));
    EXPECT_EQ(Result::Success, flow.Feed("OUTER"));
    ASSERT_EQ(2u, inner.Calls().size());
    EXPECT_EQ("PLAIN inner", inner.Calls()[1].payload);
    // The inner call carries the id of the layer that handed the payload over, the same 3 that
    // keys the tunnel pattern.
    EXPECT_EQ(3u, inner.Calls()[1].common_protocol_id);
}

// Both patterns match "X1". Id 2 is tried first and waits, then 3 claims. From then on the packets
// belong to the detected layer, so "X2" never reaches 2 although its pattern matches again.
TEST(ClassifierTest, ClaimDropsTheCandidateThatWaited) {
    ClassifierHarness flow;
    ScriptedDissector& waiting = flow.Add(2, {TcpPattern("^X")}, kWait);
    ScriptedDissector& claiming = flow.Add(3, {TcpPattern("^X")});
    claiming.Script({kClaim, kWait});

    EXPECT_EQ(Result::Success, flow.Feed("X1"));
    EXPECT_THAT(flow.Outcome().protocols, ElementsAre(3u));
    EXPECT_EQ(ClassifierState::Detected, flow.Context().state);

    EXPECT_EQ(Result::Success, flow.Feed("X2"));
    EXPECT_THAT(Payloads(waiting), ElementsAre("X1"));
    EXPECT_THAT(Payloads(claiming), ElementsAre("X1", "X2"));
}

// Two dissectors that both claim the packet: the lower protocol id is tried first, wherever
// the objects live.
class CandidateOrderTest : public ::testing::TestWithParam<bool> {};

TEST_P(CandidateOrderTest, LowerProtocolIdIsTriedFirst) {
    const bool low_id_first = GetParam();
    ClassifierHarness flow;
    // The parameter swaps which id is created and added first. Id 4 must win both times, so an
    // order based on object addresses or on insertion would fail one of the two runs.
    flow.Add(low_id_first ? 4 : 7, {TcpPattern("^X")}, kClaim);
    flow.Add(low_id_first ? 7 : 4, {TcpPattern("^X")}, kClaim);
    EXPECT_EQ(Result::Success, flow.Feed("X"));
    EXPECT_THAT(flow.Outcome().protocols, ElementsAre(4u));
}
INSTANTIATE_TEST_SUITE_P(Classifier, CandidateOrderTest, ::testing::Bool());

// Each dissector id+1 claims inner payload keyed by id; the chain runs on within one call.
struct ChainCase {
    const char* name;
    bool last_hands_back;
    Result result;
    bool looping_logged;
};
// GoogleTest finds this by argument lookup and prints the case name in a failure message instead
// of the raw bytes of the struct.
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class InnerPayloadChainTest : public ::testing::TestWithParam<ChainCase> {};

// "L2" is claimed by 2, which hands "L3" to 3, which hands "L4" to 4. Each layer costs a pattern
// match and a dissector run, so three layers use up the six steps.
TEST_P(InnerPayloadChainTest, AtMostSixStepsPerCall) {
    const ChainCase& c = GetParam();
    ClassifierHarness flow;
    flow.Add(2, {TcpPattern("^L2")}, Answer{Result::Success, "L3", true});
    flow.Add(3, {TunnelPattern("^L3", 2)}, Answer{Result::Success, "L4", true});
    // An empty payload ends the chain at the sixth step. "L5" asks for a seventh, which fails the
    // call and logs the looping message, yet the three protocols found so far stay recorded.
    flow.Add(4, {TunnelPattern("^L4", 3)}, Answer{Result::Success, c.last_hands_back ? "L5" : "", true});

    EXPECT_EQ(c.result, flow.Feed("L2"));
    EXPECT_THAT(flow.Outcome().protocols, ElementsAre(2u, 3u, 4u));
    EXPECT_EQ(c.looping_logged, flow.Log().Has(4, "There was a looping during classification."));
}

const ChainCase kChainCases[] = {
    {"SixStepsEndingInAClaim", false, Result::Success, false},
    {"SixthStepAsksToGoOn", true, Result::Failed, true},
};
INSTANTIATE_TEST_SUITE_P(Classifier, InnerPayloadChainTest, ::testing::ValuesIn(kChainCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Packets enter at the outermost detected layer, and an inner layer sees only what that layer
// hands on.
TEST(ClassifierTest, LayerWaitingForDataKeepsThePacketFromInnerLayers) {
    ClassifierHarness flow;
    ScriptedDissector& outer = flow.Add(2, {TcpPattern("^OUTER")});
    ScriptedDissector& inner = flow.Add(3, {TunnelPattern("^IN", 2)});
    // While the outer layer waits on "second", the inner one is not called at all. The third
    // answer needs no claim, since the layer is already detected, and its payload goes straight to
    // the inner layer.
    outer.Script({Answer{Result::Success, "IN first", true}, kWait, Answer{Result::Success, "IN third"}});
    inner.Script({kClaim, kWait});

    EXPECT_EQ(Result::Success, flow.Feed("OUTER"));
    EXPECT_EQ(Result::Success, flow.Feed("second"));
    EXPECT_EQ(Result::Success, flow.Feed("third"));
    EXPECT_THAT(Payloads(outer), ElementsAre("OUTER", "second", "third"));
    EXPECT_THAT(Payloads(inner), ElementsAre("IN first", "IN third"));
    EXPECT_EQ(2u, inner.Calls()[1].common_protocol_id);
}

struct SwitchCase {
    const char* name;
    std::vector<ProtocolId> layers;  // claimed in this order, outermost first
    Result result;
};
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class SwitchToDecryptedTest : public ::testing::TestWithParam<SwitchCase> {};

// Builds the listed layers with a single packet, then switches. Id 10 is the TLS layer in these
// cases. For {3, 10}, 3 matches over TCP and hands "LAYER" to 10, which hands on nothing; the
// switch then removes 10 and leaves one detected layer.
TEST_P(SwitchToDecryptedTest, RemovesOnlyAnInnermostTlsLayer) {
    const SwitchCase& c = GetParam();
    ClassifierHarness flow;
    ScriptedDissector& plain = flow.Add(2, {TcpPattern("^PLAIN")}, kClaim);
    std::vector<ScriptedDissector*> layers;
    for (std::size_t i = 0; i < c.layers.size(); ++i) {
        const bool innermost = i + 1 == c.layers.size();
        ContentPattern pattern = i == 0 ? TcpPattern("^LAYER") : TunnelPattern("^LAYER", c.layers[i - 1]);
        layers.push_back(&flow.Add(c.layers[i], {pattern}, kWait));
        layers.back()->Script({Answer{Result::Success, innermost ? "" : "LAYER", true}});
    }
    if (!c.layers.empty()) ASSERT_EQ(Result::Success, flow.Feed("LAYER"));
    else flow.Build();
    // Copied because Outcome refers to the live context, which the switch may change.
    const std::vector<ProtocolId> protocols_before(flow.Outcome().protocols.begin(), flow.Outcome().protocols.end());
    const ClassifierState state_before = flow.Context().state;

    ASSERT_EQ(c.result, flow.SwitchToDecrypted());
    EXPECT_THAT(flow.Outcome().protocols, ::testing::ElementsAreArray(protocols_before));
    // A refused switch must leave the detected layers and the state as they were.
    if (c.result != Result::Success) {
        EXPECT_EQ(c.layers.size(), flow.Context().detected.size());
        EXPECT_EQ(state_before, flow.Context().state);
        return;
    }
    // The subtraction cannot wrap, because the cases that succeed have at least one layer. The
    // list of protocols, unlike the list of detected layers, is not shortened by the switch.
    EXPECT_EQ(c.layers.size() - 1, flow.Context().detected.size());
    EXPECT_EQ(ClassifierState::Prefilter, flow.Context().state);
    // The plain payload goes to the prefilter, keyed by the IP protocol.
    EXPECT_EQ(Result::Success, flow.Feed("PLAIN"));
    EXPECT_THAT(Payloads(plain), ElementsAre("PLAIN"));
    EXPECT_EQ(2u, flow.Outcome().protocols.back());
}

// {10, 3} does contain TLS, but as the outer layer, so the switch is refused just as it is without
// TLS.
const SwitchCase kSwitchCases[] = {
    {"NoLayer", {}, Result::Failed},
    {"InnermostIsNotTls", {3}, Result::Failed},
    {"TlsBelowAnotherLayer", {10, 3}, Result::Failed},
    {"InnermostIsTls", {10}, Result::Success},
    {"TlsInsideAnotherLayer", {3, 10}, Result::Success},
};
INSTANTIATE_TEST_SUITE_P(Classifier, SwitchToDecryptedTest, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Payload sizes of a flow that matches nothing, and whether its last payload gives it up.
struct GiveUpCase {
    const char* name;
    std::vector<std::size_t> sizes;
    bool given_up;
};
void PrintTo(const GiveUpCase& c, std::ostream* os) { *os << c.name; }

class GiveUpTest : public ::testing::TestWithParam<GiveUpCase> {};

TEST_P(GiveUpTest, AfterMoreThan8192BytesOfNothing) {
    const GiveUpCase& c = GetParam();
    ClassifierHarness flow;
    flow.Add(2, {TcpPattern("^NEVER")});
    // Checking before each payload pins the give-up to the last one: an earlier end of the flow
    // fails the test too.
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        ASSERT_FALSE(flow.Outcome().IsFinal()) << "given up before payload " << i;
        EXPECT_EQ(Result::Success, flow.Feed(std::string(c.sizes[i], 'z')));
    }
    if (!c.given_up) {
        // Compared with zero rather than masked, so an undecided flow must not carry any flag.
        EXPECT_EQ(0u, flow.Outcome().flags);
        EXPECT_THAT(flow.Outcome().protocols, IsEmpty());
        return;
    }
    const ClassificationResult& r = flow.Outcome();
    // Giving up records id 0 in each list and application, which differs from an empty list or an
    // unset optional.
    EXPECT_THAT(r.protocols, ElementsAre(0u));
    EXPECT_THAT(r.services, ElementsAre(0u));
    EXPECT_EQ(std::optional<ApplicationId>(0), r.client_application);
    EXPECT_EQ(std::optional<ApplicationId>(0), r.server_application);
    EXPECT_EQ(kGiveUpFlags, r.flags & kGiveUpFlags);
}

// The limit is strict: 8192 bytes keep the flow open and 8193 end it, however they are split. In
// ManySmall, eight payloads make 8000 and the ninth reaches 9000.
const GiveUpCase kGiveUpCases[] = {
    {"Exactly8192InOne", {8192}, false},
    {"Exactly8192InThree", {4000, 4000, 192}, false},
    {"OneMoreByte", {8192, 1}, true},
    {"8193InOne", {8193}, true},
    {"ManySmall", std::vector<std::size_t>(9, 1000), true},
};
INSTANTIATE_TEST_SUITE_P(Classifier, GiveUpTest, ::testing::ValuesIn(kGiveUpCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The payload would match and be claimed, so the empty call list shows that the finished flow is
// turned away before its dissectors. The call still returns Success and leaves the flags alone.
TEST(ClassifierTest, CallAfterTheGiveUpChangesNothing) {
    ClassifierHarness flow;
    ScriptedDissector& late = flow.Add(2, {TcpPattern("^LATE")}, kClaim);
    ASSERT_EQ(Result::Success, flow.Feed(std::string(8193, 'z')));
    const std::uint64_t flags = flow.Outcome().flags;

    EXPECT_EQ(Result::Success, flow.Feed("LATE"));
    EXPECT_TRUE(flow.Log().Has(4, "Classifying data that is already fully classified or offloaded."));
    EXPECT_THAT(Payloads(late), IsEmpty());
    EXPECT_EQ(flags, flow.Outcome().flags);
    EXPECT_THAT(flow.Outcome().protocols, ElementsAre(0u));
}

// A long first payload is still offered to the prefilter and the candidates before any give-up.
TEST(ClassifierTest, LongFirstPayloadIsStillClassified) {
    ClassifierHarness flow;
    flow.Add(2, {TcpPattern("^LONG")}, kClaim);
    // 9004 bytes in one packet are already past the limit, but the claim in the same call takes
    // precedence.
    EXPECT_EQ(Result::Success, flow.Feed("LONG" + std::string(9000, 'z')));
    EXPECT_THAT(flow.Outcome().protocols, ElementsAre(2u));
    EXPECT_EQ(0u, flow.Outcome().flags & kGiveUpFlags);
}

// Uses the real SSH dissector. The client's line alone does not finish the flow, even with 9000
// bytes behind it; the server's line in the other direction does, and protocol 9 instead of 0
// shows that this was no give-up.
TEST(ClassifierTest, LongFirstSshPayloadIsRecognised) {
    ClassifierHarness flow;
    flow.AddDissector(std::make_unique<ssh::Dissector>(ssh::Config{}, nullptr));
    EXPECT_EQ(Result::Success, flow.Feed("SSH-2.0-client\r\n" + std::string(9000, 'k')));
    EXPECT_EQ(0u, flow.Outcome().flags & kGiveUpFlags);
    EXPECT_EQ(Result::Success, flow.Feed("SSH-2.0-server\r\n", net::Direction::Response));
    EXPECT_THAT(flow.Outcome().protocols, ElementsAre(9u));
    EXPECT_EQ(kGiveUpFlags, flow.Outcome().flags & kGiveUpFlags);
}

// A candidate that waited while the flow grew past the limit: the flow ends in the call that
// drops it.
TEST(ClassifierTest, FlowIsGivenUpWhenItsLastCandidateLeavesPastTheLimit) {
    ClassifierHarness flow;
    ScriptedDissector& slow = flow.Add(2, {TcpPattern("^SLOW")});
    // The total is 5004 bytes after the first packet and 10004 after the second. The waiting
    // candidate keeps the flow open past 8192, and its NotFound on the single "z" ends it.
    slow.Script({kWait, kWait, kNotMine});
    EXPECT_EQ(Result::Success, flow.Feed("SLOW" + std::string(5000, 'z')));
    EXPECT_EQ(Result::Success, flow.Feed(std::string(5000, 'z')));
    EXPECT_FALSE(flow.Outcome().IsFinal());
    EXPECT_EQ(Result::Success, flow.Feed("z"));
    EXPECT_THAT(flow.Outcome().protocols, ElementsAre(0u));
    EXPECT_EQ(kGiveUpFlags, flow.Outcome().flags & kGiveUpFlags);
}

// The totals are 4001, 8002 and 9003 bytes. The second packet matches "^G" again, but the
// exclusion keeps the dissector from being called, and the third crosses the limit with no
// candidate left.
TEST(ClassifierTest, MalformedCandidateIsExcludedAndTheFlowCanBeGivenUp) {
    ClassifierHarness flow;
    ScriptedDissector& picky = flow.Add(2, {TcpPattern("^G")}, Answer{Result::Malformed});
    EXPECT_EQ(Result::Success, flow.Feed("G" + std::string(4000, 'g')));
    EXPECT_TRUE(flow.Context().candidates.empty());
    EXPECT_EQ(Result::Success, flow.Feed("G" + std::string(4000, 'g')));
    EXPECT_EQ(1u, picky.Calls().size());
    EXPECT_EQ(Result::Success, flow.Feed("G" + std::string(1000, 'g')));
    EXPECT_THAT(flow.Outcome().protocols, ElementsAre(0u));
    EXPECT_EQ(kGiveUpFlags, flow.Outcome().flags & kGiveUpFlags);
}

// A detected layer that fails fails that one call; the flow keeps what it was classified as, is
// finished, and no later payload is parsed.
class FailingDetectedLayerTest : public ::testing::TestWithParam<Result> {};

TEST_P(FailingDetectedLayerTest, EndsItsWorkOnTheFlow) {
    ClassifierHarness flow;
    ScriptedDissector& layer = flow.Add(2, {TcpPattern("^L")});
    // The final kWait must stay unused, because "more" is not offered to the layer. Malformed
    // fails the call here, whereas the same answer from a mere candidate lets the call succeed.
    layer.Script({Answer{Result::Success, {}, true}, Answer{GetParam()}, kWait});
    ASSERT_EQ(Result::Success, flow.Feed("L"));
    EXPECT_EQ(Result::Failed, flow.Feed("bad"));
    EXPECT_THAT(flow.Outcome().protocols, ElementsAre(2u));
    EXPECT_TRUE(flow.Outcome().IsFinal());
    EXPECT_EQ(Result::Success, flow.Feed("more"));
    EXPECT_THAT(Payloads(layer), ElementsAre("L", "bad"));
}

INSTANTIATE_TEST_SUITE_P(Answers, FailingDetectedLayerTest, ::testing::Values(Result::Failed, Result::Malformed),
                         [](const auto& answer) { return std::string(ResultName(answer.param)); });

// A candidate that keeps failing does not keep the flow returning failures past the limit.
TEST(ClassifierTest, FailingCandidateDoesNotFailTheFlowForever) {
    ClassifierHarness flow;
    flow.Add(2, {TcpPattern("^F")}, Answer{Result::Failed});
    EXPECT_EQ(Result::Failed, flow.Feed("F" + std::string(8000, 'f')));
    EXPECT_EQ(Result::Failed, flow.Feed("F" + std::string(1000, 'f')));
    EXPECT_TRUE(flow.Outcome().IsFinal());
    EXPECT_EQ(Result::Success, flow.Feed("F"));
}

struct AnswerCase {
    const char* name;
    Result answer;
    Result call;
    bool candidate_kept;
    ClassifierState state;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class CandidateAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

// None of these answers carries a claim, so the detected list stays empty in each case and only
// the candidate list and the state differ.
TEST_P(CandidateAnswerTest, DecidesWhatStaysPending) {
    const AnswerCase& c = GetParam();
    ClassifierHarness flow;
    flow.Add(2, {TcpPattern("^C")}, Answer{c.answer});
    EXPECT_EQ(c.call, flow.Feed("C"));
    EXPECT_EQ(c.candidate_kept, !flow.Context().candidates.empty());
    EXPECT_TRUE(flow.Context().detected.empty());
    EXPECT_EQ(c.state, flow.Context().state);
}

// NotFound and Malformed drop the candidate without failing the call, while Failed drops it and
// fails the call. InvalidParameter and BufferTooSmall fail the call but keep the candidate
// pending. Finished removes it and yet leaves the state at Candidates.
const AnswerCase kAnswerCases[] = {
    {"NeedMoreData", Result::NeedMoreData, Result::Success, true, ClassifierState::Candidates},
    {"NotFound", Result::NotFound, Result::Success, false, ClassifierState::Prefilter},
    {"Malformed", Result::Malformed, Result::Success, false, ClassifierState::Prefilter},
    {"Failed", Result::Failed, Result::Failed, false, ClassifierState::Prefilter},
    {"Finished", Result::Finished, Result::Success, false, ClassifierState::Candidates},
    {"InvalidParameter", Result::InvalidParameter, Result::Failed, true, ClassifierState::Candidates},
    {"BufferTooSmall", Result::BufferTooSmall, Result::Failed, true, ClassifierState::Candidates},
};
INSTANTIATE_TEST_SUITE_P(Classifier, CandidateAnswerTest, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ClassifierTest, FinishedLayerLeavesNothingToRun) {
    ClassifierHarness flow;
    ScriptedDissector& layer = flow.Add(2, {TcpPattern("^L")});
    // The layer claims first and finishes on the next packet. Its removal leaves no detected
    // layer, and the flow becomes final.
    layer.Script({kClaim, Answer{Result::Finished, {}, false, true}});
    ASSERT_EQ(Result::Success, flow.Feed("L"));
    EXPECT_EQ(Result::Success, flow.Feed("end"));
    EXPECT_TRUE(flow.Context().detected.empty());
    EXPECT_TRUE(flow.Outcome().IsFinal());
}

TEST(ClassifierTest, ChangeFlagsDescribeOneCall) {
    ClassifierHarness flow;
    ScriptedDissector& layer = flow.Add(2, {TcpPattern("^L")});
    layer.Script({kClaim, kWait});
    ASSERT_EQ(Result::Success, flow.Feed("L"));
    // An exact comparison: the claim sets this bit and no other. The next call starts from clear
    // flags, so a packet that changes nothing reports zero.
    EXPECT_EQ(ClassificationResult::kProtocolsChanged, flow.Outcome().flags);
    ASSERT_EQ(Result::Success, flow.Feed("more"));
    EXPECT_EQ(0u, flow.Outcome().flags);
}

TEST(ClassifierTest, DetectedFlowStopsCountingTowardsTheGiveUp) {
    ClassifierHarness flow;
    flow.Add(2, {TcpPattern("^L")}, kWait).Script({kClaim});
    ASSERT_EQ(Result::Success, flow.Feed("L"));
    // Five payloads of 4000 bytes make 20000, far past 8192, but a flow with a detected layer is
    // not given up for its size.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Result::Success, flow.Feed(std::string(4000, 'x')));
    EXPECT_FALSE(flow.Outcome().IsFinal());
}

// The compiled scanners are shared, while each classifier gets its own Scratch and each pass a
// fresh context. Both must find protocol 2, so using the scanners once must not affect the second
// user.
TEST(ClassifierTest, SharedScannersClassifyLikeOwnOnes) {
    EnabledDissectors enabled;
    enabled.emplace(2, std::make_unique<ScriptedDissector>(2, std::vector<ContentPattern>{TcpPattern("^S")}, kClaim));
    auto compiled = ContentScanners::Compile(enabled, nullptr);
    Classifier first(enabled, Scratch{}, nullptr, compiled);
    Classifier second(enabled, Scratch{}, nullptr, compiled);
    qarvo_flow_tuple_t tuple{};
    tuple.protocol = kIpProtocolTcp;
    const PacketInfo packet{testing::AsData("S"), net::Direction::Request, &tuple, 0};
    for (Classifier* classifier : {&first, &second}) {
        ClassifierContext context;
        EXPECT_EQ(Result::Success, classifier->Classify(packet, context));
        EXPECT_THAT(context.result.protocols, ElementsAre(2u));
    }
}

}  // namespace
}  // namespace qarvo3
