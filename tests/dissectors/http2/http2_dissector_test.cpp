/*
 * Feeds hand-built frames to a dissector and checks the result of each payload against the
 * protocol, service and browser the flow has gathered. ClientStart and Get make the client's
 * bytes, and Match answers the service lookup by turning a URL into one of three ids. The tests
 * cover the limits on streams and bytes, the release of finished streams, header blocks split or
 * interrupted between payloads, and failures before and after the preface. HPACK tables last as
 * long as a connection, so blocks must be encoded in the order a flow receives them, with a
 * separate encoder for each direction.
 */
#include "dissectors/http2/dissector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dissectors/http_common/browser_detector.h"
#include "support/capturing_logger.h"
#include "support/cut_checks.h"
#include "support/dissector_flow.h"
#include "support/settings_checks.h"
#include "tests/http_parsers/http2_frames.h"
#include "tests/http_parsers/http2_worst_inputs.h"

namespace qarvo3::http2 {
namespace {

using namespace qarvo3::testing::flow_names;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using qarvo3::testing::CapturingLogger;
using qarvo3::testing::DissectorFlow;
using qarvo3::testing::Exchange;
using qarvo3::testing::Frame;
using qarvo3::testing::HpackEncoder;
using qarvo3::testing::kClientPreface;
using qarvo3::testing::Request;
using qarvo3::testing::Setting;
namespace h2 = qarvo3::testing::h2;

constexpr const char* kChrome =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
constexpr const char* kFirefox = "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0";

constexpr ServiceId kExample = 7;    // hosts under example.test
constexpr ServiceId kVideo = 9;      // URLs under http://www.video.test/watch
constexpr ServiceId kReferrer = 11;  // the referer http://ref.test/...

int Match(const char* url, std::uint32_t urlLength, const char*, std::uint32_t, std::uint32_t* id, void*) {
    const std::string address(url, urlLength);
    if (address.rfind("http://www.video.test/watch", 0) == 0) return *id = kVideo, 0;
    if (address.rfind("http://ref.test/", 0) == 0) return *id = kReferrer, 0;
    const std::size_t hostEnd = address.find('/', 7);
    const std::string host = address.substr(7, hostEnd == std::string::npos ? std::string::npos : hostEnd - 7);
    if (host.ends_with("example.test")) return *id = kExample, 0;
    return -6;
}

// The preface has to be the first bytes of the client's side. The SETTINGS frame behind it uses
// stream 0, which takes one place in the stream count checked below.
std::string ClientStart() { return std::string(kClientPreface) + Frame(h2::kSettings, 0, 0, Setting(3, 100)); }

// Packs a whole request into one HEADERS frame: END_HEADERS closes the block and END_STREAM closes
// the client's half, so neither CONTINUATION nor DATA has to follow. The encoder is taken by
// reference because later blocks of the same flow build on the table state that earlier ones left.
std::string Get(HpackEncoder& encoder, std::uint32_t stream, std::string_view host, std::string_view path,
                qarvo3::testing::Fields extra = {}) {
    return Frame(h2::kHeaders, h2::kEndHeaders | h2::kEndStream, stream, encoder.Encode(Request(host, path, extra)));
}

// Members are initialised in the order they are declared: the classifier takes the logger, and the
// dissector takes both, so moving dissector_ or casb_ up would pass on pointers that are not yet
// built.
class Http2DissectorTest : public ::testing::Test {
protected:
    Http2DissectorTest()
        : logger_(std::make_shared<CapturingLogger>(1)),
          casb_(std::make_shared<CasbClassifier>(&Match, nullptr, logger_)),
          dissector_(kDefaultFieldSizeLimit, casb_, logger_) {}

    // Copies the services into a vector, so that ElementsAre compares content, count and order at
    // once.
    std::vector<ServiceId> Services(const DissectorFlow& flow) const {
        return {flow.Classification().services.begin(), flow.Classification().services.end()};
    }
    std::vector<ProtocolId> Protocols(const DissectorFlow& flow) const {
        return {flow.Classification().protocols.begin(), flow.Classification().protocols.end()};
    }

    std::shared_ptr<CapturingLogger> logger_;
    CasbClassifier::Ptr casb_;
    Dissector dissector_;
    // One encoder for each direction, since HPACK keeps a separate table for what each peer sends.
    // Every test gets a new fixture and so starts with both tables empty.
    HpackEncoder client_, server_;
};

TEST_F(Http2DissectorTest, ClaimsTheFlowAndClassifiesEachStream) {
    DissectorFlow flow(dissector_);
    // One payload carries the preface, SETTINGS and a full request, so protocol, service and
    // browser must all be known after a single call.
    const std::string first = ClientStart() + Get(client_, 1, "www.example.test", "/", {{"user-agent", kChrome}});
    ASSERT_EQ(flow.Feed(kClient, first), Result::Success);
    EXPECT_THAT(Protocols(flow), ElementsAre(4u));
    EXPECT_THAT(Services(flow), ElementsAre(kExample));
    EXPECT_EQ(flow.Classification().client_application, static_cast<ApplicationId>(http::BrowserId::Chrome));
    EXPECT_TRUE(logger_->Has(1, "http2 dissector extracted uri '/' from stream 1."));
    EXPECT_TRUE(logger_->Has(1, "http2 dissector extracted hostname 'www.example.test' from stream 1."));
    EXPECT_TRUE(logger_->Has(1, std::string("http2 dissector extracted user agent '") + kChrome + "' from stream 1."));

    // The server's answer travels on the same flow but in the other direction, hence server_. It
    // brings nothing to classify and must leave the flow open for later streams.
    ASSERT_EQ(flow.Feed(kServer, Frame(h2::kSettings, 0, 0, "") +
                                   Frame(h2::kHeaders, h2::kEndHeaders | h2::kEndStream, 1,
                                         server_.Encode({{":status", "200"}}))),
              Result::Success);
    // A later stream that yields another service decides the flow's service; the browser stays.
    ASSERT_EQ(flow.Feed(kClient, Get(client_, 3, "www.video.test", "/watch?v=1", {{"user-agent", kFirefox}})),
              Result::Success);
    // The new service replaces the old one instead of joining it: a list holding both ids would
    // fail here.
    EXPECT_THAT(Services(flow), ElementsAre(kVideo));
    EXPECT_EQ(flow.Classification().client_application, static_cast<ApplicationId>(http::BrowserId::Chrome));
    // The referer decides when path and host name nothing.
    ASSERT_EQ(flow.Feed(kClient, Get(client_, 5, "unknown.test", "/", {{"referer", "http://ref.test/page"}})),
              Result::Success);
    EXPECT_THAT(Services(flow), ElementsAre(kReferrer));
    // Four payloads and three requests later the protocol is still listed once.
    EXPECT_THAT(Protocols(flow), ElementsAre(4u));
}

TEST_F(Http2DissectorTest, ManyStreamsInTheFirstPayloadStillNameTheProtocol) {
    std::string first = ClientStart();
    // Odd ids from 1 to 19 are ten requests. With stream 0 that makes eleven entries, the number
    // at which the dissector answers Finished, and the last one is still classified before the
    // flow ends.
    for (std::uint32_t id = 1; id <= 19; id += 2) first += Get(client_, id, "www.example.test", "/");
    DissectorFlow flow(dissector_);
    EXPECT_EQ(flow.Feed(kClient, first), Result::Finished);
    EXPECT_THAT(Protocols(flow), ElementsAre(4u));
    EXPECT_THAT(Services(flow), ElementsAre(kExample));
    // Ten requests plus stream 0. The count also includes streams that are already complete.
    EXPECT_EQ(flow.StateAs<ParserContext>().streamCount, 11);

    // PRIORITY frames on idle streams count as well.
    std::string priorities = ClientStart();
    // Eleven ids plus stream 0 are one more than needed to reach the limit. Each PRIORITY payload
    // is five bytes, a four-byte stream dependency of zero and a weight byte, which is the size
    // HTTP/2 demands. No request is ever sent, so only the protocol can be reported.
    for (std::uint32_t id = 1; id <= 21; id += 2)
        priorities += Frame(h2::kPriority, 0, id, qarvo3::testing::BigEndian(0, 4) + "\x10");
    DissectorFlow idle(dissector_);
    EXPECT_EQ(idle.Feed(kClient, priorities), Result::Finished);
    EXPECT_THAT(Protocols(idle), ElementsAre(4u));
}

TEST_F(Http2DissectorTest, StreamsOverSeveralPayloadsEndTheFlowAtTheEleventh) {
    DissectorFlow flow(dissector_);
    // The SETTINGS frame alone already opens the entry for stream 0, before any request is sent.
    ASSERT_EQ(flow.Feed(kClient, ClientStart()), Result::Success);
    // Stream 0 and streams 1 to 17 make ten entries.
    for (std::uint32_t id = 1; id <= 17; id += 2) {
        // Each request ends its stream from the client's side, and that is enough for its release
        // even though no response is fed.
        ASSERT_EQ(flow.Feed(kClient, Get(client_, id, "www.example.test", "/")), Result::Success) << id;
        // Completed streams are released; the count stays.
        EXPECT_THAT(flow.StateAs<ParserContext>().requests, ::testing::SizeIs(1));  // stream 0
    }
    // The tenth request is the eleventh entry. Since the map held only stream 0 after each round,
    // the limit must come from the running count and not from the map's size.
    EXPECT_EQ(flow.Feed(kClient, Get(client_, 19, "www.example.test", "/")), Result::Finished);
}

// A flow that sends nothing after its last exchange: what a payload completed is released by
// the call that parsed it, not by a next call.
TEST_F(Http2DissectorTest, CompletedStreamIsReleasedByTheCallThatCompletedIt) {
    DissectorFlow flow(dissector_);
    // END_STREAM is left out on purpose: the request is read and classified, but stream 1 stays in
    // the map until the server's frame ends it.
    ASSERT_EQ(flow.Feed(kClient, ClientStart() + Frame(h2::kHeaders, h2::kEndHeaders, 1,
                                                   client_.Encode(Request("www.example.test", "/")))),
              Result::Success);
    // The reference is taken once and read again after the next payload, so it must keep pointing
    // at the context the flow works on.
    ParserContext& context = flow.StateAs<ParserContext>();
    ASSERT_TRUE(context.requests.contains(1));
    context.buffers->AddMatchValue(1, {1, 2, 3});  // stands for the stream's record in the holder

    ASSERT_EQ(flow.Feed(kServer, Frame(h2::kHeaders, h2::kEndHeaders | h2::kEndStream, 1,
                                     server_.Encode({{":status", "200"}}))),
              Result::Success);
    // A finished stream has to disappear from three places: the request map, the match values in
    // the buffers and the parser's list of completed transactions. Leaving it in one of them would
    // let a long flow grow with each stream.
    EXPECT_FALSE(context.requests.contains(1));
    EXPECT_TRUE(context.buffers->GetMatchValues(1).empty());
    EXPECT_TRUE(context.parser->GetCompletedTransactions().empty());
    // Releasing the stream must not take back what was learned from it.
    EXPECT_THAT(Services(flow), ElementsAre(kExample));
}

// The budget is bracketed by the second flow: its first payload is 24 + 15 + 9 + 10000 = 10048
// bytes and passes, and the next 1009 bytes bring the total to 11057 and end the flow.
TEST_F(Http2DissectorTest, ByteBudget) {
    // A first payload beyond the budget is parsed up to it.
    const std::string big =
        ClientStart() + Get(client_, 1, "www.example.test", "/") + Frame(h2::kData, 0, 3, std::string(12000, 'x'));
    DissectorFlow flow(dissector_);
    EXPECT_EQ(flow.Feed(kClient, big), Result::Finished);
    EXPECT_THAT(Protocols(flow), ElementsAre(4u));
    EXPECT_THAT(Services(flow), ElementsAre(kExample));

    // The payload that crosses the budget later is parsed up to it; after that nothing is.
    HpackEncoder encoder;
    // A new flow starts with an empty HPACK table, so its request comes from a new encoder and not
    // from client_, which has already encoded a block for the flow above.
    DissectorFlow later(dissector_);
    ASSERT_EQ(later.Feed(kClient, ClientStart() + Frame(h2::kData, 0, 1, std::string(10000, 'x'))), Result::Success);
    EXPECT_EQ(later.Feed(kClient, Frame(h2::kData, 0, 1, std::string(1000, 'x'))), Result::Finished);
    // This request would give kExample if it were read, so the missing service shows that the
    // payload was not parsed.
    EXPECT_EQ(later.Feed(kClient, Get(encoder, 3, "www.example.test", "/")), Result::Finished);
    EXPECT_THAT(Services(later), ::testing::Not(::testing::Contains(kExample)));
}

TEST_F(Http2DissectorTest, ParseFailureFailsTheFlow) {
    DissectorFlow flow(dissector_);
    // The preface goes wrong at "XX", where "SM" belongs, so the flow fails without being named
    // HTTP/2.
    EXPECT_EQ(flow.Feed(kClient, "PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n"), Result::Failed);
    EXPECT_TRUE(logger_->Has(4, "http2 dissector failed to parse data (result=Failed)."));
    EXPECT_THAT(Protocols(flow), IsEmpty());
}

// A block left open, then a frame that ends or resets its stream, then the block's
// continuation: the parse fails and nothing of the block is kept or read.
TEST_F(Http2DissectorTest, InterruptedHeaderBlockFailsWithoutKeptViews) {
    // Only its tail is used, as the payload of the CONTINUATION sent on the wrong stream. HTTP/2
    // lets nothing but CONTINUATION frames of the same stream follow an open block, and each of
    // the three frames breaks that rule in its own way: a reset, a DATA frame with END_STREAM, and
    // a continuation for stream 3 instead of 1.
    const std::string block = client_.Encode(Request("www.example.test", "/path", {{"referer", "http://ref.test/"}}));
    for (const std::string& interrupt :
         {Frame(h2::kRstStream, 0, 1, std::string(4, '\0')), Frame(h2::kData, h2::kEndStream, 1, "x"),
          Frame(h2::kContinuation, h2::kEndHeaders, 3, block.substr(10))}) {
        HpackEncoder encoder;
        const std::string fresh = encoder.Encode(Request("www.example.test", "/path", {{"referer", "http://ref.test/"}}));
        DissectorFlow flow(dissector_);
        // The block stops after 10 bytes and END_HEADERS is not set. That alone is no error, so
        // the call succeeds and the failure can only come from the interrupting frame.
        ASSERT_EQ(flow.Feed(kClient, ClientStart() + Frame(h2::kHeaders, h2::kEndStream, 1, fresh.substr(0, 10))),
                  Result::Success);
        EXPECT_EQ(flow.Feed(kClient, interrupt), Result::Failed);
        EXPECT_THAT(Services(flow), IsEmpty());
    }
}

// A block cut over payloads: the path from the first payload is read with the host of the last.
TEST_F(Http2DissectorTest, BlockAcrossPayloadsKeepsItsTexts) {
    // The last 8 bytes are held back for a CONTINUATION. Between the halves the server sends
    // SETTINGS, which is allowed because a header block must be unbroken only within its own
    // direction. The kVideo match needs both host and path, so neither may be lost while the block
    // waits.
    const std::string block = client_.Encode(Request("www.video.test", "/watch?v=2", {{"user-agent", kFirefox}}));
    const Exchange exchange = {
        {kClient, ClientStart() + Frame(h2::kHeaders, h2::kEndStream, 1, block.substr(0, block.size() - 8))},
        {kServer, Frame(h2::kSettings, 0, 0, Setting(1, 4096))},
        {kClient, Frame(h2::kContinuation, h2::kEndHeaders, 1, block.substr(block.size() - 8))},
    };
    DissectorFlow flow(dissector_);
    flow.FeedAll(exchange);
    EXPECT_EQ(flow.Last(), Result::Success);
    EXPECT_THAT(Services(flow), ElementsAre(kVideo));
    EXPECT_EQ(flow.Classification().client_application, static_cast<ApplicationId>(http::BrowserId::Firefox));
}

TEST_F(Http2DissectorTest, SameOutcomeAtEveryCut) {
    // The payloads are encoded once and then replayed as fixed bytes, so these encoders see each
    // block a single time and in flow order.
    HpackEncoder client, server;
    std::string up = ClientStart();
    up += Get(client, 1, "www.example.test", "/index.html", {{"user-agent", kChrome}, {"cookie", "a=1"}});
    // The second SETTINGS frame has flag 1, the acknowledgement, and must be empty. The body that
    // follows claims gzip without being gzip, which the outcome has to withstand at any cut.
    std::string down = Frame(h2::kSettings, 0, 0, "") + Frame(h2::kSettings, 1, 0, "");
    down += Frame(h2::kHeaders, h2::kEndHeaders, 1, server.Encode({{":status", "200"}, {"content-encoding", "gzip"}}));
    down += Frame(h2::kData, h2::kEndStream, 1, "not really gzip");
    std::string more = Get(client, 3, "www.video.test", "/watch?v=3");
    const Exchange exchange = {{kClient, up}, {kServer, down}, {kClient, more}};
    qarvo3::testing::ExpectSameAtEveryCut(dissector_, exchange);
    qarvo3::testing::ExpectSameByteByByte(dissector_, exchange);
}

// Once the whole preface has come the flow is HTTP/2, whatever fails after it and however the
// payloads are cut; a preface that is wrong is not.
TEST_F(Http2DissectorTest, FailureAfterThePrefaceIsHttp2AtEveryCut) {
    const std::string largeEntry = qarvo3::testing::h2_worst::LargeEntryBlock();
    std::string flood = ClientStart() + Frame(h2::kHeaders, 0, 1, largeEntry);
    // No frame here sets END_HEADERS, so the block never closes. As an HPACK field, 0xbe is index
    // 0xbe - 0x80 = 62, the first place after the 61 static entries and so the newest dynamic one:
    // one byte on the wire stands for a whole entry.
    for (int i = 0; i < 6; ++i) flood += Frame(h2::kContinuation, 0, 1, "\xbe");
    HpackEncoder encoder;
    const std::string good = Get(encoder, 1, "www.example.test", "/");
    // The byte 0x80 is HPACK index 0, which the standard defines as a decoding error.
    // AfterAGoodStream puts a complete request before it, and PrefaceAlone puts the failure in a
    // later payload than the preface.
    const std::vector<std::pair<const char*, Exchange>> cases = {
        {"HpackError", {{kClient, ClientStart() + Frame(h2::kHeaders, h2::kEndHeaders, 1, "\x80")}}},
        {"ContinuationFlood", {{kClient, flood}}},
        {"DeclaredLongName", {{kClient, ClientStart() + qarvo3::testing::h2_worst::DeclaredName(65536)}}},
        {"AfterAGoodStream", {{kClient, ClientStart() + good + Frame(h2::kHeaders, h2::kEndHeaders, 3, "\x80")}}},
        {"PrefaceAlone", {{kClient, std::string(kClientPreface)}, {kClient, Frame(h2::kContinuation, 0, 1, "x")}}},
    };
    for (const auto& [name, exchange] : cases) {
        SCOPED_TRACE(name);
        DissectorFlow flow(dissector_);
        flow.FeedAll(exchange);
        EXPECT_EQ(flow.Last(), Result::Failed);
        // Failed and named at once: the protocol is reported even though the call that should
        // deliver it ends in an error.
        EXPECT_THAT(Protocols(flow), ElementsAre(4u));
        qarvo3::testing::ExpectSameAtEveryCut(dissector_, exchange);
        qarvo3::testing::ExpectSameByteByByte(dissector_, exchange);
    }
    // Keeps 23 right bytes and spoils only the 24th, the last of the preface, then goes on with a
    // valid SETTINGS frame. A check that stopped one byte early would take this for HTTP/2.
    const Exchange wrong = {{kClient, std::string(kClientPreface.substr(0, 23)) + "X" + ClientStart().substr(24)}};
    DissectorFlow flow(dissector_);
    flow.FeedAll(wrong);
    EXPECT_EQ(flow.Last(), Result::Failed);
    EXPECT_THAT(Protocols(flow), IsEmpty());
    qarvo3::testing::ExpectSameByteByByte(dissector_, wrong);
}

TEST_F(Http2DissectorTest, Parameters) {
    qarvo3::testing::ExpectSettings(dissector_, {.settings = {{"http2_field_size_limit",
                                                                {{5}},
                                                                {{FieldSizeLimitParameterValue{64}}},
                                                                FieldSizeLimitParameterValue{18000}}},
                                                 .missing = {{"nope"}}});
    // Flows created afterwards use the new limit: a long user agent overflows.
    DissectorFlow flow(dissector_);
    // The same kind of request passes under the default limit in the first test. Here the user
    // agent has 111 characters against a limit of 64, so the parse fails.
    EXPECT_EQ(flow.Feed(kClient, ClientStart() + Get(client_, 1, "www.example.test", "/", {{"user-agent", kChrome}})),
              Result::Failed);
    EXPECT_EQ(dissector_.GetName(), "http2");
    EXPECT_EQ(dissector_.GetProtocolId(), 4u);
}

// Does without the fixture, whose constructor supplies a classifier. The reason must be logged
// before the exception leaves the constructor, because the caller gets no object to ask.
TEST(Http2DissectorCreation, RefusesWithoutClassifier) {
    auto logger = std::make_shared<CapturingLogger>(1);
    EXPECT_THROW(Dissector(kDefaultFieldSizeLimit, nullptr, logger), std::runtime_error);
    EXPECT_TRUE(logger->Has(4, "Service classifier is not set for http2 dissector."));
}

}  // namespace
}  // namespace qarvo3::http2
