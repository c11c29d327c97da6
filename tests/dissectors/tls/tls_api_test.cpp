// TLS flows through the exported functions, as a host drives them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "dissectors/tls/tls_test_messages.h"
#include "qarvo3.h"
#include "support/api_flow.h"

namespace {

using namespace qarvo3::tls::testing;
using Ids = qarvo3::testing::IdList;
using qarvo3::testing::Protocols;
using qarvo3::testing::Services;

constexpr std::uint32_t kExample = 7;

// Server names under example.test are one service; the host fails on names under broken.test.
int Match(const char* url, std::uint32_t length, const char*, std::uint32_t, std::uint32_t* id, void*) {
    const std::string_view name(url, length);
    if (name.ends_with("broken.test")) return QARVO_ERROR;
    if (!name.ends_with("example.test")) return QARVO_NOT_FOUND;
    *id = kExample;
    return QARVO_OK;
}
class TlsApiTest : public qarvo3::testing::ApiFlowTest {
protected:
    void SetUp() override { Start(Match, {"ssl", "http1"}, 443); }

    const qarvo_result_t* Process(const Bytes& payload, std::uint8_t direction = QARVO_DIRECTION_REQUEST) {
        return ApiFlowTest::Process(std::span(payload), direction);
    }
    // Payloads in wire-sized pieces, the directions taking turns.
    const qarvo_result_t* ProcessFlow(const Bytes& client, const Bytes& server) {
        constexpr std::size_t kSegment = 1448;
        const qarvo_result_t* result = nullptr;
        for (std::size_t at = 0; at < std::max(client.size(), server.size()); at += kSegment) {
            if (at < client.size())
                result = Process(Bytes(client.begin() + at, client.begin() + std::min(client.size(), at + kSegment)));
            if (at < server.size())
                result = Process(Bytes(server.begin() + at, server.begin() + std::min(server.size(), at + kSegment)),
                                 QARVO_DIRECTION_RESPONSE);
        }
        return result;
    }
};

TEST_F(TlsApiTest, ClientHelloGivesTlsAndTheServiceOfItsServerName) {
    const qarvo_result_t* result = Process(ClientHelloRecord(ServerNameExtension("www.example.test")));
    EXPECT_EQ(Ids{10}, Protocols(result));
    EXPECT_EQ(Ids{kExample}, Services(result));
    const std::uint64_t* flags = qarvo_result_flags_get(result);
    ASSERT_NE(nullptr, flags);
    constexpr std::uint64_t kChanged = QARVO_RESULT_PROTOCOLS | QARVO_RESULT_SERVICES;
    EXPECT_EQ(kChanged, *flags & kChanged);
}

struct FlowCase {
    std::string name;
    Ids protocols;
};

class TlsApiFlowTest : public TlsApiTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(TlsApiFlowTest, CapturedHandshake) {
    const qarvo_result_t* result =
        ProcessFlow(Captured(GetParam().name + "_client"), Captured(GetParam().name + "_server"));
    EXPECT_EQ(GetParam().protocols, Protocols(result));
    EXPECT_EQ(Ids{kExample}, Services(result));
}

INSTANTIATE_TEST_SUITE_P(Tls, TlsApiFlowTest,
                         ::testing::Values(FlowCase{"tls12", {10, 4}}, FlowCase{"tls13", {10, 4}},
                                           FlowCase{"curl", {10}}),
                         [](const auto& p) { return p.param.name; });

TEST_F(TlsApiTest, Http1FromAlpnIsConfirmedByTheDecryptedPayload) {
    Process(ClientHelloRecord(Concat({ServerNameExtension("www.example.test"), AlpnExtension({"http/1.1"})})));
    const qarvo_result_t* result = Process(ServerHelloRecord({}), QARVO_DIRECTION_RESPONSE);
    EXPECT_EQ((Ids{10, 3}), Protocols(result));
    // The host decrypts from here on: the TLS layer goes and the plain payload is classified.
    ASSERT_EQ(QARVO_OK, qarvo_flow_flags_set(worker_, flow_, QARVO_FLOW_FLAG_DECRYPTED));
    result = Process(Text("GET / HTTP/1.1\r\nHost: www.example.test\r\nAccept: */*\r\n\r\n"));
    EXPECT_EQ((Ids{10, 3}), Protocols(result));
    EXPECT_EQ(Ids{kExample}, Services(result));
}

// A host whose matcher fails on the server name: the failure is answered alike on the claiming
// payload, on a later one and on one cut inside a record, so where the stream is cut never
// decides whether the flow is followed on.
class TlsApiMatcherFailureTest : public TlsApiTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(TlsApiMatcherFailureTest, FlowIsFollowedWhereverTheServerHelloIsCut) {
    constexpr std::uint64_t kFinal = QARVO_RESULT_CLASSIFIED | QARVO_RESULT_OFFLOADED;
    const Bytes client = ClientHelloRecord(Concat({ServerNameExtension("www.broken.test"), AlpnExtension({"h2"})}));
    const Bytes server = ServerHelloRecord(AlpnExtension({"h2"}));
    const std::size_t cut = GetParam();
    Process(client);
    const qarvo_result_t* result = nullptr;
    if (cut == 0) {
        result = Process(server, QARVO_DIRECTION_RESPONSE);
    } else {
        Process(Bytes(server.begin(), server.begin() + static_cast<std::ptrdiff_t>(cut)), QARVO_DIRECTION_RESPONSE);
        result = Process(Bytes(server.begin() + static_cast<std::ptrdiff_t>(cut), server.end()),
                         QARVO_DIRECTION_RESPONSE);
    }
    result = Process(FilledRecord(23, 100));
    EXPECT_EQ((Ids{10, 4}), Protocols(result));
    EXPECT_TRUE(Services(result).empty());
    EXPECT_EQ(0u, *qarvo_result_flags_get(result) & kFinal);
}

// 0: the ServerHello whole; 3: inside its record header; 20: inside the hello.
INSTANTIATE_TEST_SUITE_P(Tls, TlsApiMatcherFailureTest, ::testing::Values(0, 3, 20),
                         [](const auto& p) { return "Cut" + std::to_string(p.param); });

TEST_F(TlsApiTest, PlainHttpIsNotTls) {
    const qarvo_result_t* result = Process(Text("GET / HTTP/1.1\r\nHost: www.example.test\r\n\r\n"));
    EXPECT_EQ(Ids{3}, Protocols(result));
}

}  // namespace
