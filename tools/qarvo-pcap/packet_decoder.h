// Decoding of captured frames down to the TCP or UDP payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qarvo_pcap {

// An IPv4 or IPv6 address with its port. IPv4 addresses are kept in the
// first four bytes of `bytes`, in network order.
struct Endpoint {
    std::uint8_t version = 4;
    std::array<std::uint8_t, 16> bytes{};
    std::uint16_t port = 0;

    friend bool operator==(const Endpoint&, const Endpoint&) = default;
    friend auto operator<=>(const Endpoint&, const Endpoint&) = default;
};

// "10.0.0.1:80" or "[2001:db8::1]:443".
std::string FormatEndpoint(const Endpoint& endpoint);
// The same, appended to out.
void AppendEndpoint(std::string& out, const Endpoint& endpoint);

enum class Transport : std::uint8_t { Tcp = 6, Udp = 17 };

inline const char* TransportName(Transport transport) { return transport == Transport::Tcp ? "tcp" : "udp"; }

inline constexpr std::uint8_t kTcpFin = 0x01;
inline constexpr std::uint8_t kTcpSyn = 0x02;
inline constexpr std::uint8_t kTcpRst = 0x04;
inline constexpr std::uint8_t kTcpAck = 0x10;

struct DecodedPacket {
    Transport transport = Transport::Tcp;
    Endpoint source;
    Endpoint destination;
    std::uint8_t tcp_flags = 0;
    std::uint32_t tcp_sequence = 0;
    std::span<const std::uint8_t> payload;  // the captured part, points into the frame
    // The payload as the IP header states it; larger than `payload` when the
    // frame was cut by the capture's snapshot length.
    std::size_t declared_payload_length = 0;
};

// Why a frame yields no TCP or UDP payload.
enum class DecodeSkip : std::uint8_t {
    None,
    NotIp,         // ARP, LLDP, ...
    OtherProtocol, // ICMP, SCTP, ...
    Fragment,      // IP fragments are not reassembled
    Malformed,     // a header that does not fit the frame or lies about its length
};
inline constexpr std::size_t kDecodeSkips = static_cast<std::size_t>(DecodeSkip::Malformed) + 1;

// Frames that yielded no TCP or UDP payload, by why.
struct SkippedFrames {
    std::array<std::uint64_t, kDecodeSkips> by_reason{};  // indexed by DecodeSkip

    void Count(DecodeSkip skip) { ++by_reason[static_cast<std::size_t>(skip)]; }
    std::uint64_t Of(DecodeSkip skip) const { return by_reason[static_cast<std::size_t>(skip)]; }
    std::uint64_t Total() const {
        std::uint64_t total = 0;
        for (const std::uint64_t count : by_reason) total += count;
        return total;
    }
    void Add(const SkippedFrames& other) {
        for (std::size_t i = 0; i < by_reason.size(); ++i) by_reason[i] += other.by_reason[i];
    }
};

struct DecodeOutcome {
    DecodeSkip skip = DecodeSkip::None;
    DecodedPacket packet;
};

// The link types the decoder understands, as libpcap's DLT_ values.
bool IsSupportedLinkType(int dlt);

// Decodes one frame of the given link type. The frame is the captured bytes.
DecodeOutcome DecodeFrame(int dlt, std::span<const std::uint8_t> frame);

}  // namespace qarvo_pcap
