/*
 * Builds network frames from nested byte helpers, transport inside IP inside a link layer, and
 * checks what DecodeFrame reports for them: a skip reason, or the endpoints, payload and declared
 * payload length. The table covers link types and malformed headers, and further tests cut one
 * frame at each length and compare FlowHash for both directions of a flow. The helpers fill in
 * lengths but leave checksums zero, so the cases expected to decode also require that checksums
 * are not verified.
 */
#include "packet_decoder.h"

#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include <algorithm>
#include <array>
#include <utility>
#include <ostream>
#include <string>
#include <vector>

#include "flow_tuple.h"

namespace qarvo_pcap {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes the left operand by value and extends that copy, so shared pieces such as tcp4 can be used
// in many cases without being changed.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Network byte order: 443 becomes 0x01, 0xbb.
Bytes U16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

// TCP from port 40000 to 443 (sequence 7, PSH|ACK) or UDP from 5353 to 53.
Bytes Tcp(const Bytes& payload) {
    // The byte 0x50 gives a data offset of five 32-bit words, so the header is 20 bytes and the
    // payload follows it directly.
    return U16(40000) + U16(443) + Bytes{0, 0, 0, 7, 0, 0, 0, 0, 0x50, 0x18, 0xff, 0xff, 0, 0, 0, 0} + payload;
}
Bytes Udp(const Bytes& payload) {
    // The UDP length counts its own 8-byte header, so "hello" declares 13.
    return U16(5353) + U16(53) + U16(static_cast<std::uint16_t>(8 + payload.size())) + U16(0) + payload;
}

// The fragment argument is the raw flags and offset field. The extra_length argument alters only
// the declared total length, not the bytes, so a case can make the header disagree with its
// contents.
Bytes Ipv4(std::uint8_t protocol, const Bytes& l4, std::uint16_t fragment = 0, int extra_length = 0) {
    const auto total = static_cast<std::uint16_t>(20 + l4.size() + extra_length);
    return Bytes{0x45, 0} + U16(total) + Bytes{0, 1} + U16(fragment) + Bytes{64, protocol, 0, 0, 10, 77, 0, 1, 10, 77, 0, 2} +
           l4;
}

// Addresses are 2000::1 and 2000::2. The length field covers everything after the fixed 40-byte
// header, extension headers included, so those belong in rest.
Bytes Ipv6(std::uint8_t next, const Bytes& rest) {
    Bytes source(16, 0), destination(16, 0);
    source[0] = destination[0] = 0x20;
    source[15] = 1;
    destination[15] = 2;
    return Bytes{0x60, 0, 0, 0} + U16(static_cast<std::uint16_t>(rest.size())) + Bytes{next, 64} + source +
           destination + rest;
}

Bytes Ethernet(std::uint16_t type, const Bytes& rest) { return Bytes(12, 0xaa) + U16(type) + rest; }

// Cases that expect a skip leave out the fields after it, since the test compares nothing more for
// them. The declared length comes from the headers and may exceed the captured payload.
struct FrameCase {
    std::string name;
    int dlt;
    Bytes frame;
    DecodeSkip skip;
    Transport transport = Transport::Tcp;
    std::string source{};
    std::string payload{};
    std::size_t declared = 0;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

std::vector<FrameCase> FrameCases() {
    const Bytes hello = Text("hello");
    const Bytes tcp4 = Ipv4(6, Tcp(hello));
    // The two cooked headers place the protocol differently: version 1 ends its 16 bytes with it,
    // version 2 starts its 20 bytes with it.
    const Bytes sll = U16(0) + U16(1) + U16(6) + Bytes(8, 0) + U16(0x0800);
    const Bytes sll2 = U16(0x0800) + U16(0) + Bytes{0, 0, 0, 2} + U16(1) + Bytes{0, 6} + Bytes(8, 0);
    const Bytes hop_by_hop = Bytes{6, 0, 1, 4, 0, 0, 0, 0};
    // The offset sits in the upper 13 bits in units of 8 bytes, so 0x0008 is a last fragment
    // starting at byte 8. The IPv4 case uses 0x2000 instead, a first fragment with more to follow,
    // which is skipped although it holds the UDP header.
    const Bytes fragment_header_offset = Bytes{17, 0} + U16(0x0008) + Bytes{0, 0, 0, 1};
    Bytes cut = Ethernet(0x0800, tcp4);
    cut.resize(cut.size() - 3);
    // The malformed cases patch or shrink one length each. For "hello", an extra_length of -26
    // declares 20 + 25 - 26 = 19 bytes, one less than the IPv4 header. Byte 32 is the TCP data
    // offset, where 0x40 means 16 bytes, and byte 25 is the low half of the UDP length, set to 4.
    // Two VLAN tags decode, but five are refused.
    return {
        {"EthernetIpv4Tcp", DLT_EN10MB, Ethernet(0x0800, tcp4), DecodeSkip::None, Transport::Tcp, "10.77.0.1:40000",
         "hello", 5},
        {"EthernetPaddingIsNotPayload", DLT_EN10MB, Ethernet(0x0800, tcp4) + Bytes(6, 0), DecodeSkip::None,
         Transport::Tcp, "10.77.0.1:40000", "hello", 5},
        {"VlanTag", DLT_EN10MB, Ethernet(0x8100, U16(5) + U16(0x0800) + tcp4), DecodeSkip::None, Transport::Tcp,
         "10.77.0.1:40000", "hello", 5},
        {"QinQTags", DLT_EN10MB, Ethernet(0x88a8, U16(5) + U16(0x8100) + U16(6) + U16(0x0800) + tcp4),
         DecodeSkip::None, Transport::Tcp, "10.77.0.1:40000", "hello", 5},
        {"LinuxCookedV1", DLT_LINUX_SLL, sll + tcp4, DecodeSkip::None, Transport::Tcp, "10.77.0.1:40000", "hello", 5},
        {"LinuxCookedV2", DLT_LINUX_SLL2, sll2 + tcp4, DecodeSkip::None, Transport::Tcp, "10.77.0.1:40000", "hello",
         5},
        {"BsdNullLittleEndian", DLT_NULL, Bytes{2, 0, 0, 0} + tcp4, DecodeSkip::None, Transport::Tcp,
         "10.77.0.1:40000", "hello", 5},
        {"BsdLoopIpv6", DLT_LOOP, Bytes{0, 0, 0, 30} + Ipv6(17, Udp(hello)), DecodeSkip::None, Transport::Udp,
         "[2000::1]:5353", "hello", 5},
        {"RawIpv4Udp", DLT_RAW, Ipv4(17, Udp(hello)), DecodeSkip::None, Transport::Udp, "10.77.0.1:5353", "hello", 5},
        {"RawIpv6WithHopByHop", DLT_IPV6, Ipv6(0, hop_by_hop + Tcp(hello)), DecodeSkip::None, Transport::Tcp,
         "[2000::1]:40000", "hello", 5},
        {"FrameCutByTheSnapshotLength", DLT_EN10MB, cut, DecodeSkip::None, Transport::Tcp, "10.77.0.1:40000", "he",
         5},
        {"Ipv4Fragment", DLT_RAW, Ipv4(17, Udp(hello), 0x2000), DecodeSkip::Fragment},
        {"Ipv6Fragment", DLT_RAW, Ipv6(44, fragment_header_offset + Udp(hello)), DecodeSkip::Fragment},
        {"Arp", DLT_EN10MB, Ethernet(0x0806, Bytes(28, 0)), DecodeSkip::NotIp},
        {"Icmp", DLT_RAW, Ipv4(1, Bytes(8, 0)), DecodeSkip::OtherProtocol},
        {"TruncatedIpHeader", DLT_EN10MB, Ethernet(0x0800, Bytes{0x45, 0, 0, 40}), DecodeSkip::Malformed},
        {"IpLengthBelowItsHeader", DLT_RAW, Ipv4(6, Tcp(hello), 0, -static_cast<int>(Tcp(hello).size()) - 1),
         DecodeSkip::Malformed},
        {"TcpOffsetBelowItsHeader", DLT_RAW, [&] { Bytes b = Ipv4(6, Tcp(hello)); b[32] = 0x40; return b; }(),
         DecodeSkip::Malformed},
        {"UdpLengthBelowItsHeader", DLT_RAW, [&] { Bytes b = Ipv4(17, Udp(hello)); b[25] = 4; return b; }(),
         DecodeSkip::Malformed},
        {"TooManyVlanTags", DLT_EN10MB,
         Ethernet(0x8100, U16(1) + U16(0x8100) + U16(1) + U16(0x8100) + U16(1) + U16(0x8100) + U16(1) + U16(0x8100) +
                              U16(1) + U16(0x0800) + tcp4),
         DecodeSkip::Malformed},
        {"EmptyFrame", DLT_EN10MB, {}, DecodeSkip::Malformed},
    };
}

class DecodeFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(DecodeFrameTest, FindsTheTransportPayload) {
    const FrameCase& c = GetParam();
    const DecodeOutcome outcome = DecodeFrame(c.dlt, c.frame);
    ASSERT_EQ(c.skip, outcome.skip);
    // A skipped frame has no packet contents to compare.
    if (c.skip != DecodeSkip::None) return;
    EXPECT_EQ(c.transport, outcome.packet.transport);
    EXPECT_EQ(c.source, FormatEndpoint(outcome.packet.source));
    EXPECT_EQ(c.payload, std::string(outcome.packet.payload.begin(), outcome.packet.payload.end()));
    EXPECT_EQ(c.declared, outcome.packet.declared_payload_length);
}

INSTANTIATE_TEST_SUITE_P(LinkTypes, DecodeFrameTest, ::testing::ValuesIn(FrameCases()),
                         [](const auto& p) { return p.param.name; });

TEST(DecodeFrame, ReadsTcpSequenceAndFlags) {
    const auto outcome = DecodeFrame(DLT_RAW, Ipv4(6, Tcp(Text("x"))));
    ASSERT_EQ(DecodeSkip::None, outcome.skip);
    EXPECT_EQ(7u, outcome.packet.tcp_sequence);
    EXPECT_EQ(kTcpAck | 0x08, outcome.packet.tcp_flags);
    EXPECT_EQ("10.77.0.2:443", FormatEndpoint(outcome.packet.destination));
}

// A prefix that cuts a header is skipped as malformed; one that cuts only the payload (a short
// snap length) keeps what was captured and the length the headers declare.
TEST(DecodeFrame, EveryPrefixOfAFrameIsSkippedOrTruncated) {
    const Bytes payload = Text("hi");
    const Bytes frame = Ethernet(0x8100, U16(5) + U16(0x86dd) + Ipv6(0, Bytes{6, 0, 1, 4, 0, 0, 0, 0} + Tcp(payload)));
    // The headers take 14 + 4 + 40 + 8 + 20 = 86 bytes. Lengths 0 to 85 must be malformed, while
    // 86, 87 and 88 yield an empty payload, "h" and "hi", each still declaring 2.
    const std::size_t headers = frame.size() - payload.size();
    for (std::size_t length = 0; length <= frame.size(); ++length) {
        SCOPED_TRACE(length);
        const Bytes prefix(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length));
        const auto outcome = DecodeFrame(DLT_EN10MB, prefix);
        if (length < headers) {
            EXPECT_EQ(DecodeSkip::Malformed, outcome.skip);
            continue;
        }
        ASSERT_EQ(DecodeSkip::None, outcome.skip);
        EXPECT_EQ(std::string("hi").substr(0, length - headers),
                  std::string(outcome.packet.payload.begin(), outcome.packet.payload.end()));
        EXPECT_EQ(payload.size(), outcome.packet.declared_payload_length);
    }
}

TEST(FlowHash, SameForBothDirectionsAndSpreadOverWorkers) {
    constexpr std::size_t kWorkers = 8;
    constexpr int kClients = 8000;
    std::vector<int> per_worker(kWorkers);
    for (int client = 0; client < kClients; ++client) {
        // Flows that differ only in the client's address, as in a replicated capture.
        Bytes frame = Ipv4(6, Tcp(Text("x")));
        frame[14] = static_cast<std::uint8_t>(client >> 8);
        frame[15] = static_cast<std::uint8_t>(client);
        Bytes reply = frame;
        // The reply swaps the addresses at 12 to 15 and 16 to 19, then the ports at 20 to 21 and
        // 22 to 23. All four fields must be exchanged, or the hashes would be of different flows.
        std::swap_ranges(reply.begin() + 12, reply.begin() + 16, reply.begin() + 16);
        std::swap_ranges(reply.begin() + 20, reply.begin() + 22, reply.begin() + 22);
        const auto there = DecodeFrame(DLT_RAW, frame);
        const auto back = DecodeFrame(DLT_RAW, reply);
        ASSERT_EQ(DecodeSkip::None, back.skip);
        ASSERT_EQ(there.packet.source, back.packet.destination);
        ASSERT_EQ(FlowHash(there.packet), FlowHash(back.packet));
        ++per_worker[FlowHash(there.packet) % kWorkers];
    }
    for (const int flows : per_worker) {
        // With 8000 clients on 8 workers the even share is 1000, so each worker must get from 901
        // to 1099 flows.
        EXPECT_GT(flows, kClients / kWorkers * 9 / 10);
        EXPECT_LT(flows, kClients / kWorkers * 11 / 10);
    }
}

TEST(FormatEndpoint, WritesAddressAndPort) {
    // Sets only the first four address bytes and leaves the version at its default, which the
    // expected dotted texts require to be IPv4.
    const auto v4 = [](std::array<std::uint8_t, 4> address, std::uint16_t port) {
        Endpoint e;
        std::copy(address.begin(), address.end(), e.bytes.begin());
        e.port = port;
        return e;
    };
    Endpoint v6;
    v6.version = 6;
    v6.bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    v6.port = 443;
    // Copying v6 keeps version 6, so the mapped address is written in brackets with a dotted tail,
    // not as plain IPv4.
    Endpoint mapped = v6;
    mapped.bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1};
    mapped.port = 0;
    const std::vector<std::pair<Endpoint, std::string>> cases = {
        {v4({0, 0, 0, 0}, 0), "0.0.0.0:0"},
        {v4({255, 255, 255, 255}, 65535), "255.255.255.255:65535"},
        {v4({10, 9, 100, 1}, 80), "10.9.100.1:80"},
        {v6, "[2001:db8::1]:443"},
        {mapped, "[::ffff:10.0.0.1]:0"},
    };
    for (const auto& [endpoint, text] : cases) {
        EXPECT_EQ(text, FormatEndpoint(endpoint));
        // Starting from a non-empty string shows that AppendEndpoint adds to the text and does not
        // replace it.
        std::string appended = "x";
        AppendEndpoint(appended, endpoint);
        EXPECT_EQ("x" + text, appended);
    }
}

TEST(IsSupportedLinkType, RefusesOthers) {
    EXPECT_TRUE(IsSupportedLinkType(DLT_EN10MB));
    EXPECT_TRUE(IsSupportedLinkType(DLT_LINUX_SLL2));
    EXPECT_FALSE(IsSupportedLinkType(DLT_USB_LINUX));
    EXPECT_FALSE(IsSupportedLinkType(DLT_IEEE802_11_RADIO));
}

}  // namespace
}  // namespace qarvo_pcap
