#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/logger.h"

namespace qarvo3::dns {

// Scores the labels, names, types, TTLs and TXT strings of one DNS message for signs of a
// tunnel. Each question and record is judged on its own points; one suspicious item marks the
// message. Counters are wide enough for any name and saturate, so no input wraps them.
class TunnelFinder {
public:
    static constexpr std::uint8_t kDetectScore = 2;
    static constexpr double kEntropyThreshold = 4.6;

    explicit TunnelFinder(const utils::LoggerPtr& logger) noexcept : logger_(logger) {}

    void AddLabel(std::string_view label) noexcept;
    void SummarizeByName() noexcept;
    void CheckRecordType(std::uint16_t type) noexcept;
    void CheckTtl(std::uint32_t ttl) noexcept;
    void CheckTxtData(std::string_view text) noexcept;
    void SummarizeByRecord() noexcept;
    bool IsDetected() const noexcept { return detected_; }

    std::uint8_t Score() const noexcept { return score_; }
    // The entropy of the name collected so far, in bits per byte.
    double NameEntropy() const noexcept;

private:
    using Histogram = std::array<std::uint16_t, 64>;
    // Room for the label bytes of any name a message can carry (255 bytes on the wire).
    static constexpr std::size_t kKeptNameBytes = 256;

    void AddScore(std::uint8_t points) noexcept;
    void ClearName() noexcept;
    void CountLabel(std::string_view label) noexcept;

    const utils::LoggerPtr& logger_;
    // Most names use too few bins to pass the entropy threshold, so a name's bytes are kept and
    // counted per bin only when the entropy is asked for. A name too long for the room is
    // counted as it comes (counted_): histogram_ then holds every bin's count.
    std::array<char, kKeptNameBytes> kept_;
    Histogram histogram_;
    std::uint64_t used_bins_ = 0;
    std::uint16_t kept_size_ = 0;
    std::uint16_t name_length_ = 0;
    std::uint16_t other_bytes_ = 0;
    std::uint16_t labels_ = 0;
    std::uint8_t score_ = 0;
    bool counted_ = false;
    bool detected_ = false;
};

}  // namespace qarvo3::dns
