/*
 * Tests the SMB dissector mainly through exchanges: lists of payloads with a direction and the
 * expected answer to each. A flow is accepted once both sides have shown a header, which is a zero
 * byte, three length bytes, an identifier and the letters SMB. Each side is tracked separately,
 * while the packet count is shared by both. Further tests cut the same exchanges at different
 * places, push the packet limit to its ends, and check the pattern, identity and settings.
 */
#include "dissectors/smb/dissector.h"

#include <any>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/bytes.h"
#include "support/capturing_logger.h"
#include "support/cut_checks.h"
#include "support/dissector_identity.h"
#include "support/settings_checks.h"
#include "support/pattern_probe.h"
#include "support/dissector_flow.h"

namespace qarvo3::smb {
namespace {

using namespace qarvo3::testing::flow_names;
using qarvo3::testing::CapturingLogger;
using qarvo3::testing::DissectorFlow;
using qarvo3::testing::Exchange;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds the string byte by byte, so zero bytes are kept; a string literal would end at the first
// one.
std::string Bytes(std::initializer_list<unsigned> bytes) {
    std::string out;
    for (const unsigned b : bytes) out.push_back(static_cast<char>(b));
    return out;
}
// A session header of `length` bytes followed by the protocol identifier and what comes after.
std::string Header(unsigned id, std::string_view signature = "SMB", std::string_view rest = "body") {
    // The length bytes say 0x2F = 47 although only 8 bytes follow by default. The dissector does
    // not compare the two, as the AnyLengthBytes case shows.
    return Bytes({0x00, 0x00, 0x00, 0x2F, id}) + std::string(signature) + std::string(rest);
}
// Defined above kExchangeCases on purpose: that table copies these strings during static
// initialisation, which runs in order of definition within a source file.
const std::string kSmb1 = Header(0xFF);
const std::string kSmb2 = Header(0xFE);

struct Step {
    net::Direction direction;
    std::string bytes;
    Result expected;
};
// `steps` must not be empty, because the test looks at the last one to decide what the
// classification should hold.
struct ExchangeCase {
    const char* name;
    std::vector<Step> steps;
    std::uint32_t version;  // ParserAttributes after the last step
};
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class SmbExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(SmbExchangeTest, AnswersEachPayload) {
    const ExchangeCase& c = GetParam();
    Dissector dissector(Config{}, nullptr);
    DissectorFlow flow(dissector);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "payload " << i);
        EXPECT_EQ(c.steps[i].expected, flow.Feed(c.steps[i].direction, c.steps[i].bytes));
    }
    // Checked for refused flows as well. The version is taken from the identifier byte before the
    // signature is complete, so WrongSignature still ends with 1, while an unknown identifier
    // leaves 0.
    EXPECT_EQ(c.version, flow.StateAs<ParserContext>().attributes.version);
    if (c.steps.back().expected == kDone) {
        EXPECT_THAT(flow.Classification().protocols, ElementsAre(7u));
        EXPECT_EQ(kEnded, flow.Classification().flags & kEnded);
    } else {
        EXPECT_THAT(flow.Classification().protocols, IsEmpty());
    }
}

// When the two sides differ, the later header sets the version: SMB1 then SMB2 gives 2, the
// reverse gives 1. A side that has shown its header is not parsed again, so "garbage" from it only
// waits, but the packet still counts. In OneSideOnly one header and seven such payloads reach the
// default limit of 8, and the ninth is refused.
const ExchangeCase kExchangeCases[] = {
    {"Smb1ThenSmb2", {{kClient, kSmb1, kMore}, {kServer, kSmb2, kDone}}, 2},
    {"ServerFirst", {{kServer, kSmb2, kMore}, {kClient, kSmb1, kDone}}, 1},
    {"Smb1BothSides", {{kClient, kSmb1, kMore}, {kServer, kSmb1, kDone}}, 1},
    {"UndefinedDirectionIsTheClient", {{net::Direction::Undefined, kSmb2, kMore}, {kServer, kSmb2, kDone}}, 2},
    {"AnyLengthBytes", {{kClient, Bytes({0, 0, 0, 0, 0xFE}) + "SMB", kMore}, {kServer, Bytes({0, 0xFF, 0xFF, 0xFF, 0xFE}) + "SMB", kDone}}, 2},
    {"HeaderOnlyIsEnough", {{kClient, Header(0xFE, "SMB", ""), kMore}, {kServer, Header(0xFE, "SMB", ""), kDone}}, 2},
    {"HeaderCutAcrossPayloads",
     {{kClient, Bytes({0, 0}), kMore}, {kClient, Bytes({0, 0x10, 0xFE, 'S'}), kMore}, {kClient, "MB..", kMore},
      {kServer, Header(0xFE), kDone}},
     2},
    {"EmptyPayloadIsNotCounted",
     {{kClient, "", kMore}, {kClient, "", kMore}, {kClient, "", kMore}, {kClient, kSmb2, kMore}, {kServer, kSmb2, kDone}},
     2},
    {"SecondHeaderOfADoneSideWaits", {{kClient, kSmb2, kMore}, {kClient, "garbage", kMore}, {kServer, kSmb2, kDone}}, 2},
    {"KeepAliveLeadingByte", {{kClient, Bytes({0x85, 0, 0, 0}), kNo}}, 0},
    {"TransformHeader", {{kClient, Header(0xFD), kNo}}, 0},
    {"WrongSignature", {{kClient, Header(0xFF, "SMX"), kNo}}, 1},
    {"SignatureCutThenWrong", {{kClient, Header(0xFE, "S", ""), kMore}, {kClient, "Mb", kNo}}, 2},
    {"ServerGarbageAfterClient", {{kClient, kSmb2, kMore}, {kServer, "HTTP/1.1 200 OK\r\n", kNo}}, 2},
    // The count covers both directions: eight single bytes of the client use up the limit.
    {"NinthPacketByteByByte",
     {{kClient, Bytes({0}), kMore}, {kClient, Bytes({0}), kMore}, {kClient, Bytes({0}), kMore},
      {kClient, Bytes({0x2F}), kMore}, {kClient, Bytes({0xFF}), kMore}, {kClient, "S", kMore}, {kClient, "M", kMore},
      {kClient, "B", kMore}, {kServer, Bytes({0}), kNo}},
     1},
    {"OneSideOnly",
     {{kClient, kSmb2, kMore}, {kClient, "x", kMore}, {kClient, "x", kMore}, {kClient, "x", kMore},
      {kClient, "x", kMore}, {kClient, "x", kMore}, {kClient, "x", kMore}, {kClient, "x", kMore}, {kClient, "x", kNo}},
     2},
};
INSTANTIATE_TEST_SUITE_P(Smb, SmbExchangeTest, ::testing::ValuesIn(kExchangeCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The result may not depend on how the stream is split, so the parser has to resume in the middle
// of a header.
TEST(SmbDissectorTest, SameOutcomeAtEveryCutAndByteByByte) {
    Dissector dissector(Config{}, nullptr);
    qarvo3::testing::ExpectSameAtEveryCut(dissector, {{kClient, kSmb1}, {kServer, kSmb2}});
    // Byte by byte the 16 header bytes need a limit above the default 8 packets.
    Config roomy;
    // 8 header bytes per side make 16 one-byte packets, exactly the limit. The exchange leaves out
    // the bodies, which would need more.
    roomy.max_packets_to_scan = 16;
    Dissector patient(roomy, nullptr);
    const Exchange headers = {{kClient, Header(0xFF, "SMB", "")}, {kServer, Header(0xFE, "SMB", "")}};
    qarvo3::testing::ExpectSameByteByByte(patient, headers);
    // Being the same at each split would also hold if the flow were refused every time, so
    // acceptance is checked separately.
    EXPECT_EQ(kDone, qarvo3::testing::RunExchange(patient, headers).last);
}

// The limit is a u8 and so is the count: at the largest limit the count must stop, not wrap.
TEST(SmbDissectorTest, PacketLimitHoldsAtEveryValue) {
    for (const unsigned limit : {1u, 2u, 8u, 254u, 255u}) {
        SCOPED_TRACE(::testing::Message() << "limit " << limit);
        Config config;
        config.max_packets_to_scan = static_cast<std::uint8_t>(limit);
        Dissector dissector(config, nullptr);
        DissectorFlow flow(dissector);
        ASSERT_EQ(kMore, flow.Feed(kClient, kSmb2));
        for (unsigned i = 1; i < limit; ++i) ASSERT_EQ(kMore, flow.Feed(kClient, "x")) << "packet " << i + 1;
        EXPECT_EQ(kNo, flow.Feed(kServer, kSmb2));
        // Sent again because the count could also wrap on the refused packet, which would only
        // show on the next one.
        EXPECT_EQ(kNo, flow.Feed(kServer, kSmb2));
        EXPECT_THAT(flow.Classification().protocols, IsEmpty());
    }
}

TEST(SmbDissectorTest, UnexpectedSeekStateFails) {
    auto logger = std::make_shared<CapturingLogger>();
    const Dissector dissector(Config{}, logger);
    ParserContext context;
    // 7 is meant as a value outside the known states, to reach the branch that answers Failed. The
    // cast compiles for any number.
    context.client.state = static_cast<SeekState>(7);
    EXPECT_EQ(Result::Failed, dissector.DissectPacket(kSmb2, context, context.attributes, false));
    EXPECT_TRUE(logger->Has(4, "Unexpected seek state []"));
    // A state of the server's side is its own.
    EXPECT_EQ(kMore, dissector.DissectPacket(Header(0xFE, "SM", ""), context, context.attributes, true));
}

TEST(SmbDissectorTest, DescribesItself) {
    auto logger = std::make_shared<CapturingLogger>(1);
    const Dissector dissector(Config{}, logger);
    EXPECT_TRUE(logger->Has(1, "smb dissector was created."));

    // In the pattern (?s) lets a dot match a line feed, which matters because length bytes can
    // take any value. The ^ ties it to the start of the payload.
    qarvo3::testing::ExpectIdentity(
        dissector, Dissector::GetDissectorInfo(),
        {{7, "smb", "Server Message Block", 7, 1},
         {445, 139},
         {"^(?s)\\x00...(\\xff|\\xfe)SMB", kClient, PatternKey{kIpProtocolTcp}},
         9});
}

TEST(SmbDissectorTest, ContextOfAnotherDissectorFails) {
    Dissector dissector(Config{}, nullptr);
    DissectorFlow flow(dissector);
    // Replaces the SMB state of the flow by the empty alternative, which the dissector has to
    // report as Failed.
    flow.Context() = DissectorContext{};
    EXPECT_EQ(Result::Failed, flow.Feed(kClient, kSmb2));
}

// The pattern selects the client's first header, whatever its length bytes, and nothing else.
TEST(SmbDissectorTest, PatternSelectsClientHeaders) {
    qarvo3::testing::PatternProbe probe(std::make_unique<Dissector>(Config{}, nullptr), kIpProtocolTcp);
    const auto selects = [&](const std::string& payload, net::Direction direction) {
        return probe.Selects(payload, direction);
    };
    EXPECT_TRUE(selects(kSmb1, kClient));
    EXPECT_TRUE(selects(kSmb2, kClient));
    // The length bytes 0x0A 0x0D would stop a dot that does not match line ends.
    EXPECT_TRUE(selects(Bytes({0, 0x0A, 0x0D, 0x00, 0xFE}) + "SMB", kClient));
    // The same bytes from the server are not selected, since the pattern is registered for the
    // client direction.
    EXPECT_FALSE(selects(kSmb2, kServer));
    EXPECT_FALSE(selects(Header(0xFD), kClient));
    EXPECT_FALSE(selects("x" + kSmb2, kClient));
    EXPECT_FALSE(selects(Bytes({0x85, 0, 0, 0}), kClient));
}

class SmbParametersTest : public ::testing::Test {
protected:
    // Comes before dissector_, which receives it when the members are initialised in order.
    std::shared_ptr<CapturingLogger> logger_ = std::make_shared<CapturingLogger>(1);
    Dissector dissector_{Config{}, logger_};
};

TEST_F(SmbParametersTest, Settings) {
    const std::string key = "smb_max_number_of_packets_to_scan";
    // 0 is refused for its value and the bare 3 for its type, int instead of std::uint8_t. The
    // last entry is the default, 8.
    qarvo3::testing::ExpectSettings(
        dissector_,
        {.logger = logger_.get(),
         .settings = {{key,
                       {{std::uint8_t{0}, "Failed to set smb dissector parameter '[" + key + "]'. Invalid number [0]."},
                        {3, "Failed to set smb dissector parameter '[" + key + "]'. Parameter type mismatch."}},
                       {{std::uint8_t{2}, "smb dissector parameter '[" + key + "]' was set to [2]."}},
                       std::uint8_t{8}}}});
}

TEST_F(SmbParametersTest, UnknownKeysAndAttributes) {
    // The right name in capitals counts as unknown, so setting names are case-sensitive.
    qarvo3::testing::ExpectMissing(
        dissector_, *logger_, "SMB_MAX_NUMBER_OF_PACKETS_TO_SCAN",
        {"Failed to get smb dissector parameter 'SMB_MAX_NUMBER_OF_PACKETS_TO_SCAN'. Parameter not found.",
         "Failed to set smb dissector parameter '[SMB_MAX_NUMBER_OF_PACKETS_TO_SCAN]'. Parameter not found.",
         "smb dissector does not have supported attributes yet."});
}

}  // namespace
}  // namespace qarvo3::smb
