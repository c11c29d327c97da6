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

// A flow whose TLS layer failed is final, yet a host that decrypts it still gets its plain payload
// classified, as when the layer had not failed.
struct DecryptedCase {
    std::string name;
    Bytes client_hello;
    Bytes server_hello;              // none when empty
    std::vector<std::string> plain;  // the client's decrypted payloads
};
void PrintTo(const DecryptedCase& c, std::ostream* os) { *os << c.name; }

struct Switched {
    int status = QARVO_OK;  // of setting the decrypted flag
    Ids protocols, services, client_apps, server_apps;
};

class TlsDecryptedSwitchTest : public TlsApiTest, public ::testing::WithParamInterface<DecryptedCase> {
protected:
    // On a flow of its own.
    Switched Run(bool tls_fails) {
        qarvo_flow_t* const first = flow_;
        const qarvo_flow_tuple_t tuple = qarvo3::testing::Ipv4Tuple(443);
        flow_ = qarvo_flow_create(worker_, &tuple);
        Process(GetParam().client_hello);
        if (!GetParam().server_hello.empty()) Process(GetParam().server_hello, QARVO_DIRECTION_RESPONSE);
        if (tls_fails) FailTheTlsLayer();
        Switched outcome;
        outcome.status = qarvo_flow_flags_set(worker_, flow_, QARVO_FLOW_FLAG_DECRYPTED);
        const qarvo_result_t* result = nullptr;
        for (const std::string& plain : GetParam().plain) result = ApiFlowTest::Process(plain);
        outcome.protocols = Protocols(result);
        outcome.services = Services(result);
        outcome.client_apps = qarvo3::testing::ClientApps(result);
        outcome.server_apps = qarvo3::testing::ServerApps(result);
        qarvo_flow_destroy(worker_, flow_);
        flow_ = first;
        return outcome;
    }

    void FailTheTlsLayer() {
        const Bytes garbage(200, 0xee);
        ASSERT_EQ(QARVO_OK, qarvo_worker_data_set(worker_, garbage.data(), static_cast<int>(garbage.size()), &now_,
                                                  QARVO_DIRECTION_REQUEST));
        const qarvo_result_t* result = nullptr;
        ASSERT_EQ(QARVO_ERROR, qarvo_worker_process(worker_, flow_, &result));
        ASSERT_EQ(kFinal, *qarvo_result_flags_get(result) & kFinal);
    }

    static constexpr std::uint64_t kFinal = QARVO_RESULT_CLASSIFIED | QARVO_RESULT_OFFLOADED;
};

TEST_P(TlsDecryptedSwitchTest, AfterAFailedLayerGivesWhatTheIntactLayerGives) {
    const Switched intact = Run(false);
    const Switched failed = Run(true);
    EXPECT_EQ(QARVO_OK, intact.status);
    EXPECT_EQ(QARVO_OK, failed.status);
    EXPECT_EQ((Ids{10, 3}), intact.protocols);
    EXPECT_EQ(intact.protocols, failed.protocols);
    EXPECT_EQ(intact.services, failed.services);
    EXPECT_EQ(intact.client_apps, failed.client_apps);
    EXPECT_EQ(intact.server_apps, failed.server_apps);
}

std::string Get(std::string_view host) { return "GET / HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n"; }

std::vector<DecryptedCase> DecryptedCases() {
    const Bytes hello = ClientHelloRecord(ServerNameExtension("www.example.test"));
    const Bytes alpn_hello =
        ClientHelloRecord(Concat({ServerNameExtension("www.example.test"), AlpnExtension({"http/1.1"})}));
    const std::string get = Get("www.example.test");
    return {DecryptedCase{"ClientHelloOnly", hello, {}, {get}},
            // No service: the plain request finds none either.
            DecryptedCase{"NoService", ClientHelloRecord(ServerNameExtension("www.other.test")), {},
                          {Get("www.other.test")}},
            // The ALPN's HTTP/1.x stays provisional until the plain request confirms it.
            DecryptedCase{"AlpnHttp1", alpn_hello, ServerHelloRecord({}), {get}},
            // The plain stream has a start of its own, which may come cut.
            DecryptedCase{"PlainStartCut", hello, {}, {"GE", get.substr(2)}}};
}

INSTANTIATE_TEST_SUITE_P(Tls, TlsDecryptedSwitchTest, ::testing::ValuesIn(DecryptedCases()),
                         [](const auto& p) { return p.param.name; });

// A flow that is final for any other reason is not switched.
TEST_F(TlsApiTest, GivenUpFlowIsNotSwitched) {
    const qarvo_result_t* result = Process(Bytes(8193, 'z'));
    ASSERT_NE(0u, *qarvo_result_flags_get(result) & QARVO_RESULT_CLASSIFIED);
    EXPECT_EQ(QARVO_ERROR, qarvo_flow_flags_set(worker_, flow_, QARVO_FLOW_FLAG_DECRYPTED));
    EXPECT_EQ(0u, *qarvo_flow_flags_get(worker_, flow_));
    EXPECT_NE(0u, *qarvo_result_flags_get(result) & QARVO_RESULT_CLASSIFIED);
}

TEST_F(TlsApiTest, PlainHttpIsNotTls) {
    const qarvo_result_t* result = Process(Text("GET / HTTP/1.1\r\nHost: www.example.test\r\n\r\n"));
    EXPECT_EQ(Ids{3}, Protocols(result));
}

}  // namespace
