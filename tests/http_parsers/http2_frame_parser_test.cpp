#include "http_parsers/src/http2_frame_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "http_parsers/src/http_buffer_holder.h"
#include "support/bytes.h"
#include "support/capturing_logger.h"
#include "tests/http_parsers/compression.h"
#include "tests/http_parsers/http2_frames.h"
#include "tests/http_parsers/recording_event.h"

namespace parsers {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using qarvo3::testing::AsData;
using qarvo3::testing::CapturingLogger;
using qarvo3::testing::Frame;
using qarvo3::testing::HpackEncoder;
using qarvo3::testing::kClientPreface;
using qarvo3::testing::RecordingEvent;
using qarvo3::testing::Request;
using qarvo3::testing::Setting;
namespace h2 = qarvo3::testing::h2;

constexpr std::size_t kLimit = 18000;

struct Connection {
    explicit Connection(BodyInflation inflation = BodyInflation::Inflate)
        : logger(std::make_shared<CapturingLogger>(1)),
          parser(CreateHttp2Parser({kLimit, 100000, 100000}, logger, inflation)) {}

    ParserError Client(std::string_view bytes) { return parser->ProcessRequestData(AsData(bytes), holder, event); }
    ParserError Server(std::string_view bytes) { return parser->ProcessResponseData(AsData(bytes), holder, event); }
    std::vector<std::pair<HttpTransactionId, bool>> Completed() const {
        std::vector<std::pair<HttpTransactionId, bool>> out;
        for (const CompletedTransaction& c : parser->GetCompletedTransactions()) out.emplace_back(c.id, c.partial);
        return out;
    }
    // Releases as a dissector does between payloads.
    void Release() {
        for (const CompletedTransaction& c : parser->GetCompletedTransactions()) holder.Release(c.id);
        parser->ReleaseTransactions();
        holder.ClearBufferList();
    }

    std::shared_ptr<CapturingLogger> logger;
    HttpParserPtr parser;
    HttpBufferHolder holder;
    RecordingEvent event;
};

std::string ClientStart() { return std::string(kClientPreface) + Frame(h2::kSettings, 0, 0, Setting(3, 100)); }

std::string Headers(HpackEncoder& encoder, std::uint32_t stream, const qarvo3::testing::Fields& fields,
                    std::uint8_t flags = h2::kEndHeaders | h2::kEndStream) {
    return Frame(h2::kHeaders, flags, stream, encoder.Encode(fields));
}

// Events without the start, header data and body events, whose number follows the chunking.
std::vector<std::string> Significant(const RecordingEvent& event) {
    std::vector<std::string> out;
    for (const std::string& e : event.events)
        if (!e.starts_with("RequestStart") && !e.starts_with("ResponseStart") && !e.ends_with("HeaderData") &&
            !e.starts_with("RequestBody") && !e.starts_with("ResponseBody"))
            out.push_back(e);
    return out;
}

TEST(Http2FrameParserTest, ClientPrefaceMustBeExact) {
    Connection split;
    EXPECT_EQ(split.Client(kClientPreface.substr(0, 5)), ParserError::Success);
    EXPECT_EQ(split.Client(kClientPreface.substr(5)), ParserError::Success);
    EXPECT_THAT(split.Completed(), IsEmpty());

    std::string wrong(kClientPreface);
    wrong[20] = 'X';
    Connection bad;
    EXPECT_EQ(bad.Client(wrong), ParserError::Failed);
    EXPECT_TRUE(bad.logger->Has(4, "HTTP/2.0 parser failed. Wrong client preface."));
    EXPECT_EQ(bad.Client(Frame(h2::kPing, 0, 0, "12345678")), ParserError::Failed);  // failed stays failed

    Connection server;  // the response side starts with a frame
    EXPECT_EQ(server.Server(Frame(h2::kSettings, 0, 0, "")), ParserError::Success);
}

TEST(Http2FrameParserTest, SameEventsAtEveryCut) {
    HpackEncoder client, server;
    const std::string request = ClientStart() +
                                Headers(client, 1, Request("www.example.test", "/a", {{"user-agent", "ua"}}),
                                        h2::kEndHeaders) +
                                Frame(h2::kData, h2::kEndStream | h2::kPadded, 1, std::string("\x02", 1) + "body" + "pp") +
                                Frame(h2::kWindowUpdate, 0, 0, qarvo3::testing::BigEndian(1000, 4)) +
                                Frame(h2::kPriority, 0, 3, qarvo3::testing::BigEndian(1, 4) + "\x10");
    const std::string response =
        Frame(h2::kSettings, 0, 0, Setting(4, 65535) + Setting(1, 4096)) +
        Headers(server, 1, {{":status", "200"}, {"content-type", "text/plain"}}, h2::kEndHeaders) +
        Frame(h2::kData, h2::kEndStream, 1, "hello") + Frame(h2::kGoaway, 0, 0, std::string(8, '\0') + "debug");

    Connection whole;
    ASSERT_EQ(whole.Client(request), ParserError::Success);
    ASSERT_EQ(whole.Server(response), ParserError::Success);
    const auto expected = Significant(whole.event);
    EXPECT_EQ(whole.event.requestBody, "body");
    EXPECT_EQ(whole.event.responseBody, "hello");
    EXPECT_THAT(whole.Completed(), ElementsAre(std::pair{1u, true}, std::pair{1u, false}));

    for (const bool cutResponse : {false, true}) {
        const std::string& cutOne = cutResponse ? response : request;
        for (std::size_t at = 1; at < cutOne.size(); ++at) {
            Connection cut;
            if (cutResponse) {
                ASSERT_EQ(cut.Client(request), ParserError::Success);
                ASSERT_EQ(cut.Server(response.substr(0, at)), ParserError::Success);
                ASSERT_EQ(cut.Server(response.substr(at)), ParserError::Success);
            } else {
                ASSERT_EQ(cut.Client(request.substr(0, at)), ParserError::Success);
                ASSERT_EQ(cut.Client(request.substr(at)), ParserError::Success);
                ASSERT_EQ(cut.Server(response), ParserError::Success);
            }
            ASSERT_EQ(Significant(cut.event), expected) << (cutResponse ? "response" : "request") << " cut at " << at;
            ASSERT_EQ(cut.event.requestBody + cut.event.responseBody, "bodyhello");
        }
    }
    Connection bytes;
    for (const char c : request) ASSERT_EQ(bytes.Client(std::string(1, c)), ParserError::Success);
    for (const char c : response) ASSERT_EQ(bytes.Server(std::string(1, c)), ParserError::Success);
    EXPECT_EQ(Significant(bytes.event), expected);
}

TEST(Http2FrameParserTest, StartEventOffsets) {
    Connection c;
    ASSERT_EQ(c.Client(ClientStart()), ParserError::Success);
    c.event.events.clear();
    const std::string ping = Frame(h2::kPing, 0, 0, "12345678");
    ASSERT_EQ(c.Client(ping + Frame(h2::kWindowUpdate, 0, 5, qarvo3::testing::BigEndian(1, 4)).substr(0, 4)),
              ParserError::Success);
    ASSERT_EQ(c.Client(Frame(h2::kWindowUpdate, 0, 5, qarvo3::testing::BigEndian(1, 4)).substr(4)),
              ParserError::Success);
    EXPECT_THAT(c.event.With("RequestStart"), ElementsAre("RequestStart 0 0", "RequestStart 5 0"));
    c.event.events.clear();
    ASSERT_EQ(c.Client(ping + ping), ParserError::Success);
    EXPECT_THAT(c.event.With("RequestStart"), ElementsAre("RequestStart 0 0", "RequestStart 0 17"));
}

struct FrameCase {
    const char* name;
    std::string frame;
    ParserError expected;
    std::string body;  // the request body reported
};

class SingleFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(SingleFrameTest, AfterThePreface) {
    Connection c;
    ASSERT_EQ(c.Client(kClientPreface), ParserError::Success);
    EXPECT_EQ(c.Client(GetParam().frame), GetParam().expected);
    EXPECT_EQ(c.event.requestBody, GetParam().body);
}

std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (const int b : bytes) out += static_cast<char>(b);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SingleFrameTest,
    ::testing::Values(
        FrameCase{"PaddedData", Frame(h2::kData, h2::kPadded, 1, Bytes({2}) + "abc" + "pp"), ParserError::Success, "abc"},
        FrameCase{"PadLongerThanFrame", Frame(h2::kData, h2::kPadded, 1, Bytes({6}) + "abcde"), ParserError::Failed, ""},
        FrameCase{"PadLengthOnly", Frame(h2::kData, h2::kPadded, 1, Bytes({0})), ParserError::Success, ""},
        FrameCase{"PaddedDataWithoutLength", Frame(h2::kData, h2::kPadded, 1, ""), ParserError::Failed, ""},
        FrameCase{"HeadersPriorityOnly", Frame(h2::kHeaders, h2::kPriorityFlag | h2::kEndHeaders, 1, Bytes({0, 0, 0, 0, 9})),
                  ParserError::Success, ""},
        FrameCase{"HeadersPriorityTooShort", Frame(h2::kHeaders, h2::kPriorityFlag, 1, Bytes({0, 0, 0, 0})),
                  ParserError::Failed, ""},
        FrameCase{"HeadersPaddedPriorityTooShort",
                  Frame(h2::kHeaders, h2::kPriorityFlag | h2::kPadded, 1, Bytes({0, 0, 0, 0, 9})), ParserError::Failed, ""},
        FrameCase{"HeadersPadLongerThanFrame", Frame(h2::kHeaders, h2::kPadded | h2::kEndHeaders, 1, Bytes({3, 0x82})),
                  ParserError::Failed, ""},
        FrameCase{"PriorityWrongLength", Frame(h2::kPriority, 0, 1, "1234"), ParserError::Failed, ""},
        FrameCase{"RstStreamWrongLength", Frame(h2::kRstStream, 0, 1, "12345"), ParserError::Failed, ""},
        FrameCase{"SettingsNotMultipleOfSix", Frame(h2::kSettings, 0, 0, "1234567"), ParserError::Failed, ""},
        FrameCase{"SettingsEmpty", Frame(h2::kSettings, 1, 0, ""), ParserError::Success, ""},
        FrameCase{"PushPromiseTooShort", Frame(h2::kPushPromise, h2::kEndHeaders, 1, "123"), ParserError::Failed, ""},
        FrameCase{"GoawayTooShort", Frame(h2::kGoaway, 0, 0, "1234567"), ParserError::Failed, ""},
        FrameCase{"WindowUpdateWrongLength", Frame(h2::kWindowUpdate, 0, 0, "123"), ParserError::Failed, ""},
        FrameCase{"UnknownTypeSkipped", Frame(10, 0, 0, "whatever") + Frame(h2::kData, 0, 1, "x"), ParserError::Success, "x"},
        FrameCase{"ContinuationWithoutBlock", Frame(h2::kContinuation, h2::kEndHeaders, 1, Bytes({0x82})),
                  ParserError::Failed, ""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Http2FrameParserTest, SettingsAndPriorityEvents) {
    Connection c;
    ASSERT_EQ(c.Client(kClientPreface), ParserError::Success);
    const std::string settings = Frame(h2::kSettings, 0, 0, Setting(1, 8192) + Setting(3, 100));
    ASSERT_EQ(c.Client(settings.substr(0, 12)), ParserError::Success);
    ASSERT_EQ(c.Client(settings.substr(12)), ParserError::Success);
    // The client's table size bounds the server's encoder: a size update to 8192 is accepted.
    HpackEncoder server(8192);
    EXPECT_EQ(c.Server(Frame(h2::kHeaders, h2::kEndHeaders, 1,
                             qarvo3::testing::Unhex("3fe13f") + server.Encode({{":status", "200"}}))),
              ParserError::Success);
    Connection without;
    ASSERT_EQ(without.Client(kClientPreface), ParserError::Success);
    EXPECT_EQ(without.Server(Frame(h2::kHeaders, h2::kEndHeaders, 1,
                                   qarvo3::testing::Unhex("3fe13f") + server.Encode({{":status", "200"}}))),
              ParserError::Failed);
}

// While a header block is open only CONTINUATION frames of its stream may follow.
struct InterruptCase {
    const char* name;
    std::string next;
};

class InterruptedBlockTest : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptedBlockTest, FailsTheParse) {
    HpackEncoder client;
    Connection c;
    const std::string block = client.Encode(Request("a.test", "/", {{"user-agent", std::string(40, 'u')}}));
    ASSERT_EQ(c.Client(ClientStart() + Frame(h2::kHeaders, h2::kEndStream, 1, block.substr(0, 20))),
              ParserError::Success);
    EXPECT_EQ(c.Client(GetParam().next + Frame(h2::kContinuation, h2::kEndHeaders, 1, block.substr(20))),
              ParserError::Failed);
    EXPECT_TRUE(c.event.With("Hostname").empty());
    EXPECT_THAT(c.Completed(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, InterruptedBlockTest,
    ::testing::Values(InterruptCase{"RstStream", Frame(h2::kRstStream, 0, 1, std::string(4, '\0'))},
                      InterruptCase{"DataEndStream", Frame(h2::kData, h2::kEndStream, 1, "x")},
                      InterruptCase{"ContinuationOnAnotherStream", Frame(h2::kContinuation, 0, 3, "")},
                      InterruptCase{"HeadersOnAnotherStream", Frame(h2::kHeaders, h2::kEndHeaders, 3, Bytes({0x82}))},
                      InterruptCase{"Ping", Frame(h2::kPing, 0, 0, "12345678")}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Http2FrameParserTest, EndStreamWaitsForTheEndOfTheBlock) {
    HpackEncoder client;
    Connection c;
    const std::string block = client.Encode(Request("a.test", "/x"));
    ASSERT_EQ(c.Client(ClientStart() + Frame(h2::kHeaders, h2::kEndStream, 1, block.substr(0, 5))), ParserError::Success);
    ASSERT_EQ(c.Client(Frame(h2::kContinuation, 0, 1, block.substr(5, 3))), ParserError::Success);
    EXPECT_THAT(c.Completed(), IsEmpty());
    ASSERT_EQ(c.Client(Frame(h2::kContinuation, h2::kEndHeaders, 1, block.substr(8))), ParserError::Success);
    EXPECT_THAT(c.Completed(), ElementsAre(std::pair{1u, true}));
    EXPECT_THAT(c.event.With("Hostname"), ElementsAre("Hostname a.test|a.test"));
}

TEST(Http2FrameParserTest, EmptyFragmentWithEndHeadersEndsTheBlock) {
    HpackEncoder client;
    Connection c;
    ASSERT_EQ(c.Client(ClientStart() + Frame(h2::kHeaders, 0, 1, client.Encode(Request("a.test", "/x"))) +
                       Frame(h2::kContinuation, h2::kEndHeaders, 1, "")),
              ParserError::Success);
    EXPECT_THAT(c.event.With("Hostname"), ElementsAre("Hostname a.test|a.test"));
    // The next block starts afresh.
    ASSERT_EQ(c.Client(Headers(client, 3, Request("b.test", "/y"))), ParserError::Success);
    EXPECT_THAT(c.event.With("Hostname"), ElementsAre("Hostname a.test|a.test", "Hostname b.test|b.test"));
}

TEST(Http2FrameParserTest, CompletedSides) {
    HpackEncoder client, server;
    Connection c;
    // One after the other: the encoder's table follows the order of the blocks.
    const std::string first = Headers(client, 1, Request("a.test", "/"));
    ASSERT_EQ(c.Client(ClientStart() + first + Headers(client, 3, Request("a.test", "/"), h2::kEndHeaders)),
              ParserError::Success);
    EXPECT_THAT(c.Completed(), ElementsAre(std::pair{1u, true}));
    c.Release();
    ASSERT_EQ(c.Server(Headers(server, 1, {{":status", "200"}})), ParserError::Success);
    ASSERT_EQ(c.Client(Frame(h2::kRstStream, 0, 3, std::string(4, '\0'))), ParserError::Success);
    EXPECT_THAT(c.Completed(), ElementsAre(std::pair{1u, false}, std::pair{3u, false}));
}

TEST(Http2FrameParserTest, PushPromiseCompletesThePromisedRequest) {
    HpackEncoder client, server;
    Connection c;
    ASSERT_EQ(c.Client(ClientStart() + Headers(client, 1, Request("a.test", "/"))), ParserError::Success);
    c.Release();
    const std::string promise = qarvo3::testing::BigEndian(2, 4) + server.Encode(Request("a.test", "/style.css"));
    ASSERT_EQ(c.Server(Frame(h2::kPushPromise, h2::kEndHeaders, 1, promise)), ParserError::Success);
    EXPECT_THAT(c.Completed(), IsEmpty());
    ASSERT_EQ(c.Server(Headers(server, 2, {{":status", "200"}})), ParserError::Success);
    EXPECT_THAT(c.Completed(), ElementsAre(std::pair{2u, false}));
}

TEST(Http2FrameParserTest, ContentCodings) {
    HpackEncoder server;
    Connection c;
    const std::string text = "a body that is inflated on the way";
    ASSERT_EQ(c.Client(kClientPreface), ParserError::Success);
    // One block after the other: the encoder's table follows the order of the blocks.
    std::string down = Headers(server, 1, {{":status", "200"}, {"content-encoding", "GZIP"}}, h2::kEndHeaders);
    down += Frame(h2::kData, h2::kEndStream, 1, qarvo3::testing::Compress(text, qarvo3::testing::Wrapper::Gzip));
    down += Headers(server, 3, {{":status", "200"}, {"content-encoding", "br"}}, h2::kEndHeaders);
    down += Frame(h2::kData, h2::kEndStream, 3, "raw");
    ASSERT_EQ(c.Server(down), ParserError::Success);
    EXPECT_EQ(c.event.responseBody, text + "raw");

    HpackEncoder skipServer;
    Connection skip(BodyInflation::Skip);
    ASSERT_EQ(skip.Server(Headers(skipServer, 1, {{":status", "200"}, {"content-encoding", "gzip"}}, h2::kEndHeaders) +
                          Frame(h2::kData, h2::kEndStream, 1, qarvo3::testing::Compress(text, qarvo3::testing::Wrapper::Gzip))),
              ParserError::Success);
    EXPECT_EQ(skip.event.responseBody, "");

    HpackEncoder badServer;
    Connection bad;
    ASSERT_EQ(bad.Server(Headers(badServer, 1, {{":status", "200"}, {"content-encoding", "gzip"}}, h2::kEndHeaders) +
                         Frame(h2::kData, 0, 1, "not gzip at all") + Frame(h2::kData, h2::kEndStream, 1,
                                                                             qarvo3::testing::Compress(text, qarvo3::testing::Wrapper::Gzip))),
              ParserError::Success);
    EXPECT_EQ(bad.event.responseBody, "");  // a failed body is not fed again
}

// Both directions driven directly over one stream table, so that the table can be inspected.
struct DirectConnection {
    DirectConnection() { streams.savedBudget = 1 << 30; }

    ParserError Client(std::string_view bytes) { return client.ProcessData(AsData(bytes), holder, event, streams, capacity); }
    ParserError Server(std::string_view bytes) { return server.ProcessData(AsData(bytes), holder, event, streams, capacity); }
    // The sides completed since the last call, released as a dissector does.
    std::vector<std::pair<HttpTransactionId, bool>> TakeCompleted() {
        std::vector<std::pair<HttpTransactionId, bool>> out;
        for (const CompletedTransaction& c : streams.completed) {
            out.emplace_back(c.id, c.partial);
            holder.Release(c.id);
        }
        streams.completed.clear();
        holder.ClearBufferList();
        event.events.clear();
        return out;
    }
    bool HasRecord(std::uint32_t id) const {
        return std::any_of(streams.streams.begin(), streams.streams.end(),
                           [id](const Http2StreamState& s) { return s.streamId == id; });
    }

    std::shared_ptr<CapturingLogger> logger = std::make_shared<CapturingLogger>(1);
    Http2StreamStateInfo streams;
    Http2FrameParser<net::Direction::Request> client{kLimit, 100000, logger};
    Http2FrameParser<net::Direction::Response> server{kLimit, 100000, logger};
    HttpBufferHolder holder;
    RecordingEvent event;
    HpackEncoder clientEncoder, serverEncoder;
    std::optional<unsigned> capacity;
};

std::string Reset(std::uint32_t stream) { return Frame(h2::kRstStream, 0, stream, std::string(4, '\0')); }

// Many coded bodies open at once on both sides: only a few inflaters exist at any time.
TEST(Http2FrameParserTest, ManyGzipStreamsKeepFewInflaters) {
    DirectConnection c;
    const std::string gz = qarvo3::testing::Compress(std::string(3000, 'z'), qarvo3::testing::Wrapper::Gzip);
    ASSERT_EQ(c.Client(kClientPreface), ParserError::Success);
    std::size_t most = 0;
    for (std::uint32_t id = 1; id < 80; id += 2) {
        const std::string up = Headers(c.clientEncoder, id, Request("a.test", "/", {{"content-encoding", "gzip"}}), h2::kEndHeaders) +
                               Frame(h2::kData, 0, id, gz);
        const std::string down = Headers(c.serverEncoder, id, {{":status", "200"}, {"content-encoding", "gzip"}}, h2::kEndHeaders) +
                                 Frame(h2::kData, 0, id, gz);
        ASSERT_EQ(c.Client(up), ParserError::Success);
        ASSERT_EQ(c.Server(down), ParserError::Success);
        most = std::max(most, c.streams.decompressors.size());
    }
    EXPECT_LE(most, Http2StreamStateInfo::kMaxDecompressors);
    EXPECT_GT(c.event.requestBody.size(), 0u);
}

// A long connection: every way a stream can end takes its record away, so the table holds
// stream 0 and the stream in flight however many streams went by.
TEST(Http2FrameParserTest, FinishedStreamsLeaveTheTable) {
    DirectConnection c;
    ASSERT_EQ(c.Client(ClientStart()), ParserError::Success);
    ASSERT_EQ(c.Server(Frame(h2::kSettings, 0, 0, "")), ParserError::Success);
    for (std::uint32_t id = 1; id < 20000; id += 2) {
        const auto request = Request("a.test", "/" + std::to_string(id));
        switch (id / 2 % 4) {
            case 0:  // both sides end with END_STREAM, the request's after a CONTINUATION
                ASSERT_EQ(c.Client(Frame(h2::kHeaders, h2::kEndStream, id, c.clientEncoder.Encode(request)) +
                                   Frame(h2::kContinuation, h2::kEndHeaders, id, "")),
                          ParserError::Success);
                ASSERT_EQ(c.Server(Headers(c.serverEncoder, id, {{":status", "200"}}, h2::kEndHeaders) +
                                   Frame(h2::kData, h2::kEndStream, id, "body")),
                          ParserError::Success);
                break;
            case 1:  // the client resets an open stream
                ASSERT_EQ(c.Client(Headers(c.clientEncoder, id, request, h2::kEndHeaders) + Reset(id)), ParserError::Success);
                break;
            case 2:  // the server refuses a finished request
                ASSERT_EQ(c.Client(Headers(c.clientEncoder, id, request)), ParserError::Success);
                ASSERT_EQ(c.Server(Reset(id)), ParserError::Success);
                break;
            case 3:  // a pushed stream ends with the response that carried its promise
            {
                ASSERT_EQ(c.Client(Headers(c.clientEncoder, id, request)), ParserError::Success);
                std::string down = Frame(h2::kPushPromise, h2::kEndHeaders, id,
                                         qarvo3::testing::BigEndian(id + 1, 4) + c.serverEncoder.Encode(request));
                down += Headers(c.serverEncoder, id + 1, {{":status", "200"}});
                down += Headers(c.serverEncoder, id, {{":status", "200"}});
                ASSERT_EQ(c.Server(down), ParserError::Success);
                break;
            }
        }
        ASSERT_THAT(c.streams.streams, ::testing::SizeIs(1)) << "stream " << id;
        const auto completed = c.TakeCompleted();
        ASSERT_FALSE(completed.empty());
        ASSERT_EQ(completed.back(), (std::pair{id, false})) << "stream " << id;
    }
    EXPECT_TRUE(c.HasRecord(0));
}

// A frame that arrives after its stream finished, also while a lower stream is still open, is a
// frame of a finished stream: a new stream's first side would be partial and stay in the table.
TEST(Http2FrameParserTest, LateFramesOnAFinishedStreamAreNotANewStream) {
    DirectConnection c;
    const std::string slow = Headers(c.clientEncoder, 1, Request("a.test", "/slow"));  // encoded in order
    ASSERT_EQ(c.Client(ClientStart() + slow + Headers(c.clientEncoder, 3, Request("a.test", "/fast"))),
              ParserError::Success);
    ASSERT_EQ(c.Server(Headers(c.serverEncoder, 3, {{":status", "200"}})), ParserError::Success);
    EXPECT_THAT(c.TakeCompleted(), ElementsAre(std::pair{1u, true}, std::pair{3u, true}, std::pair{3u, false}));
    EXPECT_FALSE(c.HasRecord(3));

    ASSERT_EQ(c.Client(Frame(h2::kData, h2::kEndStream, 3, "late") + Reset(3) +
                       Frame(h2::kWindowUpdate, 0, 3, qarvo3::testing::BigEndian(1, 4)) +
                       Frame(h2::kPriority, 0, 3, qarvo3::testing::BigEndian(1, 4) + "\x10")),
              ParserError::Success);
    ASSERT_EQ(c.Server(Frame(h2::kData, h2::kEndStream, 3, "late")), ParserError::Success);
    EXPECT_THAT(c.TakeCompleted(), ElementsAre(std::pair{3u, false}, std::pair{3u, false}, std::pair{3u, false}));
    EXPECT_FALSE(c.HasRecord(3));

    // The lower stream is still open and finishes as any stream does.
    ASSERT_EQ(c.Server(Headers(c.serverEncoder, 1, {{":status", "200"}})), ParserError::Success);
    EXPECT_THAT(c.TakeCompleted(), ElementsAre(std::pair{1u, false}));
    EXPECT_THAT(c.streams.streams, ::testing::SizeIs(1));  // stream 0
}

// Streams opened and never finished: the table stops at its bound, and the stream beyond it
// fails the parse; a finished stream makes room first.
TEST(Http2FrameParserTest, OpenStreamsAreBounded) {
    DirectConnection c;
    ASSERT_EQ(c.Client(kClientPreface), ParserError::Success);  // stream 0 holds one record
    std::uint32_t next = 1;
    const std::string open = std::string("\x82\x86\x84\x41\x06") + "a.test";
    for (; c.streams.streams.size() < Http2StreamStateInfo::kMaxOpenStreams; next += 2)
        ASSERT_EQ(c.Client(Frame(h2::kHeaders, h2::kEndHeaders, next, open)), ParserError::Success) << next;
    ASSERT_EQ(c.Client(Reset(1)), ParserError::Success);
    ASSERT_EQ(c.Client(Frame(h2::kHeaders, h2::kEndHeaders, next, open)), ParserError::Success);
    EXPECT_FALSE(c.logger->Has(4, "HTTP/2.0 parser failed. Too many open streams."));

    next += 2;
    EXPECT_EQ(c.Client(Frame(h2::kHeaders, h2::kEndHeaders, next, open)), ParserError::Failed);
    EXPECT_TRUE(c.logger->Has(4, "HTTP/2.0 parser failed. Too many open streams."));
    EXPECT_EQ(c.streams.streams.size(), Http2StreamStateInfo::kMaxOpenStreams);
    EXPECT_EQ(c.Client(Frame(h2::kPing, 0, 0, "12345678")), ParserError::Failed);  // failed stays failed

    // Frames on idle streams that name them without opening them count as well.
    DirectConnection idle;
    ASSERT_EQ(idle.Client(kClientPreface), ParserError::Success);
    ParserError result = ParserError::Success;
    for (std::uint32_t id = 1; result == ParserError::Success && id < 4 * Http2StreamStateInfo::kMaxOpenStreams; id += 2)
        result = idle.Client(Frame(h2::kWindowUpdate, 0, id, qarvo3::testing::BigEndian(1, 4)));
    EXPECT_EQ(result, ParserError::Failed);
    EXPECT_EQ(idle.streams.streams.size(), Http2StreamStateInfo::kMaxOpenStreams);
}

// A table entry of 4000 bytes referenced by one byte per stream: the texts the connection saves
// for streams nobody released stay bounded; the parse fails instead.
TEST(Http2FrameParserTest, AmplifiedHeaderTextsAreBounded) {
    struct Counting final : IHttpBufferAllocator {
        HttpBufferHolder holder;
        std::size_t saved = 0;
        std::string_view SaveString(std::string&& text, HttpTransactionId id) override {
            saved += text.size();
            return holder.SaveString(std::move(text), id);
        }
        net::Data SaveTemporaryBuffer(std::vector<std::uint8_t>&& b) override { return holder.SaveTemporaryBuffer(std::move(b)); }
        std::string_view SaveTemporaryString(std::string&& t) override { return holder.SaveTemporaryString(std::move(t)); }
    } allocator;
    RecordingEvent event;
    auto parser = CreateHttp2Parser({kLimit, 100000, 100000}, nullptr);
    // Literal with incremental indexing: a 4000-byte user agent enters the table.
    const std::string big = std::string(1, '\x40') + "\x0auser-agent" + "\x7f\xa1\x1e" + std::string(4000, 'u');
    std::string flood = std::string(kClientPreface) + Frame(h2::kHeaders, h2::kEndHeaders, 1, std::string("\x84", 1) + big);
    for (std::uint32_t id = 3; flood.size() < 10240; id += 2)
        flood += Frame(h2::kHeaders, h2::kEndHeaders, id, "\x84\xbe");
    EXPECT_EQ(parser->ProcessRequestData(AsData(flood), allocator, event), ParserError::Failed);
    EXPECT_LT(allocator.saved, 200u * 1024);
}

}  // namespace
}  // namespace parsers
