// In-order delivery of one direction of a TCP connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace qarvo_pcap {

// Hands on the bytes of one direction in sequence order, once each:
// retransmitted bytes are dropped, segments ahead of the next expected byte
// are held up to a bound, and a hole that cannot be filled (too much held, or
// a segment cut short by the capture) makes the stream fail for good, as
// Stop() does.
class TcpStream {
public:
    static constexpr std::size_t kMaxHeldBytes = 256 * 1024;
    static constexpr std::size_t kMaxHeldSegments = 128;

    using Deliver = std::function<void(std::span<const std::uint8_t>)>;

    // `declared_length` is the payload length the IP header states; more than
    // `payload.size()` means the capture lost bytes of this segment.
    void Accept(std::uint32_t sequence, std::uint8_t tcp_flags, std::span<const std::uint8_t> payload,
                std::size_t declared_length, const Deliver& deliver);

    // Nothing more is reassembled and nothing is held; FINs are still seen.
    void Stop();

    bool Failed() const { return failed_; }
    bool FinSeen() const { return fin_seen_; }

private:
    struct HeldSegment {
        std::uint32_t sequence;
        std::vector<std::uint8_t> bytes;
    };

    void DeliverInOrder(std::uint32_t sequence, std::span<const std::uint8_t> payload, const Deliver& deliver);
    void Hold(std::uint32_t sequence, std::span<const std::uint8_t> payload);
    bool DrainOne(const Deliver& deliver);

    bool started_ = false;
    bool failed_ = false;
    bool fin_seen_ = false;
    std::uint32_t next_ = 0;
    std::size_t held_bytes_ = 0;
    std::vector<HeldSegment> held_;
};

}  // namespace qarvo_pcap
