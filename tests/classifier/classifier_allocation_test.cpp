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
#include "support/capturing_logger.h"
#include "support/scripted_dissector.h"

namespace {
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
}  // namespace

// Every form is replaced, so that whatever a library allocates is freed by the matching form.
namespace {
void* Allocate(std::size_t size, std::size_t alignment) noexcept {
    if (counting) ++allocations;
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
    if (void* p = Allocate(size, alignment)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return AllocateOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return AllocateOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace qarvo3 {
namespace {

using testing::AsData;
using testing::ScriptedDissector;
using testing::TcpPattern;

// Counts the allocations of what runs inside.
template <class Body>
std::size_t AllocationsOf(Body&& body) {
    allocations = 0;
    counting = true;
    body();
    counting = false;
    return allocations;
}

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
