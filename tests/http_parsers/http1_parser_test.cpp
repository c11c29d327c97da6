#include "http_parsers/src/http1_parser.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http_parsers/src/http_buffer_holder.h"
#include "support/bytes.h"
#include "support/capturing_logger.h"
#include "tests/http_parsers/compression.h"
#include "tests/http_parsers/recording_event.h"

namespace parsers {

void PrintTo(ParserError error, std::ostream* os) { *os << ParserErrorName(error); }
void PrintTo(const CompletedTransaction& t, std::ostream* os) {
    *os << "{" << t.id << ", " << (t.partial ? "partial" : "complete") << "}";
}
bool operator==(const CompletedTransaction& a, const CompletedTransaction& b) {
    return a.id == b.id && a.partial == b.partial;
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using qarvo3::testing::AsData;
using qarvo3::testing::CapturingLogger;
using qarvo3::testing::Compress;
using qarvo3::testing::RecordingEvent;
using qarvo3::testing::SampleText;
using qarvo3::testing::Wrapper;

constexpr std::size_t kFieldLimit = 18000;
constexpr std::size_t kBodyLimit = 100000;

class Http1ParserTest : public ::testing::Test {
protected:
    Http1ParserTest()
        : logger_(std::make_shared<CapturingLogger>(1)),
          parser_(CreateHttp1Parser(CreateHttpParserConfig(kFieldLimit, 0), {kFieldLimit, kBodyLimit, kBodyLimit},
                                    logger_)) {}

    ParserError Request(std::string_view text) { return parser_->ProcessRequestData(AsData(text), holder_, sink_); }
    ParserError Response(std::string_view text) { return parser_->ProcessResponseData(AsData(text), holder_, sink_); }

    // What a dissector does before each packet.
    std::vector<CompletedTransaction> Release() {
        const auto completed = parser_->GetCompletedTransactions();
        std::vector<CompletedTransaction> released(completed.begin(), completed.end());
        for (const CompletedTransaction& t : released) holder_.Release(t.id);
        parser_->ReleaseTransactions();
        holder_.ClearBufferList();
        return released;
    }
    std::vector<CompletedTransaction> Completed() const {
        const auto completed = parser_->GetCompletedTransactions();
        return {completed.begin(), completed.end()};
    }
    bool LoggedAtLeast(unsigned level) const {
        return logger_->Any([&](const auto& r) { return r.level >= level; });
    }

    std::shared_ptr<CapturingLogger> logger_;
    HttpParserPtr parser_;
    HttpBufferHolder holder_;
    RecordingEvent sink_;
};

TEST_F(Http1ParserTest, RequestEventsFollowLibhtpHookOrder) {
    const std::string request =
        "GET /index.html?a=1 HTTP/1.1\r\nHost: www.Example.test\r\nUser-Agent: agent/1\r\n"
        "Referer: http://ref.test/x\r\nAccept: */*\r\n\r\n";
    ASSERT_EQ(ParserError::Success, Request(request));
    EXPECT_EQ(request.size(), parser_->ConsumedRequestDataSize());
    std::vector<std::string> withoutData;
    for (const std::string& e : sink_.events)
        if (e != "RequestHeaderData") withoutData.push_back(e);
    EXPECT_THAT(withoutData,
                ElementsAre("RequestStart 0 0", "RequestLine GET|/index.html?a=1|/index.html?a=1|HTTP/1.1",
                            "UriPath /index.html?a=1", "Hostname www.Example.test|www.example.test",
                            "UserAgent agent/1", "Referer http://ref.test/x",
                            "RequestHeaders Host: www.Example.test\r\nUser-Agent: agent/1\r\n"
                            "Referer: http://ref.test/x\r\nAccept: */*\r\n"));
    EXPECT_FALSE(sink_.With("RequestHeaderData").empty());
    EXPECT_THAT(Completed(), ElementsAre(CompletedTransaction{0, true}));
}

TEST_F(Http1ParserTest, ResponseEventsAndCompletion) {
    ASSERT_EQ(ParserError::Success, Request("GET / HTTP/1.1\r\nHost: a.test\r\n\r\n"));
    ASSERT_THAT(Release(), ElementsAre(CompletedTransaction{0, true}));
    sink_.events.clear();
    ASSERT_EQ(ParserError::Success,
              Response("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nSet-Cookie: s=1\r\nServer: t\r\n\r\nhello"));
    std::vector<std::string> events;
    for (const std::string& e : sink_.With("Response"))
        if (e != "ResponseBody 0") events.push_back(e);
    EXPECT_THAT(events, ElementsAre("ResponseStart 0 0", "ResponseLine HTTP/1.1|200|OK", "ResponseHeaderData",
                                    "ResponseHeaders Content-Length: 5\r\nServer: t\r\n", "ResponseBody 5"));
    EXPECT_EQ("ResponseBody 0", sink_.With("Response").back());  // the end of the body
    EXPECT_THAT(sink_.With("SetCookie"), ElementsAre("SetCookie s=1"));
    EXPECT_EQ("hello", sink_.responseBody);
    EXPECT_THAT(Completed(), ElementsAre(CompletedTransaction{0, false}));
    Release();
    EXPECT_FALSE(LoggedAtLeast(4));  // the transaction was destroyed exactly once
}

struct UriCase {
    const char* name;
    std::string target;
    std::string normalized;
};
void PrintTo(const UriCase& c, std::ostream* os) { *os << c.name; }

class NormalizedUriTest : public Http1ParserTest, public ::testing::WithParamInterface<UriCase> {};

TEST_P(NormalizedUriTest, RebuildsTheTarget) {
    const UriCase& c = GetParam();
    ASSERT_EQ(ParserError::Success, Request("GET " + c.target + " HTTP/1.1\r\nHost: h.test\r\n\r\n"));
    const auto lines = sink_.With("RequestLine");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("RequestLine GET|" + c.target + "|" + c.normalized + "|HTTP/1.1", lines[0]);
}

const UriCase kUriCases[] = {
    {"EncodedSlashAndBackslash", R"(/a%2Fb\c)", "/a/b/c"},
    {"CompressedSeparators", "/a//b///c", "/a/b/c"},
    {"UserInfoPortAndQuery", "http://user:secret@Host.test:8080/p?q=a%20b", "http://user:secret@host.test:8080/p?q=a b"},
    {"Fragment", "/p?x=1#frag", "/p?x=1#frag"},
};
INSTANTIATE_TEST_SUITE_P(Targets, NormalizedUriTest, ::testing::ValuesIn(kUriCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Http1ParserTest, AbsoluteTargetGivesTheHostOnceFromTheRequestLine) {
    ASSERT_EQ(ParserError::Success, Request("GET http://Www.Line.test/path?q HTTP/1.1\r\nHost: header.test\r\n\r\n"));
    EXPECT_THAT(sink_.With("Hostname"), ElementsAre("Hostname Www.Line.test|www.line.test"));
    EXPECT_THAT(sink_.With("UriPath"), ElementsAre("UriPath /path?q"));
}

TEST_F(Http1ParserTest, MissingUserAgentIsReportedAsUnkAfterTheOtherHeaders) {
    ASSERT_EQ(ParserError::Success, Request("GET / HTTP/1.1\r\nHost: a.test\r\nCookie: c=1\r\nReferer: r\r\n\r\n"));
    std::vector<std::string> walk;
    for (const std::string& e : sink_.events)
        if (e.rfind("Cookie", 0) == 0 || e.rfind("Referer", 0) == 0 || e.rfind("UserAgent", 0) == 0 ||
            e.rfind("Hostname", 0) == 0 || e.rfind("RequestHeaders", 0) == 0)
            walk.push_back(e);
    EXPECT_THAT(walk, ElementsAre("Hostname a.test|a.test", "Cookie c=1", "Referer r", "UserAgent unk",
                                  "RequestHeaders Host: a.test\r\nReferer: r\r\n"));  // no Cookie in the block
}

// Padding fills the header block; what follows is no longer appended but still dispatched.
TEST_F(Http1ParserTest, HeadersBeyondTheBlockLimitAreStillDispatched) {
    std::string request = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 17; ++i) request += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'p') + "\r\n";
    request += "X-Big: " + std::string(1500, 'b') + "\r\n";  // the first that does not fit
    request += "Host: late.test\r\nUser-Agent: late agent\r\nReferer: http://late.ref/\r\nX-Small: s\r\n\r\n";
    ASSERT_EQ(ParserError::Success, Request(request));
    EXPECT_THAT(sink_.With("Hostname"), ElementsAre("Hostname late.test|late.test"));
    EXPECT_THAT(sink_.With("UserAgent"), ElementsAre("UserAgent late agent"));
    EXPECT_THAT(sink_.With("Referer"), ElementsAre("Referer http://late.ref/"));
    const auto headers = sink_.With("RequestHeaders");
    ASSERT_EQ(1u, headers.size());
    EXPECT_LE(headers[0].size() - std::string("RequestHeaders ").size(), kFieldLimit);
    EXPECT_NE(std::string::npos, headers[0].find("X-Pad-16: "));
    EXPECT_EQ(std::string::npos, headers[0].find("X-Big"));
    EXPECT_EQ(std::string::npos, headers[0].find("X-Small"));  // small enough, but after the limit
}

TEST_F(Http1ParserTest, UserAgentThatIsTheFirstNotToFitStillRaisesItsEvent) {
    std::string request = "GET / HTTP/1.1\r\nHost: a.test\r\n";
    for (int i = 0; i < 17; ++i) request += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'p') + "\r\n";
    request += "User-Agent: " + std::string(1200, 'u') + "\r\n\r\n";
    ASSERT_EQ(ParserError::Success, Request(request));
    EXPECT_THAT(sink_.With("UserAgent"), ElementsAre("UserAgent " + std::string(1200, 'u')));
}

TEST_F(Http1ParserTest, PipelinedRequestsInOneChunk) {
    const std::string first = "GET /one HTTP/1.1\r\nHost: one.test\r\nUser-Agent: a1\r\n\r\n";
    const std::string second = "POST /two HTTP/1.1\r\nHost: two.test\r\nContent-Length: 3\r\n\r\nabc";
    ASSERT_EQ(ParserError::Success, Request(first + second));
    EXPECT_THAT(sink_.With("RequestStart"), ElementsAre("RequestStart 0 0", "RequestStart 1 " + std::to_string(first.size())));
    EXPECT_THAT(sink_.With("Hostname"), ElementsAre("Hostname one.test|one.test", "Hostname two.test|two.test"));
    EXPECT_THAT(sink_.With("UserAgent"), ElementsAre("UserAgent a1", "UserAgent unk"));
    EXPECT_EQ("abc", sink_.requestBody);
    EXPECT_THAT(Completed(), ElementsAre(CompletedTransaction{0, true}, CompletedTransaction{1, true}));
    Release();
    ASSERT_EQ(ParserError::Success,
              Response("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nxHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_THAT(Completed(), ElementsAre(CompletedTransaction{0, false}, CompletedTransaction{1, false}));
    Release();
    EXPECT_FALSE(LoggedAtLeast(4));
}

// Requests without responses keep their LibHTP transactions: the parser stops within the chunk
// at the request that reaches the bound, and the request side stays stopped.
TEST_F(Http1ParserTest, UnansweredRequestsStopTheParserAtTheBound) {
    constexpr std::size_t kBound = Http1Parser::kMaxOpenTransactions;
    constexpr std::string_view kRequest = "GET / HTTP/1.1\r\n\r\n";
    std::string chunk;
    for (std::size_t i = 0; i < kBound + 8; ++i) chunk += kRequest;
    const auto& parser = static_cast<const Http1Parser&>(*parser_);

    ASSERT_EQ(ParserError::Success, Request(chunk));
    EXPECT_TRUE(parser.TransactionLimitReached());
    EXPECT_EQ(kBound, sink_.With("RequestStart").size());
    const std::vector<CompletedTransaction> completed = Release();
    ASSERT_EQ(kBound, completed.size());
    EXPECT_EQ((CompletedTransaction{static_cast<HttpTransactionId>(kBound - 1), true}), completed.back());
    EXPECT_TRUE(logger_->Has(2, "Unable to continue parsing HTTP requests: 32 transactions are open."));
    EXPECT_FALSE(LoggedAtLeast(4));

    EXPECT_EQ(ParserError::Failed, Request(kRequest));
    EXPECT_EQ(kBound, sink_.With("RequestStart").size());
    EXPECT_TRUE(logger_->Has(4, "Unable to process data: 32 transactions are open."));
}

TEST_F(Http1ParserTest, RequestCutAtEveryByteGivesTheSameFields) {
    const std::string request =
        "GET http://cut.test/p HTTP/1.1\r\nHost: cut.test\r\nUser-Agent: Mozilla/5.0 cut\r\n"
        "Referer: http://r.test/\r\nContent-Length: 4\r\n\r\nbody";
    // Body pieces may be cut in two: the body is compared as a whole.
    const auto fields = [](const RecordingEvent& sink) {
        std::vector<std::string> out;
        for (const std::string& e : sink.events)
            if (e.rfind("Request", 0) != 0 || e.rfind("RequestLine", 0) == 0 || e.rfind("RequestHeaders", 0) == 0)
                out.push_back(e);
        out.push_back(sink.requestBody);
        return out;
    };
    ASSERT_EQ(ParserError::Success, Request(request));
    const auto whole = fields(sink_);
    for (std::size_t cut = 1; cut < request.size(); ++cut) {
        SCOPED_TRACE(cut);
        HttpBufferHolder holder;
        RecordingEvent sink;
        auto parser = CreateHttp1Parser(CreateHttpParserConfig(kFieldLimit, 0), {kFieldLimit, kBodyLimit, kBodyLimit},
                                        nullptr);
        ASSERT_EQ(ParserError::Success, parser->ProcessRequestData(AsData(request.substr(0, cut)), holder, sink));
        ASSERT_EQ(ParserError::Success, parser->ProcessRequestData(AsData(request.substr(cut)), holder, sink));
        EXPECT_EQ(whole, fields(sink));
    }
}

// Keeps the views it is given, as a dissector does, and reads them later.
class KeepingEvent : public RecordingEvent {
public:
    std::string_view referer;
    std::string_view normalizedUri;
    void OnHttpRefererEvent(std::string_view value) override { referer = value; }
    void OnHttpRequestLineEvent(std::string_view method, std::string_view uri, std::string_view normalized,
                                std::string_view protocol) override {
        RecordingEvent::OnHttpRequestLineEvent(method, uri, normalized, protocol);
        normalizedUri = normalized;
    }
};

// Each chunk from its own exact-size copy, freed at once: a kept view into a chunk shows under ASan.
ParserError Feed(IHttpParser& parser, bool request, const std::string& text, IHttpBufferAllocator& holder,
                 IHttpParserEvent& event) {
    const std::vector<std::uint8_t> copy(text.begin(), text.end());
    return request ? parser.ProcessRequestData(copy, holder, event) : parser.ProcessResponseData(copy, holder, event);
}

// The normalized URI and the Referer of a request read over several chunks stay valid until the
// caller releases the transaction, whether the parser copied them or not.
TEST_F(Http1ParserTest, KeptViewsLastUntilTheTransactionIsReleased) {
    struct Case {
        const char* target;
        const char* normalized;
    };
    for (const Case c : {Case{"/plain/path", "/plain/path"}, Case{"/a%2Fb?q=a%20b", "/a/b?q=a b"},
                         Case{"http://u:p@h.test:81/x#f", "http://u:p@h.test:81/x#f"}}) {
        SCOPED_TRACE(c.target);
        auto parser = CreateHttp1Parser(CreateHttpParserConfig(kFieldLimit, 0), {kFieldLimit, kBodyLimit, kBodyLimit},
                                        nullptr);
        HttpBufferHolder holder;
        KeepingEvent keeping;
        ASSERT_EQ(ParserError::Success,
                  Feed(*parser, true, fmt::format("POST {} HTTP/1.1\r\nHost: a.test\r\n", c.target), holder, keeping));
        ASSERT_EQ(ParserError::Success,
                  Feed(*parser, true, "Referer: http://ref.test/\r\nContent-Length: 4\r\n\r\nbo", holder, keeping));
        ASSERT_EQ(ParserError::Success, Feed(*parser, true, "dy", holder, keeping));
        ASSERT_EQ(ParserError::Success, Feed(*parser, false, "HTTP/1.1 204 No Content\r\n", holder, keeping));
        ASSERT_EQ(ParserError::Success, Feed(*parser, false, "Server: s\r\n\r\n", holder, keeping));
        // Both sides done, nothing released yet.
        ASSERT_THAT(parser->GetCompletedTransactions(),
                    ElementsAre(CompletedTransaction{0, true}, CompletedTransaction{0, false}));
        EXPECT_EQ(c.normalized, keeping.normalizedUri);
        EXPECT_EQ("http://ref.test/", keeping.referer);
    }
}

TEST_F(Http1ParserTest, RefererViewOutlivesATrailerRepeatingIt) {
    KeepingEvent keeping;
    const std::string head = "POST / HTTP/1.1\r\nHost: a.test\r\nReferer: http://first.test/\r\n"
                             "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n";
    ASSERT_EQ(ParserError::Success, parser_->ProcessRequestData(AsData(head), holder_, keeping));
    const std::string trailer = "0\r\nReferer: http://" + std::string(3000, 't') + ".test/\r\n\r\n";
    ASSERT_EQ(ParserError::Success, parser_->ProcessRequestData(AsData(trailer), holder_, keeping));
    EXPECT_EQ("http://first.test/", keeping.referer);
}

TEST_F(Http1ParserTest, ChunkedRequestBodyPassesThrough) {
    ASSERT_EQ(ParserError::Success,
              Request("POST /u HTTP/1.1\r\nHost: a.test\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n"));
    EXPECT_EQ("Wikipedia", sink_.requestBody);
    EXPECT_THAT(Completed(), ElementsAre(CompletedTransaction{0, true}));
}

TEST_F(Http1ParserTest, CompressedRequestBodyIsReportedAsSent) {
    const std::string body = Compress("request text", Wrapper::Gzip);
    ASSERT_EQ(ParserError::Success, Request("POST / HTTP/1.1\r\nHost: a.test\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body));
    EXPECT_EQ(body, sink_.requestBody);
}

struct BodyCase {
    const char* name;
    const char* coding;
    Wrapper wrapper;
    bool chunked;
};
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class CompressedResponseTest : public Http1ParserTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(CompressedResponseTest, InflatesTheBodyArrivingInThreeChunks) {
    const BodyCase& c = GetParam();
    const std::string text = SampleText(250000);
    const std::string body = Compress(text, c.wrapper);
    std::string encoded;
    if (c.chunked) {
        const std::size_t half = body.size() / 2;
        encoded = fmt::format("{:x}\r\n{}\r\n{:x}\r\n{}\r\n0\r\n\r\n", half, body.substr(0, half), body.size() - half,
                              body.substr(half));
    } else {
        encoded = body;
    }
    const std::string head = std::string("HTTP/1.1 200 OK\r\nContent-Encoding: ") + c.coding +
                             (c.chunked ? "\r\nTransfer-Encoding: chunked" : "\r\nContent-Length: " + std::to_string(body.size())) +
                             "\r\n\r\n";
    const std::string response = head + encoded;
    ASSERT_EQ(ParserError::Success, Request("GET / HTTP/1.1\r\nHost: a.test\r\n\r\n"));
    Release();
    const std::size_t third = response.size() / 3;
    for (std::size_t at = 0; at < response.size(); at += third) {
        Release();  // temporary texts of earlier chunks may go
        ASSERT_EQ(ParserError::Success, Response(response.substr(at, third)));
    }
    EXPECT_EQ(text.substr(0, kBodyLimit), sink_.responseBody);
    ASSERT_FALSE(sink_.With("ResponseBody").empty());
    EXPECT_EQ("ResponseBody 0", sink_.With("ResponseBody").back());
}

const BodyCase kBodyCases[] = {
    {"Gzip", "gzip", Wrapper::Gzip, false},
    {"XGzipChunked", "x-gzip", Wrapper::Gzip, true},
    {"Deflate", "deflate", Wrapper::Zlib, false},
    {"RawDeflate", "deflate", Wrapper::Raw, true},
};
INSTANTIATE_TEST_SUITE_P(Codings, CompressedResponseTest, ::testing::ValuesIn(kBodyCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A body that cannot be inflated costs only that body: the next message is still parsed.
TEST_F(Http1ParserTest, CorruptCompressedBodyLeavesTheConnectionUsable) {
    ASSERT_EQ(ParserError::Success, Request("GET /1 HTTP/1.1\r\nHost: a.test\r\n\r\nGET /2 HTTP/1.1\r\nHost: b.test\r\n\r\n"));
    Release();
    const std::string garbage = "this is not gzip data at all....";
    ASSERT_EQ(ParserError::Success,
              Response("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(garbage.size()) +
                       "\r\n\r\n" + garbage + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    EXPECT_EQ("ok", sink_.responseBody);
    EXPECT_THAT(Completed(), ElementsAre(CompletedTransaction{0, false}, CompletedTransaction{1, false}));
    EXPECT_TRUE(logger_->Has(3, "Inflation of the HTTP body of transaction 0 stopped."));
    Release();
    ASSERT_EQ(ParserError::Success, Request("GET /3 HTTP/1.1\r\nHost: c.test\r\n\r\n"));
    EXPECT_EQ("Hostname c.test|c.test", sink_.With("Hostname").back());
}

TEST_F(Http1ParserTest, EmptyChunkRaisesNothing) {
    EXPECT_EQ(ParserError::Success, parser_->ProcessRequestData({}, holder_, sink_));
    EXPECT_EQ(ParserError::Success, parser_->ProcessResponseData({}, holder_, sink_));
    EXPECT_THAT(sink_.events, IsEmpty());
}

TEST_F(Http1ParserTest, ContinuedTransactionStartsEachChunkAtOffsetZero) {
    ASSERT_EQ(ParserError::Success, Request("GET / HTTP/1.1\r\nHost: a.test\r\n"));
    sink_.events.clear();
    ASSERT_EQ(ParserError::Success, Request("User-Agent: x\r\n\r\n"));
    ASSERT_FALSE(sink_.events.empty());
    EXPECT_EQ("RequestStart 0 0", sink_.events.front());
}

TEST_F(Http1ParserTest, SwitchingProtocolsIsAStreamTunnel) {
    ASSERT_EQ(ParserError::Success,
              Request("GET /chat HTTP/1.1\r\nHost: a.test\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"));
    const ParserError answer = Response("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
    const ParserError next = answer == ParserError::StreamTunnel ? answer : Request("\x81\x05hello");
    EXPECT_EQ(ParserError::StreamTunnel, next);
    EXPECT_TRUE(logger_->Has(2, "Unable to continue parsing HTTP message due to switching protocol."));
}

TEST_F(Http1ParserTest, OverlongFieldAcrossChunksFailsForGood) {
    ASSERT_EQ(ParserError::Success, Request("GET / HTTP/1.1\r\nX-Long: " + std::string(10000, 'a')));
    EXPECT_EQ(ParserError::Failed, Request(std::string(10000, 'a')));
    EXPECT_TRUE(logger_->Any([](const auto& r) {
        return r.level == 4 && r.message.starts_with("Unable to process data: htp_connp_req_data returned "
                                                     "HTP_STREAM_ERROR. Probably field size limit was reached.");
    }));
    EXPECT_EQ(ParserError::Failed, Request("\r\n\r\n"));  // a failed side stays failed
}

TEST(Http1ParserWithoutConfigTest, EveryCallFails) {
    auto logger = std::make_shared<CapturingLogger>();
    auto parser = CreateHttp1Parser(nullptr, {kFieldLimit, kBodyLimit, kBodyLimit}, logger);
    EXPECT_TRUE(logger->Has(4, "Unable to create htp connection parser"));
    HttpBufferHolder holder;
    RecordingEvent sink;
    EXPECT_EQ(ParserError::Failed, parser->ProcessRequestData(AsData("GET / HTTP/1.1\r\n\r\n"), holder, sink));
    EXPECT_EQ(ParserError::Failed, parser->ProcessResponseData(AsData("HTTP/1.1 200 OK\r\n\r\n"), holder, sink));
    EXPECT_TRUE(logger->Has(4, "Unable to process HTTP data. Parser was not initialized."));
    EXPECT_THAT(sink.events, IsEmpty());
    parser->ReleaseTransactions();
    EXPECT_TRUE(logger->Has(4, "Failed to remove libhtp transaction: connection is nullptr."));
}

// A consumer that reads no bodies, header blocks or cookies gets every other event as before;
// the exported factory's defaults still report them all, bodies inflated.
struct ConsumerCase {
    const char* name;
    bool bodyEvents;
    bool headerBlockEvents;
    bool cookieEvents;
};
void PrintTo(const ConsumerCase& c, std::ostream* os) { *os << c.name; }

class ConsumerOptionsTest : public ::testing::TestWithParam<ConsumerCase> {
protected:
    // The events of a gzip response to a request with a body, and of a corrupt gzip response.
    static RecordingEvent Run(HttpLimitsConfig limits, const std::shared_ptr<CapturingLogger>& logger) {
        auto parser = CreateHttp1Parser(CreateHttpParserConfig(kFieldLimit, 0), limits, logger);
        HttpBufferHolder holder;
        RecordingEvent sink;
        const std::string body = Compress(SampleText(3000), Wrapper::Gzip);
        const std::vector<std::pair<bool, std::string>> exchange = {
            {true, "POST /p HTTP/1.1\r\nHost: a.test\r\nCookie: c=1\r\nContent-Length: 4\r\n\r\nbody"},
            {false, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nSet-Cookie: s=1\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body},
            {true, "GET /q HTTP/1.1\r\nHost: a.test\r\n\r\n"},
            {false, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 8\r\n\r\ngarbage!"},
        };
        for (const auto& [request, text] : exchange) {
            const ParserError answer = request ? parser->ProcessRequestData(AsData(text), holder, sink)
                                               : parser->ProcessResponseData(AsData(text), holder, sink);
            EXPECT_EQ(ParserError::Success, answer);
        }
        return sink;
    }
    static std::vector<std::string> Without(const std::vector<std::string>& events,
                                            std::initializer_list<std::string_view> prefixes) {
        std::vector<std::string> kept;
        for (const std::string& e : events)
            if (std::none_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return e.rfind(p, 0) == 0; }))
                kept.push_back(e);
        return kept;
    }
};

TEST_P(ConsumerOptionsTest, SparesOnlyWhatNobodyReads) {
    const ConsumerCase& c = GetParam();
    const auto fullLogger = std::make_shared<CapturingLogger>(1);
    const RecordingEvent full = Run({kFieldLimit, kBodyLimit, kBodyLimit}, fullLogger);
    ASSERT_EQ("body", full.requestBody);
    ASSERT_EQ(SampleText(3000), full.responseBody);
    ASSERT_TRUE(fullLogger->Has(3, "Inflation of the HTTP body of transaction 1 stopped."));
    ASSERT_EQ(2u, full.With("RequestHeaders ").size());

    const auto logger = std::make_shared<CapturingLogger>(1);
    const RecordingEvent spared =
        Run({kFieldLimit, kBodyLimit, kBodyLimit, c.bodyEvents, c.headerBlockEvents, c.cookieEvents}, logger);
    const std::initializer_list<std::string_view> sparedPrefixes = {"RequestBody",      "ResponseBody", "RequestHeaders ",
                                                                    "ResponseHeaders ", "Cookie ",      "SetCookie "};
    EXPECT_EQ(Without(full.events, sparedPrefixes), Without(spared.events, sparedPrefixes));
    EXPECT_EQ(c.bodyEvents, !spared.With("ResponseBody").empty());
    EXPECT_EQ(c.bodyEvents, !spared.With("RequestBody").empty());
    EXPECT_EQ(c.bodyEvents, logger->Has(3, "Inflation of the HTTP body of transaction 1 stopped."));
    EXPECT_EQ(c.headerBlockEvents ? 2u : 0u, spared.With("RequestHeaders ").size());
    EXPECT_EQ(c.headerBlockEvents ? 2u : 0u, spared.With("ResponseHeaders ").size());
    EXPECT_EQ(c.cookieEvents ? 1u : 0u, spared.With("Cookie c=1").size());
    EXPECT_EQ(c.cookieEvents ? 1u : 0u, spared.With("SetCookie s=1").size());
    if (c.headerBlockEvents) {  // the same blocks, cookies left out whether their events are raised or not
        EXPECT_EQ(full.With("RequestHeaders "), spared.With("RequestHeaders "));
        EXPECT_EQ(full.With("ResponseHeaders "), spared.With("ResponseHeaders "));
    }
}

const ConsumerCase kConsumerCases[] = {
    {"Everything", true, true, true},
    {"NoBodies", false, true, true},
    {"NoHeaderBlocks", true, false, true},
    {"NoCookies", true, true, false},
    {"FieldsOnly", false, false, false},
};
INSTANTIATE_TEST_SUITE_P(Consumers, ConsumerOptionsTest, ::testing::ValuesIn(kConsumerCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace parsers
