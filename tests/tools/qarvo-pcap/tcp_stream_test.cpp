/*
 * Feeds hand-made TCP segments to a TcpStream and checks which bytes come out, in which order, and
 * whether the stream has failed. Each case lists segments in order of arrival, and its test
 * collects the delivered chunks into one string. Separate tests cover the FIN, which must be
 * noticed even after a failure, and Stop(), which ends delivery for good.
 */
#include "tcp_stream.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "packet_decoder.h"
#include "support/bytes.h"

namespace qarvo_pcap {
namespace {

struct Segment {
    std::uint32_t sequence;
    std::string payload;
    std::uint8_t flags = kTcpAck;
    std::size_t lost_bytes = 0;  // declared by IP but missing from the capture
};

struct StreamCase {
    std::string name;
    std::vector<Segment> segments;
    std::string delivered;
    bool failed;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

std::vector<StreamCase> StreamCases() {
    const std::uint32_t kIsn = 1000;
    // Two below the wrap: the SYN takes 0xfffffffe, "ab" takes 0xffffffff and 0, and "cd" goes on
    // at 1.
    const std::uint32_t kNearWrap = 0xfffffffeu;
    // One byte over what may be held. Its case leaves the byte before it missing, so all of it
    // would have to wait.
    std::string big(TcpStream::kMaxHeldBytes + 1, 'x');
    std::vector<Segment> too_many_held{{kIsn, "", kTcpSyn}};
    // The loop runs one past the limit. Each segment is a single byte with a gap of one after it,
    // and the bytes from kIsn + 1 never come, so none can be delivered or joined to its neighbour.
    for (std::uint32_t i = 0; i <= TcpStream::kMaxHeldSegments; ++i) too_many_held.push_back({kIsn + 10 + i * 2, "z"});
    // A SYN takes up one sequence number, so data starts at kIsn + 1. In the overlapping case 1004
    // is due next when "bcdef" arrives at 1002, so "bc" is cut off and "def" delivered. A segment
    // cut by the capture fails the stream without giving out even the bytes that were captured,
    // while what was delivered earlier stays.
    return {
        {"InOrderAfterSyn", {{kIsn, "", kTcpSyn}, {kIsn + 1, "abc"}, {kIsn + 4, "def"}}, "abcdef", false},
        {"DataOnTheSyn", {{kIsn, "ab", kTcpSyn}, {kIsn + 3, "cd"}}, "abcd", false},
        {"StartsMidStreamWithoutSyn", {{kIsn, "abc"}, {kIsn + 3, "de"}}, "abcde", false},
        {"WholeRetransmissionDropped", {{kIsn, "", kTcpSyn}, {kIsn + 1, "abc"}, {kIsn + 1, "abc"}, {kIsn + 4, "d"}},
         "abcd", false},
        {"OverlappingRetransmissionTrimmed", {{kIsn, "", kTcpSyn}, {kIsn + 1, "abc"}, {kIsn + 2, "bcdef"}},
         "abcdef", false},
        {"OutOfOrderHeldUntilFilled", {{kIsn, "", kTcpSyn}, {kIsn + 4, "def"}, {kIsn + 7, "g"}, {kIsn + 1, "abc"}},
         "abcdefg", false},
        {"HeldSegmentOverlappingDeliveredData",
         {{kIsn, "", kTcpSyn}, {kIsn + 3, "cdef"}, {kIsn + 1, "abcd"}}, "abcdef", false},
        {"SequenceWrapsAround", {{kNearWrap, "", kTcpSyn}, {kNearWrap + 1, "ab"}, {1, "cd"}}, "abcd", false},
        {"RetransmittedSynKeepsTheStart", {{kIsn, "", kTcpSyn}, {kIsn + 1, "ab"}, {kIsn, "", kTcpSyn}, {kIsn + 3, "c"}},
         "abc", false},
        {"SegmentCutByTheCaptureFails", {{kIsn, "", kTcpSyn}, {kIsn + 1, "ab", kTcpAck, 5}, {kIsn + 8, "c"}}, "",
         true},
        {"TooMuchHeldFails", {{kIsn, "", kTcpSyn}, {kIsn + 2, big}, {kIsn + 1, "a"}}, "", true},
        {"TooManyHeldSegmentsFails", too_many_held, "", true},
        {"DeliveredBeforeFailureStays", {{kIsn, "", kTcpSyn}, {kIsn + 1, "ab"}, {kIsn + 3, "c", kTcpAck, 1}}, "ab",
         true},
    };
}

class TcpStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(TcpStreamTest, DeliversEachByteOnceInOrder) {
    const StreamCase& c = GetParam();
    TcpStream stream;
    std::string delivered;
    for (const auto& s : c.segments) {
        // The captured bytes and the length declared by IP are passed separately; a declared
        // length above the captured one is how the stream learns that bytes are lost.
        stream.Accept(s.sequence, s.flags, qarvo3::testing::AsData(s.payload), s.payload.size() + s.lost_bytes,
                      [&](std::span<const std::uint8_t> chunk) { delivered.append(chunk.begin(), chunk.end()); });
    }
    EXPECT_EQ(c.delivered, delivered);
    EXPECT_EQ(c.failed, stream.Failed());
}

INSTANTIATE_TEST_SUITE_P(Segments, TcpStreamTest, ::testing::ValuesIn(StreamCases()),
                         [](const auto& p) { return p.param.name; });

TEST(TcpStreamFin, IsSeenOnceSent) {
    TcpStream stream;
    const TcpStream::Deliver ignore = [](std::span<const std::uint8_t>) {};
    stream.Accept(1, kTcpSyn, {}, 0, ignore);
    EXPECT_FALSE(stream.FinSeen());
    stream.Accept(2, kTcpFin | kTcpAck, {}, 0, ignore);
    EXPECT_TRUE(stream.FinSeen());
}

// A failed stream still ends: the connection it belongs to can close.
TEST(TcpStreamFin, IsSeenAfterASegmentCutByTheCapture) {
    TcpStream stream;
    const TcpStream::Deliver ignore = [](std::span<const std::uint8_t>) {};
    stream.Accept(1, kTcpSyn, {}, 0, ignore);
    // Two bytes captured of ten declared, so the sender's next sequence number is 2 + 10 = 12,
    // where the FIN is sent below.
    stream.Accept(2, kTcpAck, qarvo3::testing::AsData("ab"), 10, ignore);
    ASSERT_TRUE(stream.Failed());
    stream.Accept(12, kTcpFin | kTcpAck, {}, 0, ignore);
    EXPECT_TRUE(stream.FinSeen());
}

TEST(TcpStreamStop, DeliversNothingMoreButSeesTheFin) {
    TcpStream stream;
    std::string delivered;
    const TcpStream::Deliver collect = [&](std::span<const std::uint8_t> chunk) {
        delivered.append(chunk.begin(), chunk.end());
    };
    stream.Accept(1000, kTcpSyn, {}, 0, collect);
    // The SYN was 1000, so 1001 to 1003 are still missing.
    stream.Accept(1004, kTcpAck, qarvo3::testing::AsData("def"), 3, collect);  // held
    stream.Stop();
    // A stopped stream reports itself as failed, so Failed() does not tell a stop from lost data.
    EXPECT_TRUE(stream.Failed());
    // The hole filled: neither it nor what was held comes out.
    stream.Accept(1001, kTcpAck | kTcpFin, qarvo3::testing::AsData("abc"), 3, collect);
    EXPECT_EQ("", delivered);
    EXPECT_TRUE(stream.FinSeen());
}

}  // namespace
}  // namespace qarvo_pcap
