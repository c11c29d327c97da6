// The steady path of a flow allocates nothing: this program replaces the global allocation
// functions to count what the classifier allocates while it processes packets.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "classifier/classifier.h"
#include "dissectors/dns/dissector.h"
#include "dissectors/dns/dns_messages.h"
#include "dissectors/http1/dissector.h"
#include "dissectors/http2/dissector.h"
#include "dissectors/ipsec/dissector.h"
#include "dissectors/openvpn/dissector.h"
#include "dissectors/openvpn/openvpn_packets.h"
#include "dissectors/smb/dissector.h"
#include "dissectors/ssh/dissector.h"
#include "dissectors/tls/dissector.h"
#include "dissectors/tls/tls_test_messages.h"
#include "http_parsers/http2_frames.h"
#include "services/casb_classifier.h"
#include "support/allocation_counter.h"
#include "support/capturing_logger.h"
#include "support/scripted_dissector.h"
#include "tests/http_parsers/compression.h"

namespace qarvo3 {
namespace {

using testing::AllocationsOf;
using testing::AsData;
using testing::ScriptedDissector;
using testing::TcpPattern;

class SteadyPathTest : public ::testing::Test {
protected:
    SteadyPathTest() { tuple_.protocol = kIpProtocolTcp; }

    // With the scratch every dissector asks for, as a worker builds it.
    void Build() {
        Scratch scratch;
        for (auto& [id, dissector] : enabled_) dissector->AllocateScratch(scratch);
        classifier_ = std::make_unique<Classifier>(enabled_, std::move(scratch), logger_);
    }
    Result Feed(ClassifierContext& context, std::string_view payload, net::Direction direction) {
        return classifier_->Classify(PacketInfo{AsData(payload), direction, &tuple_, 0}, context);
    }

    // A logger at the usual threshold: debug messages are not formatted.
    std::shared_ptr<testing::CapturingLogger> logger_ = std::make_shared<testing::CapturingLogger>(3);
    qarvo_flow_tuple_t tuple_{};
    EnabledDissectors enabled_;
    std::unique_ptr<Classifier> classifier_;
};

TEST_F(SteadyPathTest, SshExchangeAllocatesNothing) {
    enabled_.emplace(9, std::make_unique<ssh::Dissector>(ssh::Config{}, logger_));
    Build();
    ClassifierContext context;
    std::vector<Result> results;
    results.reserve(2);
    const std::size_t count = AllocationsOf([&] {
        results.push_back(Feed(context, "SSH-2.0-client\r\n", net::Direction::Request));
        results.push_back(Feed(context, "SSH-2.0-server\r\n", net::Direction::Response));
    });
    EXPECT_EQ(0u, count);
    EXPECT_EQ((std::vector<Result>{Result::Success, Result::Success}), results);
    ASSERT_EQ(1u, context.result.protocols.size());
    EXPECT_EQ(9u, context.result.protocols[0]);
}

TEST_F(SteadyPathTest, SmbExchangeAllocatesNothing) {
    enabled_.emplace(7, std::make_unique<smb::Dissector>(smb::Config{}, logger_));
    Build();
    ClassifierContext context;
    const std::string client = std::string("\x00\x00\x00\x2f\xffSMB", 8) + std::string(40, 'c');
    const std::string server = std::string("\x00\x00\x00\x55\xfeSMB", 8) + std::string(80, 's');
    const std::size_t count = AllocationsOf([&] {
        Feed(context, client, net::Direction::Request);
        Feed(context, std::string_view(server).substr(0, 6), net::Direction::Response);  // a cut header
        Feed(context, std::string_view(server).substr(6), net::Direction::Response);
    });
    EXPECT_EQ(0u, count);
    ASSERT_EQ(1u, context.result.protocols.size());
    EXPECT_EQ(7u, context.result.protocols[0]);
}

// The IKE pattern matches at every end offset of a datagram: the repeated matches must not
// allocate either.
TEST_F(SteadyPathTest, IkeExchangeAllocatesNothing) {
    tuple_.protocol = kIpProtocolUdp;
    enabled_.emplace(12, std::make_unique<ipsec::Dissector>(logger_));
    Build();
    ClassifierContext context;
    const std::string spi_i("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    const std::string spi_r("\x99\xaa\xbb\xcc\xdd\xee\xf0\x01", 8);
    const auto ike = [](const std::string& i, const std::string& r, char flags) {
        return std::string(4, '\0') + i + r + std::string("\x21\x20\x22", 3) + flags + std::string(1200, 'b');
    };
    const std::string request = ike(spi_i, std::string(8, '\0'), '\x08');
    const std::string response = ike(spi_i, spi_r, '\x20');
    const std::size_t count = AllocationsOf([&] {
        Feed(context, request, net::Direction::Request);
        Feed(context, request, net::Direction::Request);  // a retransmission
        Feed(context, response, net::Direction::Response);
    });
    EXPECT_EQ(0u, count);
    ASSERT_EQ(1u, context.result.protocols.size());
    EXPECT_EQ(12u, context.result.protocols[0]);
}

TEST_F(SteadyPathTest, ScansAndDetectedLayersAllocateNothing) {
    auto quiet = [](ProtocolId id, const char* pattern) {
        auto fake = std::make_unique<ScriptedDissector>(id, std::vector<ContentPattern>{TcpPattern(pattern)},
                                                        ScriptedDissector::Answer{Result::NeedMoreData});
        fake->Record(false);
        return fake;
    };
    enabled_.emplace(2, quiet(2, "^LAYER"));
    enabled_.emplace(3, quiet(3, "^LAYER"));
    enabled_.emplace(4, quiet(4, "^OTHER"));
    Build();
    ClassifierContext noise;
    ClassifierContext layered;
    layered.detected.push_back(DissectorEntry{enabled_.at(2).get(), enabled_.at(2)->CreateParserContext()});
    layered.state = ClassifierState::Detected;
    ClassifierContext pending;
    const std::string payload(1400, 'n');

    const std::size_t count = AllocationsOf([&] {
        for (int i = 0; i < 4; ++i) {
            Feed(noise, payload, net::Direction::Request);
            Feed(layered, payload, net::Direction::Response);
            Feed(pending, "LAYER", net::Direction::Request);  // two candidates, both waiting
        }
    });
    EXPECT_EQ(0u, count);
    EXPECT_EQ(2u, pending.candidates.size());
    EXPECT_FALSE(noise.result.IsFinal());
}

// Every handler of the OpenVPN dissector runs: the four control messages with nothing echoed,
// as a tls-crypt session sends them, on UDP and on TCP.
TEST_F(SteadyPathTest, OpenVpnExchangesAllocateNothing) {
    namespace ov = openvpn::test;
    enabled_.emplace(13, std::make_unique<openvpn::Dissector>(logger_));
    Build();
    const std::vector<std::pair<net::Direction, std::string>> packets = {
        {net::Direction::Request, ov::ClientReset(ov::kClientId)},
        {net::Direction::Response, ov::ServerResetWithoutEcho(ov::kServerId)},
        {net::Direction::Request, ov::Control(ov::kClientId)},
        {net::Direction::Request, ov::Ack(ov::kClientId, ov::kOtherId)}};
    std::vector<std::string> framed;
    for (const auto& packet : packets) framed.push_back(ov::OverTcp(packet.second));
    ClassifierContext udp;
    ClassifierContext tcp;
    qarvo_flow_tuple_t udp_tuple = tuple_;
    udp_tuple.protocol = kIpProtocolUdp;
    const std::size_t count = AllocationsOf([&] {
        for (std::size_t i = 0; i < packets.size(); ++i) {
            classifier_->Classify(PacketInfo{AsData(packets[i].second), packets[i].first, &udp_tuple, 0}, udp);
            Feed(tcp, framed[i], packets[i].first);
        }
    });
    EXPECT_EQ(0u, count);
    for (const ClassifierContext* context : {&udp, &tcp}) {
        ASSERT_EQ(1u, context->result.protocols.size());
        EXPECT_EQ(13u, context->result.protocols[0]);
    }
}

int NoService(const char*, std::uint32_t, const char*, std::uint32_t, std::uint32_t*, void*) { return -6; }

// After its first request, an HTTP/1.x flow's body packets allocate nothing here, compressed or
// not, up to the packet that completes the exchange and releases it. (LibHTP's own allocations go
// through malloc and are not counted.)
TEST_F(SteadyPathTest, Http1BodyPacketsAllocateNothing) {
    enabled_.emplace(3, std::make_unique<http1::Dissector>(http1::kDefaultFieldSizeLimit,
                                                           std::make_shared<CasbClassifier>(&NoService, nullptr, logger_),
                                                           logger_));
    Build();
    const std::string plain = testing::SampleText(4000);
    const std::string gzip = testing::Compress(testing::SampleText(40000), testing::Wrapper::Gzip);
    for (const auto& [coding, body] : {std::pair{"identity", plain}, std::pair{"gzip", gzip}}) {
        SCOPED_TRACE(coding);
        ClassifierContext context;
        Feed(context, "GET /index.html HTTP/1.1\r\nHost: www.example.test\r\nUser-Agent: curl/7.88.1\r\n\r\n",
             net::Direction::Request);
        const std::size_t piece = body.size() / 4;
        Feed(context,
             "HTTP/1.1 200 OK\r\nContent-Encoding: " + std::string(coding) +
                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, piece),
             net::Direction::Response);
        std::vector<Result> results;
        results.reserve(8);
        const std::size_t count = AllocationsOf([&] {
            for (std::size_t at = piece; at < body.size(); at += piece)
                results.push_back(Feed(context, std::string_view(body).substr(at, piece), net::Direction::Response));
        });
        EXPECT_EQ(0u, count);
        EXPECT_FALSE(logger_->Any([](const auto& r) { return r.level >= 3; }));
        EXPECT_EQ(std::vector<Result>(results.size(), Result::Success), results);
        EXPECT_GE(results.size(), 3u);
        ASSERT_EQ(1u, context.result.protocols.size());
        EXPECT_EQ(3u, context.result.protocols[0]);
    }
}

// One UDP flow with the DNS dissector enabled.
class DnsSteadyPathTest : public SteadyPathTest {
protected:
    DnsSteadyPathTest() {
        tuple_.protocol = kIpProtocolUdp;
        enabled_.emplace(protocols::kDns, std::make_unique<dns::Dissector>(dns::Config{}, logger_));
        Build();
    }
    ClassifierContext context;
};
namespace dt = dns::testing;

// Later lookups on a detected UDP flow allocate only for what the flow keeps: the question and
// answer are copied (names into strings, vectors grown exactly) within the decoded items' byte
// budget. Five blocks per lookup at most.
TEST_F(DnsSteadyPathTest, DnsLookupsOnADetectedFlowAllocateABoundedAmountEach) {
    const std::string query = dt::Query("www.example.test");
    const std::string answer = dt::Answer("www.example.test", 1, std::string("\x0a\x4d\x00\x0a", 4));
    Feed(context, query, net::Direction::Request);
    Feed(context, answer, net::Direction::Response);
    ASSERT_EQ(1u, context.result.protocols.size());
    const auto lookups = [&](int n) {
        return AllocationsOf([&] {
            for (int i = 0; i < n; ++i) {
                Feed(context, query, net::Direction::Request);
                Feed(context, answer, net::Direction::Response);
            }
        });
    };
    lookups(1);  // the worker's buffers grow to the messages
    constexpr std::size_t kPerLookup = 5;
    EXPECT_LE(lookups(3), 3 * kPerLookup);
    EXPECT_EQ(protocols::kDns, context.result.protocols[0]);
}

// What a DNS flow keeps is bounded, and so is what keeping it allocates: once the decoded items
// are full, lookups (a question of a long name, its answer with two records, and a TXT lookup)
// are decoded and scored in place and allocate nothing.
TEST_F(DnsSteadyPathTest, DnsLookupsAllocateNothingOnceTheFlowKeepsAllItMay) {
    const std::string name = "a-rather-long-host-name.example.test";
    dt::Header h;
    h.flags1 = dt::kResponse;
    h.flags2 = dt::kRecursionAvailable;
    h.an = 2;
    const std::string address = std::string("\x0a\x4d\x00\x0a", 4);
    const std::string answer = h.Bytes() + dt::Question(name) + dt::Record(dt::Pointer(12), 5, dt::Name("cdn." + name)) +
                               dt::Record(dt::Name("cdn." + name), 1, address);
    const std::vector<std::pair<net::Direction, std::string>> lookup = {
        {net::Direction::Request, dt::Query(name)},
        {net::Direction::Response, answer},
        {net::Direction::Request, dt::Query(name, 16)},
        {net::Direction::Response, dt::Answer(name, 16, "\x0bv=spf1 -all")}};
    const auto lookups = [&](int n) {
        return AllocationsOf([&] {
            for (int i = 0; i < n; ++i)
                for (const auto& [direction, payload] : lookup) Feed(context, payload, direction);
        });
    };
    // The first lookup fills the budget; the second stays within the payloads a DNS flow parses.
    const std::size_t filling = lookups(1);
    EXPECT_GT(filling, 0u);
    EXPECT_LE(filling, 12u);  // a block per kept name and record, and the items' own few
    EXPECT_EQ(0u, lookups(1));
    ASSERT_TRUE(std::holds_alternative<dns::ParserContext>(context.detected.at(0).context));
    const auto& kept = *std::get<dns::ParserContext>(context.detected.at(0).context).decoded;
    EXPECT_LE(kept.bytes, dns::DecodedItems::kMaxBytes);
    EXPECT_EQ(1u, context.result.protocols.size());
}

int MatchNothing(const char*, std::uint32_t, const char*, std::uint32_t, std::uint32_t*, void*) { return -6; }

// A claimed TLS flow's later records. Whole ones, and bodies cut anywhere, are read in place; a
// record header cut across payloads is the one thing kept: one block of the header's size.
TEST_F(SteadyPathTest, TlsRecordsAfterTheClaimAllocateOnlyForACutHeader) {
    namespace tt = tls::testing;
    auto casb = std::make_shared<CasbClassifier>(&MatchNothing, nullptr, logger_);
    enabled_.emplace(protocols::kTls, std::make_unique<tls::Dissector>(tls::Config{}, casb, logger_));
    Build();
    ClassifierContext context;
    const auto text = [](const tt::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
    Feed(context, text(tt::ClientHelloRecord(tt::ServerNameExtension("www.example.test"))), net::Direction::Request);
    Feed(context, text(tt::ServerHelloRecord({})), net::Direction::Response);
    ASSERT_EQ(1u, context.result.protocols.size());
    const std::string record = text(tt::FilledRecord(23, 600));
    const std::string head = record.substr(0, 205), tail = record.substr(205);  // cut in the body
    const std::string cut = record.substr(0, 3), rest = record.substr(3);       // cut in the header
    const auto both_ways = [&](auto&& body) {
        for (const auto direction : {net::Direction::Request, net::Direction::Response}) body(direction);
    };
    EXPECT_EQ(0u, AllocationsOf([&] {
        both_ways([&](net::Direction d) {
            Feed(context, record, d);
            Feed(context, head, d);
            Feed(context, tail, d);
        });
    }));
    EXPECT_EQ(2u, AllocationsOf([&] {
        both_ways([&](net::Direction d) {
            Feed(context, cut, d);
            Feed(context, rest, d);
        });
    }));
    EXPECT_FALSE(context.result.IsFinal());
}

// A detected HTTP/2 flow's later frames on a stream it has seen open: DATA, PING and WINDOW_UPDATE,
// whole and cut inside a frame header and inside a body. The cut header is kept inline and the
// body read as it passes; what a stream costs is paid when its first frame arrives.
TEST_F(SteadyPathTest, Http2FramesAfterDetectionAllocateNothing) {
    namespace h2 = testing::h2;
    auto casb = std::make_shared<CasbClassifier>(&MatchNothing, nullptr, logger_);
    enabled_.emplace(protocols::kHttp2, std::make_unique<http2::Dissector>(http2::kDefaultFieldSizeLimit, casb, logger_));
    Build();
    ClassifierContext context;
    testing::HpackEncoder encoder;
    Feed(context,
         std::string(testing::kClientPreface) + testing::Frame(h2::kSettings, 0, 0, "") +
             testing::Frame(h2::kHeaders, h2::kEndHeaders, 1, encoder.Encode(testing::Request("www.example.test", "/up"))),
         net::Direction::Request);
    Feed(context, testing::Frame(h2::kSettings, 0, 0, ""), net::Direction::Response);
    ASSERT_EQ(1u, context.result.protocols.size());
    const std::string data = testing::Frame(h2::kData, 0, 1, std::string(500, 'd'));
    const std::string control = testing::Frame(h2::kPing, 0, 0, std::string(8, 'p')) +
                                testing::Frame(h2::kWindowUpdate, 0, 0, std::string("\x00\x00\x10\x00", 4));
    const std::string whole = data + control;
    const std::string cut = data.substr(0, 4), middle = data.substr(4, 100), rest = data.substr(104) + control;
    const std::size_t count = AllocationsOf([&] {
        for (const auto direction : {net::Direction::Request, net::Direction::Response}) {
            Feed(context, whole, direction);
            Feed(context, cut, direction);  // a cut frame header
            Feed(context, middle, direction);
            Feed(context, rest, direction);
        }
    });
    EXPECT_EQ(0u, count);
    EXPECT_FALSE(context.result.IsFinal());
}

// The scan handler runs inside Hyperscan: the match set must have room for every protocol, so
// that inserting into it can never allocate (nor throw through the scan).
TEST_F(SteadyPathTest, AScanMatchingEveryProtocolAllocatesNothing) {
    for (ProtocolId id = 1; id <= kMaxProtocolId; ++id) {
        auto fake = std::make_unique<ScriptedDissector>(id, std::vector<ContentPattern>{TcpPattern("^ALL")});
        fake->Record(false);
        enabled_.emplace(id, std::move(fake));
    }
    const Prefilter prefilter(enabled_, logger_);
    Scratch scratch;
    prefilter.AllocateScratch(scratch.hyperscan);
    Dissectors found;
    Result scanned = Result::Failed;
    const std::size_t count = AllocationsOf([&] {
        scanned = prefilter.ProcessContent(PacketInfo{AsData("ALL"), net::Direction::Request, &tuple_, 0}, scratch,
                                           found);
    });
    EXPECT_EQ(0u, count);
    EXPECT_EQ(Result::Success, scanned);
    EXPECT_EQ(std::size_t{kMaxProtocolId}, found.size());
}

}  // namespace
}  // namespace qarvo3
