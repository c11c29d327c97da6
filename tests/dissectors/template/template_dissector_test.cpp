// The template dissector: what a new dissector's tests look like. A table of exchanges with the
// answer to each payload, the same result at every cut and byte by byte, its identity and its
// settings.
#include "dissectors/template/dissector.h"

#include <any>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/capturing_logger.h"
#include "support/cut_checks.h"
#include "support/dissector_flow.h"
#include "support/dissector_identity.h"
#include "support/pattern_probe.h"
#include "support/settings_checks.h"

namespace qarvo3::template_protocol {
namespace {

using namespace qarvo3::testing::flow_names;
using qarvo3::testing::CapturingLogger;
using qarvo3::testing::DissectorFlow;
using qarvo3::testing::Exchange;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The magic and a big-endian version, then what follows the header.
std::string Header(std::uint16_t version, const std::string& rest = {}) {
    // Each version byte is appended as a char, so zero bytes survive: Header(1) is "TMPL", 0x00,
    // 0x01, six bytes in all. The high byte must go first.
    return std::string("TMPL") + static_cast<char>(version >> 8) + static_cast<char>(version & 0xFF) + rest;
}

struct Packet {
    net::Direction direction;
    std::string bytes;
    Result expected;
};
struct ExchangeCase {
    const char* name;
    // Must not be empty: the test reads the last packet's expected answer to choose its final
    // checks.
    std::vector<Packet> packets;
};
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class TemplateExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(TemplateExchangeTest, AnswersEachPayload) {
    const Dissector dissector(Config{}, nullptr);
    DissectorFlow flow(dissector);
    const std::vector<Packet>& packets = GetParam().packets;
    for (std::size_t i = 0; i < packets.size(); ++i)
        EXPECT_EQ(packets[i].expected, flow.Feed(packets[i].direction, packets[i].bytes)) << "payload " << i;
    // Only an exchange that ends in kDone may leave a protocol on the flow; one that is refused
    // must leave none.
    if (packets.back().expected == kDone) {
        EXPECT_THAT(flow.Classification().protocols, ElementsAre(kTemplateRow.id));
        EXPECT_EQ(kEnded, flow.GetOutcome().final_flags);
    } else {
        EXPECT_THAT(flow.Classification().protocols, IsEmpty());
    }
}

// The client must send its whole header before the server speaks, and both versions must match.
// HeadersInPieces splits the client's six bytes into "TM", "PL" with the zero high byte, and the
// low byte 7, so magic and version are each cut. Versions 0x0101 and 0x0102 share their high byte,
// which shows that the low one is compared too. A wrong magic is refused at its first differing
// byte, without waiting for the other bytes of the header.
const ExchangeCase kExchangeCases[] = {
    {"BothSidesAgree", {{kClient, Header(1), kMore}, {kServer, Header(1), kDone}}},
    {"DataAfterTheHeaders", {{kClient, Header(2, "hello"), kMore}, {kServer, Header(2, "\x01\x02"), kDone}}},
    {"ClientSpeaksAgainFirst", {{kClient, Header(1), kMore}, {kClient, "more", kMore}, {kServer, Header(1), kDone}}},
    {"HeadersInPieces",
     {{kClient, Header(7).substr(0, 2), kMore},
      {kClient, Header(7).substr(2, 3), kMore},
      {kClient, Header(7).substr(5), kMore},
      {kServer, Header(7), kDone}}},
    {"EmptyPayloadsFirst", {{kClient, "", kMore}, {kClient, Header(1), kMore}, {kServer, "", kMore},
                            {kServer, Header(1), kDone}}},
    {"VersionsDiffer", {{kClient, Header(1), kMore}, {kServer, Header(2), kNo}}},
    {"VersionsDifferInTheLowByte", {{kClient, Header(0x0101), kMore}, {kServer, Header(0x0102), kNo}}},
    {"ClientMagicWrong", {{kClient, "TMPX", kNo}}},
    {"ClientMagicWrongInItsFirstByte", {{kClient, "X", kNo}}},
    {"ServerMagicWrong", {{kClient, Header(1), kMore}, {kServer, "TMPx", kNo}}},
    {"ServerFirst", {{kServer, Header(1), kNo}}},
    {"ServerBeforeTheClientsWholeHeader", {{kClient, "TMPL", kMore}, {kServer, Header(1), kNo}}},
    {"UndefinedDirection", {{net::Direction::Undefined, Header(1), kNo}}},
};

INSTANTIATE_TEST_SUITE_P(Template, TemplateExchangeTest, ::testing::ValuesIn(kExchangeCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A header may be cut anywhere: the outcome never depends on where.
TEST(TemplateDissectorTest, SameOutcomeAtEveryCutAndByteByByte) {
    Config config;
    config.max_packets_to_scan = 32;  // byte by byte, every byte is a payload
    Dissector dissector(config, nullptr);
    // Fed byte by byte this is 9 + 6 = 15 payloads, and the differing pair is 12, so neither
    // reaches the limit of 32. With a lower limit the count, not the cut, could decide the
    // outcome.
    const Exchange agree = {{kClient, Header(3, "abc")}, {kServer, Header(3)}};
    const Exchange differ = {{kClient, Header(3)}, {kServer, Header(4)}};
    for (const Exchange& exchange : {agree, differ}) {
        qarvo3::testing::ExpectSameAtEveryCut(dissector, exchange);
        qarvo3::testing::ExpectSameByteByByte(dissector, exchange);
    }
}

TEST(TemplateDissectorTest, StopsAfterItsPacketLimit) {
    Config config;
    config.max_packets_to_scan = 3;
    const Dissector dissector(config, nullptr);
    DissectorFlow flow(dissector);
    EXPECT_EQ(kMore, flow.Feed(kClient, "TM"));
    EXPECT_EQ(kMore, flow.Feed(kClient, "PL"));
    // The length is needed because the literal starts with a NUL and would otherwise give an empty
    // string. These two bytes complete the client's header.
    EXPECT_EQ(kMore, flow.Feed(kClient, std::string("\x00\x01", 2)));
    // A matching server header would finish the exchange, so the refusal comes from the limit of
    // three.
    EXPECT_EQ(kNo, flow.Feed(kServer, Header(1)));
    // The refused fourth payload is not added to the count.
    EXPECT_EQ(3u, flow.StateAs<ParserContext>().packets_seen);
}

TEST(TemplateDissectorTest, ContextOfAnotherDissectorFails) {
    const Dissector dissector(Config{}, nullptr);
    DissectorFlow flow(dissector);
    // Swaps the flow's own context for an empty one before the first payload. The header fed next
    // is valid, so Failed can only stem from the context.
    flow.Context() = DissectorContext{};
    EXPECT_EQ(Result::Failed, flow.Feed(kClient, Header(1)));
}

TEST(TemplateDissectorTest, DescribesItself) {
    // The logger has to exist before the dissector, since the creation message is written during
    // construction.
    auto logger = std::make_shared<CapturingLogger>(1);
    const Dissector dissector(Config{}, logger);
    EXPECT_TRUE(logger->Has(1, "template dissector was created."));
    qarvo3::testing::ExpectIdentity(dissector, Dissector::GetDissectorInfo(),
                                    {{kTemplateRow.id, "template", "Template protocol", 0, 0},
                                     {7070},
                                     {"^TMPL", kClient, PatternKey{kIpProtocolTcp}},
                                     kTemplateContextSlot});
}

TEST(TemplateDissectorTest, PatternSelectsTheClientsHeader) {
    qarvo3::testing::PatternProbe probe(std::make_unique<Dissector>(Config{}, nullptr), kIpProtocolTcp);
    EXPECT_TRUE(probe.Selects(Header(1), kClient));
    // The pattern is bound to the client's direction, in line with the ServerFirst row, where a
    // server that opens the flow is refused.
    EXPECT_FALSE(probe.Selects(Header(1), kServer));
    // The magic must stand at the very start of the payload; one byte before it is enough to
    // prevent a match.
    EXPECT_FALSE(probe.Selects("xTMPL", kClient));
}

TEST(TemplateDissectorTest, PacketLimitIsASetting) {
    auto logger = std::make_shared<CapturingLogger>();
    Dissector dissector(Config{}, logger);
    const std::string key = "template_max_number_of_packets_to_scan";
    // Zero is an invalid number and a plain int 4 has the wrong type; the accepted uint8_t 2 stays
    // set for the flow below.
    qarvo3::testing::ExpectSettings(
        dissector,
        {.logger = logger.get(),
         .settings = {{key,
                       {{std::uint8_t{0}, "Failed to set template dissector parameter '[" + key + "]'. Invalid number [0]."},
                        {4}},
                       {{std::uint8_t{2}}}}}});

    // The limit it took holds for flows.
    DissectorFlow flow(dissector);
    EXPECT_EQ(kMore, flow.Feed(kClient, Header(1)));
    EXPECT_EQ(kMore, flow.Feed(kClient, "x"));
    // The same three-step exchange finishes under the default limit, as in ClientSpeaksAgainFirst.
    // Here the header and "x" have used up both payloads, so the server's matching header is
    // refused.
    EXPECT_EQ(kNo, flow.Feed(kServer, Header(1)));
}

}  // namespace
}  // namespace qarvo3::template_protocol
