#include "dissectors/wireguard/dissector.h"

#include <any>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/capturing_logger.h"
#include "support/dissector_flow.h"
#include "support/settings_checks.h"

namespace qarvo3::wireguard {
namespace {

using namespace qarvo3::testing::flow_names;
using qarvo3::testing::CapturingLogger;
using qarvo3::testing::DissectorFlow;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint64_t kChanged = 0x1 | 0x2 | 0x4 | 0x8;

std::string Index(std::uint32_t index) {
    return {static_cast<char>(index >> 24), static_cast<char>(index >> 16), static_cast<char>(index >> 8),
            static_cast<char>(index)};
}
// A message of `size` bytes: type, three zero bytes, then the given fields, then filler.
std::string Message(std::size_t size, std::uint8_t type, const std::string& fields = {}) {
    std::string m = std::string(1, static_cast<char>(type)) + std::string(3, '\0') + fields;
    m.resize(size, '\x5A');
    return m;
}
std::string Initiation(std::uint32_t sender) { return Message(148, 1, Index(sender)); }
std::string Response(std::uint32_t sender, std::uint32_t receiver) {
    return Message(92, 2, Index(sender) + Index(receiver));
}
std::string CookieReply(std::uint32_t receiver) { return Message(64, 3, Index(receiver)); }

struct Packet {
    net::Direction direction;
    std::string bytes;
    Result expected;
};
struct ExchangeCase {
    const char* name;
    std::vector<Packet> packets;
};
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

// `count` initiations from the client with senders 1 to count, each one replacing the last.
std::vector<Packet> Initiations(std::size_t count) {
    std::vector<Packet> packets;
    for (std::uint32_t sender = 1; sender <= count; ++sender) packets.push_back({kClient, Initiation(sender), kMore});
    return packets;
}
std::vector<Packet> Then(std::vector<Packet> packets, const std::vector<Packet>& more) {
    packets.insert(packets.end(), more.begin(), more.end());
    return packets;
}
constexpr std::size_t kRetries = Dissector::kMaxUnansweredInitiations;

class WireGuardExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(WireGuardExchangeTest, AnswersEachPayload) {
    const Dissector dissector(nullptr);
    DissectorFlow flow(dissector, kIpProtocolUdp);
    const std::vector<Packet>& packets = GetParam().packets;
    for (std::size_t i = 0; i < packets.size(); ++i)
        EXPECT_EQ(packets[i].expected, flow.Feed(packets[i].direction, packets[i].bytes)) << "payload " << i;
    if (packets.back().expected == kDone) {
        EXPECT_THAT(flow.Classification().protocols, ElementsAre(14u));
        EXPECT_EQ(kEnded, flow.GetOutcome().final_flags);
    } else {
        EXPECT_THAT(flow.Classification().protocols, IsEmpty());
        EXPECT_EQ(0u, flow.Classification().flags);
    }
}

std::string WithHeaderByte(std::string message, std::size_t at) {
    message[at] = '\x01';
    return message;
}

const ExchangeCase kExchangeCases[] = {
    {"Handshake", {{kClient, Initiation(0x11223344), kMore}, {kServer, Response(0x55667788, 0x11223344), kDone}}},
    {"ResponseNamesAnotherIndex",
     {{kClient, Initiation(0x11223344), kMore}, {kServer, Response(0x55667788, 0x11223345), kNo}}},
    {"CookieThenNewInitiation",
     {{kClient, Initiation(0x11223344), kMore},
      {kServer, CookieReply(0x11223344), kMore},
      {kClient, Initiation(0x99AABBCC), kMore},
      {kServer, Response(0x55667788, 0x99AABBCC), kDone}}},
    {"ResponseAfterCookieWithoutNewInitiation",
     {{kClient, Initiation(0x11223344), kMore},
      {kServer, CookieReply(0x11223344), kMore},
      {kServer, Response(0x55667788, 0x11223344), kNo}}},
    {"SecondCookieReply",
     {{kClient, Initiation(1), kMore}, {kServer, CookieReply(1), kMore}, {kServer, CookieReply(1), kNo}}},
    // An unanswered initiation is retried with a new sender index; the retry is the pending one.
    {"RetriedInitiation",
     {{kClient, Initiation(0x11223344), kMore},
      {kClient, Initiation(0x99AABBCC), kMore},
      {kServer, Response(0x55667788, 0x99AABBCC), kDone}}},
    {"ResponseToTheReplacedInitiation",
     {{kClient, Initiation(0x11223344), kMore},
      {kClient, Initiation(0x99AABBCC), kMore},
      {kServer, Response(0x55667788, 0x11223344), kNo}}},
    // A peer retries for one handshake attempt; more initiations without a response are not it.
    {"ResponseToTheLastRetry", Then(Initiations(kRetries), {{kServer, Response(9, kRetries), kDone}})},
    {"InitiationBeyondTheRetries", Then(Initiations(kRetries), {{kClient, Initiation(kRetries + 1), kNo}})},
    {"RetriesCountAcrossACookieReply",
     Then(Initiations(kRetries - 1),
          {{kServer, CookieReply(kRetries - 1), kMore}, {kClient, Initiation(100), kMore},
           {kClient, Initiation(101), kNo}})},
    {"SameInitiationTwice",
     {{kClient, Initiation(7), kMore}, {kClient, Initiation(7), kMore}, {kServer, Response(8, 7), kDone}}},
    {"ResponseTypeIn64Bytes", {{kClient, Initiation(1), kMore}, {kServer, Message(64, 2, Index(9) + Index(1)), kNo}}},
    {"InitiationFromTheServer", {{kServer, Initiation(1), kNo}}},
    {"ResponseFromTheClient", {{kClient, Initiation(1), kMore}, {kClient, Response(2, 1), kNo}}},
    {"CookieFromTheClient", {{kClient, Initiation(1), kMore}, {kClient, CookieReply(1), kNo}}},
    {"ResponseFirst", {{kServer, Response(2, 0), kNo}}},
    {"CookieFirst", {{kServer, CookieReply(0), kNo}}},
    {"OtherSize", {{kClient, Message(100, 1, Index(1)), kNo}}},
    {"Empty", {{kClient, "", kNo}}},
    {"DataMessageOfInitiationSize", {{kClient, Message(148, 4, Index(1)), kNo}}},
    {"UndefinedDirection", {{net::Direction::Undefined, Initiation(1), kNo}}},
    {"InitiationByte1", {{kClient, WithHeaderByte(Initiation(1), 1), kNo}}},
    {"InitiationByte2", {{kClient, WithHeaderByte(Initiation(1), 2), kNo}}},
    {"InitiationByte3", {{kClient, WithHeaderByte(Initiation(1), 3), kNo}}},
    {"ResponseByte3", {{kClient, Initiation(1), kMore}, {kServer, WithHeaderByte(Response(2, 1), 3), kNo}}},
    {"CookieByte2", {{kClient, Initiation(1), kMore}, {kServer, WithHeaderByte(CookieReply(1), 2), kNo}}},
};

INSTANTIATE_TEST_SUITE_P(WireGuard, WireGuardExchangeTest, ::testing::ValuesIn(kExchangeCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(WireGuardDissectorTest, HandshakeKeepsBothIndexesAndReportsTheProtocol) {
    const Dissector dissector(nullptr);
    DissectorFlow flow(dissector, kIpProtocolUdp);
    ASSERT_EQ(kMore, flow.Feed(kClient, Initiation(0x11223344)));
    ASSERT_EQ(kDone, flow.Feed(kServer, Response(0x55667788, 0x11223344)));
    const ParserContext& state = flow.StateAs<ParserContext>();
    EXPECT_TRUE(state.initiation_seen);
    EXPECT_TRUE(state.response_seen);
    EXPECT_EQ(0x11223344u, state.initiator_index);
    EXPECT_EQ(0x55667788u, state.responder_index);
    EXPECT_THAT(flow.GetOutcome().services, ElementsAre(0u));
    EXPECT_EQ(0u, flow.GetOutcome().client_application.value_or(0));
    EXPECT_EQ(0u, flow.GetOutcome().server_application.value_or(0));
    EXPECT_EQ(kChanged | kEnded, flow.Classification().flags & (kChanged | kEnded));
}

TEST(WireGuardDissectorTest, HasNoSettingsAndNoAttributes) {
    auto logger = std::make_shared<CapturingLogger>(1);
    Dissector dissector(logger);
    EXPECT_EQ(14u, dissector.GetProtocolId());
    EXPECT_EQ("wireguard", dissector.GetName());
    EXPECT_TRUE(logger->Has(1, "wireguard dissector was created."));
    qarvo3::testing::ExpectSettings(
        dissector,
        {.logger = logger.get(),
         .missing = {{"wireguard_anything",
                      "Failed to get wireguard dissector parameter 'wireguard_anything'. Parameter not found.",
                      "Failed to set wireguard dissector parameter '[wireguard_anything]'. Parameter not found.", 1}},
         .attributes = qarvo3::testing::MissingAttributes{{"x"}, "wireguard dissector does not have supported attributes yet."}});
}

}  // namespace
}  // namespace qarvo3::wireguard
