/*
 * Checks how the HTTP/2 header decoder turns HPACK blocks into parser events, for requests and
 * responses. Blocks are written by hand as hex or through small literal encoders, then fed through
 * a harness that keeps one decoder, buffer holder and event recorder, so table state and recorded
 * events carry over from call to call. The tests cover blocks cut at arbitrary places, table size
 * updates, Huffman padding, the size limit, the memory budget shared by two decoders and the
 * option to leave texts unbuilt. Hostname normalization and reason phrases are tested directly,
 * without a decoder.
 */
#include "http_parsers/src/http2_headers_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "http_parsers/src/http_buffer_holder.h"
#include "support/bytes.h"
#include "support/capturing_logger.h"
#include "tests/http_parsers/http2_frames.h"
#include "tests/http_parsers/http2_worst_inputs.h"
#include "tests/http_parsers/recording_event.h"

namespace parsers {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using qarvo3::testing::AsData;
using qarvo3::testing::CapturingLogger;
using qarvo3::testing::RecordingEvent;
using qarvo3::testing::Unhex;
using RequestDecoder = Http2HeadersDecoder<net::Direction::Request>;
using ResponseDecoder = Http2HeadersDecoder<net::Direction::Response>;

// HPACK integer coding: a value below the prefix maximum fits in the first byte, otherwise the
// prefix is filled with ones and the rest follows in 7-bit groups, lowest first. With 7 bits, 200
// becomes 7f 49 (127 + 73), and 127 itself becomes 7f 00. `high` holds the bits above the prefix
// and must not overlap it.
std::string Prefixed(std::size_t value, unsigned prefixBits, std::uint8_t high = 0) {
    const std::size_t max = (1u << prefixBits) - 1;
    std::string out;
    if (value < max) return out += static_cast<char>(high | value), out;
    out += static_cast<char>(high | max);
    value -= max;
    for (; value >= 128; value >>= 7) out += static_cast<char>(0x80 | (value & 0x7f));
    return out += static_cast<char>(value), out;
}

// A literal field without indexing and without Huffman coding.
std::string Literal(std::string_view name, std::string_view value) {
    // The zero byte says that the name follows as a string. Both lengths leave the top bit clear,
    // which marks the strings as not Huffman-coded.
    return std::string(1, '\0') + Prefixed(name.size(), 7) + std::string(name) + Prefixed(value.size(), 7) +
           std::string(value);
}

// The header block lines an event recorded, or "" when none.
std::string BlockOf(const RecordingEvent& event, std::string_view prefix) {
    const auto lines = event.With(prefix);
    // The last match is taken, so after several blocks this is the latest one.
    return lines.empty() ? std::string() : lines.back().substr(prefix.size());
}

// One decoder with all it reports to. Successive Decode calls act as pieces of one connection:
// `end` closes a block, while the dynamic table and the recorded events stay.
template <class Decoder>
struct Harness {
    explicit Harness(std::size_t limit = 18000, Http2HeaderTexts texts = {})
        : logger(std::make_shared<CapturingLogger>(1)), decoder(limit, logger, texts) {}
    ParserError Decode(std::string_view bytes, bool end, HttpTransactionId id = 1) {
        return decoder.Decode(AsData(bytes), id, end, holder, event);
    }
    // Must stay declared before `decoder`, whose initializer reads this member.
    std::shared_ptr<CapturingLogger> logger;
    Decoder decoder;
    HttpBufferHolder holder;
    RecordingEvent event;
};

// One connection's worth of blocks. They have to be decoded in order, because later blocks refer
// to table entries that earlier ones added.
struct Vector {
    const char* name;
    bool response;
    std::vector<const char*> blocks;
    std::vector<const char*> lines;  // the header block each block reports
};

// What the three requests and the three responses of the appendix decode to, with or without
// Huffman coding.
const std::vector<const char*> kRequestLines = {
    ":method: GET\r\n:scheme: http\r\n:path: /\r\n:authority: www.example.com\r\n",
    ":method: GET\r\n:scheme: http\r\n:path: /\r\n:authority: www.example.com\r\ncache-control: no-cache\r\n",
    ":method: GET\r\n:scheme: https\r\n:path: /index.html\r\n:authority: www.example.com\r\n"
    "custom-key: custom-value\r\n"};
const std::vector<const char*> kResponseLines = {
    ":status: 302\r\ncache-control: private\r\ndate: Mon, 21 Oct 2013 20:13:21 GMT\r\n"
    "location: https://www.example.com\r\n",
    ":status: 307\r\ncache-control: private\r\ndate: Mon, 21 Oct 2013 20:13:21 GMT\r\n"
    "location: https://www.example.com\r\n",
    ":status: 200\r\ncache-control: private\r\ndate: Mon, 21 Oct 2013 20:13:22 GMT\r\n"
    "location: https://www.example.com\r\ncontent-encoding: gzip\r\n"
    "set-cookie: foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1\r\n"};

// In the second plain request, be is index 62, the newest dynamic entry: the authority that the 41
// field of the first block added. In the second plain response, c1 c0 bf are indexes 65, 64 and
// 63, which name cache-control, date and location once the new :status has taken index 62.
const std::vector<Vector>& AppendixVectors() {
    static const std::vector<Vector> kVectors = {
        {"RequestsPlain",
         false,
         {"828684410f7777772e6578616d706c652e636f6d", "828684be58086e6f2d6361636865",
          "828785bf400a637573746f6d2d6b65790c637573746f6d2d76616c7565"},
         kRequestLines},
        {"RequestsHuffman",
         false,
         {"828684418cf1e3c2e5f23a6ba0ab90f4ff", "828684be5886a8eb10649cbf",
          "828785bf408825a849e95ba97d7f8925a849e95bb8e8b4bf"},
         kRequestLines},
        {"ResponsesPlain",
         true,
         {"4803333032580770726976617465611d4d6f6e2c203231204f637420323031332032303a31333a323120474d546e1768747470"
          "733a2f2f7777772e6578616d706c652e636f6d",
          "4803333037c1c0bf",
          "88c1611d4d6f6e2c203231204f637420323031332032303a31333a323220474d54c05a04677a69707738666f6f3d41534"
          "44a4b48514b425a584f5157454f50495541585157454f49553b206d61782d6167653d333630303b2076657273696f6e3d31"},
         kResponseLines},
        {"ResponsesHuffman",
         true,
         {"488264025885aec3771a4b6196d07abe941054d444a8200595040b8166e082a62d1bff6e919d29ad171863c78f0b97c8e9ae82"
          "ae43d3",
          "4883640effc1c0bf",
          "88c16196d07abe941054d444a8200595040b8166e084a62d1bffc05a839bd9ab77ad94e7821dd7f2e6c7b335dfdfcd5b3960d5"
          "af27087f3672c1ab270fb5291f9587316065c003ed4ee5b1063d5007"},
         kResponseLines},
    };
    return kVectors;
}

// Decodes blocks 0..upTo-1 whole, then block upTo cut at `cut`; answers its reported block.
template <class Decoder>
std::string DecodeCut(const Vector& v, std::size_t upTo, std::size_t cut) {
    // A new decoder for each cut, so that the table holds just what the earlier blocks put there.
    // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    Harness<Decoder> h;
    for (std::size_t i = 0; i < upTo; ++i) EXPECT_EQ(h.Decode(Unhex(v.blocks[i]), true), ParserError::Success);
    const std::string block = Unhex(v.blocks[upTo]);
    // Drops the events of the earlier blocks; otherwise a missing report would be hidden by an
    // older one.
    h.event.events.clear();
    EXPECT_EQ(h.Decode(block.substr(0, cut), false), ParserError::Success);
    EXPECT_EQ(h.Decode(block.substr(cut), true), ParserError::Success);
    return BlockOf(h.event, v.response ? "ResponseHeaders " : "RequestHeaders ");
}

class AppendixTest : public ::testing::TestWithParam<Vector> {};

// Both ends are included in the cuts: at 0 the first piece is empty, and at `size` the closing
// piece is empty and must still finish the block. Cuts in between fall inside integers, strings
// and Huffman codes.
TEST_P(AppendixTest, EveryBlockDecodesAlikeAtEveryCut) {
    const Vector& v = GetParam();
    for (std::size_t b = 0; b < v.blocks.size(); ++b) {
        const std::size_t size = Unhex(v.blocks[b]).size();
        for (std::size_t cut = 0; cut <= size; ++cut) {
            const std::string got = v.response ? DecodeCut<ResponseDecoder>(v, b, cut) : DecodeCut<RequestDecoder>(v, b, cut);
            ASSERT_EQ(got, v.lines[b]) << "block " << b << " cut at " << cut;
        }
    }
}

// The generated test names come from the vector names, which must therefore be unique and consist
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Rfc7541, AppendixTest, ::testing::ValuesIn(AppendixVectors()),
                         [](const auto& param) { return std::string(param.param.name); });

// Pins the complete event order. The host is reported twice in one event, as received and
// normalized, so Example.COM:8443 also appears as example.com, while the header block keeps the
// original spelling.
TEST(Http2HeadersDecoderTest, RequestBlockReportsLineFirstAndTextsAtTheEnd) {
    Harness<RequestDecoder> h;
    const std::string block = Literal(":method", "GET") + Literal(":scheme", "https") +
                              Literal(":authority", "Example.COM:8443") + Literal(":path", "/a?b") +
                              Literal("user-agent", "X");
    ASSERT_EQ(h.Decode(block, true), ParserError::Success);
    const std::string lines =
        ":method: GET\r\n:scheme: https\r\n:authority: Example.COM:8443\r\n:path: /a?b\r\nuser-agent: X\r\n";
    EXPECT_THAT(h.event.events,
                ElementsAre("RequestLine GET|/a?b|/a?b|HTTP/2.0", "UriPath /a?b", "RequestHeaderData", "UserAgent X",
                            "Hostname Example.COM:8443|example.com", "RequestHeaders " + lines, "Http2"));
}

TEST(Http2HeadersDecoderTest, CollectedTextsOfOneBlock) {
    Harness<RequestDecoder> request;
    ASSERT_EQ(request.Decode(Literal(":path", "/") + Literal("cookie", "a=1") + Literal("cookie", "b=2") +
                                 Literal("referer", "http://r.test/"),
                             true),
              ParserError::Success);
    // HTTP/2 lets a client split its cookies over several fields; they are joined again with "; ".
    EXPECT_THAT(request.event.With("Cookie"), ElementsAre("Cookie a=1; b=2"));
    // A request without a user-agent still reports one, with the placeholder "unk". The response
    // below reports none.
    EXPECT_THAT(request.event.With("UserAgent"), ElementsAre("UserAgent unk"));
    EXPECT_THAT(request.event.With("Referer"), ElementsAre("Referer http://r.test/"));

    Harness<ResponseDecoder> response;
    ASSERT_EQ(response.Decode(Literal(":status", "404"), true), ParserError::Success);
    EXPECT_THAT(response.event.With("ResponseLine"), ElementsAre("ResponseLine HTTP/2.0|404|Not Found"));
    EXPECT_TRUE(response.event.With("UserAgent").empty());
    EXPECT_EQ(response.decoder.GetContentEncoding(), "");
    ASSERT_EQ(response.Decode(Literal(":status", "299") + Literal("content-encoding", "gzip"), true),
              ParserError::Success);
    // The harness still holds the event of the 404 block, hence Contains instead of an exact list.
    // 299 has no known phrase, so the part after the last bar is empty.
    EXPECT_THAT(response.event.With("ResponseLine"), ::testing::Contains("ResponseLine HTTP/2.0|299|"));
    EXPECT_EQ(response.decoder.GetContentEncoding(), "gzip");
}

TEST(Http2HeadersDecoderTest, CutFieldIsReportedWithTheNextPiece) {
    Harness<RequestDecoder> h;
    const std::string first = Literal(":method", "GET");
    const std::string second = Literal("x-long", "value");
    // The first four bytes of the second field are 00 06 'x' '-', so the cut falls inside the
    // name. The piece succeeds because the block is still open, and the header lines wait for its
    // end.
    ASSERT_EQ(h.Decode(first + second.substr(0, 4), false), ParserError::Success);
    EXPECT_THAT(h.event.events, ElementsAre("RequestHeaderData"));
    ASSERT_EQ(h.Decode(second.substr(4), true), ParserError::Success);
    EXPECT_THAT(h.event.With("RequestHeaders"), ElementsAre("RequestHeaders :method: GET\r\nx-long: value\r\n"));
}

TEST(Http2HeadersDecoderTest, TableSizeUpdatesAtBlockStart) {
    Harness<RequestDecoder> h;
    // 20 is a size update to 0: the bits 001, then a 5-bit value. It empties the table, which the
    // literal after it doesn't need.
    ASSERT_EQ(h.Decode(Unhex("20") + Literal(":path", "/"), true), ParserError::Success);
    EXPECT_EQ(h.event.events.back(), "Http2");  // names; the size event precedes the texts
    EXPECT_EQ(std::count(h.event.events.begin(), h.event.events.end(), "Http2"), 2);

    // Beyond the announced capacity the update is refused, within it accepted.
    Harness<RequestDecoder> refused;
    // 3f e1 3f is an update to 8192: 31 + 97 + 63 * 128. HTTP/2 starts with a table of 4096, so
    // without a higher announcement this is too large.
    EXPECT_EQ(refused.Decode(Unhex("3fe13f") + Literal(":path", "/"), true), ParserError::Failed);
    Harness<RequestDecoder> raised;
    raised.decoder.SetHeadersTableMaxCapacity(8192);
    EXPECT_EQ(raised.Decode(Unhex("3fe13f") + Literal(":path", "/"), true), ParserError::Success);

    // A table size update after a field is not at the block's start.
    Harness<RequestDecoder> late;
    EXPECT_EQ(late.Decode(Literal(":path", "/") + Unhex("20"), true), ParserError::Failed);
}

// Blocks the peer encoded before it saw a lower announcement carry no size update.
TEST(Http2HeadersDecoderTest, LowerAnnouncedCapacityIsNotEnforced) {
    Harness<RequestDecoder> h;
    // Under HPACK a lowered size calls for an update at the start of the next block, but a block
    // already on its way has none and must still decode.
    h.decoder.SetHeadersTableMaxCapacity(0);
    EXPECT_EQ(h.Decode(Literal(":path", "/"), true), ParserError::Success);

    // Nor after a raise the peer used: its next block may still be one for the raised table.
    Harness<RequestDecoder> raised;
    raised.decoder.SetHeadersTableMaxCapacity(8192);
    ASSERT_EQ(raised.Decode(Unhex("3fe13f") + Literal(":path", "/"), true), ParserError::Success);
    raised.decoder.SetHeadersTableMaxCapacity(4096);
    EXPECT_EQ(raised.Decode(Literal(":path", "/a"), true), ParserError::Success);
    // Asks for 8192 again although 4096 was announced last. The earlier announcement of 8192 still
    // counts.
    EXPECT_EQ(raised.Decode(Unhex("3fe13f") + Literal(":path", "/b"), true), ParserError::Success);
    raised.decoder.SetHeadersTableMaxCapacity(0);
    EXPECT_EQ(raised.Decode(Literal(":path", "/c"), true), ParserError::Success);
}

TEST(Http2HeadersDecoderTest, AnnouncedCapacityIsCapped) {
    Harness<RequestDecoder> h;
    // The update below asks for exactly the announced size and is still refused, so the capacity
    // in force is lower than the announcement.
    h.decoder.SetHeadersTableMaxCapacity(1u << 20);
    // An update to 1 MiB: 31 + 1048545 in 7-bit groups.
    EXPECT_EQ(h.Decode(Unhex("3fe1ff3f") + Literal(":path", "/"), true), ParserError::Failed);
}

TEST(Http2HeadersDecoderTest, CapacityAnnouncedInsideABlockAppliesAfterIt) {
    Harness<RequestDecoder> h;
    ASSERT_EQ(h.Decode(Literal(":path", "/"), false), ParserError::Success);
    // The block is still open here. The rest of it must decode as before, and the next block may
    // then use the new size.
    h.decoder.SetHeadersTableMaxCapacity(8192);
    ASSERT_EQ(h.Decode(Literal("a", "b"), true), ParserError::Success);
    EXPECT_EQ(h.Decode(Unhex("3fe13f") + Literal(":path", "/"), true), ParserError::Success);
}

// One Huffman-coded value and the result it should give; despite the name, a valid case is
// included.
struct BadHuffman {
    const char* name;
    const char* value;  // a Huffman-coded value, its length byte included
    ParserError expected;
};

class HuffmanTest : public ::testing::TestWithParam<BadHuffman> {};

TEST_P(HuffmanTest, PaddingAndEos) {
    Harness<RequestDecoder> h;
    // The prefix 00 03 78 2d 61 is a literal field with the plain name "x-a", so the outcome
    // depends on the value alone.
    EXPECT_EQ(h.Decode(Unhex("0003782d61") + Unhex(GetParam().value), true), GetParam().expected);
}

// The length byte has its top bit set for Huffman: 81 means one coded byte. In 1f, the code 00011
// is 'a' and the remaining 111 is valid padding, which has to be all ones. 00 is '0' padded with
// zeros. 1f ff leaves eleven padding bits where at most seven are allowed. Thirty-two ones contain
// the 30-bit end-of-string code, which must not occur in a string.
INSTANTIATE_TEST_SUITE_P(Values, HuffmanTest,
                         ::testing::Values(BadHuffman{"ValidPadding", "811f", ParserError::Success},
                                           BadHuffman{"ZeroPadding", "8100", ParserError::Failed},
                                           BadHuffman{"PaddingOverSevenBits", "821fff", ParserError::Failed},
                                           BadHuffman{"Eos", "84ffffffff", ParserError::Failed}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Http2HeadersDecoderTest, FieldLimitGivesOverflow) {
    Harness<RequestDecoder> longField(100);
    // Name and value together are 101 bytes, one more than the limit.
    EXPECT_EQ(longField.Decode(Literal("x", std::string(100, 'v')), true), ParserError::Overflow);
    EXPECT_TRUE(longField.logger->Has(4, "Unable to process data: lshpack_dec_decode error (LSHPACK_ERR_MORE_BUF)"));

    Harness<RequestDecoder> longTail(100);
    // The field is incomplete and the block still open, but the overflow is reported with this
    // piece already.
    EXPECT_EQ(longTail.Decode(Literal("x", std::string(200, 'v')).substr(0, 150), false), ParserError::Overflow);

    Harness<RequestDecoder> longBlock(100);
    std::string block;
    // No single field is near the limit, but each header line takes 23 bytes with its separator
    // and line end, so five make 115.
    for (int i = 0; i < 5; ++i) block += Literal("x-field-" + std::to_string(i), std::string(10, 'v'));
    EXPECT_EQ(longBlock.Decode(block, true), ParserError::Overflow);

    Harness<RequestDecoder> manyCookies(100);
    std::string cookies;
    // Joined, the cookies would be 72 bytes, but as header lines they come to 170. The result is
    // expected before the block ends.
    for (int i = 0; i < 12; ++i) cookies += Literal("cookie", "c" + std::to_string(i) + "=v");
    EXPECT_EQ(manyCookies.Decode(cookies, false), ParserError::Overflow);
}

// nghttp2 reserves room for a string once it has read the string's length: a length above the
// field limit never reaches it, wherever the piece is cut. Fields before it are still reported.
TEST(Http2HeadersDecoderTest, DeclaredLengthAboveTheLimitOverflowsBeforeTheString) {
    // After 40 (literal with indexing, new name), ff 81 ff 03 is the Huffman bit with the length
    // 127 + 1 + 127 * 128 + 3 * 16384 = 65536.
    const std::string hugeName = Unhex("40ff81ff03");            // Huffman name of 65536 bytes
    const std::string longValue = Unhex("000178") + Unhex("7f49");  // name x, value of 200 bytes
    for (const std::string& declared : {hugeName, longValue}) {
        const std::string block = Literal(":path", "/") + declared + "v";
        // Stops before the full size, so the second piece has at least the final "v". With a cut
        // late enough the first piece overflows by itself, and the decoder isn't called again
        // after that.
        for (std::size_t cut = 0; cut < block.size(); ++cut) {
            Harness<RequestDecoder> h(100);
            const ParserError first = h.Decode(block.substr(0, cut), false);
            const ParserError second =
                first == ParserError::Success ? h.Decode(block.substr(cut), true) : first;
            EXPECT_EQ(second, ParserError::Overflow) << "cut at " << cut;
            EXPECT_TRUE(h.logger->Has(4, "Unable to process data: lshpack_dec_decode error (LSHPACK_ERR_MORE_BUF)"));
            // The :path field before the oversized one is reported once, whichever piece contains
            // it.
            EXPECT_THAT(h.event.With("RequestHeaderData"), ::testing::SizeIs(1)) << "cut at " << cut;
        }
    }
    // A length up to the limit passes.
    Harness<RequestDecoder> h(100);
    // 5f is a plain length of 95. The line "x: " plus 95 bytes and the line end is exactly 100,
    // the limit itself.
    EXPECT_EQ(h.Decode(Unhex("000178") + Unhex("5f") + std::string(95, 'v'), true), ParserError::Success);
}

// Both directions' inflaters draw on one budget; a block that would take it beyond fails, and
// everything comes back when they are gone.
TEST(Http2InflaterMemoryTest, BothDirectionsShareOneBudget) {
    constexpr std::size_t kBudget = 24 * 1024;
    // Declared outside the inner block because both decoders hold a pointer to it and must be gone
    // before the final check.
    Http2InflaterMemory memory(kBudget);
    {
        auto logger = std::make_shared<CapturingLogger>(1);
        RequestDecoder request(18000, logger, {}, &memory);
        ResponseDecoder response(18000, logger, {}, &memory);
        // The decoders use memory before any block arrives, so later usage is measured against
        // this value.
        const std::size_t empty = memory.Used();
        EXPECT_GT(empty, 0u);
        // Raises both tables well above the budget, so that the shared memory and not the table
        // capacity is what stops the second fill.
        request.SetHeadersTableMaxCapacity(65536);
        response.SetHeadersTableMaxCapacity(65536);
        HttpBufferHolder holder;
        RecordingEvent event;
        // 80 fields of 35 table bytes fit in the budget once, not twice.
        const std::string fill = qarvo3::testing::h2_worst::TableFillingBlock(80);
        ASSERT_EQ(request.Decode(AsData(fill), 1, true, holder, event), ParserError::Success);
        EXPECT_GT(memory.Used(), empty + 80 * 35);
        EXPECT_EQ(response.Decode(AsData(fill), 1, true, holder, event), ParserError::Failed);
        // The refused block must not leave usage above the budget.
        EXPECT_LE(memory.Used(), kBudget);
        EXPECT_TRUE(logger->Has(4, "HTTP/2.0 parser failed. HPACK tables exceed the connection's memory limit."));
    }
    EXPECT_EQ(memory.Used(), 0u);
}

constexpr Http2HeaderTexts kNoTexts{.headerBlocks = false, .cookies = false};

// The events that a consumer of neither header blocks nor cookies goes without.
bool ReadsTexts(const std::string& event) {
    return event.ends_with("HeaderData") || event.starts_with("Cookie") || event.starts_with("SetCookie") ||
           event.starts_with("RequestHeaders") || event.starts_with("ResponseHeaders") || event == "Http2";
}

// Removes the text events from the full recording and compares the rest as a list, so a changed
// order fails as well as a missing event.
void ExpectAllButTexts(const RecordingEvent& all, const RecordingEvent& few) {
    std::vector<std::string> expected = all.events;
    std::erase_if(expected, ReadsTexts);
    EXPECT_NE(expected.size(), all.events.size());  // there were texts to leave out
    EXPECT_EQ(few.events, expected);
}

// Without header block and cookie texts every other event stays as it was, in its order.
TEST(Http2HeadersDecoderTest, TextsNobodyReadsAreNotBuilt) {
    const std::string request = Literal(":method", "GET") + Literal(":authority", "A.test") + Literal(":path", "/p") +
                                Literal("cookie", "a=1") + Literal("user-agent", "X") + Literal("cookie", "b=2") +
                                Literal("referer", "http://r.test/");
    const std::string response = Literal(":status", "200") + Literal("set-cookie", "s=1") +
                                 Literal("content-encoding", "gzip");
    Harness<RequestDecoder> allRequest, fewRequest(18000, kNoTexts);
    Harness<ResponseDecoder> allResponse, fewResponse(18000, kNoTexts);
    // The three rounds run on the same decoders, and their events add up before the comparison. A
    // cut at 9 falls right after the name ":method" (two bytes before it, seven of name) and
    // before its value length.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{9}, request.size() / 2}) {
        ASSERT_EQ(allRequest.Decode(request.substr(0, cut), false), ParserError::Success);
        ASSERT_EQ(allRequest.Decode(request.substr(cut), true), ParserError::Success);
        ASSERT_EQ(fewRequest.Decode(request.substr(0, cut), false), ParserError::Success);
        ASSERT_EQ(fewRequest.Decode(request.substr(cut), true), ParserError::Success);
    }
    ASSERT_EQ(allResponse.Decode(response, true), ParserError::Success);
    ASSERT_EQ(fewResponse.Decode(response, true), ParserError::Success);
    ExpectAllButTexts(allRequest.event, fewRequest.event);
    ExpectAllButTexts(allResponse.event, fewResponse.event);
    // The content encoding is kept by the decoder itself and doesn't depend on the texts being
    // built.
    EXPECT_EQ(fewResponse.decoder.GetContentEncoding(), "gzip");
}

// The limit holds whether the texts are built or not: the same blocks overflow.
TEST(Http2HeadersDecoderTest, UnbuiltTextsOverflowAlike) {
    std::string longBlock;
    for (int i = 0; i < 5; ++i) longBlock += Literal("x-field-" + std::to_string(i), std::string(10, 'v'));
    std::string manyCookies;
    for (int i = 0; i < 12; ++i) manyCookies += Literal("cookie", "c" + std::to_string(i) + "=v");
    // The third block is the counterexample: its line is 85 bytes and fits in 100. The expected
    // result is taken from the decoder that builds the texts, so the two are compared with each
    // other and not with a fixed value.
    for (const std::string& block : {longBlock, manyCookies, Literal("x", std::string(80, 'v'))}) {
        Harness<RequestDecoder> all(100), few(100, kNoTexts);
        const ParserError expected = all.Decode(block, true);
        EXPECT_EQ(few.Decode(block, true), expected);
        EXPECT_EQ(few.logger->Has(4, "Unable to process data: lshpack_dec_decode error (LSHPACK_ERR_MORE_BUF)"),
                  all.logger->Has(4, "Unable to process data: lshpack_dec_decode error (LSHPACK_ERR_MORE_BUF)"));
    }
}

// One-byte references to a large table entry cannot make a block's texts grow past the limit.
TEST(Http2HeadersDecoderTest, ReferencesToALargeEntryStayWithinTheLimit) {
    Harness<RequestDecoder> h(18000);
    // Literal with incremental indexing, new name: 0x40.
    const std::string big = std::string(1, '\x40') + Prefixed(3, 7) + "x-a" + Prefixed(4000, 7) + std::string(4000, 'v');
    ASSERT_EQ(h.Decode(big, true), ParserError::Success);
    ParserError result = ParserError::Success;
    int pieces = 0;
    // The bound of 100 ends the loop if no overflow comes.
    while (result == ParserError::Success && pieces < 100) {
        result = h.Decode(Unhex("be"), false);  // index 62: the entry just added
        ++pieces;
    }
    EXPECT_EQ(result, ParserError::Overflow);
    // Each reference adds a line of 4007 bytes: four make 16028, and the fifth would make 20035,
    // above 18000.
    EXPECT_LE(pieces, 5);
}

TEST(Http2HeadersDecoderTest, CorruptDataFails) {
    Harness<RequestDecoder> h;
    EXPECT_EQ(h.Decode(Unhex("ff"), true), ParserError::Failed);  // an index beyond every table
    EXPECT_TRUE(h.logger->Has(4, "Unable to process data: lshpack_dec_decode error (LSHPACK_ERR_BAD_DATA)"));
    Harness<RequestDecoder> truncated;
    // The bytes 00 01 'x' 05 promise a value of five bytes that doesn't come. The same kind of cut
    // is accepted while the block is open; here `end` is true, so it fails.
    EXPECT_EQ(truncated.Decode(Literal("x", "value").substr(0, 4), true), ParserError::Failed);
}

struct HostCase {
    const char* host;
    const char* normalized;
    // Whether the result lies outside the input string, which happens when letters had to be
    // lowered. Trimming alone gives a view into the input.
    bool copied;
};

class NormalizeHostnameTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(NormalizeHostnameTest, Cases) {
    HttpBufferHolder holder;
    // Must outlive `got`, which may point into it.
    const std::string host = GetParam().host;
    const std::string_view got = NormalizeHostname(host, 1, holder);
    EXPECT_EQ(got, GetParam().normalized);
    // An empty result has no characters to locate, so `copied` isn't checked for it.
    if (!got.empty()) {
        const bool inside = got.data() >= host.data() && got.data() < host.data() + host.size();
        EXPECT_EQ(!inside, GetParam().copied);
    }
}

// A port and a trailing dot can both be removed by shortening the view, as in host.test.:80.
// Colons inside brackets belong to the address and don't start a port, and an unclosed bracket
// leaves the text as it is. Input made up of blanks, a port or dots alone gives an empty name.
INSTANTIATE_TEST_SUITE_P(Hosts, NormalizeHostnameTest,
                         ::testing::Values(HostCase{"  localhost\t", "localhost", false},
                                           HostCase{"Example.COM:8443", "example.com", true},
                                           HostCase{"example.com", "example.com", false},
                                           HostCase{"Example.com.", "example.com", true},
                                           HostCase{"host.test.:80", "host.test", false},
                                           HostCase{"[::1]:443", "[::1]", false},
                                           HostCase{"[FE80::1]", "[fe80::1]", true},
                                           HostCase{"[::1", "[::1", false},
                                           HostCase{" \t ", "", false},
                                           HostCase{":80", "", false},
                                           HostCase{"...", "", false}));

// HTTP/2 sends no reason phrase, so it is looked up from the status text. Codes without an entry,
// such as 306 and 418, and text that isn't a three-digit code give an empty phrase.
TEST(Http2HeadersDecoderTest, ReasonPhrases) {
    EXPECT_EQ(ReasonPhrase("200"), "OK");
    EXPECT_EQ(ReasonPhrase("413"), "Content Too Large");
    EXPECT_EQ(ReasonPhrase("306"), "");
    EXPECT_EQ(ReasonPhrase("418"), "");
    EXPECT_EQ(ReasonPhrase("2000"), "");
}

}  // namespace
}  // namespace parsers
