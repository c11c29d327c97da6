/*
 * Sends OpenVPN resets through the exported C functions and checks what the whole flow reports,
 * over UDP and TCP and on two server ports each. SetUp starts the engine and puts a flow of the
 * case's transport in flow_; the tests then pass packets to Process, which Framed has fitted to
 * that transport. A case's packets share one flow, so their order and direction decide the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dissectors/openvpn/openvpn_packets.h"
#include "qarvo3.h"
#include "support/api_flow.h"

namespace qarvo3::openvpn {
namespace {

using namespace test;  // NOLINT: the packet builders
using qarvo3::testing::Ipv4Tuple;
using qarvo3::testing::Protocols;

// Returns -1 for any input and leaves the output pointer unwritten.
int NoMatch(const char*, std::uint32_t, const char*, std::uint32_t, std::uint32_t*, void*) { return -1; }

struct TransportCase {
    const char* name;
    std::uint8_t ip_protocol;
    std::uint16_t server_port;
};
void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

// Through the exported functions: the prefilter offers the dissector the client's reset on any
// port, and the server's echo reports the flow.
class OpenVpnApiTest : public qarvo3::testing::ApiFlowTest, public ::testing::WithParamInterface<TransportCase> {
protected:
    void SetUp() override {
        Start(NoMatch, {"openvpn", "ssh", "ssl"}, GetParam().server_port);
        // The flow left by Start is destroyed before flow_ is overwritten, as its handle would be
        // lost otherwise. The new tuple carries the case's IP protocol as well as its port.
        ASSERT_EQ(QARVO_OK, qarvo_flow_destroy(worker_, flow_));
        const qarvo_flow_tuple_t tuple = Ipv4Tuple(GetParam().server_port, GetParam().ip_protocol);
        flow_ = qarvo_flow_create(worker_, &tuple);
        ASSERT_NE(nullptr, flow_);
    }
    std::string Framed(const std::string& packet) const {
        // IP protocol 6 is TCP, where a 14-byte reset goes out as 16 bytes with 00 0e in front.
        return GetParam().ip_protocol == 6 ? OverTcp(packet) : packet;
    }
};

TEST_P(OpenVpnApiTest, ResetAndEchoReportTheFlow) {
    EXPECT_TRUE(Protocols(Process(Framed(ClientReset(kClientId)))).empty());
    const qarvo_result_t* result = Process(Framed(ServerReset(kServerId, kClientId)), QARVO_DIRECTION_RESPONSE);
    EXPECT_EQ(std::vector<std::uint32_t>{13}, Protocols(result));
    EXPECT_NE(0u, *qarvo_result_flags_get(result) & QARVO_RESULT_CLASSIFIED);
}

// Both resets are present, but each is marked as a response, so even the repeated server reset
// must report nothing.
TEST_P(OpenVpnApiTest, FlowOpenedByTheServerIsNotOffered) {
    Process(Framed(ServerReset(kServerId, kClientId)), QARVO_DIRECTION_RESPONSE);
    Process(Framed(ClientReset(kClientId)), QARVO_DIRECTION_RESPONSE);
    EXPECT_TRUE(Protocols(Process(Framed(ServerReset(kServerId, kClientId)), QARVO_DIRECTION_RESPONSE)).empty());
}

INSTANTIATE_TEST_SUITE_P(Transports, OpenVpnApiTest,
                         ::testing::Values(TransportCase{"udp_1194", 17, 1194}, TransportCase{"udp_53", 17, 53},
                                           TransportCase{"tcp_1194", 6, 1194}, TransportCase{"tcp_443", 6, 443}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qarvo3::openvpn
