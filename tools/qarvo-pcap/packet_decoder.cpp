/*
 * Turns one captured frame into addresses, ports, TCP fields and a payload span, or into a reason
 * for skipping it. DecodeFrame hands a cursor to DecodeLinkLayer, which strips the link header and
 * picks the IPv4 or IPv6 decoder, by EtherType, by address family or by version nibble. Both IP
 * decoders end in DecodeTransport, passing along the length the IP header declares, so that
 * padding and cut-off captures can be told apart. The cursor goes by value from layer to layer,
 * while the packet is one shared object filled on the way. Its fields therefore count only when
 * the result is DecodeSkip::None.
 */
#include "packet_decoder.h"

#include <algorithm>
#include <charconv>
#include <arpa/inet.h>
#include <pcap/dlt.h>

namespace qarvo_pcap {
namespace {

constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
constexpr std::uint16_t kEtherTypeIpv6 = 0x86dd;
constexpr std::uint16_t kEtherTypeVlan = 0x8100;
constexpr std::uint16_t kEtherTypeQinQ = 0x88a8;
constexpr std::uint16_t kEtherTypeQinQOld = 0x9100;
constexpr int kMaxVlanTags = 4;          // deeper stacks are not seen in practice
constexpr int kMaxIpv6ExtensionHeaders = 8;
constexpr std::size_t kEthernetHeader = 14;
constexpr std::size_t kSllHeader = 16;
constexpr std::size_t kSll2Header = 20;
constexpr std::size_t kNullHeader = 4;
constexpr std::size_t kIpv6Header = 40;
constexpr std::size_t kUdpHeader = 8;
constexpr std::uint8_t kIpProtoTcp = 6;
constexpr std::uint8_t kIpProtoUdp = 17;

// A checked cursor over the frame: a short read fails and consumes nothing.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> in) : in_(in) {}
    std::size_t Remaining() const { return in_.size() - pos_; }
    std::span<const std::uint8_t> Rest() const { return in_.subspan(pos_); }
    bool Skip(std::size_t n) {
        if (Remaining() < n) return false;
        pos_ += n;
        return true;
    }
    // `at` counts from the cursor's position, not from the start of the frame, and the cursor
    // stays where it is.
    bool PeekU8(std::size_t at, std::uint8_t& out) const {
        if (Remaining() <= at) return false;
        out = in_[pos_ + at];
        return true;
    }
    bool PeekU16Be(std::size_t at, std::uint16_t& out) const {
        // Compares by subtraction after ruling out fewer than two bytes, so neither side can wrap.
        // With 5 bytes remaining, `at` may be 0 to 3.
        if (Remaining() < 2 || Remaining() - 2 < at) return false;
        out = static_cast<std::uint16_t>(in_[pos_ + at] << 8 | in_[pos_ + at + 1]);
        return true;
    }
    bool PeekU32Be(std::size_t at, std::uint32_t& out) const {
        std::uint16_t hi = 0, lo = 0;
        if (!PeekU16Be(at, hi) || !PeekU16Be(at + 2, lo)) return false;
        out = static_cast<std::uint32_t>(hi) << 16 | lo;
        return true;
    }

private:
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
};

// Reads VLAN tags until the real EtherType; `in` then stands at the network header.
bool SkipVlanTags(Cursor& in, std::uint16_t& ether_type) {
    // On entry the cursor stands just after the EtherType that announced the tag, so the tag's own
    // two bytes come first and the next EtherType is at offset 2.
    for (int tags = 0; ether_type == kEtherTypeVlan || ether_type == kEtherTypeQinQ ||
                       ether_type == kEtherTypeQinQOld; ++tags) {
        // Four tags pass; a fifth tag type seen after them makes the frame malformed. The type is
        // read before the skip because its offset counts from the tag's start.
        if (tags == kMaxVlanTags || !in.PeekU16Be(2, ether_type) || !in.Skip(4)) return false;
    }
    return true;
}

DecodeSkip DecodeTransport(std::uint8_t protocol, Cursor in, std::size_t declared, DecodedPacket& packet);
DecodeSkip DecodeIpv4(Cursor in, DecodedPacket& packet);
DecodeSkip DecodeIpv6(Cursor in, DecodedPacket& packet);

DecodeSkip DecodeByEtherType(std::uint16_t ether_type, Cursor in, DecodedPacket& packet) {
    if (!SkipVlanTags(in, ether_type)) return DecodeSkip::Malformed;
    if (ether_type == kEtherTypeIpv4) return DecodeIpv4(in, packet);
    if (ether_type == kEtherTypeIpv6) return DecodeIpv6(in, packet);
    return DecodeSkip::NotIp;
}

// Raw IP: the version nibble tells which.
DecodeSkip DecodeByVersion(Cursor in, DecodedPacket& packet) {
    std::uint8_t first = 0;
    if (!in.PeekU8(0, first)) return DecodeSkip::Malformed;
    if (first >> 4 == 4) return DecodeIpv4(in, packet);
    if (first >> 4 == 6) return DecodeIpv6(in, packet);
    return DecodeSkip::NotIp;
}

// BSD loopback: a 4-byte address family, in the capturing machine's byte order
// (DLT_NULL) or in network order (DLT_LOOP); IPv6 has a different value per system.
DecodeSkip DecodeNull(Cursor in, DecodedPacket& packet) {
    std::uint32_t family = 0;
    if (!in.PeekU32Be(0, family) || !in.Skip(kNullHeader)) return DecodeSkip::Malformed;
    // The byte order of the writing machine is not known here, so both readings are tried. A
    // little-endian 02 00 00 00 is read as 0x02000000, matches nothing, and matches as 2 once
    // swapped.
    const std::uint32_t swapped = __builtin_bswap32(family);
    for (const std::uint32_t value : {family, swapped}) {
        if (value == 2) return DecodeIpv4(in, packet);
        if (value == 10 || value == 24 || value == 28 || value == 30) return DecodeIpv6(in, packet);
    }
    return DecodeSkip::NotIp;
}

DecodeSkip DecodeIpv4(Cursor in, DecodedPacket& packet) {
    std::uint8_t version_ihl = 0, protocol = 0;
    std::uint16_t total_length = 0, fragment = 0;
    packet.source.version = packet.destination.version = 4;
    if (!in.PeekU8(0, version_ihl) || !in.PeekU16Be(2, total_length) || !in.PeekU16Be(6, fragment) ||
        !in.PeekU8(9, protocol))
        return DecodeSkip::Malformed;
    // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes, the smallest valid header,
    // and 0x46 gives 24 with one word of options.
    const std::size_t header_length = static_cast<std::size_t>(version_ihl & 0x0f) * 4;
    // total_length must cover the header, or the subtraction passed to DecodeTransport below would
    // wrap to a huge length. The bytes actually present are checked separately, before the
    // addresses are copied.
    if (version_ihl >> 4 != 4 || header_length < 20 || total_length < header_length ||
        in.Remaining() < header_length)
        return DecodeSkip::Malformed;
    const auto rest = in.Rest();
    std::copy_n(rest.begin() + 12, 4, packet.source.bytes.begin());
    std::copy_n(rest.begin() + 16, 4, packet.destination.bytes.begin());
    // The mask leaves out 0x4000, don't fragment, so ordinary packets with that bit pass. A first
    // fragment (0x2000, offset 0) is skipped too, although it may carry the ports.
    if ((fragment & 0x3fff) != 0) return DecodeSkip::Fragment;  // MF or an offset
    in.Skip(header_length);
    return DecodeTransport(protocol, in, total_length - header_length, packet);
}

DecodeSkip DecodeIpv6(Cursor in, DecodedPacket& packet) {
    std::uint16_t payload_length = 0;
    std::uint8_t next = 0;
    packet.source.version = packet.destination.version = 6;
    if (in.Remaining() < kIpv6Header || !in.PeekU16Be(4, payload_length) || !in.PeekU8(6, next))
        return DecodeSkip::Malformed;
    const auto rest = in.Rest();
    std::copy_n(rest.begin() + 8, 16, packet.source.bytes.begin());
    std::copy_n(rest.begin() + 24, 16, packet.destination.bytes.begin());
    in.Skip(kIpv6Header);
    // Starts as everything after the fixed header and shrinks with each extension header, so that
    // DecodeTransport gets just the transport header and payload.
    std::size_t declared = payload_length;
    // Runs at most nine times: eight extension headers can be stepped over and the ninth pass must
    // then find the transport protocol. A longer chain falls out of the loop as malformed.
    for (int headers = 0; headers <= kMaxIpv6ExtensionHeaders; ++headers) {
        std::uint8_t following = 0, length_field = 0;
        std::size_t length = 0;
        switch (next) {
        case 0: case 43: case 60:  // hop-by-hop, routing, destination options
            if (!in.PeekU8(1, length_field)) return DecodeSkip::Malformed;
            // The field counts 8-byte units beyond the first, so 0 means 8 bytes and 2 means 24.
            length = (static_cast<std::size_t>(length_field) + 1) * 8;
            break;
        case 51:  // authentication header
            if (!in.PeekU8(1, length_field)) return DecodeSkip::Malformed;
            // This header counts in 4-byte units, less two: a field of 4 means (4 + 2) * 4 = 24
            // bytes.
            length = (static_cast<std::size_t>(length_field) + 2) * 4;
            break;
        case 44: {  // fragment
            std::uint16_t offset_flags = 0;
            if (!in.PeekU16Be(2, offset_flags)) return DecodeSkip::Malformed;
            // Keeps the 13-bit offset and the more-fragments bit and ignores the two reserved bits
            // between them. A fragment header with both at zero carries a whole packet, so
            // decoding goes on past its 8 bytes.
            if ((offset_flags & 0xfff9) != 0) return DecodeSkip::Fragment;
            length = 8;
            break;
        }
        default:
            return DecodeTransport(next, in, declared, packet);
        }
        // The following protocol is read while the cursor is still on this header. Checking length
        // against declared keeps the subtraction below from wrapping.
        if (!in.PeekU8(0, following) || length > declared || !in.Skip(length))
            return DecodeSkip::Malformed;
        declared -= length;
        next = following;
    }
    return DecodeSkip::Malformed;
}

// Gives 0 on a short read, so callers check that the header is present first, as DecodeTransport
// does.
std::uint16_t PortAt(const Cursor& in, std::size_t at) {
    std::uint16_t port = 0;
    in.PeekU16Be(at, port);
    return port;
}

// `declared` is the transport header plus payload as the IP layer states it.
DecodeSkip DecodeTransport(std::uint8_t protocol, Cursor in, std::size_t declared, DecodedPacket& packet) {
    std::size_t header_length = 0;
    if (protocol == kIpProtoTcp) {
        std::uint8_t offset = 0;
        if (!in.PeekU8(12, offset) || !in.PeekU8(13, packet.tcp_flags) || !in.PeekU32Be(4, packet.tcp_sequence))
            return DecodeSkip::Malformed;
        packet.transport = Transport::Tcp;
        // The high nibble counts 32-bit words: 0x50 gives 20 bytes, 0x80 gives 32 with 12 bytes of
        // options.
        header_length = static_cast<std::size_t>(offset >> 4) * 4;
        if (header_length < 20) return DecodeSkip::Malformed;
    } else if (protocol == kIpProtoUdp) {
        std::uint16_t udp_length = 0;
        if (!in.PeekU16Be(4, udp_length)) return DecodeSkip::Malformed;
        packet.transport = Transport::Udp;
        header_length = kUdpHeader;
        if (udp_length < kUdpHeader) return DecodeSkip::Malformed;
        // The smaller of the two lengths wins: with 30 bytes declared by IP and a UDP length of
        // 20, the payload is 12 bytes.
        declared = std::min<std::size_t>(declared, udp_length);
    } else {
        return DecodeSkip::OtherProtocol;
    }
    // Two separate conditions: the first keeps the payload subtraction from wrapping, the second
    // makes the port reads and the skip succeed.
    if (declared < header_length || in.Remaining() < header_length) return DecodeSkip::Malformed;
    packet.source.port = PortAt(in, 0);
    packet.destination.port = PortAt(in, 2);
    in.Skip(header_length);
    // Stays at the stated size when the capture is cut: with 1460 bytes declared and 200 left in
    // the frame, payload holds 200 and this holds 1460.
    packet.declared_payload_length = declared - header_length;
    // Ethernet pads short frames: bytes beyond the IP length are not payload.
    packet.payload = in.Rest().first(std::min(in.Remaining(), packet.declared_payload_length));
    return DecodeSkip::None;
}

}  // namespace

std::string FormatEndpoint(const Endpoint& endpoint) {
    std::string out;
    AppendEndpoint(out, endpoint);
    return out;
}

void AppendEndpoint(std::string& out, const Endpoint& endpoint) {
    // Room for an address byte or a port, at most 5 digits. to_chars writes no terminating NUL, so
    // the returned end pointer bounds what is appended.
    char digits[8];
    if (endpoint.version == 4) {
        // By hand: inet_ntop goes through sprintf, and every flow line has two of these.
        for (std::size_t i = 0; i < 4; ++i) {
            if (i > 0) out += '.';
            out.append(digits, std::to_chars(digits, digits + sizeof digits, endpoint.bytes[i]).ptr);
        }
        out += ':';
    } else {
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, endpoint.bytes.data(), text, sizeof text);
        out += '[';
        out += text;
        out += "]:";
    }
    out.append(digits, std::to_chars(digits, digits + sizeof digits, endpoint.port).ptr);
}

// Must list the same link types as the switch in DecodeLinkLayer: one accepted here but missing
// there would have its frames counted as not IP.
bool IsSupportedLinkType(int dlt) {
    switch (dlt) {
    case DLT_EN10MB: case DLT_LINUX_SLL: case DLT_LINUX_SLL2: case DLT_NULL: case DLT_LOOP:
    case DLT_RAW: case DLT_IPV4: case DLT_IPV6:
        return true;
    default:
        return false;
    }
}

namespace {

DecodeSkip DecodeLinkLayer(int dlt, Cursor in, DecodedPacket& packet) {
    std::uint16_t ether_type = 0;
    switch (dlt) {
    case DLT_EN10MB:
        // The type follows the two 6-byte addresses. In an 802.3 frame this field is a length,
        // such as 0x0026, which matches no known type and ends as NotIp.
        if (!in.PeekU16Be(12, ether_type) || !in.Skip(kEthernetHeader)) return DecodeSkip::Malformed;
        return DecodeByEtherType(ether_type, in, packet);
    case DLT_LINUX_SLL:
        if (!in.PeekU16Be(14, ether_type) || !in.Skip(kSllHeader)) return DecodeSkip::Malformed;
        return DecodeByEtherType(ether_type, in, packet);
    case DLT_LINUX_SLL2:
        // Here the protocol is the first field of the header, while the older cooked header above
        // has it last, at offset 14.
        if (!in.PeekU16Be(0, ether_type) || !in.Skip(kSll2Header)) return DecodeSkip::Malformed;
        return DecodeByEtherType(ether_type, in, packet);
    case DLT_NULL: case DLT_LOOP:
        return DecodeNull(in, packet);
    case DLT_RAW: case DLT_IPV4: case DLT_IPV6:
        // The version nibble decides even for the link types that name one IP version.
        return DecodeByVersion(in, packet);
    default:
        return DecodeSkip::NotIp;
    }
}

}  // namespace

// The packet is filled in place as the headers are read: no copy of it on the way.
DecodeOutcome DecodeFrame(int dlt, std::span<const std::uint8_t> frame) {
    DecodeOutcome outcome;
    // The payload span points into frame, so the outcome must not be used after the frame's bytes
    // are gone.
    outcome.skip = DecodeLinkLayer(dlt, Cursor(frame), outcome.packet);
    if (outcome.skip != DecodeSkip::None) outcome.packet = {};  // a skipped frame yields nothing
    return outcome;
}

}  // namespace qarvo_pcap
