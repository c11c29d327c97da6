#include "tcp_stream.h"

#include "packet_decoder.h"

namespace qarvo_pcap {
namespace {

// Signed distance from `from` to `to` in sequence space (wraps at 2^32).
std::int64_t SequenceDistance(std::uint32_t from, std::uint32_t to) {
    return static_cast<std::int32_t>(to - from);
}

}  // namespace

void TcpStream::Accept(std::uint32_t sequence, std::uint8_t tcp_flags, std::span<const std::uint8_t> payload,
                       std::size_t declared_length, const Deliver& deliver) {
    if (tcp_flags & kTcpFin) fin_seen_ = true;  // counts even once nothing more is reassembled
    if (failed_) return;
    if (tcp_flags & kTcpSyn) {
        if (!started_) {
            next_ = sequence + 1;
            started_ = true;
        }
        ++sequence;  // data on a SYN starts after it
    }
    if (declared_length == 0) return;
    if (payload.size() < declared_length) {  // cut by the snapshot length: a hole for good
        Stop();
        return;
    }
    if (!started_) {  // the connection began before the capture
        next_ = sequence;
        started_ = true;
    }
    const std::int64_t ahead = SequenceDistance(next_, sequence);
    if (ahead > 0) {
        Hold(sequence, payload);
        return;
    }
    DeliverInOrder(sequence, payload, deliver);
    while (!failed_ && DrainOne(deliver)) {
    }
}

void TcpStream::Stop() {
    failed_ = true;
    held_ = std::vector<HeldSegment>();  // gives the memory back, not only the segments
    held_bytes_ = 0;
}

void TcpStream::DeliverInOrder(std::uint32_t sequence, std::span<const std::uint8_t> payload,
                               const Deliver& deliver) {
    const std::int64_t behind = -SequenceDistance(next_, sequence);
    if (behind >= static_cast<std::int64_t>(payload.size())) return;  // all retransmitted
    const auto fresh = payload.subspan(static_cast<std::size_t>(behind));
    next_ += static_cast<std::uint32_t>(fresh.size());
    deliver(fresh);
}

void TcpStream::Hold(std::uint32_t sequence, std::span<const std::uint8_t> payload) {
    if (held_.size() == kMaxHeldSegments || kMaxHeldBytes - held_bytes_ < payload.size()) {
        Stop();
        return;
    }
    held_.push_back({sequence, {payload.begin(), payload.end()}});
    held_bytes_ += payload.size();
}

// Delivers (or drops, when wholly retransmitted) one held segment that now
// starts at or before the next expected byte; false when none does.
bool TcpStream::DrainOne(const Deliver& deliver) {
    for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (SequenceDistance(next_, it->sequence) > 0) continue;
        HeldSegment segment = std::move(*it);
        held_.erase(it);
        held_bytes_ -= segment.bytes.size();
        DeliverInOrder(segment.sequence, segment.bytes, deliver);
        return true;
    }
    return false;
}

}  // namespace qarvo_pcap
