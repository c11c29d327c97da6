// The registry and the protocol toggles, over dissectors of the test's own.
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine.h"
#include "protocol_bundle.h"
#include "support/bytes.h"
#include "support/capturing_logger.h"
#include "worker.h"

namespace qarvo3 {
namespace {

// A dissector whose scratch fitting can be made to fail; it claims payloads that begin "ok".
template <ProtocolId Id>
class TestDissector : public DissectorBase {
public:
    static inline bool fail_scratch = false;
    static inline int created = 0;

    static DissectorInfo GetDissectorInfo() { return {Id, fmt::format("test{}", Id), "Test", 1, 1}; }

    explicit TestDissector(const IDissectorParametersProvider& provider)
        : DissectorBase(Id, GetDissectorInfo().name,
                        Signature{{}, {ContentPattern{"^ok", net::Direction::Undefined, std::uint8_t{6}}}}),
          logger_(provider.GetLogger()) {
        ++created;
    }

    void AllocateScratch(Scratch&) override {
        if (fail_scratch) throw BuilderException("Unable to allocate scratch: hs_alloc_scratch() error '-1'");
    }
    Result Dissect(const PacketInfo&, DissectArguments& arguments) const override {
        arguments.result->AddProtocol(Id);
        arguments.result->Finish();
        return Result::Finished;
    }
    Result AttributeRegister(std::string_view) override { return Result::NotFound; }
    Result AttributeDeregister(std::string_view) override { return Result::NotFound; }
    Result GetConfigParameter(std::string_view, std::any&) const override { return Result::NotFound; }
    Result SetConfigParameter(std::string_view, const std::any&) override { return Result::NotFound; }
    DissectorContext CreateParserContext() const override { return ssh::ParserContext{}; }

private:
    utils::LoggerPtr logger_;
};

qarvo_flow_tuple_t TcpTuple() {
    qarvo_flow_tuple_t tuple{};
    tuple.protocol = 6;
    return tuple;
}

using First = TestDissector<2>;
using Second = TestDissector<5>;

void RegisterTestDissectors(DissectorDatabase& registry) {
    registry.RegisterDissector<First>();
    registry.RegisterDissector<Second>();
}

class BundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        First::fail_scratch = Second::fail_scratch = false;
        First::created = Second::created = 0;
    }
    std::shared_ptr<testing::CapturingLogger> logger_ = std::make_shared<testing::CapturingLogger>();
    ProtocolBundle bundle_{nullptr, logger_, RegisterTestDissectors};
};

TEST_F(BundleTest, EnablingTwiceKeepsTheFirstObject) {
    ASSERT_EQ(bundle_.ToggleProtocol(true, "test2"), Result::Success);
    const IDissector* first = bundle_.GetEnabledDissectors().at(2).get();
    ASSERT_EQ(bundle_.ToggleProtocol(true, ProtocolId{2}), Result::Success);
    EXPECT_EQ(First::created, 2);
    EXPECT_EQ(bundle_.GetEnabledDissectors().at(2).get(), first);
    EXPECT_EQ(bundle_.GetEnabledDissectors().size(), 1u);
}

TEST_F(BundleTest, AnEnableWhoseScratchFittingFailsLeavesTheProtocolDisabled) {
    First::fail_scratch = true;
    EXPECT_THROW(bundle_.ToggleProtocol(true, "test2"), BuilderException);
    EXPECT_FALSE(bundle_.GetEnabledDissectors().contains(2));

    // An object that was already enabled stays enabled.
    First::fail_scratch = false;
    ASSERT_EQ(bundle_.ToggleProtocol(true, "test2"), Result::Success);
    First::fail_scratch = true;
    EXPECT_THROW(bundle_.ToggleProtocol(true, "test2"), BuilderException);
    EXPECT_TRUE(bundle_.GetEnabledDissectors().contains(2));
}

TEST_F(BundleTest, EnableAllDropsTheDissectorWhoseScratchFittingFails) {
    Second::fail_scratch = true;
    EXPECT_THROW(bundle_.ToggleAllProtocols(true), BuilderException);
    EXPECT_FALSE(bundle_.GetEnabledDissectors().contains(5));
}

TEST_F(BundleTest, EnableAllKeepsAnEarlierObjectAndFitsTheOthers) {
    ASSERT_EQ(bundle_.ToggleProtocol(true, "test2"), Result::Success);
    const IDissector* earlier = bundle_.GetEnabledDissectors().at(2).get();
    First::fail_scratch = true;
    EXPECT_THROW(bundle_.ToggleAllProtocols(true), BuilderException);
    ASSERT_TRUE(bundle_.GetEnabledDissectors().contains(2));  // workers may still point at it
    EXPECT_EQ(bundle_.GetEnabledDissectors().at(2).get(), earlier);
    EXPECT_TRUE(bundle_.GetEnabledDissectors().contains(5));
}

TEST_F(BundleTest, WorkersOverTheSameEnabledSetClassify) {
    ASSERT_EQ(bundle_.ToggleAllProtocols(true), Result::Success);
    Classifier a = bundle_.CreateClassifier();
    Classifier b = bundle_.CreateClassifier();
    const qarvo_flow_tuple_t tuple = TcpTuple();
    const PacketInfo packet{testing::AsData("ok"), net::Direction::Request, &tuple, 0};
    for (Classifier* classifier : {&a, &b}) {
        ClassifierContext context;
        EXPECT_EQ(classifier->Classify(packet, context), Result::Success);
        EXPECT_THAT(context.result.protocols, ::testing::ElementsAre(2));  // the lower id is tried first
    }
}

TEST(EngineTest, AProtocolEnabledLaterReachesOnlyLaterWorkers) {
    auto logger = std::make_shared<testing::CapturingLogger>();
    Engine engine("", logger, RegisterTestDissectors);
    ASSERT_EQ(engine.ToggleSignature(true, "test5"), Result::Success);
    auto before = engine.CreateWorker();
    ASSERT_EQ(engine.ToggleSignature(true, "test2"), Result::Success);
    auto after = engine.CreateWorker();

    const qarvo_flow_tuple_t tuple = TcpTuple();
    const timespec_t ts{};
    for (auto* worker : {before.get(), after.get()}) {
        qarvo_flow_t* flow = worker->OpenFlow(tuple);
        ASSERT_NE(flow, nullptr);
        worker->SetData(testing::AsData("ok"), ts, net::Direction::Request);
        const ClassificationResult* result = nullptr;
        ASSERT_EQ(worker->Process(flow, &result), Result::Success);
        EXPECT_THAT(result->protocols, ::testing::ElementsAre(worker == before.get() ? 5 : 2));
        worker->CloseFlow(flow);
    }
}

}  // namespace
}  // namespace qarvo3
