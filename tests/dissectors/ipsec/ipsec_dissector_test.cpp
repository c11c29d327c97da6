/*
 * Builds ISAKMP and IKE headers byte by byte and checks how the dissector pairs them into an
 * exchange over UDP. Most cases are tables of steps that one parameterised test feeds to a new
 * flow, comparing each answer and then the reported protocol. The dissector remembers the
 * initiator and responder SPIs between datagrams, so the order, direction and SPIs of the steps
 * decide the outcome. Further tests look at that memory directly, at the packet count, and at the
 * pattern that picks the first datagram of a flow.
 */
#include "dissectors/ipsec/dissector.h"

#include <any>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/bytes.h"
#include "support/capturing_logger.h"
#include "support/dissector_flow.h"
#include "support/dissector_identity.h"
#include "support/pattern_probe.h"

namespace qarvo3::ipsec {
namespace {

using namespace qarvo3::testing::flow_names;
using qarvo3::testing::CapturingLogger;
using qarvo3::testing::DissectorFlow;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Eight bytes, none of them zero: a string built from a literal ends at its first NUL, which is
// why kZero and kMarker below use the count constructor instead.
const std::string kSpiA = "\x11\x22\x33\x44\x55\x66\x77\x88";
const std::string kSpiB = "\x99\xAA\xBB\xCC\xDD\xEE\xF0\x01";
// Differs from kSpiA only in the last byte, 0x89 against 0x88, so a comparison that leaves out any
// part of the SPI would be noticed.
const std::string kSpiC = "\x11\x22\x33\x44\x55\x66\x77\x89";
const std::string kZero(8, '\0');
const std::string kMarker(4, '\0');

// Exchanges and next payloads.
constexpr unsigned kMain = 2, kAggressive = 4, kInit = 34, kAuth = 35, kChild = 36, kInformational = 37;
// Next payload values that tell the messages of an exchange apart: in main mode, for instance, kSa
// marks the opening pair and kKe the client's following message.
constexpr unsigned kSa = 1, kKe = 4, kId = 5, kHash = 8, kSaV2 = 33, kSk = 46;

// An ISAKMP/IKE header (28 bytes) and `body` more bytes, behind the NAT-traversal marker if asked.
std::string Ike(const std::string& spi_i, const std::string& spi_r, unsigned np, unsigned version, unsigned et,
                bool marker = false, std::size_t body = 20) {
    // Version 2 headers get 0x08 whichever side sends them. In the exchanges below it is thus the
    // direction of the feed, not this byte, that separates a request from its answer.
    const unsigned flags = version >= 0x20 ? 0x08 : 0x00;
    std::string out = marker ? kMarker : "";
    out += spi_i + spi_r;
    // Appending a list of chars keeps zero bytes, such as the version 1 flags, which a C string
    // would cut off.
    out += {static_cast<char>(np), static_cast<char>(version), static_cast<char>(et), static_cast<char>(flags)};
    out += std::string(4, '\0');  // message id
    // The length field covers header and body but not the marker. With the default body of 20 it
    // is 48, written high byte first as 00 00 00 30.
    const std::uint32_t length = static_cast<std::uint32_t>(28 + body);
    out += {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
    return out + std::string(body, 'b');
}
// The version byte holds the major number in its high half and the minor in its low half, so 0x10
// is 1.0 and the 0x20 of V2 is 2.0.
std::string V1(const std::string& i, const std::string& r, unsigned np, unsigned et, bool marker = false) {
    return Ike(i, r, np, 0x10, et, marker);
}
std::string V2(const std::string& i, const std::string& r, unsigned np, unsigned et, bool marker = false) {
    return Ike(i, r, np, 0x20, et, marker);
}

// One datagram, the side that sends it, and the answer the dissector must give to that datagram
// alone.
struct Step {
    net::Direction direction;
    std::string bytes;
    Result expected;
};
struct ExchangeCase {
    const char* name;
    std::vector<Step> steps;
};
// Prints the case name in failure messages, as the raw SPI bytes would be unreadable.
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class IpsecExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(IpsecExchangeTest, AnswersEachDatagram) {
    const ExchangeCase& c = GetParam();
    const Dissector dissector(nullptr);
    // The flow holds the state that lasts between datagrams, so each case gets its own. The
    // dissector itself is const and keeps nothing about the flow.
    DissectorFlow flow(dissector, kIpProtocolUdp);
    bool finished = false;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "datagram " << i);
        EXPECT_EQ(c.steps[i].expected, flow.Feed(c.steps[i].direction, c.steps[i].bytes));
        // Taken from the expected answers, not the actual ones, so a wrong answer cannot switch
        // the checks below to the other branch.
        finished |= c.steps[i].expected == kDone;
    }
    if (finished) {
        // FinishedAgain reaches kDone twice, and the exact match makes sure that the protocol is
        // still listed only once.
        EXPECT_THAT(flow.Classification().protocols, ElementsAre(12u));  // reported once
        EXPECT_EQ(kEnded, flow.Classification().flags & kEnded);
    } else {
        // A flow that is still open or was ruled out must not carry a protocol, however far its
        // exchange had come.
        EXPECT_THAT(flow.Classification().protocols, IsEmpty());
    }
}

// The twelve ways a header takes part, each with what passes and what fails its condition.
const ExchangeCase kRowCases[] = {
    {"V2InitPaired", {{kClient, V2(kSpiA, kZero, kSaV2, kInit), kMore}, {kServer, V2(kSpiA, kSpiB, kSaV2, kInit), kDone}}},
    {"V2InitOtherSpi", {{kClient, V2(kSpiA, kZero, kSaV2, kInit), kMore}, {kServer, V2(kSpiC, kSpiB, kSaV2, kInit), kNo}}},
    {"V2InitResponseAlone", {{kServer, V2(kSpiA, kSpiB, kSaV2, kInit), kNo}}},
    {"V2InitWithResponderSpi", {{kClient, V2(kSpiA, kSpiB, kSaV2, kInit), kNo}}},
    {"V2InitRetransmitted",
     {{kClient, V2(kSpiA, kZero, kSaV2, kInit), kMore}, {kClient, V2(kSpiA, kZero, kSaV2, kInit), kMore},
      {kServer, V2(kSpiA, kSpiB, kSaV2, kInit), kDone}}},
    // A new initiator SPI replaces the old one.
    {"V2InitRestarted",
     {{kClient, V2(kSpiA, kZero, kSaV2, kInit), kMore}, {kClient, V2(kSpiC, kZero, kSaV2, kInit), kMore},
      {kServer, V2(kSpiA, kSpiB, kSaV2, kInit), kNo}}},
    {"V2InitMarked",
     {{kClient, V2(kSpiA, kZero, kSaV2, kInit, true), kMore}, {kServer, V2(kSpiA, kSpiB, kSaV2, kInit, true), kDone}}},
    {"V2AuthPaired", {{kClient, V2(kSpiA, kSpiB, kSk, kAuth, true), kMore}, {kServer, V2(kSpiA, kSpiB, kSk, kAuth, true), kDone}}},
    {"V2AuthOtherResponderSpi",
     {{kClient, V2(kSpiA, kSpiB, kSk, kAuth), kMore}, {kServer, V2(kSpiA, kSpiC, kSk, kAuth), kNo}}},
    {"V2AuthResponseAlone", {{kServer, V2(kSpiA, kSpiB, kSk, kAuth), kNo}}},
    // The IKE_SA_INIT response does not keep the responder SPI: IKE_AUTH keeps both.
    {"V2InitThenAuth",
     {{kClient, V2(kSpiA, kZero, kSaV2, kInit), kMore}, {kClient, V2(kSpiA, kSpiB, kSk, kAuth), kMore},
      {kServer, V2(kSpiA, kSpiB, kSk, kAuth), kDone}}},
    {"V1MainMode",
     {{kClient, V1(kSpiA, kZero, kSa, kMain), kMore}, {kServer, V1(kSpiA, kSpiB, kSa, kMain), kMore},
      {kClient, V1(kSpiA, kSpiB, kKe, kMain), kDone}}},
    {"V1MainModeOtherResponderSpi",
     {{kClient, V1(kSpiA, kZero, kSa, kMain), kMore}, {kServer, V1(kSpiA, kSpiB, kSa, kMain), kMore},
      {kClient, V1(kSpiA, kSpiC, kKe, kMain), kNo}}},
    {"V1MainModeKeWithoutResponder", {{kClient, V1(kSpiA, kZero, kSa, kMain), kMore}, {kClient, V1(kSpiA, kSpiB, kKe, kMain), kNo}}},
    {"V1MainModeOtherInitiatorSpi", {{kClient, V1(kSpiA, kZero, kSa, kMain), kMore}, {kServer, V1(kSpiC, kSpiB, kSa, kMain), kNo}}},
    {"V1MainModeWithResponderSpi", {{kClient, V1(kSpiA, kSpiB, kSa, kMain), kNo}}},
    {"V1SeenFromTheIdMessage", {{kClient, V1(kSpiA, kSpiB, kId, kMain, true), kMore}, {kServer, V1(kSpiA, kSpiB, kId, kMain, true), kDone}}},
    {"V1IdAnswerOtherSpi", {{kClient, V1(kSpiA, kSpiB, kId, kMain), kMore}, {kServer, V1(kSpiC, kSpiB, kId, kMain), kNo}}},
    {"V1Aggressive",
     {{kClient, V1(kSpiA, kZero, kSa, kAggressive), kMore}, {kServer, V1(kSpiA, kSpiB, kSa, kAggressive), kMore},
      {kClient, V1(kSpiA, kSpiB, kHash, kAggressive), kDone}}},
    {"V1AggressiveWithResponderSpi", {{kClient, V1(kSpiA, kSpiB, kSa, kAggressive), kNo}}},
    {"V1AggressiveOtherInitiatorSpi",
     {{kClient, V1(kSpiA, kZero, kSa, kAggressive), kMore}, {kServer, V1(kSpiC, kSpiB, kSa, kAggressive), kNo}}},
    {"V1AggressiveHashOtherSpi",
     {{kClient, V1(kSpiA, kZero, kSa, kAggressive), kMore}, {kServer, V1(kSpiA, kSpiB, kSa, kAggressive), kMore},
      {kClient, V1(kSpiC, kSpiB, kHash, kAggressive), kNo}}},
};
// V1MainMode shows the pairing: the client's SA with a zero responder SPI stores kSpiA, the
// server's SA with kSpiA and kSpiB stores kSpiB, and the client's KE finishes because it repeats
// both. With kSpiC as responder in that third step the answer is kNo. Version 2 needs only two
// matching datagrams.
INSTANTIATE_TEST_SUITE_P(Rows, IpsecExchangeTest, ::testing::ValuesIn(kRowCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Sizes, versions, exchanges that play no part, and the packet limit.
const ExchangeCase kBoundaryCases[] = {
    {"ThreeBytes", {{kClient, "\x01\x02\x03", kMore}, {kClient, std::string(3, '\0'), kMore}}},
    {"UnmarkedOneShort", {{kClient, V2(kSpiA, kZero, kSaV2, kInit).substr(0, 27), kMore}}},
    {"UnmarkedHeaderOnly", {{kClient, Ike(kSpiA, kZero, kSaV2, 0x20, kInit, false, 0), kMore},
                            {kServer, Ike(kSpiA, kSpiB, kSaV2, 0x20, kInit, false, 0), kDone}}},
    {"MarkedOneShort", {{kClient, V2(kSpiA, kZero, kSaV2, kInit, true).substr(0, 31), kMore}}},
    {"MarkedHeaderOnly", {{kClient, Ike(kSpiA, kZero, kSaV2, 0x20, kInit, true, 0), kMore},
                          {kServer, Ike(kSpiA, kSpiB, kSaV2, 0x20, kInit, true, 0), kDone}}},
    {"EmptyIsNotCounted",
     {{kClient, "", kMore}, {kClient, "", kMore}, {kClient, "", kMore}, {kClient, "", kMore}, {kClient, "", kMore}, {kClient, "", kMore},
      {kClient, "", kMore}, {kClient, "", kMore}, {kClient, V2(kSpiA, kZero, kSaV2, kInit), kMore},
      {kServer, V2(kSpiA, kSpiB, kSaV2, kInit), kDone}}},
    {"Version3", {{kClient, Ike(kSpiA, kZero, kSaV2, 0x30, kInit), kNo}}},
    {"Version0", {{kClient, Ike(kSpiA, kZero, kSa, 0x00, kMain), kNo}}},
    {"MinorVersionIgnored", {{kClient, Ike(kSpiA, kZero, kSaV2, 0x2F, kInit), kMore}}},
    {"OtherExchanges",
     {{kClient, V2(kSpiA, kSpiB, kSk, kInformational), kMore}, {kClient, V2(kSpiA, kSpiB, kSk, kChild), kMore},
      {kServer, V2(kSpiA, kSpiB, kSk, kInformational), kMore}, {kClient, V1(kSpiA, kSpiB, kHash, 32), kMore},
      {kClient, V1(kSpiA, kSpiB, kKe, kAggressive), kMore}}},
    // An initiator SPI beginning with four zero bytes is read as the marker: the header is
    // taken four bytes later, and a datagram of exactly one header is then too short.
    {"UnmarkedSpiWithLeadingZeros",
     {{kClient, Ike(std::string(4, '\0') + "\x01\x02\x03\x04", kZero, kSaV2, 0x20, kInit, false, 0), kMore}}},
    {"NinthDatagram",
     {{kClient, V2(kSpiA, kZero, kSaV2, kInit), kMore}, {kClient, V2(kSpiA, kSpiB, kSk, kInformational), kMore},
      {kClient, V2(kSpiA, kSpiB, kSk, kInformational), kMore}, {kClient, V2(kSpiA, kSpiB, kSk, kInformational), kMore},
      {kClient, V2(kSpiA, kSpiB, kSk, kInformational), kMore}, {kClient, V2(kSpiA, kSpiB, kSk, kInformational), kMore},
      {kClient, V2(kSpiA, kSpiB, kSk, kInformational), kMore}, {kClient, "x", kMore},
      {kServer, V2(kSpiA, kSpiB, kSaV2, kInit), kNo}, {kServer, V2(kSpiA, kSpiB, kSaV2, kInit), kNo}}},
    {"EighthDatagramStillCounts",
     {{kClient, V2(kSpiA, kZero, kSaV2, kInit), kMore}, {kClient, "x", kMore}, {kClient, "x", kMore}, {kClient, "x", kMore},
      {kClient, "x", kMore}, {kClient, "x", kMore}, {kClient, "x", kMore}, {kServer, V2(kSpiA, kSpiB, kSaV2, kInit), kDone}}},
    // The classifier stops at Finished; fed again, the dissector answers Finished and reports once.
    {"FinishedAgain",
     {{kClient, V2(kSpiA, kZero, kSaV2, kInit), kMore}, {kServer, V2(kSpiA, kSpiB, kSaV2, kInit), kDone},
      {kServer, V2(kSpiA, kSpiB, kSaV2, kInit), kDone}}},
    {"UndefinedDirectionIsTheResponder",
     {{kClient, V2(kSpiA, kZero, kSaV2, kInit), kMore}, {net::Direction::Undefined, V2(kSpiA, kSpiB, kSaV2, kInit), kDone}}},
};
// The packet limit is traced from both sides. In EighthDatagramStillCounts the request and six "x"
// make seven, and the answer as number eight finishes. In NinthDatagram eight have passed, so the
// same answer gives kNo. Datagrams too short for a header use up the count, while empty ones do
// not. A header may end right after its 28 bytes, or 32 with the marker.
INSTANTIATE_TEST_SUITE_P(Boundaries, IpsecExchangeTest, ::testing::ValuesIn(kBoundaryCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The count is a u16 that must stop at the limit: fed on after NotFound, it never starts over.
TEST(IpsecDissectorTest, PacketCountNeverWraps) {
    const Dissector dissector(nullptr);
    DissectorFlow flow(dissector, kIpProtocolUdp);
    // Eight datagrams use up the limit without saying anything about the protocol.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(kMore, flow.Feed(kClient, "x"));
    // 70000 is more than the 65536 values of a u16, so a count that kept rising would pass zero
    // again. The datagram is a valid opening request that gets kMore under the limit, so such a
    // restart would show up as a wrong answer.
    for (int i = 0; i < 70000; ++i) ASSERT_EQ(kNo, flow.Feed(kClient, V2(kSpiA, kZero, kSaV2, kInit))) << i;
    EXPECT_EQ(Dissector::kMaxPacketsToScan, flow.StateAs<ParserContext>().packets_seen);
}

TEST(IpsecDissectorTest, RemembersSpisAsRawBytes) {
    // Calls the header step directly with a context of its own, so the stored SPIs can be read
    // without a flow and without the packet count around it.
    ParserContext context;
    const std::string first = V1(kSpiA, kZero, kSa, kMain, true);
    const std::string second = V1(kSpiA, kSpiB, kSa, kMain, true);
    const PacketInfo init{qarvo3::testing::AsData(first), kClient, nullptr, 0};
    EXPECT_EQ(kMore, Dissector::ProcessIkeHeader(init, context));
    ASSERT_TRUE(context.initiator_spi.has_value());
    // Both messages start with the marker, so this also shows that the SPI is read from behind
    // those four bytes.
    EXPECT_EQ(kSpiA, std::string(context.initiator_spi->begin(), context.initiator_spi->end()));
    // A zero responder SPI means that none has been chosen yet. It must stay unset, not be stored
    // as eight zero bytes.
    EXPECT_FALSE(context.responder_spi.has_value());
    const PacketInfo answer{qarvo3::testing::AsData(second), kServer, nullptr, 0};
    // The answer repeats the known initiator SPI, so its responder SPI is accepted and stored.
    // Main mode still waits for the client's next message, hence kMore.
    EXPECT_EQ(kMore, Dissector::ProcessIkeHeader(answer, context));
    ASSERT_TRUE(context.responder_spi.has_value());
    EXPECT_EQ(kSpiB, std::string(context.responder_spi->begin(), context.responder_spi->end()));
}

TEST(IpsecDissectorTest, DescribesItself) {
    auto logger = std::make_shared<CapturingLogger>(1);
    const Dissector dissector(logger);
    EXPECT_TRUE(logger->Has(1, "ipsec dissector was created."));

    // The pattern's alternatives all demand a complete 28-byte header. In the first, 8 + 8 bytes
    // of SPI and three single bytes make 19, and .{9,} adds the other 9; where the flags byte is
    // tested too, 20 + 8 gives the same. The (?s) lets a dot match a newline byte, as binary data
    // may hold one. The doubled backslashes leave \x00 for the regex engine, since a real NUL
    // would end the string.
    qarvo3::testing::ExpectIdentity(
        dissector, Dissector::GetDissectorInfo(),
        {{12, "ipsec", "IPsec", 2, 4},
         {500, 4500},
         {"(^(?s).{8}\\x00{8}\\x01.[\\x02\\x04].{9,})|(^(?s)(\\x00{4}){0,1}.{16}\\x05.\\x02.{9,})|"
          "(^(?s)(\\x00{4}){0,1}.{8}\\x00{8}\\x21.\\x22[\\x08\\x18].{8,})|"
          "(^(?s)(\\x00{4}){0,1}.{16}\\x2e.\\x23[\\x08\\x18].{8,})",
          kClient, PatternKey{kIpProtocolUdp}},
         14});
}

TEST(IpsecDissectorTest, ContextOfAnotherDissectorFails) {
    const Dissector dissector(nullptr);
    DissectorFlow flow(dissector, kIpProtocolUdp);
    // Swaps in a default-made context for the one the flow was set up with. The datagram is a good
    // opening request, so the failure can only come from the context.
    flow.Context() = DissectorContext{};
    EXPECT_EQ(Result::Failed, flow.Feed(kClient, V2(kSpiA, kZero, kSaV2, kInit)));
}

// Which first datagrams make the dissector a candidate.
TEST(IpsecDissectorTest, PatternSelectsRequests) {
    // Tests the registered pattern alone: it chooses candidates by their first datagram, before
    // any exchange is followed.
    qarvo3::testing::PatternProbe probe(std::make_unique<Dissector>(nullptr), kIpProtocolUdp);
    const auto selects = [&](const std::string& payload, net::Direction direction = kClient) {
        return probe.Selects(payload, direction);
    };
    // Cuts the 20 body bytes off: 28 bytes remain, or 32 when the four marker bytes come first.
    const auto header_only = [](std::string ike, bool marker) { return ike.substr(0, (marker ? 32 : 28)); };
    const std::string v2_init = V2(kSpiA, kZero, kSaV2, kInit);
    EXPECT_TRUE(selects(v2_init));
    EXPECT_TRUE(selects(header_only(v2_init, false)));
    // One byte short of a header, the same border as UnmarkedOneShort in the exchange cases.
    EXPECT_FALSE(selects(v2_init.substr(0, 27)));
    EXPECT_TRUE(selects(V2(kSpiA, kZero, kSaV2, kInit, true)));
    // The pattern is registered for the client's direction, so the same bytes from the server do
    // not select.
    EXPECT_FALSE(selects(v2_init, kServer));
    // Offset 19 is the flags byte, after 16 bytes of SPI and the next payload, version and
    // exchange bytes. 0x20 lacks the initiator bit 0x08 and is refused, while 0x18 keeps it next
    // to another bit and is accepted.
    EXPECT_FALSE(selects(Ike(kSpiA, kZero, kSaV2, 0x20, kInit).replace(19, 1, 1, '\x20')));  // response flag
    EXPECT_TRUE(selects(Ike(kSpiA, kZero, kSaV2, 0x20, kInit).replace(19, 1, 1, '\x18')));
    EXPECT_TRUE(selects(V2(kSpiA, kSpiB, kSk, kAuth, true)));
    EXPECT_TRUE(selects(header_only(V2(kSpiA, kSpiB, kSk, kAuth, true), true)));
    // Same payload type as the accepted IKE_AUTH message above, but exchange 37 instead of 35.
    EXPECT_FALSE(selects(V2(kSpiA, kSpiB, kSk, kInformational, true)));
    EXPECT_TRUE(selects(V1(kSpiA, kZero, kSa, kMain)));
    EXPECT_TRUE(selects(header_only(V1(kSpiA, kZero, kSa, kAggressive), false)));
    EXPECT_FALSE(selects(V1(kSpiA, kZero, kSa, kMain).substr(0, 27)));
    EXPECT_TRUE(selects(V1(kSpiA, kSpiB, kId, kMain, true)));
    // A KE message can finish a main mode exchange that is already known, but it does not start
    // one: version 1 flows are picked up at the SA or at the ID message.
    EXPECT_FALSE(selects(V1(kSpiA, kSpiB, kKe, kMain)));
    EXPECT_FALSE(selects(std::string(1400, 'n')));
}

// The packet limit is the constant kMaxPacketsToScan, so a name that looks like a setting for it
// must be refused for reading as well as for writing, each with its own message.
TEST(IpsecDissectorTest, HasNoParametersOrAttributes) {
    auto logger = std::make_shared<CapturingLogger>(1);
    Dissector dissector(logger);
    qarvo3::testing::ExpectMissing(
        dissector, *logger, "ipsec_max_number_of_packets_to_scan",
        {"Failed to get ipsec dissector parameter 'ipsec_max_number_of_packets_to_scan'. Parameter not found.",
         "Failed to set ipsec dissector parameter 'ipsec_max_number_of_packets_to_scan'. Parameter not found.",
         "ipsec dissector does not have supported attributes yet."});
}

}  // namespace
}  // namespace qarvo3::ipsec
