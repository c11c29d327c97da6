/*
 * Feeds packets straight to the OpenVPN dissector and checks its answer to each one, then the
 * flow's classification, stored state or log messages. Most tests first send a client reset,
 * because its session id is what later packets are compared with. The exchange table runs on both
 * transports, while separate tests cover the packet limit, the window searched for the echo,
 * truncated input and the logged reasons. A DissectorFlow keeps the state between packets, so
 * tests that need a clean start create another one.
 */
#include "dissectors/openvpn/dissector.h"

#include <any>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dissectors/openvpn/openvpn_packets.h"
#include "support/capturing_logger.h"
#include "support/dissector_flow.h"
#include "support/settings_checks.h"

namespace qarvo3::openvpn {
namespace {

using namespace qarvo3::testing::flow_names;
using namespace test;  // NOLINT: the packet builders
using qarvo3::testing::CapturingLogger;
using qarvo3::testing::DissectorFlow;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Step {
    net::Direction direction;
    std::string packet;  // as on UDP; framed with its length for TCP
    // The answer to this packet alone, given all the steps before it, not the outcome of the
    // exchange.
    Result expected;
};

struct ExchangeCase {
    const char* name;
    std::vector<Step> steps;
    // Whether the flow must carry protocol 13 and the kEnded flags after the last step.
    bool reported;
};
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

std::vector<Step> Repeat(std::size_t count, const Step& step) { return std::vector<Step>(count, step); }
// Keeps the order of the parts, so a case can put a run of repeated packets between two single
// ones and fix the exact position of the last.
std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> joined;
    for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// The first byte 0x38 holds opcode 7 in its upper five bits and key id 0 in the lower three; 0x39
// would be key id 1. This constant and kJunk must stay above kExchanges, which copies them while
// it is initialized, and that happens in order of definition.
const Step kReset{kClient, ClientReset(kClientId), Result::NeedMoreData};
// Ten bytes that move no exchange forward yet use up one of the counted packets.
const Step kJunk{kServer, Hex({"48", kServerId, "00"}), Result::NeedMoreData};  // a data packet's first byte

// An exchange is detected when a server reset contains the stored client id, when a client
// acknowledgement contains the stored server id, or when client reset, server reset, control
// packet and acknowledgement have all been seen. A repeated kind counts once: two control packets
// do not make up for a lacking acknowledgement. Before a client reset, the client's other messages
// give NotFound, while server packets only wait. The limit is eight non-empty packets: a reset,
// six junk packets and the echo make eight and finish, but a seventh junk packet makes the echo
// the ninth, which gives NotFound.
const std::vector<ExchangeCase> kExchanges = {
    {"server reset echoing the client id",
     {kReset, {kServer, ServerReset(kServerId, kClientId), Result::Finished}},
     true},
    {"acknowledgement echoing the server id",
     {kReset,
      {kServer, ServerResetWithoutEcho(kServerId), Result::NeedMoreData},
      {kClient, Ack(kClientId, kServerId), Result::Finished}},
     true},
    {"four messages with nothing echoed",
     {kReset,
      {kServer, ServerResetWithoutEcho(kServerId), Result::NeedMoreData},
      {kClient, Control(kClientId), Result::NeedMoreData},
      {kClient, Ack(kClientId, kOtherId), Result::Finished}},
     true},
    {"three of the four messages",
     {kReset,
      {kServer, ServerResetWithoutEcho(kServerId), Result::NeedMoreData},
      {kClient, Control(kClientId), Result::NeedMoreData},
      {kClient, Control(kClientId), Result::NeedMoreData}},
     false},
    {"once all four are seen any packet finishes",
     {kReset,
      {kServer, ServerResetWithoutEcho(kServerId), Result::NeedMoreData},
      {kClient, Ack(kClientId, kOtherId), Result::NeedMoreData},
      {kClient, Control(kClientId), Result::Finished},
      {kServer, kJunk.packet, Result::Finished}},
     true},
    {"a server reset before the client's waits for the client id",
     {{kServer, ServerReset(kServerId, kClientId), Result::NeedMoreData},
      kReset,
      {kServer, ServerReset(kOtherId, kClientId), Result::Finished}},
     true},
    {"reported once",
     {kReset,
      {kServer, ServerReset(kServerId, kClientId), Result::Finished},
      {kClient, Ack(kClientId, kServerId), Result::Finished},
      {kServer, ServerReset(kServerId, kClientId), Result::Finished}},
     true},
    {"key id 1 is not a client reset",
     {{kClient, Hex({"39", kClientId, "00", "00000000"}), Result::NeedMoreData},
      {kServer, ServerReset(kServerId, kClientId), Result::NeedMoreData}},
     false},
    {"key id 1 is not a server reset",
     {kReset, {kServer, Hex({"41", kServerId, "01", "00000000", kClientId}), Result::NeedMoreData}},
     false},
    {"a 13-byte client reset stores nothing",
     {{kClient, ClientReset(kClientId).substr(0, 13), Result::NeedMoreData},
      {kServer, ServerReset(kServerId, kClientId), Result::NeedMoreData},
      {kClient, Ack(kClientId, kServerId), Result::NotFound}},
     false},
    {"a second client reset keeps the first id",
     {kReset,
      {kClient, ClientReset(kOtherId), Result::NeedMoreData},
      {kServer, ServerReset(kServerId, kOtherId), Result::NeedMoreData},
      {kServer, ServerReset(kOtherId, kClientId), Result::Finished}},
     true},
    {"a 13-byte server reset stores nothing",
     {kReset,
      {kServer, ServerResetWithoutEcho(kServerId).substr(0, 13), Result::NeedMoreData},
      {kClient, Ack(kClientId, kServerId), Result::NeedMoreData},
      {kClient, Control(kClientId), Result::NeedMoreData}},
     false},
    {"the first server id is kept",
     {kReset,
      {kServer, ServerResetWithoutEcho(kServerId), Result::NeedMoreData},
      {kServer, ServerResetWithoutEcho(kOtherId), Result::NeedMoreData},
      {kClient, Ack(kClientId, kOtherId), Result::NeedMoreData},
      {kClient, Ack(kClientId, kServerId), Result::Finished}},
     true},
    {"acknowledgement first", {{kClient, Ack(kClientId, kServerId), Result::NotFound}}, false},
    {"control packet first", {{kClient, Control(kClientId), Result::NotFound}}, false},
    {"acknowledgement with another client id",
     {kReset,
      {kServer, ServerResetWithoutEcho(kServerId), Result::NeedMoreData},
      {kClient, Ack(kOtherId, kServerId), Result::NeedMoreData},
      {kClient, Control(kOtherId), Result::NeedMoreData}},
     false},
    {"a 9-byte acknowledgement is too short, 10 bytes are enough",
     {kReset,
      {kServer, ServerResetWithoutEcho(kServerId), Result::NeedMoreData},
      {kClient, Control(kClientId), Result::NeedMoreData},
      {kClient, Hex({"28", kClientId}), Result::NeedMoreData},
      {kClient, Hex({"28", kClientId, "00"}), Result::Finished}},
     true},
    {"a server reset from the client is not read as one",
     {kReset, {kClient, ServerReset(kServerId, kClientId), Result::NeedMoreData}},
     false},
    {"client packets from the server are not read as such",
     {{kServer, ClientReset(kClientId), Result::NeedMoreData},
      {kServer, Ack(kClientId, kServerId), Result::NeedMoreData},
      {kServer, ServerReset(kServerId, kClientId), Result::NeedMoreData}},
     false},
    {"the eighth packet may still detect",
     Join({{kReset}, Repeat(6, kJunk), {{kServer, ServerReset(kServerId, kClientId), Result::Finished}}}),
     true},
    {"the ninth packet is not this protocol",
     Join({{kReset}, Repeat(7, kJunk), {{kServer, ServerReset(kServerId, kClientId), Result::NotFound}}}),
     false},
    {"empty payloads are not counted",
     Join({{kReset}, Repeat(12, {kServer, "", Result::NeedMoreData}),
           {{kServer, ServerReset(kServerId, kClientId), Result::Finished}}}),
     true},
};

class OpenVpnExchangeTest : public ::testing::TestWithParam<std::tuple<ExchangeCase, std::uint8_t>> {};

// Every exchange runs on UDP and on TCP, where each packet follows its 2-byte length.
TEST_P(OpenVpnExchangeTest, AnswersEachPacket) {
    const auto& [c, ip_protocol] = GetParam();
    const Dissector dissector(nullptr);
    DissectorFlow flow(dissector, ip_protocol);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        // The index starts at 0, so a failure traced to packet 7 is about the eighth packet.
        SCOPED_TRACE(::testing::Message() << "packet " << i);
        const Step& step = c.steps[i];
        // An empty step is left unframed: OverTcp would turn it into the two bytes 00 00, and the
        // case about empty payloads would no longer test one on TCP.
        const bool framed = ip_protocol == kIpProtocolTcp && !step.packet.empty();
        EXPECT_EQ(step.expected, flow.Feed(step.direction, framed ? OverTcp(step.packet) : step.packet));
    }
    if (c.reported) {
        EXPECT_THAT(flow.Classification().protocols, ElementsAre(13u));
        // Comparing the masked flags with kEnded requires all of its bits to be set; the other
        // branch requires that none of them is.
        EXPECT_EQ(kEnded, flow.Classification().flags & kEnded);
    } else {
        EXPECT_THAT(flow.Classification().protocols, IsEmpty());
        EXPECT_EQ(0u, flow.Classification().flags & kEnded);
    }
}

// Each exchange is paired with each transport, so a new table entry is tested on both and must
// give the same answers with and without the length prefix.
INSTANTIATE_TEST_SUITE_P(Exchanges, OpenVpnExchangeTest,
                         ::testing::Combine(::testing::ValuesIn(kExchanges),
                                            ::testing::Values(kIpProtocolUdp, kIpProtocolTcp)));

TEST(OpenVpnDissectorTest, PacketCountStopsPastTheLimit) {
    const Dissector dissector(nullptr);
    DissectorFlow flow(dissector, kIpProtocolUdp);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Result::NeedMoreData, flow.Feed(kServer, kJunk.packet));
    // 70000 packets would carry a 16-bit counter past 65535 and back below the limit, where the
    // answer would turn into NeedMoreData again. ASSERT_EQ ends the test at the first wrong answer
    // instead of printing thousands of failures.
    for (int i = 0; i < 70000; ++i) ASSERT_EQ(Result::NotFound, flow.Feed(kServer, kJunk.packet));
    // Eight packets within the limit and the one that first exceeded it; the count then stays at 9
    // however many follow.
    EXPECT_EQ(9u, flow.StateAs<ParserContext>().packets_seen);
}

// TCP payloads that end before the first byte, or just after it.
TEST(OpenVpnDissectorTest, ShortTcpPayloadsNeedMoreData) {
    const Dissector dissector(nullptr);
    // The prefix 000e announces 14 bytes. The payloads stop after half the prefix, after the whole
    // prefix, after the first packet byte, and after the session id, when 9 of the 14 bytes have
    // arrived.
    for (const std::string& payload : {Hex({"00"}), Hex({"000e"}), Hex({"000e38"}), Hex({"000e38", kClientId})}) {
        // A new flow for each payload, so that the id checked below can only come from that one
        // payload.
        DissectorFlow flow(dissector, kIpProtocolTcp);
        EXPECT_EQ(Result::NeedMoreData, flow.Feed(kClient, payload)) << payload.size() << " bytes";
        // Even the last payload, which holds all eight id bytes, must store nothing, because the
        // reset itself is incomplete.
        EXPECT_TRUE(flow.StateAs<ParserContext>().client_session_id.Empty());
    }
}

// The echo must lie wholly inside the payload's first 128 bytes, the TCP length included.
struct EchoCase {
    std::uint8_t ip_protocol;
    // Counts the 2-byte length on TCP, so equal offsets mean equal places in the payload on both
    // transports.
    std::size_t offset;  // of the echo, from the payload's start
    Result expected;
};
void PrintTo(const EchoCase& c, std::ostream* os) {
    *os << (c.ip_protocol == kIpProtocolTcp ? "tcp" : "udp") << " echo at " << c.offset;
}

class OpenVpnEchoWindowTest : public ::testing::TestWithParam<EchoCase> {};

TEST_P(OpenVpnEchoWindowTest, FindsOnlyWhollyInside) {
    const EchoCase& c = GetParam();
    const bool tcp = c.ip_protocol == kIpProtocolTcp;
    std::string reset = ServerResetWithoutEcho(kServerId);
    const std::size_t header = tcp ? 2 : 0;
    // Makes the whole payload 140 bytes on either transport, longer than the window: on TCP the
    // packet is 138 bytes and OverTcp adds two. The zero filling cannot match the client id, so
    // the only echo is the one placed below.
    reset.resize(140 - header, '\0');
    const std::string id = Hex({kClientId});
    // OverTcp later moves everything two bytes back, so offset 120 on TCP is written at 118 here.
    // The id replaces eight bytes with eight, which keeps the length.
    reset.replace(c.offset - header, id.size(), id);
    const Dissector dissector(nullptr);
    DissectorFlow flow(dissector, c.ip_protocol);
    // The client reset must come first, since it supplies the id that is searched for in the
    // server's packet.
    flow.Feed(kClient, tcp ? OverTcp(ClientReset(kClientId)) : ClientReset(kClientId));
    EXPECT_EQ(c.expected, flow.Feed(kServer, tcp ? OverTcp(reset) : reset));
}

// The id is 8 bytes long: at offset 120 it ends at 128 and is found, at 121 it ends at 129 and is
// not. Offsets 14 on UDP and 16 on TCP come directly after the 14-byte reset, and 132 puts the id
// at the very end of the 140 bytes.
INSTANTIATE_TEST_SUITE_P(Offsets, OpenVpnEchoWindowTest,
                         ::testing::Values(EchoCase{kIpProtocolUdp, 14, Result::Finished},
                                           EchoCase{kIpProtocolUdp, 120, Result::Finished},
                                           EchoCase{kIpProtocolUdp, 121, Result::NeedMoreData},
                                           EchoCase{kIpProtocolUdp, 125, Result::NeedMoreData},
                                           EchoCase{kIpProtocolUdp, 132, Result::NeedMoreData},
                                           EchoCase{kIpProtocolTcp, 16, Result::Finished},
                                           EchoCase{kIpProtocolTcp, 120, Result::Finished},
                                           EchoCase{kIpProtocolTcp, 121, Result::NeedMoreData},
                                           EchoCase{kIpProtocolTcp, 125, Result::NeedMoreData}));

// The echo is searched in payloads shorter than the window too, up to their last byte.
TEST(OpenVpnDissectorTest, EchoEndingAtTheLastByteOfAShortPayload) {
    const Dissector dissector(nullptr);
    DissectorFlow flow(dissector, kIpProtocolUdp);
    flow.Feed(kClient, ClientReset(kClientId));
    // 1 + 8 + 1 + 4 + 8 = 22 bytes, with the echo in the last eight.
    const std::string reset = Hex({"40", kServerId, "01", "00000000", kClientId});
    EXPECT_EQ(Result::Finished, flow.Feed(kServer, reset));
    // The first flow has already finished, so the cut packet needs a flow of its own to show its
    // effect.
    DissectorFlow cut(dissector, kIpProtocolUdp);
    cut.Feed(kClient, ClientReset(kClientId));
    // With 21 bytes, only seven of the id's eight are left, and a partial match must not count.
    EXPECT_EQ(Result::NeedMoreData, cut.Feed(kServer, reset.substr(0, reset.size() - 1)));
}

struct MessageCase {
    const char* name;
    // Every step's answer is checked, but only the last one's log output.
    std::vector<Step> steps;
    std::string message;  // the last packet's, at level 1
};
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class OpenVpnMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(OpenVpnMessageTest, SaysWhyItSkipped) {
    const MessageCase& c = GetParam();
    const auto logger = std::make_shared<CapturingLogger>(0);
    const Dissector dissector(logger);
    DissectorFlow flow(dissector, kIpProtocolUdp);
    for (const Step& step : c.steps) {
        // Drops what earlier packets logged, so that after the loop only the last packet's
        // messages remain.
        logger->Clear();
        EXPECT_EQ(step.expected, flow.Feed(step.direction, step.packet));
    }
    // Allows exactly one message; the next check adds its level.
    EXPECT_THAT(logger->Messages(), ElementsAre(c.message));
    EXPECT_TRUE(logger->Has(1, c.message));
}

// The second reset repeats the same id and is skipped all the same: what matters is that an id is
// stored, not whether it differs. The sizes in the texts are those of the packets, 13 for a reset
// cut by one byte and 9 for a first byte and an id with nothing after them.
INSTANTIATE_TEST_SUITE_P(
    Messages, OpenVpnMessageTest,
    ::testing::Values(
        MessageCase{"second reset", {kReset, kReset}, "Client session id already set. Skipping."},
        MessageCase{"short reset",
                    {{kClient, ClientReset(kClientId).substr(0, 13), Result::NeedMoreData}},
                    "Packet data size is too small [13]."},
        MessageCase{"no client id", {{kClient, Control(kClientId), Result::NotFound}}, "Client session id not set."},
        MessageCase{"short acknowledgement",
                    {kReset, {kClient, Hex({"28", kClientId}), Result::NeedMoreData}},
                    "Packet data size is too small [9]."},
        MessageCase{"other client id",
                    {kReset, {kClient, Ack(kOtherId, kServerId), Result::NeedMoreData}},
                    "Client session id mismatch. Skipping."}));

// Unlike a client reset cut to 13 bytes, a server reset of that size is passed over without a
// message. The log is cleared after the client reset so that only the short packet is judged.
TEST(OpenVpnDissectorTest, ShortServerResetSaysNothing) {
    const auto logger = std::make_shared<CapturingLogger>(0);
    const Dissector dissector(logger);
    DissectorFlow flow(dissector, kIpProtocolUdp);
    flow.Feed(kClient, ClientReset(kClientId));
    logger->Clear();
    EXPECT_EQ(Result::NeedMoreData, flow.Feed(kServer, ServerResetWithoutEcho(kServerId).substr(0, 13)));
    EXPECT_THAT(logger->Messages(), IsEmpty());
}

TEST(OpenVpnDissectorTest, OtherIpProtocolsFail) {
    const auto logger = std::make_shared<CapturingLogger>(0);
    const Dissector dissector(logger);
    // IP protocol 132 is SCTP, neither of the two transports used in the other tests.
    DissectorFlow flow(dissector, 132);
    EXPECT_EQ(Result::Failed, flow.Feed(kClient, ClientReset(kClientId)));
    EXPECT_TRUE(logger->Has(4, "Unsupported protocol [132]."));
    // The packet is counted even though its transport is refused.
    EXPECT_EQ(1u, flow.StateAs<ParserContext>().packets_seen);
}

TEST(OpenVpnDissectorTest, HasNoParametersOrAttributes) {
    const auto logger = std::make_shared<CapturingLogger>(0);
    Dissector dissector(logger);
    // One made-up parameter name stands for all unknown ones; reading and setting it must each
    // fail with its own text.
    qarvo3::testing::ExpectSettings(
        dissector,
        {.logger = logger.get(),
         .missing = {{"openvpn_limit", "Failed to get openvpn dissector parameter 'openvpn_limit'. Parameter not found.",
                      "Failed to set openvpn dissector parameter 'openvpn_limit'. Parameter not found.", 8}},
         .attributes = qarvo3::testing::MissingAttributes{{"a"}, "openvpn dissector does not have supported attributes yet."}});
}

}  // namespace
}  // namespace qarvo3::openvpn
