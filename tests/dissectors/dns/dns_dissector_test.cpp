/*
 * Checks what the DNS dissector reports for whole flows: the result of each payload and the
 * protocols and flags left in the classification. A DissectorFlow carries one flow's state from
 * one Feed to the next, while settings belong to the fixture's dissector, which is built anew for
 * each test. Messages are composed from the builders in dns_messages.h, with a size prefix added
 * for TCP. One test compiles the signature's UDP expressions with Hyperscan and compares them over
 * generated payloads, and the last covers the tunnel dissector, which refuses to dissect.
 */
#include "dissectors/dns/dissector.h"

#include <any>
#include <memory>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dissectors/dns/dns_messages.h"
#include "hyperscan/hyperscan.h"
#include "support/bytes.h"
#include "support/capturing_logger.h"
#include "support/cut_checks.h"
#include "support/dissector_flow.h"
#include "support/settings_checks.h"

namespace qarvo3::dns {
namespace {

using namespace qarvo3::testing::flow_names;
using namespace qarvo3::dns::testing;
using qarvo3::testing::CapturingLogger;
using qarvo3::testing::DissectorFlow;
using qarvo3::testing::Exchange;
using ::testing::ElementsAre;

// Used both as mask and as expected value, so a comparison passes when all four low bits are set,
// not just one of them.
constexpr std::uint64_t kChanged = 0x0F;

class DnsDissectorTest : public ::testing::Test {
protected:
    // Must stay declared before dissector_: members are initialised in declaration order, and the
    // dissector's initialiser reads this pointer.
    std::shared_ptr<CapturingLogger> logger_ = std::make_shared<CapturingLogger>();
    Dissector dissector_{Config{}, logger_};
};

// An ordinary query answers Success, not Finished: the classification is already written, but the
// flow goes on to be parsed.
TEST_F(DnsDissectorTest, UdpQueryMakesTheFlowDnsInItsFirstCall) {
    DissectorFlow flow(dissector_, kIpProtocolUdp);
    EXPECT_EQ(Result::Success, flow.Feed(kClient, Query("mail.example.com")));
    const ClassificationResult& result = flow.Classification();
    EXPECT_THAT(result.protocols, ElementsAre(1u));
    EXPECT_THAT(result.services, ElementsAre(0u));
    EXPECT_EQ(0u, result.client_application);
    EXPECT_EQ(0u, result.server_application);
    EXPECT_EQ(kChanged, result.flags & kChanged);
}

// The last check shows two rules at once: an empty payload after detection leaves the counter at
// 0, and the query that made the flow DNS is not counted either.
TEST_F(DnsDissectorTest, EmptyPayloadWaitsAndCountsNothing) {
    DissectorFlow flow(dissector_, kIpProtocolUdp);
    EXPECT_EQ(Result::NeedMoreData, flow.Feed(kClient, ""));
    flow.Feed(kClient, Query("a.example"));
    EXPECT_EQ(Result::NeedMoreData, flow.Feed(kClient, ""));
    EXPECT_EQ(0, flow.StateAs<ParserContext>().packets_since_detection);
}

// The detecting query leaves the counter at 0, the ten answers take it to 10 with Success each,
// and the next payload raises it to 11 and finishes the flow. Direction does not matter: the
// counted payloads come from both sides.
TEST_F(DnsDissectorTest, TenPayloadsAfterDetectionAreParsedAndTheEleventhEnds) {
    DissectorFlow flow(dissector_, kIpProtocolUdp);
    flow.Feed(kClient, Query("a.example"));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Result::Success, flow.Feed(kServer, Answer("a.example", 1, "\x01\x02\x03\x04")));
    EXPECT_EQ(Result::Finished, flow.Feed(kClient, Query("a.example")));
    EXPECT_EQ(ClassificationResult::kClassified, flow.GetOutcome().final_flags);
    EXPECT_EQ(11, flow.StateAs<ParserContext>().packets_since_detection);
}

TEST_F(DnsDissectorTest, GarbageBeforeDetectionIsNotDnsAndAfterItMalformed) {
    Header h{7, kResponse, kRecursionAvailable, 1, 1, 0, 0};
    // The header and question are well formed; the fault is an A record with two bytes of data
    // instead of four. Pointer(12) names the question, which starts right after the 12-byte
    // header.
    const std::string malformed = h.Bytes() + Question("a.example") + Record(Pointer(12), 1, "\x01\x02");
    DissectorFlow flow(dissector_, kIpProtocolUdp);
    EXPECT_EQ(Result::NotFound, flow.Feed(kServer, malformed));
    EXPECT_EQ(Result::NotFound, flow.Feed(kClient, std::string(100, '\x55')));
    EXPECT_TRUE(flow.Classification().protocols.empty());
    // NotFound has not closed the flow: a good query still detects it, and from then on the same
    // bytes that were NotFound are Malformed.
    flow.Feed(kClient, Query("a.example"));
    EXPECT_EQ(Result::Malformed, flow.Feed(kServer, malformed));
}

TEST_F(DnsDissectorTest, SkippingMalformedMessagesCountsThemAsDns) {
    // The value has to be a bool inside the std::any; an int 1 is refused as a type mismatch, as
    // the settings test below shows.
    ASSERT_EQ(Result::Success, dissector_.SetConfigParameter("dns_skip_malformed_packet", std::any(true)));
    DissectorFlow flow(dissector_, kIpProtocolUdp);
    Header h{7, kResponse, kRecursionAvailable, 1, 1, 0, 0};
    EXPECT_EQ(Result::Success, flow.Feed(kServer, h.Bytes() + Question("a.example") + Record(Pointer(12), 1, "\x01")));
    EXPECT_THAT(flow.Classification().protocols, ElementsAre(1u));
}

// Type 10 in a question is enough for a tunnel verdict by itself, so the flow finishes on its
// first payload, with the DNS protocol listed before the tunnel's.
TEST_F(DnsDissectorTest, TunnelInTheFirstMessageReportsBothProtocols) {
    DissectorFlow flow(dissector_, kIpProtocolUdp);
    EXPECT_EQ(Result::Finished, flow.Feed(kClient, Query("t.example", 10)));
    EXPECT_THAT(flow.Classification().protocols, ElementsAre(1u, 16u));
    EXPECT_EQ(kChanged | ClassificationResult::kClassified, flow.Classification().flags & 0x2F);
}

TEST_F(DnsDissectorTest, TunnelInAMessageThatFailsIsNotReported) {
    DissectorFlow flow(dissector_, kIpProtocolUdp);
    // The header announces one additional record, but the payload ends before a whole record. The
    // type 10 question has been read by then, yet its tunnel verdict must not outlive the failed
    // message.
    Header h{7, 0x01, 0x00, 1, 0, 0, 1};
    EXPECT_EQ(Result::NotFound, flow.Feed(kClient, h.Bytes() + Question("t.example", 10) + "\x00\x00"));
    EXPECT_TRUE(flow.Classification().protocols.empty());
}

TEST_F(DnsDissectorTest, PayloadOfACarryingProtocolIsOneMessage) {
    DissectorFlow flow(dissector_, kIpProtocolTcp);
    const std::string query = Query("a.example");
    // Calls Dissect directly in order to name HTTP/1 as the carrying protocol. The flow is TCP,
    // but the query has no size prefix: under TCP framing its id 0x1234 would be taken for a size
    // of 4660 bytes, so Success shows that the payload was read as one bare message.
    const PacketInfo packet{qarvo3::testing::AsData(query), kClient, &flow.Tuple(), protocols::kHttp1};
    net::Data tunnel;
    DissectArguments arguments{&flow.Context(), &tunnel, &flow.MutableResult(), &flow.GetScratch()};
    EXPECT_EQ(Result::Success, dissector_.Dissect(packet, arguments));
    EXPECT_THAT(flow.Classification().protocols, ElementsAre(1u));
}

// A lookup in three payloads: a query with an OPT record, an answer whose names are compressed,
// and two queries sharing one segment.
Exchange TcpLookup() {
    Header opt_query{0x4242, 0x01, 0x20, 1, 0, 0, 1};
    Header answer{0x4242, kResponse, kRecursionAvailable, 1, 2, 0, 1};
    return {{kClient, Tcp(opt_query.Bytes() + Question("www.example", 28) + Opt(1232))},
            {kServer, Tcp(answer.Bytes() + Question("www.example", 28) + Record(Pointer(12), 5, "\x03web" + Pointer(16)) +
                          Record(Pointer(41), 28, std::string(16, '\x20')) + Opt(1232))},
            {kClient, Tcp(Query("mail.example", 15, 0x4343)) + Tcp(Query("mail.example", 16, 0x4444))}};
}

TEST_F(DnsDissectorTest, TcpExchangeEndsAlikeAtEveryCut) {
    const Exchange exchange = TcpLookup();
    // The uncut run has to succeed first; otherwise the cuts could agree with each other on a
    // failure.
    ASSERT_EQ(Result::Success, qarvo3::testing::RunExchange(dissector_, exchange).last);
    qarvo3::testing::ExpectSameAtEveryCut(dissector_, exchange);
}

// Payloads after detection are counted, so only the message that makes the flow DNS can be
// handed over a byte at a time with the same outcome.
TEST_F(DnsDissectorTest, FirstTcpMessageByteByByteIsDetectedAlike) {
    // This message takes 42 bytes: 2 of size, 12 of header, 17 of question and 11 of OPT. Fed
    // singly they far exceed the ten payloads allowed after detection, so detection must not come
    // before the message is complete.
    qarvo3::testing::ExpectSameByteByByte(dissector_, Exchange{TcpLookup().front()});
}

// Garbage after a message in the same segment leaves the message's detection and verdict.
TEST_F(DnsDissectorTest, GarbageAfterATcpMessageKeepsItsVerdict) {
    for (const std::uint16_t type : {1, 10}) {
        SCOPED_TRACE(type);
        DissectorFlow flow(dissector_, kIpProtocolTcp);
        // The trail announces 5 bytes, less than a 12-byte header. The explicit length 7 is needed
        // because the literal starts with a zero byte.
        const Result result = flow.Feed(kClient, Tcp(Query("t.example", type)) + std::string("\x00\x05zzzzz", 7));
        EXPECT_EQ(type == 10 ? Result::Finished : Result::Success, result);
        if (type == 10)
            EXPECT_THAT(flow.Classification().protocols, ElementsAre(1u, 16u));
        else
            EXPECT_THAT(flow.Classification().protocols, ElementsAre(1u));
    }
}

TEST_F(DnsDissectorTest, BufferLimitIsCheckedOnSet) {
    // A std::any matches on the exact type, so the int 1000 is a mismatch while the std::uint64_t
    // 1000 is accepted. 65536 is the first value that a two-byte message size cannot reach.
    qarvo3::testing::ExpectSettings(
        dissector_,
        {.logger = logger_.get(),
         .settings = {{"dns_buffer_size_limit",
                       {{std::uint64_t{0}, "Failed to get dns dissector parameter '[dns_buffer_size_limit]'. Invalid size [0]."},
                        {std::uint64_t{65536},
                         "Failed to get dns dissector parameter '[dns_buffer_size_limit]'. Invalid size [65536]."},
                        {1000, "Failed to get dns dissector parameter '[dns_buffer_size_limit]'. Parameter type mismatch."}},
                       {{std::uint64_t{1000}, "dns dissector parameter '[dns_buffer_size_limit]' was set to [1000]."}}},
                      {"dns_skip_malformed_packet",
                       {{1, "Failed to get dns dissector parameter '[dns_skip_malformed_packet]'. Parameter type mismatch."}}}},
         .missing = {{"dns_buffer_size", "",
                      "Failed to set dns dissector parameter '[dns_buffer_size]'. Parameter not found.",
                      std::uint64_t{1000}}},
         .attributes = qarvo3::testing::MissingAttributes{{"x"}, "dns dissector does not have supported attributes yet."}});
}

// The lengths pin the expressions without repeating them: an edit that changes the length of
// either fails here. Patterns 1 and 3 must stay equal.
TEST_F(DnsDissectorTest, SignatureHasTheFourPatterns) {
    const Signature& signature = dissector_.GetSignature();
    EXPECT_THAT(signature.ports, ElementsAre(53, 853, 1253));
    ASSERT_EQ(4u, signature.patterns.size());
    EXPECT_EQ(144u, signature.patterns[0].expression.size());
    EXPECT_EQ(143u, signature.patterns[1].expression.size());
    EXPECT_EQ(signature.patterns[1].expression, signature.patterns[3].expression);
}

// Whether one expression matches the payload, as the prefilter scans it.
class ExpressionScan {
public:
    // The order is fixed: the pattern is added, the database built, the scanner made from it, and
    // the scratch allocated by that scanner. The scanner is optional because it cannot exist until
    // the database does.
    explicit ExpressionScan(const std::string& expression) {
        HyperscanPattern pattern;
        pattern.expression = expression;
        pattern.id = 1;
        pattern.flags = HS_FLAG_SINGLEMATCH;
        HyperscanBuilder builder;
        builder.AddPattern(std::move(pattern));
        builder.Build();
        scanner_.emplace(builder.GetDatabase(), nullptr);
        scanner_->AllocateScratch(scratch_);
    }
    bool Matches(const std::string& payload) {
        bool matched = false;
        // The comma expression sets the flag and yields 0 as the handler's result. Scan returns
        // Success with or without a match, so only the flag tells them apart.
        HyperscanScanner::Handler handler = [&matched](std::uint32_t) { return matched = true, 0; };
        EXPECT_EQ(Result::Success, scanner_->Scan(qarvo3::testing::AsData(payload), scratch_, handler));
        return matched;
    }

private:
    std::optional<HyperscanScanner> scanner_;
    HyperscanScratchPtr scratch_;
};

// The UDP pattern's short form matches exactly what the pattern matches on every payload up to
// its size: headers that pass and fail, every kind of byte where the name starts, sizes from the
// header's to the bound, a closing line feed and the optional tail. Past the bound they differ.
TEST_F(DnsDissectorTest, UdpShortFormMatchesWhatThePatternMatchesUpToItsSize) {
    const ContentPattern& udp = dissector_.GetSignature().patterns[1];
    // Also guards the loops below: with a bound of 0, short_size - 7 would wrap around to a huge
    // size.
    ASSERT_NE(0u, udp.short_size);
    ExpressionScan full(udp.expression);
    ExpressionScan short_form(udp.short_expression);
    const std::string header = Header{}.Bytes();
    std::string bad_header = header;
    // Turns the question count from 1 into 257, which is above the 256 that a header may state.
    bad_header[4] = '\x01';  // the question count's high byte
    const std::string starts[] = {std::string(1, '\0'), "\x03", "a", "-", "_", ".", "\n", "\xC0", "\xFF"};
    const std::string tails[] = {"", "\n", std::string("\0\x01\x02\0\x01", 5), std::string("\0\x01\x02\0\x01\n", 6)};
    std::size_t compared = 0;
    std::size_t matched = 0;
    for (const std::string& head : {header, bad_header})
        for (const std::string& first : starts)
            for (const std::string& second : starts)
                for (const std::string& third : starts)
                    for (const std::size_t size : {head.size(), head.size() + 1, head.size() + 2, head.size() + 3,
                                                   head.size() + 9, std::size_t{600}, udp.short_size - 7, udp.short_size})
                        for (const std::string& tail : tails) {
                            // Builds a payload of exactly `size` bytes: header and three name
                            // bytes cut to size, then 0x7F filler, then the tail. For size 21 and
                            // the five-byte tail that is 15 + 1 + 5. Sizes 12 to 15 leave room for
                            // the empty tail alone, so the other tails are skipped there.
                            std::string payload = (head + first + second + third).substr(0, size);
                            if (payload.size() + tail.size() > size) continue;
                            payload += std::string(size - payload.size() - tail.size(), '\x7F') + tail;
                            // Holds the fixed size 600 to the bound too; past it the two forms may
                            // differ.
                            ASSERT_LE(payload.size(), udp.short_size);
                            const bool expected = full.Matches(payload);
                            EXPECT_EQ(expected, short_form.Matches(payload)) << payload.size() << " bytes from " << ::testing::PrintToString(payload.substr(0, 16));
                            ++compared;
                            matched += expected ? 1 : 0;
                        }
    // Without a match and a mismatch among the cases, two expressions that ignore their input
    // would pass.
    EXPECT_GT(matched, 0u);
    EXPECT_GT(compared - matched, matched);  // most cases do not match
    // This payload is 14 bytes over the bound. The literal is split because a is a hex digit and
    // would otherwise join the escape.
    const std::string longer = header + "\x03" "a" + std::string(udp.short_size, '.');
    EXPECT_FALSE(full.Matches(longer));
    EXPECT_TRUE(short_form.Matches(longer));
}

// The tunnel protocol is reported by the DNS dissector, so this one has no patterns and a direct
// call fails with an error in the log. The logged text is compared as it is spelled in the
// dissector.
TEST(DnsTunnelDissectorTest, NeverClassifiesAndHasNoSettings) {
    auto logger = std::make_shared<CapturingLogger>();
    dns_tunnel::Dissector tunnel(Config{}, logger);
    EXPECT_TRUE(tunnel.GetSignature().patterns.empty());
    EXPECT_EQ(1u, tunnel.CreateParserContext().index());
    DissectorFlow flow(tunnel, kIpProtocolUdp);
    EXPECT_EQ(Result::Failed, flow.Feed(kClient, Query("a.example")));
    EXPECT_TRUE(logger->Has(4, "Dissector tunnel should not be invoced."));
    const std::string no_settings = "tunnel dissector does not have supported configuration parameters.";
    qarvo3::testing::ExpectSettings(
        tunnel, {.logger = logger.get(),
                 .missing = {{"dns_buffer_size_limit", no_settings, no_settings, std::any{}}},
                 .attributes = qarvo3::testing::MissingAttributes{{"x"}, "tunnel dissector does not have supported attributes."}});
}

}  // namespace
}  // namespace qarvo3::dns
