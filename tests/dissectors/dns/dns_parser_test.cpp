/*
 * Drives DnsStreamParser directly and checks its verdict on each payload, the tunnel flag, the
 * items kept for the flow and some log lines. ParserFlow makes a new parser for every payload, so
 * whatever must survive between payloads has to live in the ParserContext and the per-direction
 * saved data. The tables cover header rules, message sizes, names and trailing bytes; the single
 * tests cover record classes, OPT, TCP reassembly and storage limits. Offsets in the messages
 * count from the DNS header, so a TCP size prefix never shifts them.
 */
#include "dissectors/dns/dns_stream_parser.h"

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dissectors/dns/dns_messages.h"
#include "support/bytes.h"
#include "support/capturing_logger.h"
#include "support/flow_names.h"

namespace qarvo3::dns {
namespace {

using namespace qarvo3::testing::flow_names;
using namespace qarvo3::dns::testing;
using qarvo3::testing::CapturingLogger;

// One flow's parser state, fed payload by payload; every payload is copied into its own
// exact-size allocation, so a view kept past its call shows under ASan.
class ParserFlow {
public:
    explicit ParserFlow(std::uint8_t framing = kFramingUdp) : framing_(framing) {}

    // The copy is freed on return, so nothing kept in context or saved may point into the payload.
    Result Feed(const std::string& bytes, net::Direction direction = kClient) {
        const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size() + 1]);
        std::memcpy(copy.get(), bytes.data(), bytes.size());
        // Cleared for each payload, so after a Feed the flag speaks for that payload alone and not
        // for the flow.
        tunnel = false;
        // Converting to LoggerPtr makes a separate pointer object. It needs a name because a
        // temporary in the constructor call would be gone before ProcessData runs.
        const utils::LoggerPtr borrowed = logger;  // the parser borrows it for its lifetime
        DnsStreamParser parser(borrowed, 65535, context, saved);
        return parser.ProcessData(net::Data(copy.get(), bytes.size()), direction, framing_, tunnel);
    }
    // A flow may have no decoded items yet; that counts as zero.
    std::size_t Queries() const { return context.decoded ? context.decoded->queries.size() : 0; }
    std::size_t Records() const { return context.decoded ? context.decoded->record_count : 0; }

    std::shared_ptr<CapturingLogger> logger = std::make_shared<CapturingLogger>();
    ParserContext context;
    stream::SavedDirections<MetaData> saved;
    bool tunnel = false;

private:
    std::uint8_t framing_;
};

// A message whose sections match its counts: questions for a.example, then A records.
std::string WithSections(Header h) {
    // The body always agrees with the counts, even for 257 questions, so a refusal comes from the
    // header and not from missing sections. The record data needs its explicit length 4, as the
    // literal contains zero bytes.
    std::string m = h.Bytes();
    for (int i = 0; i < h.qd; ++i) m += Question("a.example");
    for (int i = 0; i < h.an + h.ns + h.ar; ++i) m += Record(Name("b.example"), 1, std::string("\x0a\x00\x00\x01", 4));
    return m;
}

struct HeaderCase {
    const char* name;
    Header header;
    Result expected;
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

// Each case gets a fresh flow over UDP, so the verdict is that of a first message.
TEST_P(HeaderTest, JudgesTheHeader) {
    ParserFlow flow;
    EXPECT_EQ(GetParam().expected, flow.Feed(WithSections(GetParam().header)));
}

Header H(std::uint16_t id, std::uint8_t f1, std::uint8_t f2, std::uint16_t qd, std::uint16_t an, std::uint16_t ns,
         std::uint16_t ar) {
    return Header{id, f1, f2, qd, an, ns, ar};
}

// The opcode sits in bits 3 to 6 of the first flag byte: 0x10 is 2 (status), 0x20 is 4 (notify),
// 0x30 is 6. Each opcode has its own rule for the counts: notify needs an answer beside its
// question, while status and opcode 6 take no question. A response may lack its question when it
// reports NXDOMAIN (0x83, code 3) without records, but not when it carries an answer.
const HeaderCase kHeaderCases[] = {
    {"Query", H(7, 0x01, 0x00, 1, 0, 0, 0), Result::Success},
    {"QueryWithAdBitAndEdnsCount", H(7, 0x01, 0x20, 1, 0, 0, 1), Result::Success},
    {"IdZero", H(0, 0x01, 0x00, 1, 0, 0, 0), Result::NotFound},
    {"QuestionCountAbove256", H(7, 0x01, 0x00, 257, 0, 0, 0), Result::NotFound},
    {"NotifyWithQuestionAndAnswer", H(7, 0x20, 0x00, 1, 1, 0, 0), Result::Success},
    {"NotifyWithQuestionOnly", H(7, 0x20, 0x00, 1, 0, 0, 0), Result::NotFound},
    {"StatusWithoutQuestion", H(7, 0x10, 0x00, 0, 0, 0, 0), Result::Success},
    {"StatusWithQuestion", H(7, 0x10, 0x00, 1, 0, 0, 0), Result::NotFound},
    {"OpcodeSixWithoutQuestion", H(7, 0x30, 0x00, 0, 1, 0, 0), Result::Success},
    {"OpcodeSixWithQuestion", H(7, 0x30, 0x00, 1, 0, 0, 0), Result::NotFound},
    {"ResponseNxDomainWithoutRecords", H(7, 0x81, 0x83, 0, 0, 0, 0), Result::Success},
    {"ResponseQuestionOnly", H(7, 0x81, 0x80, 1, 0, 0, 0), Result::Success},
    {"ResponseWithAnswer", H(7, 0x81, 0x80, 1, 1, 0, 0), Result::Success},
    {"ResponseWithoutQuestion", H(7, 0x81, 0x80, 0, 1, 0, 0), Result::NotFound},
};
// The case name becomes part of the test's name, so it must be unique in its table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Dns, HeaderTest, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Class 254 is NONE. It passes in an UPDATE's record, but not in a query's record or question, and
// an UPDATE does not open the door to an arbitrary class such as 7. Each message has its own flow,
// so no opcode carries over.
TEST(DnsClassTest, NoneAndAnyClassesOnlyInUpdates) {
    const std::string update_record = Record(Name("a.example"), 1, "", 0, 254);
    // The question section of an UPDATE holds the zone, hence type 6 (SOA), and the updates are
    // counted in the third count.
    Header update{7, 0x28, 0x00, 1, 0, 1, 0};  // opcode 5
    Header query{7, 0x01, 0x00, 1, 0, 0, 1};
    ParserFlow a;
    EXPECT_EQ(Result::Malformed, a.Feed(update.Bytes() + Question("example", 6) + Record(Name("a.example"), 1, "", 0, 7)));
    ParserFlow b;
    EXPECT_EQ(Result::Malformed, b.Feed(query.Bytes() + Question("a.example") + Record(Name("a.example"), 1, "", 0, 254)));
    ParserFlow c;
    EXPECT_EQ(Result::Success, c.Feed(update.Bytes() + Question("example", 6) + update_record));
    ParserFlow d;
    EXPECT_EQ(Result::Malformed, d.Feed(query.Bytes() + Question("a.example", 1, 254)));
}

// An UPDATE that deletes an RRset (class ANY, no data), then adds an A record. Each record is
// judged on its own points: a 45-byte label gives one, and one more where the added record's
// pointer reaches it again, so only a record with two points of its own is a tunnel.
struct UpdateScoreCase {
    const char* name;
    std::string label;  // of the deleted RRset's name
    bool same_name;     // the added record is for the deleted RRset's name
    bool tunnel;
};

void PrintTo(const UpdateScoreCase& c, std::ostream* os) { *os << c.name; }

class UpdateScoreTest : public ::testing::TestWithParam<UpdateScoreCase> {};

TEST_P(UpdateScoreTest, DeletionIsScoredOnItsOwn) {
    const UpdateScoreCase& c = GetParam();
    const Header update{7, 0x28, 0x00, 1, 0, 2, 0};  // opcode 5: the zone, then two updates
    const std::string zone = Question("example.test", 6);
    const std::string deletion = Record(Name(c.label + ".example.test"), 1, "", 0, 255);
    // The deletion directly follows header and zone, so its owner name starts at 12 + 18 = 30. The
    // pointer makes the added record reach the same label and score it again.
    const std::string owner = c.same_name ? Pointer(static_cast<std::uint16_t>(12 + zone.size())) : Name("www.example.test");
    ParserFlow flow;
    // A tunnel verdict is no failure: the message is Success in every case, and only the flag
    // differs.
    EXPECT_EQ(Result::Success, flow.Feed(update.Bytes() + zone + deletion + Record(owner, 1, std::string("\x0a\x00\x00\x01", 4))));
    EXPECT_EQ(c.tunnel, flow.tunnel);
}

// Cycles through three letters so that no letter repeats in a row; a run of equal letters would
// score a point of its own and spoil the count.
std::string Abc(std::size_t size) {
    std::string label;
    while (label.size() < size) label += "abc"[label.size() % 3];
    return label;
}

// In the second case each record has one point; added together they would make two, so false
// proves that scores are not carried from record to record. It also shows that the deletion's TTL
// of 0 earns nothing, although it does in an ordinary answer. In the third case the byte 0xC3
// brings the deletion's second point, and the added record has an unrelated name.
const UpdateScoreCase kUpdateScoreCases[] = {
    {"PlainName", "host", true, false},
    {"LongLabelGivesEachRecordOnePoint", Abc(45), true, false},
    {"TwoPointsOfTheDeletionsOwn", Abc(45) + "\xC3", false, true},
};
INSTANTIATE_TEST_SUITE_P(Dns, UpdateScoreTest, ::testing::ValuesIn(kUpdateScoreCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Class 254 is acceptable only because the header said UPDATE. When the cut falls after the
// header, that opcode must be remembered until the record arrives in the second segment. The first
// result is not checked here.
TEST(DnsClassTest, UpdateCutAfterItsHeaderKeepsItsClassRule) {
    Header update{7, 0x28, 0x00, 1, 0, 1, 0};
    const std::string segment = Tcp(update.Bytes() + Question("example", 6) + Record(Name("a.example"), 1, "", 0, 254));
    for (std::size_t at = 1; at < segment.size(); ++at) {
        ParserFlow flow(kFramingTcp);
        flow.Feed(segment.substr(0, at));
        EXPECT_EQ(Result::Success, flow.Feed(segment.substr(at))) << at;
    }
}

// A response of about `size` bytes: one TXT answer padded out, and an OPT record when asked.
std::string SizedResponse(std::size_t size, int opt_size) {
    Header h{7, kResponse, kRecursionAvailable, 1, 1, 0, static_cast<std::uint16_t>(opt_size > 0 ? 1 : 0)};
    const std::string head = h.Bytes() + Question("a.example", 16);
    const std::string opt = opt_size > 0 ? Opt(static_cast<std::uint16_t>(opt_size)) : "";
    // Everything but the data: head, 2 bytes of owner pointer, 10 bytes of type, class, TTL and
    // data size, and the OPT record.
    const std::size_t fixed = head.size() + 2 + 10 + opt.size();
    std::string rdata;
    while (fixed + rdata.size() < size) {
        // TXT data is a row of strings, each behind a length byte, which the - 1 pays for. For 512
        // bytes without OPT, 39 are fixed and 473 remain: 201 + 201 + 71. If one byte is left, n
        // is 0 and an empty string fills it.
        const std::size_t n = std::min<std::size_t>(200, size - fixed - rdata.size() - 1);
        rdata += static_cast<char>(n);
        rdata += std::string(n, 'x');
    }
    return head + Record(Pointer(12), 16, rdata) + opt;
}

struct SizeCase {
    const char* name;
    std::uint8_t framing;
    std::size_t size;
    int opt_size;  // 0: no OPT record
    Result expected;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
class MessageSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(MessageSizeTest, AppliesTheAdvertisedSizeToDatagramsOnly) {
    const SizeCase& c = GetParam();
    const std::string message = SizedResponse(c.size, c.opt_size);
    // A size smaller than the fixed parts cannot be met; this stops such a case before it tests
    // the wrong size.
    ASSERT_EQ(c.size, message.size());
    ParserFlow flow(c.framing);
    EXPECT_EQ(c.expected, flow.Feed(c.framing == kFramingTcp ? Tcp(message) : message, kServer));
}

// A datagram may have 512 bytes, or as many as the OPT record in the same message advertises; 600
// bytes fail without OPT or with 512, and pass with 1232. Above 4096 bytes the answer is NotFound
// instead of Malformed, whatever OPT says. Over TCP neither limit applies.
const SizeCase kSizeCases[] = {
    {"UdpSmall", kFramingUdp, 200, 0, Result::Success},
    {"Udp512WithoutOpt", kFramingUdp, 512, 0, Result::Success},
    {"Udp600WithoutOpt", kFramingUdp, 600, 0, Result::Malformed},
    {"Udp600WithOpt1232", kFramingUdp, 600, 1232, Result::Success},
    {"Udp600WithOpt512", kFramingUdp, 600, 512, Result::Malformed},
    {"Udp4096WithOpt", kFramingUdp, 4096, 4096, Result::Success},
    {"Udp4097", kFramingUdp, 4097, 4096, Result::NotFound},
    {"Tcp600WithoutOpt", kFramingTcp, 600, 0, Result::Success},
    {"Tcp600WithOpt512", kFramingTcp, 600, 512, Result::Success},
    {"Tcp5000WithOpt1232", kFramingTcp, 5000, 1232, Result::Success},
};
INSTANTIATE_TEST_SUITE_P(Dns, MessageSizeTest, ::testing::ValuesIn(kSizeCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The low 16 bits of an OPT record's TTL field are flags: 0x8000 is DO, and the other 15 are the Z
// bits, which must be zero.
TEST(DnsOptTest, NonZeroZBitsAreMalformedAndDoBitIsNot) {
    Header h{7, 0x01, 0x00, 1, 0, 0, 1};
    ParserFlow flow;
    EXPECT_EQ(Result::Success, flow.Feed(h.Bytes() + Question("a.example") + Opt(1232, 0x00008000)));
    EXPECT_EQ(Result::Malformed, flow.Feed(h.Bytes() + Question("a.example") + Opt(1232, 0x00000001)));
}

TEST(DnsOptTest, RecordAfterOptIsDecoded) {
    Header h{7, kResponse, kRecursionAvailable, 1, 0, 0, 2};
    ParserFlow flow;
    EXPECT_EQ(Result::Success,
              flow.Feed(h.Bytes() + Question("a.example") + Opt(1232) + Record(Pointer(12), 1, "\x01\x02\x03\x04"),
                        kServer));
    // Two records were sent, but the OPT record is not counted among the kept ones.
    EXPECT_EQ(1u, flow.Records());
}

// Eleven bytes are one short of a header. Under UDP they are refused at once and not saved; if
// they were, the next datagram would be read from the wrong place.
TEST(DnsUdpFramingTest, ShortDatagramIsNotDnsAndNeverJoinsTheNext) {
    ParserFlow flow;
    const std::string query = Query("a.example");
    EXPECT_EQ(Result::NotFound, flow.Feed(query.substr(0, 11)));
    EXPECT_EQ(Result::Success, flow.Feed(query));
    EXPECT_EQ(1u, flow.Queries());
    EXPECT_EQ(Result::NotFound, flow.Feed(std::string(4098, 'x')));
}

TEST(DnsTcpFramingTest, PrefixCutAfterItsFirstByteIsCompleted) {
    ParserFlow flow(kFramingTcp);
    const std::string segment = Tcp(Query("a.example"));
    EXPECT_EQ(Result::NeedMoreData, flow.Feed(segment.substr(0, 1)));
    EXPECT_EQ(Result::Success, flow.Feed(segment.substr(1)));
    EXPECT_EQ(1u, flow.Queries());
}

// The cuts include those inside the size prefix, right after it and inside the header. Nothing may
// be reported before the last byte, and the answer must be stored once, not once per attempt.
TEST(DnsTcpFramingTest, EveryCutOfAMessageGivesTheSameMessage) {
    const std::string segment = Tcp(Answer("a.example", 1, std::string("\x0a\x00\x00\x01", 4)));
    for (std::size_t at = 1; at < segment.size(); ++at) {
        ParserFlow flow(kFramingTcp);
        EXPECT_EQ(Result::NeedMoreData, flow.Feed(segment.substr(0, at), kServer)) << at;
        EXPECT_EQ(Result::Success, flow.Feed(segment.substr(at), kServer)) << at;
        EXPECT_EQ(1u, flow.Records()) << at;
    }
}

TEST(DnsTcpFramingTest, SectionsCutAcrossSegmentsAreCompleted) {
    ParserFlow flow(kFramingTcp);
    const std::string segment = Tcp(Answer("a.example", 1, std::string("\x0a\x00\x00\x01", 4)));
    // Twenty bytes hold the size prefix, the whole header and 6 bytes of the question, so the cut
    // falls in the sections. The logged size is that of the message without its prefix, here 43.
    EXPECT_EQ(Result::NeedMoreData, flow.Feed(segment.substr(0, 20), kServer));
    EXPECT_TRUE(flow.logger->Has(1, "Fragment TCP DNS Sections size [" + std::to_string(segment.size() - 2) + "]."));
    EXPECT_EQ(Result::Success, flow.Feed(segment.substr(20), kServer));
}

TEST(DnsTcpFramingTest, PipelinedMessagesInOneSegmentAreAllParsed) {
    ParserFlow flow(kFramingTcp);
    const std::string two = Tcp(Query("a.example", 1, 1)) + Tcp(Query("b.example", 28, 2));
    EXPECT_EQ(Result::Success, flow.Feed(two));
    ASSERT_EQ(2u, flow.Queries());
    EXPECT_EQ("b.example", flow.context.decoded->queries[1].name);
}

// The first result is left unchecked because it depends on the cut: the segment may hold no
// complete message, one or two. What must hold for every cut is that the second segment succeeds
// and that all three queries are kept.
TEST(DnsTcpFramingTest, BytesAfterAMessageStartTheNextOne) {
    const std::string three = Tcp(Query("a.example", 1, 1)) + Tcp(Query("b.example", 1, 2)) + Tcp(Query("c.example", 1, 3));
    for (std::size_t at = 1; at < three.size(); ++at) {
        ParserFlow flow(kFramingTcp);
        flow.Feed(three.substr(0, at));
        EXPECT_EQ(Result::Success, flow.Feed(three.substr(at))) << at;
        EXPECT_EQ(3u, flow.Queries()) << at;
    }
}

// Bytes after complete messages are judged on their own: what does not form a message is
// dropped and keeps nothing, and the messages before it stand with their tunnel verdict.
struct TrailCase {
    const char* name;
    std::string trail;
};

void PrintTo(const TrailCase& c, std::ostream* os) { *os << c.name; }

class TrailingBytesTest : public ::testing::TestWithParam<TrailCase> {};

// The malformed trail has a type 10 question itself. With type 1 in front, the flag must therefore
// stay false: a verdict reached inside a dropped message may not leak into the good one.
TEST_P(TrailingBytesTest, LeaveTheMessagesBeforeThemStanding) {
    for (const std::uint16_t type : {1, 10}) {  // A, and NULL (a tunnel on its own)
        SCOPED_TRACE(type);
        ParserFlow flow(kFramingTcp);
        EXPECT_EQ(Result::Success, flow.Feed(Tcp(Query("a.example", type)) + GetParam().trail));
        EXPECT_EQ(type == 10, flow.tunnel);
        EXPECT_EQ(1u, flow.Queries());
        EXPECT_EQ(0u, flow.Records());
        // Nothing of the trail waits: the next segment starts a message of its own.
        EXPECT_EQ(Result::Success, flow.Feed(Tcp(Query("b.example"))));
        EXPECT_EQ(2u, flow.Queries());
    }
}

// The header is valid by itself; the messages built on it become malformed through an A record
// with only two bytes of data.
Header MalformedHeader() { return Header{9, kResponse, kRecursionAvailable, 1, 1, 0, 0}; }

// Three stages of refusal: a size of 5 that cannot hold a header, a full-sized header whose id is
// zero, and a good header followed by a bad record.
const TrailCase kTrailCases[] = {
    {"SizeBelowAHeader", std::string("\x00\x05zzzzz", 7)},
    {"InvalidHeader", Tcp(std::string(12, '\0'))},
    {"MalformedRecord", Tcp(MalformedHeader().Bytes() + Question("t.example", 10) + Record(Pointer(12), 1, "\x01\x02"))},
};
INSTANTIATE_TEST_SUITE_P(Dns, TrailingBytesTest, ::testing::ValuesIn(kTrailCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The start of a next message waits for its rest; when that rest shows it is not DNS, only the
// segment that completes it says so, and the first message's items stay.
TEST(DnsTcpFramingTest, CutMessageAfterAGoodOneIsJudgedWhenItCompletes) {
    // The first 20 bytes of the bad message already include a valid header, so it is saved as a
    // cut message and the segment answers for the good query alone.
    ParserFlow flow(kFramingTcp);
    const std::string bad = Tcp(MalformedHeader().Bytes() + Question("t.example", 10) + Record(Pointer(12), 1, "\x01\x02"));
    EXPECT_EQ(Result::Success, flow.Feed(Tcp(Query("a.example")) + bad.substr(0, 20)));
    EXPECT_EQ(Result::Malformed, flow.Feed(bad.substr(20)));
    EXPECT_FALSE(flow.tunnel);
    EXPECT_EQ(1u, flow.Queries());
    EXPECT_EQ("a.example", flow.context.decoded->queries[0].name);
}

// The size prefix alone decides: 11 is refused as too small for a header, while 12, the smallest
// possible size, waits for more.
TEST(DnsTcpFramingTest, SizeBelowAHeaderIsNotDns) {
    ParserFlow flow(kFramingTcp);
    EXPECT_EQ(Result::NotFound, flow.Feed(std::string("\x00\x0b", 2) + std::string(11, 'x')));
    ParserFlow twelve(kFramingTcp);
    EXPECT_EQ(Result::NeedMoreData, twelve.Feed(std::string("\x00\x0c", 2)));
}

// The two cut messages overlap in time. With one shared buffer the client's remaining bytes would
// be appended to the server's first five.
TEST(DnsTcpFramingTest, EachDirectionKeepsItsOwnCutMessage) {
    ParserFlow flow(kFramingTcp);
    const std::string query = Tcp(Query("a.example"));
    const std::string answer = Tcp(Answer("a.example", 1, std::string("\x0a\x00\x00\x01", 4)));
    EXPECT_EQ(Result::NeedMoreData, flow.Feed(query.substr(0, 9), kClient));
    EXPECT_EQ(Result::NeedMoreData, flow.Feed(answer.substr(0, 5), kServer));
    EXPECT_EQ(Result::Success, flow.Feed(query.substr(9), kClient));
    EXPECT_EQ(Result::Success, flow.Feed(answer.substr(5), kServer));
    EXPECT_EQ(1u, flow.Records());
}

// Builds the parser by hand because ParserFlow fixes the limit at 65535. The prefix announces 600
// bytes against a limit of 100, so the parser fails with 50 bytes at hand instead of waiting for
// the rest. It also runs here without a logger.
TEST(DnsTcpFramingTest, MessageOverTheBufferLimitFails) {
    ParserContext context;
    stream::SavedDirections<MetaData> saved;
    bool tunnel = false;
    const utils::LoggerPtr none;
    DnsStreamParser parser(none, 100, context, saved);
    const std::string segment = Tcp(SizedResponse(600, 0));
    EXPECT_EQ(Result::Failed, parser.ProcessData(qarvo3::testing::AsData(segment.substr(0, 50)), kServer, kFramingTcp, tunnel));
}

// The question and the first record are good, and only the second record, with three bytes of
// data, is not. What was decoded before the fault has to be taken back.
TEST(DnsKeptItemsTest, FailedMessageKeepsNothing) {
    ParserFlow flow;
    Header h{7, kResponse, kRecursionAvailable, 1, 2, 0, 0};
    const std::string bad = h.Bytes() + Question("a.example") + Record(Pointer(12), 1, "\x01\x02\x03\x04") +
                            Record(Pointer(12), 1, "\x01\x02\x03");
    EXPECT_EQ(Result::Malformed, flow.Feed(bad, kServer));
    EXPECT_EQ(0u, flow.Queries());
    EXPECT_EQ(0u, flow.Records());
    // The count and the list are separate fields, so both must have been reset.
    EXPECT_TRUE(flow.context.decoded->records.empty());
}

// Each answer brings a full TXT string, one length byte and 255 characters, so 200 rounds offer
// 51200 bytes of record data alone, plus 400 questions.
TEST(DnsKeptItemsTest, AFlowKeepsABoundedNumberOfItems) {
    ParserFlow flow(kFramingTcp);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(Result::Success, flow.Feed(Tcp(Query("q" + std::to_string(i) + ".example")), kClient));
        ASSERT_EQ(Result::Success, flow.Feed(Tcp(Answer("a.example", 16, std::string(1, '\xff') + std::string(255, 'x'))), kServer));
    }
    EXPECT_GE(flow.Queries(), 1u);
    EXPECT_LE(flow.Queries(), DecodedItems::kMaxQueries);
    EXPECT_LE(flow.Records(), DecodedItems::kMaxRecords);
    EXPECT_LE(flow.context.decoded->bytes, DecodedItems::kMaxBytes);
    EXPECT_EQ("q0.example", flow.context.decoded->queries.front().name);  // the first are kept
}

// Records past what the flow keeps are not stored, but still decoded, logged and scored.
TEST(DnsKeptItemsTest, RecordsPastTheBudgetAreStillDecodedAndScored) {
    ParserFlow flow;
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Result::Success, flow.Feed(Answer("www.example.test", 1, std::string("\x0a\x00\x00\x01", 4)), kServer));
    // Taken once the flow has been filled; the last response must leave all three unchanged.
    const std::size_t queries = flow.Queries();
    const std::size_t records = flow.Records();
    const std::size_t bytes = flow.context.decoded->bytes;
    // Drops the lines of the filling responses, so the check below can only be met by the last
    // one.
    flow.logger->Clear();
    const std::string long_label(45, 'q');
    EXPECT_EQ(Result::Success, flow.Feed(Answer(long_label + ".example.test", 5, Name("alias.example.test"), 0), kServer));
    EXPECT_TRUE(flow.tunnel);  // 45-byte label (1) and TTL 0 (1) in the CNAME record
    // The offset counts from the end of the header: 64 bytes of question, 12 of the record before
    // its data and 20 of the alias name make 96.
    EXPECT_TRUE(flow.logger->Has(1, "Record type [Cname] domain name [alias.example.test] offset [96]."));
    EXPECT_EQ(queries, flow.Queries());
    EXPECT_EQ(records, flow.Records());
    EXPECT_EQ(bytes, flow.context.decoded->bytes);
}

// A query whose question name is the given wire bytes, after `before` (more questions).
std::string QueryWithName(const std::string& wire, const std::string& before = "", std::uint16_t qd = 1) {
    // The caller's qd must count the questions in `before` plus this one. The name is taken as raw
    // bytes, so it may be one that Name() cannot produce.
    Header h{7, 0x01, 0x00, qd, 0, 0, 0};
    return h.Bytes() + before + wire + U16(1) + U16(1);
}

// The text has count * length characters plus count - 1 dots: Labels(3, 63) gives 191.
std::string Labels(std::size_t count, std::size_t length) {
    std::string dotted;
    for (std::size_t i = 0; i < count; ++i) dotted += (i ? "." : "") + std::string(length, 'a' + static_cast<char>(i % 26));
    return dotted;
}

// A response whose second record is owned by a chain of `hops` compression pointers: the chain
// sits in the data of an unknown record, each pointer leading to the one before it.
std::string PointerChain(std::size_t hops) {
    Header h{7, kResponse, kRecursionAvailable, 1, 2, 0, 0};
    const std::string head = h.Bytes() + Question("x");  // "x" at message offset 12
    // The unknown record has a one-byte root owner and 10 fixed bytes, so its data starts at 19 +
    // 11 = 30.
    const std::size_t rdata_at = head.size() + 1 + 10;
    std::string chain = Pointer(12);
    // Needs hops of at least 2. For 4 hops the data holds three pointers: at 30 to 12, at 32 to 30
    // and at 34 to 32. The second record's owner points to 34 and is the fourth hop.
    for (std::size_t i = 1; i + 1 < hops; ++i) chain += Pointer(static_cast<std::uint16_t>(rdata_at + 2 * (i - 1)));
    const auto last = static_cast<std::uint16_t>(rdata_at + chain.size() - 2);
    return head + Record(std::string(1, '\0'), 99, chain) + Record(Pointer(last), 1, "\x01\x02\x03\x04");
}

struct NameCase {
    const char* name;
    std::string message;
    Result expected;
    std::string question;  // the decoded name of the last question, on success
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
class NameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameTest, DecodesOrRefusesTheName) {
    const NameCase& c = GetParam();
    ParserFlow flow;
    EXPECT_EQ(c.expected, flow.Feed(c.message));
    // An empty expected name is not compared, so the root and pointer chain cases check the
    // verdict alone.
    if (c.expected == Result::Success && !c.question.empty()) {
        EXPECT_EQ(c.question, flow.context.decoded->queries.back().name);
    }
}

// Its name takes 12 to 15, the type 16 and 17, the class 18 and 19, so a second question starts at
// 20. It must be defined before the table below, which copies it during initialisation.
const std::string kFirst = Name("ab") + U16(1) + U16(1);  // message offsets 12 to 19

// Offset 18 holds the zero high byte of the class, which reads as a root name, while 19 holds a 1,
// a label running into the pointer itself. Labels and characters have separate bounds: 126
// one-letter labels make only 251 characters and still fail, and 191 + 1 + 61 gives the longest
// accepted name, 253.
const NameCase kNameCases[] = {
    {"Plain", QueryWithName(Name("mail.example.com")), Result::Success, "mail.example.com"},
    {"Root", QueryWithName(Name("")), Result::Success, ""},
    {"PointerToItself", QueryWithName(Pointer(12)), Result::Malformed, ""},
    {"PointerIntoTheHeader", QueryWithName(Pointer(11)), Result::Malformed, ""},
    {"PointerToTheByteBefore", QueryWithName(Pointer(19), kFirst, 2), Result::Malformed, ""},
    {"PointerTwoBytesBack", QueryWithName(Pointer(18), kFirst, 2), Result::Success, ""},
    {"PointerBackwards", QueryWithName(Name("mx") .substr(0, 3) + Pointer(12), kFirst, 2), Result::Success, "mx.ab"},
    {"LabelPastTheEnd", Header{}.Bytes() + "\x05" "ab", Result::Malformed, ""},
    {"LengthByteLast", Header{}.Bytes() + "\x05", Result::Malformed, ""},
    {"125Labels", QueryWithName(Name(Labels(125, 1))), Result::Success, Labels(125, 1)},
    {"126Labels", QueryWithName(Name(Labels(126, 1))), Result::Malformed, ""},
    {"253Characters", QueryWithName(Name(Labels(3, 63) + "." + std::string(61, 'z'))), Result::Success,
     Labels(3, 63) + "." + std::string(61, 'z')},
    {"254Characters", QueryWithName(Name(Labels(3, 63) + "." + std::string(62, 'z'))), Result::Malformed, ""},
    {"ChainAtTheHopBound", PointerChain(kMaxPointerHops), Result::Success, ""},
    {"ChainOverTheHopBound", PointerChain(kMaxPointerHops + 1), Result::Malformed, ""},
};
INSTANTIATE_TEST_SUITE_P(Dns, NameTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DnsNameTest, PointerLoopIsLogged) {
    ParserFlow flow;
    // Replaced before Feed, which hands the current logger to a new parser on each call.
    flow.logger = std::make_shared<CapturingLogger>(1);
    flow.Feed(QueryWithName(Pointer(12)));
    // The pointer leads to message offset 12, logged as 0 because offsets are counted from the end
    // of the header.
    EXPECT_TRUE(flow.logger->Has(4, "Name contains a pointer that loops with count [1] referenceOffset [0]."));
}

TEST(DnsNameTest, LabelsReachedThroughPointersAreScoredAgain) {
    // Four equal letters score once per name that reaches them: the record through the pointer
    // collects the point of its owner name once more, with its TTL of 0 reaching two.
    ParserFlow flow;
    flow.Feed(Answer("aaaa", 1, "\x01\x02\x03\x04", 0), kServer);
    EXPECT_TRUE(flow.tunnel);
    ParserFlow plain;
    // Same length and same TTL as above, but no repeated letters: the TTL's single point is not
    // enough, which shows that the other point came from the name.
    plain.Feed(Answer("abcd", 1, "\x01\x02\x03\x04", 0), kServer);
    EXPECT_FALSE(plain.tunnel);
}

TEST(DnsStateTest, NamesOfTheStates) {
    EXPECT_EQ("ParseSections", StateName(State::ParseSections));
    // A value outside the enumeration gives an empty name, so a log line can still be written for
    // it.
    EXPECT_EQ("", StateName(static_cast<State>(9)));
}

}  // namespace
}  // namespace qarvo3::dns
