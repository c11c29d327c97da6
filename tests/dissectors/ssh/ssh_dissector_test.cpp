/*
 * Feeds SSH identification lines to the dissector payload by payload and checks the answers, the
 * protocols and flags left on the flow, and the line fields it keeps. The table-driven tests build
 * a Config, a Dissector without a logger and a fresh DissectorFlow, then read the result from
 * Classification() or from the ParserContext held by the flow. The order of Feed calls matters,
 * because that context carries the seek state and kept fields from one payload to the next. Other
 * tests call the dissector directly with a bad state or a foreign context, or check its log,
 * signature and settings.
 */
#include "dissectors/ssh/dissector.h"

#include <any>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/capturing_logger.h"
#include "support/dissector_flow.h"
#include "support/scripted_dissector.h"
#include "support/settings_checks.h"

namespace qarvo3::ssh {
namespace {

using namespace qarvo3::testing::flow_names;
using qarvo3::testing::AsData;
using qarvo3::testing::CapturingLogger;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using qarvo3::testing::DissectorFlow;
using qarvo3::testing::ExpectSettings;
using qarvo3::testing::MissingAttributes;
using qarvo3::testing::MissingSetting;

// Needs a dissector that keeps attributes: with the default config the pointer stays null and must
// not be dereferenced, which is why FeedCut tests it first.
const ParserAttributes& AttributesOf(DissectorFlow& flow) { return *flow.StateAs<ParserContext>().attributes; }

struct Packet {
    net::Direction direction;
    // A std::string can hold NUL bytes, but a row that embeds one must pass the length, or the
    // literal would end there: "banner\0\nSSH-2.0-y\r\n" counts 6 + 1 + 1 + 9 + 2 = 19.
    std::string bytes;
    Result expected;
};

struct ExchangeCase {
    const char* name;
    // Changes the answers as well as what is stored: "SSH-2.0-a-b\r\n" is accepted when false and
    // refused when true, while a server's 1.99 line ending in a bare LF is accepted only when
    // true.
    bool keep;
    std::vector<Packet> packets;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of its raw bytes.
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class SshExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(SshExchangeTest, AnswersEachPayload) {
    const ExchangeCase& c = GetParam();
    Config config;
    config.keep_identification_string_attributes = c.keep;
    const Dissector dissector(config, nullptr);
    DissectorFlow flow(dissector);
    for (std::size_t i = 0; i < c.packets.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "payload " << i);
        EXPECT_EQ(c.packets[i].expected, flow.Feed(c.packets[i].direction, c.packets[i].bytes));
    }
    // The last expected answer decides which classification to check. The emptiness test must come
    // first, since back() on an empty vector is undefined.
    const bool finished = !c.packets.empty() && c.packets.back().expected == Result::Finished;
    if (finished) {
        EXPECT_THAT(flow.Classification().protocols, ElementsAre(9u));
        // Masking ignores other flags but still requires every bit of kEnded to be set.
        EXPECT_EQ(kEnded, flow.Classification().flags & kEnded);
    } else {
        EXPECT_THAT(flow.Classification().protocols, IsEmpty());
        EXPECT_EQ(0u, flow.Classification().flags);
    }
}

std::string Line(std::size_t total_length) {  // "SSH-" ... CR LF, total_length bytes in all
    // The fixed parts take 8 + 2 = 10 bytes, so Line(255) holds 245 'v's. A length below 10 would
    // wrap around to a huge count and make the string constructor throw.
    return "SSH-2.0-" + std::string(total_length - 10, 'v') + "\r\n";
}

// The length rows pin a budget of 255 bytes per side, line ending included: Line(255) passes and
// Line(256) is refused, even when it has only arrived up to its CR. A line ended by a bare LF gets
// one byte less: 9 + 244 + 1 = 254 passes, 255 does not. Skipped server lines use the same budget,
// so 202 + 50 = 252 passes and 202 + 60 = 262 fails. The last two rows pin the default limit of
// eight payloads, which empty ones do not use up.
const ExchangeCase kExchangeCases[] = {
    {"ClientFirst", false, {{kClient, "SSH-2.0-x\r\n", kMore}, {kServer, "SSH-2.0-y\r\n", kDone}}},
    {"ServerFirst", false, {{kServer, "SSH-2.0-y\r\n", kMore}, {kClient, "SSH-2.0-x\r\n", kDone}}},
    {"UndefinedDirectionIsTheClient", false,
     {{net::Direction::Undefined, "SSH-2.0-x\r\n", kMore}, {kServer, "SSH-2.0-y\r\n", kDone}}},
    {"BytesAfterTheLineAreIgnored", false,
     {{kClient, std::string("SSH-2.0-x\r\n\x00\x14\xff binary", 20), kMore}, {kServer, "SSH-2.0-y\r\nzz", kDone}}},
    {"ServerTextLinesBeforeItsLine", false,
     {{kServer, "Welcome here\r\nSSH is not yet\r\nSSH-2.0-y\r\n", kMore}, {kClient, "SSH-2.0-x\r\n", kDone}}},
    {"ServerTextLineEndedByNul", false,
     {{kServer, std::string("banner\0\nSSH-2.0-y\r\n", 19), kMore}, {kClient, "SSH-2.0-x\r\n", kDone}}},
    {"ClientTextLineFirst", false, {{kClient, "hello\r\nSSH-2.0-x\r\n", kNo}}},
    {"PrefixSplitAfterSS", false,
     {{kClient, "SS", kMore}, {kClient, "H-2.0-x\r\n", kMore}, {kServer, "S", kMore}, {kServer, "SH-2.0-y\r\n", kDone}}},
    {"LineSplitBeforeLf", false,
     {{kClient, "SSH-2.0-x\r", kMore}, {kClient, "\n", kMore}, {kServer, "SSH-2.0-y\r\n", kDone}}},
    {"MoreClientDataAfterItsLine", false,
     {{kClient, "SSH-2.0-x\r\n", kMore}, {kClient, "SSH-2.0-again\r\n", kMore}, {kServer, "SSH-2.0-y\r\n", kDone}}},
    {"ServerBareLf", false, {{kServer, "SSH-2.0-x\n", kNo}}},
    {"ServerBareLfWith199NotKept", false, {{kServer, "SSH-1.99-x\n", kNo}}},
    {"Server199BareLfEndsItsLine", true, {{kServer, "SSH-1.99-x\n", kMore}, {kClient, "SSH-2.0-c\r\n", kDone}}},
    {"Server199CommentsBareLf", true,
     {{kServer, "SSH-1.99-x some words\n", kMore}, {kClient, "SSH-2.0-c\r\n", kDone}}},
    {"Server199CrLf", true, {{kServer, "SSH-1.99-x\r\n", kNo}}},
    {"Client199BareLf", true, {{kClient, "SSH-1.99-x\n", kNo}}},
    {"MinusInSoftwareVersion", true, {{kClient, "SSH-2.0-a-b\r\n", kNo}}},
    {"MinusInSoftwareVersionNotKept", false,
     {{kClient, "SSH-2.0-a-b\r\n", kMore}, {kServer, "SSH-2.0-y\r\n", kDone}}},
    {"EmptyProtocolVersion", true, {{kClient, "SSH--x\r\n", kMore}, {kServer, "SSH-2.0-y\r\n", kDone}}},
    {"Line255", false, {{kClient, Line(255), kMore}, {kServer, Line(255), kDone}}},
    {"Line256", false, {{kClient, Line(256), kNo}}},
    {"Line255Kept", true, {{kClient, Line(255), kMore}, {kServer, Line(255), kDone}}},
    {"Line256Kept", true, {{kServer, Line(256), kNo}}},
    {"Line256EndingAtItsCr", false, {{kClient, Line(256).substr(0, 255), kNo}}},
    {"Line255EndingAtItsCr", false, {{kClient, Line(255).substr(0, 254), kMore}, {kClient, "\n", kMore}}},
    {"Server199LineAtTheBudget", true, {{kServer, "SSH-1.99-" + std::string(245, 's') + "\n", kNo}}},
    {"Server199LineWithinTheBudget", true,
     {{kServer, "SSH-1.99-" + std::string(244, 's') + "\n", kMore}, {kClient, "SSH-2.0-c\r\n", kDone}}},
    {"Line256CutBeforeCr", false, {{kClient, Line(256).substr(0, 200), kMore}, {kClient, Line(256).substr(200), kNo}}},
    {"SkippedLinesShareTheBudget", false,
     {{kServer, std::string(200, 't') + "\r\n", kMore}, {kServer, Line(60), kNo}}},
    {"SkippedLinesWithinTheBudget", false,
     {{kServer, std::string(200, 't') + "\r\n", kMore}, {kServer, Line(50), kMore}, {kClient, Line(20), kDone}}},
    {"HighByteInLine", false, {{kClient, "SSH-2.0-x\x80y\r\n", kNo}}},
    {"TabInLine", false, {{kClient, "SSH-2.0-x\ty\r\n", kNo}}},
    {"TabInComments", true, {{kClient, "SSH-2.0-x a\tb\r\n", kNo}}},
    {"CrWithoutLf", false, {{kClient, "SSH-2.0-x\rz", kNo}}},
    {"ServerSkippedLineCrWithoutLf", false, {{kServer, "text\rSSH-2.0-y\r\n", kNo}}},
    {"ServerHighByteInSkippedLine", false, {{kServer, "te\x90xt\r\nSSH-2.0-y\r\n", kNo}}},
    {"EmptyPayloadsAreNotCounted", false,
     {{kClient, "", kMore}, {kClient, "S", kMore}, {kClient, "", kMore}, {kClient, "S", kMore}, {kClient, "H", kMore},
      {kClient, "-", kMore}, {kClient, "2", kMore}, {kClient, ".", kMore}, {kClient, "0", kMore},
      {kClient, "-x\r\n", kMore}, {kServer, "", kMore}}},
    {"NinthPacketIsNotExamined", false,
     {{kClient, "S", kMore}, {kClient, "S", kMore}, {kClient, "H", kMore}, {kClient, "-", kMore},
      {kClient, "2", kMore}, {kClient, ".", kMore}, {kClient, "0", kMore}, {kClient, "-x\r\n", kMore},
      {kServer, "SSH-2.0-y\r\n", kNo}}},
};
// The row name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Ssh, SshExchangeTest, ::testing::ValuesIn(kExchangeCases),
                         [](const auto& p) { return std::string(p.param.name); });

struct AttributesCase {
    const char* name;
    std::string client;
    std::string server;
    ParserAttributes expected;
};
void PrintTo(const AttributesCase& c, std::ostream* os) { *os << c.name; }

// The tuple holds references, so the attributes must outlive it. Comparing two tuples compares the
// strings themselves, server fields first.
auto Fields(const ParserAttributes& a) {
    return std::tie(a.server_protocol_version, a.server_software_version, a.server_comments,
                    a.client_protocol_version, a.client_software_version, a.client_comments);
}

class SshAttributesTest : public ::testing::TestWithParam<AttributesCase> {};

TEST_P(SshAttributesTest, KeepsTheFieldsOfBothLines) {
    const AttributesCase& c = GetParam();
    Config config;
    config.keep_identification_string_attributes = true;
    const Dissector dissector(config, nullptr);
    DissectorFlow flow(dissector);
    EXPECT_EQ(Result::NeedMoreData, flow.Feed(kClient, c.client));
    // The exchange finishes with the second side's line, so the fields are compared once both
    // lines have been parsed.
    EXPECT_EQ(Result::Finished, flow.Feed(kServer, c.server));
    EXPECT_EQ(Fields(c.expected), Fields(AttributesOf(flow)));
}

// Expected values list the server's three fields before the client's, although the client's line
// is fed first. In the last row a NUL separates version and software just as '-' would, giving
// "2.0" and "c"; its explicit length of 11 keeps the bytes after the NUL.
const AttributesCase kAttributesCases[] = {
    {"WithComments", "SSH-2.0-x comment text\r\n", "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n",
     {"2.0", "OpenSSH_9.2p1", "Debian-2", "2.0", "x", "comment text"}},
    {"EmptyProtocolVersion", "SSH--x\r\n", "SSH-1.99-srv\n", {"1.99", "srv", "", "", "x", ""}},
    {"Server199Comments", "SSH-2.0-c\r\n", "SSH-1.99-srv with words\n", {"1.99", "srv", "with words", "2.0", "c", ""}},
    {"NulEndsProtocolVersion", std::string("SSH-2.0\0c\r\n", 11), "SSH-2.0-s\r\n", {"2.0", "s", "", "2.0", "c", ""}},
};
INSTANTIATE_TEST_SUITE_P(Ssh, SshAttributesTest, ::testing::ValuesIn(kAttributesCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SshDissectorTest, AttributesAreNotKeptByDefault) {
    const Dissector dissector(Config{}, nullptr);
    DissectorFlow flow(dissector);
    flow.Feed(kClient, "SSH-2.0-x comment\r\n");
    EXPECT_EQ(Result::Finished, flow.Feed(kServer, "SSH-2.0-y\r\n"));
    EXPECT_EQ(nullptr, flow.StateAs<ParserContext>().attributes);  // nothing kept, nothing allocated
}

// Every way of cutting the exchange into two payloads per side gives the same outcome.
struct CutCase {
    const char* name;
    bool keep;
    std::string client;
    std::string server;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class SshCutTest : public ::testing::TestWithParam<CutCase> {};

// Holds what must not depend on the cuts. Single answers are left out because they do: the payload
// answered Finished moves with the cut.
struct CutOutcome {
    bool finished;  // some payload was answered Finished
    bool refused;   // some payload was answered NotFound
    std::vector<ProtocolId> protocols;
    std::vector<std::string> fields;
    bool operator==(const CutOutcome&) const = default;
};

// Client part, server part, then the rest of each.
CutOutcome FeedCut(const Dissector& dissector, const CutCase& c, std::size_t client_cut, std::size_t server_cut) {
    DissectorFlow flow(dissector);
    const std::string_view client = c.client;
    const std::string_view server = c.server;
    CutOutcome outcome{false, false, {}, {}};
    // A braced list is evaluated left to right, so the four payloads are fed in this order, all
    // before the loop body first runs. A cut equal to the length leaves an empty rest; a larger
    // one would make substr throw.
    for (const Result r : {flow.Feed(kClient, client.substr(0, client_cut)), flow.Feed(kServer, server.substr(0, server_cut)),
                           flow.Feed(kClient, client.substr(client_cut)), flow.Feed(kServer, server.substr(server_cut))}) {
        outcome.finished |= r == Result::Finished;
        outcome.refused |= r == Result::NotFound;
    }
    outcome.protocols.assign(flow.Classification().protocols.begin(), flow.Classification().protocols.end());
    const ParserAttributes none;
    // When nothing was kept, the outcome holds six empty strings, so runs without attributes still
    // compare equal.
    const ParserAttributes& a = flow.StateAs<ParserContext>().attributes ? AttributesOf(flow) : none;
    // The strings are copied because the flow that owns the originals ends with this function.
    outcome.fields = {a.server_protocol_version, a.server_software_version, a.server_comments,
                      a.client_protocol_version, a.client_software_version, a.client_comments};
    return outcome;
}

TEST_P(SshCutTest, SameOutcomeAtEveryCut) {
    const CutCase& c = GetParam();
    Config config;
    config.keep_identification_string_attributes = c.keep;
    const Dissector dissector(config, nullptr);
    const CutOutcome whole = FeedCut(dissector, c, c.client.size(), c.server.size());
    // The uncut run has to succeed first; otherwise every cut could agree with a failed baseline
    // and the test would still pass.
    EXPECT_TRUE(whole.finished);
    EXPECT_FALSE(whole.refused);
    // Both ends are included. At 0 the client's first payload is empty, so the server's line is
    // parsed first; at the full size the run repeats the baseline.
    for (std::size_t cut = 0; cut <= c.client.size(); ++cut) {
        SCOPED_TRACE(::testing::Message() << "client cut at byte " << cut);
        EXPECT_EQ(whole, FeedCut(dissector, c, cut, c.server.size()));
    }
    for (std::size_t cut = 0; cut <= c.server.size(); ++cut) {
        SCOPED_TRACE(::testing::Message() << "server cut at byte " << cut);
        EXPECT_EQ(whole, FeedCut(dissector, c, c.client.size(), cut));
    }
}

// The skipped server lines are chosen to look like the prefix for a while: "SSH server banner"
// departs from "SSH-" at its fourth byte, and "SS" ends in the middle of it. Cuts inside them
// check that a partial match is carried over and then dropped correctly.
const CutCase kCutCases[] = {
    {"Plain", false, "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n", "SSH server banner\r\nSSH-2.0-OpenSSH_9.2p1\r\n"},
    {"Kept", true, "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n", "SS\r\nSSH-2.0-srv comment here\r\n"},
    {"Kept199", true, "SSH-2.0-c\r\n", "Hello\r\nSSH-1.99-srv words\n"},
};
INSTANTIATE_TEST_SUITE_P(Ssh, SshCutTest, ::testing::ValuesIn(kCutCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SshDissectorTest, UnexpectedSeekStateFails) {
    auto logger = std::make_shared<CapturingLogger>();
    const Dissector dissector(Config{}, logger);
    ParserContext context;
    // The state is forced to a value outside the expected ones, and DissectPacketData is called
    // directly so that it is used as set. The false argument has to select the client side, where
    // the bad state sits.
    context.client.state = static_cast<SeekState>(9);
    ParserAttributes attributes;
    EXPECT_EQ(Result::Failed, dissector.DissectPacketData("SSH-", context, attributes, false));
    EXPECT_TRUE(logger->Has(4, "Unexpected seek state []"));
}

TEST(SshDissectorTest, CreationAndSignature) {
    auto logger = std::make_shared<CapturingLogger>(1);
    const Dissector dissector(Config{}, logger);
    EXPECT_TRUE(logger->Has(1, "ssh dissector was created."));

    const Signature& signature = dissector.GetSignature();
    EXPECT_THAT(signature.ports, ElementsAre(22));
    // An assertion that stops the test, because the lines below index patterns[0].
    ASSERT_EQ(1u, signature.patterns.size());
    EXPECT_EQ("^SSH-", signature.patterns[0].expression);
    // No direction is fixed because either side may send its line first, as the ClientFirst and
    // ServerFirst rows show.
    EXPECT_EQ(net::Direction::Undefined, signature.patterns[0].direction);
    EXPECT_EQ(PatternKey{kIpProtocolTcp}, signature.patterns[0].key);
}

TEST(SshDissectorTest, ContextOfAnotherDissectorFails) {
    const Dissector dissector(Config{}, nullptr);
    DissectorContext other;  // empty alternative
    net::Data tunnel;
    ClassificationResult result;
    Scratch scratch;
    DissectArguments arguments{&other, &tunnel, &result, &scratch};
    const PacketInfo packet{AsData("SSH-2.0-x\r\n"), kClient, nullptr, 0};
    // The payload is a valid client line, which a proper context answers with NeedMoreData, so the
    // failure comes from the context.
    EXPECT_EQ(Result::Failed, dissector.Dissect(packet, arguments));
}

class SshParametersTest : public ::testing::Test {
protected:
    // Must stay declared before dissector_: members are initialized in declaration order, and the
    // dissector's initializer reads this pointer.
    std::shared_ptr<CapturingLogger> logger_ = std::make_shared<CapturingLogger>(1);
    Dissector dissector_{Config{}, logger_};
};

// Keys match exactly: a key that differs in case or length is not found.
MissingSetting MissingKey(const std::string& key) {
    return {key, fmt::format("Failed to get ssh dissector parameter '{}'. Parameter not found.", key),
            fmt::format("Failed to set ssh dissector parameter '[{}]'. Parameter not found.", key)};
}

TEST_F(SshParametersTest, SettingsAndAttributes) {
    const std::string packets = "ssh_max_number_of_packets_to_scan";
    const std::string keep = "ssh_keep_identification_string_attributes";
    // Values must have the exact type: a plain int 3 is a type mismatch for the packet limit
    // although 3 would fit, and int 1 is refused for the bool. The accepted values, 2 and true,
    // stay in dissector_ for the flow below.
    ExpectSettings(
        dissector_,
        {.logger = logger_.get(),
         .settings = {{packets,
                       {{std::uint8_t{0}, "Failed to set ssh dissector parameter '[" + packets + "]'. Invalid number [0]."},
                        {3, "Failed to set ssh dissector parameter '[" + packets + "]'. Parameter type mismatch."}},
                       {{std::uint8_t{2}, "ssh dissector parameter '[" + packets + "]' was set to [2]."}},
                       std::uint8_t{8}},
                      {keep, {{1}}, {{true, "ssh dissector parameter '[" + keep + "]' was set to [true]."}}, false}},
         .missing = {MissingKey("SSH_max_number_of_packets_to_scan"), MissingKey("ssh_max_number_of_packets"),
                     MissingKey("")},
         .attributes = MissingAttributes{{"", "version"}, "ssh dissector does not have supported attributes yet."}});

    // Both settings take effect for flows: a third payload is refused, and fields are kept.
    DissectorFlow flow(dissector_);
    EXPECT_EQ(Result::NeedMoreData, flow.Feed(kClient, "SSH-2.0-x\r\n"));
    // The client's fields can be read as soon as its own line is complete, before the exchange
    // finishes.
    EXPECT_EQ("x", AttributesOf(flow).client_software_version);
    EXPECT_EQ(Result::NeedMoreData, flow.Feed(kServer, "banner\r\n"));
    // This line would complete the exchange under the default limit. Here the client's line and
    // the banner have used up the two payloads allowed.
    EXPECT_EQ(Result::NotFound, flow.Feed(kServer, "SSH-2.0-y\r\n"));
}

}  // namespace
}  // namespace qarvo3::ssh
