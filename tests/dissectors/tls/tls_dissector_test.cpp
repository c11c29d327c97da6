#include "dissectors/tls/dissector.h"

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dissectors/tls/tls_test_messages.h"
#include "support/capturing_logger.h"
#include "support/dissector_flow.h"
#include "support/settings_checks.h"

namespace qarvo3::tls {
namespace {

using namespace qarvo3::tls::testing;
using net::Direction;
using qarvo3::testing::DissectorFlow;
using ProtocolList = std::vector<ProtocolId>;
using ServiceList = std::vector<ServiceId>;

// The host's matcher of these tests: names under example.test are service 7, names under
// broken.test make the matcher fail, everything else has no service.
int TestMatcher(const char* url, std::uint32_t url_length, const char*, std::uint32_t, std::uint32_t* id, void*) {
    const std::string_view name(url, url_length);
    if (name.ends_with("broken.test")) return -1;
    if (!name.ends_with("example.test")) return -6;
    *id = 7;
    return 0;
}

class TlsDissectorTest : public ::testing::Test {
protected:
    Dissector& Make(Config config = {}) {
        flow_.reset();
        dissector_ = std::make_unique<Dissector>(config, casb_, logger_);
        flow_ = std::make_unique<DissectorFlow>(*dissector_);
        return *dissector_;
    }

    Result Feed(const Bytes& payload, Direction direction = Direction::Request) {
        if (!dissector_) Make();
        return flow_->Feed(direction, std::span<const std::uint8_t>(payload));
    }

    const ClassificationResult& Classified() const { return flow_->Classification(); }
    ProtocolList Protocols() const { return ProtocolList(Classified().protocols.begin(), Classified().protocols.end()); }
    ServiceList Services() const { return ServiceList(Classified().services.begin(), Classified().services.end()); }
    const ParserContext& Context() const { return flow_->StateAs<ParserContext>(); }

    std::shared_ptr<qarvo3::testing::CapturingLogger> capture_ = std::make_shared<qarvo3::testing::CapturingLogger>(1);
    utils::LoggerPtr logger_ = capture_;
    CasbClassifier::Ptr casb_ = std::make_shared<CasbClassifier>(&TestMatcher, nullptr, logger_);
    std::unique_ptr<Dissector> dissector_;
    std::unique_ptr<DissectorFlow> flow_;
};

const Bytes kClientHelloH2 =
    ClientHelloRecord(Concat({ServerNameExtension("www.example.test"), AlpnExtension({"h2", "http/1.1"})}));
const Bytes kServerHelloH2 = ServerHelloRecord(AlpnExtension({"h2"}));

TEST_F(TlsDissectorTest, ClientHelloClaimsTheFlowWithItsService) {
    EXPECT_EQ(Result::Success, Feed(kClientHelloH2));
    EXPECT_EQ(ProtocolList{10}, Protocols());
    EXPECT_EQ(ServiceList{7}, Services());
    EXPECT_EQ(std::optional<ApplicationId>(0), Classified().server_application);
    EXPECT_EQ(QARVO_RESULT_PROTOCOLS | QARVO_RESULT_SERVICES | QARVO_RESULT_SERVER_APPS, Classified().flags);
    EXPECT_TRUE(capture_->Has(1, "tls dissector detected service with ID 7."));
}

TEST_F(TlsDissectorTest, ClientHelloCutAtEveryByteGivesTheSameResult) {
    for (std::size_t cut = 1; cut < kClientHelloH2.size(); ++cut) {
        SCOPED_TRACE(::testing::Message() << "cut at byte " << cut);
        Make();
        EXPECT_EQ(Result::NeedMoreData, Feed(Bytes(kClientHelloH2.begin(), kClientHelloH2.begin() + cut)));
        EXPECT_TRUE(Protocols().empty());
        EXPECT_EQ(Result::Success, Feed(Bytes(kClientHelloH2.begin() + cut, kClientHelloH2.end())));
        EXPECT_EQ(ProtocolList{10}, Protocols());
        EXPECT_EQ(ServiceList{7}, Services());
    }
}

TEST_F(TlsDissectorTest, ServerSelectionOfH2IsProvisionalAndWrittenOnce) {
    ASSERT_EQ(Result::Success, Feed(kClientHelloH2));
    EXPECT_EQ(Result::Success, Feed(kServerHelloH2, Direction::Response));
    EXPECT_EQ((ProtocolList{10, 4}), Protocols());
    EXPECT_EQ(std::optional<ProtocolId>(4), Classified().provisional_protocol);
    EXPECT_EQ(Result::Success, Feed(kServerHelloH2, Direction::Response));
    EXPECT_EQ((ProtocolList{10, 4}), Protocols());
    EXPECT_EQ(0u, Classified().flags & QARVO_RESULT_PROTOCOLS);
}

TEST_F(TlsDissectorTest, ClientOfferIsWrittenOnlyAfterAServerPayload) {
    ASSERT_EQ(Result::Success, Feed(ClientHelloRecord(AlpnExtension({"http/1.1"}))));
    EXPECT_EQ(Result::Success, Feed(FilledRecord(23, 40)));
    EXPECT_EQ(ProtocolList{10}, Protocols());
    EXPECT_EQ(Result::Success, Feed(ServerHelloRecord({}), Direction::Response));
    EXPECT_EQ((ProtocolList{10, 3}), Protocols());
    EXPECT_EQ(std::optional<ProtocolId>(3), Classified().provisional_protocol);
}

TEST_F(TlsDissectorTest, FlowPickedUpInTheMiddleIsClaimed) {
    EXPECT_EQ(Result::Success, Feed(FilledRecord(23, 300)));
    EXPECT_EQ(ProtocolList{10}, Protocols());
}

TEST_F(TlsDissectorTest, ServerHelloFirstClaimsWithItsAlpn) {
    EXPECT_EQ(Result::Success, Feed(kServerHelloH2, Direction::Response));
    EXPECT_EQ((ProtocolList{10, 4}), Protocols());
    EXPECT_EQ(std::optional<ProtocolId>(4), Classified().provisional_protocol);
}

TEST_F(TlsDissectorTest, UdpOrEmptyPayloadWaits) {
    EXPECT_EQ(Result::NeedMoreData, Feed({}));
    flow_->Tuple().protocol = 17;
    EXPECT_EQ(Result::NeedMoreData, Feed(kClientHelloH2));
    EXPECT_TRUE(Protocols().empty());
}

TEST_F(TlsDissectorTest, NotTlsIsRefused) {
    EXPECT_EQ(Result::NotFound, Feed(Text("GET / HTTP/1.1\r\nHost: www.example.test\r\n\r\n")));
    EXPECT_TRUE(Protocols().empty());
}

// Found values are reported although the payload ends inside a record.
TEST_F(TlsDissectorTest, AlpnReportedFromAPayloadEndingInsideARecord) {
    ASSERT_EQ(Result::Success, Feed(ClientHelloRecord(ServerNameExtension("www.example.test"))));
    const Bytes flight = Record(22, Concat({Handshake(2, ServerHelloBody(Extensions(AlpnExtension({"h2"})))),
                                            Handshake(11, Bytes(3000, 0x5C))}));
    EXPECT_EQ(Result::NeedMoreData, Feed(Bytes(flight.begin(), flight.begin() + 200), Direction::Response));
    EXPECT_EQ((ProtocolList{10, 4}), Protocols());
    EXPECT_EQ(ServiceList{7}, Services());
}

TEST_F(TlsDissectorTest, ServerNameReportedFromAPayloadEndingInsideARecord) {
    ASSERT_EQ(Result::Success, Feed(kServerHelloH2, Direction::Response));
    const Bytes hello =
        ClientHelloRecord(Concat({ServerNameExtension("www.example.test"), Extension(21, Bytes(900, 0))}));
    EXPECT_EQ(Result::NeedMoreData, Feed(Bytes(hello.begin(), hello.begin() + 200)));
    EXPECT_EQ(ServiceList{7}, Services());
}

struct BudgetCase {
    std::string name;
    std::vector<std::size_t> record_lengths;  // payloads after the claim, one record each
    std::vector<Result> results;
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class TlsBudgetTest : public TlsDissectorTest, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(TlsBudgetTest, FollowsTheFlowForABoundedNumberOfBytes) {
    ASSERT_EQ(Result::Success, Feed(kClientHelloH2));
    std::vector<Result> results;
    for (std::size_t length : GetParam().record_lengths) results.push_back(Feed(FilledRecord(23, length - 5)));
    EXPECT_EQ(GetParam().results, results);
    EXPECT_EQ(ProtocolList{10}, Protocols());
}

INSTANTIATE_TEST_SUITE_P(
    Tls, TlsBudgetTest,
    ::testing::Values(BudgetCase{"CrossingTheMarkFinishes", {3000, 2000, 200},
                                 {Result::Success, Result::Success, Result::Finished}},
                      BudgetCase{"ExactlyAtTheMarkIsParsed", {3000, 2120, 6},
                                 {Result::Success, Result::Success, Result::Finished}},
                      BudgetCase{"OneLargePayload", {5121}, {Result::Finished}}),
    [](const auto& p) { return p.param.name; });

TEST_F(TlsDissectorTest, SkipMalformedClaimsAMalformedHello) {
    Make(Config{16385, true});
    EXPECT_EQ(Result::Success, Feed(ClientHelloRecord({}, HelloOptions{32, 0})));
    EXPECT_EQ(ProtocolList{10}, Protocols());
}

TEST_F(TlsDissectorTest, MalformedHelloIsMalformedByDefault) {
    EXPECT_EQ(Result::Malformed, Feed(ClientHelloRecord({}, HelloOptions{32, 0})));
    EXPECT_TRUE(Protocols().empty());
}

// A failing matcher must not undo the claim: the layer stays, with its server name, and the
// failure is answered the same on a later payload.
TEST_F(TlsDissectorTest, MatcherFailureKeepsTheClaim) {
    EXPECT_EQ(Result::Success, Feed(ClientHelloRecord(ServerNameExtension("www.broken.test"))));
    EXPECT_EQ(ProtocolList{10}, Protocols());
    EXPECT_TRUE(Services().empty());
    EXPECT_EQ("www.broken.test", Context().server_name);
    EXPECT_TRUE(capture_->Has(4, "Failed to classify Sni [www.broken.test] by CASB (error [-1])."));
    EXPECT_EQ(Result::Success, Feed(FilledRecord(23, 40)));
    EXPECT_EQ(ProtocolList{10}, Protocols());
}

TEST_F(TlsDissectorTest, SecondServerNameReplacesTheFirst) {
    ASSERT_EQ(Result::Success, Feed(ClientHelloRecord(ServerNameExtension("www.other.test"))));
    EXPECT_TRUE(Services().empty());
    EXPECT_EQ(Result::Success, Feed(ClientHelloRecord(ServerNameExtension("www.example.test"))));
    EXPECT_EQ(ServiceList{7}, Services());
}

struct CapturedFlowCase {
    std::string name;
    ProtocolList protocols;
};

void PrintTo(const CapturedFlowCase& c, std::ostream* os) { *os << c.name; }

class TlsCapturedFlowTest : public TlsDissectorTest, public ::testing::WithParamInterface<CapturedFlowCase> {};

// The real flows, client and server payloads interleaved at the segment sizes of the wire.
TEST_P(TlsCapturedFlowTest, ReportsProtocolsAndService) {
    const Bytes client = Captured(GetParam().name + "_client");
    const Bytes server = Captured(GetParam().name + "_server");
    ASSERT_FALSE(client.empty());
    ASSERT_FALSE(server.empty());
    constexpr std::size_t kSegment = 1448;
    std::size_t c = 0;
    std::size_t s = 0;
    while (c < client.size() || s < server.size()) {
        for (const auto& [bytes, offset, direction] :
             {std::tuple(&client, &c, Direction::Request), std::tuple(&server, &s, Direction::Response)}) {
            if (*offset >= bytes->size()) continue;
            const std::size_t n = std::min(kSegment, bytes->size() - *offset);
            const Result r = Feed(Bytes(bytes->begin() + *offset, bytes->begin() + *offset + n), direction);
            EXPECT_TRUE(r == Result::Success || r == Result::NeedMoreData || r == Result::Finished) << ResultName(r);
            *offset += n;
        }
    }
    EXPECT_EQ(GetParam().protocols, Protocols());
    EXPECT_EQ(ServiceList{7}, Services());
}

INSTANTIATE_TEST_SUITE_P(Tls, TlsCapturedFlowTest,
                         ::testing::Values(CapturedFlowCase{"tls12", {10, 4}}, CapturedFlowCase{"tls13", {10, 4}},
                                           CapturedFlowCase{"curl", {10}}),
                         [](const auto& p) { return p.param.name; });

TEST_F(TlsDissectorTest, RequiresAServiceClassifier) {
    try {
        Dissector dissector(Config{}, nullptr, logger_);
        FAIL() << "created without a service classifier";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Service classifier is not set for ssl dissector.", e.what());
    }
    EXPECT_TRUE(capture_->Has(4, "Service classifier is not set for ssl dissector."));
}

TEST_F(TlsDissectorTest, CreationAndPorts) {
    const Dissector& dissector = Make();
    EXPECT_EQ(std::vector<std::uint16_t>{443}, dissector.GetSignature().ports);
    EXPECT_TRUE(capture_->Has(1, "ssl dissector was created."));
}

// The malformed switch comes first: the limit's first read shows that setting it left the limit alone.
TEST_F(TlsDissectorTest, SettingsFollowTheCommonRules) {
    const std::string limit = "ssl_buffer_size_limit";
    qarvo3::testing::ExpectSettings(
        Make(),
        {.logger = capture_.get(),
         .settings = {{"ssl_skip_malformed_packet",
                       {},
                       {{true, "tls dissector parameter '[ssl_skip_malformed_packet]' was set to [true]."}},
                       false},
                      {limit,
                       {{std::uint64_t{0}, "Failed to get tls dissector parameter '[" + limit + "]'. Invalid size [0]."},
                        {std::uint64_t{65536},
                         "Failed to get tls dissector parameter '[" + limit + "]'. Invalid size [65536]."},
                        {100, "Failed to get tls dissector parameter '[" + limit + "]'. Parameter type mismatch."}},
                       {{std::uint64_t{65535}, "tls dissector parameter '[" + limit + "]' was set to [65535]."}},
                       std::uint64_t{16385}}},
         .missing = {{"SSL_buffer_size_limit", "",
                      "Failed to set tls dissector parameter '[SSL_buffer_size_limit]'. Parameter not found.",
                      std::uint64_t{1}},
                     {"ssl_buffer_size", "Failed to get tls dissector parameter '[ssl_buffer_size]'. Parameter not found."}},
         .attributes = qarvo3::testing::MissingAttributes{{"", "anything"},
                                                           "tls dissector does not have supported attributes yet."}});
}

}  // namespace
}  // namespace qarvo3::tls
