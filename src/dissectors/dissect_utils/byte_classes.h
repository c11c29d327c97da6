#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qarvo3::dissect_utils {

// A set of byte values, tested with one lookup per byte. Built at compile time from a predicate,
// so it never depends on the process locale.
class ByteClass {
public:
    template <class Predicate>
    static constexpr ByteClass Of(Predicate predicate) {
        ByteClass bytes;
        for (unsigned b = 0; b < 256; ++b)
            if (predicate(b)) bytes.words_[b >> 6] |= std::uint64_t{1} << (b & 63);
        return bytes;
    }
    constexpr bool Has(unsigned char b) const noexcept { return ((words_[b >> 6] >> (b & 63)) & 1u) != 0; }

private:
    std::array<std::uint64_t, 4> words_{};
};

inline constexpr unsigned char kNul = 0x00;
inline constexpr unsigned char kTab = 0x09;
inline constexpr unsigned char kLf = 0x0A;
inline constexpr unsigned char kCr = 0x0D;
inline constexpr unsigned char kSpace = 0x20;

// Printable ASCII is 0x20 to 0x7E; everything else is a control byte here.
constexpr bool IsControlByte(unsigned b) noexcept { return b < 0x20 || b > 0x7E; }
inline constexpr ByteClass kControlBytes = ByteClass::Of(IsControlByte);

// ASCII case folding, whatever the locale.
constexpr char AsciiUpper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char AsciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// What a bounded scan met: the bytes before the stop byte, the stop byte if one was found within
// the budget, and how many bytes were consumed (the stop byte included).
struct Scanned {
    std::string_view before;
    std::optional<unsigned char> stop;
    std::size_t consumed = 0;
};

// Looks at no more than `budget` bytes of `text`, up to and including the first byte of `stops`.
constexpr Scanned ScanUntil(std::string_view text, const ByteClass& stops, std::uint64_t budget) noexcept {
    const std::string_view window = text.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(text.size(), budget)));
    std::size_t length = 0;
    while (length < window.size() && !stops.Has(static_cast<unsigned char>(window[length]))) ++length;
    if (length == window.size()) return {window, std::nullopt, length};
    return {window.substr(0, length), static_cast<unsigned char>(window[length]), length + 1};
}

}  // namespace qarvo3::dissect_utils
