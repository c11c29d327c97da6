#include "dissectors/http1/dissector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dissectors/http1/parser_context.h"
#include "support/bytes.h"
#include "support/capturing_logger.h"
#include "support/cut_checks.h"
#include "support/dissector_flow.h"
#include "support/settings_checks.h"
#include "tests/http_parsers/compression.h"

namespace qarvo3::http1 {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using qarvo3::testing::AsData;
using qarvo3::testing::CapturingLogger;
using qarvo3::testing::DissectorFlow;

constexpr const char* kChrome =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
constexpr const char* kFirefox = "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0";

constexpr ServiceId kExample = 7;   // hosts under example.test
constexpr ServiceId kVideo = 9;     // URLs under http://www.video.test/watch
constexpr ServiceId kReferrer = 11; // the referer http://ref.test/...

// The host's matcher: remembers every question (address, referer domain).
struct Matcher {
    std::vector<std::pair<std::string, std::string>> calls;

    static int Match(const char* url, std::uint32_t urlLength, const char* domain, std::uint32_t domainLength,
                     std::uint32_t* id, void* self) {
        const std::string address(url, urlLength);
        static_cast<Matcher*>(self)->calls.emplace_back(address, domain ? std::string(domain, domainLength) : "");
        if (address.find("fail.test") != std::string::npos) return -1;
        if (address.rfind("http://www.video.test/watch", 0) == 0) return *id = kVideo, 0;
        if (address.rfind("http://ref.test/", 0) == 0) return *id = kReferrer, 0;
        if (address.rfind("http://", 0) != 0) return -6;  // such as an asterisk target
        const std::size_t hostEnd = address.find('/', 7);
        const std::string host = address.substr(7, hostEnd == std::string::npos ? std::string::npos : hostEnd - 7);
        if (host.ends_with("example.test")) return *id = kExample, 0;
        return -6;
    }
};

std::string Get(std::string_view target, std::string_view host, std::string_view extra = "") {
    return fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\n{}\r\n", target, host, extra);
}

class Http1DissectorTest : public ::testing::Test {
protected:
    Http1DissectorTest()
        : logger_(std::make_shared<CapturingLogger>(1)),
          casb_(std::make_shared<CasbClassifier>(&Matcher::Match, &matcher_, logger_)),
          dissector_(kDefaultFieldSizeLimit, casb_, logger_),
          flow_(dissector_),
          result_(flow_.MutableResult()) {}

    Result Dissect(std::string_view payload, net::Direction direction = net::Direction::Request) {
        return flow_.Feed(direction, payload);
    }
    static std::vector<ServiceId> ServicesOf(const DissectorFlow& flow) {
        return {flow.Classification().services.begin(), flow.Classification().services.end()};
    }
    std::vector<ProtocolId> Protocols() const { return {result_.protocols.begin(), result_.protocols.end()}; }
    std::vector<ServiceId> Services() const { return ServicesOf(flow_); }
    bool AnyMessageContains(std::string_view text) const {
        return logger_->Any([&](const auto& r) { return r.message.find(text) != std::string::npos; });
    }
    bool LoggedAt(unsigned level) const {
        return logger_->Any([&](const auto& r) { return r.level == level; });
    }

    std::shared_ptr<CapturingLogger> logger_;
    Matcher matcher_;
    CasbClassifier::Ptr casb_;
    Dissector dissector_;
    DissectorFlow flow_;
    ClassificationResult& result_;  // the flow's
};

TEST_F(Http1DissectorTest, CreationAndPorts) {
    EXPECT_EQ((std::vector<std::uint16_t>{80, 443, 8080}), dissector_.GetSignature().ports);
    EXPECT_TRUE(logger_->Has(1, "http1 dissector was created (fieldSizeLimit=18000)."));
}

struct PrefilterCase {
    const char* name;
    std::string payload;
    bool selected;
};
void PrintTo(const PrefilterCase& c, std::ostream* os) { *os << c.name; }

class RequestPatternTest : public ::testing::TestWithParam<PrefilterCase> {};

// The content pattern the prefilter compiles: only an upper-case method, then a space or a tab.
TEST_P(RequestPatternTest, SelectsRequestsOnly) {
    auto casb = std::make_shared<CasbClassifier>(&Matcher::Match, nullptr, nullptr);
    const Dissector dissector(kDefaultFieldSizeLimit, casb, nullptr);
    const auto& patterns = dissector.GetSignature().patterns;
    ASSERT_EQ(1u, patterns.size());
    EXPECT_EQ(net::Direction::Request, patterns[0].direction);
    EXPECT_EQ(PatternKey{kIpProtocolTcp}, patterns[0].key);
    HyperscanBuilder builder;
    builder.AddPattern({patterns[0].expression, 1});
    builder.Build();
    HyperscanScanner scanner(builder.GetDatabase(), nullptr);
    Scratch scratch;
    scanner.AllocateScratch(scratch.hyperscan);
    bool matched = false;
    HyperscanScanner::Handler handler = [&matched](std::uint32_t) { return matched = true, 0; };
    ASSERT_EQ(Result::Success, scanner.Scan(AsData(GetParam().payload), scratch.hyperscan, handler));
    EXPECT_EQ(GetParam().selected, matched);
}

const PrefilterCase kPrefilterCases[] = {
    {"Get", "GET / HTTP/1.1\r\n", true},
    {"OptionsWithTab", "OPTIONS\t* HTTP/1.1\r\n", true},
    {"UpdateRedirectRef", "UPDATEREDIRECTREF /x HTTP/1.1\r\n", true},
    {"VersionControl", "VERSION-CONTROL /x HTTP/1.1\r\n", true},
    {"LowerCase", "get / HTTP/1.1\r\n", false},
    {"NoSeparator", "GET/ HTTP/1.1\r\n", false},
    {"NotAtTheStart", " GET / HTTP/1.1\r\n", false},
    {"Response", "HTTP/1.1 200 OK\r\n", false},
    {"UnknownMethod", "BREW /pot HTTP/1.1\r\n", false},
};
INSTANTIATE_TEST_SUITE_P(Payloads, RequestPatternTest, ::testing::ValuesIn(kPrefilterCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Http1DissectorConstructionTest, RefusesToExistWithoutServiceClassifier) {
    auto logger = std::make_shared<CapturingLogger>();
    try {
        Dissector dissector(kDefaultFieldSizeLimit, nullptr, logger);
        FAIL() << "constructed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Service classifier is not set for http1 dissector.", e.what());
    }
    EXPECT_TRUE(logger->Has(4, "Service classifier is not set for http1 dissector."));
}

TEST_F(Http1DissectorTest, FirstRequestClaimsAndClassifiesTheFlow) {
    EXPECT_EQ(Result::Success, Dissect(Get("/index.html", "www.example.test", fmt::format("User-Agent: {}\r\n", kChrome))));
    EXPECT_EQ((std::vector<ProtocolId>{3}), Protocols());
    EXPECT_EQ((std::vector<ServiceId>{kExample}), Services());
    EXPECT_EQ(1u, result_.client_application.value());
    EXPECT_EQ(0u, result_.server_application.value());
    EXPECT_EQ(0x1u | 0x2u | 0x4u | 0x8u, result_.flags);
    EXPECT_THAT(matcher_.calls, ElementsAre(Pair("http://www.example.test/index.html", "")));
    EXPECT_TRUE(logger_->Has(1, "http1 dissector detected service with ID 7."));
    EXPECT_TRUE(logger_->Has(1, "http1 dissector detected browser Chrome."));

    result_.flags = 0;
    EXPECT_EQ(Result::Success, Dissect("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", net::Direction::Response));
    EXPECT_EQ((std::vector<ProtocolId>{3}), Protocols());  // reported once
    EXPECT_EQ(0u, result_.flags);
}

TEST_F(Http1DissectorTest, AbsoluteTargetIsClassifiedWithTheHostOfTheRequestLine) {
    EXPECT_EQ(Result::Success, Dissect("GET http://www.video.test/watch?v=1 HTTP/1.1\r\nHost: other.test\r\n\r\n"));
    EXPECT_THAT(matcher_.calls, ElementsAre(Pair("http://www.video.test/watch?v=1", "")));
    EXPECT_EQ((std::vector<ServiceId>{kVideo}), Services());
}

TEST_F(Http1DissectorTest, RefererAloneIsAskedWhenTheRequestHasNoService) {
    EXPECT_EQ(Result::Success, Dissect(Get("/", "plain.test", "Referer: http://ref.test/page\r\n")));
    EXPECT_THAT(matcher_.calls, ElementsAre(Pair("http://plain.test/", ""), Pair("http://plain.test/", "ref.test"),
                                            Pair("http://ref.test/page", "")));
    EXPECT_EQ((std::vector<ServiceId>{kReferrer}), Services());
}

// A second request in the same payload starts with nothing of the first one.
TEST_F(Http1DissectorTest, PipelinedRequestIsNeverClassifiedWithThePreviousHostOrReferer) {
    EXPECT_EQ(Result::Success, Dissect(Get("/a", "www.example.test", "Referer: http://x.test/r\r\n") +
                                       Get("/b", "other.test")));
    EXPECT_THAT(matcher_.calls, ElementsAre(Pair("http://www.example.test/a", ""),
                                            Pair("http://www.example.test/a", "x.test"),
                                            Pair("http://other.test/b", "")));
    EXPECT_EQ((std::vector<ServiceId>{kExample}), Services());
}

// Request 2's line arrives with the end of request 1, its Host in the next payload: releasing
// request 1 must not forget request 2's URI.
TEST_F(Http1DissectorTest, PipelinedRequestCutAfterItsLineIsStillClassified) {
    ASSERT_EQ(Result::Success, Dissect(Get("/a", "plain.test") + "GET /watch?v=1 HTTP/1.1\r\n"));
    EXPECT_TRUE(Services().empty());
    EXPECT_EQ(Result::Success, Dissect("Host: www.video.test\r\n\r\n"));
    EXPECT_THAT(matcher_.calls, ElementsAre(Pair("http://plain.test/a", ""), Pair("http://www.video.test/watch?v=1", "")));
    EXPECT_EQ((std::vector<ServiceId>{kVideo}), Services());
}

// More headers than LibHTP takes: the request line parsed, so the flow is HTTP/1.x, and the
// limit only ends the parsing.
TEST_F(Http1DissectorTest, TooManyHeadersAfterARequestLineStillMakeTheFlowHttp1) {
    std::string request = "GET /many HTTP/1.1\r\nHost: www.example.test\r\n";
    for (int i = 0; i < 1100; ++i) request += "X" + std::to_string(i) + ": 1\r\n";
    request += "\r\n";
    ASSERT_LT(request.size(), kByteBudget);
    EXPECT_EQ(Result::Finished, Dissect(request));
    EXPECT_EQ((std::vector<ProtocolId>{3}), Protocols());
    EXPECT_TRUE(result_.IsFinal());  // the Host header beyond the limit was never reached
    EXPECT_FALSE(AnyMessageContains("http1 dissector failed to parse data"));
}

TEST_F(Http1DissectorTest, SameServiceAgainChangesNothing) {
    EXPECT_EQ(Result::Success, Dissect(Get("/1", "a.example.test")));
    result_.flags = 0;
    logger_->Clear();
    EXPECT_EQ(Result::Success, Dissect(Get("/2", "b.example.test")));
    EXPECT_EQ((std::vector<ServiceId>{kExample}), Services());
    EXPECT_EQ(0u, result_.flags & ClassificationResult::kServicesChanged);
    EXPECT_FALSE(AnyMessageContains("detected service"));
}

TEST_F(Http1DissectorTest, MatcherErrorChangesNothing) {
    EXPECT_EQ(Result::Success, Dissect(Get("/", "fail.test")));
    EXPECT_TRUE(Services().empty());
    EXPECT_TRUE(LoggedAt(4));  // the classifier's own message
}

struct AgentsCase {
    const char* name;
    std::vector<std::string> userAgents;  // one request each; "" for a request without the header
    ApplicationId expected;
};
void PrintTo(const AgentsCase& c, std::ostream* os) { *os << c.name; }

class UserAgentSequenceTest : public Http1DissectorTest, public ::testing::WithParamInterface<AgentsCase> {};

TEST_P(UserAgentSequenceTest, FirstBrowserOfTheFlowIsKept) {
    for (const std::string& agent : GetParam().userAgents) {
        const std::string header = agent.empty() ? "" : "User-Agent: " + agent + "\r\n";
        ASSERT_EQ(Result::Success, Dissect(Get("/", "h.test", header)));
    }
    EXPECT_EQ(GetParam().expected, result_.client_application.value());
}

const AgentsCase kAgentsCases[] = {
    {"NoUserAgent", {""}, 0},
    {"ChromeThenFirefox", {kChrome, kFirefox}, 1},
    {"CurlThenFirefox", {"curl/8.4.0", kFirefox}, 3},
    {"NoneThenChrome", {"", kChrome}, 1},
};
INSTANTIATE_TEST_SUITE_P(Flows, UserAgentSequenceTest, ::testing::ValuesIn(kAgentsCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Http1DissectorTest, ByteBudgetEndsTheFlowWithoutParsingBeyondIt) {
    std::string first = "GET / HTTP/1.1\r\nHost: www.example.test\r\nX-Pad: ";
    first += std::string(6000 - first.size() - 2, 'p') + "\r\n";
    std::string second = fmt::format("User-Agent: {}\r\nX-Pad2: ", kChrome);
    second += std::string(4240 - second.size() - 3, 'q') + "\r\n\r";
    ASSERT_EQ(6000u, first.size());
    ASSERT_EQ(4240u, second.size());
    EXPECT_EQ(Result::Success, Dissect(first));
    EXPECT_EQ(Result::Success, Dissect(second));
    EXPECT_FALSE(result_.client_application.has_value());  // the headers are not complete yet
    EXPECT_EQ(Result::Finished, Dissect("\n"));               // would complete them, if it were parsed
    EXPECT_EQ(0u, result_.client_application.value());
    EXPECT_EQ((std::vector<ProtocolId>{3}), Protocols());
    EXPECT_EQ(ClassificationResult::kClassified | ClassificationResult::kOffloaded,
              result_.flags & (ClassificationResult::kClassified | ClassificationResult::kOffloaded));
}

// A first payload larger than the budget is parsed up to it before the flow ends.
TEST_F(Http1DissectorTest, LargeFirstRequestIsStillRecognised) {
    std::string request = fmt::format("GET /big HTTP/1.1\r\nHost: www.example.test\r\nUser-Agent: {}\r\n", kChrome);
    for (int i = 0; i < 20; ++i) request += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'p') + "\r\n";
    request += "\r\n";
    // Parsed up to the budget: the request is HTTP, its header block is not complete there.
    EXPECT_EQ(Result::Finished, Dissect(request));
    EXPECT_EQ((std::vector<ProtocolId>{3}), Protocols());
    EXPECT_TRUE(result_.IsFinal());
}

TEST_F(Http1DissectorTest, ProvisionalProtocolIsConfirmedWithoutChangeFlag) {
    result_.AddProvisionalProtocol(3);
    result_.flags = 0;
    EXPECT_EQ(Result::Success, Dissect(Get("/", "h.test")));
    EXPECT_EQ((std::vector<ProtocolId>{3}), Protocols());
    EXPECT_FALSE(result_.provisional_protocol.has_value());
    EXPECT_EQ(0u, result_.flags & ClassificationResult::kProtocolsChanged);
    EXPECT_EQ(0u, result_.server_application.value());
}

// After "101 Switching Protocols" the connection speaks another protocol: the flow stays
// HTTP/1.x and is finished, without an error.
struct SwitchCase {
    const char* name;
    std::string request;
    std::string response;
};
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class ProtocolSwitchTest : public Http1DissectorTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(ProtocolSwitchTest, FinishesAsHttp1WithoutAnError) {
    ASSERT_EQ(Result::Success, Dissect(GetParam().request));
    EXPECT_EQ(Result::Finished, Dissect(GetParam().response, net::Direction::Response));
    EXPECT_EQ((std::vector<ProtocolId>{3}), Protocols());
    EXPECT_TRUE(result_.IsFinal());
    EXPECT_TRUE(logger_->Has(1, "http1 dissector detected stream tunnel."));
    EXPECT_FALSE(LoggedAt(4));
}

INSTANTIATE_TEST_SUITE_P(
    Upgrades, ProtocolSwitchTest,
    ::testing::Values(
        SwitchCase{"WebSocket",
                   Get("/chat", "h.test",
                       "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\n"),
                   "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n\x81\x05hello"},
        SwitchCase{"H2c",
                   Get("/", "h.test", "Connection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\nHTTP2-Settings: AAMAAABkAAQCAAAAAAIAAAAA\r\n"),
                   "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n"
                   "\x00\x00\x00\x04\x00\x00\x00\x00\x00"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Http1DissectorTest, ParseFailureIsReported) {
    ASSERT_EQ(Result::Success, Dissect("POST / HTTP/1.1\r\nHost: h.test\r\nTransfer-Encoding: chunked\r\n\r\n"));
    EXPECT_EQ(Result::Failed, Dissect("zz\r\nbody\r\n"));
    EXPECT_TRUE(logger_->Has(4, "http1 dissector failed to parse data (result=Failed)."));
}

// A body that cannot be inflated does not cost the connection: the next request is classified.
TEST_F(Http1DissectorTest, CorruptCompressedBodyDoesNotStopTheFlow) {
    ASSERT_EQ(Result::Success, Dissect(Get("/", "plain.test")));
    const std::string garbage(64, 'g');
    ASSERT_EQ(Result::Success, Dissect("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 64\r\n\r\n" + garbage,
                                       net::Direction::Response));
    EXPECT_EQ(Result::Success, Dissect(Get("/watch?v=2", "www.video.test")));
    EXPECT_EQ((std::vector<ServiceId>{kVideo}), Services());
    EXPECT_FALSE(AnyMessageContains("Inflation"));  // nothing here reads bodies: none is inflated
}

TEST_F(Http1DissectorTest, TransactionsAreReleasedAsTheFlowGoesOn) {
    const std::string body = qarvo3::testing::Compress(qarvo3::testing::SampleText(3000), qarvo3::testing::Wrapper::Gzip);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(Result::Success, Dissect(Get("/r" + std::to_string(i), "www.example.test", "Referer: http://r.test/\r\n")));
        ASSERT_EQ(Result::Success,
                  Dissect(fmt::format("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: {}\r\n\r\n{}",
                                      body.size(), body),
                          net::Direction::Response));
    }
    EXPECT_FALSE(LoggedAt(4));
    EXPECT_FALSE(AnyMessageContains("extracted body"));  // bodies are neither reported nor inflated
}

// A flow with one request never sends another payload: what its exchange completed is released
// by the call that completed it, not by a next call.
TEST_F(Http1DissectorTest, CompletedTransactionIsReleasedByTheCallThatCompletedIt) {
    ParserContext* context = std::get_if<ParserContext>(&flow_.Context());
    ASSERT_NE(nullptr, context);
    FlowParser& parsing = *context->parsing;
    ASSERT_EQ(Result::Success, Dissect(Get("/index.html", "www.example.test", "Referer: http://ref.test/a\r\n")));
    parsing.buffers.AddMatchValue(0, {1, 2, 3});  // the transaction's record in the holder
    ASSERT_EQ(1u, parsing.buffers.GetMatchValues(0).size());

    ASSERT_EQ(Result::Success, Dissect("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", net::Direction::Response));
    EXPECT_TRUE(parsing.parser.GetCompletedTransactions().empty());  // LibHTP's transaction destroyed
    EXPECT_TRUE(parsing.buffers.GetMatchValues(0).empty());          // and its saved texts
    EXPECT_TRUE(context->uri.empty());
    EXPECT_TRUE(context->host.empty());
    EXPECT_TRUE(context->referer.empty());
    EXPECT_FALSE(context->request.has_value());
    EXPECT_EQ((std::vector<ServiceId>{kExample}), Services());
    EXPECT_FALSE(LoggedAt(4));
}

// Messages never carry a URI's user information, and network text cannot forge a log line.
TEST_F(Http1DissectorTest, MessagesHideUserInformationAndEscapeControls) {
    ASSERT_EQ(Result::Success, Dissect("GET http://user:secret@www.example.test/p HTTP/1.1\r\nHost: www.example.test\r\n"
                                       "Referer: http://me:hunter2@ref.test/\r\nUser-Agent: evil\x1b[2J {} agent\r\n\r\n"));
    EXPECT_FALSE(AnyMessageContains("secret"));
    EXPECT_FALSE(AnyMessageContains("hunter2"));
    EXPECT_TRUE(logger_->Has(1, "http1 dissector extracted uri 'http://www.example.test/p'."));
    EXPECT_TRUE(logger_->Has(1, "http1 dissector extracted referer 'http://ref.test/'."));
    EXPECT_TRUE(logger_->Has(1, "http1 dissector extracted user agent 'evil\\x1b[2J {} agent'."));
    for (const std::string& m : logger_->Messages())
        for (const char c : m) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << m;
}

// Keys match exactly: a key that differs in case, length or a blank is not found.
qarvo3::testing::MissingSetting MissingKey(const std::string& key) {
    return {key, fmt::format("Failed to get http1 dissector parameter '{}'. Parameter not found.", key),
            fmt::format("Failed to set http1 dissector parameter '{}'. Parameter not found.", key), std::uint64_t{1}};
}

TEST_F(Http1DissectorTest, ConfigurationParameter) {
    const std::string key = "http1_field_size_limit";
    qarvo3::testing::ExpectSettings(
        dissector_,
        {.logger = logger_.get(),
         .settings = {{key,
                       {{5000, "Failed to get http1 dissector parameter '" + key + "'. Parameter type mismatch."}},
                       {{std::uint64_t{5000}, "http1 dissector parameter '" + key + "' was set to 5000."}},
                       std::uint64_t{18000}}},
         .missing = {MissingKey("HTTP1_FIELD_SIZE_LIMIT"), MissingKey("http1_field_size"),
                     MissingKey("http1_field_size_limit ")}});
}

// Flows keep the limit they started with; new flows get the new one.
TEST_F(Http1DissectorTest, NewLimitAppliesToNewFlowsOnly) {
    ASSERT_EQ(Result::Success, dissector_.SetConfigParameter("http1_field_size_limit", std::uint64_t{5000}));
    DissectorFlow newer(dissector_);
    const std::string head = "GET / HTTP/1.1\r\nHost: h.test\r\nX-Long: " + std::string(3000, 'a');
    const std::string tail = std::string(3000, 'a') + "\r\n\r\n";
    EXPECT_EQ(Result::Success, Dissect(head));
    EXPECT_EQ(Result::Success, Dissect(tail));
    EXPECT_EQ(Result::Success, newer.Feed(net::Direction::Request, head));
    EXPECT_EQ(Result::Failed, newer.Feed(net::Direction::Request, tail));
}

TEST_F(Http1DissectorTest, AttributesAreNotSupported) {
    for (const std::string_view name : {"", "anything"}) {
        EXPECT_EQ(Result::NotFound, dissector_.AttributeRegister(name));
        EXPECT_EQ(Result::NotFound, dissector_.AttributeDeregister(name));
    }
    EXPECT_TRUE(logger_->Has(4, "http1 dissector does not have supported attributes yet."));
}

TEST_F(Http1DissectorTest, ContextMovesWithItsParser) {
    ASSERT_EQ(Result::Success, Dissect("GET / HTTP/1.1\r\nHost: www.exa"));
    DissectorFlow moved(dissector_);
    moved.Context() = std::move(flow_.Context());
    flow_.Context() = dissector_.CreateParserContext();
    EXPECT_EQ(Result::Success, moved.Feed(net::Direction::Request, "mple.test\r\n\r\n"));
    EXPECT_EQ((std::vector<ServiceId>{kExample}), ServicesOf(moved));
}

// A keep-alive exchange as curl and nginx make it: where the segments are cut changes nothing.
TEST_F(Http1DissectorTest, SameOutcomeAtEveryCutAndByteByByte) {
    const qarvo3::testing::Exchange exchange = {
        {net::Direction::Request,
         "GET /index.html HTTP/1.1\r\nHost: www.example.test\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n"},
        {net::Direction::Response,
         "HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nDate: Fri, 01 Jan 2027 09:00:00 GMT\r\n"
         "Content-Type: text/html\r\nContent-Length: 13\r\nConnection: keep-alive\r\nAccept-Ranges: bytes\r\n\r\n"
         "<html></html>"},
        {net::Direction::Request,
         fmt::format("GET /watch?v=7 HTTP/1.1\r\nHost: www.video.test\r\nUser-Agent: {}\r\n"
                     "Referer: http://ref.test/page\r\n\r\n",
                     kFirefox)},
        {net::Direction::Response, "HTTP/1.1 404 Not Found\r\nServer: nginx/1.22.1\r\nContent-Length: 0\r\n\r\n"},
    };
    const qarvo3::testing::Outcome whole = qarvo3::testing::RunExchange(dissector_, exchange);
    EXPECT_EQ(Result::Success, whole.last);
    EXPECT_EQ((std::vector<ProtocolId>{3}), whole.protocols);
    EXPECT_EQ((std::vector<ServiceId>{kVideo}), whole.services);
    EXPECT_EQ(std::optional<ApplicationId>(3), whole.client_application);
    qarvo3::testing::ExpectSameAtEveryCut(dissector_, exchange);
    qarvo3::testing::ExpectSameByteByByte(dissector_, exchange);
}


// What the dissector reports of a request (the host's questions, and the URI, host and referer
// it extracted) must not depend on how LibHTP is asked to parse it, nor on where the payloads
// are cut: the URI, host and referer views live across payloads.
struct TargetCase {
    const char* name;
    std::vector<std::string> requests;  // each one payload, a response with no body after each
    std::vector<std::string> reported;  // the host's questions ("address | referer domain") and the extracted texts
};
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class RequestTargetTest : public ::testing::TestWithParam<TargetCase> {
protected:
    // Each payload whole, or one byte at a time.
    static std::vector<std::string> Reported(const TargetCase& c, bool byteByByte) {
        const auto logger = std::make_shared<CapturingLogger>(1);
        Matcher matcher;
        const Dissector dissector(kDefaultFieldSizeLimit, std::make_shared<CasbClassifier>(&Matcher::Match, &matcher, logger),
                                  logger);
        DissectorFlow flow(dissector);
        // False once the dissector's answer ends its part in the flow.
        const auto feed = [&](net::Direction direction, const std::string& payload) {
            if (!byteByByte) return !qarvo3::testing::EndsDissection(flow.Feed(direction, payload));
            for (const char byte : payload)
                if (qarvo3::testing::EndsDissection(flow.Feed(direction, std::string_view(&byte, 1)))) return false;
            return true;
        };
        std::vector<std::string> reported;
        for (const std::string& request : c.requests) {
            if (!feed(net::Direction::Request, request) ||
                !feed(net::Direction::Response, "HTTP/1.1 204 No Content\r\n\r\n")) {
                reported.push_back(fmt::format("ended {}", ResultName(flow.Last())));
                break;
            }
        }
        for (const auto& [address, domain] : matcher.calls) reported.push_back(address + " | " + domain);
        for (const std::string& message : logger->Messages())
            if (message.find(" extracted ") != std::string::npos) reported.push_back(message);
        return reported;
    }
};

TEST_P(RequestTargetTest, ReportsTheSameWholeAndByteByByte) {
    EXPECT_EQ(GetParam().reported, Reported(GetParam(), false));
    EXPECT_EQ(GetParam().reported, Reported(GetParam(), true));
}

std::string Uri(std::string_view uri) { return fmt::format("http1 dissector extracted uri '{}'.", uri); }
std::string Hostname(std::string_view host) { return fmt::format("http1 dissector extracted hostname '{}'.", host); }
std::string Referer(std::string_view referer) { return fmt::format("http1 dissector extracted referer '{}'.", referer); }
const std::string kNoAgent = "http1 dissector extracted user agent 'unk'.";

const TargetCase kTargetCases[] = {
    {"EncodedSlashAndBackslash",
     {"GET /a%2Fb\\c HTTP/1.1\r\nHost: www.example.test\r\n\r\n"},
     {"http://www.example.test/a/b/c | ", Uri("/a/b/c"), Hostname("www.example.test"), kNoAgent}},
    {"DotSegmentsAndDoubleSlashes",
     {"GET /x/./y/../z//w HTTP/1.1\r\nHost: www.example.test\r\n\r\n"},
     {"http://www.example.test/x/z/w | ", Uri("/x/z/w"), Hostname("www.example.test"), kNoAgent}},
    {"PercentUEncoding",
     {"GET /%u0041b%41 HTTP/1.1\r\nHost: www.example.test\r\n\r\n"},
     {"http://www.example.test/AbA | ", Uri("/AbA"), Hostname("www.example.test"), kNoAgent}},
    {"QueryAndFragment",
     {"GET /p?q=a%20b&r=%2F#frag HTTP/1.1\r\nHost: www.example.test\r\n\r\n"},
     {"http://www.example.test/p?q=a b&r=/#frag | ", Uri("/p?q=a b&r=/#frag"), Hostname("www.example.test"), kNoAgent}},
    {"AbsoluteWithUserAndPort",
     {"GET http://User:Pw@WWW.Example.Test:8080/x?y=1 HTTP/1.1\r\nHost: other.test\r\n\r\n"},
     {"http://User:Pw@www.example.test:8080/x?y=1 | ", Uri("http://www.example.test:8080/x?y=1"),
      Hostname("www.example.test"), kNoAgent}},
    {"AbsoluteWithoutPath",
     {"GET http://www.example.test HTTP/1.1\r\n\r\n"},
     {"http://www.example.test | ", Uri("http://www.example.test"), Hostname("www.example.test"), kNoAgent}},
    {"MixedCaseHostWithPort",
     {"GET / HTTP/1.1\r\nHost: WWW.Example.TEST:80\r\n\r\n"},
     {"http://WWW.Example.TEST/ | ", Uri("/"), Hostname("WWW.Example.TEST"), kNoAgent}},
    {"HostWithTrailingDot",
     {"GET /d HTTP/1.1\r\nHost: www.example.test.\r\n\r\n"},
     {"http://www.example.test./d | ", Uri("/d"), Hostname("www.example.test."), kNoAgent}},
    {"FoldedReferer",
     {"GET /f HTTP/1.1\r\nHost: plain.test\r\nReferer: http://ref.test/\r\n folded\r\n\r\n"},
     {"http://plain.test/f | ", "http://plain.test/f | ref.test", "http://ref.test/ folded | ", Uri("/f"),
      Hostname("plain.test"), Referer("http://ref.test/ folded"), kNoAgent}},
    {"AsteriskForm",
     {"OPTIONS * HTTP/1.1\r\nHost: www.example.test\r\n\r\n"},
     {"* | ", Uri("*"), Hostname("www.example.test"), kNoAgent}},
    {"NoHostAtAll", {"GET /h10 HTTP/1.0\r\n\r\n"}, {Uri("/h10"), kNoAgent}},
    {"ChunkedBodyWithTrailerRepeatingTheReferer",
     {"POST /c HTTP/1.1\r\nHost: plain.test\r\nReferer: http://ref.test/one\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n0\r\nReferer: http://ref.test/two\r\n\r\n",
      "GET /next HTTP/1.1\r\nHost: www.example.test\r\n\r\n"},
     {"http://plain.test/c | ", "http://plain.test/c | ref.test", "http://ref.test/one | ",
      "http://www.example.test/next | ", Uri("/c"), Hostname("plain.test"), Referer("http://ref.test/one"), kNoAgent,
      Uri("/next"), Hostname("www.example.test"), kNoAgent}},
    {"BodyThenPipelinedRequest",
     {"POST /b HTTP/1.1\r\nHost: plain.test\r\nReferer: http://x.test/r\r\nContent-Length: 4\r\n\r\nbody"
      "GET /watch HTTP/1.1\r\nHost: www.video.test\r\n\r\n"},
     {"http://plain.test/b | ", "http://plain.test/b | x.test", "http://x.test/r | ", "http://www.video.test/watch | ",
      Uri("/b"), Hostname("plain.test"), Referer("http://x.test/r"), kNoAgent, Uri("/watch"),
      Hostname("www.video.test"), kNoAgent}},
};
INSTANTIATE_TEST_SUITE_P(Targets, RequestTargetTest, ::testing::ValuesIn(kTargetCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qarvo3::http1
