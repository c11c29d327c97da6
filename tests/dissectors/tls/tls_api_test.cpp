// TLS flows through the exported functions, as a host drives them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "dissectors/tls/tls_test_messages.h"
#include "qarvo3.h"

namespace {

using namespace qarvo3::tls::testing;
using Ids = std::vector<std::uint32_t>;

constexpr std::uint32_t kExample = 7;

void IgnoreLog(const qarvo_log_record_t*, void*) {}

// Server names under example.test are one service.
int Match(const char* url, std::uint32_t length, const char*, std::uint32_t, std::uint32_t* id, void*) {
    const std::string_view name(url, length);
    if (!name.ends_with("example.test")) return QARVO_NOT_FOUND;
    *id = kExample;
    return QARVO_OK;
}
int NoServiceId(const char*, void*) { return -1; }
int NoServiceName(std::uint32_t, char*, std::uint32_t, void*) { return -1; }

Ids IdsOf(int (*get)(const qarvo_result_t*, const std::uint32_t**, std::uint32_t*), const qarvo_result_t* result) {
    const std::uint32_t* ids = nullptr;
    std::uint32_t count = 0;
    if (get(result, &ids, &count) != QARVO_OK || ids == nullptr) return {};
    return {ids, ids + count};
}

class TlsApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        logger_ = {IgnoreLog, nullptr, QARVO_LOG_LEVEL_ERROR};
        engine_ = qarvo_engine_create("sig_http1_field_size_limit=18000", &logger_);
        ASSERT_NE(nullptr, engine_);
        ASSERT_EQ(QARVO_OK, qarvo_casb_callbacks_set(engine_, Match, NoServiceId, NoServiceName, nullptr));
        ASSERT_EQ(QARVO_OK, qarvo_engine_signature_enable_byname(engine_, "ssl"));
        ASSERT_EQ(QARVO_OK, qarvo_engine_signature_enable_byname(engine_, "http1"));
        worker_ = qarvo_worker_create(engine_);
        ASSERT_NE(nullptr, worker_);
        qarvo_flow_tuple_t tuple{};
        tuple.client.version = 4;
        tuple.client.address.ipv4 = 0x0a4d0001;
        tuple.client_port = 40000;
        tuple.server.version = 4;
        tuple.server.address.ipv4 = 0x0a4d0002;
        tuple.server_port = 443;
        tuple.protocol = 6;
        flow_ = qarvo_flow_create(worker_, &tuple);
        ASSERT_NE(nullptr, flow_);
    }
    void TearDown() override {
        if (flow_ != nullptr) qarvo_flow_destroy(worker_, flow_);
        if (worker_ != nullptr) qarvo_worker_destroy(worker_);
        qarvo_engine_destroy(engine_);
    }

    const qarvo_result_t* Process(const Bytes& payload, std::uint8_t direction = QARVO_DIRECTION_REQUEST) {
        EXPECT_EQ(QARVO_OK, qarvo_worker_data_set(worker_, payload.data(), static_cast<int>(payload.size()), &now_,
                                                  direction));
        const qarvo_result_t* result = nullptr;
        EXPECT_EQ(QARVO_OK, qarvo_worker_process(worker_, flow_, &result));
        return result;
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
    static Ids Protocols(const qarvo_result_t* r) { return IdsOf(qarvo_result_protocols_get, r); }
    static Ids Services(const qarvo_result_t* r) { return IdsOf(qarvo_result_services_get, r); }

    qarvo_logger_t logger_{};
    timespec_t now_{};
    qarvo_engine_t* engine_ = nullptr;
    qarvo_worker_t* worker_ = nullptr;
    qarvo_flow_t* flow_ = nullptr;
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

TEST_F(TlsApiTest, PlainHttpIsNotTls) {
    const qarvo_result_t* result = Process(Text("GET / HTTP/1.1\r\nHost: www.example.test\r\n\r\n"));
    EXPECT_EQ(Ids{3}, Protocols(result));
}

}  // namespace
