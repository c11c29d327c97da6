// WireGuard flows through the exported functions, as a host drives them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qarvo3.h"
#include "support/api_flow.h"

namespace qarvo3::wireguard {
namespace {

using qarvo3::testing::IdList;
using qarvo3::testing::Ipv4Tuple;
using qarvo3::testing::Protocols;

constexpr std::uint64_t kFinal = QARVO_RESULT_CLASSIFIED | QARVO_RESULT_OFFLOADED;
constexpr int kCalls = 200;

int NoMatch(const char*, std::uint32_t, const char*, std::uint32_t, std::uint32_t*, void*) { return QARVO_NOT_FOUND; }

std::string Index(std::uint32_t index) {
    return {static_cast<char>(index >> 24), static_cast<char>(index >> 16), static_cast<char>(index >> 8),
            static_cast<char>(index)};
}
std::string Message(std::size_t size, std::uint8_t type, const std::string& fields) {
    std::string m = std::string(1, static_cast<char>(type)) + std::string(3, '\0') + fields;
    m.resize(size, '\x5A');
    return m;
}
std::string Initiation(std::uint32_t sender) { return Message(148, 1, Index(sender)); }
// A transport data message of an initiation's size: it fits no handshake step.
std::string DataMessage(std::uint32_t counter) { return Message(148, 4, Index(counter)); }

class WireGuardApiTest : public qarvo3::testing::ApiFlowTest {
protected:
    void SetUp() override {
        Start(NoMatch, {"wireguard"}, 51820);
        ASSERT_EQ(QARVO_OK, qarvo_flow_destroy(worker_, flow_));
        const qarvo_flow_tuple_t tuple = Ipv4Tuple(51820, 17);
        flow_ = qarvo_flow_create(worker_, &tuple);
        ASSERT_NE(nullptr, flow_);
    }
    bool IsFinal(const qarvo_result_t* result) const {
        const std::uint64_t* flags = qarvo_result_flags_get(result);
        return flags != nullptr && (*flags & kFinal) == kFinal;
    }
    // The call (from 1) after which the flow is final; 0 if it never is within kCalls.
    template <class MakePayload>
    int FinalAfter(MakePayload make) {
        for (int call = 1; call <= kCalls; ++call)
            if (IsFinal(Process(make(static_cast<std::uint32_t>(call))))) return call;
        return 0;
    }
};

// Initiations that nobody answers are given up like any other payloads that match nothing,
// once more of them came than a peer retries in one handshake attempt.
TEST_F(WireGuardApiTest, UnansweredInitiationsAreGivenUpLikeUnmatchedPayloads) {
    const int unmatched = FinalAfter(DataMessage);
    ASSERT_NE(0, unmatched);
    TearDown();
    SetUp();
    EXPECT_EQ(unmatched, FinalAfter(Initiation));
}

TEST_F(WireGuardApiTest, ResponseAfterRetriesReportsWireGuard) {
    constexpr std::uint32_t kRetries = 4;
    for (std::uint32_t sender = 1; sender <= kRetries; ++sender)
        EXPECT_TRUE(Protocols(Process(Initiation(sender))).empty());
    const qarvo_result_t* result = Process(Message(92, 2, Index(0x55667788) + Index(kRetries)), QARVO_DIRECTION_RESPONSE);
    EXPECT_EQ(IdList{14}, Protocols(result));
    EXPECT_TRUE(IsFinal(result));
}

}  // namespace
}  // namespace qarvo3::wireguard
