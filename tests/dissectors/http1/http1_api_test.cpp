// HTTP/1.x flows through the exported functions, as a host drives them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "qarvo3.h"
#include "support/api_flow.h"
#include "worker.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using qarvo3::testing::ClientApps;
using qarvo3::testing::Protocols;
using qarvo3::testing::ServerApps;
using qarvo3::testing::Services;

constexpr std::uint32_t kExample = 7;
constexpr std::uint32_t kUpload = 9;
constexpr const char* kChrome =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

// URLs under http://www.example.test/upload are one service, every other address under
// example.test another.
int Match(const char* url, std::uint32_t urlLength, const char*, std::uint32_t, std::uint32_t* id, void*) {
    const std::string_view address(url, urlLength);
    if (address.rfind("http://www.example.test/upload", 0) == 0) return *id = kUpload, QARVO_OK;
    const std::size_t hostEnd = address.find('/', 7);
    const std::string_view host = address.substr(7, hostEnd == std::string_view::npos ? hostEnd : hostEnd - 7);
    if (host.ends_with("example.test")) return *id = kExample, QARVO_OK;
    return QARVO_NOT_FOUND;
}

std::string Request(std::string_view target, std::string_view userAgent) {
    return fmt::format("GET {} HTTP/1.1\r\nHost: www.example.test\r\nUser-Agent: {}\r\nAccept: */*\r\n\r\n", target,
                       userAgent);
}

class Http1ApiTest : public qarvo3::testing::ApiFlowTest {
protected:
    void SetUp() override { Start(Match, {"http1"}, 80); }
};

TEST_F(Http1ApiTest, RequestGivesProtocolServiceAndBrowser) {
    const qarvo_result_t* result = Process(Request("/index.html", kChrome));
    ASSERT_NE(nullptr, result);
    EXPECT_THAT(Protocols(result), ElementsAre(3u));
    EXPECT_THAT(Services(result), ElementsAre(kExample));
    EXPECT_THAT(ClientApps(result), ElementsAre(1u));
    EXPECT_THAT(ServerApps(result), ElementsAre(0u));
    EXPECT_EQ(std::uint64_t{QARVO_RESULT_PROTOCOLS | QARVO_RESULT_SERVICES | QARVO_RESULT_CLIENT_APPS |
                            QARVO_RESULT_SERVER_APPS},
              *qarvo_result_flags_get(result));
    EXPECT_STREQ("chrome", qarvo_app_name_get_byid(engine_, 1));

    result = Process("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", QARVO_DIRECTION_RESPONSE);
    EXPECT_EQ(0u, *qarvo_result_flags_get(result));  // nothing new
    EXPECT_THAT(Protocols(result), ElementsAre(3u));
}

struct AgentCase {
    const char* name;
    std::string userAgent;
    std::uint32_t application;
};
void PrintTo(const AgentCase& c, std::ostream* os) { *os << c.name; }

class Http1ApiAgentTest : public Http1ApiTest, public ::testing::WithParamInterface<AgentCase> {};

TEST_P(Http1ApiAgentTest, UserAgentBecomesTheClientApplication) {
    const qarvo_result_t* result = Process(Request("/", GetParam().userAgent));
    EXPECT_THAT(Protocols(result), ElementsAre(3u));
    EXPECT_THAT(ClientApps(result), ElementsAre(GetParam().application));
}

const AgentCase kAgentCases[] = {
    {"Chrome", kChrome, 1},
    {"Edge", std::string(kChrome) + " Edg/120.0.0.0", 2},
    {"Firefox", "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0", 3},
    {"Opera", std::string(kChrome) + " OPR/106.0.0.0", 4},
    {"Curl", "curl/8.4.0", 0},
};
INSTANTIATE_TEST_SUITE_P(Agents, Http1ApiAgentTest, ::testing::ValuesIn(kAgentCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Http1ApiTest, UrlRuleGivesItsService) {
    const qarvo_result_t* result = Process(Request("/upload/form", "curl/8.4.0"));
    EXPECT_THAT(Services(result), ElementsAre(kUpload));
}

TEST_F(Http1ApiTest, LowerCaseMethodIsNotHttp) {
    const qarvo_result_t* result = Process("get / HTTP/1.1\r\nHost: www.example.test\r\n\r\n");
    EXPECT_THAT(Protocols(result), IsEmpty());
}

TEST_F(Http1ApiTest, LargeFirstRequestIsRecognisedBeforeTheFlowEnds) {
    std::string request = fmt::format("GET / HTTP/1.1\r\nHost: www.example.test\r\nUser-Agent: {}\r\n", kChrome);
    while (request.size() < 16000) request += "X-Pad: " + std::string(990, 'p') + "\r\n";
    request += "\r\n";
    const qarvo_result_t* result = Process(request);
    EXPECT_THAT(Protocols(result), ElementsAre(3u));
    EXPECT_EQ(std::uint64_t{QARVO_RESULT_CLASSIFIED | QARVO_RESULT_OFFLOADED},
              *qarvo_result_flags_get(result) & (QARVO_RESULT_CLASSIFIED | QARVO_RESULT_OFFLOADED));
}

TEST_F(Http1ApiTest, AFirstPayloadPastTheBudgetIsParsedUpToIt) {
    // The headers end within the budget, the body runs past it.
    std::string request = fmt::format(
        "POST /upload HTTP/1.1\r\nHost: www.example.test\r\nUser-Agent: {}\r\nContent-Length: 20000\r\n\r\n", kChrome);
    request += std::string(20000, 'b');
    const qarvo_result_t* result = Process(request);
    EXPECT_THAT(Protocols(result), ElementsAre(3u));
    EXPECT_THAT(Services(result), ElementsAre(kUpload));
    EXPECT_THAT(ClientApps(result), ElementsAre(1u));
    EXPECT_EQ(std::uint64_t{QARVO_RESULT_CLASSIFIED | QARVO_RESULT_OFFLOADED},
              *qarvo_result_flags_get(result) & (QARVO_RESULT_CLASSIFIED | QARVO_RESULT_OFFLOADED));
}

TEST_F(Http1ApiTest, EnablingNeedsTheCloudServiceCallbacks) {
    qarvo_engine_t* engine = qarvo_engine_create("", &logger_);
    ASSERT_NE(nullptr, engine);
    EXPECT_NE(QARVO_OK, qarvo_engine_signature_enable_byname(engine, "http1"));
    ASSERT_EQ(QARVO_OK, qarvo_casb_callbacks_set(engine, Match, NoServiceId, NoServiceName, nullptr));
    EXPECT_EQ(QARVO_OK, qarvo_engine_signature_enable_byname(engine, "http1"));
    qarvo_engine_destroy(engine);
}

}  // namespace

// Once the result is final, the flow holds no parser: LibHTP's connection and transactions are
// freed at the end of the call that finished it, not when the host destroys the flow.
TEST_F(Http1ApiTest, FinishedFlowHoldsNoParser) {
    Process(Request("/index.html", kChrome));
    const qarvo_flow* flow = reinterpret_cast<const qarvo_flow*>(flow_);
    ASSERT_EQ(1u, flow->context.detected.size());
    const qarvo_result_t* result = Process(std::string(11000, 'x'));  // past the byte budget
    EXPECT_EQ(QARVO_RESULT_CLASSIFIED, *qarvo_result_flags_get(result) & QARVO_RESULT_CLASSIFIED);
    EXPECT_TRUE(flow->context.detected.empty());
    EXPECT_TRUE(flow->context.candidates.empty());
    EXPECT_THAT(Protocols(result), ElementsAre(3u));
}
