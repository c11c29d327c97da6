#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qarvo3::dissect_utils {

// A checked cursor over bytes: every read is bounded, and a short read consumes nothing and
// answers false. Integers come in both byte orders: Be for network order, Le for little-endian.
class ByteReader {
public:
    ByteReader() noexcept = default;
    explicit ByteReader(std::span<const std::uint8_t> in) noexcept : in_(in) {}

    std::size_t Remaining() const noexcept { return in_.size() - pos_; }
    bool Empty() const noexcept { return Remaining() == 0; }
    // Bytes consumed so far.
    std::size_t Position() const noexcept { return pos_; }
    std::span<const std::uint8_t> Rest() const noexcept { return in_.subspan(pos_); }

    bool ReadU8(std::uint8_t& out) noexcept { return Read<1, Order::Big>(out); }
    bool ReadU16Be(std::uint16_t& out) noexcept { return Read<2, Order::Big>(out); }
    bool ReadU16Le(std::uint16_t& out) noexcept { return Read<2, Order::Little>(out); }
    bool ReadU24Be(std::uint32_t& out) noexcept { return Read<3, Order::Big>(out); }
    bool ReadU24Le(std::uint32_t& out) noexcept { return Read<3, Order::Little>(out); }
    bool ReadU32Be(std::uint32_t& out) noexcept { return Read<4, Order::Big>(out); }
    bool ReadU32Le(std::uint32_t& out) noexcept { return Read<4, Order::Little>(out); }
    bool ReadU64Be(std::uint64_t& out) noexcept { return Read<8, Order::Big>(out); }
    bool ReadU64Le(std::uint64_t& out) noexcept { return Read<8, Order::Little>(out); }

    // The next byte without consuming it.
    bool PeekU8(std::uint8_t& out) const noexcept {
        if (Remaining() < 1) return false;
        out = in_[pos_];
        return true;
    }
    // The next n bytes without consuming them.
    bool Peek(std::size_t n, std::span<const std::uint8_t>& out) const noexcept {
        if (Remaining() < n) return false;
        out = in_.subspan(pos_, n);
        return true;
    }

    bool Skip(std::size_t n) noexcept {
        if (Remaining() < n) return false;  // never `pos_ + n > size`: it can wrap
        pos_ += n;
        return true;
    }
    bool Take(std::size_t n, std::span<const std::uint8_t>& out) noexcept {
        if (!Peek(n, out)) return false;
        pos_ += n;
        return true;
    }
    bool TakeText(std::size_t n, std::string_view& out) noexcept {
        std::span<const std::uint8_t> bytes;
        if (!Take(n, bytes)) return false;
        out = {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
        return true;
    }
    // A reader over exactly the next n bytes (a length-prefixed body), which this one skips.
    bool Sub(std::size_t n, ByteReader& out) noexcept {
        std::span<const std::uint8_t> bytes;
        if (!Take(n, bytes)) return false;
        out = ByteReader(bytes);
        return true;
    }

    // A QUIC variable-length integer: the two top bits of the first byte give its length
    // (1, 2, 4 or 8 bytes), the other bits are the value's most significant ones.
    bool ReadQuicVarint(std::uint64_t& out) noexcept {
        std::uint8_t first = 0;
        if (!PeekU8(first)) return false;
        const std::size_t length = std::size_t{1} << (first >> 6);
        if (Remaining() < length) return false;
        std::uint64_t value = first & 0x3Fu;
        for (std::size_t i = 1; i < length; ++i) value = value << 8 | in_[pos_ + i];
        pos_ += length;
        out = value;
        return true;
    }

private:
    enum class Order { Big, Little };

    template <std::size_t N, Order order, class T>
    bool Read(T& out) noexcept {
        static_assert(N <= sizeof(T));
        if (Remaining() < N) return false;
        T value = 0;
        for (std::size_t i = 0; i < N; ++i) {
            const std::size_t at = order == Order::Big ? i : N - 1 - i;
            value = static_cast<T>(value << 8 | in_[pos_ + at]);
        }
        pos_ += N;
        out = value;
        return true;
    }

    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
};

}  // namespace qarvo3::dissect_utils
