#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qarvo3::dissect_utils {

// A checked cursor over bytes: every read is bounded, and a short read consumes nothing.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> in) noexcept : in_(in) {}

    std::size_t Remaining() const noexcept { return in_.size() - pos_; }
    std::span<const std::uint8_t> Rest() const noexcept { return in_.subspan(pos_); }

    bool ReadU8(std::uint8_t& out) noexcept {
        if (Remaining() < 1) return false;
        out = in_[pos_++];
        return true;
    }
    bool ReadU16Be(std::uint16_t& out) noexcept {
        if (Remaining() < 2) return false;  // never `pos_ + 2 > size`: it can wrap
        out = static_cast<std::uint16_t>(in_[pos_] << 8 | in_[pos_ + 1]);
        pos_ += 2;
        return true;
    }
    bool Skip(std::size_t n) noexcept {
        if (Remaining() < n) return false;
        pos_ += n;
        return true;
    }
    bool Take(std::size_t n, std::span<const std::uint8_t>& out) noexcept {
        if (Remaining() < n) return false;
        out = in_.subspan(pos_, n);
        pos_ += n;
        return true;
    }

private:
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
};

}  // namespace qarvo3::dissect_utils
